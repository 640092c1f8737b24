#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace bk
{
// The lowest and highest sample of each drawn column of a sound, made once
// per sound and width so that a repaint draws a fixed number of bars
// however long the sound is. Column k covers samples k*n/c up to
// (k+1)*n/c, reaching one sample into the next column; each range includes
// 0, so every bar touches the centre line.
struct PeakOverview
{
    struct Column
    {
        float lo = 0.0f, hi = 0.0f;
    };

    static PeakOverview build (const float* data, juce::int64 numSamples, int columns);

    bool matches (const void* forSource, int forColumns) const noexcept
    {
        return source == forSource && (int) peaks.size() == forColumns;
    }

    const void* source = nullptr; // what it was built from; compared, never read
    std::vector<Column> peaks;
};
} // namespace bk
