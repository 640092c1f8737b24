#pragma once

#include "model/Numbers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Offline processing shared by pad renders and MAKE IT's synthesized sound.
// Everything runs at 44100 Hz over a whole buffer in one pass.
namespace bk::forgedsp
{
using bk::finiteOr;

// 10^(dB / 20), and 0 at or below -100 dB (or for a value that is no number).
float gainFromDb (float db) noexcept;

// Low shelf at 100 Hz (Q 0.707), peak at midHz limited to 200..8000 Hz
// (Q 0.8), high shelf at 8000 Hz (Q 0.707), in series over channels 0 and 1.
void applyEq (juce::AudioBuffer<float>& buffer, float lowDb, float midDb, float midHz, float highDb);

// A peak-detecting compressor over channels 0 and 1, then makeupDb of gain.
void applyCompressor (juce::AudioBuffer<float>& buffer, float thresholdDb, float ratio, float attackMs,
                      float releaseMs, float makeupDb);
} // namespace bk::forgedsp
