/*
 * Unit tests for the free DSP helpers in bk::synthdsp and for bk::divisionBeats, each called
 * directly and checked against closed-form values, library functions or exact bit patterns. Most
 * cases pin down the edges: indexes and modes out of range, NaN, infinities, zero lengths, and
 * steps far larger than a cycle or loop. The sample-oscillator tests share a Ramp whose frame
 * values encode position, so a returned sample shows where playback is. Each test builds its own
 * state; the only shared inputs are fixed-seed juce::Random objects, which make noise and random
 * arpeggio runs repeatable.
 */
#include "engine/SynthDsp.h"
#include "model/SynthPatchState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

using namespace bk::synthdsp;

TEST (SynthDsp, DivisionTableAndOutOfRangeIndexes)
{
    // Values are in beats: index 0 is a whole note (4), 3 an eighth (0.5), 6 a sixteenth (0.25), 8
    // a thirty-second (0.125), with the dotted and triplet values between.
    const double expected[9] = { 4.0, 2.0, 1.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125 };
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ (bk::divisionBeats (i), expected[i]) << i;

    // Indexes below zero clamp to entry 0 and indexes past 8 clamp to entry 8, however large, so
    // unchecked patch values still give a valid length.
    EXPECT_DOUBLE_EQ (bk::divisionBeats (-1), 4.0);
    EXPECT_DOUBLE_EQ (bk::divisionBeats (-1000000), 4.0);
    EXPECT_DOUBLE_EQ (bk::divisionBeats (9), 0.125);
    EXPECT_DOUBLE_EQ (bk::divisionBeats (12), 0.125);
}

TEST (SynthDsp, TempoHasAFloor)
{
    // Exact equality holds because in-range tempos pass through untouched and the floor is the
    // constant 20.
    EXPECT_EQ (effectiveTempo (120.0), 120.0);
    EXPECT_EQ (effectiveTempo (20.0), 20.0);
    EXPECT_EQ (effectiveTempo (5.0), 20.0);
    EXPECT_EQ (effectiveTempo (-3.0), 20.0);
    // A NaN tempo must not survive, since every beat length derived from it would become NaN as
    // well.
    EXPECT_EQ (effectiveTempo (std::nan ("")), 20.0);
}

TEST (SynthDsp, WaveShapes)
{
    // A fixed seed keeps the noise draws repeatable from run to run.
    juce::Random random (1);
    // The saw follows 2p - 1, so phase 0.25 gives -0.5.
    EXPECT_FLOAT_EQ (waveValue (waveSaw, 0.25, random), -0.5f);
    // Square is +1 in the first half cycle and -1 from phase 0.5 on; the two phases straddle the
    // switch.
    EXPECT_FLOAT_EQ (waveValue (waveSquare, 0.49, random), 1.0f);
    EXPECT_FLOAT_EQ (waveValue (waveSquare, 0.5, random), -1.0f);
    EXPECT_NEAR (waveValue (waveSine, 0.25, random), 1.0f, 1e-6);
    // Triangle runs -1 at phase 0, 0 at 0.25, +1 at 0.5 and back through 0 at 0.75.
    EXPECT_FLOAT_EQ (waveValue (waveTriangle, 0.0, random), -1.0f);
    EXPECT_FLOAT_EQ (waveValue (waveTriangle, 0.25, random), 0.0f);
    EXPECT_FLOAT_EQ (waveValue (waveTriangle, 0.5, random), 1.0f);
    EXPECT_FLOAT_EQ (waveValue (waveTriangle, 0.75, random), 0.0f);

    // Noise for 4 and every unknown wave: bounded, not constant.
    for (int wave : { 4, 9, -1 })
    {
        // lo starts above hi so the first sample sets both.
        float lo = 1.0f, hi = -1.0f;
        for (int i = 0; i < 1000; ++i)
        {
            const float v = waveValue (wave, 0.1, random);
            lo = std::min (lo, v);
            hi = std::max (hi, v);
        }
        // Noise must stay in [-1, 1) and span more than 1.5 over 1000 draws, so it is neither
        // clipped flat nor stuck.
        EXPECT_GE (lo, -1.0f);
        EXPECT_LT (hi, 1.0f);
        EXPECT_GT (hi - lo, 1.5f);
    }
}

TEST (SynthDsp, FastSineMatchesTheLibrarySine)
{
    double worst = 0.0;
    for (int i = 0; i <= 100000; ++i)
    {
        // The factor just below one keeps the last phase short of 1.0, so the sweep covers the
        // whole cycle but not the wrap point itself.
        const double p = i / 100000.0 * (1.0 - 1e-12);
        worst = std::max (worst, std::abs (sineOfPhase (p) - std::sin (juce::MathConstants<double>::twoPi * p)));
    }
    EXPECT_LT (worst, 1e-7);
}

TEST (SynthDsp, SaturationMatchesTanh)
{
    double worst = 0.0;
    for (int i = -200000; i <= 200000; ++i)
    {
        // x covers -20 to 20 in steps of 1e-4, reaching deep into the flat parts of tanh.
        const float x = (float) i * 1.0e-4f;
        worst = std::max (worst, (double) std::abs (saturate (x) - std::tanh (x)));
    }
    EXPECT_LT (worst, 3e-7);
    // Zero must map exactly to zero and huge magnitudes exactly to +/-1, so the approximation adds
    // no offset and never passes the rails.
    EXPECT_EQ (saturate (0.0f), 0.0f);
    EXPECT_EQ (saturate (1e30f), 1.0f);
    EXPECT_EQ (saturate (-1e30f), -1.0f);
}

TEST (SynthDsp, BlockSaturationMatchesTanh)
{
    // Odd lengths run the four-at-a-time part and the tail; drive and scale
    // as the pad voice uses them.
    for (const int n : { 1, 7, 4001 })
    {
        // With n == 1 the ramp formula would divide by zero, so a fixed 0.3 is used; otherwise x
        // spans -2.5 to 2.5.
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = n == 1 ? 0.3f : -2.5f + 5.0f * (float) i / (float) (n - 1);
        auto y = x;
        // scale = 1 / tanh(drive) makes an input of 1 come out at exactly 1: tanh(4.6 * 1) times
        // its inverse.
        const float drive = 4.6f, scale = 1.0f / std::tanh (4.6f);
        saturateBlock (y.data(), n, drive, scale);
        double worst = 0.0;
        for (int i = 0; i < n; ++i)
            worst = std::max (worst, std::abs ((double) y[(size_t) i] - scale * std::tanh ((double) drive * x[(size_t) i])));
        EXPECT_LT (worst, 4e-7) << n;
    }

    // Tiny values keep their size, huge ones stop at full scale.
    float edges[] = { 1.0e-6f, -3.0e-4f, 1.0e30f, -1.0e30f, 0.0f };
    // Drive and scale of 1 reduce the block to plain saturation; tiny inputs must pass almost
    // unchanged because tanh(x) is close to x near zero.
    saturateBlock (edges, 5, 1.0f, 1.0f);
    EXPECT_NEAR (edges[0], 1.0e-6f, 1.0e-12f);
    EXPECT_NEAR (edges[1], -3.0e-4f, 1.0e-10f);
    EXPECT_NEAR (edges[2], 1.0f, 4e-7f);
    EXPECT_NEAR (edges[3], -1.0f, 4e-7f);
    EXPECT_EQ (edges[4], 0.0f);
}

// The block runs eight or four samples at a time where the machine allows
// and the rest one by one: every sample comes out the same to the bit as
// saturateOne gives it, whatever its place in the block, at every length
// and start, for small, large, out-of-range and non-number inputs.
TEST (SynthDsp, BlockSaturationIsTheSampleBySampleOneToTheBit)
{
    // Compares floats by bit pattern, which tells 0 from -0 and catches differences
    // EXPECT_FLOAT_EQ would allow.
    const auto bitsOf = [] (float v)
    {
        std::uint32_t b;
        std::memcpy (&b, &v, sizeof (b));
        return b;
    };
    juce::Random random (5);
    std::vector<float> x (80);
    for (auto& v : x)
        v = (random.nextFloat() * 2.0f - 1.0f) * (random.nextBool() ? 1.5f : 1.0e-3f);
    // Special values sit at fixed places so that, across the starts and lengths below, each lands
    // in the grouped part, in the tail or outside the block.
    x[3] = 1.0e30f;
    x[12] = -7.0f;
    x[21] = std::numeric_limits<float>::quiet_NaN();
    x[30] = 0.0f;
    x[31] = -0.0f;

    for (const float drive : { 1.0f, 4.6f, 10.0f })
    {
        const float scale = 1.0f / std::tanh (drive);
        // Starts 0 to 3 shift the block against alignment; lengths 0 to 75 cover every remainder
        // of the four- and eight-sample groups.
        for (int start = 0; start < 4; ++start)
        {
            for (int n = 0; n <= 75; ++n)
            {
                auto y = x;
                saturateBlock (y.data() + start, n, drive, scale);
                for (int i = 0; i < (int) x.size(); ++i)
                {
                    // Samples outside [start, start + n) must stay as they were, so writing past
                    // either end fails.
                    const bool inside = i >= start && i < start + n;
                    const float want = inside ? saturateOne (x[(size_t) i], drive, scale) : x[(size_t) i];
                    // NaN has many bit patterns, so only its NaN-ness is compared.
                    if (std::isnan (want))
                        ASSERT_TRUE (std::isnan (y[(size_t) i])) << "drive " << drive << " n " << n << " at " << i;
                    else
                        ASSERT_EQ (bitsOf (y[(size_t) i]), bitsOf (want))
                            << "drive " << drive << " start " << start << " n " << n << " at " << i;
                }
            }
        }
    }
}

TEST (SynthDsp, PhaseWrapsEvenForStepsAboveOneCycle)
{
    double p = 0.9;
    // 0.9 + 0.2 = 1.1 wraps to 0.1; advancePhase updates p in place and returns the new value.
    EXPECT_NEAR (advancePhase (p, 0.2), 0.1, 1e-12);
    p = 0.0;
    // A step of 3.25 cycles must wrap by whole cycles to 0.25, not just subtract one.
    EXPECT_NEAR (advancePhase (p, 3.25), 0.25, 1e-12);
    EXPECT_GE (p, 0.0);
    EXPECT_LT (p, 1.0);
}

TEST (SynthDsp, UnisonSpreadIsEvenAcrossVoices)
{
    // One voice is never detuned; with n voices the offsets run evenly from -spread to +spread,
    // e.g. 7 voices at 30 cents step by 60 / 6 = 10, so voice 1 sits at -30 + 10 = -20.
    EXPECT_EQ (unisonSpreadCents (0, 1, 14.0f), 0.0);
    EXPECT_DOUBLE_EQ (unisonSpreadCents (0, 3, 14.0f), -14.0);
    EXPECT_DOUBLE_EQ (unisonSpreadCents (1, 3, 14.0f), 0.0);
    EXPECT_DOUBLE_EQ (unisonSpreadCents (2, 3, 14.0f), 14.0);
    EXPECT_DOUBLE_EQ (unisonSpreadCents (1, 7, 30.0f), -20.0);
}

TEST (SynthDsp, LfoShapes)
{
    // Shape 0 is a sine peaking at phase 0.25; phase 1.25 shows that whole cycles wrap.
    EXPECT_NEAR (lfoShapeValue (0, 0.25, 0.0f), 1.0f, 1e-6);
    EXPECT_NEAR (lfoShapeValue (0, 1.25, 0.0f), 1.0f, 1e-6);
    // Shape 1 ramps from -1 at phase 0 to +1 at 0.5; shape 2 is a square at +1 in the first half
    // and -1 in the second.
    EXPECT_FLOAT_EQ (lfoShapeValue (1, 0.0, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ (lfoShapeValue (1, 0.5, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (lfoShapeValue (2, 0.1, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (lfoShapeValue (2, 0.6, 0.0f), -1.0f);
    // Shape 3 returns the held value passed as the third argument, whatever the phase.
    EXPECT_FLOAT_EQ (lfoShapeValue (3, 0.6, 0.37f), 0.37f);
    EXPECT_NEAR (lfoShapeValue (7, 0.25, 0.0f), 1.0f, 1e-6); // unknown shapes are sine
}

TEST (SynthDsp, SampleLoopLimits)
{
    struct Case { int len; float s, e; int start, end; };
    // The cases fit start = s * len clamped to [0, len - 4] and end = e * len clamped to at most
    // len - 1 and at least start + 2, with NaN counting as 0; e.g. len 8, s = e = 0.5 gives start
    // 4 and end 4 + 2 = 6.
    const Case cases[] = {
        { 1000, 0.25f, 0.9f, 250, 900 },
        { 1000, 0.9f, 0.1f, 900, 902 },  // end before start
        { 1000, 0.0f, 1.0f, 0, 999 },    // end limited to the last frame
        { 1000, 1.0f, 1.0f, 996, 999 },  // start limited to len - 4
        { 1000, 1.0f, 0.5f, 996, 998 },
        { 1000, -2.0f, 5.0f, 0, 999 },
        { 8, 0.5f, 0.5f, 4, 6 },
        { 1000, std::nanf (""), std::nanf (""), 0, 2 },
        { 1000, 1e30f, -1e30f, 996, 998 },
    };
    for (const auto& c : cases)
    {
        const auto loop = sampleLoop (c.len, c.s, c.e);
        EXPECT_EQ (loop.start, c.start) << c.len << " " << c.s << " " << c.e;
        EXPECT_EQ (loop.end, c.end) << c.len << " " << c.s << " " << c.e;
    }
}

namespace
{
// A ramp: frame i holds i / 1000, so the output (doubled) tells the position.
struct Ramp
{
    std::vector<float> data;
    SampleSource source;

    // Frame i holds i / 1000, so a 1000-frame ramp spans 0 to 0.999 at 44100 Hz.
    explicit Ramp (int len) : data ((size_t) len)
    {
        for (int i = 0; i < len; ++i)
            data[(size_t) i] = (float) i / 1000.0f;
        source = { data.data(), len, 44100.0 };
    }
};
} // namespace

TEST (SynthDsp, SampleOscillatorPlaysFromStartThenLoops)
{
    Ramp ramp (1000);
    const auto loop = sampleLoop (1000, 0.25f, 0.9f);
    // -1 marks a fresh start: playback begins at frame 0, moves by the step to frame 2 and reads
    // 0.002 there, doubled to 0.004.
    double pos = -1.0;

    EXPECT_NEAR (sampleOscValue (ramp.source, pos, 2.0, loop), 2.0f * 0.002f, 1e-6);
    EXPECT_DOUBLE_EQ (pos, 2.0);

    // At 899.5 with loop end 900, a step of 1 reaches 900.5, which wraps back by the 650-frame
    // loop to 250.5, where the ramp reads 0.2505.
    pos = 899.5;
    EXPECT_NEAR (sampleOscValue (ramp.source, pos, 1.0, loop), 2.0f * 0.2505f, 1e-5);
    EXPECT_DOUBLE_EQ (pos, 250.5);
}

TEST (SynthDsp, SampleOscillatorWrapsForAnyStep)
{
    Ramp ramp (1000);
    const auto loop = sampleLoop (1000, 0.25f, 0.9f);

    // Steps far longer than the loop keep the position inside it and the
    // output moving; nothing runs off the end or freezes.
    for (double step : { 649.0, 650.0, 651.0, 1234.5, 1.0e6 + 0.3, 1.0e12 + 0.7 })
    {
        double pos = 0.0;
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < 200; ++i)
        {
            const float v = sampleOscValue (ramp.source, pos, step, loop);
            // Whatever the step, the position stays in [start, end) after every call.
            ASSERT_GE (pos, loop.start) << step;
            ASSERT_LT (pos, loop.end) << step;
            lo = std::min (lo, v);
            hi = std::max (hi, v);
        }
        // Steps that are whole multiples of the 650-frame loop land on the same frame every call,
        // so only the others must move.
        if (std::fmod (step, 650.0) != 0.0)
        {
            EXPECT_GT (hi - lo, 0.01f) << "output froze for step " << step;
        }
    }
}

TEST (SynthDsp, SampleOscillatorRecoversWhenLoopMovesBehindPosition)
{
    Ramp ramp (1000);
    double pos = 950.0; // the loop was moved to end at 200 while playing
    const auto loop = sampleLoop (1000, 0.1f, 0.2f);
    // One call must pull a position past the new loop end back into the loop.
    sampleOscValue (ramp.source, pos, 1.0, loop);
    EXPECT_GE (pos, 100.0);
    EXPECT_LT (pos, 200.0);
}

TEST (SynthDsp, SampleOscillatorSilentCases)
{
    Ramp shortRamp (7);
    Ramp ramp (1000);
    const auto loop = sampleLoop (1000, 0.25f, 0.9f);

    double pos = 3.0;
    // A 7-frame sound, an empty source, and an infinite or NaN step each give silence.
    EXPECT_EQ (sampleOscValue (shortRamp.source, pos, 1.0, sampleLoop (7, 0.25f, 0.9f)), 0.0f);
    EXPECT_EQ (sampleOscValue (SampleSource {}, pos, 1.0, loop), 0.0f);
    EXPECT_EQ (sampleOscValue (ramp.source, pos, std::numeric_limits<double>::infinity(), loop), 0.0f);
    EXPECT_EQ (sampleOscValue (ramp.source, pos, std::nan (""), loop), 0.0f);
    // The silent cases leave the position as it was.
    EXPECT_EQ (pos, 3.0);
}

TEST (SynthDsp, LoopWrapsCrossfadeWithoutAStep)
{
    // A 300 Hz sine (doubled: amplitude 1 out) looped between points that
    // fall in mid-wave, so its ends do not meet; once with sound before the
    // loop start, once from the very start. Played at its own speed, no
    // sample steps by more than twice the steady step of the sine, while
    // outside the crossfade the loop plays the sound as it is.
    constexpr int len = 24000;
    constexpr double fileRate = 48000.0;
    std::vector<float> data ((size_t) len);
    for (int i = 0; i < len; ++i)
        data[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 300.0 * i / fileRate);
    const SampleSource source { data.data(), len, fileRate };
    const double steady = 2.0 * juce::MathConstants<double>::twoPi * 300.0 / fileRate;

    struct Case { float s, e; };
    // The third loop is only 12 frames long (0.0005 * 24000), so its crossfade is min(192, 12 / 2)
    // = 6.
    for (const auto c : { Case { 0.3f, 0.5137f }, Case { 0.0f, 0.2221f }, Case { 0.6f, 0.6005f } })
    {
        SCOPED_TRACE (c.s);
        const auto plain = sampleLoop (len, c.s, c.e);
        // Passing the file rate adds a crossfade length without moving the loop points.
        const auto loop = sampleLoop (len, c.s, c.e, fileRate);
        EXPECT_EQ (loop.start, plain.start);
        EXPECT_EQ (loop.end, plain.end);
        EXPECT_EQ (loop.fade, std::min (192, (plain.end - plain.start) / 2));

        // Without the crossfade the wrap steps far beyond the sine's slope.
        double pos = -1.0, plainWorst = 0.0, worst = 0.0;
        float before = sampleOscValue (source, pos, 1.0, plain);
        for (int i = 0; i < 3 * len; ++i)
        {
            const float now = sampleOscValue (source, pos, 1.0, plain);
            plainWorst = std::max (plainWorst, (double) std::abs (now - before));
            before = now;
        }
        // Only long loops must show a hard jump without the crossfade; the first case loops about
        // 5128 frames.
        if (plain.end - plain.start > 1000)
        {
            EXPECT_GT (plainWorst, 2.0 * steady);
        }

        pos = -1.0;
        before = sampleOscValue (source, pos, 1.0, loop);
        for (int i = 0; i < 3 * len; ++i)
        {
            const float now = sampleOscValue (source, pos, 1.0, loop);
            worst = std::max (worst, (double) std::abs (now - before));
            // Before the fade region the looped oscillator at step 1 reads the stored frame
            // exactly, doubled.
            if (pos < loop.end - loop.fade)
            {
                ASSERT_NEAR (now, 2.0f * data[(size_t) std::lround (pos)], 1e-5f) << i;
            }
            before = now;
        }
        EXPECT_LT (worst, 2.0 * steady);
    }
}

TEST (SynthDsp, ArpeggioOrders)
{
    juce::Random random (3);
    const int chord[] = { 60, 64, 67 };

    // Collects the notes for counters 0 to steps - 1 in the given mode.
    auto sequence = [&] (int mode, int octaves, const int* notes, int count, int steps)
    {
        std::vector<int> out;
        for (int r = 0; r < steps; ++r)
            out.push_back (arpNote (notes, count, octaves, mode, r, random));
        return out;
    };

    // Mode 0 walks up the chord, then the next octave up (+12), and starts over: six pattern
    // notes, so counter 6 plays 60 again.
    EXPECT_EQ (sequence (0, 2, chord, 3, 7), (std::vector<int> { 60, 64, 67, 72, 76, 79, 60 }));
    EXPECT_EQ (sequence (1, 1, chord, 3, 4), (std::vector<int> { 67, 64, 60, 67 }));
    // Mode 2 goes up and back down without repeating the ends: three notes give a cycle of 2 * 3 -
    // 2 = 4, two octaves one of 10, so counter 10 is 60.
    EXPECT_EQ (sequence (2, 1, chord, 3, 6), (std::vector<int> { 60, 64, 67, 64, 60, 64 }));
    EXPECT_EQ (sequence (2, 2, chord, 3, 11), (std::vector<int> { 60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60 }));
    EXPECT_EQ (sequence (9, 1, chord, 3, 4), (std::vector<int> { 60, 64, 67, 60 })); // unknown mode plays up

    const int single[] = { 50 };
    // A one-note pattern must keep returning that note in up-down mode.
    EXPECT_EQ (sequence (2, 1, single, 1, 4), (std::vector<int> { 50, 50, 50, 50 }));

    // Random stays within the pattern and reaches all of it.
    std::set<int> seen;
    // 400 draws with seed 3 must hit all six notes of the two-octave pattern and nothing else.
    for (int r = 0; r < 400; ++r)
        seen.insert (arpNote (chord, 3, 2, 3, r, random));
    EXPECT_EQ (seen, (std::set<int> { 60, 64, 67, 72, 76, 79 }));
}

TEST (SynthDsp, ArpeggioGuardsOctavesAndSteps)
{
    juce::Random random (3);
    const int chord[] = { 60, 64 };

    // Zero, negative and the smallest int octave counts all act as one octave, so only the two
    // chord notes come out.
    for (int octaves : { 0, -5, std::numeric_limits<int>::min() })
        for (int mode = 0; mode < 4; ++mode)
        {
            const int note = arpNote (chord, 2, octaves, mode, 5, random);
            EXPECT_TRUE (note == 60 || note == 64) << octaves << " " << mode;
        }

    // 99 octaves clamp to 4: eight pattern notes, so counter 7 picks the last, 64 + 3 * 12.
    EXPECT_EQ (arpNote (chord, 2, 99, 0, 7, random), 64 + 36); // at most 4 octaves
    // An empty or null chord gives -1, a value no note uses.
    EXPECT_EQ (arpNote (chord, 0, 1, 0, 0, random), -1);
    EXPECT_EQ (arpNote (nullptr, 2, 1, 0, 0, random), -1);
    // Counter -1 maps to the pattern's last entry, 64, instead of an index outside it.
    EXPECT_EQ (arpNote (chord, 2, 1, 0, -1, random), 64); // negative counters stay in range
    EXPECT_EQ (arpPatternIndex (0, 5, 0, random), 0);
}
