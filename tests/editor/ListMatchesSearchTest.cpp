// The browser's list after a new sound (SAVE>PAD, RESAMPLE>PAD, PAD EDIT's
// BOUNCE, a bounce of the pad menu, a scan): every add to the library is
// listed the same way; the list still shows what the search in the query
// box finds, the new sound where the search finds it, and the row the user
// chose stays chosen.
#include "EditorTestSupport.h"

#include "library/LibraryTestSupport.h"
#include "pages/SamplePanel.h"
#include "pages/SynthInternals.h"

#include <cmath>

namespace
{
using bk::test::pumpUntil;

// Before the processor, and with it the library, is made.
struct CleanLibrary
{
    CleanLibrary() { bk::test::clearLibraryDocuments(); }
};

// CleanLibrary comes before EditorFixture in the base list, so C++ constructs it first and the
// library documents are cleared before the fixture's processor loads them; with the order swapped,
// sounds left by an earlier test would be listed.
class ListMatchesSearch : private CleanLibrary, public bk::test::EditorFixture
{
protected:
    void SetUp() override
    {
        // Scratch folder for the click files the cases write; TearDown deletes it with everything
        // in it.
        dir = bk::test::scratchDir ("bk-list-search");
        // Of the five records, the two whose names start with "kick" get the Kick category and the
        // rest Perc, so a "kick" search lists at least two rows, as the loop below asserts; no
        // file is written for these paths.
        for (const auto* name : { "kick one", "kick two", "snare one", "hat one", "clap one" })
            bk::test::append (proc.sampleLibrary(),
                              bk::test::record ("/sounds/" + juce::String (name) + ".wav",
                                                juce::String (name).startsWith ("kick") ? "Kick" : "Perc"));
        // The editor opens after the records are appended, so its first listing already holds
        // them.
        openEditor();
        waitForPadLoad();
        settle();
    }

    void TearDown() override
    {
        closeEditor();
        // Background jobs such as bounces and resamples are waited for before their folders are
        // deleted below, so none of them writes into a folder that has just been removed.
        proc.backgroundJobs().waitForAll();
        bk::test::drainMessages();
        dir.deleteRecursively();
        // SAVE>PAD and the bounces write into Customs under the app data folder; removing it keeps
        // those sounds out of the next test's library.
        bk::appDataDir().getChildFile ("Customs").deleteRecursively();
    }

    void settle()
    {
        ASSERT_TRUE (pumpUntil ([this] { return ! ui().browser.isBusy(); }, 20000));
    }

    juce::StringArray listed() const
    {
        juce::StringArray names;
        for (const auto& r : ui().browser.results)
            names.add (r.name);
        return names;
    }

    juce::String chosenPath() const
    {
        const auto& b = ui().browser;
        const int row = b.resultList.getSelectedRow();
        // Gives an empty string when no row is chosen (the list reports -1) or the row lies past
        // the results, so the comparison after an action still works if the choice was lost.
        return juce::isPositiveAndBelow (row, (int) b.results.size()) ? b.results[(size_t) row].path : juce::String();
    }

    juce::Button* sampleButton (const juce::String& text)
    {
        // Returns the first text button on the sample panel whose caption matches, or nullptr,
        // which the SAVE>PAD case asserts against.
        for (auto* child : ui().samplePanel().getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                return b;
        return nullptr;
    }

    juce::File dir;
};

TEST_F (ListMatchesSearch, ARefreshAfterANewSoundListsTheSearchAgainAndKeepsTheChosenRow)
{
    auto& browser = ui().browser;
    // A short click on disk that the two pad bounce cases assign as their source.
    const auto kick = bk::test::writeClick (dir.getChildFile ("kick bounce source.wav"), 4410);

    struct Case
    {
        const char* name;
        std::function<void()> run; // returns once the action's own line is on the status line
        const char* listedAs;      // the new sound's name when the search finds it, else null
    };
    const Case cases[] = {
        { "SAVE>PAD",
          [&]
          {
              // 4000 stereo samples of a sine at amplitude 0.3, handed to the editor at 44100 Hz
              // as the audio SAVE>PAD stores.
              juce::AudioBuffer<float> tone (2, 4000);
              for (int i = 0; i < 4000; ++i)
                  for (int ch = 0; ch < 2; ++ch)
                      tone.setSample (ch, i, 0.3f * std::sin (0.02f * (float) i));
              proc.setEditorAudio (std::move (tone), 44100.0, "Loop", {}, false);
              auto* button = sampleButton ("SAVE>PAD");
              ASSERT_NE (button, nullptr);
              button->triggerClick();
              ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus().endsWith (" + Customs"); }, 20000))
                  << ui().getStatus();
          },
          nullptr },
        { "RESAMPLE>PAD",
          [&]
          {
              // The wrapper reaches the synth panel's resample step directly; its status line can
              // take up to 60000 ms to appear.
              bk::test::SynthPanelInternals (ui().synthPanel()).resampleToPad();
              ASSERT_TRUE (
                  pumpUntil ([&] { return ui().getStatus().startsWith ("ZEDAZIROV resampled -> PAD"); }, 60000))
                  << ui().getStatus();
          },
          nullptr },
        { "PAD EDIT's BOUNCE",
          [&]
          {
              // The click goes onto a pad under the name "kick tail", so its bounce's name
              // contains "kick" and the search lists it as "BK_kick tail_bounce".
              ASSERT_TRUE (proc.assignSample (0, 14, 0, kick.getFullPathName(), "kick tail"));
              ui().padEditPanel->showPad (0, 14);
              ui().padEditPanel->doBounce();
              ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus().startsWith ("Bounced to Customs: "); }, 20000))
                  << ui().getStatus();
          },
          "BK_kick tail_bounce" },
        { "a bounce of the pad menu",
          [&]
          {
              ASSERT_TRUE (proc.assignSample (0, 15, 0, kick.getFullPathName(), "kick snap"));
              // The same path as PAD EDIT's BOUNCE, but started from the pad menu's bounce entry
              // on another pad, so it lists as "BK_kick snap_bounce".
              ui().padMenuChosen (BrakkonAudioProcessorEditor::padMenuBounce, 0, 15);
              ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus().startsWith ("Bounced to Customs: "); }, 20000))
                  << ui().getStatus();
          },
          "BK_kick snap_bounce" },
        { "a scan that finds a kick",
          [&]
          {
              const auto found = dir.getChildFile ("found");
              found.createDirectory();
              bk::test::writeClick (found.getChildFile ("kick three.wav"), 4410);
              // Scanning only the new folder adds one sound, "kick three", which the search then
              // finds.
              ASSERT_TRUE (ui().startLibraryScan ({ found.getFullPathName() }));
              ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus().contains ("new sound"); }, 60000))
                  << ui().getStatus();
          },
          "kick three" },
    };

    // Cases run in order against one library, so the sounds each case adds stay for the later
    // ones; that is why the "kick two" row is looked up by name every time.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        browser.queryBox.setText ("kick");
        browser.runLocalSearch();
        settle();
        ASSERT_GE (listed().size(), 2);
        for (const auto& name : listed())
            ASSERT_TRUE (name.containsIgnoreCase ("kick")) << name;
        // The row of "kick two" chosen, wherever the list has it.
        const int row = listed().indexOf ("kick two");
        ASSERT_GE (row, 0);
        browser.resultList.selectRow (row);
        // The path is kept rather than the row index, because a new sound can list before the
        // chosen one and move it down.
        const auto chosen = chosenPath();

        c.run();
        // The status right after the action; the final check shows the refresh that followed did
        // not write over it.
        const auto said = ui().getStatus();
        // The window lists what the library gained (and nothing is on its way).
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                // The window has listed every library change once changesListed equals the
                // library's changeCount; the browser must also be idle and, where expected, list
                // the new sound.
                return ui().changesListed == proc.sampleLibrary().changeCount() && ! browser.isBusy()
                       && (c.listedAs == nullptr || listed().contains (c.listedAs));
            },
            20000))
            << listed().joinIntoString (", ");
        // Messages still queued, such as a late refresh, are handled before the checks so their
        // effect is seen.
        bk::test::drainMessages();

        EXPECT_EQ (browser.queryBox.getText(), "kick");
        for (const auto& name : listed())
            EXPECT_TRUE (name.containsIgnoreCase ("kick")) << name << " listed for the search \"kick\"";
        EXPECT_TRUE (listed().contains ("kick one"));
        EXPECT_EQ (chosenPath(), chosen) << "the chosen row is " << browser.resultList.getSelectedRow();
        // The action's own line stays over the listing.
        EXPECT_FALSE (ui().getStatus().endsWith (" sounds")) << ui().getStatus();
        EXPECT_EQ (ui().getStatus(), said);
        std::cout << "[          ] " << c.name << ": \"" << ui().getStatus() << "\", listed "
                  << listed().joinIntoString (", ") << std::endl;
    }
}
} // namespace
