// The analysis' FFT against JUCE's own engine: every bin bit for bit, so the
// features worked out of a spectrum never move.
#include "library/RealSpectrum.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace bk::test
{
namespace
{
// Copies the float's bytes into an integer so that comparisons see its exact bit pattern: 0.0f and
// -0.0f differ, and a NaN compares equal to one with the same bits.
[[maybe_unused]] std::uint32_t bitsOf (float x)
{
    std::uint32_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// A named generator: `sample` gets the index, the transform length and a random engine shared by
// all samples of one run.
struct Signal
{
    const char* name;
    std::function<float (int i, int n, std::mt19937& random)> sample;
};

// The signals reach the edges of float range: exact zeros, lone impulses, noise near 3e6 and near
// 1e-38 (down into subnormals), and alternating signed zeros.
[[maybe_unused]] const Signal signals[] = {
    { "silence", [] (int, int, std::mt19937&) { return 0.0f; } },
    { "impulse at 0", [] (int i, int, std::mt19937&) { return i == 0 ? 1.0f : 0.0f; } },
    { "impulse at 5", [] (int i, int, std::mt19937&) { return i == 5 ? -0.75f : 0.0f; } },
    { "white noise",
      [] (int, int, std::mt19937& random) { return std::uniform_real_distribution<float> (-1.0f, 1.0f) (random); } },
    { "loud noise",
      [] (int, int, std::mt19937& random) { return std::uniform_real_distribution<float> (-3.0e6f, 3.0e6f) (random); } },
    { "tiny noise",
      [] (int, int, std::mt19937& random) { return std::uniform_real_distribution<float> (-1.0e-38f, 1.0e-38f) (random); } },
    { "windowed sine",
      [] (int i, int n, std::mt19937&) {
          // A Hann window over the n samples around a sine of 61.3 cycles per window, so its
          // energy falls between bins.
          const double w = 0.5 - 0.5 * std::cos (6.283185307179586 * i / n);
          return (float) (0.8 * w * std::sin (6.283185307179586 * 61.3 * i / n));
      } },
    { "decaying kick",
      [] (int i, int, std::mt19937& random) {
          // Time in seconds at 44100 Hz: a 55 Hz tone decaying with a 50 ms time constant, plus
          // noise at 1 % level.
          const double t = i / 44100.0;
          return (float) (0.9 * std::exp (-t / 0.05) * std::sin (6.283185307179586 * 55.0 * t)
                          + 0.01 * std::uniform_real_distribution<float> (-1.0f, 1.0f) (random));
      } },
    { "dc and signed zeros", [] (int i, int, std::mt19937&) { return i % 3 == 0 ? 0.5f : (i % 3 == 1 ? -0.0f : 0.0f); } },
};

TEST (RealSpectrum, GivesJuceFftBinsBitForBit)
{
#if ((JUCE_MAC || JUCE_IOS) && JUCE_USE_VDSP_FRAMEWORK) || JUCE_DSP_USE_INTEL_MKL || JUCE_DSP_USE_SHARED_FFTW \
    || JUCE_DSP_USE_STATIC_FFTW
    // The bit-for-bit match is only checked against the built-in engine.
    GTEST_SKIP() << "juce::dsp::FFT uses a platform library here, not its built-in engine";
#else
    for (const int order : { 4, 6, 8, 10, 12 })
    {
        const int n = 1 << order;
        const RealSpectrum spectrum (order);
        juce::dsp::FFT reference (order);
        ASSERT_EQ (spectrum.size(), n);

        for (const auto& signal : signals)
        {
            // Seeded per signal and size, so every run draws the same noise; the same values go
            // into both transforms.
            std::mt19937 random (7u + (unsigned) order);
            // The reference transform works in place on 2n floats, writing n interleaved (re, im)
            // pairs; the upper half starts as zeros.
            std::vector<float> input ((size_t) n), juceData ((size_t) n * 2, 0.0f);
            for (int i = 0; i < n; ++i)
                input[(size_t) i] = juceData[(size_t) i] = signal.sample (i, n, random);
            // With false, every one of the n bins is filled, not just the non-negative
            // frequencies.
            reference.performRealOnlyForwardTransform (juceData.data(), false);

            // Starting at 1.0 makes a bin that `perform` leaves unwritten show up as a difference.
            std::vector<float> re ((size_t) n, 1.0f), im ((size_t) n, 1.0f);
            ASSERT_TRUE (spectrum.perform (input.data(), re.data(), im.data())) << signal.name;
            int differing = 0;
            for (int k = 0; k < n; ++k)
                if (bitsOf (re[(size_t) k]) != bitsOf (juceData[(size_t) (2 * k)])
                    || bitsOf (im[(size_t) k]) != bitsOf (juceData[(size_t) (2 * k + 1)]))
                    ++differing;
            EXPECT_EQ (differing, 0) << signal.name << ", size " << n;
        }
    }
#endif
}

TEST (RealSpectrum, RefusesInputItCannotMatch)
{
    const RealSpectrum spectrum (6);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 2.0e30f, -std::numeric_limits<float>::max() };
    for (const float value : bad)
    {
        std::vector<float> input (64, 0.25f), re (64, 7.0f), im (64, 7.0f);
        input[33] = value;
        EXPECT_FALSE (spectrum.perform (input.data(), re.data(), im.data())) << value;
        EXPECT_EQ (re[0], 7.0f) << "nothing is written for refused input";
    }
    // Sixty-four samples of 1.0e30 are accepted while one of 2.0e30 is refused, so refusal does
    // not follow the sum of the input.
    std::vector<float> edge (64, 1.0e30f), re (64), im (64);
    EXPECT_TRUE (spectrum.perform (edge.data(), re.data(), im.data()));
}
} // namespace
} // namespace bk::test
