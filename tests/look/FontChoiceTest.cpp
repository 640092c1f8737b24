#include "look/BKLookAndFeel.h"
#include "look/Look.h"
#include "look/Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
juce::StringArray list (std::initializer_list<const char*> names)
{
    juce::StringArray out;
    for (const char* n : names)
        out.add (n);
    return out;
}

// The family the window draws with, from what JUCE lists and fontconfig's
// order for sans-serif.
TEST (FontChoiceTest, TheLooksOwnFaceElseFontconfigsSansElseAnInstalledTextFace)
{
    struct Case
    {
        const char* what;
        juce::StringArray installed, sansOrder;
        const char* chosen;
        bool asksFontconfig;
    };
    const Case cases[] {
        { "the look's own face", list ({ "Cantarell", "Avenir Next", "DejaVu Sans" }), list ({ "Cantarell" }),
          "Avenir Next", false },
        { "the first plain stand-in", list ({ "DejaVu Sans", "Liberation Sans", "Noto Sans" }),
          list ({ "DejaVu Sans" }), "Noto Sans", false },
        { "fontconfig's first that JUCE lists", list ({ "Cantarell", "Open Sans", "Ubuntu" }),
          list ({ "DejaVu Sans", "Ubuntu", "Cantarell" }), "Ubuntu", true },
        { "a face without Sans in its name", list ({ "Cantarell" }), list ({ "DejaVu Sans", "Cantarell" }),
          "Cantarell", true },
        { "fontconfig names none JUCE lists: a sans text face", list ({ "C059", "Fira Sans Mono", "Open Sans" }),
          list ({ "DejaVu Sans" }), "Open Sans", true },
        { "no sans: a text face before a monospaced or symbol one",
          list ({ "Standard Symbols PS", "DejaVu Sans Mono", "Gentium" }), {}, "Gentium", true },
        { "monospaced alone", list ({ "DejaVu Sans Mono" }), {}, "DejaVu Sans Mono", true },
        { "nothing installed", {}, list ({ "DejaVu Sans" }), "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool asked = false;
        const auto chosen = bk::chooseFontFamily (c.installed, [&]
        {
            asked = true;
            return c.sansOrder;
        });
        EXPECT_EQ (chosen, juce::String (c.chosen));
        EXPECT_EQ (asked, c.asksFontconfig);
    }
    EXPECT_EQ (bk::chooseFontFamily (list ({ "Gentium" }), nullptr), "Gentium") << "no fontconfig at all";
}

// fontconfig's order covers the faces of the folders JUCE scans (a folder
// of JUCE_FONT_PATH outside the system's too), ranked by the system's rules.
TEST (FontChoiceTest, FontconfigsSansOrderHoldsWhatJuceListsRankedByTheSystemsRules)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto installed = juce::Font::findAllTypefaceNames();
    const auto order = bk::sansSerifFamilies();
    for (const auto& family : installed)
        EXPECT_TRUE (order.contains (family)) << family;
    if (installed.contains ("DejaVu Sans") && installed.contains ("DejaVu Serif"))
    {
        EXPECT_LT (order.indexOf ("DejaVu Sans"), order.indexOf ("DejaVu Serif"));
    }
    EXPECT_TRUE (installed.contains (bk::bkFontChoice().family)) << bk::bkFontChoice().family;
}

// Whatever face stands in, its capitals take no larger share of a height
// than the window is laid out for (so its words fit as they do in the
// faces it is laid out with), and a face of smaller ones is left as it is.
TEST (FontChoiceTest, AStandInOfLargerCapitalsIsDrawnSmallerAndNoOtherIs)
{
    EXPECT_FLOAT_EQ (bk::heightScaleFor (0.0f), 1.0f);   // no outline to go by
    EXPECT_FLOAT_EQ (bk::heightScaleFor (0.626f), 1.0f); // DejaVu Sans
    EXPECT_FLOAT_EQ (bk::heightScaleFor (0.524f), 1.0f); // Noto Sans
    EXPECT_FLOAT_EQ (bk::heightScaleFor (0.8f), 0.8f);

    juce::ScopedJuceInitialiser_GUI gui;
    for (const bool bold : { false, true })
    {
        const auto font = bk::bkFont (20.0f, bold);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, "H", 0.0f, 0.0f);
        ASSERT_EQ (glyphs.getNumGlyphs(), 1);
        juce::Path outline;
        glyphs.createPath (outline);
        if (outline.isEmpty())
            continue; // a face without the letter
        EXPECT_LE (outline.getBounds().getHeight(), 20.0f * 0.64f * 1.05f) << (bold ? "bold" : "plain");
    }
}

// A standard control whose text the look names no font for (a toggle
// button's: JUCE's sans-serif placeholder) draws its words whatever faces the
// machine has.
TEST (FontChoiceTest, AToggleButtonsWordsAreDrawnInWhateverFacesTheMachineHas)
{
    juce::ScopedJuceInitialiser_GUI gui;
    bk::BKLookAndFeel look;
    juce::ToggleButton toggle ("SYNC TO HOST");
    toggle.setLookAndFeel (&look);
    toggle.setBounds (0, 0, 200, 24);
    const auto image = toggle.createComponentSnapshot (toggle.getLocalBounds(), true, 1.0f);
    toggle.setLookAndFeel (nullptr);

    // The text starts 1.1 x the font's height (15 px) and 10 px in, after
    // the tick's box.
    int inked = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 28; x < image.getWidth(); ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT (inked, 100) << "the toggle's text is drawn";
}
} // namespace
