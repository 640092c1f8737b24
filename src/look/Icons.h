#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace bk
{
// The pictograms of the user interface, drawn as stroked paths.
enum class Icon : std::int32_t
{
    none = 0,
    bulb,
    pads,
    folder,
    bars,
    gear,
    wave,
    shovel,
    share,
    connector,
    search,
    document,
    info,
    upload,
    keys,
    sun,
    scissors
};

// The box an icon is drawn in: the rectangle inset by 8% of its width on
// every side (also top and bottom).
juce::Rectangle<float> iconDrawingBox (juce::Rectangle<float> area);

// The icon's outline in that box; empty for none and unknown values.
juce::Path iconPath (Icon icon, juce::Rectangle<float> area);

// Strokes the icon into the rectangle with the context's current colour or
// fill (curved joints, rounded caps); changes nothing else on the context.
void drawIcon (juce::Graphics& g, Icon icon, juce::Rectangle<float> area, float thickness);

// A five-pointed star, point up, as large as fits centred in the area.
juce::Path starPath (juce::Rectangle<float> area);

// The favourite mark: a star filled with the context's colour when on, its
// outline only when off (no font carries the star signs reliably).
void drawStar (juce::Graphics& g, juce::Rectangle<float> area, bool filled, float thickness);
} // namespace bk
