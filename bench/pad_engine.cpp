// Pad engine render cost (as a fraction of real time at 48 kHz in 512-sample
// blocks) and sample cache decode throughput against other ways of reading
// the same files.
#include "engine/PadEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <dlfcn.h>
#include <sndfile.h>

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

juce::File writeNoiseWav (const juce::String& name, int seconds, int bits)
{
    auto file = benchFolder().getChildFile (name);
    if (file.existsAsFile())
        return file;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), benchRate, 2, bits, {}, 0));
    out.release();

    juce::Random random (42);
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
// Engine render cost.

struct PadRig
{
    explicit PadRig (int voicesWanted) : engine (idea), wanted (voicesWanted)
    {
        engine.prepare (benchRate, benchBlock);
        const auto path = writeNoiseWav ("pad.wav", 30, 16).getFullPathName();

        // Four layers per pad: 16 voices are four pads, 64 voices sixteen.
        for (int p = 0; p < 16; ++p)
        {
            auto& pad = idea.crate.banks[0].pads[(size_t) p];
            for (auto& layer : pad.layers)
                layer.path = path;
            pad.filterType = 1;
            pad.filterHz = 2500.0f;
            pad.grit = 0.4f;
            pad.punch = 0.6f;
            pad.sustain = 1.0f;
            pad.decay = 0.0f;
        }
        engine.loadAllPads (nullptr);
        trigger();
    }

    void trigger()
    {
        for (auto& v : engine.voices)
            v.active = false;
        for (int p = 0; p < wanted / 4; ++p)
            engine.noteOn (0, p, 1.0f);
    }

    void block()
    {
        for (auto& b : engine.channelBuffers)
            b.clear();
        engine.renderVoices (benchBlock);
        if (wanted > 0 && ! engine.voices[(size_t) wanted - 1].active)
            trigger();
    }

    bk::IdeaState idea;
    bk::Engine engine;
    int wanted;
};

void BM_EngineRender (benchmark::State& state)
{
    PadRig rig ((int) state.range (0));
    for (auto _ : state)
    {
        rig.block();
        benchmark::ClobberMemory();
    }
    const double audioSeconds = (double) state.iterations() * benchBlock / benchRate;
    // Wall time spent per second of audio: 1.0 would use the whole budget.
    state.counters["rt_fraction"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The same in percent of the block's budget (goal for 64 full voices: 3).
    state.counters["budget_pct"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_EngineRender)->Arg (0)->Arg (16)->Arg (64)->ArgName ("voices");

//==============================================================================
// The pad voices against juce::SamplerVoice playing the same sound at its own
// pitch, timed side by side in the same run. Each side is timed over a window
// of `windowBlocks` blocks in a row, and the cost of reading the clock (an
// empty window, measured here) is taken off, so that the clock's own fixed
// cost does not pull the ratio towards 1.
constexpr int windowBlocks = 32;

// Thread CPU time, so that other work on the machine does not count.
double cpuNow() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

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

// A juce::Synthesiser with `count` SamplerVoices on the same sound; every
// voice is kept sounding.
struct SamplerRig
{
    SamplerRig (const juce::File& file, int count)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        juce::BigInteger notes;
        notes.setRange (0, 128, true);
        synth.addSound (new juce::SamplerSound ("noise", *reader, notes, 60, 0.0, 0.0, 40.0));
        for (int i = 0; i < count; ++i)
            synth.addVoice (new juce::SamplerVoice());
        synth.setCurrentPlaybackSampleRate (benchRate);
        synth.setNoteStealingEnabled (false);
    }

    // Starts a note on every voice that has stopped, each voice on its own
    // note from 40 up (so each at its own pitch, as pads with different
    // tunings are).
    void keepSounding()
    {
        const int count = synth.getNumVoices();
        if (count == 1)
        {
            if (! synth.getVoice (0)->isVoiceActive())
                synth.noteOn (1, 60, 1.0f);
            return;
        }
        for (int note = 40; note < 40 + count; ++note)
        {
            bool playing = false;
            for (int i = 0; i < count && ! playing; ++i)
                playing = synth.getVoice (i)->getCurrentlyPlayingNote() == note;
            if (! playing)
                synth.noteOn (1, note, 1.0f);
        }
    }

    // One voice's block, rendered directly as a pad voice's is.
    void voiceBlock (juce::AudioBuffer<float>& out)
    {
        keepSounding();
        synth.getVoice (0)->renderNextBlock (out, 0, benchBlock);
    }

    juce::Synthesiser synth;
};

// One pad voice with the chosen stages, rendered directly.
struct OneVoice
{
    // stages: 1 filter, 2 grit, 4 punch.
    OneVoice (const juce::String& path, int stages) : engine (idea)
    {
        engine.prepare (benchRate, benchBlock);
        auto& pad = idea.crate.banks[0].pads[0];
        pad.layers[0].path = path;
        pad.sustain = 1.0f;
        pad.decay = 0.0f;
        pad.filterType = (stages & 1) != 0 ? 1 : 0;
        pad.filterHz = 2500.0f;
        pad.grit = (stages & 2) != 0 ? 0.4f : 0.0f;
        pad.punch = (stages & 4) != 0 ? 0.6f : 0.0f;
        engine.loadAllPads (nullptr);
    }

    void block (juce::AudioBuffer<float>& out)
    {
        auto& v = engine.voices[0];
        if (! v.active)
            engine.noteOn (0, 0, 1.0f);
        v.render (out, benchBlock);
    }

    bk::IdeaState idea;
    bk::Engine engine;
};

// "full_x_sampler" is the pad voice with the chosen stages (all three:
// filter, grit, punch) as a multiple of the sampler voice (goal for the full
// voice: at most 2), "plain_x_sampler" the pad voice with none of them.
void BM_VoiceAgainstSamplerVoice (benchmark::State& state)
{
    const auto file = writeNoiseWav ("pad.wav", 30, 16);
    SamplerRig sampler (file, 1);
    OneVoice full (file.getFullPathName(), (int) state.range (0)), plain (file.getFullPathName(), 0);
    juce::AudioBuffer<float> out (2, benchBlock);
    out.clear();

    double samplerTime = 0.0, fullTime = 0.0, plainTime = 0.0;
    int windows = 0;
    for (auto _ : state)
    {
        // The order turns from window to window, so that neither side always
        // runs with the caches the other left.
        const auto runSampler = [&] { samplerTime += timeWindow ([&] { sampler.voiceBlock (out); }); };
        const auto runFull = [&] { fullTime += timeWindow ([&] { full.block (out); }); };
        if (windows % 2 == 0)
        {
            runSampler();
            runFull();
        }
        else
        {
            runFull();
            runSampler();
        }
        plainTime += timeWindow ([&] { plain.block (out); });
        ++windows;
        benchmark::DoNotOptimize (out.getReadPointer (0));
        out.clear();
    }

    const auto ns = [windows] (double seconds) { return 1.0e9 * seconds / juce::jmax (1, windows); };
    state.counters["sampler_ns"] = ns (samplerTime);
    state.counters["full_ns"] = ns (fullTime);
    state.counters["plain_ns"] = ns (plainTime);
    state.counters["clock_ns"] = 1.0e9 * emptyWindowSeconds();
    state.counters["full_x_sampler"] = fullTime / samplerTime;
    state.counters["plain_x_sampler"] = plainTime / samplerTime;
}
// stages 7 is the full voice; 1, 2 and 4 give each stage alone.
BENCHMARK (BM_VoiceAgainstSamplerVoice)->Arg (7)->Arg (1)->Arg (2)->Arg (4)->ArgName ("stages");

// 64 full pad voices (sixteen pads of four layers, filter, grit and punch on
// every pad) against 64 SamplerVoices, each as a share of a 48 kHz / 512
// block's budget: "pad_budget_pct" (goal: at most 3) beside
// "sampler_budget_pct", the anchor, and their ratio.
void BM_VoicesAgainstSamplerVoices (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto file = writeNoiseWav ("pad.wav", 30, 16);
    SamplerRig sampler (file, count);
    PadRig pads (count);
    juce::AudioBuffer<float> out (2, benchBlock);
    juce::MidiBuffer noMidi;

    double samplerTime = 0.0, padTime = 0.0;
    int windows = 0;
    for (auto _ : state)
    {
        const auto runSampler = [&]
        {
            samplerTime += timeWindow ([&]
                                       {
                                           sampler.keepSounding();
                                           out.clear();
                                           sampler.synth.renderNextBlock (out, noMidi, 0, benchBlock);
                                       });
        };
        const auto runPads = [&] { padTime += timeWindow ([&] { pads.block(); }); };
        if (windows % 2 == 0)
        {
            runSampler();
            runPads();
        }
        else
        {
            runPads();
            runSampler();
        }
        ++windows;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    const double budget = benchBlock / benchRate;
    state.counters["pad_budget_pct"] = 100.0 * padTime / windows / budget;
    state.counters["sampler_budget_pct"] = 100.0 * samplerTime / windows / budget;
    state.counters["pad_x_sampler"] = padTime / samplerTime;
}
BENCHMARK (BM_VoicesAgainstSamplerVoices)->Arg (64)->ArgName ("voices");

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
