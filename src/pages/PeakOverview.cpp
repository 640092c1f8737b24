/*
 * Builds one low/high pair per column of a mono sample array, both starting at zero so every bar
 * touches the centre line.
 */
#include "pages/PeakOverview.h"

#include <algorithm>

namespace bk
{
PeakOverview PeakOverview::build (const float* data, juce::int64 numSamples, int columns)
{
    PeakOverview o;
    if (data == nullptr || numSamples <= 0 || columns <= 0)
        return o;

    o.peaks.resize ((size_t) columns);
    const juce::int64 c = columns;
    for (juce::int64 k = 0; k < c; ++k)
    {
        const juce::int64 from = k * numSamples / c;
        // The +1 reaches one sample into the next column, capped at numSamples: with n = 10 and c
        // = 4, column 0 scans samples 0..2 and column 3 scans 7..9.
        const juce::int64 to = std::min ((k + 1) * numSamples / c + 1, numSamples);
        float lo = 0.0f, hi = 0.0f;
        for (juce::int64 i = from; i < to; ++i)
        {
            lo = std::min (lo, data[i]);
            hi = std::max (hi, data[i]);
        }
        o.peaks[(size_t) k] = { lo, hi };
    }
    return o;
}
} // namespace bk
