// The editor's own drawing (background, glow, light show, mark, dot grid and
// header) and its 33 ms timer.
#include "editor/BrakkonAudioProcessorEditor.h"

#include "look/BackdropCompose.h"
#include "look/Blit.h"
#include "look/Gradients.h"
#include "look/KeptComponentImage.h"
#include "look/Look.h"
#include "look/PixelMemory.h"
#include "pages/PageTick.h"
#include "processor/BrakkonAudioProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
// Width of a run of text as its glyphs cover it.
float glyphWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

juce::Colour withAlphaClamped (juce::Colour c, float alpha)
{
    return c.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

void drawFitted (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> box)
{
    if (! image.isValid() || box.isEmpty())
        return;
    bk::drawImagePlaced (g, image, box, juce::RectanglePlacement::centred);
}
} // namespace

juce::Rectangle<int> BrakkonAudioProcessorEditor::glowArea() const
{
    return page == 0 ? padGrid.getBounds() : pageArea;
}

namespace
{
// The rectangle the glow and the flare fill: the glow rectangle enlarged by
// 60 px on every side.
juce::Rectangle<int> glowBoxOf (juce::Rectangle<int> R)
{
    auto box = R.expanded (60);
    return box.withSize (juce::jmax (0, box.getWidth()), juce::jmax (0, box.getHeight()));
}

// A radial gradient of white fading to transparent, centred at `centre` with
// radius `reach`, over `box`: the glow's or the flare's coverage, drawn once
// per rectangle; the colours are mixed in when the frame is composed. The
// entry is started when missing (in place of the one built longer ago) and
// filled by up to maxRows more rows (all when negative).
// (GlowMask: the window's kept coverage.)
template <typename GlowMask>
GlowMask& radialMask (std::array<GlowMask, 2>& kept, juce::Rectangle<int> box, juce::Point<float> centre, juce::Point<float> edge,
                      int maxRows = -1)
{
    GlowMask* found = nullptr;
    for (auto& k : kept)
        if (k.isValid() && k.area == box)
            found = &k;

    if (found == nullptr)
    {
        // The entry built longer ago makes room; its storage is reused.
        auto& cache = kept[0].builds <= kept[1].builds ? kept[0] : kept[1];
        const int w = juce::jmax (1, box.getWidth()), h = juce::jmax (1, box.getHeight());
        cache.area = box;
        cache.width = w;
        cache.height = h;
        cache.alpha.resize ((size_t) w * (size_t) h);
        cache.builds = juce::jmax (kept[0].builds, kept[1].builds) + 1;
        cache.rows = 0;
        found = &cache;
    }
    auto& cache = *found;
    if (cache.rows >= cache.height)
        return cache;

    // The coverage the renderer's radial gradient fill gives over a clear
    // image, computed without its per-pixel blending.
    const auto origin = box.getPosition().toFloat();
    const int endRow = maxRows < 0 ? cache.height : juce::jmin (cache.height, cache.rows + maxRows);
    bk::fillRadialCoverage (cache.alpha.data(), cache.width, cache.height, centre - origin, edge - origin, cache.rows, endRow);
    cache.rows = endRow;
    return cache;
}

// Where the glow and the flare of glow rectangle R are centred and how far
// they reach.
struct GlowGeometry
{
    juce::Rectangle<int> box;
    juce::Point<float> glowCentre, glowEdge, flareCentre, flareEdge;
};

GlowGeometry glowGeometryOf (juce::Rectangle<int> Ri)
{
    const auto R = Ri.toFloat();
    const auto corner = R.getTopRight();
    const float reach = corner.getDistanceFrom (R.getCentre());
    return { glowBoxOf (Ri), R.getCentre(), R.getCentre().translated (0.85f * R.getHeight(), 0.0f), corner,
             corner.translated (reach, 0.0f) };
}

} // namespace

float BrakkonAudioProcessorEditor::drawnPulse() const noexcept
{
    if (heldPulse >= 0.0f && heldPulse == pulse && shownStep >= 0)
        return (float) shownStep / pulseSteps;
    return std::round (juce::jlimit (0.0f, 1.0f, pulse) * pulseSteps) / pulseSteps;
}

const juce::Image& BrakkonAudioProcessorEditor::composedGlow (juce::Rectangle<int> glowBox, juce::Colour glow, juce::Colour flare)
{
    auto& f = glowFrame;
    if (f.image.isValid() && f.box == glowBox && f.glow == glow && f.flare == flare)
        return f.image;

    const auto geometry = glowGeometryOf (glowArea());
    jassert (geometry.box == glowBox);
    const auto& glowMask = radialMask (glowMasks, glowBox, geometry.glowCentre, geometry.glowEdge);
    // A transparent flare leaves the frame as it is: its coverage is made
    // when it first shows.
    const std::uint8_t* flareAlpha = nullptr;
    if (flare.getAlpha() != 0)
    {
        const auto& flareMask = radialMask (flareMasks, glowBox, geometry.flareCentre, geometry.flareEdge);
        jassert (flareMask.width == glowMask.width);
        flareAlpha = flareMask.alpha.data();
    }
    const int maskWidth = glowMask.width;

    // Only the part inside the window is ever shown.
    const auto shown = glowBox.getIntersection (getLocalBounds());
    const int w = juce::jmax (1, shown.getWidth()), h = juce::jmax (1, shown.getHeight());
    const int dx = shown.getX() - glowBox.getX(), dy = shown.getY() - glowBox.getY();
    if (f.image.getWidth() != w || f.image.getHeight() != h)
    {
        std::swap (f.image, f.spare);
        if (f.image.getWidth() != w || f.image.getHeight() != h)
            f.image = bk::makeImage (juce::Image::RGB, w, h, false);
    }
    f.box = glowBox;
    f.glow = glow;
    f.flare = flare;
    ++f.builds;
    if (shown.isEmpty())
        return f.image;

    const juce::Image::BitmapData out (f.image, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData bg (background, juce::Image::BitmapData::readOnly);
    const auto glowTint = bk::backdrop::tintOf (glow), flareTint = bk::backdrop::tintOf (flare);
    for (int y = 0; y < h; ++y)
    {
        // The background is a vertical gradient: one colour per row.
        const auto base = bk::backdrop::baseOf (bg.getPixelColour (0, juce::jlimit (0, background.getHeight() - 1, shown.getY() + y)));
        const auto offset = (size_t) (y + dy) * (size_t) maskWidth + (size_t) dx;
        bk::backdrop::backdropRow (out.getLinePointer (y), glowMask.alpha.data() + offset,
                                   flareAlpha != nullptr ? flareAlpha + offset : nullptr, w, base, glowTint, flareTint);
    }
    return f.image;
}

juce::RectangleList<int> BrakkonAudioProcessorEditor::glowRepaintArea()
{
    const auto box = glowBoxOf (glowArea()).getIntersection (getLocalBounds());
    juce::RectangleList<int> area;
    if (box.isEmpty())
        return area;
    // The parts kept over the box that know where they are opaque.
    struct Over
    {
        juce::Rectangle<int> bounds;
        const bk::KeptComponentImage* kept;
    };
    std::vector<Over> over;
    for (auto* c : getChildren())
    {
        if (! c->isVisible() || c->isTransformed() || c->getAlpha() < 1.0f || ! c->getBounds().intersects (box))
            continue;
        if (auto* kept = dynamic_cast<bk::KeptComponentImage*> (c->getCachedComponentImage()); kept != nullptr && kept->updateOpacity())
            over.push_back ({ c->getBounds(), kept });
    }
    // Where neither the glow nor the flare covers a pixel, the backdrop is
    // the background whatever their colours: a step changes nothing there.
    // (Known once both coverages of the box are made, as the work ahead
    // makes them; until then every tile counts.)
    const auto glowBox = glowBoxOf (glowArea());
    const GlowMask* masks[2] {};
    for (auto& k : glowMasks)
        if (k.area == glowBox && k.complete())
            masks[0] = &k;
    for (auto& k : flareMasks)
        if (k.area == glowBox && k.complete())
            masks[1] = &k;
    const bool coverageKnown = masks[0] != nullptr && masks[1] != nullptr;
    if (over.empty() && ! coverageKnown)
        return { box };

    // The box in tiles: a tile under an opaque part or beyond both
    // coverages is left out. Each row of tiles gives runs of tiles to
    // repaint (short gaps are bridged, so the screen gets a few wide
    // rectangles rather than many narrow ones); a row with the same runs as
    // the row above lengthens its rectangles.
    constexpr int tile = bk::KeptComponentImage::opaqueTile, bridged = 2;
    const auto uncovered = [&] (juce::Rectangle<int> t)
    {
        if (! coverageKnown)
            return false;
        const auto at = t - glowBox.getPosition();
        for (const auto* m : masks)
            for (int y = at.getY(); y < at.getBottom(); ++y)
            {
                const auto* row = m->alpha.data() + (size_t) y * (size_t) m->width + (size_t) at.getX();
                for (int x = 0; x < at.getWidth(); ++x)
                    if (row[x] != 0)
                        return false;
            }
        return true;
    };
    const auto hidden = [&over, &uncovered] (juce::Rectangle<int> t)
    {
        for (const auto& o : over)
            if (o.bounds.contains (t) && o.kept->opaqueOver (t - o.bounds.getPosition()))
                return true;
        return uncovered (t);
    };
    std::vector<juce::Rectangle<int>> above, row;
    const auto flush = [&area, &above]
    {
        for (const auto& r : above)
            area.addWithoutMerging (r);
        above.clear();
    };
    for (int y = box.getY(); y < box.getBottom(); y += tile)
    {
        const int h = juce::jmin (tile, box.getBottom() - y);
        row.clear();
        int gap = 0;
        for (int x = box.getX(); x < box.getRight(); x += tile)
        {
            const auto t = juce::Rectangle<int> (x, y, juce::jmin (tile, box.getRight() - x), h);
            if (hidden (t))
            {
                ++gap;
                continue;
            }
            if (! row.empty() && gap <= bridged)
                row.back().setRight (t.getRight());
            else
                row.push_back (t);
            gap = 0;
        }
        const bool same = row.size() == above.size()
                          && std::equal (row.begin(), row.end(), above.begin(), [] (const auto& a, const auto& b)
                                         { return a.getX() == b.getX() && a.getRight() == b.getRight(); });
        if (same)
        {
            for (auto& r : above)
                r.setBottom (y + h);
            continue;
        }
        flush();
        above = row;
    }
    flush();
    return area;
}

bool BrakkonAudioProcessorEditor::glowMasksFor (juce::Rectangle<int> R, int maxRows)
{
    const auto geometry = glowGeometryOf (R);
    if (geometry.box.isEmpty())
        return true;
    if (! radialMask (glowMasks, geometry.box, geometry.glowCentre, geometry.glowEdge, maxRows).complete())
        return false;
    return radialMask (flareMasks, geometry.box, geometry.flareCentre, geometry.flareEdge, maxRows).complete();
}

namespace
{
// Whether c is drawn in the window now: it and every parent up to the
// editor are visible.
bool shownIn (const juce::Component& c, const juce::Component& window)
{
    for (auto* p = &c; p != nullptr && p != &window; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}
} // namespace

bool BrakkonAudioProcessorEditor::workAheadSlice()
{
    // First the glow coverage of the rectangle not shown (the pad grid's or
    // the page area's) and the flare's coverage of the one shown (the window
    // opens with the flare transparent); then each page part not shown, a
    // tile at a time; then the storage of the kept images of the parts not
    // shown, a few rows at a time. Storage is written ahead because fresh
    // memory costs its page faults where it is first written. Before all
    // that, the pages not made yet, one a slice.
    for (int p = 1; p < numPages; ++p)
        if (madePage (p) == nullptr)
        {
            makePage (p);
            return true;
        }
    if (ahead.step == 0)
    {
        const auto other = page == 0 ? pageArea : padGrid.getBounds();
        if (! glowMasksFor (other, aheadTileHeight) || ! glowMasksFor (glowArea(), aheadTileHeight))
            return true;
        ++ahead.step;
        ahead.band = 0;
        return true;
    }
    juce::Component* const parts[] { pages.synthPanel.get(), pages.subPanel.get(), pages.mixPage.get(), pages.samplePanel.get(),
                                     &padGrid, &bankStrip, padEditPanel, mixerPanel };
    constexpr int numParts = (int) (sizeof (parts) / sizeof (parts[0]));
    while (ahead.step - 1 < numParts)
    {
        auto* const part = parts[ahead.step - 1];
        if (part == nullptr)
        {
            ++ahead.step;
            ahead.band = 0;
            continue;
        }
        auto& c = *part;
        const int columns = (c.getWidth() + aheadTileWidth - 1) / aheadTileWidth;
        const int top = (ahead.band / juce::jmax (1, columns)) * aheadTileHeight;
        const int left = (ahead.band % juce::jmax (1, columns)) * aheadTileWidth;
        if (shownIn (c, *this) || c.getWidth() <= 0 || top >= c.getHeight())
        {
            ++ahead.step;
            ahead.band = 0;
            continue;
        }
        // A tile of the part, painted as the window would paint it (its
        // children through their own kept images), into a scratch image: a
        // drawing kept whole is built when its first tile is painted.
        if (! ahead.scratch.isValid())
            ahead.scratch = juce::Image (juce::Image::ARGB, aheadTileWidth, aheadTileHeight, false);
        {
            juce::Graphics g (ahead.scratch);
            g.setOrigin ({ -left, -top });
            g.reduceClipRegion (left, top, aheadTileWidth, aheadTileHeight);
            c.paintEntireComponent (g, true);
        }
        ++ahead.band;
        return true;
    }
    juce::Component* const kept[] { pages.synthPanel.get(), pages.subPanel.get(), pages.mixPage.get(), pages.samplePanel.get(),
                                    &padGrid, &bankStrip, &tabs };
    for (; ahead.band < (int) (sizeof (kept) / sizeof (kept[0])); ++ahead.band)
    {
        if (kept[ahead.band] == nullptr)
            continue;
        auto& c = *kept[ahead.band];
        auto* image = dynamic_cast<bk::KeptComponentImage*> (c.getCachedComponentImage());
        if (image == nullptr || shownIn (c, *this) || c.getWidth() <= 0 || c.getHeight() <= 0)
            continue;
        if (! image->prepare (aheadTileHeight))
            return true;
    }
    return false;
}

bool BrakkonAudioProcessorEditor::workAhead (double budgetMs)
{
    if (ahead.done)
        return false;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    do
    {
        if (! workAheadSlice())
        {
            ahead.done = true;
            ahead.scratch = {};
            return false;
        }
    } while (juce::Time::getMillisecondCounterHiRes() - start < budgetMs);
    return true;
}

bool BrakkonAudioProcessorEditor::paintAhead (double budgetMs)
{
    auto& b = beforeFirstPaint;
    if (b.done)
        return false;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const int w = getWidth(), h = getHeight();
    const juce::ScopedValueSetter<bool> painting (b.painting, true);
    do
    {
        if (w <= 0 || b.band * beforeBandHeight >= h)
        {
            b.finish();
            return false;
        }
        if (b.scratch.getWidth() != w)
            b.scratch = juce::Image (juce::Image::ARGB, w, beforeBandHeight, false);
        // A band of the window, painted as the screen would be: a drawing
        // kept whole is made when its first band is painted.
        juce::Graphics g (b.scratch);
        g.setOrigin ({ 0, -b.band * beforeBandHeight });
        g.reduceClipRegion (0, b.band * beforeBandHeight, w, beforeBandHeight);
        paintEntireComponent (g, true);
        ++b.band;
    } while (juce::Time::getMillisecondCounterHiRes() - start < budgetMs);
    return true;
}

void BrakkonAudioProcessorEditor::startPaintAhead()
{
    if (! beforeFirstPaint.done && isShowing())
        beforeFirstPaint.triggerAsyncUpdate();
}

void BrakkonAudioProcessorEditor::PaintBefore::handleAsyncUpdate()
{
    // Only a window on the screen that has not painted yet; once hidden the
    // editor's timer starts the tasks again when it shows.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool more = editor.isShowing() && editor.paintAhead (beforeBudgetMs);
    longestTaskMs = juce::jmax (longestTaskMs, juce::Time::getMillisecondCounterHiRes() - start);
    if (more)
        triggerAsyncUpdate();
}

juce::Colour BrakkonAudioProcessorEditor::glowColour() const
{
    return ideaView.lightShow ? withAlphaClamped (juce::Colour::fromHSV (hue, 0.65f, 1.0f, 1.0f), 0.1f + 0.24f * drawnPulse())
                              : bk::colours::accent.withAlpha (0.09f);
}

juce::Colour BrakkonAudioProcessorEditor::flareColour() const
{
    const float p = drawnPulse();
    if (! ideaView.lightShow || p <= 0.02f)
        return juce::Colours::transparentBlack;
    const auto flareHue = hue + 0.45f - std::floor (hue + 0.45f);
    return withAlphaClamped (juce::Colour::fromHSV (flareHue, 0.6f, 1.0f, 1.0f), 0.14f * p);
}

namespace
{
// The pixels the dot grid can touch.
juce::Rectangle<int> dotsAreaOf (juce::Rectangle<float> R)
{
    return juce::Rectangle<float> (R.getX() + 6.0f, R.getBottom() - 84.0f, 13.0f * 6.0f + 2.2f, 13.0f * 5.0f + 2.2f)
        .getSmallestIntegerContainer()
        .expanded (1);
}

// The dot grid over the glow rectangle's lower left corner. The clip is
// narrowed to the grid first: each dot is filled through the whole clip,
// and a clip of many rectangles (a glow step's) costs every dot its shaping.
void drawDots (juce::Graphics& g, juce::Rectangle<float> R)
{
    const auto area = dotsAreaOf (R);
    if (! g.clipRegionIntersects (area))
        return;
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area);
    g.setColour (bk::colours::accent.withAlpha ((juce::uint8) 0x1a));
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 7; ++k)
            g.fillEllipse (R.getX() + 6.0f + 13.0f * (float) k, R.getBottom() - 84.0f + 13.0f * (float) j, 2.2f, 2.2f);
}
} // namespace

void BrakkonAudioProcessorEditor::makeBackground()
{
    // The background's gradient, drawn once per size: an opaque copy is the
    // cheapest layer under a glow that repaints many times a second.
    const int w = getWidth(), h = getHeight();
    if (background.getWidth() != juce::jmax (1, w) || background.getHeight() != juce::jmax (1, h))
    {
        background = bk::makeImage (juce::Image::RGB, juce::jmax (1, w), juce::jmax (1, h), false);
        bk::fillVerticalGradient (background, bk::colours::bgTop, bk::colours::bgBottom);
    }
}

void BrakkonAudioProcessorEditor::paintBackdrop (juce::Graphics& g)
{
    makeBackground();
    const auto Ri = glowArea();
    const auto R = Ri.toFloat();
    const auto glowBox = glowBoxOf (Ri);

    // A blit takes the opacity of the colour set last: the layers below
    // are whole.
    g.setOpacity (1.0f);
    if (g.clipRegionIntersects (glowBox))
    {
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.excludeClipRegion (glowBox);
            bk::blit (g, background, 0, 0);
        }
        if (! glowInto (g, glowBox))
        {
            const auto& frame = composedGlow (glowBox, glowColour(), flareColour());
            const auto shown = glowBox.getIntersection (getLocalBounds());
            bk::blit (g, frame, shown.getX(), shown.getY());
        }
    }
    else
    {
        bk::blit (g, background, 0, 0);
    }

    if (page == 0)
    {
        const auto mark = bk::qmmMark();
        if (mark.isValid())
        {
            g.setOpacity (0.1f);
            drawFitted (g, mark, { R.getRight() - 6.0f - 170.0f, R.getBottom() - 6.0f - 170.0f, 170.0f, 170.0f });
            g.setOpacity (1.0f);
        }
    }

    drawDots (g, R);
}

void BrakkonAudioProcessorEditor::warmFirstPaint()
{
    const auto rgb = [] (int w, int h) { return (std::size_t) ((3 * juce::jmax (1, w) + 3) & ~3) * (std::size_t) juce::jmax (1, h); };
    const auto box = glowBoxOf (glowArea());
    // The background, the glow's coverage, and what the parts shown keep.
    std::vector<std::size_t> sizes { rgb (getWidth(), getHeight()), (std::size_t) box.getWidth() * (std::size_t) box.getHeight() };
    for (auto* c : getChildren())
        if (c->isVisible())
            if (const auto* kept = dynamic_cast<const bk::KeptComponentImage*> (c->getCachedComponentImage()))
                kept->storageSizes (sizes);
    bk::warmPixelMemory (sizes);
}

void BrakkonAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (! beforeFirstPaint.painting)
    {
        // The first paint on the screen: nothing is left to draw ahead of it.
        warmUntilPainted = false;
        if (! beforeFirstPaint.done)
        {
            beforeFirstPaint.finish();
            beforeFirstPaint.cancelPendingUpdate();
        }
        screenImageUsed (juce::Time::getMillisecondCounter());
    }
    // The page shown over the page area is opaque: the renderer leaves its
    // area out of this paint, and the page composes its picture over the
    // glow's frame.
    paintBackdrop (g);
    // The header draws nothing below its own height: a paint of the page
    // area (a pad's flash, a meter) leaves it alone.
    if (g.clipRegionIntersects ({ 0, 0, getWidth(), juce::jmin (getHeight(), headerHeight) }))
        paintHeader (g, getWidth(), getHeight());
}

juce::uint64 BrakkonAudioProcessorEditor::backdropVersion()
{
    BackdropKey key;
    key.box = glowBoxOf (glowArea());
    key.window = getLocalBounds();
    key.glow = glowColour();
    key.flare = flareColour();
    for (const auto& k : glowMasks)
        if (k.area == key.box)
            key.glowBuilds = k.builds;
    // A transparent flare's coverage leaves the backdrop as it is.
    if (key.flare.getAlpha() != 0)
        for (const auto& k : flareMasks)
            if (k.area == key.box)
                key.flareBuilds = k.builds;
    if (! (key == backdropKey))
    {
        backdropKey = key;
        ++backdropVersionNow;
    }
    return backdropVersionNow;
}

void BrakkonAudioProcessorEditor::paintUnder (const juce::Component& c, juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOrigin (-c.getPosition());
    paintBackdrop (g);
}

BrakkonAudioProcessorEditor::GlowRows BrakkonAudioProcessorEditor::glowRows (juce::Rectangle<int> glowBox)
{
    makeBackground();
    const auto geometry = glowGeometryOf (glowArea());
    jassert (geometry.box == glowBox);
    GlowRows rows;
    const auto& glowMask = radialMask (glowMasks, glowBox, geometry.glowCentre, geometry.glowEdge);
    rows.glow = glowMask.alpha.data();
    rows.width = glowMask.width;
    const auto flare = flareColour();
    // A transparent flare leaves every pixel as it is: no coverage needed.
    if (flare.getAlpha() != 0)
        rows.flare = radialMask (flareMasks, glowBox, geometry.flareCentre, geometry.flareEdge).alpha.data();
    rows.glowTint = bk::backdrop::tintOf (glowColour());
    rows.flareTint = bk::backdrop::tintOf (flare);
    rows.box = glowBox;
    return rows;
}

bool BrakkonAudioProcessorEditor::glowInto (juce::Graphics& g, juce::Rectangle<int> glowBox)
{
    const auto shown = glowBox.getIntersection (getLocalBounds());
    if (shown.isEmpty())
        return true;
    const auto rows = glowRows (glowBox);
    const juce::Image::BitmapData bg (background, juce::Image::BitmapData::readOnly);
    const int lastRow = background.getHeight() - 1;
    return bk::directRows (g, shown,
                           [&] (juce::PixelARGB* pixels, int x, int y, int count)
                           {
                               // The background is a vertical gradient: one colour per row.
                               const auto base = bk::backdrop::baseOf (bg.getPixelColour (0, juce::jlimit (0, lastRow, y)));
                               const auto at = rows.offset (x, y);
                               bk::backdrop::backdropArgbRow (reinterpret_cast<std::uint8_t*> (pixels), rows.glow + at,
                                                              rows.flare != nullptr ? rows.flare + at : nullptr, count, base,
                                                              rows.glowTint, rows.flareTint);
                           });
}

bool BrakkonAudioProcessorEditor::composeInto (const juce::Component& c, const juce::Image& kept, juce::Graphics& g)
{
    const auto pos = c.getPosition();
    const auto Ri = glowArea();
    const auto glowBox = glowBoxOf (Ri);
    const auto area = c.getLocalBounds().getIntersection (kept.getBounds());
    if (c.getParentComponent() != this || kept.getFormat() != juce::Image::ARGB
        || ! glowBox.getIntersection (getLocalBounds()).contains (area + pos))
        return false;
    if (area.isEmpty())
        return true;

    const auto rows = glowRows (glowBox);
    const juce::Image::BitmapData bg (background, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData p (kept, juce::Image::BitmapData::readOnly);
    const int lastRow = background.getHeight() - 1;
    // The dot grid is drawn by the renderer between the glow and the page:
    // its rows get the glow first, the page after the dots.
    const auto dots = dotsAreaOf (Ri.toFloat()) - pos;
    juce::int64 pixels = 0;
    const auto row = [&] (juce::PixelARGB* out, int x, int y, int count)
    {
        const auto base = bk::backdrop::baseOf (bg.getPixelColour (0, juce::jlimit (0, lastRow, y + pos.y)));
        const auto at = rows.offset (x + pos.x, y + pos.y);
        const auto* flare = rows.flare != nullptr ? rows.flare + at : nullptr;
        auto* o = reinterpret_cast<std::uint8_t*> (out);
        if (y >= dots.getY() && y < dots.getBottom())
            bk::backdrop::backdropArgbRow (o, rows.glow + at, flare, count, base, rows.glowTint, rows.flareTint);
        else
            bk::backdrop::composeArgbRow (o, rows.glow + at, flare, p.getPixelPointer (x, y), count, base, rows.glowTint, rows.flareTint);
        pixels += count;
    };
    const bool direct = bk::directRows (g, area, row);
    if (! direct)
        return false;
    picture.composedPixels += pixels;

    const auto dotRows = area.withY (dots.getY()).withHeight (dots.getHeight()).getIntersection (area);
    if (dotRows.isEmpty() || ! g.clipRegionIntersects (dotRows))
        return true;
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (dotRows);
        g.setOrigin (-pos);
        drawDots (g, Ri.toFloat());
    }
    bk::directRows (g, dotRows,
                    [&] (juce::PixelARGB* out, int x, int y, int count)
                    { bk::blendRow (out, reinterpret_cast<const juce::PixelARGB*> (p.getPixelPointer (x, y)), count); });
    return true;
}

void BrakkonAudioProcessorEditor::composeUnder (const juce::Component& c, const juce::Image& kept, juce::Image& out,
                                                juce::Rectangle<int> area)
{
    makeBackground();
    const auto pos = c.getPosition();
    const auto Ri = glowArea();
    const auto glowBox = glowBoxOf (Ri);
    area = area.getIntersection (out.getBounds()).getIntersection (kept.getBounds());
    const auto window = area + pos;
    if (area.isEmpty())
        return;
    if (c.getParentComponent() != this || ! glowBox.getIntersection (getLocalBounds()).contains (window)
        || kept.getFormat() != juce::Image::ARGB || out.getFormat() != juce::Image::RGB)
    {
        // Not over the glow: drawn as layers.
        juce::Graphics g (out);
        g.reduceClipRegion (area);
        paintUnder (c, g);
        g.setOpacity (1.0f);
        bk::blit (g, kept, 0, 0);
        return;
    }

    // The glow's frame, composed once per step of the glow (by the window's
    // paint just before), under the page's drawing.
    const auto& frame = composedGlow (glowBox, glowColour(), flareColour());
    const auto frameOrigin = glowBox.getIntersection (getLocalBounds()).getPosition();
    // The dot grid is drawn by the renderer between the glow and the page:
    // its rows are composed in two passes around it.
    const auto dots = dotsAreaOf (Ri.toFloat()).getIntersection (window) - pos;
    {
        const juce::Image::BitmapData o (out, juce::Image::BitmapData::readWrite);
        const juce::Image::BitmapData p (kept, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData f (frame, juce::Image::BitmapData::readOnly);
        const int fx = window.getX() - frameOrigin.x, width = area.getWidth();
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            auto* dst = o.getPixelPointer (area.getX(), y);
            const auto* under = f.getPixelPointer (fx, y + pos.y - frameOrigin.y);
            if (y >= dots.getY() && y < dots.getBottom())
                std::memcpy (dst, under, (size_t) (width * o.pixelStride));
            else
                bk::backdrop::overRow (dst, under, p.getPixelPointer (area.getX(), y), width);
        }
    }
    if (dots.isEmpty())
        return;
    {
        juce::Graphics g (out);
        g.setOrigin (-pos);
        g.reduceClipRegion (window.getIntersection (dots + pos));
        drawDots (g, Ri.toFloat());
    }
    const juce::Image::BitmapData o (out, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData p (kept, juce::Image::BitmapData::readOnly);
    for (int y = dots.getY(); y < dots.getBottom(); ++y)
        bk::backdrop::overRow (o.getPixelPointer (area.getX(), y), p.getPixelPointer (area.getX(), y), area.getWidth());
}

void BrakkonAudioProcessorEditor::paintHeader (juce::Graphics& g, int w, int h)
{
    const float H = (float) juce::jmin (h, headerHeight);

    g.setGradientFill (juce::ColourGradient (bk::colours::goldLo, 0.0f, 0.0f, bk::colours::goldHi, (float) w / 2.0f, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (0.0f, H - 2.0f, (float) w, 2.0f));

    const float s = juce::jmin ((float) w - 20.0f, H - 20.0f);
    const juce::Rectangle<float> badge (10.0f, 10.0f, juce::jmax (0.0f, s), juce::jmax (0.0f, H - 20.0f));
    juce::Path badgePath;
    badgePath.addRoundedRectangle (badge, 0.22f * (H - 20.0f));
    bk::roundedShadow (g, badge, 0.22f * (H - 20.0f), juce::Colours::black.withAlpha ((juce::uint8) 0x80), 8, { 0, 2 });
    g.setColour (juce::Colours::white);
    g.fillPath (badgePath);
    g.setColour (bk::colours::goldLo);
    g.strokePath (badgePath, juce::PathStrokeType (1.2f));
    drawFitted (g, bk::mascotImage(), badge.reduced (2.0f));

    // The title in three runs that read as one: "BRAK" in white, "KON" in
    // gold, " YOQ" in white.
    const auto titleFont = bk::bkFont (30.0f, true);
    g.setFont (titleFont);
    const juce::String run1 ("BRAK"), run2 ("KON"), run3 (" YOQ");
    const float w1 = glyphWidth (titleFont, run1), w2 = glyphWidth (titleFont, run2);
    const auto titleJust = juce::Justification::centredLeft;
    g.setColour (bk::colours::text);
    g.drawText (run1, juce::Rectangle<int> ((int) (s + 10.0f) + 10, 4, 240, 36), titleJust, true);
    g.setGradientFill (juce::ColourGradient (bk::colours::goldHi, 0.0f, 8.0f, bk::colours::goldLo, 0.0f, H, false));
    g.drawText (run2, juce::Rectangle<int> ((int) (s + 20.0f + w1), 4, 240, 36), titleJust, true);
    g.setColour (bk::colours::text);
    g.drawText (run3, juce::Rectangle<int> ((int) (s + 20.0f + w1 + w2), 4, 240, 36), titleJust, true);

    g.setColour (bk::colours::textDim);
    g.setFont (bk::bkFont (10.0f, false));
    g.drawText (juce::String::fromUTF8 ("THE CRATE  \xe2\x80\xa2  16 x 16  \xe2\x80\xa2  QUORVEL"),
                juce::Rectangle<int> ((int) (s + 10.0f) + 12, 40, 320, 14), titleJust, true);

    if (! infoBoxBounds().isEmpty())
        paintInfoBox (g, w);
}

juce::Rectangle<int> BrakkonAudioProcessorEditor::infoBoxBounds() const
{
    // Between the title and the first header button, never under a button:
    // at most w - 1156 wide, from x 430 where the room allows.
    const int w = getWidth();
    if (w < 1286)
        return {};
    const int right = juce::jmin (430 + (w - 1156), saveLoadButton.getX() - 10);
    const int left = juce::jmax (290, juce::jmin (430, right - 110));
    if (right - left < 110)
        return {};
    return { left, 9, right - left, 46 };
}

std::vector<bk::PaintedText> BrakkonAudioProcessorEditor::infoBoxLabels() const
{
    const int x = infoBoxBounds().getX();
    return { { "SET", { x + 10, 14, 34, 18 }, 9.0f, true, bk::colours::muted },
             { "TEMPO", { x + 10, 32, 34, 18 }, 9.0f, true, bk::colours::muted } };
}

void BrakkonAudioProcessorEditor::paintInfoBox (juce::Graphics& g, int)
{
    const auto box = infoBoxBounds();
    const float X = (float) box.getX();
    const float B = (float) box.getWidth();
    g.setColour (bk::colours::inset);
    g.fillRoundedRectangle (X, 9.0f, B, 46.0f, 8.0f);
    g.setColour (bk::colours::panelEdge);
    g.drawRoundedRectangle (X + 0.5f, 9.5f, juce::jmax (B - 1.0f, 0.0f), 45.0f, 8.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
    g.fillRoundedRectangle (X + 1.5f, 10.5f, juce::jmax (B - 3.0f, 0.0f), 17.7f, 6.0f);

    const auto just = juce::Justification::centredLeft;
    const int x = box.getX();
    for (const auto& label : infoBoxLabels())
        bk::drawPaintedText (g, label);

    const auto& name = ideaView.name;
    g.setFont (bk::bkFont (14.0f, true));
    g.setColour (bk::colours::gold);
    g.drawText (name.isEmpty() ? juce::String ("Untitled") : name, juce::Rectangle<int> (x + 44, 14, box.getWidth() - 54, 18), just, true);
    g.setColour (bk::colours::green);
    g.drawText (juce::String (audioProcessor.readouts().tempo.load(), 1) + " BPM", juce::Rectangle<int> (x + 44, 32, box.getWidth() - 54, 18),
                just, true);
}

void BrakkonAudioProcessorEditor::refreshIdeaView()
{
    const auto version = audioProcessor.editVersion();
    if (ideaViewRead && version == ideaViewVersion)
        return;
    ideaViewRead = true;
    ideaViewVersion = version;
    const auto& idea = shownIdea();
    ideaView.lightShow = idea.lightShow;
    ideaView.name = idea.name;
    for (size_t b = 0; b < ideaView.bankNames.size(); ++b)
        ideaView.bankNames[b] = idea.crate.banks[b].name;
}

bool BrakkonAudioProcessorEditor::beatRunning() const noexcept
{
    return lastSoundMs != 0 && juce::Time::getMillisecondCounter() - lastSoundMs < beatHoldMs;
}

void BrakkonAudioProcessorEditor::tick()
{
    refreshIdeaView();
    const int w = getWidth(), h = getHeight();
    const auto now = juce::Time::getMillisecondCounter();

    // Sound keeps the beat moving: the master meter above -60 dB.
    if (audioProcessor.readouts().masterPeak.load (std::memory_order_relaxed) > 0.001f)
        lastSoundMs = juce::jmax (1u, now);
    const bool running = beatRunning();

    // The time since the last tick (the light show's clock when it runs),
    // and the light show's since its glow last moved.
    const juce::uint32 sinceLastTick = lastTickMs != 0 ? now - lastTickMs : (juce::uint32) timerIntervalMs;
    glowAgeMs = juce::jmin ((juce::uint32) 1u << 30, glowAgeMs + sinceLastTick);

    // Light show: the glow pulses on the beat, its hue steps every beat.
    // Without sound the pulse ends its beat and rests at 0.
    if (ideaView.lightShow)
    {
        if (lastTickMs != 0 && (running || pulse > 0.0f))
        {
            const double dt = (double) (now - lastTickMs) / 1000.0;
            const double tempo = juce::jlimit (40.0, 220.0, audioProcessor.readouts().tempo.load());
            lightPhase += tempo * dt / 60.0;
            if (lightPhase >= 1.0)
            {
                if (running)
                {
                    lightPhase -= std::floor (lightPhase);
                    ++beatCount;
                    const double hh = 0.62 + 0.11 * beatCount;
                    hue = (float) (hh - std::floor (hh));
                }
                else
                {
                    lightPhase = 1.0;
                }
            }
            pulse = (float) std::pow (1.0 - lightPhase, 1.6);
        }
        lastTickMs = now;
    }
    else
    {
        lastTickMs = 0;
    }

    // Falling readings move on at the fade ticks, every flashStepTicks
    // ticks and the same tick for all, so their fades share their paints.
    const bool fadeStep = ++ticks % (juce::uint32) flashStepTicks == 0;

    // A fade step comes at a fade tick, glowFadeMs after the step shown at
    // the soonest: the glow's fade and the readings' falls share a paint.
    // (A late tick, the timer held up, waits for no fade tick.)
    const bool lateTick = sinceLastTick >= (juce::uint32) (2 * timerIntervalMs);
    heldPulse = -1.0f;
    if (ideaView.lightShow && shownStep >= 0 && hue == shownHue && (glowAgeMs < glowFadeMs || (! fadeStep && ! lateTick))
        && std::round (juce::jlimit (0.0f, 1.0f, pulse) * pulseSteps) < (float) shownStep)
        heldPulse = pulse;

    // The glow repaints only when its drawn colours change (its area is
    // asked for last, after what the parts over it repaint this tick).
    bool glowMoved = false;
    if (const auto glow = glowColour(), flare = flareColour(); glow != drawnGlow || flare != drawnFlare)
    {
        drawnGlow = glow;
        drawnFlare = flare;
        glowAgeMs = 0;
        glowMoved = true;
    }
    shownStep = (int) std::round (drawnPulse() * pulseSteps);
    shownHue = hue;

    if (lightButton.getToggleState() != ideaView.lightShow)
        lightButton.setToggleState (ideaView.lightShow, juce::dontSendNotification);

    const double bpm = audioProcessor.readouts().tempo.load();
    if (std::abs (bpm - lastBpm) > 0.05 || ideaView.name != lastIdeaName)
    {
        lastBpm = bpm;
        lastIdeaName = ideaView.name;
        const auto box = juce::Rectangle<int>::leftTopRightBottom (426, 5, juce::jmin (w, juce::jmax (w, 1156) - 722),
                                                                   juce::jmin (h, 59));
        if (! box.isEmpty())
            repaint (box);
    }

    // Pad flashes: each pad whose flash moved repaints its own cell.
    const auto mask = audioProcessor.readouts().padHits.exchange (0);
    juce::uint32 changedPads = 0;
    for (int i = 0; i < 16; ++i)
    {
        auto& f = padFades[(size_t) i];
        // A flash the grid was given elsewhere (a click) fades from there.
        if (padGrid.flash[i] != f.drawn)
            f.level = f.drawn = padGrid.flash[i];
        if ((mask >> i) & 1u)
        {
            f.level = f.drawn = padGrid.flash[i] = 1.0f;
            changedPads |= 1u << i;
        }
        else if (f.drawn > 0.0f)
        {
            f.level = juce::jmax (0.0f, f.level - flashFadePerTick);
            const bool letsUp = (f.drawn > 0.6f) != (f.level > 0.6f);
            if (fadeStep || letsUp)
            {
                f.drawn = padGrid.flash[i] = f.level;
                changedPads |= 1u << i;
            }
        }
    }

    const int b = audioProcessor.shownBank();
    if (b != lastBank)
    {
        lastBank = b;
        bankStrip.repaint();
        padEditPanel->showPad (b, selectedPad);
        melButton.setToggleState (bk::isMelName (ideaView.bankNames[(size_t) juce::jlimit (0, 15, b)]),
                                  juce::dontSendNotification);
        padGrid.repaint();
    }
    else if (changedPads != 0)
    {
        for (int i = 0; i < 16; ++i)
            if ((changedPads >> i) & 1u)
                padGrid.repaintPad (i);
    }

    // The pages: each keeps its own bookkeeping, only the page shown paints.
    bk::PageTick pageTick;
    pageTick.sinceLastTickMs = sinceLastTick;
    pageTick.nominalTickMs = (juce::uint32) timerIntervalMs;
    pageTick.lightShow = ideaView.lightShow;
    pageTick.beatRunning = running;
    pageTick.fadeStep = fadeStep;
    pageTick.shown = page == 0 && tabs.getCurrentTabIndex() == 0;
    padEditPanel->tick (pageTick);
    pageTick.shown = page == 0 && tabs.getCurrentTabIndex() == 1;
    mixerPanel->tick (pageTick);
    pageTick.shown = page == 3;
    if (pages.mixPage != nullptr)
        pages.mixPage->tick (pageTick);
    pageTick.shown = page == 4;
    if (pages.samplePanel != nullptr)
        pages.samplePanel->tick (pageTick);

    // A part repainted this tick is not opaque over the glow until it is
    // drawn again: the glow's step counts its tiles.
    if (glowMoved)
        for (const auto& r : glowRepaintArea())
            repaint (r);
}
