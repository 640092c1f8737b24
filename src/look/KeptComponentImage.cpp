/*
 * Keeps a component's drawing in an image, so that a repaint redraws only the invalidated areas,
 * and lays that image over a Backdrop when one is given. prepare makes the storage ahead of time
 * and writes it in batches of rows. paint clears and redraws the invalid part, publishing a
 * Drawing so the owner can copy pictures straight in. It then shows the image in one of four ways:
 * a direct blit, a scaled draw, a direct composition onto the screen, or the backdrop's shared
 * Picture, composed only where stale. validArea, drawnSinceOpacity and the tile table track what
 * is current; updateOpacity must run after paints before opaqueOver reports opaque ARGB areas.
 */
#include "look/KeptComponentImage.h"

#include "look/Blit.h"
#include "look/PixelMemory.h"

#include <cstring>

namespace bk
{
namespace
{
// Writes rows [from, end) of image (fresh memory costs its page faults where
// it is first written).
void writeRows (juce::Image& image, int from, int end)
{
    if (end <= from)
        return;
    // Rows are zeroed through write-only bitmap data, width times pixel stride bytes each, so only
    // the requested band of rows is touched.
    const juce::Image::BitmapData data (image, 0, from, image.getWidth(), end - from, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < end - from; ++y)
        std::memset (data.getLinePointer (y), 0, (size_t) (image.getWidth() * data.pixelStride));
}
// The kept image being drawn now (they nest: a part of a page keeps its own).
const KeptComponentImage::Drawing* drawingNow = nullptr;
} // namespace

const KeptComponentImage::Drawing* KeptComponentImage::drawingInto (const juce::Graphics& g, const juce::Component& c) noexcept
{
    // Both the graphics context and the component must match. A nested kept image's paint, or
    // another context drawing the same owner, therefore gets null.
    return drawingNow != nullptr && drawingNow->g == &g && drawingNow->owner == &c ? drawingNow : nullptr;
}

void KeptComponentImage::copyInto (const Drawing& d, const juce::Image& picture, juce::Rectangle<int> area)
{
    // Each redrawn rectangle is clipped to area and to the image, then copied row by row, with the
    // source offset by area's origin. Example: area at (10, 20) and a part starting at (15, 25)
    // read the picture at (5, 5).
    jassert (picture.getFormat() == d.image->getFormat() && picture.getBounds() == area.withZeroOrigin());
    const juce::Image::BitmapData from (picture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (*d.image, juce::Image::BitmapData::readWrite);
    for (const auto& r : *d.areas)
    {
        const auto part = r.getIntersection (area).getIntersection (d.image->getBounds());
        if (part.isEmpty())
            continue;
        for (int y = part.getY(); y < part.getBottom(); ++y)
            std::memcpy (to.getPixelPointer (part.getX(), y), from.getPixelPointer (part.getX() - area.getX(), y - area.getY()),
                         (size_t) (part.getWidth() * to.pixelStride));
    }
}

KeptComponentImage::~KeptComponentImage()
{
    leavePicture();
}

void KeptComponentImage::leavePicture()
{
    // Only the current user drops the picture; clearing valid makes whoever composes next compose
    // it anew.
    if (backdrop != nullptr && backdrop->picture.user == this)
    {
        backdrop->picture.user = nullptr;
        backdrop->picture.valid.clear();
    }
}

void KeptComponentImage::storageFor (juce::Rectangle<int> bounds)
{
    // Over a backdrop the drawing is kept with its transparency, to be laid
    // over what lies under it.
    const auto format = owner.isOpaque() && backdrop == nullptr ? juce::Image::RGB : juce::Image::ARGB;
    // The image is at least 1 x 1, so an empty component still gets a valid image.
    const int w = juce::jmax (1, bounds.getWidth()), h = juce::jmax (1, bounds.getHeight());
    if (image.isValid() && image.getFormat() == format && image.getWidth() == w && image.getHeight() == h)
        return;
    // New storage holds nothing yet: no row is written, nothing is valid, and the opacity tiles
    // must be rebuilt.
    image = bk::makeImage (format, w, h, false);
    writtenRows = 0;
    validArea.clear();
    tileColumns = tileRows = 0;
}

void KeptComponentImage::storageSizes (std::vector<std::size_t>& sizes) const
{
    // This uses the same format choice as storageFor, so the reported size matches what prepare
    // would make.
    const auto format = owner.isOpaque() && backdrop == nullptr ? juce::Image::RGB : juce::Image::ARGB;
    const int w = juce::jmax (1, owner.getWidth()), h = juce::jmax (1, owner.getHeight());
    // Rows are rounded up to 4 bytes: a 5-pixel RGB row is 15 bytes, counted as 16.
    const auto rowBytes = [w] (int pixelBytes) { return (std::size_t) ((pixelBytes * w + 3) & ~3); };
    sizes.push_back (rowBytes (format == juce::Image::RGB ? 3 : 4) * (std::size_t) h);
}

bool KeptComponentImage::prepare (int maxRows)
{
    // The storage is sized by the owner's unscaled bounds; a paint at another scale replaces it
    // with storage of its own size.
    storageFor (owner.getLocalBounds());
    const int h = image.getHeight();
    if (writtenRows < h)
    {
        // At least one row is written per call, so a maxRows of 0 still advances. Example: 100
        // rows with maxRows 30 return false three times (30, 60, 90 rows) and true on the fourth
        // call.
        const int end = juce::jmin (h, writtenRows + juce::jmax (1, maxRows));
        writeRows (image, writtenRows, end);
        writtenRows = end;
        // What the rows held is gone: the next paint draws the whole component.
        validArea.clear();
        if (writtenRows < h)
            return false;
    }
    return true;
}

void KeptComponentImage::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto compBounds = owner.getLocalBounds();
    const auto imageBounds = compBounds * scale;
    // The image is kept at physical resolution: a 200 x 100 component at scale 2 gets a 400 x 200
    // image.
    storageFor (imageBounds);
    // A paint writes every row it keeps.
    writtenRows = image.getHeight();

    juce::RectangleList<int> redrawn (compBounds);
    // Only what is not valid is drawn again; the valid parts are also excluded from the image
    // context's clip below.
    redrawn.subtract (validArea);
    if (! redrawn.isEmpty())
    {
        juce::Graphics imG (image);
        auto& lg = imG.getInternalContext();
        lg.addTransform (juce::AffineTransform::scale (scale));
        for (auto& i : validArea)
            lg.excludeClipRectangle (i);
        // An owner that is transparent or drawn over a backdrop is kept with alpha, so its old
        // pixels must be cleared before the new drawing blends over them.
        const bool cleared = ! owner.isOpaque() || backdrop != nullptr;
        // At scale 1, image and component coordinates agree, so the redrawn rectangles can be
        // zeroed directly instead of filled through the context.
        if (cleared && scale == 1.0f && image.getFormat() == juce::Image::ARGB)
        {
            // Transparent black is all zero bytes.
            const juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
            for (const auto& r : redrawn)
            {
                const auto area = r.getIntersection (image.getBounds());
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    std::memset (bits.getPixelPointer (area.getX(), y), 0, (size_t) (area.getWidth() * bits.pixelStride));
            }
        }
        else if (cleared)
        {
            lg.setFill (juce::Colours::transparentBlack);
            // true replaces the existing pixels instead of blending over them, and the clip leaves
            // the valid areas untouched.
            lg.fillRect (compBounds, true);
            lg.setFill (juce::Colours::black);
        }
        const Drawing drawing { &imG, &owner, &image, &redrawn };
        const auto* outer = drawingNow;
        // The Drawing is published only when the redrawn areas are cleared and unscaled, because
        // copyInto writes unscaled pixels that rely on clear ones underneath. The outer Drawing is
        // restored afterwards, so nested kept images unwind in order.
        drawingNow = cleared && scale == 1.0f ? &drawing : nullptr;
        owner.paintEntireComponent (imG, true);
        drawingNow = outer;
        // These areas are queued for updateOpacity to look at again.
        drawnSinceOpacity.add (redrawn);
    }
    validArea = compBounds;

    if (backdrop != nullptr)
    {
        if (scale == 1.0f && owner.getAlpha() >= 1.0f)
        {
            // Straight onto the screen where it takes it, else through the
            // kept picture.
            g.setOpacity (1.0f);
            // composeInto writes to the screen without touching the shared picture. Leaving the
            // picture here stops a later paintComposed from trusting a picture that missed this
            // paint's redrawn areas.
            if (backdrop->composeInto (owner, image, g))
            {
                leavePicture();
                return;
            }
            // The clip is narrowed to the component, so only pixels this paint shows are composed.
            paintComposed (g, redrawn, g.getClipBounds().getIntersection (compBounds));
            return;
        }
        // Drawn as layers: what lies under it, then the drawing over it.
        leavePicture();
        // Like composeInto, this path bypasses the picture, so the picture is left before drawing.
        backdrop->paintUnder (owner, g);
    }

    // The colour's alpha sets the opacity the image is drawn with.
    g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
    if (scale == 1.0f && image.getBounds() == compBounds && owner.getAlpha() >= 1.0f)
    {
        // The same pixels by the window's direct rows where it has them.
        bk::blit (g, image, 0, 0);
        return;
    }
    // The image is scaled back to component size: the 400 x 200 image of a 200 x 100 component at
    // scale 2 is drawn at 0.5.
    g.drawImageTransformed (image,
                            juce::AffineTransform::scale ((float) compBounds.getWidth() / (float) image.getWidth(),
                                                          (float) compBounds.getHeight() / (float) image.getHeight()),
                            false);
}

void KeptComponentImage::paintComposed (juce::Graphics& g, const juce::RectangleList<int>& redrawn, juce::Rectangle<int> clip)
{
    auto& picture = backdrop->picture;
    const auto version = backdrop->backdropVersion();
    // The shared picture follows this image's size, and a resize also drops its user.
    if (picture.image.getWidth() != image.getWidth() || picture.image.getHeight() != image.getHeight())
    {
        picture.image = bk::makeImage (juce::Image::RGB, image.getWidth(), image.getHeight(), false);
        picture.user = nullptr;
    }
    picture.writtenRows = picture.image.getHeight();
    // Another user, or a new backdrop version, makes the whole picture stale; otherwise only the
    // areas this paint redrew are stale.
    if (picture.user != this || picture.version != version)
    {
        picture.user = this;
        picture.version = version;
        picture.valid.clear();
    }
    else
    {
        picture.valid.subtract (redrawn);
    }

    // Only what this paint shows is composed; the rest stays stale until a
    // paint shows it.
    juce::RectangleList<int> stale (clip);
    stale.subtract (picture.valid);
    // Merging the rectangles means fewer composeUnder calls.
    stale.consolidate();
    for (const auto& area : stale)
    {
        backdrop->composeUnder (owner, image, picture.image, area);
        picture.composedPixels += (juce::int64) area.getWidth() * area.getHeight();
    }
    picture.valid.add (stale);
    picture.valid.consolidate();

    g.setOpacity (1.0f);
    bk::blit (g, picture.image, 0, 0);
}

bool KeptComponentImage::invalidateAll()
{
    validArea.clear();
    return true;
}

bool KeptComponentImage::invalidate (const juce::Rectangle<int>& area)
{
    // Whatever leaves validArea is drawn again at the next paint.
    validArea.subtract (area);
    return true;
}

void KeptComponentImage::releaseResources()
{
    leavePicture();
    image = {};
    writtenRows = 0;
    validArea.clear();
    tileColumns = tileRows = 0;
}

bool KeptComponentImage::updateOpacity()
{
    const auto bounds = owner.getLocalBounds();
    // When the image is at another size (after a scaled paint) or nothing is valid, there is
    // nothing to judge. The tile grid is dropped so that it is rebuilt later.
    if (! image.isValid() || image.getBounds() != bounds || validArea.isEmpty())
    {
        tileColumns = tileRows = 0;
        return false;
    }
    // RGB storage has no alpha channel, so it counts as opaque everywhere.
    if (image.getFormat() != juce::Image::ARGB)
        return true;

    // Ceiling division: a 100 x 40 component gives 7 x 3 tiles; after clipping to the bounds, the
    // last column is 4 px wide and the last row 8 px high.
    const int columns = (bounds.getWidth() + opaqueTile - 1) / opaqueTile, rows = (bounds.getHeight() + opaqueTile - 1) / opaqueTile;
    if (columns != tileColumns || rows != tileRows)
    {
        tileColumns = columns;
        tileRows = rows;
        // A new grid knows nothing yet, so every tile starts non-opaque and the whole component is
        // queued for a look.
        tileOpaque.assign ((size_t) columns * (size_t) rows, false);
        drawnSinceOpacity = bounds;
    }
    if (drawnSinceOpacity.isEmpty())
        return true;

    // Each tile drawn anew is looked at again, whole.
    std::vector<bool> seen ((size_t) columns * (size_t) rows, false);
    const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);
    for (const auto& r : drawnSinceOpacity)
    {
        const auto area = r.getIntersection (bounds);
        for (int ty = area.getY() / opaqueTile; ty * opaqueTile < area.getBottom(); ++ty)
            for (int tx = area.getX() / opaqueTile; tx * opaqueTile < area.getRight(); ++tx)
            {
                const auto index = (size_t) ty * (size_t) columns + (size_t) tx;
                // A tile touched by several redrawn rectangles is scanned only once.
                if (seen[index])
                    continue;
                seen[index] = true;
                const auto tile = juce::Rectangle<int> (tx * opaqueTile, ty * opaqueTile, opaqueTile, opaqueTile).getIntersection (bounds);
                bool allOpaque = true;
                for (int y = tile.getY(); allOpaque && y < tile.getBottom(); ++y)
                {
                    // Only each pixel's alpha byte is read, stepping by the pixel stride, and the
                    // scan stops at the first byte below 0xff.
                    const auto* p = bits.getPixelPointer (tile.getX(), y) + juce::PixelARGB::indexA;
                    for (int x = 0; x < tile.getWidth(); ++x, p += bits.pixelStride)
                        if (*p != 0xff)
                        {
                            allOpaque = false;
                            break;
                        }
                }
                tileOpaque[index] = allOpaque;
            }
    }
    drawnSinceOpacity.clear();
    return true;
}

bool KeptComponentImage::opaqueOver (juce::Rectangle<int> area) const
{
    const auto bounds = owner.getLocalBounds();
    if (area.isEmpty() || ! image.isValid() || image.getBounds() != bounds || ! bounds.contains (area) || ! validArea.containsRectangle (area))
        return false;
    if (image.getFormat() != juce::Image::ARGB)
        return true;
    // Tile answers are stale until updateOpacity has run after the last paint, so they are refused
    // until then.
    if (tileColumns == 0 || ! drawnSinceOpacity.isEmpty())
        return false;
    // Every tile the area touches must be opaque. Example: area (20, 0, 10, 10) touches only tile
    // column 1 (pixels 16 to 31) of row 0.
    for (int ty = area.getY() / opaqueTile; ty * opaqueTile < area.getBottom(); ++ty)
        for (int tx = area.getX() / opaqueTile; tx * opaqueTile < area.getRight(); ++tx)
            if (! tileOpaque[(size_t) ty * (size_t) tileColumns + (size_t) tx])
                return false;
    return true;
}

} // namespace bk
