#pragma once

#include <juce_graphics/juce_graphics.h>

namespace bk
{
// Glossy highlight over the upper half of a rounded rectangle; strength is
// the opacity of its brightest part (0..1). Drawn once per size, corner,
// strength and sub-pixel position into a kept image and blitted after that.
// Message thread only.
void glassSheen (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float strength);
} // namespace bk
