#pragma once

#include <juce_graphics/juce_graphics.h>

namespace bk
{
// The drop shadow of a rounded rectangle, as juce::DropShadow draws it, with
// its blurred mask kept for the next paint of the same size (pads and bank
// cells repaint many times a second). Message thread only.
void roundedShadow (juce::Graphics& g, juce::Rectangle<float> box, float corner, juce::Colour colour, int radius,
                    juce::Point<int> offset);
} // namespace bk
