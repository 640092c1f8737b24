#pragma once

#include <juce_graphics/juce_graphics.h>

namespace bk
{
// The maker mark made from the embedded PNG bytes: built once on the first
// call (later calls return that image whatever they pass) and kept until
// forgetMarkAndMascot; a null image when the bytes do not decode.
juce::Image qmmMark (const void* pngData, int pngSize);

// The mark of the embedded picture (logo_qmm.png).
juce::Image qmmMark();

// The mascot (logo_mark.png), and its silhouette: white where the mascot is
// dark, clear where it is light. Each decoded once, on the first call from
// any thread (a window has them made on a background thread while it is
// built), and kept until forgetMarkAndMascot; a null image when the bytes do
// not decode.
juce::Image mascotImage();
juce::Image mascotGhost();

// Lets the kept mark, mascot and silhouette go (the last instrument in the
// process has gone); the next call of each makes it again.
void forgetMarkAndMascot();

// Keys an image by its brightness: each pixel keeps its red, green and blue
// and takes the largest of them as its alpha, so black turns transparent.
juce::Image alphaKeyedByBrightness (const juce::Image& source);

// The mark drawn faintly in a page corner: a size x size square whose
// bottom-right corner sits 10 px left of and 8 px above the area's.
void drawQmmGhost (juce::Graphics& g, juce::Rectangle<int> area, float size, float opacity);
// The square drawQmmGhost draws into.
juce::Rectangle<float> qmmGhostBounds (juce::Rectangle<int> area, float size);
} // namespace bk
