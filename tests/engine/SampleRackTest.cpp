/*
 * Tests a signal chain of gate, three-band equaliser, compressor, drive, limiter and output gain
 * by feeding synthetic noise and sines through a rack and comparing the result bit for bit or by
 * RMS level. The helpers build repeatable inputs, push them through a freshly prepared rack in
 * host-sized blocks, and measure steady-state gain over the second half of a one-second tone.
 * Several tests read the rack's designCount, configured and sampleRate members to check when
 * filters are redesigned. An allocation scope checks that process allocates nothing once it has
 * handled a first block.
 */
#include "engine/SampleRack.h"
#include "model/SampleEditState.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace
{
using Settings = bk::SampleRack::Settings;

// Used both to prepare the rack and by sine for phase, so gainAt's frames = rate is exactly one
// second of signal.
constexpr double rate = 48000.0;
// Host block size given to prepare; run splits input into chunks of it, e.g. 11025 frames become
// 43 full blocks plus one of 17.
constexpr int block = 256;

// Uniform samples in [-amplitude, amplitude); the fixed seed makes every call with the same
// arguments return the same buffer, with channels drawn one after another from one sequence, so
// they differ.
juce::AudioBuffer<float> noise (int frames, float amplitude, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, frames);
    juce::Random r (1234);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            b.setSample (ch, i, amplitude * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

// Both channels hold the same tone, and the phase always uses the fixed 48 kHz rate, even when run
// is later given another rate.
juce::AudioBuffer<float> sine (int frames, double hz, float amplitude)
{
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// Runs the whole buffer through a freshly prepared rack in host-sized blocks.
juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, const Settings& s, double sampleRate = rate)
{
    // A new rack on every call, so no filter or envelope state carries from one run into the next.
    bk::SampleRack rack;
    rack.prepare (sampleRate, block);
    juce::AudioBuffer<float> out (input);
    // Sized once to a full block; for the last, shorter block only its first n frames are filled,
    // and process is told n, so stale frames past n are never copied back.
    juce::AudioBuffer<float> chunk (out.getNumChannels(), block);
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, out.getNumSamples() - start);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            chunk.copyFrom (ch, 0, out, ch, start, n);
        rack.process (chunk, n, s);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            out.copyFrom (ch, start, chunk, ch, 0, n);
    }
    return out;
}

// Compares raw bytes, so 0.0f and -0.0f count as different; a different channel or frame count is
// always unequal.
bool bitEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Root mean square over frames [from, to) of one channel, summed in double; from == to divides by
// zero.
double rms (const juce::AudioBuffer<float>& b, int from, int to, int channel = 0)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return std::sqrt (sum / (to - from));
}

// Steady-state gain of the rack for a sine of the given frequency.
double gainAt (double hz, const Settings& s)
{
    const int frames = (int) rate;
    const auto in = sine (frames, hz, 0.25f);
    const auto out = run (in, s);
    // Measured on the second half only, so filter start-up transients are skipped; a +12 dB boost
    // gives about 3.98.
    return rms (out, frames / 2, frames) / rms (in, frames / 2, frames);
}
} // namespace

TEST (SampleRack, DefaultSettingsLeaveAudioUntouchedBitForBit)
{
    const auto in = noise (4096, 0.9f);
    // Settings {} is the neutral rack: every stage must stay out of the path, leaving even
    // 0.9-amplitude noise untouched.
    EXPECT_TRUE (bitEqual (run (in, Settings {}), in));
}

// Every stage right at its switch-off point stays out of the signal path; a
// step past it brings the stage in.
TEST (SampleRack, EachStageSwitchesOnJustPastItsThreshold)
{
    struct Case
    {
        const char* what;
        std::function<void (Settings&)> atThreshold;
        std::function<void (Settings&)> pastThreshold;
        float amplitude;
    };

    // Each amplitude gives the stage something to act on once on: 1e-5 (-100 dBFS) lies under the
    // gate, 2.0 and 1.2 lie over 0 dBFS for the compressor and limiter.
    const Case cases[] = {
        { "gate", [] (Settings& s) { s.gate = -89.0f; }, [] (Settings& s) { s.gate = -88.5f; }, 0.00001f },
        { "low shelf", [] (Settings& s) { s.eqLow = 0.01f; }, [] (Settings& s) { s.eqLow = -0.02f; }, 0.5f },
        { "mid peak", [] (Settings& s) { s.eqMid = -0.01f; }, [] (Settings& s) { s.eqMid = 0.02f; }, 0.5f },
        { "high shelf", [] (Settings& s) { s.eqHigh = 0.01f; }, [] (Settings& s) { s.eqHigh = 0.02f; }, 0.5f },
        { "compressor", [] (Settings& s) { s.cThresh = -0.01f; }, [] (Settings& s) { s.cThresh = -0.02f; s.cRatio = 12.0f; }, 2.0f },
        { "drive", [] (Settings& s) { s.drive = 0.005f; }, [] (Settings& s) { s.drive = 0.006f; }, 0.5f },
        { "limiter", [] (Settings& s) { s.ceil = -0.01f; }, [] (Settings& s) { s.ceil = -0.02f; }, 1.2f },
        { "output gain", [] (Settings& s) { s.gain = -0.01f; }, [] (Settings& s) { s.gain = 0.02f; }, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto in = noise (4096, c.amplitude);
        Settings off, on;
        c.atThreshold (off);
        c.pastThreshold (on);
        // At the threshold the output must equal the input bit for bit.
        EXPECT_TRUE (bitEqual (run (in, off), in));
        EXPECT_FALSE (bitEqual (run (in, on), in)) << c.what;
    }
}

TEST (SampleRack, EqualiserBandsShapeTheirOwnRegion)
{
    // About 3.98, the linear factor the band tests compare against.
    const float boost = bk::SampleRack::dbToGain (12.0f);

    Settings low;
    low.eqLow = 12.0f;
    // 30 Hz sits deep in the low shelf, so nearly the full boost must show; 6 kHz must stay within
    // 5% of unity.
    EXPECT_GT (gainAt (30.0, low), 0.9 * boost);
    EXPECT_NEAR (gainAt (6000.0, low), 1.0, 0.05);

    Settings mid;
    mid.eqMid = 12.0f;
    mid.eqMidHz = 2000.0f;
    EXPECT_NEAR (gainAt (2000.0, mid), boost, 0.03 * boost);
    EXPECT_NEAR (gainAt (60.0, mid), 1.0, 0.05);

    Settings high;
    high.eqHigh = -12.0f;
    // A -12 dB high shelf must bring 18 kHz below about 1.1 / 3.98 = 0.276.
    EXPECT_LT (gainAt (18000.0, high), 1.1 / boost);
    EXPECT_NEAR (gainAt (200.0, high), 1.0, 0.05);
}

TEST (SampleRack, MidFrequencyAndRatioAreHeldInsideTheirRanges)
{
    const auto in = noise (4096, 0.9f);
    // Mid band and compressor are both switched on, so eqMidHz and cRatio each reach the output
    // before f applies the value under test.
    auto with = [&] (std::function<void (Settings&)> f)
    {
        Settings s;
        s.eqMid = 9.0f;
        s.cThresh = -20.0f;
        f (s);
        return run (in, s);
    };

    // Outputs show the mid frequency held to 150..9000 Hz: 100 Hz sounds like 150 and 12 kHz like
    // 9 kHz, while 200 Hz differs from 150.
    EXPECT_TRUE (bitEqual (with ([] (Settings& s) { s.eqMidHz = 100.0f; }), with ([] (Settings& s) { s.eqMidHz = 150.0f; })));
    EXPECT_TRUE (bitEqual (with ([] (Settings& s) { s.eqMidHz = 12000.0f; }), with ([] (Settings& s) { s.eqMidHz = 9000.0f; })));
    EXPECT_FALSE (bitEqual (with ([] (Settings& s) { s.eqMidHz = 200.0f; }), with ([] (Settings& s) { s.eqMidHz = 150.0f; })));
    // Ratio is held to 1..12: 0.5 acts like 1 and 20 like 12, while 6 differs from 12.
    EXPECT_TRUE (bitEqual (with ([] (Settings& s) { s.cRatio = 0.5f; }), with ([] (Settings& s) { s.cRatio = 1.0f; })));
    EXPECT_TRUE (bitEqual (with ([] (Settings& s) { s.cRatio = 20.0f; }), with ([] (Settings& s) { s.cRatio = 12.0f; })));
    EXPECT_FALSE (bitEqual (with ([] (Settings& s) { s.cRatio = 6.0f; }), with ([] (Settings& s) { s.cRatio = 12.0f; })));
}

TEST (SampleRack, RedesignsOnlyWhenACompareSettingMoves)
{
    bk::SampleRack rack;
    rack.prepare (rate, block);
    auto buffer = noise (block, 0.5f);

    Settings s;
    s.eqMid = 6.0f;
    rack.process (buffer, block, s);
    // The first process designs the filters once; designCount counts each redesign.
    ASSERT_EQ (rack.designCount, 1);

    struct Step
    {
        const char* what;
        std::function<void (Settings&)> change;
        bool redesigns;
    };
    // Steps change s cumulatively, so a move is measured from the last designed value: 0.3 Hz
    // alone does not redesign, 0.3 + 0.2 = 0.5 Hz does; likewise 0.005 dB does not, 0.0101 dB in
    // all does.
    const Step steps[] = {
        { "mid frequency by 0.3 Hz", [] (Settings& x) { x.eqMidHz += 0.3f; }, false },
        { "mid frequency by 0.5 Hz in all", [] (Settings& x) { x.eqMidHz += 0.2f; }, true },
        { "mid gain by 0.005 dB", [] (Settings& x) { x.eqMid += 0.005f; }, false },
        { "mid gain by 0.01 dB in all", [] (Settings& x) { x.eqMid += 0.0051f; }, true },
        { "drive", [] (Settings& x) { x.drive = 0.8f; }, false },
        { "output gain", [] (Settings& x) { x.gain = -6.0f; }, false },
        { "gate", [] (Settings& x) { x.gate = -60.0f; }, true },
        { "compressor release", [] (Settings& x) { x.cRel = 200.0f; }, true },
        { "limiter ceiling", [] (Settings& x) { x.ceil = -3.0f; }, true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const int before = rack.designCount;
        step.change (s);
        rack.process (buffer, block, s);
        EXPECT_EQ (rack.designCount, before + (step.redesigns ? 1 : 0));
    }
}

TEST (SampleRack, DriveAndOutputGainActInTheSameBlock)
{
    bk::SampleRack rack;
    rack.prepare (rate, block);

    juce::AudioBuffer<float> buffer (3, 4);
    auto fill = [&]
    {
        for (int ch = 0; ch < 3; ++ch)
        {
            buffer.setSample (ch, 0, 1.0f);
            buffer.setSample (ch, 1, 0.5f);
            buffer.setSample (ch, 2, -0.5f);
            buffer.setSample (ch, 3, 0.0f);
        }
    };

    Settings s;
    fill();
    // A first process with neutral settings so the next change lands on an already configured
    // rack.
    rack.process (buffer, 4, s);
    s.drive = 1.0f;
    fill();
    rack.process (buffer, 4, s);
    // Drive 1 follows tanh (7 x) / tanh (7), so 1.0 maps exactly to 1.0 and 0.5 to tanh (3.5) /
    // tanh (7).
    EXPECT_EQ (buffer.getSample (0, 0), 1.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 1), std::tanh (3.5f) / std::tanh (7.0f));
    EXPECT_FLOAT_EQ (buffer.getSample (0, 2), -std::tanh (3.5f) / std::tanh (7.0f));
    EXPECT_EQ (buffer.getSample (2, 1), 0.5f); // drive works on the first two channels only

    s.drive = 0.0f;
    s.gain = 6.0f;
    fill();
    rack.process (buffer, 4, s);
    for (int ch = 0; ch < 3; ++ch)
    {
        // +6 dB is a factor of about 1.9953 and, unlike drive, reaches all three channels.
        EXPECT_NEAR (buffer.getSample (ch, 0), 1.9953f, 1e-4f) << ch;
        EXPECT_NEAR (buffer.getSample (ch, 1), 0.99763f, 1e-4f) << ch;
    }

    s.gain = -100.0f;
    fill();
    rack.process (buffer, 4, s);
    // Exact silence is expected, so -100 dB mutes rather than scaling by 1e-5.
    EXPECT_EQ (buffer.getMagnitude (0, 4), 0.0f);
}

TEST (SampleRack, OutputGainOnlyTouchesTheGivenFrames)
{
    bk::SampleRack rack;
    rack.prepare (rate, block);
    auto buffer = noise (64, 0.5f);
    const auto original = buffer;
    Settings s;
    s.gain = 12.0f;
    // Only the first 32 of 64 frames are processed; +12 dB scales them by about 3.981 and frame 40
    // must stay untouched.
    rack.process (buffer, 32, s);
    EXPECT_NEAR (buffer.getSample (0, 10), original.getSample (0, 10) * 3.981f, 1e-3f);
    EXPECT_EQ (buffer.getSample (0, 40), original.getSample (0, 40));
}

TEST (SampleRack, DynamicsStagesActOnLevel)
{
    const int frames = (int) rate;

    Settings gate;
    gate.gate = -40.0f;
    const auto quiet = noise (frames, 0.001f);
    const auto loud = noise (frames, 0.5f);
    // Noise at 0.001 (-60 dBFS) under a -40 dB gate must lose over 20 dB of RMS; noise at 0.5 must
    // keep over 90%.
    EXPECT_LT (rms (run (quiet, gate), frames / 2, frames), 0.1 * rms (quiet, frames / 2, frames));
    EXPECT_GT (rms (run (loud, gate), frames / 2, frames), 0.9 * rms (loud, frames / 2, frames));

    Settings comp;
    comp.cThresh = -30.0f;
    comp.cRatio = 8.0f;
    const auto tone = sine (frames, 200.0, 0.9f);
    // A 0.9 sine (RMS about 0.64) against a -30 dB threshold at 8:1 must lose more than about 10.5
    // dB.
    EXPECT_LT (rms (run (tone, comp), frames / 2, frames), 0.3 * rms (tone, frames / 2, frames));

    // The limiter holds every sample at its ceiling, even for input far over
    // it, and leaves quiet input at its own level (no makeup).
    for (const float ceilDb : { -0.5f, -6.0f, -12.0f, -24.0f })
    {
        Settings lim;
        lim.ceil = ceilDb;
        // Linear ceiling, e.g. -6 dB gives about 0.501.
        const float ceiling = std::pow (10.0f, ceilDb / 20.0f);
        for (const float level : { 4.0f, 1.0f, 0.7f })
        {
            const auto limited = run (sine (frames, 200.0, level), lim);
            EXPECT_LE (limited.getMagnitude (0, 0, frames), ceiling) << ceilDb << " " << level;
            EXPECT_LE (limited.getMagnitude (1, 0, frames), ceiling) << ceilDb << " " << level;
            if (level > ceiling)
            {
                // Input over the ceiling must still reach above 90% of it once settled; for a -0.5
                // dB ceiling (about 0.944) the 0.7 tone lies under it and skips this check.
                EXPECT_GT (limited.getMagnitude (0, frames / 2, frames / 2), ceiling * 0.9f) << ceilDb;
            }
        }
        // Noise peaking at half the ceiling must pass within 0.1 dB of its own level.
        const auto underCeiling = noise (frames, 0.5f * ceiling);
        const auto passed = run (underCeiling, lim);
        const double db = 20.0 * std::log10 (rms (passed, 0, frames) / rms (underCeiling, 0, frames));
        EXPECT_NEAR (db, 0.0, 0.1) << ceilDb;
    }

    // Switching the limiter on does not change the level of material under
    // its ceiling (-30 dBFS through a -12 dB ceiling stays at -30 dBFS).
    Settings lim;
    lim.ceil = -12.0f;
    // 0.0316 is about -30 dBFS; its peak must come through within 1e-6.
    const auto soft = sine (frames, 440.0, 0.0316f);
    EXPECT_NEAR (run (soft, lim).getMagnitude (0, 0, frames), soft.getMagnitude (0, 0, frames), 1.0e-6f);
}

TEST (SampleRack, PrepareAtANewRateRedesignsWithoutAnyChange)
{
    const auto in = noise (4096, 0.5f);
    Settings s;
    s.eqLow = 9.0f;
    s.eqHigh = -9.0f;

    bk::SampleRack rack;
    rack.prepare (rate, block);
    auto first = in;
    rack.process (first, 4096, s);
    EXPECT_EQ (rack.designCount, 1);

    rack.prepare (22050.0, block);
    // prepare at a new rate clears configured, so the next process redesigns even though no
    // setting moved.
    EXPECT_FALSE (rack.configured);
    auto second = in;
    rack.process (second, 4096, s);
    EXPECT_EQ (rack.designCount, 2);
    EXPECT_EQ (rack.sampleRate, 22050.0);

    bk::SampleRack fresh;
    fresh.prepare (22050.0, block);
    auto expected = in;
    fresh.process (expected, 4096, s);
    // The reprepared rack must match a fresh rack at 22050 Hz exactly, so no state from the 48 kHz
    // run survives.
    EXPECT_TRUE (bitEqual (second, expected));
    EXPECT_FALSE (bitEqual (first, second));
}

TEST (SampleRack, BandsAboveHalfTheRateStayStable)
{
    // A lo-fi sound printed at its own low rate: both upper bands lie above
    // half the rate and must not blow up.
    Settings s;
    s.eqMid = 12.0f;
    s.eqMidHz = 9000.0f;
    s.eqHigh = 12.0f;
    // At 11025 Hz half the rate is 5512.5 Hz; the output must stay finite and peak below 20.
    const auto out = run (noise (11025, 0.5f), s, 11025.0);
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (out.getSample (0, i))) << i;
    EXPECT_LT (out.getMagnitude (0, 0, out.getNumSamples()), 20.0f);
}

TEST (SampleRack, ProcessingWithMovingSettingsNeverAllocates)
{
    bk::SampleRack rack;
    rack.prepare (rate, block);
    auto buffer = noise (block, 0.5f);

    Settings s;
    s.gate = -70.0f;
    s.eqLow = 3.0f;
    s.eqMid = -4.0f;
    s.eqHigh = 2.0f;
    s.cThresh = -18.0f;
    s.drive = 0.4f;
    s.ceil = -1.0f;
    s.gain = 2.0f;
    // The first process runs before the scope, so allocations made while configuring first are not
    // counted.
    rack.process (buffer, block, s);

    bk::test::AllocationScope scope;
    for (int i = 0; i < 200; ++i)
    {
        s.eqMidHz = 500.0f + 10.0f * (float) i;
        s.eqLow = (float) (i % 12);
        s.cRatio = 2.0f + (float) (i % 5);
        s.ceil = -1.0f - 0.05f * (float) (i % 7);
        rack.process (buffer, block, s);
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
    // At least one redesign per block, each made without allocating.
    EXPECT_GE (rack.designCount, 200);
}

TEST (SampleRack, ReadsEverySettingFromTheEditorRecord)
{
    bk::SampleEditState record;
    record.gate = -50.0f;
    record.eqLow = 4.0f;
    record.eqMid = -5.0f;
    record.eqMidHz = 3300.0f;
    record.eqHigh = 6.0f;
    record.cThresh = -24.0f;
    record.cRatio = 7.0f;
    record.cAtk = 12.0f;
    record.cRel = 300.0f;
    record.drive = 0.45f;
    record.ceil = -2.0f;
    record.gain = -4.0f;
    // Added before the scope; the record carries this marker, yet its output must match Settings
    // that have none.
    record.chops.add (100);

    Settings s;
    s.gate = -50.0f;
    s.eqLow = 4.0f;
    s.eqMid = -5.0f;
    s.eqMidHz = 3300.0f;
    s.eqHigh = 6.0f;
    s.cThresh = -24.0f;
    s.cRatio = 7.0f;
    s.cAtk = 12.0f;
    s.cRel = 300.0f;
    s.drive = 0.45f;
    s.ceil = -2.0f;
    s.gain = -4.0f;

    const auto in = noise (8192, 0.7f);
    bk::SampleRack fromRecord, fromSettings;
    fromRecord.prepare (rate, block);
    fromSettings.prepare (rate, block);
    auto a = in, b = in;
    {
        bk::test::AllocationScope scope;
        // process also takes the editor record directly and must not allocate doing so.
        fromRecord.process (a, 8192, record);
        EXPECT_EQ (scope.allocations(), 0u);
    }
    fromSettings.process (b, 8192, s);
    EXPECT_TRUE (bitEqual (a, b));

    // A record at its defaults is the neutral rack.
    auto c = in;
    fromRecord.process (c, 8192, bk::SampleEditState {});
    // fromRecord has already run 8192 frames, yet the default record must still leave the input
    // untouched.
    EXPECT_TRUE (bitEqual (c, in));
}
