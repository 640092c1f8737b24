#include "library/Library.h"
#include "library/IndexDocument.h"
#include "library/LibraryIndexReader.h"
#include "library/SearchIndex.h"

#include "base/BoundedParse.h"
#include "base/LargePages.h"
#include "model/Documents.h"
#include "base/Paths.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace bk
{
namespace
{
const char* const categoryNames[] = { "Kick", "Snare", "Clap",  "Hat",  "Tom",   "Perc", "808/Bass", "Loop/Sample", "Fills",
                                      "Vocal", "Horn", "String", "Synth", "Keys", "FX", "Misc", "Customs" };

juce::File configFile() { return appDataDir().getChildFile ("config.json"); }

// The folders whose locks keep the saves of processes sharing the library
// apart: the index's for the index, the data folder for the settings, so a
// settings save never waits for a large index.
juce::File configLockFolder() { return appDataDir(); }
juce::File indexLockFolder() { return appDataDir().getChildFile ("Library"); }
// How long a save waits for another process's: a settings save runs on the
// message thread; an index save on the writer, where a large index takes a
// second or two to write.
constexpr int configLockMs = 2000;
constexpr int indexLockMs = 10000;
constexpr const char* busyReason = "another instance of the instrument kept the file busy";

juce::File indexFile()
{
    auto folder = appDataDir().getChildFile ("Library");
    folder.createDirectory();
    return folder.getChildFile ("index.xml");
}

// The settings as they are on disk: a JSON object, or a new empty object when
// the file is missing, unreadable or holds anything else.
// `damaged` tells whether a file was there but could not be read; a link
// whose links lead in a circle is not damaged (`linkLoop` says so).
juce::var readConfigObject (bool& damaged, bool* linkLoop = nullptr)
{
    const auto file = configFile();
    auto problem = ReadProblem::none;
    const auto text = loadTextFile (file, documentLimits::settings.maxBytes, &problem);
    damaged = false;
    if (linkLoop != nullptr)
        *linkLoop = problem == ReadProblem::linkLoop;
    juce::var parsed;
    // Only a JSON object counts (a var that holds an array also says isObject).
    if (text.isNotEmpty() && parseJsonBounded (text, parsed).wasOk() && parsed.getDynamicObject() != nullptr)
        return parsed;
    damaged = problem != ReadProblem::missing && problem != ReadProblem::linkLoop;
    return juce::var (new juce::DynamicObject());
}

// The keys the library itself writes; everything else in the file belongs to
// other parts of the program.
bool isLibraryKey (const juce::Identifier& key) { return key == juce::Identifier ("dirs") || key == juce::Identifier ("onboarded"); }

// The settings document: JSON in the multi-line layout with "\r\n" line ends.
juce::String configText (const juce::var& config)
{
    const auto text = juce::JSON::toString (config, false, 15);
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}
} // namespace

const juce::StringArray Library::kCategories (categoryNames, (int) (sizeof (categoryNames) / sizeof (categoryNames[0])));

// What the load job hands to the library: the records read, their paths and
// their search index, and what became of a damaged document.
struct Library::LoadedIndex
{
    std::vector<SampleInfo> records;
    std::map<juce::String, size_t> paths;
    std::unique_ptr<SearchIndex> index;
    bool damaged = false;
    juce::File keptAs;
    // The index is a link whose links lead in a circle.
    bool linkLoop = false;
    // Records the reader left out, and where the index holding them was kept.
    int refused = 0;
    juce::File refusedKeptAs;
    // The file read (or what is there after it was moved aside).
    DocumentStamp stamp;
};

namespace
{
// The map from each path to its record, a path listed twice leading to its
// last record, built from the paths in order: each entry goes in at the end
// of the map, where a plain insert would search the whole tree. The paths
// are sorted in pieces (which may be sorted side by side), then merged.
class PathMapping
{
public:
    static constexpr size_t piece = 16384;

    explicit PathMapping (const std::vector<SampleInfo>& r) : records (r)
    {
        order.reserve (r.size());
        preferLargePagesForRoom (order);
        order.resize (r.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = (std::uint32_t) i;
    }

    size_t pieceCount() const { return (order.size() + piece - 1) / piece; }

    void sortPiece (size_t k)
    {
        const auto from = k * piece;
        std::sort (order.begin() + (std::ptrdiff_t) from, order.begin() + (std::ptrdiff_t) std::min (order.size(), from + piece), Before { records });
    }

    // Merges the sorted pieces pairwise, round by round, each round's merges
    // cut into spans of about a piece's length that are merged side by side on
    // up to `helpers` pool threads, then fills `paths`. Looks at `stop`
    // between steps of a few milliseconds; false when it was set.
    bool finish (std::map<juce::String, size_t>& paths, const std::atomic<bool>& stop, int helpers)
    {
        const auto n = order.size();
        std::vector<std::uint32_t> merged;
        merged.reserve (n > piece ? n : 0);
        preferLargePagesForRoom (merged);
        merged.resize (n > piece ? n : 0);
        const Before before { records };
        for (size_t width = piece; width < n; width *= 2)
        {
            // A span takes the first run's entries [a0, a1) and the second's
            // [b0, b1), the ones that sort before its first run's next entry,
            // and merges them to `out` onwards.
            struct Span
            {
                size_t a0, a1, b0, b1, out;
            };
            std::vector<Span> spans;
            for (size_t from = 0; from < n; from += 2 * width)
            {
                const auto mid = std::min (n, from + width), to = std::min (n, from + 2 * width);
                const auto count = std::max<size_t> (1, (to - from) / piece);
                size_t a = from, b = mid;
                for (size_t j = 1; j <= count; ++j)
                {
                    size_t aEnd = mid, bEnd = to;
                    if (j < count)
                    {
                        aEnd = from + (mid - from) * j / count;
                        bEnd = (size_t) (std::lower_bound (order.begin() + (std::ptrdiff_t) b, order.begin() + (std::ptrdiff_t) to,
                                                           order[aEnd], before)
                                         - order.begin());
                    }
                    spans.push_back ({ a, aEnd, b, bEnd, a + b - mid });
                    a = aEnd;
                    b = bEnd;
                }
            }
            std::atomic<size_t> next { 0 };
            WorkerPool::background().runWithHelpers ((int) std::min (spans.size() - 1, (size_t) std::max (0, helpers)), [&]
            {
                for (size_t k; (k = next.fetch_add (1)) < spans.size() && ! stop.load (std::memory_order_relaxed);)
                {
                    const auto& span = spans[k];
                    std::merge (order.begin() + (std::ptrdiff_t) span.a0, order.begin() + (std::ptrdiff_t) span.a1,
                                order.begin() + (std::ptrdiff_t) span.b0, order.begin() + (std::ptrdiff_t) span.b1,
                                merged.begin() + (std::ptrdiff_t) span.out, before);
                }
            });
            if (stop.load (std::memory_order_relaxed))
                return false;
            order.swap (merged);
        }

        for (size_t k = 0; k < order.size(); ++k)
        {
            if ((k & 16383) == 16383 && stop.load (std::memory_order_relaxed))
                return false;
            // Of a run of equal paths only the last record counts (equal
            // texts are equal bytes).
            if (k + 1 < order.size()
                && std::strcmp (records[order[k]].path.toRawUTF8(), records[order[k + 1]].path.toRawUTF8()) == 0)
                continue;
            paths.emplace_hint (paths.end(), records[order[k]].path, order[k]);
        }
        return true;
    }

private:
    // UTF-8 bytes compare in the order of their code points, the map's own
    // order; equal paths stay in record order.
    struct Before
    {
        const std::vector<SampleInfo>& records;
        bool operator() (std::uint32_t a, std::uint32_t b) const
        {
            const int c = std::strcmp (records[a].path.toRawUTF8(), records[b].path.toRawUTF8());
            return c != 0 ? c < 0 : a < b;
        }
    };

    const std::vector<SampleInfo>& records;
    std::vector<std::uint32_t> order;
};

// The search index and the path map of the records read, worked out side by
// side on the pool: the index in parts (appended in order, which gives the
// index one pass would), the paths sorted in pieces. False when `stop` was
// set.
bool indexLoadedRecords (const std::vector<SampleInfo>& records, SearchIndex& index, std::map<juce::String, size_t>& paths,
                         const std::atomic<bool>& stop)
{
    const auto threads = (size_t) WorkerPool::coreCount();
    constexpr size_t recordsPerPart = 8192;
    const auto partCount = std::clamp<size_t> (records.size() / recordsPerPart, 1, threads);
    std::vector<SearchIndex> parts (partCount);
    PathMapping mapping (records);
    const auto tasks = partCount + mapping.pieceCount();

    std::atomic<size_t> nextTask { 0 };
    std::atomic<bool> stopped { false };
    WorkerPool::background().runWithHelpers ((int) std::min (tasks, threads) - 1, [&]
    {
        for (size_t task; ! stopped.load (std::memory_order_relaxed) && (task = nextTask.fetch_add (1)) < tasks;)
        {
            if (stop.load (std::memory_order_relaxed))
                stopped = true;
            else if (task < partCount)
            {
                const auto from = records.size() * task / partCount, to = records.size() * (task + 1) / partCount;
                if (! parts[task].indexPart (records, from, to, &stop, task == 0))
                    stopped = true;
            }
            else
                mapping.sortPiece (task - partCount);
        }
    });
    if (stopped || stop)
        return false;

    // The parts joined while the sorted pieces are merged and mapped.
    nextTask = 0;
    WorkerPool::background().runWithHelpers (1, [&]
    {
        for (size_t task; (task = nextTask.fetch_add (1)) < 2;)
        {
            if (task == 0)
            {
                if (! index.append (parts, &stop))
                    stopped = true;
            }
            else if (! mapping.finish (paths, stop, (int) threads - 2))
                stopped = true;
        }
    });
    return ! stopped && ! stop;
}
} // namespace

Library::Library() : indexLoad (std::make_shared<IndexLoad> (*this)), searchIndex (std::make_unique<SearchIndex>())
{
    readConfig();
    if (! WorkerPool::background().post ([load = indexLoad] (const CancelFlag&) { load->run(); }))
        finishLoading (LoadState::abandoned); // the process is ending
}

Library::~Library()
{
    // The load job lets go of the library here: it files nothing more, moves
    // nothing aside and stops at its next look at `stop`, freeing what it
    // read on its own thread. Whoever waits for the index (the scan among
    // them) is released before the scan is stopped and waited for.
    {
        const std::lock_guard<std::mutex> hold (indexLoad->mutex);
        indexLoad->stop = true;
        indexLoad->library = nullptr;
    }
    {
        const std::lock_guard<std::mutex> sl (loadMutex);
        if (loadState.load() == LoadState::loading)
            loadState = LoadState::abandoned;
    }
    loadDone.notify_all();
    scan.reset();

    // The saves asked for so far are written, and one that failed before is
    // tried once more; then nothing more runs.
    flushSaves();
    writeUnsavedAtClose();
    indexWork.cancelAndWait();

    // A million records take a while to free: that happens on the pool, not
    // on the thread that lets the library go (the host's).
    struct Records
    {
        std::vector<SampleInfo> samples;
        std::map<juce::String, size_t> byPath;
        std::unique_ptr<SearchIndex> searchIndex;
    };
    auto records = std::make_shared<Records>();
    records->samples.swap (samples);
    records->byPath.swap (byPath);
    records->searchIndex.swap (searchIndex);
    WorkerPool::background().post ([records = std::move (records)] (const CancelFlag&) mutable { records.reset(); });
}

void Library::readConfig()
{
    config = readConfigObject (configDamaged, &configLinkLoop);
    dirsSaved = scanDirs();
    if (configDamaged)
        juce::Logger::writeToLog ("The settings file " + configFile().getFullPathName() + " is damaged and was not read");
    if (configLinkLoop)
        juce::Logger::writeToLog ("The settings file " + configFile().getFullPathName()
                                  + " was not read: its links lead in a circle. It is left as it is, and settings are not "
                                    "saved until the links are mended");
}

juce::StringArray Library::linkLoopFiles() const
{
    juce::StringArray files;
    if (configLinkLoop)
        files.add (configFile().getFullPathName());
    if (indexLinkLoop)
        files.add (appDataDir().getChildFile ("Library").getChildFile ("index.xml").getFullPathName());
    return files;
}

bool Library::isLoaded() const noexcept { return loadState.load() == LoadState::loaded; }

bool Library::waitUntilLoaded() const
{
    if (loadState.load() != LoadState::loading)
        return loadState.load() == LoadState::loaded;
    std::unique_lock<std::mutex> sl (loadMutex);
    loadDone.wait (sl, [this] { return loadState.load() != LoadState::loading; });
    return loadState.load() == LoadState::loaded;
}

void Library::finishLoading (LoadState state)
{
    {
        const std::lock_guard<std::mutex> sl (loadMutex);
        loadState = state;
    }
    loadDone.notify_all();
}

void Library::IndexLoad::run()
{
    if (stop)
        return;
    // Saves that were cut off (the host killed, the power gone) left their
    // temporary files behind; the index's can be hundreds of megabytes.
    removeStaleTemporaryFiles (appDataDir());

    const auto file = indexFile();
    // Taken before the read: a file another process puts in place meanwhile
    // differs from it, so the first save reads that one again.
    auto stamp = DocumentStamp::of (file);
    auto read = readLibraryIndex (file, &stop);
    if (read.status == LibraryIndexRead::Status::stopped || stop)
        return; // what was read goes here, on this thread

    LoadedIndex loaded;
    loaded.damaged = read.status == LibraryIndexRead::Status::damaged;
    loaded.linkLoop = read.status == LibraryIndexRead::Status::linkLoop;
    if (loaded.linkLoop)
        juce::Logger::writeToLog ("The library index " + file.getFullPathName()
                                  + " was not read: its links lead in a circle. It is left as it is and not written");
    if (loaded.damaged)
    {
        // Kept under another name before anything can be written over it,
        // and only while the library that asked still lives: a library made
        // after it may be reading a new index of the same name.
        const std::lock_guard<std::mutex> hold (mutex);
        if (library == nullptr)
            return;
        loaded.keptAs = moveDamagedDocumentAside (file);
        stamp = DocumentStamp::of (file);
        juce::Logger::writeToLog ("The library index " + file.getFullPathName() + " is damaged and was not read; "
                                  + (loaded.keptAs != juce::File() ? "it was kept as " + loaded.keptAs.getFullPathName()
                                                                   : juce::String ("it could not be moved aside and will not be written")));
    }
    // Records the reader left out stay on disk: the index as it is is kept
    // aside (and told) before a save can write over it.
    loaded.refused = read.refused;
    loaded.stamp = stamp;
    if (read.refused > 0 && ! loaded.damaged)
    {
        loaded.refusedKeptAs = keepDocumentCopyAside (file);
        const auto& refusedKeptAs = loaded.refusedKeptAs;
        juce::Logger::writeToLog ("The library index held " + juce::String (read.refused)
                                  + " records too large to be read; they were left out, "
                                  + (refusedKeptAs != juce::File() ? "and the index was kept as " + refusedKeptAs.getFullPathName()
                                                                   : juce::String ("and the index is kept aside before the next save")));
    }

    // Paths and the search index of the records read, worked out here and
    // not under the lock, side by side when a pool thread is free.
    loaded.records = std::move (read.records);
    loaded.index = std::make_unique<SearchIndex>();
    if (! indexLoadedRecords (loaded.records, *loaded.index, loaded.paths, stop))
        return;
    loaded.index->compact();

    const std::lock_guard<std::mutex> hold (mutex);
    if (library != nullptr)
        library->publish (std::move (loaded));
}

void Library::publish (LoadedIndex&& loaded)
{
    {
        const juce::ScopedLock sl (lock);
        if (! loaded.records.empty())
        {
            // Sounds added while the index was read follow its records,
            // unless the index knows their paths already.
            auto& records = loaded.records;
            auto& paths = loaded.paths;
            const auto loadedCount = records.size();
            for (auto& info : samples)
            {
                const auto known = paths.find (info.path);
                if (known != paths.end() && known->second < loadedCount)
                    continue;
                records.push_back (std::move (info));
                paths[records.back().path] = records.size() - 1;
            }
            samples.swap (records);
            byPath.swap (paths);
            searchIndex.swap (loaded.index);
            searchIndex->catchUp (samples);
        }
        for (const auto& [path, fav] : favouritesWhileLoading)
        {
            const auto found = byPath.find (path);
            if (found != byPath.end())
            {
                samples[found->second].fav = fav;
                searchIndex->setFavourite (found->second, fav);
            }
        }
        favouritesWhileLoading.clear();
        indexStamp = loaded.stamp;
        indexKeptAs = loaded.keptAs;
        indexWritable = (! loaded.damaged || loaded.keptAs != juce::File()) && ! loaded.linkLoop;
        indexLinkLoop = loaded.linkLoop;
        keepIndexBeforeWriting = loaded.refused > 0 && ! loaded.damaged && loaded.refusedKeptAs == juce::File();
        indexDamaged = loaded.damaged;
    }
    // Once a copy holds what the reader left out, the index is written
    // without it at once (the write follows this load on its strand), so
    // the next start does not keep another copy.
    if (loaded.refusedKeptAs != juce::File())
        saveLater();
    // Told at once, as a save that cannot be made: the window says so
    // whether or not anything is saved before it looks.
    if (loaded.linkLoop)
        noteSave (Document::index, false, linkLoopReason, false);
    finishLoading (LoadState::loaded);
}

void Library::save()
{
    const auto request = requestSave();
    std::unique_lock<std::mutex> sl (saveMutex);
    saveDone.wait (sl, [this, request] { return savesWritten >= request; });
}

void Library::saveLater() { requestSave(); }

void Library::flushSaves()
{
    std::unique_lock<std::mutex> sl (saveMutex);
    const auto request = savesAsked;
    saveDone.wait (sl, [this, request] { return savesWritten >= request; });
}

std::uint64_t Library::requestSave()
{
    std::uint64_t request = 0;
    {
        const std::lock_guard<std::mutex> sl (saveMutex);
        request = ++savesAsked;
        if (writeQueued)
            return request;
        writeQueued = true;
    }
    indexWork.post ([this] (const CancelFlag& stop) { writeSavesAsked (stop); });
    return request;
}

void Library::writeSavesAsked (const CancelFlag& stop)
{
    std::unique_lock<std::mutex> sl (saveMutex);
    for (;;)
    {
        if (savesAsked == savesWritten)
        {
            writeQueued = false; // the next request queues a new write
            return;
        }

        // Every request made so far is answered by one save that starts now.
        const auto answered = savesAsked;
        sl.unlock();
        writeIndexNow (&stop);
        sl.lock();
        savesWritten = answered;
        saveDone.notify_all();
    }
}

bool Library::writeIndexNow (const CancelFlag* stop)
{
    // Until the index is read, the records in memory are not the library.
    if (! waitUntilLoaded())
        return false;
    const auto file = indexFile();
    bool keepFirst = false;
    {
        const juce::ScopedLock sl (lock);
        if (! indexWritable)
        {
            indexWriteFailed = false; // no later try would go through
            if (indexLinkLoop)
                noteSave (Document::index, false, linkLoopReason, false);
            else
                noteSave (Document::index, false, "the damaged index could not be moved aside");
            return false;
        }
    }

    // One process writes at a time, and what another wrote since this one
    // last read or wrote the index is taken in first.
    const DocumentLock shared (indexLockFolder(), indexLockMs, stop);
    if (shared.wasBusy())
    {
        if (stop != nullptr && stop->isCancelled())
            return false;
        indexWriteFailed = true;
        noteSave (Document::index, false, busyReason);
        return false;
    }
    std::uint64_t changesTaken = 0;
    if (! mergeIndexOnDisk (file, stop, changesTaken))
        return false;
    {
        const juce::ScopedLock sl (lock);
        keepFirst = keepIndexBeforeWriting;
    }
    if (keepFirst)
    {
        // The copy the load could not make, made before the records the
        // reader left out are written over.
        if (keepDocumentCopyAside (file) == juce::File() && file.existsAsFile())
        {
            noteSave (Document::index, false, "the records it could not read could not be kept aside");
            return false;
        }
        const juce::ScopedLock sl (lock);
        keepIndexBeforeWriting = false;
    }

    // The records go to the file as they are copied, a few at a time under
    // `lock`, so other threads never wait long for it and the save holds no
    // more than a few records and a buffer, whatever the size of the
    // library. Records are only appended and only their favourite flag
    // changes in place; a change made during the save asks for another
    // save, which will carry it.
    constexpr size_t recordsPerLock = 256;
    DocumentWriter out (file);
    std::string text;
    std::vector<SampleInfo> records;
    records.reserve (recordsPerLock);
    bool any = false;
    for (size_t next = 0; ! out.failed();)
    {
        if (stop != nullptr && stop->isCancelled())
        {
            // The library is closing and its time is up: the file on disk
            // stays as it was (the destructor logs it).
            out.abandon();
            return false;
        }
        {
            const juce::ScopedLock sl (lock);
            const auto end = std::min (samples.size(), next + recordsPerLock);
            for (; next < end; ++next)
                records.push_back (samples[next]);
            if (next == 0)
                break;
        }
        if (! any)
            flatxml::beginDocument (text, indexdoc::rootTag, true);
        any = true;
        for (auto& info : records)
            if (indexdoc::keepToCaps (info))
                indexdoc::appendRecord (text, info);
        const bool last = records.size() < recordsPerLock;
        records.clear();
        if (last)
            break;
        out.write (text);
        text.clear();

        // A file the reader would refuse is not written over the one it
        // takes: what is on disk stays readable.
        if (out.bytesWritten() > (std::uint64_t) documentLimits::index.maxBytes)
        {
            out.abandon();
            indexWriteFailed = false;
            noteSave (Document::index, false, "the library is too large for its index file");
            return false;
        }
    }
    if (! any)
        flatxml::beginDocument (text, indexdoc::rootTag, false);
    flatxml::endDocument (text, indexdoc::rootTag, any);
    const bool written = out.write (text) && out.bytesWritten() <= (std::uint64_t) documentLimits::index.maxBytes
                         && out.commit();

    // A failed write leaves the records in memory as they are; the next save
    // writes them all again.
    if (! written && out.errorNumber() == 0)
    {
        indexWriteFailed = false;
        noteSave (Document::index, false, "the library is too large for its index file");
        return false;
    }
    indexWriteFailed = ! written;
    if (written)
    {
        // The changes made before the records were copied are on disk now.
        const juce::ScopedLock sl (lock);
        indexStamp = DocumentStamp::of (file);
        for (auto it = ownChanges.begin(); it != ownChanges.end();)
            it = it->second.order <= changesTaken ? ownChanges.erase (it) : std::next (it);
    }
    noteSave (Document::index, written, out.whyFailed());
    return written;
}

bool Library::mergeIndexOnDisk (const juce::File& file, const CancelFlag* stop, std::uint64_t& changesTaken)
{
    const auto now = DocumentStamp::of (file);
    {
        const juce::ScopedLock sl (lock);
        changesTaken = ownChangeCount;
        if (now == indexStamp)
            return true;
    }
    auto read = readLibraryIndex (file, stop != nullptr ? stop->word() : nullptr);
    switch (read.status)
    {
        case LibraryIndexRead::Status::stopped: return false;
        case LibraryIndexRead::Status::linkLoop: return true; // nothing to take in; the write refuses the links itself
        case LibraryIndexRead::Status::missing: break;
        case LibraryIndexRead::Status::damaged:
        {
            // As at start-up: kept under another name before this process's
            // records take its place, and never written over unread.
            const auto keptAs = moveDamagedDocumentAside (file);
            if (keptAs == juce::File())
            {
                noteSave (Document::index, false, "the damaged index could not be moved aside");
                return false;
            }
            juce::Logger::writeToLog ("The library index " + file.getFullPathName()
                                      + " was damaged when it was read again; it was kept as " + keptAs.getFullPathName());
            break;
        }
        case LibraryIndexRead::Status::read:
            if (read.refused > 0 && keepDocumentCopyAside (file) == juce::File())
            {
                noteSave (Document::index, false, "the records it could not read could not be kept aside");
                return false;
            }
            break;
    }
    const juce::ScopedLock sl (lock);
    if (read.status == LibraryIndexRead::Status::read)
        takeIn (read.records);
    indexStamp = DocumentStamp::of (file);
    return true;
}

namespace
{
// Whether two records of one path say the same, their favourite marks aside.
bool sameBesidesFavourite (const SampleInfo& a, const SampleInfo& b)
{
    return a.path == b.path && a.name == b.name && a.cat == b.cat && a.tags == b.tags && a.dur == b.dur
           && a.centroid == b.centroid && a.sub == b.sub && a.trans == b.trans && a.bpm == b.bpm && a.pitched == b.pitched
           && a.rating == b.rating && a.custom == b.custom && a.request == b.request && a.unreadable == b.unreadable;
}
} // namespace

void Library::takeIn (std::vector<SampleInfo>& onDisk)
{
    bool reindex = false;
    for (auto& theirs : onDisk)
    {
        const auto found = byPath.find (theirs.path);
        if (found == byPath.end())
        {
            auto path = theirs.path;
            samples.push_back (std::move (theirs));
            byPath[path] = samples.size() - 1;
            continue;
        }
        const auto own = ownChanges.find (theirs.path);
        if (own != ownChanges.end() && own->second.whole)
            continue;
        auto& mine = samples[found->second];
        if (own != ownChanges.end())
            theirs.fav = mine.fav;
        if (! sameBesidesFavourite (mine, theirs))
        {
            mine = std::move (theirs);
            reindex = true;
        }
        else if (mine.fav != theirs.fav)
        {
            mine.fav = theirs.fav;
            searchIndex->setFavourite (found->second, mine.fav);
        }
    }
    // Records replaced are worked out again, as after a scan that replaced
    // some; new ones are appended.
    if (reindex)
        searchIndex->clear();
    searchIndex->catchUp (samples);
}

void Library::noteOwnChange (const juce::String& path, bool whole)
{
    auto& change = ownChanges[path];
    change.order = ++ownChangeCount;
    change.whole = change.whole || whole;
}

void Library::writeUnsavedAtClose()
{
    juce::String settingsWhy;
    {
        const std::lock_guard<std::mutex> sl (reportMutex);
        settingsWhy = settingsUnsaved;
    }
    // The settings are small: written here, on the closing thread (the
    // message thread, which `config` belongs to).
    if (settingsWhy.isNotEmpty() && ! saveConfig())
        juce::Logger::writeToLog ("The library closed with its settings unsaved (" + configFile().getFullPathName() + ")");

    if (! indexWriteFailed.load() || ! isLoaded())
        return;
    const auto request = requestSave();
    bool finished = false;
    {
        std::unique_lock<std::mutex> sl (saveMutex);
        finished = saveDone.wait_for (sl, std::chrono::milliseconds (closeSaveMs),
                                      [this, request] { return savesWritten >= request; });
    }
    if (! finished)
    {
        // The writer gives up at its next few records; the index on disk
        // stays as it was.
        indexWork.cancelAndWait();
        juce::Logger::writeToLog ("The library closed with its index unsaved: writing it took longer than "
                                  + juce::String (closeSaveMs / 1000) + " s (" + indexFile().getFullPathName() + ")");
    }
    else if (indexWriteFailed.load())
    {
        juce::Logger::writeToLog ("The library closed with its index unsaved (" + indexFile().getFullPathName() + ")");
    }
}

bool Library::saveConfig()
{
    const std::lock_guard<std::mutex> writing (configWriteMutex);
    // Other processes holding the library write this file too: one at a
    // time, each starting from the file as it is then.
    const DocumentLock shared (configLockFolder(), configLockMs);
    if (shared.wasBusy())
    {
        noteSave (Document::settings, false, busyReason);
        return false;
    }

    // Other parts of the program keep their own keys in this file and write
    // it themselves. Start from the file as it is now, so that their latest
    // values survive, and put the library's own keys (and any key the file
    // has lost since it was read) over it.
    bool damagedNow = false;
    auto merged = readConfigObject (damagedNow);
    if (damagedNow && ! keepDamagedConfig())
    {
        // Never written over: what it holds could not be kept.
        noteSave (Document::settings, false, "the damaged settings file could not be moved aside");
        return false;
    }
    auto* target = merged.getDynamicObject();
    // The scan folders the file holds now; a file without the list (missing,
    // damaged, new) counts as the one this process last read or wrote.
    juce::StringArray dirsOnDisk = dirsSaved;
    if (const auto* list = target->getProperty ("dirs").getArray())
    {
        dirsOnDisk.clear();
        for (const auto& dir : *list)
            dirsOnDisk.add (dir.toString());
    }
    const auto ownDirs = scanDirs();
    const bool hasOwnDirs = config.getDynamicObject() != nullptr && config.getDynamicObject()->hasProperty ("dirs");
    if (auto* own = config.getDynamicObject())
        for (const auto& entry : own->getProperties())
            if (isLibraryKey (entry.name) || ! target->hasProperty (entry.name))
                target->setProperty (entry.name, entry.value);
    // The folders: this process's list in its order, less those another
    // process took out since this one last read or wrote the file, then
    // those another process added that this one did not take out. The
    // instrument only ever sets the onboarding flag, so the flag another
    // process set stays, unless this one read a file saying false before.
    auto dirs = dirsOnDisk;
    if (hasOwnDirs)
    {
        dirs.clear();
        for (const auto& dir : ownDirs)
            if (dirsOnDisk.contains (dir) || ! dirsSaved.contains (dir))
                dirs.add (dir);
        for (const auto& dir : dirsOnDisk)
            if (! ownDirs.contains (dir) && ! dirsSaved.contains (dir))
                dirs.add (dir);
        if (dirs != ownDirs)
        {
            juce::Array<juce::var> list;
            for (const auto& dir : dirs)
                list.add (dir);
            target->setProperty ("dirs", list);
        }
    }
    dirsSaved = dirsOnDisk;

    config = merged;
    // The file may hold The Vexa's client token.
    DocumentWriter out (configFile(), true);
    const bool written = out.write (configText (config)) && out.commit();
    if (written)
        dirsSaved = dirs;
    noteSave (Document::settings, written, out.whyFailed());
    return written;
}

void Library::noteSave (Document which, bool ok, const juce::String& why, bool retried)
{
    const bool index = which == Document::index;
    juce::String report;
    {
        const std::lock_guard<std::mutex> sl (reportMutex);
        auto& unsaved = index ? indexUnsaved : settingsUnsaved;
        if (ok)
        {
            if (unsaved.isEmpty())
                return;
            unsaved.clear();
            report = index ? "Library saved again" : "Settings saved again";
        }
        else
        {
            const auto next = ! retried ? juce::String (". It is not written until they are mended and the instrument is opened again")
                              : index ? juce::String (". It is saved again with the next change")
                                      : juce::String (". They are saved again with the next change");
            unsaved = (index ? "Library not saved: " : "Settings not saved: ") + why + next;
            report = unsaved;
        }
        lastReport = report;
        ++saveReports;
    }
    juce::Logger::writeToLog (report + " (" + (index ? indexFile() : configFile()).getFullPathName() + ")");
}

juce::String Library::saveReport() const
{
    const std::lock_guard<std::mutex> sl (reportMutex);
    return lastReport;
}

juce::String Library::unsavedReport() const
{
    const std::lock_guard<std::mutex> sl (reportMutex);
    return indexUnsaved.isNotEmpty() ? indexUnsaved : settingsUnsaved;
}

bool Library::keepDamagedConfig()
{
    const auto file = configFile();
    const auto aside = moveDamagedDocumentAside (file);
    if (aside == juce::File() && (file.existsAsFile() || file.isSymbolicLink() || file.exists()))
    {
        juce::Logger::writeToLog ("The damaged settings file " + file.getFullPathName() + " could not be moved aside");
        return false;
    }
    if (aside != juce::File())
        juce::Logger::writeToLog ("The damaged settings file was kept as " + aside.getFullPathName());
    configDamaged = false;
    return true;
}

juce::StringArray Library::scanDirs() const
{
    juce::StringArray dirs;
    if (auto* object = config.getDynamicObject())
        if (const auto* list = object->getProperty ("dirs").getArray())
            for (const auto& entry : *list)
                dirs.add (entry.toString());
    return dirs;
}

bool Library::setScanDirs (const juce::StringArray& dirs)
{
    if (config.getDynamicObject() == nullptr)
        config = juce::var (new juce::DynamicObject());

    juce::Array<juce::var> list;
    for (const auto& dir : dirs)
        list.add (dir);
    config.getDynamicObject()->setProperty ("dirs", list);
    return saveConfig();
}

bool Library::setOnboarded (bool)
{
    if (config.getDynamicObject() == nullptr)
        config = juce::var (new juce::DynamicObject());

    config.getDynamicObject()->setProperty ("onboarded", true);
    return saveConfig();
}

void Library::setFavorite (const juce::String& path, bool fav)
{
    {
        const juce::ScopedLock sl (lock);
        const auto found = byPath.find (path);
        if (found != byPath.end())
        {
            samples[found->second].fav = fav;
            searchIndex->setFavourite (found->second, fav);
            noteOwnChange (path, false);
        }
        else if (! isLoaded())
        {
            favouritesWhileLoading[path] = fav;
            noteOwnChange (path, false);
        }
    }
    saveLater();
}

bool Library::addRecord (SampleInfo info)
{
    if (! indexdoc::keepToCaps (info))
        return false;
    const juce::ScopedLock sl (lock);
    if (byPath.find (info.path) != byPath.end())
        return false;
    auto path = info.path;
    samples.push_back (std::move (info));
    byPath[path] = samples.size() - 1;
    searchIndex->catchUp (samples);
    noteOwnChange (path, true);
    return true;
}

int Library::listedCount() const
{
    int n = 0;
    for (const auto& s : samples)
        n += s.isListed() ? 1 : 0;
    return n;
}

void Library::addCustom (const SampleInfo& info)
{
    auto made = info;
    made.cat = "Customs";
    made.custom = true;
    addRecord (std::move (made));
    saveLater();
}
} // namespace bk
