#pragma once

#include <juce_core/juce_core.h>

// What the analysis reads from a sound's file name and folder name besides
// its category (which Library::keywordCategory gives, see NameKeywords.cpp).
namespace bk::keywords
{
// A tempo written into a name with a gap before or after "bpm", as in
// "funk 124 bpm" or "Loop_bpm_92": the gap is blanks, underscores or
// hyphens. The number must still be the whole run of digits next to the gap,
// a whole tempo from 40 to 220; anything else gives 0.
float tempoNamedWithGap (const juce::String& name);

// Adds the words of the name and the folder name (split at blanks,
// underscores, hyphens and dots, lower-case, each once) as tags, leaving
// out words shorter than three characters and numbers.
void addNameWords (juce::StringArray& tags, const juce::String& name, const juce::String& folder);
} // namespace bk::keywords
