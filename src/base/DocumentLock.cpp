#include "base/DocumentLock.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
DocumentLock::DocumentLock (const juce::File& folder, int timeoutMs, const CancelFlag* stop)
{
    do
        fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;

    // flock has no time limit of its own: the lock is tried, and tried
    // again a moment later, until the time is up. Holders keep it for the
    // few milliseconds of a save, a large index for a second or two.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    auto pause = std::chrono::milliseconds (1);
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            held = true;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            break; // a file system without these locks: go on as one writer
        if ((stop != nullptr && stop->isCancelled()) || std::chrono::steady_clock::now() >= until)
        {
            busy = true;
            break;
        }
        std::this_thread::sleep_for (pause);
        pause = std::min (pause * 2, std::chrono::milliseconds (20));
    }
    ::close (fd);
    fd = -1;
}

DocumentLock::~DocumentLock()
{
    // Closing the folder lets go of the lock.
    if (fd >= 0)
        ::close (fd);
}

DocumentStamp DocumentStamp::of (const juce::File& file)
{
    DocumentStamp stamp;
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return stamp;
    stamp.device = (std::uint64_t) info.st_dev;
    stamp.inode = (std::uint64_t) info.st_ino;
    stamp.size = (std::int64_t) info.st_size;
    stamp.modifiedNs = (std::int64_t) info.st_mtim.tv_sec * 1'000'000'000 + (std::int64_t) info.st_mtim.tv_nsec;
    return stamp;
}
} // namespace bk
