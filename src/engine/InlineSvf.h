#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace bk
{
// Two channels of the state-variable filter of
// juce::dsp::StateVariableTPTFilter (same cutoff and resonance law, same
// low-pass and high-pass outputs), written so that it inlines into the loops
// that run it. Each step adds to the two integrator states a sum worked out
// directly from the input and both states, which keeps the chain from one
// sample to the next short and loses nothing at low cutoffs: the results
// stay within float rounding of the filter's own.
struct InlineSvf
{
    float g = 0.0f, h = 0.0f, gr = 0.0f;
    // s1 += a1 x + b1 s1 + c1 s2, s2 += a2 x + b2 s1 + c2 s2
    float a1 = 0.0f, b1 = 0.0f, c1 = 0.0f, a2 = 0.0f, b2 = 0.0f, c2 = 0.0f;
    // Two steps at once: s1 += e11 s1 + e12 s2 + u1 x0 + a1 x1, and the same
    // for s2 with the second row.
    float e11 = 0.0f, e12 = 0.0f, e21 = 0.0f, e22 = 0.0f, u1 = 0.0f, u2 = 0.0f;
    float s1[2] {}, s2[2] {};

    // Coefficients for a cutoff and resonance at a rate, as the filter
    // computes them.
    void setup (double sampleRate, float cutoff, float resonance) noexcept
    {
        g = (float) std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
        const float r2 = (float) (1.0 / resonance);
        h = (float) (1.0 / (1.0 + r2 * g + g * g));
        gr = g + r2;

        // yHP = h (x - gr s1 - s2); s1 += 2 g yHP; s2 += 2 g (g yHP + s1)
        const double G = g, H = h, GR = gr;
        const double A1 = 2.0 * G * H, B1 = -2.0 * G * H * GR, C1 = -2.0 * G * H;
        const double A2 = 2.0 * G * G * H, B2 = 2.0 * G * (1.0 - G * H * GR), C2 = -2.0 * G * G * H;
        a1 = (float) A1;
        b1 = (float) B1;
        c1 = (float) C1;
        a2 = (float) A2;
        b2 = (float) B2;
        c2 = (float) C2;

        // With D the step's matrix: E = 2 D + D^2, u = (1 + D) a.
        e11 = (float) (2.0 * B1 + B1 * B1 + C1 * B2);
        e12 = (float) (2.0 * C1 + B1 * C1 + C1 * C2);
        e21 = (float) (2.0 * B2 + B2 * B1 + C2 * B2);
        e22 = (float) (2.0 * C2 + B2 * C1 + C2 * C2);
        u1 = (float) (A1 + B1 * A1 + C1 * A2);
        u2 = (float) (A2 + B2 * A1 + C2 * A2);
    }

    void reset() noexcept
    {
        s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
    }

    // Channel ch of one sample: the low-pass or the high-pass output.
    template <bool lowPass>
    float process (int ch, float x) noexcept
    {
        float& p = s1[ch];
        float& q = s2[ch];
        const float hp = h * (x - p * gr - q);
        const float np = (p + a1 * x) + (b1 * p + c1 * q);
        const float nq = (q + a2 * x) + (b2 * p + c2 * q);
        const float lp = 0.5f * (q + nq); // the low-pass output lies halfway
        p = np;
        q = nq;
        return lowPass ? lp : hp;
    }

    // n frames of two channels in place; the channels run side by side, two
    // frames a step.
    template <bool lowPass>
    void run (float* left, float* right, int n) noexcept
    {
#if defined(__SSE2__)
        runPacked<lowPass> (left, right, n);
#else
        runScalar<lowPass> (left, right, n);
#endif
    }

#if defined(__SSE2__)
    // The same steps with both channels' states in one register, { p left,
    // p right, q left, q right }: every sum is formed in the same order as in
    // runScalar, so the results are the same to the bit.
    template <bool lowPass>
    void runPacked (float* left, float* right, int n) noexcept
    {
        __m128 state = _mm_setr_ps (s1[0], s1[1], s2[0], s2[1]);
        const __m128 a = _mm_setr_ps (a1, a1, a2, a2);
        const __m128 own = _mm_setr_ps (b1, b1, c2, c2);   // p by p, q by q
        const __m128 other = _mm_setr_ps (c1, c1, b2, b2); // p by q, q by p
        const __m128 u = _mm_setr_ps (u1, u1, u2, u2);
        const __m128 own2 = _mm_setr_ps (e11, e11, e22, e22);
        const __m128 other2 = _mm_setr_ps (e12, e12, e21, e21);
        const __m128 half = _mm_set1_ps (0.5f);
        const __m128 hv = _mm_set1_ps (h);
        const __m128 grv = _mm_set1_ps (gr);

        int i = 0;
        for (; i + 2 <= n; i += 2)
        {
            double l, r;
            std::memcpy (&l, left + i, sizeof (l));
            std::memcpy (&r, right + i, sizeof (r));
            // { left i, right i, left i+1, right i+1 }
            const __m128 lr = _mm_unpacklo_ps (_mm_castpd_ps (_mm_set_sd (l)), _mm_castpd_ps (_mm_set_sd (r)));
            const __m128 x0 = _mm_movelh_ps (lr, lr);
            const __m128 x1 = _mm_movehl_ps (lr, lr);

            const __m128 swapped = _mm_shuffle_ps (state, state, _MM_SHUFFLE (1, 0, 3, 2));
            // The state after the first frame, for the outputs only.
            const __m128 first = _mm_add_ps (_mm_add_ps (state, _mm_mul_ps (a, x0)),
                                             _mm_add_ps (_mm_mul_ps (own, state), _mm_mul_ps (other, swapped)));
            const __m128 next = _mm_add_ps (_mm_add_ps (state, _mm_add_ps (_mm_mul_ps (u, x0), _mm_mul_ps (a, x1))),
                                            _mm_add_ps (_mm_mul_ps (own2, state), _mm_mul_ps (other2, swapped)));
            __m128 out;
            if (lowPass)
            {
                // q lanes: { ., ., left, right } of each frame.
                const __m128 o0 = _mm_mul_ps (half, _mm_add_ps (state, first));
                const __m128 o1 = _mm_mul_ps (half, _mm_add_ps (first, next));
                out = _mm_unpackhi_ps (o0, o1);
            }
            else
            {
                const __m128 firstSwapped = _mm_shuffle_ps (first, first, _MM_SHUFFLE (1, 0, 3, 2));
                const __m128 o0 = _mm_mul_ps (hv, _mm_sub_ps (_mm_sub_ps (x0, _mm_mul_ps (state, grv)), swapped));
                const __m128 o1 = _mm_mul_ps (hv, _mm_sub_ps (_mm_sub_ps (x1, _mm_mul_ps (first, grv)), firstSwapped));
                out = _mm_unpacklo_ps (o0, o1);
            }
            _mm_storel_pi (reinterpret_cast<__m64*> (left + i), out);
            _mm_storeh_pi (reinterpret_cast<__m64*> (right + i), out);
            state = next;
        }

        alignas (16) float st[4];
        _mm_store_ps (st, state);
        s1[0] = st[0];
        s1[1] = st[1];
        s2[0] = st[2];
        s2[1] = st[3];

        if (i < n)
        {
            left[i] = process<lowPass> (0, left[i]);
            right[i] = process<lowPass> (1, right[i]);
        }
    }
#endif

    // One channel after the other in plain arithmetic.
    template <bool lowPass>
    void runScalar (float* left, float* right, int n) noexcept
    {
        float l1 = s1[0], l2 = s2[0], r1 = s1[1], r2 = s2[1];

        const auto twoSteps = [this] (float* x, int i, float& p, float& q) noexcept
        {
            const float x0 = x[i], x1 = x[i + 1];
            // The state after the first frame, for the outputs only.
            const float p1 = (p + a1 * x0) + (b1 * p + c1 * q);
            const float q1 = (q + a2 * x0) + (b2 * p + c2 * q);
            const float p2 = (p + (u1 * x0 + a1 * x1)) + (e11 * p + e12 * q);
            const float q2 = (q + (u2 * x0 + a2 * x1)) + (e21 * p + e22 * q);
            if (lowPass)
            {
                x[i] = 0.5f * (q + q1);
                x[i + 1] = 0.5f * (q1 + q2);
            }
            else
            {
                x[i] = h * (x0 - p * gr - q);
                x[i + 1] = h * (x1 - p1 * gr - q1);
            }
            p = p2;
            q = q2;
        };

        int i = 0;
        for (; i + 2 <= n; i += 2)
        {
            twoSteps (left, i, l1, l2);
            twoSteps (right, i, r1, r2);
        }

        s1[0] = l1;
        s2[0] = l2;
        s1[1] = r1;
        s2[1] = r2;

        if (i < n)
        {
            left[i] = process<lowPass> (0, left[i]);
            right[i] = process<lowPass> (1, right[i]);
        }
    }
};

// A second-order section in transposed direct form II with coefficients
// { b0, b1, b2, a1, a2 }: the arithmetic of juce::dsp::IIR::Filter for a
// second-order filter.
struct InlineBiquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    void setCoefficients (const float* c) noexcept
    {
        b0 = c[0];
        b1 = c[1];
        b2 = c[2];
        a1 = c[3];
        a2 = c[4];
    }

    float process (float x) noexcept
    {
        const float y = (b0 * x) + z1;
        z1 = (b1 * x) - (a1 * y) + z2;
        z2 = (b2 * x) - (a2 * y);
        return y;
    }
};
} // namespace bk
