/*
 * Tests the mixing stage that runs after the pads and sections have produced their sound. That
 * stage covers the per-channel strips (EQ, compressor, pan, mute and solo, routing), the four
 * section buses inside GlobalMixEngine (shelves, drive, reverb, routing), master gain and limiter,
 * the host bus views, idle skipping and the real-time promise of no allocation. MixRig wires the
 * whole chain around one host buffer. Its runBlock clears, lets the test fill the inputs, runs the
 * strips into the drum bus or free outputs, then runs the sections into main, stems or free
 * outputs. Settings live in the rig's IdeaState and are read afresh each block, so a change made
 * between two runBlock calls applies to the next block.
 */
#include "engine/ChannelStrip.h"
#include "engine/GlobalMixEngine.h"
#include "engine/MixBuses.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>

namespace
{
// Sample rate and block size shared by every test. For example, half a second at this rate is
// 24000 samples, which is 93 whole blocks of 256.
constexpr double rate = 48000.0;
constexpr int block = 256;
// Each side's gain at pan 0 under equal-power panning: a mono value v reaches each side as v *
// centre, so 0.5 becomes about 0.354.
constexpr float centre = 0.70710678f;             // cos (pi / 4)
// About 0.997. Every expected value that passes through a section is multiplied by centre and this
// factor.
constexpr float sectionLift = 1.41f * 0.7071f;   // the sections' extra factor

// Largest absolute sample of one channel over the whole buffer.
float peakOf (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getMagnitude (channel, 0, b.getNumSamples());
}

// Everything the mixing stage of one block touches: the 16 pad channels
// with their strips, the four section buses, the global mix and a host
// buffer with room for all 13 output buses, of which "Main" is enabled.
struct MixRig
{
    bk::IdeaState idea;
    std::array<bk::ChannelStrip, bk::IdeaState::numChannels> strips;
    std::array<juce::AudioBuffer<float>, bk::IdeaState::numChannels> channels;
    std::array<juce::AudioBuffer<float>, bk::GlobalMixEngine::numSections> sectionBuses;
    bk::GlobalMixEngine mix { idea };
    // Two channels per output bus, so bus k owns host channels 2k and 2k + 1 whether or not it is
    // enabled.
    juce::AudioBuffer<float> host { 2 * bk::outputBus::count, block };
    // Buffers that point into the host's channels without owning them; enable re-aims one at its
    // bus's pair.
    std::array<juce::AudioBuffer<float>, bk::outputBus::count> views;
    // One pointer per output bus; nullptr marks a bus as disabled, and the routing code then falls
    // back to another target.
    bk::OutputBuses outputs {};
    // Meters: indices 0 to 15 are the pad channels, written by mixPadChannels, and the last one is
    // the master, copied in runSections.
    std::array<std::atomic<float>, bk::IdeaState::numChannels + 1> peaks {};

    MixRig()
    {
        // Stereo spec whose maximum block is the fixed block size used throughout.
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 2 };

        for (auto& s : strips)
            s.prepare (spec);

        for (auto& c : channels)
            c.setSize (2, block);

        for (auto& b : sectionBuses)
            b.setSize (2, block);

        mix.prepare (rate, block);
        // Only Main starts enabled; stems and free outputs must be enabled by each test that
        // routes to them.
        enable (bk::outputBus::main);
    }

    // numChannels of 1 builds a mono view; the routing test uses it to show that a channel refuses
    // a mono output and stays on the drum bus.
    void enable (int bus, int numChannels = 2)
    {
        views[(size_t) bus].setDataToReferTo (host.getArrayOfWritePointers() + 2 * bus, numChannels, block);
        outputs[(size_t) bus] = &views[(size_t) bus];
    }

    // Leaves the view in place but removes the pointer, which is all the mix looks at.
    void disable (int bus) { outputs[(size_t) bus] = nullptr; }

    // Section 0 is the drum section: strips with route 0, or whose output is unusable, add into
    // this buffer.
    juce::AudioBuffer<float>& drumBus() { return sectionBuses[0]; }
    juce::AudioBuffer<float>& out (int bus) { return views[(size_t) bus]; }

    void clear()
    {
        // Channel by channel: the buses are written through their views, so
        // the host buffer's own "is clear" flag cannot be trusted.
        for (int ch = 0; ch < host.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (host.getWritePointer (ch), host.getNumSamples());

        // Channels and section buses must also start at zero, because several fills add into them
        // (the hit lambda and the real-time feed read and add), and strips add into the drum bus.
        for (auto& c : channels)
            c.clear();

        for (auto& b : sectionBuses)
            b.clear();
    }

    // Step 11: the strips into the drum bus and the free outputs.
    void runStrips()
    {
        // Processes the 16 channels, adds each one into its target and writes meters 0 to 15
        // through the raw pointer.
        bk::mixPadChannels (strips, idea.mixer, channels, block, rate, drumBus(), outputs, peaks.data());
    }

    // Step 15: the sections, master gain and limiter.
    void runSections()
    {
        // The four section buses go in order, drum section first, so sectionBuses[0] must already
        // hold the strips' output.
        mix.process ({ &sectionBuses[0], &sectionBuses[1], &sectionBuses[2], &sectionBuses[3] }, outputs, block);
        // Mirrors the master meter into the last slot, so comparing the peaks array covers every
        // meter.
        peaks[16].store (mix.masterPeak.load());
    }

    // One whole block; fill puts the sound into channels and section buses.
    template <typename Fill>
    void runBlock (Fill&& fill)
    {
        // Order matters: clear, then fill, then strips (which add into the drum bus), then
        // sections (which read it).
        clear();
        fill (*this);
        runStrips();
        runSections();
    }
};

// Writes the same value into every sample of every channel.
void fillConstant (juce::AudioBuffer<float>& b, float value)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, b.getNumSamples());
}

// Runs one strip on a sine for half a second and gives its gain in dB at
// that frequency: output over input power, once the filters have settled.
float stripGainDb (const bk::MixerChannel& settings, float hz)
{
    // A fresh strip per call, so one measurement never inherits filter or compressor state from
    // another.
    bk::ChannelStrip strip;
    strip.prepare ({ rate, (juce::uint32) block, 2 });
    juce::AudioBuffer<float> audio (2, block);
    // 24000 / 256 truncates to 93 blocks.
    const int blocks = (int) (0.5 * rate) / block;
    double phase = 0.0;
    const double step = juce::MathConstants<double>::twoPi * hz / rate;
    double inPower = 0.0, outPower = 0.0;

    for (int b = 0; b < blocks; ++b)
    {
        // Only blocks 46 to 92 are measured; the first 46 let the filters settle.
        const bool measure = b >= blocks / 2;

        for (int i = 0; i < block; ++i)
        {
            const float v = (float) std::sin (phase) * 0.25f;
            audio.setSample (0, i, v);
            audio.setSample (1, i, v);
            phase += step;
            // Input power is summed from the left channel only, the same channel used for the
            // output.
            inPower += measure ? (double) v * v : 0.0;
        }

        strip.processInPlace (settings, rate, audio, block);

        // The measure test in the loop condition skips the whole loop during settling blocks.
        for (int i = 0; measure && i < block; ++i)
            outPower += (double) audio.getSample (0, i) * audio.getSample (0, i);
    }

    // Power ratio in dB: an output twice the input amplitude has four times the power and gives
    // about 6.02 dB.
    return (float) (10.0 * std::log10 (outPower / inPower));
}
} // namespace

//==============================================================================
TEST (MixEqualiser, CoefficientsMatchJuceFactory)
{
    using Juce = juce::dsp::IIR::ArrayCoefficients<float>;
    // The three filter shapes compared with JUCE's factory at several rates, frequencies and
    // gains, including a 0 dB peak.
    enum Shape { low, high, peak };
    struct Case { Shape shape; double rate; float hz, q, dB; };

    const Case cases[] = {
        { low, 44100.0, 100.0f, 0.707f, 6.0f },   { low, 48000.0, 120.0f, 0.707f, -12.0f },
        { high, 48000.0, 8000.0f, 0.707f, 9.0f }, { high, 96000.0, 8000.0f, 0.707f, -3.5f },
        { peak, 44100.0, 200.0f, 0.8f, 12.0f },   { peak, 48000.0, 8000.0f, 0.8f, -24.0f },
        { peak, 48000.0, 1000.0f, 0.8f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Both sides receive the same linear gain, so only the coefficient formulas are compared.
        const float gain = bk::gainFromDb (c.dB);
        const auto expected = c.shape == low    ? Juce::makeLowShelf (c.rate, c.hz, c.q, gain)
                            : c.shape == high ? Juce::makeHighShelf (c.rate, c.hz, c.q, gain)
                                              : Juce::makePeakFilter (c.rate, c.hz, c.q, gain);
        const auto got = c.shape == low    ? bk::eq::lowShelf (c.rate, c.hz, c.q, gain)
                       : c.shape == high ? bk::eq::highShelf (c.rate, c.hz, c.q, gain)
                                         : bk::eq::peak (c.rate, c.hz, c.q, gain);
        // JUCE returns six values b0, b1, b2, a0, a1, a2. Dividing by a0 gives the five normalised
        // values that bk::eq is expected to return in the order b0, b1, b2, a1, a2.
        const float a0 = expected[3];
        const float want[5] = { expected[0] / a0, expected[1] / a0, expected[2] / a0, expected[4] / a0, expected[5] / a0 };

        // The tolerance is relative for large coefficients and absolute 2e-4 for those below 1:
        // for example, a want of 1.9 allows 3.8e-4.
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (got[(size_t) i], want[i], 2.0e-4f * juce::jmax (1.0f, std::abs (want[i])))
                << "shape " << c.shape << " at " << c.hz << " Hz, " << c.dB << " dB, coefficient " << i;
    }
}

TEST (MixEqualiser, BandsMoveTheSpectrum)
{
    bk::MixerChannel flat;
    // Default settings must leave a 1 kHz sine within 0.05 dB.
    EXPECT_NEAR (stripGainDb (flat, 1000.0f), 0.0f, 0.05f);

    bk::MixerChannel lowBoost;
    lowBoost.eqLow = 12.0f;
    // A +12 dB low shelf shows nearly its full gain at 30 Hz and none at 5 kHz.
    EXPECT_NEAR (stripGainDb (lowBoost, 30.0f), 12.0f, 1.0f);
    EXPECT_NEAR (stripGainDb (lowBoost, 5000.0f), 0.0f, 0.3f);

    bk::MixerChannel highCut;
    highCut.eqHigh = -12.0f;
    // The high cut is checked near the top of the band at 18 kHz, and 300 Hz must stay untouched.
    EXPECT_NEAR (stripGainDb (highCut, 18000.0f), -12.0f, 1.5f);
    EXPECT_NEAR (stripGainDb (highCut, 300.0f), 0.0f, 0.3f);

    bk::MixerChannel mid;
    mid.eqMid = 9.0f;
    mid.eqMidHz = 2000.0f;
    // At its centre the mid band gives its full 9 dB; a decade below it adds under 1.5 dB.
    EXPECT_NEAR (stripGainDb (mid, 2000.0f), 9.0f, 0.3f);
    EXPECT_LT (stripGainDb (mid, 200.0f), 1.5f);

    // The mid band's centre is kept within 200..8000 Hz.
    mid.eqMidHz = 50.0f;
    // A centre asked for at 50 Hz acts as 200 Hz, so 200 Hz gets the full boost.
    EXPECT_NEAR (stripGainDb (mid, 200.0f), 9.0f, 0.3f);
    mid.eqMidHz = 12000.0f;
    EXPECT_NEAR (stripGainDb (mid, 8000.0f), 9.0f, 0.3f);
}

TEST (MixEqualiser, SectionShelvesMoveTheSpectrum)
{
    MixRig rig;
    // Route 1 sends section 1 to its own stem, which must be enabled or the section would fall
    // back to main.
    rig.enable (bk::outputBus::firstStem + 1);
    rig.idea.sections[1].route = 1;
    rig.idea.sections[1].eqLow = -12.0f;

    auto runSine = [&rig] (float hz)
    {
        double phase = 0.0;
        float last = 0.0f;

        // 100 blocks of about 5.3 ms each let the shelf settle; only the last block's peak counts.
        for (int b = 0; b < 100; ++b)
        {
            rig.runBlock ([&] (MixRig& r) {
                for (int i = 0; i < block; ++i)
                {
                    const float v = 0.25f * (float) std::sin (phase);
                    r.sectionBuses[1].setSample (0, i, v);
                    r.sectionBuses[1].setSample (1, i, v);
                    // phase belongs to this runSine call and carries across its blocks, so the
                    // sine is continuous.
                    phase += juce::MathConstants<double>::twoPi * hz / rate;
                }
            });
            last = peakOf (rig.out (bk::outputBus::firstStem + 1), 0);
        }

        // Divides by the level the section gives with flat EQ at pan 0 and unity gain, leaving
        // only the shelf's effect in dB.
        return juce::Decibels::gainToDecibels (last / (0.25f * centre * sectionLift));
    };

    // The -12 dB low shelf reaches about -12 dB at 40 Hz, while 3 kHz passes unchanged.
    EXPECT_NEAR (runSine (40.0f), -12.0f, 1.0f);
    EXPECT_NEAR (runSine (3000.0f), 0.0f, 0.3f);
}

//==============================================================================
TEST (MixCache, StripKeepsCoefficientsUntilTheSettingsChangeOrItIsPrepared)
{
    bk::ChannelStrip strip;
    strip.prepare ({ rate, (juce::uint32) block, 2 });
    juce::AudioBuffer<float> audio (2, block);
    bk::MixerChannel c;
    c.eqLow = 3.0f;

    // The first block computes the coefficients, sets primed and records the settings it used in
    // applied.
    strip.processInPlace (c, rate, audio, block);
    EXPECT_TRUE (strip.primed);
    EXPECT_EQ (strip.applied.eqLow, 3.0f);

    // Mark the stored coefficients: an unchanged setting must leave them be.
    auto& stored = strip.lowShelf.state->coefficients;
    // Remembers where the coefficients live, to check later that recomputation does not
    // reallocate.
    const auto* storage = stored.begin();
    // Plants a value that any recomputation would overwrite, so it shows whether the strip
    // recomputed.
    stored.set (0, 0.25f);
    strip.processInPlace (c, rate, audio, block);
    // Same settings: the strip compares against applied and skips recomputing.
    EXPECT_EQ (stored[0], 0.25f);

    // A change of any band recomputes all three.
    c.eqMidHz = 2500.0f;
    strip.processInPlace (c, rate, audio, block);
    // Only the mid frequency changed, yet the low shelf's coefficient was rewritten.
    EXPECT_NE (stored[0], 0.25f);
    // Recomputation writes into the existing array, in line with the allocation-free mixing tested
    // at the end.
    EXPECT_EQ (stored.begin(), storage) << "the coefficients are written into the same storage";

    stored.set (0, 0.25f);
    // Preparing clears primed, so the next block recomputes even with unchanged settings.
    strip.prepare ({ rate, (juce::uint32) block, 2 });
    EXPECT_FALSE (strip.primed);
    strip.processInPlace (c, rate, audio, block);
    EXPECT_NE (stored[0], 0.25f) << "preparation marks the settings stale";
}

TEST (MixCache, SectionKeepsCoefficientsUntilTheShelvesChangeOrItIsPrepared)
{
    MixRig rig;
    // A reference into the engine's own section state, so the test can look at its cache fields.
    auto& f = rig.mix.sections[2];
    rig.idea.sections[2].eqHigh = -4.0f;
    // An empty fill is enough: the section computes its shelves even when its input is silent.
    rig.runBlock ([] (MixRig&) {});
    EXPECT_TRUE (f.primed);
    EXPECT_EQ (f.lastHigh, -4.0f);

    auto& stored = f.highShelf.state->coefficients;
    stored.set (0, 0.25f);
    // Only the shelf gains are compared against lastLow and lastHigh, so a drive change keeps the
    // cached coefficients.
    rig.idea.sections[2].drive = 0.5f;   // not an EQ setting
    rig.runBlock ([] (MixRig&) {});
    EXPECT_EQ (stored[0], 0.25f);

    rig.idea.sections[2].eqLow = 2.0f;
    rig.runBlock ([] (MixRig&) {});
    // Changing the low shelf rewrites the high shelf's coefficients as well.
    EXPECT_NE (stored[0], 0.25f);
    EXPECT_EQ (f.lastLow, 2.0f);

    stored.set (0, 0.25f);
    // As with the strip, prepare clears primed and forces recomputation on the next block.
    rig.mix.prepare (rate, block);
    EXPECT_FALSE (f.primed);
    rig.runBlock ([] (MixRig&) {});
    EXPECT_NE (stored[0], 0.25f);
}

//==============================================================================
TEST (MixCompressor, RunsWithItsMakeupOnlyBelowTheThreshold)
{
    struct Case { float thresh, makeup, level, expected; };
    // Thresholds of -0.5 and 0 dB count as off and ignore makeup. At -0.6 dB the compressor is on,
    // and a level of 0.1 (-20 dB), below threshold, gets only the 6 dB makeup, about 0.1995.
    const Case cases[] = {
        { -0.5f, 6.0f, 0.5f, 0.5f },                       // off: makeup has no effect
        { 0.0f, 12.0f, 0.5f, 0.5f },
        { -0.6f, 6.0f, 0.1f, 0.1f * bk::gainFromDb (6.0f) }, // on, below threshold: makeup alone
    };

    for (const auto& c : cases)
    {
        bk::ChannelStrip strip;
        strip.prepare ({ rate, (juce::uint32) block, 2 });
        juce::AudioBuffer<float> audio (2, block);
        bk::MixerChannel settings;
        settings.cThresh = c.thresh;
        settings.cMakeup = c.makeup;

        float meter = 0.0f;

        // Four blocks of constant input let any envelope settle before the last sample is read.
        for (int b = 0; b < 4; ++b)
        {
            fillConstant (audio, c.level);
            // processInPlace returns the channel's meter value, checked below against the
            // processed sample.
            meter = strip.processInPlace (settings, rate, audio, block);
        }

        EXPECT_NEAR (audio.getSample (0, block - 1), c.expected, 1.0e-4f) << "threshold " << c.thresh;
        EXPECT_NEAR (meter, c.expected, 1.0e-4f) << "the meter reads after compressor and makeup";
    }

    // A loud signal well over the threshold is turned down.
    bk::ChannelStrip strip;
    strip.prepare ({ rate, (juce::uint32) block, 2 });
    juce::AudioBuffer<float> audio (2, block);
    bk::MixerChannel settings;
    settings.cThresh = -20.0f;
    settings.cRatio = 4.0f;
    // Short attack, so 40 blocks (10240 samples) of a full-scale tone reach the steady state.
    settings.cAtk = 1.0f;

    for (int b = 0; b < 40; ++b)
    {
        fillConstant (audio, 1.0f);
        strip.processInPlace (settings, rate, audio, block);
    }

    // -20 dB + 20 dB / 4 = -15 dB at the end of a steady tone.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (audio.getSample (0, block - 1)), -15.0f, 1.0f);

    // A ratio below 1 acts as 1: no compression, and no failure.
    settings.cRatio = 0.2f;
    fillConstant (audio, 0.5f);
    // A single block at a ratio below 1 only needs to produce finite samples.
    strip.processInPlace (settings, rate, audio, block);
    EXPECT_TRUE (std::isfinite (audio.getSample (0, 0)));
}

//==============================================================================
TEST (MixSolo, ChannelMuteAndSoloDecideWhoIsHeard)
{
    // Each case lists which channels are soloed, which are muted and which are expected to be
    // heard.
    struct Case { std::set<int> solo, mute, audible; };
    std::set<int> all;
    for (int i = 0; i < 16; ++i)
        all.insert (i);
    // The set of all 16 channels minus one.
    auto allBut = [&all] (int k) { auto s = all; s.erase (k); return s; };

    const Case cases[] = {
        { {}, {}, all },
        { { 5 }, {}, { 5 } },
        { {}, { 2 }, allBut (2) },
        { { 5 }, { 5 }, {} },               // muted and soloed is silent, and still silences the rest
        { { 1, 9 }, { 9 }, { 1 } },
    };

    for (const auto& c : cases)
    {
        // A fresh rig per case, so meters and strip state from the previous case cannot leak in.
        MixRig rig;

        for (int i = 0; i < 16; ++i)
        {
            rig.idea.mixer[(size_t) i].solo = c.solo.count (i) > 0;
            rig.idea.mixer[(size_t) i].mute = c.mute.count (i) > 0;
        }

        rig.clear();
        for (auto& ch : rig.channels)
            fillConstant (ch, 0.5f);
        // Strips only: the drum bus is read before any section processing.
        rig.runStrips();

        // Meters read before the fader: an audible channel shows its 0.5 input, and a silenced one
        // shows exactly 0.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (rig.peaks[(size_t) i].load(), c.audible.count (i) ? 0.5f : 0.0f) << "channel " << i;

        // Each audible channel at pan 0 adds 0.5 * centre to the left side. All 16 give about
        // 5.657, and none gives 0.
        EXPECT_NEAR (rig.drumBus().getSample (0, 7), (float) c.audible.size() * 0.5f * centre, 1.0e-5f);
    }
}

TEST (MixSolo, ChannelSoloLeavesSectionsAndSectionSoloSilencesTheOtherSections)
{
    MixRig rig;

    // Each section routes to its own stem (route 1) and every stem is enabled, so out(1 + s)
    // carries section s alone.
    for (int s = 0; s < 4; ++s)
    {
        rig.enable (bk::outputBus::firstStem + s);
        rig.idea.sections[(size_t) s].route = 1;
    }

    // Channels get 0.1 and section buses 0.2; the strips then add their share onto the drum bus's
    // 0.2.
    auto feed = [] (MixRig& r) {
        for (auto& ch : r.channels)
            fillConstant (ch, 0.1f);
        for (auto& b : r.sectionBuses)
            fillConstant (b, 0.2f);
    };

    rig.idea.mixer[5].solo = true;
    rig.runBlock (feed);

    // Only channel 5 reaches the drum section; every section still sounds.
    EXPECT_NEAR (rig.out (1).getSample (0, 0), (0.2f + 0.1f * centre) * centre * sectionLift, 1.0e-5f);
    for (int s = 1; s < 4; ++s)
        EXPECT_NEAR (rig.out (1 + s).getSample (0, 0), 0.2f * centre * sectionLift, 1.0e-5f) << "section " << s;

    rig.idea.mixer[5].solo = false;
    rig.idea.sections[1].solo = true;
    rig.runBlock (feed);

    for (int s = 0; s < 4; ++s)
    {
        // With section 1 soloed, only its stem and its meter are non-zero.
        EXPECT_EQ (peakOf (rig.out (1 + s), 0) > 0.0f, s == 1) << "section " << s;
        EXPECT_EQ (rig.mix.sectionPeaks[(size_t) s].load() > 0.0f, s == 1) << "section " << s;
    }

    rig.idea.sections[1].mute = true;   // muted and soloed: silent, and the others stay silent
    rig.runBlock (feed);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ (peakOf (rig.out (1 + s), 0), 0.0f) << "section " << s;
}

TEST (MixSolo, SilentChannelsKeepTheirFiltersAndCompressorRunning)
{
    // Two mixes fed the same sound; in one, channel 4 is muted for a while.
    // Once it is heard again it must sound exactly as if it never stopped.
    MixRig heard, paused;

    // Identical EQ and compressor settings on channel 4 in both rigs.
    for (auto* rig : { &heard, &paused })
    {
        auto& c = rig->idea.mixer[4];
        c.eqLow = 9.0f;
        c.eqHigh = -6.0f;
        c.cThresh = -20.0f;
        c.cRatio = 6.0f;
    }

    double phase = 0.0;
    // Both rigs start from the same phase, so they get the same samples; afterwards phase has
    // advanced by one block.
    auto runBoth = [&] {
        const double start = phase;
        for (auto* rig : { &heard, &paused })
        {
            phase = start;
            rig->runBlock ([&phase] (MixRig& r) {
                for (int i = 0; i < block; ++i, phase += 0.013)
                {
                    const float v = 0.9f * (float) std::sin (phase) + 0.3f * (float) std::sin (phase * 7.1);
                    r.channels[4].setSample (0, i, v);
                    r.channels[4].setSample (1, i, v);
                }
            });
        }
    };

    paused.idea.mixer[4].mute = true;
    for (int b = 0; b < 6; ++b)
        runBoth();
    // While muted, channel 4's meter reads 0 and nothing reaches the drum bus.
    EXPECT_EQ (paused.peaks[4].load(), 0.0f);
    EXPECT_EQ (paused.drumBus().getMagnitude (0, block), 0.0f);

    paused.idea.mixer[4].mute = false;
    runBoth();

    // Exact equality: the muted strip kept filtering and compressing, so its state matches the rig
    // that was heard throughout.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (paused.drumBus().getSample (ch, i), heard.drumBus().getSample (ch, i)) << "frame " << i;
    EXPECT_EQ (paused.peaks[4].load(), heard.peaks[4].load());
}

//==============================================================================
TEST (MixPan, ChannelsAndSectionsUseEqualPower)
{
    struct Case { float pan, gainDb, left, right; };
    // Each case gives a channel pan, a fader in dB and the expected left and right output for an
    // input of 1. The values fit an angle of (pan + 1) * pi / 4 with cos for left and sin for
    // right: pan 0.5 gives 0.375 * pi.
    const float g6 = bk::gainFromDb (-6.0f);
    const Case cases[] = {
        { 0.0f, 0.0f, centre, centre },
        { -1.0f, 0.0f, 1.0f, 0.0f },
        { 1.0f, 0.0f, 0.0f, 1.0f },
        { 0.5f, 0.0f, std::cos (0.375f * juce::MathConstants<float>::pi), std::sin (0.375f * juce::MathConstants<float>::pi) },
        { 0.0f, -6.0f, g6 * centre, g6 * centre },
        { 0.0f, -100.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Channel 3 into the drum bus.
        MixRig rig;
        rig.idea.mixer[3].pan = c.pan;
        rig.idea.mixer[3].gain = c.gainDb;
        // Only the strips run here, so the drum bus shows the channel's pan and fader without
        // section processing.
        rig.clear();
        fillConstant (rig.channels[3], 1.0f);
        rig.runStrips();
        EXPECT_NEAR (rig.drumBus().getSample (0, 10), c.left, 1.0e-5f) << "pan " << c.pan;
        EXPECT_NEAR (rig.drumBus().getSample (1, 10), c.right, 1.0e-5f) << "pan " << c.pan;
        // The channel meter reads 1 for every case: it is taken before fader and pan.
        EXPECT_EQ (rig.peaks[3].load(), 1.0f) << "the channel meter reads before fader and pan";

        // The sample section into its stem.
        MixRig srig;
        srig.enable (bk::outputBus::firstStem + 3);
        // Section 3 is reset to its defaults so that only route, pan and gain differ.
        srig.idea.sections[3] = {};
        srig.idea.sections[3].route = 1;
        srig.idea.sections[3].pan = c.pan;
        srig.idea.sections[3].gain = c.gainDb;
        srig.runBlock ([] (MixRig& r) { fillConstant (r.sectionBuses[3], 1.0f); });
        EXPECT_NEAR (srig.out (4).getSample (0, 10), c.left * sectionLift, 1.0e-5f) << "pan " << c.pan;
        EXPECT_NEAR (srig.out (4).getSample (1, 10), c.right * sectionLift, 1.0e-5f) << "pan " << c.pan;
        // The section meter includes the fader but not the pan: at -6 dB it reads about 0.501
        // whatever the pan.
        EXPECT_NEAR (srig.mix.sectionPeaks[3].load(), bk::gainFromDb (c.gainDb), 1.0e-5f)
            << "the section meter reads after the fader, before pan";
    }
}

//==============================================================================
TEST (MixRouting, ChannelTargets)
{
    MixRig rig;
    bk::MixerChannel c;

    c.route = 0;
    // Route 0 always targets the drum bus.
    EXPECT_EQ (&bk::ChannelStrip::target (c, rig.drumBus(), rig.outputs), &rig.drumBus());

    for (int r = 1; r <= 8; ++r)
    {
        c.route = r;
        // Channel route r (1 to 8) names free output r, at firstFree + r - 1.
        const int bus = bk::outputBus::firstFree + r - 1;
        EXPECT_EQ (&bk::ChannelStrip::target (c, rig.drumBus(), rig.outputs), &rig.drumBus()) << "disabled Out " << r;
        rig.enable (bus, 1);
        // A mono view is refused as well; only a stereo bus is taken.
        EXPECT_EQ (&bk::ChannelStrip::target (c, rig.drumBus(), rig.outputs), &rig.drumBus()) << "mono Out " << r;
        rig.enable (bus);
        EXPECT_EQ (&bk::ChannelStrip::target (c, rig.drumBus(), rig.outputs), &rig.out (bus)) << "Out " << r;
    }

    // Routes outside 1 to 8 fall back to the drum bus, like route 0.
    for (int r : { -1, 9, 12 })
    {
        c.route = r;
        EXPECT_EQ (&bk::ChannelStrip::target (c, rig.drumBus(), rig.outputs), &rig.drumBus()) << "route " << r;
    }
}

TEST (MixRouting, SectionTargets)
{
    MixRig rig;
    auto* main = &rig.out (bk::outputBus::main);

    for (int s = 0; s < 4; ++s)
    {
        // Section route 0 targets main; route 1 targets the section's stem at bus 1 + s, or main
        // while that stem is disabled.
        EXPECT_EQ (bk::GlobalMixEngine::target (s, 0, rig.outputs), main);
        EXPECT_EQ (bk::GlobalMixEngine::target (s, 1, rig.outputs), main) << "stem disabled, section " << s;
        rig.enable (1 + s);
        EXPECT_EQ (bk::GlobalMixEngine::target (s, 1, rig.outputs), &rig.out (1 + s)) << "section " << s;

        for (int r = 2; r <= 9; ++r)
        {
            // Section routes 2 to 9 name free outputs 1 to 8, at firstFree + r - 2, one lower than
            // for channels.
            const int bus = bk::outputBus::firstFree + r - 2;
            rig.disable (bus);
            EXPECT_EQ (bk::GlobalMixEngine::target (s, r, rig.outputs), main) << "route " << r;
            rig.enable (bus);
            EXPECT_EQ (bk::GlobalMixEngine::target (s, r, rig.outputs), &rig.out (bus)) << "route " << r;
        }

        // Routes past 9 or below 0 fall back to main.
        EXPECT_EQ (bk::GlobalMixEngine::target (s, 10, rig.outputs), main);
        EXPECT_EQ (bk::GlobalMixEngine::target (s, -3, rig.outputs), main);
    }

    rig.disable (bk::outputBus::main);
    // With main disabled as well, target returns nullptr.
    EXPECT_EQ (bk::GlobalMixEngine::target (0, 0, rig.outputs), nullptr) << "no main: nowhere to go";
}

TEST (MixRouting, ChannelOnAFreeOutputLeavesTheDrumSectionAndTheMaster)
{
    MixRig rig;
    // Route 3 is free output 3, at firstFree + 2.
    rig.idea.mixer[0].route = 3;
    rig.idea.master = -100.0f;   // the master path is silent
    const int out3 = bk::outputBus::firstFree + 2;
    auto feed = [] (MixRig& r) { fillConstant (r.channels[0], 0.5f); };

    // "Out 3" disabled: the channel plays through the drum section.
    rig.runBlock (feed);
    // Fallback: 0.5 * centre (about 0.354) goes into the drum bus, so the drum section's meter is
    // well above 0.4 * centre, about 0.283.
    EXPECT_GT (rig.mix.sectionPeaks[0].load(), 0.4f * centre);
    // The whole host buffer is silent: the master's -100 dB gives exactly 0 on main.
    EXPECT_EQ (rig.host.getMagnitude (0, block), 0.0f);

    // Enabled: straight to "Out 3", past master gain and limiter.
    rig.enable (out3);
    rig.runBlock (feed);
    // Once routed away, the channel adds nothing to the drum section.
    EXPECT_EQ (rig.mix.sectionPeaks[0].load(), 0.0f);
    // Out 3 holds only the strip's pan, 0.5 * centre, with no section lift, master gain or
    // limiter.
    EXPECT_NEAR (rig.out (out3).getSample (0, 5), 0.5f * centre, 1.0e-6f);
    EXPECT_NEAR (rig.out (out3).getSample (1, 5), 0.5f * centre, 1.0e-6f);
    EXPECT_EQ (rig.out (bk::outputBus::main).getMagnitude (0, block), 0.0f);

    // The host turns it off again: back to the drum section.
    rig.disable (out3);
    // Master back to unity, so main sounds again once the channel returns to the drum section.
    rig.idea.master = 0.0f;
    rig.runBlock (feed);
    EXPECT_GT (rig.out (bk::outputBus::main).getMagnitude (0, block), 0.0f);
    // The view still points into the host buffer, which clear zeroed, so the disabled Out 3 reads
    // 0.
    EXPECT_EQ (rig.out (out3).getMagnitude (0, block), 0.0f);
}

TEST (MixRouting, SectionOnAStemOrFreeOutputAndBackToMain)
{
    MixRig rig;
    rig.idea.sections[2].route = 1;   // the 808 on "Sub"
    // Route 9 for a section is free output 8, at firstFree + 7.
    rig.idea.sections[3].route = 9;   // the sample player on "Out 8"
    auto feed = [] (MixRig& r) {
        fillConstant (r.sectionBuses[2], 0.3f);
        fillConstant (r.sectionBuses[3], 0.2f);
    };

    // Neither target is enabled yet, so both sections fall back to main.
    rig.runBlock (feed);
    EXPECT_GT (rig.out (bk::outputBus::main).getMagnitude (0, block), 0.0f) << "both fall back to main";

    // Bus 3 is section 2's stem (1 + s), and bus 12 is where route 9 lands, as the next checks
    // show.
    rig.enable (3);
    rig.enable (12);
    rig.runBlock (feed);
    EXPECT_NEAR (rig.out (3).getSample (0, 0), 0.3f * centre * sectionLift, 1.0e-6f);
    EXPECT_NEAR (rig.out (12).getSample (1, 0), 0.2f * centre * sectionLift, 1.0e-6f);
    EXPECT_EQ (rig.out (bk::outputBus::main).getMagnitude (0, block), 0.0f);
    // The master meter reads main's output, which is empty now that both sections have left it.
    EXPECT_EQ (rig.mix.masterPeak.load(), 0.0f);
}

//==============================================================================
TEST (MixMaster, LimiterHoldsTheCeilingAndTheMetersFollowMain)
{
    MixRig rig;
    // Master +12 dB and channel +6 dB on a sine of amplitude 3 drive main far above full scale.
    // Section 1 carries the same sine, inverted on the right.
    rig.idea.master = 12.0f;
    rig.idea.mixer[0].gain = 6.0f;
    double phase = 0.0;
    float highest = 0.0f;

    for (int b = 0; b < 40; ++b)
    {
        rig.runBlock ([&phase] (MixRig& r) {
            for (int i = 0; i < block; ++i, phase += 0.05)
            {
                const float v = 3.0f * (float) std::sin (phase);
                r.channels[0].setSample (0, i, v);
                r.channels[0].setSample (1, i, v);
                r.sectionBuses[1].setSample (0, i, v);
                r.sectionBuses[1].setSample (1, i, -v);
            }
        });

        auto& main = rig.out (bk::outputBus::main);
        const float peak = juce::jmax (main.getMagnitude (0, 0, block), main.getMagnitude (1, 0, block));
        highest = juce::jmax (highest, peak);
        // Each block the master meter equals the exact larger of main's two channel peaks, and the
        // copied slot matches it.
        EXPECT_EQ (rig.mix.masterPeak.load(), peak);
        EXPECT_EQ (rig.peaks[16].load(), peak);
    }

    // The ceiling is -0.5 dBFS, whatever the master gain.
    EXPECT_LE (highest, std::pow (10.0f, -0.5f / 20.0f));
    // The limiter gets close to its ceiling of about 0.944 instead of merely staying quiet.
    EXPECT_GT (highest, 0.9f);
    EXPECT_NEAR (rig.peaks[0].load(), 3.0f, 0.01f) << "the channel meter ignores the fader";

    // Quiet again: the meter follows the block's own peak, with no hold.
    rig.runBlock ([] (MixRig&) {});
    // An empty block brings both meters straight back to 0.
    EXPECT_EQ (rig.mix.masterPeak.load(), 0.0f);
    EXPECT_EQ (rig.peaks[0].load(), 0.0f);
}

TEST (MixMaster, LimiterLeavesQuietMaterialAtItsLevelAndRecoversFromNonNumbers)
{
    // Under the ceiling the master limiter changes nothing: no makeup.
    MixRig rig;
    rig.runBlock ([] (MixRig& r) { fillConstant (r.sectionBuses[1], 0.1f); });
    // 0.1 into section 1 comes out of main as 0.1 * centre * sectionLift to within a few units in
    // the last place, so the limiter applies no gain below its ceiling.
    EXPECT_FLOAT_EQ (rig.out (bk::outputBus::main).getSample (0, block - 1), 0.1f * centre * sectionLift);

    // Non-numbers are dropped by the limiter, which keeps working: its
    // envelope never takes them in.
    bk::PeakLimiter limiter;
    limiter.prepare (rate);
    // The ceiling is set directly; getCeilingGain returns it as a linear bound, about 0.944.
    limiter.setCeilingDb (-0.5f);
    juce::AudioBuffer<float> b (2, block);
    // A constant 2.0, over the ceiling, with one NaN in the left channel and one infinity in the
    // right.
    fillConstant (b, 2.0f);
    b.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    b.setSample (1, 20, std::numeric_limits<float>::infinity());
    limiter.process (b, block);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            ASSERT_LE (std::abs (b.getSample (ch, i)), limiter.getCeilingGain()) << ch << " " << i;
    // The NaN comes out as exactly 0.
    EXPECT_EQ (b.getSample (0, 10), 0.0f);
    // 100 blocks of 0.5, below the ceiling, give the gain time to return to 1.
    for (int k = 0; k < 100; ++k)
    {
        fillConstant (b, 0.5f);
        limiter.process (b, block);
    }
    EXPECT_FLOAT_EQ (b.getSample (0, block - 1), 0.5f) << "released back to unity";
}

TEST (MixMaster, MasterGainScalesMainOnly)
{
    MixRig rig;
    rig.enable (bk::outputBus::firstStem + 1);
    // Section 0 goes to main on its default route; section 1 goes to its stem.
    rig.idea.sections[1].route = 1;
    rig.idea.master = -100.0f;
    rig.runBlock ([] (MixRig& r) {
        fillConstant (r.sectionBuses[0], 0.1f);
        fillConstant (r.sectionBuses[1], 0.1f);
    });
    // The -100 dB master silences main exactly, while the stem keeps its full level.
    EXPECT_EQ (rig.out (bk::outputBus::main).getMagnitude (0, block), 0.0f);
    EXPECT_NEAR (rig.out (2).getSample (0, 0), 0.1f * centre * sectionLift, 1.0e-6f);
}

//==============================================================================
TEST (MixSectionEffects, DriveShapesAndStillPeaksAtOne)
{
    struct Case { float drive, in, out; };
    // The cases fit tanh(k * in) / tanh(k) with k = 7 at drive 1 and k = 4 at drive 0.5. Dividing
    // by tanh(k) keeps an input of 1 at 1.
    const Case cases[] = {
        { 1.0f, 1.0f, 1.0f },
        { 1.0f, 0.5f, std::tanh (3.5f) / std::tanh (7.0f) },
        { 0.5f, 0.25f, std::tanh (1.0f) / std::tanh (4.0f) },
        { 0.005f, 0.5f, 0.5f },      // at the floor: off
    };

    for (const auto& c : cases)
    {
        MixRig rig;
        rig.idea.sections[2].drive = c.drive;
        rig.runBlock ([&c] (MixRig& r) { fillConstant (r.sectionBuses[2], c.in); });
        // The section meter reads after the drive; with the fader at 0 dB it equals the drive's
        // output.
        EXPECT_NEAR (rig.mix.sectionPeaks[2].load(), c.out, 1.0e-5f) << "drive " << c.drive << " at " << c.in;
    }
}

TEST (MixSectionEffects, ASkippedReverbIsClearedAndNoStaleTailComesBack)
{
    MixRig rig;
    // Bus 2 is section 1's stem, and route 1 sends the section there.
    rig.enable (2);
    rig.idea.sections[1].route = 1;
    rig.idea.sections[1].space = 0.5f;

    // A single impulse of 1 at the first sample of both channels.
    rig.runBlock ([] (MixRig& r) {
        r.sectionBuses[1].setSample (0, 0, 1.0f);
        r.sectionBuses[1].setSample (1, 0, 1.0f);
    });

    for (int b = 0; b < 10; ++b)
        rig.runBlock ([] (MixRig&) {});
    // Ten silent blocks later the reverb tail is still above -80 dB.
    EXPECT_GT (peakOf (rig.out (2), 0), 1.0e-4f) << "the tail rings on silent input";

    rig.idea.sections[1].space = 0.0f;
    rig.runBlock ([] (MixRig&) {});
    // With the input silent, an exact 0 on both channels shows that no reverb output remains.
    EXPECT_EQ (peakOf (rig.out (2), 0), 0.0f) << "cut at once";
    EXPECT_EQ (peakOf (rig.out (2), 1), 0.0f);

    rig.idea.sections[1].space = 0.5f;
    for (int b = 0; b < 4; ++b)
    {
        rig.runBlock ([] (MixRig&) {});
        // Switching the reverb back on does not resume the old tail: its state was cleared.
        EXPECT_EQ (peakOf (rig.out (2), 0), 0.0f) << "no stale tail, block " << b;
    }

    // The next use rings as a fresh reverb.
    rig.runBlock ([] (MixRig& r) {
        r.sectionBuses[1].setSample (0, 0, 1.0f);
        r.sectionBuses[1].setSample (1, 0, 1.0f);
    });
    float tail = 0.0f;
    for (int b = 0; b < 10; ++b)
    {
        rig.runBlock ([] (MixRig&) {});
        tail = juce::jmax (tail, peakOf (rig.out (2), 0));
    }
    // A new impulse produces a tail again, so clearing left the reverb usable.
    EXPECT_GT (tail, 1.0e-4f);
}

//==============================================================================
TEST (MixHostBuses, ViewsFollowTheEnabledBuses)
{
    // A minimal processor with Main enabled and 12 more stereo output buses disabled, built only
    // to give HostBusViews a real bus layout.
    struct ThirteenOutputs : juce::AudioProcessor
    {
        ThirteenOutputs() : juce::AudioProcessor (makeBuses()) {}

        static BusesProperties makeBuses()
        {
            auto props = BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true);
            for (int i = 1; i < bk::outputBus::count; ++i)
                props = props.withOutput ("Bus " + juce::String (i), juce::AudioChannelSet::stereo(), false);
            return props;
        }

        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
        const juce::String getName() const override { return "test"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    };

    ThirteenOutputs processor;
    // Buses 2 and 7 are enabled, so the host buffer packs three stereo buses: main in channels 0
    // and 1, bus 2 in 2 and 3, bus 7 in 4 and 5.
    ASSERT_TRUE (processor.getBus (false, 2)->enable());
    ASSERT_TRUE (processor.getBus (false, 7)->enable());

    juce::AudioBuffer<float> host (6, 64);
    bk::HostBusViews views;

    {
        // take must not allocate, because it runs at the start of every audio block.
        bk::test::AllocationScope scope;
        views.take (processor, host);
        EXPECT_EQ (scope.allocations(), 0u);
    }

    const auto& buses = views.buses();
    // Pairs of (bus, first host channel) for the buses that are enabled.
    const std::pair<int, int> enabled[] = { { 0, 0 }, { 2, 2 }, { 7, 4 } };

    for (int i = 0; i < bk::outputBus::count; ++i)
    {
        const auto* found = std::find_if (std::begin (enabled), std::end (enabled), [i] (auto e) { return e.first == i; });

        if (found == std::end (enabled))
        {
            EXPECT_EQ (buses[(size_t) i], nullptr) << "bus " << i;
            continue;
        }

        ASSERT_NE (buses[(size_t) i], nullptr) << "bus " << i;
        EXPECT_EQ (buses[(size_t) i]->getNumChannels(), 2);
        EXPECT_EQ (buses[(size_t) i]->getNumSamples(), 64);
        // Each view points straight at the host's channel memory, with no copy in between.
        EXPECT_EQ (buses[(size_t) i]->getReadPointer (0), host.getReadPointer (found->second));
        EXPECT_EQ (buses[(size_t) i]->getReadPointer (1), host.getReadPointer (found->second + 1));
    }

    // Block after block on one host buffer: clear, take, write through a
    // view. Each clear must really clear what the views wrote.
    for (int b = 0; b < 3; ++b)
    {
        host.clear();
        EXPECT_EQ (host.getMagnitude (0, 64), 0.0f) << "block " << b;
        views.take (processor, host);
        // Writes into host channel 5 through the view; the next pass checks that host.clear
        // removed it.
        views.buses()[7]->setSample (1, 10, 0.5f);
    }

    // A host buffer short of channels gives no view for the buses it lacks.
    juce::AudioBuffer<float> shortHost (4, 64);
    // Four channels hold main and bus 2; bus 7 would need channels 4 and 5, so it gets no view.
    views.take (processor, shortHost);
    EXPECT_NE (views.buses()[2], nullptr);
    EXPECT_EQ (views.buses()[7], nullptr);
}

//==============================================================================
// Strips, sections and the limiter skip their work once they get nothing and
// their tails have died, and flat bands are left out. Two mixes take the same
// hits, pauses and knob moves, one running every stage all the time: the
// outputs and meters stay within -120 dB of each other, while the skipping
// one really sleeps, its reverb cleared.
TEST (MixIdle, SkippingIdleWorkChangesNothingAudible)
{
    // full turns idle skipping off in every strip and in the engine, to serve as the reference.
    MixRig skipping, full;
    for (auto& s : full.strips)
        s.skipIdle = false;
    full.mix.skipIdle = false;

    for (auto* rig : { &skipping, &full })
    {
        rig->enable (bk::outputBus::firstStem + 1);
        for (int i = 0; i < 16; ++i)
        {
            auto& c = rig->idea.mixer[(size_t) i];
            // Alternating settings: eqLow flat on every third channel, eqMid cut on even channels,
            // and the compressor off (threshold 0) on every fourth channel.
            c.eqLow = i % 3 == 0 ? 0.0f : 4.0f;   // some flat, some not
            c.eqMid = i % 2 == 0 ? -3.0f : 0.0f;
            c.eqHigh = 2.0f;
            c.cThresh = i % 4 == 0 ? 0.0f : -20.0f;
            c.cRatio = 4.0f;
            c.cRel = 300.0f;
        }
        // Sections 0 and 1 both have reverb; section 1 also has a low shelf and goes to its stem.
        rig->idea.sections[0].space = 0.3f;
        rig->idea.sections[0].drive = 0.3f;
        rig->idea.sections[1].eqLow = 3.0f;
        rig->idea.sections[1].space = 0.6f;
        rig->idea.sections[1].route = 1;
    }

    // A decaying tone burst into a few channels and the synth section at
    // chosen blocks.
    const auto hit = [] (juce::AudioBuffer<float>& b, float level)
    {
        for (int i = 0; i < block; ++i)
        {
            // A sine burst decaying by e^-0.02 per sample, added on top of what the buffer holds,
            // with the right channel at minus half.
            const float v = level * std::exp (-0.02f * (float) i) * std::sin (0.05f * (float) i);
            b.setSample (0, i, b.getSample (0, i) + v);
            b.setSample (1, i, b.getSample (1, i) - 0.5f * v);
        }
    };
    // Returns a fill for block b. Channels 0, 3 and 5 are hit at blocks 0 and 700, section 1 at
    // blocks 2 and 900, and channel 7 at block 1200; every other block is silent.
    const auto feed = [&hit] (int b)
    {
        return [b, &hit] (MixRig& r)
        {
            if (b == 0 || b == 700)
                for (int c : { 0, 3, 5 })
                    hit (r.channels[(size_t) c], 0.9f);
            if (b == 2 || b == 900)
                hit (r.sectionBuses[1], 0.7f);
            if (b == 1200)
                hit (r.channels[7], 0.5f);
        };
    };

    float worst = 0.0f;
    int stripsAsleep = 0, sectionsAsleep = 0;
    // 1400 blocks is about 7.5 seconds, leaving long stretches of silence in which to fall asleep.
    for (int b = 0; b < 1400; ++b)
    {
        for (auto* rig : { &skipping, &full })
        {
            // Knob moves while things sleep and ring: a band to flat and
            // back, the reverb off (holding its tail) and on again.
            auto& idea = rig->idea;
            if (b == 300)
                idea.mixer[3].eqHigh = 0.0f;
            if (b == 650)
                idea.mixer[3].eqHigh = -5.0f;
            if (b == 905)
                idea.sections[1].space = 0.0f;
            if (b == 960)
                idea.sections[1].space = 0.6f;
            if (b == 1000)
                idea.sections[0].eqHigh = -2.0f;
            rig->runBlock (feed (b));
        }

        // Every host channel and every meter, including the master slot, is compared on every
        // block.
        for (int ch = 0; ch < skipping.host.getNumChannels(); ++ch)
            for (int i = 0; i < block; ++i)
                worst = juce::jmax (worst, std::abs (skipping.host.getSample (ch, i) - full.host.getSample (ch, i)));
        for (size_t c = 0; c < skipping.peaks.size(); ++c)
            worst = juce::jmax (worst, std::abs (skipping.peaks[c].load() - full.peaks[c].load()));

        // Counts strip-blocks and section-blocks spent asleep in the skipping rig, out of 22400
        // and 5600.
        for (const auto& s : skipping.strips)
            stripsAsleep += s.asleep ? 1 : 0;
        for (const auto& f : skipping.mix.sections)
        {
            sectionsAsleep += f.asleep ? 1 : 0;
            if (f.asleep)
            {
                EXPECT_TRUE (f.reverbEmpty) << "a sleeping section's reverb is cleared";
            }
        }
    }

    // 1e-6 is -120 dB relative to full scale.
    EXPECT_LT (worst, 1.0e-6f) << "-120 dB";
    EXPECT_GT (full.mix.masterPeak.load(), 0.0f) << "the last hit still sounds";
    // More than 16000 of 22400 strip-blocks asleep, and over 2000 of 5600 section-blocks.
    EXPECT_GT (stripsAsleep, 16 * 1000) << "idle strips sleep";
    EXPECT_GT (sectionsAsleep, 2 * 1000) << "idle sections sleep";
    // Without skipping, a strip never reports asleep.
    for (const auto& s : full.strips)
        EXPECT_FALSE (s.asleep);
}

// A flat band is given exactly the identity, so leaving it out is exact; a
// reverb that was switched off keeps its section awake, holding its tail.
TEST (MixIdle, FlatBandsAndDroppedReverbTails)
{
    MixRig rig;
    // All three of channel 2's bands are flat.
    rig.idea.mixer[2].eqLow = 0.0f;
    rig.idea.mixer[2].eqMid = 0.0f;
    rig.idea.mixer[2].eqHigh = 0.0f;
    double phase = 0.0;
    // A sine on the left and a constant 0.25 on the right.
    rig.runBlock ([&phase] (MixRig& r)
    {
        for (int i = 0; i < block; ++i, phase += 0.07)
            r.channels[2].setSample (0, i, 0.5f * (float) std::sin (phase)), r.channels[2].setSample (1, i, 0.25f);
    });
    for (const auto& band : rig.strips[2].flatBands)
        EXPECT_EQ (band.flatSamples, 2);

    // Unchanged to the bit through a second block with the bands left out.
    juce::AudioBuffer<float> expected (2, block);
    rig.runBlock ([&phase, &expected] (MixRig& r)
    {
        for (int i = 0; i < block; ++i, phase += 0.07)
            r.channels[2].setSample (0, i, 0.5f * (float) std::sin (phase)), r.channels[2].setSample (1, i, 0.25f);
        // The copy is taken inside the fill, before runStrips, so it holds the block's input.
        expected.makeCopyOf (r.channels[2]);
    });
    // The strip works in place on channels[2]; matching to the bit shows the default settings left
    // every sample unchanged.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (rig.channels[2].getSample (ch, i), expected.getSample (ch, i));

    // A reverb switched off while it holds a tail drops it: the section
    // falls asleep and no stale tail comes back when the reverb returns.
    rig.idea.sections[1].space = 0.5f;
    // An impulse on the left channel only, into section 1, which goes to main on its default
    // route.
    rig.runBlock ([] (MixRig& r) { r.sectionBuses[1].setSample (0, 0, 1.0f); });
    for (int b = 0; b < 5; ++b)
        rig.runBlock ([] (MixRig&) {});
    rig.idea.sections[1].space = 0.0f;
    for (int b = 0; b < 100; ++b)
        rig.runBlock ([] (MixRig&) {});
    // After 100 blocks with the reverb off, the section sleeps and its reverb has been emptied.
    EXPECT_TRUE (rig.mix.sections[1].asleep);
    EXPECT_TRUE (rig.mix.sections[1].reverbEmpty);
    rig.idea.sections[1].space = 0.5f;
    rig.runBlock ([] (MixRig&) {});
    // Turning the reverb back on brings no old tail into main.
    EXPECT_EQ (peakOf (rig.out (bk::outputBus::main), 0), 0.0f) << "no stale tail";
}

//==============================================================================
TEST (MixRealTime, WholeMixAllocatesNothingWhileKnobsMove)
{
    MixRig rig;
    // Free output 2 and section 2's stem are enabled; the other extra buses stay disabled.
    rig.enable (bk::outputBus::firstFree + 1);
    rig.enable (bk::outputBus::firstStem + 2);

    for (int i = 0; i < 16; ++i)
    {
        auto& c = rig.idea.mixer[(size_t) i];
        c.eqLow = 3.0f;
        c.eqMid = -4.0f;
        c.eqHigh = 2.0f;
        c.cThresh = -18.0f;
        c.cRatio = 4.0f;
        c.cMakeup = 3.0f;
        // Channels 0, 3, 6, 9, 12 and 15 take route 2 (Out 2, enabled). Channels 5 and 10 take
        // route 6, whose output is disabled, so they fall back to the drum bus. The rest use route
        // 0.
        c.route = i % 3 == 0 ? 2 : (i % 5 == 0 ? 6 : 0);   // one usable free output, one disabled
        c.pan = (float) (i - 8) / 8.0f;
    }

    for (int s = 0; s < 4; ++s)
    {
        auto& m = rig.idea.sections[(size_t) s];
        m.drive = 0.4f;
        m.space = 0.3f;
        m.eqLow = 2.0f;
        m.eqHigh = -2.0f;
        // Section s takes route s: 0 is main, 1 its own stem, and 2 and 3 the free outputs at
        // firstFree and firstFree + 1.
        m.route = s;   // main, own stem (one disabled), free outputs
    }

    double phase = 0.0;
    // phase persists across blocks. Section buses are added to, which relies on clear running
    // first.
    auto feed = [&phase] (MixRig& r) {
        for (int i = 0; i < block; ++i, phase += 0.03)
        {
            const float v = 0.8f * (float) std::sin (phase);
            for (auto& ch : r.channels)
                ch.setSample (0, i, v), ch.setSample (1, i, v);
            for (auto& b : r.sectionBuses)
                b.setSample (0, i, b.getSample (0, i) + v * 0.5f), b.setSample (1, i, b.getSample (1, i) - v * 0.5f);
        }
    };

    // Each block changes one channel's and one section's EQ, compressor threshold, reverb and
    // drive, plus the master. Coefficient recomputation therefore happens inside the measured
    // blocks.
    auto turnKnobs = [&rig] (int b) {
        auto& c = rig.idea.mixer[(size_t) (b % 16)];
        c.eqLow = (float) (b % 7) - 3.0f;
        c.eqMidHz = 300.0f + 50.0f * (float) (b % 11);
        c.cThresh = -10.0f - (float) (b % 5);
        auto& m = rig.idea.sections[(size_t) (b % 4)];
        m.eqHigh = (float) (b % 5) - 2.0f;
        m.space = 0.2f + 0.05f * (float) (b % 3);
        m.drive = 0.1f * (float) (b % 4);
        rig.idea.master = -1.0f * (float) (b % 3);
    };

    // The first eight blocks run before counting starts, so only blocks 8 to 107 are counted.
    for (int b = 0; b < 8; ++b)
    {
        turnKnobs (b);
        rig.runBlock (feed);
    }

    bk::test::AllocationScope scope;

    for (int b = 8; b < 108; ++b)
    {
        turnKnobs (b);
        rig.runBlock (feed);
    }

    // No allocation and no deallocation in 100 blocks of full mixing with knobs moving.
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
    EXPECT_GT (rig.mix.masterPeak.load(), 0.0f);
    // The limiter keeps the master peak at or below full scale.
    EXPECT_LE (rig.mix.masterPeak.load(), 1.0f);
}
