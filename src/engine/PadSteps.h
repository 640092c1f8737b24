#pragma once

#include "engine/SynthDsp.h"

#include <juce_core/juce_core.h>

#include <cmath>

// The per-sample steps of a pad's sound after its filter, shared by the live
// voice and the offline pad render so that a bounce sounds like the pad.
namespace bk::padsteps
{
// Grit drives the sound into a soft clip: drive = 1 + 9 x grit, and the
// clip's output is scaled by 1 / tanh (drive) so that full scale stays at
// full scale. Off at grit 0.001 and below.
inline bool gritOn (float grit) noexcept { return grit > 0.001f; }
inline float gritDrive (float grit) noexcept { return 1.0f + 9.0f * grit; }
inline float gritSample (float x, float drive, float norm) noexcept { return norm * synthdsp::saturate (drive * x); }

// Punch shapes transients from a fast and a slow follower of the frame's
// level |left| + |right|: the gain is 1 + 2.5 x punch x (fast - slow) /
// (fast + slow), limited to 0.1..4. Off at |punch| 0.001 and below.
inline bool punchOn (float punch) noexcept { return std::abs (punch) > 0.001f; }

inline float punchGain (float left, float right, float punch, float& fast, float& slow, float fastCoeff,
                        float slowCoeff) noexcept
{
    const float e = std::abs (left) + std::abs (right);
    fast += (e - fast) * fastCoeff;
    slow += (e - slow) * slowCoeff;
    return juce::jlimit (0.1f, 4.0f, 1.0f + 2.5f * punch * (fast - slow) / (fast + slow + 0.0001f));
}
} // namespace bk::padsteps
