// Offline sound work speed: a four-layer pad render and a whole MAKE IT run,
// as multiples of real time (seconds of sound made per second of wall time).
// Sounds are decoded once into the cache before timing, so the figures are
// rendering and writing, not decoding. Runs with its own temporary home
// folder, so the user's library and data folder are never touched.
#include "engine/SampleCache.h"
#include "library/Library.h"
#include "library/SoundForge.h"
#include "library/VexaResponse.h"
#include "model/IdeaState.h"
#include "base/Paths.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace
{
juce::File benchRoot()
{
    static const juce::File root = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("bk-bench-forge", "", false);
        dir.createDirectory();
        return dir;
    }();
    return root;
}

// A decaying tone with a noisy attack, like a drum hit or a short loop.
juce::File writeHit (const juce::String& name, double seconds, double hz, double rate, unsigned seed)
{
    const auto folder = benchRoot().getChildFile ("sounds");
    folder.createDirectory();

    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const auto v = (float) (0.6 * std::exp (-t / 0.4) * std::sin (6.283185307179586 * hz * t)
                                + 0.3 * std::exp (-t / 0.02) * noise (random));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v * 0.9f);
    }

    const auto file = folder.getChildFile (name + ".wav");
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return file;
}

bk::SampleCache& cache()
{
    static bk::SampleCache instance;
    return instance;
}

// Four layers of two seconds (44.1 and 48 kHz files), pitched, trimmed,
// filtered, driven and punched, through a channel with EQ and compressor.
bk::PadSettings fourLayerPad()
{
    bk::PadSettings pad;
    const double rates[] = { 44100.0, 48000.0, 44100.0, 48000.0 };
    for (int l = 0; l < 4; ++l)
    {
        auto& layer = pad.layers[(size_t) l];
        layer.path = writeHit ("layer " + juce::String (l), 2.0, 60.0 + 70.0 * l, rates[l], (unsigned) l + 1).getFullPathName();
        layer.name = "Layer " + juce::String (l);
        layer.pitch = (float) l - 1.5f;
        layer.gain = -3.0f * l;
        layer.trimStart = 0.02f * l;
        layer.trimEnd = 1.0f - 0.05f * l;
    }
    pad.attack = 2.0f;
    pad.decay = 800.0f;
    pad.sustain = 0.3f;
    pad.release = 200.0f;
    pad.pitch = 2.0f;
    pad.filterType = 1;
    pad.filterHz = 6000.0f;
    pad.grit = 0.3f;
    pad.punch = 0.5f;
    return pad;
}

bk::MixerChannel busyChannel()
{
    bk::MixerChannel channel;
    channel.eqLow = 3.0f;
    channel.eqMid = -2.0f;
    channel.eqMidHz = 1500.0f;
    channel.eqHigh = 2.0f;
    channel.cThresh = -18.0f;
    channel.cRatio = 4.0f;
    channel.cMakeup = 3.0f;
    return channel;
}

void BM_RenderFourLayerPad (benchmark::State& state)
{
    const auto pad = fourLayerPad();
    const auto channel = busyChannel();
    (void) bk::SoundForge::renderPad (pad, &channel, cache()); // decode outside the timing

    double seconds = 0.0;
    const double cpu0 = bk::bench::threadCpuSeconds();
    for (auto _ : state)
    {
        auto out = bk::SoundForge::renderPad (pad, &channel, cache());
        seconds += out.getNumSamples() / bk::SoundForge::renderRate;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    // The same against this thread's CPU time alone (goal: at least 400).
    state.counters["x_realtime_cpu"] = seconds / (bk::bench::threadCpuSeconds() - cpu0);
    state.counters["sound_s"] = seconds / (double) state.iterations();
}

// A library of 48 sounds in four categories, and a full "make" answer: three
// synth layers over one second, a ranked category and a blend partner.
bk::Library& candidateLibrary()
{
    static bk::Library library;
    static const bool filled = [] {
        const char* cats[] = { "Kick", "Snare", "Hat", "Perc" };
        for (int i = 0; i < 48; ++i)
        {
            const auto file = writeHit ("lib " + juce::String (i), 0.3 + 0.05 * (i % 10), 50.0 + 20.0 * i, 44100.0,
                                        (unsigned) i + 100);
            bk::SampleInfo info;
            info.path = file.getFullPathName();
            info.name = file.getFileNameWithoutExtension();
            info.cat = cats[i % 4];
            info.centroid = 300.0f + 150.0f * (float) i;
            info.sub = (float) (i % 7) / 7.0f;
            info.dur = 300.0 + 50.0 * (i % 10);
            const juce::ScopedLock sl (library.lock);
            library.samples.push_back (info);
            library.byPath[info.path] = library.samples.size() - 1;
        }
        return true;
    }();
    (void) filled;
    return library;
}

bk::VexaResponse makeAnswer()
{
    bk::VexaResponse answer;
    answer.ok = answer.online = true;
    answer.filters.categories.add ("Kick");
    answer.filters.words.add ("lib");
    answer.profile = { 0.3f, 0.6f, 0.9f };
    answer.hasSynth = true;
    answer.durationMs = 1000.0f;
    bk::SynthLayer body, click, air;
    body.freqStartHz = 160.0f;
    body.freqEndHz = 45.0f;
    body.decayMs = 600.0f;
    click.wave = 1;
    click.freqStartHz = 2000.0f;
    click.freqEndHz = 300.0f;
    click.fmRatio = 2.0f;
    click.fmDepth = 3.0f;
    click.decayMs = 40.0f;
    air.wave = 4;
    air.noiseFilterHz = 6000.0f;
    air.decayMs = 120.0f;
    answer.layers = { body, click, air };
    answer.recipe.layer.category = "Snare";
    answer.recipe.filterType = 1;
    answer.recipe.filterHz = 8000.0f;
    answer.recipe.grit = 0.2f;
    answer.recipe.eqLowDb = 3.0f;
    answer.recipe.compThreshDb = -12.0f;
    answer.recipe.compRatio = 4.0f;
    return answer;
}

void BM_MakeCandidates (benchmark::State& state)
{
    auto& library = candidateLibrary();
    const auto answer = makeAnswer();
    const auto temp = bk::appDataDir().getChildFile ("Temp");
    (void) bk::SoundForge::makeCandidates (answer, cache(), library); // decode outside the timing

    double seconds = 0.0;
    double cpu = 0.0;
    std::size_t candidates = 0;
    for (auto _ : state)
    {
        const double cpu0 = bk::bench::threadCpuSeconds();
        const auto list = bk::SoundForge::makeCandidates (answer, cache(), library);
        cpu += bk::bench::threadCpuSeconds() - cpu0;

        state.PauseTiming();
        candidates += list.size();
        juce::WavAudioFormat wav;
        for (const auto& c : list)
        {
            if (c.fromCrate)
                continue;
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (c.file.createInputStream().release(), true));
            if (reader != nullptr)
                seconds += (double) reader->lengthInSamples / reader->sampleRate;
        }
        state.ResumeTiming();
    }
    // The candidates stay in the folder for the run, as they do in use:
    // deleting files between makes only has the file system look past
    // freshly freed entries on the next create.
    temp.deleteRecursively();
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    // The same against this thread's CPU time alone (goal: at least 400).
    state.counters["x_realtime_cpu"] = seconds / cpu;
    state.counters["rendered_s"] = seconds / (double) state.iterations();
    state.counters["candidates"] = (double) candidates / (double) state.iterations();
}

BENCHMARK (BM_RenderFourLayerPad)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MakeCandidates)->UseRealTime()->Unit (benchmark::kMillisecond);

} // namespace

int main (int argc, char** argv)
{
    const int result = bk::bench::runWithPrivateHome (argc, argv, benchRoot().getChildFile ("home"));
    benchRoot().deleteRecursively();
    return result;
}
