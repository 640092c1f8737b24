/*
 * Draws the 4 x 4 pads of the bank shown and turns clicks, popup clicks and drops into calls on
 * the owner's functions. It reads the idea, bank and selection through those same functions. Each
 * pad paints in three parts. The parts below and above its flash are kept per pad and per pressed
 * state, tagged with a key string, so a fading flash only refills between two blits. On a resize,
 * a PadsAhead set has pool workers draw the released layers below the flash. The paint claims each
 * one through takeDrawnAhead, where an atomic state per pad lets only one of worker or paint draw
 * it. stopPadsAhead and the destructor keep workers from outliving what they draw with.
 */
#include "editor/PadGridComponent.h"

#include "base/WorkerPool.h"
#include "look/Blit.h"
#include "look/Icons.h"
#include "look/Look.h"
#include "look/PixelMemory.h"
#include "widgets/SampleDrop.h"
#include "model/IdeaState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace bk
{
juce::String padRoleName (int pad)
{
    static const char* const names[16] { "KICK", "RIM",    "SNARE",    "CLAP", "SNARE 2", "TOM LO", "HAT",    "TOM",
                                         "HAT PDL", "TOM", "OPEN HAT", "TOM",  "TOM HI",  "CRASH",  "TOM HI", "RIDE" };
    return juce::isPositiveAndBelow (pad, 16) ? juce::String (names[pad]) : juce::String();
}

// Only the fractional part is kept, so hues stay in [0, 1). For example, i = 1 gives 0.638, and i
// = 2 gives 1.256, which becomes 0.256, so neighbouring indices land far apart.
float indexHue (int i)
{
    const double h = 0.02 + 0.61803 * i;
    return (float) (h - std::floor (h));
}
} // namespace bk

namespace
{
// The plate is the pad face's darkest tone, translucent enough to leave the
// face's colour under it.
void drawLabel (juce::Graphics& g, const PadGridComponent::Label& label)
{
    // A label with no glyphs has an empty plate, so nothing is drawn for it.
    if (label.plate.isEmpty())
        return;
    g.setColour (bk::colours::padFaceLo.withAlpha ((juce::uint8) 0xb3));
    // The corner radius is at most 3 px, and at most half the height on a short plate.
    g.fillRoundedRectangle (label.plate, juce::jmin (3.0f, 0.5f * label.plate.getHeight()));
    g.setColour (label.colour);
    label.glyphs.draw (g);
}
} // namespace

// A pad's state only moves forward. It starts waiting, becomes drawing for whoever took it,
// becomes drawn once a worker has stored its image, and becomes done once a paint took it or never
// needs it. The lock and drawnOne let a paint or finish wait on the workers.
struct PadGridComponent::PadsAhead
{
    struct Pad
    {
        // Set before the workers start, read-only after.
        juce::String key;
        juce::Rectangle<int> area;
        UnderLook look;
        // Written by whoever drew it, before state turns drawn.
        juce::Image under;
        // It is atomic because workers and the paint read and swap it without the lock.
        std::atomic<int> state { waiting };
    };
    static constexpr int waiting = 0, drawing = 1, drawn = 2, done = 3;
    std::array<Pad, 16> pads;
    std::atomic<bool> stop { false };
    std::mutex lock;
    std::condition_variable drawnOne;
    int workers = 0; // inside drawSome; guarded by lock

    // True for the first taker of pad p only.
    static bool take (Pad& p)
    {
        int expected = waiting;
        return p.state.compare_exchange_strong (expected, drawing);
    }
    // A worker's share: the pads no one has taken, until none is left or
    // the grid has gone.
    void drawSome (const bk::CancelFlag& cancel)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            // The worker is counted before it draws, so a finish that starts meanwhile sees it and
            // waits.
            ++workers;
        }
        drawPads (cancel);
        {
            const std::lock_guard<std::mutex> hold (lock);
            --workers;
        }
        // This notifies after the count drops, so a finish waiting for zero workers wakes.
        drawnOne.notify_all();
    }
    // Stops the workers and waits for those drawing a pad to finish it: what
    // they draw with (the kept drawings) need not outlive the grid, as at a
    // plug-in's unloading or the process's end. A worker that comes later
    // draws nothing.
    void finish()
    {
        stop = true;
        std::unique_lock<std::mutex> hold (lock);
        drawnOne.wait (hold, [this] { return workers == 0; });
    }
    // Whether a worker is inside it now.
    bool busy()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return workers > 0;
    }

private:
    void drawPads (const bk::CancelFlag& cancel)
    {
        for (auto& p : pads)
        {
            // Stop and cancel are checked only between pads, so a taken pad is always finished and
            // set drawn. takeDrawnAhead's wait depends on that.
            if (stop.load() || cancel.isCancelled())
                return;
            // This skips pads that another worker or the paint took, and pads marked done because
            // a kept layer already matched.
            if (! take (p))
                continue;
            // The image is at least 1 x 1 px and starts cleared.
            auto image = bk::makeImage (juce::Image::ARGB, juce::jmax (1, p.area.getWidth()), juce::jmax (1, p.area.getHeight()), true);
            {
                juce::Graphics g (image);
                // Shifting the origin lets paintUnder draw in grid coordinates into an image
                // covering only the pad's area.
                g.setOrigin (-p.area.getPosition());
                paintUnder (g, p.look);
            }
            {
                // The image is stored and the state set under the lock, so a waiter's predicate
                // can't miss the notify that follows.
                const std::lock_guard<std::mutex> hold (lock);
                p.under = std::move (image);
                p.state = drawn;
            }
            drawnOne.notify_all();
        }
    }
};

PadGridComponent::PadGridComponent() = default;

PadGridComponent::~PadGridComponent()
{
    // The current set is stopped first. Then the destructor blocks until every worker of every
    // given-up set has left drawSome.
    stopPadsAhead();
    for (auto& ahead : givenUpAhead)
        ahead->finish();
}

void PadGridComponent::stopPadsAhead()
{
    // Given up without waiting: a worker finishes at most the pad it is
    // drawing. The sets that still have one are waited for when the grid
    // goes, as they draw with what need not outlive it.
    givenUpAhead.erase (std::remove_if (givenUpAhead.begin(), givenUpAhead.end(),
                                        [] (const std::shared_ptr<PadsAhead>& a) { return ! a->busy(); }),
                        givenUpAhead.end());
    // The current set is told to stop. If a worker is inside it, the set moves to givenUpAhead so
    // the grid can wait for it later; otherwise the set is just dropped. The job's own shared_ptr
    // keeps the set alive for its workers either way.
    if (padsAhead != nullptr)
    {
        padsAhead->stop = true;
        if (padsAhead->busy())
            givenUpAhead.push_back (std::move (padsAhead));
    }
    padsAhead.reset();
}

void PadGridComponent::resized()
{
    drawPadsAhead();
}

void PadGridComponent::drawPadsAhead()
{
    // Any earlier set is stopped first, so at most one set is current.
    stopPadsAhead();
    // With no idea or a zero size there is nothing to draw, and padsAhead stays null.
    if (! shownIdea || getWidth() <= 0 || getHeight() <= 0)
        return;
    auto ahead = std::make_shared<PadsAhead>();
    const int bank = bankShown();
    bool any = false;
    for (int i = 0; i < 16; ++i)
    {
        auto& p = ahead->pads[(size_t) i];
        p.key = keptKeyOf (i, bank);
        p.area = padPaintArea (i);
        const auto& kept = keptPads[(size_t) i][0];
        // A released layer already kept for the same key and area is reused. Marking it done keeps
        // both workers and takeDrawnAhead off it.
        if (kept.key == p.key && kept.area == p.area && kept.under.isValid())
        {
            p.state = PadsAhead::done;
            continue;
        }
        // The look is copied here on the calling thread, so workers draw from p.look alone.
        p.look = underLookOf (i, bank, false);
        any = true;
    }
    // When every pad is already kept, no set is made and no job is posted.
    if (! any)
        return;
    padsAhead = ahead;
    // A few of the pool's threads share the pads; a pool too busy to take
    // the job leaves them to the paint.
    auto& pool = bk::WorkerPool::background();
    // The job holds its own copy of ahead, so the set stays alive while workers run, even after
    // the grid drops it. Every runner calls drawSome on the same set, and take gives each pad to
    // one of them.
    pool.post ([ahead, &pool] (const bk::CancelFlag& cancel)
               { pool.runWithHelpers (2, [&ahead, &cancel] { ahead->drawSome (cancel); }); });
}

juce::Image PadGridComponent::takeDrawnAhead (int i, const juce::String& key, juce::Rectangle<int> area)
{
    if (padsAhead == nullptr)
        return {};
    auto& ahead = *padsAhead;
    auto& p = ahead.pads[(size_t) i];
    // If the key or area changed since the set was made, the drawing is not for this paint.
    if (p.key != key || p.area != area)
        return {};
    if (PadsAhead::take (p))
    {
        // No worker has come to it: the paint draws it.
        p.state = PadsAhead::done;
        return {};
    }
    std::unique_lock<std::mutex> hold (ahead.lock);
    // This waits only while a worker holds this very pad. drawPads never leaves a taken pad
    // unfinished, so the wait ends.
    ahead.drawnOne.wait (hold, [&p] { return p.state.load() != PadsAhead::drawing; });
    // Done here means the pad was already taken or matched a kept layer, so the paint draws it.
    if (p.state.load() != PadsAhead::drawn)
        return {};
    p.state = PadsAhead::done;
    ++padsTakenAhead;
    // The exchange leaves the set's copy empty, handing the image to the caller.
    return std::exchange (p.under, {});
}

bool PadGridComponent::padsAheadSettled() const
{
    if (padsAhead == nullptr)
        return true;
    for (const auto& p : padsAhead->pads)
        if (const int state = p.state.load(); state == PadsAhead::waiting || state == PadsAhead::drawing)
            return false;
    return true;
}

PadGridComponent::UnderLook PadGridComponent::underLookOf (int i, int bank, bool pressed) const
{
    const auto& pad = shownIdea().crate.banks[(size_t) bank].pads[(size_t) i];
    UnderLook look;
    look.index = i;
    look.loaded = pad.hasSound();
    look.selected = selectedPad && i == selectedPad();
    look.pressed = pressed;
    look.square = padSquare (i);
    // The square moves down by 1.5% of its side, so a 66.75 px pad drops about 1 px.
    if (pressed)
        look.square = look.square.translated (0.0f, 0.015f * look.square.getWidth());
    return look;
}

juce::String PadGridComponent::keptKeyOf (int i, int bank) const
{
    // The pressed state is not part of the key, because paintPad keeps pressed and released layers
    // in separate slots.
    const auto& shown = shownIdea();
    const auto& pad = shown.crate.banks[(size_t) bank].pads[(size_t) i];
    const bool selected = selectedPad && i == selectedPad();
    int layerCount = 0;
    // Only layers with a path count, as with the marks paintPadPart draws. For example, a 400 x
    // 300 grid with two such layers, not selected, not dragged over, bpmSync on and masterSync off
    // gives "400x300|2|0010|" followed by the first layer's name.
    for (const auto& layer : pad.layers)
        layerCount += layer.path.isNotEmpty() ? 1 : 0;
    // Everything the pad's drawing below and above its flash depends on.
    return juce::String (getWidth()) + "x" + juce::String (getHeight()) + "|" + juce::String (layerCount) + "|"
           + juce::String ((int) selected) + juce::String ((int) (i == dragOverPad)) + juce::String ((int) pad.bpmSync)
           + juce::String ((int) shown.masterSync) + "|" + pad.layers[0].name;
}

int PadGridComponent::bankShown() const
{
    // A missing currentBank gives bank 0, and a value such as 20 is clamped to 15.
    return juce::jlimit (0, 15, currentBank ? currentBank() : 0);
}

juce::Rectangle<float> PadGridComponent::cellOf (int i) const
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // The grid is the largest square centred in the component. For example, at 400 x 300, s = 300,
    // x0 = 50, y0 = 0 and k = 75.
    const float s = juce::jmin (W, H), x0 = (W - s) / 2.0f, y0 = (H - s) / 2.0f, k = s / 4.0f;
    // Rows count up from the bottom. In that example pad 0 is at (50, 225) and pad 5 at (125,
    // 150).
    return { x0 + k * (float) (i % 4), y0 + k * (float) (3 - i / 4), k, k };
}

juce::Rectangle<float> PadGridComponent::padSquare (int i) const
{
    const auto cell = cellOf (i);
    // The margin is 5.5% of the cell on each side, so a 75 px cell holds a 66.75 px square.
    const float k = cell.getWidth(), m = 0.055f * k, size = juce::jmax (k - 2.0f * m, 0.0f);
    return { cell.getX() + m, cell.getY() + m, size, size };
}

int PadGridComponent::padAt (juce::Point<float> p) const
{
    for (int i = 0; i < 16; ++i)
    {
        const auto c = cellOf (i);
        // The cells are half-open, so a point on a shared edge belongs to exactly one pad. Points
        // outside the centred square give -1.
        if (p.x >= c.getX() && p.x < c.getRight() && p.y >= c.getY() && p.y < c.getBottom())
            return i;
    }
    return -1;
}

float PadGridComponent::velocityFor (float rel)
{
    // The top of a cell gives 1.0 and the bottom 0.6. Height values from padAt stay in [0, 1), so
    // the 0.25 floor only applies to heights beyond 1.875.
    return juce::jlimit (0.25f, 1.0f, 1.0f - 0.4f * rel);
}

void PadGridComponent::mouseDown (const juce::MouseEvent& e)
{
    const int pad = padAt (e.position);
    if (pad < 0)
        return;

    const int bank = bankShown();
    // The select comes before the menu test, so a popup click also selects the pad.
    if (onSelect)
        onSelect (bank, pad);
    repaint();

    // The right button, or a click with control held, opens the pad menu
    // on every platform.
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
    {
        if (onMenu)
            onMenu (pad);
        return;
    }

    // The release goes to the pad and bank pressed here, even when the bank
    // changes while the button is held.
    heldPad = pad;
    heldBank = bank;
    const auto cell = cellOf (pad);
    // A zero-height cell counts as a click at the top.
    const float rel = cell.getHeight() > 0.0f ? (e.position.y - cell.getY()) / cell.getHeight() : 0.0f;
    if (onPlay)
        onPlay (bank, pad, velocityFor (rel), true);
    // A flash of 1 makes the pad draw pressed until it fades to 0.6 or below.
    flash[pad] = 1.0f;
    repaint();
}

void PadGridComponent::mouseUp (const juce::MouseEvent&)
{
    // The release carries velocity 0 and goes to the remembered bank and pad, not the one under
    // the pointer.
    if (heldPad >= 0 && onPlay)
        onPlay (heldBank, heldPad, 0.0f, false);
    heldPad = -1;
    heldBank = -1;
}

bool PadGridComponent::isInterestedInDragSource (const SourceDetails& details)
{
    return bk::isSampleDrag (details.description);
}

void PadGridComponent::itemDragMove (const SourceDetails& details)
{
    // The hovered pad is part of keptKeyOf, so entering or leaving a pad rebuilds its kept layers.
    dragOverPad = padAt (details.localPosition.toFloat());
    repaint();
}

void PadGridComponent::itemDragExit (const SourceDetails&)
{
    dragOverPad = -1;
    repaint();
}

void PadGridComponent::itemDropped (const SourceDetails& details)
{
    // The hover is cleared before the pad test, so even a drop outside the pads stops the
    // highlight.
    dragOverPad = -1;
    const int pad = padAt (details.localPosition.toFloat());
    if (pad < 0)
        return;
    bk::SampleDrag drag;
    if (bk::parseSampleDrag (details.description.toString(), drag) && onSampleDropped)
        onSampleDropped (pad, drag.path, drag.name);
    repaint();
}

bool PadGridComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return bk::hasAudioFile (files);
}

void PadGridComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    // The pad under the drop is handed on as the first pad for the files.
    const int pad = padAt ({ (float) x, (float) y });
    if (pad >= 0 && onFilesDropped)
        onFilesDropped (pad, files);
}

juce::Rectangle<int> PadGridComponent::padPaintArea (int pad) const
{
    // The widest blur (the selected pad's, 0.14 of the pad) plus its pixel
    // of margin, the press offset and the shadow's drop.
    const auto square = padSquare (pad);
    // For a 66.75 px square the margin is 10.68 + 6 = 16.68 px on each side, rounded outward to
    // whole pixels.
    return square.expanded (0.16f * square.getWidth() + 6.0f).getSmallestIntegerContainer();
}

void PadGridComponent::repaintPad (int pad)
{
    // Indices outside 0..15 are ignored.
    if (juce::isPositiveAndBelow (pad, 16))
        repaint (padPaintArea (pad));
}

void PadGridComponent::paint (juce::Graphics& g)
{
    if (! shownIdea)
        return;
    const int bank = bankShown();
    for (int i = 0; i < 16; ++i)
        paintPad (g, i, bank);
}

void PadGridComponent::paintPad (juce::Graphics& g, int i, int bank)
{
    // Kept layers are blitted only where a pixel is a pixel: a scaled
    // context draws the pad directly.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        for (const auto part : { PadPart::under, PadPart::flash, PadPart::over })
            paintPadPart (g, i, bank, part);
        return;
    }

    // A pad counts as pressed while its button is held or while its flash is above 0.6, the same
    // test paintPadPart uses.
    const bool pressed = i == heldPad || flash[i] > 0.6f;
    const auto key = keptKeyOf (i, bank);
    // Each pad has two slots, released (0) and pressed (1), so a hit's press and release each
    // reuse their own layers.
    auto& kept = keptPads[(size_t) i][pressed ? 1 : 0];
    // Both layers are rebuilt when the key changed or nothing has been drawn yet.
    if (kept.key != key || ! kept.under.isValid())
    {
        kept.key = key;
        kept.area = padPaintArea (i);
        const auto fresh = [&kept]
        { return bk::makeImage (juce::Image::ARGB, juce::jmax (1, kept.area.getWidth()), juce::jmax (1, kept.area.getHeight()), true); };
        // A pressed layer never comes from the workers, since drawPadsAhead only sets up released
        // looks.
        kept.under = pressed ? juce::Image() : takeDrawnAhead (i, key, kept.area);
        const bool underMade = kept.under.isValid();
        if (! underMade)
            kept.under = fresh();
        // The layer above is always drawn here, because workers only draw the layer below.
        kept.over = fresh();
        for (const auto& [image, part] : { std::pair<juce::Image*, PadPart> { &kept.under, PadPart::under },
                                           std::pair<juce::Image*, PadPart> { &kept.over, PadPart::over } })
        {
            // The layer below is skipped when it came from takeDrawnAhead, which already drew it.
            if (part == PadPart::under && underMade)
                continue;
            juce::Graphics lg (*image);
            // The offset maps grid coordinates into the kept image, the same way drawPads does.
            lg.setOrigin (-kept.area.getPosition());
            paintPadPart (lg, i, bank, part);
        }
    }
    // A blit takes the opacity of the colour set last: the kept layers are
    // whole.
    g.setOpacity (1.0f);
    bk::blit (g, kept.under, kept.area.getX(), kept.area.getY());
    paintPadPart (g, i, bank, PadPart::flash);
    g.setOpacity (1.0f);
    bk::blit (g, kept.over, kept.area.getX(), kept.area.getY());
}

void PadGridComponent::paintUnder (juce::Graphics& g, const UnderLook& look)
{
    const auto square = look.square;
    const bool loaded = look.loaded, selected = look.selected, pressed = look.pressed;
    const float size = square.getWidth();
    const float x = square.getX(), y = square.getY(), r = 0.16f * size;
    const auto hueColour = juce::Colour::fromHSV (bk::indexHue (look.index), 0.7f, 1.0f, 1.0f);
    juce::Path body;
    body.addRoundedRectangle (square, r);

    // The drop shadow spreads 7% of the side, or 4% when pressed, and sits 4 px low, or 2 px when
    // pressed. A 66.75 px pad gets a 4 px shadow.
    bk::roundedShadow (g, square, r, juce::Colours::black.withAlpha ((juce::uint8) 0x73), (int) (size * (pressed ? 0.04f : 0.07f)),
                       { 0, pressed ? 2 : 4 });
    // The glow is gold and wider when selected (9 px on a 66.75 px pad), otherwise it takes the
    // pad's hue and is stronger when loaded.
    if (selected)
        bk::roundedShadow (g, square, r, bk::colours::gold.withAlpha ((juce::uint8) 0x99), (int) (size * 0.14f), {});
    else
        bk::roundedShadow (g, square, r, hueColour.withAlpha ((juce::uint8) (loaded ? 0x80 : 0x4c)), (int) (size * 0.09f), {});

    juce::ColourGradient face (bk::colours::padFaceHi.brighter (0.5f), x, y, bk::colours::padFaceLo.darker (0.1f), x, y + size, false);
    face.addColour (0.45, bk::colours::padFaceHi.darker (0.05f));
    g.setGradientFill (face);
    g.fillPath (body);

    const juce::Rectangle<float> inner (x + 1.5f, y + 1.5f, juce::jmax (size - 3.0f, 0.0f), juce::jmax (size - 3.0f, 0.0f));
    juce::Path innerPath;
    innerPath.addRoundedRectangle (inner, 0.9f * r);
    {
        // The clip to the inset face holds only for the sheen, streak, bottom shade and mascot,
        // and is restored after them.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (innerPath);
        juce::ColourGradient sheen (juce::Colours::white.withAlpha ((juce::uint8) 0x38), x, y,
                                    juce::Colours::white.withAlpha ((juce::uint8) 0), x, y + 0.48f * size, false);
        sheen.addColour (0.18, juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        g.setGradientFill (sheen);
        g.fillRect (juce::Rectangle<float> (x, y, size, juce::jmax (0.48f * size, 0.0f)));

        juce::Path streak;
        streak.startNewSubPath (x, y + 0.34f * size);
        streak.lineTo (x + 0.42f * size, y);
        streak.lineTo (x + 0.62f * size, y);
        streak.lineTo (x, y + 0.52f * size);
        streak.closeSubPath();
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
        g.fillPath (streak);

        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, x, y + 0.66f * size,
                                                 juce::Colours::black.withAlpha ((juce::uint8) 0x73), x, y + size, false));
        g.fillRect (juce::Rectangle<float> (x, y + 0.62f * size, size, juce::jmax (0.38f * size, 0.0f)));

        if (const auto ghost = bk::mascotGhost(); ghost.isValid())
        {
            const float side = juce::jmax (size - 2.0f * r, 0.0f);
            if (side > 0.0f)
            {
                // The mascot shows fainter on a loaded pad. Opacity is reset after it so the tints
                // that follow draw at full strength.
                g.setOpacity (loaded ? 0.06f : 0.11f);
                bk::drawImagePlaced (g, ghost, { x + r, y + r, side, side }, juce::RectanglePlacement::centred);
                g.setOpacity (1.0f);
            }
        }
    }

    if (loaded)
    {
        g.setColour (bk::colours::gold.withAlpha ((juce::uint8) 0x12));
        g.fillPath (body);
    }
    if (selected)
    {
        g.setColour (bk::colours::amber.withAlpha ((juce::uint8) 0x0d));
        g.fillPath (body);
    }
}

void PadGridComponent::paintPadPart (juce::Graphics& g, int i, int bank, PadPart part)
{
    const auto& shown = shownIdea();
    const auto& pad = shown.crate.banks[(size_t) bank].pads[(size_t) i];
    const bool loaded = pad.hasSound();
    const bool selected = selectedPad && i == selectedPad();
    const bool pressed = i == heldPad || flash[i] > 0.6f;

    auto square = padSquare (i);
    const float size = square.getWidth();
    if (pressed)
        square = square.translated (0.0f, 0.015f * size);
    const float x = square.getX(), y = square.getY(), r = 0.16f * size;
    const auto hueColour = juce::Colour::fromHSV (bk::indexHue (i), 0.7f, 1.0f, 1.0f);

    juce::Path body;
    body.addRoundedRectangle (square, r);
    // The flash part is only the hue fill over the body, and is skipped below 0.01.
    if (part == PadPart::flash)
    {
        if (flash[i] > 0.01f)
        {
            // A full flash of 1 fills at 0.85 alpha.
            g.setColour (hueColour.withAlpha (juce::jlimit (0.0f, 1.0f, flash[i] * 0.85f)));
            g.fillPath (body);
        }
        return;
    }

    if (part == PadPart::under)
    {
        // The look is built from the same state and the same shifted square as underLookOf, so
        // direct and kept drawings agree.
        paintUnder (g, { square, i, loaded, selected, pressed });
        return;
    }

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x24));
    // This rim covers only the upper half of the face, its height being the inset side minus half
    // the size.
    g.drawRoundedRectangle (x + 1.2f, y + 1.2f, juce::jmax (size - 2.4f, 0.0f), juce::jmax (size - 2.4f - 0.5f * size, 0.0f),
                            0.85f * r, 1.3f);

    // The edge shows the drag-over highlight first, then the selection, then the pad's own hue.
    if (i == dragOverPad)
    {
        g.setColour (bk::colours::amber);
        g.drawRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (size - 2.0f, 0.0f), juce::jmax (size - 2.0f, 0.0f), r, 2.2f);
    }
    else if (selected)
    {
        g.setGradientFill (juce::ColourGradient (bk::colours::goldHi, x, y, bk::colours::goldLo, x, y + size, false));
        g.drawRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (size - 2.0f, 0.0f), juce::jmax (size - 2.0f, 0.0f), r, 2.4f);
    }
    else
    {
        g.setColour (hueColour.withAlpha ((juce::uint8) (loaded ? 0xcc : 0x80)));
        g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (size - 1.0f, 0.0f), juce::jmax (size - 1.0f, 0.0f), r, 1.4f);
    }

    if (pad.bpmSync)
    {
        g.setColour (shown.masterSync ? bk::colours::green : bk::colours::muted);
        bk::drawIcon (g, bk::Icon::wave, { x + 0.8f * size, y + 0.1f * size, 0.11f * size, 0.1f * size }, 1.3f);
    }

    // An empty pad's role label is drawn before the number.
    if (! loaded)
        drawLabel (g, makeLabel (i, pad, x, y, size));

    g.setColour (selected ? bk::colours::goldHi : bk::colours::gold.withAlpha ((juce::uint8) 0xe6));
    g.setFont (bk::bkFont (0.14f * size, true));
    const float numberSide = juce::jmax (0.8f * size, 0.0f);
    g.drawText (juce::String (i + 1), juce::Rectangle<float> (x + 0.1f * size, y + 0.1f * size, numberSide, numberSide),
                juce::Justification::bottomRight, true);

    if (loaded)
    {
        // One wave mark is drawn per layer with a path, each 0.1 of the side wide and 4 px apart.
        int n = 0;
        for (const auto& layer : pad.layers)
            n += layer.path.isNotEmpty() ? 1 : 0;
        g.setColour (bk::colours::gold.withAlpha ((juce::uint8) 0xd9));
        for (int j = 0; j < n; ++j)
            bk::drawIcon (g, bk::Icon::wave,
                          { x + 0.1f * size + (float) j * (0.1f * size + 4.0f), y + 0.1f * size, 0.1f * size, 0.1f * size }, 1.3f);

        // A loaded pad's label is drawn last, over the number and the marks.
        drawLabel (g, makeLabel (i, pad, x, y, size));
    }
}

PadGridComponent::Label PadGridComponent::makeLabel (int i, const bk::PadSettings& pad, float x, float y, float size)
{
    Label label;
    if (! pad.hasSound())
    {
        // The role name, bold, centred in the pad on one line.
        const auto font = bk::bkFont (juce::jmax (0.105f * size, 8.5f), true);
        const float side = juce::jmax (0.84f * size, 0.0f);
        const juce::Rectangle<float> box (x + 0.08f * size, y + 0.08f * size, side, side);
        const auto text = bk::padRoleName (i);
        label.glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, box.getWidth(), true);
        label.glyphs.justifyGlyphs (0, label.glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                                    juce::Justification::centred);
        label.colour = bk::colours::textDim;
    }
    else
    {
        // The first layer's name, bold, at least 10.5 px, on up to two lines
        // from the top left below the layer marks.
        const float r = 0.16f * size;
        const int left = juce::roundToInt (x + 0.1f * size);
        // The top is pushed down by the corner radius, so the name starts below the layer marks.
        const int top = juce::roundToInt (y + 0.1f * size) + (int) r;
        const int width = juce::roundToInt (0.8f * size);
        // The name is fitted into at most two lines, in a box as wide as the marks' row and r less
        // tall.
        label.glyphs.addFittedText (bk::bkFont (juce::jmax (0.1f * size, 10.5f), true), pad.layers[0].name, (float) left, (float) top,
                                    (float) width, (float) juce::jmax (width - (int) r, 0), juce::Justification::topLeft, 2);
        label.colour = bk::colours::text;
    }
    if (label.glyphs.getNumGlyphs() > 0)
    {
        // Plate around the letters' ink, on whole pixels so its edge is
        // crisp: 4 px above and below, 5 px at the ends (its rounded
        // corners stay clear of the letters).
        juce::Path outline;
        label.glyphs.createPath (outline);
        const auto ink = outline.getBounds();
        // The plate is cut to the square inset by 2 px, so it never spills past the pad's edge.
        if (! ink.isEmpty())
            label.plate = ink.expanded (5.0f, 4.0f).getSmallestIntegerContainer().toFloat().getIntersection (
                { x + 2.0f, y + 2.0f, size - 4.0f, size - 4.0f });
    }
    return label;
}

PadGridComponent::Label PadGridComponent::labelOf (int i) const
{
    // With no idea, or an index outside 0..15, the label is empty: no glyphs and an empty plate.
    if (! shownIdea || ! juce::isPositiveAndBelow (i, 16))
        return {};
    const auto& pad = shownIdea().crate.banks[(size_t) bankShown()].pads[(size_t) i];
    auto square = padSquare (i);
    const float size = square.getWidth();
    // The same press shift as paintPadPart is applied, so the label matches where it is painted.
    if (i == heldPad || flash[i] > 0.6f)
        square = square.translated (0.0f, 0.015f * size);
    return makeLabel (i, pad, square.getX(), square.getY(), size);
}
