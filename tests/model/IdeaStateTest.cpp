#include "model/IdeaState.h"
#include "model/Documents.h"

#include "model/RecordChecks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

using bk::test::oddCrate;
using bk::test::oddIdea;
using bk::test::sameCrate;
using bk::test::sameIdea;

namespace
{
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
// The values of a default idea are pinned by its fixture document (see
// GoldenDocumentsTest); here: it is made of default records and maps the
// pads to notes 36 to 51.
TEST (IdeaState, ADefaultIdeaIsMadeOfDefaultRecords)
{
    const bk::IdeaState idea;
    EXPECT_TRUE (sameCrate (idea.crate, bk::Crate()));
    for (int c = 0; c < bk::IdeaState::numChannels; ++c)
        EXPECT_TRUE (bk::test::sameFields (idea.mixer[(size_t) c], bk::MixerChannel(), "mixer[" + std::to_string (c) + "]"));
    for (int k = 0; k < bk::IdeaState::numSections; ++k)
        EXPECT_TRUE (bk::test::sameFields (idea.sections[(size_t) k], bk::MixSection(), "sections[" + std::to_string (k) + "]"));
    EXPECT_EQ (idea.ctrlMap, defaultMap());
}

//==============================================================================
// Attribute names and order are pinned by the fixture documents; here the
// children, their indexes and the value types of every field.
TEST (IdeaState, TreeHasItsChildrenInOrderAndEveryValueWithItsType)
{
    const auto t = oddIdea().toTree();
    EXPECT_EQ (t.getType().toString(), "BRAKKON_IDEA");
    EXPECT_TRUE (t["version"].isInt());
    EXPECT_EQ ((int) t["version"], 1);
    EXPECT_TRUE (t["ctrlMap"].isString());
    bk::test::expectStoredTypes<bk::IdeaState> (t);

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
        EXPECT_TRUE (chan["i"].isInt());
        EXPECT_EQ ((int) chan["i"], c);
        bk::test::expectStoredTypes<bk::MixerChannel> (chan);
    }
    for (int s = 0; s < 4; ++s)
    {
        const auto sec = global.getChild (s);
        EXPECT_EQ (sec.getType().toString(), "MIXSEC");
        EXPECT_TRUE (sec["i"].isInt());
        EXPECT_EQ ((int) sec["i"], s);
        bk::test::expectStoredTypes<bk::MixSection> (sec);
    }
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
    // Banks, the MIDI mode and focus and the last page are limited to the
    // field's range; the roll rate and bank mode are kept as read and
    // bounded where they are used.
    using I = bk::IdeaState;
    struct Case
    {
        int I::*field;
        int stored;
        bool limited;
    };
    const auto top = [] (int I::*m) { return (int) bk::fields::find (m).highest; };
    const Case cases[] = {
        { &I::selectedBank, top (&I::selectedBank) + 5, true }, { &I::selectedBank, -3, true }, { &I::selectedBank, 7, true },
        { &I::midiFocus, top (&I::midiFocus) + 4, true },       { &I::midiFocus, -1, true },    { &I::midiFocus, 2, true },
        { &I::lastPage, top (&I::lastPage) + 5, true },         { &I::lastPage, -2, true },     { &I::lastPage, 3, true },
        { &I::midiMode, 5, true },                              { &I::midiMode, 1, true },      { &I::midiMode, -1, true },
        { &I::midiMode, 0, true },
        { &I::rollRate, top (&I::rollRate) + 5, false },        { &I::rollRate, -4, false },    { &I::bankMode, 4, false },
    };
    for (const auto& c : cases)
    {
        const auto field = bk::fields::find (c.field);
        EXPECT_EQ (field.read == bk::fields::Read::clamped, c.limited) << field.attribute;
        const int expected = c.limited ? juce::jlimit ((int) field.lowest, (int) field.highest, c.stored) : c.stored;
        const auto idea = readBothWays (element ("BRAKKON_IDEA", { { field.attribute, c.stored } }));
        EXPECT_EQ (idea.*c.field, expected) << field.attribute << " " << c.stored;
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
// The mixer's channels and the sections are read alike, each from its own
// group: a child names its slot by "i" (none: slot 0), a slot outside the
// group is not read, a later child replaces the slot whole, an element of the
// other group is not read, and routes are limited to the outputs there are.
TEST (IdeaState, ChannelsAndSectionsAreReadByIndexWithDefaultsAndRouteBounds)
{
    struct Group
    {
        const char* group;
        const char* element;
        const char* foreign; // the other group's element
        int count;
        int maxRoute;
        std::function<float (const bk::IdeaState&, int)> pan;
        std::function<int (const bk::IdeaState&, int)> route;
        // Puts a default record with the given pan in slot k.
        std::function<void (bk::IdeaState&, int, float)> replace;
    };
    const Group groups[] = {
        { "MIXER", "CHAN", "MIXSEC", bk::IdeaState::numChannels, (int) bk::fields::of<&bk::MixerChannel::route>().highest,
          [] (const bk::IdeaState& i, int k) { return i.mixer[(size_t) k].pan; },
          [] (const bk::IdeaState& i, int k) { return i.mixer[(size_t) k].route; },
          [] (bk::IdeaState& i, int k, float pan)
          {
              i.mixer[(size_t) k] = {};
              i.mixer[(size_t) k].pan = pan;
          } },
        { "GLOBALMIX", "MIXSEC", "CHAN", bk::IdeaState::numSections, (int) bk::fields::of<&bk::MixSection::route>().highest,
          [] (const bk::IdeaState& i, int k) { return i.sections[(size_t) k].pan; },
          [] (const bk::IdeaState& i, int k) { return i.sections[(size_t) k].route; },
          [] (bk::IdeaState& i, int k, float pan)
          {
              i.sections[(size_t) k] = {};
              i.sections[(size_t) k].pan = pan;
          } },
    };
    for (const auto& g : groups)
    {
        SCOPED_TRACE (g.group);
        const auto with = [&g] (std::initializer_list<juce::ValueTree> children) { return readBothWays (ideaWith (g.group, children)); };

        // Slots outside the group are not read.
        {
            const auto idea = with ({ element (g.element, { { "i", g.count }, { "pan", -0.5 } }), element (g.element, { { "i", -1 }, { "pan", -0.5 } }) });
            EXPECT_TRUE (sameIdea (idea, bk::IdeaState()));
        }
        // Without "i" a child is slot 0; the last slot is read.
        {
            const auto idea = with ({ element (g.element, { { "pan", -0.4 } }), element (g.element, { { "i", g.count - 1 }, { "pan", 0.3 } }) });
            EXPECT_EQ (g.pan (idea, 0), -0.4f);
            EXPECT_EQ (g.pan (idea, g.count - 1), 0.3f);
        }
        // A later child of the same slot wins; the other group's elements
        // are not read.
        {
            const auto idea = with ({ element (g.element, { { "i", 1 }, { "pan", 0.5 } }), element (g.element, { { "i", 1 }, { "pan", -0.25 } }),
                                      element (g.foreign, { { "i", 2 }, { "pan", 0.5 } }) });
            EXPECT_EQ (g.pan (idea, 1), -0.25f);
            EXPECT_EQ (g.pan (idea, 2), 0.0f);
        }
        // A slot named by a child is replaced whole: what the child lacks is
        // the default, not what the idea held; the other slots keep theirs.
        {
            auto full = oddIdea().toTree();
            full.getChildWithName (g.group).appendChild (element (g.element, { { "i", 1 }, { "pan", -0.75 } }), nullptr);
            auto expected = oddIdea();
            g.replace (expected, 1, -0.75f);
            EXPECT_TRUE (sameIdea (readBothWays (full), expected));
        }
        // Routes are limited to 0 and the last output.
        const std::pair<int, int> routes[] = { { g.maxRoute + 2, g.maxRoute }, { g.maxRoute + 1, g.maxRoute }, { -2, 0 }, { -1, 0 },
                                               { g.maxRoute, g.maxRoute }, { 0, 0 }, { 1, 1 }, { g.maxRoute - 1, g.maxRoute - 1 } };
        for (const auto& [stored, expected] : routes)
        {
            const auto idea = with ({ element (g.element, { { "i", 1 }, { "route", stored } }) });
            EXPECT_EQ (g.route (idea, 1), expected) << stored;
        }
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
    // Every setting of the idea, a channel or a section written without its
    // attribute takes the table's default, whatever the idea held.
    const auto full = oddIdea();
    bk::IdeaState::forEachField ([&full] (const auto& f)
    {
        auto t = full.toTree();
        t.removeProperty (f.attribute, nullptr);
        auto expected = full;
        expected.*(f.pointer) = f.defaultValue;
        EXPECT_TRUE (sameIdea (readBothWays (t), expected)) << "without " << f.attribute;
    });
    {
        auto t = full.toTree();
        t.removeProperty ("ctrlMap", nullptr);
        auto expected = full;
        expected.ctrlMap = defaultMap();
        EXPECT_TRUE (sameIdea (readBothWays (t), expected)) << "without ctrlMap";
    }
    // The same for every channel or every section at once.
    const auto withoutInEvery = [&full] (const char* group, auto slots)
    {
        using Slot = typename std::decay_t<decltype (full.*slots)>::value_type;
        Slot::forEachField ([&] (const auto& f)
        {
            auto t = full.toTree();
            for (auto child : t.getChildWithName (group))
                child.removeProperty (f.attribute, nullptr);
            auto expected = full;
            for (auto& slot : expected.*slots)
                slot.*(f.pointer) = f.defaultValue;
            EXPECT_TRUE (sameIdea (readBothWays (t), expected)) << group << " children without " << f.attribute;
        });
    };
    withoutInEvery ("MIXER", &bk::IdeaState::mixer);
    withoutInEvery ("GLOBALMIX", &bk::IdeaState::sections);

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
    using bk::fields::of;
    const auto top = [] (auto field) { return (float) field.highest; };
    auto tamed = wild;
    tamed.master = top (of<&bk::IdeaState::master>());
    tamed.sections[1].drive = (float) of<&bk::MixSection::drive>().lowest;
    EXPECT_TRUE (sameIdea (readBothWays (wild.toTree()), tamed));

    wild.master = 800.0f;
    wild.mixer[2].gain = 3.4e38f;
    wild.mixer[2].eqHigh = -3.4e38f;
    wild.mixer[2].cMakeup = 400.0f;
    wild.sections[3].gain = 3.4e38f;
    wild.sections[3].eqLow = 3.4e38f;
    wild.sections[3].space = 3.4e38f;
    const auto back = readBothWays (wild.toTree());
    EXPECT_EQ (back.master, top (of<&bk::IdeaState::master>()));
    EXPECT_EQ (back.mixer[2].gain, top (of<&bk::MixerChannel::gain>()));
    EXPECT_EQ (back.mixer[2].eqHigh, (float) of<&bk::MixerChannel::eqHigh>().lowest);
    EXPECT_EQ (back.mixer[2].cMakeup, top (of<&bk::MixerChannel::cMakeup>()));
    EXPECT_EQ (back.sections[3].gain, top (of<&bk::MixSection::gain>()));
    EXPECT_EQ (back.sections[3].eqLow, top (of<&bk::MixSection::eqLow>()));
    EXPECT_EQ (back.sections[3].space, top (of<&bk::MixSection::space>()));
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
