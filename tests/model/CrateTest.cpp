#include "model/Crate.h"
#include "model/Documents.h"

#include "model/RecordChecks.h"

#include <gtest/gtest.h>

using bk::test::oddCrate;
using bk::test::sameCrate;

TEST (Crate, DefaultsAreTheDocumentedOnes)
{
    const bk::Crate c;
    EXPECT_EQ (c.name, "Crate");
    for (const auto& b : c.banks)
    {
        EXPECT_EQ (b.name, "Bank");
        for (const auto& p : b.pads)
        {
            for (const auto& l : p.layers)
            {
                EXPECT_TRUE (l.path.isEmpty());
                EXPECT_TRUE (l.name.isEmpty());
                EXPECT_EQ (l.gain, 0.0f);
                EXPECT_EQ (l.pitch, 0.0f);
                EXPECT_EQ (l.trimStart, 0.0f);
                EXPECT_EQ (l.trimEnd, 1.0f);
                EXPECT_EQ (l.origBpm, 0.0f);
            }
            EXPECT_EQ (p.attack, 0.5f);
            EXPECT_EQ (p.decay, 500.0f);
            EXPECT_EQ (p.sustain, 1.0f);
            EXPECT_EQ (p.release, 40.0f);
            EXPECT_EQ (p.pitch, 0.0f);
            EXPECT_EQ (p.filterType, 0);
            EXPECT_EQ (p.filterHz, 1000.0f);
            EXPECT_EQ (p.grit, 0.0f);
            EXPECT_EQ (p.choke, 0);
            EXPECT_FALSE (p.reverse);
            EXPECT_EQ (p.velToVol, 1.0f);
            EXPECT_EQ (p.noteOverride, -1);
            EXPECT_FALSE (p.bpmSync);
            EXPECT_EQ (p.punch, 0.0f);
            EXPECT_FALSE (p.gate);
            EXPECT_FALSE (p.hasSound());
        }
    }
}

TEST (Crate, RoundTripsThroughTreeAndText)
{
    const auto c = oddCrate();
    EXPECT_TRUE (sameCrate (bk::Crate::fromTree (c.toTree()), c));
    const auto back = bk::parseDocument (bk::documentText (c.toTree()));
    ASSERT_TRUE (back.isValid());
    EXPECT_TRUE (sameCrate (bk::Crate::fromTree (back), c));
}
