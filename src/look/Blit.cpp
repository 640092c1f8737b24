/*
 * Draws an image at a whole-pixel position and writes its rows straight into the software
 * renderer's target image when the renderer's current state allows it; otherwise it hands the
 * renderer only the part of the image inside the clip. blit and directRows both read the
 * renderer's current saved state through RendererAccess. Both require a translation-only
 * transform, an opaque fill colour and an ARGB target, then walk each rectangle of a
 * rectangle-list clip cut to the target area. blendRow and copyRow do the per-row pixel work.
 * drawImagePlaced narrows the clip before a transformed draw.
 */
#include "look/Blit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bk
{
namespace
{
using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleClip = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

// The renderer's state stack is protected: a pointer to the member, formed
// through a class derived from the renderer, reads it from any renderer.
struct RendererAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static SavedState& current (juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        // Dereferencing the stack gives the state on top, the one the renderer's next draw uses.
        return *(renderer.*(&RendererAccess::stack));
    }
};

// The renderer's road, given only the part of the image within the clip's
// bounds (see look/DRAWING.md). The same pixels wherever the image is moved
// by whole pixels only (a scaled context would resample the part's edges
// differently).
void drawWithinClip (juce::Graphics& g, const juce::Image& image, int x, int y)
{
    const auto whole = image.getBounds() + juce::Point<int> (x, y);
    const auto part = g.getClipBounds().getIntersection (whole);
    if (part.isEmpty())
        return;
    // Example: a 100x50 image at (10, 20) with clip bounds (0, 0, 60, 100) gives whole (10, 20,
    // 100, 50) and part (10, 20, 50, 50), so the image's own area (0, 0, 50, 50) is drawn at (10,
    // 20).
    if (part == whole)
        g.drawImageAt (image, x, y);
    else
        g.drawImageAt (image.getClippedImage (part - juce::Point<int> (x, y)), part.getX(), part.getY());
}
} // namespace

void blendRow (juce::PixelARGB* dest, const juce::PixelARGB* source, int count) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // Each channel: source + dest * (256 - source alpha) / 256, at most 255,
    // as PixelARGB::blend computes it two channels at a time.
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi16 (256);
    // Four pixels per pass; the 0 to 3 left over fall through to the scalar loop below, which
    // continues from the same i.
    for (; i + 4 <= count; i += 4)
    {
        const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i));
        const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dest + i));
        auto alpha = _mm_srli_epi32 (s, 24);
        // Each 32-bit lane now holds its pixel's alpha in both 16-bit halves, so after widening,
        // every channel word can meet its pixel's factor.
        alpha = _mm_or_si128 (alpha, _mm_slli_epi32 (alpha, 16));
        const auto keep = _mm_sub_epi16 (full, alpha);
        // Duplicating lanes 0 and 1 lines up four factor words per pixel with the four widened
        // channels of pixels 0 and 1; the unpackhi step does the same for pixels 2 and 3.
        const auto keepLow = _mm_unpacklo_epi32 (keep, keep);
        const auto keepHigh = _mm_unpackhi_epi32 (keep, keep);
        // Example: source alpha 128 gives keep 128, so a dest channel of 200 becomes 200 * 128 >>
        // 8 = 100, plus the source channel. The largest product, 255 * 256 = 65280, still fits 16
        // bits.
        const auto low = _mm_add_epi16 (_mm_unpacklo_epi8 (s, zero),
                                        _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (d, zero), keepLow), 8));
        const auto high = _mm_add_epi16 (_mm_unpackhi_epi8 (s, zero),
                                         _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (d, zero), keepHigh), 8));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), _mm_packus_epi16 (low, high));
    }
#endif
    for (; i < count; ++i)
        dest[i].blend (source[i]);
}

void copyRow (juce::PixelARGB* dest, const juce::PixelRGB* source, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        dest[i].set (source[i]);
}

bool directRows (juce::Graphics& g, juce::Rectangle<int> area, const std::function<void (juce::PixelARGB*, int, int, int)>& row)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    if (renderer == nullptr)
        return false;
    auto& state = RendererAccess::current (*renderer);
    // Any of these conditions returns false with nothing called, leaving the caller to draw by its
    // own means.
    if (! state.transform.isOnlyTranslated || state.fillType.colour.getAlpha() != 0xff || state.image.getFormat() != juce::Image::ARGB)
        return false;
    // A null clip means this state draws nothing, so the rows are complete with none called.
    if (state.clip == nullptr)
        return true;
    // Only rectangle-list clips can be walked as runs; any other clip kind returns false.
    const auto* rectangles = dynamic_cast<const RectangleClip*> (state.clip.get());
    if (rectangles == nullptr)
        return false;
    const auto offset = state.transform.offset;
    const auto target = (area + offset).getIntersection (state.image.getBounds());
    if (target.isEmpty() || ! rectangles->clip.intersectsRectangle (target))
        return true;
    const juce::Image::BitmapData to (state.image, juce::Image::BitmapData::readWrite);
    // The PixelARGB cast below needs four-byte pixels.
    if (to.pixelStride != 4)
        return false;
    for (const auto& r : rectangles->clip)
    {
        const auto part = r.getIntersection (target);
        for (int y = part.getY(); y < part.getBottom(); ++y)
            row (reinterpret_cast<juce::PixelARGB*> (to.getPixelPointer (part.getX(), y)), part.getX() - offset.x, y - offset.y,
                 part.getWidth());
    }
    return true;
}

void blit (juce::Graphics& g, const juce::Image& image, int x, int y)
{
    auto& context = g.getInternalContext();
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);
    if (renderer == nullptr)
    {
        // A scaled context would resample the trimmed part's edges differently, so it gets the
        // whole image.
        if (context.getPhysicalPixelScaleFactor() == 1.0f)
            drawWithinClip (g, image, x, y);
        else
            g.drawImageAt (image, x, y);
        return;
    }
    auto& state = RendererAccess::current (*renderer);
    if (! state.transform.isOnlyTranslated)
    {
        g.drawImageAt (image, x, y);
        return;
    }
    const auto format = image.getFormat();
    // An image that shares the target's pixels is drawn through the renderer rather than read and
    // written row by row in place.
    if (state.fillType.colour.getAlpha() != 0xff || state.image.getFormat() != juce::Image::ARGB
        || (format != juce::Image::ARGB && format != juce::Image::RGB) || image.getPixelData() == state.image.getPixelData())
    {
        drawWithinClip (g, image, x, y);
        return;
    }
    // A null clip draws nothing.
    if (state.clip == nullptr)
        return;
    const auto* rectangles = dynamic_cast<const RectangleClip*> (state.clip.get());
    if (rectangles == nullptr)
    {
        drawWithinClip (g, image, x, y);
        return;
    }

    // The image's top left in the target image's pixels.
    const auto at = juce::Point<int> (x, y) + state.transform.offset;
    const auto area = image.getBounds().withPosition (at).getIntersection (state.image.getBounds());
    if (area.isEmpty() || ! rectangles->clip.intersectsRectangle (area))
        return;

    {
        // This scope releases both BitmapData objects before the fallback at the end draws with
        // the renderer.
        const juce::Image::BitmapData to (state.image, juce::Image::BitmapData::readWrite);
        const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
        // Each source pointer is cast to PixelARGB or PixelRGB, so the strides must match those
        // sizes; any other layout goes to the fallback.
        const bool packed = to.pixelStride == 4 && from.pixelStride == (format == juce::Image::ARGB ? 4 : 3);
        if (packed)
        {
            for (const auto& r : rectangles->clip)
            {
                const auto part = r.getIntersection (area);
                for (int row = part.getY(); row < part.getBottom(); ++row)
                {
                    auto* dest = reinterpret_cast<juce::PixelARGB*> (to.getPixelPointer (part.getX(), row));
                    // The run's start, moved back into the image's own coordinates.
                    const auto* source = from.getPixelPointer (part.getX() - at.x, row - at.y);
                    if (format == juce::Image::ARGB)
                        blendRow (dest, reinterpret_cast<const juce::PixelARGB*> (source), part.getWidth());
                    else
                        copyRow (dest, reinterpret_cast<const juce::PixelRGB*> (source), part.getWidth());
                }
            }
            return;
        }
    }
    drawWithinClip (g, image, x, y);
}
void drawImagePlaced (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& t)
{
    if (! image.isValid())
        return;
    const juce::Graphics::ScopedSaveState saved (g);
    // Example: a 10x10 image scaled by 1.5 and moved right by 0.2 covers x 0.2 to 15.2, whose
    // container 0 to 16 widens to -1 to 17. The saved state restores the clip afterwards.
    g.reduceClipRegion (image.getBounds().toFloat().transformedBy (t).getSmallestIntegerContainer().expanded (1));
    g.drawImageTransformed (image, t, false);
}

void drawImagePlaced (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> box, juce::RectanglePlacement placement)
{
    if (image.isValid())
        drawImagePlaced (g, image, placement.getTransformToFit (image.getBounds().toFloat(), box));
}
} // namespace bk
