/*
 * Implements the limiter declared in the header. prepare and the two setters store the rate,
 * ceiling and release time, and they derive the per-sample release coefficient and the hold
 * length. process runs a per-frame envelope, and that envelope and the hold counter persist across
 * blocks until reset or prepare clears them.
 */
#include "engine/PeakLimiter.h"

#include <cmath>

namespace bk
{
void PeakLimiter::prepare (double sampleRate) noexcept
{
    // A zero, negative or non-finite rate falls back to 44100.
    rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    updateCoefficients();
    reset();
}

void PeakLimiter::setCeilingDb (float db) noexcept
{
    if (! std::isfinite (db))
        db = 0.0f;
    // A non-finite value counts as 0 dB. The value is clamped to -60..0 dB and stored as linear
    // gain: -6 dB gives about 0.501.
    ceiling = std::pow (10.0f, juce::jlimit (-60.0f, 0.0f, db) / 20.0f);
}

void PeakLimiter::setReleaseMs (float ms) noexcept
{
    // A non-finite time is ignored and the previous release is kept. Coefficients are recomputed
    // only when the clamped value actually changes.
    if (! std::isfinite (ms))
        return;
    const float clamped = juce::jlimit (1.0f, 5000.0f, ms);
    if (clamped != releaseMs)
    {
        releaseMs = clamped;
        updateCoefficients();
    }
}

void PeakLimiter::updateCoefficients() noexcept
{
    // At 48000 Hz and 60 ms this is exp(-1/2880) ≈ 0.99965, so the envelope closes about 63% of
    // its gap to the current peak in 60 ms. The 5 ms hold is 240 samples.
    releaseCoeff = (float) std::exp (-1.0 / (rate * (double) releaseMs * 0.001));
    holdSamples = (int) std::lround (rate * (double) holdMs * 0.001);
}

void PeakLimiter::reset() noexcept
{
    envelope = 0.0f;
    holdLeft = 0;
}

void PeakLimiter::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Clamping the count to the buffer's length keeps the pointer version from reading past it.
    process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), juce::jmin (numSamples, buffer.getNumSamples()));
}

void PeakLimiter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Once NaN, the envelope would stay NaN through the update below, so it is cleared before the
    // block runs.
    if (! std::isfinite (envelope))
        reset();

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;
        bool finite = true;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float v = channels[ch][i];
            finite = finite && std::isfinite (v);
            peak = juce::jmax (peak, std::abs (v));
        }

        if (! finite)
        {
            // Nothing sensible to limit: this frame is silenced and the
            // envelope keeps its level.
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] = 0.0f;
            continue;
        }

        // A peak at or above the envelope sets it at once and restarts the hold. Below it, the
        // envelope stays put for holdSamples frames and then decays toward the current peak.
        if (peak >= envelope)
        {
            envelope = peak;
            holdLeft = holdSamples;
        }
        else if (holdLeft > 0)
        {
            --holdLeft;
        }
        else
        {
            envelope = peak + (envelope - peak) * releaseCoeff;
        }

        // Gain applies only above the ceiling: with a ceiling of 0.5 and an envelope of 0.8, g =
        // 0.625. The clamp pins the result to the ceiling exactly.
        if (envelope > ceiling)
        {
            const float g = ceiling / envelope;
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] = juce::jlimit (-ceiling, ceiling, channels[ch][i] * g);
        }
    }
}
} // namespace bk
