#include "pages/MixPage.h"
#include "pages/MixKeptCards.h"

#include "look/KeptComponentImage.h"

#include "look/BKLookAndFeel.h"
#include "look/Blit.h"
#include "look/Colours.h"
#include "look/Look.h"
#include "look/PixelMemory.h"
#include "widgets/Knobs.h"
#include "processor/BrakkonAudioProcessor.h"
#include "pages/MixEdits.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

const char* const MixPage::kSectionNames[numSections + 1] { "BRAKKON", "ZEDAZIROV", "SUBVORN", "SAMPLEVORN", "MASTER" };

namespace
{
juce::Slider& makeFader (juce::Slider& s)
{
    s.setSliderStyle (juce::Slider::LinearVertical);
    s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    return s;
}

juce::Slider& filled (juce::Slider& s, juce::Colour fill)
{
    s.setColour (juce::Slider::rotarySliderFillColourId, fill);
    return s;
}
} // namespace

MixPage::MixPage (BrakkonAudioProcessor& p)
    : processor (p),
      masterField (masterFader, &bk::IdeaState::master, [this] { return bk::mixedits::readMaster (processor); },
                   [this] (const auto& change)
                   {
                       bk::mixedits::editIdea (processor, change);
                       // The read-out under the fader follows it.
                       for (const auto& r : readingAreas (numSections))
                           repaint (r);
                   }),
      keptCards (std::make_unique<MixKeptCards> (*this))
{
    for (int s = 0; s < numSections; ++s)
    {
        auto& sc = sections[(size_t) s];
        const auto colour = bk::kSectionColours[s];

        // Each control stores one field of section s.
        using M = bk::MixSection;
        auto& bound = *sectionFields.add (new bk::FieldAttachments<M> (
            [this, s] { return bk::mixedits::readSection (processor, s); },
            [this, s] (const auto& change) { bk::mixedits::editSection (processor, s, change); }));
        const auto brighter = colour.brighter (0.25f);
        for (auto* c : std::initializer_list<juce::Component*> {
                 &bound.slider (makeFader (sc.fader), &M::gain, {},
                                [this, s]
                                {
                                    // The read-out under the fader follows it.
                                    for (const auto& r : readingAreas (s))
                                        repaint (r);
                                }),
                 &filled (bound.knob (sc.pan, &M::pan), colour),
                 &filled (bound.knob (sc.low, &M::eqLow), brighter), &filled (bound.knob (sc.high, &M::eqHigh), brighter),
                 &filled (bound.knob (sc.drive, &M::drive), colour), &filled (bound.knob (sc.space, &M::space), colour) })
            addAndMakeVisible (c);

        sc.mute.setTooltip ("Mute this instrument");
        sc.solo.setTooltip ("Solo this instrument");
        bound.toggle (sc.mute, &M::mute);
        bound.toggle (sc.solo, &M::solo);
        addAndMakeVisible (sc.mute);
        addAndMakeVisible (sc.solo);

        // Every choice ("SAMPLEVORN BUS" the longest) fits the card's box.
        sc.route.getProperties().set (bk::BKLookAndFeel::fontHeightProperty, 14.0f);
        sc.route.addItem ("MAIN OUT", 1);
        sc.route.addItem (juce::String (kSectionNames[s]) + " BUS", 2);
        for (int k = 1; k <= 8; ++k)
            sc.route.addItem ("OUT " + juce::String (k), k + 2);
        addAndMakeVisible (bound.box (sc.route, &M::route));
    }

    addAndMakeVisible (makeFader (masterFader));

    for (int n = 0; n < numSlots; ++n)
    {
        auto& b = insertButtons[(size_t) n];
        b.onClick = [this, n] { insertMenu (n); };
        b.setTooltip ("Master insert slot " + juce::String (n + 1) + " - host any " + bk::InsertRack::hostedFormatNames()
                      + " plug-in installed on this computer");
        addAndMakeVisible (b);
    }

    // A slot changed by the rack itself (a host restoring its state) closes
    // its window before its instance goes.
    processor.insertRack().beforeSlotChange = [this] (int slot) { closeInsertWindow (slot); };

    // Each control keeps its drawing in an image: a card repainted for its
    // glow or meter blits its knobs and faders instead of drawing them (by
    // direct rows, as the window's parts are).
    for (auto* c : getChildren())
        c->setCachedComponentImage (new bk::KeptComponentImage (*c));

    refreshInsertButtons();
    refresh();
}

MixPage::~MixPage()
{
    processor.insertRack().beforeSlotChange = nullptr;
    for (int n = 0; n < numSlots; ++n)
        closeInsertWindow (n);
}

void MixPage::status (const juce::String& text) const
{
    if (onStatus)
        onStatus (text);
}

void MixPage::refresh()
{
    for (const auto* bound : sectionFields)
        bound->refresh();
    masterField.refresh();
    repaint();
}

float MixPage::liveLevel (int card) const
{
    return card < numSections ? bk::mixedits::sectionLevel (processor, card) : bk::mixedits::masterLevel (processor);
}

float MixPage::cardLevel (int card) const
{
    return levelsFromTick ? drawnLevels[(size_t) card] : liveLevel (card);
}

juce::uint64 MixPage::cardLook (int card, float v) const
{
    const auto area = meterBounds (card);
    const int n = juce::jmax (6, (int) (area.getHeight() / 9.0f));
    const float lit = juce::jmin (1.0f, std::sqrt (juce::jlimit (0.0f, 1.0f, v)));
    juce::uint64 segments = 0;
    for (int i = 1; i <= n; ++i)
        segments += (float) i / (float) n > lit ? 0u : 1u;
    const auto lamp = card == numSections ? (juce::uint64) lampColour (v).getARGB() : 0;
    return (juce::uint64) glowAlpha (v) | ((juce::uint64) glowRadius (v) << 8) | (segments << 16) | (lamp << 32);
}

void MixPage::tick (const bk::PageTick& t)
{
    closeWindowsOfReplacedSlots();
    if (! t.shown)
    {
        // A hidden page lets its kept cards go, and keeps the levels of the
        // newest tick: shown, it draws those, and its first tick repaints
        // only the cards that moved since.
        keptCards->release();
        for (int k = 0; k <= numSections; ++k)
        {
            drawnLevels[(size_t) k] = liveLevel (k);
            drawnCards[(size_t) k] = cardLook (k, drawnLevels[(size_t) k]);
        }
        levelsFromTick = true;
        return;
    }

    for (auto& age : cardAgeMs)
        age = juce::jmin ((juce::uint32) 1u << 30, age + t.sinceLastTickMs);
    const bool first = ! levelsFromTick;
    const bool late = t.sinceLastTickMs >= 2 * t.nominalTickMs;
    levelsFromTick = true;
    for (int k = 0; k <= numSections; ++k)
    {
        const float v = liveLevel (k);
        const auto look = cardLook (k, v);
        const auto before = drawnCards[(size_t) k];
        // The halo its glow reaches at its widest blur.
        const auto halo = cardBounds (k).expanded (glowReach);
        if (first)
        {
            // What the page drew before its first tick (shown at once when
            // it was made) is not known: each card repaints whole, and is no
            // movement yet.
            drawnCards[(size_t) k] = look;
            drawnLevels[(size_t) k] = v;
            cardAgeMs[(size_t) k] = 0;
            keptCards->setGlowMoving (k, false);
            repaint (halo);
            continue;
        }
        if (look == before)
            continue;
        // Glow alpha, glow radius and lit segments, none higher than drawn.
        const auto part = [] (juce::uint64 l, int shift, juce::uint64 mask) { return (l >> shift) & mask; };
        const bool falls = part (look, 0, 0xff) <= part (before, 0, 0xff) && part (look, 8, 0xff) <= part (before, 8, 0xff)
                           && part (look, 16, 0xffff) <= part (before, 16, 0xffff);
        // A fall moves on at the shared fade ticks, cardFallMs after the
        // card's last step at the soonest (a late tick, the timer held up,
        // waits for no fade tick): the cards' falls, the window's glow
        // fading behind them and the other readings share their paints.
        const auto age = cardAgeMs[(size_t) k];
        if (falls && (age < cardFallMs || (! t.fadeStep && ! late)))
            continue;
        drawnCards[(size_t) k] = look;
        drawnLevels[(size_t) k] = v;
        cardAgeMs[(size_t) k] = 0;
        if ((look & 0xffff) != (before & 0xffff))
        {
            keptCards->setGlowMoving (k, true);
            repaint (halo);
            continue;
        }
        repaint (meterBounds (k).getSmallestIntegerContainer().expanded (1));
        if (k == numSections)
            repaint (limitLampBounds().expanded (4.0f).getSmallestIntegerContainer());
    }
}

// ---------------------------------------------------------------------------
// Geometry and layout

juce::Rectangle<int> MixPage::cardBounds (int card) const noexcept
{
    const int cw = cardWidth();
    return { 10 + card * (cw + 8), 40, cw, getHeight() - 90 };
}

juce::Rectangle<float> MixPage::meterBounds (int card) const noexcept
{
    if (card >= numSections)
        return masterMeterBounds();
    const auto f = sections[(size_t) juce::jmax (0, card)].fader.getBounds();
    return { (float) f.getRight() + 1.0f, (float) f.getY() + 2.0f, 10.0f, (float) juce::jmax (0, f.getHeight() - 4) };
}

juce::Rectangle<float> MixPage::masterMeterBounds() const noexcept
{
    const auto c = cardBounds (4);
    const int ix = c.getX() + 10;
    const int iw = juce::jmax (0, c.getWidth() - 20);
    const int ih = juce::jmax (0, getHeight() - 110);
    const int a = ih - 70;
    const int r = iw / 2 - 6;
    return { (float) (ix + iw - r + 8), 80.0f, (float) juce::jmin (22, juce::jmax (0, r - 16)), (float) juce::jmax (0, a - 8) };
}

juce::Rectangle<float> MixPage::limitLampBounds() const noexcept
{
    const auto c = cardBounds (4);
    const int ix = c.getX() + 10;
    const int iw = juce::jmax (0, c.getWidth() - 20);
    const int ih = juce::jmax (0, getHeight() - 110);
    const int t = 50 + ih - 44;
    return juce::Rectangle<float> (10.0f, 10.0f).withCentre (juce::Rectangle<int> (ix, t + 18, iw, 20).toFloat().getCentre());
}

void MixPage::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int ih = juce::jmax (0, H - 110);
    const int innerBottom = 50 + ih;

    for (int s = 0; s < numSections; ++s)
    {
        auto& sc = sections[(size_t) s];
        const auto card = cardBounds (s);
        const int ix = card.getX() + 10;
        const int iw = juce::jmax (0, card.getWidth() - 20);

        sc.route.setBounds (ix, innerBottom - 26, iw, 26);
        const int h = juce::jmax (0, ih - 57);
        const int b = juce::jmax (0, h / 2 - 12);
        const int blockTop = innerBottom - 26 - 5 - b;
        const int row1 = b / 2;
        const int row2 = b - row1;
        sc.low.setBounds (ix, blockTop, iw / 2, juce::jmax (0, row1 - 13));
        sc.high.setBounds (ix + iw / 2, blockTop, iw - iw / 2, juce::jmax (0, row1 - 13));
        sc.drive.setBounds (ix, blockTop + row1, iw / 2, juce::jmax (0, row2 - 13));
        sc.space.setBounds (ix + iw / 2, blockTop + row1, iw - iw / 2, juce::jmax (0, row2 - 13));

        const int u = juce::jmax (0, blockTop - 76);
        const int buttonY = 76 + u - 28 + 2;
        const int muteW = juce::jmax (0, (iw - 4) / 2 - 3);
        sc.mute.setBounds (ix + 2, buttonY, muteW, 24);
        sc.solo.setBounds (ix + 2 + muteW + 6, buttonY, juce::jmax (0, iw - 4 - muteW - 6), 24);

        const int p = juce::jmin (60, iw / 2);
        sc.pan.setBounds (ix + iw - p, 76, p, 56);
        const int z = iw - p - 12;
        const int d = juce::jmax (0, z / 2 - 15);
        sc.fader.setBounds (ix + d, 78, juce::jmax (0, z - 2 * d), juce::jmax (0, u - 48));
    }

    {
        const auto card = cardBounds (4);
        const int ix = card.getX() + 10;
        const int iw = juce::jmax (0, card.getWidth() - 20);
        const int r = iw / 2 - 6;
        const int l = iw - r;
        const int d = juce::jmax (0, l / 2 - 18);
        masterFader.setBounds (ix + d, 84, juce::jmax (0, l - 2 * d), juce::jmax (0, ih - 86));
    }

    const int q = W - 84;
    for (int j = 0; j < numSlots; ++j)
        insertButtons[(size_t) j].setBounds (74 + j * (q / 5) + 3, H - 36, juce::jmax (0, q / 5 - 6), 28);
}

// ---------------------------------------------------------------------------
// Painting

juce::String MixPage::gainText (float dB)
{
    return (dB > 0.0f ? "+" : "") + juce::String (dB, 1) + " dB";
}

juce::uint8 MixPage::glowAlpha (float level)
{
    const float v = juce::jlimit (0.0f, 1.0f, level);
    const float a = 0.18f + 0.45f * std::sqrt (v);
    if (a <= 0.0f)
        return 0;
    if (a >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (a * 255.0f);
}

int MixPage::glowRadius (float level) { return 10 + (int) (8.0f * juce::jlimit (0.0f, 1.0f, level)); }

juce::Colour MixPage::lampColour (float level)
{
    if (level > 0.97f)
        return bk::colours::red;
    if (level > 0.85f)
        return bk::colours::amber;
    return bk::kSectionColours[4];
}

namespace
{
// The line LIMIT is written on, under the lamp's ring (the lamp grown by 2,
// stroked 1 px wide: it inks down to the lamp's bottom + 2.5) with a pixel
// of air, so the ring never runs through the capitals.
juce::Rectangle<int> limitTextBox (juce::Rectangle<float> lamp)
{
    return { (int) lamp.getX() - 20, (int) std::ceil (lamp.getBottom() + 2.5f) + 1, 50, 10 };
}
} // namespace

std::vector<bk::PaintedText> MixPage::paintedTexts() const
{
    namespace col = bk::colours;
    std::vector<bk::PaintedText> list {
        { "ZUZAVUV", { 14, 8, 94, 24 }, 19.0f, true, col::gold },
        { juce::String (juce::CharPointer_UTF8 ("FOUR INSTRUMENTS \xe2\x80\xa2 ONE STAGE")), { 110, 12, 260, 16 }, 10.5f, false,
          col::textDim },
    };
    for (int k = 0; k <= numSections; ++k)
    {
        const auto card = cardBounds (k).reduced (10, 6);
        // A touch lighter than the card's colour, which also glows beneath
        // it: the magenta would read under 4.5:1.
        list.push_back ({ kSectionNames[k], card.withHeight (juce::jmin (card.getHeight(), 17)), 13.5f, true,
                          bk::kSectionColours[k].brighter (0.12f), juce::Justification::topLeft });
        if (k == numSections)
            break;
        const auto& sc = sections[(size_t) k];
        const std::pair<const juce::Slider*, const char*> captions[] { { &sc.pan, "PAN" }, { &sc.low, "LOW" }, { &sc.high, "HIGH" },
                                                                       { &sc.drive, "DRIVE" }, { &sc.space, "SPACE" } };
        for (const auto& [knob, text] : captions)
        {
            const auto b = knob->getBounds();
            list.push_back ({ text, { b.getX(), b.getBottom() - 1, b.getWidth(), 13 }, 10.5f, true, col::textDim,
                              juce::Justification::centred, knob });
        }
    }
    list.push_back ({ "LIMIT", limitTextBox (limitLampBounds()), 9.0f, true, col::textDim, juce::Justification::centred });
    list.push_back ({ "INSERTS", { 12, getHeight() - 36, 60, 26 }, 11.0f, true, col::accent });
    return list;
}

void MixPage::paintLedMeter (juce::Graphics& g, juce::Rectangle<float> area, float level, juce::Colour colour) const
{
    g.setColour (bk::colours::inset);
    g.fillRoundedRectangle (area, 3.0f);

    const int n = juce::jmax (6, (int) (area.getHeight() / 9.0f));
    const float pitch = area.getHeight() / (float) n;
    const float lit = juce::jmin (1.0f, std::sqrt (juce::jlimit (0.0f, 1.0f, level)));
    for (int i = 1; i <= n; ++i)
    {
        const float f = (float) i / (float) n;
        auto c = f > 0.85f ? bk::colours::red : f > 0.65f ? bk::colours::amber : colour;
        if (f > lit)
            c = c.withAlpha ((juce::uint8) 0x21);
        g.setColour (c);
        g.fillRoundedRectangle (area.getX() + 1.5f, area.getBottom() - (float) i * pitch + 1.0f, area.getWidth() - 3.0f, pitch - 2.0f, 1.5f);
    }
}

void MixPage::paintPanel (juce::Graphics& g) const
{
    namespace col = bk::colours;
    const int W = getWidth();
    const int H = getHeight();
    g.setColour (col::panel.withAlpha ((juce::uint8) 0x8C));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) W, (float) H, 10.0f);
    // (Outlines are stroked whole: a clip inside one skips its stroke.)
    if (getLocalBounds().reduced (3).contains (g.getClipBounds()))
        return;
    g.setColour (col::panelEdge);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) W - 1.0f, (float) H - 1.0f, 10.0f, 1.0f);
}

void MixPage::paintCardBody (juce::Graphics& g, int k) const
{
    namespace col = bk::colours;
    const auto c = bk::kSectionColours[k];
    const auto card = cardBounds (k);
    const auto cardF = card.toFloat();
    if (! g.clipRegionIntersects (card))
        return;
    g.setColour (col::card.withAlpha ((juce::uint8) 0xB8));
    g.fillRoundedRectangle (cardF, 8.0f);
    bk::glassSheen (g, cardF, 8.0f, 0.09f);
    if (card.reduced (3).contains (g.getClipBounds()))
        return;
    g.setColour (c.withAlpha ((juce::uint8) 0xD9));
    g.drawRoundedRectangle ((float) card.getX() + 0.5f, 40.5f, (float) card.getWidth() - 1.0f, (float) getHeight() - 91.0f, 8.0f, 1.5f);
}

namespace
{
// Where a section's gain read-out is written, under its fader.
juce::Rectangle<int> gainTextBox (juce::Rectangle<int> fader)
{
    return { fader.getX() - 20, fader.getBottom() + 1, fader.getWidth() + 52, 14 };
}

// Where the master's read-out is written, above its lamp.
juce::Rectangle<int> masterReadoutBox (juce::Rectangle<int> card, int pageHeight)
{
    const int ih = juce::jmax (0, pageHeight - 110);
    return { card.getX() + 10, 50 + ih - 44, juce::jmax (0, card.getWidth() - 20), 18 };
}
// A meter's box drawn with every segment lit and with every segment dark,
// kept per box and colour: a paint blits the lit rows below the level and
// the dark rows above it instead of filling each segment. Message thread.
struct KeptMeter
{
    juce::Image lit, dark;
};

std::map<std::tuple<float, float, float, float, juce::uint32>, KeptMeter>& keptMeters()
{
    static std::map<std::tuple<float, float, float, float, juce::uint32>, KeptMeter> meters;
    return meters;
}
} // namespace

void MixPage::forgetKeptMeters()
{
    keptMeters().clear();
}

namespace
{
void drawKeptMeter (const MixPage& page, juce::Graphics& g, juce::Rectangle<float> area, float level, juce::Colour colour)
{
    const int n = juce::jmax (6, (int) (area.getHeight() / 9.0f));
    const float pitch = area.getHeight() / (float) n;
    // A scaled context would resample the pictures; segments thinner than
    // their gaps leave no clean row between lit and dark.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || ! (pitch >= 3.0f) || area.isEmpty()
        || area.getWidth() > 512.0f || area.getHeight() > 4096.0f)
    {
        page.paintLedMeter (g, area, level, colour);
        return;
    }

    const auto box = area.getSmallestIntegerContainer();
    const auto key = std::make_tuple (area.getX(), area.getY(), area.getWidth(), area.getHeight(), colour.getARGB());
    auto& meters = keptMeters();
    auto found = meters.find (key);
    if (found == meters.end())
    {
        if (meters.size() > 32)
            meters.clear();
        const auto picture = [&] (float at)
        {
            auto image = bk::makeImage (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
            juce::Graphics ig (image);
            ig.setOrigin (-box.getPosition());
            page.paintLedMeter (ig, area, at, colour);
            return image;
        };
        found = meters.emplace (key, KeptMeter { picture (1.0f), picture (0.0f) }).first;
    }

    // The segments lit as the direct drawing lights them; the row at the
    // middle of the gap above the last lit one holds the box's fill only.
    const float lit = juce::jmin (1.0f, std::sqrt (juce::jlimit (0.0f, 1.0f, level)));
    int litCount = 0;
    for (int i = 1; i <= n; ++i)
        litCount += (float) i / (float) n > lit ? 0 : 1;
    const int split = juce::jlimit (0, box.getHeight(), (int) std::floor (area.getBottom() - (float) litCount * pitch) - box.getY());

    const juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    if (split > 0)
        bk::blit (g, found->second.dark.getClippedImage ({ 0, 0, box.getWidth(), split }), box.getX(), box.getY());
    if (split < box.getHeight())
        bk::blit (g, found->second.lit.getClippedImage ({ 0, split, box.getWidth(), box.getHeight() - split }), box.getX(),
                  box.getY() + split);
}
} // namespace

void MixPage::paintCardReadings (juce::Graphics& g, int k, float v) const
{
    const auto c = bk::kSectionColours[k];
    const auto meter = meterBounds (k);
    if (g.clipRegionIntersects (meter.getSmallestIntegerContainer().expanded (1)))
    {
        if (useKeptCards)
            drawKeptMeter (*this, g, meter, v, c);
        else
            paintLedMeter (g, meter, v, c);
    }
    if (k < numSections)
    {
        g.setColour (c.brighter (0.3f));
        g.setFont (bk::bkFont (11.0f, true));
        g.drawText (gainText (bk::mixedits::readSection (processor, k).gain), gainTextBox (sections[(size_t) k].fader.getBounds()),
                    juce::Justification::centred, true);
        return;
    }

    g.setColour (c.brighter (0.3f));
    g.setFont (bk::bkFont (13.0f, true));
    g.drawText (gainText (bk::mixedits::readMaster (processor)), masterReadoutBox (cardBounds (k), getHeight()),
                juce::Justification::centred, true);

    const auto lamp = limitLampBounds();
    if (! g.clipRegionIntersects (lamp.expanded (4.0f).getSmallestIntegerContainer()))
        return;
    const auto lampColourNow = lampColour (v);
    g.setColour (lampColourNow.withAlpha ((juce::uint8) 0xE6));
    g.fillEllipse (lamp);
    g.setColour (lampColourNow.brighter (0.5f));
    g.drawEllipse (lamp.expanded (2.0f), 1.0f);
}

juce::RectangleList<int> MixPage::readingAreas (int k) const
{
    juce::RectangleList<int> areas (meterBounds (k).getSmallestIntegerContainer().expanded (1));
    if (k < numSections)
    {
        areas.add (gainTextBox (sections[(size_t) k].fader.getBounds()).expanded (1));
    }
    else
    {
        areas.add (masterReadoutBox (cardBounds (k), getHeight()).expanded (1));
        areas.add (limitLampBounds().expanded (4.0f).getSmallestIntegerContainer());
    }
    return areas;
}

void MixPage::paintTexts (juce::Graphics& g) const
{
    for (const auto& text : paintedTexts())
        bk::drawPaintedText (g, text);
}

void MixPage::paintMark (juce::Graphics& g) const
{
    // Whole beneath what the page paints over it (the master's meter,
    // read-out and lamp, the texts); the controls are kept clear of it.
    const juce::Rectangle<int> ghostArea (0, 0, getWidth(), juce::jmax (0, getHeight() - 40));
    if (g.clipRegionIntersects (bk::qmmGhostBounds (ghostArea, 110.0f).getSmallestIntegerContainer().expanded (1)))
    {
        const juce::Graphics::ScopedSaveState beneath (g);
        bk::clipAwayControls (g, *this);
        bk::drawQmmGhost (g, ghostArea, 110.0f, 0.14f);
    }
}

void MixPage::paintOverCards (juce::Graphics& g) const
{
    paintMark (g);
    paintTexts (g);
}

void MixPage::paint (juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    juce::RectangleList<int> rest (clip);
    if (useKeptCards)
        keptCards->paint (g, rest);
    if (rest.containsRectangle (clip))
    {
        paintLayers (g);
        return;
    }

    // Around kept cards what is left is drawn layer by layer, one rectangle
    // at a time, cut at the cards' edges: a path is filled through the
    // clip's whole bounding box, so a fill within a small rectangle stays
    // small.
    std::vector<int> cuts { 0, getWidth() };
    for (int k = 0; k <= numSections; ++k)
    {
        const auto card = cardBounds (k);
        cuts.insert (cuts.end(), { card.getX() - glowReach - 1, card.getX() + glowReach - 8, card.getRight() - glowReach + 8,
                                   card.getRight() + glowReach + 1 });
    }
    std::sort (cuts.begin(), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
    {
        const int left = juce::jmax (0, cuts[i]), right = juce::jmin (getWidth(), cuts[i + 1]);
        if (right <= left)
            continue;
        auto band = rest;
        band.clipTo (juce::Rectangle<int> (left, 0, right - left, getHeight()));
        for (const auto& piece : band)
        {
            if (! g.clipRegionIntersects (piece))
                continue;
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (piece);
            paintLayers (g);
        }
    }
}

void MixPage::paintLayers (juce::Graphics& g) const
{
    paintPanel (g);
    for (int k = 0; k <= numSections; ++k)
    {
        // A card draws nothing beyond its glow's widest reach.
        const bool reached = g.clipRegionIntersects (cardBounds (k).expanded (glowRadius (1.0f) + 2));
        const float v = cardLevel (k);
        if (reached)
        {
            bk::roundedShadow (g, cardBounds (k).toFloat(), 8.0f, bk::kSectionColours[k].withAlpha (glowAlpha (v)), glowRadius (v), {});
            paintCardBody (g, k);
        }
        // The mark lies on the master card, beneath its readings.
        if (k == numSections)
            paintMark (g);
        if (reached)
            paintCardReadings (g, k, v);
    }
    paintTexts (g);
}
