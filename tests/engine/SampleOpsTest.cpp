/*
 * Tests SampleOps' offline edits on small stereo buffers whose right channel is the negation of
 * the left. Each result can be traced back to its source samples and checked for treating both
 * channels alike. It covers range clamping in trim, silence and cut, and the gain dip at a cut's
 * splice. It also covers linear fades, normalising to -0.3 dB, resampling by a ratio and
 * cleared-buffer handling. Finally it checks that printing effects offline matches the live
 * SampleRack run block by block.
 */
#include "engine/SampleOps.h"
#include "model/SampleEditState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using bk::SampleOps;

namespace
{
// Sample i of channel c is (i + 1) on the left and -(i + 1) on the right, so
// every result shows where each sample came from.
juce::AudioBuffer<float> ramp (int n)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, (float) (i + 1));
        b.setSample (1, i, (float) -(i + 1));
    }
    return b;
}

// Fills the left channel with v and the right with -v, keeping the mirror that
// expectRightMirrorsLeft checks.
juce::AudioBuffer<float> constant (int n, float v)
{
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), c == 0 ? v : -v, n);
    return b;
}

// Copies only channel 0 into a vector so a whole result can be compared with one EXPECT_EQ.
std::vector<float> left (const juce::AudioBuffer<float>& b)
{
    return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
}

// Passes only if the right channel equals the negated left channel sample for sample, so an
// operation that treats the channels differently fails here.
void expectRightMirrorsLeft (const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (b.getNumChannels(), 2);
    for (int i = 0; i < b.getNumSamples(); ++i)
        ASSERT_EQ (b.getSample (1, i), -b.getSample (0, i)) << i;
}
} // namespace

TEST (SampleOps, TrimCutAndSilenceKeepTheRightSamplesWithRangesLimitedToTheSound)
{
    struct Case
    {
        const char* what;
        std::function<juce::AudioBuffer<float> (const juce::AudioBuffer<float>&)> op;
        std::vector<float> expected;
    };
    // Ranges are half-open [start, end) and clamped to the sound: trimKeep (3, 6) keeps values 4
    // to 6, an end of 99 becomes 20, a start of -5 becomes 0, and an end before the start keeps
    // the single sample at start. A cut that would leave 15 of the 20 samples returns them
    // unchanged, while each cut here that leaves 16 goes through. Cuts with nothing, or only 3
    // samples, before the splice are joined without a ramp.
    const std::vector<Case> cases {
        { "trim inside", [] (auto& x) { return SampleOps::trimKeep (x, 3, 6); }, { 4, 5, 6 } },
        { "trim past the end", [] (auto& x) { return SampleOps::trimKeep (x, 18, 99); }, { 19, 20 } },
        { "trim below 0", [] (auto& x) { return SampleOps::trimKeep (x, -5, 2); }, { 1, 2 } },
        { "trim with end before start keeps one", [] (auto& x) { return SampleOps::trimKeep (x, 4, 2); }, { 5 } },
        { "silence a selection left from a longer sound",
          [] (auto& x) { return SampleOps::silence (x, 17, 40); },
          { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0 } },
        { "silence an empty range changes nothing",
          [] (auto& x) { return SampleOps::silence (x, 5, 5); },
          { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 } },
        { "cut leaving 15 is a copy",
          [] (auto& x) { return SampleOps::cut (x, 0, 5); },
          { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 } },
        { "cut from 0 starts at the old end, not smoothed",
          [] (auto& x) { return SampleOps::cut (x, 0, 4); },
          { 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 } },
        { "cut with a short side is not smoothed",
          [] (auto& x) { return SampleOps::cut (x, 3, 7); },
          { 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 } },
        { "cut past the end takes the tail only",
          [] (auto& x) { return SampleOps::cut (x, 16, 90); },
          { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 } },
        { "reverse", [] (auto& x) { return SampleOps::reverse (SampleOps::trimKeep (x, 0, 4)); }, { 4, 3, 2, 1 } },
    };

    const auto src = ramp (20);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = c.op (src);
        EXPECT_EQ (left (out), c.expected);
        expectRightMirrorsLeft (out);
    }
    EXPECT_EQ (src.getSample (0, 19), 20.0f) << "the source is never changed";
}

TEST (SampleOps, CutSmoothsTheSpliceWithNineSamplesBeforeIt)
{
    // 9 samples stay before the splice and 191 after: L = 9.
    const auto src = constant (300, 1.0f);
    const auto out = SampleOps::cut (src, 9, 109);
    ASSERT_EQ (out.getNumSamples(), 200);

    // Over the 9 samples before the splice, gain falls from 1 by 0.75/9 per sample, so k = 8 gives
    // 1 - 0.75·8/9 ≈ 0.333. It then climbs back from 0.25 over the 9 samples after the splice, so
    // the lowest point, 0.25, is the first sample after the join.
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_NEAR (out.getSample (0, k), 1.0 - 0.75 * k / 9.0, 1e-6) << "before, k " << k;
        EXPECT_NEAR (out.getSample (0, 9 + k), 0.25 + 0.75 * k / 9.0, 1e-6) << "after, k " << k;
    }
    EXPECT_NEAR (out.getSample (0, 8), 1.0 - 0.75 * 8.0 / 9.0, 1e-6);
    EXPECT_NEAR (out.getSample (0, 17), 1.0 - 0.75 / 9.0, 1e-6);
    EXPECT_EQ (out.getSample (0, 18), 1.0f) << "the ramp ends after L samples";
    expectRightMirrorsLeft (out);

    // Long sides are smoothed over 96 samples at most.
    const auto longCut = SampleOps::cut (constant (1000, 1.0f), 400, 500);
    // With 400 samples before the splice and 500 after, only samples 304 to 495 are changed: 303
    // and 496 stay exactly 1, and the join at 400 still lands on 0.25.
    EXPECT_EQ (longCut.getSample (0, 400 - 97), 1.0f);
    EXPECT_LT (longCut.getSample (0, 400 - 96), 1.0f + 1e-7f);
    EXPECT_NEAR (longCut.getSample (0, 400), 0.25f, 1e-6);
    EXPECT_EQ (longCut.getSample (0, 400 + 96), 1.0f);
}

TEST (SampleOps, FadesRampInDoubleOverTheRangeOnly)
{
    const auto ones = constant (10, 1.0f);
    {
        SCOPED_TRACE ("fade in of the whole sound");
        // An end of INT_MAX is clamped to the 10 samples. The fade-in gain is i/len, so sample 0
        // is silent and sample 9 gets 0.9, never reaching 1.
        const auto out = SampleOps::fadeIn (ones, 0, std::numeric_limits<int>::max());
        EXPECT_EQ (out.getSample (0, 0), 0.0f);
        EXPECT_FLOAT_EQ (out.getSample (0, 9), 0.9f);
        expectRightMirrorsLeft (out);
    }
    {
        SCOPED_TRACE ("fade out of [2, 6): sample 2 and everything outside stay");
        const auto out = SampleOps::fadeOut (ones, 2, 6);
        // The fade-out gain is 1 - (i - start)/len with len = 4, giving 1, 0.75, 0.5 and 0.25 at
        // samples 2 to 5.
        EXPECT_EQ (left (out), (std::vector<float> { 1, 1, 1, 0.75f, 0.5f, 0.25f, 1, 1, 1, 1 }));
    }
    {
        SCOPED_TRACE ("a selection reaching past the end stops at the end");
        const auto out = SampleOps::fadeOut (ones, 6, 50);
        // The range is clamped to [6, 10), again 4 samples long, so the same four gains appear at
        // samples 6 to 9.
        EXPECT_EQ (left (out), (std::vector<float> { 1, 1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0.25f }));
    }
    {
        // A gain summed in float over a minute drifts far from 1/len.
        SCOPED_TRACE ("60 s fade-out at 48 kHz ends at 1/len");
        const int n = 48000 * 60;
        const auto out = SampleOps::fadeOut (constant (n, 1.0f), 0, n);
        // Over 2880000 samples the last gain must still be 1/n within 1e-9 and the middle one 0.5,
        // which holds only if each gain is computed in double rather than summed in float.
        EXPECT_NEAR (out.getSample (0, n - 1), 1.0 / n, 1e-9);
        EXPECT_NEAR (out.getSample (0, n / 2), 0.5, 1e-7);
    }
}

TEST (SampleOps, NormalizeLandsThePeakAtMinusPointThreeDecibels)
{
    struct Case
    {
        float peak;
        float factor;
    };
    // The peak is the largest magnitude across both channels, here the -peak placed on the right
    // at index 7. The factor brings it to 10^(-0.3/20) ≈ 0.96605086, so a peak of 2 gives
    // 0.96605086 / 2 = 0.48302543. A peak of 0.0001 and pure silence are left at factor 1.
    for (const auto& c : { Case { 2.0f, 0.48302543f }, Case { 0.25f, 0.96605086f / 0.25f },
                           Case { 0.0001f, 1.0f }, Case { 0.0f, 1.0f } })
    {
        SCOPED_TRACE (c.peak);
        auto src = constant (32, c.peak * 0.5f);
        src.setSample (1, 7, -c.peak);
        const auto out = SampleOps::normalize (src);
        EXPECT_FLOAT_EQ (out.getSample (1, 7), -c.peak * c.factor);
        EXPECT_FLOAT_EQ (out.getSample (0, 3), c.peak * 0.5f * c.factor);
    }
}

TEST (SampleOps, StretchResamplesToTheRoundedLengthKeepingBothEnds)
{
    struct Case
    {
        int n;
        double ratio;
        int length;
    };
    // The length is n × ratio rounded, with 16 as the floor. The cases give 7500 and 4000, 101 ×
    // 0.5 = 50.5 becomes 51, and 40 × 0.25 = 10 and 3 × 2.5 = 7.5 both come out as 16.
    for (const auto& c : { Case { 10000, 0.75, 7500 }, Case { 1000, 4.0, 4000 }, Case { 40, 0.25, 16 },
                           Case { 3, 2.5, 16 }, Case { 101, 0.5, 51 } })
    {
        SCOPED_TRACE (c.n);
        const auto src = ramp (c.n);
        const auto out = SampleOps::stretch (src, c.ratio);
        ASSERT_EQ (out.getNumSamples(), c.length);
        EXPECT_EQ (SampleOps::stretchedLength (c.n, c.ratio), c.length);
        EXPECT_EQ (out.getSample (0, 0), 1.0f);
        EXPECT_FLOAT_EQ (out.getSample (0, c.length - 1), (float) c.n);
        // A straight ramp stays straight under linear interpolation.
        const double slope = (double) (c.n - 1) / (c.length - 1);
        // Every 7th output is checked against the straight line from 1 to n, with a tolerance that
        // grows with n.
        for (int i = 0; i < c.length; i += 7)
            ASSERT_NEAR (out.getSample (0, i), 1.0 + i * slope, 1e-3 * c.n) << i;
        expectRightMirrorsLeft (out);
    }
}

TEST (SampleOps, ClearedSoundsGiveClearedResultsOfTheRightLength)
{
    juce::AudioBuffer<float> silent (2, 100);
    silent.clear();
    EXPECT_TRUE (SampleOps::fadeIn (silent, 0, 100).hasBeenCleared());
    EXPECT_TRUE (SampleOps::cut (silent, 10, 20).hasBeenCleared());
    // A cleared source stays flagged as cleared through a fade and a cut. Cutting [10, 20) from
    // 100 samples leaves 90, and stretching by 2 gives 200 samples that are all silent.
    EXPECT_EQ (SampleOps::cut (silent, 10, 20).getNumSamples(), 90);
    EXPECT_EQ (SampleOps::stretch (silent, 2.0).getNumSamples(), 200);
    EXPECT_EQ (SampleOps::stretch (silent, 2.0).getMagnitude (0, 200), 0.0f);
}

TEST (SampleOps, PrintIsTheLiveRackBlockByBlock)
{
    // 1000 samples print in blocks of 512 and 488; the live rack given the
    // same blocks must agree sample for sample.
    const double rate = 44100.0;
    juce::AudioBuffer<float> sound (2, 1000);
    juce::Random rng (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sound.getNumSamples(); ++i)
            sound.setSample (c, i, 0.8f * std::sin (0.03f * i * (c + 1)) + 0.05f * (rng.nextFloat() - 0.5f));

    // These settings make the rack change the sound, which the final sameAudio check against the
    // untouched input confirms.
    bk::SampleEditState edit;
    edit.eqLow = 4.0f;
    edit.eqMid = -3.0f;
    edit.eqHigh = 2.5f;
    edit.gate = -40.0f;
    edit.cThresh = -18.0f;
    edit.drive = 0.4f;
    edit.ceil = -3.0f;
    edit.gain = -1.5f;
    // printFx takes Settings built from the edit state, while the live rack below is given the
    // edit state itself.
    const auto settings = bk::SampleRack::Settings::from (edit);

    auto printed = sound;
    SampleOps::printFx (printed, rate, settings);

    bk::SampleRack live;
    live.prepare (rate, 512);
    auto expected = sound;
    for (int pos = 0; pos < 1000; pos += 512)
    {
        const int len = juce::jmin (512, 1000 - pos);
        // Each pass copies up to 512 samples into a 512-sample block but processes only len of
        // them, first 512 and then 488.
        juce::AudioBuffer<float> block (2, 512);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, expected, c, pos, len);
        live.process (block, len, edit);
        for (int c = 0; c < 2; ++c)
            expected.copyFrom (c, pos, block, c, 0, len);
    }

    ASSERT_EQ (printed.getNumSamples(), 1000);
    // sameAudio compares the printed result with the live result; the next check rules out both
    // simply being the untouched input.
    EXPECT_TRUE (SampleOps::sameAudio (printed, expected));
    EXPECT_FALSE (SampleOps::sameAudio (printed, sound)) << "the rack did something";

    // A neutral rack passes the sound through untouched.
    auto neutral = sound;
    SampleOps::printFx (neutral, rate, bk::SampleRack::Settings {});
    EXPECT_TRUE (SampleOps::sameAudio (neutral, sound));
}
