/*
 * Writes a new file through POSIX calls and keeps in `failure` the error number of the first call
 * that failed, after which every write and seek refuses. write loops until the block is taken,
 * tracking the position and the furthest byte reached; finish then checks that the file's size
 * reaches that byte, syncs and closes, returning the first error.
 */
#include "base/CheckedFileOutput.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
CheckedFileOutput::CheckedFileOutput (const juce::File& file)
{
    // An empty File has no path, so it fails as a missing file would.
    if (file == juce::File())
    {
        failure = ENOENT;
        return;
    }
    errno = 0;
    // O_EXCL makes open fail when the file already exists, so no existing file is overwritten.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        failure = errno != 0 ? errno : EIO;
}

CheckedFileOutput::~CheckedFileOutput()
{
    if (fd >= 0)
        ::close (fd);
}

void CheckedFileOutput::fail (int error) noexcept
{
    // Only the first error is kept; a zero becomes EIO so `failure` never reads as success.
    if (failure == 0)
        failure = error != 0 ? error : EIO;
}

bool CheckedFileOutput::write (const void* data, size_t numBytes)
{
    if (failure != 0)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    while (numBytes > 0)
    {
        errno = 0;
        const auto n = ::write (fd, bytes, numBytes);
        // An interrupted write is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write the disk took only in part returns short with no
            // error (a full disk, a size limit).
            fail (n < 0 && errno != 0 ? errno : ENOSPC);
            return false;
        }
        bytes += n;
        numBytes -= (size_t) n;
        position += n;
        furthest = juce::jmax (furthest, position);
    }
    return true;
}

bool CheckedFileOutput::setPosition (juce::int64 newPosition)
{
    if (failure != 0)
        return false;
    errno = 0;
    if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
    {
        fail (errno);
        return false;
    }
    position = newPosition;
    return true;
}

int CheckedFileOutput::finish()
{
    if (fd < 0)
        return failure;
    if (failure == 0)
    {
        // What reached the file, not what the writes were given.
        struct stat info {};
        errno = 0;
        if (::fstat (fd, &info) != 0)
            fail (errno);
        else if ((juce::int64) info.st_size < furthest)
            fail (ENOSPC);
    }
    if (failure == 0)
    {
        errno = 0;
        // A file that cannot be synced (EINVAL, EROFS) is not counted as failed.
        if (::fsync (fd) != 0 && errno != EINVAL && errno != EROFS)
            fail (errno);
    }
    errno = 0;
    if (::close (fd) != 0 && failure == 0)
        fail (errno);
    // Marked closed, so the destructor does not close it again and a second finish returns the
    // same error.
    fd = -1;
    return failure;
}
} // namespace bk
