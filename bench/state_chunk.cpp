// Saving and restoring the host state of a full instrument: every pad of all
// 16 banks with four layers on long paths, non-default synth, 808 and
// sample-editor records. Reported per call, with the chunk's size in bytes.
#include "processor/BrakkonAudioProcessor.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
void fill (BrakkonAudioProcessor& proc)
{
    proc.idea.name = "A Full Session With Everything Set";
    for (int b = 0; b < bk::Crate::numBanks; ++b)
        for (int p = 0; p < 16; ++p)
        {
            auto& pad = proc.idea.crate.banks[b].pads[p];
            for (int l = 0; l < 4; ++l)
                pad.layers[l].path = "/Users/someone/Music/Sample Packs/Producer Collection Volume " + juce::String (b)
                                     + "/Drums And Percussion/Pad " + juce::String (p) + " Layer " + juce::String (l)
                                     + " - Dusty Vinyl Kick Long Tail 92bpm.wav";
        }
    proc.synthPatch.name = "Glass Pad";
    proc.synthPatch.cut = 1234.5f;
    proc.subPatch.name = "Long Boom";
    proc.sampleEdit.name = "Break Flip";
    proc.sampleEdit.src = "/Users/someone/Music/Sample Packs/Breaks/Funky Drummer Style Break 96bpm.wav";
    for (int c = 1; c <= 64; ++c)
        proc.sampleEdit.chops.add (c * 4410);
}

void BM_GetState (benchmark::State& state)
{
    BrakkonAudioProcessor proc;
    fill (proc);
    juce::MemoryBlock chunk;
    for (auto _ : state)
    {
        proc.getStateInformation (chunk);
        benchmark::DoNotOptimize (chunk.getData());
    }
    state.counters["chunk_bytes"] = (double) chunk.getSize();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) chunk.getSize());
}
BENCHMARK (BM_GetState)->Unit (benchmark::kMillisecond);

// The whole restore: reading the chunk, applying the idea (the pads' files
// are looked for and not found), both patches, the editor record and an
// empty insert rack.
void BM_SetState (benchmark::State& state)
{
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor source;
        fill (source);
        source.getStateInformation (chunk);
    }
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    for (auto _ : state)
        proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    state.counters["chunk_bytes"] = (double) chunk.getSize();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) chunk.getSize());
}
BENCHMARK (BM_SetState)->Unit (benchmark::kMillisecond);

// Reading the chunk's tree alone, as a reference for the restore's own work.
void BM_ReadTreeOnly (benchmark::State& state)
{
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor source;
        fill (source);
        source.getStateInformation (chunk);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::ValueTree::readFromData (chunk.getData(), chunk.getSize()));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) chunk.getSize());
}
BENCHMARK (BM_ReadTreeOnly)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // The processor writes its factory patches into the user's data folder:
    // point it at a private one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    const int result = bk::bench::runWithPrivateHome (argc, argv, home);
    home.deleteRecursively();
    return result;
}
