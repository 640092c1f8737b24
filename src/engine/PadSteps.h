#pragma once

#include "engine/InlineSvf.h"
#include "engine/SynthDsp.h"

#include <juce_core/juce_core.h>

#include <cmath>

// The steps of a pad's sound after reading: filter, grit and punch. The pad
// voice (which the live pads, the offline pad render and the bounce play
// through) and MAKE IT's synthesized sound shape through them, over short
// stretches of at most maxStretch frames.
namespace bk::padsteps
{
constexpr int maxStretch = 64;

// Grit drives the sound into a soft clip: drive = 1 + 9 x grit, and the
// clip's output is scaled by 1 / tanh (drive) so that full scale stays at
// full scale. Off at grit 0.001 and below.
inline bool gritOn (float grit) noexcept { return grit > 0.001f; }
inline float gritDrive (float grit) noexcept { return 1.0f + 9.0f * grit; }

inline void gritBlock (float* left, float* right, int n, float drive, float norm) noexcept
{
    synthdsp::saturateBlock (left, n, drive, norm);
    synthdsp::saturateBlock (right, n, drive, norm);
}

// Punch shapes transients from a fast and a slow follower of the frame's
// level |left| + |right|: the gain is 1 + 2.5 x punch x (fast - slow) /
// (fast + slow), limited to 0.1..4. Off at |punch| 0.001 and below.
inline bool punchOn (float punch) noexcept { return std::abs (punch) > 0.001f; }

inline void punchBlock (float* left, float* right, int n, float punch, float& fastLevel, float& slowLevel,
                        float fastCoeff, float slowCoeff) noexcept
{
    jassert (n <= maxStretch);
    // The followers run two samples a step: the second follows from the
    // level before the first directly (f2 = f + c e1 + (c - c^2) e0 -
    // (2c - c^2) f), which halves the chain from step to step. The gain is
    // then worked out for the whole stretch at once.
    float fast[maxStretch], slow[maxStretch];
    float pf = fastLevel, ps = slowLevel;
    const float cf = fastCoeff, cs = slowCoeff;
    const float af = (float) ((double) cf - (double) cf * cf), bf = (float) (2.0 * cf - (double) cf * cf);
    const float as = (float) ((double) cs - (double) cs * cs), bs = (float) (2.0 * cs - (double) cs * cs);
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const float e0 = std::abs (left[i]) + std::abs (right[i]);
        const float e1 = std::abs (left[i + 1]) + std::abs (right[i + 1]);
        fast[i] = pf + (e0 - pf) * cf;
        slow[i] = ps + (e0 - ps) * cs;
        pf = pf + ((af * e0 + cf * e1) - bf * pf);
        ps = ps + ((as * e0 + cs * e1) - bs * ps);
        fast[i + 1] = pf;
        slow[i + 1] = ps;
    }
    for (; i < n; ++i)
    {
        const float e = std::abs (left[i]) + std::abs (right[i]);
        pf += (e - pf) * cf;
        ps += (e - ps) * cs;
        fast[i] = pf;
        slow[i] = ps;
    }
    fastLevel = pf;
    slowLevel = ps;

    const float amount = 2.5f * punch;
    for (i = 0; i < n; ++i)
    {
        float g = 1.0f + amount * (fast[i] - slow[i]) / (fast[i] + slow[i] + 0.0001f);
        g = g < 0.1f ? 0.1f : (g > 4.0f ? 4.0f : g);
        left[i] *= g;
        right[i] *= g;
    }
}

// The filter's cutoff for a pad's setting: 40..18000 Hz, and below the
// rate's Nyquist frequency, where the filter would turn unstable at low
// rates.
inline float filterCutoff (float hz, double sampleRate) noexcept
{
    const float cutoff = juce::jlimit (40.0f, 18000.0f, hz);
    return juce::jmin (cutoff, (float) (sampleRate * 0.49));
}

// The whole chain for one sound: what runs, and its constants, worked out
// once; the running state (filter, followers) belongs to the caller.
struct Chain
{
    // filterType 0 off, 1 low-pass, anything else high-pass.
    Chain (int filterType, float grit, float punchAmount, float fastCoeff, float slowCoeff) noexcept
        : useFilter (filterType != 0), lowPass (filterType == 1), useGrit (gritOn (grit)),
          usePunch (punchOn (punchAmount)), drive (gritDrive (grit)), driveNorm (1.0f / std::tanh (drive)),
          punch (punchAmount), punchFastCoeff (fastCoeff), punchSlowCoeff (slowCoeff)
    {
    }

    // One stretch of at most maxStretch frames, in place.
    void run (InlineSvf& filter, float& fastLevel, float& slowLevel, float* left, float* right, int n) const noexcept
    {
        if (useFilter)
        {
            if (lowPass)
                filter.run<true> (left, right, n);
            else
                filter.run<false> (left, right, n);
        }
        if (useGrit)
            gritBlock (left, right, n, drive, driveNorm);
        if (usePunch)
            punchBlock (left, right, n, punch, fastLevel, slowLevel, punchFastCoeff, punchSlowCoeff);
    }

    bool useFilter, lowPass, useGrit, usePunch;
    float drive, driveNorm, punch, punchFastCoeff, punchSlowCoeff;
};
} // namespace bk::padsteps
