#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace bk
{
// Draws `image` with its top left at (x, y), as g.drawImageAt does, with the
// same pixels. Where the context is the software renderer drawing whole
// (opacity 1, no scaling or rotation, a clip of rectangles), an ARGB or RGB
// image onto an ARGB one, the rows are written directly within the clip
// (why: look/DRAWING.md); anything else goes through the renderer, given
// only the part of the image within the clip's bounds.
void blit (juce::Graphics& g, const juce::Image& image, int x, int y);

// Draws `image` through transform t (g's coordinates), as
// g.drawImageTransformed does, with the same pixels, g's clip first
// narrowed to the pixels the placed image can touch: the renderer shapes
// its whole clip to the image's outline before it resamples, which over a
// page-sized clip costs many times the drawing itself.
void drawImagePlaced (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& t);
// The same for g.drawImage (image, box, placement).
void drawImagePlaced (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> box,
                      juce::RectanglePlacement placement = juce::RectanglePlacement::stretchToFit);

// Where g is the software renderer drawing whole onto an ARGB image
// (opacity 1, only moved, a clip of rectangles), calls row (pixels, x, y,
// count) for each run of `area` (g's coordinates) inside the clip, pixels
// pointing at the target image's pixel for (x, y) and `count` after it;
// returns false, calling nothing, where g is anything else.
bool directRows (juce::Graphics& g, juce::Rectangle<int> area,
                 const std::function<void (juce::PixelARGB* pixels, int x, int y, int count)>& row);

// The rows themselves (exposed for the tests and the bench): premultiplied
// ARGB over ARGB, and opaque RGB onto ARGB, `count` pixels each, with the
// renderer's arithmetic.
void blendRow (juce::PixelARGB* dest, const juce::PixelARGB* source, int count) noexcept;
void copyRow (juce::PixelARGB* dest, const juce::PixelRGB* source, int count) noexcept;
} // namespace bk
