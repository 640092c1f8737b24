/*
 * Keeps a component's drawing in an image, redrawing only the areas asked to repaint and blitting
 * the rest. storageFor makes the image at the needed size without writing it. prepare then writes
 * zeros into it a few rows at a time, counting the rows done in writtenRows. paint may make the
 * storage anew at the physical-pixel size, repaints whatever validArea does not cover, marks the
 * whole component valid and draws the image scaled down to component size. invalidate and
 * invalidateAll only shrink or empty validArea, so the next paint redraws those parts.
 */
#include "editor/look/KeptComponentImage.h"

#include <cstring>

namespace bk
{
void KeptComponentImage::storageFor (juce::Rectangle<int> bounds)
{
    // Opaque components get RGB storage and others ARGB, so a change of opacity makes the image
    // anew just as a change of size does.
    const auto format = owner.isOpaque() ? juce::Image::RGB : juce::Image::ARGB;
    // At least 1 by 1, so empty bounds still give a valid image.
    const int w = juce::jmax (1, bounds.getWidth()), h = juce::jmax (1, bounds.getHeight());
    if (image.isValid() && image.getFormat() == format && image.getWidth() == w && image.getHeight() == h)
        return;
    // Made without clearing (the last argument is false); resetting writtenRows makes prepare
    // write it again from the top.
    image = juce::Image (format, w, h, false);
    writtenRows = 0;
    validArea.clear();
}

bool KeptComponentImage::prepare (int maxRows)
{
    storageFor (owner.getLocalBounds());
    const int h = image.getHeight();
    if (writtenRows >= h)
        return true;
    // At least one row per call, whatever maxRows is: with a height of 600, 64 rows written and
    // maxRows 64, rows 64..127 are zeroed and the call returns false.
    const int end = juce::jmin (h, writtenRows + juce::jmax (1, maxRows));
    const juce::Image::BitmapData data (image, 0, writtenRows, image.getWidth(), end - writtenRows,
                                        juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < end - writtenRows; ++y)
        std::memset (data.getLinePointer (y), 0, (size_t) (image.getWidth() * data.pixelStride));
    writtenRows = end;
    // What the rows held is gone: the next paint draws the whole component.
    validArea.clear();
    return writtenRows >= h;
}

void KeptComponentImage::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto compBounds = owner.getLocalBounds();
    // The image holds physical pixels: a 200 by 100 component at scale 2 asks for a 400 by 200
    // image.
    const auto imageBounds = compBounds * scale;
    storageFor (imageBounds);
    // A paint writes every row it keeps.
    writtenRows = image.getHeight();

    // The kept rectangles are cut out of the clip, so only the areas not yet valid are painted
    // again.
    if (! validArea.containsRectangle (compBounds))
    {
        juce::Graphics imG (image);
        auto& lg = imG.getInternalContext();
        lg.addTransform (juce::AffineTransform::scale (scale));
        for (auto& i : validArea)
            lg.excludeClipRectangle (i);
        // A transparent component is cleared first, because painting over leftovers would blend
        // with them.
        if (! owner.isOpaque())
        {
            lg.setFill (juce::Colours::transparentBlack);
            lg.fillRect (compBounds, true);
            lg.setFill (juce::Colours::black);
        }
        owner.paintEntireComponent (imG, true);
    }
    validArea = compBounds;

    // Drawn with the component's alpha and scaled back from image pixels to component units.
    g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
    g.drawImageTransformed (image,
                            juce::AffineTransform::scale ((float) compBounds.getWidth() / (float) image.getWidth(),
                                                          (float) compBounds.getHeight() / (float) image.getHeight()),
                            false);
}

bool KeptComponentImage::invalidateAll()
{
    validArea.clear();
    return true;
}

bool KeptComponentImage::invalidate (const juce::Rectangle<int>& area)
{
    // Only the given area loses its validity; the next paint redraws just that part.
    validArea.subtract (area);
    return true;
}

void KeptComponentImage::releaseResources()
{
    image = {};
    writtenRows = 0;
    validArea.clear();
}
} // namespace bk
