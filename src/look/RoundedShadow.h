#pragma once

#include <juce_graphics/juce_graphics.h>

namespace bk
{
// The drop shadow of a rounded rectangle, as juce::DropShadow draws it, with
// its blurred mask kept for the next paint of the same size (pads and bank
// cells repaint many times a second). Any thread, each into its own
// Graphics (pictures drawn ahead on the worker pool have shadows too).
void roundedShadow (juce::Graphics& g, juce::Rectangle<float> box, float corner, juce::Colour colour, int radius,
                    juce::Point<int> offset);
} // namespace bk
