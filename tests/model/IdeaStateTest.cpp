#include "model/IdeaState.h"
#include "model/Documents.h"

#include "model/RecordChecks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using bk::test::oddCrate;
using bk::test::oddIdea;
using bk::test::sameCrate;
using bk::test::sameIdea;

namespace
{
std::vector<std::string> attributeOrder (const juce::ValueTree& t)
{
    std::vector<std::string> names;
    const auto xml = t.createXml();
    for (int k = 0; k < xml->getNumAttributes(); ++k)
        names.push_back (xml->getAttributeName (k).toStdString());
    return names;
}

juce::ValueTree element (const char* type, std::initializer_list<std::pair<const char*, juce::var>> attributes)
{
    juce::ValueTree t (type);
    for (const auto& [name, value] : attributes)
        t.setProperty (name, value, nullptr);
    return t;
}

// An idea tree holding one "MIXER" or "GLOBALMIX" with the given children.
juce::ValueTree ideaWith (const char* groupType, std::initializer_list<juce::ValueTree> children)
{
    juce::ValueTree idea ("BRAKKON_IDEA");
    juce::ValueTree group (groupType);
    for (const auto& c : children)
        group.appendChild (c, nullptr);
    idea.appendChild (group, nullptr);
    return idea;
}

// Reads a tree both directly and after a trip through XML text, where every
// attribute becomes text; both must give the same idea.
bk::IdeaState readBothWays (const juce::ValueTree& t)
{
    const auto direct = bk::IdeaState::fromTree (t);
    const auto viaText = bk::IdeaState::fromTree (bk::parseDocument (bk::documentText (t)));
    EXPECT_TRUE (sameIdea (direct, viaText));
    return direct;
}

std::array<int, 16> defaultMap()
{
    std::array<int, 16> m {};
    for (int k = 0; k < 16; ++k)
        m[(size_t) k] = 36 + k;
    return m;
}
} // namespace

//==============================================================================
TEST (IdeaState, DefaultsAreTheDocumentedOnes)
{
    const bk::IdeaState idea;
    EXPECT_EQ (idea.name, "Idea");
    EXPECT_TRUE (sameCrate (idea.crate, bk::Crate()));
    for (const auto& c : idea.mixer)
    {
        EXPECT_EQ (c.gain, 0.0f);
        EXPECT_EQ (c.pan, 0.0f);
        EXPECT_FALSE (c.mute);
        EXPECT_FALSE (c.solo);
        EXPECT_EQ (c.eqLow, 0.0f);
        EXPECT_EQ (c.eqMid, 0.0f);
        EXPECT_EQ (c.eqMidHz, 1000.0f);
        EXPECT_EQ (c.eqHigh, 0.0f);
        EXPECT_EQ (c.cThresh, 0.0f);
        EXPECT_EQ (c.cRatio, 2.0f);
        EXPECT_EQ (c.cAtk, 5.0f);
        EXPECT_EQ (c.cRel, 120.0f);
        EXPECT_EQ (c.cMakeup, 0.0f);
        EXPECT_EQ (c.route, 0);
    }
    EXPECT_EQ (idea.master, 0.0f);
    EXPECT_EQ (idea.selectedBank, 0);
    EXPECT_EQ (idea.bankMode, 0);
    EXPECT_EQ (idea.rollRate, 1);
    EXPECT_EQ (idea.midiMode, 0);
    EXPECT_EQ (idea.midiFocus, 0);
    EXPECT_EQ (idea.lastPage, 0);
    EXPECT_EQ (idea.ctrlMap, defaultMap());
    EXPECT_EQ (idea.ctrlName, "MPC Standard (36-51)");
    EXPECT_TRUE (idea.masterSync);
    EXPECT_TRUE (idea.lightShow);
    for (const auto& s : idea.sections)
    {
        EXPECT_EQ (s.gain, 0.0f);
        EXPECT_EQ (s.pan, 0.0f);
        EXPECT_FALSE (s.mute);
        EXPECT_FALSE (s.solo);
        EXPECT_EQ (s.eqLow, 0.0f);
        EXPECT_EQ (s.eqHigh, 0.0f);
        EXPECT_EQ (s.drive, 0.0f);
        EXPECT_EQ (s.space, 0.0f);
        EXPECT_EQ (s.route, 0);
    }
}

//==============================================================================
TEST (IdeaState, DefaultTreeHasItsAttributesAndChildrenInOrder)
{
    const auto t = bk::IdeaState().toTree();
    EXPECT_EQ (t.getType().toString(), "BRAKKON_IDEA");
    EXPECT_EQ (attributeOrder (t), (std::vector<std::string> { "version", "name", "master", "selectedBank", "bankMode", "rollRate", "masterSync", "lightShow", "midiMode", "midiFocus", "lastPage", "ctrlName", "ctrlMap" }));
    EXPECT_TRUE (t["version"].isInt());
    EXPECT_EQ ((int) t["version"], 1);
    EXPECT_TRUE (t["master"].isDouble());
    EXPECT_TRUE (t["selectedBank"].isInt());
    EXPECT_TRUE (t["masterSync"].isBool());
    EXPECT_TRUE (t["ctrlMap"].isString());
    EXPECT_EQ (t.getProperty ("ctrlMap").toString(), "36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51");

    ASSERT_EQ (t.getNumChildren(), 3);
    EXPECT_EQ (t.getChild (0).getType().toString(), "CRATE");
    EXPECT_EQ (t.getChild (0).getNumChildren(), 16);
    const auto mixer = t.getChild (1);
    EXPECT_EQ (mixer.getType().toString(), "MIXER");
    EXPECT_EQ (mixer.getNumProperties(), 0);
    ASSERT_EQ (mixer.getNumChildren(), 16);
    const auto global = t.getChild (2);
    EXPECT_EQ (global.getType().toString(), "GLOBALMIX");
    EXPECT_EQ (global.getNumProperties(), 0);
    ASSERT_EQ (global.getNumChildren(), 4);

    for (int c = 0; c < 16; ++c)
    {
        const auto chan = mixer.getChild (c);
        EXPECT_EQ (chan.getType().toString(), "CHAN");
        EXPECT_EQ ((int) chan["i"], c);
    }
    // "route" comes second in a channel and last in a section.
    EXPECT_EQ (attributeOrder (mixer.getChild (0)), (std::vector<std::string> { "i", "route", "gain", "pan", "mute", "solo", "eqLow", "eqMid", "eqMidHz", "eqHigh", "cThresh", "cRatio", "cAtk", "cRel", "cMakeup" }));
    EXPECT_TRUE (mixer.getChild (0)["route"].isInt());
    EXPECT_TRUE (mixer.getChild (0)["eqMidHz"].isDouble());
    EXPECT_TRUE (mixer.getChild (0)["solo"].isBool());

    for (int s = 0; s < 4; ++s)
    {
        const auto sec = global.getChild (s);
        EXPECT_EQ (sec.getType().toString(), "MIXSEC");
        EXPECT_EQ ((int) sec["i"], s);
    }
    EXPECT_EQ (attributeOrder (global.getChild (0)), (std::vector<std::string> { "i", "gain", "pan", "mute", "solo", "eqLow", "eqHigh", "drive", "space", "route" }));
    EXPECT_TRUE (global.getChild (0)["route"].isInt());
    EXPECT_TRUE (global.getChild (0)["space"].isDouble());
}

//==============================================================================
TEST (IdeaState, RoundTripsThroughTreeTextAndFile)
{
    bk::test::TempFolder tmp ("bk-idea");
    const auto idea = oddIdea();

    EXPECT_TRUE (sameIdea (bk::IdeaState::fromTree (idea.toTree()), idea));
    const auto text = bk::documentText (idea.toTree());
    EXPECT_TRUE (bk::test::everyLineEndIsCrLf (text));
    EXPECT_TRUE (sameIdea (bk::IdeaState::fromTree (bk::parseDocument (text)), idea));

    const auto file = tmp.dir.getChildFile ("Ideas/night.bkidea");
    ASSERT_TRUE (idea.saveToFile (file));
    EXPECT_EQ (file.loadFileAsString(), text);
    const auto back = bk::IdeaState::loadFromFile (file);
    ASSERT_TRUE (back.has_value());
    EXPECT_TRUE (sameIdea (*back, idea));

    // A copy is a full, independent value.
    auto copy = idea;
    EXPECT_TRUE (sameIdea (copy, idea));
    copy.crate.banks[3].pads[4].layers[1].path = "/changed.wav";
    EXPECT_NE (idea.crate.banks[3].pads[4].layers[1].path, "/changed.wav");
}

TEST (IdeaState, EmptyOrForeignElementsReadAsTheDefaultIdea)
{
    EXPECT_TRUE (sameIdea (bk::IdeaState::fromTree ({}), bk::IdeaState()));
    EXPECT_TRUE (sameIdea (bk::IdeaState::fromTree (juce::ValueTree ("ANYTHING")), bk::IdeaState()));

    // An idea under another root name reads whole.
    const auto idea = oddIdea();
    juce::ValueTree renamed ("STATE");
    renamed.copyPropertiesAndChildrenFrom (idea.toTree(), nullptr);
    EXPECT_TRUE (sameIdea (bk::IdeaState::fromTree (renamed), idea));
}

//==============================================================================
TEST (IdeaState, ModesAndIndexesAreBroughtIntoRange)
{
    struct Case
    {
        const char* attribute;
        int stored;
        int expected;
        int bk::IdeaState::*field;
    };
    const Case cases[] = {
        { "selectedBank", 20, 15, &bk::IdeaState::selectedBank },
        { "selectedBank", -3, 0, &bk::IdeaState::selectedBank },
        { "selectedBank", 7, 7, &bk::IdeaState::selectedBank },
        { "midiFocus", 7, 3, &bk::IdeaState::midiFocus },
        { "midiFocus", -1, 0, &bk::IdeaState::midiFocus },
        { "midiFocus", 2, 2, &bk::IdeaState::midiFocus },
        { "lastPage", 9, 4, &bk::IdeaState::lastPage },
        { "lastPage", -2, 0, &bk::IdeaState::lastPage },
        { "lastPage", 3, 3, &bk::IdeaState::lastPage },
        { "midiMode", 5, 1, &bk::IdeaState::midiMode },
        { "midiMode", 1, 1, &bk::IdeaState::midiMode },
        { "midiMode", -1, 0, &bk::IdeaState::midiMode },
        { "midiMode", 0, 0, &bk::IdeaState::midiMode },
        // Stored as read: bounded where they are used.
        { "rollRate", 9, 9, &bk::IdeaState::rollRate },
        { "rollRate", -4, -4, &bk::IdeaState::rollRate },
        { "bankMode", 4, 4, &bk::IdeaState::bankMode },
    };
    for (const auto& c : cases)
    {
        const auto idea = readBothWays (element ("BRAKKON_IDEA", { { c.attribute, c.stored } }));
        EXPECT_EQ (idea.*c.field, c.expected) << c.attribute << " " << c.stored;
    }
}

TEST (IdeaState, ControllerMapIsReadTokenByToken)
{
    auto mapOf = [] (std::initializer_list<std::pair<int, int>> changes)
    {
        auto m = defaultMap();
        for (const auto& [slot, note] : changes)
            m[(size_t) slot] = note;
        return m;
    };

    struct Case
    {
        const char* text;
        std::array<int, 16> expected;
    };
    const Case cases[] = {
        { "60 61 200 x", mapOf ({ { 0, 60 }, { 1, 61 }, { 3, 0 } }) },   // 200 out of range, x reads 0
        { "60  61", mapOf ({ { 0, 60 }, { 1, 0 }, { 2, 61 } }) },        // two blanks make an empty token
        { "", defaultMap() },
        { " 60", mapOf ({ { 0, 0 }, { 1, 60 } }) },
        { "0 127 128 -1 +12 12abc 007", mapOf ({ { 0, 0 }, { 1, 127 }, { 4, 12 }, { 5, 12 }, { 6, 7 } }) },
        { "99999999999999999999 -99999999999999999999 4294967340", defaultMap() }, // huge numbers never wrap into range
        { "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", mapOf ({ { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 5, 6 }, { 6, 7 }, { 7, 8 }, { 8, 9 }, { 9, 10 }, { 10, 11 }, { 11, 12 }, { 12, 13 }, { 13, 14 }, { 14, 15 }, { 15, 16 } }) },
        { "70 ", mapOf ({ { 0, 70 }, { 1, 0 } }) },
        { "\t65", mapOf ({ { 0, 65 } }) },
    };
    for (const auto& c : cases)
    {
        const auto idea = readBothWays (element ("BRAKKON_IDEA", { { "ctrlMap", c.text } }));
        EXPECT_EQ (idea.ctrlMap, c.expected) << "\"" << c.text << "\"";
    }

    // Any map written is read back as it was.
    bk::IdeaState idea;
    for (int k = 0; k < 16; ++k)
        idea.ctrlMap[(size_t) k] = 127 - k * 8;
    EXPECT_EQ (readBothWays (idea.toTree()).ctrlMap, idea.ctrlMap);
}

//==============================================================================
TEST (IdeaState, ChannelsAreReadByIndexWithDefaultsAndRouteBounds)
{
    {
        const auto idea = readBothWays (ideaWith ("MIXER", { element ("CHAN", { { "i", 16 }, { "gain", -9.0 } }), element ("CHAN", { { "i", -1 }, { "gain", -9.0 } }) }));
        for (const auto& c : idea.mixer)
            EXPECT_EQ (c.gain, 0.0f);
    }
    {
        const auto idea = readBothWays (ideaWith ("MIXER", { element ("CHAN", { { "gain", -4.0 } }) }));
        EXPECT_EQ (idea.mixer[0].gain, -4.0f);
    }
    {
        // A channel named by a child is replaced whole.
        auto full = oddIdea().toTree();
        auto mixer = full.getChildWithName ("MIXER");
        mixer.appendChild (element ("CHAN", { { "i", 3 }, { "gain", -6.0 } }), nullptr);
        const auto idea = readBothWays (full);
        bk::MixerChannel expected;
        expected.gain = -6.0f;
        bk::test::RecordDiff d;
        d.fields ("chan3", idea.mixer[3], expected);
        EXPECT_TRUE (d.result());
        EXPECT_EQ (idea.mixer[3].eqMidHz, 1000.0f);
        EXPECT_EQ (idea.mixer[3].cRel, 120.0f);
        EXPECT_EQ (idea.mixer[4].cRel, oddIdea().mixer[4].cRel);
    }
    {
        const auto idea = readBothWays (ideaWith ("MIXER", { element ("CHAN", { { "i", 1 }, { "pan", 0.5 } }), element ("CHAN", { { "i", 1 }, { "pan", -0.25 } }), element ("MIXSEC", { { "i", 2 }, { "pan", 0.5 } }) }));
        EXPECT_EQ (idea.mixer[1].pan, -0.25f);
        EXPECT_EQ (idea.mixer[2].pan, 0.0f);
    }

    const std::pair<int, int> routes[] = { { 12, 8 }, { -2, 0 }, { 8, 8 }, { 0, 0 }, { 5, 5 } };
    for (const auto& [stored, expected] : routes)
    {
        const auto idea = readBothWays (ideaWith ("MIXER", { element ("CHAN", { { "i", 2 }, { "route", stored } }) }));
        EXPECT_EQ (idea.mixer[2].route, expected) << stored;
    }
}

TEST (IdeaState, SectionsAreReadByIndexWithDefaultsAndRouteBounds)
{
    {
        const auto idea = readBothWays (ideaWith ("GLOBALMIX", { element ("MIXSEC", { { "i", 4 }, { "drive", 0.5 } }), element ("MIXSEC", { { "i", -1 }, { "drive", 0.5 } }) }));
        for (const auto& s : idea.sections)
            EXPECT_EQ (s.drive, 0.0f);
    }
    {
        const auto idea = readBothWays (ideaWith ("GLOBALMIX", { element ("MIXSEC", { { "space", 0.25 } }), element ("CHAN", { { "i", 1 }, { "space", 0.5 } }), element ("MIXSEC", { { "i", 2 }, { "space", 0.5 } }), element ("MIXSEC", { { "i", 2 }, { "drive", 0.75 } }) }));
        EXPECT_EQ (idea.sections[0].space, 0.25f);
        EXPECT_EQ (idea.sections[1].space, 0.0f);
        EXPECT_EQ (idea.sections[2].space, 0.0f); // the later section replaced it whole
        EXPECT_EQ (idea.sections[2].drive, 0.75f);
    }

    const std::pair<int, int> routes[] = { { 10, 9 }, { -1, 0 }, { 9, 9 }, { 1, 1 } };
    for (const auto& [stored, expected] : routes)
    {
        const auto idea = readBothWays (ideaWith ("GLOBALMIX", { element ("MIXSEC", { { "i", 3 }, { "route", stored } }) }));
        EXPECT_EQ (idea.sections[3].route, expected) << stored;
    }
}

TEST (IdeaState, MissingGroupsKeepTheirDefaultsAndOnlyTheFirstOfEachIsRead)
{
    const auto full = oddIdea();

    for (const char* removed : { "CRATE", "MIXER", "GLOBALMIX" })
    {
        auto t = full.toTree();
        t.removeChild (t.getChildWithName (removed), nullptr);
        const auto idea = readBothWays (t);

        auto expected = full;
        if (juce::String (removed) == "CRATE")
            expected.crate = bk::Crate();
        else if (juce::String (removed) == "MIXER")
            expected.mixer = {};
        else
            expected.sections = {};
        EXPECT_TRUE (sameIdea (idea, expected)) << removed;
    }

    // A second group of the same type is not read.
    auto t = bk::IdeaState().toTree();
    t.appendChild (ideaWith ("MIXER", { element ("CHAN", { { "i", 0 }, { "gain", -3.0 } }) }).getChild (0).createCopy(), nullptr);
    t.appendChild (oddCrate().toTree(), nullptr);
    const auto idea = readBothWays (t);
    EXPECT_EQ (idea.mixer[0].gain, 0.0f);
    EXPECT_TRUE (sameCrate (idea.crate, bk::Crate()));
}

TEST (IdeaState, MissingAttributesTakeDefaultsAndOtherValuesAreKeptAsRead)
{
    auto t = oddIdea().toTree();
    for (const char* a : { "name", "master", "selectedBank", "bankMode", "rollRate", "masterSync", "lightShow", "midiMode", "midiFocus", "lastPage", "ctrlName", "ctrlMap" })
        t.removeProperty (a, nullptr);
    auto expected = oddIdea();
    const bk::IdeaState defaults;
    expected.name = defaults.name;
    expected.master = defaults.master;
    expected.selectedBank = defaults.selectedBank;
    expected.bankMode = defaults.bankMode;
    expected.rollRate = defaults.rollRate;
    expected.masterSync = defaults.masterSync;
    expected.lightShow = defaults.lightShow;
    expected.midiMode = defaults.midiMode;
    expected.midiFocus = defaults.midiFocus;
    expected.lastPage = defaults.lastPage;
    expected.ctrlName = defaults.ctrlName;
    expected.ctrlMap = defaults.ctrlMap;
    EXPECT_TRUE (sameIdea (readBothWays (t), expected));

    // Pans, mid frequencies and compressor settings are not bounded; levels
    // are limited to what the faders offer and drive and space to 0..1, so
    // a document cannot blow up the mix.
    bk::IdeaState wild;
    wild.master = 48.0f;
    wild.mixer[5].pan = -7.5f;
    wild.mixer[5].gain = -300.0f;
    wild.mixer[5].cRatio = 0.25f;
    wild.mixer[5].eqMidHz = 5.0f;
    wild.sections[1].pan = 3.0f;
    wild.sections[1].drive = -2.0f;
    auto tamed = wild;
    tamed.master = 12.0f;
    tamed.sections[1].drive = 0.0f;
    EXPECT_TRUE (sameIdea (readBothWays (wild.toTree()), tamed));

    wild.master = 800.0f;
    wild.mixer[2].gain = 3.4e38f;
    wild.mixer[2].eqHigh = -3.4e38f;
    wild.mixer[2].cMakeup = 400.0f;
    wild.sections[3].gain = 3.4e38f;
    wild.sections[3].eqLow = 3.4e38f;
    wild.sections[3].space = 3.4e38f;
    const auto back = readBothWays (wild.toTree());
    EXPECT_EQ (back.master, 12.0f);
    EXPECT_EQ (back.mixer[2].gain, 12.0f);
    EXPECT_EQ (back.mixer[2].eqHigh, -12.0f);
    EXPECT_EQ (back.mixer[2].cMakeup, 18.0f);
    EXPECT_EQ (back.sections[3].gain, 12.0f);
    EXPECT_EQ (back.sections[3].eqLow, 12.0f);
    EXPECT_EQ (back.sections[3].space, 1.0f);
}

//==============================================================================
// Every document loader reports a document it cannot read as a failure, and
// never as a default record.
TEST (IdeaState, EveryLoaderReportsMissingEmptyOrDamagedDocuments)
{
    bk::test::TempFolder tmp ("bk-idea");

    struct Loader
    {
        const char* what;
        juce::String goodText;
        std::function<bool (const juce::File&)> loads;
    };
    const Loader loaders[] = {
        { "idea", bk::documentText (oddIdea().toTree()), [] (const juce::File& f) { return bk::IdeaState::loadFromFile (f).has_value(); } },
        { "crate", bk::documentText (oddCrate().toTree()), [] (const juce::File& f) { return bk::Crate::loadFromFile (f).has_value(); } },
        { "bank", bk::documentText (bk::test::oddBank (1).toTree (1)), [] (const juce::File& f) { return bk::Bank::loadFromFile (f).has_value(); } },
    };

    for (const auto& loader : loaders)
    {
        const auto good = loader.goodText;
        const auto body = good.trimEnd();
        const std::pair<const char*, juce::String> damaged[] = {
            { "empty", "" },
            { "blank", " \r\n\t " },
            { "not xml", "this is not a document" },
            { "binary", juce::String::fromUTF8 ("\x01\x02\x03\xc3\xa9") },
            { "header only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" },
            { "cut after the header", good.substring (0, 50) },
            { "cut in the middle", good.substring (0, good.length() / 2) },
            { "cut in the closing tag", body.dropLastCharacters (3) },
            { "last character missing", body.dropLastCharacters (1) },
        };

        // The good document itself loads.
        const auto goodFile = tmp.dir.getChildFile (juce::String (loader.what) + "-good.xml");
        ASSERT_TRUE (goodFile.replaceWithText (good));
        EXPECT_TRUE (loader.loads (goodFile)) << loader.what;

        for (const auto& [name, text] : damaged)
        {
            const auto f = tmp.dir.getChildFile (juce::String (loader.what) + "-" + name + ".xml");
            ASSERT_TRUE (f.replaceWithText (text));
            EXPECT_FALSE (loader.loads (f)) << loader.what << ": " << name;
        }
        EXPECT_FALSE (loader.loads (tmp.dir.getChildFile ("missing.xml"))) << loader.what;
        EXPECT_FALSE (loader.loads (tmp.dir)) << loader.what << ": a folder";
        EXPECT_FALSE (loader.loads (juce::File())) << loader.what << ": no file";
    }
}

TEST (IdeaState, AGoodDocumentOfAnotherKindReadsAsTheReadersSay)
{
    bk::test::TempFolder tmp ("bk-idea");
    const auto crateFile = tmp.dir.getChildFile ("c.bkcrate");
    auto crate = oddCrate();
    crate.name = "Crate as idea";
    ASSERT_TRUE (crate.saveToFile (crateFile));

    // An idea reader takes the crate's name and nothing else from it.
    const auto idea = bk::IdeaState::loadFromFile (crateFile);
    ASSERT_TRUE (idea.has_value());
    auto expected = bk::IdeaState();
    expected.name = "Crate as idea";
    EXPECT_TRUE (sameIdea (*idea, expected));

    // A crate reader given an idea document sees no "BANK" children.
    const auto ideaFile = tmp.dir.getChildFile ("i.bkidea");
    ASSERT_TRUE (oddIdea().saveToFile (ideaFile));
    const auto asCrate = bk::Crate::loadFromFile (ideaFile);
    ASSERT_TRUE (asCrate.has_value());
    auto expectedCrate = bk::Crate();
    expectedCrate.name = oddIdea().name;
    EXPECT_TRUE (sameCrate (*asCrate, expectedCrate));
}

TEST (IdeaState, SavingReportsFailure)
{
    bk::test::TempFolder tmp ("bk-idea");
    ASSERT_TRUE (tmp.dir.getChildFile ("plain").replaceWithText ("x"));
    EXPECT_FALSE (oddIdea().saveToFile (tmp.dir));
    EXPECT_FALSE (oddIdea().saveToFile (tmp.dir.getChildFile ("plain/inside.bkidea")));
    EXPECT_FALSE (oddIdea().saveToFile (juce::File()));
}

// The attributes of every element of an idea document come in a fixed order;
// documents written before stay byte for byte what the writer makes now.
TEST (IdeaState, AttributesKeepTheirDocumentOrder)
{
    const auto t = oddIdea().toTree();
    const auto names = [] (const juce::ValueTree& e)
    {
        juce::StringArray n;
        for (int k = 0; k < e.getNumProperties(); ++k)
            n.add (e.getPropertyName (k).toString());
        return n.joinIntoString (" ");
    };
    const auto pad = t.getChildWithName ("CRATE").getChild (0).getChild (0);
    EXPECT_EQ (names (t), "version name master selectedBank bankMode rollRate masterSync lightShow midiMode midiFocus "
                          "lastPage ctrlName ctrlMap");
    EXPECT_EQ (names (t.getChildWithName ("CRATE")), "name");
    EXPECT_EQ (names (t.getChildWithName ("CRATE").getChild (0)), "i name");
    EXPECT_EQ (names (pad), "i attack decay sustain release pitch filterType filterHz grit choke reverse velToVol "
                            "noteOverride bpmSync punch gate");
    EXPECT_EQ (names (pad.getChild (0)), "i path name gain pitch trimStart trimEnd origBpm");
    EXPECT_EQ (names (t.getChildWithName ("MIXER").getChild (0)),
               "i route gain pan mute solo eqLow eqMid eqMidHz eqHigh cThresh cRatio cAtk cRel cMakeup");
    EXPECT_EQ (names (t.getChildWithName ("GLOBALMIX").getChild (0)), "i gain pan mute solo eqLow eqHigh drive space route");
}
