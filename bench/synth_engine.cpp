// Synth render cost at 48 kHz in blocks of 256, as a fraction of real time
// (the "rt_fraction" counter: 0.05 means a block takes 5 % of its duration).
#include "engine/ZedazIrovEngine.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

void runEngine (benchmark::State& state, bk::SynthPatchState& patch, int notes)
{
    bk::SampleCache cache;
    bk::ZedazIrovEngine engine (patch, cache);
    engine.prepare (kRate, kBlock);
    engine.loadSamples();

    for (int n = 0; n < notes; ++n)
        engine.noteOn (48 + n * 3, 0.9f);

    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int i = 0; i < 200; ++i) // past the attacks and into steady state
    {
        buffer.clear();
        engine.process (buffer, kBlock, 120.0);
    }

    for (auto _ : state)
    {
        buffer.clear();
        engine.process (buffer, kBlock, 120.0);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["rt_fraction"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

bk::SynthPatchState sustainingPatch()
{
    bk::SynthPatchState p;
    p.aA = 1.0f;
    p.aS = 1.0f;
    p.aR = 200.0f;
    return p;
}
} // namespace

// 16 voices x 4 oscillators x 7 unison voices, pitch and filter LFOs,
// glide, drive and every effect on.
static void BM_SynthWorstCase (benchmark::State& state)
{
    auto p = sustainingPatch();
    const int waves[] = { 2, 4, 0, 3 }; // sine, noise, saw, triangle
    for (int k = 0; k < 4; ++k)
    {
        p.osc[(size_t) k].wave = waves[k];
        p.osc[(size_t) k].lvl = 0.6f;
        p.osc[(size_t) k].det = 3.0f * k;
    }
    p.uni = 7;
    p.uniSpread = 20.0f;
    p.glide = 40.0f;
    p.drive = 0.5f;
    p.fEnv = 0.4f;
    p.lfo[0] = { 1, 0, 5.0f, -1, 0.2f };
    p.lfo[1] = { 2, 1, 0.0f, 3, 0.5f };
    p.grit = 0.4f;
    p.gritMode = 1;
    p.crush = 0.2f;
    p.chorus = 0.5f;
    p.echo = 0.4f;
    p.wob = 0.5f;
    p.velvet = 0.5f;
    p.vorn = 0.3f;
    runEngine (state, p, 16);
}
BENCHMARK (BM_SynthWorstCase)->Unit (benchmark::kMicrosecond);

// One oscillator with 3 unison voices, filter, chorus and echo, 8 notes.
static void BM_SynthTypical (benchmark::State& state)
{
    auto p = sustainingPatch();
    for (auto& o : p.osc)
        o.lvl = 0.0f;
    p.osc[0].wave = 0;
    p.osc[0].lvl = 0.8f;
    p.uni = 3;
    p.cut = 2500.0f;
    p.res = 0.5f;
    p.fEnv = 0.3f;
    p.chorus = 0.4f;
    p.echo = 0.3f;
    runEngine (state, p, 8);
}
BENCHMARK (BM_SynthTypical)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
