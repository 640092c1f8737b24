#pragma once

#include <juce_graphics/juce_graphics.h>

namespace bk
{
// Rows fromRow..toRow-1 of an ARGB image filled with a radial gradient of
// white at `centre` fading to transparent at `edge` (image coordinates),
// pixel for pixel what the renderer's radial gradient fill gives over a
// clear image, computed without its per-pixel square root and blending.
// The rows above fromRow are already filled (an image is filled top down,
// in one call or several): a row copies its mirror image above the centre.
void fillRadialCoverage (juce::Image& image, juce::Point<float> centre, juce::Point<float> edge, int fromRow, int toRow);

// An opaque vertical gradient from `top` at row 0 to `bottom` at the image's
// height, pixel for pixel what the renderer's fillAll with that gradient
// gives (one colour per row), written row by row.
void fillVerticalGradient (juce::Image& image, juce::Colour top, juce::Colour bottom);
} // namespace bk
