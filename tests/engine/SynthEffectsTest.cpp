/*
 * Tests bk::SynthEffects by feeding stereo signals through a freshly prepared chain in 256-sample
 * blocks and comparing the result with the input bit for bit, with closed-form curves, or with
 * measured timing and levels. run() is the single path: it prepares the chain at the given rate,
 * copies each block into a juce::AudioBuffer, calls process with tempo, settings and a seeded
 * juce::Random, and copies the block back out. kStages pairs each stage with a setter so the
 * threshold test can switch every stage on alone. The remaining tests each check one behaviour,
 * from echo and wobble timing against tempo divisions to recovery from non-numbers and volume in
 * decibels.
 */
#include "engine/SynthEffects.h"

#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// At 120 BPM and 48 kHz one beat is 24000 samples, which the timing tests below build on.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Two channels of equal length; size() reads the left one.
struct Stereo
{
    std::vector<float> l, r;
    explicit Stereo (int n) : l ((size_t) n, 0.0f), r ((size_t) n, 0.0f) {}
    int size() const { return (int) l.size(); }
};

// Independent uniform noise in [-0.5, 0.5) per channel, the same for a given seed.
Stereo noise (int n, int seed)
{
    juce::Random random (seed);
    Stereo s (n);
    for (int i = 0; i < n; ++i)
    {
        s.l[(size_t) i] = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
        s.r[(size_t) i] = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
    }
    return s;
}

// Runs a signal through a freshly prepared chain block by block.
Stereo run (const Stereo& in, const bk::SynthEffectSettings& settings, double tempo = 120.0, double rate = kRate)
{
    // A new chain per call, so no stage state carries from one run to the next.
    bk::SynthEffects fx;
    fx.prepare (rate, kBlock);
    // A fixed seed makes stages that draw random numbers repeat exactly, which the bit-exact
    // comparisons need.
    juce::Random random (11);
    juce::AudioBuffer<float> buffer (2, kBlock);
    Stereo out (in.size());
    for (int start = 0; start < in.size(); start += kBlock)
    {
        // The last block is shorter when the length is not a multiple of kBlock; process is told
        // the real count.
        const int n = std::min (kBlock, in.size() - start);
        buffer.copyFrom (0, 0, in.l.data() + start, n);
        buffer.copyFrom (1, 0, in.r.data() + start, n);
        fx.process (buffer, n, tempo, settings, random);
        std::memcpy (out.l.data() + start, buffer.getReadPointer (0), sizeof (float) * (size_t) n);
        std::memcpy (out.r.data() + start, buffer.getReadPointer (1), sizeof (float) * (size_t) n);
    }
    return out;
}

// memcmp compares raw bytes, so -0 against 0 or any rounding difference counts as a change;
// lengths come from a, so b must be at least as long.
bool bitExact (const Stereo& a, const Stereo& b)
{
    return std::memcmp (a.l.data(), b.l.data(), a.l.size() * sizeof (float)) == 0
           && std::memcmp (a.r.data(), b.r.data(), a.r.size() * sizeof (float)) == 0;
}

// A stage's label and a setter that gives its amount plus any mode it needs.
struct StageCase
{
    const char* name;
    std::function<void (bk::SynthEffectSettings&, float)> set;
};

// vorn is divided by 0.35 so that v becomes its grit share, which the vorn test shows is 0.35 per
// unit of vorn.
const StageCase kStages[] = {
    { "grit tape", [] (bk::SynthEffectSettings& s, float v) { s.grit = v; } },
    { "grit vinyl", [] (bk::SynthEffectSettings& s, float v) { s.grit = v; s.gritMode = 1; } },
    { "crush", [] (bk::SynthEffectSettings& s, float v) { s.crush = v; } },
    { "chorus", [] (bk::SynthEffectSettings& s, float v) { s.chorus = v; } },
    { "echo", [] (bk::SynthEffectSettings& s, float v) { s.echo = v; s.echoDiv = 8; } },
    { "wobble", [] (bk::SynthEffectSettings& s, float v) { s.wob = v; } },
    { "velvet", [] (bk::SynthEffectSettings& s, float v) { s.velvet = v; } },
    { "vorn", [] (bk::SynthEffectSettings& s, float v) { s.vorn = v / 0.35f; } },
};
} // namespace

TEST (SynthEffects, StageAtItsThresholdLeavesSignalBitExact)
{
    const auto in = noise (kBlock * 40, 1);
    for (const auto& stage : kStages)
    {
        bk::SynthEffectSettings atThreshold;
        // At exactly skipThreshold a stage must leave the signal bit for bit as it came in.
        stage.set (atThreshold, bk::SynthEffects::skipThreshold);
        // The generic setter would give vorn a chorus share of 0.5 * t / 0.35, above the threshold
        // t; vorn 0.01 instead puts chorus at 0.005 and grit at 0.0035.
        if (std::string (stage.name) == "vorn")
            atThreshold.vorn = 0.005f / 0.5f; // the chorus share is the larger one
        EXPECT_TRUE (bitExact (run (in, atThreshold), in)) << stage.name;

        bk::SynthEffectSettings above;
        stage.set (above, 0.05f);
        // 0.05 is well above the threshold, so every stage must change the signal.
        EXPECT_FALSE (bitExact (run (in, above), in)) << stage.name;
    }
}

TEST (SynthEffects, EverythingOffAndUnityVolumeIsBitExact)
{
    const auto in = noise (kBlock * 4, 2);
    // Default settings, with all stages off and 0 dB volume, must pass the input through
    // untouched.
    EXPECT_TRUE (bitExact (run (in, {}), in));
}

TEST (SynthEffects, TapeGritIsNormalisedTanh)
{
    const auto in = noise (kBlock * 2, 3);
    bk::SynthEffectSettings s;
    s.grit = 0.5f;
    const auto out = run (in, s);
    // grit 0.5 corresponds to drive 5; dividing by tanh(drive) keeps an input of 1 at 1.
    const float drive = 5.0f;
    for (int i = 0; i < in.size(); i += 17)
        EXPECT_NEAR (out.l[(size_t) i], std::tanh (in.l[(size_t) i] * drive) / std::tanh (drive), 1e-6);
}

TEST (SynthEffects, VornPushesGritAndChorusOnly)
{
    // vorn 1 alone: grit at 0.35 (drive 3.8) then the chorus; a silent input
    // stays silent, a quiet constant is saturated by the 3.8 curve.
    const auto in = noise (kBlock * 8, 4);
    bk::SynthEffectSettings vorn;
    vorn.vorn = 1.0f;
    bk::SynthEffectSettings manual;
    manual.grit = 0.35f;
    manual.chorus = 0.5f;
    const auto a = run (in, vorn);
    const auto b = run (in, manual);
    // Bit-exact equality shows vorn 1 is grit 0.35 plus chorus 0.5 and nothing else.
    EXPECT_TRUE (bitExact (a, b));
}

TEST (SynthEffects, VinylOnSilenceStaysSilent)
{
    // 400 blocks, 102400 samples of zeros, for both grit modes.
    Stereo silence (kBlock * 400);
    for (int mode : { 0, 1 })
    {
        bk::SynthEffectSettings s;
        s.grit = 1.0f;
        s.gritMode = mode;
        const auto out = run (silence, s);
        EXPECT_LT (bk::test::peak (out.l.data(), out.size()), 1e-6f) << mode;
        EXPECT_LT (bk::test::peak (out.r.data(), out.size()), 1e-6f) << mode;
    }
}

TEST (SynthEffects, VinylCracklesWhereThereIsSignal)
{
    // A steady level through vinyl glides smoothly (its DC is blocked)
    // apart from crackles, each a one-sample spike: a jump out and back.
    Stereo level (kBlock * 400);
    std::fill (level.l.begin(), level.l.end(), 0.3f);
    std::fill (level.r.begin(), level.r.end(), 0.3f);
    bk::SynthEffectSettings s;
    s.grit = 1.0f;
    s.gritMode = 1;
    const auto out = run (level, s);
    int jumps = 0;
    // A jump is a change above 1e-3 between neighbours; each one-sample crackle makes two, hence
    // the 2 * bounds.
    for (int i = 1; i < out.size(); ++i)
        if (std::abs (out.l[(size_t) i] - out.l[(size_t) i - 1]) > 1e-3f)
            ++jumps;
    // 0.0004 per sample over 102400 samples: about 41 crackles.
    EXPECT_GT (jumps, 2 * 10);
    EXPECT_LT (jumps, 2 * 120);
}

TEST (SynthEffects, VinylLeavesNoDcOffset)
{
    // Before the blocker, grit 1 on a 0.35 sine had a mean of about -0.46.
    const int n = (int) kRate * 2;
    Stereo tone (n);
    for (int i = 0; i < n; ++i)
        tone.l[(size_t) i] = tone.r[(size_t) i] = 0.35f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / kRate);
    for (const float grit : { 0.3f, 1.0f })
    {
        bk::SynthEffectSettings s;
        s.grit = grit;
        s.gritMode = 1;
        const auto out = run (tone, s);
        double sum = 0.0;
        // Only the second half is averaged, after the blocker has settled.
        for (int i = n / 2; i < n; ++i)
            sum += out.l[(size_t) i];
        EXPECT_LT (std::abs (sum / (n / 2)), 0.01) << grit;
        // The blocker must not take out the tone itself.
        EXPECT_GT (bk::test::peak (out.l.data() + n / 2, n / 2), 0.3f) << "still sounding";
    }
}

TEST (SynthEffects, NonNumbersNeverStayInTheStages)
{
    // Every stateful stage on; a block with NaN and infinite samples, then
    // plain noise: the output is finite at once and sounds again.
    bk::SynthEffectSettings s;
    s.grit = 0.5f;
    s.gritMode = 1;
    s.crush = 0.3f;
    s.chorus = 0.5f;
    s.echo = 0.6f;
    s.wob = 0.5f;
    s.velvet = 0.5f;

    bk::SynthEffects fx;
    fx.prepare (kRate, kBlock);
    juce::Random random (3);
    juce::AudioBuffer<float> buffer (2, kBlock);
    const auto in = noise (kBlock, 9);
    buffer.copyFrom (0, 0, in.l.data(), kBlock);
    buffer.copyFrom (1, 0, in.r.data(), kBlock);
    // A NaN on the left and an infinity on the right in the first block.
    buffer.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 9, std::numeric_limits<float>::infinity());
    fx.process (buffer, kBlock, 120.0, s, random);

    // A level beyond what a float holds after the stages overflows them.
    buffer.clear();
    // 3e38 is close to the float maximum, about 3.4e38, so any gain above roughly 1.13 in a stage
    // overflows to infinity.
    buffer.setSample (0, 3, 3.0e38f);
    buffer.setSample (1, 3, -3.0e38f);
    fx.process (buffer, kBlock, 120.0, s, random);

    // Four clean blocks: every sample finite and the level between 0.05 and 4, so the stages
    // neither stay poisoned nor fall silent.
    for (int b = 0; b < 4; ++b)
    {
        buffer.copyFrom (0, 0, in.l.data(), kBlock);
        buffer.copyFrom (1, 0, in.r.data(), kBlock);
        fx.process (buffer, kBlock, 120.0, s, random);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << b << " " << ch << " " << i;
        EXPECT_GT (buffer.getMagnitude (0, 0, kBlock), 0.05f) << b;
        EXPECT_LT (buffer.getMagnitude (0, 0, kBlock), 4.0f) << b;
    }
}

TEST (SynthEffects, CrushQuantisesAndHolds)
{
    // steps is the number of quantisation levels per unit of amplitude; meanHold the expected
    // samples per held value.
    struct Case { float crush; bool sp12; double steps; double meanHold; };
    // sp12 holds for 48000 / 26040, about 1.84 samples, with 2048 steps; crush 1 holds 12 samples
    // with 16 steps; crush 0.5 gives 2^9.5 steps and 48000 / 26000, about 1.85 samples.
    const Case cases[] = {
        { 0.0f, true, 2048.0, kRate / 26040.0 },
        { 0.7f, true, 2048.0, kRate / 26040.0 }, // sp12 wins whatever the amount
        { 1.0f, false, 16.0, 12.0 },
        { 0.5f, false, std::pow (2.0, 9.5), kRate / 26000.0 },
    };
    // A fast irregular ramp: consecutive holds never quantise to one value.
    Stereo in (kBlock * 40);
    // A step of 0.3713 per sample modulo 1 changes the value enough that no two successive holds
    // quantise to the same level.
    for (int i = 0; i < in.size(); ++i)
        in.l[(size_t) i] = in.r[(size_t) i] = (float) std::fmod (i * 0.3713, 1.0) - 0.5f;
    for (const auto& c : cases)
    {
        bk::SynthEffectSettings s;
        s.crush = c.crush;
        s.sp12 = c.sp12;
        const auto out = run (in, s);
        int changes = 0;
        for (int i = 0; i < out.size(); ++i)
        {
            // Every output must be a multiple of 1 / steps, within 1e-3 of a step.
            const double scaled = out.l[(size_t) i] * c.steps;
            ASSERT_NEAR (scaled, std::round (scaled), 1e-3) << c.crush << " " << c.sp12;
            if (i > 0 && out.l[(size_t) i] != out.l[(size_t) i - 1])
                ++changes;
        }
        // Samples per change estimates the hold length, within 5%.
        EXPECT_NEAR ((double) out.size() / changes, c.meanHold, c.meanHold * 0.05) << c.crush << " " << c.sp12;
    }
}

TEST (SynthEffects, EchoRepeatsAfterTheTempoDivision)
{
    // A dotted eighth at 120 BPM and 48 kHz is 18000 samples.
    Stereo impulse (48000);
    impulse.l[0] = 1.0f;
    impulse.r[0] = 1.0f;

    bk::SynthEffectSettings s;
    s.echo = 0.5f;
    s.echoFb = 0.5f;
    s.pingPong = false;
    const auto out = run (impulse, s);
    // echo 0.5 gives a first repeat of 0.4, exactly at 18000 with nothing beside it; echo 1 gives
    // 0.8 below, so the repeat level is 0.8 * echo.
    EXPECT_FLOAT_EQ (out.l[18000], 0.4f);
    EXPECT_FLOAT_EQ (out.r[18000], 0.4f);
    EXPECT_EQ (out.l[17999], 0.0f);
    EXPECT_EQ (out.l[18001], 0.0f);
    // The second repeat comes through the darkened feedback path.
    EXPECT_NEAR (out.l[36000], 0.4f * 0.5f * 0.35f, 1e-6);
}

TEST (SynthEffects, PingPongCrossesSidesAndIgnoresTheRightInput)
{
    Stereo left (48000);
    left.l[0] = 1.0f;
    bk::SynthEffectSettings s;
    s.echo = 1.0f;
    s.echoFb = 0.85f;
    s.pingPong = true;
    auto out = run (left, s);
    // A left impulse's first repeat stays on the left at 0.8; the second crosses to the right
    // after feedback 0.85 and the 0.35 darkening.
    EXPECT_FLOAT_EQ (out.l[18000], 0.8f);
    EXPECT_EQ (out.r[18000], 0.0f);
    EXPECT_EQ (out.l[36000], 0.0f);
    EXPECT_NEAR (out.r[36000], 0.8f * 0.85f * 0.35f, 1e-6);

    Stereo right (48000);
    right.r[0] = 1.0f;
    out = run (right, s);
    // With input on the right alone nothing repeats on either side; starting at sample 1 skips the
    // dry impulse.
    EXPECT_EQ (bk::test::peak (out.l.data() + 1, out.size() - 1), 0.0f);
    EXPECT_EQ (bk::test::peak (out.r.data() + 1, out.size() - 1), 0.0f);
}

TEST (SynthEffects, EchoDelayLimitsAndFeedbackCap)
{
    // 1/32 at 300 BPM and 44.1 kHz: 1102.5 samples, split between two frames.
    Stereo impulse (4096);
    impulse.l[0] = 1.0f;
    bk::SynthEffectSettings s;
    s.echo = 1.0f;
    s.echoDiv = 8;
    s.pingPong = false;
    auto out = run (impulse, s, 300.0, 44100.0);
    // 1102.5 samples splits the repeat evenly, 0.4 each, between frames 1102 and 1103.
    EXPECT_NEAR (out.l[1102], 0.4f, 1e-6);
    EXPECT_NEAR (out.l[1103], 0.4f, 1e-6);

    // A whole note at 20 BPM would be 12 s: limited to 95000 samples. An
    // index beyond the table counts as its last entry.
    Stereo longImpulse (100000);
    longImpulse.l[0] = 1.0f;
    s.echoDiv = 0;
    // At 5 BPM the tempo counts as 20, so a whole note is 4 beats of 3 s, 576000 samples at 48
    // kHz, far past the 95000 limit.
    out = run (longImpulse, s, 5.0);
    EXPECT_FLOAT_EQ (out.l[95000], 0.8f);
    // Index 42 acts as index 8, so the repeat lands at 1102.5 again.
    s.echoDiv = 42;
    out = run (longImpulse, s, 300.0, 44100.0);
    EXPECT_NEAR (out.l[1102], 0.4f, 1e-6);

    // Feedback above 0.85 behaves as 0.85.
    s.echoDiv = 8;
    s.echoFb = 0.95f;
    const auto high = run (impulse, s, 300.0, 44100.0);
    s.echoFb = 0.85f;
    // Identical output for 0.95 and 0.85 shows the cap.
    EXPECT_TRUE (bitExact (high, run (impulse, s, 300.0, 44100.0)));
}

TEST (SynthEffects, WobbleSweepsTheCutoffOncePerDivision)
{
    // A whole-note sweep at 120 BPM lasts 2 s: a quarter of the way in the
    // cutoff is at its lowest (250 Hz), three quarters in at its highest.
    const int n = (int) kRate * 2;
    Stereo tone (n);
    for (int i = 0; i < n; ++i)
        tone.l[(size_t) i] = tone.r[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 3000.0 * i / kRate);

    bk::SynthEffectSettings s;
    s.wob = 1.0f;
    // wobDiv 0 is a whole note: 4 beats at 120 BPM are 2 s, the whole render.
    s.wobDiv = 0;
    const auto out = run (tone, s);
    const int window = 2400;
    // 50 ms windows centred at a quarter and at three quarters of the sweep.
    const double low = bk::test::rms (out.l.data() + n / 4 - window / 2, window);
    const double high = bk::test::rms (out.l.data() + 3 * n / 4 - window / 2, window);
    // A 3000 Hz tone mostly passes at the highest cutoff and is nearly removed at 250 Hz.
    EXPECT_GT (high, 0.3);
    EXPECT_LT (low, 0.02);
}

TEST (SynthEffects, VelvetAddsATail)
{
    Stereo burst (48000);
    // 2400 samples, 50 ms, of a square at half the sample rate and level 0.5, then silence.
    for (int i = 0; i < 2400; ++i)
        burst.l[(size_t) i] = burst.r[(size_t) i] = (i % 2 == 0) ? 0.5f : -0.5f;
    bk::SynthEffectSettings s;
    s.velvet = 1.0f;
    const auto out = run (burst, s);
    // RMS over samples 12000 to 16800, a quarter second after the burst ended, must still show
    // sound.
    EXPECT_GT (bk::test::rms (out.l.data() + 12000, 4800), 1e-3);
}

TEST (SynthEffects, VolumeInDecibels)
{
    const auto in = noise (kBlock, 6);
    struct Case { float db; double gain; };
    // Gain is 10^(dB / 20): +6 dB is about 1.995, -12 dB about 0.251; -100 dB and below must give
    // silence, since 10^-5 of the noise would exceed the 1e-6 tolerance.
    for (const auto& c : { Case { 6.0f, std::pow (10.0, 0.3) }, Case { -12.0f, std::pow (10.0, -0.6) }, Case { -100.0f, 0.0 }, Case { -140.0f, 0.0 } })
    {
        bk::SynthEffectSettings s;
        s.volumeDb = c.db;
        const auto out = run (in, s);
        for (int i = 0; i < in.size(); i += 31)
            EXPECT_NEAR (out.l[(size_t) i], in.l[(size_t) i] * c.gain, 1e-6) << c.db;
    }
}
