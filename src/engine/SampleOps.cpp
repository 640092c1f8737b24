/*
 * Implements the sample editor's edits as free-standing buffer functions. Most start from a
 * two-channel working copy made through trimKeep and, where a range is involved, clip it with
 * limitRange before changing only the copy. cut and stretch build a new buffer of the new length
 * instead. printFx is the one function that edits its argument in place, running it through a
 * fresh SampleRack. sameAudio compares buffers bit for bit.
 */
#include "engine/SampleOps.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace bk
{
namespace
{
// A cut that would leave fewer samples than this returns a copy, and stretchedLength never returns
// fewer.
constexpr int shortestSound = 16;
constexpr int spliceGuard = 8;    // a side of 8 samples or fewer is not smoothed
constexpr int spliceLongest = 96; // samples smoothed each side at most
constexpr float spliceDip = 0.75f; // the splice itself sits at 1 - 0.75 = 0.25

struct Range
{
    int start = 0;
    int end = 0;
    int length() const noexcept { return end - start; }
};

// start limited to 0..n, end to start..n.
Range limitRange (int start, int end, int n) noexcept
{
    Range r;
    r.start = juce::jlimit (0, n, start);
    r.end = juce::jlimit (r.start, n, end);
    return r;
}

// A working copy of the whole sound, always two channels.
juce::AudioBuffer<float> wholeCopy (const juce::AudioBuffer<float>& src)
{
    return SampleOps::trimKeep (src, 0, src.getNumSamples());
}

// Channel c of src, channel 0 standing in for a missing right channel.
const float* channelOf (const juce::AudioBuffer<float>& src, int c) noexcept
{
    return src.getReadPointer (juce::jmin (c, src.getNumChannels() - 1));
}

// An empty range is widened to the whole buffer. For len 4 rising, the gains are 0, 0.25, 0.5 and
// 0.75, so the last faded sample never reaches full gain; falling, they are 1, 0.75, 0.5 and 0.25.
void fade (juce::AudioBuffer<float>& out, Range range, bool rising)
{
    // A cleared buffer is already silent, so scaling it would change nothing.
    if (out.hasBeenCleared())
        return;
    if (range.length() <= 0)
        range = { 0, out.getNumSamples() };
    const int len = range.length();
    if (len <= 0)
        return;

    for (int c = 0; c < 2; ++c)
    {
        float* x = out.getWritePointer (c);
        for (int k = 0; k < len; ++k)
        {
            // In double: a gain summed step by step in float drifts (a 60 s
            // fade-out would end at -0.021 instead of 1/len).
            const double g = rising ? (double) k / len : 1.0 - (double) k / len;
            x[range.start + k] = (float) (x[range.start + k] * g);
        }
    }
}
} // namespace

juce::AudioBuffer<float> SampleOps::trimKeep (const juce::AudioBuffer<float>& src, int start, int end)
{
    const int n = src.getNumSamples();
    const int s = juce::jlimit (0, n, start);
    // With n 100, start 40 and end 30, s is 40 and e is 41, keeping one sample. With start 100, e
    // is min(101, 100), giving a length of 0.
    const int e = s < end ? juce::jmin (end, n) : juce::jmin (s + 1, n);
    const int len = juce::jmax (0, e - s);

    juce::AudioBuffer<float> out (2, len);
    if (len == 0)
        return out;
    // A source with no channels would make channelOf ask for channel -1, so this case gives
    // silence instead.
    if (src.getNumChannels() == 0 || src.hasBeenCleared())
    {
        out.clear();
        return out;
    }
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, channelOf (src, c) + s, len);
    return out;
}

juce::AudioBuffer<float> SampleOps::cut (const juce::AudioBuffer<float>& src, int start, int end)
{
    const int n = src.getNumSamples();
    const auto r = limitRange (start, end, n);
    // m is the length that remains. With n 20, cutting [2, 10) leaves 12, which is under 16, so
    // the sound comes back unchanged.
    const int m = n - r.length();
    if (m < shortestSound)
        return wholeCopy (src);

    juce::AudioBuffer<float> out (2, m);
    if (src.getNumChannels() == 0 || src.hasBeenCleared())
    {
        out.clear();
        return out;
    }
    for (int c = 0; c < 2; ++c)
    {
        const float* x = channelOf (src, c);
        if (r.start > 0)
            out.copyFrom (c, 0, x, r.start);
        if (n > r.end)
            out.copyFrom (c, r.start, x + r.end, n - r.end);
    }

    // The splice dips to a quarter and comes back, so the two edges meet
    // without a click.
    const int s = r.start;
    // s samples lie before the splice and m - s after it. With s 50 and m 1000, b and len are both
    // 50: the side before falls from 1 to about 0.265, and the side after rises from 0.25 to about
    // 0.985.
    const int b = juce::jmin (s, m - s);
    if (s > 0 && b > spliceGuard)
    {
        const int len = juce::jmin (b, spliceLongest);
        for (int c = 0; c < 2; ++c)
        {
            float* x = out.getWritePointer (c);
            for (int k = 0; k < len; ++k)
            {
                const double step = (double) spliceDip * k / len;
                x[s - len + k] = (float) (x[s - len + k] * (1.0 - step));
                x[s + k] = (float) (x[s + k] * (1.0 - spliceDip + step));
            }
        }
    }
    return out;
}

juce::AudioBuffer<float> SampleOps::fadeIn (const juce::AudioBuffer<float>& src, int start, int end)
{
    auto out = wholeCopy (src);
    fade (out, limitRange (start, end, out.getNumSamples()), true);
    return out;
}

juce::AudioBuffer<float> SampleOps::fadeOut (const juce::AudioBuffer<float>& src, int start, int end)
{
    auto out = wholeCopy (src);
    fade (out, limitRange (start, end, out.getNumSamples()), false);
    return out;
}

float SampleOps::peakOf (const juce::AudioBuffer<float>& src)
{
    const int n = src.getNumSamples();
    if (src.hasBeenCleared() || n == 0)
        return 0.0f;
    float peak = 0.0f;
    for (int c = 0; c < juce::jmin (2, src.getNumChannels()); ++c)
        peak = juce::jmax (peak, src.getMagnitude (c, 0, n));
    return peak;
}

juce::AudioBuffer<float> SampleOps::normalize (const juce::AudioBuffer<float>& src)
{
    auto out = wholeCopy (src);
    const float peak = peakOf (out);
    // A non-finite peak would turn the gain into 0 or NaN, so such a sound is left as it is.
    if (peak > silentPeak && std::isfinite (peak))
        out.applyGain (normTarget / peak);
    return out;
}

juce::AudioBuffer<float> SampleOps::reverse (const juce::AudioBuffer<float>& src)
{
    auto out = wholeCopy (src);
    // Reversing a cleared buffer would still give silence, so it is skipped.
    if (! out.hasBeenCleared())
        out.reverse (0, out.getNumSamples());
    return out;
}

juce::AudioBuffer<float> SampleOps::silence (const juce::AudioBuffer<float>& src, int start, int end)
{
    auto out = wholeCopy (src);
    const auto r = limitRange (start, end, out.getNumSamples());
    if (! out.hasBeenCleared() && r.length() > 0)
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (out.getWritePointer (c) + r.start, r.length());
    return out;
}

int SampleOps::stretchedLength (int n, double ratio) noexcept
{
    const double exact = (double) n * ratio;
    // Non-finite or oversized products are capped at half the int range, keeping N a usable buffer
    // length.
    if (! std::isfinite (exact) || exact > (double) std::numeric_limits<int>::max() / 2)
        return std::numeric_limits<int>::max() / 2;
    return juce::jmax (shortestSound, (int) std::llround (exact));
}

juce::AudioBuffer<float> SampleOps::stretch (const juce::AudioBuffer<float>& src, double ratio)
{
    const int n = src.getNumSamples();
    const int N = stretchedLength (n, ratio);
    juce::AudioBuffer<float> out (2, N);
    if (n == 0 || src.getNumChannels() == 0 || src.hasBeenCleared())
    {
        out.clear();
        return out;
    }

    // scale maps the output index onto a source position, so that i = N - 1 lands exactly on n -
    // 1. With n 5 and N 9, scale is 0.5, and i 3 reads halfway between x[1] and x[2].
    const double scale = N > 1 ? (double) (n - 1) / (double) (N - 1) : 0.0;
    for (int c = 0; c < 2; ++c)
    {
        const float* x = channelOf (src, c);
        float* y = out.getWritePointer (c);
        for (int i = 0; i < N; ++i)
        {
            const double pos = i * scale;
            // Rounding can put pos a hair past n - 1; both clamps keep the reads inside the
            // source.
            const int i0 = juce::jmin ((int) pos, n - 1);
            const int i1 = juce::jmin (i0 + 1, n - 1);
            const float frac = (float) (pos - i0);
            y[i] = x[i0] + (x[i1] - x[i0]) * frac;
        }
    }
    return out;
}

void SampleOps::printFx (juce::AudioBuffer<float>& audio, double sampleRate, const SampleRack::Settings& settings)
{
    const int n = audio.getNumSamples();
    // A buffer with fewer than two channels is returned untouched, since the rack needs two.
    if (n == 0 || audio.getNumChannels() < 2)
        return;

    // A new rack for each print means no filter or envelope state carries over from earlier
    // playback. The last block may be shorter than printBlock, and only len frames are copied
    // back.
    auto rack = std::make_unique<SampleRack>();
    rack->prepare (sampleRate, printBlock);
    juce::AudioBuffer<float> block (2, printBlock);

    for (int pos = 0; pos < n; pos += printBlock)
    {
        const int len = juce::jmin (printBlock, n - pos);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio, c, pos, len);
        rack->process (block, len, settings);
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, pos, block, c, 0, len);
    }
}

bool SampleOps::sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) noexcept
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    // memcmp compares bits, so -0.0 and 0.0 count as different, while identical NaN patterns count
    // as equal.
    const auto bytes = sizeof (float) * (size_t) a.getNumSamples();
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), bytes) != 0)
            return false;
    return true;
}
} // namespace bk
