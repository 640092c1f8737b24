#pragma once

#include "model/RecordChecks.h"
#include "support/Bits.h"
#include "support/TempFolder.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace bk::test
{
// Attribute names of the root element of an XML text, in document order.
inline juce::StringArray attributeNames (const juce::XmlElement& e)
{
    juce::StringArray names;
    for (int k = 0; k < e.getNumAttributes(); ++k)
        names.add (e.getAttributeName (k));
    return names;
}

inline juce::StringArray propertyNames (const juce::ValueTree& t)
{
    juce::StringArray names;
    for (int k = 0; k < t.getNumProperties(); ++k)
        names.add (t.getPropertyName (k).toString());
    return names;
}
} // namespace bk::test

// Float fields must come back bit for bit.
#define BK_EXPECT_SAME_FLOAT(a, b) EXPECT_EQ (bk::test::bitsOf (a), bk::test::bitsOf (b)) << #a << " = " << (a) << " vs " << (b)
