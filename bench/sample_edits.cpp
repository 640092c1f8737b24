// The sample editor's destructive edits on a whole minute of stereo.
//
// STRETCH (linear varispeed) is held against sox's "speed" effect on the same
// file, run as its own process on a 32-bit float WAV with a null output
// (decode, resample, discard). Counter "vs_sox" is the CPU time of our
// stretch divided by sox's CPU time (user + system of the child) for the
// same ratio (below 1: faster than sox); CPU time, so other work on a busy
// machine does not count. The sox reference is skipped, with a note, when
// sox is not installed.
//
// PRINT FX runs the whole sound through a rack with every stage on; counter
// "x_realtime" is how many seconds of audio one second of work prints.

#include "BenchMain.h"
#include "FullRack.h"

#include "engine/SampleOps.h"
#include "model/SampleEditState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/resource.h>

namespace
{
constexpr double rate = 44100.0;
constexpr double seconds = 60.0;

const juce::AudioBuffer<float>& minute()
{
    static const juce::AudioBuffer<float> audio = []
    {
        const int frames = (int) (seconds * rate);
        juce::AudioBuffer<float> b (2, frames);
        juce::Random r (7);
        for (int i = 0; i < frames; ++i)
        {
            const float v = 0.3f * (float) std::sin (0.02 * i) + 0.05f * (r.nextFloat() - 0.5f);
            b.setSample (0, i, v);
            b.setSample (1, i, -0.8f * v);
        }
        return b;
    }();
    return audio;
}

juce::File minuteFile()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-minute", ".wav");
        auto stream = std::make_unique<juce::FileOutputStream> (f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (minute(), 0, minute().getNumSamples());
        }
        return f;
    }();
    return file;
}

bool haveSox()
{
    static const bool have = std::system ("command -v sox > /dev/null 2>&1") == 0;
    return have;
}

double childCpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_CHILDREN, &u);
    return (double) u.ru_utime.tv_sec + 1.0e-6 * (double) u.ru_utime.tv_usec
         + (double) u.ru_stime.tv_sec + 1.0e-6 * (double) u.ru_stime.tv_usec;
}

// CPU seconds sox takes for the same stretch: the best of three runs. 0 when
// sox is missing or fails.
double soxSeconds (double ratio)
{
    static std::map<double, double> known;
    if (auto it = known.find (ratio); it != known.end())
        return it->second;

    double best = 0.0;
    if (haveSox())
    {
        // sox's speed factor makes the sound shorter; our ratio makes it longer.
        const auto command = "sox -q \"" + minuteFile().getFullPathName() + "\" -n speed "
                           + juce::String (1.0 / ratio, 6) + " > /dev/null 2>&1";
        for (int run = 0; run < 3; ++run)
        {
            const double t0 = childCpuSeconds();
            if (std::system (command.toRawUTF8()) != 0)
                return known[ratio] = 0.0;
            const double t = childCpuSeconds() - t0;
            best = run == 0 ? t : std::min (best, t);
        }
    }
    return known[ratio] = best;
}

void BM_Stretch (benchmark::State& state)
{
    const double ratio = (double) state.range (0) / 100.0;
    const auto& src = minute();
    double spent = 0.0;
    for (auto _ : state)
    {
        const double t0 = bk::bench::threadCpuSeconds();
        auto out = bk::SampleOps::stretch (src, ratio);
        spent += bk::bench::threadCpuSeconds() - t0;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    const double ours = spent / (double) state.iterations();
    const double sox = soxSeconds (ratio);
    state.counters["ratio"] = ratio;
    state.counters["cpu_ms"] = ours * 1000.0;
    if (sox > 0.0)
    {
        state.counters["sox_ms"] = sox * 1000.0;
        state.counters["vs_sox"] = ours / sox;
    }
    else
    {
        state.SetLabel ("sox not installed: no reference");
    }
}
BENCHMARK (BM_Stretch)->Arg (75)->Arg (400)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_PrintFx (benchmark::State& state)
{
    bk::SampleEditState s;
    bk::bench::fullRack (s);
    const auto settings = bk::SampleRack::Settings::from (s);

    juce::AudioBuffer<float> work;
    double spent = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        work.makeCopyOf (minute());
        state.ResumeTiming();
        const double t0 = bk::bench::threadCpuSeconds();
        bk::SampleOps::printFx (work, rate, settings);
        spent += bk::bench::threadCpuSeconds() - t0;
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    // Seconds of audio printed per CPU second.
    state.counters["x_realtime"] = spent > 0.0 ? seconds * (double) state.iterations() / spent : 0.0;
}
BENCHMARK (BM_PrintFx)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "");
    const int result = bk::bench::runWithPrivateHome (argc, argv, home);
    if (minuteFile().existsAsFile())
        minuteFile().deleteFile();
    home.deleteRecursively();
    return result;
}
