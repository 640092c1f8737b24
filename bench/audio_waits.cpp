// How long the audio thread waits while other threads load every pad of a
// full crate or restore a full host state. A render thread plays blocks as a
// host does (taking the render lock around each processBlock) and records,
// per block, the time it waited for that lock; inside processBlock nothing
// waits (every hand-off there is tried, never waited for).
// Reported: the longest and the 99th percentile wait in microseconds, for
// the instrument's own loaders and restore, and for a reference loader that
// copies and re-checks each pad's paths under the render lock (the way a
// loader guards paths without generation counters).
#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

juce::File benchFolder()
{
    static const auto dir = []
    {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-waits", "", false);
        d.createDirectory();
        return d;
    }();
    return dir;
}

// 128 distinct short sounds, shared over the crate's 1024 layers.
std::vector<juce::String> sounds()
{
    static const auto paths = []
    {
        std::vector<juce::String> result;
        juce::WavAudioFormat wav;
        for (int i = 0; i < 128; ++i)
        {
            const auto f = benchFolder().getChildFile ("s" + juce::String (i) + ".wav");
            if (! f.existsAsFile())
            {
                std::unique_ptr<juce::OutputStream> out (f.createOutputStream());
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 44100.0, 2, 16, {}, 0));
                if (writer != nullptr)
                {
                    out.release();
                    juce::AudioBuffer<float> audio (2, 22050);
                    for (int c = 0; c < 2; ++c)
                        for (int n = 0; n < audio.getNumSamples(); ++n)
                            audio.setSample (c, n, 0.4f * (float) std::sin (0.01 * (i + 1) * n));
                    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
                }
            }
            result.push_back (f.getFullPathName());
        }
        return result;
    }();
    return paths;
}

bk::IdeaState fullCrate()
{
    bk::IdeaState idea;
    const auto files = sounds();
    for (int b = 0; b < bk::Crate::numBanks; ++b)
        for (int p = 0; p < bk::Bank::numPads; ++p)
            for (int l = 0; l < bk::PadSettings::numLayers; ++l)
            {
                auto& layer = idea.crate.banks[(size_t) b].pads[(size_t) p].layers[(size_t) l];
                layer.path = files[(size_t) ((b * 16 + p) * 4 + l) % files.size()];
                layer.name = "Sound";
            }
    return idea;
}

// Plays blocks until stopped; returns each block's wall time (lock wait plus
// rendering) in microseconds.
struct RenderThread
{
    explicit RenderThread (BrakkonAudioProcessor& p) : proc (p)
    {
        times.reserve (1 << 20);
        thread = std::thread ([this]
        {
            started = true;
            juce::AudioBuffer<float> buffer (2, 256);
            for (int b = 0; ! stop.load(); ++b)
            {
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + b % 16, (juce::uint8) 100), 0);
                const auto asked = Clock::now();
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                times.push_back (std::chrono::duration<double, std::micro> (Clock::now() - asked).count());
                proc.processBlock (buffer, midi);
            }
        });
    }

    // Returns once the render thread plays.
    void waitUntilPlaying() const
    {
        while (! started.load())
            std::this_thread::yield();
    }

    std::vector<double> finish()
    {
        stop = true;
        thread.join();
        return times;
    }

    BrakkonAudioProcessor& proc;
    std::atomic<bool> stop { false };
    std::atomic<bool> started { false };
    std::vector<double> times;
    std::thread thread;
};

void report (benchmark::State& state, std::vector<double> times)
{
    std::sort (times.begin(), times.end());
    state.counters["worst_wait_us"] = times.empty() ? 0.0 : times.back();
    state.counters["p99_wait_us"] = times.empty() ? 0.0 : times[std::min (times.size() - 1, (size_t) (times.size() * 0.99))];
    state.counters["blocks"] = (double) times.size();
}

void prepareWithCrate (BrakkonAudioProcessor& proc)
{
    proc.prepareToPlay (44100.0, 256);
    proc.applyIdea (fullCrate());
}

// A prepared instance whose crate names every sound but has decoded none,
// as the editor finds it when it opens on a restored project.
std::unique_ptr<BrakkonAudioProcessor> coldInstance()
{
    auto proc = std::make_unique<BrakkonAudioProcessor>();
    proc->prepareToPlay (44100.0, 256);
    bk::test::live (*proc).idea = fullCrate(); // nothing renders yet
    return proc;
}

// The pad-load thread's job over a full crate, with a render thread playing.
void BM_AudioWaitDuringLoadAllPads (benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto instance = coldInstance();
        auto& proc = *instance;
        RenderThread render (proc);
        render.waitUntilPlaying();
        state.ResumeTiming();
        proc.loadAllPads (nullptr);
        auto t = render.finish();
        times.insert (times.end(), t.begin(), t.end());
    }
    report (state, times);
}
BENCHMARK (BM_AudioWaitDuringLoadAllPads)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// Reference: the same pass by a loader that copies each pad's paths under
// the render lock and takes it again to check them and swap the sounds in.
void BM_AudioWaitDuringLoadAllPads_RenderLockReference (benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto instance = coldInstance();
        auto& proc = *instance;
        RenderThread render (proc);
        render.waitUntilPlaying();
        state.ResumeTiming();
        for (int b = 0; b < bk::Crate::numBanks; ++b)
        {
            for (int p = 0; p < bk::Bank::numPads; ++p)
            {
                juce::String paths[bk::Engine::numLayers];
                {
                    const juce::ScopedLock sl (proc.getCallbackLock());
                    for (int l = 0; l < bk::Engine::numLayers; ++l)
                        paths[l] = bk::test::live (proc).idea.crate.banks[(size_t) b].pads[(size_t) p].layers[(size_t) l].path;
                }
                bk::LoadedSample::Ptr loaded[bk::Engine::numLayers];
                for (int l = 0; l < bk::Engine::numLayers; ++l)
                    loaded[l] = proc.sampleCache().get (paths[l]);
                const juce::ScopedLock sl (proc.getCallbackLock());
                bool same = true;
                for (int l = 0; l < bk::Engine::numLayers; ++l)
                    same = same && bk::test::live (proc).idea.crate.banks[(size_t) b].pads[(size_t) p].layers[(size_t) l].path == paths[l];
                benchmark::DoNotOptimize (same);
            }
        }
        auto t = render.finish();
        times.insert (times.end(), t.begin(), t.end());
    }
    report (state, times);
}
BENCHMARK (BM_AudioWaitDuringLoadAllPads_RenderLockReference)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// A whole host restore of a full crate (idea, patches, editor record,
// inserts) while the render thread plays.
void BM_AudioWaitDuringRestore (benchmark::State& state)
{
    BrakkonAudioProcessor proc;
    prepareWithCrate (proc);
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor source;
        source.applyIdea (fullCrate());
        source.getStateInformation (chunk);
    }
    std::vector<double> times;
    for (auto _ : state)
    {
        RenderThread render (proc);
        render.waitUntilPlaying();
        proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
        auto t = render.finish();
        times.insert (times.end(), t.begin(), t.end());
    }
    report (state, times);
}
BENCHMARK (BM_AudioWaitDuringRestore)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// A host save while the render thread plays (saving takes no render lock).
void BM_AudioWaitDuringSave (benchmark::State& state)
{
    BrakkonAudioProcessor proc;
    prepareWithCrate (proc);
    std::vector<double> times;
    juce::MemoryBlock chunk;
    for (auto _ : state)
    {
        RenderThread render (proc);
        render.waitUntilPlaying();
        for (int i = 0; i < 20; ++i)
            proc.getStateInformation (chunk);
        auto t = render.finish();
        times.insert (times.end(), t.begin(), t.end());
    }
    report (state, times);
}
BENCHMARK (BM_AudioWaitDuringSave)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    const int result = bk::bench::runWithPrivateHome (argc, argv, home);
    home.deleteRecursively();
    benchFolder().deleteRecursively();
    return result;
}
