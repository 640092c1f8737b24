#pragma once

#include "base/Numbers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Offline helpers shared by pad renders and MAKE IT's synthesized sound. The
// channel strip they both run is the mixer's own (processThroughStrip).
namespace bk::forgedsp
{
using bk::finiteOr;

// 10^(dB / 20), and 0 at or below -100 dB (or for a value that is no number).
float gainFromDb (float db) noexcept;
} // namespace bk::forgedsp
