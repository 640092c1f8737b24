#pragma once

#include "engine/InlineSvf.h"
#include "engine/SynthDsp.h"
#include "model/Crate.h"
#include "model/RecordFields.h"

#include <juce_core/juce_core.h>

#include <cmath>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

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

// One stretch of punch with the followers stepped one frame at a time from
// `from` on; the frames before it are done.
inline void punchFrames (float* left, float* right, int from, int n, float amount, float& fastLevel,
                         float& slowLevel, float fastCoeff, float slowCoeff) noexcept
{
    float pf = fastLevel, ps = slowLevel;
    for (int i = from; i < n; ++i)
    {
        const float e = std::abs (left[i]) + std::abs (right[i]);
        pf += (e - pf) * fastCoeff;
        ps += (e - ps) * slowCoeff;
        float g = 1.0f + amount * (pf - ps) / (pf + ps + 0.0001f);
        g = g < 0.1f ? 0.1f : (g > 4.0f ? 4.0f : g);
        left[i] *= g;
        right[i] *= g;
    }
    fastLevel = pf;
    slowLevel = ps;
}

inline void punchBlock (float* left, float* right, int n, float punch, float& fastLevel, float& slowLevel,
                        float fastCoeff, float slowCoeff) noexcept
{
    jassert (n <= maxStretch);
    const float amount = 2.5f * punch;
    int i = 0;

#if defined(__SSE2__)
    // Four frames a step. Each follower is f' = k f + c e with k = 1 - c, so
    // the four levels of a step follow from the level before it and the four
    // frames' e directly (f + j = f - (1 - k^j) f + c sum k^(j-m) e_m): from
    // one step to the next the chain is short, and the gains of the four
    // frames are worked out side by side.
    struct Follower
    {
        __m128 k;    // 1 - k^j for j = 1..4
        __m128 w[4]; // lane j: c k^(j-m) for m <= j, else 0
    };
    const auto follower = [] (float c) noexcept
    {
        const double k = 1.0 - (double) c;
        const double powers[5] = { 1.0, k, k * k, k * k * k, k * k * k * k };
        Follower f;
        // 1 - k^j, worked out in double: a float k would lose the slow
        // follower's small coefficient to rounding.
        f.k = _mm_setr_ps ((float) (1.0 - powers[1]), (float) (1.0 - powers[2]), (float) (1.0 - powers[3]),
                           (float) (1.0 - powers[4]));
        for (int m = 0; m < 4; ++m)
        {
            float lanes[4];
            for (int j = 0; j < 4; ++j)
                lanes[j] = j >= m ? (float) ((double) c * powers[j - m]) : 0.0f;
            f.w[m] = _mm_loadu_ps (lanes);
        }
        return f;
    };
    const Follower fast = follower (fastCoeff), slow = follower (slowCoeff);
    const __m128 signBits = _mm_set1_ps (-0.0f);
    const __m128 one = _mm_set1_ps (1.0f), amountV = _mm_set1_ps (amount), floorV = _mm_set1_ps (0.0001f);
    const __m128 lowest = _mm_set1_ps (0.1f), highest = _mm_set1_ps (4.0f);
    __m128 pf = _mm_set1_ps (fastLevel), ps = _mm_set1_ps (slowLevel);

    for (; i + 4 <= n; i += 4)
    {
        const __m128 l = _mm_loadu_ps (left + i);
        const __m128 r = _mm_loadu_ps (right + i);
        const __m128 e = _mm_add_ps (_mm_andnot_ps (signBits, l), _mm_andnot_ps (signBits, r));
        const __m128 e0 = _mm_shuffle_ps (e, e, _MM_SHUFFLE (0, 0, 0, 0));
        const __m128 e1 = _mm_shuffle_ps (e, e, _MM_SHUFFLE (1, 1, 1, 1));
        const __m128 e2 = _mm_shuffle_ps (e, e, _MM_SHUFFLE (2, 2, 2, 2));
        const __m128 e3 = _mm_shuffle_ps (e, e, _MM_SHUFFLE (3, 3, 3, 3));
        const auto levels = [&] (const Follower& f, __m128 before) noexcept
        {
            const __m128 in = _mm_add_ps (_mm_add_ps (_mm_mul_ps (f.w[0], e0), _mm_mul_ps (f.w[1], e1)),
                                          _mm_add_ps (_mm_mul_ps (f.w[2], e2), _mm_mul_ps (f.w[3], e3)));
            return _mm_add_ps (before, _mm_sub_ps (in, _mm_mul_ps (f.k, before)));
        };
        const __m128 fl = levels (fast, pf);
        const __m128 sl = levels (slow, ps);
        pf = _mm_shuffle_ps (fl, fl, _MM_SHUFFLE (3, 3, 3, 3));
        ps = _mm_shuffle_ps (sl, sl, _MM_SHUFFLE (3, 3, 3, 3));

        __m128 g = _mm_add_ps (one, _mm_div_ps (_mm_mul_ps (amountV, _mm_sub_ps (fl, sl)), _mm_add_ps (_mm_add_ps (fl, sl), floorV)));
        g = _mm_min_ps (highest, _mm_max_ps (lowest, g));
        _mm_storeu_ps (left + i, _mm_mul_ps (l, g));
        _mm_storeu_ps (right + i, _mm_mul_ps (r, g));
    }
    fastLevel = _mm_cvtss_f32 (pf);
    slowLevel = _mm_cvtss_f32 (ps);
#endif

    punchFrames (left, right, i, n, amount, fastLevel, slowLevel, fastCoeff, slowCoeff);
}

// The filter's cutoff for a pad's setting: 40..18000 Hz, and below the
// rate's Nyquist frequency, where the filter would turn unstable at low
// rates.
inline float filterCutoff (float hz, double sampleRate) noexcept
{
    const float cutoff = fields::limit<&PadSettings::filterHz> (hz);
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
