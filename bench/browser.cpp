// The browser panel with 100,000 sounds: what a refresh costs the message
// thread (the call returns at once; the listing runs on the panel's worker)
// against the listing done in place, the time until the list shows, and a
// whole paint of the panel with a full list.

#include "BenchMain.h"

#include "editor/browser/BrowserPanel.h"
#include "processor/BrakkonAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <random>

namespace
{
juce::File benchRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bk-bench-browser");
}

struct World
{
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    std::unique_ptr<BrowserPanel> panel;

    World()
    {
        auto& library = proc.sampleLibrary();
        std::mt19937 random (7);
        const char* words[] = { "kick", "snare", "hat", "dusty", "vinyl", "deep", "808", "loop", "funk", "soul" };
        std::uniform_int_distribution<int> word (0, 9), cat (0, bk::Library::kCategories.size() - 2);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        {
            const juce::ScopedLock sl (library.lock);
            for (int i = 0; i < 100000; ++i)
            {
                bk::SampleInfo info;
                info.name = juce::String (words[word (random)]) + " " + words[word (random)] + " " + juce::String (i);
                info.path = "/Users/someone/Samples/Pack " + juce::String (i % 40) + "/" + info.name + ".wav";
                info.cat = bk::Library::kCategories[cat (random)];
                info.dur = 100.0 + 6000.0 * unit (random);
                info.bpm = unit (random) > 0.7f ? 90.0f + 40.0f * unit (random) : 0.0f;
                info.fav = unit (random) > 0.9f;
                library.samples.push_back (info);
                library.byPath[info.path] = library.samples.size() - 1;
            }
        }
        panel = std::make_unique<BrowserPanel> (proc);
        panel->setSize (300, 700);
        settle();
    }

    void settle()
    {
        while (panel->isBusy())
            bk::bench::dispatchPending();
    }
};

std::unique_ptr<World> theWorld;

// Made on first use, once the private home is in place; gone before main ends.
World& world()
{
    if (theWorld == nullptr)
        theWorld = std::make_unique<World>();
    return *theWorld;
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// The message thread's part of a refresh: the call itself.
void BM_RefreshCall (benchmark::State& state)
{
    auto& w = world();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        w.panel->refreshResults();
        state.SetIterationTime (secondsSince (start));
        w.settle();
    }
}

// Reference: the same listing made in place, as a panel without a worker
// would make it on the message thread.
void BM_ListingInPlace (benchmark::State& state)
{
    auto& w = world();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto list = w.proc.sampleLibrary().byCategory ("All", 400);
        benchmark::DoNotOptimize (list);
        state.SetIterationTime (secondsSince (start));
    }
}

// From the call until the list shows the new results.
void BM_RefreshUntilListed (benchmark::State& state)
{
    auto& w = world();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        w.panel->refreshResults();
        w.settle();
        state.SetIterationTime (secondsSince (start));
    }
}

// A whole paint of the panel with a full list, into an image.
void BM_PaintPanel (benchmark::State& state)
{
    auto& w = world();
    juce::Image image (juce::Image::ARGB, w.panel->getWidth(), w.panel->getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        const auto start = std::chrono::steady_clock::now();
        w.panel->paintEntireComponent (g, true);
        state.SetIterationTime (secondsSince (start));
    }
}

BENCHMARK (BM_ListingInPlace)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (30);
BENCHMARK (BM_RefreshCall)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (30);
BENCHMARK (BM_RefreshUntilListed)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (30);
BENCHMARK (BM_PaintPanel)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (30);
} // namespace

int main (int argc, char** argv)
{
    const int result = bk::bench::runWithPrivateHome (argc, argv, benchRoot().getChildFile ("home"));
    theWorld.reset();
    benchRoot().deleteRecursively();
    return result;
}
