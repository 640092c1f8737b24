#pragma once

#include "editor/look/Colours.h"

#include <juce_graphics/juce_graphics.h>

namespace bk
{
// The one font of the user interface: "Avenir Next" in its Bold or Regular
// style. Where that family is not installed, the first installed family of a
// short list of plain sans faces stands in, in its bold or plain style, so text
// is measured and drawn with the face actually used.
juce::Font bkFont (float height, bool bold);

// Whether bkFont's two faces are read from their files (else JUCE's
// typeface of the same name, which draws the same, serves).
bool bkFontFacesRead();
// Whether bkFont's faces have been looked for yet (by bkFont or a warm-up),
// without looking.
bool bkFontFacesLookedFor();

// The family and the two style names bkFont uses on this machine.
struct FontChoice
{
    juce::String family, regularStyle, boldStyle;
};
const FontChoice& bkFontChoice();

// JUCE lists every installed font the first time a text is measured or drawn
// (each file opened by FreeType: tens of milliseconds, more with every font a
// user installs), and bkFont then reads its two faces. A host makes the
// instrument well before its window, so the instrument starts both on a
// thread of its own when it is made (a FontWarmUp lives as long as it), and
// the window's making waits for what is left (awaitFontWarmUp) before its
// first text. Only one listing runs at a time: instruments made together
// share it. Nothing else may touch fonts while it runs.
class FontWarmUp
{
public:
    FontWarmUp();
    // Waits for the listing when this is the last instrument that shares it.
    ~FontWarmUp();

    FontWarmUp (const FontWarmUp&) = delete;
    FontWarmUp& operator= (const FontWarmUp&) = delete;
};
// Returns once no listing runs (at once when none was started).
void awaitFontWarmUp();

// Glossy highlight over the upper half of a rounded rectangle; strength is
// the opacity of its brightest part (0..1). Drawn once per size, corner,
// strength and sub-pixel position into a kept image and blitted after that.
// Message thread only.
void glassSheen (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float strength);

// The drop shadow of a rounded rectangle, as juce::DropShadow draws it, with
// its blurred mask kept for the next paint of the same size (pads and bank
// cells repaint many times a second). Message thread only.
void roundedShadow (juce::Graphics& g, juce::Rectangle<float> box, float corner, juce::Colour colour, int radius,
                    juce::Point<int> offset);

// Drops every sheen and shadow kept so far, as in a process that has drawn
// none yet (the benchmarks measure a first show from there).
void forgetKeptDrawings();
// How many sheens, shadow masks and tinted shadows have been drawn into kept
// images since the process started (or they were last forgotten).
int keptDrawingsMade();

// The maker mark made from the embedded PNG bytes: built once per process on
// the first call (later calls return that image whatever they pass); a null
// image when the bytes do not decode.
juce::Image qmmMark (const void* pngData, int pngSize);

// The mark of the embedded picture (logo_qmm.png).
juce::Image qmmMark();

// The mascot (logo_mark.png), and its silhouette: white where the mascot is
// dark, clear where it is light. Each decoded once per process, on the first
// call from any thread (a window has them made on a background thread while
// it is built); a null image when the bytes do not decode.
juce::Image mascotImage();
juce::Image mascotGhost();

// Keys an image by its brightness: each pixel keeps its red, green and blue
// and takes the largest of them as its alpha, so black turns transparent.
juce::Image alphaKeyedByBrightness (const juce::Image& source);

// The mark drawn faintly in a page corner: a size x size square whose
// bottom-right corner sits 10 px left of and 8 px above the area's.
void drawQmmGhost (juce::Graphics& g, juce::Rectangle<int> area, float size, float opacity);
// The square drawQmmGhost draws into.
juce::Rectangle<float> qmmGhostBounds (juce::Rectangle<int> area, float size);
} // namespace bk
