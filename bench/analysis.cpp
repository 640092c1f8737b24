// Sound analysis against plain decoding, on files like a user's drum library:
// WAV, FLAC and AIFF at 16 and 24 bit, mono and stereo, 44.1 and 48 kHz,
// one-shots of 0.2 to 2 seconds and loops of 4 to 16 seconds, built from
// kicks, snares, hats and 808s over a faint noise floor (so the lossless
// coder meets recorded-like data, not digital silence). The reference is
// decoding the same files with JUCE's readers into a buffer (at most the
// 8 seconds the analysis looks at, every channel), timed in the same run,
// with the file read through a 64 KB buffer as the analysis reads it.
// Runs with its own temporary home folder, so the user's library is never
// read or written.
#include "library/Library.h"
#include "base/Paths.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace
{
juce::File benchRoot()
{
    static const juce::File root = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("bk-bench-analysis", "", false);
        dir.createDirectory();
        return dir;
    }();
    return root;
}

enum class Kind
{
    kick,
    snare,
    hat,
    openHat,
    bass808,
    loop
};

const char* kindName (Kind kind)
{
    switch (kind)
    {
        case Kind::kick: return "Kick";
        case Kind::snare: return "Snare";
        case Kind::hat: return "HiHat Closed";
        case Kind::openHat: return "HiHat Open";
        case Kind::bass808: return "808";
        case Kind::loop: return "Drum Loop";
    }
    return "Hit";
}

// Drum voices: each returns one sample at time t (seconds) after its hit.
struct Voices
{
    std::mt19937 random;
    std::uniform_real_distribution<float> noise { -1.0f, 1.0f };
    float hatState = 0.0f;

    explicit Voices (unsigned seed) : random (seed) {}

    float kick (double t, double tune)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * (45.0 * tune * t + 0.9 * (1.0 - std::exp (-t / 0.04)));
        return (float) (0.9 * std::sin (phase) * std::exp (-t / 0.28) + 0.3 * std::exp (-t / 0.003) * noise (random));
    }
    float snare (double t, double tune)
    {
        return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * tune * t) * std::exp (-t / 0.07)
                        + 0.55 * noise (random) * std::exp (-t / 0.13));
    }
    float hat (double t, double decay)
    {
        const float n = noise (random);
        const float high = n - hatState; // a crude high-pass
        hatState = n;
        return (float) (0.4 * high * std::exp (-t / decay));
    }
    float bass (double t, double tune)
    {
        const double hz = 48.0 * tune * (1.0 + 0.4 * std::exp (-t / 0.03));
        return (float) (0.8 * std::tanh (1.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t)) * std::exp (-t / 0.9));
    }
};

struct Spec
{
    Kind kind;
    double seconds;
    double rate;
    int channels;
    int bits;
};

juce::AudioBuffer<float> render (const Spec& spec, unsigned seed)
{
    Voices voices (seed);
    std::mt19937 random (seed * 7 + 1);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double tune = 0.8 + 0.4 * unit (random);
    const int frames = (int) (spec.seconds * spec.rate);
    // In a loop each hit rings until the next few have come.
    const double maxHitSeconds = spec.kind == Kind::loop ? 1.0 : 3.0;
    juce::AudioBuffer<float> buffer (spec.channels, frames);
    buffer.clear();

    const auto add = [&] (int start, auto&& voice, float gain) {
        for (int i = start; i < frames; ++i)
        {
            const double t = (i - start) / spec.rate;
            if (t > maxHitSeconds)
                break;
            const float v = gain * voice (t);
            for (int ch = 0; ch < spec.channels; ++ch)
                buffer.addSample (ch, i, v * (ch == 0 ? 1.0f : 0.93f));
        }
    };

    switch (spec.kind)
    {
        case Kind::kick: add (0, [&] (double t) { return voices.kick (t, tune); }, 1.0f); break;
        case Kind::snare: add (0, [&] (double t) { return voices.snare (t, tune); }, 1.0f); break;
        case Kind::hat: add (0, [&] (double t) { return voices.hat (t, 0.03); }, 1.0f); break;
        case Kind::openHat: add (0, [&] (double t) { return voices.hat (t, 0.35); }, 1.0f); break;
        case Kind::bass808: add (0, [&] (double t) { return voices.bass (t, tune); }, 1.0f); break;
        case Kind::loop:
        {
            // Sixteenths at a tempo of 80 to 160: kick on 1 and 3 (and a
            // ghost), snare on 2 and 4, hats on every eighth.
            const double bpm = 80.0 + 80.0 * unit (random);
            const double step = 60.0 / bpm / 4.0;
            for (int s = 0; s * step < spec.seconds; ++s)
            {
                const int start = (int) (s * step * spec.rate);
                const int pos = s % 16;
                if (pos == 0 || pos == 8 || (pos == 10 && unit (random) < 0.5))
                    add (start, [&] (double t) { return voices.kick (t, tune); }, 0.9f);
                if (pos == 4 || pos == 12)
                    add (start, [&] (double t) { return voices.snare (t, tune); }, 0.8f);
                if (pos % 2 == 0)
                    add (start, [&] (double t) { return voices.hat (t, 0.04); }, (float) (0.4 + 0.3 * unit (random)));
            }
            break;
        }
    }

    // A recorded noise floor about 66 dB down.
    std::uniform_real_distribution<float> floorNoise (-0.0005f, 0.0005f);
    for (int ch = 0; ch < spec.channels; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
            x[i] = juce::jlimit (-1.0f, 1.0f, x[i] + floorNoise (random));
    }
    return buffer;
}

juce::File writeFile (const juce::File& folder, const juce::String& name, const juce::String& extension,
                      const juce::AudioBuffer<float>& buffer, const Spec& spec)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    const auto file = folder.getChildFile (name + extension);
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), spec.rate, (unsigned int) spec.channels, spec.bits, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

// `count` files below `folder`, in kit-like subfolders: mostly one-shots,
// one in `loopEvery` a loop. Formats, bit depths, channel counts and rates
// take turns so every format meets every length.
juce::Array<juce::File> makeLibrary (const juce::File& folder, int count, int loopEvery, unsigned seed)
{
    juce::Array<juce::File> files;
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const Kind hits[] = { Kind::kick, Kind::snare, Kind::hat, Kind::openHat, Kind::bass808 };
    const char* extensions[] = { ".wav", ".flac", ".aif" };
    for (int i = 0; i < count; ++i)
    {
        Spec spec {};
        if (i % loopEvery == loopEvery - 1)
        {
            spec.kind = Kind::loop;
            spec.seconds = 4.0 + 12.0 * unit (random);
        }
        else
        {
            spec.kind = hits[i % 5];
            spec.seconds = spec.kind == Kind::hat ? 0.2 + 0.3 * unit (random)
                                                  : 0.3 + 1.7 * unit (random);
        }
        spec.rate = (i / 3) % 3 == 2 ? 48000.0 : 44100.0;
        spec.channels = (i / 2) % 2 == 0 ? 2 : 1;
        spec.bits = (i / 6) % 2 == 0 ? 24 : 16;
        const auto sub = folder.getChildFile ("Kit " + juce::String (i / 50));
        sub.createDirectory();
        const auto file = writeFile (sub, juce::String (kindName (spec.kind)) + " " + juce::String (i),
                                     extensions[i % 3], render (spec, seed + (unsigned) i), spec);
        if (file != juce::File())
            files.add (file);
    }
    return files;
}

const juce::Array<juce::File>& analysisFiles()
{
    static const auto files = makeLibrary (benchRoot().getChildFile ("analysis"), 180, 4, 11);
    return files;
}

// The reference: JUCE's reader for the file decodes its first 8 seconds
// (every channel) into a buffer. Plain, the reader reads the file as JUCE
// opens it (its readers of uncompressed data then make a system call for
// every few kilobytes); `buffered`, through a 64 KB buffer, as the analysis
// reads uncompressed files: the stricter reference.
void decodeOnly (const juce::File& file, juce::AudioFormatManager& formats, juce::AudioBuffer<float>& buffer,
                 bool buffered = false)
{
    std::unique_ptr<juce::AudioFormatReader> reader (
        buffered ? formats.createReaderFor (std::make_unique<juce::BufferedInputStream> (file.createInputStream().release(), 1 << 16, true))
                 : formats.createReaderFor (file));
    if (reader == nullptr)
        return;
    const auto n = (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (reader->sampleRate * 8.0));
    buffer.setSize ((int) reader->numChannels, n, false, false, true);
    reader->read (buffer.getArrayOfWritePointers(), (int) reader->numChannels, 0, n);
    benchmark::DoNotOptimize (buffer.getReadPointer (0));
}

using bk::bench::putSpread;
using bk::bench::spreadOf;

// Analysis and plain decoding of the same files, in turns (which goes first
// alternates), each pass timed by this thread's CPU clock so other work on a
// busy machine weighs on neither. One ratio per repetition and format, as
// min / median / max over the repetitions: ratio and ratio_<format> against
// the decode through a 64 KB buffer (the analysis reads through one too;
// goal: at most 1.3 for every format), ratio_unbuffered* against JUCE's
// reader on the file as it opens it (a system call every few kilobytes);
// ratio_fastest_<format> is the fastest analysis pass against the fastest
// buffered decode pass of the run.
void BM_AnalysisAgainstDecode (benchmark::State& state)
{
    const auto& files = analysisFiles();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioBuffer<float> buffer;

    const juce::StringArray formatNames ("wav", "flac", "aif");
    std::map<juce::String, std::vector<double>> ratios, bufferedRatios;
    // Each format's fastest pass of each kind over the repetitions: on a
    // machine shared with other work the fastest pass is the one least
    // slowed by it.
    std::map<juce::String, double> fastestAnalysis, fastestBuffered;
    std::vector<double> decodeMs, bufferedMs, analysisMs;
    int repetition = 0;

    // Warm the page cache and the analysis' working memory.
    for (const auto& file : files)
    {
        decodeOnly (file, formats, buffer);
        benchmark::DoNotOptimize (bk::Library::analyzeFile (file, formats));
    }

    for (auto _ : state)
    {
        for (int rep = 0; rep < 25; ++rep, ++repetition)
        {
            std::map<juce::String, double> decoding, decodingBuffered, analysing;
            const auto decodeAll = [&] {
                for (const auto& file : files)
                {
                    const auto start = bk::bench::threadCpuSeconds();
                    decodeOnly (file, formats, buffer);
                    decoding[file.getFileExtension().substring (1)] += bk::bench::threadCpuSeconds() - start;
                }
            };
            const auto decodeAllBuffered = [&] {
                for (const auto& file : files)
                {
                    const auto start = bk::bench::threadCpuSeconds();
                    decodeOnly (file, formats, buffer, true);
                    decodingBuffered[file.getFileExtension().substring (1)] += bk::bench::threadCpuSeconds() - start;
                }
            };
            const auto analyseAll = [&] {
                for (const auto& file : files)
                {
                    const auto start = bk::bench::threadCpuSeconds();
                    benchmark::DoNotOptimize (bk::Library::analyzeFile (file, formats));
                    analysing[file.getFileExtension().substring (1)] += bk::bench::threadCpuSeconds() - start;
                }
            };
            if (repetition % 2 == 0)
            {
                decodeAll();
                decodeAllBuffered();
                analyseAll();
            }
            else
            {
                analyseAll();
                decodeAllBuffered();
                decodeAll();
            }

            double d = 0.0, b = 0.0, a = 0.0;
            for (const auto& name : formatNames)
            {
                d += decoding[name];
                b += decodingBuffered[name];
                a += analysing[name];
                if (decoding[name] > 0.0)
                    ratios[name].push_back (analysing[name] / decoding[name]);
                if (decodingBuffered[name] > 0.0)
                    bufferedRatios[name].push_back (analysing[name] / decodingBuffered[name]);
                for (auto* fastest : { &fastestAnalysis, &fastestBuffered })
                {
                    const double took = fastest == &fastestAnalysis ? analysing[name] : decodingBuffered[name];
                    if (fastest->count (name) == 0 || took < (*fastest)[name])
                        (*fastest)[name] = took;
                }
            }
            ratios["all"].push_back (a / d);
            bufferedRatios["all"].push_back (a / b);
            decodeMs.push_back (d * 1e3);
            bufferedMs.push_back (b * 1e3);
            analysisMs.push_back (a * 1e3);
        }
    }

    putSpread (state, "ratio", spreadOf (bufferedRatios["all"]));
    putSpread (state, "ratio_unbuffered", spreadOf (ratios["all"]));
    for (const auto& name : formatNames)
    {
        putSpread (state, "ratio_" + name.toStdString(), spreadOf (bufferedRatios[name]));
        putSpread (state, "ratio_unbuffered_" + name.toStdString(), spreadOf (ratios[name]));
        if (fastestBuffered[name] > 0.0)
            state.counters["ratio_fastest_" + name.toStdString()] = fastestAnalysis[name] / fastestBuffered[name];
    }
    putSpread (state, "decode_ms", spreadOf (decodeMs));
    putSpread (state, "decode_buffered_ms", spreadOf (bufferedMs));
    putSpread (state, "analysis_ms", spreadOf (analysisMs));
    state.counters["files"] = files.size();
    state.counters["goal_ratio"] = 1.3;
}
BENCHMARK (BM_AnalysisAgainstDecode)->Unit (benchmark::kMillisecond)->Iterations (1);

// What the machine gives eight threads of plain arithmetic against one at
// this moment: the ceiling of any speed-up on a machine shared with other
// work. Throughput of 8 threads / throughput of 1 thread.
double machineParallelism()
{
    const auto unit = [] {
        double sum = 0.0;
        for (int i = 1; i < 20000000; ++i)
            sum += std::sqrt ((double) i);
        benchmark::DoNotOptimize (sum);
    };
    const auto timeThreads = [&] (int count) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < count; ++t)
            threads.emplace_back (unit);
        for (auto& t : threads)
            t.join();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };
    const double one = timeThreads (1);
    const double eight = timeThreads (8);
    return 8.0 * one / eight;
}

// A first scan of a folder of new files (listing, analysis of every file,
// filing and the index save) on one thread and on eight, in the same run
// and in alternating order, beside what the machine gives eight threads of
// plain arithmetic against one at the same moment (machine_8_vs_1: the
// ceiling on a shared machine). 2,000 files by default (about 4,400 seconds of audio),
// one in eight a loop; BK_BENCH_SCAN_FILES sets another count.
void BM_ScanThreads (benchmark::State& state)
{
    const int count = [] {
        const char* text = std::getenv ("BK_BENCH_SCAN_FILES");
        return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : 2000;
    }();
    const auto folder = benchRoot().getChildFile ("scan");
    static const auto files = makeLibrary (folder, count, 8, 23);

    std::vector<double> oneSeconds, eightSeconds, speedUps, ceilings;
    size_t filed = 0;
    const auto scanOnce = [&] (int workers) {
        bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml").deleteFile();
        bk::Library library;
        bk::Library::Scan scan (library, juce::StringArray (folder.getFullPathName()), nullptr, nullptr);
        scan.workers = workers;
        const auto start = std::chrono::steady_clock::now();
        scan.run(); // on this thread: the scan's own work without queueing it
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        filed = library.samples.size();
        return seconds;
    };

    int round = 0;
    for (auto _ : state)
    {
        for (int rep = 0; rep < 3; ++rep, ++round)
        {
            double one = 0.0, eight = 0.0;
            if (round % 2 == 0)
            {
                one = scanOnce (1);
                eight = scanOnce (8);
            }
            else
            {
                eight = scanOnce (8);
                one = scanOnce (1);
            }
            ceilings.push_back (machineParallelism());
            oneSeconds.push_back (one);
            eightSeconds.push_back (eight);
            speedUps.push_back (one / eight);
        }
    }
    if (filed != (size_t) files.size())
        state.SkipWithError ("the scan did not file every file");
    putSpread (state, "one_thread_s", spreadOf (oneSeconds));
    putSpread (state, "eight_threads_s", spreadOf (eightSeconds));
    putSpread (state, "speed_up", spreadOf (speedUps));
    putSpread (state, "machine_8_vs_1", spreadOf (ceilings));
    state.counters["files"] = files.size();
    state.counters["goal_speed_up"] = 4.0;
}
BENCHMARK (BM_ScanThreads)->Unit (benchmark::kMillisecond)->Iterations (1);

} // namespace

int main (int argc, char** argv)
{
    const int result = bk::bench::runWithPrivateHome (argc, argv, benchRoot().getChildFile ("home"));
    benchRoot().deleteRecursively();
    return result;
}
