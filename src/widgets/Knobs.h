#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk
{
// A rotary knob of the pages: dragged up/down or sideways, no text box, the
// given range and step, and skewed so that `mid` sits at the centre of its
// travel when `mid` is above 0.
void setUpKnob (juce::Slider& knob, double min, double max, double step, double mid = 0.0);
} // namespace bk
