#include "widgets/DocumentChoosers.h"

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
} // namespace bk
