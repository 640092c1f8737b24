/*
 * Draws a glossy highlight over the top half of a rounded rectangle: a white gradient fading to
 * clear at 52 % of the height, plus a bright line just under the top edge. On an unscaled context
 * it renders the sheen once into a transparent image, keeps it in keptDrawings().sheens under a
 * key built from the size, corner, strength and sub-pixel offset, and blits it at the whole-pixel
 * position after that. Scaled contexts, empty or non-finite sizes and sizes over 4096 draw
 * directly each time.
 */
#include "look/GlassSheen.h"

#include "look/Blit.h"
#include "look/KeptDrawings.h"
#include "look/PixelMemory.h"

#include <cmath>
#include <cstring>

namespace bk
{
namespace
{
void drawSheen (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float strength)
{
    const juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    clip.addRoundedRectangle (area, cornerSize);
    g.reduceClipRegion (clip);

    const auto s = juce::jlimit (0.0f, 1.0f, strength);
    const auto white = juce::Colours::white;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    juce::ColourGradient sheen (white.withAlpha (s), x, y, white.withAlpha (0.0f), x, y + 0.52f * h, false);
    sheen.addColour (0.25, white.withAlpha (juce::jlimit (0.0f, 1.0f, 0.45f * s)));
    g.setGradientFill (sheen);
    g.fillRect (juce::Rectangle<float> (x, y, w, juce::jmax (0.0f, 0.52f * h)));

    g.setColour (white.withAlpha (juce::jlimit (0.0f, 1.0f, 0.9f * s)));
    // Inset by 0.7 of the corner size at each end so the line stays on the straight part of the
    // top edge.
    g.drawLine (x + 0.7f * cornerSize, y + 1.0f, x + w - 0.7f * cornerSize, y + 1.0f, 1.0f);
}

juce::String bitsOf (float v)
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    return juce::String::toHexString ((int) bits);
}
} // namespace

void glassSheen (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float strength)
{
    // Drawn once per size, corner, strength and position within a pixel into
    // an image, then blitted: buttons, bank cells and cards repaint with the
    // same sheen many times. A context that scales draws it directly (a
    // blit would be resampled).
    const bool unscaled = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    const float w = area.getWidth(), h = area.getHeight();
    if (! unscaled || ! (w > 0.0f && h > 0.0f) || w > 4096.0f || h > 4096.0f)
    {
        drawSheen (g, area, cornerSize, strength);
        return;
    }

    const float ix = std::floor (area.getX()), iy = std::floor (area.getY());
    const float fx = area.getX() - ix, fy = area.getY() - iy;
    // Only the fractional position enters the key, so the same sheen at (10.25, 3) and at (42.25,
    // 7) shares one image.
    const auto key = bitsOf (w) + bitsOf (h) + bitsOf (cornerSize) + bitsOf (strength) + bitsOf (fx) + bitsOf (fy);
    auto& sheens = keptDrawings().sheens;
    auto found = sheens.find (key);
    if (found == sheens.end())
    {
        // Past 256 kept sheens the whole set is dropped, not trimmed; later draws rebuild what
        // they need.
        if (sheens.size() > 256)
            sheens.clear();
        // Example: w 40 and fx 0.25 give ceil (40.25) + 1 = 42 pixels wide, covering the shifted
        // area and its partly covered last column.
        auto image = bk::makeImage (juce::Image::ARGB, (int) std::ceil (fx + w) + 1, (int) std::ceil (fy + h) + 1, true);
        {
            juce::Graphics ig (image);
            drawSheen (ig, { fx, fy, w, h }, cornerSize, strength);
        }
        found = sheens.emplace (key, image).first;
        ++keptDrawings().made;
    }
    const juce::Graphics::ScopedSaveState saved (g);
    // blit writes rows directly only when the fill colour is fully opaque; the sheen's own alpha
    // is already in the image.
    g.setOpacity (1.0f);
    bk::blit (g, found->second, (int) ix, (int) iy);
}
} // namespace bk
