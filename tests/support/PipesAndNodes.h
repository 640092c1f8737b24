#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace bk::test
{
// How long a test waits for a write into a pipe, or for a reader, before it
// calls the write hung.
inline constexpr std::chrono::seconds pipeTimeLimit { 120 };

// Reads a pipe (a FIFO, or the read end of an anonymous pipe) as a program at
// the other end of it would, on a thread of its own, from before the writer
// comes until the writer has closed it. It counts as the pipe's reader from
// the moment it is made.
class PipeReader
{
public:
    // Opens the FIFO for reading without waiting for a writer.
    explicit PipeReader (const juce::File& fifo)
        : PipeReader (::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }

    // Takes the read end of a pipe.
    explicit PipeReader (int readEnd) : fd (readEnd)
    {
        if (fd >= 0)
            reading = std::thread ([this] { run(); });
    }

    ~PipeReader() { finish(); }

    PipeReader (const PipeReader&) = delete;
    PipeReader& operator= (const PipeReader&) = delete;

    bool opened() const noexcept { return fd >= 0; }

    // Waits until the writer has closed the pipe (or the time limit has
    // passed) and gives all it wrote.
    const std::string& bytes()
    {
        finish();
        return got;
    }

    // True when the writer did not close the pipe within the time limit.
    bool timedOut()
    {
        finish();
        return ranOut;
    }

private:
    void run()
    {
        // A FIFO tells of its writer's end only once a writer has been there:
        // poll wakes for the bytes, or for the end, never before.
        const auto until = std::chrono::steady_clock::now() + pipeTimeLimit;
        char block[65536];
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                ranOut = true;
                return;
            }
            pollfd p { fd, POLLIN, 0 };
            const int r = ::poll (&p, 1, (int) left.count());
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                continue; // the time is checked above
            const auto n = ::read (fd, block, sizeof (block));
            if (n > 0)
                got.append (block, (size_t) n);
            else if (n == 0)
                return;
            else if (errno != EAGAIN && errno != EINTR)
                return;
        }
    }

    void finish()
    {
        if (reading.joinable())
            reading.join();
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    int fd = -1;
    std::thread reading;
    std::string got;
    bool ranOut = false;
};

// The kind of file at `f` itself (S_IFREG, S_IFLNK, S_IFIFO, S_IFCHR...), 0
// when nothing is there.
inline mode_t kindAt (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Whether `f` itself is a character device with the given numbers.
inline bool isDeviceNode (const juce::File& f, unsigned major = 1, unsigned minor = 3)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISCHR (info.st_mode)
           && ::major (info.st_rdev) == major && ::minor (info.st_rdev) == minor;
}

// Makes a character device node at `f`, a test's own (1, 3 is a null device,
// 1, 5 a zero device). Empty when it was made and can be written; else why
// not (only the superuser makes device nodes, and a file system mounted
// without devices opens none).
inline juce::String makeDeviceNode (const juce::File& f, unsigned major = 1, unsigned minor = 3)
{
    if (::geteuid() != 0)
        return "device nodes are made by the superuser only";
    if (::mknod (f.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (major, minor)) != 0)
        return "mknod failed: " + juce::String (std::strerror (errno));
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "the node does not open (a file system without devices?): " + juce::String (std::strerror (errno));
    ::close (fd);
    return {};
}

// The hidden files in `folder` (what an interrupted write would leave).
inline juce::StringArray hiddenFilesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, ".*"))
        names.add (f.getRelativePathFrom (folder));
    return names;
}
} // namespace bk::test
