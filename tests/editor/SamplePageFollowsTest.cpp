// The sample page shows the sound the instrument holds: a state a host
// restores, on any thread and whichever page is in front, shows on the page
// within a tick of the window's timer (name, tempo, slices, waveform), and
// the edit buttons act on what the page shows.
#include "EditorTestSupport.h"
#include "editor/browser/BrowserPanel.h"
#include "pages/SampleInternals.h"
#include "support/KeptEditStates.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using bk::test::drainMessages;
using bk::test::EditorFixture;
using bk::test::pumpUntil;

// A saved state whose sample editor holds the file, named, with a tempo and
// chops of its own.
juce::MemoryBlock stateWith (const juce::File& file, const juce::String& name, float bpm, const juce::Array<int>& chops)
{
    BrakkonAudioProcessor other;
    juce::MemoryBlock state;
    if (! other.loadSampleIntoEditor (file.getFullPathName(), name))
        return state;
    other.editSampleEditor (
        [&] (bk::SampleEditState& s)
        {
            s.bpm = bpm;
            s.chops = chops;
        });
    other.getStateInformation (state);
    return state;
}

class SamplePageFollows : public EditorFixture
{
protected:
    void SetUp() override
    {
        // Alpha swells and falls; Bravo rises from silence, so its reverse
        // is plain to see.
        ASSERT_TRUE (bk::test::writeWav (
            alpha, 44100.0, 2, 88200,
            [] (int, int i) { return 0.5f * std::sin (0.01f * (float) i) * std::sin (0.00004f * (float) i); }));
        ASSERT_TRUE (bk::test::writeWav (bravo, 44100.0, 2, 66150,
                                         [] (int, int i)
                                         { return 0.8f * (float) i / 66150.0f * std::sin (0.05f * (float) i); }));
        alphaState = stateWith (alpha, "Alpha", 160.0f, { 10000, 20000, 30000, 40000, 50000 });
        bravoState = stateWith (bravo, "Bravo", 93.0f, { 11025, 22050, 44100 });
        ASSERT_GT (alphaState.getSize(), 0u);
        ASSERT_GT (bravoState.getSize(), 0u);

        openEditor();
        ui().setPage (4);
        restoreHere (alphaState);
        ui().tick();
        ASSERT_TRUE (showsAlpha());
    }

    bk::test::SamplePanelInternals page() { return bk::test::internals (ui().samplePanel()); }

    void restoreHere (const juce::MemoryBlock& state)
    {
        proc.setStateInformation (state.getData(), (int) state.getSize());
    }

    // A host restores the state on a thread of its own while the window
    // runs as it does.
    void restoreOnAnotherThread (const juce::MemoryBlock& state)
    {
        std::atomic<bool> done { false };
        std::thread hostThread (
            [&]
            {
                restoreHere (state);
                done = true;
            });
        const bool finished = pumpUntil ([&] { return done.load(); });
        hostThread.join();
        ASSERT_TRUE (finished);
    }

    // What the page shows of the sound: its name, tempo, slices and the
    // waveform's corner line, and the sound the waveform draws.
    juce::String shown()
    {
        auto p = page();
        return p.nameBox.getText() + " | " + p.bpmBox.getText() + " | " + juce::String ((int) p.slicesSlider.getValue())
               + " | " + p.waveform.infoText();
    }

    bool showsAlpha() { return shown() == "Alpha | 160.0 | 6 | Alpha   2.00s   6 slices   160.0 BPM"; }
    bool showsBravo() { return shown() == "Bravo | 93.0 | 4 | Bravo   1.50s   4 slices   93.0 BPM"; }

    // The waveform drawn now is built from the sound the processor holds.
    void expectWaveformOfTheSoundHeld()
    {
        auto p = page();
        const auto picture = p.waveform.createComponentSnapshot (p.waveform.getLocalBounds());
        juce::ignoreUnused (picture);
        EXPECT_EQ (bk::test::internals (p.waveform).cachedSample, proc.readEditorSound().get());
    }

    bk::test::TempFolder temp { "bk-follows" };
    const juce::File alpha = temp.file ("Alpha.wav");
    const juce::File bravo = temp.file ("Bravo.wav");
    juce::MemoryBlock alphaState, bravoState;
};

TEST_F (SamplePageFollows, AHostRestoreOnAnotherThreadShowsWithinASecondAndReverseReversesIt)
{
    expectWaveformOfTheSoundHeld();
    restoreOnAnotherThread (bravoState);

    // The window's own timer brings it in.
    ASSERT_TRUE (pumpUntil ([&] { return showsBravo(); }, 1000)) << shown();
    EXPECT_FALSE (shown().contains ("Alpha")) << shown();
    EXPECT_FALSE (shown().contains ("160")) << shown();
    EXPECT_EQ (proc.readSampleEditor().chops, juce::Array<int> ({ 11025, 22050, 44100 }));
    expectWaveformOfTheSoundHeld();

    // REVERSE reverses the sound shown.
    juce::AudioBuffer<float> before (proc.readEditorSound()->buffer);
    page().reverseButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "Reversed - Bravo"; })) << ui().getStatus();
    const auto after = proc.readEditorSound();
    ASSERT_EQ (after.length(), before.getNumSamples());
    const int n = after.length();
    for (const int i : { 0, 1, 1000, n / 2, n - 1 })
        EXPECT_EQ (after->buffer.getSample (0, i), before.getSample (0, n - 1 - i)) << i;
    EXPECT_EQ (page().nameBox.getText(), juce::String ("Bravo"));
    expectWaveformOfTheSoundHeld();
}

// Restored while another page is in front: the sample page shows it at the
// next tick, before it is shown again. A saved state loaded from the
// Standalone's Options menu restores on the window's own thread; UNDO and
// REDO step over the restore and the page follows each step.
TEST_F (SamplePageFollows, TheSoundShowsWhicheverPageIsInFrontAndUndoAndRedoFollow)
{
    for (const int other : { 0, 1, 3 })
    {
        SCOPED_TRACE (other);
        ui().setPage (other);
        restoreOnAnotherThread (bravoState);
        ui().tick();
        EXPECT_TRUE (showsBravo()) << shown();

        restoreHere (alphaState); // Options -> Load a saved state...
        ui().tick();
        EXPECT_TRUE (showsAlpha()) << shown();
    }

    ui().setPage (4);
    restoreHere (bravoState);
    ui().tick();
    ASSERT_TRUE (showsBravo()) << shown();
    page().undoButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "Undone"; }));
    EXPECT_TRUE (showsAlpha()) << shown();
    expectWaveformOfTheSoundHeld();
    page().redoButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "Redone"; }));
    EXPECT_TRUE (showsBravo()) << shown();
    expectWaveformOfTheSoundHeld();
}

// A button pressed between a restore and the next tick acts on nothing the
// page did not show: it shows the sound that is there and says so, and the
// next press acts on it.
TEST_F (SamplePageFollows, APressBeforeTheTickOnlyShowsTheNewSound)
{
    // The selection made on the old sound goes with it.
    bk::test::internals (page().waveform).selStart = 100;
    bk::test::internals (page().waveform).selEnd = 5000;
    const auto alphaSound = proc.readEditorSound();
    restoreHere (bravoState);
    const auto bravoSound = proc.readEditorSound();
    ASSERT_FALSE (bravoSound == alphaSound);

    page().reverseButton.onClick(); // before any tick
    EXPECT_EQ (ui().getStatus(), juce::String ("The sound changed to Bravo - press again to work on it"));
    EXPECT_TRUE (proc.readEditorSound() == bravoSound) << "nothing reversed";
    EXPECT_TRUE (showsBravo()) << shown();
    EXPECT_EQ (page().waveform.selectionStart(), -1);

    page().reverseButton.onClick();
    EXPECT_EQ (ui().getStatus(), juce::String ("Reversed - Bravo"));
    EXPECT_FALSE (proc.readEditorSound() == bravoSound);

    // UNDO too: it would otherwise step back over a restore not yet shown.
    restoreHere (alphaState);
    page().undoButton.onClick();
    EXPECT_EQ (ui().getStatus(), juce::String ("The sound changed to Alpha - press again to work on it"));
    EXPECT_TRUE (showsAlpha()) << shown();
}

// Pictures for a person to look at, at the smallest and the largest window:
// the page after a restore made on another thread, and the page of a
// restored edit whose file is damaged (its centre and its corner line say
// the same), with the line a press of REVERSE gives.
TEST_F (SamplePageFollows, PicturesAtTheSmallestAndLargestWindow)
{
    const auto saved = bk::test::saveKeptEditOf (bravo, "Bravo", 40000, { 10000, 20000, 30000 });
    ASSERT_TRUE (saved.kept.existsAsFile());
    for (const auto size :
         { juce::Point<int> (BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight),
           juce::Point<int> (BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight) })
    {
        const auto tag = juce::String (size.x) + "x" + juce::String (size.y);
        SCOPED_TRACE (tag);
        editor->setSize (size.x, size.y);
        restoreOnAnotherThread (bravoState);
        ui().tick();
        ASSERT_TRUE (showsBravo()) << shown();
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "sample-restored-" + tag + ".png"));

        ASSERT_TRUE (saved.kept.replaceWithText ("not a sound"));
        restoreOnAnotherThread (saved.chunk);
        ui().tick();
        ASSERT_TRUE (proc.missingEditorSound().has_value());
        EXPECT_EQ (page().waveform.infoText(), juce::String ("Bravo   4 slices   sound not restored"));
        page().reverseButton.onClick();
        const juce::String says = saved.kept.getFileName() + " was not restored - put the right one into Edits";
        EXPECT_EQ (ui().getStatus(), says);
        // Whole on the status line.
        const auto& label = ui().browser.statusLabel;
        const int width = label.getWidth() - label.getBorderSize().getLeftAndRight();
        const float fontHeight = label.getFont().getHeight();
        const int lines = BrowserPanel::statusLinesAt (says, fontHeight, width);
        EXPECT_LE (lines, 2);
        EXPECT_LE ((float) lines * fontHeight, (float) label.getHeight());
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "sample-damaged-" + tag + ".png"));
        saved.kept.deleteFile();
    }
}
} // namespace
