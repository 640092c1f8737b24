#pragma once

#include "library/LibrarySaves.h"
#include "library/SampleInfo.h"
#include "library/SearchFilters.h"
#include "base/DocumentLock.h"
#include "base/WorkerPool.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bk
{
struct SearchIndex;

// How a sound moves in time and where its tone sits: measured by the
// analysis for the category rule, not kept in the record. The defaults
// describe a sound that does not die away and keeps no beat.
struct SoundShape
{
    float toneHz = 0.0f;        // frequency of the strongest spectral peak, Hz; 0 when not measured
    float toneShare = 0.0f;     // share of spectral magnitude in that peak's lobe, 0..1
    float toneHarmonics = 0.0f; // magnitude at twice and three times the peak's frequency against the peak's
    float attackMs = 0.0f;      // time of the loudest moment
    float decayMs = -1.0f;      // from the loudest moment until 20 dB below it; < 0: not within the analysed part
    bool regularOnsets = false; // at least four onsets on a steady grid across the sound
};

// The process-wide catalogue of the user's sounds: one analysed record per
// audio file, the index document "index.xml" that mirrors it, the settings
// document "config.json" and the one folder scan of the process.
// Held by every processor through a juce::SharedResourcePointer.
//
// Whoever reads or writes `samples` or `byPath` holds `lock`. `config` belongs
// to the message thread.
//
// The index is read by a job on the background pool, so creating the
// library never waits for it, and destroying it never waits for the read
// either: the job keeps to a state of its own and stops at its next look at
// it. The job reads the document in pieces and builds the search index and
// path map in parts, side by side on pool threads, and files the whole at
// once. Until it is read, `samples` holds only what was added since (and
// `isLoaded` says false); searches, rankings, scans and index saves wait for
// it on their own threads (100,000 records take a few hundred milliseconds,
// a million a few seconds). Favourites set meanwhile are kept and applied to
// the records read.
//
// The documents' saves, and what they take in of other processes sharing
// them, are the library's part LibrarySaves (see there).
class Library
{
public:
    // The category names, in the order of the browser's category list.
    static const juce::StringArray kCategories;

    class Scan;

    // Reads "config.json" (with the changes other processes kept beside it,
    // which are saved into it at once) and starts the index load in the
    // background, which removes the temporary files that interrupted saves
    // left in the data folder (see LibrarySaves::removeWhatCutOffSavesLeft),
    // reads "index.xml" and takes in the changes other processes kept
    // beside it. Cannot fail.
    Library();
    // Lets go of the load without waiting for it (it stops on its own and
    // frees what it read on its own thread), stops the scan (a scan cut
    // short asks for a save of what it analysed and is kept as unfinished,
    // see unfinishedScan), then lets the writer finish the saves asked for
    // before, for closeSaveMs at most (the
    // host is waiting). A save of either document that failed (a full disk)
    // and is not made good yet is tried once more then, so a disk that has
    // room again loses nothing. What is still not saved after that (another
    // process holds the index, or the time ran out) is kept beside the
    // documents for the next save or start of any instance; a failure is
    // logged.
    ~Library();
    static constexpr int closeSaveMs = LibrarySaves::closeSaveMs;

    // True once the index has been read (or found missing or damaged).
    bool isLoaded() const noexcept;
    // Waits until the index has been read; false when the library is being
    // destroyed before that. Never call this on the message thread.
    bool waitUntilLoaded() const;
    // Writes the whole index and waits until it is on disk, or, while
    // another process holds it, until what this process changed is kept
    // beside it (it goes in when that process lets go; see LibrarySaves).
    // The library's background writer does the work: under the index's
    // lock, it takes in what other processes saved or kept since, then
    // copies the records under `lock` a few at a time and writes the file
    // outside it. Never call this while holding `lock`.
    void save();
    // Asks the background writer for an index save and returns at once. Requests
    // that arrive while a save is under way are merged into the next one,
    // which copies the records as they are then, so the file on disk only
    // ever moves to a newer state.
    void saveLater();
    // Waits until every save asked for so far is on disk (or has failed).
    void flushSaves();
    // Writes "config.json" from `config`, keeping every key it holds, under
    // the lock of the file's folder and merged with the file as it is then
    // (see LibrarySaves). Never waits for the lock: when another process
    // holds it, the change is kept beside the file at once and written by
    // a background job when the file is free. False when it could neither
    // be written nor kept (see saveReport).
    bool saveConfig();

    juce::StringArray scanDirs() const;
    // Each changes `config` and then saves it; false when the save failed
    // (the change stays in `config` and goes with the next save).
    bool setScanDirs (const juce::StringArray& dirs);
    bool setOnboarded (bool onboarded);

    // What the library's own saves came to, for the window: a save of the
    // index or the settings that failed is told when it fails, and so is the
    // first one that goes through after. `saveReportCount` counts the
    // reports (a window compares it with the count it last told of, from
    // any thread); `saveReport` is the last one's sentence.
    int saveReportCount() const noexcept { return saves->saveReportCount(); }
    juce::String saveReport() const;
    // The sentence for what is not saved now (a failed save not yet made
    // good, or one waiting for another process); empty when both
    // documents are saved.
    juce::String unsavedReport() const;

    // Counts the saves and starts that took records or favourites other
    // processes saved into memory (any thread).
    int takenInCount() const noexcept;
    // Moves on with every record this process adds (a scan's, a made
    // sound's) and with every take-in of what other processes saved: a
    // window that lists the records lists them again when it moves (any
    // thread).
    int changeCount() const noexcept;

    // A scan the close of a library cut short: the folders it scanned, how
    // many of the files it listed it had handled and how many it listed
    // (0 when it was cut short while listing). What it analysed was saved
    // at that close like any change owed. Kept in the Library folder until
    // a scan of those folders finishes, so the next start can say that the
    // scan did not finish; the scan then analyses only the rest. Any thread.
    struct UnfinishedScan
    {
        juce::StringArray dirs;
        int done = 0;
        int total = 0;
    };
    std::optional<UnfinishedScan> unfinishedScan() const;
    // Moves on whenever the unfinished scan is kept or ends: a window reads
    // it again only then (any thread).
    int unfinishedScanVersion() const noexcept { return unfinishedVersion.load(); }
    // Where the unfinished scan is kept.
    static juce::File unfinishedScanFile();

    // Marks the sound at `path` (when known), then asks for an index save
    // (saveLater).
    void setFavorite (const juce::String& path, bool fav);
    // The folder the instrument keeps the sounds it makes in: "Customs" in
    // the data folder (not made here). Every scan lists it after the scan's
    // folders and files what it holds as the instrument's own sounds, so a
    // library rebuilt after its index was lost has them again.
    static juce::File customsFolder();
    // Adds a sound the instrument made, as category "Customs", unless its
    // path is already known; then asks for an index save (saveLater).
    void addCustom (const SampleInfo& info);
    // Appends a record unless its path is already known, and indexes it for
    // search at once; holds `lock` only for that. Asks for no save. Returns
    // whether it was added. Text longer than the index keeps is cut first,
    // and a record whose path no file system accepts is not added (see
    // indexdoc::keepToCaps), so every record reads back as it is held.
    bool addRecord (SampleInfo info);

    // Search and ranking wait for the index to be read, then each holds
    // `lock` for its whole run and returns
    // copies, best first, at most `limit` of them. Equal scores come in the
    // order of the names, then of the paths (plain code-point order).
    std::vector<SampleInfo> search (const SearchFilters& filters, int limit) const;
    std::vector<SampleInfo> byCategory (const juce::String& category, int limit) const;
    std::vector<SampleInfo> rankForProfile (const juce::String& category, float brightness01, float sub01,
                                            float short01, const juce::StringArray& words, int limit) const;

    // Analyses one audio file into a record; never fails (an unreadable file
    // gives a "Misc" record with a duration of 0, marked `unreadable`). When `stop` is given and
    // set while the file is being decoded, decoding stops early and the
    // record is incomplete: the caller must discard it.
    static SampleInfo analyzeFile (const juce::File& file, juce::AudioFormatManager& formats,
                                   const CancelFlag* stop = nullptr);
    // The analysis keeps its working memory (buffers, FFT tables) per thread
    // from one file to the next; this frees the calling thread's. For a
    // long-lived pool thread that has finished a run of files.
    static void releaseAnalysisMemory();
    // The category of a sound from its name, folder name and features.
    static juce::String classify (const juce::String& name, const juce::String& folder, double durMs,
                                  float centroid, float sub, float trans, bool pitched, const SoundShape& shape = {});
    // The category the name and folder name give, or an empty text when
    // neither does. Names are split into words at separators, digits and
    // changes of case before the word tables are tried.
    static juce::String keywordCategory (const juce::String& name, const juce::String& folder);

    // How many records listings and searches show (files that could not
    // be read are kept but never listed). The caller holds `lock`.
    int listedCount() const;

    SampleList samples;
    // Each path's record, in code-point order (see PathOrder: every add
    // looks a path up here).
    using PathMap = std::map<juce::String, size_t, PathOrder>;
    PathMap byPath;
    juce::CriticalSection lock;
    // The folder scan last started; only the message thread starts or
    // replaces it.
    std::unique_ptr<Scan> scan;
    juce::var config;

    // Set when "config.json" or "index.xml" was there but damaged (not JSON
    // or XML, cut off, nested past the readers' limit, unreadable); the
    // library then starts as if the file were missing and says so in the
    // log. A damaged index is first renamed to "index (damaged <date>).xml"
    // beside it, which `indexKeptAs` then names (read it once `isLoaded`);
    // when it cannot be renamed the index is never written over. Either
    // document kept as a link to a file stays a link: the file it leads to
    // is what is renamed, in its own folder (see moveDamagedDocumentAside),
    // and the next save writes through the link.
    std::atomic<bool> configDamaged { false };
    std::atomic<bool> indexDamaged { false };
    juce::File indexKeptAs;

    // Set when "config.json" or "index.xml" is a symbolic link whose links
    // lead in a circle. That is no damage: the file is left as it is, never
    // moved aside, and every save refuses it. The index is not written for
    // the library's life even once the links are mended (what they lead to
    // was never read, so writing would lose it); the settings are, since
    // each settings save reads the file first.
    std::atomic<bool> configLinkLoop { false };
    std::atomic<bool> indexLinkLoop { false };
    // The data files of the library that are such links (read the index's
    // once `isLoaded`), for the window's start-up message.
    juce::StringArray linkLoopFiles() const;

private:
    friend class LibrarySaves;

    // The background load's own state, shared with its job: the job reads
    // the index document and works out the records' paths and search index
    // without touching the library, then, while `library` is set, files the
    // records before those added meanwhile (see publish). The destructor
    // clears `library` and sets `stop`.
    struct IndexLoad
    {
        explicit IndexLoad (Library& owner) : library (&owner) {}
        void run();

        std::atomic<bool> stop { false };
        std::mutex mutex;
        Library* library; // guarded by mutex
    };
    struct LoadedIndex;
    void publish (LoadedIndex&& loaded);

    enum class LoadState
    {
        loading,
        loaded,
        abandoned
    };
    void finishLoading (LoadState state);

    std::shared_ptr<IndexLoad> indexLoad;
    std::atomic<LoadState> loadState { LoadState::loading };
    mutable std::mutex loadMutex;
    mutable std::condition_variable loadDone;
    // Favourites set for paths not known yet while loading, with when they
    // were set; guarded by `lock`.
    struct Mark
    {
        bool fav = false;
        std::int64_t at = 0;
    };
    std::map<juce::String, Mark> favouritesWhileLoading;
    // The records `byPath` does not lead to: those of a path the index held
    // twice, but the last (ascending; only appends follow the load, each of
    // a new path). Guarded by `lock`.
    std::vector<std::uint32_t> shadowed;

    // This process changed the record at `path` (see LibrarySaves); the
    // caller holds `lock`.
    std::int64_t noteOwnChange (const juce::String& path, bool whole);

    // What search and ranking work out once per record; guarded by `lock`.
    std::unique_ptr<SearchIndex> searchIndex;

    // The unfinished scan as read at the start or kept at the close.
    mutable std::mutex unfinishedMutex;
    std::optional<UnfinishedScan> unfinished; // guarded by unfinishedMutex
    std::atomic<int> unfinishedVersion { 0 };
    // A scan was cut short by the close: what it filed is saved with the
    // close's saves, and the scan is kept as unfinished.
    void keepCutShortScan (const Scan& cut);
    // A scan of `dirs` finished: an unfinished one of folders these cover
    // is over.
    void scanCompleted (const juce::StringArray& dirs);
    std::atomic<int> recordsAdded { 0 };

    // The road of the scans' progress and completion reports to the message
    // thread: a report posted while the library lives reaches its callback
    // (which guards what it shows), whether or not a newer scan replaced
    // the one that made it.
    MessageThreadLifeline scanReports;

    // The documents' saves, with their background writers. Last: destroyed
    // first.
    std::unique_ptr<LibrarySaves> saves;

    JUCE_DECLARE_NON_COPYABLE (Library)
};

// The folder scan: lists the audio files below the given folders, then
// analyses and appends every file the library does not know yet, and saves
// the index. It runs as a job on the background pool, its analysis shared
// with pool helpers; progress and completion arrive on the message thread.
class Library::Scan
{
public:
    // The files a scan met that could not be read (kept, so no scan tries
    // them again, but never listed): those it tried now and those an
    // earlier scan kept so. `mpeg2` of them are MPEG-2 MP3s, which the
    // decoder refuses.
    struct Unreadable
    {
        int files = 0;
        int mpeg2 = 0;
        bool operator== (const Unreadable& o) const { return files == o.files && mpeg2 == o.mpeg2; }
    };
    // What the scan's end says of them: empty when there were none; how
    // many, and why when one reason covers them all: with `advice` what to
    // do ("2 files could not be read: MPEG-2 MP3s (24 kHz and lower) can't
    // be played - convert them to WAV or 44.1 kHz MP3s"), else a short
    // form ("2 files could not be read (MPEG-2 MP3s)").
    static juce::String unreadableText (const Unreadable& unreadable, bool advice);

    Scan (Library& library, const juce::StringArray& dirs, std::function<void (int done, int total)> onProgress,
          std::function<void (int added, const Unreadable& unreadable)> onDone);
    // Asks the scan to stop and waits for it to return (see stop).
    ~Scan();

    // Queues the scan on the background pool. Once only.
    void start();
    // Asks the scan to stop: it files nothing more, neither saves nor
    // reports done. Any thread.
    void cancel() noexcept { stopRequest.cancel(); }
    // Asks the scan to stop and waits for it to return (it checks between
    // files and while decoding); a scan that has not started never does.
    // The records it had analysed by then are filed, in the order of its
    // list, but not saved: the library's close saves them.
    void stop();
    // True from start() until the scan's job has returned.
    bool isRunning() const { return ! road.isIdle(); }
    // Once it has returned: whether it was started and did not get to its
    // end (asked to stop, or never run).
    bool wasCutShort() const noexcept { return started.load() && ! completed.load(); }
    // How far it got: list entries handled (known and new) of those listed
    // (0 while still listing), and records it filed.
    int handledCount() const noexcept { return handledFiles.load(); }
    int listedFileCount() const noexcept { return listedFiles.load(); }
    int filedCount() const noexcept { return filedRecords.load(); }

    // The whole scan on the calling thread (what start() queues), with
    // `workers - 1` pool helpers beside it for the analysis.
    void run();

    Library& library;
    juce::StringArray dirs;
    std::function<void (int done, int total)> onProgress;
    // `added`: the sounds this scan brought into the listings (new files
    // read, and files an older index could not read that read now). Files
    // that cannot be read are kept but not counted there: `unreadable`
    // counts them.
    std::function<void (int added, const Unreadable& unreadable)> onDone;
    // How many threads analyse files, the scan's own included; 1 analyses
    // them one after another on the scan's thread. Set before it starts.
    int workers = defaultWorkers();

    // One per core, at most 16: more gains nothing once the disk is the limit.
    static int defaultWorkers();

    // The audio files below one folder, recursively, in walk order. Follows
    // symbolic links but enters no folder twice; includes hidden files.
    // Returns false when `stop` was set during the walk.
    static bool listAudioFiles (const juce::File& folder, juce::Array<juce::File>& out,
                                const CancelFlag* stop = nullptr);

private:
    bool analyseAndFile (const juce::Array<juce::File>& files, const std::function<bool (const juce::String&)>& isKnown,
                         const std::function<void (SampleInfo&&)>& file,
                         const std::function<void (bool report)>& count);

    CancelFlag stopRequest;
    std::atomic<bool> started { false };
    std::atomic<bool> completed { false };
    std::atomic<int> handledFiles { 0 }, listedFiles { 0 }, filedRecords { 0 };
    Strand road; // last: destroyed first
};
} // namespace bk
