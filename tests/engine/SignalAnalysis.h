/*
 * Free functions measure rendered audio: pitch from an FFT peak or from zero crossings, level as
 * RMS and peak, and brightness as spectral centroid. The FFT-based ones zero-pad to 2^order
 * samples and apply a Hann window over only the samples actually present. They then run JUCE's
 * frequency-only transform in place, which needs a buffer twice the transform size. No state is
 * kept between calls.
 */
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

// Measurements on rendered audio for the engine tests.
namespace bk::test
{
// Frequency of the strongest spectral peak between loHz and hiHz, refined by
// parabolic interpolation over a Hann-windowed FFT of up to 2^order samples.
inline double peakFrequency (const float* x, int n, double sampleRate, double loHz = 20.0, double hiHz = 20000.0, int order = 16)
{
    const int size = 1 << order;
    std::vector<float> data ((size_t) size * 2, 0.0f);
    // Only the first 2^order samples are used. The window spans count, so count must be at least
    // 2.
    const int count = std::min (n, size);
    for (int i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (count - 1));
        data[(size_t) i] = (float) (x[i] * w);
    }
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    // With order 16 at 44100 Hz a bin is about 0.673 Hz. Starting at bin 1 and stopping two bins
    // below Nyquist keeps best-1 and best+1 inside the spectrum.
    const double binHz = sampleRate / size;
    const int lo = std::max (1, (int) (loHz / binHz));
    const int hi = std::min (size / 2 - 2, (int) (hiHz / binHz));
    int best = lo;
    for (int i = lo; i <= hi; ++i)
        if (data[(size_t) i] > data[(size_t) best])
            best = i;

    // A parabola through the log magnitudes of the peak and its two neighbours gives a fractional
    // bin offset; equal neighbours give offset 0. The tiny constant keeps log away from zero.
    const double a = std::log (data[(size_t) best - 1] + 1e-12);
    const double b = std::log (data[(size_t) best] + 1e-12);
    const double c = std::log (data[(size_t) best + 1] + 1e-12);
    const double denom = a - 2.0 * b + c;
    const double offset = std::abs (denom) > 1e-12 ? 0.5 * (a - c) / denom : 0.0;
    return (best + offset) * binHz;
}

// Magnitudes of a Hann-windowed FFT of 2^order samples (half spectrum).
inline std::vector<float> magnitudeSpectrum (const float* x, int n, int order)
{
    const int size = 1 << order;
    std::vector<float> data ((size_t) size * 2, 0.0f);
    const int count = std::min (n, size);
    for (int i = 0; i < count; ++i)
        data[(size_t) i] = (float) (x[i] * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (count - 1))));
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());
    // Only bins 0 to size/2-1 are kept, and bin k stands for k * sampleRate / 2^order Hz.
    data.resize ((size_t) size / 2);
    return data;
}

// Frequency by counting upward zero crossings, interpolated between samples.
inline double zeroCrossingFrequency (const float* x, int n, double sampleRate)
{
    // The first crossing only starts the count and each later one adds a whole period. Crossings
    // at 10, 110 and 210 samples at 44100 Hz give 2 * 44100 / 200 = 441 Hz. Fewer than two
    // crossings return 0.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < n; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation: with x[i-1] = -0.2 and x[i] = 0.6, the crossing lies a quarter
            // sample past i-1.
            const double t = (i - 1) + (double) -x[i - 1] / ((double) x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
}

inline double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    // Empty input returns 0 instead of dividing by zero.
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

inline float peak (const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

// Spectral centroid in Hz of a stretch of audio.
inline double spectralCentroid (const float* x, int n, double sampleRate, int order = 14)
{
    const auto mag = magnitudeSpectrum (x, n, order);
    double num = 0.0, den = 0.0;
    const double binHz = sampleRate / (1 << order);
    // Bin 0 (DC) is skipped. Silence makes the denominator zero, and the result is then 0.
    for (size_t i = 1; i < mag.size(); ++i)
    {
        num += i * binHz * mag[i];
        den += mag[i];
    }
    return den > 0.0 ? num / den : 0.0;
}
} // namespace bk::test
