/*
 * Tests the editor's pad right-click menu: the items and output submenu that buildPadMenu lists,
 * and what padMenuChosen does for each item id. The ids cover routing, MIDI learn, clearing, MEL
 * spread and restore, sending to the synth or sample editor, and bouncing; the tests also cover
 * adding scan folders. Each test writes a click sound into a scratch folder, opens the editor and
 * waits for pads to load. Choices go through the editor's internals and are judged by the status
 * line, the page shown and the processor state read back.
 */
#include "EditorTestSupport.h"
#include "pages/PageInternals.h"
#include "support/MenuLines.h"

#include <algorithm>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;
using Editor = BrakkonAudioProcessorEditor;

using bk::test::linesOf;

// Walks only the top level and returns the first item that owns a submenu, copying that item's
// text into title; when no item has one, title is left as it was and nullptr comes back.
const juce::PopupMenu* outputMenuOf (const juce::PopupMenu& menu, juce::String& title)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu != nullptr)
        {
            title = it.getItem().text;
            return it.getItem().subMenu.get();
        }
    return nullptr;
}

class PadMenuTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        dir = bk::test::scratchDir ("bk-padmenu");
        sound = bk::test::writeClick (dir.getChildFile ("kick.wav"), 4410);
        openEditor();
        waitForPadLoad();
    }

    void TearDown() override
    {
        // The editor is closed before background jobs are waited on, and both happen before the
        // folder is deleted, so no job still uses the click file or writes into the folder when it
        // goes.
        closeEditor();
        proc.backgroundJobs().waitForAll();
        dir.deleteRecursively();
    }

    void fill (int bank, int pad, const juce::String& name = "Kick")
    {
        // ASSERT_TRUE in a void helper only returns from fill on failure; the calling test goes on
        // running.
        ASSERT_TRUE (proc.assignSample (bank, pad, 0, sound.getFullPathName(), name));
    }

    juce::File dir, sound;
};

TEST_F (PadMenuTest, BuiltMenuShowsItsItemsAndTheChannelsRoute)
{
    // Mixer channel 4 belongs to pad position 4, so route 3 should show as "OUT 3" in pad 4's
    // output title and tick item 23.
    proc.editMixer (4, [] (bk::MixerChannel& c) { c.route = 3; });
    const auto lines = linesOf (ui().buildPadMenu (0, 4));
    const std::vector<std::pair<int, const char*>> expected {
        { 1, "Clear Pad" },
        { 2, "MIDI Learn" },
        { 3, "Bounce Pad to Customs" },
        { -1, "" },
        { 4, "Add browser selection as next layer" },
        { 5, "MEL Mode: split chromatically from this pad" },
        { 6, "Send to ZEDAZIROV (OSC 1 patch)" },
        { 7, "Edit in SAMPLEVORN" },
    };
    // The one line beyond the expected list is the output submenu's entry; the separator has id -1
    // and its text is not checked.
    ASSERT_EQ (lines.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (lines[i].id, expected[i].first);
        if (expected[i].first > 0)
        {
            EXPECT_EQ (lines[i].text, expected[i].second);
            EXPECT_FALSE (lines[i].ticked);
        }
    }

    juce::String title;
    const auto menu = ui().buildPadMenu (0, 4);
    const auto* outputs = outputMenuOf (menu, title);
    ASSERT_NE (outputs, nullptr);
    EXPECT_EQ (title, "Output  (OUT 3)");
    const auto outs = linesOf (*outputs);
    ASSERT_EQ (outs.size(), 9u);
    EXPECT_EQ (outs[0].text, "DRUMS mix (default)");
    // Output ids are 20 plus the bus: 20 is the DRUMS mix and 21 to 28 are OUT 1 to OUT 8, so with
    // route 3 only id 23 is ticked.
    for (int n = 0; n <= 8; ++n)
    {
        EXPECT_EQ (outs[(size_t) n].id, 20 + n);
        EXPECT_EQ (outs[(size_t) n].ticked, n == 3) << n;
        if (n > 0)
        {
            EXPECT_EQ (outs[(size_t) n].text, "OUT " + juce::String (n));
        }
    }

    // Another pad's channel is still on the drum mix.
    const auto other = ui().buildPadMenu (0, 5);
    // Pad 5 uses mixer channel 5, which was never edited, so its title still names the drum mix.
    outputMenuOf (other, title);
    EXPECT_EQ (title, "Output  (DRUMS)");

    // The MEL item follows the bank's name, case-sensitively.
    struct NameCase
    {
        const char* name;
        const char* item;
    };
    // "MELODY" starts with "MEL", so the menu offers to turn MEL mode off; "Melody" does not match
    // case-sensitively. Index 5 is the MEL item because the separator sits at index 3.
    const NameCase names[] { { "MELODY", "MEL Mode OFF (restore bank)" },
                             { "Melody", "MEL Mode: split chromatically from this pad" } };
    for (const auto& c : names)
    {
        proc.editBank (3, [&c] (bk::Bank& b) { b.name = c.name; });
        EXPECT_EQ (linesOf (ui().buildPadMenu (3, 0))[5].text, c.item) << c.name;
    }
}

TEST_F (PadMenuTest, EachChoiceActsOnItsPadAndReports)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    const auto emptyText = juce::String ("This pad is empty - load a sound first");

    in.setStatus ("before");
    in.padMenuChosen (0, 0, 0);
    // Id 0 is a dismissed menu and 99 is no item at all; neither may touch the status.
    in.padMenuChosen (99, 0, 0);
    EXPECT_EQ (in.getStatus(), "before") << "a dismissed menu does nothing";

    in.padMenuChosen (Editor::padMenuLayerHint, 0, 0);
    EXPECT_EQ (in.getStatus(), "Drag a sound onto a PAIR slot in PAD EDIT to stack it");

    // Routing: the channel of the pad's position, in every bank.
    struct RouteCase
    {
        int id, pad, route;
        const char* status;
    };
    // Statuses count pads from 1, so pad 15 reads "PAD 16". The menu's bank (7) plays no part,
    // because readMixer is indexed by pad position alone.
    const RouteCase routes[] {
        { 23, 4, 3, "PAD 5 -> OUT 3 (enable the bus in your DAW to hear it there)" },
        { 20, 4, 0, "PAD 5 -> DRUMS mix" },
        { 28, 15, 8, "PAD 16 -> OUT 8 (enable the bus in your DAW to hear it there)" },
    };
    for (const auto& c : routes)
    {
        in.padMenuChosen (c.id, 7, c.pad);
        EXPECT_EQ (proc.readMixer (c.pad).route, c.route) << c.id;
        EXPECT_EQ (in.getStatus(), c.status);
    }

    // Empty first layer: MEL, synth and sample editor refuse and change nothing.
    proc.assignSample (0, 2, 1, sound.getFullPathName(), "Only layer 2");
    for (int id : { (int) Editor::padMenuMel, (int) Editor::padMenuToSynth, (int) Editor::padMenuToSampleEditor })
    {
        in.setStatus ({});
        in.padMenuChosen (id, 0, 2);
        EXPECT_EQ (in.getStatus(), emptyText) << id;
        EXPECT_EQ (in.getPage(), 0);
    }
    // A refused MEL press must not rename bank 0 with the MEL prefix.
    EXPECT_TRUE (proc.readBank (0).name.isEmpty() || ! proc.readBank (0).name.startsWith ("MEL"));

    // MIDI learn arms exactly the pad of the bank the menu was opened on.
    proc.showBank (5);
    in.padMenuChosen (Editor::padMenuLearn, 2, 9);
    // The pending learn is bank * 16 + pad, 2 * 16 + 9 = 41: the menu's bank 2, not the shown bank
    // 5.
    EXPECT_EQ (proc.learnPending(), 2 * 16 + 9);
    EXPECT_EQ (in.getStatus(), "Hit a pad on your controller...");

    // Clear acts on the menu's bank, not on the bank shown now.
    fill (2, 6);
    fill (5, 6);
    // Both banks hold pad 6; only the menu's bank 2 may be emptied.
    in.padMenuChosen (Editor::padMenuClear, 2, 6);
    EXPECT_TRUE (proc.readPad (2, 6).layers[0].path.isEmpty());
    EXPECT_EQ (proc.readPad (5, 6).layers[0].path, sound.getFullPathName());

    // Send to the synth: the synth page and the sound's name.
    fill (5, 1, "Bell");
    in.padMenuChosen (Editor::padMenuToSynth, 5, 1);
    EXPECT_EQ (in.getPage(), 1);
    EXPECT_TRUE (in.synButton.getToggleState());
    EXPECT_EQ (in.getStatus(), "Bell -> ZEDAZIROV OSC 1, root auto-detected. Play it!");
    EXPECT_EQ (proc.readSynth().osc[0].path, sound.getFullPathName());

    // Edit in the sample editor: the sample editor page gets the sound.
    in.padMenuChosen (Editor::padMenuToSampleEditor, 5, 1);
    EXPECT_EQ (in.getPage(), 4);
    // The page name shows first; the load into the sample editor reports later, hence the pump.
    EXPECT_EQ (in.getStatus(), bk::test::EditorInternals::pageName (4));
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return in.getStatus() == "Bell -> SAMPLEVORN. Chop it up"; }, 10000));
    EXPECT_EQ (proc.readSampleEditor().src, sound.getFullPathName());
    EXPECT_EQ (proc.readSampleEditor().name, "Bell");
}

TEST_F (PadMenuTest, MelSpreadsAndRestoresWithTheMessageOfWhatHappened)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    proc.showBank (1);
    fill (1, 3, "Keys");
    in.padMenuChosen (Editor::padMenuMel, 1, 3);
    // Spreading copies the sound across all 16 pads, so pad 15 holds it, and the bank gets a
    // MEL-prefixed name.
    EXPECT_EQ (in.getStatus(), "MEL MODE: Keys root snapped to C, chromatic across 16 pads");
    EXPECT_TRUE (proc.readBank (1).name.startsWith ("MEL"));
    EXPECT_TRUE (in.melButton.getToggleState());
    EXPECT_EQ (proc.readPad (1, 15).layers[0].path, sound.getFullPathName());

    // A second press restores the bank kept aside: pad 15 is empty again and pad 3 keeps its own
    // layer.
    in.padMenuChosen (Editor::padMenuMel, 1, 3);
    EXPECT_EQ (in.getStatus(), "MEL MODE off - bank restored");
    EXPECT_FALSE (in.melButton.getToggleState());
    EXPECT_TRUE (proc.readPad (1, 15).layers[0].path.isEmpty());
    EXPECT_EQ (proc.readPad (1, 3).layers[0].name, "Keys");

    // A bank the user named "MELODY" has nothing kept aside: the press
    // spreads it, and says so, rather than claiming a restore.
    proc.editBank (4, [] (bk::Bank& b) { b.name = "MELODY"; });
    fill (4, 0, "Pluck");
    proc.showBank (4);
    // Nothing was kept for this bank, so the first press spreads; the second then restores the
    // user's name "MELODY".
    in.padMenuChosen (Editor::padMenuMel, 4, 0);
    EXPECT_EQ (in.getStatus(), "MEL MODE: Pluck root snapped to C, chromatic across 16 pads");
    in.padMenuChosen (Editor::padMenuMel, 4, 0);
    EXPECT_EQ (in.getStatus(), "MEL MODE off - bank restored");
    EXPECT_EQ (proc.readBank (4).name, "MELODY");
}

TEST_F (PadMenuTest, BounceRendersTheCopyTakenWhenChosen)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    in.padMenuChosen (Editor::padMenuBounce, 0, 9);
    EXPECT_EQ (in.getStatus(), "Bouncing...");
    // Choosing bounce points the pad edit panel at the chosen pad.
    EXPECT_EQ (bk::test::internals (*in.padEditPanel).pad, 9);
    // Pad 9 of bank 0 was never filled, so the render fails.
    ASSERT_TRUE (pumpUntil ([&] { return in.getStatus() == "Bounce failed"; }, 20000)) << "an empty pad";

    // The pad is cleared at once after the choice: the bounce still renders
    // the sound it had.
    fill (3, 9, "Snare");
    in.padMenuChosen (Editor::padMenuBounce, 3, 9);
    // Clearing right after the choice checks that the render uses the pad copy taken at choice
    // time.
    proc.clearPad (3, 9);
    ASSERT_TRUE (pumpUntil ([&] { return in.getStatus().startsWith ("Bounced to Customs: "); }, 20000))
        << in.getStatus();
    EXPECT_TRUE (in.getStatus().endsWith (".wav"));
    EXPECT_TRUE (in.getStatus().contains ("Snare"));
    // The list shows the new sound, and the line keeps the bounce's word.
    const auto name =
        in.getStatus().fromFirstOccurrenceOf (": ", false, false).upToLastOccurrenceOf (".wav", false, false);
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            for (const auto& r : in.browser.results)
                if (r.name == name)
                    return true;
            return false;
        },
        20000))
        << name << " not listed";
    // The browser's refresh after the bounce must not overwrite the bounce's status.
    EXPECT_TRUE (in.getStatus().startsWith ("Bounced to Customs: ")) << in.getStatus();
}

TEST_F (PadMenuTest, ABounceLandingAfterTheEditorClosedDoesNothing)
{
    fill (0, 0, "Late");
    ui().padMenuChosen (Editor::padMenuBounce, 0, 0);
    // The editor closes while the bounce is still in flight, so its completion finds no editor.
    closeEditor();
    proc.backgroundJobs().waitForAll();
    bk::test::drainMessages();

    // The completion found no editor; the bounced sound is in the library all the same.
    const juce::ScopedLock sl (proc.sampleLibrary().lock);
    const bool found = std::any_of (proc.sampleLibrary().samples.begin(), proc.sampleLibrary().samples.end(),
                                    [] (const bk::SampleInfo& s) { return s.path.contains ("Late") && s.cat == "Customs"; });
    EXPECT_TRUE (found);
}

TEST_F (PadMenuTest, AddingFoldersKeepsTheListExactAndScanningNeedsOne)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    // With no folders saved, a scan is refused with a prompt instead of running.
    proc.sampleLibrary().setScanDirs ({});
    in.scanSavedFolders();
    EXPECT_EQ (in.getStatus(), "Add a folder first");

    const auto folder = dir.getChildFile ("Drums");
    folder.createDirectory();
    in.addScanFolder (folder.getFullPathName());
    EXPECT_EQ (proc.sampleLibrary().scanDirs(), juce::StringArray (folder.getFullPathName()));
    EXPECT_EQ (in.getStatus(), "Added Drums - now hit SCAN MY SOUNDS");

    in.setStatus ({});
    in.addScanFolder (folder.getFullPathName());
    // A duplicate path is not added again, but the status still reports it as added.
    EXPECT_EQ (proc.sampleLibrary().scanDirs().size(), 1) << "a duplicate is not added";
    EXPECT_EQ (in.getStatus(), "Added Drums - now hit SCAN MY SOUNDS");

    // Nothing for a cancelled chooser, a file or a missing folder.
    in.setStatus ("kept");
    // An empty path (a cancelled chooser), a file and a missing folder are each ignored without
    // changing the status.
    for (auto path : { juce::String(), sound.getFullPathName(), dir.getChildFile ("gone").getFullPathName() })
        in.addScanFolder (path);
    EXPECT_EQ (proc.sampleLibrary().scanDirs().size(), 1);
    EXPECT_EQ (in.getStatus(), "kept");

    // The folder scan reports on the status line.
    bk::test::writeClick (folder.getChildFile ("hat.wav"), 2205);
    in.browser.onScan();
    ASSERT_TRUE (pumpUntil ([&] { return in.getStatus() == "1 new sound tagged"; }, 20000)) << in.getStatus();
    // The saved folders point into the scratch folder that TearDown deletes, so they are cleared
    // here.
    proc.sampleLibrary().setScanDirs ({});
}
} // namespace
