/*
 * Tests how SynthPatchState is written to and read from juce::ValueTree. The written tree lists
 * the oscillator children, then the LFO children, each with an int index. Reading fills fixed
 * slots by that index, and a later child replaces its slot whole. Indexes out of range and child
 * types that do not match exactly are ignored. Some integer settings are clamped by their field's
 * rule while others are kept as read. Trees and files with other root types are read by attribute
 * name, and the division table maps a stored index to a length in beats.
 */
#include "model/Documents.h"
#include "model/SynthPatchState.h"

#include "model/RecordChecks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using bk::SynthLfoState;
using bk::SynthOsc;
using bk::SynthPatchState;

namespace
{
void expectSamePatch (const SynthPatchState& a, const SynthPatchState& b) { EXPECT_TRUE (bk::test::sameSynth (a, b)); }

// An oscillator as a child read from a document makes it: the table's
// values but for the waveform and level given.
SynthOsc osc (int wave, float level)
{
    // Starts from a default SynthOsc so that only wave and lvl differ from it.
    SynthOsc o;
    o.wave = wave;
    o.lvl = level;
    return o;
}

// A void index leaves "i" off, which is how the tests build a child without an index.
juce::ValueTree oscChild (juce::var index)
{
    juce::ValueTree t ("OSC");
    if (! index.isVoid())
        t.setProperty ("i", index, nullptr);
    return t;
}
} // namespace

// Names, order and text of the tree are pinned by the fixture documents; the
// children's places, indexes and value types here.
TEST (SynthPatchState, ChildrenComeInOrderWithTheirIndexesAndTypes)
{
    // The tree written from the shared odd patch must have exactly one child for each oscillator
    // slot and each LFO slot.
    const auto t = bk::test::oddSynthPatch().toTree();
    ASSERT_EQ (t.getNumChildren(), SynthPatchState::numOscs + SynthPatchState::numLfos);
    for (int k = 0; k < t.getNumChildren(); ++k)
    {
        SCOPED_TRACE (k);
        const auto child = t.getChild (k);
        const bool isOsc = k < SynthPatchState::numOscs;
        EXPECT_TRUE (child.hasType (isOsc ? "OSC" : "LFO"));
        EXPECT_TRUE (child["i"].isInt());
        // LFO indexes restart at 0 after the oscillators, so the child at position numOscs carries
        // index 0.
        EXPECT_EQ (child["i"], juce::var (isOsc ? k : k - SynthPatchState::numOscs));
        if (isOsc)
            bk::test::expectStoredTypes<SynthOsc> (child);
        else
            bk::test::expectStoredTypes<SynthLfoState> (child);
    }
}

TEST (SynthPatchState, OscillatorChildren)
{
    // No children: every slot as constructed, a saw at its level.
    juce::ValueTree none ("ZEDAZIROV");
    // With no children, every slot is left exactly as constructed.
    for (const auto& o : SynthPatchState::fromTree (none).osc)
        EXPECT_TRUE (bk::test::sameFields (o, SynthOsc()));

    // Slots 0 and 1 only; slot 1 without a level is silent, and every other
    // value it lacks is the table's.
    juce::ValueTree two ("ZEDAZIROV");
    auto first = oscChild (0);
    first.setProperty ("wave", 3, nullptr).setProperty ("lvl", 0.5, nullptr);
    auto second = oscChild (1);
    second.setProperty ("wave", 2, nullptr);
    two.appendChild (first, nullptr);
    two.appendChild (second, nullptr);
    const auto p = SynthPatchState::fromTree (two);
    EXPECT_TRUE (bk::test::sameFields (p.osc[0], osc (3, 0.5f)));
    EXPECT_TRUE (bk::test::sameFields (p.osc[1], osc (2, 0.0f)));
    // Checked on its own because slot 1's missing level reads as 0, not as the default level.
    EXPECT_EQ (p.osc[1].lvl, 0.0f);
    for (size_t k : { 2u, 3u })
        EXPECT_TRUE (bk::test::sameFields (p.osc[k], SynthOsc())) << k;
}

TEST (SynthPatchState, OscillatorIndexRules)
{
    juce::ValueTree t ("ZEDAZIROV");
    auto noIndex = oscChild ({});
    noIndex.setProperty ("wave", 1, nullptr).setProperty ("lvl", 0.25, nullptr);
    auto tooHigh = oscChild (4);
    tooHigh.setProperty ("wave", 4, nullptr).setProperty ("lvl", 0.125, nullptr);
    auto negative = oscChild (-1);
    negative.setProperty ("wave", 4, nullptr).setProperty ("lvl", 0.125, nullptr);
    auto earlier = oscChild (2);
    earlier.setProperty ("wave", 1, nullptr).setProperty ("det", 12.0, nullptr).setProperty ("lvl", 0.5, nullptr);
    auto later = oscChild (2);
    later.setProperty ("wave", 2, nullptr).setProperty ("oct", -3, nullptr);
    auto pathOnly = oscChild (3);
    pathOnly.setProperty ("path", "/x/kick.wav", nullptr).setProperty ("sname", "kick", nullptr);
    // Append order matters: of the two children with index 2, the one appended last wins.
    for (auto c : { noIndex, tooHigh, negative, earlier, later, pathOnly })
        t.appendChild (c, nullptr);

    const auto p = SynthPatchState::fromTree (t);
    // A child with no index fills slot 0. The children with index 4 and -1 are dropped, so slot 1
    // stays default.
    EXPECT_TRUE (bk::test::sameFields (p.osc[0], osc (1, 0.25f)));
    EXPECT_TRUE (bk::test::sameFields (p.osc[1], SynthOsc()));
    // The later child replaces the whole slot: nothing of the earlier one stays.
    auto replaced = osc (2, 0.0f);
    replaced.oct = -3;
    // The earlier child's det of 12 and lvl of 0.5 are gone; the slot's lvl is 0 because the later
    // child gives none.
    EXPECT_TRUE (bk::test::sameFields (p.osc[2], replaced));
    // A path without a waveform is still a saw.
    auto pathWithoutWave = osc (0, 0.0f);
    pathWithoutWave.path = "/x/kick.wav";
    pathWithoutWave.sname = "kick";
    EXPECT_TRUE (bk::test::sameFields (p.osc[3], pathWithoutWave));
    EXPECT_EQ (p.osc[3].wave, 0);
}

TEST (SynthPatchState, LfoChildrenAndOtherChildren)
{
    juce::ValueTree t ("ZEDAZIROV");
    juce::ValueTree noIndex ("LFO");
    noIndex.setProperty ("target", 2, nullptr).setProperty ("depth", 0.5, nullptr);
    juce::ValueTree outOfRange ("LFO");
    outOfRange.setProperty ("i", 2, nullptr).setProperty ("target", 4, nullptr);
    juce::ValueTree earlier ("LFO");
    earlier.setProperty ("i", 1, nullptr).setProperty ("target", 3, nullptr).setProperty ("rate", 9.0, nullptr);
    juce::ValueTree later ("LFO");
    later.setProperty ("i", 1, nullptr).setProperty ("shape", 2, nullptr).setProperty ("sync", 5, nullptr);
    // Types match exactly: these are not oscillators or LFOs.
    juce::ValueTree lowerCase ("osc");
    lowerCase.setProperty ("i", 1, nullptr).setProperty ("wave", 4, nullptr);
    juce::ValueTree other ("LAYER");
    other.setProperty ("i", 0, nullptr).setProperty ("target", 1, nullptr);
    for (auto c : { noIndex, outOfRange, earlier, later, lowerCase, other })
        t.appendChild (c, nullptr);

    const auto p = SynthPatchState::fromTree (t);
    SynthLfoState first;
    first.target = 2;
    first.depth = 0.5f;
    // The LFO without an index fills slot 0. The LAYER child, with i 0 and target 1, does not
    // overwrite it.
    EXPECT_TRUE (bk::test::sameFields (p.lfo[0], first));
    SynthLfoState second; // the later child replaced the whole LFO
    second.shape = 2;
    second.sync = 5;
    EXPECT_TRUE (bk::test::sameFields (p.lfo[1], second));
    // The lowercase osc child, with i 1 and wave 4, leaves oscillator slot 1 default.
    EXPECT_TRUE (bk::test::sameFields (p.osc[1], SynthOsc()));
}

TEST (SynthPatchState, ClampsOnlyUnisonChannelAndArpOctaves)
{
    // Unison, channel and arp octaves are limited to their field's range;
    // divisions and modes are kept as read and bounded where they are used.
    using S = SynthPatchState;
    struct Case
    {
        int S::*field;
        int stored;
        bool limited;
    };
    // Both lambdas read bounds from the field descriptions, so the cases sit just past them
    // whatever the bounds are.
    const auto top = [] (int S::*m) { return (int) bk::fields::find (m).highest; };
    const auto bottom = [] (int S::*m) { return (int) bk::fields::find (m).lowest; };
    const Case cases[] = {
        { &S::uni, bottom (&S::uni) - 1, true },       { &S::uni, -5, true },
        { &S::uni, top (&S::uni) + 2, true },          { &S::uni, top (&S::uni), true },
        { &S::chan, 0, true },                         { &S::chan, 17, true },
        { &S::chan, 1, true },                         { &S::chan, -2147483647, true },
        { &S::arpOct, bottom (&S::arpOct) - 1, true }, { &S::arpOct, top (&S::arpOct) + 1, true },
        { &S::arpOct, 2, true },
        { &S::echoDiv, 12, false },                    { &S::wobDiv, -3, false },
        { &S::arpDiv, 9, false },                      { &S::arpMode, 7, false },
        { &S::fType, 3, false },
    };
    for (const auto& c : cases)
    {
        const auto field = bk::fields::find (c.field);
        // The description's read rule must agree with the case: clamped for uni, chan and arpOct,
        // some other rule for the divisions, modes and filter type.
        EXPECT_EQ (field.read == bk::fields::Read::clamped, c.limited) << field.attribute;
        // Tracing the expected values: chan -2147483647 gives the channel's lowest, and echoDiv 12
        // stays 12.
        const int expected = c.limited ? juce::jlimit ((int) field.lowest, (int) field.highest, c.stored) : c.stored;
        juce::ValueTree t ("ZEDAZIROV");
        t.setProperty (field.attribute, c.stored, nullptr);
        EXPECT_EQ (SynthPatchState::fromTree (t).*(c.field), expected) << field.attribute << " " << c.stored;
    }

    juce::ValueTree t ("ZEDAZIROV");
    auto o = oscChild (1);
    // The oscillator's wave of 9 and oct of 8 are also kept as read.
    o.setProperty ("wave", 9, nullptr).setProperty ("oct", 8, nullptr);
    t.appendChild (o, nullptr);
    const auto p = SynthPatchState::fromTree (t);
    EXPECT_EQ (p.osc[1].wave, 9);
    EXPECT_EQ (p.osc[1].oct, 8);
}

TEST (SynthPatchState, TreeOfAnotherTypeIsReadByName)
{
    juce::ValueTree sub ("SUBVORN");
    // A sub tree: tune and tone change nothing in the expected record; only name, glide, drive,
    // vol and chan carry over.
    sub.setProperty ("name", "808 Silk", nullptr)
        .setProperty ("tune", 3.0, nullptr)
        .setProperty ("glide", 60.0, nullptr)
        .setProperty ("drive", 0.3, nullptr)
        .setProperty ("tone", 4000.0, nullptr)
        .setProperty ("vol", -6.0, nullptr)
        .setProperty ("chan", 15, nullptr);

    auto expected = SynthPatchState();
    expected.name = "808 Silk";
    expected.glide = 60.0f;
    expected.drive = 0.3f;
    expected.vol = -6.0f;
    expected.chan = 15;
    expectSamePatch (SynthPatchState::fromTree (sub), expected);
}

TEST (SynthPatchState, XmlTextAttributesConvert)
{
    // Child attributes are converted from text as well as the root's: "1" and "0" become booleans,
    // and "-2" becomes an int.
    const auto t = bk::parseDocument ("<?xml version=\"1.0\"?>\n"
                                      "<ZEDAZIROV name=\"Typed\" chan=\"16\" echoFb=\"0.35\" sp12=\"1\" pp=\"0\" uni=\"3\">\n"
                                      "  <OSC i=\"2\" wave=\"5\" lvl=\"0.35\" oct=\"-2\"/>\n"
                                      "  <LFO i=\"1\" sync=\"8\" rate=\"0.05\"/>\n"
                                      "</ZEDAZIROV>\n");
    ASSERT_TRUE (t.isValid());
    const auto p = SynthPatchState::fromTree (t);
    EXPECT_EQ (p.name, "Typed");
    EXPECT_EQ (p.chan, 16);
    EXPECT_EQ (p.echoFb, 0.35f);
    EXPECT_TRUE (p.sp12);
    EXPECT_FALSE (p.pp);
    EXPECT_EQ (p.uni, 3);
    EXPECT_EQ (p.osc[2].wave, 5);
    EXPECT_EQ (p.osc[2].lvl, 0.35f);
    EXPECT_EQ (p.osc[2].oct, -2);
    EXPECT_EQ (p.lfo[1].sync, 8);
    EXPECT_EQ (p.lfo[1].rate, 0.05f);
}

TEST (SynthPatchState, GoodDocumentOfAnotherRootTypeLoads)
{
    bk::test::TempFolder folder;
    const auto file = folder.file ("other.bkpatch");
    // The file has CRLF line ends and an encoding declaration. uni 12 is lowered to uni's highest,
    // and the OSC child with i 1, wave 4 and no lvl reads as silent.
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                       "<PATCH name=\"Borrowed\" cut=\"500\" uni=\"12\"><OSC i=\"1\" wave=\"4\"/></PATCH>\r\n"));
    const auto p = SynthPatchState::loadFromFile (file);
    ASSERT_TRUE (p.has_value());
    EXPECT_EQ (p->name, "Borrowed");
    EXPECT_EQ (p->cut, 500.0f);
    EXPECT_EQ (p->uni, (int) bk::fields::of<&SynthPatchState::uni>().highest);
    EXPECT_TRUE (bk::test::sameFields (p->osc[1], osc (4, 0.0f)));
}

TEST (SynthPatchState, DivisionTable)
{
    // The beats for each table index from 0 to 8.
    const double expected[] = { 4.0, 2.0, 1.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125 };
    ASSERT_EQ (bk::divBeats.size(), std::size (expected));
    for (size_t k = 0; k < std::size (expected); ++k)
    {
        EXPECT_EQ (bk::divBeats[k], expected[k]) << k;
        EXPECT_EQ (bk::divisionBeats ((int) k), expected[k]) << k;
    }
    // Stored indexes outside the table fall to the nearest division.
    EXPECT_EQ (bk::divisionBeats (-1), 4.0);
    EXPECT_EQ (bk::divisionBeats (12), 0.125);
    // The int extremes also land on the table's ends.
    EXPECT_EQ (bk::divisionBeats (std::numeric_limits<int>::min()), 4.0);
    EXPECT_EQ (bk::divisionBeats (std::numeric_limits<int>::max()), 0.125);
}
