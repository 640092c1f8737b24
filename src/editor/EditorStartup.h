#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace bk
{
// The errno of the file-status call on a path, 0 when it succeeds.
int fileStatusError (const juce::String& path);

// The library's scan folders sorted by what the host can see of them.
struct ScanRootState
{
    juce::StringArray blocked; // the status call is refused (not allowed, access denied)
    juce::StringArray offline; // gone, or not a folder
};
ScanRootState classifyScanRoots (const juce::StringArray& dirs, const std::function<int (const juce::String&)>& statusError);

// The start-up status message for those folders; empty when all is well.
// Blocked folders are reported first and alone.
juce::String startupMessage (const ScanRootState& state);
} // namespace bk
