// Saving and restoring the host state of a full instrument: every pad of all
// 16 banks with four layers on long paths, non-default synth, 808 and
// sample-editor records. Reported per call, with the chunk's size in bytes.
#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <malloc.h>
#include <memory>
#include <sys/mman.h>
#include <thread>
#include <vector>
#include <cstdlib>

namespace
{
void fill (BrakkonAudioProcessor& proc)
{
    bk::test::live (proc).idea.name = "A Full Session With Everything Set";
    for (int b = 0; b < bk::Crate::numBanks; ++b)
        for (int p = 0; p < 16; ++p)
        {
            auto& pad = bk::test::live (proc).idea.crate.banks[(size_t) b].pads[(size_t) p];
            for (int l = 0; l < 4; ++l)
                pad.layers[(size_t) l].path = "/Users/someone/Music/Sample Packs/Producer Collection Volume " + juce::String (b)
                                     + "/Drums And Percussion/Pad " + juce::String (p) + " Layer " + juce::String (l)
                                     + " - Dusty Vinyl Kick Long Tail 92bpm.wav";
        }
    bk::test::live (proc).synthPatch.name = "Glass Pad";
    bk::test::live (proc).synthPatch.cut = 1234.5f;
    bk::test::live (proc).subPatch.name = "Long Boom";
    bk::test::live (proc).sampleEdit.name = "Break Flip";
    bk::test::live (proc).sampleEdit.src = "/Users/someone/Music/Sample Packs/Breaks/Funky Drummer Style Break 96bpm.wav";
    for (int c = 1; c <= 64; ++c)
        bk::test::live (proc).sampleEdit.chops.add (c * 4410);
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

// What the Standalone's message thread does every few seconds while its
// window is open, to learn whether anything changed: the state asked for
// and compared with the one its settings hold (here, as when nothing
// changed, the same; a changed one is encoded for the settings, which a
// worker writes). "x_get_state" is the time as a multiple of the bare
// getStateInformation timed beside it in the same loop.
void BM_StandaloneChangeCheck (benchmark::State& state)
{
    BrakkonAudioProcessor proc;
    fill (proc);
    juce::PropertiesFile::Options options;
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (juce::File(), options);
    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);
    settings.setValue ("filterState", chunk.toBase64Encoding());
    settings.setNeedsToBeSaved (false);

    // The two are timed in turn, each first in every other round, so that
    // neither always finds the caches the other warmed.
    double checkSeconds = 0.0, getSeconds = 0.0;
    bool checkFirst = true;
    for (auto _ : state)
    {
        const auto check = [&]
        {
            const auto start = juce::Time::getHighResolutionTicks();
            juce::MemoryBlock now;
            proc.getStateInformation (now);
            if (now != chunk)
            {
                settings.setValue ("filterState", now.toBase64Encoding());
                chunk = std::move (now);
            }
            return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        };
        const auto bare = [&]
        {
            juce::MemoryBlock alone;
            const auto start = juce::Time::getHighResolutionTicks();
            proc.getStateInformation (alone);
            return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        };
        double checked = 0.0;
        if (checkFirst)
        {
            checked = check();
            getSeconds += bare();
        }
        else
        {
            getSeconds += bare();
            checked = check();
        }
        checkFirst = ! checkFirst;
        checkSeconds += checked;
        state.SetIterationTime (checked);
    }
    if (settings.needsToBeSaved())
        state.SkipWithError ("an unchanged state counted as a change");
    state.counters["chunk_bytes"] = (double) chunk.getSize();
    state.counters["x_get_state"] = getSeconds > 0.0 ? checkSeconds / getSeconds : 0.0;
}
BENCHMARK (BM_StandaloneChangeCheck)->Unit (benchmark::kMillisecond)->UseManualTime();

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

//==============================================================================
// Restoring a project whose pads use 668 real files (half a second each,
// 16- and 24-bit, 44.1 and 48 kHz), from a cold cache: decoded one after
// another, then side by side. "parallel_x_serial" is the parallel restore's
// time as a share of the serial one's from the same run (goal on 8 cores: at
// most 0.33), both runs starting from fresh memory as in a newly opened
// session (otherwise each run's time depends on which pages the allocator
// happened to keep from the run before, and on which thread). The anchor,
// "touch_parallel_x_serial", is the same share for only claiming and filling
// fresh memory of the decoded sounds' size: how far this machine lets first
// touches of memory run side by side (on a virtual machine each new page can
// cost a trip to the host).
constexpr int restoreFiles = 668;

// Maps `count` fresh blocks of `bytes` on `threads` threads, writing every
// page, then unmaps them; returns the milliseconds the mapping and writing
// took. Straight from the kernel, so no allocator hands back pages it
// already holds.
double touchFreshMemory (int threads, int count, size_t bytes)
{
    std::vector<void*> blocks ((size_t) count, nullptr);
    std::atomic<int> next { 0 };
    const auto work = [&]
    {
        for (int i = next++; i < count; i = next++)
        {
            void* block = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                continue;
            for (size_t k = 0; k < bytes; k += 4096)
                static_cast<char*> (block)[k] = (char) k;
            blocks[(size_t) i] = block;
        }
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back (work);
    work();
    for (auto& h : helpers)
        h.join();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    for (auto* block : blocks)
        if (block != nullptr)
            ::munmap (block, bytes);
    return ms;
}

juce::File restoreFolderPath()
{
    static const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-restore", "", false);
    return dir;
}

juce::File restoreFolder()
{
    static const juce::File dir = []
    {
        auto d = restoreFolderPath();
        d.createDirectory();
        juce::WavAudioFormat wav;
        juce::Random random (5);
        for (int i = 0; i < restoreFiles; ++i)
        {
            const double rate = i % 2 == 0 ? 44100.0 : 48000.0;
            juce::AudioBuffer<float> audio (2, (int) (rate * 0.5));
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < audio.getNumSamples(); ++k)
                    audio.setSample (ch, k, random.nextFloat() - 0.5f);
            const auto file = d.getChildFile ("hit " + juce::String (i) + ".wav");
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, i % 3 == 0 ? 24 : 16, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return d;
    }();
    return dir;
}

void BM_RestoreDecodesFiles (benchmark::State& state)
{
    const auto dir = restoreFolder();
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor source;
        int file = 0;
        for (auto& bank : bk::test::live (source).idea.crate.banks)
            for (auto& pad : bank.pads)
                for (auto& layer : pad.layers)
                    if (file < restoreFiles)
                        layer.path = dir.getChildFile ("hit " + juce::String (file++) + ".wav").getFullPathName();
        source.getStateInformation (chunk);
    }

    BrakkonAudioProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    const int cores = bk::test::live (proc).engine.decodeThreads;

    const auto restore = [&] (int threads)
    {
        {
            const juce::ScopedLock sl (bk::test::live (proc).engine.cache.lock);
            bk::test::live (proc).engine.cache.samples.clear();
            bk::test::live (proc).engine.cache.retired.clear();
        }
        // The freed sounds go back to the system, so that neither run finds
        // pages the one before it left behind: both start from fresh memory,
        // as a project opened in a new session does.
        ::malloc_trim (0);
        bk::test::live (proc).engine.decodeThreads = threads;
        const auto t0 = std::chrono::steady_clock::now();
        proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    };

    // Each decoded sound holds two channels of float frames.
    const size_t soundBytes = (size_t) (46050 * 0.5) * 2 * sizeof (float);
    // Every repetition runs both restores, the serial one first in even
    // repetitions and the parallel one first in odd ones, so that neither
    // always runs second on a machine that warms up (or is loaded) as it
    // goes; the share is reported with its spread over the repetitions.
    std::vector<double> shares, touchShares;
    double serial = 0.0, parallel = 0.0;
    for (auto _ : state)
    {
        double s = 0.0, p = 0.0;
        if (shares.size() % 2 == 0)
        {
            s = restore (1);
            p = restore (cores);
        }
        else
        {
            p = restore (cores);
            s = restore (1);
        }
        serial += s;
        parallel += p;
        shares.push_back (p / s);

        double ts = 0.0, tp = 0.0;
        if (touchShares.size() % 2 == 0)
        {
            ts = touchFreshMemory (1, restoreFiles, soundBytes);
            tp = touchFreshMemory (cores, restoreFiles, soundBytes);
        }
        else
        {
            tp = touchFreshMemory (cores, restoreFiles, soundBytes);
            ts = touchFreshMemory (1, restoreFiles, soundBytes);
        }
        touchShares.push_back (tp / ts);
    }
    const auto n = (double) state.iterations();
    const auto spread = [] (std::vector<double> v, double at)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[(size_t) std::lround (at * (double) (v.size() - 1))];
    };
    state.counters["threads"] = cores;
    state.counters["serial_ms"] = serial / n;
    state.counters["parallel_ms"] = parallel / n;
    state.counters["parallel_x_serial"] = parallel / serial;
    state.counters["share_min"] = spread (shares, 0.0);
    state.counters["share_median"] = spread (shares, 0.5);
    state.counters["share_max"] = spread (shares, 1.0);
    state.counters["touch_parallel_x_serial"] = spread (touchShares, 0.5);
    state.counters["touch_share_min"] = spread (touchShares, 0.0);
    state.counters["touch_share_max"] = spread (touchShares, 1.0);
}
BENCHMARK (BM_RestoreDecodesFiles)->Unit (benchmark::kMillisecond)->Iterations (12);
} // namespace

int main (int argc, char** argv)
{
    // The processor writes its factory patches into the user's data folder:
    // point it at a private one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    const int result = bk::bench::runWithPrivateHome (argc, argv, home);
    home.deleteRecursively();
    restoreFolderPath().deleteRecursively();
    return result;
}
