// The processor's render callback with pads playing, as a host drives it:
// one block per iteration under the callback lock. Reported as items (audio
// frames) per second, so the real-time multiple is that figure divided by
// the sample rate.
#include "processor/BrakkonAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>

namespace
{
juce::File writeTone (const juce::File& dir)
{
    const auto file = dir.getChildFile ("tone.wav");
    juce::AudioBuffer<float> audio (2, 44100 * 2);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.3f * (float) std::sin (0.02 * i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// range(0): block size; range(1): pads struck per block (each with four layers).
void BM_ProcessBlockWithPads (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const int padsPerBlock = (int) state.range (1);
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench", "", false);
    dir.createDirectory();
    const auto tone = writeTone (dir);

    BrakkonAudioProcessor proc;
    bk::IdeaState idea;
    for (auto& pad : idea.crate.banks[0].pads)
        for (auto& layer : pad.layers)
            layer.path = tone.getFullPathName();
    idea.crate.banks[0].pads[1].filterType = 1;
    idea.crate.banks[0].pads[2].grit = 0.5f;
    idea.crate.banks[0].pads[3].punch = 0.5f;
    proc.applyIdea (idea);
    proc.prepareToPlay (48000.0, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer notes;
    for (int p = 0; p < padsPerBlock; ++p)
        notes.addEvent (juce::MidiMessage::noteOn (1, 36 + p, (juce::uint8) 100), 0);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    int n = 0;
    for (auto _ : state)
    {
        midi.clear();
        if (++n % 16 == 0)
            midi.addEvents (notes, 0, -1, 0);
        const juce::ScopedLock renderLock (proc.getCallbackLock());
        proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * block);
    dir.deleteRecursively();
}
} // namespace

BENCHMARK (BM_ProcessBlockWithPads)->Args ({ 64, 4 })->Args ({ 512, 4 })->Args ({ 512, 16 });

//==============================================================================
// The headless host's demo: a kick, a snare and a hat made here on three
// pads of a default idea, two bars of a beat at 96 BPM and a second of tail,
// at 44.1 kHz in blocks of 512, with the render callback timed alone as the
// host times it. "x_realtime" is seconds of audio per second of work (goal:
// at least 400).
juce::File writeDemoSound (const juce::File& dir, const juce::String& name, double seconds,
                           const std::function<float (double, int)>& fn)
{
    const auto file = dir.getChildFile (name + ".wav");
    juce::AudioBuffer<float> audio (2, (int) (44100.0 * seconds));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float v = fn (i / 44100.0, i);
        audio.setSample (0, i, v);
        audio.setSample (1, i, v);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 24, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

void BM_HeadlessDemo (benchmark::State& state)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    constexpr double bpm = 96.0;
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench", "", false);
    dir.createDirectory();

    juce::Random random (7);
    double phase = 0.0;
    const juce::File sounds[] = {
        writeDemoSound (dir, "kick", 0.45, [&phase] (double t, int)
                        {
                            phase += juce::MathConstants<double>::twoPi * (48.0 + 110.0 * std::exp (-t * 28.0)) / rate;
                            return (float) (0.6 * std::tanh (1.6 * std::sin (phase)) * std::exp (-t * 7.0) * juce::jmin (1.0, t * 2000.0));
                        }),
        writeDemoSound (dir, "snare", 0.25, [&random] (double t, int)
                        {
                            return (float) ((0.35 * std::sin (juce::MathConstants<double>::twoPi * 185.0 * t) * std::exp (-t * 30.0)
                                             + 0.4 * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-t * 16.0))
                                            * juce::jmin (1.0, t * 4000.0));
                        }),
        writeDemoSound (dir, "hat", 0.08, [&random] (double t, int)
                        { return 0.2f * (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-t * 60.0); }),
    };

    BrakkonAudioProcessor proc;
    bk::IdeaState idea;
    for (int p = 0; p < 3; ++p)
        idea.crate.banks[0].pads[(size_t) p].layers[0].path = sounds[p].getFullPathName();
    proc.applyIdea (idea);

    // Two bars: kick on 1, the "and" of 2 and 3; snare on 2 and 4; hats on eighths.
    juce::MidiMessageSequence beat;
    const double sixteenth = 60.0 / bpm / 4.0;
    auto hit = [&beat, sixteenth] (int note, int step, float velocity)
    {
        beat.addEvent (juce::MidiMessage::noteOn (1, note, velocity), step * sixteenth);
        beat.addEvent (juce::MidiMessage::noteOff (1, note), (step + 0.5) * sixteenth);
    };
    for (int bar = 0; bar < 2; ++bar)
    {
        for (int k : { 0, 6, 8 })
            hit (36, bar * 16 + k, 1.0f);
        for (int k : { 4, 12 })
            hit (37, bar * 16 + k, 0.9f);
        for (int k = 0; k < 16; k += 2)
            hit (38, bar * 16 + k, k % 4 == 0 ? 0.8f : 0.55f);
    }
    beat.sort();
    const auto total = (juce::int64) std::ceil ((beat.getEndTime() + 1.0 + proc.getTailLengthSeconds()) * rate);

    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    double audioSeconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        proc.prepareToPlay (rate, block);
        state.ResumeTiming();
        int next = 0;
        for (juce::int64 pos = 0; pos < total; pos += block)
        {
            midi.clear();
            while (next < beat.getNumEvents())
            {
                const auto& m = beat.getEventPointer (next)->message;
                const auto at = (juce::int64) std::llround (m.getTimeStamp() * rate);
                if (at >= pos + block)
                    break;
                midi.addEvent (m, (int) juce::jlimit ((juce::int64) 0, (juce::int64) block - 1, at - pos));
                ++next;
            }
            const juce::ScopedLock renderLock (proc.getCallbackLock());
            proc.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        audioSeconds += (double) total / rate;
    }
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    dir.deleteRecursively();
}
BENCHMARK (BM_HeadlessDemo)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // The processor writes its factory patches into the user's data folder:
    // point it at a private one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    const int result = bk::bench::runWithPrivateHome (argc, argv, home);
    home.deleteRecursively();
    return result;
}
