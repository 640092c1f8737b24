#pragma once

#include "model/SynthPatchState.h"

#include <juce_core/juce_core.h>

namespace bk::aipatch
{
// The longest patch name taken from an answer, in characters.
inline constexpr int maxNameLength = 64;

// True when The Vexa's answer to "synthpatch" can be applied: a JSON object
// (or an array, which counts as an object without keys) without "error".
bool isUsable (const juce::var& answer);

// Writes an answer into the patch. Every key is optional; a missing key
// takes its default, a present one is read whatever its type: numbers as
// doubles that are limited to their range before they become floats or
// integers (anything that is not a finite number takes the default), texts
// as their text form. The name falls back to the prompt and is cut to
// maxNameLength characters. The LFOs, tracking, modes, toggles, volume,
// channel, arpeggiator and the oscillators' sample settings are left alone.
void apply (const juce::var& answer, const juce::String& prompt, bk::SynthPatchState& patch);
} // namespace bk::aipatch
