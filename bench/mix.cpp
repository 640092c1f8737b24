// The mixing stage of one block at 48 kHz / 256 frames: 16 pad channel
// strips, four sections, master gain and limiter. "rt_fraction" is the share
// of the block's own duration the work takes (1 = all of it).
#include "engine/ChannelStrip.h"
#include "engine/GlobalMixEngine.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

struct Rig
{
    bk::IdeaState idea;
    std::array<bk::ChannelStrip, bk::IdeaState::numChannels> strips;
    std::array<juce::AudioBuffer<float>, bk::IdeaState::numChannels> channels;
    std::array<juce::AudioBuffer<float>, 4> sectionBuses;
    bk::GlobalMixEngine mix { idea };
    // Eight stereo pairs fit in host, but only views[0] refers to it (its first two channels); the
    // other outputs entries keep the value they get from `{}`.
    juce::AudioBuffer<float> host { 2 * bk::outputBus::count, block };
    std::array<juce::AudioBuffer<float>, bk::outputBus::count> views;
    bk::OutputBuses outputs {};
    std::array<std::atomic<float>, 17> peaks {};
    juce::AudioBuffer<float> source { 2, block };

    // Both rigs read the same input; only `effects` decides whether the strip and section settings
    // below are changed from their defaults.
    Rig (bool effects)
    {
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 2 };
        for (auto& s : strips)
            s.prepare (spec);
        for (auto& c : channels)
            c.setSize (2, block);
        for (auto& b : sectionBuses)
            b.setSize (2, block);
        mix.prepare (rate, block);

        views[0].setDataToReferTo (host.getArrayOfWritePointers(), 2, block);
        outputs[0] = &views[0];

        // Seed 7 makes every run mix the same signal; nextFloat is in [0, 1), so each sample lies
        // in [-0.4, 0.4).
        juce::Random random (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                source.setSample (ch, i, random.nextFloat() * 0.8f - 0.4f);

        if (! effects)
            return;

        for (auto& c : idea.mixer)
        {
            c.eqLow = 3.0f;
            c.eqMid = -2.0f;
            c.eqHigh = 4.0f;
            c.cThresh = -18.0f;
            c.cRatio = 4.0f;
            c.cMakeup = 4.0f;
        }

        for (auto& m : idea.sections)
        {
            m.eqLow = 2.0f;
            m.eqHigh = -2.0f;
            m.drive = 0.4f;
            m.space = 0.35f;
        }
    }

    void runBlock()
    {
        // Every host channel is zeroed, including the ones no view refers to, so no block starts
        // from what the previous one left.
        for (int ch = 0; ch < host.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (host.getWritePointer (ch), block);

        for (auto& b : sectionBuses)
            b.clear();

        // Each strip gets a fresh copy of source, so every block starts from the same input
        // whatever the last block did to its buffers.
        for (auto& c : channels)
            c.makeCopyOf (source, true);

        bk::mixPadChannels (strips, idea.mixer, channels, block, rate, sectionBuses[0], outputs, peaks.data());

        // Sections 1 to 3 take the raw source, while section 0 keeps the pad mix, so all four
        // carry signal into the master stage.
        for (int s = 1; s < 4; ++s)
            sectionBuses[(size_t) s].makeCopyOf (source, true);

        mix.process ({ &sectionBuses[0], &sectionBuses[1], &sectionBuses[2], &sectionBuses[3] }, outputs, block);
    }
};

void report (benchmark::State& state)
{
    // kIsRate over kInvert turns audio seconds into run time per audio second: 1000 blocks are
    // 5.33 s of audio, and a 0.5 s run reports about 0.094.
    state.counters["rt_fraction"] = benchmark::Counter ((double) state.iterations() * block / rate,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Every strip with EQ and compressor, every section with drive and reverb.
static void BM_MixFull (benchmark::State& state)
{
    // Flushing denormals keeps decaying filter and reverb tails near zero from slowing later
    // blocks.
    juce::ScopedNoDenormals noDenormals;
    Rig rig (true);
    for (auto _ : state)
    {
        rig.runBlock();
        // Stops the compiler from dropping the block's writes as unused.
        benchmark::ClobberMemory();
    }
    report (state);
}
BENCHMARK (BM_MixFull);

// The same with a knob turning every block, so coefficients are recomputed.
static void BM_MixFullKnobMoving (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    Rig rig (true);
    int b = 0;
    for (auto _ : state)
    {
        // One strip and one section move per block, in rotation. At b = 10, strip 10 gets eqMid 1
        // − 4 = −3 and section 2 gets eqLow 0 − 2 = −2.
        auto& c = rig.idea.mixer[(size_t) (b % 16)];
        c.eqMid = (float) (b % 9) - 4.0f;
        rig.idea.sections[(size_t) (b % 4)].eqLow = (float) (b % 5) - 2.0f;
        ++b;
        rig.runBlock();
        benchmark::ClobberMemory();
    }
    report (state);
}
BENCHMARK (BM_MixFullKnobMoving);

// Everything at its defaults: flat EQ, compressors, drive and reverb off.
static void BM_MixIdle (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    Rig rig (false);
    for (auto _ : state)
    {
        rig.runBlock();
        benchmark::ClobberMemory();
    }
    report (state);
}
BENCHMARK (BM_MixIdle);

BENCHMARK_MAIN();
