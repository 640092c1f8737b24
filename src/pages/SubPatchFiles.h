#pragma once

#include "model/SubPatchState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

// The 808 page's patch files ("*.bksub" in the "Patches" folder).
namespace bk::subpatchfiles
{
// The file with the patch extension: kept when it has it (in any letter
// case), else its last extension is replaced by it (one is added when it
// has none).
juce::File withPatchExtension (const juce::File& chosen);

// The patch a document holds; empty when the file cannot be read, is not
// XML or is a document of another kind (its root is not "SUBVORN").
std::optional<SubPatchState> read (const juce::File& file);

// The folder's 808 patch files (its own, not its subfolders'), the
// extension matched in any letter case, sorted by full path ignoring case.
juce::Array<juce::File> list (const juce::File& folder);

// Where stepping stands in the list: the file that is `last` (path compared
// ignoring case), else the first whose name contains patchName (ignoring
// case); -1 when neither is found.
int indexOf (const juce::Array<juce::File>& files, const juce::File& last, const juce::String& patchName);

// An asynchronous "replace it?" question about file; answer runs with the
// choice on the message thread.
void askToReplace (const juce::File& file, juce::Component* parent, std::function<void (bool)> answer);
} // namespace bk::subpatchfiles
