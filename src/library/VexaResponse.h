#pragma once

#include "library/SearchFilters.h"
#include "base/Numbers.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace bk
{
// One oscillator layer of a sound synthesized from The Vexa's recipe.
struct SynthLayer
{
    int wave = 0;                 // 0 sine, 1 saw, 2 square, 3 triangle, 4 noise
    float freqStartHz = 440.0f;
    float freqEndHz = 440.0f;     // swept from the start frequency
    float gainDb = -3.0f;
    float attackMs = 1.0f;
    float decayMs = 300.0f;
    float fmRatio = 0.0f;         // modulator frequency / layer frequency
    float fmDepth = 0.0f;
    float noiseFilterHz = 9000.0f; // smoothing of the noise wave

    // The layer with every number held to its range; one that is not a
    // finite number takes the default above. An answer's layers are read
    // through this, and a hand-made answer's are rendered through it.
    SynthLayer withinRanges() const noexcept
    {
        const SynthLayer defaults;
        const auto held = [] (float value, float lo, float hi, float fallback) {
            return juce::jlimit (lo, hi, finiteOr (value, fallback));
        };
        SynthLayer out;
        out.wave = wave;
        out.freqStartHz = held (freqStartHz, 20.0f, 12000.0f, defaults.freqStartHz);
        out.freqEndHz = held (freqEndHz, 20.0f, 12000.0f, defaults.freqEndHz);
        out.gainDb = held (gainDb, -24.0f, 0.0f, defaults.gainDb);
        out.attackMs = held (attackMs, 0.0f, 2000.0f, defaults.attackMs);
        out.decayMs = held (decayMs, 10.0f, 6000.0f, defaults.decayMs);
        out.fmRatio = held (fmRatio, 0.0f, 12.0f, defaults.fmRatio);
        out.fmDepth = held (fmDepth, 0.0f, 10.0f, defaults.fmDepth);
        out.noiseFilterHz = held (noiseFilterHz, 200.0f, 18000.0f, defaults.noiseFilterHz);
        return out;
    }
};

// An answer of The Vexa, or the keyword answer made without it.
struct VexaResponse
{
    // The sound that library sounds are ranked against. Not clamped.
    struct Profile
    {
        float brightness01 = 0.5f; // 0 dark .. 1 bright
        float sub01 = 0.3f;        // share of sub-bass
        float short01 = 0.7f;      // 0 long .. 1 short
    };

    // Pad and channel settings for re-rendering library sounds.
    struct Recipe
    {
        // The second sound of a blend.
        struct Layer
        {
            juce::String category;  // empty: no blend
            float gainDb = -6.0f;   // -24..0
            float pitchSemi = 0.0f; // -24..24
        };

        float pitchSemi = 0.0f;     // -24..24
        float attackMs = 0.5f;      // 0..500
        float decayMs = 500.0f;     // 1..4000
        float releaseMs = 40.0f;    // 1..4000
        int filterType = 0;         // 0 off, 1 lowpass, 2 highpass
        float filterHz = 1000.0f;   // 40..18000
        float eqLowDb = 0.0f;       // -12..12
        float eqMidDb = 0.0f;       // -12..12
        float eqMidHz = 1000.0f;    // 200..8000
        float eqHighDb = 0.0f;      // -12..12
        float compThreshDb = 0.0f;  // -40..0
        float compRatio = 2.0f;     // 1..12
        float grit = 0.0f;          // 0..1
        bool reverse = false;
        Layer layer;
    };

    bool ok = false;       // the answer may be used
    bool online = false;   // the answer came from the proxy (false for every fallback)
    juce::String message;  // why a request fell back: "no_proxy" (none set), "offline" (not reachable or no
                           // answer in time), "bad_response" or the proxy's text
    SearchFilters filters;
    bool hasSynth = false; // at least one synth layer was read
    float durationMs = 500.0f;
    std::vector<SynthLayer> layers; // at most 3, in answer order

    // The sound's length held to its range; one that is not a finite number
    // takes the default. Read answers hold it; a hand-made one renders with it.
    float heldDurationMs() const noexcept { return juce::jlimit (30.0f, 8000.0f, finiteOr (durationMs, 500.0f)); }
    Profile profile;
    Recipe recipe;
};
} // namespace bk
