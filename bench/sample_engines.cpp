// Sample editor and 808 engines against real time.
//
// Counters: "x_realtime" is how many seconds of audio one second of work
// renders; "budget_pct" is the share of real time the work takes, in percent
// (100 / x_realtime).

#include "FullRack.h"

#include "engine/SampleCache.h"
#include "engine/SampleRack.h"
#include "engine/SampleVornEngine.h"
#include "engine/SubVornEngine.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Measures how fast the sample editor's player, its effects rack and the 808 voice render audio
// compared with real time. Every engine is prepared at this 48 kHz rate with 256-frame host
// blocks. Each iteration renders one block, or a whole minute in blocks. The audio seconds
// produced are counted and passed to reportRealtime, which turns them into rate counters. Sources
// are sines plus noise from a fixed seed, so every run hears the same input.
constexpr double rate = 48000.0;
constexpr int block = 256;

// Builds a stereo loop at 44.1 kHz, unlike the 48 kHz render rate, with the right channel the
// inverted left; 600 seconds gives 26,460,000 frames per channel.
bk::LoadedSample::Ptr makeLoop (double seconds)
{
    bk::LoadedSample::Ptr s = new bk::LoadedSample();
    s->sampleRate = 44100.0;
    const int frames = (int) (seconds * s->sampleRate);
    s->buffer.setSize (2, frames);
    juce::Random r (7);
    for (int i = 0; i < frames; ++i)
    {
        const float v = 0.3f * (float) std::sin (0.02 * i) + 0.05f * (r.nextFloat() - 0.5f);
        s->buffer.setSample (0, i, v);
        s->buffer.setSample (1, i, -v);
    }
    return s;
}

void reportRealtime (benchmark::State& state, double audioSeconds)
{
    // kIsRate divides by elapsed time: 10 audio seconds rendered in 0.5 s reads 20.
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // Inverted rate is time divided by audioSeconds / 100: 0.5 s for 10 audio seconds gives 5,
    // meaning 5 % of real time.
    state.counters["budget_pct"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Eight voices through a rack with every stage on, one host block per
// iteration: tempo-keeping (two-head) voices, and plain voices whose speed
// follows their pitch for comparison.
static void eightVoicesFullRack (benchmark::State& state, bool tempoKeeping)
{
    bk::SampleEditState edit;
    edit.keyMode = 1;
    edit.psync = tempoKeeping;
    bk::bench::fullRack (edit);
    bk::SampleVornEngine player (edit);
    player.prepare (rate, block);
    player.handOver (makeLoop (600.0));

    for (int n = 0; n < 8; ++n)
        player.startNote (tempoKeeping ? 52 + n * 2 : 48 + n, 0.9f);

    juce::AudioBuffer<float> stem (2, block);
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        stem.clear();
        player.render (stem, block);
        benchmark::DoNotOptimize (stem.getReadPointer (0));
        ++blocks;
    }
    // Each iteration counts one block, so 1000 blocks are 256000 / 48000, about 5.33 audio
    // seconds.
    reportRealtime (state, (double) blocks * block / rate);
}

static void BM_EightTempoKeepingVoicesFullRack (benchmark::State& state) { eightVoicesFullRack (state, true); }
static void BM_EightPlainVoicesFullRack (benchmark::State& state) { eightVoicesFullRack (state, false); }
BENCHMARK (BM_EightTempoKeepingVoicesFullRack);
BENCHMARK (BM_EightPlainVoicesFullRack);

// Sixty seconds of stereo through the rack, in host blocks.
static void BM_RackSixtySecondsStereo (benchmark::State& state)
{
    // The argument picks every stage set (1) or the default Settings (0), so the two rows compare
    // a loaded rack with an idle one.
    const bool full = state.range (0) != 0;
    const int frames = (int) (60.0 * rate);
    juce::AudioBuffer<float> source (2, frames);
    juce::Random r (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            source.setSample (ch, i, 0.5f * (r.nextFloat() - 0.5f) + 0.3f * (float) std::sin (0.01 * i));

    bk::SampleRack::Settings settings;
    if (full)
    {
        settings.gate = -70.0f;
        settings.eqLow = 3.0f;
        settings.eqMid = -2.0f;
        settings.eqMidHz = 2500.0f;
        settings.eqHigh = 4.0f;
        settings.cThresh = -18.0f;
        settings.cRatio = 4.0f;
        settings.drive = 0.3f;
        settings.ceil = -1.0f;
        settings.gain = -2.0f;
    }

    bk::SampleRack rack;
    rack.prepare (rate, block);
    juce::AudioBuffer<float> work (2, block);
    std::int64_t runs = 0;
    for (auto _ : state)
    {
        for (int start = 0; start < frames; start += block)
        {
            // 2,880,000 frames split into exactly 11250 blocks of 256, so the min only matters if
            // the rate or block size changes.
            const int n = std::min (block, frames - start);
            work.copyFrom (0, 0, source, 0, start, n);
            work.copyFrom (1, 0, source, 1, start, n);
            rack.process (work, n, settings);
        }
        benchmark::DoNotOptimize (work.getReadPointer (0));
        ++runs;
    }
    // Each run pushes the whole minute through the rack, so it counts 60 audio seconds.
    reportRealtime (state, (double) runs * 60.0);
}
BENCHMARK (BM_RackSixtySecondsStereo)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);

// The 808 voice with every section on.
static void BM_SubVoice (benchmark::State& state)
{
    bk::SubPatchState patch;
    patch.gate = true;
    bk::SubVornEngine sub (patch);
    sub.prepare (rate, block);
    // The note is never released, so every timed block renders a sounding voice.
    sub.noteOn (36, 1.0f);
    juce::AudioBuffer<float> out (2, block);
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        out.clear();
        sub.process (out, block);
        benchmark::DoNotOptimize (out.getReadPointer (0));
        ++blocks;
    }
    reportRealtime (state, (double) blocks * block / rate);
}
BENCHMARK (BM_SubVoice);

BENCHMARK_MAIN();
