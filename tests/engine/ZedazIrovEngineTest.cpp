#include "engine/ZedazIrovEngine.h"
#include "engine/SampleOscillator.h"

#include "SignalAnalysis.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <optional>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// A patch with one audible oscillator, an open filter and an envelope that
// sits at full level from the first sample.
bk::SynthPatchState plainPatch (int wave = bk::synthdsp::waveSine)
{
    bk::SynthPatchState p;
    for (auto& o : p.osc)
        o.lvl = 0.0f;
    p.osc[0].wave = wave;
    p.osc[0].lvl = 1.0f;
    p.cut = 18000.0f;
    p.ktrk = 0.0f;
    p.aA = 0.0f;
    p.aD = 0.0f;
    p.aS = 1.0f;
    p.aR = 1.0f;
    p.fA = 0.0f;
    p.fD = 0.0f;
    p.fS = 0.0f;
    return p;
}

struct Rendered
{
    std::vector<float> l, r;
    int size() const { return (int) l.size(); }
    const float* left (int from = 0) const { return l.data() + from; }
};

struct EngineRig
{
    bk::SynthPatchState patch;
    bk::SampleCache cache;
    bk::ZedazIrovEngine engine { patch, cache };
    juce::AudioBuffer<float> buffer { 2, kBlock };

    explicit EngineRig (bk::SynthPatchState p = plainPatch(), double rate = kRate) : patch (std::move (p))
    {
        engine.prepare (rate, kBlock);
        engine.loadSamples();
    }

    // Renders samples in host-sized blocks, appending to out; calls each
    // function in perBlock (with the block's index) before its block.
    void render (Rendered& out, int samples, double tempo = 120.0,
                 const std::function<void (int)>& perBlock = {})
    {
        for (int done = 0, index = 0; done < samples; done += kBlock, ++index)
        {
            const int n = std::min (kBlock, samples - done);
            if (perBlock)
                perBlock (index);
            buffer.clear();
            engine.process (buffer, n, tempo);
            out.l.insert (out.l.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            out.r.insert (out.r.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        }
    }

    Rendered render (int samples, double tempo = 120.0)
    {
        Rendered out;
        render (out, samples, tempo);
        return out;
    }
};

double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// A mono WAV of a half-level sine, in a folder removed when the tests end.
juce::File sineWav (const juce::String& name, double fileRate, double hz, double seconds)
{
    static bk::test::TempFolder folder;
    const auto file = folder.file (name);
    EXPECT_TRUE (bk::test::writeSineWav (file, fileRate, (int) (fileRate * seconds), hz));
    return file;
}
} // namespace

//==============================================================================
TEST (ZedazIrovEngine, EveryWaveSoundsAtItsNotePitch)
{
    for (int wave : { 0, 1, 2, 3 })
    {
        for (int note : { 45, 69, 81 })
        {
            EngineRig rig (plainPatch (wave));
            rig.engine.noteOn (note, 1.0f);
            const auto out = rig.render (1 << 15);
            const double expected = noteHz (note);
            EXPECT_NEAR (bk::test::peakFrequency (out.left(), out.size(), kRate, 50.0, 5000.0), expected, expected * 0.001)
                << "wave " << wave << " note " << note;
        }
    }
}

TEST (ZedazIrovEngine, NoiseHasNoPitch)
{
    EngineRig rig (plainPatch (bk::synthdsp::waveNoise));
    rig.engine.noteOn (69, 1.0f);
    const auto out = rig.render (1 << 14);
    EXPECT_GT (bk::test::rms (out.left(), out.size()), 0.05);
    EXPECT_GT (bk::test::spectralCentroid (out.left(), out.size(), kRate), 5000.0);
}

TEST (ZedazIrovEngine, OctaveAndDetuneShiftThePitch)
{
    struct Case { int oct; float det; double expected; };
    const Case cases[] = {
        { 1, 0.0f, 880.0 },
        { -2, 0.0f, 110.0 },
        { 0, 100.0f, noteHz (70) },
        { 0, -50.0f, 440.0 * std::pow (2.0, -50.0 / 1200.0) },
        { 1, 25.0f, 880.0 * std::pow (2.0, 25.0 / 1200.0) },
    };
    for (const auto& c : cases)
    {
        auto p = plainPatch();
        p.osc[0].oct = c.oct;
        p.osc[0].det = c.det;
        EngineRig rig (p);
        rig.engine.noteOn (69, 1.0f);
        const auto out = rig.render (1 << 15);
        EXPECT_NEAR (bk::test::peakFrequency (out.left(), out.size(), kRate, 50.0, 5000.0), c.expected, c.expected * 0.0005)
            << c.oct << " " << c.det;
    }
}

TEST (ZedazIrovEngine, UnisonVoicesSpreadEvenlyInCents)
{
    auto p = plainPatch();
    p.uni = 3;
    p.uniSpread = 50.0f;
    EngineRig rig (p);
    rig.engine.noteOn (69, 1.0f);
    const auto out = rig.render (1 << 16);

    const auto mag = bk::test::magnitudeSpectrum (out.left(), out.size(), 16);
    const double binHz = kRate / (1 << 16);
    auto strongestNear = [&] (double hz)
    {
        const int centre = (int) std::lround (hz / binHz);
        float best = 0.0f;
        for (int b = centre - 2; b <= centre + 2; ++b)
            best = std::max (best, mag[(size_t) b]);
        return best;
    };

    const double lo = 440.0 * std::pow (2.0, -50.0 / 1200.0);
    const double hi = 440.0 * std::pow (2.0, 50.0 / 1200.0);
    const float peakLo = strongestNear (lo), peakMid = strongestNear (440.0), peakHi = strongestNear (hi);
    const float between = std::max (strongestNear ((lo + 440.0) / 2.0), strongestNear ((hi + 440.0) / 2.0));

    // Three equal lines, each with a third of the level.
    EXPECT_NEAR (peakLo / peakMid, 1.0f, 0.1f);
    EXPECT_NEAR (peakHi / peakMid, 1.0f, 0.1f);
    EXPECT_LT (between, 0.1f * peakMid);

    // The same level in one voice gives one line three times as strong.
    EngineRig single (plainPatch());
    single.engine.noteOn (69, 1.0f);
    const auto one = single.render (1 << 16);
    const auto magOne = bk::test::magnitudeSpectrum (one.left(), one.size(), 16);
    const float peakOne = *std::max_element (magOne.begin(), magOne.end());
    EXPECT_NEAR (peakMid * 3.0f / peakOne, 1.0f, 0.1f);
}

TEST (ZedazIrovEngine, UnisonCountIsLimitedToOneToSeven)
{
    for (int uni : { 0, -4, 9 })
    {
        auto p = plainPatch (bk::synthdsp::waveSaw);
        p.uni = uni;
        p.uniSpread = 30.0f;
        EngineRig rig (p);
        rig.engine.noteOn (60, 1.0f);
        const auto out = rig.render (4096);
        const auto level = bk::test::peak (out.left(), out.size());
        EXPECT_TRUE (std::isfinite (level)) << uni;
        EXPECT_GT (level, 0.01f) << uni;
        EXPECT_LT (level, 1.0f) << uni;
    }
}

TEST (ZedazIrovEngine, GlideApproachesTheNewNoteWithItsTimeConstant)
{
    auto p = plainPatch();
    p.glide = 50.0f;
    EngineRig rig (p);

    rig.engine.noteOn (60, 1.0f);
    rig.render (kBlock * 4);
    // Release note 60 (1 ms) and play 72 while it still sounds: the new
    // voice starts at 60's pitch and glides up.
    rig.engine.noteOff (60);
    rig.engine.noteOn (72, 1.0f);
    EXPECT_EQ (rig.engine.getVoice (1).note, 72);
    EXPECT_NEAR (rig.engine.getVoice (1).freq, noteHz (60), 0.01);

    const auto out = rig.render ((int) (kRate * 0.3));
    const double from = noteHz (60), to = noteHz (72);
    const double samplesPerTau = 0.05 * kRate;

    for (double t : { 0.02, 0.05, 0.1, 0.2 })
    {
        const int centre = (int) (t * kRate);
        const int half = 240;
        const double measured = bk::test::zeroCrossingFrequency (out.left (centre - half), 2 * half, kRate);
        const double expected = to - (to - from) * std::exp (-(double) centre / samplesPerTau);
        EXPECT_NEAR (measured, expected, expected * 0.03) << "at " << t << " s";
    }
    EXPECT_NEAR (rig.engine.getVoice (1).freq, to, 1.0);
}

TEST (ZedazIrovEngine, NoGlideAtOneMillisecondOrWithoutASoundingVoice)
{
    for (float glide : { 0.0f, 1.0f })
    {
        auto p = plainPatch();
        p.glide = glide;
        EngineRig rig (p);
        rig.engine.noteOn (60, 1.0f);
        rig.render (kBlock);
        rig.engine.noteOn (72, 1.0f);
        EXPECT_FLOAT_EQ (rig.engine.getVoice (1).freq, (float) noteHz (72)) << glide;
    }

    auto p = plainPatch();
    p.glide = 50.0f;
    EngineRig rig (p);
    rig.engine.noteOn (72, 1.0f);
    EXPECT_FLOAT_EQ (rig.engine.getVoice (0).freq, (float) noteHz (72));
}

//==============================================================================
TEST (ZedazIrovEngine, SampleOscillatorSpeedFollowsRootNoteAndFileRate)
{
    // A 400 Hz tone: played at its root it stays 400 Hz, an octave up 800 Hz,
    // whatever the file's own rate and the output rate.
    struct Case { double fileRate; float root; int note; double expected; };
    const Case cases[] = {
        { 44100.0, 60.0f, 60, 400.0 },
        { 44100.0, 60.0f, 72, 800.0 },
        { 22050.0, 60.0f, 72, 800.0 },
        { 48000.0, 60.0f, 55, 400.0 * std::pow (2.0, -5.0 / 12.0) },
        { 44100.0, 61.3f, 60, 400.0 * std::pow (2.0, -1.3 / 12.0) },
    };
    for (const auto& c : cases)
    {
        const auto file = sineWav ("tone" + juce::String ((int) c.fileRate) + ".wav", c.fileRate, 400.0, 2.0);
        auto p = plainPatch (bk::synthdsp::waveSample);
        p.osc[0].path = file.getFullPathName();
        p.osc[0].root = c.root;
        p.osc[0].loopS = 0.0f;
        p.osc[0].loopE = 1.0f;
        EngineRig rig (p);
        rig.engine.noteOn (c.note, 1.0f);
        const auto out = rig.render (1 << 15);
        EXPECT_NEAR (bk::test::peakFrequency (out.left(), out.size(), kRate, 50.0, 5000.0), c.expected, c.expected * 0.002)
            << c.fileRate << " " << c.root << " " << c.note;
    }
}

TEST (ZedazIrovEngine, SampleOscillatorKeepsPlayingItsLoopAtExtremePitches)
{
    // Far above the root the step spans many loops per output sample; the
    // oscillator must keep producing sound, not run off or freeze.
    const auto file = sineWav ("loop-tone.wav", 48000.0, 300.0, 0.5);
    auto p = plainPatch (bk::synthdsp::waveSample);
    p.osc[0].path = file.getFullPathName();
    p.osc[0].root = 0.0f;
    p.osc[0].loopS = 0.5f;
    p.osc[0].loopE = 0.51f;
    p.cut = 18000.0f;
    EngineRig rig (p);
    rig.engine.noteOn (127, 1.0f);
    const auto out = rig.render (48000);
    const int tail = 4800;
    float lo = 1.0f, hi = -1.0f;
    for (int i = out.size() - tail; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.l[(size_t) i]));
        lo = std::min (lo, out.l[(size_t) i]);
        hi = std::max (hi, out.l[(size_t) i]);
    }
    EXPECT_GT (hi - lo, 0.01f);
}

TEST (ZedazIrovEngine, SampleOscillatorLoopWrapsWithoutAStep)
{
    // A 300 Hz tone looped from 0.3 to 0.5137 of its length: the end falls
    // in mid-wave. Played at its root, the step at each wrap stays within
    // twice the steady step of the tone.
    const auto file = sineWav ("wrap-tone.wav", 48000.0, 300.0, 0.5);
    auto p = plainPatch (bk::synthdsp::waveSample);
    p.osc[0].path = file.getFullPathName();
    p.osc[0].root = 60.0f;
    p.osc[0].loopS = 0.3f;
    p.osc[0].loopE = 0.5137f;
    EngineRig rig (p);
    rig.engine.noteOn (60, 1.0f);
    const auto out = rig.render (48000); // the first wrap at 12328, then every 5128

    auto largestStep = [&] (int from, int to)
    {
        float step = 0.0f;
        for (int i = from; i < to; ++i)
            step = std::max (step, std::abs (out.l[(size_t) i] - out.l[(size_t) i - 1]));
        return step;
    };
    const float steady = largestStep (1000, 11000);
    ASSERT_GT (steady, 0.0f);
    EXPECT_LT (largestStep (11000, out.size()), 2.0f * steady);
}

TEST (ZedazIrovEngine, SampleOscillatorPlaysOnlyInTheFirstUnisonVoice)
{
    const auto file = sineWav ("uni-tone.wav", 48000.0, 400.0, 2.0);
    auto p = plainPatch (bk::synthdsp::waveSample);
    p.osc[0].path = file.getFullPathName();
    p.osc[0].loopS = 0.0f;
    p.osc[0].loopE = 1.0f;
    p.uni = 3;
    p.uniSpread = 14.0f;
    EngineRig rig (p);
    rig.engine.noteOn (60, 1.0f);
    const auto out = rig.render (1 << 15);
    const double expected = 400.0 * std::pow (2.0, -14.0 / 1200.0);
    EXPECT_NEAR (bk::test::peakFrequency (out.left(), out.size(), kRate, 50.0, 5000.0), expected, 0.3);

    // A third of the level of the same patch without unison.
    p.uni = 1;
    EngineRig single (p);
    single.engine.noteOn (60, 1.0f);
    const auto one = single.render (1 << 15);
    EXPECT_NEAR (bk::test::rms (out.left (4800), 24000) * 3.0 / bk::test::rms (one.left (4800), 24000), 1.0, 0.05);
}

TEST (ZedazIrovEngine, SampleSlotsWithoutASoundAreSilent)
{
    const auto file = sineWav ("old-tone.wav", 48000.0, 400.0, 1.0);
    auto p = plainPatch (bk::synthdsp::waveSample);
    p.osc[0].path = "/nonexistent/nothing.wav";
    EngineRig missing (p);
    missing.engine.noteOn (60, 1.0f);
    EXPECT_EQ (bk::test::peak (missing.render (4096).left(), 4096), 0.0f);

    // A slot turned to a saw drops its sound at the next load, even with
    // its old path still set.
    p.osc[0].path = file.getFullPathName();
    EngineRig rig (p);
    rig.patch.osc[0].wave = bk::synthdsp::waveSaw;
    rig.engine.loadSamples();
    rig.patch.osc[0].wave = bk::synthdsp::waveSample;
    rig.engine.noteOn (60, 1.0f);
    EXPECT_EQ (bk::test::peak (rig.render (4096).left(), 4096), 0.0f);

    rig.engine.loadSamples();
    EXPECT_GT (bk::test::peak (rig.render (4096).left(), 4096), 0.1f);
}

TEST (ZedazIrovEngine, SampleSwapsNeverReleaseASoundOnTheAudioThread)
{
    const auto a = sineWav ("swap-a.wav", 48000.0, 300.0, 0.3);
    const auto b = sineWav ("swap-b.wav", 48000.0, 500.0, 0.3);
    auto p = plainPatch (bk::synthdsp::waveSample);
    p.osc[0].path = a.getFullPathName();
    EngineRig rig (p);
    rig.engine.noteOn (60, 1.0f);

    std::atomic<bool> stop { false };
    std::atomic<size_t> audioFrees { 0 }, audioAllocs { 0 };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        bk::test::AllocationScope scope;
        while (! stop.load())
        {
            buffer.clear();
            rig.engine.process (buffer, kBlock, 120.0);
            ++blocks;
        }
        audioFrees = scope.deallocations();
        audioAllocs = scope.allocations();
    });

    // Swap between two sounds while the audio thread renders. Dropping the
    // cache's own entries leaves the engine with the last reference, so a
    // release on the wrong thread would show up as a free there.
    for (int i = 0; i < 200; ++i)
    {
        {
            const juce::ScopedLock sl (rig.cache.lock);
            rig.cache.samples.clear();
        }
        rig.patch.osc[0].path = (i % 2 == 0 ? b : a).getFullPathName();
        rig.engine.loadSamples();
    }
    EXPECT_TRUE (bk::test::waitUntil ([&] { return blocks.load() >= 50; }));
    stop = true;
    audio.join();

    EXPECT_EQ (audioAllocs.load(), 0u);
    EXPECT_EQ (audioFrees.load(), 0u);
}

//==============================================================================
namespace
{
struct ArpStep
{
    int block;
    int note;
};

// Records every arpeggiator note start: block index and note.
std::vector<ArpStep> recordArpeggio (EngineRig& rig, int blocks, double tempo)
{
    std::vector<ArpStep> steps;
    std::array<int, bk::ZedazIrovEngine::numVoices> lastNotes {};
    std::array<bool, bk::ZedazIrovEngine::numVoices> lastReleased {};
    for (auto& n : lastNotes)
        n = -1000;
    Rendered out;
    for (int b = 0; b < blocks; ++b)
    {
        rig.render (out, kBlock, tempo);
        for (int v = 0; v < bk::ZedazIrovEngine::numVoices; ++v)
        {
            const auto& voice = rig.engine.getVoice (v);
            // A voice that is sounding and not released with a note other
            // than before, or sounding again after a release, started now.
            if (voice.active && ! voice.released
                && (voice.note != lastNotes[(size_t) v] || lastReleased[(size_t) v]))
                steps.push_back ({ b, voice.note });
            lastNotes[(size_t) v] = voice.active ? voice.note : -1000;
            lastReleased[(size_t) v] = ! voice.active || voice.released;
        }
    }
    return steps;
}

bk::SynthPatchState arpPatch (int mode, int octaves)
{
    auto p = plainPatch();
    p.arp = true;
    p.arpMode = mode;
    p.arpOct = octaves;
    p.arpDiv = 6;
    p.aR = 5.0f;
    return p;
}
} // namespace

TEST (ZedazIrovEngine, ArpeggiatorOrderForEachMode)
{
    struct Case { int mode; int octaves; std::vector<int> notes; };
    const Case cases[] = {
        { 0, 2, { 60, 64, 67, 72, 76, 79, 60, 64 } },
        { 1, 1, { 67, 64, 60, 67, 64, 60, 67, 64 } },
        { 2, 1, { 60, 64, 67, 64, 60, 64, 67, 64 } },
        { 7, 1, { 60, 64, 67, 60, 64, 67, 60, 64 } },
    };
    for (const auto& c : cases)
    {
        EngineRig rig (arpPatch (c.mode, c.octaves));
        for (int n : { 64, 60, 67 })
            rig.engine.noteOn (n, 1.0f);
        // No voice starts before the first block.
        EXPECT_FALSE (rig.engine.getVoice (0).active);

        const auto steps = recordArpeggio (rig, 8 * 24, 120.0);
        std::vector<int> notes;
        for (const auto& s : steps)
            notes.push_back (s.note);
        notes.resize (std::min (notes.size(), c.notes.size()));
        EXPECT_EQ (notes, c.notes) << "mode " << c.mode;
        EXPECT_EQ (rig.engine.getHeldNotes().size(), 3);

        // One step per 1/16 at 120 BPM (6000 samples), on block starts.
        EXPECT_EQ (steps.front().block, 0);
        for (size_t i = 1; i < steps.size(); ++i)
            EXPECT_NEAR ((steps[i].block - steps[i - 1].block) * (double) kBlock, 6000.0, kBlock) << "mode " << c.mode;
    }

    EngineRig random (arpPatch (3, 2));
    for (int n : { 60, 64, 67 })
        random.engine.noteOn (n, 1.0f);
    std::set<int> seen;
    const auto steps = recordArpeggio (random, 24 * 60, 120.0);
    for (const auto& s : steps)
        seen.insert (s.note);
    EXPECT_EQ (seen, (std::set<int> { 60, 64, 67, 72, 76, 79 }));

    // Random may repeat a note; every step still starts a fresh voice on
    // time, so count the steps instead of the note changes.
    EXPECT_NEAR ((double) steps.size(), 24.0 * 60.0 * kBlock / 6000.0, 2.0);
}

TEST (ZedazIrovEngine, ArpeggiatorStepsFollowTheTempo)
{
    struct Case { double tempo; int division; double stepSamples; };
    const Case cases[] = {
        { 120.0, 6, 6000.0 },   // 1/16 at 120 BPM
        { 90.0, 3, 16000.0 },   // 1/8 at 90 BPM
        { 150.0, 5, 6400.0 },   // 1/8 triplet at 150 BPM
        { 10.0, 8, 18000.0 },   // tempo below 20 counts as 20; 1/32
        { 120.0, 40, 3000.0 },  // index past the table is 1/32
    };
    for (const auto& c : cases)
    {
        auto p = arpPatch (0, 1);
        p.arpDiv = c.division;
        EngineRig rig (p);
        rig.engine.noteOn (60, 1.0f);
        rig.engine.noteOn (67, 1.0f);
        const int blocks = (int) (c.stepSamples * 12 / kBlock) + 2;
        const auto steps = recordArpeggio (rig, blocks, c.tempo);
        ASSERT_GE (steps.size(), 10u) << c.tempo;
        EXPECT_EQ (steps.front().block, 0) << "the first step starts with the key's block";
        for (size_t i = 1; i < steps.size(); ++i)
        {
            const double gap = (steps[i].block - steps[i - 1].block) * (double) kBlock;
            EXPECT_NEAR (gap, c.stepSamples, kBlock) << c.tempo << " step " << i;
        }
        const double mean = (steps.back().block - steps[1].block) * (double) kBlock / (double) (steps.size() - 2);
        EXPECT_NEAR (mean, c.stepSamples, kBlock / 4.0) << c.tempo;
    }
}

TEST (ZedazIrovEngine, ArpeggiatorNotesSoundAtTheirPitch)
{
    EngineRig rig (arpPatch (0, 2));
    rig.engine.noteOn (57, 1.0f);
    const auto steps = [&]
    {
        Rendered out;
        rig.render (out, kBlock * 24 * 2);
        return out;
    }();
    // 57 then 69, one 1/16 (about 6000 samples) each.
    EXPECT_NEAR (bk::test::zeroCrossingFrequency (steps.left (1000), 4000, kRate), 220.0, 1.0);
    EXPECT_NEAR (bk::test::zeroCrossingFrequency (steps.left (7000), 4000, kRate), 440.0, 2.0);
}

TEST (ZedazIrovEngine, ArpeggiatorNoteEndsWhenKeysAreReleased)
{
    EngineRig rig (arpPatch (0, 2));
    rig.engine.noteOn (60, 1.0f);
    rig.render (kBlock * 30); // two steps: 60, then 72
    const auto& v = rig.engine.getVoice (1);
    ASSERT_TRUE (v.active);
    ASSERT_EQ (v.note, 72);

    rig.engine.noteOff (60);
    rig.render (kBlock * 2);
    for (int i = 0; i < bk::ZedazIrovEngine::numVoices; ++i)
        EXPECT_FALSE (rig.engine.getVoice (i).active && ! rig.engine.getVoice (i).released) << i;
    const auto out = rig.render (kBlock * 4);
    EXPECT_EQ (bk::test::peak (out.left (kBlock), out.size() - kBlock), 0.0f);
}

TEST (ZedazIrovEngine, ArpeggiatorNoteEndsWhenSwitchedOff)
{
    EngineRig rig (arpPatch (0, 2));
    rig.engine.noteOn (60, 1.0f);
    rig.render (kBlock * 30);
    ASSERT_EQ (rig.engine.getVoice (1).note, 72);

    // Switched off with the key still down: the octave-shifted note that no
    // key will ever release ends now.
    rig.patch.arp = false;
    rig.render (kBlock * 4);
    for (int i = 0; i < bk::ZedazIrovEngine::numVoices; ++i)
        EXPECT_FALSE (rig.engine.getVoice (i).active) << i;

    // Plain notes work again and end with their keys.
    rig.engine.noteOn (64, 1.0f);
    rig.render (kBlock);
    EXPECT_TRUE (rig.engine.getVoice (0).active);
    rig.engine.noteOff (64);
    rig.engine.noteOff (60);
    rig.render (kBlock * 4);
    EXPECT_FALSE (rig.engine.getVoice (0).active);
}

TEST (ZedazIrovEngine, NotesPlayedBeforeTheArpeggiatorEndWithTheirKeys)
{
    EngineRig rig (plainPatch());
    rig.engine.noteOn (50, 1.0f);
    rig.render (kBlock);
    rig.patch.arp = true;
    rig.engine.noteOff (50);
    rig.render (kBlock * 2);
    EXPECT_FALSE (rig.engine.getVoice (0).active);
}

TEST (ZedazIrovEngine, ArpeggiatorSurvivesOutOfRangePatchValues)
{
    for (int octaves : { 0, -3, 1000 })
    {
        auto p = arpPatch (2, octaves);
        p.arpDiv = -7;
        EngineRig rig (p);
        rig.engine.noteOn (60, 1.0f);
        rig.engine.noteOn (62, 1.0f);
        for (const auto& s : recordArpeggio (rig, 200, 120.0))
            EXPECT_TRUE (s.note >= 60 && s.note <= 62 + 36) << octaves << " " << s.note;
    }
}

//==============================================================================
namespace
{
// Frequency of the level envelope of a stretch of audio: RMS over 5 ms
// windows, then its upward passes through its mean, with hysteresis so that
// window jitter near the mean does not count twice.
double envelopeRate (const float* x, int n)
{
    const int window = 240;
    std::vector<double> env;
    for (int i = 0; i + window <= n; i += window)
        env.push_back (bk::test::rms (x + i, window));
    double mean = 0.0, spread = 0.0;
    for (double e : env)
        mean += e;
    mean /= (double) env.size();
    for (double e : env)
        spread = std::max (spread, std::abs (e - mean));

    const double h = 0.3 * spread;
    bool below = false;
    double first = -1.0, last = -1.0;
    int cycles = 0;
    for (size_t i = 1; i < env.size(); ++i)
    {
        if (env[i] < mean - h)
            below = true;
        if (below && env[i - 1] < mean && env[i] >= mean)
        {
            below = false;
            const double t = (double) (i - 1) + (mean - env[i - 1]) / (env[i] - env[i - 1]);
            if (first < 0.0)
                first = t;
            else
                ++cycles;
            last = t;
        }
    }
    return cycles > 0 ? cycles * (kRate / window) / (last - first) : 0.0;
}
} // namespace

TEST (ZedazIrovEngine, LfoRateFreeAndTempoSynced)
{
    struct Case { int sync; float rate; double tempo; double expected; };
    const Case cases[] = {
        { -1, 5.0f, 120.0, 5.0 },
        { -1, 5.0f, 60.0, 5.0 },    // free running ignores the tempo
        { 2, 0.5f, 120.0, 2.0 },    // quarter notes at 120 BPM
        { 3, 0.5f, 90.0, 3.0 },     // eighths at 90 BPM
        { 0, 0.5f, 240.0, 1.0 },    // whole notes at 240 BPM
        { 30, 0.5f, 60.0, 8.0 },    // index past the table: 1/32
    };
    for (int target : { 3, 4 })
    {
        for (const auto& c : cases)
        {
            auto p = plainPatch();
            p.lfo[1].target = target;
            p.lfo[1].shape = 0;
            p.lfo[1].depth = 0.8f;
            p.lfo[1].rate = c.rate;
            p.lfo[1].sync = c.sync;
            EngineRig rig (p);
            rig.engine.noteOn (69, 1.0f);
            const auto out = rig.render ((int) kRate * 4, c.tempo);
            EXPECT_NEAR (envelopeRate (out.left(), out.size()), c.expected, c.expected * 0.03)
                << "target " << target << " sync " << c.sync << " tempo " << c.tempo;
        }
    }
}

TEST (ZedazIrovEngine, LfoPanMovesTheSoundBetweenChannels)
{
    auto p = plainPatch();
    p.lfo[0].target = 4;
    p.lfo[0].shape = 2; // square: +1 for the first half cycle
    p.lfo[0].depth = 1.0f;
    p.lfo[0].rate = 0.05f;
    EngineRig rig (p);
    rig.engine.noteOn (69, 1.0f);
    const auto out = rig.render (9600);
    EXPECT_LT (bk::test::peak (out.left (4800), 4800), 1e-4f);
    EXPECT_GT (bk::test::peak (out.r.data() + 4800, 4800), 0.2f);
}

TEST (ZedazIrovEngine, TwoPitchLfosAdd)
{
    auto p = plainPatch();
    for (auto& lfo : p.lfo)
    {
        lfo.target = 1;
        lfo.shape = 2; // square: +1 for the first half cycle
        lfo.depth = 1.0f;
        lfo.rate = 0.05f;
    }
    EngineRig rig (p);
    rig.engine.noteOn (69, 1.0f);
    const auto out = rig.render (1 << 15);
    EXPECT_NEAR (bk::test::peakFrequency (out.left(), out.size(), kRate, 50.0, 5000.0), noteHz (73), 0.5);
}

TEST (ZedazIrovEngine, FilterCutoffMovesTheSpectrum)
{
    auto centroid = [] (bk::SynthPatchState p, int note = 48)
    {
        EngineRig rig (p);
        rig.engine.noteOn (note, 1.0f);
        const auto out = rig.render (1 << 14);
        return bk::test::spectralCentroid (out.left (4096), out.size() - 4096, kRate);
    };

    auto saw = plainPatch (bk::synthdsp::waveSaw);
    saw.cut = 400.0f;
    const double low = centroid (saw);
    saw.cut = 1600.0f;
    const double mid = centroid (saw);
    saw.cut = 6400.0f;
    const double high = centroid (saw);
    EXPECT_LT (low * 1.5, mid);
    EXPECT_LT (mid * 1.5, high);

    // High-pass at the same cutoff keeps the top instead.
    saw.cut = 1600.0f;
    saw.fType = 1;
    EXPECT_GT (centroid (saw), mid * 1.5);

    // The filter envelope opens a closed filter; key tracking raises the
    // cutoff with the note.
    auto env = plainPatch (bk::synthdsp::waveSaw);
    env.cut = 400.0f;
    env.fEnv = 1.0f;
    env.fS = 1.0f;
    EXPECT_GT (centroid (env), low * 2.0);

    auto track = plainPatch (bk::synthdsp::waveSaw);
    track.cut = 400.0f;
    track.ktrk = 1.0f;
    EXPECT_GT (centroid (track, 72), centroid (track, 48) * 2.0);

    // An LFO on the filter at -1 for three octaves down, limited at 30 Hz.
    auto lfo = plainPatch (bk::synthdsp::waveSaw);
    lfo.cut = 3200.0f;
    lfo.lfo[0] = { 2, 2, 0.05f, -1, 1.0f };
    lfo.lfo[0].shape = 2;
    lfo.lfo[0].depth = -1.0f;
    const double lowered = centroid (lfo);
    lfo.lfo[0].depth = 0.0f;
    EXPECT_LT (lowered * 2.0, centroid (lfo));
}

TEST (ZedazIrovEngine, DriveAddsHarmonics)
{
    auto p = plainPatch();
    EngineRig clean (p);
    clean.engine.noteOn (57, 1.0f);
    const auto a = clean.render (1 << 14);
    p.drive = 1.0f;
    EngineRig driven (p);
    driven.engine.noteOn (57, 1.0f);
    const auto b = driven.render (1 << 14);
    EXPECT_GT (bk::test::spectralCentroid (b.left(), b.size(), kRate),
               2.0 * bk::test::spectralCentroid (a.left(), a.size(), kRate));
}

TEST (ZedazIrovEngine, EnvelopeStages)
{
    auto p = plainPatch();
    p.aA = 100.0f;
    p.aD = 100.0f;
    p.aS = 0.5f;
    p.aR = 200.0f;
    EngineRig rig (p);
    rig.engine.noteOn (69, 1.0f);
    Rendered out;
    rig.render (out, (int) (kRate * 0.5));
    rig.engine.noteOff (69);
    rig.render (out, (int) (kRate * 0.3));

    // A full-scale sine at level 1 and velocity 1 comes out at 0.35.
    auto level = [&] (double t)
    {
        const int centre = (int) (t * kRate);
        return bk::test::peak (out.left (centre - 120), 240) / 0.35f;
    };
    EXPECT_NEAR (level (0.05), 0.5f, 0.03f);  // attack half way
    EXPECT_NEAR (level (0.1), 1.0f, 0.03f);   // top of the attack
    EXPECT_NEAR (level (0.15), 0.75f, 0.03f); // decay half way
    EXPECT_NEAR (level (0.3), 0.5f, 0.03f);   // sustain
    EXPECT_NEAR (level (0.45), 0.5f, 0.03f);
    EXPECT_NEAR (level (0.6), 0.25f, 0.03f);  // release half way
    EXPECT_LT (level (0.75), 0.001f);         // released
    EXPECT_FALSE (rig.engine.getVoice (0).active);
}

TEST (ZedazIrovEngine, VelocityAndVolumeScaleTheLevel)
{
    auto p = plainPatch();
    EngineRig full (p);
    full.engine.noteOn (69, 1.0f);
    const float a = bk::test::peak (full.render (4800).left (2400), 2400);
    EXPECT_NEAR (a, 0.35f, 0.01f);

    EngineRig soft (p);
    soft.engine.noteOn (69, 0.5f);
    EXPECT_NEAR (bk::test::peak (soft.render (4800).left (2400), 2400), 0.5f * a, 0.01f);

    p.vol = -6.0f;
    EngineRig quiet (p);
    quiet.engine.noteOn (69, 1.0f);
    EXPECT_NEAR (bk::test::peak (quiet.render (4800).left (2400), 2400), a * std::pow (10.0f, -0.3f), 0.01f);
}

//==============================================================================
TEST (ZedazIrovEngine, SeventeenthNoteTakesOverVoiceZero)
{
    EngineRig rig (plainPatch());
    for (int n = 0; n < 16; ++n)
        rig.engine.noteOn (40 + n, 1.0f);
    rig.render (kBlock * 4);
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ (rig.engine.getVoice (v).note, 40 + v);

    // Peek at voice 0's envelope through a copy: at full level now.
    auto before = rig.engine.getVoice (0).ampEnv;
    EXPECT_FLOAT_EQ (before.getNextSample(), 1.0f);

    rig.patch.aA = 50.0f;
    rig.engine.noteOn (80, 1.0f);
    const auto& v0 = rig.engine.getVoice (0);
    EXPECT_EQ (v0.note, 80);
    EXPECT_TRUE (v0.active);
    EXPECT_FALSE (v0.released);
    EXPECT_EQ (rig.engine.getVoice (1).note, 41);

    // Its envelope starts again from zero, without a fade of the old note.
    auto after = v0.ampEnv;
    EXPECT_NEAR (after.getNextSample(), 1.0f / (0.05f * (float) kRate), 1e-6f);
}

TEST (ZedazIrovEngine, SampleAndHoldLfoStepsOncePerCycle)
{
    auto p = plainPatch();
    p.lfo[0] = { 3, 3, 0.0f, 2, 1.0f }; // amplitude, sample and hold, quarter notes
    EngineRig rig (p);
    rig.engine.noteOn (69, 1.0f);
    // 2 Hz at 120 BPM: the held level changes twice a second, the change
    // spread over the block in which the cycle ends.
    const auto out = rig.render ((int) kRate * 3);
    std::vector<float> levels;
    for (int start = 0; start + 4800 <= out.size(); start += 4800)
        levels.push_back (bk::test::peak (out.left (start), 4800));
    int steps = 0;
    for (size_t i = 1; i < levels.size(); ++i)
        if (std::abs (levels[i] - levels[i - 1]) > 0.01f)
            ++steps;
    EXPECT_GE (steps, 4);
    EXPECT_LE (steps, 6 * 2);
    const auto [lo, hi] = std::minmax_element (levels.begin(), levels.end());
    EXPECT_GT (*hi - *lo, 0.05f);
}

TEST (ZedazIrovEngine, NoteOffReleasesEveryVoiceOnThatNoteAndHeldKeysAreUnique)
{
    EngineRig rig (plainPatch());
    rig.engine.noteOn (60, 1.0f);
    rig.engine.noteOn (60, 1.0f);
    rig.engine.noteOn (62, 1.0f);
    EXPECT_EQ (rig.engine.getHeldNotes().size(), 2);
    EXPECT_TRUE (rig.engine.getVoice (0).active && rig.engine.getVoice (1).active);

    rig.engine.noteOff (60);
    EXPECT_TRUE (rig.engine.getVoice (0).released);
    EXPECT_TRUE (rig.engine.getVoice (1).released);
    EXPECT_FALSE (rig.engine.getVoice (2).released);
    EXPECT_EQ (rig.engine.getHeldNotes().size(), 1);
    EXPECT_EQ (rig.engine.getHeldNotes()[0], 62);
}

TEST (ZedazIrovEngine, AllOffFromAnotherThreadTakesEffectAtTheNextBlock)
{
    EngineRig rig (plainPatch());
    rig.engine.noteOn (60, 1.0f);
    rig.engine.noteOn (64, 1.0f);
    rig.render (kBlock);

    std::thread ([&] { rig.engine.allOff(); }).join();
    const auto out = rig.render (kBlock * 2);
    EXPECT_TRUE (rig.engine.getHeldNotes().isEmpty());
    EXPECT_FALSE (rig.engine.getVoice (0).active);
    EXPECT_FALSE (rig.engine.getVoice (1).active);
    EXPECT_EQ (bk::test::peak (out.left (kBlock), kBlock), 0.0f);
}

TEST (ZedazIrovEngine, HeldNotesHaveFixedStorage)
{
    bk::HeldNotes held;
    for (int n = 200; n >= -100; --n)
        held.add (n);
    EXPECT_EQ (held.size(), bk::HeldNotes::capacity);
    for (int i = 1; i < held.size(); ++i)
        EXPECT_LT (held[i - 1], held[i]);
    EXPECT_FALSE (held.add (held[0]));
    held.remove (held[3]);
    EXPECT_EQ (held.size(), bk::HeldNotes::capacity - 1);
    held.clear();
    EXPECT_TRUE (held.isEmpty());
}

TEST (ZedazIrovEngine, LongBlocksUnpreparedEnginesAndEmptyBlocks)
{
    EngineRig rig (plainPatch());
    rig.engine.noteOn (69, 1.0f);
    juce::AudioBuffer<float> big (2, kBlock * 4);
    big.clear();
    {
        bk::test::AllocationScope scope;
        rig.engine.process (big, big.getNumSamples(), 120.0);
        EXPECT_EQ (scope.allocations(), 0u);
    }
    EXPECT_GT (bk::test::peak (big.getReadPointer (0) + kBlock * 3, kBlock), 0.3f);

    juce::AudioBuffer<float> small (2, 16);
    small.clear();
    rig.engine.process (small, 0, 120.0);
    rig.engine.process (small, -5, 120.0);
    EXPECT_EQ (small.getMagnitude (0, 16), 0.0f);

    bk::SynthPatchState p;
    bk::SampleCache cache;
    bk::ZedazIrovEngine fresh (p, cache);
    fresh.noteOn (60, 1.0f);
    fresh.process (small, 16, 120.0);
    EXPECT_EQ (small.getMagnitude (0, 16), 0.0f);
}

TEST (ZedazIrovEngine, SteadyStateRenderingAllocatesNothing)
{
    const auto file = sineWav ("alloc-tone.wav", 44100.0, 300.0, 1.0);
    bk::SynthPatchState p;
    p.osc[0].wave = 0;
    p.osc[1].wave = 3;
    p.osc[2].wave = 4;
    p.osc[3].wave = 5;
    p.osc[3].path = file.getFullPathName();
    for (auto& o : p.osc)
        o.lvl = 0.6f;
    p.uni = 7;
    p.glide = 30.0f;
    p.drive = 0.5f;
    p.fEnv = 0.5f;
    p.lfo[0] = { 1, 3, 4.0f, -1, 0.3f };
    p.lfo[1] = { 4, 0, 1.0f, 3, 0.5f };
    p.grit = 0.4f;
    p.gritMode = 1;
    p.crush = 0.3f;
    p.chorus = 0.5f;
    p.velvet = 0.5f;
    p.echo = 0.5f;
    p.wob = 0.5f;
    p.vorn = 0.3f;
    p.arp = true;
    p.arpOct = 2;
    EngineRig rig (p);

    for (int n : { 60, 64, 67 })
        rig.engine.noteOn (n, 0.9f);
    rig.render (kBlock * 40);

    juce::AudioBuffer<float> buffer (2, kBlock);
    bk::test::AllocationScope scope;
    for (int b = 0; b < 400; ++b)
    {
        if (b == 100)
            rig.patch.arp = false;
        if (b % 20 == 0)
            rig.engine.noteOn (50 + b % 30, 1.0f);
        if (b % 20 == 10)
            rig.engine.noteOff (50 + (b - 10) % 30);
        if (b == 300)
            rig.engine.allOff();
        buffer.clear();
        rig.engine.process (buffer, kBlock, 120.0);
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}

TEST (ZedazIrovEngine, OscSampleAdvancesByTheDetunedFrequency)
{
    auto p = plainPatch (bk::synthdsp::waveSaw);
    p.uni = 3;
    p.uniSpread = 14.0f;
    p.osc[0].oct = 1;
    p.osc[0].det = 10.0f;
    EngineRig rig (p);

    bk::ZedazIrovEngine::Voice voice;
    for (int u = 0; u < 3; ++u)
    {
        const double cents = 10.0 + (u - 1) * 14.0;
        const double f = 220.0 * std::pow (2.0, 2.0 / 12.0 + 1.0 + cents / 1200.0);
        const float out = rig.engine.oscSample (0, voice, u, 220.0, 2.0f);
        EXPECT_NEAR (voice.phase[0][u], f / kRate, 1e-12) << u;
        // The band-limited saw at the new phase: one sample past its jump,
        // where the smoothed step still lifts the naive 2p - 1 by 1/12.
        EXPECT_NEAR (out, 2.0 * f / kRate - 1.0 + 1.0 / 12.0, 1e-6) << u;
    }
    // Slots and unison voices out of range give nothing and touch nothing.
    EXPECT_EQ (rig.engine.oscSample (4, voice, 0, 220.0, 0.0f), 0.0f);
    EXPECT_EQ (rig.engine.oscSample (0, voice, 7, 220.0, 0.0f), 0.0f);
}

TEST (ZedazIrovEngine, PatchValuesOutOfRangeRenderSafely)
{
    bk::SynthPatchState p;
    p.osc[0].wave = 9;      // plays noise
    p.osc[1].wave = -2;
    p.osc[1].oct = 5000;    // beyond any audible pitch
    p.osc[2].wave = 5;      // a sample oscillator without a sound
    p.osc[3].oct = -5000;
    p.fType = 12;
    p.res = 40.0f;
    p.uni = 100;
    p.uniSpread = 1e6f;
    p.glide = -4.0f;
    p.lfo[0] = { 17, 9, -30.0f, -1, 1.0f };
    p.lfo[1] = { 2, 3, 1e9f, 99, 4.0f };
    p.echoDiv = -9;
    p.echoFb = 7.0f;
    p.wobDiv = 77;
    p.wob = 1.0f;
    p.crush = 30.0f;
    p.echo = 1.0f;
    p.arp = true;
    p.arpMode = -3;
    p.arpDiv = 500;
    p.arpOct = 0;
    EngineRig rig (p);
    for (int n : { 0, 60, 127 })
        rig.engine.noteOn (n, 1.0f);
    const auto out = rig.render (48000);
    for (int i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.l[(size_t) i]) && std::isfinite (out.r[(size_t) i])) << i;
    EXPECT_GT (bk::test::peak (out.left(), out.size()), 0.0f);
}

TEST (ZedazIrovEngine, EffectChainRunsAfterTheVoices)
{
    // A short note with a 1/8 echo at 120 BPM (12000 samples): the repeat
    // sounds after the voice has ended.
    auto p = plainPatch();
    p.aR = 1.0f;
    p.echo = 1.0f;
    p.echoDiv = 3;
    p.pp = false;
    EngineRig rig (p);
    rig.engine.noteOn (69, 1.0f);
    Rendered out;
    rig.render (out, 2048);
    rig.engine.noteOff (69);
    rig.render (out, 20000);
    EXPECT_LT (bk::test::peak (out.left (4096), 7800), 1e-6f);
    EXPECT_NEAR (bk::test::peak (out.left (12500), 1000), 0.8f * 0.35f, 0.02f);

    // -100 dB mutes the whole synth.
    p.vol = -100.0f;
    EngineRig muted (p);
    muted.engine.noteOn (69, 1.0f);
    EXPECT_EQ (bk::test::peak (muted.render (4096).left(), 4096), 0.0f);
}

TEST (ZedazIrovEngine, AStolenVoiceRampsOutFromWhereItWasCut)
{
    // Sixteen low sines keep every voice busy; a seventeenth note steals the
    // oldest. The step at the steal stays within twice the steady step.
    auto patch = plainPatch();
    patch.aA = 20.0f; // the new note rises from silence: the step is the cut's
    EngineRig rig (patch);
    for (int n = 0; n < bk::ZedazIrovEngine::numVoices; ++n)
        rig.engine.noteOn (24 + n, 1.0f);
    Rendered before;
    rig.render (before, kBlock * 40 + 37);
    // Over several periods of the lowest sine (about 1470 samples): a
    // shorter stretch can fall where the randomly phased voices cancel.
    float steady = 0.0f;
    for (int k = before.size() - 6000; k < before.size(); ++k)
        steady = std::max (steady, std::abs (before.l[(size_t) k] - before.l[(size_t) k - 1]));

    rig.engine.noteOn (90, 1.0f);
    Rendered after;
    rig.render (after, kBlock);
    float step = std::abs (after.l[0] - before.l.back());
    for (int k = 1; k < 64; ++k)
        step = std::max (step, std::abs (after.l[(size_t) k] - after.l[(size_t) k - 1]));
    EXPECT_LT (step, 2.0f * steady);
    EXPECT_EQ (rig.engine.getVoice (0).note, 90) << "the oldest voice went";
}

TEST (ZedazIrovEngine, SawAndSquareKeepTheirAliasingFarBelowTheFundamental)
{
    // One voice at 48 kHz; every bin that is not within reach of a harmonic
    // of the note counts as aliasing. Its energy, summed, stays at least
    // 40 dB under the fundamental's. The naive waves gave 17.5 and 10.7 dB
    // (saw), 19.3 and 12.7 dB (square); a step smoothed over one sample
    // either side of the jump 40.0 and 37.1 dB (saw), 42.9 and 40.1 dB
    // (square); over two samples either side about 51 dB for both.
    constexpr int order = 15;
    constexpr int guard = 6; // bins either side of a harmonic
    for (const int wave : { bk::synthdsp::waveSaw, bk::synthdsp::waveSquare })
        for (const int note : { 84, 96 })
        {
            EngineRig rig (plainPatch (wave));
            rig.engine.noteOn (note, 1.0f);
            const auto out = rig.render (4096 + (1 << order));
            const auto spectrum = bk::test::magnitudeSpectrum (out.left (4096), 1 << order, order);
            const double binHz = kRate / (double) (1 << order);
            const double f0 = noteHz (note);

            double fundamental = 0.0, aliased = 0.0;
            for (size_t b = (size_t) (20.0 / binHz); b < spectrum.size(); ++b)
            {
                const double hz = (double) b * binHz;
                const double harmonic = std::round (hz / f0);
                const double energy = (double) spectrum[b] * spectrum[b];
                if (harmonic >= 1.0 && std::abs (hz - harmonic * f0) <= guard * binHz)
                    fundamental += harmonic == 1.0 ? energy : 0.0;
                else
                    aliased += energy;
            }
            const double db = 10.0 * std::log10 (aliased / fundamental);
            std::cout << "[ alias    ] wave " << wave << " note " << note << ": " << db << " dB" << std::endl;
            EXPECT_LT (db, -40.0) << "wave " << wave << " note " << note;
        }
}

TEST (ZedazIrovEngine, BandLimitedWavesKeepTheirPitchAndLevel)
{
    for (const int wave : { bk::synthdsp::waveSaw, bk::synthdsp::waveSquare })
    {
        EngineRig rig (plainPatch (wave));
        rig.engine.noteOn (57, 1.0f);
        const auto out = rig.render (48000);
        EXPECT_NEAR (bk::test::peakFrequency (out.left (8000), 32768, kRate), 220.0, 0.5) << wave;
        // The naive wave's RMS is 1/sqrt(3) (saw) or 1 (square), times the
        // voice gain; the band-limited one stays within 0.2 dB of it.
        const double naive = (wave == bk::synthdsp::waveSaw ? 1.0 / std::sqrt (3.0) : 1.0) * 0.35;
        const double level = bk::test::rms (out.left (8000), 32768);
        EXPECT_NEAR (20.0 * std::log10 (level / naive), 0.0, 0.2) << wave;
    }
}

//==============================================================================
// A sound sent to an oscillator: the one rule every sender (the synth page's
// drops, the pad menu, the sample editor) applies.
TEST (SampleIntoOscillator, RootLevelAndSlotFollowTheSound)
{
    // A sound of `hz` (0: silence) at 44.1 kHz, one second long.
    const auto sound = [] (double hz)
    {
        bk::LoadedSample::Ptr s = new bk::LoadedSample();
        s->buffer.setSize (2, 44100);
        for (int i = 0; i < 44100; ++i)
        {
            const auto v = (float) (hz > 0.0 ? 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 44100.0) : 0.0);
            s->buffer.setSample (0, i, v);
            s->buffer.setSample (1, i, v);
        }
        return s;
    };

    struct Case
    {
        const char* what;
        double hz;       // the sound's pitch; 0 a sound without one; < 0 no sound (the file did not decode)
        float rootBefore, lvlBefore;
        float root, lvl; // afterwards
    };
    const Case cases[] = {
        { "a pitched sound tunes the oscillator", 440.0, 60.0f, 0.5f, 69.0f, 0.5f },
        { "a sound without a pitch gives middle C", 0.0, 72.0f, 0.0f, 60.0f, 0.8f },
        { "a file that does not decode keeps the root", -1.0, 55.5f, 0.001f, 55.5f, 0.8f },
        { "a level just above silence stays", -1.0, 55.5f, 0.0011f, 55.5f, 0.0011f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bk::SynthOsc osc;
        osc.root = c.rootBefore;
        osc.lvl = c.lvlBefore;
        const std::optional<float> root = c.hz < 0.0 ? std::nullopt : std::optional<float> (bk::sampleRootNote (*sound (c.hz)));

        bk::loadSampleIntoOscillator (osc, "/sounds/kick.wav", "kick", root);
        EXPECT_EQ (osc.wave, bk::synthdsp::waveSample);
        EXPECT_EQ (osc.path, "/sounds/kick.wav");
        EXPECT_EQ (osc.sname, "kick");
        EXPECT_NEAR (osc.root, c.root, 0.05f);
        EXPECT_FLOAT_EQ (osc.lvl, c.lvl);
    }

    const std::pair<int, int> slots[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 7, 3 }, { -1, 3 } };
    for (const auto& [asked, slot] : slots)
        EXPECT_EQ (bk::sampleOscillatorSlot (asked), slot) << asked;
}
