/*
 * Measures bk::documentText on a ROOT tree with 64 numeric properties, keeping each result so the
 * call isn't optimised away.
 */
#include "model/Documents.h"

#include <benchmark/benchmark.h>

static void BM_DocumentText (benchmark::State& state)
{
    juce::ValueTree t ("ROOT");
    // Properties a0 to a63 hold 0.0 to 6.3, in steps of 0.1.
    for (int i = 0; i < 64; ++i)
        t.setProperty ("a" + juce::String (i), (double) i * 0.1, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize (bk::documentText (t));
}
BENCHMARK (BM_DocumentText);

BENCHMARK_MAIN();
