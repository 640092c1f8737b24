#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// Keeps a document that could not be read: renames it in its own folder to
// "<name> (damaged <date and time>)<extension>", adding " 2", " 3" ... when
// that name is taken, so that nothing written later replaces it. Returns the
// new file, or a default File when the document was not there or could not
// be renamed (the caller must then not write over it).
juce::File moveDamagedAside (const juce::File& document, juce::Time when = juce::Time::getCurrentTime());
} // namespace bk
