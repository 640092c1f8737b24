// Cost of a full idea document: every bank, pad and layer filled, each layer
// with a long sample path and a name.
#include "model/Documents.h"
#include "model/IdeaState.h"

#include <benchmark/benchmark.h>

namespace
{
// Fills every bank, pad and layer so the document has its full size; the values differ by bank,
// pad and layer index, and fractions such as 1/3 have no short decimal form.
bk::IdeaState fullIdea()
{
    bk::IdeaState idea;
    idea.name = "Late night session";
    idea.crate.name = "Everything crate";
    for (int b = 0; b < bk::Crate::numBanks; ++b)
    {
        auto& bank = idea.crate.banks[(size_t) b];
        bank.name = "Bank " + juce::String (b + 1);
        for (int p = 0; p < bk::Bank::numPads; ++p)
        {
            auto& pad = bank.pads[(size_t) p];
            pad.attack = 0.1f * (float) (p + 1);
            pad.decay = 333.3f + (float) b;
            pad.release = 1.0f / 3.0f * 100.0f;
            pad.filterType = p % 3;
            pad.filterHz = 1234.5f + (float) p;
            // Even pads keep -1 and odd pads get 36 + p: pad 0 gives -1, pad 1 gives 37.
            pad.noteOverride = p % 2 == 0 ? -1 : 36 + p;
            for (int l = 0; l < bk::PadSettings::numLayers; ++l)
            {
                auto& layer = pad.layers[(size_t) l];
                // About 150 characters, like a sample deep in a library.
                layer.path = "/Users/producer/Music/Sample Libraries/Drum Kits/Vintage Breaks Collection Volume "
                             + juce::String (b) + "/Kicks and Snares/Processed/layer_" + juce::String (p) + "_"
                             + juce::String (l) + "_tape_warm.wav";
                layer.name = "Break " + juce::String (b) + "-" + juce::String (p) + " layer " + juce::String (l);
                layer.gain = -0.1f * (float) l;
                layer.pitch = 1.0f / 3.0f;
                layer.trimStart = 0.01f * (float) l;
                layer.trimEnd = 0.97f;
                layer.origBpm = 92.5f;
            }
        }
    }
    // Mixer gains step down by 0.1 per channel: channel 0 is 0, channel 3 is -0.3.
    for (int c = 0; c < bk::IdeaState::numChannels; ++c)
        idea.mixer[(size_t) c].gain = -0.1f * (float) c;
    return idea;
}

const bk::IdeaState& sharedIdea()
{
    // The function-local static is built once, on the first call, so its cost falls outside every
    // timed loop and all benchmarks share the same idea.
    static const bk::IdeaState idea = fullIdea();
    return idea;
}

// A temporary folder that goes away with the benchmark that made it.
struct BenchFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-idea", "");
    // The folder is made on construction and removed with all its contents on destruction, so
    // files written by a benchmark go when that benchmark returns.
    BenchFolder() { dir.createDirectory(); }
    ~BenchFolder() { dir.deleteRecursively(); }
};
} // namespace

static void BM_IdeaToText (benchmark::State& state)
{
    const auto& idea = sharedIdea();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        // This times both steps, tree and text; the idea never changes, so the last iteration's
        // size holds for all of them.
        const auto text = bk::documentText (idea.toTree());
        bytes = text.getNumBytesAsUTF8();
        benchmark::DoNotOptimize (text.getCharPointer().getAddress());
    }
    state.counters["docBytes"] = (double) bytes;
    // Throughput is iterations times document bytes.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
}
BENCHMARK (BM_IdeaToText)->Unit (benchmark::kMillisecond);

static void BM_IdeaFromText (benchmark::State& state)
{
    // The text is made once, before the loop, so only parsing and fromTree are timed.
    const auto text = bk::documentText (sharedIdea().toTree());
    for (auto _ : state)
    {
        const auto idea = bk::IdeaState::fromTree (bk::parseDocument (text));
        // Reading a field of the parsed result keeps the work from being optimised away; the
        // indices assume at least 16 banks, 16 pads and 4 layers.
        benchmark::DoNotOptimize (idea.crate.banks[15].pads[15].layers[3].origBpm);
    }
    state.counters["docBytes"] = (double) text.getNumBytesAsUTF8();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_IdeaFromText)->Unit (benchmark::kMillisecond);

// The two halves of the text trips above, tree work alone.
static void BM_IdeaToTreeOnly (benchmark::State& state)
{
    const auto& idea = sharedIdea();
    for (auto _ : state)
    {
        const auto t = idea.toTree();
        benchmark::DoNotOptimize (t.getNumChildren());
    }
}
BENCHMARK (BM_IdeaToTreeOnly)->Unit (benchmark::kMillisecond);

static void BM_IdeaFromTreeOnly (benchmark::State& state)
{
    // The tree is built once outside the loop, so only fromTree is timed.
    const auto t = sharedIdea().toTree();
    for (auto _ : state)
    {
        const auto idea = bk::IdeaState::fromTree (t);
        benchmark::DoNotOptimize (idea.crate.banks[15].pads[15].layers[3].origBpm);
    }
}
BENCHMARK (BM_IdeaFromTreeOnly)->Unit (benchmark::kMillisecond);

static void BM_IdeaSaveToFile (benchmark::State& state)
{
    const auto& idea = sharedIdea();
    const BenchFolder folder;
    const auto file = folder.dir.getChildFile ("full.bkidea");
    for (auto _ : state)
    {
        // Each iteration overwrites the same file; on failure the benchmark is marked as skipped
        // and the loop stops.
        if (! idea.saveToFile (file))
        {
            state.SkipWithError ("could not save");
            break;
        }
    }
    // The size on disk after the last save.
    state.counters["docBytes"] = (double) file.getSize();
}
BENCHMARK (BM_IdeaSaveToFile)->Unit (benchmark::kMillisecond);

static void BM_IdeaLoadFromFile (benchmark::State& state)
{
    const BenchFolder folder;
    const auto file = folder.dir.getChildFile ("full.bkidea");
    // The file is written once, untimed; if that fails the benchmark returns before its loop.
    if (! sharedIdea().saveToFile (file))
    {
        state.SkipWithError ("could not save");
        return;
    }
    for (auto _ : state)
    {
        const auto idea = bk::IdeaState::loadFromFile (file);
        // An empty optional means the load failed.
        if (! idea.has_value())
        {
            state.SkipWithError ("could not load");
            break;
        }
        benchmark::DoNotOptimize (idea->master);
    }
    state.counters["docBytes"] = (double) file.getSize();
}
BENCHMARK (BM_IdeaLoadFromFile)->Unit (benchmark::kMillisecond);

// Supplies main for this program, which runs every benchmark registered above.
BENCHMARK_MAIN();
