#include "look/MarkAndMascot.h"

#include "look/Blit.h"
#include "look/PixelMemory.h"

#include <BinaryData.h>

#include <mutex>
#include <utility>

namespace bk
{
namespace
{
// A copy of source (ARGB, in the window's pixel memory) with each pixel's
// colour given by colourOf (its colour in source); null for a null source.
template <typename ColourOf>
juce::Image recoloured (const juce::Image& source, ColourOf&& colourOf)
{
    if (! source.isValid())
        return {};
    auto image = bk::makeImage (juce::Image::ARGB, source.getWidth(), source.getHeight(), true);
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
            out.setPixelColour (x, y, colourOf (in.getPixelColour (x, y)));
    return image;
}
} // namespace

juce::Image alphaKeyedByBrightness (const juce::Image& source)
{
    return recoloured (source, [] (juce::Colour c)
    {
        return juce::Colour (c.getRed(), c.getGreen(), c.getBlue(), juce::jmax (c.getRed(), c.getGreen(), c.getBlue()));
    });
}

namespace
{
// The pictures made once and kept until the last instrument in the process
// goes. Made on first use, by whichever thread asks first (a window has them
// made on a background thread while it is built).
struct KeptPictures
{
    std::mutex lock;
    juce::Image mark, mascot, ghost;
    bool markMade = false, mascotMade = false, ghostMade = false;
};

KeptPictures& keptPictures()
{
    static KeptPictures k;
    return k;
}

// The picture kept in `image`, made by `make` unless it has been made before
// (even when that gave a null image).
template <typename Make>
juce::Image kept (juce::Image KeptPictures::*image, bool KeptPictures::*made, Make&& make)
{
    auto& k = keptPictures();
    const std::lock_guard<std::mutex> hold (k.lock);
    if (! (k.*made))
    {
        k.*image = make();
        k.*made = true;
    }
    return k.*image;
}
} // namespace

juce::Image qmmMark (const void* pngData, int pngSize)
{
    return kept (&KeptPictures::mark, &KeptPictures::markMade,
                 [pngData, pngSize]
                 {
                     const auto decoded = juce::ImageFileFormat::loadFrom (pngData, (size_t) pngSize);
                     return decoded.isValid() ? alphaKeyedByBrightness (decoded) : juce::Image();
                 });
}

juce::Image qmmMark()
{
    return qmmMark (BinaryData::logo_qmm_png, BinaryData::logo_qmm_pngSize);
}

juce::Image mascotImage()
{
    return kept (&KeptPictures::mascot, &KeptPictures::mascotMade,
                 [] {
                     return juce::ImageFileFormat::loadFrom (BinaryData::logo_mark_png,
                                                             (size_t) BinaryData::logo_mark_pngSize);
                 });
}

juce::Image mascotGhost()
{
    // Made from the mascot outside the lock: mascotImage takes it too.
    const auto mascot = mascotImage();
    return kept (&KeptPictures::ghost, &KeptPictures::ghostMade,
                 [&mascot]
                 {
                     // White where the mascot is dark, clear where it is light.
                     return recoloured (
                         mascot,
                         [] (juce::Colour c)
                         {
                             const float a = 1.0f - (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) / 255.0f;
                             return juce::Colours::white.withAlpha (
                                 (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, a) * 255.0f));
                         });
                 });
}

void forgetMarkAndMascot()
{
    auto& k = keptPictures();
    juce::Image mark, mascot, ghost;
    {
        const std::lock_guard<std::mutex> hold (k.lock);
        mark = std::exchange (k.mark, {});
        mascot = std::exchange (k.mascot, {});
        ghost = std::exchange (k.ghost, {});
        k.markMade = k.mascotMade = k.ghostMade = false;
    }
}

juce::Rectangle<float> qmmGhostBounds (juce::Rectangle<int> area, float size)
{
    return { (float) area.getRight() - 10.0f - size, (float) area.getBottom() - 8.0f - size, size, size };
}

void drawQmmGhost (juce::Graphics& g, juce::Rectangle<int> area, float size, float opacity)
{
    const auto mark = qmmMark();
    if (! mark.isValid())
        return;

    const auto target = qmmGhostBounds (area, size);
    const float scale = juce::jmin (size / (float) mark.getWidth(), size / (float) mark.getHeight());
    const float w = (float) mark.getWidth() * scale, h = (float) mark.getHeight() * scale;
    const auto placed = juce::AffineTransform::scale (scale).translated (target.getCentreX() - w / 2.0f,
                                                                         target.getCentreY() - h / 2.0f);
    g.setOpacity (opacity);
    bk::drawImagePlaced (g, mark, placed);
    g.setOpacity (1.0f);
}
} // namespace bk
