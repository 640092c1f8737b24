#include "library/Library.h"
#include "library/IndexDocument.h"
#include "library/LibraryIndexReader.h"
#include "library/SearchIndex.h"

#include "base/BoundedParse.h"
#include "base/LargePages.h"
#include "base/PathOutput.h"
#include "base/Paths.h"
#include "model/Documents.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace bk
{
namespace
{
const char* const categoryNames[] = { "Kick", "Snare", "Clap",  "Hat",  "Tom",   "Perc", "808/Bass", "Loop/Sample", "Fills",
                                      "Vocal", "Horn", "String", "Synth", "Keys", "FX", "Misc", "Customs" };

} // namespace

const juce::StringArray Library::kCategories (categoryNames, (int) (sizeof (categoryNames) / sizeof (categoryNames[0])));

namespace
{
// The note of a scan the close cut short: a small JSON object with the
// folders it scanned and how far it got. A note that cannot be read is no
// note.
std::optional<Library::UnfinishedScan> readUnfinishedScan (const juce::File& file)
{
    // Read as every document is: a device or a pipe is no note.
    const auto text = loadTextFile (file, 1024 * 1024);
    if (text.isEmpty())
        return std::nullopt;
    const auto parsed = juce::JSON::parse (text);
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;
    const auto* dirs = object->getProperty ("dirs").getArray();
    if (dirs == nullptr)
        return std::nullopt;
    Library::UnfinishedScan scan;
    for (const auto& dir : *dirs)
        if (dir.isString())
            scan.dirs.add (dir.toString());
    const auto count = [object] (const char* key)
    {
        const auto v = object->getProperty (key);
        return v.isInt() || v.isInt64() || v.isDouble() ? juce::jmax (0, (int) v) : 0;
    };
    scan.total = count ("total");
    scan.done = juce::jmin (count ("done"), scan.total);
    return scan;
}

bool writeUnfinishedScan (const juce::File& file, const Library::UnfinishedScan& scan)
{
    auto* object = new juce::DynamicObject();
    juce::Array<juce::var> dirs;
    for (const auto& dir : scan.dirs)
        dirs.add (dir);
    object->setProperty ("dirs", dirs);
    object->setProperty ("done", scan.done);
    object->setProperty ("total", scan.total);
    const auto text = juce::JSON::toString (juce::var (object)).replace ("\n", "\r\n");
    const auto bytes = text.toRawUTF8();
    return writeBytesAt (file, bytes, std::strlen (bytes)) == 0;
}
} // namespace

// What the load job hands to the library: the records read, their paths and
// their search index, and what became of a damaged document.
struct Library::LoadedIndex
{
    SampleList records;
    PathMap paths;
    std::vector<std::uint32_t> shadowed; // records of a path held twice that `paths` does not lead to
    std::unique_ptr<SearchIndex> index;
    bool damaged = false;
    juce::File keptAs;
    // The index is a device or a pipe: nothing of a document to keep, and
    // saves go into it.
    bool notAFile = false;
    // The index is a link whose links lead in a circle.
    bool linkLoop = false;
    // What other processes kept beside the index (see LibrarySaves).
    std::vector<unsaved::IndexChanges> kept;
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

    explicit PathMapping (const SampleList& r) : records (r)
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
    // up to `helpers` pool threads, then fills `paths`, and `shadowed` with
    // the records of a path held twice that it does not lead to (ascending).
    // Looks at `stop` between steps of a few milliseconds; false when it was
    // set.
    bool finish (Library::PathMap& paths, std::vector<std::uint32_t>& shadowed, const std::atomic<bool>& stop,
                 int helpers)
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
            {
                shadowed.push_back (order[k]);
                continue;
            }
            paths.emplace_hint (paths.end(), records[order[k]].path, order[k]);
        }
        std::sort (shadowed.begin(), shadowed.end());
        return true;
    }

private:
    // UTF-8 bytes compare in the order of their code points, the map's own
    // order (PathOrder); equal paths stay in record order.
    struct Before
    {
        const SampleList& records;
        bool operator() (std::uint32_t a, std::uint32_t b) const
        {
            const int c = std::strcmp (records[a].path.toRawUTF8(), records[b].path.toRawUTF8());
            return c != 0 ? c < 0 : a < b;
        }
    };

    const SampleList& records;
    std::vector<std::uint32_t> order;
};

// The search index and the path map of the records read, worked out side by
// side on the pool: the index in parts (appended in order, which gives the
// index one pass would), the paths sorted in pieces. False when `stop` was
// set.
bool indexLoadedRecords (const SampleList& records, SearchIndex& index, Library::PathMap& paths,
                         std::vector<std::uint32_t>& shadowed, const std::atomic<bool>& stop)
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
            else if (! mapping.finish (paths, shadowed, stop, (int) threads - 2))
                stopped = true;
        }
    });
    return ! stopped && ! stop;
}
} // namespace

Library::Library()
    : indexLoad (std::make_shared<IndexLoad> (*this)),
      searchIndex (std::make_unique<SearchIndex>()),
      saves (std::make_unique<LibrarySaves> (*this))
{
    // Changes other processes kept beside the settings go into the file now
    // (or, when another process holds it, as soon as it lets go).
    if (saves->readConfig())
        saves->saveConfig();
    unfinished = readUnfinishedScan (unfinishedScanFile());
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
    // A scan cut short here keeps what it analysed: its records go with the
    // saves of the close, and the next start says it did not finish.
    if (scan != nullptr)
    {
        scan->stop();
        if (scan->wasCutShort())
            keepCutShortScan (*scan);
        scan.reset();
    }

    // The saves asked for so far are written (for a while), one that failed
    // before is tried once more, and what is left is kept beside the
    // documents; then nothing more runs.
    saves->close();

    // A million records take a while to free: that happens on the pool, not
    // on the thread that lets the library go (the host's).
    struct Records
    {
        SampleList samples;
        PathMap byPath;
        std::unique_ptr<SearchIndex> searchIndex;
    };
    auto records = std::make_shared<Records>();
    records->samples.swap (samples);
    records->byPath.swap (byPath);
    records->searchIndex.swap (searchIndex);
    WorkerPool::background().post ([records = std::move (records)] (const CancelFlag&) mutable { records.reset(); });
}

juce::StringArray Library::linkLoopFiles() const
{
    juce::StringArray files;
    if (configLinkLoop)
        files.add (LibrarySaves::configFile().getFullPathName());
    if (indexLinkLoop)
        files.add (LibrarySaves::indexFile().getFullPathName());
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
    {
        // Only while the library that asked lives: once it is gone, another
        // may be starting, or a file of the documents may be being put in
        // place by hand.
        const std::lock_guard<std::mutex> hold (mutex);
        if (library == nullptr)
            return;
        LibrarySaves::removeWhatCutOffSavesLeft();
    }

    const auto file = LibrarySaves::indexFile();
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
    if (read.status == LibraryIndexRead::Status::notAFile)
        juce::Logger::writeToLog ("The library index " + file.getFullPathName() + " is " + whatIsThere (file)
                                  + " and was not read; saves go into it");
    if (loaded.damaged)
    {
        // Kept under another name before anything can be written over it,
        // and only while the library that asked still lives: a library made
        // after it may be reading a new index of the same name.
        const std::lock_guard<std::mutex> hold (mutex);
        if (library == nullptr)
            return;
        loaded.notAFile = isNeitherFileNorFolder (file);
        loaded.keptAs = moveDamagedDocumentAside (file);
        stamp = DocumentStamp::of (file);
        juce::Logger::writeToLog ("The library index " + file.getFullPathName() + " is damaged and was not read; "
                                  + (loaded.keptAs != juce::File() ? "it was kept as " + loaded.keptAs.getFullPathName()
                                     : loaded.notAFile ? "it is now " + whatIsThere (file) + ", which saves go into"
                                                       : juce::String ("it could not be moved aside and will not be written")));
    }
    // What other processes kept beside the index while they could not take
    // its lock: taken in with the records, and into the index by the save
    // that follows. A damaged one is kept aside, as a damaged index is.
    juce::Array<juce::File> damagedKept;
    loaded.kept = LibrarySaves::readKeptBesideIndex (&stop, damagedKept);
    if (stop)
        return;
    if (! damagedKept.isEmpty())
    {
        const std::lock_guard<std::mutex> hold (mutex);
        if (library == nullptr)
            return;
        for (const auto& damaged : damagedKept)
            unsaved::keepDamagedAside (damaged);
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
    if (! indexLoadedRecords (loaded.records, *loaded.index, loaded.paths, loaded.shadowed, stop))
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
            shadowed.swap (loaded.shadowed);
            searchIndex.swap (loaded.index);
            searchIndex->catchUp (samples);
        }
        for (const auto& [path, mark] : favouritesWhileLoading)
        {
            const auto found = byPath.find (path);
            if (found != byPath.end())
            {
                samples[found->second].fav = mark.fav;
                samples[found->second].changed = mark.at;
                searchIndex->setFavourite (found->second, mark.fav);
            }
        }
        favouritesWhileLoading.clear();
        saves->takeInKept (loaded.kept);
        indexKeptAs = loaded.keptAs;
        saves->indexRead (loaded.stamp,
                          (! loaded.damaged || loaded.keptAs != juce::File() || loaded.notAFile) && ! loaded.linkLoop,
                          loaded.refused > 0 && ! loaded.damaged && loaded.refusedKeptAs == juce::File());
        indexLinkLoop = loaded.linkLoop;
        indexDamaged = loaded.damaged;
    }
    // Once a copy holds what the reader left out, the index is written
    // without it at once (the write follows this load on its strand), so
    // the next start does not keep another copy; so is what other
    // processes kept beside it, which then goes.
    if (loaded.refusedKeptAs != juce::File() || ! loaded.kept.empty())
        saveLater();
    // Told at once, as a save that cannot be made: the window says so
    // whether or not anything is saved before it looks.
    if (loaded.linkLoop)
        saves->noteSave (LibrarySaves::Document::index, false, LibrarySaves::linkLoopReason, false);
    finishLoading (LoadState::loaded);
}

void Library::save() { saves->waitForSave (saves->requestSave()); }

void Library::saveLater() { saves->requestSave(); }

void Library::flushSaves() { saves->flushSaves(); }

bool Library::saveConfig() { return saves->saveConfig(); }

juce::String Library::saveReport() const { return saves->saveReport(); }

juce::String Library::unsavedReport() const { return saves->unsavedReport(); }

int Library::takenInCount() const noexcept { return saves->takenInCount(); }

int Library::changeCount() const noexcept
{
    return recordsAdded.load() + saves->takenInCount();
}

juce::File Library::unfinishedScanFile()
{
    return LibrarySaves::indexFile().getSiblingFile ("unfinished scan.json");
}

std::optional<Library::UnfinishedScan> Library::unfinishedScan() const
{
    const std::lock_guard<std::mutex> hold (unfinishedMutex);
    return unfinished;
}

void Library::keepCutShortScan (const Scan& cut)
{
    // What the scan filed is this process's own change like any other: the
    // close writes it, or keeps it beside the index while another process
    // holds that.
    if (cut.filedCount() > 0 && isLoaded())
        saves->requestSave();

    UnfinishedScan kept { cut.dirs, cut.handledCount(), cut.listedFileCount() };
    const std::lock_guard<std::mutex> hold (unfinishedMutex);
    // Folders an earlier cut-short scan left and this one did not cover stay
    // to be scanned.
    if (const auto before = readUnfinishedScan (unfinishedScanFile()))
        for (const auto& dir : before->dirs)
            kept.dirs.addIfNotAlreadyThere (dir);
    unfinished = kept;
    ++unfinishedVersion;
    if (! writeUnfinishedScan (unfinishedScanFile(), kept))
        juce::Logger::writeToLog ("The library closed during a scan and could not note it in "
                                  + unfinishedScanFile().getFullPathName());
}

void Library::scanCompleted (const juce::StringArray& dirs)
{
    const std::lock_guard<std::mutex> hold (unfinishedMutex);
    // Another process may have noted one since this one started.
    const auto file = unfinishedScanFile();
    const auto onDisk = readUnfinishedScan (file);
    const auto covered = [&dirs] (const std::optional<UnfinishedScan>& u)
    {
        if (! u.has_value())
            return true;
        for (const auto& dir : u->dirs)
            if (! dirs.contains (dir))
                return false;
        return true;
    };
    if (onDisk.has_value() && covered (onDisk))
        file.deleteFile();
    if (unfinished.has_value() && covered (unfinished))
    {
        unfinished.reset();
        ++unfinishedVersion;
    }
}

std::int64_t Library::noteOwnChange (const juce::String& path, bool whole)
{
    return saves->noteOwnChange (path, whole);
}

juce::StringArray Library::scanDirs() const
{
    if (auto* object = config.getDynamicObject())
        return unsaved::listIn (object->getProperty ("dirs")).value_or (juce::StringArray());
    return {};
}

bool Library::setScanDirs (const juce::StringArray& dirs)
{
    if (config.getDynamicObject() == nullptr)
        config = juce::var (new juce::DynamicObject());

    saves->noteDirsChange (scanDirs(), dirs);
    config.getDynamicObject()->setProperty ("dirs", unsaved::listOf (dirs));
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
            samples[found->second].changed = noteOwnChange (path, false);
            searchIndex->setFavourite (found->second, fav);
        }
        else if (! isLoaded())
        {
            favouritesWhileLoading[path] = { fav, noteOwnChange (path, false) };
        }
    }
    saveLater();
}

bool Library::addRecord (SampleInfo info)
{
    if (! indexdoc::keepToCaps (info))
        return false;
    const juce::ScopedLock sl (lock);
    // One walk down the map finds whether the path is known and where it
    // goes: an add costs a few look-ups whatever the size of the library.
    const auto place = byPath.lower_bound (info.path);
    if (place != byPath.end() && place->first == info.path)
        return false;
    auto path = info.path;
    samples.push_back (std::move (info));
    byPath.emplace_hint (place, path, samples.size() - 1);
    searchIndex->catchUp (samples);
    saves->noteOwnAdd (samples.size() - 1, path);
    ++recordsAdded;
    return true;
}

int Library::listedCount() const
{
    int n = 0;
    for (const auto& s : samples)
        n += s.isListed() ? 1 : 0;
    return n;
}

juce::File Library::customsFolder()
{
    return appDataDir().getChildFile ("Customs");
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
