// Start-up of the editor: the checks of the library's scan folders, folder
// relinking and the pad-load thread.
#include "editor/BrakkonAudioProcessorEditor.h"

#include "editor/EditorStartup.h"
#include "processor/BrakkonAudioProcessor.h"

#include <cerrno>
#include <sys/stat.h>

namespace bk
{
int fileStatusError (const juce::String& path)
{
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) == 0)
        return 0;
    return errno;
}

ScanRootState classifyScanRoots (const juce::StringArray& dirs, const std::function<int (const juce::String&)>& statusError)
{
    ScanRootState state;
    for (const auto& dir : dirs)
    {
        const int err = statusError (dir);
        if (err == EPERM || err == EACCES)
            state.blocked.add (dir);
        else if (! juce::File::isAbsolutePath (dir) || ! juce::File (dir).isDirectory())
            state.offline.add (dir);
    }
    return state;
}

juce::String startupMessage (const ScanRootState& state)
{
    if (const int n = state.blocked.size(); n > 0)
        return "This DAW needs permission to read " + juce::String (n) + (n == 1 ? " sample folder" : " sample folders")
               + " - hit Open on each";
    if (const int n = state.offline.size(); n > 0)
        return juce::String (n) + (n == 1 ? " sample folder is" : " sample folders are")
               + " offline (drive unplugged or moved) - the rest of your crate is here";
    return {};
}
} // namespace bk

juce::StringArray BrakkonAudioProcessorEditor::blockedScanRoots() const
{
    return bk::classifyScanRoots (audioProcessor.library->scanDirs(), bk::fileStatusError).blocked;
}

juce::StringArray BrakkonAudioProcessorEditor::offlineScanRoots() const
{
    return bk::classifyScanRoots (audioProcessor.library->scanDirs(), bk::fileStatusError).offline;
}

void BrakkonAudioProcessorEditor::runStartupChecks()
{
    const bool onboarded = (bool) audioProcessor.library->config.getProperty ("onboarded", false);
    if (! onboarded)
        showOnboarding();

    const auto state = bk::classifyScanRoots (audioProcessor.library->scanDirs(), bk::fileStatusError);
    const auto message = bk::startupMessage (state);
    if (message.isNotEmpty())
        setStatus (message);
    if (! state.blocked.isEmpty())
        relinkFolders (state.blocked);
}

void BrakkonAudioProcessorEditor::showOnboarding()
{
    ++onboardingRequests;
    if (onboardingHandler)
        onboardingHandler();
}

void BrakkonAudioProcessorEditor::relinkFolders (juce::StringArray folders)
{
    if (folders.isEmpty())
    {
        startPadLoad();
        browser.refreshResults();
        padGrid.repaint();
        setStatus ("Folders relinked - your sounds load in this DAW now");
        return;
    }

    const juce::File first (folders[0]);
    folders.remove (0);
    relinkChooser = std::make_unique<juce::FileChooser> ("Grant this DAW access - just hit Open on: " + first.getFileName(),
                                                         first);
    juce::Component::SafePointer<BrakkonAudioProcessorEditor> safe (this);
    relinkChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [safe, folders] (const juce::FileChooser&)
                                {
                                    if (safe != nullptr)
                                        safe->relinkFolders (folders);
                                });
}

//==============================================================================
BrakkonAudioProcessorEditor::PadLoadThread::PadLoadThread (BrakkonAudioProcessorEditor& editor)
    : juce::Thread ("BRAKKON pad load"), owner (&editor), proc (editor.audioProcessor)
{
}

BrakkonAudioProcessorEditor::PadLoadThread::~PadLoadThread()
{
    stopAndWait();
}

void BrakkonAudioProcessorEditor::PadLoadThread::stopAndWait()
{
    signalThreadShouldExit();
    // The exit request is seen between pads, so this waits for at most one
    // pad's decodes; it never ends the thread by force.
    while (! waitForThreadToExit (4000))
    {
    }
    [[maybe_unused]] const bool done = finished.load (std::memory_order_acquire);
}

void BrakkonAudioProcessorEditor::PadLoadThread::run()
{
    proc.engine.loadAllPads (this);
    if (! threadShouldExit())
    {
        auto safe = owner;
        juce::MessageManager::callAsync ([safe]
                                         {
                                             if (safe != nullptr)
                                             {
                                                 safe->padGrid.repaint();
                                                 safe->bankStrip.repaint();
                                                 ++safe->padLoadsFinished;
                                             }
                                         });
    }
    finished.store (true, std::memory_order_release);
}

void BrakkonAudioProcessorEditor::startPadLoad()
{
    if (padLoader != nullptr)
        padLoader->stopAndWait();
    padLoader = std::make_unique<PadLoadThread> (*this);
    padLoader->startThread();
}
