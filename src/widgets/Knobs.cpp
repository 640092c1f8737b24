/*
 * Sets a slider up as a rotary drag knob with no text box and the given range and step. It applies
 * skew only when mid is positive.
 */
#include "widgets/Knobs.h"

namespace bk
{
void setUpKnob (juce::Slider& knob, double min, double max, double step, double mid)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setRange (min, max, step);
    if (mid > 0.0)
        knob.setSkewFactorFromMidPoint (mid);
}
} // namespace bk
