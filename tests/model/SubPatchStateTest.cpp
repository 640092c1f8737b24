#include "model/Documents.h"
#include "model/SubPatchState.h"

#include "PatchRecordTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using bk::SubPatchState;

namespace
{
void expectSamePatch (const SubPatchState& a, const SubPatchState& b)
{
    EXPECT_TRUE (bk::test::sameFields (a, b, "patch"));
}

SubPatchState defaultPatch()
{
    // Written out value by value, independent of the member initialisers.
    SubPatchState p;
    p.name = "808 Silk";
    p.tune = 0.0f;
    p.glide = 60.0f;
    p.drop = 24.0f;
    p.dropMs = 60.0f;
    p.atk = 1.0f;
    p.dec = 1200.0f;
    p.rel = 300.0f;
    p.gate = false;
    p.click = 0.35f;
    p.harm = 0.25f;
    p.drive = 0.3f;
    p.tone = 4000.0f;
    p.vol = 0.0f;
    p.chan = 15;
    return p;
}

SubPatchState oddPatch()
{
    SubPatchState p;
    p.name = juce::String::fromUTF8 ("D\xc3\xb6p <Sub> & \"Boom\"");
    p.tune = -11.123456f;
    p.glide = 499.99f;
    p.drop = 47.77f;
    p.dropMs = 5.5555553f;
    p.atk = 1.0e-6f;
    p.dec = 7999.9f;
    p.rel = 12.345f;
    p.gate = true;
    p.click = 1.0f / 3.0f;
    p.harm = 0.987654f;
    p.drive = -0.0f;
    p.tone = 11999.01f;
    p.vol = -23.456f;
    p.chan = 2;
    return p;
}
} // namespace

TEST (SubPatchState, DefaultsAndInvalidTree)
{
    expectSamePatch (SubPatchState(), defaultPatch());
    expectSamePatch (SubPatchState::fromTree (juce::ValueTree()), defaultPatch());
    expectSamePatch (SubPatchState::fromTree (juce::ValueTree ("SUBVORN")), defaultPatch());
}

TEST (SubPatchState, OddPatchDiffersFromDefaultInEveryField)
{
    const auto o = oddPatch();
    const auto d = defaultPatch();
    EXPECT_NE (o.name, d.name);
    EXPECT_NE (o.tune, d.tune);
    EXPECT_NE (o.glide, d.glide);
    EXPECT_NE (o.drop, d.drop);
    EXPECT_NE (o.dropMs, d.dropMs);
    EXPECT_NE (o.atk, d.atk);
    EXPECT_NE (o.dec, d.dec);
    EXPECT_NE (o.rel, d.rel);
    EXPECT_NE (o.gate, d.gate);
    EXPECT_NE (o.click, d.click);
    EXPECT_NE (o.harm, d.harm);
    EXPECT_NE (o.drive, d.drive);
    EXPECT_NE (o.tone, d.tone);
    EXPECT_NE (o.vol, d.vol);
    EXPECT_NE (o.chan, d.chan);
}

TEST (SubPatchState, RoundTripsThroughTreeTextAndFile)
{
    const auto odd = oddPatch();
    expectSamePatch (SubPatchState::fromTree (odd.toTree()), odd);

    const auto text = bk::documentText (odd.toTree());
    const auto parsed = bk::parseDocument (text);
    ASSERT_TRUE (parsed.isValid());
    expectSamePatch (SubPatchState::fromTree (parsed), odd);

    bk::test::TempFolder folder;
    const auto file = folder.file ("Dop Sub.bksub");
    ASSERT_TRUE (odd.saveToFile (file));
    EXPECT_EQ (file.loadFileAsString(), text);
    const auto loaded = SubPatchState::loadFromFile (file);
    ASSERT_TRUE (loaded.has_value());
    expectSamePatch (*loaded, odd);

    for (int chan : { 1, 16 })
    {
        auto edge = odd;
        edge.chan = chan;
        ASSERT_TRUE (edge.saveToFile (file));
        const auto back = SubPatchState::loadFromFile (file);
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (back->chan, chan);
    }
}

TEST (SubPatchState, TreeLayoutNamesAndOrder)
{
    const auto t = oddPatch().toTree();
    EXPECT_TRUE (t.hasType ("SUBVORN"));
    EXPECT_EQ (t.getNumChildren(), 0);
    EXPECT_EQ (bk::test::propertyNames (t).joinIntoString (" "),
               "name tune glide drop dropMs atk dec rel gate click harm drive tone vol chan");
    EXPECT_TRUE (t["name"].isString());
    EXPECT_TRUE (t["tune"].isDouble());
    EXPECT_TRUE (t["gate"].isBool());
    EXPECT_TRUE (t["chan"].isInt());

    const auto text = bk::documentText (SubPatchState().toTree());
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("click=\"0.3499999940395355\""));
    EXPECT_TRUE (text.contains ("gate=\"0\""));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SUBVORN");
    EXPECT_EQ (bk::test::attributeNames (*xml), bk::test::propertyNames (t));
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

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
        auto expected = defaultPatch();
        const juce::String prop (c.property);
        if (prop == "chan")
            expected.chan = (int) c.stored < 1 ? 1 : 16;
        else if (prop == "tone")
            expected.tone = 50.0f;
        else if (prop == "drop")
            expected.drop = 60.0f;
        else if (prop == "vol")
            expected.vol = std::isfinite ((double) c.stored) ? juce::jmin (12.0f, (float) (double) c.stored) : expected.vol;
        else if (prop == "drive")
            expected.drive = 1.0f;
        else if (prop == "rel")
            expected.rel = 0.0f;
        else
            expected.dec = 0.0f;
        SCOPED_TRACE (prop + " " + c.stored.toString());
        expectSamePatch (p, expected);
    }
}

TEST (SubPatchState, MissingAttributesTakeDefaults)
{
    const auto t = bk::parseDocument ("<SUBVORN name=\"Only A Name\"/>");
    ASSERT_TRUE (t.isValid());
    auto expected = defaultPatch();
    expected.name = "Only A Name";
    expectSamePatch (SubPatchState::fromTree (t), expected);
}

TEST (SubPatchState, TreeOfAnotherTypeIsReadByName)
{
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

    auto expected = defaultPatch();
    expected.name = "Init Patch";
    expected.glide = 12.5f;
    expected.drive = 0.75f;
    expected.vol = -3.0f;
    expected.chan = 16;
    expectSamePatch (SubPatchState::fromTree (synth), expected);
}

TEST (SubPatchState, XmlTextAttributesConvert)
{
    const auto t = bk::parseDocument ("<SUBVORN chan=\"15\" click=\"0.35\" gate=\"1\" tune=\"-7\"/>");
    ASSERT_TRUE (t.isValid());
    const auto p = SubPatchState::fromTree (t);
    EXPECT_EQ (p.chan, 15);
    EXPECT_EQ (p.click, 0.35f);
    EXPECT_TRUE (p.gate);
    EXPECT_EQ (p.tune, -7.0f);
}

TEST (SubPatchState, DamagedDocumentsAreReportedAsFailures)
{
    bk::test::TempFolder folder;
    const auto good = bk::documentText (oddPatch().toTree());
    const juce::String damaged[] = { "", "\r\n", "tone=4000", "<SUBVORN name=\"x\"", good.substring (0, good.length() - 12),
                                     good.substring (0, good.indexOf ("chan")) };
    int n = 0;
    for (const auto& text : damaged)
    {
        const auto file = folder.file ("damaged" + juce::String (n++) + ".bksub");
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
        EXPECT_FALSE (SubPatchState::loadFromFile (file).has_value()) << text;
    }
    EXPECT_FALSE (SubPatchState::loadFromFile (folder.file ("missing.bksub")).has_value());
    EXPECT_FALSE (SubPatchState::loadFromFile (folder.dir).has_value());

    // A good document with another root element is read all the same.
    const auto other = folder.file ("other.bksub");
    ASSERT_TRUE (other.replaceWithText ("<?xml version=\"1.0\"?>\n<ZEDAZIROV name=\"Borrowed\" chan=\"40\"/>\n"));
    const auto p = SubPatchState::loadFromFile (other);
    ASSERT_TRUE (p.has_value());
    EXPECT_EQ (p->name, "Borrowed");
    EXPECT_EQ (p->chan, 16);
}

TEST (SubPatchState, SaveReportsFailure)
{
    bk::test::TempFolder folder;
    const auto blocker = folder.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_FALSE (oddPatch().saveToFile (blocker.getChildFile ("p.bksub")));
    EXPECT_FALSE (oddPatch().saveToFile (folder.dir));
    EXPECT_FALSE (oddPatch().saveToFile (juce::File()));
}
