#pragma once

// The headless host's demo, shared by the tool and the benchmark that renders
// it as the tool does: three drum sounds made here, an idea with pads on them,
// a two-bar beat, and the play head the tool renders with.

#include "model/IdeaState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace bk::demo
{
inline juce::AudioBuffer<float> makeKick (double rate)
{
    const int n = (int) (rate * 0.45);
    juce::AudioBuffer<float> b (2, n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double freq = 48.0 + 110.0 * std::exp (-t * 28.0);
        phase += juce::MathConstants<double>::twoPi * freq / rate;
        const double env = std::exp (-t * 7.0) * juce::jmin (1.0, t * 2000.0);
        const float v = (float) (0.6 * std::tanh (1.6 * std::sin (phase)) * env);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

inline juce::AudioBuffer<float> makeSnare (double rate)
{
    const int n = (int) (rate * 0.25);
    juce::AudioBuffer<float> b (2, n);
    juce::Random random (0x5eed);
    double phase = 0.0;
    float lowPassed = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        phase += juce::MathConstants<double>::twoPi * 185.0 / rate;
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        lowPassed += 0.6f * (noise - lowPassed);
        const double body = std::sin (phase) * std::exp (-t * 30.0);
        const double rattle = lowPassed * std::exp (-t * 16.0);
        const float v = (float) (0.35 * body + 0.4 * rattle) * (float) juce::jmin (1.0, t * 4000.0);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

inline juce::AudioBuffer<float> makeHat (double rate)
{
    const int n = (int) (rate * 0.08);
    juce::AudioBuffer<float> b (2, n);
    juce::Random random (0x4a7);
    float previous = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        const float highPassed = noise - previous; // first difference: a bright hiss
        previous = noise;
        const float v = 0.2f * highPassed * (float) std::exp (-t * 60.0);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// The idea "Demo": the kick, snare and hat on the first three pads of bank A.
inline IdeaState makeIdea (const juce::File& kick, const juce::File& snare, const juce::File& hat)
{
    IdeaState idea;
    idea.name = "Demo";
    const juce::File sounds[] = { kick, snare, hat };
    for (int p = 0; p < 3; ++p)
    {
        auto& layer = idea.crate.banks[0].pads[(size_t) p].layers[0];
        layer.path = sounds[p].getFullPathName();
        layer.name = sounds[p].getFileNameWithoutExtension();
    }
    return idea;
}

constexpr double beatBpm = 96.0;

// One note of the beat: its pad's MIDI note, its place in sixteenths from the
// start, its velocity; each note is held for half a sixteenth.
struct Hit
{
    int note;
    int sixteenth;
    float velocity;
};

// Two bars: kick on 1, the "and" of 2 and 3; snare on 2 and 4; hats on eighths.
inline std::vector<Hit> beat()
{
    std::vector<Hit> hits;
    for (int bar = 0; bar < 2; ++bar)
    {
        const int s = bar * 16;
        for (int k : { 0, 6, 8 })
            hits.push_back ({ 36, s + k, 1.0f });
        for (int k : { 4, 12 })
            hits.push_back ({ 37, s + k, 0.9f });
        for (int k = 0; k < 16; k += 2)
            hits.push_back ({ 38, s + k, k % 4 == 0 ? 0.8f : 0.55f });
    }
    return hits;
}

// The beat as the bytes of a Standard MIDI File of one track at the given
// tempo, in MIDI file format 0 or 1; empty if it could not be made.
inline juce::MemoryBlock beatMidiFile (double bpm, int midiFileFormat)
{
    constexpr int ticksPerQuarter = 960;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / bpm)), 0.0);
    for (const auto& h : beat())
    {
        const double at = h.sixteenth * (ticksPerQuarter / 4.0);
        track.addEvent (juce::MidiMessage::noteOn (1, h.note, h.velocity), at);
        track.addEvent (juce::MidiMessage::noteOff (1, h.note), at + ticksPerQuarter / 8.0);
    }
    track.updateMatchedPairs();
    track.sort();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (track);
    juce::MemoryOutputStream bytes;
    if (! midi.writeTo (bytes, midiFileFormat))
        return {};
    return bytes.getMemoryBlock();
}

// A host's play head that plays from the start at a fixed tempo in 4/4; the
// renderer moves `position` on after each block.
class FixedTempoPlayHead : public juce::AudioPlayHead
{
public:
    FixedTempoPlayHead (double bpmToReport, double rateToUse) : bpm (bpmToReport), rate (rateToUse) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / rate);
        info.setPpqPosition ((double) position / rate * bpm / 60.0);
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 position = 0;

private:
    double bpm;
    double rate;
};
} // namespace bk::demo
