#pragma once

#include "base/DocumentLock.h"
#include "base/WorkerPool.h"
#include "library/SampleInfo.h"
#include "library/UnsavedChanges.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace bk
{
class Library;

// The library's two documents on disk, "index.xml" and "config.json": their
// saves, what they take in of other processes' saves, and what this process
// keeps beside them while another process holds them. Part of the library
// (it works on the library's records under its `lock`).
//
// Several processes (two hosts, a host and the Standalone) may hold a library
// of the same user at once. Each save of either document takes the lock of
// the folder the document's bytes are in (after its links: two data folders
// whose documents lead to one file share its lock) so two processes never
// write at the same time, and reads the document again when another process
// changed it since this one last read or wrote it: what the other process
// saved meanwhile (sounds added or changed, favourites, scan folders added
// or taken out, the onboarding flag) is taken in, into memory too, and this
// process's own changes since then go on top, save where the other's change
// of the same thing was made later: each change carries when it was made,
// and the one made last wins, whichever process saves last. A save never
// removes from the file what this process did not remove, and this
// process's changes are changes of what it last wrote, read or took in and
// showed. A document that cannot be read then is not merged from (a
// damaged one is kept aside first, as at start-up).
//
// When another process holds the lock, this one's changes are not held back
// with it: after a short wait they are kept in a file of this library's
// beside the document (see UnsavedChanges.h), the save waits on for the lock
// in the background, and any process's next save or start takes such files
// in, every writer's together in the order the changes were made (never
// file by file). So a close under a held lock loses nothing and waits no
// longer than closeSaveMs, and the message thread never waits for the lock:
// a settings save that finds it held keeps its change beside the file at
// once and leaves the write to a background job.
class LibrarySaves
{
public:
    explicit LibrarySaves (Library& owner);
    ~LibrarySaves();

    static juce::File indexFile();  // appDataDir/Library/index.xml, the folder made when missing
    static juce::File configFile(); // appDataDir/config.json
    // The folder whose lock a save of `document` takes: the one the file at
    // the end of its links is in (the document's own folder when the links
    // lead nowhere, or to a device or a pipe).
    static juce::File lockFolderOf (const juce::File& document);
    // The file a document's bytes are in: the document, or the file at the
    // end of its links (the document itself when they lead nowhere, or to a
    // device or a pipe, which keeps nothing beside it).
    static juce::File bytesOf (const juce::File& document);

    // How long a save waits for another process's before it keeps its
    // changes beside the document.
    static constexpr int keepAfterMs = 300;
    // How long a save waits for another process's before the window is told
    // that it waits: long enough for a user to notice a save that has not
    // happened, longer than saves that merely queue behind each other take.
    static constexpr int tellWaitingAfterMs = 2000;
    // How long a close lets the saves asked for before it finish; what is
    // still not on disk then is kept beside the index. A close therefore
    // waits at most about this long, plus writing what it keeps.
    static constexpr int closeSaveMs = 2000;

    // ---- The index ----
    // Asks the background writer for a save; the number of the request.
    std::uint64_t requestSave();
    // Waits until every save asked for so far is on disk, or kept beside it
    // while another process holds it (or has failed).
    void flushSaves();
    // Waits until request `request` is done (as flushSaves).
    void waitForSave (std::uint64_t request);

    // ---- The settings (the message thread's, like the library's `config`) ----
    // Reads "config.json" into the library's `config`, with what other
    // processes kept beside it; true when such changes were found (the
    // start then saves the settings, which takes them in).
    bool readConfig();
    // The scan folders in `config` go from `before` to `after` now.
    void noteDirsChange (const juce::StringArray& before, const juce::StringArray& after);
    // See Library::saveConfig.
    bool saveConfig();

    // The library's close: see Library::~Library.
    void close();

    // ---- Bookkeeping of the records, called under the library's `lock` ----
    // This process changed the record at `path`: added or replaced it
    // (`whole`), or set its favourite mark. Returns when (milliseconds since
    // 1970): a changed mark's record keeps that time (SampleInfo::changed).
    std::int64_t noteOwnChange (const juce::String& path, bool whole);
    // This process appended record `index` (of a path new to the library):
    // as noteOwnChange with `whole`, at the cost of an append.
    void noteOwnAdd (size_t index, const juce::String& path);
    // The index was read: the file as read, whether it may be written, and
    // whether a copy must be kept before it is.
    void indexRead (const DocumentStamp& stamp, bool writable, bool keepCopyFirst);
    // Takes in what other processes kept beside the index, every writer's
    // changes together in the order they were made; true when anything
    // changed.
    bool takeInKept (std::vector<unsaved::IndexChanges>& kept);

    // ---- The start's clean-up (the index load's job) ----
    // Removes what saves that were cut off left beside both documents: the
    // temporary files of the document's saves when its lock is free (a
    // living writer holds it while it writes), and those of kept files
    // whose process has ended.
    static void removeWhatCutOffSavesLeft();
    // Reads the changes other processes kept beside the index (each
    // writer's newest); the files found damaged are listed in `damaged`,
    // for the caller to keep aside.
    static std::vector<unsaved::IndexChanges> readKeptBesideIndex (const std::atomic<bool>* stop,
                                                                   juce::Array<juce::File>& damaged);

    // ---- Reports (see Library::saveReport) ----
    enum class Document
    {
        index,
        settings
    };
    // A save's outcome; `retried`: whether the next change saves the
    // document again (false for an index behind links that lead in a
    // circle, which is not written while the library lives).
    void noteSave (Document which, bool ok, const juce::String& why, bool retried = true);
    // A save waits for another process; what it changed is kept meanwhile.
    void noteWaiting (Document which);
    static constexpr const char* linkLoopReason = "its links lead in a circle";
    int saveReportCount() const noexcept { return saveReports.load(); }
    juce::String saveReport() const;
    juce::String unsavedReport() const;

    // Counts the saves and starts that took records or favourites of other
    // processes into memory.
    int takenInCount() const noexcept { return takenIn.load(); }

private:
    static constexpr const char* busyReason = "another instance of the instrument kept the file busy";
    // How often a save that waits for another process's looks again, and,
    // when what this process changed grew meanwhile, keeps it beside the
    // document again.
    static constexpr int lookAgainMs = 250;

    Library& library;
    const juce::String writerId = unsaved::newWriterId();

    // The index writer: a job of `indexWork`, queued by a save request when
    // none is queued. Requests are numbered; after a save that began once
    // request n was made, every request up to n is done.
    void writeSavesAsked (const CancelFlag& stop);
    // Streams the records into the index document a few at a time; true when
    // the whole index is on disk. Gives up (the file on disk unchanged) once
    // `stop` is raised.
    bool writeIndexNow (const CancelFlag* stop);
    // Waits for the index's lock; while another holds it, keeps this
    // process's changes beside the index. False when stopped.
    bool takeIndexLock (const juce::File& file, std::optional<DocumentLock>& shared, const CancelFlag* stop);
    // Writes this library's changes not yet in the index beside it; true
    // when there were none or they are kept.
    bool keepOwnChangesBeside (const juce::File& file, juce::String& why);
    // Every request made so far is done (on disk or kept).
    void answer (std::uint64_t upTo);
    // Reads the index again when another process wrote it since, and takes
    // in what other processes kept beside it, under `lock`. False when the
    // save must not go on.
    bool mergeIndexOnDisk (const juce::File& file, const CancelFlag* stop, std::uint64_t& changesTaken,
                           std::vector<juce::File>& keptTaken);
    // Takes the records another process saved into memory, taking `lock`
    // a few thousand records at a time. False when `stop` was raised
    // midway.
    bool takeIn (SampleList& onDisk, const CancelFlag* stop);

    // Where another process's version of a record meets this one's, the
    // record's two parts go each its own way: its body (what the analysis
    // or the maker wrote) and its favourite mark (a user's), each to the
    // version changed last.
    // - A record of the index: its mark carries the time it was set
    //   (SampleInfo::changed, 0 when not known); its body has no time.
    //   What this process changed and has not saved yet stays, unless the
    //   index's mark was set later; what it did not change takes the
    //   index's version.
    // - A kept change carries when it was made (`made`): a whole record, or
    //   a mark alone. It goes over this process's unsaved change of the
    //   same part only when made later, and over a mark this process knows
    //   the time of only when not made before it.
    struct Theirs
    {
        bool fromIndex = true;
        bool markOnly = false;
        std::int64_t bodyMade = 0;
        std::int64_t markMade = 0;
    };
    // One record of another process's under `lock`, looked for at `place`
    // first: true when memory changed.
    bool takeInRecord (SampleInfo& theirs, size_t place, const Theirs& how);
    bool takeInFavourite (const juce::String& path, bool fav, std::int64_t made);
    // When this library's newest kept file beside the index is gone without
    // this library having removed it, another instance took it into the
    // index: the changes it held are there now (or were made over by newer
    // ones) and are not applied again. Under `lock`.
    void forgetChangesOthersTookIn (const juce::File& file);

    // Settings: the message thread's write (the lock held), the kept file
    // when the lock is not free, and the background job that writes them
    // once it is.
    bool writeSettingsHeld();
    bool keepSettingsBeside();
    void writeSettingsWhenFree (const CancelFlag& stop);
    bool keepDamagedConfig();

    mutable std::mutex reportMutex;
    juce::String indexUnsaved, settingsUnsaved, lastReport; // guarded by reportMutex
    std::atomic<bool> indexWriteFailed { false };
    std::atomic<int> saveReports { 0 };
    std::atomic<int> takenIn { 0 };

    std::mutex saveMutex;
    std::condition_variable saveDone;
    std::uint64_t savesAsked = 0;   // guarded by saveMutex
    std::uint64_t savesWritten = 0; // on disk, failed, or kept beside it; guarded by saveMutex
    std::uint64_t savesTried = 0;   // written or failed, not only kept; guarded by saveMutex
    bool writeQueued = false;       // a writer job is queued or running; guarded by saveMutex

    // What this process changed of the records since the index on disk last
    // took its changes: a record added or replaced (`whole`: this process's
    // record goes over the other's), or a favourite set (the other's record
    // with this process's mark). Numbered in order, so a save forgets only
    // the changes made before it copied the records. Guarded by the
    // library's `lock`, like the four below.
    struct OwnChange
    {
        std::uint64_t order = 0;
        bool whole = false;    // the record added or replaced
        bool mark = false;     // its favourite mark set or cleared
        std::int64_t made = 0; // milliseconds since 1970, of the last of them
    };
    std::map<juce::String, OwnChange, PathOrder> ownChanges;
    // The records this process appended since the index on disk last took
    // its changes (a scan's adds, made sounds), kept as a list rather than by
    // path so that an add costs no look-up here: their numbers in `samples`,
    // ascending (as are their orders), `live` false once another process's
    // newer version of the record went over it. Those before `ownAddsFrom`
    // are saved. Records appended while the index is read (whose numbers
    // the load changes) are in `ownChanges` instead.
    struct OwnAdd
    {
        std::uint32_t index = 0;
        bool live = true;
        std::uint64_t order = 0;
        std::int64_t made = 0;
    };
    ChunkedVector<OwnAdd> ownAdds;
    size_t ownAddsFrom = 0;
    // The live entry of record `index`, or null.
    OwnAdd* ownAddOf (size_t index);
    // Forgets the own changes up to `order` (saved, or taken in by another).
    void forgetOwnChangesUpTo (std::uint64_t order);
    // Whether an own change up to `order` is still to be saved.
    bool ownChangesUpTo (std::uint64_t order) const;
    std::atomic<std::uint64_t> ownChangeCount { 0 }; // read without the lock by requestSave
    // The own changes a save was asked for (ownChangeCount at the last
    // request): what the close must not lose. A scan cut short by the close
    // asks for a save of what it filed (see Library::~Library).
    std::atomic<std::uint64_t> askedChanges { 0 };
    // The own changes kept beside the index so far (ownChangeCount then).
    std::uint64_t ownChangesKept = 0;
    // This library's newest kept file beside the index (0: none), and the
    // own changes it holds (ownChangeCount when it was written).
    std::uint64_t ownKeptNumber = 0, ownKeptCount = 0;
    // The index file as this process last read or wrote it.
    DocumentStamp indexStamp;
    // False when a damaged index could not be moved aside.
    bool indexWritable = true;
    // The index held records its reader left out, and no copy of it has been
    // kept aside yet: the next save keeps one before it writes.
    bool keepIndexBeforeWriting = false;

    // Settings. `dirsSaved`: the scan folders as this process last wrote
    // them, read them, or showed them once it took in what others kept (a
    // folder there and not in the file now was taken out by another process,
    // one here and not in `config` by this one); `dirsChanged`: when this
    // process last added or took out each folder not saved yet. The
    // message thread's, like `config`.
    std::mutex configWriteMutex;
    juce::StringArray dirsSaved;
    std::map<juce::String, std::int64_t> dirsChanged;
    // What this process changed of the settings since `dirsSaved`, as a
    // writer's kept changes say it.
    unsaved::SettingsChanges ownSettingsChanges() const;
    // What moves `dirsSaved` from other threads: the folders the background
    // job's last write left in the file (with the folders of this library's
    // kept settings that write took in), and this library's newest kept
    // settings (its number and folders), which another instance may take
    // in. Guarded by dirsMutex; the message thread takes them in before
    // each save (catchUpDirsSaved).
    struct KeptSettings
    {
        std::uint64_t number = 0;
        juce::StringArray dirs;
    };
    struct WrittenInBackground
    {
        juce::StringArray inFile;
        std::optional<juce::StringArray> ownTaken;
    };
    std::mutex dirsMutex;
    std::optional<WrittenInBackground> dirsWrittenInBackground;
    std::optional<KeptSettings> keptSettings;
    void catchUpDirsSaved();
    std::atomic<bool> settingsJobQueued { false };
    // A settings save failed (not for a busy file) and none went through
    // since: the close tries once more.
    std::atomic<bool> settingsOwed { false };
    // This library's kept files so far, of both documents.
    std::atomic<std::uint64_t> keptNumber { 0 };
    // Set by the close: a settings change kept beside the file then is
    // left to the next save or start, no job is queued.
    std::atomic<bool> closing { false };

    // The settings' background writes, then the index's, one at a time on
    // the background pool. Last: destroyed first.
    Strand settingsWork;
    Strand indexWork;

    JUCE_DECLARE_NON_COPYABLE (LibrarySaves)
};
} // namespace bk
