// The header menus' file naming, controller maps, drum suggestions and
// channel messages, without a window.
#include "editor/HeaderMenuRules.h"
#include "model/IdeaState.h"

#include "support/Golden.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace
{
// Each case pairs a zero-based index with the name and the file name it must give. The index shows
// in the file name as a one-based, two-digit number, so index 9 gives "BANK 10". The expected
// names keep letters, digits, spaces, underscores and hyphens, drop everything else and trim the
// ends: " Trap/808 " becomes "Trap808" and "../../etc" becomes "etc". A name left empty, like ""
// or "!!/..", drops the " - name" part altogether.
TEST (HeaderMenuRules, BankFileNamesKeepOnlySafeCharactersOfTheName)
{
    const struct
    {
        int index;
        const char* name;
        const char* file;
    } cases[] {
        { 0, "Kick Kit!", "BANK 01 - Kick Kit.bkbank" },
        { 2, "", "BANK 03.bkbank" },
        { 1, " Trap/808 ", "BANK 02 - Trap808.bkbank" },
        { 15, "!!/..", "BANK 16.bkbank" },
        { 9, "a_b-c 9", "BANK 10 - a_b-c 9.bkbank" },
        { 4, "../../etc", "BANK 05 - etc.bkbank" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bk::bankFileName (c.index, c.name), c.file) << c.name;
}

// The cases expect a foreign extension to be swapped ("kit.xml" becomes "kit.bkbank"), a missing
// one to be added, and a matching one to be left alone.
TEST (HeaderMenuRules, TheDocumentExtensionIsForcedAndAReplacedNameNeedsAQuestion)
{
    bk::test::TempFolder folder;
    const struct
    {
        const char* chosen;
        const char* extension;
        const char* target;
    } cases[] {
        { "kit.xml", "bkbank", "kit.bkbank" },
        { "Night Drive", "bkidea", "Night Drive.bkidea" },
        { "set.bkcrate", "bkcrate", "set.bkcrate" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bk::withDocumentExtension (folder.file (c.chosen), c.extension), folder.file (c.target)) << c.chosen;
    // An empty File stands for a cancelled chooser and must come back empty, not as a bare
    // extension.
    EXPECT_EQ (bk::withDocumentExtension (juce::File(), "bkbank"), juce::File());

    // The chooser was given "kit.xml", but the save will write "kit.bkbank", a name the chooser
    // never asked about.
    const auto typed = folder.file ("kit.xml"), forced = folder.file ("kit.bkbank");
    EXPECT_FALSE (bk::replacesUnconfirmedFile (typed, forced)) << "nothing there to replace";
    // The forced target has to exist before replacesUnconfirmedFile can report a replacement; the
    // first check ran before it did.
    ASSERT_TRUE (forced.replaceWithText ("old"));
    EXPECT_TRUE (bk::replacesUnconfirmedFile (typed, forced)) << "the chooser warned about kit.xml only";
    EXPECT_FALSE (bk::replacesUnconfirmedFile (forced, forced)) << "the chooser warned about this very name";
}

TEST (HeaderMenuRules, ControllerMapsAreRunsOfSixteenNotes)
{
    // A fresh idea uses the standard map, and ticks it in the menu by name.
    EXPECT_EQ (juce::String (bk::kStandardController.name), bk::IdeaState().ctrlName);
    EXPECT_EQ (bk::kStandardController.notes, bk::IdeaState().ctrlMap);

    // Collecting the names in a set catches a name shared by the standard map and any table row.
    std::set<juce::String> names;
    std::vector<const bk::ControllerMap*> maps { &bk::kStandardController };
    for (const auto& row : bk::kControllers)
        maps.push_back (&row);
    juce::String listed;
    for (const auto* map : maps)
    {
        EXPECT_TRUE (names.insert (map->name).second) << "every map has its own name: " << map->name;
        EXPECT_FALSE (juce::String (map->name).trim().isEmpty());
        // Sixteen notes in a row, all of them MIDI notes.
        const int first = map->notes[0];
        // A first note of at least 0 and a last note (first + 15) of at most 127 keep all sixteen
        // notes in the MIDI range; for example, 36 runs to 51.
        EXPECT_GE (first, 0) << map->name;
        EXPECT_LE (first + 15, 127) << map->name;
        for (int p = 0; p < 16; ++p)
            EXPECT_EQ (map->notes[(size_t) p], first + p) << map->name;
        // Each line reads like "name: 36..51", in menu order, and is compared with the stored
        // golden text.
        listed << map->name << ": " << first << ".." << map->notes[15] << "\n";
    }

    // An idea keeps the name of its map, and the menu ticks the map of
    // that name: the names and the menu's order are pinned by a fixture.
    EXPECT_TRUE (bk::test::matchesGolden (bk::test::goldenFolder ("editor").getChildFile ("controller-maps.txt"), listed));
}

// A library of sounds by category, ranked in list order; it hands out at most
// `limit` of them as the real one does.
struct FakeLibrary
{
    // Keyed by category; each list is in rank order, best first.
    std::map<juce::String, std::vector<bk::SampleInfo>> byCategory;
    // Records every limit pickDrums asks for, so a test can check that each lookup asked for 60.
    std::vector<int> limits;

    // Appends count sounds whose paths run "/lib/<prefix>0.wav" and up; for example, add ("Kick",
    // 3, "kick") gives kick0, kick1 and kick2.
    void add (const juce::String& category, int count, const juce::String& prefix)
    {
        for (int i = 0; i < count; ++i)
        {
            bk::SampleInfo s;
            s.path = "/lib/" + prefix + juce::String (i) + ".wav";
            s.name = prefix + juce::String (i);
            s.cat = category;
            byCategory[category].push_back (s);
        }
    }

    std::vector<bk::DrumPick> pick (const bk::Bank& bank)
    {
        // The lookup copies the category's list and cuts it to limit. operator[] makes an empty
        // list for a category never added, so such a category answers with no sounds.
        return bk::pickDrums (bank, [this] (const juce::String& category, int limit) {
            limits.push_back (limit);
            auto list = byCategory[category];
            if ((int) list.size() > limit)
                list.resize ((size_t) limit);
            return list;
        });
    }
};

// Keys the picks by pad, so the map's size counts distinct pads, and a second pick for the same
// pad would overwrite the first.
std::map<int, juce::String> padsOf (const std::vector<bk::DrumPick>& picks)
{
    std::map<int, juce::String> out;
    for (const auto& p : picks)
        out[p.pad] = p.path;
    return out;
}

// Pads 0 and 1 are already filled, so the other 14 are expected to get sounds. snare0 is on the
// bank, so pad 2 gets snare1 and the clap pad then gets snare2. The six tom pads draw from the
// eight percs, and the five hat pads draw from the six hats.
TEST (HeaderMenuRules, SuggestedDrumsFollowThePadRolesWithoutRepeats)
{
    FakeLibrary lib;
    lib.add ("Kick", 3, "kick");
    lib.add ("Snare", 5, "snare");
    lib.add ("Hat", 6, "hat");
    lib.add ("Perc", 8, "perc"); // no toms, no claps

    bk::Bank bank;
    bank.pads[0].layers[0].path = "/mine/kick.wav";
    bank.pads[1].layers[2].path = "/lib/snare0.wav"; // already on the bank

    const auto pads = padsOf (lib.pick (bank));
    EXPECT_EQ (pads.count (0) + pads.count (1), 0u) << "filled pads are never changed";
    EXPECT_EQ (pads.size(), 14u);

    std::set<juce::String> paths;
    for (const auto& [pad, path] : pads)
    {
        paths.insert (path);
        EXPECT_NE (path, "/lib/snare0.wav") << "a sound on the bank is not suggested again";
    }
    EXPECT_EQ (paths.size(), pads.size()) << "no sound lands on two pads";

    EXPECT_EQ (pads.at (2), "/lib/snare1.wav");
    EXPECT_EQ (pads.at (3), "/lib/snare2.wav") << "the clap pad falls back to a snare";
    for (int tom : { 5, 7, 9, 11, 12, 14 })
        EXPECT_TRUE (pads.at (tom).startsWith ("/lib/perc")) << "tom pad " << tom << " takes a perc";
    for (int hat : { 6, 8, 10, 13, 15 })
        EXPECT_TRUE (pads.at (hat).startsWith ("/lib/hat")) << hat;
    // Every category lookup made while picking is expected to ask for exactly 60 sounds.
    for (int limit : lib.limits)
        EXPECT_EQ (limit, 60);

    // A second run on the same bank, which picking does not change, must give the same map.
    EXPECT_EQ (padsOf (lib.pick (bank)), pads) << "the same library and bank give the same picks";
}

// With claps the only sounds in the library and an empty bank, exactly one pad is filled, and it
// is pad 3.
TEST (HeaderMenuRules, OnlyClapsFillTheClapPadAlone)
{
    FakeLibrary lib;
    lib.add ("Clap", 4, "clap");
    const auto pads = padsOf (lib.pick (bk::Bank()));
    ASSERT_EQ (pads.size(), 1u);
    EXPECT_EQ (pads.begin()->first, 3);
}

TEST (HeaderMenuRules, WhenTheSixtyBestAreUsedThePadFallsThroughOrStaysEmpty)
{
    FakeLibrary lib;
    lib.add ("Kick", 61, "kick"); // the 61st is free but never looked at
    lib.add ("Perc", 1, "perc");
    // The toms: the 60 kicks first, then a free tom ranked 61st.
    lib.byCategory["Tom"] = lib.byCategory["Kick"];
    // The Tom list is the Kick list with only the last entry renamed. The one free tom therefore
    // ranks 61st, beyond the 60 the fake hands out, so every tom it sees is already on the bank.
    lib.byCategory["Tom"].back().path = "/lib/tom60.wav";

    // The first 60 kicks fill every layer of the given 15 pads.
    auto bankWithKicksBut = [] (int emptyPad) {
        // Fifteen pads with four layers each take kick0 to kick59. The counter i runs across pads,
        // so each kick lands on exactly one layer.
        bk::Bank bank;
        int i = 0;
        for (int p = 0; p < 16; ++p)
            if (p != emptyPad)
                for (auto& layer : bank.pads[(size_t) p].layers)
                    layer.path = "/lib/kick" + juce::String (i++) + ".wav";
        return bank;
    };

    // The kick pad sees only kick0 to kick59, all used; kick60 ranks 61st and is never offered.
    EXPECT_TRUE (lib.pick (bankWithKicksBut (0)).empty()) << "the kick pad has no second category";

    const auto pads = padsOf (lib.pick (bankWithKicksBut (5)));
    ASSERT_EQ (pads.size(), 1u);
    EXPECT_EQ (pads.at (5), "/lib/perc0.wav") << "the tom pad falls through to perc";
}

// Arguments: the module that changed (0 ZEDAZIROV, 1 SUBVORN, 2 SAMPLEVORN), its new channel, and
// the three modules' channels. With both other modules on channel 3 the expected warning names
// only SAMPLEVORN. With no other module on the channel it is just the change.
TEST (HeaderMenuRules, ChannelMessagesWarnOfTheLaterModuleOnTheSameChannel)
{
    EXPECT_EQ (bk::channelChangeMessage (1, 3, { 3, 3, 3 }),
               "SUBVORN -> CH 3 - HEADS UP: SAMPLEVORN is on CH 3 too, both will play in MULTI mode");
    EXPECT_EQ (bk::channelChangeMessage (2, 5, { 5, 15, 5 }),
               "SAMPLEVORN -> CH 5 - HEADS UP: ZEDAZIROV is on CH 5 too, both will play in MULTI mode");
    EXPECT_EQ (bk::channelChangeMessage (0, 1, { 1, 15, 14 }), "ZEDAZIROV -> CH 1");
}
} // namespace
