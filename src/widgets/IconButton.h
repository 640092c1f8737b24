#pragma once

#include "look/Icons.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk
{
// The instrument's own push and toggle button: paints its body, gloss,
// border, an icon and its text itself. Its colours come from boolean
// component properties set by the code that builds it: "purple" (off look),
// and for the on look "greenOn", "cyanOn", "flameOn" or "magentaOn"; only
// the presence of a property counts.
class IconButton : public juce::TextButton
{
public:
    IconButton (const juce::String& buttonText, Icon iconToDraw);
    ~IconButton() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    Icon icon = Icon::none;

    // The colours of one paint.
    struct Colours
    {
        juce::Colour top, bottom, border, content;
        float sheen = 0.0f;
    };
    static Colours coloursFor (const juce::Button& button, bool highlighted, bool down);

    // Where the icon and the text go in a button of the given size.
    struct Layout
    {
        juce::Rectangle<float> iconBox;  // empty without an icon
        juce::Rectangle<float> textArea; // empty without text
        float fontHeight = 0.0f;
    };
    static Layout layoutFor (int width, int height, bool hasIcon, bool hasText);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
} // namespace bk
