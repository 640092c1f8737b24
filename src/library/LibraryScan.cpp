#include "library/Library.h"
#include "library/SearchIndex.h"
#include "base/Mp3Version.h"
#include "base/WorkerPool.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace bk
{
namespace
{
namespace fs = std::filesystem;

bool isAudioFileName (const juce::String& name)
{
    for (const auto* extension : { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg" })
        if (name.endsWithIgnoreCase (extension))
            return true;
    return false;
}

// A folder's identity on disk, whatever path (link) reached it.
using FolderId = std::pair<dev_t, ino_t>;

bool folderId (const fs::path& path, FolderId& id)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return false;
    id = { info.st_dev, info.st_ino };
    return true;
}

// What an entry is, following links. The type comes with the folder's
// listing; only a link (or an entry of a file system whose listing does not
// say) costs a look at what it leads to.
fs::file_type entryType (const fs::directory_entry& entry, std::error_code& error)
{
    if (entry.is_directory (error))
        return fs::file_type::directory;
    if (error)
        return fs::file_type::none;
    if (entry.is_regular_file (error))
        return fs::file_type::regular;
    return fs::file_type::none;
}

struct Walk
{
    juce::Array<juce::File>& out;
    const CancelFlag* stop;
    std::set<FolderId> entered;

    bool stopRequested() const { return stop != nullptr && stop->isCancelled(); }

    // Depth first, in the file system's order; a subfolder's files come
    // where the subfolder is met. False when asked to stop.
    bool folder (const fs::path& dir)
    {
        FolderId id;
        if (! folderId (dir, id) || ! entered.insert (id).second)
            return true;

        std::error_code error;
        fs::directory_iterator it (dir, fs::directory_options::skip_permission_denied, error);
        for (; ! error && it != fs::directory_iterator(); it.increment (error))
        {
            if (stopRequested())
                return false;

            std::error_code typeError;
            const auto type = entryType (*it, typeError);
            if (typeError)
                continue;

            const auto& path = it->path();
            if (type == fs::file_type::directory)
            {
                if (! folder (path))
                    return false;
            }
            else if (type == fs::file_type::regular)
            {
                const auto name = juce::String::fromUTF8 (path.filename().c_str());
                if (isAudioFileName (name))
                    out.add (juce::File (juce::String::fromUTF8 (path.c_str())));
            }
        }
        return true;
    }
};

template <typename Callback, typename... Args>
void report (const MessageThreadLifeline& road, const Callback& callback, Args... args)
{
    if (! callback)
        return;
    road.post ([callback, args...] { callback (args...); });
}
} // namespace

bool Library::Scan::listAudioFiles (const juce::File& folder, juce::Array<juce::File>& out, const CancelFlag* stop)
{
    Walk walk { out, stop, {} };
    return walk.folder (fs::path (folder.getFullPathName().toStdString()));
}

Library::Scan::Scan (Library& lib, const juce::StringArray& folders, std::function<void (int, int)> progress,
                     std::function<void (int, const Unreadable&)> done)
    : library (lib),
      dirs (folders),
      onProgress (std::move (progress)),
      onDone (std::move (done))
{
}

juce::String Library::Scan::unreadableText (const Unreadable& unreadable, bool advice)
{
    if (unreadable.files <= 0)
        return {};
    auto text = juce::String (unreadable.files) + (unreadable.files == 1 ? " file" : " files") + " could not be read";
    if (unreadable.mpeg2 == unreadable.files)
        text << (advice ? ": " + mpeg2Reason (unreadable.files)
                        : juce::String (unreadable.files == 1 ? " (an MPEG-2 MP3)" : " (MPEG-2 MP3s)"));
    return text;
}

int Library::Scan::defaultWorkers()
{
    return std::min (16, WorkerPool::coreCount());
}

Library::Scan::~Scan()
{
    stop();
}

void Library::Scan::stop()
{
    // The scan checks for this request between files and while decoding, so
    // it ends promptly. It is waited for, never abandoned: it uses the
    // library's lock and may be writing the index.
    cancel();
    road.cancelAndWait();
}

void Library::Scan::start()
{
    if (started.exchange (true))
        return;
    road.post ([this] (const CancelFlag&) { run(); });
}

// The files are analysed by the scan's thread and up to `workers - 1` pool
// helpers, each taking the next file of the list; whichever finishes the
// file at the front of the list files the records that are ready from
// there, one thread at a time, so the library ends up as a serial scan
// would leave it. At most `window` files are between listing and filing at
// any time (each holds its finished record, or a thread's attention), so
// memory stays flat however many files there are.
bool Library::Scan::analyseAndFile (const juce::Array<juce::File>& files,
                                    const std::function<bool (const juce::String&)>& isKnown,
                                    const std::function<void (SampleInfo&&)>& file,
                                    const std::function<void (bool report)>& count)
{
    const size_t total = (size_t) files.size();
    if (total == 0)
        return ! stopRequest.isCancelled();

    // What to analyse is settled before the analysis starts, so the threads
    // analysing never wait for the library's lock (a thread filing holds it).
    // A path listed again (a subfolder listed on its own too) is counted but
    // analysed only where it is first met; a known path is only counted. A
    // path another thread adds meanwhile is analysed, then not filed.
    std::vector<char> toAnalyse (total, 0);
    {
        std::set<juce::String> seen;
        constexpr size_t pathsPerLock = 256; // others never wait long for the lock
        for (size_t from = 0; from < total; from += pathsPerLock)
        {
            if (stopRequest.isCancelled())
                return false;
            const juce::ScopedLock sl (library.lock);
            for (size_t i = from; i < std::min (total, from + pathsPerLock); ++i)
            {
                const auto& path = files.getReference ((int) i).getFullPathName();
                toAnalyse[i] = seen.insert (path).second && ! isKnown (path) ? 1 : 0;
            }
        }
    }

    struct Slot
    {
        bool ready = false;
        bool analysed = false; // false: known, or listed before
        bool whole = false;    // the analysis ran to its end (no stop asked meanwhile)
        SampleInfo info;
    };
    // A loop takes many times as long as a one-shot: the window leaves room
    // for the other threads to go on past a long file at the front (a
    // finished record is a few hundred bytes).
    const size_t window = std::min (total, (size_t) std::max (1, workers) * 32);
    std::vector<Slot> slots (window);

    std::mutex mutex;
    std::condition_variable filedOne;
    size_t next = 0;     // the next file to take; guarded by mutex
    size_t filed = 0;    // files before this are filed and counted; guarded by mutex
    bool filing = false; // a thread is filing from the front; guarded by mutex
    const CancelFlag& stop = stopRequest;

    const auto work = [&] {
        juce::AudioFormatManager formats; // one per thread: readers are made from it
        formats.registerBasicFormats();

        std::unique_lock<std::mutex> hold (mutex);
        while (! stop.isCancelled() && next < total)
        {
            if (next >= filed + window)
            {
                // The window is full: wait for the front to be filed. The
                // stop request does not notify, so look at it now and then.
                filedOne.wait_for (hold, std::chrono::milliseconds (20));
                continue;
            }
            const size_t at = next++;
            hold.unlock();

            const bool analyse = toAnalyse[at] != 0;
            SampleInfo info;
            if (analyse)
                info = Library::analyzeFile (files.getReference ((int) at), formats, &stop);
            // A stop asked after this look came after the analysis ended.
            const bool whole = ! stop.isCancelled();

            hold.lock();
            auto& slot = slots[at % window];
            slot.analysed = analyse;
            slot.whole = whole;
            slot.info = std::move (info);
            slot.ready = true;
            if (filing)
                continue; // the thread filing now takes this one too when it is next

            // Nothing is filed once stopping is asked: an analysis may have
            // stopped half-way.
            filing = true;
            while (! stop.isCancelled() && filed < total && slots[filed % window].ready)
            {
                auto front = std::exchange (slots[filed % window], Slot());
                hold.unlock();
                if (front.analysed)
                    file (std::move (front.info));
                count (true);
                hold.lock();
                ++filed;
                filedOne.notify_all();
            }
            filing = false;
        }
        hold.unlock();
        // The pool's threads outlive the scan; what the analysis kept on
        // this one is not needed until the next run of files.
        Library::releaseAnalysisMemory();
    };
    WorkerPool::background().runWithHelpers (std::max (1, workers) - 1, work);

    const std::lock_guard<std::mutex> hold (mutex);
    if (stop.isCancelled())
    {
        // Stopped: the records analysed whole but not filed yet are filed
        // still, in list order, so no analysis done is lost (the library's
        // close saves them). Every thread has returned: the slots are this
        // thread's alone.
        for (size_t at = filed; at < next; ++at)
        {
            auto& slot = slots[at % window];
            if (! slot.ready || ! slot.whole)
                continue;
            if (slot.analysed)
                file (std::move (slot.info));
            count (false);
        }
        return false;
    }
    return filed == total;
}

void Library::Scan::run()
{
    // New files are told from known ones by the index.
    if (! library.waitUntilLoaded())
        return;

    juce::Array<juce::File> files;
    for (const auto& dir : dirs)
    {
        if (dir.isEmpty() || ! juce::File::isAbsolutePath (dir))
            continue;
        const juce::File folder (dir);
        if (! folder.isDirectory())
            continue;
        if (! listAudioFiles (folder, files, &stopRequest))
            return;
    }

    // The sounds the instrument made and keeps in its own folder (bounces,
    // prints, SAVE>PAD, RESAMPLE>PAD, kept MAKE IT results) are listed
    // after the user's folders: a library that lost its index gets them
    // back with the user's sounds, filed as its own. Hidden files there are
    // writes under way.
    const auto customs = customsFolder();
    const auto customsPrefix = customs.getFullPathName() + juce::File::getSeparatorString();
    if (customs.isDirectory())
    {
        juce::Array<juce::File> made;
        if (! listAudioFiles (customs, made, &stopRequest))
            return;
        for (const auto& f : made)
            if (! f.getFileName().startsWithChar ('.'))
                files.add (f);
    }

    const int total = files.size();
    listedFiles = total;
    int added = 0;
    int done = 0;

    // The files met that cannot be read: those known so, and those that
    // fail now.
    juce::Array<juce::File> unreadable;

    // Files the library holds already are counted but not analysed. A
    // record an older index kept for a file it could not decode is tried
    // again. Called with `lock` held, once per path.
    const auto isKnown = [this, &unreadable] (const juce::String& path) {
        const auto found = library.byPath.find (path);
        if (found == library.byPath.end() || library.samples[found->second].isUncheckedFailure())
            return false;
        if (library.samples[found->second].unreadable)
            unreadable.add (juce::File (path));
        return true;
    };

    // Appends a record unless another thread added its path meanwhile; a
    // record tried again replaces the old one in place, keeping the user's
    // favourite mark and rating. Called by one thread at a time, in list
    // order. `added` counts the sounds the listings show from now on: a
    // file that could not be read is kept (so no scan tries it again) but
    // never listed, and is not counted.
    const auto file = [this, &added, &unreadable, &customsPrefix] (SampleInfo&& info)
    {
        if (info.unreadable)
            unreadable.add (juce::File (info.path));
        else if (info.path.startsWith (customsPrefix))
        {
            // As addCustom files what the instrument makes.
            info.cat = "Customs";
            info.custom = true;
        }
        const juce::ScopedLock sl (library.lock);
        const bool listed = info.isListed();
        const auto found = library.byPath.find (info.path);
        if (found == library.byPath.end())
        {
            if (! library.addRecord (std::move (info)))
                return;
            ++filedRecords;
            if (listed)
                ++added;
        }
        else if (auto& old = library.samples[found->second]; old.isUncheckedFailure())
        {
            info.fav = old.fav;
            info.changed = old.changed;
            info.rating = old.rating;
            old = std::move (info);
            library.noteOwnChange (old.path, true);
            // The search index works out this record's entries again, and
            // only this record's.
            library.searchIndex->replace (found->second, old);
            ++library.recordsAdded;
            ++filedRecords;
            if (listed)
                ++added;
        }
    };
    const auto count = [this, &done, total] (bool progress)
    {
        ++done;
        handledFiles = done;
        if (progress && (done == total || done % 25 == 0))
            report (library.scanReports, onProgress, done, total);
    };

    if (! analyseAndFile (files, isKnown, file, count))
        return;

    // Why they could not be read, where that is known without decoding.
    Unreadable skipped;
    for (const auto& f : unreadable)
    {
        if (stopRequest.isCancelled())
            return;
        ++skipped.files;
        if (mp3VersionOf (f) == 2)
            ++skipped.mpeg2;
    }

    library.save();
    library.scanCompleted (dirs);
    completed = true;
    report (library.scanReports, onDone, added, skipped);
}
} // namespace bk
