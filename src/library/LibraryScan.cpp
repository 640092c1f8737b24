#include "library/Library.h"
#include "library/SearchIndex.h"
#include "model/WorkerPool.h"

#include <condition_variable>
#include <deque>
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
    const juce::Thread* stopper;
    std::set<FolderId> entered;

    bool stopRequested() const { return stopper != nullptr && stopper->threadShouldExit(); }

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

// Each worker thread decodes with a format manager of its own.
juce::AudioFormatManager& threadFormats()
{
    thread_local juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();
    return formats;
}

template <typename Callback, typename... Args>
void post (const Callback& callback, Args... args)
{
    if (! callback)
        return;
    juce::MessageManager::callAsync ([callback, args...] { callback (args...); });
}
} // namespace

bool Library::ScanThread::listAudioFiles (const juce::File& folder, juce::Array<juce::File>& out,
                                          const juce::Thread* stopper)
{
    Walk walk { out, stopper, {} };
    return walk.folder (fs::path (folder.getFullPathName().toStdString()));
}

Library::ScanThread::ScanThread (Library& lib, const juce::StringArray& folders,
                                 std::function<void (int, int)> progress, std::function<void (int)> done)
    : juce::Thread ("BrakkonScan"),
      library (lib),
      dirs (folders),
      onProgress (std::move (progress)),
      onDone (std::move (done))
{
    formats.registerBasicFormats();
}

int Library::ScanThread::defaultWorkers()
{
    return std::min (16, WorkerPool::coreCount());
}

Library::ScanThread::~ScanThread()
{
    // The scan checks for this request between files and while decoding, so
    // it ends promptly. It is never killed: a killed thread could leave the
    // library's lock held or a half-written index behind.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

// The files are analysed on a pool of `workers` threads while this thread
// files the records in list order, so the library ends up as a serial scan
// would leave it. At most `window` files are between listing and filing at
// any time (each holds its finished record, or a worker's attention), so
// memory stays flat however many files there are.
bool Library::ScanThread::analyseInParallel (const juce::Array<juce::File>& files,
                                             const std::function<bool (const juce::String&)>& isKnown,
                                             const std::function<void (SampleInfo&&)>& file,
                                             const std::function<void()>& count)
{
    struct Entry
    {
        juce::File source;
        bool analyse = false; // false: known, or listed again while on its way in
        bool ready = false;   // guarded by the mutex below
        SampleInfo info;
    };

    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::shared_ptr<Entry>> window;
    std::set<juce::String> inWindow;
    // A loop takes many times as long as a one-shot: the window leaves room
    // for the other workers to go on past a long file at the front (a
    // finished record is a few hundred bytes).
    const size_t windowSize = (size_t) workers * 32;

    WorkerPool pool (workers, (size_t) workers * 2, "BrakkonScanWorker");

    // Files records from the front of the window while they are ready, and
    // waits for them while the window holds more than `atMost` files. False
    // when asked to exit.
    const auto fileReady = [&] (size_t atMost) {
        while (! window.empty())
        {
            const auto front = window.front();
            if (front->analyse)
            {
                std::unique_lock<std::mutex> hold (mutex);
                while (! front->ready)
                {
                    if (threadShouldExit())
                        return false;
                    if (window.size() <= atMost)
                        return true;
                    finished.wait_for (hold, std::chrono::milliseconds (20));
                }
            }
            if (threadShouldExit())
                return false; // an analysis may have stopped half-way
            window.pop_front();
            inWindow.erase (front->source.getFullPathName());
            if (front->analyse)
                file (std::move (front->info));
            count();
        }
        return true;
    };

    for (const auto& f : files)
    {
        if (threadShouldExit())
            return false;

        auto entry = std::make_shared<Entry>();
        entry->source = f;
        const auto path = f.getFullPathName();
        entry->analyse = inWindow.count (path) == 0 && ! isKnown (path);
        if (entry->analyse)
        {
            inWindow.insert (path);
            const bool queued = pool.submit ([this, entry, &mutex, &finished] (const CancelFlag&) {
                auto& formatsHere = threadFormats();
                auto info = Library::analyzeFile (entry->source, formatsHere, this);
                const std::lock_guard<std::mutex> hold (mutex);
                entry->info = std::move (info);
                entry->ready = true;
                finished.notify_all();
            });
            if (! queued)
                return false;
        }
        window.push_back (std::move (entry));

        if (! fileReady (windowSize - 1))
            return false;
    }
    return fileReady (0);
}

void Library::ScanThread::run()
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
        if (! listAudioFiles (folder, files, this))
            return;
    }

    const int total = files.size();
    int added = 0;
    int done = 0;

    // Files the library holds already, and later listings of a file that is
    // still on its way in, are counted but not analysed. A record an older
    // index kept for a file it could not decode is tried again.
    const auto isKnown = [this] (const juce::String& path) {
        const juce::ScopedLock sl (library.lock);
        const auto found = library.byPath.find (path);
        return found != library.byPath.end() && ! library.samples[found->second].isUncheckedFailure();
    };

    // The search index keeps what it worked out of each record; records the
    // scan replaced are worked out again once, when the scan ends or stops.
    struct Refresh
    {
        Library& library;
        bool needed = false;
        ~Refresh()
        {
            if (! needed)
                return;
            const juce::ScopedLock sl (library.lock);
            library.searchIndex->clear();
            library.searchIndex->catchUp (library.samples);
        }
    } refresh { library };

    // Appends a record unless another thread added its path meanwhile; a
    // record tried again replaces the old one in place, keeping the user's
    // favourite mark and rating.
    const auto file = [this, &added, &refresh] (SampleInfo&& info) {
        const juce::ScopedLock sl (library.lock);
        const auto found = library.byPath.find (info.path);
        if (found == library.byPath.end())
        {
            if (library.addRecord (std::move (info)))
                ++added;
        }
        else if (auto& old = library.samples[found->second]; old.isUncheckedFailure())
        {
            info.fav = old.fav;
            info.rating = old.rating;
            old = std::move (info);
            refresh.needed = true;
        }
    };
    const auto count = [this, &done, total] {
        ++done;
        if (done == total || done % 25 == 0)
            post (onProgress, done, total);
    };

    if (workers <= 1)
    {
        for (const auto& f : files)
        {
            if (threadShouldExit())
                return;
            if (! isKnown (f.getFullPathName()))
            {
                auto info = Library::analyzeFile (f, formats, this);
                if (threadShouldExit())
                    return; // the analysis may have stopped half-way
                file (std::move (info));
            }
            count();
        }
    }
    else if (! analyseInParallel (files, isKnown, file, count))
    {
        return;
    }

    library.save();
    post (onDone, added);
}
} // namespace bk
