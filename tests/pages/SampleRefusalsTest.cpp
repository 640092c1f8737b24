// Each SAMPLEVORN button that cannot act says the one reason that holds, and
// changes nothing: a table of the state the page is in, the button pressed
// and the line the status line shows.
#include "PagesTestSupport.h"
#include "SampleInternals.h"

#include "pages/SamplePanel.h"
#include "processor/KeptEdit.h"
#include "support/KeptEditStates.h"
#include "support/ProcessorInternals.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <cmath>
#include <functional>

using bk::test::live;

namespace
{
using bk::test::drainMessages;

// A page on its own processor, as the window builds it.
struct PageOn
{
    // Building the processor inside a lambda lets the plugin type be set before the processor's
    // constructor runs, while the processor stays a member initialised from the constructor's
    // list.
    explicit PageOn (bool standalone)
        : proc (
            [standalone]
            {
                // setTypeOfNextNewPlugin is read when a processor is constructed, so the
                // Standalone choice must be made here, before make_unique; the Standalone CAPTURE
                // row expects a different line from the host row.
                juce::AudioProcessor::setTypeOfNextNewPlugin (standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                                         : juce::AudioProcessor::wrapperType_Undefined);
                return std::make_unique<BrakkonAudioProcessor>();
            }())
    {
        // Resetting to Undefined straight away keeps the choice from reaching any processor made
        // later in the same run.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        page = std::make_unique<SamplePanel> (*proc);
        page->setSize (900, 640);
        // Every status line the page emits is kept in order; the cases compare them joined with "
        // | ", so an extra or a missing line fails the case.
        page->onStatus = [this] (juce::String s) { statuses.add (s); };
    }

    ~PageOn()
    {
        // The page goes first because it refers to the processor; the background jobs are then
        // waited for and posted messages run, so nothing still queued runs after the processor is
        // gone.
        page.reset();
        proc->backgroundJobs().waitForAll();
        drainMessages();
    }

    // Builds a fresh view of the page's private controls on each call; the helpers below call it
    // again rather than keep one.
    bk::test::SamplePanelInternals in() const { return bk::test::internals (*page); }

    // Types into the tempo box as a user does (the box keeps digits and
    // points only).
    void typeTempo (const juce::String& typed)
    {
        auto& box = in().bpmBox;
        box.selectAll();
        // insertTextAtCaret goes through the box's input filter as typing does, unlike setText, so
        // "1.2.3" and "abc.." reach the panel the way keystrokes would.
        box.insertTextAtCaret (typed);
        drainMessages();
    }

    // Declared before proc, so JUCE's GUI is initialised before the processor is built and shut
    // down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<BrakkonAudioProcessor> proc;
    std::unique_ptr<SamplePanel> page;
    juce::StringArray statuses;
};

class SampleRefusalsTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    bk::test::TempFolder temp { "bk-refusals" };
};

TEST_F (SampleRefusalsTest, EachRefusalSaysTheReasonThatHolds)
{
    // A project whose editor holds an edit of a loop, kept in its own file.
    const auto source = temp.file ("Loop.wav");
    // 60000 stereo samples of a sine at 44.1 kHz; the chops at 6000, 12000 ... 30000 give the edit
    // a chop list that each case checks is left unchanged.
    ASSERT_TRUE (bk::test::writeWav (source, 44100.0, 2, 60000,
                                     [] (int, int i) { return 0.4f * std::sin (0.02f * (float) i); }));
    juce::Array<int> chops;
    for (int k = 1; k <= 5; ++k)
        chops.add (k * 6000);
    // saved holds the kept edit's file and the state chunk that refers to it; whole keeps the
    // file's bytes so every case can put the file back.
    const auto saved = bk::test::saveKeptEditOf (source, "Loop", 40000, chops);
    juce::MemoryBlock whole;
    ASSERT_TRUE (saved.kept.loadFileAsData (whole));
    const auto keptName = saved.kept.getFileName();

    // restore first writes the clean kept file back, since the previous case deleted or overwrote
    // it, then spoils it, loads the state and ticks the page so the missing edit shows before a
    // button is pressed. An ASSERT in here only leaves the lambda.
    const auto restore = [&] (PageOn& on, const std::function<bool()>& spoil)
    {
        ASSERT_TRUE (saved.kept.replaceWithData (whole.getData(), whole.getSize()));
        ASSERT_TRUE (spoil());
        on.proc->setStateInformation (saved.chunk.getData(), (int) saved.chunk.getSize());
        ASSERT_TRUE (on.proc->missingEditorSound().has_value());
        on.page->tick();
    };
    const auto missing = [&] (PageOn& on) { restore (on, [&] { return saved.kept.deleteFile(); }); };
    const auto damaged = [&] (PageOn& on) { restore (on, [&] { return saved.kept.replaceWithText ("not a sound"); }); };
    const auto loop = [&] (PageOn& on)
    {
        ASSERT_TRUE (on.proc->loadSampleIntoEditor (source.getFullPathName(), "Loop"));
        on.page->refresh();
    };
    const auto silent = [&] (PageOn& on)
    {
        juce::AudioBuffer<float> quiet (2, 4000);
        quiet.clear();
        on.proc->setEditorAudio (std::move (quiet), 44100.0, "Hush", {}, false);
        on.page->refresh();
    };
    // Makes one set-up per typed string: load the loop, then type. typed points at a string
    // literal and loop outlives the cases array, so both captures stay valid.
    const auto tempo = [&] (const char* typed)
    {
        return [&loop, typed] (PageOn& on)
        {
            loop (on);
            on.typeTempo (typed);
        };
    };
    const auto nothing = [] (PageOn&) {};

    // Turns a function pointer that picks one button out of the internals into an action; only
    // captureless lambdas convert to such a pointer, which is why the six pickers below capture
    // nothing.
    const auto press = [] (juce::Button& (*button) (const bk::test::SamplePanelInternals&) )
    { return [button] (PageOn& on) { button (on.in()).triggerClick(); }; };
    const auto exportButton =
        press ([] (const bk::test::SamplePanelInternals& in) -> juce::Button& { return in.exportButton; });
    const auto reverse =
        press ([] (const bk::test::SamplePanelInternals& in) -> juce::Button& { return in.reverseButton; });
    const auto trim = press ([] (const bk::test::SamplePanelInternals& in) -> juce::Button& { return in.trimButton; });
    const auto norm = press ([] (const bk::test::SamplePanelInternals& in) -> juce::Button& { return in.normButton; });
    const auto stretch =
        press ([] (const bk::test::SamplePanelInternals& in) -> juce::Button& { return in.stretchButton; });
    const auto capture =
        press ([] (const bk::test::SamplePanelInternals& in) -> juce::Button& { return in.captureButton; });

    // Both lines name the kept file, so they are built from its real file name.
    const juce::String missingLine = keptName + " is missing - copy it into Edits";
    const juce::String damagedLine = keptName + " was not restored - put the right one into Edits";

    struct Case
    {
        const char* state;
        std::function<void (PageOn&)> setUp;
        const char* button;
        std::function<void (PageOn&)> action;
        juce::String says;
        bool standalone = false;
    };
    // One row per state and button; standalone is true only for the Standalone CAPTURE row.
    // "abc.." reaches the box as "..", which gets the same line as "0"; "1.2.3" is read as 1.2,
    // below the range of 40 to 220.
    const Case cases[] {
        { "missing edit", missing, "EXPORT", exportButton, missingLine },
        { "missing edit", missing, "REVERSE", reverse, missingLine },
        { "missing edit", missing, "TRIM", trim, missingLine },
        { "missing edit", missing, "NORM", norm, missingLine },
        { "damaged edit", damaged, "EXPORT", exportButton, damagedLine },
        { "damaged edit", damaged, "REVERSE", reverse, damagedLine },
        { "damaged edit", damaged, "TRIM", trim, damagedLine },
        { "damaged edit", damaged, "NORM", norm, damagedLine },
        { "no sound", nothing, "REVERSE", reverse, "Load a sound first - drag one onto the waveform" },
        { "no output in a host", nothing, "CAPTURE", capture,
          "CAPTURE needs audio running: the host has not started the instrument's audio" },
        { "no output in the Standalone", nothing, "CAPTURE", capture,
          "CAPTURE needs an audio output: choose one in Options -> Audio/MIDI Settings...", true },
        { "tempo 0", tempo ("0"), "STRETCH", stretch, "Type the source BPM first (box next to STRETCH)" },
        { "tempo 999", tempo ("999"), "STRETCH", stretch,
          "STRETCH takes a source BPM of 40 to 220 - 999.0 is out of range" },
        { "tempo typed as text", tempo ("abc.."), "STRETCH", stretch,
          "Type the source BPM first (box next to STRETCH)" },
        { "tempo typed as 1.2.3", tempo ("1.2.3"), "STRETCH", stretch,
          "STRETCH takes a source BPM of 40 to 220 - 1.2 is out of range" },
        { "silent sound", silent, "NORM", norm, "Nothing to normalize - Hush is silent" },
        { "a sound without a selection", loop, "TRIM", trim, "Drag a selection first" },
    };

    // Each row gets a new processor and page, so nothing carries from one row to the next but the
    // kept file, which restore rewrites.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.state) + " x " + c.button);
        PageOn on (c.standalone);
        c.setUp (on);
        // A failed ASSERT inside a set-up lambda only returns from that lambda, so the failure is
        // checked here before the button is pressed.
        if (::testing::Test::HasFatalFailure())
            return;
        // Snapshots taken after set-up and before the press: the sound, the undo stack's size and
        // the chop list must all match them afterwards.
        const auto sound = on.proc->readEditorSound();
        const auto undo = live (*on.proc).undoStack.size();
        const auto record = on.proc->readSampleEditor();
        // Set-up may itself report lines, so the list is cleared to hold only what the press says.
        on.statuses.clear();

        c.action (on);
        // Posted messages run before the checks, so a status or change the press makes
        // asynchronously is also seen.
        drainMessages();

        EXPECT_EQ (on.statuses.joinIntoString (" | "), c.says);
        EXPECT_TRUE (on.proc->readEditorSound() == sound) << "the sound is as it was";
        EXPECT_EQ (live (*on.proc).undoStack.size(), undo) << "no undo step";
        EXPECT_EQ (on.proc->readSampleEditor().chops, record.chops);
        // Every row, not only the CAPTURE ones, checks that capture did not start and that the
        // button still reads CAPTURE.
        EXPECT_FALSE (on.proc->isCapturing());
        EXPECT_FALSE (on.in().captureButton.getToggleState());
        EXPECT_EQ (on.in().captureButton.getButtonText(), juce::String ("CAPTURE"));
    }
}

// The tempo box and the waveform's corner show the tempo typed; STRETCH
// names the range it takes, and once the tempo is in it, STRETCH stretches.
TEST_F (SampleRefusalsTest, StretchNamesTheRangeTheBoxIsOutOf)
{
    const auto source = temp.file ("Beat.wav");
    ASSERT_TRUE (bk::test::writeWav (source, 44100.0, 2, 44100,
                                     [] (int, int i) { return 0.3f * std::sin (0.03f * (float) i); }));
    PageOn on (false);
    ASSERT_TRUE (on.proc->loadSampleIntoEditor (source.getFullPathName(), "Beat"));
    on.page->refresh();
    // The stored host tempo is the stretch target: 44100 samples typed as 90 BPM and stretched to
    // 120 give 44100 × 90 / 120 = 33075 samples, the length checked below.
    live (*on.proc).engine.bpm.store (120.0);

    on.typeTempo ("999");
    EXPECT_EQ (on.in().bpmBox.getText(), juce::String ("999"));
    // The box keeps 999 although STRETCH refuses it; the waveform's corner shows the same value
    // with one decimal.
    EXPECT_TRUE (on.in().waveform.infoText().endsWith ("999.0 BPM")) << on.in().waveform.infoText();
    on.in().stretchButton.triggerClick();
    drainMessages();
    EXPECT_EQ (on.statuses.strings.getLast(),
               juce::String ("STRETCH takes a source BPM of 40 to 220 - 999.0 is out of range"));

    on.typeTempo ("90");
    on.in().stretchButton.triggerClick();
    drainMessages();
    EXPECT_EQ (on.statuses.strings.getLast(), juce::String ("Stretched 90.0 -> 120.0 BPM (varispeed)"));
    EXPECT_EQ (on.proc->readEditorSound().length(), 33075);
}

// The corner label and the centre say the same of the edit's file.
TEST_F (SampleRefusalsTest, TheCornerLabelAndTheCentreAgreeOnAMissingOrDamagedFile)
{
    const auto source = temp.file ("Hat.wav");
    ASSERT_TRUE (bk::test::writeWav (source, 44100.0, 2, 30000,
                                     [] (int, int i) { return 0.3f * std::sin (0.05f * (float) i); }));
    // No chop list is passed here; the heading and corner checks below expect 16 slices for this
    // edit.
    const auto saved = bk::test::saveKeptEditOf (source, "Hat", 20000);
    juce::MemoryBlock whole;
    ASSERT_TRUE (saved.kept.loadFileAsData (whole));

    struct Case
    {
        const char* what;
        std::function<bool()> spoil;
        const char* heading;
        const char* corner;
    };
    const Case cases[] {
        { "missing", [&] { return saved.kept.deleteFile(); }, "EDITED SOUND MISSING",
          "Hat   16 slices   sound missing" },
        { "damaged", [&] { return saved.kept.replaceWithText ("not a sound"); }, "EDITED SOUND NOT RESTORED",
          "Hat   16 slices   sound not restored" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The kept file is written back before each spoil, since the first case deletes it.
        ASSERT_TRUE (saved.kept.replaceWithData (whole.getData(), whole.getSize()));
        ASSERT_TRUE (c.spoil());
        PageOn on (false);
        on.proc->setStateInformation (saved.chunk.getData(), (int) saved.chunk.getSize());
        // tick lets the page take in the state just loaded before its corner text is read.
        on.page->tick();
        const auto missing = on.proc->missingEditorSound();
        ASSERT_TRUE (missing.has_value());
        // missingEditLines is given the processor's missing-sound report directly; its first line
        // is the centre's heading, checked against the corner's wording for the same case.
        EXPECT_EQ (WaveformView::missingEditLines (*missing, 16, false)[0], juce::String (c.heading));
        EXPECT_EQ (on.in().waveform.infoText(), juce::String (c.corner));
    }
}
} // namespace
