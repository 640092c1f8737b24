#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace bk
{
// Takes the step out of a cut: when a voice stops on a sample that is not
// zero (stolen, retriggered, or ended in mid-wave), the level it stopped at
// is added to what follows and brought down to zero in a straight line, so
// the output moves from that level to silence in a few milliseconds instead
// of in one sample. Cuts that overlap add up. Plain values: allocates
// nothing.
struct Declick
{
    static constexpr double seconds = 0.004;

    // Frames of the ramp at a rate.
    static int lengthFor (double sampleRate) noexcept
    {
        return juce::jmax (1, (int) (sampleRate * seconds));
    }

    // Adds a cut at the levels given; the ramp starts with the next frame
    // that addTo writes.
    void start (float left, float right, int frames) noexcept
    {
        if (! std::isfinite (left) || ! std::isfinite (right))
            return;
        const float now = remaining > 0 ? (float) remaining / (float) length : 0.0f;
        levelL = levelL * now + left;
        levelR = levelR * now + right;
        length = remaining = juce::jmax (1, frames);
    }

    bool isActive() const noexcept { return remaining > 0; }

    // Adds the ramp into frames [from, from + numFrames) of two channels.
    void addTo (float* left, float* right, int from, int numFrames) noexcept
    {
        const float step = 1.0f / (float) length;
        for (int i = from; i < from + numFrames && remaining > 0; ++i)
        {
            const float g = (float) remaining * step;
            left[i] += levelL * g;
            right[i] += levelR * g;
            --remaining;
        }
        if (remaining == 0)
            levelL = levelR = 0.0f;
    }

    void reset() noexcept
    {
        remaining = 0;
        levelL = levelR = 0.0f;
    }

    float levelL = 0.0f;
    float levelR = 0.0f;
    int length = 1;
    int remaining = 0;
};
} // namespace bk
