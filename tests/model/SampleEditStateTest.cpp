#include "model/Documents.h"
#include "model/SampleEditState.h"

#include "PatchRecordTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using bk::SampleEditState;

namespace
{
std::vector<int> toVector (const juce::Array<int>& a) { return { a.begin(), a.end() }; }

void expectSameState (const SampleEditState& a, const SampleEditState& b)
{
    EXPECT_TRUE (bk::test::sameFields (a, b, "state"));
    EXPECT_EQ (toVector (a.chops), toVector (b.chops));
}

SampleEditState defaultState()
{
    SampleEditState s;
    s.name = "New Flip";
    s.src = {};
    s.bpm = 0.0f;
    s.eqLow = 0.0f;
    s.eqMid = 0.0f;
    s.eqMidHz = 1000.0f;
    s.eqHigh = 0.0f;
    s.gate = -90.0f;
    s.cThresh = 0.0f;
    s.cRatio = 3.0f;
    s.cAtk = 5.0f;
    s.cRel = 120.0f;
    s.drive = 0.0f;
    s.ceil = 0.0f;
    s.gain = 0.0f;
    s.keyMode = 0;
    s.choke = true;
    s.psync = false;
    s.chan = 14;
    s.root = 60.0f;
    s.chops.clear();
    return s;
}

SampleEditState oddState()
{
    SampleEditState s;
    s.name = juce::String::fromUTF8 ("Fl\xc3\xaep <B> & \"C\"");
    s.src = "/Users/someone/Music/Loops/soul loop_92bpm & <co>.wav";
    s.bpm = 92.345678f;
    s.eqLow = -14.99f;
    s.eqMid = 1.0f / 3.0f;
    s.eqMidHz = 8765.4321f;
    s.eqHigh = -0.0f;
    s.gate = -20.000002f;
    s.cThresh = -39.9f;
    s.cRatio = 11.111f;
    s.cAtk = 0.1f;
    s.cRel = 799.5f;
    s.drive = 0.000123f;
    s.ceil = -11.7f;
    s.gain = 23.45f;
    s.keyMode = 1;
    s.choke = false;
    s.psync = true;
    s.chan = 16;
    s.root = 61.37f;
    s.chops = { 1, 441, 441, 96000, 1234567, std::numeric_limits<int>::max() };
    return s;
}

SampleEditState withChopsText (const juce::var& text)
{
    juce::ValueTree t ("SAMPLEVORN");
    if (! text.isVoid())
        t.setProperty ("chops", text, nullptr);
    return SampleEditState::fromTree (t);
}
} // namespace

TEST (SampleEditState, DefaultsAndInvalidTree)
{
    expectSameState (SampleEditState(), defaultState());
    expectSameState (SampleEditState::fromTree (juce::ValueTree()), defaultState());
    expectSameState (SampleEditState::fromTree (juce::ValueTree ("SAMPLEVORN")), defaultState());
}

TEST (SampleEditState, OddStateDiffersFromDefaultInEveryField)
{
    const auto o = oddState();
    const auto d = defaultState();
    EXPECT_NE (o.name, d.name);
    EXPECT_NE (o.src, d.src);
    EXPECT_NE (o.bpm, d.bpm);
    EXPECT_NE (o.eqLow, d.eqLow);
    EXPECT_NE (o.eqMid, d.eqMid);
    EXPECT_NE (o.eqMidHz, d.eqMidHz);
    EXPECT_NE (bk::test::bitsOf (o.eqHigh), bk::test::bitsOf (d.eqHigh));
    EXPECT_NE (o.gate, d.gate);
    EXPECT_NE (o.cThresh, d.cThresh);
    EXPECT_NE (o.cRatio, d.cRatio);
    EXPECT_NE (o.cAtk, d.cAtk);
    EXPECT_NE (o.cRel, d.cRel);
    EXPECT_NE (o.drive, d.drive);
    EXPECT_NE (o.ceil, d.ceil);
    EXPECT_NE (o.gain, d.gain);
    EXPECT_NE (o.keyMode, d.keyMode);
    EXPECT_NE (o.choke, d.choke);
    EXPECT_NE (o.psync, d.psync);
    EXPECT_NE (o.chan, d.chan);
    EXPECT_NE (o.root, d.root);
    EXPECT_NE (toVector (o.chops), toVector (d.chops));
}

TEST (SampleEditState, RoundTripsThroughTreeTextBinaryAndFile)
{
    const auto odd = oddState();
    expectSameState (SampleEditState::fromTree (odd.toTree()), odd);

    const auto text = bk::documentText (odd.toTree());
    const auto parsed = bk::parseDocument (text);
    ASSERT_TRUE (parsed.isValid());
    expectSameState (SampleEditState::fromTree (parsed), odd);

    // The record travels in the host's binary state chunk.
    juce::MemoryOutputStream out;
    odd.toTree().writeToStream (out);
    const auto binary = juce::ValueTree::readFromData (out.getData(), out.getDataSize());
    expectSameState (SampleEditState::fromTree (binary), odd);

    bk::test::TempFolder folder;
    const auto file = folder.file ("state.xml");
    ASSERT_TRUE (bk::writeDocument (odd.toTree(), file));
    expectSameState (SampleEditState::fromTree (bk::readDocument (file)), odd);

    // No chops survive as no chops.
    auto plain = odd;
    plain.chops.clear();
    expectSameState (SampleEditState::fromTree (bk::parseDocument (bk::documentText (plain.toTree()))), plain);
}

TEST (SampleEditState, TreeLayoutNamesAndOrder)
{
    const auto t = oddState().toTree();
    EXPECT_TRUE (t.hasType ("SAMPLEVORN"));
    EXPECT_EQ (t.getNumChildren(), 0);
    EXPECT_EQ (bk::test::propertyNames (t).joinIntoString (" "),
               "name src bpm eqLow eqMid eqMidHz eqHigh gate cThresh cRatio cAtk cRel drive ceil gain keyMode choke psync "
               "chan root chops");
    EXPECT_TRUE (t["src"].isString());
    EXPECT_TRUE (t["eqMidHz"].isDouble());
    EXPECT_TRUE (t["keyMode"].isInt());
    EXPECT_TRUE (t["choke"].isBool());
    EXPECT_TRUE (t["chan"].isInt());
    EXPECT_TRUE (t["root"].isDouble());
    EXPECT_TRUE (t["chops"].isString());

    const auto xml = juce::parseXML (bk::documentText (t));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SAMPLEVORN");
    EXPECT_EQ (bk::test::attributeNames (*xml), bk::test::propertyNames (t));
}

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
        SampleEditState s;
        s.chops.addArray (c.chops.data(), (int) c.chops.size());
        const auto t = s.toTree();
        ASSERT_TRUE (t.hasProperty ("chops")) << c.text;
        EXPECT_EQ (t["chops"].toString(), juce::String (c.text));
    }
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
    for (const auto& c : cases)
        EXPECT_EQ (toVector (withChopsText (c.text).chops), c.chops) << c.text.toString();
}

TEST (SampleEditState, ClampsOnlyTheChannel)
{
    const struct
    {
        const char* property;
        juce::var stored;
        int chan;
        int keyMode;
    } cases[] = {
        { "chan", 0, 1, 0 },      { "chan", 17, 16, 0 }, { "chan", -3, 1, 0 },       { "chan", 1, 1, 0 },
        { "chan", "16", 16, 0 }, { "keyMode", 5, 14, 5 }, { "keyMode", -1, 14, -1 },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree t ("SAMPLEVORN");
        t.setProperty (c.property, c.stored, nullptr);
        const auto s = SampleEditState::fromTree (t);
        EXPECT_EQ (s.chan, c.chan) << c.property << " " << c.stored.toString();
        EXPECT_EQ (s.keyMode, c.keyMode) << c.property << " " << c.stored.toString();
    }

    juce::ValueTree t ("SAMPLEVORN");
    t.setProperty ("eqMidHz", 20.0, nullptr).setProperty ("gate", 10.0, nullptr).setProperty ("cRatio", 0.0, nullptr);
    const auto s = SampleEditState::fromTree (t);
    EXPECT_EQ (s.eqMidHz, 20.0f);
    EXPECT_EQ (s.gate, 10.0f);
    EXPECT_EQ (s.cRatio, 0.0f);
}

TEST (SampleEditState, TreeOfAnotherTypeIsReadByName)
{
    const auto t = bk::parseDocument ("<SUBVORN name=\"808 Silk\" drive=\"0.3\" chan=\"15\" tone=\"4000\" gate=\"1\"/>");
    ASSERT_TRUE (t.isValid());
    auto expected = defaultState();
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
    EXPECT_EQ (s.name, "New Flip");
    EXPECT_EQ (s.src, "/a/b.wav");
    EXPECT_EQ (s.keyMode, 1);
    EXPECT_FALSE (s.choke);
    EXPECT_TRUE (s.psync);
    EXPECT_EQ (s.chan, 3);
    EXPECT_EQ (s.root, 61.5f);
    EXPECT_EQ (s.bpm, 92.0f);
    EXPECT_EQ (toVector (s.chops), (std::vector<int> { 22050, 44100 }));
}
