#include "widgets/DocumentChoosers.h"

#include "base/Paths.h"

namespace bk
{
ChooserLauncher& documentChooserLauncher()
{
    static ChooserLauncher launcher = [] (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> done)
    {
        chooser.launchAsync (flags, std::move (done));
    };
    return launcher;
}

void launchDocumentChooser (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> done)
{
    documentChooserLauncher() (chooser, flags, std::move (done));
}

juce::File existingFolderFor (const juce::File& wanted)
{
    if (wanted != juce::File())
        for (auto at = wanted;; at = at.getParentDirectory())
        {
            if (at.isDirectory())
                return at;
            if (at.getParentDirectory() == at)
                break;
        }
    return existingUserFolder (juce::File::userHomeDirectory);
}

juce::File stateChooserStart (const juce::File& remembered, bool save, const juce::String& defaultName)
{
    // A remembered path that is not there may have been a folder (JUCE's
    // own start is the documents folder, there or not): only a file that is
    // there is proposed again.
    if (remembered.existsAsFile())
        return remembered;
    const auto folder = remembered != juce::File() ? existingFolderFor (remembered)
                                                   : existingUserFolder (juce::File::userDocumentsDirectory);
    return save ? folder.getChildFile (defaultName) : folder;
}
} // namespace bk
