/*
 * Estimates a sample's root pitch from a single FFT of its opening. The first two channels are
 * averaged and Hann-windowed over up to 8192 frames after a short skip, and the strongest bin
 * between about 30 Hz and 2000 Hz is found. That bin may move an octave down, is refined by
 * parabolic interpolation and is converted to a MIDI note. Each failure returns -1.
 */
#include "engine/RootDetection.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace bk
{
namespace
{
    constexpr int fftOrder = 13;
    constexpr int fftSize = 1 << fftOrder;   // 8192 points
    constexpr int minFrames = 2048;
    constexpr double skipSeconds = 0.01;     // the attack is skipped when there is room
    constexpr float minPeakMagnitude = 1.0e-4f;
    constexpr float octaveDownShare = 0.35f;
    constexpr double minCurvature = 1.0e-9;
    constexpr double lowestHz = 25.0;
    constexpr double highestHz = 2200.0;
} // namespace

float detectRootMidi (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int n = audio.getNumSamples();

    if (n < minFrames || audio.getNumChannels() < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return -1.0f;

    // Search band: the bins of 30 Hz and 2000 Hz.
    const int lo = juce::jmax (1, (int) (30.0 * fftSize / sampleRate));
    // At 48 kHz the band is lo = 5 and hi = 341, from 30×8192/48000 = 5.12 and 2000×8192/48000 =
    // 341.3. The cap of fftSize/2 - 2 keeps bin k + 1 inside the spectrum.
    const int hi = juce::jmin (fftSize / 2 - 2, (int) (2000.0 * fftSize / sampleRate));

    if (lo > hi)
        return -1.0f;

    // At 48 kHz, 480 frames are skipped, but never more than n - fftSize, so a full 8192 frames
    // fits whenever the buffer has them. A 5000-frame buffer starts at 0 and uses all 5000 frames.
    const int start = juce::jmin ((int) (sampleRate * skipSeconds), juce::jmax (n, fftSize) - fftSize);
    const int count = juce::jmin (n - start, fftSize);

    const float* left = audio.getReadPointer (0) + start;
    const float* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0) + start;

    // The real-only transform works in place and writes interleaved real and imaginary pairs,
    // hence twice fftSize. Frames past count stay zero as padding.
    std::vector<float> data ((size_t) fftSize * 2, 0.0f);

    for (int i = 0; i < count; ++i)
    {
        // The Hann window spans count frames, not fftSize, so a short buffer is still tapered at
        // its own end.
        const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / count);
        data[(size_t) i] = (float) ((left[i] + right[i]) * 0.5f * window);
    }

    juce::dsp::FFT fft (fftOrder);
    fft.performRealOnlyForwardTransform (data.data(), false);

    auto magnitude = [&data] (int k)
    {
        const float re = data[(size_t) (2 * k)];
        const float im = data[(size_t) (2 * k + 1)];
        return std::sqrt (re * re + im * im);
    };

    int k = 0;
    float peak = 0.0f;

    for (int bin = lo; bin <= hi; ++bin)
    {
        const float m = magnitude (bin);

        if (m > peak)
        {
            peak = m;
            k = bin;
        }
    }

    // k stays 0 only when no bin in the band rose above zero.
    if (k == 0 || peak <= minPeakMagnitude)
        return -1.0f;

    // A strong bin an octave below the peak is the fundamental under a
    // louder second harmonic. Checked once only.
    const int half = k / 2;

    // For example, a peak at bin 200 is replaced by bin 100 when bin 100 exceeds 0.35 of the
    // peak's magnitude.
    if (half >= lo && magnitude (half) > octaveDownShare * peak)
        k = half;

    double position = k;

    if (k >= 2 && k <= fftSize / 2 - 2)
    {
        const double a = magnitude (k - 1), b = magnitude (k), c = magnitude (k + 1);
        const double d = a - 2.0 * b + c;
        // This is the vertex of the parabola through the three magnitudes. With a = 1, b = 3 and c
        // = 2, d = -3 and the offset is +1/6 bin. A near-flat top (|d| ≤ 1e-9) keeps the whole
        // bin.
        position += std::abs (d) <= minCurvature ? 0.0 : 0.5 * (a - c) / d;
    }

    // At 48 kHz, bin 100 is 48000 × 100 / 8192 ≈ 585.9 Hz.
    const double f = sampleRate * position / fftSize;

    if (f < lowestHz || f > highestHz)
        return -1.0f;

    // 440 Hz maps to 69.0 and 220 Hz to 57.0, with fractions between notes kept.
    return (float) (69.0 + 12.0 * std::log2 (f / 440.0));
}
} // namespace bk
