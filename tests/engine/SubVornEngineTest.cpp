/*
 * Tests SubVornEngine through noteOn, noteOff and process, and through the state fields it
 * exposes, rendering into a stereo buffer one host block at a time. The Sub fixture owns a patch
 * and an engine built on it, prepares the engine, and records the left channel while checking that
 * both channels match. Helpers in the anonymous namespace measure that recording: frequency from
 * interpolated upward zero crossings, the amplitude of one frequency by Hann-weighted correlation,
 * and RMS and peak over a time window. The tests cover pitch, glide, retrigger, pitch drop, click
 * length, gate and decay, level, tone shaping, damaged patch values and allocation-free rendering.
 */
#include "engine/SubVornEngine.h"
#include "model/SubPatchState.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 256;

// A patch that plays a plain sine: no drop, click, harmonics or drive, the
// tone filter wide open, held while the key is down.
bk::SubPatchState plainSine()
{
    bk::SubPatchState p;
    p.drop = 0.0f;
    p.click = 0.0f;
    p.harm = 0.0f;
    p.drive = 0.0f;
    // plainSine's tone is 12000 Hz rather than unlimited, so the tone test divides by a one-pole
    // response at this cutoff.
    p.tone = 12000.0f;
    p.glide = 0.0f;
    p.gate = true;
    return p;
}

struct Sub
{
    explicit Sub (const bk::SubPatchState& p, double sampleRate = rate) : patch (p), engine (patch)
    {
        engine.prepare (sampleRate, block);
    }

    // Renders the given time in host blocks and appends the left channel.
    void render (double seconds)
    {
        // The frame count is rounded, so 1.2 s at 44100 Hz is 52920 frames: 206 full blocks and a
        // last block of 184.
        const int frames = (int) std::lround (seconds * engine.sampleRate);
        juce::AudioBuffer<float> buffer (2, block);
        for (int done = 0; done < frames; done += block)
        {
            const int n = std::min (block, frames - done);
            // The buffer is cleared each block, so the recording holds only what process writes
            // into the first n frames.
            buffer.clear();
            engine.process (buffer, n);
            for (int i = 0; i < n; ++i)
            {
                out.push_back (buffer.getSample (0, i));
                // Every sample also asserts that the engine writes the same value to both
                // channels.
                EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
            }
        }
    }

    // Time of the next sample to be rendered, used to mark the moment a noteOn lands.
    double now() const { return (double) out.size() / engine.sampleRate; }

    // Declared before engine, so it is initialized first and the engine is built from this member.
    bk::SubPatchState patch;
    bk::SubVornEngine engine;
    std::vector<float> out;
};

// Times (in seconds) of the upward zero crossings, interpolated.
std::vector<double> upCrossings (const std::vector<float>& x, double sampleRate)
{
    std::vector<double> t;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            t.push_back (((double) i - 1.0 + x[i - 1] / (x[i - 1] - x[i])) / sampleRate);
    return t;
}

// Average frequency between two times, from whole periods.
double frequencyBetween (const std::vector<float>& x, double from, double to, double sampleRate = rate)
{
    std::vector<double> inside;
    for (auto t : upCrossings (x, sampleRate))
        if (t >= from && t <= to)
            inside.push_back (t);
    // With fewer than two crossings in range there is no whole period, so the result is 0.
    // Otherwise the period count is one less than the number of crossings.
    if (inside.size() < 2)
        return 0.0;
    return (double) (inside.size() - 1) / (inside.back() - inside.front());
}

// Frequency of the period that contains the given time.
double frequencyAt (const std::vector<float>& x, double at, double sampleRate = rate)
{
    const auto t = upCrossings (x, sampleRate);
    // Returns the period ending at the first crossing at or after at. Any time before the second
    // crossing, including 0, measures the very first cycle.
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i] >= at)
            return 1.0 / (t[i] - t[i - 1]);
    return 0.0;
}

// Amplitude of one frequency over a stretch of the output (Hann window).
double amplitudeAt (const std::vector<float>& x, double from, double to, double hz)
{
    // Uses the file's fixed rate and no bounds check, so both ends must lie inside x. For a sine
    // of amplitude A at hz, the correlation with cos and sin, divided by half the window sum,
    // comes out near A.
    const size_t a = (size_t) (from * rate), n = (size_t) ((to - from) * rate);
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) (n - 1));
        const double ph = 2.0 * juce::MathConstants<double>::pi * hz * (double) (a + i) / rate;
        re += w * x[a + i] * std::cos (ph);
        im += w * x[a + i] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

double rmsBetween (const std::vector<float>& x, double from, double to)
{
    double sum = 0.0;
    // Both bounds are truncated to sample indices and must fall inside the recording, with to
    // after from.
    const size_t a = (size_t) (from * rate), b = (size_t) (to * rate);
    for (size_t i = a; i < b; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (b - a));
}

float peakBetween (const std::vector<float>& x, double from, double to)
{
    float p = 0.0f;
    // The end is clamped to the recording length, so a window past the end reads only what exists.
    for (size_t i = (size_t) (from * rate); i < std::min (x.size(), (size_t) (to * rate)); ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}
} // namespace

TEST (SubVornEngine, PitchFollowsTheNoteAndTheTuning)
{
    struct Case
    {
        int note;
        float tune;
        double hz;
    };
    // Each expected value is 440 * 2^((note + tune - 69) / 12). Note 36 tuned -12 is 45 semitones
    // below A4, giving 32.7032 Hz.
    const Case cases[] = {
        { 69, 0.0f, 440.0 },
        { 36, -12.0f, 32.7032 },
        { 45, 0.0f, 110.0 },
        { 60, 7.0f, 391.9954 },
        { 57, 0.5f, 220.0 * std::pow (2.0, 0.5 / 12.0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        auto p = plainSine();
        p.tune = c.tune;
        Sub sub (p);
        sub.engine.noteOn (c.note, 1.0f);
        sub.render (1.2);
        // The first 0.1 s is skipped, and the tolerance is 0.1 %.
        EXPECT_NEAR (frequencyBetween (sub.out, 0.1, 1.2), c.hz, c.hz * 0.001);
    }
}

TEST (SubVornEngine, OverlappingNotesGlideWithoutRestartingTheEnvelope)
{
    auto p = plainSine();
    p.glide = 100.0f;
    Sub sub (p);
    sub.engine.noteOn (45, 1.0f); // 110 Hz
    sub.render (0.3);
    // Settled peak of the first note, the reference that every 10 ms slice after the legato note
    // must keep above 97 %.
    const float held = peakBetween (sub.out, 0.2, 0.3);

    sub.engine.noteOn (57, 1.0f); // 220 Hz, legato
    const double t0 = sub.now();
    // clickLeft still 0 right after the legato noteOn shows that no new click was started.
    EXPECT_EQ (sub.engine.clickLeft, 0);
    sub.render (0.1);
    // One time constant: 1 - 1/e of the way from 110 to 220 Hz.
    const double expected = 110.0 + 110.0 * (1.0 - std::exp (-1.0));
    // Here expected is about 179.5 Hz, read from the engine after exactly 4410 frames.
    EXPECT_NEAR (sub.engine.freq, expected, 0.2);
    sub.render (0.9);
    EXPECT_NEAR (frequencyAt (sub.out, t0 + 0.1), expected, expected * 0.04);
    // At 10 ms, a tenth of the time constant, the pitch should be 110 + 110(1 - e^-0.1), about
    // 120.5 Hz.
    EXPECT_NEAR (frequencyAt (sub.out, t0 + 0.01), 110.0 + 110.0 * (1.0 - std::exp (-0.1)), 4.0);
    // From 0.7 s, seven time constants in, less than about 0.1 Hz of the glide is left.
    EXPECT_NEAR (frequencyBetween (sub.out, t0 + 0.7, t0 + 1.0), 220.0, 0.5);

    // The level never dipped: no new attack.
    for (double t = t0; t < t0 + 0.9; t += 0.01)
        ASSERT_GT (peakBetween (sub.out, t, t + 0.01), 0.97f * held) << t;
}

TEST (SubVornEngine, WithoutGlideALegatoNoteJumpsAtOnce)
{
    Sub sub (plainSine());
    sub.engine.noteOn (45, 1.0f);
    sub.render (0.2);
    sub.engine.noteOn (57, 1.0f);
    const double t0 = sub.now();
    sub.render (0.1);
    // With glide 0, freq must equal targetFreq exactly, and measuring from 5 ms onward must give
    // 220 Hz.
    EXPECT_EQ (sub.engine.freq, sub.engine.targetFreq);
    EXPECT_NEAR (frequencyBetween (sub.out, t0 + 0.005, t0 + 0.1), 220.0, 0.5);
}

TEST (SubVornEngine, NoteAfterReleaseRetriggersWithAttackDropAndClick)
{
    auto p = plainSine();
    p.glide = 100.0f;
    p.gate = false;
    p.drop = 12.0f;
    p.dropMs = 30.0f;
    p.click = 0.5f;
    Sub sub (p);
    sub.engine.noteOn (45, 1.0f);
    sub.render (0.3);
    sub.engine.noteOff (45);
    // 50 ms after noteOff, with gate off, the voice must still be ringing, so the next noteOn
    // lands on a sounding voice.
    sub.render (0.05);
    ASSERT_TRUE (sub.engine.active);

    sub.engine.noteOn (57, 1.0f);
    // env and time back at zero show a fresh attack, even though glide is set.
    EXPECT_EQ (sub.engine.env, 0.0f);
    EXPECT_EQ (sub.engine.time, 0.0);
    // 4 ms at 44100 Hz is 176.4 samples, truncated to 176.
    EXPECT_EQ (sub.engine.clickLeft, 176);
    EXPECT_TRUE (sub.engine.attacking);
    EXPECT_EQ (sub.engine.freq, sub.engine.targetFreq); // no glide from 110 Hz
}

TEST (SubVornEngine, RetriggerRampsTheRingingNoteOutWithoutAStep)
{
    // Without the click's noise (a deliberate transient), the only thing that
    // could step at a retrigger is the cut of the ringing note.
    auto p = plainSine();
    p.gate = false;
    p.drop = 12.0f;
    p.dropMs = 30.0f;
    Sub sub (p);
    sub.engine.noteOn (45, 1.0f);
    sub.render (0.3);
    sub.engine.noteOff (45);
    sub.render (0.05);
    ASSERT_TRUE (sub.engine.active);

    sub.engine.noteOn (57, 1.0f);
    // start indexes the first sample after the retrigger, and cutAt is the last sample of the
    // ringing note.
    const size_t start = sub.out.size();
    const float cutAt = sub.out[start - 1];
    sub.render (0.5);
    float steady = 0.0f;
    // The largest sample-to-sample step over the 400 samples before the retrigger. The jump across
    // the retrigger must stay under twice that.
    for (size_t k = start - 400; k < start - 1; ++k)
        steady = juce::jmax (steady, std::abs (sub.out[k + 1] - sub.out[k]));
    EXPECT_LT (std::abs (sub.out[start] - cutAt), 2.0f * steady);
}

TEST (SubVornEngine, TwoNotesStruckTogetherStillSound)
{
    Sub sub (plainSine());
    sub.engine.noteOn (45, 1.0f);
    sub.engine.noteOn (57, 1.0f); // same block: legato before a single sample
    sub.render (0.5);
    EXPECT_TRUE (sub.engine.active);
    EXPECT_GT (peakBetween (sub.out, 0.3, 0.5), 0.8f);
    EXPECT_NEAR (frequencyBetween (sub.out, 0.1, 0.5), 220.0, 0.5);
}

TEST (SubVornEngine, PitchDropFallsTowardsTheNote)
{
    auto p = plainSine();
    p.drop = 12.0f;
    p.dropMs = 50.0f;
    Sub sub (p);
    sub.engine.noteOn (69, 1.0f);
    sub.render (0.6);
    // A drop of 12 starts the note one octave up, at 880 Hz.
    EXPECT_NEAR (frequencyAt (sub.out, 0.0), 880.0, 30.0);
    // The drop decays exponentially in semitones, so after one dropMs 12/e semitones remain: 440 *
    // 2^(e^-1), about 568 Hz.
    const double at50 = 440.0 * std::pow (2.0, std::exp (-1.0));
    EXPECT_NEAR (frequencyAt (sub.out, 0.05), at50, at50 * 0.02);
    EXPECT_NEAR (frequencyBetween (sub.out, 0.45, 0.6), 440.0, 0.5);
}

TEST (SubVornEngine, ClickLastsFourMilliseconds)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        // Truncation gives 176 frames at 44100 Hz and 192 at 48000 Hz.
        const int expected = (int) (sampleRate * 0.004);

        auto p = plainSine();
        p.click = 1.0f;
        Sub clicked (p, sampleRate);
        p.click = 0.0f;
        Sub clean (p, sampleRate);
        clicked.engine.noteOn (45, 1.0f);
        clean.engine.noteOn (45, 1.0f);

        // One-frame buffers let clickLeft be read after every single sample.
        juce::AudioBuffer<float> a (2, 1), b (2, 1);
        std::vector<float> diff;
        for (int i = 0; i < expected + 64; ++i)
        {
            a.clear();
            b.clear();
            clicked.engine.process (a, 1);
            clean.engine.process (b, 1);
            diff.push_back (a.getSample (0, 0) - b.getSample (0, 0));
            // After expected - 1 frames exactly one click sample is left, and after expected
            // frames none.
            if (i == expected - 2)
            {
                EXPECT_EQ (clicked.engine.clickLeft, 1);
            }
        }
        EXPECT_EQ (clicked.engine.clickLeft, 0);

        float inside = 0.0f;
        // The click must differ from the clean voice across the second half of its window.
        for (int i = expected / 2; i < expected; ++i)
            inside = std::max (inside, std::abs (diff[(size_t) i]));
        EXPECT_GT (inside, 1e-3f);
        // Once the click is over only the tone filter's memory of it is left.
        for (int i = expected + 40; i < expected + 64; ++i)
            EXPECT_LT (std::abs (diff[(size_t) i]), 1e-9f) << i;
    }
}

TEST (SubVornEngine, WithoutGateAHeldNoteRingsOut)
{
    auto p = plainSine();
    p.gate = false;
    p.dec = 200.0f;
    Sub sub (p);
    sub.engine.noteOn (45, 1.0f);
    sub.render (0.2);
    EXPECT_TRUE (sub.engine.active);
    EXPECT_GT (sub.engine.peak.load(), 0.0f);
    // The decay ends the voice near 1.9 x dec, key still held.
    sub.render (0.3);
    EXPECT_FALSE (sub.engine.active);
    // Steps back over trailing exact zeros to find the last sample that sounded.
    size_t lastSound = sub.out.size();
    while (lastSound > 0 && sub.out[lastSound - 1] == 0.0f)
        --lastSound;
    // 0.2 * ln(2000) / 4 is about 0.38 s, that is 1.9 x the 200 ms dec.
    EXPECT_NEAR ((double) lastSound / rate, 0.2 * std::log (2000.0) / 4.0, 0.01);
    sub.render (0.01);
    // One more block later the peak meter reads exactly 0 and the output is exact silence.
    EXPECT_EQ (sub.engine.peak.load(), 0.0f);
    EXPECT_EQ (peakBetween (sub.out, 0.45, 0.51), 0.0f);
}

TEST (SubVornEngine, WithGateANoteHoldsUntilItsNoteOff)
{
    auto p = plainSine();
    p.dec = 100.0f;
    p.rel = 100.0f;
    Sub sub (p);
    sub.engine.noteOn (45, 1.0f);
    sub.render (3.0);
    // Full-velocity peak at 0 dB is about 0.85, as the level test shows, so staying above 0.84
    // after 3 s means the held key kept the level up.
    EXPECT_GT (peakBetween (sub.out, 2.9, 3.0), 0.84f);

    sub.engine.noteOff (44); // another note: nothing happens
    sub.render (0.5);
    EXPECT_TRUE (sub.engine.active);
    EXPECT_GT (peakBetween (sub.out, 3.4, 3.5), 0.84f);

    sub.engine.noteOff (45);
    sub.render (0.25); // release: 0.25 x rel time constant, gone near 190 ms
    EXPECT_FALSE (sub.engine.active);
    EXPECT_LT (peakBetween (sub.out, 3.5, 3.55), 0.84f);
    sub.render (0.01);
    EXPECT_EQ (sub.engine.peak.load(), 0.0f);
}

TEST (SubVornEngine, LevelFollowsVolumeAndVelocity)
{
    auto p = plainSine();
    p.vol = -6.0f;
    Sub half (p);
    half.engine.noteOn (45, 0.5f);
    half.render (0.5);
    // 0.85 full scale times velocity 0.5 times -6 dB as gain, 10^(-6/20) ≈ 0.5012.
    EXPECT_NEAR (peakBetween (half.out, 0.3, 0.5), 0.85f * 0.5f * 0.5012f, 0.005f);

    p.vol = -100.0f;
    Sub muted (p);
    muted.engine.noteOn (45, 1.0f);
    muted.render (0.5);
    EXPECT_TRUE (muted.engine.active);
    EXPECT_GT (muted.engine.env, 0.9f);
    // At -100 dB the output must be exact zeros while env still exceeds 0.9.
    EXPECT_EQ (peakBetween (muted.out, 0.0, 0.5), 0.0f);
}

TEST (SubVornEngine, HarmonicsDriveAndToneShapeTheSine)
{
    auto play = [] (bk::SubPatchState p, int note)
    {
        Sub sub (p);
        sub.engine.noteOn (note, 1.0f);
        sub.render (0.6);
        return sub.out;
    };

    auto p = plainSine();
    p.harm = 1.0f;
    const auto rich = play (p, 45);
    const double fundamental = amplitudeAt (rich, 0.1, 0.6, 110.0);
    // Full harm must put the second and third harmonics at 0.35 and 0.15 of the fundamental.
    EXPECT_NEAR (amplitudeAt (rich, 0.1, 0.6, 220.0) / fundamental, 0.35, 0.01);
    EXPECT_NEAR (amplitudeAt (rich, 0.1, 0.6, 330.0) / fundamental, 0.15, 0.01);

    // One-pole low-pass at 200 Hz against a wide-open one, at 440 Hz.
    p = plainSine();
    const auto open = play (p, 69);
    p.tone = 200.0f;
    const auto dark = play (p, 69);
    p.tone = 50.0f; // held at 200 Hz
    const auto darker = play (p, 69);
    const double c = std::exp (-2.0 * juce::MathConstants<double>::pi * 200.0 / rate);
    const double cOpen = std::exp (-2.0 * juce::MathConstants<double>::pi * 12000.0 / rate);
    auto response = [] (double pole, double hz)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
        // Gain at hz of y[n] = (1-p) x[n] + p y[n-1]. Taking the ratio to the 12000 Hz setting
        // cancels the open filter's own small loss.
        return (1.0 - pole) / std::sqrt (1.0 - 2.0 * pole * std::cos (w) + pole * pole);
    };
    EXPECT_NEAR (amplitudeAt (dark, 0.1, 0.6, 440.0) / amplitudeAt (open, 0.1, 0.6, 440.0),
                 response (c, 440.0) / response (cOpen, 440.0), 0.01);
    // Exact equality requires any tone below 200 Hz to act as 200 Hz.
    EXPECT_EQ (dark, darker);

    // Full drive squares the sine off: its RMS comes close to its peak.
    p = plainSine();
    p.drive = 1.0f;
    const auto driven = play (p, 45);
    // A sine's RMS-to-peak ratio is 1/√2 ≈ 0.707, below 0.72, while a square wave's is 1.
    EXPECT_GT (rmsBetween (driven, 0.1, 0.6) / peakBetween (driven, 0.1, 0.6), 0.85);
    EXPECT_LT (rmsBetween (open, 0.1, 0.6) / peakBetween (open, 0.1, 0.6), 0.72);
}

TEST (SubVornEngine, DamagedPatchValuesStayFiniteAndEnd)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        float dropMs, drop, dec, rel, vol;
        bool gate;
    };
    const Case cases[] = {
        { "drop time 0", 0.0f, 24.0f, 300.0f, 300.0f, 0.0f, false },
        { "drop time below 0", -20.0f, 24.0f, 300.0f, 300.0f, 0.0f, false },
        { "drop time NaN", nan, 24.0f, 300.0f, 300.0f, 0.0f, false },
        { "huge drop", 60.0f, 1.0e6f, 300.0f, 300.0f, 0.0f, false },
        { "decay below 0", 60.0f, 24.0f, -50.0f, 300.0f, 0.0f, false },
        { "release below 0", 60.0f, 24.0f, 300.0f, -50.0f, 0.0f, true },
        { "huge volume", 60.0f, 24.0f, 300.0f, 300.0f, 1.0e4f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bk::SubPatchState p;
        p.dropMs = c.dropMs;
        p.drop = c.drop;
        p.dec = c.dec;
        p.rel = c.rel;
        p.vol = c.vol;
        p.gate = c.gate;
        Sub sub (p);
        // Each case is held 0.3 s and then given 1 s after noteOff. Every case must end inactive,
        // including the negative release with gate on.
        sub.engine.noteOn (36, 1.0f);
        sub.render (0.3);
        sub.engine.noteOff (36);
        sub.render (1.0);
        for (auto v : sub.out)
            ASSERT_TRUE (std::isfinite (v));
        // Even the 1e4 dB volume case must keep the output within ±2.
        EXPECT_LE (peakBetween (sub.out, 0.0, 1.3), 2.0f);
        EXPECT_FALSE (sub.engine.active);
        EXPECT_TRUE (std::isfinite (sub.engine.phase));
        EXPECT_LE (sub.engine.env, 1.0f);
    }
}

TEST (SubVornEngine, RenderingNeverAllocates)
{
    Sub sub (bk::SubPatchState {});
    juce::AudioBuffer<float> buffer (2, block);
    // Made after the fixture and buffer, so only the render loop runs inside its lifetime.
    bk::test::AllocationScope scope;
    for (int i = 0; i < 400; ++i)
    {
        // Every 40 blocks a new note starts and is released 30 blocks later. The 400 blocks play
        // ten notes, 36 to 45.
        if (i % 40 == 0)
            sub.engine.noteOn (36 + i / 40, 0.8f);
        if (i % 40 == 30)
            sub.engine.noteOff (36 + i / 40);
        buffer.clear();
        sub.engine.process (buffer, block);
    }
    EXPECT_EQ (scope.allocations(), 0u);
}
