#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// The per-user data folder that holds every file the instrument keeps for the
// user (ideas, crates, banks, patches, the library index, renders...).
// Built anew on every call; the folder and its parents are created when
// missing. The path is returned even when the creation fails: the caller that
// then reads or writes there reports the failure.
juce::File appDataDir();

// A named child of the data folder ("Ideas", "Crates", "Banks", ...), created
// the same way as the data folder itself.
juce::File presetDir (const juce::String& childName);

// A sample path as a record keeps it, read from a document or a host's
// state: runs of separators become one (JUCE's own clean-up takes them away
// one at a time, which a path of a million "/" makes take minutes), and a
// path longer than any file system accepts (4096 bytes) is no path at all.
juce::String storedPath (const juce::String& path);
} // namespace bk
