#include "library/LibrarySaves.h"

#include "library/IndexDocument.h"
#include "library/Library.h"
#include "library/LibraryIndexReader.h"
#include "library/SearchIndex.h"

#include "base/BoundedParse.h"
#include "base/Paths.h"
#include "model/Documents.h"

#include <algorithm>
#include <chrono>

namespace bk
{
namespace
{
// Whether two records of one path say the same, their favourite marks aside.
bool sameBesidesFavourite (const SampleInfo& a, const SampleInfo& b)
{
    return a.path == b.path && a.name == b.name && a.cat == b.cat && a.tags == b.tags && a.dur == b.dur
           && a.centroid == b.centroid && a.sub == b.sub && a.trans == b.trans && a.bpm == b.bpm
           && a.pitched == b.pitched && a.rating == b.rating && a.custom == b.custom && a.request == b.request
           && a.unreadable == b.unreadable;
}
} // namespace

juce::File LibrarySaves::indexFile()
{
    auto folder = appDataDir().getChildFile ("Library");
    folder.createDirectory();
    return folder.getChildFile ("index.xml");
}

juce::File LibrarySaves::configFile()
{
    return appDataDir().getChildFile ("config.json");
}

juce::File LibrarySaves::bytesOf (const juce::File& document)
{
    const auto target = writeTarget (document);
    return target != juce::File() && ! isNeitherFileNorFolder (target) ? target : document;
}

juce::File LibrarySaves::lockFolderOf (const juce::File& document)
{
    return bytesOf (document).getParentDirectory();
}

LibrarySaves::LibrarySaves (Library& owner) : library (owner) {}

LibrarySaves::~LibrarySaves() = default;

// ---------------------------------------------------------------------------
// The index
// ---------------------------------------------------------------------------
std::uint64_t LibrarySaves::requestSave()
{
    std::uint64_t request = 0;
    {
        const std::lock_guard<std::mutex> sl (saveMutex);
        askedChanges = std::max (askedChanges.load(), ownChangeCount.load());
        request = ++savesAsked;
        if (writeQueued)
            return request;
        writeQueued = true;
    }
    indexWork.post ([this] (const CancelFlag& stop) { writeSavesAsked (stop); });
    return request;
}

void LibrarySaves::waitForSave (std::uint64_t request)
{
    std::unique_lock<std::mutex> sl (saveMutex);
    saveDone.wait (sl, [this, request] { return savesWritten >= request; });
}

void LibrarySaves::flushSaves()
{
    std::uint64_t request = 0;
    {
        const std::lock_guard<std::mutex> sl (saveMutex);
        request = savesAsked;
    }
    waitForSave (request);
}

void LibrarySaves::answer (std::uint64_t upTo)
{
    {
        const std::lock_guard<std::mutex> sl (saveMutex);
        savesWritten = std::max (savesWritten, upTo);
    }
    saveDone.notify_all();
}

void LibrarySaves::writeSavesAsked (const CancelFlag& stop)
{
    std::unique_lock<std::mutex> sl (saveMutex);
    for (;;)
    {
        if (savesAsked <= savesWritten)
        {
            writeQueued = false; // the next request queues a new write
            return;
        }

        // Every request made so far is answered by one save that starts now.
        const auto answered = savesAsked;
        sl.unlock();
        writeIndexNow (&stop);
        sl.lock();
        savesWritten = std::max (savesWritten, answered);
        savesTried = std::max (savesTried, answered);
        saveDone.notify_all();
    }
}

bool LibrarySaves::takeIndexLock (const juce::File& file, std::optional<DocumentLock>& shared, const CancelFlag* stop)
{
    const auto folder = lockFolderOf (file);
    const auto since = juce::Time::getMillisecondCounterHiRes();
    shared.emplace (folder, keepAfterMs, stop);
    bool told = false;
    while (shared->wasBusy())
    {
        if (stop != nullptr && stop->isCancelled())
            return false;
        // Another process holds the index (a save of its own, or it stopped
        // in the middle of one): what this one changed is kept beside the
        // index meanwhile, again whenever it grew, and the save waits on.
        // The window hears of it once the wait is long enough to notice;
        // saves that only queue behind each other tell nothing.
        juce::String why;
        const bool kept = keepOwnChangesBeside (file, why);
        if (! kept)
            noteSave (Document::index, false,
                      juce::String (busyReason) + ", and what changed could not be kept beside it: " + why);
        else if (! told && juce::Time::getMillisecondCounterHiRes() - since >= tellWaitingAfterMs)
        {
            noteWaiting (Document::index);
            told = true;
        }
        shared.reset();
        shared.emplace (folder, lookAgainMs, stop);
    }
    return true;
}

bool LibrarySaves::keepOwnChangesBeside (const juce::File& file, juce::String& why)
{
    std::uint64_t asked = 0, count = 0;
    {
        const std::lock_guard<std::mutex> sl (saveMutex);
        asked = savesAsked;
    }
    std::vector<SampleInfo> records;
    std::vector<std::pair<juce::String, bool>> favourites;
    std::map<juce::String, std::int64_t> made;
    size_t addsFrom = 0, addsTo = 0;
    {
        const juce::ScopedLock sl (library.lock);
        count = ownChangeCount;
        addsFrom = ownAddsFrom;
        addsTo = ownAdds.size();
        if (! ownChangesUpTo (count) || count == ownChangesKept)
            count = 0; // nothing new to keep
        else
        {
            for (const auto& [path, change] : ownChanges)
            {
                made[path] = change.made;
                if (const auto found = library.byPath.find (path); found != library.byPath.end())
                {
                    const auto& info = library.samples[found->second];
                    if (change.whole || ownAddOf (found->second) != nullptr)
                        records.push_back (info);
                    else
                        favourites.emplace_back (path, info.fav);
                }
                else if (const auto mark = library.favouritesWhileLoading.find (path);
                         mark != library.favouritesWhileLoading.end())
                    favourites.emplace_back (path, mark->second.fav);
            }
        }
    }
    // The records this process added, a few at a time under `lock` (a scan
    // may have added a great many).
    for (auto from = addsFrom; count > 0 && from < addsTo;)
    {
        const juce::ScopedLock sl (library.lock);
        for (const auto to = std::min (addsTo, from + 256); from < to && from < ownAdds.size(); ++from)
        {
            const auto& add = ownAdds[from];
            if (! add.live || add.index >= library.samples.size())
                continue;
            const auto& info = library.samples[add.index];
            auto& when = made[info.path];
            if (when == 0)
                records.push_back (info); // a record starred too is there already
            when = std::max (when, add.made);
        }
    }
    if (count > 0)
    {
        const auto document = bytesOf (file);
        const auto number = ++keptNumber;
        if (! unsaved::writeIndexChanges (unsaved::fileFor (document, writerId, number), records, favourites, why,
                                          made))
            return false;
        // Its older files hold less.
        for (const auto& kept : unsaved::listBeside (document))
            if (kept.writer == writerId && kept.number < number)
                kept.file.deleteFile();
        const juce::ScopedLock sl (library.lock);
        ownChangesKept = std::max (ownChangesKept, count);
        ownKeptNumber = number;
        ownKeptCount = count;
    }
    // The saves asked for so far have nothing more to wait for: their changes
    // are on disk beside the index, and go into it with the next save or
    // start of any instance.
    answer (asked);
    return true;
}

bool LibrarySaves::writeIndexNow (const CancelFlag* stop)
{
    // Until the index is read, the records in memory are not the library.
    if (! library.waitUntilLoaded())
        return false;
    const auto file = indexFile();
    bool keepFirst = false;
    {
        const juce::ScopedLock sl (library.lock);
        if (! indexWritable)
        {
            indexWriteFailed = false; // no later try would go through
            if (library.indexLinkLoop)
                noteSave (Document::index, false, linkLoopReason, false);
            else
                noteSave (Document::index, false, "the damaged index could not be moved aside");
            return false;
        }
    }

    // One process writes at a time, and what another wrote since this one
    // last read or wrote the index, or kept beside it, is taken in first.
    std::optional<DocumentLock> shared;
    if (! takeIndexLock (file, shared, stop))
        return false;
    std::uint64_t changesTaken = 0;
    std::vector<juce::File> keptTaken;
    if (! mergeIndexOnDisk (file, stop, changesTaken, keptTaken))
        return false;
    {
        const juce::ScopedLock sl (library.lock);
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
        const juce::ScopedLock sl (library.lock);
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
            // stays as it was, and what this process changed is kept
            // beside it.
            out.abandon();
            return false;
        }
        {
            const juce::ScopedLock sl (library.lock);
            const auto end = std::min (library.samples.size(), next + recordsPerLock);
            for (; next < end; ++next)
                records.push_back (library.samples[next]);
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
    const bool written =
        out.write (text) && out.bytesWritten() <= (std::uint64_t) documentLimits::index.maxBytes && out.commit();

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
        // The changes made before the records were copied are on disk now,
        // and so is what was taken in from beside the index, and what this
        // library kept there before.
        {
            const juce::ScopedLock sl (library.lock);
            indexStamp = DocumentStamp::of (file);
            forgetOwnChangesUpTo (changesTaken);
            ownKeptNumber = 0;
        }
        for (const auto& taken : keptTaken)
            taken.deleteFile();
        for (const auto& kept : unsaved::listBeside (bytesOf (file)))
            if (kept.writer == writerId)
                kept.file.deleteFile();
    }
    noteSave (Document::index, written, out.whyFailed());
    return written;
}

bool LibrarySaves::mergeIndexOnDisk (const juce::File& file, const CancelFlag* stop, std::uint64_t& changesTaken,
                                     std::vector<juce::File>& keptTaken)
{
    const auto now = DocumentStamp::of (file);
    bool changedOnDisk = false;
    {
        const juce::ScopedLock sl (library.lock);
        forgetChangesOthersTookIn (file);
        changesTaken = ownChangeCount;
        changedOnDisk = now != indexStamp;
    }
    if (changedOnDisk)
    {
        auto read = readLibraryIndex (file, stop != nullptr ? stop->word() : nullptr);
        switch (read.status)
        {
            case LibraryIndexRead::Status::stopped:
                return false;
            case LibraryIndexRead::Status::linkLoop:
                return true; // nothing to take in; the write refuses the links itself
            case LibraryIndexRead::Status::missing:
            case LibraryIndexRead::Status::notAFile:
                break;
            case LibraryIndexRead::Status::damaged:
            {
                // As at start-up: kept under another name before this process's
                // records take its place, and never written over unread. A
                // device or a pipe holds nothing to keep.
                if (isNeitherFileNorFolder (file))
                    break;
                const auto keptAs = moveDamagedDocumentAside (file);
                if (keptAs == juce::File())
                {
                    noteSave (Document::index, false, "the damaged index could not be moved aside");
                    return false;
                }
                juce::Logger::writeToLog ("The library index " + file.getFullPathName()
                                          + " was damaged when it was read again; it was kept as "
                                          + keptAs.getFullPathName());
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
        if (read.status == LibraryIndexRead::Status::read && ! takeIn (read.records, stop))
            return false;
        const juce::ScopedLock sl (library.lock);
        indexStamp = DocumentStamp::of (file);
    }

    // What other processes kept beside the index while they could not take
    // its lock, each writer's newest (it holds all its writer kept), all
    // taken in together: the changes go on in the order they were made,
    // whichever file holds them (the start took the same files in so, and
    // this gives what it showed).
    const auto byWriter = unsaved::newestOfEachWriter (unsaved::listBeside (bytesOf (file)), writerId);
    std::vector<unsaved::IndexChanges> all;
    for (const auto& kept : byWriter.newest)
    {
        auto changes = unsaved::readIndexChanges (kept.file, stop != nullptr ? stop->word() : nullptr);
        if (changes.status == unsaved::IndexChanges::Status::stopped)
            return false;
        if (changes.status == unsaved::IndexChanges::Status::missing)
            continue; // taken in by another process meanwhile
        if (changes.status == unsaved::IndexChanges::Status::damaged)
        {
            // Kept under another name, as a damaged index is; the writer's
            // older files are taken in next time.
            unsaved::keepDamagedAside (kept.file);
            continue;
        }
        all.push_back (std::move (changes));
        keptTaken.push_back (kept.file);
        for (const auto& older : byWriter.older)
            if (older.writer == kept.writer)
                keptTaken.push_back (older.file);
    }
    if (! all.empty())
    {
        const juce::ScopedLock sl (library.lock);
        takeInKept (all);
    }
    return true;
}

void LibrarySaves::forgetChangesOthersTookIn (const juce::File& file)
{
    if (ownKeptNumber == 0 || unsaved::fileFor (bytesOf (file), writerId, ownKeptNumber).existsAsFile())
        return;
    forgetOwnChangesUpTo (ownKeptCount);
    ownKeptNumber = 0;
}

LibrarySaves::OwnAdd* LibrarySaves::ownAddOf (size_t index)
{
    const auto from = ownAdds.begin() + (std::ptrdiff_t) ownAddsFrom;
    const auto found =
        std::lower_bound (from, ownAdds.end(), index, [] (const OwnAdd& add, size_t i) { return add.index < i; });
    return found != ownAdds.end() && found->index == index && found->live ? &*found : nullptr;
}

void LibrarySaves::forgetOwnChangesUpTo (std::uint64_t order)
{
    for (auto it = ownChanges.begin(); it != ownChanges.end();)
        it = it->second.order <= order ? ownChanges.erase (it) : std::next (it);
    while (ownAddsFrom < ownAdds.size() && ownAdds[ownAddsFrom].order <= order)
        ++ownAddsFrom;
    if (ownAddsFrom == ownAdds.size())
    {
        ownAdds.clear();
        ownAddsFrom = 0;
    }
}

bool LibrarySaves::ownChangesUpTo (std::uint64_t order) const
{
    for (const auto& [path, change] : ownChanges)
        if (change.order <= order)
            return true;
    for (auto k = ownAddsFrom; k < ownAdds.size() && ownAdds[k].order <= order; ++k)
        if (ownAdds[k].live)
            return true;
    return false;
}

bool LibrarySaves::takeInRecord (SampleInfo& theirs, size_t place, const Theirs& how)
{
    auto& samples = library.samples;
    auto& byPath = library.byPath;
    // Where `place` holds the record of that path it is the one (unless the
    // path is held twice there and `byPath` leads to a later one); else the
    // map says.
    size_t at = place;
    if (at >= samples.size() || samples[at].path != theirs.path
        || std::binary_search (library.shadowed.begin(), library.shadowed.end(), (std::uint32_t) at))
    {
        const auto found = byPath.find (theirs.path);
        if (found == byPath.end())
        {
            auto path = theirs.path;
            samples.push_back (std::move (theirs));
            byPath[path] = samples.size() - 1;
            return true;
        }
        at = found->second;
    }

    auto& mine = samples[at];
    const auto own = ownChanges.find (theirs.path);
    auto* const added = ownAddOf (at);
    const bool ownBody = (own != ownChanges.end() && own->second.whole) || added != nullptr;
    const bool ownMark = own != ownChanges.end() && own->second.mark;
    const auto ownBodyMade = std::max (own != ownChanges.end() && own->second.whole ? own->second.made : 0,
                                       added != nullptr ? added->made : 0);
    const auto theirMarkMade = how.fromIndex ? theirs.changed : how.markMade;

    // The body: this process's unsaved one stays unless theirs was made
    // later (an index's body has no time: it never goes over it).
    const bool takeBody = ! how.markOnly && (! ownBody || (! how.fromIndex && how.bodyMade > ownBodyMade));
    if (takeBody && added != nullptr)
        added->live = false;
    // The mark: a mark this process set and has not saved goes only under
    // one set later. Otherwise the index's version is the newest saved, and
    // a kept change goes over any mark set before it was made.
    const bool takeMark = ownMark ? theirMarkMade > mine.changed : how.fromIndex || theirMarkMade >= mine.changed;
    if (own != ownChanges.end())
    {
        if (takeBody)
            own->second.whole = false;
        if (takeMark)
            own->second.mark = false;
        if (! own->second.whole && ! own->second.mark)
            ownChanges.erase (own);
    }

    if (takeBody && ! sameBesidesFavourite (mine, theirs))
    {
        if (takeMark)
            theirs.changed = theirMarkMade;
        else
        {
            theirs.fav = mine.fav;
            theirs.changed = mine.changed;
        }
        // Worked out again for search in place; the rest of the index stays.
        mine = std::move (theirs);
        library.searchIndex->replace (at, mine);
        return true;
    }
    if (! takeMark)
        return false;
    mine.changed = theirMarkMade;
    if (mine.fav == theirs.fav)
        return false;
    mine.fav = theirs.fav;
    library.searchIndex->setFavourite (at, mine.fav);
    return true;
}

bool LibrarySaves::takeInFavourite (const juce::String& path, bool fav, std::int64_t made)
{
    const auto found = library.byPath.find (path);
    if (found == library.byPath.end())
        return false;
    SampleInfo theirs;
    theirs.path = path;
    theirs.fav = fav;
    Theirs how;
    how.fromIndex = false;
    how.markOnly = true;
    how.markMade = made;
    return takeInRecord (theirs, found->second, how);
}

bool LibrarySaves::takeIn (SampleList& onDisk, const CancelFlag* stop)
{
    // A few thousand records at a time under `lock`, so that searches never
    // wait long for the take-in of a large index. Records are only appended
    // meanwhile, so each keeps its place; an index holds them in the order
    // of the library that wrote it, mostly this one's, so each is looked
    // for at its own place first.
    constexpr size_t recordsPerLock = 8192;
    bool changed = false, stopped = false;
    const Theirs fromIndex;
    for (size_t from = 0; from < onDisk.size(); from += recordsPerLock)
    {
        if (stop != nullptr && stop->isCancelled())
        {
            stopped = true; // the library is closing: what was taken in so far stays, the file is read again next time
            break;
        }
        const juce::ScopedLock sl (library.lock);
        for (size_t k = from; k < std::min (onDisk.size(), from + recordsPerLock); ++k)
            changed = takeInRecord (onDisk[k], k, fromIndex) || changed;
    }
    // New records are appended to the search index; the rest of it stays.
    const juce::ScopedLock sl (library.lock);
    library.searchIndex->catchUp (library.samples);
    if (changed)
        ++takenIn;
    return ! stopped;
}

bool LibrarySaves::takeInKept (std::vector<unsaved::IndexChanges>& kept)
{
    // Every kept change of every writer together, in the order the changes
    // were made (each file's own order where the times are equal): where
    // changes of one record meet, the one made last goes on top, and an
    // own change of this process's stays only when made after it.
    struct Change
    {
        std::int64_t made;
        size_t file, index;
        bool record;
    };
    std::vector<Change> all;
    for (size_t f = 0; f < kept.size(); ++f)
    {
        const auto& changes = kept[f];
        for (size_t k = 0; k < changes.records.size(); ++k)
            all.push_back ({ changes.madeAt (changes.records[k].path), f, k, true });
        for (size_t k = 0; k < changes.favourites.size(); ++k)
            all.push_back ({ changes.madeAt (changes.favourites[k].first), f, k, false });
    }
    std::stable_sort (all.begin(), all.end(), [] (const Change& a, const Change& b) { return a.made < b.made; });
    bool changed = false;
    for (const auto& change : all)
    {
        auto& changes = kept[change.file];
        if (change.record)
        {
            auto& theirs = changes.records[change.index];
            Theirs how;
            how.fromIndex = false;
            how.bodyMade = change.made;
            // A record kept without the time of its mark (by an instrument
            // that kept none) counts as marked when it was kept.
            how.markMade = theirs.changed > 0 ? theirs.changed : change.made;
            changed = takeInRecord (theirs, library.samples.size(), how) || changed;
        }
        else
            changed = takeInFavourite (changes.favourites[change.index].first, changes.favourites[change.index].second,
                                       change.made)
                      || changed;
    }
    library.searchIndex->catchUp (library.samples);
    if (changed)
        ++takenIn;
    return changed;
}

void LibrarySaves::noteOwnAdd (size_t index, const juce::String& path)
{
    // Numbers of records appended while the index is read change when it is
    // filed: those go by path.
    if (! library.isLoaded())
    {
        noteOwnChange (path, true);
        return;
    }
    OwnAdd add;
    add.index = (std::uint32_t) index;
    add.order = ++ownChangeCount;
    add.made = juce::Time::currentTimeMillis();
    ownAdds.push_back (add);
}

std::int64_t LibrarySaves::noteOwnChange (const juce::String& path, bool whole)
{
    auto& change = ownChanges[path];
    change.order = ++ownChangeCount;
    change.made = juce::Time::currentTimeMillis();
    change.whole = change.whole || whole;
    change.mark = change.mark || ! whole;
    return change.made;
}

void LibrarySaves::indexRead (const DocumentStamp& stamp, bool writable, bool keepCopyFirst)
{
    indexStamp = stamp;
    indexWritable = writable;
    keepIndexBeforeWriting = keepCopyFirst;
}

void LibrarySaves::removeWhatCutOffSavesLeft()
{
    for (const auto& document : { indexFile(), configFile() })
    {
        const auto bytes = bytesOf (document);
        {
            // Every save of the document writes its temporary file under the
            // lock: with the lock free, none of them is being written.
            const DocumentLock shared (lockFolderOf (document), 0);
            if (shared.isHeld())
                removeLeftoverTemporaryFiles (bytes, juce::RelativeTime());
        }
        unsaved::removeTemporaryFilesOfEndedWriters (bytes);
    }
}

std::vector<unsaved::IndexChanges> LibrarySaves::readKeptBesideIndex (const std::atomic<bool>* stop,
                                                                      juce::Array<juce::File>& damaged)
{
    std::vector<unsaved::IndexChanges> all;
    for (const auto& kept : unsaved::newestOfEachWriter (unsaved::listBeside (bytesOf (indexFile()))).newest)
    {
        auto changes = unsaved::readIndexChanges (kept.file, stop);
        if (changes.status == unsaved::IndexChanges::Status::stopped)
            break;
        if (changes.status == unsaved::IndexChanges::Status::damaged)
            damaged.add (kept.file);
        else if (changes.status == unsaved::IndexChanges::Status::read)
            all.push_back (std::move (changes));
    }
    return all;
}

// ---------------------------------------------------------------------------
// The close
// ---------------------------------------------------------------------------
void LibrarySaves::close()
{
    closing = true;
    // A save that failed before (a full disk) and is not made good yet is
    // tried once more, so a disk that has room again loses nothing. The
    // saves asked for are given closeSaveMs to be written (the host waits
    // for the close), a save that waits for another process's included; a
    // write still going then is given up, leaving the index as it was. The
    // close returns as soon as they are done: written, failed, or kept
    // beside the index while another process holds it (retried by a try
    // only: that one must be written or fail).
    bool retry = false;
    if (indexWriteFailed.load() && library.isLoaded())
    {
        requestSave();
        retry = true;
    }
    bool finished = true;
    {
        std::unique_lock<std::mutex> sl (saveMutex);
        const auto request = savesAsked;
        finished =
            saveDone.wait_for (sl, std::chrono::milliseconds (closeSaveMs),
                               [this, request, retry] { return (retry ? savesTried : savesWritten) >= request; });
    }
    indexWork.cancelAndWait();
    {
        const std::lock_guard<std::mutex> sl (saveMutex);
        writeQueued = false;
        savesWritten = savesTried = savesAsked;
    }
    saveDone.notify_all();

    // What this process changed and asked to save, and is neither in the
    // index nor kept beside it yet because the save waited for another
    // process (or was still writing), is kept there now, for the next save
    // or start of any instance. A save that failed for another reason (a
    // full disk) has been told and logged, as before.
    bool owed = false;
    if (! finished)
    {
        const juce::ScopedLock sl (library.lock);
        const auto asked = askedChanges.load();
        owed = ownChangesKept < asked && ownChangesUpTo (asked);
    }
    if (owed)
    {
        juce::String why;
        if (keepOwnChangesBeside (indexFile(), why))
            juce::Logger::writeToLog ("The library closed before its index was saved; what changed was kept beside "
                                      + bytesOf (indexFile()).getFullPathName() + " for the next save or start");
        else
            juce::Logger::writeToLog ("The library closed with its index unsaved: " + why + " ("
                                      + indexFile().getFullPathName() + ")");
    }
    else if (indexWriteFailed.load())
    {
        juce::Logger::writeToLog ("The library closed with its index unsaved (" + indexFile().getFullPathName() + ")");
    }

    // The settings are small: a failed save is tried once more here, on the
    // closing thread (the message thread, which `config` belongs to),
    // without waiting for another writer (the change is kept beside the
    // file then).
    settingsWork.cancelAndWait();
    if (settingsOwed.load() && ! saveConfig())
        juce::Logger::writeToLog ("The library closed with its settings unsaved (" + configFile().getFullPathName()
                                  + ")");
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------
void LibrarySaves::noteSave (Document which, bool ok, const juce::String& why, bool retried)
{
    const bool index = which == Document::index;
    if (! index)
        settingsOwed = ! ok && why.isNotEmpty();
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
            const auto next =
                ! retried
                    ? juce::String (". It is not written until they are mended and the instrument is opened again")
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

void LibrarySaves::noteWaiting (Document which)
{
    const bool index = which == Document::index;
    const juce::String report =
        juce::String (index ? "Library" : "Settings")
        + " not saved yet: in use by another instance. Your changes are kept";
    {
        const std::lock_guard<std::mutex> sl (reportMutex);
        (index ? indexUnsaved : settingsUnsaved) = report;
        lastReport = report;
        ++saveReports;
    }
    juce::Logger::writeToLog (report + " (" + (index ? indexFile() : configFile()).getFullPathName() + ")");
}

juce::String LibrarySaves::saveReport() const
{
    const std::lock_guard<std::mutex> sl (reportMutex);
    return lastReport;
}

juce::String LibrarySaves::unsavedReport() const
{
    const std::lock_guard<std::mutex> sl (reportMutex);
    return indexUnsaved.isNotEmpty() ? indexUnsaved : settingsUnsaved;
}
} // namespace bk
