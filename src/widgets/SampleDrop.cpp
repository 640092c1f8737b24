/*
 * Recognises and splits the text descriptions carried by sample drags from the browser. It also
 * checks a list of file names for an extension the instrument plays.
 */
#include "widgets/SampleDrop.h"

namespace bk
{
namespace
{
const juce::String prefix ("sample|");
}

bool isSampleDrag (const juce::var& description)
{
    return description.toString().startsWith (prefix);
}

bool parseSampleDrag (const juce::String& description, SampleDrag& out)
{
    if (! description.startsWith (prefix))
        return false;
    const auto rest = description.substring (prefix.length());
    const int split = rest.lastIndexOfChar ('|');
    // A split of -1 means there is no second "|", and 0 means an empty path; both fail. For
    // example, "sample|a|b|kick" gives the path "a|b" and the name "kick", while "sample|/x|"
    // gives an empty name.
    if (split <= 0)
        return false;
    out.path = rest.substring (0, split);
    out.name = rest.substring (split + 1);
    return true;
}

bool hasAudioFile (const juce::StringArray& files)
{
    for (const auto& f : files)
        for (const char* ext : { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg" })
            if (f.endsWithIgnoreCase (ext))
                return true;
    return false;
}
} // namespace bk
