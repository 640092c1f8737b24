/*
 * Tests how SampleEditState goes to and from a juce::ValueTree. The chop list is written as
 * space-separated text and parsed back sorted. Of the stored settings, only the channel is clamped
 * on reading. A tree of another type is read by attribute name, and XML text attributes are
 * converted to typed fields. sameSampleEdit and oddSampleEditState come from the shared record
 * checks.
 */
#include "model/Documents.h"
#include "model/SampleEditState.h"

#include "model/RecordChecks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

using bk::SampleEditState;

namespace
{
// Copies a juce::Array into a std::vector so EXPECT_EQ can compare and print the whole chop list.
std::vector<int> toVector (const juce::Array<int>& a) { return { a.begin(), a.end() }; }

void expectSameState (const SampleEditState& a, const SampleEditState& b) { EXPECT_TRUE (bk::test::sameSampleEdit (a, b)); }

// Sets chops only when text is not void, so the void case tests a missing attribute rather than an
// empty one.
SampleEditState withChopsText (const juce::var& text)
{
    juce::ValueTree t ("SAMPLEVORN");
    if (! text.isVoid())
        t.setProperty ("chops", text, nullptr);
    return SampleEditState::fromTree (t);
}
} // namespace

TEST (SampleEditState, ChopsText)
{
    const struct
    {
        std::vector<int> chops;
        const char* text;
    } cases[] = {
        { {}, "" },
        { { 10, 20, 30 }, "10 20 30" },
        { { 7 }, "7" },
        // Written in array order, whatever it holds.
        { { 30, -5, 0, 30 }, "30 -5 0 30" },
        { { std::numeric_limits<int>::min(), std::numeric_limits<int>::max() }, "-2147483648 2147483647" },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a default record with only its chops set.
        SampleEditState s;
        s.chops.addArray (c.chops.data(), (int) c.chops.size());
        const auto t = s.toTree();
        ASSERT_TRUE (t.hasProperty ("chops")) << c.text;
        // Even a single chop is stored as text, never as a number var.
        EXPECT_TRUE (t["chops"].isString()) << c.text;
        EXPECT_EQ (t["chops"].toString(), juce::String (c.text));
    }

    // No chops survive a document as no chops.
    auto plain = bk::test::oddSampleEditState();
    plain.chops.clear();
    // Round trip through documentText and parseDocument: an empty chop list must read back as
    // empty while every other odd value is kept.
    expectSameState (SampleEditState::fromTree (bk::parseDocument (bk::documentText (plain.toTree()))), plain);
}

TEST (SampleEditState, ChopsReading)
{
    const struct
    {
        juce::var text;
        std::vector<int> chops;
    } cases[] = {
        { "900 300 0 -12 300 abc 5x", { 5, 300, 300, 900 } },
        { "", {} },
        { juce::var(), {} },
        { "  12  ", { 12 } },
        { "12  8", { 8, 12 } },
        { " ", {} },
        { "+40 -0 0007", { 7, 40 } },
        { "1.9 2e3 0x10", { 1, 2 } },
        { "\t15 99\r\n", { 15, 99 } },
        { "2147483647", { std::numeric_limits<int>::max() } },
        // Beyond the int range the numbers stop at its ends rather than wrap.
        { "99999999999999999999999 4294967386", { std::numeric_limits<int>::max(), std::numeric_limits<int>::max() } },
        { "-99999999999999999999999 -2147483648 -4294967386", {} },
        { 480, { 480 } },
    };
    // Reading keeps only whole numbers above zero, sorted ascending with duplicates kept. "900 300
    // 0 -12 300 abc 5x" drops 0, -12 and abc, takes the leading 5 of 5x, and gives 5 300 300 900.
    // "1.9 2e3 0x10" keeps only leading digits, giving 1, 2 and 0, and the 0 is dropped. A numeric
    // var such as 480 is read too.
    for (const auto& c : cases)
        EXPECT_EQ (toVector (withChopsText (c.text).chops), c.chops) << c.text.toString();
}

TEST (SampleEditState, ClampsOnlyTheChannel)
{
    // Both defaults come from a default-constructed record, so each case can check that the
    // property it does not set stays untouched.
    const int chan = SampleEditState().chan, keyMode = SampleEditState().keyMode;
    const struct
    {
        const char* property;
        juce::var stored;
        int chan;
        int keyMode;
    } cases[] = {
        { "chan", 0, 1, keyMode },     { "chan", 17, 16, keyMode }, { "chan", -3, 1, keyMode },       { "chan", 1, 1, keyMode },
        { "chan", "16", 16, keyMode }, { "keyMode", 5, chan, 5 },   { "keyMode", -1, chan, -1 },
    };
    // chan is clamped to 1..16 (0 and -3 give 1, 17 gives 16) and the text "16" is converted;
    // keyMode keeps 5 and -1 as stored.
    for (const auto& c : cases)
    {
        juce::ValueTree t ("SAMPLEVORN");
        t.setProperty (c.property, c.stored, nullptr);
        const auto s = SampleEditState::fromTree (t);
        EXPECT_EQ (s.chan, c.chan) << c.property << " " << c.stored.toString();
        EXPECT_EQ (s.keyMode, c.keyMode) << c.property << " " << c.stored.toString();
    }

    juce::ValueTree t ("SAMPLEVORN");
    // Other numeric fields keep what is stored, here 20, 10 and 0, with no clamping.
    t.setProperty ("eqMidHz", 20.0, nullptr).setProperty ("gate", 10.0, nullptr).setProperty ("cRatio", 0.0, nullptr);
    const auto s = SampleEditState::fromTree (t);
    EXPECT_EQ (s.eqMidHz, 20.0f);
    EXPECT_EQ (s.gate, 10.0f);
    EXPECT_EQ (s.cRatio, 0.0f);
}

TEST (SampleEditState, TreeOfAnotherTypeIsReadByName)
{
    // A SUBVORN root is read as a sample-edit tree. Only name, drive, chan and gate change the
    // expected record; tone changes nothing in it.
    const auto t = bk::parseDocument ("<SUBVORN name=\"808 Silk\" drive=\"0.3\" chan=\"15\" tone=\"4000\" gate=\"1\"/>");
    ASSERT_TRUE (t.isValid());
    auto expected = SampleEditState();
    expected.name = "808 Silk";
    expected.drive = 0.3f;
    expected.chan = 15;
    expected.gate = 1.0f; // the 808's gate switch, read here as a threshold
    expectSameState (SampleEditState::fromTree (t), expected);
}

TEST (SampleEditState, XmlTextAttributesConvert)
{
    const auto t = bk::parseDocument ("<SAMPLEVORN src=\"/a/b.wav\" keyMode=\"1\" choke=\"0\" psync=\"1\" chan=\"3\" "
                                      "root=\"61.5\" bpm=\"92\" chops=\"44100 22050\"/>");
    ASSERT_TRUE (t.isValid());
    const auto s = SampleEditState::fromTree (t);
    // With no name attribute the record keeps its default name.
    EXPECT_EQ (s.name, "New Flip");
    EXPECT_EQ (s.src, "/a/b.wav");
    EXPECT_EQ (s.keyMode, 1);
    EXPECT_FALSE (s.choke);
    EXPECT_TRUE (s.psync);
    EXPECT_EQ (s.chan, 3);
    EXPECT_EQ (s.root, 61.5f);
    EXPECT_EQ (s.bpm, 92.0f);
    // The chop text "44100 22050" comes back sorted.
    EXPECT_EQ (toVector (s.chops), (std::vector<int> { 22050, 44100 }));
}
