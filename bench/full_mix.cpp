// The whole render callback with the full mix running: 16 channel strips with
// EQ and compressor, four sections with drive and reverb, master limiter, at
// 48 kHz in blocks of 512, idle and with 64 pad voices sounding; and the
// default (flat) mix with nothing playing. The counter "rt_fraction" is the
// share of real time one instance takes (0.01 = 1 %), "budget_pct" the same
// in percent of the block's 10.67 ms (goals: full mix idle 0.5, flat mix
// idle 0.2).
#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::File writeTone (const juce::File& dir)
{
    const auto file = dir.getChildFile ("tone.wav");
    juce::AudioBuffer<float> audio (2, (int) rate * 4);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.2f * (float) std::sin (0.02 * i + ch));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

bk::IdeaState fullMixIdea (const juce::String& tone)
{
    bk::IdeaState idea;
    for (auto& pad : idea.crate.banks[0].pads)
        for (auto& layer : pad.layers)
            layer.path = tone;
    for (auto& c : idea.mixer)
    {
        c.eqLow = 3.0f;
        c.eqMid = -3.0f;
        c.eqMidHz = 2500.0f;
        c.eqHigh = 2.0f;
        c.cThresh = -18.0f;
        c.cRatio = 4.0f;
        c.cMakeup = 4.0f;
    }
    for (auto& s : idea.sections)
    {
        s.eqLow = 2.0f;
        s.eqHigh = -1.5f;
        s.drive = 0.4f;
        s.space = 0.5f;
    }
    return idea;
}

// range(0): 1 to keep all 16 pads x 4 layers (64 voices) sounding, 0 idle;
// 2 idle with the default mix (every band flat, no drive, no reverb).
void BM_FullMix (benchmark::State& state)
{
    const bool playing = state.range (0) == 1;
    const bool flat = state.range (0) == 2;
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench", "", false);
    dir.createDirectory();
    const auto tone = writeTone (dir);

    BrakkonAudioProcessor proc;
    auto idea = fullMixIdea (tone.getFullPathName());
    if (flat)
    {
        idea.mixer = bk::IdeaState().mixer;
        idea.sections = bk::IdeaState().sections;
    }
    proc.applyIdea (idea);
    proc.loadAllPads (nullptr);
    proc.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer strike;
    for (int p = 0; p < 16; ++p)
        strike.addEvent (juce::MidiMessage::noteOn (1, 36 + p, (juce::uint8) 100), 0);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    int n = 0;
    double voices = 0.0;
    for (auto _ : state)
    {
        midi.clear();
        if (playing && n % 512 == 0)
            midi.addEvents (strike, 0, -1, 0);
        // A knob moves every block, as when the user drags one.
        if (! flat)
            bk::test::live (proc).idea.mixer[(size_t) (n % 16)].eqMid = -3.0f + (float) (n % 7);
        ++n;

        const juce::ScopedLock renderLock (proc.getCallbackLock());
        proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        int active = 0;
        for (const auto& v : bk::test::live (proc).engine.voices)
            active += v.active ? 1 : 0;
        voices += active;
    }

    const double audioSeconds = (double) state.iterations() * block / rate;
    state.counters["rt_fraction"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget_pct"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = state.iterations() > 0 ? voices / (double) state.iterations() : 0.0;
    dir.deleteRecursively();
}
} // namespace

BENCHMARK (BM_FullMix)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // The processor writes its factory patches into the user's data folder:
    // point it at a private one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    const int result = bk::bench::runWithPrivateHome (argc, argv, home);
    home.deleteRecursively();
    return result;
}
