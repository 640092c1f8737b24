#pragma once

#include "look/Look.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk
{
// A text a page paints itself (its title, a card's title, a caption): the
// words, the box they are drawn in, the font and the colour. A page lists
// them in one function that its paint draws from, so they can be measured.
struct PaintedText
{
    juce::String text;
    juce::Rectangle<int> box;
    float fontHeight = 12.0f;
    bool bold = true;
    juce::Colour colour;
    juce::Justification justification { juce::Justification::centredLeft };
    const juce::Component* names = nullptr; // the control it names, which it may touch
};

// Draws the text in its box, font and colour, on one line.
inline void drawPaintedText (juce::Graphics& g, const PaintedText& t)
{
    g.setColour (t.colour);
    g.setFont (bkFont (t.fontHeight, t.bold));
    g.drawText (t.text, t.box, t.justification, true);
}
} // namespace bk
