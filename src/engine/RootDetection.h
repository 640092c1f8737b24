#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace bk
{
// The root-pitch estimate behind SoundForge::detectRootMidi, over any
// buffer: the mean of its first two channels (one channel counts as both)
// at the given rate. Returns a MIDI note number with a fraction, or -1.
float detectRootMidi (const juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace bk
