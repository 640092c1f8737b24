// The processor's render callback with pads playing, as a host drives it:
// one block per iteration under the callback lock. Reported as items (audio
// frames) per second, so the real-time multiple is that figure divided by
// the sample rate.
#include "processor/BrakkonAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cmath>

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

int main (int argc, char** argv)
{
    // The processor writes its factory patches into the user's data folder:
    // point it at a private one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    const int result = bk::bench::runWithPrivateHome (argc, argv, home);
    home.deleteRecursively();
    return result;
}
