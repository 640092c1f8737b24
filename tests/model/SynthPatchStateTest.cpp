#include "model/Documents.h"
#include "model/SynthPatchState.h"

#include "PatchRecordTestSupport.h"

#include <gtest/gtest.h>

using bk::SynthLfoState;
using bk::SynthOsc;
using bk::SynthPatchState;

namespace
{
void expectSamePatch (const SynthPatchState& a, const SynthPatchState& b)
{
    EXPECT_TRUE (bk::test::sameFields (a, b, "patch"));
    for (int k = 0; k < SynthPatchState::numOscs; ++k)
        EXPECT_TRUE (bk::test::sameFields (a.osc[(size_t) k], b.osc[(size_t) k], "osc[" + std::to_string (k) + "]"));
    for (int k = 0; k < SynthPatchState::numLfos; ++k)
        EXPECT_TRUE (bk::test::sameFields (a.lfo[(size_t) k], b.lfo[(size_t) k], "lfo[" + std::to_string (k) + "]"));
}

void expectDefaultPatch (const SynthPatchState& p)
{
    EXPECT_EQ (p.name, "Init Patch");
    for (const auto& o : p.osc)
    {
        EXPECT_EQ (o.wave, 0);
        EXPECT_TRUE (o.path.isEmpty());
        EXPECT_TRUE (o.sname.isEmpty());
        EXPECT_EQ (o.root, 60.0f);
        EXPECT_EQ (o.loopS, 0.25f);
        EXPECT_EQ (o.loopE, 0.9f);
        EXPECT_EQ (o.oct, 0);
        EXPECT_EQ (o.det, 0.0f);
        EXPECT_EQ (o.lvl, 0.8f);
    }
    EXPECT_EQ (p.fType, 0);
    EXPECT_EQ (p.cut, 9000.0f);
    EXPECT_EQ (p.res, 0.25f);
    EXPECT_EQ (p.fEnv, 0.0f);
    EXPECT_EQ (p.ktrk, 0.3f);
    EXPECT_EQ (p.drive, 0.0f);
    EXPECT_EQ (p.aA, 4.0f);
    EXPECT_EQ (p.aD, 250.0f);
    EXPECT_EQ (p.aS, 0.8f);
    EXPECT_EQ (p.aR, 180.0f);
    EXPECT_EQ (p.fA, 1.0f);
    EXPECT_EQ (p.fD, 300.0f);
    EXPECT_EQ (p.fS, 0.2f);
    EXPECT_EQ (p.fR, 200.0f);
    EXPECT_EQ (p.glide, 0.0f);
    EXPECT_EQ (p.uni, 1);
    EXPECT_EQ (p.uniSpread, 14.0f);
    for (const auto& l : p.lfo)
    {
        EXPECT_EQ (l.target, 0);
        EXPECT_EQ (l.shape, 0);
        EXPECT_EQ (l.rate, 2.0f);
        EXPECT_EQ (l.sync, -1);
        EXPECT_EQ (l.depth, 0.0f);
    }
    EXPECT_EQ (p.grit, 0.0f);
    EXPECT_EQ (p.gritMode, 0);
    EXPECT_EQ (p.crush, 0.0f);
    EXPECT_FALSE (p.sp12);
    EXPECT_EQ (p.chorus, 0.0f);
    EXPECT_EQ (p.velvet, 0.0f);
    EXPECT_EQ (p.echo, 0.0f);
    EXPECT_EQ (p.echoDiv, 4);
    EXPECT_EQ (p.echoFb, 0.35f);
    EXPECT_TRUE (p.pp);
    EXPECT_EQ (p.wob, 0.0f);
    EXPECT_EQ (p.wobDiv, 3);
    EXPECT_EQ (p.vorn, 0.0f);
    EXPECT_EQ (p.vol, 0.0f);
    EXPECT_EQ (p.chan, 16);
    EXPECT_FALSE (p.arp);
    EXPECT_EQ (p.arpMode, 0);
    EXPECT_EQ (p.arpDiv, 6);
    EXPECT_EQ (p.arpOct, 1);
}

// Every field away from its default, with values that do not print short.
SynthPatchState oddPatch()
{
    SynthPatchState p;
    p.name = juce::String::fromUTF8 ("Gl\xc3\xa4ss <Keys> & \"Pads\" 'n' \xe2\x99\xaa");
    for (int k = 0; k < SynthPatchState::numOscs; ++k)
    {
        auto& o = p.osc[(size_t) k];
        const float f = (float) (k + 1);
        o.wave = 5 - k;
        o.path = "/Users/someone/Sounds/kit " + juce::String (k) + "/tone & <air>.wav";
        o.sname = juce::String::fromUTF8 ("t\xc3\xb6n ") + juce::String (k);
        o.root = 59.123456f + f;
        o.loopS = 0.1f / f;
        o.loopE = 1.0f - 0.0123457f * f;
        o.oct = k - 2;
        o.det = -33.333333f * f;
        o.lvl = 0.7071068f / f;
    }
    p.fType = 2;
    p.cut = 1234.5678f;
    p.res = 0.987654f;
    p.fEnv = -0.0f;
    p.ktrk = 1.0f / 3.0f;
    p.drive = 0.1f;
    p.aA = 1.0e-7f;
    p.aD = 3999.999f;
    p.aS = 0.3333333f;
    p.aR = 5432.1f;
    p.fA = 17.7f;
    p.fD = 2.0f / 7.0f;
    p.fS = 0.999999f;
    p.fR = 1.5f;
    p.glide = 123.456f;
    p.uni = 7;
    p.uniSpread = 49.99f;
    p.lfo[0] = { 4, 3, 0.05f, 8, 0.123f };
    p.lfo[1] = { 2, 1, 19.87f, 0, 1.0f / 7.0f };
    p.grit = 0.77f;
    p.gritMode = 1;
    p.crush = 0.0001f;
    p.sp12 = true;
    p.chorus = 0.45678f;
    p.velvet = 0.6543f;
    p.echo = 0.21f;
    p.echoDiv = 7;
    p.echoFb = 0.8499f;
    p.pp = false;
    p.wob = 0.314159f;
    p.wobDiv = 0;
    p.vorn = 0.271828f;
    p.vol = -23.99f;
    p.chan = 3;
    p.arp = true;
    p.arpMode = 3;
    p.arpDiv = 5;
    p.arpOct = 4;
    return p;
}

juce::ValueTree oscChild (juce::var index)
{
    juce::ValueTree t ("OSC");
    if (! index.isVoid())
        t.setProperty ("i", index, nullptr);
    return t;
}
} // namespace

TEST (SynthPatchState, DefaultsAndInvalidTree)
{
    expectDefaultPatch (SynthPatchState());
    expectDefaultPatch (SynthPatchState::fromTree (juce::ValueTree()));
    expectDefaultPatch (SynthPatchState::fromTree (juce::ValueTree ("ZEDAZIROV")));
}

TEST (SynthPatchState, OddPatchDiffersFromDefaultInEveryField)
{
    // Guards the round-trip tests: a field left at its default there would
    // hide a field that is never written.
    const auto odd = oddPatch();
    const SynthPatchState def;
    int same = 0;
    auto count = [&same] (bool equal) { same += equal ? 1 : 0; };
    count (odd.name == def.name);
    for (size_t k = 0; k < 4; ++k)
    {
        const auto& o = odd.osc[k];
        const auto& d = def.osc[k];
        count (o.wave == d.wave); count (o.path == d.path); count (o.sname == d.sname);
        count (o.root == d.root); count (o.loopS == d.loopS); count (o.loopE == d.loopE);
        count (o.det == d.det); count (o.lvl == d.lvl);
        count (k != 2 && o.oct == d.oct); // slot 2 keeps octave 0 on purpose
    }
    for (size_t k = 0; k < 2; ++k)
    {
        const auto& l = odd.lfo[k];
        const auto& d = def.lfo[k];
        count (l.target == d.target); count (l.rate == d.rate); count (l.sync == d.sync); count (l.depth == d.depth);
        count (k == 0 && l.shape == d.shape);
    }
    count (odd.fType == def.fType); count (odd.cut == def.cut); count (odd.res == def.res);
    count (bk::test::bitsOf (odd.fEnv) == bk::test::bitsOf (def.fEnv));
    count (odd.ktrk == def.ktrk); count (odd.drive == def.drive);
    count (odd.aA == def.aA); count (odd.aD == def.aD); count (odd.aS == def.aS); count (odd.aR == def.aR);
    count (odd.fA == def.fA); count (odd.fD == def.fD); count (odd.fS == def.fS); count (odd.fR == def.fR);
    count (odd.glide == def.glide); count (odd.uni == def.uni); count (odd.uniSpread == def.uniSpread);
    count (odd.grit == def.grit); count (odd.gritMode == def.gritMode); count (odd.crush == def.crush);
    count (odd.sp12 == def.sp12); count (odd.chorus == def.chorus); count (odd.velvet == def.velvet);
    count (odd.echo == def.echo); count (odd.echoDiv == def.echoDiv); count (odd.echoFb == def.echoFb);
    count (odd.pp == def.pp); count (odd.wob == def.wob); count (odd.wobDiv == def.wobDiv);
    count (odd.vorn == def.vorn); count (odd.vol == def.vol); count (odd.chan == def.chan);
    count (odd.arp == def.arp); count (odd.arpMode == def.arpMode); count (odd.arpDiv == def.arpDiv);
    count (odd.arpOct == def.arpOct);
    EXPECT_EQ (same, 0);
}

TEST (SynthPatchState, RoundTripsThroughTreeTextAndFile)
{
    const auto odd = oddPatch();

    expectSamePatch (SynthPatchState::fromTree (odd.toTree()), odd);

    const auto text = bk::documentText (odd.toTree());
    const auto parsed = bk::parseDocument (text);
    ASSERT_TRUE (parsed.isValid());
    expectSamePatch (SynthPatchState::fromTree (parsed), odd);

    bk::test::TempFolder folder;
    const auto file = folder.file ("Glass Keys.bkpatch");
    ASSERT_TRUE (odd.saveToFile (file));
    EXPECT_EQ (file.loadFileAsString(), text);
    const auto loaded = SynthPatchState::loadFromFile (file);
    ASSERT_TRUE (loaded.has_value());
    expectSamePatch (*loaded, odd);

    // The default patch survives the same way.
    ASSERT_TRUE (SynthPatchState().saveToFile (file));
    const auto loadedDefault = SynthPatchState::loadFromFile (file);
    ASSERT_TRUE (loadedDefault.has_value());
    expectDefaultPatch (*loadedDefault);
}

TEST (SynthPatchState, TreeLayoutNamesAndOrder)
{
    const auto t = oddPatch().toTree();
    EXPECT_TRUE (t.hasType ("ZEDAZIROV"));
    EXPECT_EQ (bk::test::propertyNames (t).joinIntoString (" "),
               "name fType cut res fEnv ktrk drive aA aD aS aR fA fD fS fR glide uni uniSpread grit gritMode crush sp12 "
               "chorus velvet echo echoDiv echoFb pp wob wobDiv vorn vol chan arp arpMode arpDiv arpOct");

    ASSERT_EQ (t.getNumChildren(), 6);
    for (int k = 0; k < 6; ++k)
    {
        const auto child = t.getChild (k);
        const bool isOsc = k < 4;
        EXPECT_TRUE (child.hasType (isOsc ? "OSC" : "LFO")) << k;
        EXPECT_EQ (bk::test::propertyNames (child).joinIntoString (" "),
                   isOsc ? "i wave path sname root loopS loopE oct det lvl" : "i target shape rate sync depth")
            << k;
        EXPECT_EQ (child["i"], juce::var (isOsc ? k : k - 4)) << k;
    }

    // Stored types: ints as ints, floats as doubles, bools as bools.
    EXPECT_TRUE (t["fType"].isInt());
    EXPECT_TRUE (t["cut"].isDouble());
    EXPECT_TRUE (t["sp12"].isBool());
    EXPECT_TRUE (t["name"].isString());
    EXPECT_TRUE (t.getChild (0)["oct"].isInt());
    EXPECT_TRUE (t.getChild (0)["lvl"].isDouble());
    EXPECT_TRUE (t.getChild (4)["sync"].isInt());

    // The XML document keeps the same names and order.
    const auto xml = juce::parseXML (bk::documentText (t));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZEDAZIROV");
    EXPECT_EQ (bk::test::attributeNames (*xml), bk::test::propertyNames (t));
    ASSERT_EQ (xml->getNumChildElements(), 6);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "OSC");
    EXPECT_EQ (bk::test::attributeNames (*xml->getChildElement (5)).joinIntoString (" "), "i target shape rate sync depth");
}

TEST (SynthPatchState, DocumentTextOfDefaults)
{
    const auto text = bk::documentText (SynthPatchState().toTree());
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n<ZEDAZIROV name=\"Init Patch\" fType=\"0\" cut=\"9000.0\""));
    EXPECT_TRUE (text.contains ("loopE=\"0.8999999761581421\""));
    EXPECT_TRUE (text.contains ("sp12=\"0\""));
    EXPECT_TRUE (text.contains ("pp=\"1\""));
    EXPECT_TRUE (text.contains ("path=\"\""));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("version"));
}

TEST (SynthPatchState, OscillatorChildren)
{
    // No children: every slot a saw at level 0.8.
    juce::ValueTree none ("ZEDAZIROV");
    for (const auto& o : SynthPatchState::fromTree (none).osc)
    {
        EXPECT_EQ (o.wave, 0);
        EXPECT_EQ (o.lvl, 0.8f);
    }

    // Slots 0 and 1 only; slot 1 without a level is silent.
    juce::ValueTree two ("ZEDAZIROV");
    auto first = oscChild (0);
    first.setProperty ("wave", 3, nullptr).setProperty ("lvl", 0.5, nullptr);
    auto second = oscChild (1);
    second.setProperty ("wave", 2, nullptr);
    two.appendChild (first, nullptr);
    two.appendChild (second, nullptr);
    const auto p = SynthPatchState::fromTree (two);
    EXPECT_EQ (p.osc[0].wave, 3);
    EXPECT_EQ (p.osc[0].lvl, 0.5f);
    EXPECT_EQ (p.osc[1].wave, 2);
    EXPECT_EQ (p.osc[1].lvl, 0.0f);
    EXPECT_EQ (p.osc[1].root, 60.0f);
    EXPECT_EQ (p.osc[1].loopS, 0.25f);
    EXPECT_EQ (p.osc[1].loopE, 0.9f);
    for (size_t k : { 2u, 3u })
    {
        EXPECT_EQ (p.osc[k].wave, 0);
        EXPECT_EQ (p.osc[k].lvl, 0.8f);
    }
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
    for (auto c : { noIndex, tooHigh, negative, earlier, later, pathOnly })
        t.appendChild (c, nullptr);

    const auto p = SynthPatchState::fromTree (t);
    EXPECT_EQ (p.osc[0].wave, 1);
    EXPECT_EQ (p.osc[0].lvl, 0.25f);
    EXPECT_EQ (p.osc[1].wave, 0);
    EXPECT_EQ (p.osc[1].lvl, 0.8f);
    // The later child replaces the whole slot: nothing of the earlier one stays.
    EXPECT_EQ (p.osc[2].wave, 2);
    EXPECT_EQ (p.osc[2].oct, -3);
    EXPECT_EQ (p.osc[2].det, 0.0f);
    EXPECT_EQ (p.osc[2].lvl, 0.0f);
    // A path without a waveform is still a saw.
    EXPECT_EQ (p.osc[3].wave, 0);
    EXPECT_EQ (p.osc[3].path, "/x/kick.wav");
    EXPECT_EQ (p.osc[3].sname, "kick");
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
    EXPECT_EQ (p.lfo[0].target, 2);
    EXPECT_EQ (p.lfo[0].depth, 0.5f);
    EXPECT_EQ (p.lfo[0].rate, 2.0f);
    EXPECT_EQ (p.lfo[0].sync, -1);
    EXPECT_EQ (p.lfo[1].target, 0);
    EXPECT_EQ (p.lfo[1].shape, 2);
    EXPECT_EQ (p.lfo[1].rate, 2.0f);
    EXPECT_EQ (p.lfo[1].sync, 5);
    EXPECT_EQ (p.osc[1].wave, 0);
    EXPECT_EQ (p.osc[1].lvl, 0.8f);
}

TEST (SynthPatchState, ClampsOnlyUnisonChannelAndArpOctaves)
{
    struct Case
    {
        const char* property;
        int stored;
        int read;
        int SynthPatchState::*field;
    };
    const Case cases[] = {
        { "uni", 0, 1, &SynthPatchState::uni },       { "uni", -5, 1, &SynthPatchState::uni },
        { "uni", 9, 7, &SynthPatchState::uni },       { "uni", 7, 7, &SynthPatchState::uni },
        { "chan", 0, 1, &SynthPatchState::chan },     { "chan", 17, 16, &SynthPatchState::chan },
        { "chan", 1, 1, &SynthPatchState::chan },     { "chan", -2147483647, 1, &SynthPatchState::chan },
        { "arpOct", 0, 1, &SynthPatchState::arpOct }, { "arpOct", 5, 4, &SynthPatchState::arpOct },
        { "arpOct", 2, 2, &SynthPatchState::arpOct },
        // Divisions and modes are kept as read.
        { "echoDiv", 12, 12, &SynthPatchState::echoDiv }, { "wobDiv", -3, -3, &SynthPatchState::wobDiv },
        { "arpDiv", 9, 9, &SynthPatchState::arpDiv },     { "arpMode", 7, 7, &SynthPatchState::arpMode },
        { "fType", 3, 3, &SynthPatchState::fType },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree t ("ZEDAZIROV");
        t.setProperty (c.property, c.stored, nullptr);
        EXPECT_EQ (SynthPatchState::fromTree (t).*(c.field), c.read) << c.property << " " << c.stored;
    }

    juce::ValueTree t ("ZEDAZIROV");
    auto o = oscChild (1);
    o.setProperty ("wave", 9, nullptr).setProperty ("oct", 8, nullptr);
    t.appendChild (o, nullptr);
    const auto p = SynthPatchState::fromTree (t);
    EXPECT_EQ (p.osc[1].wave, 9);
    EXPECT_EQ (p.osc[1].oct, 8);
}

TEST (SynthPatchState, TreeOfAnotherTypeIsReadByName)
{
    juce::ValueTree sub ("SUBVORN");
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

TEST (SynthPatchState, DamagedDocumentsAreReportedAsFailures)
{
    bk::test::TempFolder folder;
    const auto good = bk::documentText (oddPatch().toTree());
    const struct
    {
        const char* label;
        juce::String text;
    } damaged[] = {
        { "empty", "" },
        { "blank", "  \r\n " },
        { "not xml", "name=Glass Keys\ncut=1234\n" },
        { "json", "{\"name\": \"Glass Keys\"}" },
        { "cut off", good.substring (0, good.length() / 2) },
        { "cut before the end tag", good.substring (0, good.lastIndexOf ("</ZEDAZIROV>")) },
    };
    for (const auto& d : damaged)
    {
        const auto file = folder.file (juce::String (d.label).replace (" ", "_") + ".bkpatch");
        ASSERT_TRUE (file.replaceWithText (d.text, false, false, nullptr));
        EXPECT_FALSE (SynthPatchState::loadFromFile (file).has_value()) << d.label;
    }

    EXPECT_FALSE (SynthPatchState::loadFromFile (folder.file ("missing.bkpatch")).has_value());
    EXPECT_FALSE (SynthPatchState::loadFromFile (folder.dir).has_value());
    EXPECT_FALSE (SynthPatchState::loadFromFile (juce::File()).has_value());
}

TEST (SynthPatchState, GoodDocumentOfAnotherRootTypeLoads)
{
    bk::test::TempFolder folder;
    const auto file = folder.file ("other.bkpatch");
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                       "<PATCH name=\"Borrowed\" cut=\"500\" uni=\"12\"><OSC i=\"1\" wave=\"4\"/></PATCH>\r\n"));
    const auto p = SynthPatchState::loadFromFile (file);
    ASSERT_TRUE (p.has_value());
    EXPECT_EQ (p->name, "Borrowed");
    EXPECT_EQ (p->cut, 500.0f);
    EXPECT_EQ (p->uni, 7);
    EXPECT_EQ (p->osc[1].wave, 4);
    EXPECT_EQ (p->osc[1].lvl, 0.0f);

    // A root without children or attributes is a good, if empty, patch.
    ASSERT_TRUE (file.replaceWithText ("<ZEDAZIROV/>"));
    const auto bare = SynthPatchState::loadFromFile (file);
    ASSERT_TRUE (bare.has_value());
    expectDefaultPatch (*bare);
}

TEST (SynthPatchState, SaveReportsFailure)
{
    bk::test::TempFolder folder;
    const auto blocker = folder.file ("not a folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_FALSE (oddPatch().saveToFile (blocker.getChildFile ("p.bkpatch")));
    EXPECT_FALSE (oddPatch().saveToFile (folder.dir));
    EXPECT_FALSE (oddPatch().saveToFile (juce::File()));
}

TEST (SynthPatchState, DivisionTable)
{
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
    EXPECT_EQ (bk::divisionBeats (std::numeric_limits<int>::min()), 4.0);
    EXPECT_EQ (bk::divisionBeats (std::numeric_limits<int>::max()), 0.125);
}
