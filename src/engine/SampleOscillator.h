#pragma once

#include "engine/SampleCache.h"
#include "model/SynthPatchState.h"

#include <optional>

namespace bk
{
// A sound sent to the synth, as every sender puts it on an oscillator.

// The oscillator a sound sent to index `oscillator` lands on: 0, 1 or 2 as
// asked, any other index (negative ones too) the last one, 3.
int sampleOscillatorSlot (int oscillator) noexcept;

// The root note a decoded sound gives a sample oscillator: its detected
// fundamental as a MIDI note with its fraction, or 60 when none is found.
// Any thread; reads at most 8192 frames.
float sampleRootNote (const LoadedSample& sound);

// Makes the oscillator a sample oscillator playing the file: wave SAMPLE,
// the path and display name, level 0.8 when it was silent (0.001 or less),
// and the root note. Without a root (the file did not decode) the
// oscillator keeps the root it had.
void loadSampleIntoOscillator (SynthOsc& osc, const juce::String& path, const juce::String& name,
                               std::optional<float> root);
} // namespace bk
