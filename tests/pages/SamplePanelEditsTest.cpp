/*
 * Drives SamplePanel's edit buttons, FX rack, save-to-pad, capture and export against a real
 * BrakkonAudioProcessor, checking the sound, the edit record and the status line each leaves. The
 * fixture gives the page a 20000-frame stereo tone named Loop and records every status string the
 * page reports, plus a count of pad-grid notifications. Clicks and background jobs deliver their
 * results through the message loop, so each test drains messages or pumps until a status arrives
 * before asserting. Teardown destroys the page first, then waits for background jobs and drains
 * messages, so late results find no page, and finally removes the Customs folder that saving to a
 * pad writes into.
 */
#include "pages/SamplePanel.h"

#include "engine/SampleOps.h"
#include "base/Paths.h"
#include "pages/SampleCommands.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"
#include "PagesTestSupport.h"
#include "SampleInternals.h"

#include <gtest/gtest.h>

#include <cmath>

using bk::test::pumpUntil;

namespace
{
// Both channels carry the same sine at level, 0.05 radians a frame, about 126 frames a cycle, so
// every edit has non-silent audio to work on.
juce::AudioBuffer<float> tone (int n, float level = 0.5f)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, level * (float) std::sin (0.05 * i));
    return b;
}
} // namespace

class SamplePanelEditsTest : public ::testing::Test
{
protected:
    // EXPORT's second question is an alert window.
    static void SetUpTestSuite() { bk::test::provideWindowManagerAtoms(); }

    SamplePanelEditsTest()
    {
        // The page is built in the constructor body, after proc exists, because it keeps a
        // reference to the processor.
        page = std::make_unique<SamplePanel> (proc);
        page->setSize (1000, 600);
        // Collecting every status lets a test compare the newest with last() or wait for one with
        // pumpUntil.
        page->onStatus = [this] (juce::String s) { statuses.add (s); };
        page->onPadsChanged = [this] { ++padsChanged; };
        proc.setEditorAudio (tone (20000), 44100.0, "Loop", "/tmp/loop.wav", false);
        page->refresh();
    }

    // The page goes before waiting on jobs so any result still queued is dropped rather than
    // landing on a page being torn down; Customs is removed so one run's saved pad sound cannot
    // leak into the next.
    ~SamplePanelEditsTest() override
    {
        page.reset();
        proc.backgroundJobs().waitForAll();
        bk::test::drainMessages();
        bk::appDataDir().getChildFile ("Customs").deleteRecursively();
    }

    // The page's controls and state.
    bk::test::SamplePanelInternals in() const { return bk::test::internals (*page); }

    // Empty when the page has reported nothing yet, so comparisons never index past the array.
    juce::String last() const { return statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1]; }

    // Declared before proc and page so JUCE's GUI state exists before they are built and outlives
    // them, since members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    std::unique_ptr<SamplePanel> page;
    juce::StringArray statuses;
    int padsChanged = 0;
    bk::test::TempFolder temp { "bk-samplepanel" };
};

// With no selection TRIM only reports; with 1000..5000 selected it keeps 4000 frames and clears
// both the selection and the zoom, while a fade keeps the selection.
TEST_F (SamplePanelEditsTest, EditButtonsUseTheSelectionAndResetTheViewWhereTheyCut)
{
    in().trimButton.triggerClick();
    bk::test::drainMessages();
    EXPECT_EQ (last(), juce::String ("Drag a selection first"));

    bk::test::internals (in().waveform).selStart = 1000;
    bk::test::internals (in().waveform).selEnd = 5000;
    bk::test::internals (in().waveform).viewStart = 500.0;
    bk::test::internals (in().waveform).viewLen = 8000.0;
    in().trimButton.triggerClick();
    bk::test::drainMessages();
    EXPECT_EQ (last(), juce::String ("Trimmed - Loop"));
    EXPECT_EQ (proc.readEditorSound()->getLength(), 4000);
    EXPECT_EQ (bk::test::internals (in().waveform).selStart, -1);
    EXPECT_EQ (bk::test::internals (in().waveform).viewLen, 0.0);

    bk::test::internals (in().waveform).selStart = 0;
    bk::test::internals (in().waveform).selEnd = 100;
    in().fadeInButton.triggerClick();
    bk::test::drainMessages();
    EXPECT_EQ (last(), juce::String ("Fade in - Loop"));
    EXPECT_EQ (bk::test::internals (in().waveform).selStart, 0) << "a fade leaves the selection";

    // Two edits were made, so the third undo finds nothing; the initial tone added no history,
    // which is why the length returns to 20000.
    in().undoButton.triggerClick();
    in().undoButton.triggerClick();
    in().undoButton.triggerClick();
    bk::test::drainMessages();
    EXPECT_EQ (last(), juce::String ("Nothing to undo"));
    EXPECT_EQ (proc.readEditorSound()->getLength(), 20000);
}

// An edit that drops markers past the sound's new end shows the new count in
// SLICES at once, without a refresh of the page.
TEST_F (SamplePanelEditsTest, SlicesShowsTheCountAnEditLeaves)
{
    // 24 even slices of the 20000-frame loop.
    juce::Array<int> even;
    // k = 1 gives llround (833.33) = 833 and k = 23 gives 19167: 23 markers, so 24 slices.
    for (int k = 1; k < 24; ++k)
        even.add ((int) std::llround (20000.0 * k / 24.0));
    proc.editSampleEditorNow ([&even] (bk::SampleEditState& s) { s.chops = even; });
    page->refresh();
    ASSERT_EQ (in().slicesSlider.getValue(), 24.0);

    struct Case
    {
        const char* what;
        juce::TextButton& button;
        int selStart, selEnd;
        int length, slices; // after the edit
    };
    const Case cases[] {
        // Markers below 4992 stay: 833, 1667, 2500, 3333, 4167.
        { "TRIM", in().trimButton, 0, 5000, 5000, 6 },
        // 1000 frames go: the sound ends at 4000, so 4167 goes too.
        { "CUT", in().cutButton, 1000, 2000, 4000, 5 },
    };
    // The cases act on the same sound in order, so CUT works on the 5000 frames TRIM left.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bk::test::internals (in().waveform).selStart = c.selStart;
        bk::test::internals (in().waveform).selEnd = c.selEnd;
        c.button.triggerClick();
        bk::test::drainMessages();
        ASSERT_EQ (proc.readEditorSound().length(), c.length);
        // Slices are one more than the markers, e.g. five markers after CUT make 6 minus one...
        // that is, 5 slices from 4 markers.
        EXPECT_EQ (proc.readSampleEditor().chops.size() + 1, c.slices);
        EXPECT_EQ (in().slicesSlider.getValue(), (double) c.slices);
        // The label must follow at once as well, for instance "6 SLICES" after TRIM.
        EXPECT_EQ (in().slicesSlider.getTextFromValue (in().slicesSlider.getValue()), juce::String (c.slices) + " SLICES");
    }
}

TEST_F (SamplePanelEditsTest, KnobsDriveTheRackAndPrintFxResetsThemOnceItLands)
{
    in().driveKnob.setValue (0.6, juce::sendNotificationSync);
    in().gainKnob.setValue (-3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc.readSampleEditor().drive, 0.6f);
    // A copy of the unprocessed audio, so the printed sound can be told apart from it.
    const auto dry = proc.readEditorSound()->buffer;

    in().printFxButton.triggerClick();
    // Printing runs as a background job whose result lands through the message loop, hence pumping
    // until the status appears.
    ASSERT_TRUE (pumpUntil ([this] { return last().startsWith ("FX printed"); }));
    EXPECT_EQ (last(), juce::String ("FX printed into Loop"));
    EXPECT_FALSE (bk::SampleOps::sameAudio (proc.readEditorSound()->buffer, dry));
    bk::test::drainMessages(); // the knobs' own notifications after the refresh
    // Both knobs read 0 once printed, and the record's rack counts as clean, so the second press
    // refuses to print again.
    EXPECT_EQ (in().driveKnob.getValue(), 0.0);
    EXPECT_EQ (in().gainKnob.getValue(), 0.0);
    EXPECT_TRUE (bk::samplecmd::rackClean (proc.readSampleEditor()));

    in().printFxButton.triggerClick();
    bk::test::drainMessages();
    EXPECT_EQ (last(), juce::String ("Rack is clean - turn some knobs first"));
}

TEST_F (SamplePanelEditsTest, AResultForAClosedPageIsLetGo)
{
    in().driveKnob.setValue (0.6, juce::sendNotificationSync);
    // Kept only as an address to compare: the sound must still be the same object at the end.
    const auto* before = proc.readEditorSound().get();
    // The handlers start their jobs; the results can only come back through
    // the message loop, which next runs after the page is gone.
    in().printFxClicked();
    in().saveToPadClicked();
    EXPECT_TRUE (statuses.isEmpty()) << "both started";
    page.reset();
    proc.backgroundJobs().waitForAll();
    bk::test::drainMessages();
    EXPECT_EQ (proc.readEditorSound().get(), before) << "nothing lands without the page";
    EXPECT_TRUE (statuses.isEmpty());
    // Pad 0 of bank 0 stays empty because the save's result was dropped with the page.
    EXPECT_FALSE (proc.readPad (0, 0).hasSound());
    EXPECT_FLOAT_EQ (proc.readSampleEditor().drive, 0.6f) << "the rack is kept";
}

TEST_F (SamplePanelEditsTest, SaveToPadTellsThePadGrid)
{
    in().saveToPadButton.triggerClick();
    // The page tells the pad grid through onPadsChanged once the save lands, which the counter
    // sees.
    ASSERT_TRUE (pumpUntil ([this] { return padsChanged > 0; }));
    EXPECT_EQ (last(), juce::String ("Loop -> PAD 1 + Customs"));
    EXPECT_TRUE (proc.readPad (0, 0).hasSound());
}

TEST_F (SamplePanelEditsTest, CaptureButtonStartsAndStopsAndATimerTickLandsAFullBuffer)
{
    // 8000 Hz keeps the capture buffer, whatever its length, fillable within the bounded loop
    // below.
    proc.prepareToPlay (8000.0, 512);
    in().captureButton.triggerClick();
    bk::test::drainMessages();
    EXPECT_TRUE (proc.isCapturing());
    EXPECT_EQ (in().captureButton.getButtonText(), juce::String ("STOP REC"));
    EXPECT_EQ (last(), juce::String ("CAPTURING the master out - play something, then hit STOP REC"));

    // Stopping right away finds only silence, so the page reports that nothing was captured and
    // the button returns to CAPTURE.
    in().captureButton.triggerClick();
    bk::test::drainMessages();
    EXPECT_FALSE (proc.isCapturing());
    EXPECT_EQ (in().captureButton.getButtonText(), juce::String ("CAPTURE"));
    EXPECT_EQ (last(), juce::String ("Nothing captured - the output was silent"));

    // A capture that fills its buffer while no page is open lands at the
    // first tick of the next page.
    in().captureButton.triggerClick();
    bk::test::drainMessages();
    ASSERT_TRUE (proc.isCapturing());
    page.reset();
    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer none;
    // Runs blocks with no page open until the processor ends the capture itself; the 1000-block
    // bound keeps a broken capture from hanging the test.
    for (int b = 0; b < 1000 && proc.isCapturing(); ++b)
        proc.processBlock (out, none);
    ASSERT_FALSE (proc.isCapturing());

    page = std::make_unique<SamplePanel> (proc);
    // The new page needs its own status hook: the old lambda went with the old page.
    page->onStatus = [this] (juce::String s) { statuses.add (s); };
    page->refresh();
    // The first tick, not the refresh, is what moves the finished capture into the editor.
    page->tick();
    EXPECT_EQ (last(), juce::String ("Capture landed in the editor"));
    EXPECT_EQ (proc.readSampleEditor().name, juce::String ("Capture"));
    EXPECT_FALSE (in().captureButton.getToggleState());
}

TEST_F (SamplePanelEditsTest, ExportWritesAtOnceOnlyWhenTheConfirmedFileIsTheTarget)
{
    // A file with known text, so any overwrite by export shows as changed contents.
    const auto other = temp.file ("take.wav");
    ASSERT_TRUE (other.replaceWithText ("keep"));

    // "take" (no extension) would write take.wav, which the dialog never
    // asked about: nothing is written until that is confirmed.
    page->exportChosen (temp.file ("take"));
    proc.backgroundJobs().waitForAll();
    bk::test::drainMessages();
    EXPECT_EQ (other.loadFileAsString(), juce::String ("keep"));
    auto& desktop = juce::Desktop::getInstance();
    // Walks the desktop from the last component back to find the confirmation alert and cancel it,
    // which must leave take.wav as it was.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            alert->exitModalState (0); // Cancel
    bk::test::drainMessages();
    EXPECT_EQ (other.loadFileAsString(), juce::String ("keep"));

    // A name with no existing file needs no confirmation, so export writes fresh.wav and reports
    // it.
    page->exportChosen (temp.file ("fresh"));
    ASSERT_TRUE (pumpUntil ([this] { return last().startsWith ("Export"); }));
    EXPECT_EQ (last(), juce::String ("Exported: fresh.wav"));
    EXPECT_TRUE (temp.file ("fresh.wav").existsAsFile());

    // An empty File is what a dismissed chooser hands over; the status line must not change.
    page->exportChosen ({});
    bk::test::drainMessages();
    EXPECT_EQ (last(), juce::String ("Exported: fresh.wav")) << "a dismissed dialog says nothing";
}
