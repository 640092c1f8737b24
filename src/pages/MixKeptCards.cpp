#include "pages/MixKeptCards.h"

#include "look/Blit.h"
#include "look/Colours.h"
#include "look/KeptComponentImage.h"
#include "look/Look.h"
#include "look/PixelMemory.h"
#include "pages/MixEdits.h"
#include "pages/MixPage.h"

#include <algorithm>

static_assert (MixKeptCards::numCards == MixPage::numSections + 1, "a kept card for every card of the page");

MixKeptCards::MixKeptCards (MixPage& p) : page (p) {}

void MixKeptCards::release()
{
    if (glowCoverage.empty())
        return;
    kept = {};
    gaps = {};
    glowCoverage.clear();
    glowMoving = {};
}

const std::vector<juce::uint8>& MixKeptCards::coverageFor (int radius)
{
    auto found = glowCoverage.find (radius);
    if (found != glowCoverage.end())
        return found->second;

    // The glow's mask as the card shadow draws it: a blurred rounded box,
    // here at glowReach + 1 from the image's edges. The blur reaches 2 *
    // radius pixels, so away from the box's corners every row (and column)
    // is the same: the mask of a small box holds all of the card's rows and
    // columns, and blurring it costs a fraction of the card's.
    const auto card = page.cardBounds (0);
    const int m = MixPage::glowReach + 1;
    const int fullWidth = card.getWidth() + 2 * m, fullHeight = card.getHeight() + 2 * m;
    const int side = 2 * (2 * MixPage::glowReach + 8 + 2);
    const int boxWidth = juce::jmin (card.getWidth(), side), boxHeight = juce::jmin (card.getHeight(), side);
    auto mask = bk::makeImage (juce::Image::ARGB, boxWidth + 2 * m, boxHeight + 2 * m, true);
    {
        juce::Graphics mg (mask);
        juce::Path shape;
        shape.addRoundedRectangle ((float) m, (float) m, (float) boxWidth, (float) boxHeight, 8.0f);
        juce::DropShadow (juce::Colours::white, radius, {}).drawForPath (mg, shape);
    }
    // Column (row) i of the card's mask in the small one.
    const auto sourceOf = [] (int i, int full, int small) { return i < small / 2 ? i : i >= full - small / 2 ? i - (full - small) : small / 2; };
    std::vector<juce::uint8> coverage ((size_t) fullWidth * (size_t) fullHeight);
    const juce::Image::BitmapData bits (mask, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < fullHeight; ++y)
    {
        const int sy = sourceOf (y, fullHeight, mask.getHeight());
        for (int x = 0; x < fullWidth; ++x)
            coverage[(size_t) y * (size_t) fullWidth + (size_t) x] =
                bits.getPixelPointer (sourceOf (x, fullWidth, mask.getWidth()), sy)[juce::PixelARGB::indexA];
    }
    return glowCoverage.emplace (radius, std::move (coverage)).first->second;
}

bool MixKeptCards::keepCard (int k)
{
    auto& kc = kept[(size_t) k];
    const auto card = page.cardBounds (k);
    auto area = card.expanded (MixPage::glowReach + 1).getIntersection (page.getLocalBounds());
    // Columns a neighbour's glow reaches are drawn layer by layer.
    if (k > 0)
        area.setLeft (juce::jmax (area.getX(), page.cardBounds (k - 1).getRight() + MixPage::glowReach));
    if (k < MixPage::numSections)
        area.setRight (juce::jmin (area.getRight(), page.cardBounds (k + 1).getX() - MixPage::glowReach));
    if (area.isEmpty() || card.isEmpty())
        return false;

    const int w = area.getWidth(), h = area.getHeight();
    auto under = bk::makeImage (juce::Image::ARGB, w, h, true);
    auto over = bk::makeImage (juce::Image::ARGB, w, h, true);
    auto base = bk::makeImage (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (under);
        g.setOrigin (-area.getPosition());
        page.paintPanel (g);
    }
    {
        juce::Graphics g (over);
        g.setOrigin (-area.getPosition());
        page.paintCardBody (g, k);
        page.paintOverCards (g);
    }
    {
        juce::Graphics g (base);
        g.setOrigin (-area.getPosition());
        page.paintPanel (g);
        page.paintCardBody (g, k);
        page.paintOverCards (g);
    }

    // The glow's colour, opaque, in the images' channel order.
    juce::Image one (juce::Image::ARGB, 1, 1, true);
    one.setPixelAt (0, 0, bk::kSectionColours[k].withAlpha ((juce::uint8) 0xff));
    std::array<int, 4> colour {};
    {
        const juce::Image::BitmapData bits (one, juce::Image::BitmapData::readOnly);
        for (int c = 0; c < 4; ++c)
            colour[(size_t) c] = bits.getPixelPointer (0, 0)[c];
    }

    // A glow of opacity a and coverage m under the layers above it adds
    // a * m * (1 - their alpha) * (colour - what lies under it).
    kc.slope.assign ((size_t) w * (size_t) h * 4, 0);
    const juce::Image::BitmapData u (under, juce::Image::BitmapData::readOnly), o (over, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* up = u.getPixelPointer (x, y);
            const auto* op = o.getPixelPointer (x, y);
            const int through = 255 - op[juce::PixelARGB::indexA];
            auto* s = kc.slope.data() + ((size_t) y * (size_t) w + (size_t) x) * 4;
            for (int c = 0; c < 4; ++c)
                s[c] = (juce::int16) juce::roundToInt ((float) through * (float) (colour[(size_t) c] - up[c]) * (128.0f / 255.0f));
        }

    kc.area = area;
    kc.base = base;
    kc.composed = bk::makeImage (juce::Image::ARGB, w, h, true);
    kc.composedAlpha = kc.composedRadius = -1;
    return true;
}

void MixKeptCards::composeCard (int k, int alpha, int radius)
{
    auto& kc = kept[(size_t) k];
    const auto& coverage = coverageFor (radius);
    const auto card = page.cardBounds (k);
    const int reach = MixPage::glowReach + 1;
    const int coverageWidth = card.getWidth() + 2 * reach;
    const int dx = kc.area.getX() - (card.getX() - reach), dy = kc.area.getY() - (card.getY() - reach);

    // Opacity times coverage, in 1/32767ths: the share of the slope added.
    std::array<juce::int16, 256> share {};
    for (int m = 0; m < 256; ++m)
        share[(size_t) m] = (juce::int16) juce::roundToInt ((double) alpha * (double) m * 32767.0 / (255.0 * 255.0));

    const int w = kc.area.getWidth(), h = kc.area.getHeight();
    const juce::Image::BitmapData b (kc.base, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (kc.composed, juce::Image::BitmapData::writeOnly);
    rowShare.resize ((size_t) w * 4);
    for (int y = 0; y < h; ++y)
    {
        const auto* bp = b.getLinePointer (y);
        auto* op = out.getLinePointer (y);
        const auto* m = coverage.data() + (size_t) (y + dy) * (size_t) coverageWidth + (size_t) dx;
        const auto* s = kc.slope.data() + (size_t) y * (size_t) w * 4;
        auto* q = rowShare.data();
        for (int x = 0; x < w; ++x)
            q[4 * x] = q[4 * x + 1] = q[4 * x + 2] = q[4 * x + 3] = share[m[x]];
        // base + share * slope: the slope is in 1/128ths, so the high half
        // of share * slope is the change in 1/64ths. Slightly out of range
        // premultiplied channels are clamped by every blend.
        for (int i = 0; i < 4 * w; ++i)
        {
            const int change = (int) (juce::int16) (((int) q[i] * (int) s[i]) >> 16);
            const int v = (int) bp[i] + ((change + 32) >> 6);
            op[i] = (juce::uint8) (v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    kc.composedAlpha = alpha;
    kc.composedRadius = radius;
}

void MixKeptCards::paint (juce::Graphics& g, juce::RectangleList<int>& rest)
{
    const juce::Point<int> size (page.getWidth(), page.getHeight());
    if (size != keptSize)
    {
        keptSize = size;
        kept = {};
        gaps = {};
        glowCoverage.clear();
    }
    // A scaled context would resample the kept drawing.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return;

    // One card or gap keeps its drawing per paint: all cards starting to
    // move at once spread the work over a few frames.
    bool builtOne = false;
    const auto buildOne = [&builtOne] (auto&& build)
    {
        if (builtOne)
            return false;
        builtOne = true;
        return (bool) build();
    };

    for (int k = 0; k <= MixPage::numSections; ++k)
    {
        auto& kc = kept[(size_t) k];
        if (! kc.base.isValid() && ! (glowMoving[(size_t) k] && buildOne ([this, k] { return keepCard (k); })))
            continue;
        if (! g.clipRegionIntersects (kc.area))
            continue;
        const float v = page.cardLevel (k);
        const int alpha = MixPage::glowAlpha (v), radius = MixPage::glowRadius (v);
        if (alpha != kc.composedAlpha || radius != kc.composedRadius)
            composeCard (k, alpha, radius);
        if (const auto* drawing = bk::KeptComponentImage::drawingInto (g, page))
        {
            // Drawn into cleared pixels of the page's kept drawing: a copy.
            bk::KeptComponentImage::copyInto (*drawing, kc.composed, kc.area);
        }
        else
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (kc.area);
            g.setOpacity (1.0f);
            bk::blit (g, kc.composed, kc.area.getX(), kc.area.getY());
        }
        // Nothing the page draws over the cards reaches the readings: they
        // go over the kept drawing, each through its own small clip.
        for (const auto& reading : page.readingAreas (k))
        {
            const auto r = reading.getIntersection (kc.area);
            if (! g.clipRegionIntersects (r))
                continue;
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (r);
            page.paintCardReadings (g, k, v);
        }
        g.excludeClipRegion (kc.area);
        rest.subtract (kc.area);
    }

    for (int j = 0; j < MixPage::numSections; ++j)
    {
        auto& gap = gaps[(size_t) j];
        if (! gap.under.isValid()
            && ! ((kept[(size_t) j].base.isValid() || kept[(size_t) j + 1].base.isValid()) && buildOne ([this, j] { return keepGap (j); })))
            continue;
        if (! g.clipRegionIntersects (gap.area))
            continue;
        const auto glow = [&] (int k)
        {
            const float v = page.cardLevel (k);
            bk::roundedShadow (g, page.cardBounds (k).toFloat(), 8.0f, bk::kSectionColours[k].withAlpha (MixPage::glowAlpha (v)), MixPage::glowRadius (v), {});
            return v;
        };
        float v = 0.0f;
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (gap.area);
            g.setOpacity (1.0f);
            // The first layer over cleared pixels of the kept drawing: a copy.
            if (const auto* drawing = bk::KeptComponentImage::drawingInto (g, page))
                bk::KeptComponentImage::copyInto (*drawing, gap.under, gap.area);
            else
                bk::blit (g, gap.under, gap.area.getX(), gap.area.getY());
            glow (j);
            g.setOpacity (1.0f);
            bk::blit (g, gap.between, gap.area.getX(), gap.area.getY());
            v = glow (j + 1);
            g.setOpacity (1.0f);
            bk::blit (g, gap.over, gap.area.getX(), gap.area.getY());
        }
        for (const auto& reading : page.readingAreas (j + 1))
        {
            const auto r = reading.getIntersection (gap.area);
            if (! g.clipRegionIntersects (r))
                continue;
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (r);
            page.paintCardReadings (g, j + 1, v);
        }
        g.excludeClipRegion (gap.area);
        rest.subtract (gap.area);
    }
}

bool MixKeptCards::keepGap (int j)
{
    auto& gap = gaps[(size_t) j];
    const auto left = page.cardBounds (j), right = page.cardBounds (j + 1);
    const auto halo = left.expanded (MixPage::glowReach + 1).getIntersection (page.getLocalBounds());
    const auto area = juce::Rectangle<int>::leftTopRightBottom (right.getX() - MixPage::glowReach, halo.getY(), left.getRight() + MixPage::glowReach,
                                                                halo.getBottom());
    // Card k's readings lie under card k + 1's glow: those are drawn layer
    // by layer.
    if (area.isEmpty() || page.readingAreas (j).intersects (area))
        return false;
    const auto layer = [&] (auto&& paintIt)
    {
        auto image = bk::makeImage (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        g.setOrigin (-area.getPosition());
        paintIt (g);
        return image;
    };
    gap.under = layer ([this] (juce::Graphics& g) { page.paintPanel (g); });
    gap.between = layer ([this, j] (juce::Graphics& g) { page.paintCardBody (g, j); });
    gap.over = layer ([this, j] (juce::Graphics& g) {
        page.paintCardBody (g, j + 1);
        page.paintOverCards (g);
    });
    gap.area = area;
    return true;
}
