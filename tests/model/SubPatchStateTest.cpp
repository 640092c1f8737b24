/*
 * Tests reading SubPatchState from juce::ValueTree and from files. It covers which stored values
 * are clamped and which are kept, defaults for missing attributes, trees and documents whose root
 * type belongs to another record, and the conversion of XML text attributes. Each case is compared
 * with a default-constructed record that is changed only in the field under test.
 */
#include "model/Documents.h"
#include "model/SubPatchState.h"

#include "model/RecordChecks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using bk::SubPatchState;

namespace
{
void expectSamePatch (const SubPatchState& a, const SubPatchState& b) { EXPECT_TRUE (bk::test::sameSub (a, b)); }
} // namespace

TEST (SubPatchState, ClampsTheChannelLevelsAndTimesOnly)
{
    const struct
    {
        const char* property;
        juce::var stored;
    } cases[] = { { "chan", 0 }, { "chan", 17 }, { "chan", -40 }, { "tone", 50.0 }, { "drop", 60.0 }, { "vol", 40.0 }, { "dec", -5.0 },
                  { "vol", 4.0 }, { "vol", std::numeric_limits<double>::quiet_NaN() }, { "drive", 9.0 }, { "rel", -1.0e30 } };

    for (const auto& c : cases)
    {
        juce::ValueTree t ("SUBVORN");
        t.setProperty (c.property, c.stored, nullptr);
        const auto p = SubPatchState::fromTree (t);
        // Starting from defaults checks that every field other than the one under test stays
        // default.
        auto expected = SubPatchState();
        const juce::String prop (c.property);
        // The channel is clamped to its range, the level only from above,
        // drive to its range and times to 0 and up; tone and drop are kept.
        const auto chan = bk::fields::find (&SubPatchState::chan);
        // Every chan case lies outside the range, so the expected value is lowest when below it
        // and highest otherwise: 0 and -40 give lowest, 17 gives highest. The final else is
        // reached only by dec, whose -5 reads as 0.
        if (prop == "chan")
            expected.chan = (int) c.stored < chan.lowest ? (int) chan.lowest : (int) chan.highest;
        else if (prop == "tone")
            expected.tone = 50.0f;
        else if (prop == "drop")
            expected.drop = 60.0f;
        else if (prop == "vol")
            expected.vol = std::isfinite ((double) c.stored)
                               ? juce::jmin ((float) bk::fields::find (&SubPatchState::vol).highest, (float) (double) c.stored)
                               : expected.vol;
        else if (prop == "drive")
            expected.drive = (float) bk::fields::find (&SubPatchState::drive).highest;
        else if (prop == "rel")
            expected.rel = 0.0f;
        else
            expected.dec = 0.0f;
        // For vol, 40 is lowered to the level's highest, 4 is kept unless above it, and NaN leaves
        // the default level. drive 9 becomes drive's highest, rel -1e30 becomes 0, and tone 50 and
        // drop 60 are kept.
        SCOPED_TRACE (prop + " " + c.stored.toString());
        expectSamePatch (p, expected);
    }
}

TEST (SubPatchState, MissingAttributesTakeDefaults)
{
    // Only the name is given, so every other field must take its default.
    const auto t = bk::parseDocument ("<SUBVORN name=\"Only A Name\"/>");
    ASSERT_TRUE (t.isValid());
    auto expected = SubPatchState();
    expected.name = "Only A Name";
    expectSamePatch (SubPatchState::fromTree (t), expected);
}

TEST (SubPatchState, TreeOfAnotherTypeIsReadByName)
{
    // A synth tree: cut, uni and the OSC child change nothing in the expected record, so only
    // name, glide, drive, vol and chan carry over.
    juce::ValueTree synth ("ZEDAZIROV");
    synth.setProperty ("name", "Init Patch", nullptr)
        .setProperty ("cut", 9000.0, nullptr)
        .setProperty ("glide", 12.5, nullptr)
        .setProperty ("drive", 0.75, nullptr)
        .setProperty ("vol", -3.0, nullptr)
        .setProperty ("chan", 16, nullptr)
        .setProperty ("uni", 3, nullptr);
    juce::ValueTree osc ("OSC");
    osc.setProperty ("tune", 7.0, nullptr);
    synth.appendChild (osc, nullptr);

    auto expected = SubPatchState();
    expected.name = "Init Patch";
    expected.glide = 12.5f;
    expected.drive = 0.75f;
    expected.vol = -3.0f;
    expected.chan = 16;
    expectSamePatch (SubPatchState::fromTree (synth), expected);
}

TEST (SubPatchState, XmlTextAttributesConvert)
{
    // Text attributes are converted: "1" reads as true for gate, and "-7" and "0.35" read as
    // floats.
    const auto t = bk::parseDocument ("<SUBVORN chan=\"15\" click=\"0.35\" gate=\"1\" tune=\"-7\"/>");
    ASSERT_TRUE (t.isValid());
    const auto p = SubPatchState::fromTree (t);
    EXPECT_EQ (p.chan, 15);
    EXPECT_EQ (p.click, 0.35f);
    EXPECT_TRUE (p.gate);
    EXPECT_EQ (p.tune, -7.0f);
}

TEST (SubPatchState, AGoodDocumentWithAnotherRootIsReadAllTheSame)
{
    bk::test::TempFolder folder;
    // A good document with another root element is read all the same.
    const auto other = folder.file ("other.bksub");
    // The file's root is another record's type and its chan of 40 is above range; loading still
    // succeeds and clamps chan to 16.
    ASSERT_TRUE (other.replaceWithText ("<?xml version=\"1.0\"?>\n<ZEDAZIROV name=\"Borrowed\" chan=\"40\"/>\n"));
    const auto p = SubPatchState::loadFromFile (other);
    ASSERT_TRUE (p.has_value());
    EXPECT_EQ (p->name, "Borrowed");
    EXPECT_EQ (p->chan, 16);
}
