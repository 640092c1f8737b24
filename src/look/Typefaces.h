#pragma once

#include <juce_graphics/juce_graphics.h>

namespace bk
{
// An installed face (family and style, as FreeType names them), read from its
// file as JUCE's own FreeType typeface reads it: the same glyph outlines,
// advances, ascent and kerning, so text measures and draws the same to the
// pixel. JUCE's typeface looks up a new glyph's kerning against every
// character of the face (thousands in a full Unicode face), a fraction of a
// millisecond for each letter the window shows for the first time; this one
// looks it up only against the glyphs already loaded, and loads every letter
// of a text before measuring it, so each pair a text can meet is known.
// Null where the face is not found (JUCE's typeface then serves) and off
// Linux. The typeface, like JUCE's, belongs to one thread at a time.
juce::Typeface::Ptr openInstalledTypeface (const juce::String& family, const juce::String& style);
// The faces of one family for each of the styles, in their order (null where
// a style is not found), from one look over the family's files.
juce::Array<juce::Typeface::Ptr> openInstalledTypefaces (const juce::String& family, const juce::StringArray& styles);

// The families fontconfig offers for "sans-serif", best first: the system's
// rules over the faces of the folders JUCE scans (which the rules might add
// to). Empty where fontconfig finds none, and off Linux.
juce::StringArray sansSerifFamilies();
} // namespace bk
