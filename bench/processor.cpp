// The processor's render callback with pads playing, as a host drives it:
// one block per iteration under the callback lock. Reported as items (audio
// frames) per second, so the real-time multiple is that figure divided by
// the sample rate.
#include "../tools/DemoKit.h"
#include "model/Documents.h"
#include "processor/BrakkonAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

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
// The headless host's demo as the tool renders it: a kick, a snare and a hat
// made as the tool makes them, on three pads of an idea applied to a fresh
// processor; a play head at 96 BPM; two bars of the beat and a second and
// the processor's tail after the last event, at 44.1 kHz in blocks of 512
// (the last one shorter); each render callback timed alone, as the tool
// times it. Every repetition builds its processor anew, as every run of the
// tool does. "x_realtime" is seconds of audio per second of render callback
// (goal: at least 400).
juce::File writeSound (const juce::File& dir, const juce::String& name, double rate, const juce::AudioBuffer<float>& audio)
{
    const auto file = dir.getChildFile (name + ".wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// Renders `events` (times in seconds, in order) through proc from sample 0
// to `total` with a play head, as the headless host does; returns the wall
// seconds spent in the render callback and adds its thread CPU seconds to
// cpuSeconds.
double renderLikeTheHost (BrakkonAudioProcessor& proc, const std::vector<juce::MidiMessage>& events, double rate,
                          int block, double bpm, juce::int64 total, double& cpuSeconds)
{
    bk::demo::FixedTempoPlayHead playHead (bpm, rate);
    proc.setPlayHead (&playHead);
    proc.setRateAndBufferSizeDetails (rate, block);
    proc.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    size_t next = 0;
    double seconds = 0.0;
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, total - pos);
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        midi.clear();
        while (next < events.size() && events[next].getTimeStamp() * rate < (double) (pos + n))
        {
            const auto at = (juce::int64) std::llround (events[next].getTimeStamp() * rate);
            midi.addEvent (events[next], (int) juce::jlimit ((juce::int64) 0, (juce::int64) n - 1, at - pos));
            ++next;
        }
        playHead.position = pos;
        const double c0 = bk::bench::threadCpuSeconds();
        const auto t0 = juce::Time::getHighResolutionTicks();
        {
            const juce::ScopedLock renderLock (proc.getCallbackLock());
            proc.processBlock (buffer, midi);
        }
        seconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0);
        cpuSeconds += bk::bench::threadCpuSeconds() - c0;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    proc.releaseResources();
    proc.setPlayHead (nullptr);
    return seconds;
}

void BM_HeadlessDemo (benchmark::State& state)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    constexpr double bpm = bk::demo::beatBpm;
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench", "", false);
    dir.createDirectory();

    const auto idea = bk::demo::makeIdea (writeSound (dir, "kick", rate, bk::demo::makeKick (rate)),
                                          writeSound (dir, "snare", rate, bk::demo::makeSnare (rate)),
                                          writeSound (dir, "hat", rate, bk::demo::makeHat (rate)));
    // The tool reads the idea back from its document.
    const auto document = dir.getChildFile ("demo.bkidea");
    bk::writeDocument (idea.toTree(), document);

    // The tool's beat.
    std::vector<juce::MidiMessage> events;
    const double sixteenth = 60.0 / bpm / 4.0;
    for (const auto& h : bk::demo::beat())
    {
        events.push_back (juce::MidiMessage::noteOn (1, h.note, h.velocity).withTimeStamp (h.sixteenth * sixteenth));
        events.push_back (juce::MidiMessage::noteOff (1, h.note).withTimeStamp ((h.sixteenth + 0.5) * sixteenth));
    }
    std::stable_sort (events.begin(), events.end(), [] (const juce::MidiMessage& a, const juce::MidiMessage& b)
                      { return a.getTimeStamp() < b.getTimeStamp(); });

    double audioSeconds = 0.0, renderSeconds = 0.0, cpuSeconds = 0.0;
    for (auto _ : state)
    {
        auto proc = std::make_unique<BrakkonAudioProcessor>();
        proc->applyIdea (bk::IdeaState::fromTree (bk::readDocument (document)));
        const auto total = (juce::int64) std::ceil ((events.back().getTimeStamp() + 1.0 + proc->getTailLengthSeconds()) * rate);
        const double seconds = renderLikeTheHost (*proc, events, rate, block, bpm, total, cpuSeconds);
        state.SetIterationTime (seconds);
        renderSeconds += seconds;
        audioSeconds += (double) total / rate;
    }
    state.counters["x_realtime"] = audioSeconds / renderSeconds;
    state.counters["x_realtime_cpu"] = audioSeconds / cpuSeconds;
    dir.deleteRecursively();
}
BENCHMARK (BM_HeadlessDemo)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);

int main (int argc, char** argv)
{
    // The processor writes its factory patches into the user's data folder:
    // point it at a private one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    const int result = bk::bench::runWithPrivateHome (argc, argv, home);
    home.deleteRecursively();
    return result;
}
