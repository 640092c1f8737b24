#pragma once

#include <vector>

namespace bk::padchop
{
// Frames per analysis block of the onset finder.
constexpr int blockFrames = 256;
// Two chop markers of one pad are never closer than this (fraction of the sound).
constexpr float markerSpacing = 0.012f;
// Markers this close to a trim point make no slice of their own.
constexpr float trimGuard = 0.004f;

// Level of every whole 256-frame block of the channel (RMS, summed in
// single precision in frame order); a shorter tail is left out.
std::vector<float> blockLevels (const float* data, int numFrames);

// What the onset finder made of a sound.
struct SliceStarts
{
    bool tooQuiet = false;  // no whole block, or the loudest block at most 0.0001
    std::vector<int> frames; // slice starts, ascending
};

// Slice starts of a drum loop: blocks that rise above 0.18 of the loudest
// block and 1.8 times above the block before, at least ten blocks apart.
// Frame 0 goes in front unless the first onset lies within the first 1025
// frames.
SliceStarts findSliceStarts (const float* data, int numFrames);

// Slice bounds (fractions of the whole sound) from slice starts: each start
// divided by the length, then 1.
std::vector<float> boundsFromStarts (const std::vector<int>& starts, int numFrames);

// Slice bounds from hand-set markers: the trim start, every marker strictly
// inside the trimmed part by more than trimGuard, the trim end.
std::vector<float> boundsFromMarkers (float trimStart, float trimEnd, const std::vector<float>& markers);

// A shift-click at position t on a pad's marker list (kept ascending): the
// first marker nearer than markerSpacing goes, else t is added. True when a
// marker was added.
bool toggleMarker (std::vector<float>& markers, float t);
} // namespace bk::padchop
