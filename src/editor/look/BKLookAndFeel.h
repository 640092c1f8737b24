#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk
{
// The look of every standard control: dark navy bodies, gold and violet
// accents, the one font, glossy buttons, gold-filled faders and chrome knobs.
// The editor owns one and sets it on itself so every child inherits it.
class BKLookAndFeel : public juce::LookAndFeel_V4
{
public:
    BKLookAndFeel();
    ~BKLookAndFeel() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                               bool hovered, bool pressed) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool pressed, int arrowX, int arrowY,
                       int arrowWidth, int arrowHeight, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // The placement of a knob drawn in the given bounds.
    struct KnobGeometry
    {
        juce::Rectangle<float> square; // the knob's square, centred in the bounds inset by 4
        juce::Point<float> centre;
        float radius = 0.0f;     // half the square's side
        float lineWidth = 0.0f;  // width of the track and value arcs
        float arcRadius = 0.0f;  // radius the arcs are stroked on
        float bodyRadius = 0.0f; // the chrome body
    };
    static KnobGeometry knobGeometry (int x, int y, int width, int height);

    // Whether a font style name holds the whole word "Bold" (any case).
    static bool styleIsBold (const juce::String& styleName);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BKLookAndFeel)
};
} // namespace bk
