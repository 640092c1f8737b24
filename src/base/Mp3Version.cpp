#include "base/Mp3Version.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
namespace
{
// `count` bytes at `offset`, all of them or none.
bool readAt (int fd, juce::int64 offset, unsigned char* into, size_t count)
{
    size_t got = 0;
    while (got < count)
    {
        const auto n = ::pread (fd, into + got, count - got, (off_t) offset + (off_t) got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += (size_t) n;
    }
    return true;
}
} // namespace

int mp3VersionOf (const juce::File& file)
{
    // A regular file only, opened without waiting: a FIFO or a device named
    // like a sound is never waited on.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return 0;
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return 0;

    unsigned char head[10] = {};
    if (! readAt (fd, 0, head, 10))
        return 0;
    juce::int64 start = 0;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3')
    {
        // The tag's size is four 7-bit bytes; a footer adds 10 more.
        const juce::int64 size = ((juce::int64) (head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7)
                                 | (head[9] & 0x7f);
        start = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    unsigned char frame[2] = {};
    if (! readAt (fd, start, frame, 2) || frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0)
        return 0;
    switch ((frame[1] >> 3) & 3)
    {
        case 3: return 1;
        case 2:
        case 0: return 2;
        default: return 0; // reserved
    }
}

juce::String mpeg2Reason (int count)
{
    return juce::String ("MPEG-2 MP3s (24 kHz and lower) can't be played - ")
           + (count == 1 ? "convert it to WAV or a 44.1 kHz MP3" : "convert them to WAV or 44.1 kHz MP3s");
}

juce::String unsupportedSoundReason (const juce::File& file)
{
    if (mp3VersionOf (file) == 2)
        return mpeg2Reason (1);
    return {};
}
} // namespace bk
