#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace bk
{
// The one font of the user interface: "Avenir Next" in its Bold or Regular
// style. Where that family is not installed, another installed family stands
// in (chooseFontFamily), in its bold or plain style, so text is measured and
// drawn with the face actually used.
juce::Font bkFont (float height, bool bold);

// The family bkFont draws with, of the families JUCE lists (`installed`):
// "Avenir Next", else the first installed of a short list of plain sans
// faces, else the first installed of sansOrder's families (asked only then:
// fontconfig's order for sans-serif, sansSerifFamilies), else one of
// `installed`, a face JUCE takes for a sans-serif one first and a monospaced
// or symbol face last. Empty when `installed` is.
// Whether JUCE takes a family for a sans-serif one, by its name alone (as it
// resolves its sans-serif placeholder).
bool juceTakesForSans (const juce::String& family);

juce::String chooseFontFamily (const juce::StringArray& installed, const std::function<juce::StringArray()>& sansOrder);

// What bkFont multiplies its heights by for a face whose capital letters
// take `capitalShare` of its height: 1 for the faces the window is laid out
// with, less for a face of larger letters, so that its words fit as theirs do.
float heightScaleFor (float capitalShare);
// heightScaleFor the chosen face.
float bkFontHeightScale();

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

// JUCE's listing of the installed fonts and bkFont's two faces, read ahead
// of the window (why: look/DRAWING.md): the instrument starts both as a job
// of the background pool when it is made (a FontWarmUp lives as long as it),
// and the window's making waits for what is left (awaitFontWarmUp) before its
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
// Returns once no listing runs (at once when none was started). The window
// calls it before its first text.
void awaitFontWarmUp();

// What the newest listing did, each moment numbered in the order the moments
// came in the process (0: not yet): when it was queued (its instrument made),
// started and finished, whether it ran as a job of a worker pool and whether
// on the message thread; and when a window last asked for the fonts
// (entered awaitFontWarmUp) and was served (left it).
struct FontWarmUpRecord
{
    int queued = 0, started = 0, finished = 0;
    bool ranAsPoolJob = false, ranOnMessageThread = false;
    int windowAsked = 0, windowServed = 0;
};
FontWarmUpRecord fontWarmUpRecord();
} // namespace bk
