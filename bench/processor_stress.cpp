// A heavy idea through the whole render callback: sixteen pads of four
// layers, every layer its own sound (64 sounds of 2 to 4 seconds at 44.1
// and 48 kHz), every pad with a filter (low- or high-pass), grit and punch,
// its own tuning and envelope; a dense beat at 140 BPM struck on them from
// the host's MIDI (hats on most sixteenths, kicks, snares, claps, percussion
// and, every second or so each, the loop, the stab, the chop and the riser;
// velocities 70 to 127): every pad is struck again before its sounds end, so
// all 64 voices sound nearly all the time, and each hit fades the pad's
// earlier voices (retrigger) and takes over (steals) the oldest others. 12
// seconds at 48 kHz in blocks of 512 through processBlock with a play head,
// as a host drives it, the default mix.
//
// "x_realtime" is seconds of audio per second of the render callback's
// thread CPU time (goal: at least 30), min / median / max over the
// repetitions; "wall_x_realtime" the same by the wall clock. The anchor,
// timed in the same repetitions in turns with the processor, is 64
// juce::SamplerVoices through a juce::Synthesiser playing the same 64 sounds
// at the same pitches, struck by the same hits (one note per layer), with
// its own voice stealing: "anchor_x_realtime". "voices" is the mean number
// of pad voices sounding after each block, "anchor_voices" the anchor's.
#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"
#include "../tools/DemoKit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double seconds = 12.0;
constexpr double bpm = 140.0;
constexpr int pads = 16;
constexpr int layers = 4;

juce::File benchRoot()
{
    static const juce::File root = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("bk-bench-stress", "", false);
        dir.createDirectory();
        return dir;
    }();
    return root;
}

// What a pad of the kit is: its sounds' length and character, how often the
// beat strikes it, and its settings.
struct PadPart
{
    double minSeconds, maxSeconds; // the layers' lengths
    double toneHz;                 // the body's pitch (0: noise only)
    double decaySeconds;           // the sounds' own fall
    double strikeChance;           // per sixteenth
    int filterType;
    float filterHz, grit, punch;
    int pitch; // semitones
    float decayMs, sustain, releaseMs;
};

// Kicks, 808s, snares, claps, rims, hats, open hats, shakers, percussion,
// a loop, a chord stab, a vocal chop and a riser.
const PadPart kit[pads] = {
    { 2.0, 3.0, 55.0, 0.5, 0.22, 1, 4000.0f, 0.3f, 0.6f, 0, 900.0f, 0.5f, 120.0f },
    { 2.0, 3.0, 60.0, 0.4, 0.16, 1, 6000.0f, 0.2f, 0.7f, -2, 700.0f, 0.6f, 100.0f },
    { 3.0, 4.0, 42.0, 1.5, 0.16, 1, 900.0f, 0.5f, 0.3f, 0, 2500.0f, 0.8f, 300.0f },
    { 3.0, 4.0, 49.0, 1.5, 0.16, 1, 1200.0f, 0.45f, 0.3f, 3, 2500.0f, 0.8f, 300.0f },
    { 2.0, 3.0, 190.0, 0.25, 0.16, 2, 180.0f, 0.25f, 0.5f, 0, 600.0f, 0.4f, 150.0f },
    { 2.0, 3.0, 0.0, 0.2, 0.16, 2, 300.0f, 0.2f, 0.6f, 1, 500.0f, 0.4f, 120.0f },
    { 2.0, 3.0, 420.0, 0.1, 0.16, 1, 8000.0f, 0.15f, 0.8f, 0, 300.0f, 0.5f, 80.0f },
    { 2.0, 3.0, 0.0, 0.12, 0.16, 2, 1500.0f, 0.2f, 0.7f, 2, 300.0f, 0.5f, 80.0f },
    { 2.0, 3.0, 0.0, 0.05, 0.55, 2, 6000.0f, 0.15f, 0.5f, 0, 200.0f, 0.6f, 60.0f },
    { 2.0, 3.0, 0.0, 0.4, 0.16, 2, 5000.0f, 0.2f, 0.4f, 0, 1200.0f, 0.6f, 200.0f },
    { 2.0, 3.0, 0.0, 0.15, 0.2, 2, 3000.0f, 0.2f, 0.5f, 4, 400.0f, 0.6f, 100.0f },
    { 2.0, 3.0, 330.0, 0.3, 0.16, 1, 7000.0f, 0.3f, 0.6f, -3, 800.0f, 0.5f, 150.0f },
    { 3.5, 4.0, 110.0, 3.0, 0.16, 1, 9000.0f, 0.2f, 0.3f, 0, 3000.0f, 0.9f, 200.0f },
    { 2.5, 3.5, 262.0, 1.2, 0.16, 1, 5000.0f, 0.35f, 0.2f, 5, 2000.0f, 0.7f, 250.0f },
    { 2.0, 3.0, 523.0, 0.8, 0.16, 2, 400.0f, 0.25f, 0.4f, -5, 1500.0f, 0.7f, 200.0f },
    { 3.0, 4.0, 0.0, 2.5, 0.16, 2, 600.0f, 0.4f, 0.5f, 7, 3000.0f, 0.9f, 300.0f },
};

// Layer l of pad p: the pad's kind of sound with its own length, rate, tone
// and noise.
juce::File writeLayerSound (int p, int l)
{
    const auto& part = kit[p];
    std::mt19937 random ((unsigned) (100 + 4 * p + l));
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double fileRate = (p + l) % 2 == 0 ? 44100.0 : 48000.0;
    const double length = part.minSeconds + (part.maxSeconds - part.minSeconds) * unit (random);
    const double tone = part.toneHz * (1.0 + 0.02 * l);
    juce::AudioBuffer<float> audio (2, (int) (fileRate * length));
    double phase = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / fileRate;
        phase += juce::MathConstants<double>::twoPi * tone / fileRate;
        const double fall = std::exp (-t / part.decaySeconds);
        const double body = tone > 0.0 ? std::sin (phase) : 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            const double noise = unit (random) * 2.0 - 1.0;
            // A faint floor under every sound, as recordings have.
            audio.setSample (ch, i, (float) (fall * (0.6 * body + (tone > 0.0 ? 0.15 : 0.5) * noise) + 0.001 * noise));
        }
    }

    const auto file = benchRoot().getChildFile ("pad" + juce::String (p) + "_" + juce::String (l) + ".wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), fileRate, 2, l % 2 == 0 ? 24 : 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

struct Kit
{
    juce::File sounds[pads][layers];
    bk::IdeaState idea;
};

const Kit& stressKit()
{
    static const Kit made = [] {
        Kit k;
        for (int p = 0; p < pads; ++p)
        {
            auto& pad = k.idea.crate.banks[0].pads[(size_t) p];
            const auto& part = kit[p];
            for (int l = 0; l < layers; ++l)
            {
                k.sounds[p][l] = writeLayerSound (p, l);
                pad.layers[(size_t) l].path = k.sounds[p][l].getFullPathName();
                pad.layers[(size_t) l].gain = -3.0f * (float) l;
            }
            pad.filterType = part.filterType;
            pad.filterHz = part.filterHz;
            pad.grit = part.grit;
            pad.punch = part.punch;
            pad.pitch = (float) part.pitch;
            pad.attack = 1.0f;
            pad.decay = part.decayMs;
            pad.sustain = part.sustain;
            pad.release = part.releaseMs;
            pad.velToVol = 0.6f;
        }
        return k;
    }();
    return made;
}

// One hit: a pad struck at a time with a velocity.
struct Hit
{
    double time;
    int pad;
    juce::uint8 velocity;
};

// The beat: every sixteenth each pad is struck by its own chance, kicks
// always on the one, snares always on two and four.
std::vector<Hit> beat()
{
    std::mt19937 random (140);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double sixteenth = 60.0 / bpm / 4.0;
    std::vector<Hit> hits;
    for (int step = 0; step * sixteenth < seconds; ++step)
        for (int p = 0; p < pads; ++p)
        {
            const bool onBeat = (p == 0 && step % 16 == 0) || (p == 4 && step % 8 == 4);
            if (onBeat || unit (random) < kit[p].strikeChance)
                hits.push_back ({ step * sixteenth, p, (juce::uint8) (70 + (int) (57.0 * unit (random))) });
        }
    return hits;
}

using bk::bench::putSpread;
using bk::bench::spreadOf;

// The hits that fall into block [from, from + n) as note-ons at their
// offsets: `notesOf` adds the notes one hit sends. No note-offs: the pads
// are not gated, so a pad's note-off stops nothing.
template <typename NotesOf>
void hitsOfBlock (const std::vector<Hit>& hits, size_t& next, juce::int64 from, int n, juce::MidiBuffer& midi,
                  NotesOf&& notesOf)
{
    midi.clear();
    while (next < hits.size() && hits[next].time * rate < (double) (from + n))
    {
        const auto& hit = hits[next++];
        const auto at = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n - 1, (juce::int64) std::llround (hit.time * rate) - from);
        notesOf (hit, [&] (int note) { midi.addEvent (juce::MidiMessage::noteOn (1, note, hit.velocity), at); });
    }
}

// The anchor: 64 SamplerVoices; layer l of pad p is a sound of its own on
// note 20 + 4p + l, whose root note is set so that it plays at the pad's
// pitch; 4 ms of release, the pads' retrigger fade.
struct SamplerAnchor
{
    SamplerAnchor()
    {
        const auto& k = stressKit();
        juce::WavAudioFormat wav;
        for (int p = 0; p < pads; ++p)
            for (int l = 0; l < layers; ++l)
            {
                std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (k.sounds[p][l].createInputStream().release(), true));
                const int note = noteOf (p, l);
                juce::BigInteger notes;
                notes.setBit (note);
                synth.addSound (new juce::SamplerSound ("layer", *reader, notes, note - kit[p].pitch, 0.001, 0.004, 10.0));
            }
        for (int i = 0; i < pads * layers; ++i)
            synth.addVoice (new juce::SamplerVoice());
        synth.setNoteStealingEnabled (true);
        synth.setCurrentPlaybackSampleRate (rate);
    }

    static int noteOf (int p, int l) { return 20 + 4 * p + l; }

    juce::Synthesiser synth;
};
} // namespace

void BM_StressIdea (benchmark::State& state)
{
    const auto& k = stressKit();
    const auto hits = beat();
    const auto total = (juce::int64) (seconds * rate);

    BrakkonAudioProcessor proc;
    proc.applyIdea (k.idea);
    bk::demo::FixedTempoPlayHead playHead (bpm, rate);
    proc.setPlayHead (&playHead);
    proc.setRateAndBufferSizeDetails (rate, block);
    proc.prepareToPlay (rate, block);
    const auto& ctrlMap = k.idea.ctrlMap;

    SamplerAnchor anchor;

    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), block);
    juce::AudioBuffer<float> anchorBuffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    std::vector<double> xRealtime, wallXRealtime, anchorXRealtime, ratios;
    double voiceSum = 0.0, anchorVoiceSum = 0.0;
    juce::int64 voiceBlocks = 0, anchorBlocks = 0;

    const auto renderProcessor = [&] (double& cpu, double& wall) {
        size_t next = 0;
        for (juce::int64 pos = 0; pos < total; pos += block)
        {
            const int n = (int) juce::jmin ((juce::int64) block, total - pos);
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            hitsOfBlock (hits, next, pos, n, midi, [&] (const Hit& hit, auto&& add) { add (ctrlMap[(size_t) hit.pad]); });
            playHead.position = pos;
            const double c0 = bk::bench::threadCpuSeconds();
            const auto t0 = juce::Time::getHighResolutionTicks();
            {
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                proc.processBlock (buffer, midi);
            }
            wall += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0);
            cpu += bk::bench::threadCpuSeconds() - c0;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));

            int sounding = 0;
            for (const auto& v : bk::test::ProcessorInternals::live (proc).engine.voices)
                sounding += v.active ? 1 : 0;
            voiceSum += sounding;
            ++voiceBlocks;
        }
    };

    const auto renderAnchor = [&] (double& cpu) {
        size_t next = 0;
        for (juce::int64 pos = 0; pos < total; pos += block)
        {
            const int n = (int) juce::jmin ((juce::int64) block, total - pos);
            hitsOfBlock (hits, next, pos, n, midi, [&] (const Hit& hit, auto&& add) {
                for (int l = 0; l < layers; ++l)
                    add (SamplerAnchor::noteOf (hit.pad, l));
            });
            const double c0 = bk::bench::threadCpuSeconds();
            anchorBuffer.clear (0, n);
            anchor.synth.renderNextBlock (anchorBuffer, midi, 0, n);
            cpu += bk::bench::threadCpuSeconds() - c0;
            benchmark::DoNotOptimize (anchorBuffer.getReadPointer (0));

            for (int i = 0; i < anchor.synth.getNumVoices(); ++i)
                anchorVoiceSum += anchor.synth.getVoice (i)->isVoiceActive() ? 1 : 0;
            ++anchorBlocks;
        }
    };

    int repetition = 0;
    for (auto _ : state)
    {
        double cpu = 0.0, wall = 0.0, anchorCpu = 0.0;
        if (repetition++ % 2 == 0)
        {
            renderProcessor (cpu, wall);
            renderAnchor (anchorCpu);
        }
        else
        {
            renderAnchor (anchorCpu);
            renderProcessor (cpu, wall);
        }
        state.SetIterationTime (wall);
        xRealtime.push_back (seconds / cpu);
        wallXRealtime.push_back (seconds / wall);
        anchorXRealtime.push_back (seconds / anchorCpu);
        ratios.push_back (cpu / anchorCpu);
    }
    proc.releaseResources();
    proc.setPlayHead (nullptr);

    putSpread (state, "x_realtime", spreadOf (xRealtime));
    putSpread (state, "wall_x_realtime", spreadOf (wallXRealtime));
    putSpread (state, "anchor_x_realtime", spreadOf (anchorXRealtime));
    putSpread (state, "processor_x_anchor", spreadOf (ratios));
    state.counters["voices"] = voiceBlocks > 0 ? voiceSum / (double) voiceBlocks : 0.0;
    state.counters["anchor_voices"] = anchorBlocks > 0 ? anchorVoiceSum / (double) anchorBlocks : 0.0;
    state.counters["hits_per_s"] = (double) hits.size() / seconds;
    state.counters["goal_x_realtime"] = 30.0;
}
BENCHMARK (BM_StressIdea)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (9);

int main (int argc, char** argv)
{
    // The processor writes its factory patches into the user's data folder:
    // point it at a private one.
    const int result = bk::bench::runWithPrivateHome (argc, argv, benchRoot().getChildFile ("home"));
    benchRoot().deleteRecursively();
    return result;
}
