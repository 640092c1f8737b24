/*
 * Tests the sample-editor commands in bk::samplecmd against a live BrakkonAudioProcessor:
 * destructive edits, stretch, undo and redo, the effects rack and its print, hand-offs to pads,
 * banks, synth and export, and capture of the master out. Each test installs a sound through the
 * fixture, calls a command, then checks the returned Outcome's status text and flags, the editor
 * sound, the edit state and the undo stack reached through live(proc). The launch functions start
 * a background job and answer through a callback that only runs once messages are pumped. handOff
 * and pumpUntil drive that pumping. The fixture's destructor waits for jobs and drains messages
 * before it deletes Customs, so no answer lands after the test's objects are gone.
 */
#include "pages/SampleCommands.h"

#include "engine/SampleOps.h"
#include "base/Paths.h"
#include "support/MessageLoop.h"
#include "support/FileSizeLimit.h"
#include "support/ProcessorInternals.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using bk::test::live;

namespace cmd = bk::samplecmd;
using bk::SampleOps;
using bk::test::pumpUntil;

namespace
{
// Default sample rate for install and most cases; the expected lengths below are frame counts at
// this rate unless a case gives its own.
constexpr double kRate = 44100.0;

// Stereo ramp in which every frame has its own value, so the first left sample after an edit shows
// which frame now leads. With n = 100, frame 0 is 0.01 and frame 10 is 0.11.
juce::AudioBuffer<float> ramp (int n)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        // i + 1 keeps frame 0 at 1/n rather than 0, so a fade in or silence that zeroes the start
        // shows up; the left channel ends at exactly 1.0, which reverse brings to the front.
        b.setSample (0, i, (float) (i + 1) / (float) n);
        // The right channel mirrors the left with the opposite sign.
        b.setSample (1, i, -(float) (i + 1) / (float) n);
    }
    return b;
}

// Writes the same sine to both channels at the given peak level; the phase starts at 0, so frame 0
// is 0.
juce::AudioBuffer<float> sine (int n, double rate, double hz, float level)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return b;
}

// Builds a juce::Array<int> from a brace list, used both to install chop markers and to compare
// edit().chops.
juce::Array<int> list (std::initializer_list<int> values)
{
    juce::Array<int> a;
    for (auto v : values)
        a.add (v);
    return a;
}

// The folder under the app data directory where the hand-offs write their SV_ files; tests list
// it, and the fixture deletes it after each test.
juce::File customs()
{
    return bk::appDataDir().getChildFile ("Customs");
}

// Lists the names of every file directly inside dir (any extension, not recursive), sorted
// ignoring case, so comparisons do not depend on the order the file system returns.
juce::StringArray wavsIn (const juce::File& dir)
{
    juce::StringArray names;
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*"))
        names.add (f.getFileName());
    names.sort (true);
    return names;
}

using bk::test::FileSizeLimit;
} // namespace

// Each test gets a fresh processor, a lifeline standing for the page, and its own temp folder. gui
// is declared before proc, so JUCE's GUI support is up before the processor is built and is torn
// down only after it.
class SampleCommandsTest : public ::testing::Test
{
protected:
    // Jobs are waited for first, then pending messages are drained so their callbacks run while
    // the fixture is still whole. Customs is deleted last, so the next test starts without earlier
    // SV_ files; the save test expects a name with no (2) suffix.
    ~SampleCommandsTest() override
    {
        proc.backgroundJobs().waitForAll();
        bk::test::drainMessages();
        customs().deleteRecursively();
    }

    // Installs a sound as if it had been loaded from a file.
    void install (juce::AudioBuffer<float> audio, const juce::String& name = "Loop", double rate = kRate,
                  const juce::String& src = "/tmp/loop.wav", float bpm = 0.0f, juce::Array<int> chops = {})
    {
        // The tempo box and chop markers are written before the audio is set, so the sound is
        // installed with them already in place.
        proc.editSampleEditorNow ([&] (bk::SampleEditState& s) {
            s.bpm = bpm;
            s.chops = chops;
        });
        // The last argument is false here, while the capture-like sound in the undo test passes
        // true.
        proc.setEditorAudio (std::move (audio), rate, name, src, false);
    }

    // The buffer of the sound the editor currently holds; readEditorSound gives a pointer-like
    // handle whose identity the tests also compare.
    const juce::AudioBuffer<float>& sound() const { return proc.readEditorSound()->buffer; }
    // Returns a copy of the editor state, so each call sees the latest values.
    bk::SampleEditState edit() const { return proc.readSampleEditor(); }

    using Launch = juce::String (*) (BrakkonAudioProcessor&, const bk::MessageThreadLifeline&, cmd::CustomsDone);

    // Runs a launcher and lands its job's result the way the page does.
    cmd::Outcome handOff (Launch launch, cmd::Outcome (*land) (BrakkonAudioProcessor&, const cmd::CustomsWrite&))
    {
        // Stays default-constructed if the job never lands within pumpUntil's wait.
        cmd::Outcome out;
        bool landed = false;
        // A non-empty return is a refusal and means no job was started; otherwise the callback
        // later receives the job's shared write result and lands it through land, as the page
        // would.
        const auto refusal = launch (proc, asker, [&] (std::shared_ptr<cmd::CustomsWrite> w) {
            out = land (proc, *w);
            landed = true;
        });
        // The refusal text becomes the Outcome's status, so refusals and landed results can be
        // checked alike.
        if (refusal.isNotEmpty())
            return { refusal };
        // The callback must not run synchronously inside the launch call.
        EXPECT_FALSE (landed) << "the work runs on a job, not inside the click";
        // Pumps the message loop until the job's answer has been landed.
        EXPECT_TRUE (pumpUntil ([&] { return landed; }));
        return out;
    }

    // A pad counts as holding a sound once any layer has a path; layer 2 is enough. A pad with
    // settings only, as in the save test, still counts as empty.
    void fillPad (int bank, int pad)
    {
        proc.editPad (bank, pad, [] (bk::PadSettings& s) { s.layers[2].path = "/tmp/x.wav"; });
    }

    // Must outlive proc, hence its place before it.
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    bk::MessageThreadLifeline asker; // stands for the page
    bk::test::TempFolder temp { "bk-samplecmd" };
};

// ---------------------------------------------------------------------------
// Destructive edits
// ---------------------------------------------------------------------------
TEST_F (SampleCommandsTest, EditsChangeTheSoundOnceAndOnlyARealChangeTakesAnUndoEntry)
{
    // s and e form the selection, with -1 meaning none. length, first, undoEntry and resetView are
    // what the edit must produce.
    struct Case
    {
        const char* what;
        cmd::Edit edit;
        int s, e;
        int length;          // of the sound afterwards
        float first;         // its first left sample
        bool undoEntry;
        bool resetView;
        const char* status;
    };
    // The value of frame 0 in ramp(100), and the step between frames.
    const float step = 1.0f / 100.0f;
    // Worked cases: trim 10..30 keeps frames 10-29, so 20 frames led by 11*step. Trim 10..20 would
    // leave 10 frames, under 16, so nothing changes, yet the status and resetView still come back.
    // Cut 0..10 leaves 90 frames led by frame 10. Cut 0..85 would leave 15, so nothing changes. A
    // fade-out selection of 90..400 reaches past the end and still applies. Silence of 5..5 is
    // empty. Normalize lifts the 1.0 peak to normTarget. Trim and silence need a selection; fade,
    // reverse and normalize work on the whole sound without one.
    const Case cases[] = {
        { "trim", cmd::Edit::trim, 10, 30, 20, 11 * step, true, true, "Trimmed - Loop" },
        { "trim under 16 changes nothing", cmd::Edit::trim, 10, 20, 100, step, false, true, "Trimmed - Loop" },
        { "cut from 0", cmd::Edit::cut, 0, 10, 90, 11 * step, true, true, "Cut - Loop" },
        { "cut leaving 15", cmd::Edit::cut, 0, 85, 100, step, false, true, "Cut - Loop" },
        { "fade in", cmd::Edit::fadeIn, -1, -1, 100, 0.0f, true, false, "Fade in - Loop" },
        { "fade out of a stale selection", cmd::Edit::fadeOut, 90, 400, 100, step, true, false, "Fade out - Loop" },
        { "reverse", cmd::Edit::reverse, -1, -1, 100, 1.0f, true, false, "Reversed - Loop" },
        { "silence", cmd::Edit::silence, 0, 5, 100, 0.0f, true, false, "Silenced - Loop" },
        { "silence of nothing", cmd::Edit::silence, 5, 5, 100, step, false, false, "Silenced - Loop" },
        { "normalize", cmd::Edit::normalize, -1, -1, 100, step * SampleOps::normTarget, true, false, "Normalized - Loop" },
        { "trim without a selection", cmd::Edit::trim, -1, -1, 100, step, false, false, cmd::selectFirst },
        { "silence without a selection", cmd::Edit::silence, -1, 3, 100, step, false, false, cmd::selectFirst },
    };

    // Each case starts from the same ramp and markers.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An empty undo stack plus one dummy redo entry lets the checks below see both whether an
        // entry was taken and whether redo was cleared.
        live (proc).undoStack.clear();
        live (proc).redoStack.push_back ({});
        // Markers at 50 and 95: every expected result lacks 95, even where the 100-frame sound is
        // unchanged, since 95 lies within 8 of a 100-frame end.
        install (ramp (100), "Loop", kRate, "/tmp/loop.wav", 0.0f, list ({ 50, 95 }));

        const auto out = cmd::runEdit (proc, c.edit, c.s, c.e);
        EXPECT_EQ (out.status, juce::String (c.status));
        EXPECT_EQ (out.resetView, c.resetView);
        EXPECT_EQ (sound().getNumSamples(), c.length);
        EXPECT_FLOAT_EQ (sound().getSample (0, 0), c.first);
        // Only an edit that really changed the sound pushes an entry; refusals and no-ops push
        // none.
        EXPECT_EQ (live (proc).undoStack.size(), c.undoEntry ? 1u : 0u);
        // Exactly when an entry was taken, the dummy redo entry must be gone.
        EXPECT_EQ (live (proc).redoStack.empty(), c.undoEntry) << "a new edit ends the redo chain";
        // Edits keep the sound's rate and source path.
        EXPECT_EQ (proc.readEditorSound().sampleRate(), kRate);
        EXPECT_EQ (edit().src, juce::String ("/tmp/loop.wav"));
        // Markers stay at their positions; those within 8 of the new end go.
        EXPECT_EQ (edit().chops, c.length == 100 ? list ({ 50 }) : c.length == 90 ? list ({ 50 }) : list ({}));
    }
}

TEST_F (SampleCommandsTest, WithoutASoundEveryEditAsksForOne)
{
    // With no sound installed, each kind of edit, whatever its selection, answers with loadFirst
    // before anything else.
    for (auto e : { cmd::Edit::trim, cmd::Edit::cut, cmd::Edit::fadeIn, cmd::Edit::fadeOut, cmd::Edit::normalize,
                    cmd::Edit::reverse, cmd::Edit::silence })
        EXPECT_EQ (cmd::runEdit (proc, e, 0, 10).status, juce::String (cmd::loadFirst));
    // Stretch and the print launcher refuse the same way; the print's empty callback is never
    // called.
    EXPECT_EQ (cmd::stretch (proc).status, juce::String (cmd::loadFirst));
    EXPECT_EQ (cmd::launchPrintFx (proc, asker, {}), juce::String (cmd::loadFirst));

    // Exactly 16 frames is refused; with the trim cases above, an edit must leave, and start from,
    // more than 16 frames.
    install (ramp (16)); // 16 frames is not enough
    // The refusal names the sound and its frame count.
    EXPECT_EQ (cmd::runEdit (proc, cmd::Edit::reverse, 0, 0).status,
               juce::String ("Loop is too short to edit (16 frames) - load a longer sound"));
    // A refused edit takes no undo entry.
    EXPECT_TRUE (live (proc).undoStack.empty());
}

TEST_F (SampleCommandsTest, StretchStoresTheTempoTheSoundReallyHas)
{
    // source is the tempo typed in the BPM box, host the engine tempo, and tempo the value the box
    // must hold afterwards.
    struct Case
    {
        const char* what;
        float source;
        double host;
        int frames;
        double rate;
        int length;      // afterwards; 0: refused
        float tempo;     // stored afterwards
        int marker;      // where the marker at 6000 (or at frames/2) goes
        const char* status;
    };
    // Worked cases: 90 to 120 scales 10000 frames by 90/120 to 7500 and moves the marker from 6000
    // to 4500. 220 to 40 would be 5.5 times longer, so it is held to 4: 40000 frames, a real tempo
    // of 220/4 = 55, marker 24000. A host at 20 is treated as 40, so 80 to 40 doubles to 20000. 40
    // to 160 would give 10 frames; it is raised to 16, and the stored tempo becomes 40*40/16 =
    // 100, while the marker at 20 scales by 40/160 to 5. 120.02 against 120 counts as already
    // there. 31 s at 8 kHz, stretched from 120 to 60, would run 62 s and is refused.
    const Case cases[] = {
        { "90 to 120", 90.0f, 120.0, 10000, kRate, 7500, 120.0f, 4500, "Stretched 90.0 -> 120.0 BPM (varispeed)" },
        { "220 to 40 is limited to 4", 220.0f, 40.0, 10000, kRate, 40000, 55.0f, 24000,
          "Stretched 220.0 -> 55.0 BPM (varispeed)" },
        { "host below 40 counts as 40", 80.0f, 20.0, 10000, kRate, 20000, 40.0f, 12000,
          "Stretched 80.0 -> 40.0 BPM (varispeed)" },
        { "the 16-frame floor", 40.0f, 160.0, 40, kRate, 16, 100.0f, 5, "Stretched 40.0 -> 100.0 BPM (varispeed)" },
        { "no tempo", 0.0f, 120.0, 10000, kRate, 0, 0.0f, 6000, "Type the source BPM first (box next to STRETCH)" },
        { "tempo above 220", 221.0f, 120.0, 10000, kRate, 0, 221.0f, 6000,
          "STRETCH takes a source BPM of 40 to 220 - 221.0 is out of range" },
        { "tempo below 40", 39.9f, 120.0, 10000, kRate, 0, 39.9f, 6000,
          "STRETCH takes a source BPM of 40 to 220 - 39.9 is out of range" },
        { "already there", 120.02f, 120.0, 10000, kRate, 0, 120.02f, 6000, "Already at 120.0 BPM" },
        { "over 60 s is refused", 120.0f, 60.0, 8000 * 31, 8000.0, 0, 120.0f, 6000,
          "Stretch refused - the sound would run over 60 s (trim it first)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        live (proc).undoStack.clear();
        // Keeps the marker inside sounds shorter than 6000 frames; 40 frames gives 20.
        const int marker = c.frames > 6000 ? 6000 : c.frames / 2;
        install (ramp (c.frames), "Loop", c.rate, "/tmp/loop.wav", c.source, list ({ marker }));
        // The host tempo is stored straight into the engine, as if the host had set it.
        live (proc).engine.bpm.store (c.host);
        // Kept to prove below that a refused stretch leaves the very same sound object in place.
        const auto* before = proc.readEditorSound().get();

        const auto out = cmd::stretch (proc);
        EXPECT_EQ (out.status, juce::String (c.status));
        EXPECT_FLOAT_EQ (edit().bpm, c.tempo);
        // A refusal changes neither the sound, the undo stack nor the markers, even though the
        // status differs per case.
        if (c.length == 0)
        {
            EXPECT_EQ (proc.readEditorSound().get(), before);
            EXPECT_TRUE (live (proc).undoStack.empty());
            EXPECT_EQ (edit().chops, list ({ marker }));
            continue;
        }
        EXPECT_EQ (sound().getNumSamples(), c.length);
        // The moved marker survives only when it stays more than 8 frames from the new end; in the
        // 16-frame case, 16 - 8 = 8 > 5 keeps it.
        EXPECT_EQ (edit().chops, c.length - 8 > c.marker ? list ({ c.marker }) : list ({}));
        ASSERT_EQ (live (proc).undoStack.size(), 1u);
        // The undo entry holds the markers and tempo from before the stretch, so undo can restore
        // the BPM box with the sound.
        EXPECT_EQ (live (proc).undoStack.back().settings.chops, list ({ marker }))
            << "the entry keeps the markers from before";
        EXPECT_FLOAT_EQ (live (proc).undoStack.back().settings.bpm, c.source);
    }
}

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------
TEST_F (SampleCommandsTest, UndoAndRedoWalkTwentyStepsAndANewEditEndsRedo)
{
    // 21 reverses of a fresh ramp, each one a real change that takes an undo entry.
    install (ramp (100));
    for (int i = 0; i < 21; ++i)
        ASSERT_TRUE (cmd::runEdit (proc, cmd::Edit::reverse, -1, -1).soundChanged);

    int undone = 0;
    // Counts undos until the status is no longer "Undone"; the history keeps 20 steps, so the
    // first reverse cannot be undone.
    while (cmd::undo (proc).status == "Undone")
        ++undone;
    EXPECT_EQ (undone, 20);
    EXPECT_EQ (cmd::undo (proc).status, juce::String ("Nothing to undo"));
    EXPECT_FLOAT_EQ (sound().getSample (0, 0), 1.0f) << "twenty reverses back from the 21st: still reversed once";

    // After a redo and an undo, a fresh edit must clear what redo would have replayed.
    EXPECT_EQ (cmd::redo (proc).status, juce::String ("Redone"));
    EXPECT_EQ (cmd::undo (proc).status, juce::String ("Undone"));
    cmd::runEdit (proc, cmd::Edit::fadeIn, -1, -1);
    EXPECT_EQ (cmd::redo (proc).status, juce::String ("Nothing to redo"));
}

TEST_F (SampleCommandsTest, UndoBringsBackTheRateSourceAndTempoOfTheSound)
{
    // A stretched sound, then a capture-like sound at another rate without a
    // source: each undo step restores all that described the sound.
    install (ramp (10000), "Loop", 48000.0, "/tmp/loop.wav", 90.0f, list ({ 6000 }));
    // A stretch from 90 to 120 turns the 10000 frames into 7500 at the same 48 kHz.
    live (proc).engine.bpm.store (120.0);
    ASSERT_TRUE (cmd::stretch (proc).soundChanged);
    // A sound with no source at another rate; setting it also takes an undo entry, as the first
    // undo below returns to the stretched sound.
    proc.setEditorAudio (ramp (500), 22050.0, "Capture", {}, true);

    // The first undo restores not only the audio but its rate, source path and the tempo the
    // stretch stored.
    ASSERT_EQ (cmd::undo (proc).status, juce::String ("Undone"));
    EXPECT_EQ (sound().getNumSamples(), 7500);
    EXPECT_EQ (proc.readEditorSound().sampleRate(), 48000.0);
    EXPECT_EQ (edit().src, juce::String ("/tmp/loop.wav"));
    EXPECT_FLOAT_EQ (edit().bpm, 120.0f);

    // The second undo goes back before the stretch, bringing back the typed 90 and the marker at
    // 6000.
    ASSERT_EQ (cmd::undo (proc).status, juce::String ("Undone"));
    EXPECT_EQ (sound().getNumSamples(), 10000);
    EXPECT_FLOAT_EQ (edit().bpm, 90.0f) << "the BPM box follows the sound back";
    EXPECT_EQ (edit().chops, list ({ 6000 }));

    // Two redos walk forward to the capture-like sound, restoring its rate, empty source and name.
    ASSERT_EQ (cmd::redo (proc).status, juce::String ("Redone"));
    ASSERT_EQ (cmd::redo (proc).status, juce::String ("Redone"));
    EXPECT_EQ (proc.readEditorSound().sampleRate(), 22050.0);
    EXPECT_EQ (edit().src, juce::String());
    EXPECT_EQ (edit().name, juce::String ("Capture"));
}

// ---------------------------------------------------------------------------
// Effects rack
// ---------------------------------------------------------------------------
TEST_F (SampleCommandsTest, OnlyStagesThatProcessMakeTheRackDirty)
{
    struct Case
    {
        const char* what;
        std::function<void (bk::SampleEditState&)> turn;
        // Whether the rack should count as clean after the turn is applied.
        bool clean;
    };
    // Worked thresholds: mid frequency, ratio, attack and release alone leave the rack clean. A
    // gate at -89 stays clean, while -88.5 counts as on. Band gains of 0.02, a threshold of -0.02
    // and drive 0.006 are already enough to count.
    const Case cases[] = {
        { "defaults", [] (auto&) {}, true },
        { "mid hz, ratio, attack, release", [] (auto& s) { s.eqMidHz = 300; s.cRatio = 8; s.cAtk = 40; s.cRel = 900; }, true },
        { "gate at -89", [] (auto& s) { s.gate = -89.0f; }, true },
        { "gate at -88.5", [] (auto& s) { s.gate = -88.5f; }, false },
        { "low", [] (auto& s) { s.eqLow = 0.02f; }, false },
        { "mid", [] (auto& s) { s.eqMid = -0.02f; }, false },
        { "high", [] (auto& s) { s.eqHigh = 3.0f; }, false },
        { "comp", [] (auto& s) { s.cThresh = -0.02f; }, false },
        { "drive", [] (auto& s) { s.drive = 0.006f; }, false },
        { "limit", [] (auto& s) { s.ceil = -1.0f; }, false },
        { "gain", [] (auto& s) { s.gain = 0.5f; }, false },
    };
    for (const auto& c : cases)
    {
        // A default-constructed state is clean, as the defaults case shows.
        bk::SampleEditState s;
        c.turn (s);
        EXPECT_EQ (cmd::rackClean (s), c.clean) << c.what;
        // Reset must restore the parameters that do not make the rack dirty too, checked below as
        // 1000 Hz, ratio 3, attack 5 and release 120.
        cmd::resetRack (s);
        EXPECT_TRUE (cmd::rackClean (s)) << c.what;
        EXPECT_EQ (s.eqMidHz, 1000.0f);
        EXPECT_EQ (s.cRatio, 3.0f);
        EXPECT_EQ (s.cAtk, 5.0f);
        EXPECT_EQ (s.cRel, 120.0f);
    }
}

TEST_F (SampleCommandsTest, PrintFxRunsOnAJobInstallsTheRackedSoundAndResetsTheRack)
{
    // 30000 frames of a 220 Hz sine at 0.9.
    install (sine (30000, kRate, 220.0, 0.9f), "Loop");
    // A copy of the dry audio, since auto deduces a value type from the reference.
    const auto original = sound();

    // A clean rack is refused before any job starts and takes no undo entry.
    EXPECT_EQ (cmd::launchPrintFx (proc, asker, {}), juce::String ("Rack is clean - turn some knobs first"));
    EXPECT_TRUE (live (proc).undoStack.empty());

    proc.editSampleEditor ([] (bk::SampleEditState& s) {
        s.drive = 0.5f;
        s.eqHigh = -6.0f;
        s.gain = -2.0f;
    });
    // The expected result is made by running SampleOps::printFx offline with the rack's settings,
    // so the landed print must match it exactly.
    auto expected = original;
    SampleOps::printFx (expected, kRate, bk::SampleRack::Settings::from (edit()));

    std::shared_ptr<cmd::PrintResult> result;
    // An empty return means the job started; the result arrives only through the callback.
    ASSERT_EQ (cmd::launchPrintFx (proc, asker, [&] (auto r) { result = r; }), juce::String());
    EXPECT_EQ (result, nullptr) << "the print does not run inside the click";
    ASSERT_TRUE (pumpUntil ([&] { return result != nullptr; }));

    // Landing installs the printed audio, asks for a page refresh, neutralises the rack and takes
    // one undo entry.
    const auto out = cmd::landPrintFx (proc, *result);
    EXPECT_EQ (out.status, juce::String ("FX printed into Loop"));
    EXPECT_TRUE (out.refreshPage);
    EXPECT_TRUE (SampleOps::sameAudio (sound(), expected));
    EXPECT_TRUE (cmd::rackClean (edit()));
    ASSERT_EQ (live (proc).undoStack.size(), 1u);

    // UNDO brings the dry sound back and leaves the rack neutral.
    cmd::undo (proc);
    // The undo entry holds the dry audio, and the rack stays clean after undoing.
    EXPECT_TRUE (SampleOps::sameAudio (sound(), original));
    EXPECT_TRUE (cmd::rackClean (edit()));
}

TEST_F (SampleCommandsTest, APrintOfASoundReplacedMeanwhileChangesNothing)
{
    install (sine (5000, kRate, 220.0, 0.9f), "Loop");
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.drive = 0.7f; });

    std::shared_ptr<cmd::PrintResult> result;
    ASSERT_EQ (cmd::launchPrintFx (proc, asker, [&] (auto r) { result = r; }), juce::String());
    // Replaces the editor sound after the job has taken its input but before its result is landed.
    cmd::runEdit (proc, cmd::Edit::reverse, -1, -1); // before the print lands
    // The pointer is kept to prove the landing leaves the reversed sound in place.
    const auto* reversed = proc.readEditorSound().get();
    ASSERT_TRUE (pumpUntil ([&] { return result != nullptr; }));

    // Landing notices that the sound it printed from is no longer current and refuses.
    const auto out = cmd::landPrintFx (proc, *result);
    EXPECT_EQ (out.status, juce::String ("The sound changed while printing - nothing printed, PRINT FX again"));
    EXPECT_EQ (proc.readEditorSound().get(), reversed);
    // The one entry is the reverse's; the refused print adds none.
    EXPECT_EQ (live (proc).undoStack.size(), 1u);
    EXPECT_FLOAT_EQ (edit().drive, 0.7f) << "the rack is kept for the next print";
}

// ---------------------------------------------------------------------------
// Hand-offs
// ---------------------------------------------------------------------------
TEST_F (SampleCommandsTest, SaveToPadFillsTheFirstEmptyPadAndTheLibrary)
{
    // The "!" is dropped from the file and layer names but kept in the library's request text
    // below.
    install (ramp (4000), "My Loop!");
    // Bank 3 is shown; pad 0 holds a sound, and pad 1 only has settings.
    proc.showBank (3);
    fillPad (3, 0);
    proc.editPad (3, 1, [] (bk::PadSettings& s) { s.layers[0].gain = -6.0f; }); // settings only

    // The status numbers pads from 1, so PAD 2 is index 1, the first pad without a path.
    const auto out = handOff (&cmd::launchSaveToPad, &cmd::landSaveToPad);
    EXPECT_EQ (out.status, juce::String ("My Loop! -> PAD 2 + Customs"));
    EXPECT_TRUE (out.padsChanged);

    const auto layer = proc.readPad (3, 1).layers[0];
    EXPECT_EQ (layer.path, customs().getChildFile ("SV_My Loop.wav").getFullPathName());
    EXPECT_EQ (layer.name, juce::String ("SV_My Loop"));
    EXPECT_EQ (proc.shownBank(), 3) << "the bank stays";

    {
        // The library lock is held while byPath and samples are read together.
        const juce::ScopedLock sl (proc.sampleLibrary().lock);
        // byPath maps a file path to an index into samples.
        const auto found = proc.sampleLibrary().byPath.find (layer.path);
        ASSERT_NE (found, proc.sampleLibrary().byPath.end());
        const auto& info = proc.sampleLibrary().samples[found->second];
        EXPECT_TRUE (info.custom);
        EXPECT_EQ (info.cat, juce::String ("Customs"));
        EXPECT_EQ (info.request, juce::String ("SAMPLEVORN My Loop!"));
        EXPECT_TRUE (info.tags.contains ("samplevorn"));
    }

    // Again: a second file, the next pad.
    EXPECT_EQ (handOff (&cmd::launchSaveToPad, &cmd::landSaveToPad).status,
               juce::String ("My Loop! -> PAD 3 + Customs"));
    // A second save of the same name gets a (2) suffix rather than overwriting the first file.
    EXPECT_EQ (wavsIn (customs()), juce::StringArray ({ "SV_My Loop(2).wav", "SV_My Loop.wav" }));

    // A full bank writes nothing.
    for (int p = 0; p < 16; ++p)
        fillPad (3, p);
    // With all 16 pads of bank 3 holding a sound, the save is refused before any file is written.
    EXPECT_EQ (handOff (&cmd::launchSaveToPad, &cmd::landSaveToPad).status,
               juce::String ("No empty pad in this bank"));
    // Still only the two files from the earlier saves.
    EXPECT_EQ (wavsIn (customs()).size(), 2);
}

TEST_F (SampleCommandsTest, AFailedCustomsWriteAssignsNothingAndSaysWhy)
{
    install (ramp (4000), "Loop", kRate, "/tmp/loop.wav", 0.0f, list ({ 1000 }));
    // Customs is replaced by a plain file, so every Customs write fails.
    customs().deleteRecursively();
    ASSERT_TRUE (customs().replaceWithText ("not a folder"));
    proc.showBank (2);
    fillPad (2, 0);
    // The shared failure text, followed by the cause the write met.
    const auto failed = juce::String (cmd::saveFailed) + ": Customs is not a folder";

    const auto save = handOff (&cmd::launchSaveToPad, &cmd::landSaveToPad);
    EXPECT_EQ (save.status, failed);
    // padsChanged is set even though the failed write assigned no pad.
    EXPECT_TRUE (save.padsChanged);
    EXPECT_FALSE (proc.readPad (2, 1).hasSound());

    // The shown bank 2 has a sound, so bank 0, the lowest empty one, is chosen.
    const auto chops = handOff (&cmd::launchChopsToBank, &cmd::landChopsToBank);
    EXPECT_EQ (chops.status, failed);
    EXPECT_EQ (proc.shownBank(), 0) << "the bank chosen still becomes current";
    // Bank 2 keeps its pad, and bank 0 receives no chops.
    EXPECT_FALSE (cmd::bankIsEmpty (proc.readBank (2)));
    EXPECT_TRUE (cmd::bankIsEmpty (proc.readBank (0)));

    // The synth's first oscillator keeps its wave; 5 is the value the synth test expects after a
    // hand-off.
    const auto synth = handOff (&cmd::launchToSynth, &cmd::landToSynth);
    EXPECT_EQ (synth.status, failed);
    EXPECT_NE (proc.readSynth().osc[0].wave, 5);
    // The failed writes leave the blocking file untouched.
    EXPECT_EQ (customs().loadFileAsString(), juce::String ("not a folder"));
}

TEST_F (SampleCommandsTest, ChopsToBankSpreadsSlicesOverEmptyBanks)
{
    struct Case
    {
        const char* what;
        // markers sets the slice points; usedBanks lists banks given a sound before the run;
        // firstBank -1 means refused.
        juce::Array<int> markers;
        std::vector<int> usedBanks;
        int current;
        int firstBank;     // where the chops land
        int banksFilled;
        const char* status;
    };
    // 16 markers at 5000 to 80000 make 17 slices, one more than a bank's 16 pads.
    juce::Array<int> sixteen;
    for (int k = 1; k <= 16; ++k)
        sixteen.add (k * 5000);
    // Worked choices: the current bank wins when it is empty, even over a lower empty one. With
    // banks 0-2 used and 1 current, the lowest empty bank after them, 3, is used. 17 slices spill
    // into a second bank, shown as "BANKS 1-2". Statuses number banks from 1.
    const Case cases[] = {
        { "three markers", list ({ 25000, 50000, 75000 }), {}, 0, 0, 1, "4 chops -> BANK 1. Whole loop on the pads" },
        { "current bank empty wins over a lower one", list ({ 50000 }), {}, 5, 5, 1,
          "2 chops -> BANK 6. Whole loop on the pads" },
        { "current and lower banks used", list ({ 50000 }), { 0, 1, 2 }, 1, 3, 1,
          "2 chops -> BANK 4. Whole loop on the pads" },
        { "seventeen slices", sixteen, {}, 0, 0, 2, "17 chops -> BANKS 1-2. Whole loop on the pads" },
        { "no markers", {}, {}, 0, -1, 0, "Drop some chops first (shift-click or AUTO-CHOP)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every bank is emptied between cases, so only usedBanks hold sounds.
        for (int b = 0; b < 16; ++b)
            proc.applyBank (b, bk::Bank {});
        // Pad 4 is enough to mark a bank as used.
        for (int b : c.usedBanks)
            fillPad (b, 4);
        proc.showBank (c.current);
        install (ramp (100000), "Brk", kRate, "/tmp/brk.wav", 0.0f, c.markers);

        const auto out = handOff (&cmd::launchChopsToBank, &cmd::landChopsToBank);
        EXPECT_EQ (out.status, juce::String (c.status));
        if (c.firstBank < 0)
            continue;
        // The chosen bank becomes both the shown bank and the idea's selected bank.
        EXPECT_EQ (proc.shownBank(), c.firstBank);
        EXPECT_EQ (proc.readIdea().selectedBank, c.firstBank);

        const auto bank = proc.readBank (c.firstBank);
        EXPECT_EQ (bank.name, juce::String ("CHOP Brk"));
        const auto& pad0 = bank.pads[0].layers[0];
        // Earlier cases already wrote SV_Brk.wav, so later ones may carry a numbered suffix.
        EXPECT_TRUE (pad0.path.endsWith ("SV_Brk.wav") || pad0.path.contains ("SV_Brk("));
        EXPECT_EQ (pad0.name, juce::String ("Brk 1"));
        // Trims are fractions of the whole 100000-frame file, so a first marker at 25000 gives a
        // trimEnd of 0.25.
        EXPECT_FLOAT_EQ (pad0.trimStart, 0.0f);
        EXPECT_FLOAT_EQ (pad0.trimEnd, (float) c.markers[0] / 100000.0f);
        // n markers cut the sound into n + 1 slices.
        const int slices = c.markers.size() + 1;
        // The last pad filled in the first bank is at most pad 15.
        const auto& last = bank.pads[(size_t) juce::jmin (slices, 16) - 1].layers[0];
        if (slices <= 16)
        {
            // The final slice runs to the end of the file only when all slices fit in one bank.
            EXPECT_FLOAT_EQ (last.trimEnd, 1.0f);
        }
        if (slices < 16)
        {
            // The pad after the last slice stays empty.
            EXPECT_TRUE (cmd::padIsEmpty (bank.pads[(size_t) slices]));
        }
        if (c.banksFilled == 2)
        {
            // The overflow bank gets a numbered name, holds slice 17 in its first pad, and nothing
            // after it.
            const auto second = proc.readBank (c.firstBank + 1);
            EXPECT_EQ (second.name, juce::String ("CHOP Brk 2"));
            EXPECT_EQ (second.pads[0].layers[0].name, juce::String ("Brk 17"));
            EXPECT_TRUE (cmd::padIsEmpty (second.pads[1]));
        }
    }

    // Every bank used: nothing written, the current bank stays.
    install (ramp (100000), "Brk", kRate, "/tmp/brk.wav", 0.0f, list ({ 50000 }));
    // With every bank holding a sound, no bank can take the chops.
    for (int b = 0; b < 16; ++b)
        fillPad (b, 0);
    proc.showBank (7);
    // The file count before the refusal, to prove no file is written.
    const int files = wavsIn (customs()).size();
    EXPECT_EQ (handOff (&cmd::launchChopsToBank, &cmd::landChopsToBank).status,
               juce::String ("Every bank has sounds - clear one first"));
    EXPECT_EQ (proc.shownBank(), 7);
    EXPECT_EQ (wavsIn (customs()).size(), files);
}

TEST_F (SampleCommandsTest, ChopPlansStopAtTheFirstUsedBankAndBoundEverySlice)
{
    // 127 markers from bank 12 (index 11) with banks 13-16 empty: 80 slices.
    juce::Array<int> markers;
    // 127 markers over 12800 frames make 128 slices of 100 frames.
    for (int k = 1; k <= 127; ++k)
        markers.add (k * 100);
    // Every bank reads as empty.
    const auto empty = [] (int) { return bk::Bank {}; };
    // From bank index 11, banks 11-15 give 5 × 16 = 80 pads, so 80 slices are placed and the rest
    // dropped.
    const auto plan = cmd::planChopBanks (empty, 11, markers, 12800, "/x.wav", "L");
    EXPECT_EQ (plan.placed, 80);
    ASSERT_EQ (plan.banks.size(), 5u);
    EXPECT_EQ (plan.banks.back().first, 15);
    EXPECT_EQ (plan.banks.back().second.name, juce::String ("CHOP L 5"));
    // The status numbers banks from 1: index 11 is BANK 12, and five banks end at 16.
    EXPECT_EQ (cmd::chopsStatus (80, 11), juce::String ("80 chops -> BANKS 12-16. Whole loop on the pads"));

    bk::Bank used;
    // A path on any pad and any layer makes the bank count as used.
    used.pads[9].layers[3].path = "/y.wav";
    // Bank 13 used stops the plan after banks 11 and 12: 2 × 16 = 32 slices.
    const auto stopped = cmd::planChopBanks ([&] (int b) { return b == 13 ? used : bk::Bank {}; }, 11, markers,
                                             12800, "/x.wav", "L");
    EXPECT_EQ (stopped.placed, 32);

    struct Case
    {
        int s;
        juce::Array<int> m;
        int n, start, end;
    };
    // Worked bounds: slice 0 runs from 0 to the first marker, and the last slice from the last
    // marker to n. Duplicate markers at 10 widen the empty slice to 10..11. A marker at 40, past n
    // = 30, is held to 29..30. Every slice keeps at least one frame.
    for (const auto& c : { Case { 0, list ({ 10, 20 }), 30, 0, 10 }, Case { 2, list ({ 10, 20 }), 30, 20, 30 },
                           Case { 1, list ({ 10, 10 }), 30, 10, 11 }, Case { 1, list ({ 40 }), 30, 29, 30 } })
    {
        const auto slice = cmd::sliceBounds (c.s, c.m, c.n);
        EXPECT_EQ (slice.start, c.start) << c.s;
        EXPECT_EQ (slice.end, c.end) << c.s;
    }
}

TEST_F (SampleCommandsTest, ToSynthMakesOscillatorOneASampleOscillatorWithoutALibraryEntry)
{
    install (sine (8000, kRate, 440.0, 0.5f), "Lead");
    // The index of an earlier test's library loads in the background: count
    // only once it is in.
    ASSERT_TRUE (pumpUntil ([this] { return proc.sampleLibrary().isLoaded(); }, 30000));
    // Reads the sample count under the library lock.
    const auto librarySize = [this] {
        const juce::ScopedLock sl (proc.sampleLibrary().lock);
        return proc.sampleLibrary().samples.size();
    };
    const auto before = librarySize();

    const auto out = handOff (&cmd::launchToSynth, &cmd::landToSynth);
    EXPECT_EQ (out.status, juce::String ("Lead -> ZEDAZIROV OSC 1. Hit SYN and play it"));
    const auto osc = proc.readSynth().osc[0];
    EXPECT_EQ (osc.wave, 5);
    // The file is written to Customs under the same SV_ naming as a pad save.
    EXPECT_EQ (osc.path, customs().getChildFile ("SV_Lead.wav").getFullPathName());
    EXPECT_TRUE (juce::File (osc.path).existsAsFile());
    // Unlike a pad save, the synth hand-off adds no library entry.
    EXPECT_EQ (librarySize(), before);
}

TEST_F (SampleCommandsTest, ExportConfirmsAForcedNameAndNeverLosesTheOldFile)
{
    // An existing file, so a target landing on it needs a confirm.
    const auto existing = temp.file ("beat.wav");
    ASSERT_TRUE (existing.replaceWithText ("old take"));

    struct Case
    {
        const char* chosen;
        const char* target;
        bool confirm;
    };
    // Worked targets: a name without an extension gets .wav. A .mp3 extension is replaced by .wav.
    // Only a forced name that hits an existing file needs confirming; choosing beat.wav itself
    // does not. An existing .WAV extension is kept as typed.
    for (const auto& c : { Case { "song", "song.wav", false }, Case { "beat.mp3", "beat.wav", true },
                           Case { "beat", "beat.wav", true }, Case { "beat.wav", "beat.wav", false },
                           Case { "LOUD.WAV", "LOUD.WAV", false } })
    {
        const auto t = cmd::exportTarget (temp.file (c.chosen));
        EXPECT_EQ (t.file, temp.file (c.target)) << c.chosen;
        EXPECT_EQ (t.needsConfirm, c.confirm) << c.chosen;
    }
    // No file chosen gives no target.
    EXPECT_EQ (cmd::exportTarget ({}).file, juce::File());

    // 96000 frames of stereo audio, written as 24-bit, come to 576000 bytes.
    install (sine (96000, kRate, 440.0, 0.5f), "Loop");
    // Launches the export and pumps until its callback reports a status, which it returns.
    const auto exportTo = [this] (const juce::File& target) {
        juce::String status;
        cmd::launchExport (proc, target, asker, [&] (juce::String s) { status = s; });
        EXPECT_TRUE (pumpUntil ([&] { return status.isNotEmpty(); }));
        return status;
    };

    {
        SCOPED_TRACE ("disk full: the old file stays whole, nothing else is left");
        juce::String status;
        {
            // Caps file size at 64 KiB for this scope, far under the 576000 bytes the export
            // needs.
            const FileSizeLimit limit (64 * 1024);
            status = exportTo (existing);
        }
        // The cause the write met, whatever room the volume has.
        EXPECT_EQ (status, juce::String ("Export failed - the disk is full"));
        EXPECT_EQ (existing.loadFileAsString(), juce::String ("old take"));
        // No partial or temporary file is left beside the original.
        EXPECT_EQ (wavsIn (temp.dir), juce::StringArray ({ "beat.wav" }));
    }
    {
        SCOPED_TRACE ("the write replaces the old file once it is whole");
        EXPECT_EQ (exportTo (existing), juce::String ("Exported: beat.wav"));
        // Reads the file back to check that the whole sound was written in the expected format.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (existing));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 96000);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, kRate);
        EXPECT_EQ (wavsIn (temp.dir), juce::StringArray ({ "beat.wav" }));
    }

    {
        SCOPED_TRACE ("a folder that cannot be made: the failure says why");
        // A plain file stands where the target's folder must be made.
        const auto notAFolder = temp.file ("notes");
        ASSERT_TRUE (notAFolder.replaceWithText ("x"));
        EXPECT_EQ (exportTo (notAFolder.getChildFile ("song.wav")), juce::String ("Export failed - notes is not a folder"));
        EXPECT_TRUE (notAFolder.existsAsFile());
    }
    {
        // Writes refused for causes other than room: each says its own, and
        // what was there stays.
        const auto pipe = temp.file ("pipe.wav");
        // A named pipe with no reader.
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        const auto folder = temp.file ("taken.wav");
        ASSERT_TRUE (folder.createDirectory());
        const auto locked = temp.file ("Locked");
        ASSERT_TRUE (locked.createDirectory());
        // Read and enter only, so no file can be created inside.
        ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0500), 0);
        struct Refused
        {
            juce::File target;
            juce::String status;
            // Cases that a superuser would pass are skipped when running as root.
            bool asRootToo; // the superuser writes where others may not
        };
        const Refused refused[] {
            { juce::File ("/proc/x.wav"),
              ::geteuid() == 0 ? "Export failed - proc doesn't take new files" : "Export failed - no permission to write in proc", true },
            { pipe, "Export failed - nothing reads from the pipe pipe.wav", true },
            { folder, "Export failed - taken.wav is a folder", true },
            { locked.getChildFile ("song.wav"), "Export failed - no permission to write in Locked", false },
        };
        for (const auto& r : refused)
        {
            // Skips, for root, a case where the write would succeed.
            if (! r.asRootToo && ::geteuid() == 0)
                continue;
            SCOPED_TRACE (r.target.getFullPathName());
            EXPECT_EQ (exportTo (r.target), r.status);
        }
        // The pipe remains a pipe; the export did not replace it with a file.
        EXPECT_TRUE (bk::isNeitherFileNorFolder (pipe)) << "the pipe is left as it was";
        EXPECT_TRUE (folder.isDirectory());
        ::chmod (locked.getFullPathName().toRawUTF8(), 0700);
        EXPECT_TRUE (wavsIn (locked).isEmpty());
    }

    // Drops the editor sound behind the commands.
    bk::test::live (proc).editorSample = nullptr;
    EXPECT_EQ (exportTo (temp.file ("gone.wav")), juce::String ("Export failed - no sound to export"));
    // A failed export leaves nothing at the target.
    EXPECT_FALSE (temp.file ("gone.wav").exists());
}

TEST_F (SampleCommandsTest, EveryJobAnswersItsAskerOnceAndNeverAfterItHasGone)
{
    install (sine (8000, kRate, 220.0, 0.9f), "Loop", kRate, "/tmp/loop.wav", 0.0f, list ({ 2000, 4000 }));
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.drive = 0.5f; });

    // The same five launches run twice: once with the page alive until they answer, once with it
    // gone first.
    for (const bool stays : { true, false })
    {
        SCOPED_TRACE (stays ? "the asker stays" : "the asker goes before the jobs finish");
        const auto target = temp.file (stays ? "stays.wav" : "goes.wav");
        // Atomic because the counter is shared by the callbacks of every job.
        std::atomic<int> answers { 0 };
        // One generic lambda fits every launcher's callback type.
        const auto count = [&answers] (auto) { ++answers; };
        {
            // Destroyed at the end of this block, before the jobs finish when stays is false.
            bk::MessageThreadLifeline page;
            ASSERT_EQ (cmd::launchPrintFx (proc, page, count), juce::String());
            ASSERT_EQ (cmd::launchSaveToPad (proc, page, count), juce::String());
            ASSERT_EQ (cmd::launchChopsToBank (proc, page, count), juce::String());
            ASSERT_EQ (cmd::launchToSynth (proc, page, count), juce::String());
            cmd::launchExport (proc, target, page, count);
            EXPECT_EQ (answers.load(), 0) << "no answer inside the click";
            if (stays)
            {
                // One answer each from the five launches.
                EXPECT_TRUE (pumpUntil ([&] { return answers.load() == 5; }));
            }
        }
        // Any answer still due would be delivered by now, so a zero count proves none reach a page
        // that has gone.
        proc.backgroundJobs().waitForAll();
        bk::test::drainMessages();
        EXPECT_EQ (answers.load(), stays ? 5 : 0);
        EXPECT_TRUE (target.existsAsFile()) << "the job's work is kept either way";
    }
}

// ---------------------------------------------------------------------------
// Capture
// ---------------------------------------------------------------------------
TEST_F (SampleCommandsTest, ACapturedSineLandsWithItsLength)
{
    // The sample player plays a one-second sine through the main output.
    const double rate = 48000.0;
    // 512-frame blocks at 48 kHz.
    proc.prepareToPlay (rate, 512);
    // These settings, with a root of 60 matching the note sent below, let the note play the editor
    // sound.
    live (proc).idea.midiMode = 0;
    live (proc).idea.midiFocus = 3;
    live (proc).sampleEdit.keyMode = 1;
    live (proc).sampleEdit.root = 60.0f;
    install (sine ((int) rate, rate, 440.0, 0.5f), "Tone", rate);
    // Only the capture's own undo entry is counted.
    live (proc).undoStack.clear();

    EXPECT_EQ (cmd::startCapture (proc), juce::String ("CAPTURING the master out - play something, then hit STOP REC"));
    juce::AudioBuffer<float> out (2, 512);
    // 200 × 512 = 102400 frames, about 2.13 s at 48 kHz, so the one-second tone ends well before
    // the capture stops.
    for (int b = 0; b < 200; ++b) // about 2.1 s
    {
        juce::MidiBuffer midi;
        // One note on at the very start of the first block.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
        // Output is cleared each block, so only what the processor writes is captured.
        out.clear();
        proc.processBlock (out, midi);
    }

    const auto landed = cmd::stopCapture (proc);
    ASSERT_TRUE (landed.soundChanged);
    EXPECT_TRUE (landed.resetView);
    const int n = sound().getNumSamples();
    // The capture keeps nearly all of the 48000 tone frames but stops short of 1.25 s, so trailing
    // silence was cut.
    EXPECT_GE (n, (int) rate - 64) << "the whole tone";
    EXPECT_LT (n, (int) (rate * 1.25)) << "the silence after it trimmed";
    EXPECT_GT (sound().getMagnitude (0, 0, n), 0.1f);
    // The length in seconds to two decimals.
    EXPECT_EQ (landed.status, "Capture landed in the editor - " + juce::String (n / rate, 2) + "s");
    EXPECT_EQ (edit().name, juce::String ("Capture"));
    EXPECT_EQ (edit().chops.size(), 23);
    ASSERT_EQ (live (proc).undoStack.size(), 1u);
    // The undo entry describes the sound the capture replaced.
    EXPECT_EQ (live (proc).undoStack.back().settings.name, juce::String ("Tone"));

    // Again at once: a fresh recording from frame 0, too short to land.
    cmd::startCapture (proc);
    // A new capture restarts its write position at frame 0.
    EXPECT_EQ (bk::test::internals (proc).capturePos.load(), 0);
    juce::MidiBuffer none;
    proc.processBlock (out, none);
    const auto* before = proc.readEditorSound().get();
    // A capture with no sound behind it is refused and leaves the editor sound in place.
    EXPECT_EQ (cmd::stopCapture (proc).status, juce::String ("Nothing captured - the output was silent"));
    EXPECT_EQ (proc.readEditorSound().get(), before);
    // pollCapture has nothing left to land after the manual stop.
    EXPECT_TRUE (cmd::pollCapture (proc).status.isEmpty()) << "a capture stopped by hand is not landed twice";
}

TEST_F (SampleCommandsTest, ACaptureThatFilledItsBufferLandsFromTheProcessorsState)
{
    // At 8 kHz the 60 s buffer fills after 938 blocks of 512.
    proc.prepareToPlay (8000.0, 512);
    // A short sound to replace, at the capture's rate.
    install (ramp (100), "Before", 8000.0);
    // With no capture run, polling lands nothing.
    EXPECT_TRUE (cmd::pollCapture (proc).status.isEmpty()) << "nothing to land before a capture";

    cmd::startCapture (proc);
    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer none;
    int blocks = 0;
    // The 2000-block bound only guards against a capture that never stops.
    while (proc.isCapturing() && blocks < 2000)
    {
        out.clear();
        proc.processBlock (out, none);
        ++blocks;
    }
    ASSERT_FALSE (proc.isCapturing()) << "the audio thread stopped it";
    // 60 s at 8 kHz is 480000 frames; 480000 / 512 = 937.5, so the buffer fills during block 938.
    EXPECT_EQ (blocks, 938);

    // Whatever a button shows (the page may have been closed and opened
    // again meanwhile), the next poll lands it: silence lands as 50 ms.
    const auto landed = cmd::pollCapture (proc);
    EXPECT_EQ (landed.status, juce::String ("Capture landed in the editor"));
    // 50 ms at 8 kHz is 400 frames.
    EXPECT_EQ (sound().getNumSamples(), 400);
    EXPECT_TRUE (cmd::pollCapture (proc).status.isEmpty()) << "landed once";
}
