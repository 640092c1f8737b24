#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace bk::test
{
// Whether a label draws its text whole, whatever font the machine gives it:
// laid out as its look draws a label (the look's label font, the area inside
// its border, as many lines as fit that area, narrowed at most to the
// label's minimum horizontal scale), every character of the text is drawn,
// none is replaced by an ellipsis, each inks something (a font without a face
// lays its letters out and draws none of them), and what is drawn lies inside
// the label's text area.
inline ::testing::AssertionResult showsWholeText (juce::Label& label)
{
    if (label.getText().trim().isEmpty())
        return ::testing::AssertionSuccess();
    auto& look = label.getLookAndFeel();
    const auto font = look.getLabelFont (label);
    const auto area = look.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()).toFloat();
    const int lines = juce::jmax (1, (int) (area.getHeight() / font.getHeight()));
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          label.getJustificationType(), lines, label.getMinimumHorizontalScale());

    juce::String drawn, blank;
    for (const auto& glyph : glyphs)
    {
        if (glyph.isWhitespace())
            continue;
        drawn += juce::String::charToString (glyph.getCharacter());
        juce::Path ink;
        glyph.createPath (ink);
        if (ink.isEmpty())
            blank += juce::String::charToString (glyph.getCharacter());
    }
    const auto wanted = label.getText().removeCharacters (" \t\r\n");
    const auto where = [&]
    {
        return juce::String (" (") + juce::String (font.getHeight()) + " px " + font.getTypefaceName() + " "
               + font.getTypefaceStyle() + ", " + juce::String (lines) + " lines of " + area.toString() + ")";
    };
    if (drawn != wanted)
        return ::testing::AssertionFailure() << "\"" << label.getText() << "\" is drawn as \"" << drawn << "\""
                                             << where();
    if (blank.isNotEmpty())
        return ::testing::AssertionFailure() << "\"" << label.getText() << "\" draws no ink for \"" << blank << "\""
                                             << where();
    const auto inked = glyphs.getBoundingBox (0, -1, true);
    if (! area.expanded (0.5f).contains (inked))
        return ::testing::AssertionFailure() << "\"" << label.getText() << "\" is drawn in " << inked.toString()
                                             << ", out of its area" << where();
    return ::testing::AssertionSuccess();
}
} // namespace bk::test
