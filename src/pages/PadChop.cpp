/*
 * Stateless helpers for chopping a sound into slices. RMS levels of 256-frame blocks feed an onset
 * finder. Its frame starts, or a pad's hand-set markers, become fractional slice bounds.
 * Shift-clicks toggle markers in an ascending list.
 */
#include "pages/PadChop.h"

#include <algorithm>
#include <cmath>

namespace bk::padchop
{
std::vector<float> blockLevels (const float* data, int numFrames)
{
    std::vector<float> levels;
    if (data == nullptr || numFrames < blockFrames)
        return levels;

    // A shorter tail is dropped: 1000 frames give 3 blocks, and the last 232 frames are never
    // measured.
    const int blocks = numFrames / blockFrames;
    levels.reserve ((size_t) blocks);
    for (int b = 0; b < blocks; ++b)
    {
        const float* block = data + (size_t) b * blockFrames;
        float sum = 0.0f;
        for (int i = 0; i < blockFrames; ++i)
            sum += block[i] * block[i];
        levels.push_back (std::sqrt (sum * (1.0f / (float) blockFrames)));
    }
    return levels;
}

SliceStarts findSliceStarts (const float* data, int numFrames)
{
    SliceStarts result;
    const auto levels = blockLevels (data, numFrames);

    float peak = 0.0f;
    for (const float l : levels)
        peak = std::max (peak, l);

    // A level that is not a number counts as silence.
    if (levels.empty() || ! (peak > 0.0001f))
    {
        result.tooQuiet = true;
        return result;
    }

    if (levels.size() >= 2)
    {
        const float threshold = 0.18f * peak;
        // Starts at -10 so an onset at block 1 already passes the ten-block spacing test.
        int lastOnset = -10;
        for (int i = 1; i < (int) levels.size(); ++i)
        {
            const float level = levels[(size_t) i];
            // Checks three rules: louder than 18% of the peak, more than 1.8 times the previous
            // block, and ten blocks since the last onset.
            if (level > threshold && level > 1.8f * levels[(size_t) i - 1] && i - lastOnset >= 10)
            {
                result.frames.push_back (i * blockFrames);
                lastOnset = i;
            }
        }
    }

    // Onsets fall at multiples of 256. Ones at blocks 1 to 4 (up to 1024) stand in for the start.
    // An onset first found at block 5 (1280), or none at all, makes frame 0 the first slice start.
    if (result.frames.empty() || result.frames.front() >= 1025)
        result.frames.insert (result.frames.begin(), 0);

    return result;
}

std::vector<float> boundsFromStarts (const std::vector<int>& starts, int numFrames)
{
    std::vector<float> bounds;
    if (numFrames <= 0)
        return bounds;

    for (const int s : starts)
        bounds.push_back ((float) s / (float) numFrames);
    // The last bound is always 1, so n starts make n slices.
    bounds.push_back (1.0f);
    return bounds;
}

std::vector<float> boundsFromMarkers (float trimStart, float trimEnd, const std::vector<float>& markers)
{
    std::vector<float> bounds { trimStart };
    for (const float m : markers)
        if (m > trimStart + trimGuard && m < trimEnd - trimGuard)
            bounds.push_back (m);
    bounds.push_back (trimEnd);
    return bounds;
}

// Removes only the first marker within markerSpacing. A new marker is sorted in, so the list stays
// ascending.
bool toggleMarker (std::vector<float>& markers, float t)
{
    for (auto it = markers.begin(); it != markers.end(); ++it)
    {
        if (std::abs (*it - t) < markerSpacing)
        {
            markers.erase (it);
            return false;
        }
    }

    markers.push_back (t);
    std::sort (markers.begin(), markers.end());
    return true;
}
} // namespace bk::padchop
