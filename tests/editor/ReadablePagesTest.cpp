// What the pages show, measured on their pictures at the smallest and the
// largest window: the small texts against what they sit on, and the maker's
// mark on the mix page beneath what is drawn over it.
#include "EditorTestSupport.h"

#include "look/Colours.h"
#include "look/Look.h"
#include "look/MarkAndMascot.h"
#include "look/PaintedText.h"
#include "library/LibraryTestSupport.h"
#include "pages/PageInternals.h"
#include "pages/SampleInternals.h"
#include "pages/SynthInternals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

const juce::Point<int> windowSizes[] { { 1240, 780 }, { 1736, 1092 } };

// WCAG's relative luminance and contrast ratio.
double channel (juce::uint8 c)
{
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
}
double luminance (juce::Colour c)
{
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}
double contrast (juce::Colour a, juce::Colour b)
{
    const double la = luminance (a), lb = luminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

// Small text by WCAG: under 18.66 px bold or 24 px regular.
bool isSmall (const bk::PaintedText& t) { return t.fontHeight < (t.bold ? 18.66f : 24.0f); }

struct Measured
{
    juce::Colour fill;
    double nominal = 0.0; // the text's colour against the fill
    double shown = 0.0;   // the glyphs' most distinct pixel in the picture against the fill
    int glyphPixels = 0;
};

// A text as the picture shows it (its box in the picture's coordinates): the
// fill is the middle pixel, by luminance, around the glyphs and clear of
// them, in the picture; the glyphs are where the text alone draws.
Measured measure (const juce::Image& picture, const bk::PaintedText& t)
{
    Measured m;
    const auto box = t.box.getIntersection (picture.getBounds());
    if (box.isEmpty() || t.text.isEmpty())
        return m;
    const auto area = box.expanded (3).getIntersection (picture.getBounds());
    juce::Image alone (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (alone);
        g.setOrigin (-area.getPosition());
        auto white = t;
        white.colour = juce::Colours::white;
        bk::drawPaintedText (g, white);
    }
    const auto coverage = [&] (int x, int y)
    {
        return juce::isPositiveAndBelow (x, area.getWidth()) && juce::isPositiveAndBelow (y, area.getHeight())
                   ? (int) alone.getPixelAt (x, y).getAlpha()
                   : 0;
    };
    juce::Rectangle<int> glyphs;
    int best = -1;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if (const int a = coverage (x, y); a > 0)
            {
                glyphs = glyphs.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : glyphs.getUnion ({ x, y, 1, 1 });
                ++m.glyphPixels;
                best = std::max (best, a);
            }
    if (m.glyphPixels == 0)
        return m;

    std::vector<juce::Colour> around;
    const auto ring = glyphs.expanded (3).getIntersection ({ 0, 0, area.getWidth(), area.getHeight() });
    for (int y = ring.getY(); y < ring.getBottom(); ++y)
        for (int x = ring.getX(); x < ring.getRight(); ++x)
        {
            bool clear = true;
            for (int dy = -1; dy <= 1 && clear; ++dy)
                for (int dx = -1; dx <= 1 && clear; ++dx)
                    clear = coverage (x + dx, y + dy) == 0;
            if (clear)
                around.push_back (picture.getPixelAt (area.getX() + x, area.getY() + y));
        }
    if (around.empty())
        return m;
    std::nth_element (around.begin(), around.begin() + (long) around.size() / 2, around.end(),
                      [] (juce::Colour a, juce::Colour b) { return luminance (a) < luminance (b); });
    m.fill = around[around.size() / 2];
    m.nominal = contrast (m.fill.overlaidWith (t.colour), m.fill);

    // The most distinct of the glyphs' fully covered pixels (or of the most
    // covered, for glyphs thinner than a pixel).
    const int threshold = std::min (best, 230);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if (coverage (x, y) >= threshold)
                m.shown = std::max (m.shown, contrast (picture.getPixelAt (area.getX() + x, area.getY() + y), m.fill));
    return m;
}

class ReadablePages : public EditorFixture
{
protected:
    juce::Image picture() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    // The texts of a component, in the window's coordinates.
    void add (std::vector<std::pair<juce::String, bk::PaintedText>>& list, const juce::String& where, juce::Component& c,
              const std::vector<bk::PaintedText>& texts)
    {
        for (auto t : texts)
        {
            t.box = editor->getLocalArea (&c, t.box);
            list.push_back ({ where, t });
        }
    }

    // A caption in the look every page draws its knobs' captions with.
    static bk::PaintedText caption (const juce::String& text, juce::Rectangle<int> box, float height)
    {
        return { text, box, height, true, bk::colours::textDim, juce::Justification::centred };
    }
};

//==============================================================================
// Every small text the pages, the browser and the header draw themselves, on
// the picture of the window at both sizes: its colour against what it sits
// on (sampled from the picture, as fills are gradients, translucent or under
// a glow) and its most distinct pixel in the picture are at least 4.5:1.
TEST_F (ReadablePages, SmallTextsReadAtFourAndAHalfToOneOnWhatTheySitOn)
{
    // Two sounds in the list (the first selected) and a sound on pad 1, so
    // the result rows and the waveform's hint show.
    for (const auto* name : { "Boom Kick 01", "Dusty Snare" })
    {
        auto info = bk::test::record (juce::String ("/sounds/") + name + ".wav", "Kick");
        info.dur = 1044.0;
        bk::test::append (proc.sampleLibrary(), info);
    }
    const auto click = bk::test::writeClick (bk::test::scratchDir ("bk-readable").getChildFile ("Click.wav"), 22050, 0.2f);
    ASSERT_TRUE (proc.assignSample (0, 0, 0, click.getFullPathName(), "Click"));

    openEditor();
    auto in = ui();
    waitForPadLoad();
    in.browser.refreshResults();
    ASSERT_TRUE (pumpUntil ([&] { return ! in.browser.isBusy(); }, 20000));
    in.browser.resultList.selectRow (0);

    int small = 0, failing = 0;
    // One row of the table per text, checked when it is small.
    const auto check = [&] (const juce::Image& shot, const juce::String& where, const bk::PaintedText& t)
    {
        const auto m = measure (shot, t);
        if (m.glyphPixels == 0)
            return;
        const bool isSmallText = isSmall (t);
        small += isSmallText ? 1 : 0;
        const bool fails = isSmallText && (m.nominal < 4.5 || m.shown < 4.5);
        failing += fails ? 1 : 0;
        std::printf ("%-26s %-34s %5.1f %8.2f %8.2f  %s%s\n", where.toRawUTF8(), t.text.substring (0, 34).toRawUTF8(), t.fontHeight,
                     m.nominal, m.shown, m.fill.toDisplayString (false).toRawUTF8(), fails ? "  <--" : "");
        if (isSmallText)
        {
            EXPECT_GE (m.nominal, 4.5) << where << ": \"" << t.text << "\" on " << m.fill.toDisplayString (false);
            EXPECT_GE (m.shown, 4.5) << where << ": \"" << t.text << "\" on " << m.fill.toDisplayString (false);
        }
    };
    std::printf ("%-26s %-34s %5s %8s %8s  %s\n", "where", "text", "px", "colour", "shown", "fill");
    for (const auto size : windowSizes)
    {
        editor->setSize (size.x, size.y);
        const auto at = " " + juce::String (size.x);
        for (int page = 0; page < 5; ++page)
        {
            in.setPage (page);
            std::vector<std::pair<juce::String, bk::PaintedText>> texts;
            if (! in.infoBoxBounds().isEmpty())
                add (texts, "header" + at, *editor, in.infoBoxLabels());
            add (texts, "browser" + at, in.browser, in.browser.paintedTexts());

            // The first two result rows: the selected one and a plain one.
            auto& list = in.browser.resultList;
            const int w = list.getVisibleRowWidth(), h = list.getRowHeight(), nameHeight = std::min (h, 3 * h / 5);
            for (int row = 0; row < 2; ++row)
            {
                const auto origin = list.getRowPosition (row, true).getPosition();
                const auto& r = in.browser.results[(size_t) row];
                bk::PaintedText name { r.name, juce::Rectangle<int> (28, 0, w - 58, nameHeight) + origin, 12.5f, false,
                                       bk::colours::text, juce::Justification::bottomLeft };
                bk::PaintedText detail { BrowserPanel::detailText (r), juce::Rectangle<int> (28, nameHeight, w - 58, h - nameHeight) + origin,
                                         10.0f, false, bk::colours::muted, juce::Justification::topLeft };
                add (texts, "result row " + juce::String (row) + at, list, { name, detail });
            }

            if (page == 0)
            {
                for (int tab = 0; tab < in.tabs.getNumTabs(); ++tab)
                {
                    in.tabs.setCurrentTabIndex (tab);
                    if (tab == 0)
                    {
                        ASSERT_TRUE (pumpUntil ([&] { return bk::test::internals (*in.padEditPanel).cachedSample != nullptr; }));
                    }
                    auto* content = in.tabs.getTabContentComponent (tab);
                    const auto shot = picture();
                    std::vector<std::pair<juce::String, bk::PaintedText>> tabTexts = texts;
                    if (auto* padEdit = dynamic_cast<PadEditPanel*> (content))
                        add (tabTexts, "pad edit" + at, *padEdit, padEdit->paintedTexts());
                    else if (auto* mixer = dynamic_cast<MixerPanel*> (content))
                        add (tabTexts, "mixer" + at, *mixer, mixer->paintedTexts());
                    for (const auto& [where, t] : tabTexts)
                        check (shot, where, t);
                }
                in.tabs.setCurrentTabIndex (0);
                continue;
            }

            if (page == 1)
            {
                add (texts, "synth" + at, in.synthPanel(), in.synthPanel().paintedTexts (proc.readSynth()));
                std::vector<bk::PaintedText> captions;
                for (const auto& [knob, text] : bk::test::internals (in.synthPanel()).knobCaptions())
                    captions.push_back (caption (text, SynthPanel::captionBox (*knob), 11.5f));
                add (texts, "synth" + at, in.synthPanel(), captions);
            }
            else if (page == 2)
            {
                add (texts, "808" + at, in.subPanel(), in.subPanel().paintedTexts());
                std::vector<bk::PaintedText> captions;
                for (int i = 0; i < SubPanel::numKnobs; ++i)
                    captions.push_back (caption (SubPanel::knobSpecs[(size_t) i].caption,
                                                 SubPanel::captionBox (bk::test::internals (in.subPanel()).knobs[(size_t) i].getBounds()), 12.5f));
                add (texts, "808" + at, in.subPanel(), captions);
            }
            else if (page == 3)
            {
                add (texts, "mix" + at, in.mixPage(), in.mixPage().paintedTexts());
            }
            else
            {
                add (texts, "sample" + at, in.samplePanel(), in.samplePanel().paintedTexts());
                std::vector<bk::PaintedText> captions;
                const auto knobs = bk::test::internals (in.samplePanel()).knobs();
                for (int i = 0; i < SamplePanel::numKnobs; ++i)
                    captions.push_back (caption (SamplePanel::knobCaptions[i], SamplePanel::captionBox (knobs[(size_t) i]->getBounds()), 11.5f));
                add (texts, "sample" + at, in.samplePanel(), captions);
            }

            const auto shot = picture();
            for (const auto& [where, t] : texts)
            {
                // The header and the browser are the same on every page: once.
                if (page > 1 && (where.startsWith ("header") || where.startsWith ("browser") || where.startsWith ("result")))
                    continue;
                check (shot, where, t);
            }
        }
    }
    std::printf ("%d small texts measured, %d under 4.5:1\n", small, failing);
    EXPECT_GT (small, 150);
}

//==============================================================================
// The maker's mark in the mix page's corner lies on the master card beneath
// its meter, read-out, lamp and LIMIT: wherever nothing is drawn over it,
// every clear pixel of it shows as drawn alone over the card's fill (the
// card's fill beside the mark on the same line), the rows of the read-out
// and the lamp included.
TEST_F (ReadablePages, TheMarkOnTheMixPageLiesWholeBeneathTheMastersReadings)
{
    openEditor();
    auto in = ui();
    in.setPage (3);
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (size.toString());
        editor->setSize (size.x, size.y);
        auto& mix = in.mixPage();
        const int W = mix.getWidth(), H = mix.getHeight();
        juce::Image picture (juce::Image::RGB, W, H, true);
        {
            juce::Graphics g (picture);
            g.fillAll (juce::Colours::black);
            g.drawImageAt (mix.createComponentSnapshot (mix.getLocalBounds(), true, 1.0f), 0, 0);
        }
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "mix-page-mark-" + juce::String (size.x) + ".png"));

        // The mark alone, as the page places it.
        const juce::Rectangle<int> ghostArea (0, 0, W, std::max (0, H - 40));
        juce::Image alone (juce::Image::ARGB, W, H, true);
        {
            juce::Graphics g (alone);
            bk::drawQmmGhost (g, ghostArea, 110.0f, 0.14f);
        }
        const auto markBox = bk::qmmGhostBounds (ghostArea, 110.0f).getSmallestIntegerContainer();

        // What is drawn over the mark: the controls, the meter, the lamp and
        // its ring, the read-out's figures and LIMIT.
        const auto card = mix.cardBounds (MixPage::numSections);
        const auto lamp = mix.limitLampBounds();
        const int readoutTop = (int) lamp.getY() - 23;
        const auto readout = bk::bkFont (13.0f, true).getStringWidthFloat (MixPage::gainText (proc.readIdea().master));
        juce::RectangleList<int> over;
        for (auto* child : mix.getChildren())
            if (child->isVisible())
                over.add (child->getBounds().expanded (1));
        over.add (mix.masterMeterBounds().getSmallestIntegerContainer().expanded (2));
        over.add (lamp.expanded (4.0f).getSmallestIntegerContainer());
        over.add (juce::Rectangle<int> ((int) (card.getCentreX() - readout / 2.0f) - 4, readoutTop, (int) readout + 8, 18));
        for (const auto& t : mix.paintedTexts())
            if (t.text == "LIMIT")
                over.add (t.box.expanded (1));

        int strong = 0, inBand = 0, missing = 0;
        const int besideX = card.getX() + 30;
        for (int y = markBox.getY(); y < std::min (markBox.getBottom(), card.getBottom() - 12); ++y)
        {
            ASSERT_FALSE (over.containsPoint ({ besideX, y }));
            const auto beside = picture.getPixelAt (besideX, y);
            for (int x = markBox.getX(); x < std::min (markBox.getRight(), card.getRight() - 20); ++x)
            {
                if (over.containsPoint ({ x, y }))
                    continue;
                const auto expected = beside.overlaidWith (alone.getPixelAt (x, y));
                const auto distinct = [] (juce::Colour a, juce::Colour b)
                {
                    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                       std::abs (a.getBlue() - b.getBlue()) });
                };
                if (distinct (expected, beside) < 15)
                    continue;
                ++strong;
                const bool band = y >= readoutTop && y < (int) lamp.getBottom() + 8;
                inBand += band ? 1 : 0;
                if (distinct (picture.getPixelAt (x, y), expected) > 6)
                    ++missing;
            }
        }
        EXPECT_GT (strong, 400);
        EXPECT_GT (inBand, 40) << "the read-out's and the lamp's rows hold part of the mark";
        EXPECT_EQ (missing, 0) << "of " << strong << " (" << inBand << " in the read-out's and lamp's rows)";
    }
}
} // namespace
