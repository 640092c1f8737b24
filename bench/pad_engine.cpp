// Pad engine render cost (as a fraction of real time at 48 kHz in 256-sample
// blocks) and sample cache decode throughput against other ways of reading
// the same files.
#include "engine/PadEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sndfile.h>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 256;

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
}
BENCHMARK (BM_EngineRender)->Arg (0)->Arg (16)->Arg (64)->ArgName ("voices");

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
