#include "library/Library.h"

#include <filesystem>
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

            std::error_code statusError;
            const auto status = it->status (statusError); // follows links
            if (statusError)
                continue;

            const auto& path = it->path();
            if (fs::is_directory (status))
            {
                if (! folder (path))
                    return false;
            }
            else if (fs::is_regular_file (status))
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

Library::ScanThread::~ScanThread()
{
    // The scan checks for this request between files and while decoding, so
    // it ends promptly. It is never killed: a killed thread could leave the
    // library's lock held or a half-written index behind.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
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

    for (const auto& file : files)
    {
        if (threadShouldExit())
            return;

        const auto path = file.getFullPathName();
        bool known = false;
        {
            const juce::ScopedLock sl (library.lock);
            known = library.byPath.find (path) != library.byPath.end();
        }

        if (! known)
        {
            auto info = Library::analyzeFile (file, formats, this);
            if (threadShouldExit())
                return; // the analysis may have stopped half-way

            if (library.addRecord (std::move (info)))
                ++added;
        }

        ++done;
        if (done == total || done % 25 == 0)
            post (onProgress, done, total);
    }

    library.save();
    post (onDone, added);
}
} // namespace bk
