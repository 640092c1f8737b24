#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk
{
// A sound dragged from the browser travels as "sample|" + path + "|" + name.
struct SampleDrag
{
    juce::String path, name;
};

// Reads a drag description: the path is everything between "sample|" and
// the last "|", the name what follows it, so a path that itself holds "|"
// still arrives whole. False for anything else, and for an empty path.
bool parseSampleDrag (const juce::String& description, SampleDrag& out);

// True when the description is one of ours (starts with "sample|").
bool isSampleDrag (const juce::var& description);

// True when any of the files ends, in any case, with an extension the
// instrument plays: ".wav", ".aif", ".aiff", ".flac", ".mp3" or ".ogg".
bool hasAudioFile (const juce::StringArray& files);
} // namespace bk
