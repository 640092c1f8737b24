// Start-up of the editor: the checks of the library's scan folders, folder
// relinking and the pad-load thread.
#include "editor/BrakkonAudioProcessorEditor.h"

#include "base/Counted.h"
#include "editor/EditorStartup.h"
#include "editor/OnboardingOverlay.h"
#include "model/Documents.h"
#include "processor/BrakkonAudioProcessor.h"
#include "processor/KeptEdit.h"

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

    // A project whose state did not restore whole is told last: it explains
    // the pads the user sees, and saving now would keep them so.
    tellKeptInserts();
    tellRestoreProblem();

    // What stands while it holds is told after those (see statusConditions).
    statusConditions.tick (browser.clock());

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

juce::String
BrakkonAudioProcessorEditor::damagedDocumentsText (int moves,
                                                   const std::function<bool (const juce::String&)>& keep) const
{
    std::vector<DamagedDocument> documents;
    const auto add = [&] (DamagedDocument d)
    {
        if (! keep || keep (d.name))
            documents.push_back (std::move (d));
    };
    // Each sentence begins with the document's name in quotes.
    for (const auto& sentence : bk::damagedDocumentsMessages (moves))
        add ({ sentence.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false),
               sentence });
    const auto moved = bk::damagedDocumentsMovedAside();
    for (const auto& file : audioProcessor.damagedSettingsFiles())
        if (! moved.contains (file))
        {
            const auto name = juce::File (file).getFileName();
            add ({ name, "\"" + name + "\" could not be read: the instrument started without it" });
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

bk::StatusConditions::Line BrakkonAudioProcessorEditor::statusLine()
{
    bk::StatusConditions::Line line;
    line.serial = [this] { return browser.statusesWritten; };
    line.text = [this] { return getStatus(); };
    line.read = [this] (juce::uint32 nowMs) { return browser.statusRead (nowMs); };
    line.stand = [this] (const juce::String& text) { setStandingStatus (text); };
    line.rest = [this] { browser.showRestingLine(); };
    line.takenBack = [this] (const juce::String& text)
    {
        // The card shows the status line's lines too (see showOnCardIfTold).
        if (onboarding != nullptr)
            onboarding->takeBackNotice (text);
    };
    return line;
}

void BrakkonAudioProcessorEditor::addStatusConditions()
{
    auto& library = audioProcessor.sampleLibrary();
    statusConditions.add ([this] { return noAudioOutputLine(); });
    statusConditions.add ([&library] { return library.unsavedReport(); });
    statusConditions.add ([this] { return damagedDocumentsHolding(); });
    statusConditions.add ([this] { return keptEditLine(); });
    statusConditions.add ([this] { return unfinishedScanLine(); });
    statusConditions.add (
        [this]
        {
            auto* mix = pages.mixPage.get();
            return mix != nullptr ? mix->openWindowsLine() : juce::String();
        });
}

juce::String BrakkonAudioProcessorEditor::keptEditLine()
{
    const auto missing = audioProcessor.missingEditorSound();
    if (! missing.has_value())
        return {};
    const auto restore = audioProcessor.restoreCount();
    const int width = browser.statusLabel.getWidth();
    if (restore == keptEditLineRestore && width == keptEditLineWidth && keptEditLineText.isNotEmpty())
        return keptEditLineText;
    keptEditLineRestore = restore;
    keptEditLineWidth = width;
    const bool standalone = audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    const auto faults = bk::KeptEdit::faultsBriefly (missing->why, missing->lookedAt);
    const juce::String lines[] {
        bk::KeptEdit::problemLine (missing->why, missing->lookedAt, standalone),
        "SAMPLEVORN's edit: " + faults + " - " + bk::KeptEdit::whatBringsItBack (missing->why, standalone, "Edits"),
        "SAMPLEVORN's edit: " + faults + " - see SAMPLEVORN",
        "SAMPLEVORN's edit: " + faults,
    };
    keptEditLineText = lines[std::size (lines) - 1];
    for (const auto& line : lines)
        if (browser.statusShowsWhole (line))
        {
            keptEditLineText = line;
            break;
        }
    return keptEditLineText;
}

juce::String BrakkonAudioProcessorEditor::noAudioOutputLine() const
{
    // The Standalone's player prepares the instrument when an audio device
    // starts and releases it when the device stops: unprepared, nothing is
    // heard.
    static const juce::String line (noAudioOutputText);
    if (audioProcessor.wrapperType != juce::AudioProcessor::wrapperType_Standalone || audioProcessor.isRenderPrepared())
        return {};
    return line;
}

juce::String BrakkonAudioProcessorEditor::damagedDocumentsHolding()
{
    const auto& library = audioProcessor.sampleLibrary();
    DamagedCache now;
    now.moved = bk::damagedDocumentsMovedCount();
    now.configDamaged = library.configDamaged.load();
    now.indexDamaged = library.isLoaded() && library.indexDamaged.load();
    now.pluginListDamaged = audioProcessor.insertRack().pluginListDamaged.load();
    if (now.indexDamaged && ! indexRebuilt)
    {
        // Records only grow: once one is listed, the library has sounds
        // again for good. Looked at when the lock is free (never waited for).
        const juce::ScopedTryLock sl (library.lock);
        if (sl.isLocked())
            for (const auto& info : library.samples)
                if (info.isListed())
                {
                    indexRebuilt = true;
                    break;
                }
    }
    now.emptyLibrary = ! indexRebuilt;
    if (now.moved == damagedCache.moved && now.configDamaged == damagedCache.configDamaged
        && now.indexDamaged == damagedCache.indexDamaged && now.pluginListDamaged == damagedCache.pluginListDamaged
        && now.emptyLibrary == damagedCache.emptyLibrary)
        return damagedCache.text;

    // What a damaged document cost still shows: the sounds of the index
    // until the library has sounds again, the settings until they are
    // written anew, the plug-in list until a scan writes it anew.
    const auto pluginList = bk::InsertRack::pluginListFile().getFileName();
    now.text = damagedDocumentsText (-1,
                                     [&now, &pluginList] (const juce::String& name)
                                     {
                                         if (name == "index.xml" || name.startsWith ("index (damaged"))
                                             return now.indexDamaged && now.emptyLibrary;
                                         if (name == "config.json")
                                             return now.configDamaged;
                                         if (name == pluginList)
                                             return now.pluginListDamaged;
                                         return false;
                                     });
    damagedCache = now;
    return now.text;
}

juce::String BrakkonAudioProcessorEditor::unfinishedScanLine()
{
    const auto& library = audioProcessor.sampleLibrary();
    if (library.scan != nullptr && library.scan->isRunning())
        return {};
    if (const int version = library.unfinishedScanVersion(); version != unfinishedScanRead)
    {
        unfinishedScanRead = version;
        unfinishedScanText.clear();
        if (const auto unfinished = library.unfinishedScan())
        {
            const auto far = unfinished->total > 0 ? " (" + juce::String (unfinished->done) + " of "
                                                         + bk::counted (unfinished->total, "file", "files") + ")"
                                                   : juce::String();
            unfinishedScanText = "The last scan stopped before it finished" + far + ": scan again to analyze the rest";
        }
    }
    return unfinishedScanText;
}

void BrakkonAudioProcessorEditor::tellRestoreProblem()
{
    restoresTold = audioProcessor.restoreCount();
    // An edit that was not taken is told in the line that fits the status
    // line (its condition's line).
    if (const auto kept = keptEditLine(); kept.isNotEmpty())
        setStatus (kept);
    else if (const auto problem = audioProcessor.getRestoreProblem(); problem.isNotEmpty())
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
