// Pad engine render cost (as a fraction of real time at 48 kHz in 512-sample
// blocks) and sample cache decode throughput against other ways of reading
// the same files.
#include "engine/PadEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "BenchMain.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <dlfcn.h>
#include <functional>
#include <sndfile.h>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
// The host block the render figures are given for: 512 frames at 48 kHz, a
// budget of 10.67 ms per block.
constexpr int benchBlock = 512;

// The files the benchmarks read, removed when the program ends.
struct BenchFolder
{
    BenchFolder()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("bk-bench-pads", "", false))
    {
        dir.createDirectory();
    }
    ~BenchFolder() { dir.deleteRecursively(); }

    juce::File dir;
};

juce::File benchFolder()
{
    static BenchFolder folder;
    return folder.dir;
}

juce::File writeNoiseWav (const juce::String& name, int seconds, int bits, juce::int64 seed = 42)
{
    auto file = benchFolder().getChildFile (name);
    if (file.existsAsFile())
        return file;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), benchRate, 2, bits, {}, 0));
    out.release();

    juce::Random random (seed);
    juce::AudioBuffer<float> block (2, 4800);
    for (int done = 0; done < seconds * (int) benchRate; done += block.getNumSamples())
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    }
    return file;
}

//==============================================================================
// Voice rendering: the pad voices against juce::SamplerVoice.
//
// Both sides play the same 64 sounds (two seconds of noise each, at the
// output rate), one sound per voice, every voice at the sound's own pitch:
// pad p's layer l plays sound 4p + l; sampler voice i plays sound i on note
// 40 + i, which is that sound's root note. Every voice reads its own stretch
// of memory, as voices on different sounds do.
//
// Only rendering is timed. Voices are started (and restarted before their
// sounds run out) between the timed windows, on both sides at the same
// moments, so no note-on, voice search or sound lookup falls inside a
// window; nor does clearing the outputs (the voices add into them, so a
// window simply adds on). Each side is timed over a window of `windowBlocks`
// blocks in a row, by this thread's CPU clock, and the cost of reading the
// clock (an empty window, measured here) is taken off, so that the clock's
// own fixed cost does not pull the ratio towards 1.
constexpr int voiceSounds = 64;
constexpr int voiceSoundSeconds = 2;
constexpr int windowBlocks = 32;
// Windows played between restarts: 4 windows of 32 blocks are 1.37 s, inside
// the sounds' two seconds, so every voice sounds through every window.
constexpr int windowsPerStart = 4;

juce::File voiceSound (int index)
{
    return writeNoiseWav ("voice" + juce::String (index) + ".wav", voiceSoundSeconds, 16, 1000 + index);
}

// Thread CPU time, so that other work on the machine does not count.
double cpuNow() noexcept { return bk::bench::threadCpuSeconds(); }

// What one window's two clock reads cost on their own, in seconds.
double emptyWindowSeconds()
{
    static const double cost = []
    {
        double sum = 0.0;
        constexpr int reads = 20000;
        for (int r = 0; r < reads; ++r)
        {
            const double t0 = cpuNow();
            const double t1 = cpuNow();
            sum += t1 - t0;
        }
        return sum / reads;
    }();
    return cost;
}

// Seconds of thread CPU time per block for fn run over one window.
template <typename Fn>
double timeWindow (Fn&& fn)
{
    const double t0 = cpuNow();
    for (int b = 0; b < windowBlocks; ++b)
        fn();
    const double t1 = cpuNow();
    return juce::jmax (0.0, t1 - t0 - emptyWindowSeconds()) / windowBlocks;
}

using bk::bench::putSpread;
using bk::bench::spreadOf;

// Pad stages: 1 filter (low-pass at 2500 Hz), 2 grit, 4 punch.
void setStages (bk::PadSettings& pad, int stages)
{
    pad.filterType = (stages & 1) != 0 ? 1 : 0;
    pad.filterHz = 2500.0f;
    pad.grit = (stages & 2) != 0 ? 0.4f : 0.0f;
    pad.punch = (stages & 4) != 0 ? 0.6f : 0.0f;
    pad.attack = 0.0f;
    pad.sustain = 1.0f;
    pad.decay = 0.0f;
}

// `pads` pads (of bank 0) with `layers` layers each, every pad with the
// chosen stages: one voice per layer, 64 for sixteen pads of four layers.
struct PadRig
{
    PadRig (int pads, int layers, int stages) : engine (idea), padCount (pads), wanted (pads * layers)
    {
        engine.prepare (benchRate, benchBlock);
        for (int p = 0; p < pads; ++p)
        {
            auto& pad = idea.crate.banks[0].pads[(size_t) p];
            for (int l = 0; l < layers; ++l)
                pad.layers[(size_t) l].path = voiceSound (4 * p + l).getFullPathName();
            setStages (pad, stages);
        }
        engine.loadAllPads (nullptr);
        start();
    }

    // Every voice from the start of its sound. Not timed.
    void start()
    {
        for (auto& v : engine.voices)
            v.active = false;
        for (int p = 0; p < padCount; ++p)
            engine.noteOn (0, p, 1.0f);
        clear();
    }

    void clear()
    {
        for (auto& b : engine.channelBuffers)
            b.clear();
    }

    int sounding() const
    {
        int n = 0;
        for (const auto& v : engine.voices)
            n += v.active ? 1 : 0;
        return n;
    }

    // One block of every sounding voice into the pads' channel buffers.
    void render() { engine.renderVoices (benchBlock); }

    // One block of voice 0 alone, rendered directly.
    void renderOne() { engine.voices[0].render (engine.channelBuffers[0], benchBlock); }

    bk::IdeaState idea;
    bk::Engine engine;
    int padCount, wanted;
};

// A juce::Synthesiser with `count` SamplerVoices and `count` sounds, sound i
// on note 40 + i only, with that note as its root (so it plays at its own
// pitch), no attack and no release.
struct SamplerRig
{
    explicit SamplerRig (int count)
    {
        juce::WavAudioFormat wav;
        for (int i = 0; i < count; ++i)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (voiceSound (i).createInputStream().release(), true));
            juce::BigInteger notes;
            notes.setBit (40 + i);
            synth.addSound (new juce::SamplerSound ("noise" + juce::String (i), *reader, notes, 40 + i, 0.0, 0.0, 10.0));
            synth.addVoice (new juce::SamplerVoice());
        }
        synth.setCurrentPlaybackSampleRate (benchRate);
        synth.setNoteStealingEnabled (false);
        start();
    }

    // Every voice from the start of its sound. Not timed.
    void start()
    {
        synth.allNotesOff (0, false);
        for (int i = 0; i < synth.getNumVoices(); ++i)
            synth.noteOn (1, 40 + i, 1.0f);
        out.clear();
    }

    int sounding() const
    {
        int n = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            n += synth.getVoice (i)->isVoiceActive() ? 1 : 0;
        return n;
    }

    // One block of every voice through the synthesiser, as a host's block.
    void render() { synth.renderNextBlock (out, noMidi, 0, benchBlock); }

    // One block of voice 0 alone, rendered directly as a pad voice is.
    void renderOne() { synth.getVoice (0)->renderNextBlock (out, 0, benchBlock); }

    juce::Synthesiser synth;
    juce::AudioBuffer<float> out { 2, benchBlock };
    juce::MidiBuffer noMidi;
};

// The engine's whole block for 0, 16 or 64 full voices (filter, grit and
// punch on every pad), clearing its channel buffers as the processor does.
void BM_EngineRender (benchmark::State& state)
{
    PadRig rig ((int) state.range (0) / 4, 4, 7);
    int blocks = 0;
    for (auto _ : state)
    {
        if (++blocks % (windowBlocks * windowsPerStart) == 0)
        {
            state.PauseTiming();
            rig.start();
            state.ResumeTiming();
        }
        rig.clear();
        rig.render();
        benchmark::ClobberMemory();
    }
    const double audioSeconds = (double) state.iterations() * benchBlock / benchRate;
    // Wall time spent per second of audio: 1.0 would use the whole budget.
    state.counters["rt_fraction"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The same in percent of the block's budget (goal for 64 full voices: 3).
    state.counters["budget_pct"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_EngineRender)->Arg (0)->Arg (16)->Arg (64)->ArgName ("voices");

// Windows of each of `sides` in turns, `windowsPerStart` of each, the order
// turning from window to window so that no side always runs with the caches
// another left. Adds each side's seconds per block into its entry of
// `seconds`.
void round (int& windows, const std::vector<std::function<void()>>& sides, std::vector<double>& seconds)
{
    const auto n = sides.size();
    seconds.assign (n, 0.0);
    for (int w = 0; w < windowsPerStart; ++w, ++windows)
        for (size_t k = 0; k < n; ++k)
        {
            const auto side = ((size_t) windows + k) % n;
            seconds[side] += timeWindow (sides[side]);
        }
}

// One pad voice with the chosen stages against one SamplerVoice, each
// rendered directly. "full_x_sampler" is the pad voice with the chosen
// stages (all three: filter, grit, punch) as a multiple of the sampler voice
// (goal for the full voice: at most 2), "plain_x_sampler" the pad voice with
// none of them, each as min / median / max over the rounds.
void BM_VoiceAgainstSamplerVoice (benchmark::State& state)
{
    SamplerRig sampler (1);
    PadRig full (1, 1, (int) state.range (0)), plain (1, 1, 0);

    std::vector<double> fullRatios, plainRatios, samplerNs, fullNs, plainNs, seconds;
    int windows = 0;
    bool allSounding = true;
    const std::vector<std::function<void()>> sides { [&] { sampler.renderOne(); }, [&] { full.renderOne(); },
                                                     [&] { plain.renderOne(); } };
    for (auto _ : state)
    {
        full.start();
        plain.start();
        sampler.start();
        round (windows, sides, seconds);
        allSounding = allSounding && full.sounding() == 1 && plain.sounding() == 1 && sampler.sounding() == 1;
        fullRatios.push_back (seconds[1] / seconds[0]);
        plainRatios.push_back (seconds[2] / seconds[0]);
        samplerNs.push_back (1.0e9 * seconds[0] / windowsPerStart);
        fullNs.push_back (1.0e9 * seconds[1] / windowsPerStart);
        plainNs.push_back (1.0e9 * seconds[2] / windowsPerStart);
        benchmark::DoNotOptimize (sampler.out.getReadPointer (0));
    }
    if (! allSounding)
        state.SkipWithError ("a voice stopped inside a window");

    putSpread (state, "full_x_sampler", spreadOf (fullRatios));
    putSpread (state, "plain_x_sampler", spreadOf (plainRatios));
    state.counters["sampler_ns"] = spreadOf (samplerNs).median;
    state.counters["full_ns"] = spreadOf (fullNs).median;
    state.counters["plain_ns"] = spreadOf (plainNs).median;
    state.counters["clock_ns"] = 1.0e9 * emptyWindowSeconds();
}
// stages 7 is the full voice; 1, 2 and 4 give each stage alone.
BENCHMARK (BM_VoiceAgainstSamplerVoice)->Arg (7)->Arg (1)->Arg (2)->Arg (4)->ArgName ("stages")->Iterations (100);

// 64 pad voices (sixteen pads of four layers; stages 7: filter, grit and
// punch on every pad, 0: none) against 64 SamplerVoices through a
// juce::Synthesiser, each as a share of a 48 kHz / 512 block's budget:
// "pad_budget_pct" (goal for 64 full voices: at most 3) beside
// "sampler_budget_pct", the anchor, and their ratio "pad_x_sampler", each as
// min / median / max over the rounds.
void BM_VoicesAgainstSamplerVoices (benchmark::State& state)
{
    const int count = (int) state.range (0);
    SamplerRig sampler (count);
    PadRig pads (count / 4, 4, (int) state.range (1));

    std::vector<double> ratios, padPct, samplerPct, seconds;
    int windows = 0;
    bool allSounding = true;
    const double budget = benchBlock / benchRate;
    const std::vector<std::function<void()>> sides { [&] { sampler.render(); }, [&] { pads.render(); } };
    for (auto _ : state)
    {
        pads.start();
        sampler.start();
        round (windows, sides, seconds);
        const double samplerTime = seconds[0], padTime = seconds[1];
        allSounding = allSounding && pads.sounding() == count && sampler.sounding() == count;
        ratios.push_back (padTime / samplerTime);
        padPct.push_back (100.0 * padTime / windowsPerStart / budget);
        samplerPct.push_back (100.0 * samplerTime / windowsPerStart / budget);
        benchmark::DoNotOptimize (sampler.out.getReadPointer (0));
        benchmark::DoNotOptimize (pads.engine.channelBuffers[0].getReadPointer (0));
    }
    if (! allSounding)
        state.SkipWithError ("a voice stopped inside a window");

    putSpread (state, "pad_budget_pct", spreadOf (padPct));
    putSpread (state, "sampler_budget_pct", spreadOf (samplerPct));
    putSpread (state, "pad_x_sampler", spreadOf (ratios));
}
BENCHMARK (BM_VoicesAgainstSamplerVoices)->Args ({ 64, 7 })->Args ({ 64, 0 })->ArgNames ({ "voices", "stages" })->Iterations (60);

//==============================================================================
// Decode throughput: the cache against libsndfile and a plain JUCE read.

constexpr int decodeFiles = 6;
constexpr int decodeSeconds = 10;

juce::StringArray decodePaths (int bits)
{
    juce::StringArray paths;
    for (int i = 0; i < decodeFiles; ++i)
        paths.add (writeNoiseWav ("decode" + juce::String (bits) + "_" + juce::String (i) + ".wav", decodeSeconds, bits)
                       .getFullPathName());
    return paths;
}

void setDecodeCounters (benchmark::State& state, juce::int64 frames)
{
    state.counters["frames_per_s"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter ((double) frames / benchRate, benchmark::Counter::kIsRate);
}

void BM_CacheDecode (benchmark::State& state)
{
    const auto paths = decodePaths ((int) state.range (0));
    juce::int64 frames = 0;
    for (auto _ : state)
    {
        bk::SampleCache cache; // a fresh cache decodes every file
        for (const auto& p : paths)
        {
            auto s = cache.get (p);
            frames += s->getLength();
            benchmark::DoNotOptimize (s->buffer.getReadPointer (0));
        }
    }
    setDecodeCounters (state, frames);
}
BENCHMARK (BM_CacheDecode)->Arg (16)->Arg (24)->ArgName ("bits")->Unit (benchmark::kMillisecond);

void BM_JuceReaderDecode (benchmark::State& state)
{
    const auto paths = decodePaths ((int) state.range (0));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::int64 frames = 0;
    for (auto _ : state)
    {
        // Every decoded sound stays in memory, as in the cache.
        std::vector<juce::AudioBuffer<float>> kept;
        for (const auto& p : paths)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (p)));
            auto& buffer = kept.emplace_back (2, (int) reader->lengthInSamples);
            reader->read (buffer.getArrayOfWritePointers(), 2, 0, buffer.getNumSamples());
            frames += buffer.getNumSamples();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }
    setDecodeCounters (state, frames);
}
BENCHMARK (BM_JuceReaderDecode)->Arg (16)->Arg (24)->ArgName ("bits")->Unit (benchmark::kMillisecond);

// libsndfile is loaded at run time, so the benchmark needs no extra link.
struct Sndfile
{
    Sndfile()
    {
        handle = dlopen ("libsndfile.so.1", RTLD_NOW);
        if (handle == nullptr)
            return;
        open = reinterpret_cast<decltype (open)> (dlsym (handle, "sf_open"));
        readf = reinterpret_cast<decltype (readf)> (dlsym (handle, "sf_readf_float"));
        close = reinterpret_cast<decltype (close)> (dlsym (handle, "sf_close"));
    }
    bool ok() const { return open != nullptr && readf != nullptr && close != nullptr; }

    void* handle = nullptr;
    SNDFILE* (*open) (const char*, int, SF_INFO*) = nullptr;
    sf_count_t (*readf) (SNDFILE*, float*, sf_count_t) = nullptr;
    int (*close) (SNDFILE*) = nullptr;
};

void BM_SndfileDecode (benchmark::State& state)
{
    static Sndfile sf;
    if (! sf.ok())
    {
        state.SkipWithError ("libsndfile.so.1 not found");
        return;
    }

    const auto paths = decodePaths ((int) state.range (0));
    juce::int64 frames = 0;
    std::vector<float> interleaved (4096 * 2);
    for (auto _ : state)
    {
        std::vector<juce::AudioBuffer<float>> kept;
        for (const auto& p : paths)
        {
            SF_INFO info {};
            SNDFILE* f = sf.open (p.toRawUTF8(), SFM_READ, &info);
            // Same result shape as the cache: two separate channels, kept.
            auto& buffer = kept.emplace_back (2, (int) info.frames);
            float* left = buffer.getWritePointer (0);
            float* right = buffer.getWritePointer (1);
            sf_count_t done = 0;
            while (done < info.frames)
            {
                const auto got = sf.readf (f, interleaved.data(), 4096);
                if (got <= 0)
                    break;
                for (sf_count_t i = 0; i < got; ++i)
                {
                    left[done + i] = interleaved[(size_t) (2 * i)];
                    right[done + i] = interleaved[(size_t) (2 * i + 1)];
                }
                done += got;
            }
            sf.close (f);
            frames += done;
            benchmark::DoNotOptimize (left);
        }
    }
    setDecodeCounters (state, frames);
}
BENCHMARK (BM_SndfileDecode)->Arg (16)->Arg (24)->ArgName ("bits")->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
