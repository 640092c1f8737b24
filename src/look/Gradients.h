#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace bk
{
// Rows fromRow..toRow-1 of a coverage plane (width x height bytes, row after
// row) filled with a radial gradient of white at `centre` fading to
// transparent at `edge` (plane coordinates): each byte is, pixel for pixel,
// the alpha the renderer's radial gradient fill gives over a clear ARGB
// image, computed without its per-pixel square root and blending.
// The rows above fromRow are already filled (a plane is filled top down,
// in one call or several): a row copies its mirror image above the centre.
void fillRadialCoverage (std::uint8_t* plane, int width, int height, juce::Point<float> centre, juce::Point<float> edge, int fromRow,
                         int toRow);

// An opaque vertical gradient from `top` at row 0 to `bottom` at the image's
// height, pixel for pixel what the renderer's fillAll with that gradient
// gives (one colour per row), written row by row.
void fillVerticalGradient (juce::Image& image, juce::Colour top, juce::Colour bottom);
} // namespace bk
