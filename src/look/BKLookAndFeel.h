#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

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
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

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

    // A control may carry the property fontHeightProperty (a number) to draw
    // its text smaller than its height gives, where a row must fit its texts.
    static const juce::Identifier fontHeightProperty;

    // The room a combo box keeps right of its text for the arrow.
    static constexpr int comboArrowRoom = 22;

    // Whether a font style name holds the whole word "Bold" (any case).
    static bool styleIsBold (const juce::String& styleName);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BKLookAndFeel)
};

// Opens a popup menu at a control, drawn in that control's look-and-feel
// (a menu has no parent to inherit it from), and hands the chosen item id (0
// when dismissed) to done.
void showMenuInLook (juce::PopupMenu menu, juce::Component& target, std::function<void (int)> done);

// The narrowest width at which a standard control shows its text whole in
// its look-and-feel's font at its present height: a text button's text, the
// widest item of a combo box, a label's text on one line. 0 for a control
// without text.
int widthForWholeText (juce::Component& control);

// Takes every visible child's bounds, and the given rectangles, out of the
// context's clip: what is drawn next lies beneath the controls (a faint
// mark shows only in the free space around them).
void clipAwayControls (juce::Graphics& g, const juce::Component& parent, std::initializer_list<juce::Rectangle<int>> more = {});

// Lays a row of controls out left to right with a gap between them, each as
// wide as its text needs (widthForWholeText) plus a share of the spare room
// in proportion to its drawn width; a null control is a fixed space of its
// width, and so is a control without a text to measure. When the texts do not fit in their own size, the row's texts are
// drawn smaller (down to 9 px) until they do. The last control takes what is
// left.
void layOutRowToFit (juce::Rectangle<int> row, const std::vector<std::pair<juce::Component*, int>>& controls, int gap);
} // namespace bk
