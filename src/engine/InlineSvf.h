#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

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
        a1 = (float) (2.0 * G * H);
        b1 = (float) (-2.0 * G * H * GR);
        c1 = (float) (-2.0 * G * H);
        a2 = (float) (2.0 * G * G * H);
        b2 = (float) (2.0 * G * (1.0 - G * H * GR));
        c2 = (float) (-2.0 * G * G * H);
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

    // n frames of two channels in place; the channels run side by side.
    template <bool lowPass>
    void run (float* left, float* right, int n) noexcept
    {
        float l1 = s1[0], l2 = s2[0], r1 = s1[1], r2 = s2[1];

        for (int i = 0; i < n; ++i)
        {
            const float xl = left[i], xr = right[i];
            const float lHP = h * (xl - l1 * gr - l2);
            const float rHP = h * (xr - r1 * gr - r2);
            const float nl1 = (l1 + a1 * xl) + (b1 * l1 + c1 * l2);
            const float nl2 = (l2 + a2 * xl) + (b2 * l1 + c2 * l2);
            const float nr1 = (r1 + a1 * xr) + (b1 * r1 + c1 * r2);
            const float nr2 = (r2 + a2 * xr) + (b2 * r1 + c2 * r2);
            left[i] = lowPass ? 0.5f * (l2 + nl2) : lHP;
            right[i] = lowPass ? 0.5f * (r2 + nr2) : rHP;
            l1 = nl1;
            l2 = nl2;
            r1 = nr1;
            r2 = nr2;
        }

        s1[0] = l1;
        s2[0] = l2;
        s1[1] = r1;
        s2[1] = r2;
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
