// Sample library speed: a rescan of known files, and search, listing and
// profile ranking over growing libraries (analysis and the folder scan of
// new files are in analysis.cpp).
// Runs with its own temporary home folder, so the user's library is never
// read or written.
#include "library/Library.h"
#include "model/Paths.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <atomic>
#include <ctime>
#include <unistd.h>

namespace
{
juce::File benchRoot()
{
    static const juce::File root = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("bk-bench-library", "", false);
        dir.createDirectory();
        return dir;
    }();
    return root;
}

// A library that starts empty whatever an earlier benchmark saved.
std::unique_ptr<bk::Library> emptyLibrary()
{
    bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml").deleteFile();
    return std::make_unique<bk::Library>();
}

// A rescan over 10,000 files that the library already knows: listing, one
// look-up per file and the index save at the end; nothing is decoded.
void BM_RescanKnownFiles (benchmark::State& state)
{
    const int count = 10000;
    auto folder = benchRoot().getChildFile ("known");
    folder.createDirectory();
    auto owner = emptyLibrary();
    auto& library = *owner;
    for (int i = 0; i < count; ++i)
    {
        const auto file = folder.getChildFile ("d" + juce::String (i / 500)).getChildFile ("known " + juce::String (i) + ".wav");
        file.getParentDirectory().createDirectory();
        file.create();
        bk::SampleInfo info;
        info.path = file.getFullPathName();
        info.name = file.getFileNameWithoutExtension();
        info.cat = "Kick";
        info.tags = juce::StringArray ("known", "dark", "short");
        info.dur = 300.0;
        const juce::ScopedLock sl (library.lock);
        library.samples.push_back (info);
        library.byPath[info.path] = library.samples.size() - 1;
    }

    int added = -1;
    for (auto _ : state)
    {
        bk::Library::ScanThread scan (library, juce::StringArray (folder.getFullPathName()), nullptr,
                                      [&added] (int n) { added = n; });
        scan.run(); // on this thread: the same work without the thread start
    }
    if (library.samples.size() != (size_t) count)
        state.SkipWithError ("the rescan added records");
    state.SetItemsProcessed (state.iterations() * count);
}
BENCHMARK (BM_RescanKnownFiles)->Unit (benchmark::kMillisecond)->Iterations (5);

// Libraries of random records, built once per size.
bk::Library& libraryOf (int size)
{
    static std::map<int, std::unique_ptr<bk::Library>> libraries;
    auto& slot = libraries[size];
    if (slot == nullptr)
    {
        slot = emptyLibrary();
        std::mt19937 random ((unsigned) size);
        const char* words[] = { "kick", "snare", "hat", "dusty", "vinyl", "deep", "808", "loop", "funk", "soul",
                                "bright", "dark", "tape", "crunch", "room", "hit", "shot", "vox", "keys", "pad" };
        std::uniform_int_distribution<int> word (0, 19), cat (0, bk::Library::kCategories.size() - 2), rating (0, 5);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const juce::ScopedLock sl (slot->lock);
        slot->samples.reserve ((size_t) size);
        for (int i = 0; i < size; ++i)
        {
            bk::SampleInfo info;
            info.name = juce::String (words[word (random)]) + " " + words[word (random)] + " " + juce::String (i);
            info.path = "/Users/someone/Samples/Pack " + juce::String (i % 40) + "/" + info.name + ".wav";
            info.cat = bk::Library::kCategories[cat (random)];
            info.tags = juce::StringArray (words[word (random)], words[word (random)], unit (random) > 0.5f ? "dark" : "bright");
            info.dur = 100.0 + 6000.0 * unit (random);
            info.centroid = 8000.0f * unit (random);
            info.sub = unit (random);
            info.trans = unit (random);
            info.fav = unit (random) > 0.9f;
            info.rating = rating (random) == 5 ? 5 : 0;
            slot->samples.push_back (info);
            slot->byPath[info.path] = slot->samples.size() - 1;
        }
    }
    return *slot;
}

// Times every call and reports the median and 95th percentile in µs.
template <typename Call>
void timeCalls (benchmark::State& state, Call&& call)
{
    std::vector<double> micros;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (result);
        const double seconds = std::chrono::duration<double> (end - start).count();
        state.SetIterationTime (seconds);
        micros.push_back (seconds * 1e6);
    }
    std::sort (micros.begin(), micros.end());
    if (! micros.empty())
    {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p95_us"] = micros[std::min (micros.size() - 1, (size_t) (micros.size() * 0.95))];
    }
}

void BM_SearchWords (benchmark::State& state)
{
    auto& library = libraryOf ((int) state.range (0));
    bk::SearchFilters filters;
    filters.words = juce::StringArray ("dusty", "kick");
    filters.brightness = "dark";
    timeCalls (state, [&] { return library.search (filters, 200); });
}

void BM_ListCategory (benchmark::State& state)
{
    auto& library = libraryOf ((int) state.range (0));
    timeCalls (state, [&] { return library.byCategory ("All", 400); });
}

void BM_RankForProfile (benchmark::State& state)
{
    auto& library = libraryOf ((int) state.range (0));
    const juce::StringArray words ("deep", "tape");
    timeCalls (state, [&] { return library.rankForProfile ("Kick", 0.3f, 0.7f, 0.9f, words, 200); });
}

// Queries of one to six words over 100,000 records; the p95 against the
// 5 ms goal is what counts.
void BM_SearchWordCount (benchmark::State& state)
{
    auto& library = libraryOf (100000);
    const char* query[] = { "kick", "dusty", "808", "soul", "tape", "hit" };
    bk::SearchFilters filters;
    for (int i = 0; i < (int) state.range (0); ++i)
        filters.words.add (query[i]);
    timeCalls (state, [&] { return library.search (filters, 200); });
    state.counters["goal_us"] = 5000.0;
}

// A favourite toggle with 100,000 records, as the browser's click makes it,
// against the 20 ms goal.
void BM_ToggleFavourite (benchmark::State& state)
{
    auto& library = libraryOf (100000);
    juce::String path;
    {
        const juce::ScopedLock sl (library.lock);
        path = library.samples[12345].path;
    }
    bool fav = false;
    timeCalls (state, [&] {
        fav = ! fav;
        library.setFavorite (path, fav);
        return fav;
    });
    state.counters["goal_us"] = 20000.0;
}

// How long another thread waits for the library lock while the index of
// 100,000 records is saved, next to the time of the whole save.
void BM_LockWaitDuringSave (benchmark::State& state)
{
    auto& library = libraryOf (100000);
    double worstWait = 0.0, saveTime = 0.0;
    std::vector<double> waits;
    for (auto _ : state)
    {
        std::atomic<bool> saving { true };
        const auto start = std::chrono::steady_clock::now();
        std::thread saver ([&] {
            library.save();
            saving = false;
        });
        while (saving)
        {
            const auto before = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock sl (library.lock);
                benchmark::DoNotOptimize (library.samples.size());
            }
            const double wait = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - before).count();
            worstWait = std::max (worstWait, wait);
            waits.push_back (wait);
            std::this_thread::yield();
        }
        saver.join();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        saveTime = std::max (saveTime, seconds * 1e6);
        state.SetIterationTime (seconds);
    }
    std::sort (waits.begin(), waits.end());
    state.counters["worst_lock_wait_us"] = worstWait;
    state.counters["p99_lock_wait_us"] = waits.empty() ? 0.0 : waits[std::min (waits.size() - 1, (size_t) (waits.size() * 0.99))];
    state.counters["save_us"] = saveTime;
}

BENCHMARK (BM_SearchWordCount)->DenseRange (1, 6)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ToggleFavourite)->Iterations (8)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LockWaitDuringSave)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SearchWords)->Arg (1000)->Arg (10000)->Arg (100000)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ListCategory)->Arg (1000)->Arg (10000)->Arg (100000)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RankForProfile)->Arg (1000)->Arg (10000)->Arg (100000)->UseManualTime()->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    const int result = bk::bench::runWithPrivateHome (argc, argv, benchRoot().getChildFile ("home"));
    benchRoot().deleteRecursively();
    return result;
}
