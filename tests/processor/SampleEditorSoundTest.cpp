/*
 * Tests the sample editor of the processor. They cover loading a file into the editor sound,
 * installing audio directly, undo and redo, stopping a capture into the editor, exporting WAV
 * files, sending a sound to a synth oscillator, and what other threads see meanwhile. Each test
 * builds a fresh BrakkonAudioProcessor, drives it through its public calls, and inspects its inner
 * state through the live() and internals() accessors. Sounds are tagged by their sample level, so
 * tagOf can tell which sound the editor holds after undo or redo. The capture helper imitates the
 * render callback by writing each block before it moves capturePos past it, and tests that need
 * the capture buffer or the sample player call prepareToPlay first.
 */
#include "processor/BrakkonAudioProcessor.h"
#include "engine/EditWav.h"

#include "engine/SignalAnalysis.h"
#include "support/WavFiles.h"
#include "support/AllocationCounter.h"
#include "support/FileSizeLimit.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

using bk::test::live;

using bk::test::internals;

namespace
{
// Rate for test files and prepareToPlay: 48000 frames are one second, so the 2400 frames that
// recur below are 50 ms.
constexpr double kRate = 48000.0;
// Block size for prepareToPlay and for every block rendered by hand.
constexpr int kBlock = 256;

using Proc = BrakkonAudioProcessor;
using Snapshot = BrakkonAudioProcessor::EditSnapshot;

// A sound told apart by its level: tag on the left, -tag on the right.
juce::AudioBuffer<float> taggedAudio (int frames, float tag, int channels = 2)
{
    // Every frame carries the tag, so the first and the last sample both name the sound; with one
    // channel only the positive tag is written.
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), c == 0 ? tag : -tag, frames);
    return b;
}

// Reads the left channel's first sample of the editor sound, or -999 when there is none; no test
// uses -999 as a tag, so a missing sound fails every comparison instead of matching.
float tagOf (const Proc& p)
{
    return p.readEditorSound() ? p.readEditorSound()->buffer.getSample (0, 0) : -999.0f;
}

// Keeps the values in the order given, unsorted, so an expected list compares equal only if the
// processor stores the same order.
juce::Array<int> markers (std::initializer_list<int> values)
{
    juce::Array<int> a;
    for (auto v : values)
        a.add (v);
    return a;
}

// The 23 inner markers at k/24 of the length, rounded to the nearest frame: 48000 frames give
// 2000, 4000 … 46000, and 44100 frames give 1837.5, rounded to 1838, first.
juce::Array<int> evenSlices (int frames)
{
    juce::Array<int> a;
    for (int k = 1; k <= 23; ++k)
        a.add ((int) std::llround ((double) frames * k / 24.0));
    return a;
}

// What the editor's operations may change, to prove that a refused one did not.
struct EditorView
{
    // Snapshots the editor sound's identity and rate, the edit settings and both history sizes at
    // construction.
    explicit EditorView (const Proc& p)
        : sample (p.readEditorSound().get()), rate (p.readEditorSound().sampleRate()), name (live (p).sampleEdit.name),
          src (live (p).sampleEdit.src), bpm (live (p).sampleEdit.bpm), chops (live (p).sampleEdit.chops),
          undo (live (p).undoStack.size()), redo (live (p).redoStack.size())
    {
    }

    // Compares field by field and labels each failure with what; the sound is compared by address,
    // so even an identical sound installed again counts as a change.
    void expectSameAs (const Proc& p, const char* what) const
    {
        EXPECT_EQ (p.readEditorSound().get(), sample) << what;
        EXPECT_EQ (p.readEditorSound().sampleRate(), rate) << what;
        EXPECT_EQ (live (p).sampleEdit.name, name) << what;
        EXPECT_EQ (live (p).sampleEdit.src, src) << what;
        EXPECT_EQ (live (p).sampleEdit.bpm, bpm) << what;
        EXPECT_EQ (live (p).sampleEdit.chops, chops) << what;
        EXPECT_EQ (live (p).undoStack.size(), undo) << what;
        EXPECT_EQ (live (p).redoStack.size(), redo) << what;
    }

    // Used only for its address and never read through.
    const bk::LoadedSample* sample;
    double rate;
    juce::String name, src;
    float bpm;
    juce::Array<int> chops;
    // Only the history sizes are kept; the entries' contents are not compared.
    size_t undo, redo;
};

// Each test gets its own temporary folder, so file names in one test never collide with another's.
class EditorAudio : public ::testing::Test
{
protected:
    // The processor's parts expect a message thread.
    const juce::ScopedJuceInitialiser_GUI gui;

    // A constant mono WAV file in the test's folder.
    juce::String wav (const juce::String& fileName, double seconds, float level = 0.25f, double rate = kRate)
    {
        // The frame count is seconds × rate, rounded: the 10.0 / kRate seconds used below give
        // exactly 10 frames.
        const auto file = folder.file (fileName);
        EXPECT_TRUE (bk::test::writeConstantWav (file, rate, (int) std::llround (seconds * rate), level));
        return file.getFullPathName();
    }

    // Captures frames of value as the render callback does: each block is
    // written first, then the position moves past it.
    static void capture (Proc& p, int frames, const std::function<float (int, int)>& value)
    {
        // The position is reset before capturing is set, so no reader ever sees capturing with a
        // position left over from before.
        bk::test::internals (p).capturePos.store (0);
        bk::test::internals (p).capturing.store (true);
        // Frames beyond the buffer are dropped, as they would be once the real buffer is full.
        const int size = internals (p).captureBuffer.getNumSamples();
        // With frames 0 the loop never runs and the position stays 0.
        for (int done = 0; done < frames && done < size; done += 512)
        {
            // For 1920 frames the blocks are 512, 512, 512 and 384.
            const int n = juce::jmin (512, frames - done, size - done);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    internals (p).captureBuffer.setSample (c, done + i, value (c, done + i));
            // Stored only after the block is written, so anything read up to capturePos is
            // complete.
            bk::test::internals (p).capturePos.store (done + n);
        }
    }

    // Renders one block of the sample player and returns its peak.
    static float renderPlayer (Proc& p)
    {
        // Cleared first so the peak measures only what render adds.
        juce::AudioBuffer<float> stem (2, kBlock);
        stem.clear();
        live (p).samplePlayer.render (stem, kBlock);
        // getMagnitude over all channels gives the largest absolute sample in the block.
        return stem.getMagnitude (0, kBlock);
    }

    bk::test::TempFolder folder;
};

//==============================================================================
// Loading

TEST_F (EditorAudio, LoadTakesTheTempoFromTheNameElseFromTheLength)
{
    // The expected tempo, or 0 when none should be set.
    struct Case { const char* name; double seconds; float bpm; };
    // The guessed tempos fit four-beat bars: 2 s gives 4 × 60 / 2 = 120, 4 s gives 60, and 6 s as
    // two bars gives 8 × 60 / 6 = 80.
    const Case cases[] = {
        { "Break", 2.0, 120.0f },     // one bar
        { "Hit", 1.0, 0.0f },         // 240 and every longer guess lie above 180
        { "Pad", 4.0, 60.0f },
        { "Long", 6.0, 80.0f },       // two bars
        { "Blip", 0.4, 0.0f },        // too short to guess
        { "Loop 95bpm", 2.0, 95.0f }, // the name wins
    };
    for (const auto& c : cases)
    {
        // A fresh processor per case, so no undo entry or tempo carries over from the last one.
        Proc p;
        const auto path = wav (juce::String (c.name) + ".wav", c.seconds);
        ASSERT_TRUE (p.loadSampleIntoEditor (path, c.name)) << c.name;
        EXPECT_FLOAT_EQ (live (p).sampleEdit.bpm, c.bpm) << c.name;
        EXPECT_EQ (live (p).sampleEdit.name, juce::String (c.name));
        EXPECT_EQ (live (p).sampleEdit.src, path);
        EXPECT_EQ (p.readEditorSound().sampleRate(), kRate);
        ASSERT_NE (p.readEditorSound().get(), nullptr);
        EXPECT_EQ (p.readEditorSound()->path, path);
        EXPECT_EQ (p.readEditorSound()->sampleRate, kRate);
        // The files are mono, yet the loaded sound has two channels.
        EXPECT_EQ (p.readEditorSound()->buffer.getNumChannels(), 2);
        // The file's frame count, unchanged: 0.4 s is 19200 frames.
        EXPECT_EQ (p.readEditorSound()->getLength(), (int) std::llround (c.seconds * kRate));
    }
}

TEST_F (EditorAudio, LoadCutsTwentyFourEvenSlicesAndHandsThemToThePlayerWithTheSound)
{
    Proc p;
    // Prepared so the sample player can render.
    p.prepareToPlay (kRate, kBlock);
    const auto path = wav ("Chops.wav", 1.0);
    // Markers set before the load must be replaced, not kept.
    live (p).sampleEdit.chops = markers ({ 5, 7 });
    ASSERT_TRUE (p.loadSampleIntoEditor (path, "Chops"));

    juce::Array<int> expected;
    // 48000 frames / 24 = 2000, so the 23 markers run from 2000 to 46000.
    for (int m = 2000; m <= 46000; m += 2000)
        expected.add (m);
    EXPECT_EQ (live (p).sampleEdit.chops, expected);

    // The editor works on its own copy: the cached sound stays untouched.
    const auto cached = live (p).engine.cache.get (path);
    ASSERT_NE (cached, nullptr);
    EXPECT_NE (cached.get(), p.readEditorSound().get());
    // Separate sample data as well as separate objects, so edits to the editor sound cannot reach
    // the cached sound.
    EXPECT_NE (cached->buffer.getReadPointer (0), p.readEditorSound()->buffer.getReadPointer (0));

    // Slices 0..23 play on notes 36..59, note 60 finds no slice.
    live (p).samplePlayer.startNote (60, 1.0f);
    EXPECT_EQ (live (p).samplePlayer.sliceHitMask.load(), 0u);
    live (p).samplePlayer.startNote (59, 1.0f);
    // Note 59 is 36 + 23, so only bit 23 is set.
    EXPECT_EQ (live (p).samplePlayer.sliceHitMask.load(), 1u << 23);
    EXPECT_GT (renderPlayer (p), 0.0f);
    // The player plays the editor sound object itself, not a copy.
    EXPECT_EQ (live (p).samplePlayer.current.get(), p.readEditorSound().get());
}

TEST_F (EditorAudio, AFailedLoadChangesNothing)
{
    Proc p;
    const auto good = wav ("Good.wav", 1.0);
    // 10 frames, below the shortest sound the editor takes.
    const auto tiny = wav ("Tiny.wav", 10.0 / kRate);
    const auto text = folder.file ("Text.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    // Without a sound, and then with one.
    for (const bool loaded : { false, true })
    {
        if (loaded)
        {
            ASSERT_TRUE (p.loadSampleIntoEditor (good, "Good"));
            live (p).sampleEdit.chops = markers ({ 10, 20 });
            live (p).sampleEdit.bpm = 77.0f;
        }
        const EditorView before (p);
        // A missing file, a sound too short, a file that is not audio, and an empty path.
        for (const auto& path : { folder.file ("Missing.wav").getFullPathName(), tiny, text.getFullPathName(), juce::String() })
        {
            EXPECT_FALSE (p.loadSampleIntoEditor (path, "Other")) << path;
            // Every refusal is checked against the same snapshot, so a partial change left behind
            // by one path would also show on the next.
            before.expectSameAs (p, path.toRawUTF8());
        }
    }
}

TEST_F (EditorAudio, OnlyALoadOverASoundTakesAnUndoEntry)
{
    Proc p;
    // The first load finds no sound to replace, so nothing is recorded.
    ASSERT_TRUE (p.loadSampleIntoEditor (wav ("First.wav", 1.0, 0.1f), "First"));
    EXPECT_TRUE (live (p).undoStack.empty());
    ASSERT_TRUE (p.loadSampleIntoEditor (wav ("Second.wav", 1.0, 0.2f), "Second"));
    ASSERT_EQ (live (p).undoStack.size(), 1u);
    // The entry holds the replaced sound's settings and audio: level 0.1 marks the first file.
    EXPECT_EQ (live (p).undoStack.back().settings.name, juce::String ("First"));
    EXPECT_FLOAT_EQ (live (p).undoStack.back().audio.getSample (0, 0), 0.1f);
}

//==============================================================================
// Installing

TEST_F (EditorAudio, InstallMakesMonoTwoChannelsAndDropsMarkersNearTheEnd)
{
    Proc p;
    p.prepareToPlay (kRate, kBlock);
    live (p).sampleEdit.bpm = 93.0f;
    // With 1000 frames, 500 and 991 survive while 992 and 995 are dropped as too near the end.
    live (p).sampleEdit.chops = markers ({ 500, 991, 992, 995 });

    juce::AudioBuffer<float> mono (1, 1000);
    for (int i = 0; i < 1000; ++i)
        mono.setSample (0, i, (float) i / 1000.0f);
    // The last argument is true, yet with no sound before it nothing is pushed.
    p.setEditorAudio (std::move (mono), 22050.0, "Ramp", "/x/ramp.wav", true);

    ASSERT_NE (p.readEditorSound().get(), nullptr);
    const auto& b = p.readEditorSound()->buffer;
    ASSERT_EQ (b.getNumChannels(), 2);
    ASSERT_EQ (b.getNumSamples(), 1000);
    // Every 37th frame: each channel holds the mono ramp as given.
    for (int i = 0; i < 1000; i += 37)
    {
        EXPECT_FLOAT_EQ (b.getSample (0, i), (float) i / 1000.0f);
        EXPECT_FLOAT_EQ (b.getSample (1, i), (float) i / 1000.0f);
    }
    EXPECT_EQ (live (p).sampleEdit.chops, markers ({ 500, 991 }));
    // The sound keeps its own 22050 Hz rather than the prepared 48000 Hz.
    EXPECT_EQ (p.readEditorSound().sampleRate(), 22050.0);
    EXPECT_EQ (p.readEditorSound()->sampleRate, 22050.0);
    EXPECT_EQ (live (p).sampleEdit.name, juce::String ("Ramp"));
    EXPECT_EQ (live (p).sampleEdit.src, juce::String ("/x/ramp.wav"));
    EXPECT_EQ (p.readEditorSound()->path, juce::String ("/x/ramp.wav"));
    EXPECT_FLOAT_EQ (live (p).sampleEdit.bpm, 93.0f);
    EXPECT_TRUE (live (p).undoStack.empty()); // there was nothing to record

    // Rendering lets the player take over the newly installed sound.
    renderPlayer (p);
    EXPECT_EQ (live (p).samplePlayer.current.get(), p.readEditorSound().get());

    // Fifteen frames are ignored, undo push included.
    const EditorView before (p);
    // 15 frames lie under the minimum, so nothing changes, undo push included.
    p.setEditorAudio (taggedAudio (15, 0.5f), kRate, "Short", "", true);
    before.expectSameAs (p, "15 frames");
}

//==============================================================================
// Undo and redo

TEST_F (EditorAudio, HistoriesKeepTheTwentyNewestSoundsAndWalkBothWays)
{
    Proc p;
    // 25 installs: the first has nothing to replace, so 24 sounds (0..23) are pushed and the depth
    // of 20 keeps 4..23.
    for (int k = 0; k < 25; ++k)
        p.setEditorAudio (taggedAudio (64, (float) k), kRate, "Take " + juce::String (k), "", true);

    // Sounds 0..23 were recorded; the four oldest fell off.
    ASSERT_EQ (live (p).undoStack.size(), 20u);
    // The front holds the oldest surviving entry, the back the newest.
    EXPECT_FLOAT_EQ (live (p).undoStack.front().audio.getSample (0, 0), 4.0f);
    EXPECT_FLOAT_EQ (live (p).undoStack.back().audio.getSample (0, 0), 23.0f);
    EXPECT_TRUE (live (p).redoStack.empty());

    // Each undo restores the next older sound and its name; after 20 undos the editor holds sound
    // 4.
    for (int k = 23; k >= 4; --k)
    {
        ASSERT_TRUE (p.undoEdit());
        EXPECT_FLOAT_EQ (tagOf (p), (float) k);
        EXPECT_EQ (live (p).sampleEdit.name, "Take " + juce::String (k));
    }
    // An empty undo history refuses and leaves the sound where it is.
    EXPECT_FALSE (p.undoEdit());
    EXPECT_FLOAT_EQ (tagOf (p), 4.0f);
    // Each undo moved the sound it replaced onto the redo history.
    EXPECT_EQ (live (p).redoStack.size(), 20u);

    // Redo walks forward again from 5 to the last install, 24.
    for (int k = 5; k <= 24; ++k)
    {
        ASSERT_TRUE (p.redoEdit());
        EXPECT_FLOAT_EQ (tagOf (p), (float) k);
    }
    EXPECT_FALSE (p.redoEdit());
    // The 20 redos refilled the undo history to its depth.
    EXPECT_EQ (live (p).undoStack.size(), 20u);

    // A new recorded change ends the redo chain.
    ASSERT_TRUE (p.undoEdit());
    ASSERT_TRUE (p.undoEdit());
    // Two undos leave two entries to redo.
    EXPECT_EQ (live (p).redoStack.size(), 2u);
    p.setEditorAudio (taggedAudio (64, 99.0f), kRate, "New", "", true);
    // A recorded install clears the redo history.
    EXPECT_TRUE (live (p).redoStack.empty());
    EXPECT_FALSE (p.redoEdit());
}

TEST_F (EditorAudio, UndoAndRedoBringBackRateSourceTempoAndMarkers)
{
    Proc p;
    p.prepareToPlay (kRate, kBlock);
    // Two rates and two tempos taken from the file names, so the test shows which one each step
    // restores.
    const auto pathA = wav ("A 100bpm.wav", 1.0, 0.1f, 48000.0);
    const auto pathB = wav ("B 90bpm.wav", 1.0, 0.2f, 44100.0);
    ASSERT_TRUE (p.loadSampleIntoEditor (pathA, "A 100bpm"));
    // Markers set after A is loaded must travel into the entry recorded when B replaces A.
    live (p).sampleEdit.chops = markers ({ 1000, 3000 });
    ASSERT_TRUE (p.loadSampleIntoEditor (pathB, "B 90bpm"));

    auto expectSound = [&p] (float tag, double rate, const juce::String& path, const juce::String& name, float bpm,
                             const juce::Array<int>& chops)
    {
        EXPECT_FLOAT_EQ (tagOf (p), tag);
        EXPECT_EQ (p.readEditorSound().sampleRate(), rate);
        EXPECT_EQ (p.readEditorSound()->sampleRate, rate);
        EXPECT_EQ (p.readEditorSound()->path, path);
        EXPECT_EQ (live (p).sampleEdit.src, path);
        EXPECT_EQ (live (p).sampleEdit.name, name);
        EXPECT_FLOAT_EQ (live (p).sampleEdit.bpm, bpm);
        EXPECT_EQ (live (p).sampleEdit.chops, chops);
        renderPlayer (p);
        EXPECT_EQ (live (p).samplePlayer.current.get(), p.readEditorSound().get());
    };

    ASSERT_TRUE (p.undoEdit());
    expectSound (0.1f, 48000.0, pathA, "A 100bpm", 100.0f, markers ({ 1000, 3000 }));
    ASSERT_TRUE (p.redoEdit());
    // Redo brings back B's even markers: one second at 44100 Hz is 44100 frames.
    expectSound (0.2f, 44100.0, pathB, "B 90bpm", 90.0f, evenSlices (44100));
    ASSERT_TRUE (p.undoEdit());
    expectSound (0.1f, 48000.0, pathA, "A 100bpm", 100.0f, markers ({ 1000, 3000 }));
}

//==============================================================================
// Capture

TEST_F (EditorAudio, CaptureTrimsItsSilentTailButNeverBelowFiftyMilliseconds)
{
    struct Case
    {
        const char* what;
        int frames;
        std::function<float (int, int)> value;
        int expectedLength; // 0: refused
    };
    // Frames in one second.
    const int s = (int) kRate;
    // 1920 frames is 40 ms, under the 2400-frame minimum, so it is refused. Ten seconds of silence
    // shrink to 2400 frames. A tail of ±0.0007 is trimmed like silence, but a tail loud on one
    // channel keeps all of it, and silence at the start is never trimmed.
    const Case cases[] = {
        { "40 ms", 1920, [] (int, int) { return 0.25f; }, 0 },
        { "10 s ending in 3 s of silence", 10 * s, [s] (int, int i) { return i < 7 * s ? 0.25f : 0.0f; }, 7 * s },
        { "10 s of silence", 10 * s, [] (int, int) { return 0.0f; }, 2400 },
        { "tail quiet on both sides", 2 * s, [s] (int c, int i) { return i < s ? 0.25f : (c == 0 ? 0.0007f : -0.0007f); }, s },
        { "tail audible on one side", 2 * s, [s] (int c, int i) { return i < s || c == 1 ? 0.25f : 0.0f; }, 2 * s },
        { "leading silence stays", 2 * s, [s] (int, int i) { return i < s ? 0.0f : 0.25f; }, 2 * s },
        { "exactly the minimum", 2400, [] (int, int) { return 0.25f; }, 2400 },
    };
    for (const auto& c : cases)
    {
        Proc p;
        p.prepareToPlay (kRate, kBlock);
        // The engine tempo becomes the captured sound's tempo.
        live (p).engine.bpm.store (97.5);
        capture (p, c.frames, c.value);
        const bool kept = p.stopCaptureIntoEditor();
        EXPECT_FALSE (p.isCapturing()) << c.what;
        // Kept exactly when the case expects a length.
        ASSERT_EQ (kept, c.expectedLength > 0) << c.what;
        if (! kept)
        {
            EXPECT_EQ (p.readEditorSound().get(), nullptr) << c.what;
            continue;
        }
        ASSERT_EQ (p.readEditorSound()->getLength(), c.expectedLength) << c.what;
        ASSERT_EQ (p.readEditorSound()->buffer.getNumChannels(), 2);
        // Every 997th frame on both channels equals what was captured, so the sound is the
        // buffer's start, unshifted.
        for (int i = 0; i < c.expectedLength; i += 997)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (p.readEditorSound()->buffer.getSample (ch, i), c.value (ch, i)) << c.what << " frame " << i;
        EXPECT_EQ (live (p).sampleEdit.name, juce::String ("Capture"));
        EXPECT_TRUE (live (p).sampleEdit.src.isEmpty());
        EXPECT_TRUE (p.readEditorSound()->path.isEmpty());
        EXPECT_FLOAT_EQ (live (p).sampleEdit.bpm, 97.5f);
        EXPECT_EQ (p.readEditorSound().sampleRate(), kRate);
        // The markers are spread evenly over the trimmed length, not the captured one.
        EXPECT_EQ (live (p).sampleEdit.chops, evenSlices (c.expectedLength)) << c.what;
    }
}

TEST_F (EditorAudio, CaptureKeepsTheReplacedSoundWithItsMarkersAndTempoInTheUndoEntry)
{
    Proc p;
    p.prepareToPlay (kRate, kBlock);
    const auto path = wav ("Before.wav", 1.0, 0.1f);
    ASSERT_TRUE (p.loadSampleIntoEditor (path, "Before"));
    live (p).sampleEdit.chops = markers ({ 100, 200 });
    live (p).sampleEdit.bpm = 88.0f;
    // Installing and then undoing leaves one redo entry for the capture to clear.
    p.setEditorAudio (taggedAudio (48000, 0.3f), kRate, "Edited", path, true); // redo chain to be ended
    ASSERT_TRUE (p.undoEdit());
    ASSERT_EQ (live (p).redoStack.size(), 1u);
    // The size before the capture, to prove that it pushes exactly one entry.
    const auto undoBefore = live (p).undoStack.size();

    capture (p, 24000, [] (int, int) { return 0.5f; });
    ASSERT_TRUE (p.stopCaptureIntoEditor());

    ASSERT_EQ (live (p).undoStack.size(), undoBefore + 1);
    EXPECT_TRUE (live (p).redoStack.empty());
    const auto& entry = live (p).undoStack.back();
    // The entry holds the markers, tempo and source of the sound the capture replaced.
    EXPECT_EQ (entry.settings.chops, markers ({ 100, 200 }));
    EXPECT_FLOAT_EQ (entry.settings.bpm, 88.0f);
    EXPECT_EQ (entry.settings.src, path);

    ASSERT_TRUE (p.undoEdit());
    EXPECT_FLOAT_EQ (tagOf (p), 0.1f);
    EXPECT_EQ (live (p).sampleEdit.chops, markers ({ 100, 200 }));
    EXPECT_FLOAT_EQ (live (p).sampleEdit.bpm, 88.0f);
    EXPECT_EQ (live (p).sampleEdit.src, path);
    EXPECT_EQ (live (p).sampleEdit.name, juce::String ("Before"));
}

TEST_F (EditorAudio, ACaptureTooShortOrOnAnUnpreparedProcessorChangesNothing)
{
    {
        // Never prepared: there is no capture buffer to read from.
        Proc p;
        // A position far past the end, with no prepared buffer behind it.
        bk::test::internals (p).capturePos.store (100000);
        bk::test::internals (p).capturing.store (true);
        const EditorView before (p);
        EXPECT_FALSE (p.stopCaptureIntoEditor());
        EXPECT_FALSE (p.isCapturing());
        before.expectSameAs (p, "unprepared");
        EXPECT_EQ (p.readEditorSound().get(), nullptr);
    }
    {
        Proc p;
        p.prepareToPlay (kRate, kBlock);
        ASSERT_TRUE (p.loadSampleIntoEditor (wav ("Kept.wav", 1.0), "Kept"));
        live (p).sampleEdit.chops = markers ({ 300 });
        live (p).sampleEdit.bpm = 111.0f;
        p.setEditorAudio (taggedAudio (4800, 0.7f), kRate, "Kept 2", "", true);
        // Leaves one redo entry that a refused capture must keep.
        ASSERT_TRUE (p.undoEdit()); // leaves one redo entry
        const EditorView before (p);

        // 0, 1 and 2399 frames, all under the 2400-frame minimum.
        for (const int frames : { 0, 1, 2399 })
        {
            capture (p, frames, [] (int, int) { return 0.5f; });
            EXPECT_FALSE (p.stopCaptureIntoEditor()) << frames;
            before.expectSameAs (p, "short capture");
        }
        // Stopping twice finds nothing new either.
        EXPECT_FALSE (p.stopCaptureIntoEditor());
        before.expectSameAs (p, "stopped again");
    }
}

TEST_F (EditorAudio, ReprepareMidCaptureNeverReadsPastTheBuffer)
{
    {
        // A new rate replaces the buffer: the capture so far is gone.
        Proc p;
        p.prepareToPlay (kRate, kBlock);
        capture (p, 2 * (int) kRate, [] (int, int) { return 0.25f; });
        // A new rate replaces the capture buffer, so the capture ends and the position goes back
        // to 0.
        p.prepareToPlay (22050.0, kBlock);
        EXPECT_FALSE (p.isCapturing());
        EXPECT_EQ (bk::test::internals (p).capturePos.load(), 0);
        const EditorView before (p);
        EXPECT_FALSE (p.stopCaptureIntoEditor());
        before.expectSameAs (p, "after a new rate");
    }
    {
        // The same shape again keeps the running capture.
        Proc p;
        p.prepareToPlay (kRate, kBlock);
        capture (p, (int) kRate, [] (int, int) { return 0.25f; });
        // The same rate and block size keep the buffer and the capture running.
        p.prepareToPlay (kRate, kBlock);
        EXPECT_TRUE (p.isCapturing());
        ASSERT_TRUE (p.stopCaptureIntoEditor());
        // The full second captured before the second prepare is kept.
        EXPECT_EQ (p.readEditorSound()->getLength(), (int) kRate);
    }
    {
        // A position beyond the buffer (left from a larger one) is cut to it.
        Proc p;
        p.prepareToPlay (8000.0, kBlock);
        const int size = internals (p).captureBuffer.getNumSamples();
        // The buffer holds captureSeconds at the prepared rate.
        ASSERT_EQ (size, 8000 * Proc::captureSeconds);
        capture (p, size, [] (int, int) { return 0.25f; });
        // A position past the end is clamped, so the sound ends at the buffer's size.
        bk::test::internals (p).capturePos.store (size + 100000);
        ASSERT_TRUE (p.stopCaptureIntoEditor());
        EXPECT_EQ (p.readEditorSound()->getLength(), size);
    }
}

TEST_F (EditorAudio, StoppingWhileTheRenderCallbackCapturesKeepsOnlyCompleteFrames)
{
    Proc p;
    p.prepareToPlay (8000.0, kBlock);
    const int size = internals (p).captureBuffer.getNumSamples();
    // A pattern of period 9 with a sign for each channel: a torn or shifted frame cannot match its
    // expected value.
    auto value = [] (int channel, int frame) { return (channel == 0 ? 0.1f : -0.1f) * (float) (1 + frame % 9); };

    bk::test::internals (p).capturePos.store (0);
    bk::test::internals (p).capturing.store (true);

    // What the render callback does while capturing: a block into the buffer
    // from the position on, then the position past it; full: capture ends.
    std::thread render ([&]
    {
        juce::AudioBuffer<float> main (2, kBlock);
        // Copies each block and only then advances the position; when the buffer is full it ends
        // the capture itself.
        while (p.isCapturing())
        {
            const int pos = bk::test::internals (p).capturePos.load();
            // The last block is shortened to what is left in the buffer.
            const int n = juce::jmin (kBlock, size - pos);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    main.setSample (c, i, value (c, pos + i));
            for (int c = 0; c < 2; ++c)
                internals (p).captureBuffer.copyFrom (c, pos, main, c, 0, n);
            bk::test::internals (p).capturePos.store (pos + n);
            if (pos + n >= size)
                bk::test::internals (p).capturing.store (false);
        }
    });

    // Waits for at least 4000 frames, half a second at 8000 Hz, unless the capture has already
    // ended.
    while (bk::test::internals (p).capturePos.load() < 4000 && p.isCapturing())
        std::this_thread::yield();
    // Stops from this thread while the render thread may still be writing.
    const bool kept = p.stopCaptureIntoEditor();
    render.join();

    ASSERT_TRUE (kept);
    const auto& b = p.readEditorSound()->buffer;
    // The position had reached 4000 before the stop, so at least that much is kept.
    ASSERT_GE (b.getNumSamples(), 4000);
    ASSERT_LE (b.getNumSamples(), size);
    // Every frame is compared exactly, so a frame read before it was written fails.
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (b.getSample (c, i), value (c, i)) << "frame " << i;
}

//==============================================================================
// WAV export

// Every entry of a folder, hidden ones included, sorted.
juce::StringArray fileNamesIn (const juce::File& dir)
{
    juce::StringArray names;
    // The "*" pattern lists hidden entries too, so a leftover temporary file would show.
    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    // A case-sensitive sort, matching the order of the expected list below.
    names.sort (false);
    return names;
}

TEST_F (EditorAudio, WavExportNamesFilesWithoutEverOverwriting)
{
    // Data/Customs does not exist yet, so the first export has to create it.
    const auto dir = folder.file ("Data").getChildFile ("Customs");
    const auto audio = taggedAudio (1000, 0.5f);
    struct Case { const char* name; const char* file; };
    // Export names drop characters such as # and /. A name with nothing left, or an empty one,
    // becomes Flip, while spaces alone give SV_.wav. "Kick 1a" collides with the cleaned "Kick
    // #1/a" and takes (3), since a name already taken is numbered from (2).
    const Case cases[] = {
        { "Kick #1/a", "SV_Kick 1a.wav" },
        { "#%&!", "SV_Flip.wav" },
        { "", "SV_Flip(2).wav" },
        { "   ", "SV_.wav" },
        { "  Snare_2-b ", "SV_Snare_2-b.wav" },
        { "Kick #1/a", "SV_Kick 1a(2).wav" },
        { "Kick 1a", "SV_Kick 1a(3).wav" },
        { "#%&!", "SV_Flip(3).wav" },
    };
    for (const auto& c : cases)
    {
        const auto file = bk::writeEditWav (audio, kRate, dir, c.name);
        EXPECT_EQ (file, dir.getChildFile (c.file)) << c.name;
        EXPECT_TRUE (file.existsAsFile()) << c.name;
    }

    // A folder in the way of the name is passed over like a file.
    ASSERT_TRUE (dir.getChildFile ("SV_Hat.wav").createDirectory());
    // A directory named SV_Hat.wav blocks the name like a file does.
    EXPECT_EQ (bk::writeEditWav (audio, kRate, dir, "Hat"), dir.getChildFile ("SV_Hat(2).wav"));

    // Nothing but the written files (and that folder) are left, no temporary ones.
    EXPECT_EQ (fileNamesIn (dir),
               juce::StringArray ({ "SV_.wav", "SV_Flip(2).wav", "SV_Flip(3).wav", "SV_Flip.wav", "SV_Hat(2).wav", "SV_Hat.wav",
                                    "SV_Kick 1a(2).wav", "SV_Kick 1a(3).wav", "SV_Kick 1a.wav", "SV_Snare_2-b.wav" }));
}

TEST_F (EditorAudio, WavExportWritesTwentyFourBitStereoAtTheSoundsRate)
{
    struct Case { int channels; double rate; };
    // One stereo case and one mono case at different rates.
    for (const auto c : { Case { 2, 44100.0 }, Case { 1, 96000.0 } })
    {
        juce::AudioBuffer<float> audio (c.channels, 5000);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 5000; ++i)
                audio.setSample (ch, i, (ch == 0 ? 0.5f : -0.25f) * std::sin ((float) i * 0.01f));

        const auto file = bk::writeEditWav (audio, c.rate, folder.dir, "Form " + juce::String (c.channels));
        ASSERT_TRUE (file.existsAsFile());

        juce::WavAudioFormat wavFormat;
        // true lets the reader delete the stream if opening fails.
        std::unique_ptr<juce::AudioFormatReader> reader (wavFormat.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        // Mono comes out as two channels too.
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->sampleRate, c.rate);
        ASSERT_EQ (reader->lengthInSamples, 5000);
        // No metadata is written.
        EXPECT_TRUE (reader->metadataValues.getAllKeys().isEmpty());

        juce::AudioBuffer<float> back (2, 5000);
        ASSERT_TRUE (reader->read (&back, 0, 5000, 0, true, true));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 5000; ++i)
                ASSERT_NEAR (back.getSample (ch, i), audio.getSample (juce::jmin (ch, c.channels - 1), i), 1.0e-6)
                    << ch << " " << i;
    }
}

using bk::test::FileSizeLimit;

TEST_F (EditorAudio, AFailedWavExportIsReportedAndLeavesNoFile)
{
    // Two seconds of stereo: 48000 × 2 × 2 channels × 3 bytes is about 576000 bytes at 24 bits.
    const auto audio = taggedAudio ((int) kRate * 2, 0.5f);

    {
        SCOPED_TRACE ("too short");
        const auto dir = folder.file ("Short");
        // 15 frames are refused before the folder is ever created.
        EXPECT_EQ (bk::writeEditWav (taggedAudio (15, 0.5f), kRate, dir, "x"), juce::File());
        EXPECT_FALSE (dir.exists());
    }
    {
        SCOPED_TRACE ("no usable rate");
        const auto dir = folder.file ("Rate");
        // Rate 0 is refused; an absent folder also lists as empty.
        EXPECT_EQ (bk::writeEditWav (audio, 0.0, dir, "x"), juce::File());
        EXPECT_TRUE (fileNamesIn (dir).isEmpty());
    }
    {
        SCOPED_TRACE ("a file where the folder should be");
        const auto notADir = folder.file ("Plain");
        ASSERT_TRUE (notADir.replaceWithText ("keep me"));
        EXPECT_EQ (bk::writeEditWav (audio, kRate, notADir, "x"), juce::File());
        // The file that stood in the folder's place keeps its content.
        EXPECT_EQ (notADir.loadFileAsString(), juce::String ("keep me"));
    }
    {
        SCOPED_TRACE ("disk full");
        const auto dir = folder.file ("Full");
        ASSERT_TRUE (dir.createDirectory());
        juce::File written;
        {
            // 64 KiB is far below the roughly 576000 bytes needed, so the write fails partway; the
            // limit ends with this block.
            const FileSizeLimit limit (64 * 1024);
            written = bk::writeEditWav (audio, kRate, dir, "Big");
        }
        EXPECT_EQ (written, juce::File());
        // The partly written file is removed, not left behind.
        EXPECT_TRUE (fileNamesIn (dir).isEmpty()) << fileNamesIn (dir).joinIntoString (", ");

        // The same write goes through once there is room.
        EXPECT_EQ (bk::writeEditWav (audio, kRate, dir, "Big"), dir.getChildFile ("SV_Big.wav"));
    }
    // Skipped for the superuser, for whom the read-only folder would not block the write.
    if (geteuid() != 0) // the superuser writes anywhere
    {
        SCOPED_TRACE ("no permission");
        const auto dir = folder.file ("Locked");
        ASSERT_TRUE (dir.createDirectory());
        ASSERT_TRUE (dir.setReadOnly (true));
        EXPECT_EQ (bk::writeEditWav (audio, kRate, dir, "x"), juce::File());
        // Made writable again before the folder is listed.
        dir.setReadOnly (false);
        EXPECT_TRUE (fileNamesIn (dir).isEmpty());
    }
}

//==============================================================================
// Sending a sound to the synth

double midiOf (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
// The inverse of midiOf: note 69 is 440 Hz, and each 12 notes double the frequency.
double hzOf (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

TEST_F (EditorAudio, SendingToTheSynthWritesTheOscillatorWithTheDetectedRoot)
{
    const auto tone = folder.file ("Tone.wav");
    // One second of sine at note 61.3, between two semitones, so only a fine detection lands
    // within 0.1.
    ASSERT_TRUE (bk::test::writeSineWav (tone, kRate, (int) kRate, hzOf (61.3)));
    const auto flat = wav ("Flat.wav", 1.0, 0.0f);
    const auto junk = folder.file ("Junk.wav");
    ASSERT_TRUE (junk.replaceWithText ("not audio"));

    struct Case { int index; int slot; juce::String path; float lvlBefore; float lvlAfter; float rootBefore; double root; };
    // Index 0 and 2 go to the slot of that number, while 7 and -1 go to slot 3. A level of 0 or
    // 0.001 becomes 0.8, and 0.5 or 0.3 stays. A flat file sets root 60, and a junk file leaves
    // the root as it was.
    const Case cases[] = {
        { 0, 0, tone.getFullPathName(), 0.5f, 0.5f, 60.0f, 61.3 },
        { 2, 2, tone.getFullPathName(), 0.0f, 0.8f, 60.0f, 61.3 },
        { 7, 3, flat, 0.001f, 0.8f, 72.0f, 60.0 },           // no fundamental: 60
        { -1, 3, junk.getFullPathName(), 0.3f, 0.3f, 55.5f, 55.5 }, // does not decode: root stays
    };
    for (const auto& c : cases)
    {
        Proc p;
        p.prepareToPlay (kRate, kBlock);
        for (auto& o : live (p).synthPatch.osc)
            o.root = c.rootBefore;
        live (p).synthPatch.osc[(size_t) c.slot].lvl = c.lvlBefore;
        // A copy of the patch, to prove every other slot is left as it was.
        const auto untouched = live (p).synthPatch;

        p.sendSampleToSynth (c.index, c.path, "Sent");

        for (int k = 0; k < 4; ++k)
        {
            const auto& o = live (p).synthPatch.osc[(size_t) k];
            if (k != c.slot)
            {
                // The other slots are compared through their trees, so any field that changed
                // there shows.
                EXPECT_EQ (o.toTree (k).isEquivalentTo (untouched.osc[(size_t) k].toTree (k)), true) << c.index << " " << k;
                continue;
            }
            EXPECT_EQ (o.wave, bk::synthdsp::waveSample) << c.index;
            EXPECT_EQ (o.path, c.path);
            EXPECT_EQ (o.sname, juce::String ("Sent"));
            EXPECT_FLOAT_EQ (o.lvl, c.lvlAfter) << c.index;
            // Within 0.1 semitone of the written pitch.
            EXPECT_NEAR (o.root, c.root, 0.1) << c.index;
        }
    }
}

TEST_F (EditorAudio, TheSynthPlaysTheSentSoundAtItsPitch)
{
    const auto tone = folder.file ("Tone400.wav");
    ASSERT_TRUE (bk::test::writeSineWav (tone, kRate, 2 * (int) kRate, 400.0));

    Proc p;
    p.prepareToPlay (kRate, kBlock);
    auto& patch = live (p).synthPatch;
    // All levels zeroed; sending raises slot 1's, as the 0 to 0.8 case above shows, so only the
    // sent sound sounds.
    for (auto& o : patch.osc)
        o.lvl = 0.0f;
    // The whole sound loops, so the note lasts through every rendered block.
    patch.osc[1].loopS = 0.0f;
    patch.osc[1].loopE = 1.0f;
    // An open filter without key tracking or filter envelope, and an amp envelope that starts at
    // once and holds at 1, so the tone passes unchanged.
    patch.cut = 18000.0f;
    patch.ktrk = 0.0f;
    patch.aA = 0.0f;
    patch.aD = 0.0f;
    patch.aS = 1.0f;
    patch.fA = 0.0f;
    patch.fD = 0.0f;
    patch.fS = 0.0f;

    p.sendSampleToSynth (1, tone.getFullPathName(), "Tone");
    // midiOf(400) = 69 + 12 × log2(400 / 440) ≈ 67.35.
    ASSERT_NEAR (patch.osc[1].root, midiOf (400.0), 0.1);

    // An octave above the true root plays 800 Hz, so the stored root is what tunes it.
    live (p).synth.noteOn (juce::roundToInt (midiOf (400.0)) + 12, 1.0f);
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, kBlock);
    // 2^15 = 32768 frames, about 0.68 s at 48 kHz.
    for (int done = 0; done < (1 << 15); done += kBlock)
    {
        block.clear();
        live (p).synth.process (block, kBlock, 120.0);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + kBlock);
    }
    float peak = 0.0f;
    for (auto v : out)
        peak = std::max (peak, std::abs (v));
    ASSERT_GT (peak, 0.01f);
    // 400 × 2^((79 − 67.35) / 12) ≈ 784 Hz; the 0.3 % tolerance is about 2.4 Hz.
    const double expected = 400.0 * std::pow (2.0, (juce::roundToInt (midiOf (400.0)) + 12 - patch.osc[1].root) / 12.0);
    // The peak is searched between 50 and 5000 Hz.
    EXPECT_NEAR (bk::test::peakFrequency (out.data(), (int) out.size(), kRate, 50.0, 5000.0), expected, expected * 0.003);
}

//==============================================================================
// The audio thread's side

TEST_F (EditorAudio, TakingOverANewEditorSoundNeitherAllocatesNorFreesOnTheAudioThread)
{
    Proc p;
    p.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> stem (2, kBlock);

    for (int round = 0; round < 8; ++round)
    {
        // The install runs outside the allocation scope; only the player's side is counted.
        p.setEditorAudio (taggedAudio (4800, 0.1f * (float) (round + 1)), kRate, "Take", "", true);
        live (p).sampleEdit.chops = markers ({ 1200, 2400, 3600 });
        // The new markers are handed to the player before it renders.
        live (p).samplePlayer.publishChops();

        // Counts only this thread's allocations within the scope, so the first render after an
        // install must take the new sound without allocating or freeing.
        const bk::test::AllocationScope audioThread;
        for (int b = 0; b < 4; ++b)
        {
            // Notes 36 to 39, the first four slices.
            live (p).samplePlayer.startNote (36 + (b % 4), 1.0f);
            stem.clear();
            live (p).samplePlayer.render (stem, kBlock);
        }
        EXPECT_EQ (audioThread.allocations(), 0u) << round;
        EXPECT_EQ (audioThread.deallocations(), 0u) << round;
    }
    EXPECT_EQ (live (p).samplePlayer.current.get(), p.readEditorSound().get());
}

// The window reads the editor sound while another thread installs new ones
// (a host restoring a state does so on its own thread): every read is one
// whole sound with its own rate, and a sound held across installs stays as
// it was.
TEST_F (EditorAudio, ASoundReadWhileAnotherThreadInstallsNewOnesIsWholeWithItsOwnRate)
{
    Proc p;
    // Installed with false, so nothing is recorded; held keeps the first sound alive throughout.
    p.setEditorAudio (taggedAudio (1000, 0.5f), 44100.0, "First", "", false);
    const auto held = p.readEditorSound();

    // Sound i is 500 + i frames long, tagged i / 1000, at 48 kHz when i is
    // even and 22.05 kHz when it is odd.
    constexpr int installs = 400;
    // Set by the installer after its last install.
    std::atomic<bool> done { false };
    std::thread installer ([&]
    {
        for (int i = 1; i <= installs; ++i)
            p.setEditorAudio (taggedAudio (500 + i, (float) i / 1000.0f), i % 2 == 0 ? 48000.0 : 22050.0, "Edit", "", false);
        done = true;
    });

    int reads = 0;
    juce::StringArray faults;
    // At least 10 reads, even if the installer finishes first.
    while (! done.load() || reads < 10)
    {
        const auto sound = p.readEditorSound();
        ++reads;
        if (! sound)
        {
            faults.add ("no sound");
            continue;
        }
        const auto& buffer = sound->buffer;
        const float tag = buffer.getSample (0, 0);
        // The held sound is known by its address, since its tag 0.5 would read as install 500; any
        // other tag × 1000 gives back i.
        const int i = sound == held ? 0 : juce::roundToInt (tag * 1000.0f);
        const int frames = i == 0 ? 1000 : 500 + i;
        const double rate = i == 0 ? 44100.0 : (i % 2 == 0 ? 48000.0 : 22050.0);
        // Length, channels, both rates and the last frame's tags must all belong to the same
        // install.
        if (sound.length() != frames || buffer.getNumChannels() != 2 || sound.sampleRate() != rate
            || sound->sampleRate != rate || buffer.getSample (0, frames - 1) != tag || buffer.getSample (1, frames - 1) != -tag)
            faults.add ("read " + juce::String (reads) + ": " + juce::String (sound.length()) + " frames at "
                        + juce::String (sound.sampleRate()) + " tagged " + juce::String (tag));
    }
    installer.join();

    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
    // The last install, 400, is even: 900 frames at 48000 Hz.
    EXPECT_EQ (p.readEditorSound().length(), 500 + installs);
    EXPECT_EQ (p.readEditorSound().sampleRate(), 48000.0);
    // The first sound, held all along, was never written.
    ASSERT_TRUE (held);
    EXPECT_EQ (held.length(), 1000);
    EXPECT_EQ (held.sampleRate(), 44100.0);
    // The held sound's own samples are unchanged after all 400 installs.
    EXPECT_EQ (held->buffer.getSample (0, 999), 0.5f);
    EXPECT_EQ (held->buffer.getSample (1, 0), -0.5f);
    live (p).samplePlayer.releaseRetired();
}

TEST_F (EditorAudio, AStateRestoredOnTheHostsThreadWhileTheWindowStepsTheHistoriesKeepsThemWhole)
{
    // A saved state whose sample editor names a file: restoring it loads the
    // file again, which records the sound it replaces on the undo history.
    juce::MemoryBlock state;
    {
        Proc saved;
        // 0.05 s is 2400 frames, exactly the shortest sound the editor takes.
        ASSERT_TRUE (saved.loadSampleIntoEditor (wav ("Loop 90 BPM.wav", 0.05, 0.3f), "Loop"));
        saved.getStateInformation (state);
    }

    Proc p;
    // Five takes leave four undo entries for the window to walk.
    for (int k = 0; k < 5; ++k)
        p.setEditorAudio (taggedAudio (64, (float) k), kRate, "Take " + juce::String (k), "", true);

    std::atomic<bool> restoring { true };
    std::thread host ([&]
    {
        // Each of the 40 restores loads the file again and records the sound it replaces.
        for (int i = 0; i < 40; ++i)
            p.setStateInformation (state.getData(), (int) state.getSize());
        restoring = false;
    });

    // The window undoes, redoes and records while the host restores.
    for (int i = 0; restoring.load() || i < 100; ++i)
    {
        if (i % 3 == 0)
            p.undoEdit();
        else if (i % 3 == 1)
            p.redoEdit();
        else
            p.setEditorAudio (taggedAudio (64 + i % 50, 0.5f), kRate, "Window", "", true);
    }
    host.join();

    // The depth bound holds however the two threads interleave.
    EXPECT_LE (live (p).undoStack.size(), (size_t) Proc::editUndoDepth);
    EXPECT_LE (live (p).redoStack.size(), (size_t) Proc::editUndoDepth);
    for (const auto* stack : { &live (p).undoStack, &live (p).redoStack })
        for (const auto& entry : *stack)
        {
            // Every entry is a whole sound: never shorter than the minimum, always two channels.
            EXPECT_GE (entry.audio.getNumSamples(), Proc::shortestEditorSound);
            EXPECT_EQ (entry.audio.getNumChannels(), 2);
        }
    live (p).samplePlayer.releaseRetired();
}

TEST_F (EditorAudio, EditsAndUndoWhileTheAudioThreadPlaysTheEditorSound)
{
    Proc p;
    p.prepareToPlay (kRate, kBlock);
    // A first sound, so the player has something to play from the start.
    p.setEditorAudio (taggedAudio (4000, 0.2f), kRate, "Start", "", true);

    std::atomic<bool> editsDone { false };
    std::atomic<bool> audioFault { false };
    std::atomic<int> blocks { 0 };
    std::atomic<size_t> audioAllocations { 0 }, audioFrees { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> stem (2, kBlock);
        for (int b = 0; ! editsDone.load(); ++b)
        {
            // A scope for each block, so only the player's work on this thread is counted.
            const bk::test::AllocationScope scope;
            // Notes cycle over all 24 slices, and every third block also stops one.
            live (p).samplePlayer.startNote (36 + (b % 24), 1.0f);
            if (b % 3 == 0)
                live (p).samplePlayer.stopNote (36 + ((b + 5) % 24));
            stem.clear();
            live (p).samplePlayer.render (stem, kBlock);
            audioAllocations += scope.allocations();
            audioFrees += scope.deallocations();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    if (! std::isfinite (stem.getSample (c, i)) || std::abs (stem.getSample (c, i)) > 4.0f)
                        audioFault = true;
            blocks.fetch_add (1);
        }
    });

    // Edits go on until the audio thread has played 200 blocks among them.
    juce::Random rng (7);
    // At least 300 edits, and more until 200 blocks have played among them.
    for (int i = 0; i < 300 || blocks.load() < 200; ++i)
    {
        switch (i % 5)
        {
            case 0:
            case 1:
                // Lengths from 500 to 4499 frames, with a tag that rises with i.
                p.setEditorAudio (taggedAudio (500 + rng.nextInt (4000), 0.1f + 0.001f * (float) i), kRate, "Edit", "", true);
                break;
            case 2:
            {
                juce::Array<int> chops;
                // Markers fall within the current sound, which exists since the install before the
                // thread started.
                const int length = p.readEditorSound()->getLength();
                // Between 1 and 30 markers, kept sorted.
                for (int m = 1 + rng.nextInt (30); m > 0; --m)
                    chops.addUsingDefaultSort (rng.nextInt (length));
                live (p).sampleEdit.chops = chops;
                live (p).samplePlayer.publishChops();
                break;
            }
            case 3: p.undoEdit(); break;
            default: p.redoEdit(); break;
        }
    }
    editsDone = true;
    audio.join();

    EXPECT_FALSE (audioFault.load());
    EXPECT_GE (blocks.load(), 200);
    // No block allocated or freed, whichever edit it met.
    EXPECT_EQ (audioAllocations.load(), 0u);
    EXPECT_EQ (audioFrees.load(), 0u);

    // The last sound handed over is the one the player ends up with.
    renderPlayer (p);
    EXPECT_EQ (live (p).samplePlayer.current.get(), p.readEditorSound().get());
    live (p).samplePlayer.releaseRetired();
}
} // namespace
