// Start-up of the editor: the checks of the library's scan folders, folder
// relinking and the pad-load thread.
#include "editor/BrakkonAudioProcessorEditor.h"

#include "editor/EditorStartup.h"
#include "editor/OnboardingOverlay.h"
#include "model/Documents.h"
#include "processor/BrakkonAudioProcessor.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

std::function<int (const juce::String&)> BrakkonAudioProcessorEditor::fileStatus = bk::fileStatusError;
BrakkonAudioProcessorEditor::RelinkChooserOpener BrakkonAudioProcessorEditor::openRelinkChooser;

namespace
{
void defaultRelinkChooser (std::unique_ptr<juce::FileChooser>& slot, const juce::String& title, const juce::File& folder,
                           std::function<void()> closed)
{
    // A chooser kept in the window's slot replaces (and closes) the previous one.
    slot = std::make_unique<juce::FileChooser> (title, folder);
    slot->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                       [closed = std::move (closed)] (const juce::FileChooser&) { closed(); });
}

// The file-status call the folder checks use: the one set, else the system's.
std::function<int (const juce::String&)> statusCall (const std::function<int (const juce::String&)>& set)
{
    return set ? set : bk::fileStatusError;
}
} // namespace

juce::StringArray BrakkonAudioProcessorEditor::blockedScanRoots() const
{
    return bk::classifyScanRoots (audioProcessor.sampleLibrary().scanDirs(), statusCall (fileStatus)).blocked;
}

juce::StringArray BrakkonAudioProcessorEditor::offlineScanRoots() const
{
    return bk::classifyScanRoots (audioProcessor.sampleLibrary().scanDirs(), statusCall (fileStatus)).offline;
}

void BrakkonAudioProcessorEditor::runStartupChecks()
{
    const bool onboarded = (bool) audioProcessor.sampleLibrary().config.getProperty ("onboarded", false);
    if (! onboarded)
        showOnboarding();
    const auto statusesBefore = statusesSet;

    // Documents the instrument could not read, every one of them: kept
    // under another name, or not read (later moves are told by the timer,
    // with those still not read).
    startDocumentsPending = ! audioProcessor.sampleLibrary().isLoaded();
    documentsMovedTold = bk::damagedDocumentsMovedCount();
    if (const auto damaged = damagedDocumentsText (-1); damaged.isNotEmpty())
        setStatus (damaged);
    else if (const auto looped = audioProcessor.sampleLibrary().linkLoopFiles(); ! looped.isEmpty())
        setStatus (bk::describeReadProblem (bk::ReadProblem::linkLoop, juce::File (looped[0])));

    // A library save that failed before this window opened, and is still
    // not made good.
    saveReportsTold = audioProcessor.sampleLibrary().saveReportCount();
    if (const auto unsaved = audioProcessor.sampleLibrary().unsavedReport(); unsaved.isNotEmpty())
        setStatus (unsaved);

    const auto state = bk::classifyScanRoots (audioProcessor.sampleLibrary().scanDirs(), statusCall (fileStatus));
    const auto message = bk::startupMessage (state);
    if (message.isNotEmpty())
        setStatus (message);
    if (! state.blocked.isEmpty())
        relinkFolders (state.blocked);

    // The factory patches, when their install has ended by now without
    // putting every one in place (else at the tick after it ends).
    tellFactoryProblem();
    tellNoAudioOutput (browser.clock());

    // A project whose state did not restore whole is told last: it explains
    // the pads the user sees, and saving now would keep them so.
    tellKeptInserts();
    tellRestoreProblem();

    // Nothing told here stays hidden under the first-run card.
    showOnCardIfTold (statusesBefore);
}

namespace
{
// A damaged document the window tells of: its file name and what became of it.
struct DamagedDocument
{
    juce::String name, sentence;
};

// Where a damaged document is named: the library's index first (the
// sounds), what another instance kept beside it, then the settings and
// what was kept beside them, then the rest in the order they were found.
int rankOf (const juce::String& name)
{
    if (name == "index.xml")
        return 0;
    if (name.startsWith (".index.unsaved-"))
        return 1;
    if (name == "config.json")
        return 2;
    if (name.startsWith (".config.unsaved-"))
        return 3;
    return 4;
}

// "index.xml and its kept changes, config.json": every document named in
// a few words, in rank order; the changes kept beside a document are named
// with it.
juce::String namesOf (const std::vector<DamagedDocument>& documents)
{
    juce::StringArray names;
    for (const auto& pair : { std::pair<const char*, const char*> { ".index.unsaved-", "index.xml" },
                              std::pair<const char*, const char*> { ".config.unsaved-", "config.json" } })
    {
        const char* const kept = pair.first;
        const char* const document = pair.second;
        const auto has = [&] (auto match) {
            return std::any_of (documents.begin(), documents.end(),
                                [&] (const DamagedDocument& d) { return match (d.name); });
        };
        const bool itself = has ([&] (const juce::String& n) { return n == document; });
        const bool keptToo = has ([&] (const juce::String& n) { return n.startsWith (kept); });
        if (itself)
            names.add (juce::String (document) + (keptToo ? " and its kept changes" : ""));
        else if (keptToo)
            names.add (juce::String ("the changes kept beside ") + document);
    }
    for (const auto& d : documents)
        if (rankOf (d.name) == 4 && ! names.contains (d.name))
            names.add (d.name);
    return names.joinIntoString (", ");
}
} // namespace

juce::String BrakkonAudioProcessorEditor::damagedDocumentsText (int moves) const
{
    std::vector<DamagedDocument> documents;
    // Each sentence begins with the document's name in quotes.
    for (const auto& sentence : bk::damagedDocumentsMessages (moves))
        documents.push_back (
            { sentence.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false),
              sentence });
    const auto moved = bk::damagedDocumentsMovedAside();
    for (const auto& file : audioProcessor.damagedSettingsFiles())
        if (! moved.contains (file))
        {
            const auto name = juce::File (file).getFileName();
            documents.push_back ({ name, "\"" + name + "\" could not be read: the instrument started without it" });
        }
    std::stable_sort (documents.begin(), documents.end(),
                      [] (const DamagedDocument& a, const DamagedDocument& b)
                      { return rankOf (a.name) < rankOf (b.name); });

    // Several: all of them named first, in the room a line has (the card's
    // message line, the status line), then what became of each.
    juce::StringArray sentences;
    for (const auto& d : documents)
        sentences.add (d.sentence);
    const auto text = sentences.joinIntoString ("; ");
    return documents.size() < 2 ? text : "Damaged: " + namesOf (documents) + ". " + text;
}

void BrakkonAudioProcessorEditor::tellFactoryProblem()
{
    if (! audioProcessor.factoryPatchesEnded())
        return;
    factoryInstallLooked = true;
    if (const auto problem = audioProcessor.factoryPatchProblem(); problem.isNotEmpty())
        setStatus (problem);
}

void BrakkonAudioProcessorEditor::showOnCardIfTold (juce::uint32 statusesBefore)
{
    // The card covers the status line: what was told since is shown on it
    // too, in the same words.
    if (onboarding != nullptr && statusesSet != statusesBefore)
        onboarding->showNotice (getStatus());
}

void BrakkonAudioProcessorEditor::tellKeptInserts()
{
    auto& rack = audioProcessor.insertRack();
    keptInsertsTold = rack.notAnInsertCount();
    juce::StringArray lines;
    for (int i = 0; i < bk::InsertRack::numSlots; ++i)
        if (const auto kept = rack.getKeptSlot (i); kept.has_value() && kept->notAnInsert)
        {
            const auto name = kept->name.isNotEmpty() ? kept->name : juce::String ("its plug-in");
            lines.add ("INSERT " + juce::String (i + 1) + " keeps " + name + " without running it. " + kept->problem);
        }
    if (! lines.isEmpty())
        setStatus (lines.joinIntoString ("; "));
}

void BrakkonAudioProcessorEditor::tellNoAudioOutput (juce::uint32 nowMs)
{
    // In a host the host decides when audio runs. The Standalone's player
    // prepares the instrument when an audio device starts and releases it
    // when the device stops: unprepared, nothing is heard.
    if (audioProcessor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    const juce::String line (noAudioOutputText);
    const bool lineShown = getStatus() == line;

    if (audioProcessor.isRenderPrepared())
    {
        // Taken back: the line says what it covered again.
        if (noAudioOutput != StandingLine::off && lineShown)
        {
            if (noAudioOutputCoveredResting || noAudioOutputCovered.isEmpty())
            {
                browser.showRestingLine();
                if (onboarding != nullptr)
                    onboarding->takeBackNotice (line);
            }
            else
            {
                setStatus (noAudioOutputCovered);
            }
        }
        noAudioOutput = StandingLine::off;
        return;
    }

    const bool readByNow = nowMs - noAudioOutputShownMs >= BrowserPanel::readingMs (line);
    if (noAudioOutput == StandingLine::off)
        noAudioOutput = StandingLine::owed;
    else if (noAudioOutput == StandingLine::shown && (readByNow || ! lineShown))
        // Replaced before it could be read: told again after what replaced it.
        noAudioOutput = readByNow ? StandingLine::told : StandingLine::owed;

    if (noAudioOutput == StandingLine::owed && browser.statusRead (nowMs))
    {
        noAudioOutputCovered = getStatus();
        noAudioOutputCoveredResting = browser.statusIsResting();
        noAudioOutput = StandingLine::shown;
        noAudioOutputShownMs = nowMs;
        setStatus (line);
    }
}

void BrakkonAudioProcessorEditor::tellRestoreProblem()
{
    restoresTold = audioProcessor.restoreCount();
    if (const auto problem = audioProcessor.getRestoreProblem(); problem.isNotEmpty())
        setStatus (problem);
}

void BrakkonAudioProcessorEditor::showOnboarding()
{
    ++onboardingRequests;
    // An open card goes first, with its chooser; a scan it started reports
    // to the status line from now on, never to the new card.
    onboarding.reset();
    auto& library = audioProcessor.sampleLibrary();
    onboarding = std::make_unique<OnboardingOverlay> (library, browser.librarySoundCount());
    onboarding->onScan = [this] (const juce::StringArray& folders) { startLibraryScan (folders, true); };
    onboarding->onStartDigging = [this]
    {
        onboarding.reset(); // the card is gone from here on
        browser.refreshResults();
        const auto& lib = audioProcessor.sampleLibrary();
        if (lib.scan != nullptr && lib.scan->isRunning())
            setStatus ("Still digging in the background - watch this space");
    };
    addAndMakeVisible (*onboarding);
    onboarding->setBounds (getLocalBounds());
}

void BrakkonAudioProcessorEditor::relinkFolders (juce::StringArray folders)
{
    if (folders.isEmpty())
    {
        startPadLoad();
        browser.refreshShown();
        padGrid.repaint();
        setStatus ("Folders relinked - your sounds load in this DAW now");
        return;
    }

    // A saved text that is not an absolute path is taken from the working
    // folder, as the file-status call took it.
    const auto text = folders[0];
    const auto first = juce::File::isAbsolutePath (text) ? juce::File (text)
                                                         : juce::File::getCurrentWorkingDirectory().getChildFile (text);
    folders.remove (0);
    juce::Component::SafePointer<BrakkonAudioProcessorEditor> safe (this);
    const auto title = "Grant this DAW access - just hit Open on: " + first.getFileName();
    auto closed = [safe, folders]
    {
        // Opening the folder granted the access, cancelling skips it: the
        // walk goes on either way.
        if (auto* editor = safe.getComponent())
            editor->relinkFolders (folders);
    };
    if (openRelinkChooser)
        openRelinkChooser (*this, title, first, std::move (closed));
    else
        defaultRelinkChooser (relinkChooser, title, first, std::move (closed));
}

//==============================================================================
void BrakkonAudioProcessorEditor::startPadLoad()
{
    padLoads.cancelAndWait();
    padLoads.post ([this] (const bk::CancelFlag& stop) {
        // Named while it runs, so a look at the process's threads shows it.
        juce::Thread::setCurrentThreadName ("BRAKKON pad load");
        audioProcessor.loadAllPads (&stop);
        juce::Thread::setCurrentThreadName (bk::WorkerPool::background().getThreadName());
        if (! stop.isCancelled())
            lifeline.post ([this] {
                padGrid.repaint();
                bankStrip.repaint();
                ++padLoadsFinished;
            });
    });
}
