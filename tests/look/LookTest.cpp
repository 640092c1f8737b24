/*
 * Checks the editor's look against exact expectations: the named palette and the widget colours
 * the look and feel installs, the fonts and their scaling, icon geometry, icon-button colours and
 * layout, knob geometry and painting, and the kept-image and fill helpers. Every test runs in the
 * LookTest fixture, whose member sets up JUCE's GUI support so fonts, images and components work.
 * Most checks paint into a cleared image made by blank and read single pixels back. The fill and
 * shadow helpers are compared pixel for pixel with what JUCE's own renderer draws for the same
 * gradient or drop shadow, through firstDifference and firstAlphaDifference. One test also writes
 * a PNG sheet for a person to look at.
 */
#include "look/BKLookAndFeel.h"
#include "look/Colours.h"
#include "look/Gradients.h"
#include "look/Icons.h"
#include "look/KeptComponentImage.h"
#include "look/Look.h"
#include "support/Pictures.h"
#include "widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using juce::Colour;

// Fixture shared by every test in this file; its one member exists for the length of each test.
class LookTest : public ::testing::Test
{
protected:
    // Constructed before each test body and destroyed after it, so font lookup, image drawing and
    // component work in the test all happen with GUI support in place.
    juce::ScopedJuceInitialiser_GUI gui;
};

// A w by h ARGB image cleared to fully transparent (the final true), so any alpha above zero was
// put there by the drawing under test.
juce::Image blank (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

// Alpha channel of one pixel: 0 means nothing covered it, 255 means fully covered.
int alphaAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha();
}

// Returns false at the first pixel with any alpha; an image with no pixels counts as clear.
bool allClear (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

// Compares red, green and blue each within tolerance and ignores alpha; where labels the failure.
void expectNear (Colour actual, Colour expected, int tolerance, const char* where)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << where;
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << where;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << where;
}

// Pins each named palette colour to its exact ARGB value, so a change to any of them fails here
// under its own name.
TEST_F (LookTest, PaletteHoldsEveryNamedColour)
{
    namespace c = bk::colours;
    const std::pair<Colour, juce::uint32> table[] = {
        { c::bgTop, 0xff0c1230 },     { c::bgBottom, 0xff070a18 }, { c::panel, 0xff121936 },
        { c::card, 0xff171f42 },      { c::cardHi, 0xff20294d },   { c::panelEdge, 0x66766ec8 },
        { c::accent, 0xff9a7bff },    { c::accentDim, 0xff7657e8 }, { c::goldHi, 0xffffd96a },
        { c::goldLo, 0xffa87916 },    { c::gold, 0xfff2c94c },     { c::chromeHi, 0xffaeb5cc },
        { c::chromeLo, 0xff3a4165 },  { c::padFaceHi, 0xff4d5571 }, { c::padFaceLo, 0xff121426 },
        { c::amber, 0xffffb84d },     { c::text, 0xfff4f5fa },     { c::textDim, 0xffaeb5cc },
        { c::muted, 0xff989eb3 },     { c::green, 0xff43d98c },    { c::red, 0xfff05a68 },
        { c::inset, 0xff0a0f24 },
    };
    // The expected value is streamed in hex so a failing line shows which colour it was.
    for (const auto& [colour, argb] : table)
        EXPECT_EQ (colour.getARGB(), argb) << std::hex << argb;

    // The five section colours in order; the checks below require the first and last to equal the
    // named gold and green, and the synth, sub and sample colours to be the second, third and
    // fourth entries.
    const juce::uint32 sections[] = { 0xfff2c94c, 0xff3fd6e0, 0xffff7a4d, 0xffff4fd8, 0xff43d98c };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (bk::kSectionColours[i].getARGB(), sections[i]);
    EXPECT_EQ (bk::kSectionColours[0], c::gold);
    EXPECT_EQ (bk::kSectionColours[4], c::green);
    EXPECT_EQ (bk::kSynthColour, bk::kSectionColours[1]);
    EXPECT_EQ (bk::kSubColour, bk::kSectionColours[2]);
    EXPECT_EQ (bk::kSampleColour, bk::kSectionColours[3]);
}

// Each colour id the look sets is read back through findColour and matched against the palette
// value it should resolve to.
TEST_F (LookTest, LookAndFeelInstallsThePaletteOnTheWidgetColours)
{
    namespace c = bk::colours;
    bk::BKLookAndFeel lf;
    const std::pair<int, juce::uint32> table[] = {
        { juce::Slider::thumbColourId, c::gold.getARGB() },
        { juce::Slider::rotarySliderFillColourId, c::gold.getARGB() },
        { juce::Slider::trackColourId, c::goldLo.getARGB() },
        // chromeLo with each channel divided by 1.4, truncated.
        { juce::Slider::backgroundColourId, 0xff292e48 },
        { juce::TextButton::buttonColourId, c::card.getARGB() },
        { juce::TextButton::buttonOnColourId, c::gold.getARGB() },
        { juce::TextButton::textColourOffId, c::gold.getARGB() },
        { juce::TextButton::textColourOnId, 0xff000000 },
        { juce::ComboBox::backgroundColourId, c::card.getARGB() },
        { juce::ComboBox::textColourId, c::text.getARGB() },
        { juce::ComboBox::outlineColourId, c::panelEdge.getARGB() },
        { juce::ComboBox::arrowColourId, c::gold.getARGB() },
        { juce::PopupMenu::backgroundColourId, c::panel.getARGB() },
        { juce::PopupMenu::textColourId, c::text.getARGB() },
        { juce::PopupMenu::highlightedBackgroundColourId, c::goldLo.getARGB() },
        { juce::PopupMenu::highlightedTextColourId, 0xff000000 },
        { juce::TextEditor::backgroundColourId, c::inset.getARGB() },
        { juce::TextEditor::textColourId, c::text.getARGB() },
        { juce::TextEditor::outlineColourId, c::panelEdge.getARGB() },
        { juce::TextEditor::focusedOutlineColourId, c::gold.getARGB() },
        { juce::ListBox::backgroundColourId, 0x00000000 },
        { juce::ScrollBar::thumbColourId, c::chromeLo.getARGB() },
        { juce::Label::textColourId, c::text.getARGB() },
        { juce::ToggleButton::textColourId, c::text.getARGB() },
        { juce::ToggleButton::tickColourId, c::gold.getARGB() },
        { juce::ProgressBar::foregroundColourId, c::gold.getARGB() },
        { juce::ProgressBar::backgroundColourId, c::padFaceLo.getARGB() },
        { juce::TabbedComponent::backgroundColourId, 0x00000000 },
        { juce::TabbedComponent::outlineColourId, c::panelEdge.getARGB() },
        { juce::TabbedButtonBar::tabTextColourId, c::textDim.getARGB() },
        { juce::TabbedButtonBar::frontTextColourId, c::gold.getARGB() },
    };
    // The id is printed in hex after the 0x so a failure names the JUCE colour id.
    for (const auto& [id, argb] : table)
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << std::hex << "colour id 0x" << id;

    // A colour id outside the table keeps the base look's value.
    juce::LookAndFeel_V4 base;
    EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId),
               base.findColour (juce::ResizableWindow::backgroundColourId));
}

// bkFont's two styles share one family and one height, the asked height times bkFontHeightScale,
// and the bold one uses the bold style the font choice names.
TEST_F (LookTest, FontsDifferOnlyInStyleAndDrawGlyphs)
{
    const auto regular = bk::bkFont (14.0f, false);
    const auto bold = bk::bkFont (14.0f, true);
    EXPECT_EQ (regular.getTypefaceName(), bold.getTypefaceName());
    EXPECT_FLOAT_EQ (regular.getHeight(), 14.0f * bk::bkFontHeightScale());
    EXPECT_FLOAT_EQ (bold.getHeight(), 14.0f * bk::bkFontHeightScale());
    EXPECT_NE (regular.getTypefaceStyle(), bold.getTypefaceStyle());
    EXPECT_EQ (bold.getTypefaceStyle(), bk::bkFontChoice().boldStyle);

    // Whatever family stands in, it is installed and really has glyphs: text
    // that places things is measured with the face that draws it.
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().contains (regular.getTypefaceName()));
    // A width above 20 for seven characters shows the face really measures the text rather than
    // returning nothing.
    EXPECT_GT (regular.getStringWidthFloat ("MAKE IT"), 20.0f);
    // Bold may come out narrower than plain, but by no more than a tenth.
    EXPECT_GT (bold.getStringWidthFloat ("MAKE IT"), regular.getStringWidthFloat ("MAKE IT") * 0.9f);
    // A zero height is not passed through: the font comes back 0.1 high, so no face is made at
    // size zero.
    EXPECT_FLOAT_EQ (bk::bkFont (0.0f, true).getHeight(), 0.1f);
}

TEST_F (LookTest, LabelFontIsBoldOnlyForTheWholeWord)
{
    // styleIsBold looks for bold as a whole word in any case, so Bold Italic and bold count while
    // Semibold and Regular do not.
    EXPECT_TRUE (bk::BKLookAndFeel::styleIsBold ("Bold"));
    EXPECT_TRUE (bk::BKLookAndFeel::styleIsBold ("Bold Italic"));
    EXPECT_TRUE (bk::BKLookAndFeel::styleIsBold ("bold"));
    EXPECT_FALSE (bk::BKLookAndFeel::styleIsBold ("Semibold"));
    EXPECT_FALSE (bk::BKLookAndFeel::styleIsBold ("Regular"));

    bk::BKLookAndFeel lf;
    juce::Label label;
    // A label set to JUCE's placeholder sans name in bold still gets the look's family and its
    // scaled height back from getLabelFont.
    label.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 17.0f, juce::Font::bold));
    const auto font = lf.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 17.0f * bk::bkFontHeightScale());
    EXPECT_EQ (font.getTypefaceName(), bk::bkFontChoice().family);
}

// glassSheen paints a white highlight fading down from the top of its area, scaled by the last
// argument; zero strength or zero height must leave the image untouched.
TEST_F (LookTest, GlassSheenFadesFromTheTopAndRespectsItsArea)
{
    {
        auto image = blank (100, 100);
        juce::Graphics g (image);
        bk::glassSheen (g, { 0.0f, 0.0f, 100.0f, 100.0f }, 0.0f, 0.0f);
        EXPECT_TRUE (allClear (image)) << "strength 0 draws nothing";
    }
    {
        auto image = blank (100, 100);
        juce::Graphics g (image);
        bk::glassSheen (g, { 0.0f, 10.0f, 100.0f, 0.0f }, 4.0f, 1.0f);
        EXPECT_TRUE (allClear (image)) << "height 0 draws nothing";
    }
    // Full strength over the whole 100 by 100 image, with the third argument at 0.
    auto image = blank (100, 100);
    {
        juce::Graphics g (image);
        bk::glassSheen (g, { 0.0f, 0.0f, 100.0f, 100.0f }, 0.0f, 1.0f);
    }
    // At the top row the sheen is white and nearly opaque.
    EXPECT_GT (alphaAt (image, 50, 0), 240);
    EXPECT_EQ (image.getPixelAt (50, 0).getRed(), 255);
    // A quarter of the way down the gradient: 0.45 x strength.
    EXPECT_NEAR (alphaAt (image, 50, 13), 115, 8);
    // Alpha falls with depth, and from row 53 down the gradient has ended, so the lower part of
    // the area is left clear.
    EXPECT_LT (alphaAt (image, 50, 40), alphaAt (image, 50, 20));
    EXPECT_EQ (alphaAt (image, 50, 53), 0);
    EXPECT_EQ (alphaAt (image, 50, 90), 0);
}

// alphaKeyedByBrightness turns an opaque RGB image into ARGB whose alpha follows brightness: full
// red stays opaque red, grey 40 gets alpha 40, and black becomes transparent.
TEST_F (LookTest, MarkIsKeyedByBrightness)
{
    juce::Image source (juce::Image::RGB, 3, 1, true);
    source.setPixelAt (0, 0, Colour (255, 0, 0));
    source.setPixelAt (1, 0, Colour (40, 40, 40));
    source.setPixelAt (2, 0, Colour (0, 0, 0));
    const auto keyed = bk::alphaKeyedByBrightness (source);
    ASSERT_TRUE (keyed.isValid());
    EXPECT_EQ (keyed.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (keyed.getPixelAt (0, 0).getARGB(), 0xffff0000u);
    EXPECT_EQ (keyed.getPixelAt (1, 0).getAlpha(), 40);
    // Stored premultiplied, so the colour comes back within rounding.
    expectNear (keyed.getPixelAt (1, 0), Colour (40, 40, 40), 3, "grey");
    EXPECT_EQ (keyed.getPixelAt (2, 0).getAlpha(), 0);

    // The embedded mark: transparent ground, visible artwork, one image.
    const auto mark = bk::qmmMark();
    ASSERT_TRUE (mark.isValid());
    EXPECT_EQ (mark.getWidth(), 512);
    EXPECT_EQ (mark.getHeight(), 512);
    EXPECT_EQ (mark.getPixelAt (2, 2).getAlpha(), 0);
    // Sampled at x 256, y 240 - 160 = 80, a point inside the artwork that must be close to opaque,
    // while the corner at (2, 2) stays transparent.
    EXPECT_GT (mark.getPixelAt (256, 240 - 160).getAlpha(), 200);
    const char notAPng[] = "not an image";
    // A second call given other bytes returns the first image, so the mark is decoded on the first
    // call and reused after it.
    EXPECT_TRUE (bk::qmmMark (notAPng, (int) sizeof (notAPng)) == mark) << "built once, from the first bytes";
}

TEST_F (LookTest, IconDrawingBoxesFollowTheWidth)
{
    // iconDrawingBox insets the bounds by 8 on every side: 100 by 100 gives (8, 8, 84, 84) and 100
    // by 200 gives (8, 8, 84, 184).
    EXPECT_EQ (bk::iconDrawingBox ({ 0, 0, 100, 100 }), juce::Rectangle<float> (8, 8, 84, 84));
    EXPECT_EQ (bk::iconDrawingBox ({ 0, 0, 100, 200 }), juce::Rectangle<float> (8, 8, 84, 184));

    // The gear's ring and teeth stay round in a tall box.
    const auto gear = bk::iconPath (bk::Icon::gear, { 0, 0, 100, 200 }).getBounds();
    EXPECT_NEAR (gear.getCentreX(), 50.0f, 1e-3f);
    EXPECT_NEAR (gear.getCentreY(), 100.0f, 1e-3f);
    // The gear's radius is 0.46 of the 84-wide box, so its bounds are 2 x 0.46 x 84 = 77.28 across
    // and just as tall, centred at (50, 100) in the tall box.
    EXPECT_NEAR (gear.getWidth(), 2.0f * 0.46f * 84.0f, 1e-2f);
    EXPECT_NEAR (gear.getHeight(), gear.getWidth(), 1e-2f);
    // A wide flat box collapses every icon onto one horizontal line.
    const auto flat = bk::iconPath (bk::Icon::wave, { 0, 0, 100, 10 }).getBounds();
    // Ten high less two insets of 8 leaves no positive height, so the wave's path has zero height
    // and lies on y 8.
    EXPECT_FLOAT_EQ (flat.getHeight(), 0.0f);
    EXPECT_FLOAT_EQ (flat.getY(), 8.0f);

    // Table pieces land where their boxes say.
    EXPECT_EQ (bk::iconPath (bk::Icon::search, { 0, 0, 100, 100 }).getBounds().getTopLeft(), juce::Point<float> (8, 8));
    EXPECT_EQ (bk::iconPath (bk::Icon::info, { 0, 0, 100, 100 }).getBounds(), juce::Rectangle<float> (8, 8, 84, 84));
    // The folder starts 0.2 of the box down and is 0.65 of it tall: y 8 + 16.8 = 24.8 and 54.6
    // high, full width.
    EXPECT_EQ (bk::iconPath (bk::Icon::folder, { 0, 0, 100, 100 }).getBounds(),
               juce::Rectangle<float> (8.0f, 8.0f + 0.2f * 84.0f, 84.0f, 0.65f * 84.0f));

    // Values 1 to 16 are the icons that must draw; each must give a non-empty path in a 40 by 40
    // box.
    for (int v = 1; v <= 16; ++v)
        EXPECT_FALSE (bk::iconPath ((bk::Icon) v, { 0, 0, 40, 40 }).isEmpty()) << v;
}

TEST_F (LookTest, IconsOutsideTheSetDrawNothingAndColourComesFromTheCaller)
{
    // Values outside 1 to 16, including 0, 17, 1000 and negatives, must draw nothing even with an
    // opaque colour set.
    for (int v : { 0, 17, 1000, -1 })
    {
        auto image = blank (40, 40);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        bk::drawIcon (g, (bk::Icon) v, { 0, 0, 40, 40 }, 2.0f);
        EXPECT_TRUE (allClear (image)) << v;
    }

    // The same icon drawn in black and in gold must cover exactly the same pixels, and where fully
    // covered must show exactly the caller's colour.
    auto black = blank (40, 40), gold = blank (40, 40);
    {
        juce::Graphics g (black);
        g.setColour (juce::Colours::black);
        bk::drawIcon (g, bk::Icon::keys, { 0, 0, 40, 40 }, 1.5f);
    }
    {
        juce::Graphics g (gold);
        g.setColour (bk::colours::gold);
        bk::drawIcon (g, bk::Icon::keys, { 0, 0, 40, 40 }, 1.5f);
    }
    int lit = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
        {
            ASSERT_EQ (black.getPixelAt (x, y).getAlpha(), gold.getPixelAt (x, y).getAlpha());
            if (gold.getPixelAt (x, y).getAlpha() == 255)
            {
                ++lit;
                EXPECT_EQ (gold.getPixelAt (x, y).getARGB(), bk::colours::gold.getARGB());
                EXPECT_EQ (black.getPixelAt (x, y).getARGB(), 0xff000000u);
            }
        }
    // More than 20 fully lit pixels shows the comparison ran over a real drawing and not an empty
    // one.
    EXPECT_GT (lit, 20);
}

// coloursFor picks a button's top, border, content and sheen from its properties and toggle state;
// the last two arguments brighten the top.
TEST_F (LookTest, IconButtonStylesFollowTheirPrecedence)
{
    namespace c = bk::colours;
    struct Case
    {
        std::vector<const char*> props;
        bool on;
        juce::uint32 top, border;
    };
    // The cases show the precedence: off, only purple changes anything; on, greenOn beats cyanOn,
    // cyanOn beats flameOn and flameOn beats magentaOn, any of them beats the plain gold, and
    // purple alone when on still gives gold.
    const Case cases[] = {
        { {}, false, c::cardHi.getARGB(), c::panelEdge.getARGB() },
        { { "purple" }, false, c::accentDim.getARGB(), c::accent.withAlpha ((juce::uint8) 153).getARGB() },
        { {}, true, c::goldHi.getARGB(), c::goldHi.getARGB() },
        { { "purple" }, true, c::goldHi.getARGB(), c::goldHi.getARGB() },
        { { "greenOn" }, true, c::green.brighter (0.15f).getARGB(), c::green.brighter (0.4f).getARGB() },
        { { "greenOn", "cyanOn" }, true, c::green.brighter (0.15f).getARGB(), c::green.brighter (0.4f).getARGB() },
        { { "cyanOn", "flameOn" }, true, 0xff58dbe4, 0xff75e1e8 },
        { { "flameOn" }, true, 0xffff8b64, 0xffffa07f },
        { { "flameOn", "magentaOn" }, true, 0xffff8b64, 0xffffa07f },
        { { "magentaOn" }, true, 0xffff65dd, 0xffff81e3 },
        { { "greenOn", "purple" }, false, c::accentDim.getARGB(), c::accent.withAlpha ((juce::uint8) 153).getARGB() },
    };
    for (const auto& k : cases)
    {
        bk::IconButton b ("X", bk::Icon::wave);
        for (auto* p : k.props)
            b.getProperties().set (p, true);
        b.setToggleState (k.on, juce::dontSendNotification);
        const auto colours = bk::IconButton::coloursFor (b, false, false);
        EXPECT_EQ (colours.top.getARGB(), k.top) << k.props.size() << " on " << k.on;
        EXPECT_EQ (colours.border.getARGB(), k.border) << k.props.size() << " on " << k.on;
        // Content is black when on; when off it is the text colour on a purple button and gold on
        // a plain one.
        EXPECT_EQ (colours.content.getARGB(),
                   k.on ? 0xff000000u : (b.getProperties().contains ("purple") ? c::text : c::gold).getARGB());
        // Sheen strength is 0.3 when on and 0.12 when off, whatever the style.
        EXPECT_FLOAT_EQ (colours.sheen, k.on ? 0.3f : 0.12f);
    }

    bk::IconButton b ("X", bk::Icon::none);
    b.getProperties().set ("purple", false); // presence decides
    EXPECT_EQ (bk::IconButton::coloursFor (b, false, false).top, c::accentDim);
    // The second flag brightens the top by 0.06 and both flags together by 0.15.
    EXPECT_EQ (bk::IconButton::coloursFor (b, true, false).top, c::accentDim.brighter (0.06f));
    EXPECT_EQ (bk::IconButton::coloursFor (b, true, true).top, c::accentDim.brighter (0.15f));
    // With the second flag set, the border is the accent at alpha 230 on purple and gold at 0x8c
    // once purple is removed.
    EXPECT_EQ (bk::IconButton::coloursFor (b, true, false).border, c::accent.withAlpha ((juce::uint8) 230));
    b.getProperties().remove ("purple");
    EXPECT_EQ (bk::IconButton::coloursFor (b, true, false).border, c::gold.withAlpha ((juce::uint8) 0x8c));
}

TEST_F (LookTest, IconButtonPlacesIconAndText)
{
    // Icon only in 40 by 30: the 15 px box sits at (40 - 15) / 2 = 12.5 across and (30 - 15) / 2 =
    // 7.5 down, with no text area.
    const auto iconOnly = bk::IconButton::layoutFor (40, 30, true, false);
    EXPECT_EQ (iconOnly.iconBox, juce::Rectangle<float> (12.5f, 7.5f, 15.0f, 15.0f));
    EXPECT_TRUE (iconOnly.textArea.isEmpty());

    // With text in 200 wide, the icon moves to x 10 and the text starts 6 past its right edge at
    // 31, ends 10 short of the right edge (159 wide), runs from 7 to 23, and takes font height
    // 12.8.
    const auto both = bk::IconButton::layoutFor (200, 30, true, true);
    EXPECT_EQ (both.iconBox, juce::Rectangle<float> (10.0f, 7.5f, 15.0f, 15.0f));
    EXPECT_EQ (both.textArea, juce::Rectangle<float> (31.0f, 7.0f, 159.0f, 16.0f));
    EXPECT_FLOAT_EQ (both.fontHeight, 12.8f);

    // Without an icon the text spans x 10 to 90 and y 7 to 33, with font height 13.
    const auto textOnly = bk::IconButton::layoutFor (100, 40, false, true);
    EXPECT_EQ (textOnly.textArea, juce::Rectangle<float> (10.0f, 7.0f, 80.0f, 26.0f));
    EXPECT_FLOAT_EQ (textOnly.fontHeight, 13.0f);

    // At 14 high there is no room, so the icon box width and font height both fall to zero.
    const auto flat = bk::IconButton::layoutFor (100, 14, true, true);
    EXPECT_FLOAT_EQ (flat.iconBox.getWidth(), 0.0f);
    EXPECT_FLOAT_EQ (flat.fontHeight, 0.0f);

    // Narrower than the icon: the icon is centred on what room there is.
    const auto narrow = bk::IconButton::layoutFor (30, 30, true, true);
    // The room between 10-pixel margins is 30 - 20 = 10; the 15 px icon centred on it starts at 10
    // + (10 - 15) / 2 = 7.5, and the text gets no width.
    EXPECT_FLOAT_EQ (narrow.iconBox.getX(), 10.0f + (10.0f - 15.0f) / 2.0f);
    EXPECT_FLOAT_EQ (narrow.textArea.getWidth(), 0.0f);
}

// Paints a button into a bigger image, offset so its shadow shows.
juce::Image paintedButton (bk::IconButton& b, bool highlighted, bool down)
{
    // Twenty pixels wider and taller with the origin moved 10 in, so a shadow past the button's
    // bounds lands inside the image; every pixel read below adds 10 to its coordinates.
    auto image = blank (b.getWidth() + 20, b.getHeight() + 20);
    juce::Graphics g (image);
    g.setOrigin (10, 10);
    b.paintButton (g, highlighted, down);
    return image;
}

// A toggled greenOn button is checked for a green body, a black icon stroke and a shadow that
// pressing removes; then, off with purple set, for a violet body.
TEST_F (LookTest, IconButtonPaintsItsBodyShadowAndContent)
{
    bk::IconButton b ("SYNC", bk::Icon::wave);
    b.setSize (120, 32);
    b.getProperties().set ("greenOn", true);

    b.setToggleState (true, juce::dontSendNotification);
    auto on = paintedButton (b, false, false);
    // Low in the body, below the sheen: between the gradient's ends.
    const auto body = on.getPixelAt (10 + 100, 10 + 28);
    EXPECT_GT (body.getGreen(), body.getRed() + 40);
    EXPECT_GT (body.getGreen(), body.getBlue());
    // The icon is drawn in black on the green body.
    const auto layout = bk::IconButton::layoutFor (120, 32, true, true);
    bool blackStroke = false;
    // Scans the 15 by 15 icon box for any near-black pixel and stops at the first one found.
    for (int x = 0; x < 15 && ! blackStroke; ++x)
        for (int y = 0; y < 15 && ! blackStroke; ++y)
        {
            const auto p = on.getPixelAt (10 + (int) layout.iconBox.getX() + x, 10 + (int) layout.iconBox.getY() + y);
            blackStroke = p.getRed() < 30 && p.getGreen() < 30 && p.getBlue() < 30;
        }
    EXPECT_TRUE (blackStroke);

    // A shadow below the resting button, none below the pressed one.
    EXPECT_GT (alphaAt (on, 10 + 60, 10 + 32 + 1), 0);
    // Pressed, the pixel one row below the 32-high body must stay empty, where the resting button
    // left some shadow.
    auto pressed = paintedButton (b, false, true);
    EXPECT_EQ (alphaAt (pressed, 10 + 60, 10 + 32 + 1), 0);

    b.setToggleState (false, juce::dontSendNotification);
    // Off with purple set, the body turns violet: blue well above green and red above green.
    b.getProperties().set ("purple", true);
    auto off = paintedButton (b, false, false);
    const auto violet = off.getPixelAt (10 + 100, 10 + 28);
    EXPECT_GT (violet.getBlue(), violet.getGreen() + 40);
    EXPECT_GT (violet.getRed(), violet.getGreen());
}

TEST_F (LookTest, KnobGeometryFitsTheSmallerSide)
{
    // knobGeometry fits a square to the smaller side and centres it: 40 by 100 gives a 32 square
    // at (4, 34), so 4 pixels of margin, radius 16, line width 3 and arc radius 16 - 3 / 2 = 14.5.
    const auto tall = bk::BKLookAndFeel::knobGeometry (0, 0, 40, 100);
    EXPECT_EQ (tall.square, juce::Rectangle<float> (4.0f, 34.0f, 32.0f, 32.0f));
    EXPECT_EQ (tall.centre, juce::Point<float> (20.0f, 50.0f));
    EXPECT_FLOAT_EQ (tall.radius, 16.0f);
    EXPECT_FLOAT_EQ (tall.lineWidth, 3.0f);
    EXPECT_FLOAT_EQ (tall.arcRadius, 14.5f);

    // At (10, 20) and 108 by 88 the smaller side 88 less margins gives an 80 square, radius 40,
    // line width 6 and centre (10 + 54, 20 + 44) = (64, 64); the body is 0.68 of the radius.
    const auto big = bk::BKLookAndFeel::knobGeometry (10, 20, 108, 88);
    EXPECT_FLOAT_EQ (big.radius, 40.0f);
    EXPECT_FLOAT_EQ (big.lineWidth, 6.0f);
    EXPECT_EQ (big.centre, juce::Point<float> (64.0f, 64.0f));
    EXPECT_FLOAT_EQ (big.bodyRadius, 0.68f * 40.0f);

    // At 6 by 6 the 4-pixel margins leave nothing, so the radius is zero rather than negative.
    const auto none = bk::BKLookAndFeel::knobGeometry (0, 0, 6, 6);
    EXPECT_FLOAT_EQ (none.radius, 0.0f);
}

TEST_F (LookTest, KnobValueArcFollowsThePosition)
{
    // Draws the knob at positions 0 and 1 over a rotary range from 1.2 pi to 2.8 pi and reads one
    // pixel of the value arc.
    bk::BKLookAndFeel lf;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lf);
    const float start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;
    auto draw = [&] (float pos)
    {
        auto image = blank (100, 100);
        juce::Graphics g (image);
        lf.drawRotarySlider (g, 0, 0, 100, 100, pos, start, end, knob);
        return image;
    };
    // The arc's right side at three o'clock (angle pi/2 from twelve):
    // track only at position 0, gold once the value passes it.
    const auto k = bk::BKLookAndFeel::knobGeometry (0, 0, 100, 100);
    // The pixel on the arc at three o'clock: arcRadius to the right of the centre on the centre's
    // row.
    const int px = (int) (k.centre.x + k.arcRadius), py = (int) k.centre.y;
    const auto empty = draw (0.0f).getPixelAt (px, py);
    const auto full = draw (1.0f).getPixelAt (px, py);
    EXPECT_LT (empty.getRed(), 60);
    EXPECT_GT (full.getRed(), 200);
    EXPECT_GT (full.getGreen(), 150);
    // Detaches the look from the slider before both are destroyed.
    knob.setLookAndFeel (nullptr);
}

// drawButtonBackground takes its body colour from the purple property and toggle state, not from
// the red passed in, and goldEdge adds a gold outline.
TEST_F (LookTest, TextButtonBackgroundsFollowTheirStyles)
{
    bk::BKLookAndFeel lf;
    auto paint = [&lf] (juce::TextButton& b)
    {
        b.setSize (100, 30);
        auto image = blank (100, 30);
        juce::Graphics g (image);
        lf.drawButtonBackground (g, b, juce::Colours::red, false, false);
        return image;
    };
    juce::TextButton plain ("A"), purple ("B"), toggled ("C"), edge ("D");
    // purple set to false still makes the button violet, since the property's presence is what
    // counts.
    purple.getProperties().set ("purple", false);
    // This button carries purple but is on, and paints gold, so the toggle state wins over purple.
    toggled.getProperties().set ("purple", true);
    toggled.setToggleState (true, juce::dontSendNotification);
    edge.getProperties().set ("goldEdge", true);

    // Sampled at (50, 26), low in the body where the plain button must be close to the card
    // colour.
    const auto plainBody = paint (plain).getPixelAt (50, 26);
    expectNear (plainBody, bk::colours::card, 12, "card body");
    const auto violet = paint (purple).getPixelAt (50, 26);
    EXPECT_GT (violet.getBlue(), violet.getGreen() + 40);
    const auto gold = paint (toggled).getPixelAt (50, 26);
    EXPECT_GT (gold.getRed(), 150);
    EXPECT_LT (gold.getBlue(), 80);
    // The gold edge outline sits on the border pixels, body colour inside.
    const auto edgeImage = paint (edge);
    // Row 29 is the bottom border row of the 30-high button; red above 150 there shows the gold
    // outline.
    EXPECT_GT (edgeImage.getPixelAt (50, 29).getRed(), 150);
}

// A sheet of every icon and every button style, on and off, for a person to
// look at: build/<config>/editor-look.png
TEST_F (LookTest, WritesASheetOfIconsAndButtonStyles)
{
    const int cols = 8;
    juce::Image sheet (juce::Image::ARGB, 960, 520, true);
    {
        juce::Graphics g (sheet);
        g.setGradientFill (juce::ColourGradient (bk::colours::bgTop, 0, 0, bk::colours::bgBottom, 0, 520, false));
        g.fillAll();
        // Icons in a grid of 8 columns, 115 px apart with 70 px between rows, each boxed and
        // labelled with its number.
        for (int v = 1; v <= 16; ++v)
        {
            const juce::Rectangle<float> cell ((float) (20 + ((v - 1) % cols) * 115), (float) (20 + ((v - 1) / cols) * 70),
                                               40.0f, 40.0f);
            g.setColour (bk::colours::gold);
            bk::drawIcon (g, (bk::Icon) v, cell, 1.5f);
            g.setColour (bk::colours::textDim);
            g.drawRect (cell, 0.5f);
            g.setFont (bk::bkFont (11.0f, false));
            g.drawText (juce::String (v), cell.translated (46.0f, 0.0f).withWidth (40.0f), juce::Justification::centredLeft);
        }

        // Each style gets a row of four buttons, off wide, off narrow, on wide, on narrow, with
        // the icon stepping through 1 to 16.
        const char* styles[] = { "", "purple", "greenOn", "cyanOn", "flameOn", "magentaOn" };
        int row = 0;
        for (auto* style : styles)
        {
            for (int state = 0; state < 4; ++state)
            {
                const bool on = state >= 2;
                bk::IconButton b (juce::String (*style ? style : "plain") + (on ? " ON" : " off"),
                                  (bk::Icon) (1 + (row * 4 + state) % 16));
                if (*style)
                    b.getProperties().set (style, true);
                b.setToggleState (on, juce::dontSendNotification);
                b.setSize (state % 2 == 0 ? 200 : 44, 30);
                // Restores the origin after each button, since setOrigin moves relative to the
                // current origin and would otherwise add up.
                const juce::Graphics::ScopedSaveState saved (g);
                g.setOrigin (20 + state * 230, 170 + row * 55);
                b.paintButton (g, false, false);
            }
            ++row;
        }

        // Knobs at three positions and a vertical fader, as the look draws them.
        bk::BKLookAndFeel lf;
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        const float start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;
        knob.setLookAndFeel (&lf);
        for (int i = 0; i < 3; ++i)
            lf.drawRotarySlider (g, 770 + i * 62, 170, 60, 60, 0.5f * (float) i, start, end, knob);
        juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        // A vertical fader in a 40 by 200 box, its thumb at 350 between the minimum position 470
        // at the bottom and the maximum 270 at the top.
        lf.drawLinearSlider (g, 760, 270, 40, 200, 350.0f, 470.0f, 270.0f, juce::Slider::LinearVertical, fader);
        bk::drawQmmGhost (g, { 800, 300, 160, 220 }, 110.0f, 0.5f);
        knob.setLookAndFeel (nullptr);
    }
    const auto file = bk::test::pictureFile ("editor-look.png");
    // Deletes any earlier sheet first, so the size check below reads the file just written.
    file.deleteFile();
    {
        // The stream is flushed and closed at the end of this block, before the file's size is
        // read.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet, out));
    }
    EXPECT_GT (file.getSize(), 1000);
}

// A KeptComponentImage is prepared in slices while its component is hidden, then must draw exactly
// as the component does and repaint only when a region is invalidated.
TEST_F (LookTest, AKeptComponentImageMadeAheadDrawsAsTheComponentAndRedrawsOnlyWhatChanged)
{
    // A translucent component with text, hidden while its storage is made
    // ahead, then shown.
    struct Drawn : juce::Component
    {
        int paints = 0;
        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (juce::Colour (0x80306090));
            g.setColour (juce::Colours::white);
            g.setFont (bk::bkFont (14.0f, true));
            g.drawText ("KEPT", getLocalBounds().reduced (6), juce::Justification::centredLeft, true);
        }
    } drawn;
    drawn.setBounds (0, 0, 200, 120);
    drawn.setVisible (false);
    // Ownership passes to the component through setCachedComponentImage; kept stays only as a
    // pointer for calling prepare.
    auto* kept = new bk::KeptComponentImage (drawn);
    drawn.setCachedComponentImage (kept);

    int slices = 1;
    // prepare(16) returns false until every row is ready; 120 rows at 16 a call take (120 + 15) /
    // 16 = 8 calls.
    while (! kept->prepare (16))
        ++slices;
    EXPECT_EQ (slices, (120 + 15) / 16) << "a few rows a slice";
    EXPECT_EQ (drawn.paints, 0) << "making storage draws nothing";

    drawn.setVisible (true);
    const auto paintKept = [&drawn]
    {
        juce::Image image (juce::Image::ARGB, 200, 120, true);
        juce::Graphics g (image);
        drawn.getCachedComponentImage()->paint (g);
        return image;
    };
    // The reference image, painted directly, which counts one paint of its own.
    juce::Image direct (juce::Image::ARGB, 200, 120, true);
    {
        juce::Graphics g (direct);
        drawn.paintEntireComponent (g, true);
    }
    const int directPaints = drawn.paints;
    const auto shown = paintKept();
    // Showing the kept image the first time costs exactly one paint of the component.
    EXPECT_EQ (drawn.paints, directPaints + 1);
    // Every third pixel in each direction must match the direct drawing exactly.
    for (int y = 0; y < 120; y += 3)
        for (int x = 0; x < 200; x += 3)
            ASSERT_EQ (shown.getPixelAt (x, y).getARGB(), direct.getPixelAt (x, y).getARGB()) << x << ", " << y;

    // Blitted while nothing changed; drawn again where a repaint was asked.
    paintKept();
    EXPECT_EQ (drawn.paints, directPaints + 1);
    // Only the 20 by 20 area at (10, 10) is invalidated; the next paint redraws once, and a pixel
    // far from that area still matches because it comes from what was kept.
    drawn.repaint (10, 10, 20, 20);
    const auto again = paintKept();
    EXPECT_EQ (drawn.paints, directPaints + 2);
    EXPECT_EQ (again.getPixelAt (15, 15).getARGB(), direct.getPixelAt (15, 15).getARGB());
    EXPECT_EQ (again.getPixelAt (150, 100).getARGB(), direct.getPixelAt (150, 100).getARGB());
}
// The first pixel where two images of one size differ, as "(x, y) a vs b",
// or an empty string when every pixel is the same.
std::string firstDifference (const juce::Image& a, const juce::Image& b)
{
    // Images of different bounds are reported at once without comparing pixels.
    if (a.getBounds() != b.getBounds())
        return "sizes differ";
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (const auto pa = a.getPixelAt (x, y).getARGB(), pb = b.getPixelAt (x, y).getARGB(); pa != pb)
                return juce::String::formatted ("(%d, %d) %08x vs %08x", x, y, pa, pb).toStdString();
    // The empty string means a match; the tests compare results against it.
    return {};
}

// The first pixel whose alpha differs from a coverage plane's byte.
std::string firstAlphaDifference (const juce::Image& image, const std::vector<std::uint8_t>& plane)
{
    // The plane is row-major with one byte per pixel, so pixel (x, y) is at y * width + x.
    if (plane.size() != (size_t) image.getWidth() * (size_t) image.getHeight())
        return "sizes differ";
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const int a = image.getPixelAt (x, y).getAlpha(), b = plane[(size_t) y * (size_t) image.getWidth() + (size_t) x]; a != b)
                return juce::String::formatted ("(%d, %d) %02x vs %02x", x, y, a, b).toStdString();
    return {};
}

// fillRadialCoverage writes one byte per pixel that must equal the alpha JUCE's renderer gives a
// radial gradient from opaque white at the centre to transparent at the edge point.
TEST_F (LookTest, RadialCoverageIsTheRenderersRadialFillPixelForPixel)
{
    // Odd and even sizes; centres on a whole pixel, on a half pixel and off
    // both, in the middle, near a corner and outside the image; edges
    // sideways, slanted and inside one pixel.
    struct Case
    {
        int w, h;
        juce::Point<float> centre, edge;
    };
    const Case cases[] {
        { 64, 48, { 32.0f, 24.0f }, { 70.0f, 24.0f } },
        { 65, 47, { 32.5f, 23.5f }, { 32.5f, 60.0f } },
        { 101, 77, { 90.0f, 5.0f }, { 160.0f, 5.0f } },
        { 100, 76, { 17.5f, 60.0f }, { 40.3f, 83.9f } },
        { 57, 33, { -20.0f, -11.5f }, { 60.0f, 10.0f } },
        { 80, 60, { 120.0f, 90.0f }, { 20.0f, 25.0f } },
        { 63, 41, { 30.3f, 19.7f }, { 75.1f, 19.7f } },
        { 40, 40, { 20.0f, 20.0f }, { 20.4f, 20.0f } },
        { 240, 170, { 120.0f, 85.0f }, { 315.5f, 85.0f } },
    };
    for (const auto& c : cases)
    {
        // Names the case by size, centre and edge so a failure says which one.
        const auto name = juce::String (c.w) + "x" + juce::String (c.h) + " at " + c.centre.toString() + " to " + c.edge.toString();
        auto filled = blank (c.w, c.h);
        {
            juce::Graphics g (filled);
            g.setGradientFill (juce::ColourGradient (juce::Colours::white, c.centre, juce::Colours::transparentWhite, c.edge, true));
            g.fillAll();
        }
        // Written whole, and top down in uneven slices over stale bytes.
        const auto size = (size_t) c.w * (size_t) c.h;
        // Prefilled with two different junk bytes so any pixel a fill skips or writes twice
        // wrongly shows up.
        std::vector<std::uint8_t> whole (size, 0x5a), sliced (size, 0xa5);
        bk::fillRadialCoverage (whole.data(), c.w, c.h, c.centre, c.edge, 0, c.h);
        // Slices of 1, 4, 7, 10 and so on rows, each starting where the last ended; the last
        // slice's end may pass the image height.
        for (int row = 0, step = 1; row < c.h; row += step, step += 3)
            bk::fillRadialCoverage (sliced.data(), c.w, c.h, c.centre, c.edge, row, row + step);
        EXPECT_EQ (firstAlphaDifference (filled, whole), "") << name;
        EXPECT_EQ (firstAlphaDifference (filled, sliced), "") << name << " in slices";
    }
}

// fillVerticalGradient must match the renderer's top-to-bottom linear gradient exactly, in RGB and
// ARGB, from 1 by 1 up to window-sized images of odd and even heights.
TEST_F (LookTest, VerticalGradientIsTheRenderersGradientFillPixelForPixel)
{
    for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
        for (const auto size : { juce::Point<int> (1, 1), juce::Point<int> (7, 3), juce::Point<int> (1240, 780),
                                 juce::Point<int> (1241, 779), juce::Point<int> (1736, 1092) })
        {
            juce::Image filled (format, size.x, size.y, true), written (format, size.x, size.y, false);
            {
                juce::Graphics g (filled);
                g.setGradientFill (juce::ColourGradient (bk::colours::bgTop, 0.0f, 0.0f, bk::colours::bgBottom, 0.0f, (float) size.y,
                                                         false));
                g.fillAll();
            }
            // Filled orange first so any pixel the function leaves alone differs from the
            // renderer's result.
            written.clear (written.getBounds(), juce::Colours::orange);
            bk::fillVerticalGradient (written, bk::colours::bgTop, bk::colours::bgBottom);
            EXPECT_EQ (firstDifference (filled, written), "") << size.toString() << " format " << (int) format;
        }
    // Colours that differ in every channel and step on every row.
    juce::Image filled (juce::Image::RGB, 33, 600, true), written (juce::Image::RGB, 33, 600, false);
    {
        juce::Graphics g (filled);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff10f020), 0.0f, 0.0f, juce::Colour (0xffe0107f), 0.0f, 600.0f, false));
        g.fillAll();
    }
    bk::fillVerticalGradient (written, juce::Colour (0xff10f020), juce::Colour (0xffe0107f));
    EXPECT_EQ (firstDifference (filled, written), "");
}
TEST_F (LookTest, RoundedShadowIsTheBlurredMaskFilledWithItsColourByTheRenderer)
{
    // The kept shadow against the drawing it stands for: the mask the
    // renderer's drop shadow gives, filled with the opaque colour through
    // its alpha, blitted at the colour's opacity. Boxes small and large
    // (the large one's mask is made from a small one), corners and blurs of
    // buttons, knobs, pads and cards, colours of several opacities.
    struct Case
    {
        juce::Rectangle<float> box;
        float corner;
        juce::Colour colour;
        int radius;
        juce::Point<int> offset;
    };
    const Case cases[] {
        { { 12.0f, 9.0f, 60.0f, 24.0f }, 6.0f, juce::Colours::black.withAlpha ((juce::uint8) 0x59), 5, { 0, 2 } },
        { { 20.0f, 20.0f, 41.0f, 41.0f }, 20.5f, juce::Colours::black.withAlpha ((juce::uint8) 0x8c), 7, { 1, 2 } },
        { { 30.4f, 25.6f, 97.0f, 97.0f }, 12.0f, juce::Colour (0xff3fa7d6).withAlpha ((juce::uint8) 0x80), 11, {} },
        { { 30.0f, 30.0f, 97.0f, 97.0f }, 12.0f, bk::colours::gold.withAlpha ((juce::uint8) 0x99), 16, {} },
        { { 24.0f, 40.0f, 300.0f, 420.0f }, 8.0f, juce::Colour (0xffe0107f).withAlpha (0.37f), 22, {} },
        { { 10.0f, 10.0f, 5.0f, 3.0f }, 1.0f, juce::Colour (0xff10f020), 3, { 2, -1 } },
        // Tall, wide and both, past the middle band's height several times,
        // and an opaque colour (the window's direct rows).
        { { 40.0f, 12.0f, 60.0f, 470.0f }, 8.0f, bk::kSectionColours[1].withAlpha ((juce::uint8) 0x66), 10, {} },
        { { 16.0f, 200.0f, 360.0f, 40.0f }, 8.0f, bk::kSectionColours[2].withAlpha ((juce::uint8) 0x73), 14, {} },
        { { 20.0f, 20.0f, 245.0f, 461.0f }, 8.0f, bk::kSectionColours[0], 18, { 0, 3 } },
    };
    // Each shadow is drawn whole, then through a clip of rectangles and one
    // of a curve (the renderer's edge tables), as the pages clip it.
    enum class Clip
    {
        none,
        rectangles,
        curve
    };
    // Applies the clip to the Graphics: three separate rectangles, or an ellipse with fractional
    // bounds; none leaves it as it is.
    const auto clipped = [] (juce::Graphics& g, Clip clip)
    {
        if (clip == Clip::rectangles)
        {
            juce::RectangleList<int> parts ({ 0, 0, 400, 130 });
            parts.add ({ 50, 170, 90, 300 });
            parts.add ({ 200, 300, 150, 90 });
            g.reduceClipRegion (parts);
        }
        else if (clip == Clip::curve)
        {
            juce::Path curve;
            curve.addEllipse (13.5f, 7.25f, 351.0f, 482.5f);
            g.reduceClipRegion (curve);
        }
    };
    for (const auto& c : cases)
    {
        const auto name = c.box.toString() + " r " + juce::String (c.radius) + " " + c.colour.toDisplayString (true);
        // pad is radius + 1 so the blur fits inside the mask image around the rounded box.
        const int w = juce::roundToInt (c.box.getWidth()), h = juce::roundToInt (c.box.getHeight()), pad = c.radius + 1;
        juce::Image mask (juce::Image::ARGB, w + 2 * pad, h + 2 * pad, true);
        {
            juce::Graphics g (mask);
            juce::Path shape;
            shape.addRoundedRectangle ((float) pad, (float) pad, (float) w, (float) h, c.corner);
            // A white drop shadow gives the mask; only its alpha is used below.
            juce::DropShadow (juce::Colours::white, c.radius, {}).drawForPath (g, shape);
        }
        juce::Image tint (juce::Image::ARGB, mask.getWidth(), mask.getHeight(), true);
        {
            juce::Graphics g (tint);
            // The colour made opaque fills through the mask's alpha, since the colour's own
            // opacity is applied when the tint is drawn.
            g.setColour (c.colour.withAlpha ((juce::uint8) 0xff));
            g.drawImageAt (mask, 0, 0, true);
        }
        for (const auto clip : { Clip::none, Clip::rectangles, Clip::curve })
        {
            auto expected = blank (400, 520), kept = blank (400, 520);
            {
                juce::Graphics g (expected);
                clipped (g, clip);
                g.setOpacity (c.colour.getFloatAlpha());
                // Placed at the box's rounded position plus the shadow offset, less pad to undo
                // the mask's margin.
                g.drawImageAt (tint, juce::roundToInt (c.box.getX()) + c.offset.x - pad, juce::roundToInt (c.box.getY()) + c.offset.y - pad);
            }
            // Each pass clears and draws again with the same arguments, so both the first drawing
            // and the reuse of what was kept must equal the expected image.
            for (int pass = 0; pass < 2; ++pass)
            {
                // Drawn and then blitted from what was kept.
                kept.clear (kept.getBounds());
                juce::Graphics g (kept);
                clipped (g, clip);
                bk::roundedShadow (g, c.box, c.corner, c.colour, c.radius, c.offset);
                EXPECT_EQ (firstDifference (expected, kept), "") << name << " clip " << (int) clip << " pass " << pass;
            }
        }
    }
}
} // namespace
