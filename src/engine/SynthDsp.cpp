#include "engine/SynthDsp.h"

namespace bk::synthdsp
{
SaturationTable::SaturationTable() noexcept
{
    const double h = (double) range / segments;
    for (int k = 0; k < segments; ++k)
    {
        const double y0 = std::tanh (h * k);
        const double y1 = std::tanh (h * (k + 1));
        const double d0 = h * (1.0 - y0 * y0);
        const double d1 = h * (1.0 - y1 * y1);
        cubic[k][0] = (float) y0;
        cubic[k][1] = (float) d0;
        cubic[k][2] = (float) (3.0 * (y1 - y0) - 2.0 * d0 - d1);
        cubic[k][3] = (float) (2.0 * (y0 - y1) + d0 + d1);
    }
}

const SaturationTable saturationTable;

namespace
{
int frameIndex (double value, int lo, int hi) noexcept
{
    if (! std::isfinite (value))
        return lo;
    return (int) juce::jlimit ((double) lo, (double) hi, std::trunc (value));
}
} // namespace

SampleLoop sampleLoop (int length, float loopStart, float loopEnd) noexcept
{
    SampleLoop loop;
    // The products are taken in single precision, as the stored fractions
    // are: 0.9 of 1000 frames is frame 900.
    loop.start = frameIndex ((double) (loopStart * (float) length), 0, juce::jmax (0, length - 4));

    const float endProduct = loopEnd * (float) length;
    const double e = std::isfinite (endProduct) ? std::trunc ((double) endProduct) : 0.0;
    if (e < loop.start + 2)
        loop.end = loop.start + 2;
    else
        loop.end = (int) juce::jmin (e, (double) (length - 1));
    return loop;
}

SampleLoop sampleLoop (int length, float loopStart, float loopEnd, double soundRate) noexcept
{
    auto loop = sampleLoop (length, loopStart, loopEnd);
    const double frames = soundRate * loopFadeSeconds;
    if (frames >= 1.0)
        loop.fade = (int) juce::jmin (frames, (double) ((loop.end - loop.start) / 2));
    return loop;
}

namespace
{
float readLeft (const SampleSource& source, double p) noexcept
{
    const int i = juce::jlimit (0, source.length - 2, (int) p);
    const float x0 = source.left[i];
    const float x1 = source.left[i + 1];
    return x0 + (x1 - x0) * (float) (p - i);
}
} // namespace

float sampleOscValue (const SampleSource& source, double& pos, double step, const SampleLoop& loop) noexcept
{
    if (! source.playable() || ! std::isfinite (step))
        return 0.0f;

    double p = juce::jmax (0.0, pos) + step;
    if (p >= loop.end)
    {
        // Fold back into the loop however far the step went, so fast notes
        // keep cycling through the loop instead of running off its end.
        const double loopLength = (double) (loop.end - loop.start);
        p = loop.start + std::fmod (p - loop.start, loopLength);
        if (p >= loop.end || p < loop.start)
            p = loop.start;
    }
    else if (! (p >= 0.0))
    {
        p = 0.0;
    }
    pos = p;

    float value = readLeft (source, p);
    const double into = p - (double) (loop.end - loop.fade);
    if (loop.fade > 0 && into > 0.0)
    {
        // Blend towards the sound one loop length earlier, which reaches the
        // loop start just as the position reaches the end. A loop that starts
        // too close to the sound's start reads the frames before it mirrored
        // about frame 0, which still arrive at the start without a step.
        const double earlier = std::abs (p - (double) (loop.end - loop.start));
        const float w = (float) juce::jmin (1.0, into / (double) loop.fade);
        value += w * (readLeft (source, earlier) - value);
    }
    return 2.0f * value;
}

int arpPatternIndex (int mode, long long step, int n, juce::Random& random) noexcept
{
    if (n < 1)
        return 0;

    auto positiveMod = [] (long long a, long long m) { return (int) (((a % m) + m) % m); };

    switch (mode)
    {
        case 1:
            return n - 1 - positiveMod (step, n);
        case 2:
        {
            const int period = 2 * n - 2 < 2 ? 1 : 2 * n - 2;
            const int m = positiveMod (step, period);
            return m < n ? m : period - m;
        }
        case 3:
            return random.nextInt (n);
        default:
            return positiveMod (step, n);
    }
}

int arpNote (const int* heldAscending, int count, int octaves, int mode, long long step, juce::Random& random) noexcept
{
    if (heldAscending == nullptr || count < 1)
        return -1;

    const int n = juce::jlimit (1, 4, octaves) * count;
    const int index = arpPatternIndex (mode, step, n, random);
    return heldAscending[index % count] + 12 * (index / count);
}
} // namespace bk::synthdsp
