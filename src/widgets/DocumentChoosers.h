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

// Opens a document chooser asynchronously with these flags; `done` gets it
// back when it closes. Tests put their own in place to see what opens.
using ChooserLauncher = std::function<void (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> done)>;
ChooserLauncher& documentChooserLauncher();
void launchDocumentChooser (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> done);
} // namespace bk
