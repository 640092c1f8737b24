#pragma once

#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include <cmath>

// How loud a synth or 808 patch plays: one note at a fixed velocity, held and
// then released, rendered through the patch's own engine. The patch volume is
// the last stage of both engines, so both figures move one for one with it in
// dB; the factory patches are levelled with these figures.
namespace bk::patchlevel
{
constexpr double sampleRate = 48000.0;
constexpr float velocity = 0.8f;
constexpr int synthNote = 60;
constexpr int subNote = 36;
constexpr double holdSeconds = 1.5;
constexpr double tailSeconds = 1.5;

// Loudness is the highest RMS (both channels together) over any window of
// this length, hopped by a quarter of it: a pluck and a pad compare by how
// loud they sound while they sound, not by how long they last.
constexpr double loudnessWindowSeconds = 0.4;

struct Level
{
    float peak = 0.0f;     // largest absolute sample on either channel
    float loudness = 0.0f; // as above, linear RMS
};

// Renders the patch with its own volume and measures it. The engines start
// voices at random phases and add random noise; the seed fixes that draw.
Level measure (const SynthPatchState& patch, juce::int64 seed);
Level measure (const SubPatchState& patch, juce::int64 seed);

inline float toDb (float gain) { return gain > 0.0f ? 20.0f * std::log10 (gain) : -200.0f; }
} // namespace bk::patchlevel
