#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace bk
{
// How the choosers of the instrument's documents (ideas, crates, banks,
// patches) open.
namespace chooserflags
{
// A save chooser lists the documents already in its folder, so the names
// taken show, and asks before one is replaced. (Save mode alone lists
// folders only.)
constexpr int saveDocument = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::warnAboutOverwriting;
constexpr int loadDocument = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int pickFolder = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
} // namespace chooserflags

// The folder a chooser meant to open on `wanted` opens on: that folder when
// it is one, else the nearest folder above it that is there, else the home
// folder. A chooser opened on a path that is not there puts its name into
// the file box, where a folder chooser greys Open and a save writes a file
// of that name.
juce::File existingFolderFor (const juce::File& wanted);

// What a chooser of a saved state opens on, from the state file it
// remembers (none: the documents folder): the remembered file while it is
// there, else the nearest folder that is, where a save proposes
// `defaultName`: a save always proposes a file name, never a folder's.
juce::File stateChooserStart (const juce::File& remembered, bool save, const juce::String& defaultName);

// Opens a document chooser asynchronously with these flags; `done` gets it
// back when it closes. Tests put their own in place to see what opens.
using ChooserLauncher = std::function<void (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> done)>;
ChooserLauncher& documentChooserLauncher();
void launchDocumentChooser (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> done);
} // namespace bk
