#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// What a search asks of the library. Filter texts and category names are
// compared exactly and case-sensitively.
struct SearchFilters
{
    juce::StringArray words;      // query words, any letter case
    juce::StringArray categories; // allowed category names; empty means every category
    juce::String brightness;      // "dark" or "bright"; anything else means any
    juce::String length;          // "short" or "long"; anything else means any
    bool favoritesOnly = false;   // only sounds marked as favourite
};
} // namespace bk
