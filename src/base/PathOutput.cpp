#include "base/PathOutput.h"

#include "base/Paths.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace bk
{
namespace
{
constexpr long procFileSystem = 0x9fa0; // what statfs calls /proc
constexpr int mostLinks = 40;           // the system follows no more
constexpr size_t copyBlock = 256 * 1024;

// The hidden files this process's writes are writing now, so that a clean-up
// of what interrupted writes left passes them by.
std::mutex writingLock;
std::set<juce::String> writingNow; // guarded by writingLock

void listWriting (const juce::File& file, bool writing)
{
    const std::lock_guard<std::mutex> sl (writingLock);
    if (writing)
        writingNow.insert (file.getFullPathName());
    else
        writingNow.erase (file.getFullPathName());
}

bool isTaken (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// Gives `from` the name `to` unless something has that name already, in one
// step; EEXIST when it has.
int placeWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto a = from.getFullPathName(), b = to.getFullPathName();
    errno = 0;
    if (::renameat2 (AT_FDCWD, a.toRawUTF8(), AT_FDCWD, b.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno != 0 ? errno : EIO;
    // A file system that cannot rename so: a second name, then the first
    // one goes.
    errno = 0;
    if (::link (a.toRawUTF8(), b.toRawUTF8()) != 0)
        return errno != 0 ? errno : EIO;
    ::unlink (a.toRawUTF8());
    return 0;
}

bool isLinkAt (const juce::String& path)
{
    struct stat info {};
    return ::lstat (path.toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// A link of the system's own under /proc/<process>/ (an open file's
// fd/N, cwd, exe): its text is no path to follow, only the system knows
// where it leads. The links in /proc itself ("self", "mounts") say where
// they lead.
bool isSystemLink (const juce::File& link)
{
    const auto folder = link.getParentDirectory().getFullPathName();
    struct statfs fs {};
    if (::statfs (folder.toRawUTF8(), &fs) != 0 || (long) fs.f_type != procFileSystem)
        return false;
    char real[PATH_MAX + 1];
    return ::realpath (folder.toRawUTF8(), real) != nullptr && juce::String::fromUTF8 (real) != "/proc";
}

// Follows the links as the system does; `systemOpens` tells when the chain
// ended at a link only the system can follow.
juce::File followLinks (const juce::File& file, LinkProblem* problem, bool& systemOpens)
{
    systemOpens = false;
    const auto fail = [problem] (int error, const juce::File& folder = {})
    {
        if (problem != nullptr)
        {
            problem->error = error;
            problem->folder = folder;
        }
        return juce::File();
    };
    if (problem != nullptr)
        *problem = {};

    // A relative link is read from the folder the link is in, with that
    // folder's own links resolved first.
    auto at = file;
    for (int hops = 0; hops <= mostLinks; ++hops)
    {
        const auto path = at.getFullPathName();
        if (! isLinkAt (path))
        {
            if (hops == 0)
                return at;
            // The end of the chain: its folder must be there, and must not
            // be reached through links that loop.
            struct stat folder {};
            errno = 0;
            if (::stat (at.getParentDirectory().getFullPathName().toRawUTF8(), &folder) == 0 && S_ISDIR (folder.st_mode))
                return at;
            return errno == ELOOP ? fail (ELOOP) : fail (ENOENT, at.getParentDirectory());
        }
        if (isSystemLink (at))
        {
            systemOpens = true;
            return at;
        }

        char link[PATH_MAX + 1];
        errno = 0;
        const auto n = ::readlink (path.toRawUTF8(), link, PATH_MAX);
        if (n <= 0)
            return fail (errno != 0 ? errno : EIO);
        const auto to = juce::String::fromUTF8 (link, (int) n);
        if (juce::File::isAbsolutePath (to))
        {
            at = juce::File (to);
            continue;
        }
        char folder[PATH_MAX + 1];
        errno = 0;
        if (::realpath (at.getParentDirectory().getFullPathName().toRawUTF8(), folder) == nullptr)
        {
            // The link's own folder leads nowhere: a loop of folder links,
            // or a folder link into a folder that is not there.
            const int error = errno == ELOOP ? ELOOP : ENOENT;
            return fail (error, error == ENOENT ? at.getParentDirectory() : juce::File());
        }
        at = juce::File (juce::String::fromUTF8 (folder)).getChildFile (to);
    }
    return fail (ELOOP); // a loop, or more links than the system follows
}

// Makes a folder and the folders above it that are missing; the error number
// when it cannot be made.
int makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return 0;
    for (int attempt = 0;; ++attempt)
    {
        errno = 0;
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0 || errno == EEXIST)
            return folder.isDirectory() ? 0 : ENOTDIR;
        const int error = errno != 0 ? errno : EIO;
        const auto above = folder.getParentDirectory();
        if (error != ENOENT || attempt > 0 || above == folder || above.isDirectory())
            return error;
        if (const int up = makeFolder (above); up != 0)
            return up;
    }
}

// Every byte into `fd`, or the error number of the call that failed: a write
// that takes fewer bytes than it was given (a full disk, a size limit) is
// followed by one that says why.
int writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        errno = 0;
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && errno != 0 ? errno : ENOSPC;
        data += n;
        size -= (size_t) n;
    }
    return 0;
}

// Holds back, on this thread, the signal that a write into a pipe whose
// reader went away raises (it would end the process): the write fails with
// EPIPE instead, and the signal it left pending is taken away.
class QuietPipe
{
public:
    QuietPipe()
    {
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        sigset_t pending;
        sigpending (&pending);
        wasPending = sigismember (&pending, SIGPIPE) == 1;
        pthread_sigmask (SIG_BLOCK, &pipeSignal, &before);
    }
    ~QuietPipe()
    {
        sigset_t pending;
        sigpending (&pending);
        if (! wasPending && sigismember (&pending, SIGPIPE) == 1)
        {
            const timespec none {};
            while (sigtimedwait (&pipeSignal, nullptr, &none) < 0 && errno == EINTR)
            {
            }
        }
        pthread_sigmask (SIG_SETMASK, &before, nullptr);
    }

private:
    sigset_t pipeSignal {}, before {};
    bool wasPending = false;
};

juce::String hiddenNameFor (const juce::File& target)
{
    // As juce::TemporaryFile names a hidden file beside its target, which
    // the clean-ups of interrupted writes know; a name near the file
    // system's limit gets a short one instead, so it can be made at all.
    static std::atomic<juce::uint32> counter { 0 };
    const auto number = (juce::uint32) juce::Random().nextInt() ^ (++counter * 0x9e3779b9u);
    const auto digits = juce::String::toHexString ((juce::int64) number).paddedLeft ('0', 8);
    const auto name = "." + target.getFileNameWithoutExtension() + "_temp" + digits + target.getFileExtension();
    if (name.getNumBytesAsUTF8() <= 255)
        return name;
    return "._temp" + digits + ".tmp";
}

juce::File temporaryFolder()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    return folder.getFullPathName().isEmpty() ? juce::File ("/tmp") : folder;
}

// A file without a name in `folder`, gone with its last descriptor whatever
// happens to the process.
int openSpool (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    errno = 0;
    int fd = ::open (path.toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a named one, unnamed at once.
    auto pattern = (path + "/.bk-spool-XXXXXX").toStdString();
    fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink (pattern.c_str());
    return fd;
}

// Whether `folder`, with its links resolved, is the folder of this
// process's open files (/proc/<pid>/fd, or a thread's own).
bool isOwnDescriptorFolder (const juce::File& folder)
{
    char real[PATH_MAX + 1];
    if (::realpath (folder.getFullPathName().toRawUTF8(), real) == nullptr)
        return false;
    const auto path = juce::String::fromUTF8 (real);
    const auto own = "/proc/" + juce::String ((int) ::getpid()) + "/";
    return path.startsWith (own) && path.endsWith ("/fd")
           && (path == own + "fd" || path.fromFirstOccurrenceOf (own, false, false).startsWith ("task/"));
}
} // namespace

juce::File writeTarget (const juce::File& file, LinkProblem* problem)
{
    bool systemOpens = false;
    return followLinks (file, problem, systemOpens);
}

bool isStandardOutput (const juce::File& file)
{
    bool systemOpens = false;
    const auto end = followLinks (file, nullptr, systemOpens);
    return systemOpens && end.getFileName() == "1" && isOwnDescriptorFolder (end.getParentDirectory());
}

bool isBeingWritten (const juce::File& file)
{
    const std::lock_guard<std::mutex> sl (writingLock);
    return writingNow.count (file.getFullPathName()) > 0;
}

PathOutput::PathOutput (const juce::File& path) : PathOutput (path, Options {}) {}

PathOutput::PathOutput (const juce::File& path, Options options) : named (path)
{
    resolve (options);
}

PathOutput::~PathOutput()
{
    if (! done)
        abandon (ECANCELED);
}

juce::File PathOutput::temporaryFile() const
{
    return tempMade ? temp : juce::File();
}

void PathOutput::fail (int error, const juce::File& at) noexcept
{
    if (failure != 0)
        return;
    failure = error != 0 ? error : EIO;
    failedFile = at;
}

juce::String PathOutput::whyFailed() const
{
    // Links that lead into a folder that is not there name it, wherever it
    // is: it need not be the folder the user looks in.
    if ((failure == ENOENT || failure == ENOTDIR) && end == juce::File() && missing != juce::File()
        && ! missing.isDirectory())
        return "its folder " + missing.getFullPathName() + " does not exist";
    return whyWriteFailed (failure, failedFile);
}

void PathOutput::resolve (Options options)
{
    ownerOnly = options.ownerOnly;
    if (named == juce::File())
    {
        fail (ENOENT, named);
        return;
    }
    // A link's end must be somewhere that exists; a plain name's folder is
    // made when the writer asks for it.
    if (options.makeFolders && ! isLinkAt (named.getFullPathName()))
        if (const int error = makeFolder (named.getParentDirectory()); error != 0)
        {
            fail (error, named.getParentDirectory());
            return;
        }

    if (options.newNameOnly)
    {
        newNameOnly = true;
        end = named;
        if (isTaken (named))
            fail (EEXIST, named);
        else if (! named.getParentDirectory().isDirectory())
        {
            fail (ENOENT, named);
            missing = named.getParentDirectory();
        }
        else
        {
            what = WriteKind::file;
            openTemporary();
        }
        return;
    }

    LinkProblem problem;
    bool systemOpens = false;
    end = followLinks (named, &problem, systemOpens);
    if (end == juce::File())
    {
        fail (problem.error != 0 ? problem.error : ELOOP, named);
        missing = problem.folder;
        return;
    }

    struct stat info {};
    errno = 0;
    if (::stat (end.getFullPathName().toRawUTF8(), &info) != 0)
    {
        const int error = errno != 0 ? errno : EIO;
        if (error != ENOENT)
        {
            fail (error, end);
            return;
        }
        // A new name: its folder must be there.
        if (! end.getParentDirectory().isDirectory())
        {
            fail (ENOENT, end);
            missing = end.getParentDirectory();
            return;
        }
        what = WriteKind::file;
        openTemporary();
        return;
    }

    // What went wrong at a link only the system follows is told by the
    // name given, which is what the user knows it by.
    systemOpened = systemOpens;
    const auto at = systemOpens ? named : end;
    const auto type = info.st_mode & S_IFMT;
    if (type == S_IFREG && ! systemOpens && info.st_nlink > 1)
        // Another name would keep the old content if a new file took this
        // one's place: the file itself is written.
        openInPlace ((int) type, true);
    else if (type == S_IFREG && ! systemOpens)
    {
        what = WriteKind::file;
        replacing = true;
        openTemporary();
    }
    else if (isNullDevice (info.st_mode, info.st_rdev))
    {
        // A null device takes everything and keeps nothing: nothing needs
        // to reach it, once it is known to take a write.
        const int check = ::open (end.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (check < 0)
        {
            fail (errno, at);
            return;
        }
        ::close (check);
        what = WriteKind::discard;
    }
    else if (type == S_IFREG || type == S_IFCHR || type == S_IFIFO)
        openInPlace ((int) type, false);
    else if (type == S_IFDIR)
        fail (EISDIR, at);
    else if (type == S_IFBLK)
        fail (diskDevice, at);
    else if (type == S_IFSOCK)
        fail (socketFile, at);
    else
        fail (notARegularFile, at);
}

void PathOutput::openTemporary()
{
    const auto folder = end.getParentDirectory();
    // A private file is created with its final permissions, so what it
    // holds is never readable by others, not even for a moment; so is one
    // that replaces a file, which takes that file's permissions once whole.
    const mode_t mode = ownerOnly || replacing ? (S_IRUSR | S_IWUSR)
                                               : (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = folder.getChildFile (hiddenNameFor (end));
        listWriting (candidate, true);
        errno = 0;
        fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
        {
            temp = candidate;
            tempMade = true;
            if (ownerOnly && ::fchmod (fd, S_IRUSR | S_IWUSR) != 0)
                abandon (errno != 0 ? errno : EIO);
            return;
        }
        const int error = errno != 0 ? errno : EIO;
        listWriting (candidate, false);
        if (error != EEXIST)
        {
            fail (error, end);
            return;
        }
    }
    fail (EEXIST, end);
}

void PathOutput::openInPlace (int type, bool sharedFile)
{
    const auto& at = systemOpened ? named : end;
    // Opened at once, so a write that cannot go there is refused before
    // anything is made for it. A FIFO opened without waiting tells whether
    // a process reads from it; a device opened so tells whether it is
    // there, without waiting for a line to come up. Once open, the writes
    // wait as the reader takes the bytes.
    const bool regular = type == (int) S_IFREG;
    errno = 0;
    place = ::open (end.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? 0 : O_NONBLOCK));
    if (place < 0)
    {
        const int error = errno != 0 ? errno : EIO;
        fail (error == ENXIO && type == (int) S_IFIFO ? pipeWithoutReader : error, at);
        return;
    }
    // A pipe without a name (standard output sent to a program) opens
    // whether or not its reader is still there; the pipe then tells.
    pollfd readers { place, POLLOUT, 0 };
    if (type == (int) S_IFIFO && ::poll (&readers, 1, 0) > 0 && (readers.revents & POLLERR) != 0)
    {
        ::close (place);
        place = -1;
        fail (pipeWithoutReader, at);
        return;
    }
    if (! regular)
    {
        const int flags = ::fcntl (place, F_GETFL);
        if (flags < 0 || ::fcntl (place, F_SETFL, flags & ~O_NONBLOCK) < 0)
        {
            abandon (errno != 0 ? errno : EIO);
            return;
        }
    }
    // A file the system opens (standard output sent to a file) is written
    // as the system writes such a name: from its start, replacing what it
    // held, once the whole file is there. So is a file of several names,
    // whose spool is on its own disk where that takes one.
    truncatePlace = regular;
    fd = -1;
    if (sharedFile)
    {
        spoolFolder = end.getParentDirectory();
        fd = openSpool (spoolFolder);
    }
    if (fd < 0)
    {
        spoolFolder = temporaryFolder();
        fd = openSpool (spoolFolder);
    }
    if (fd < 0)
    {
        const auto error = errno != 0 ? errno : EIO;
        ::close (place);
        place = -1;
        fail (error, spoolFolder);
        return;
    }
    what = sharedFile ? WriteKind::sharedFile : WriteKind::stream;
}

const juce::File& PathOutput::spoolPlace() const noexcept
{
    return what == WriteKind::file ? end : spoolFolder;
}

void PathOutput::keepWhatWasSet()
{
    struct stat was {}, made {};
    if (::stat (end.getFullPathName().toRawUTF8(), &was) != 0 || ! S_ISREG (was.st_mode) || ::fstat (fd, &made) != 0)
        return; // gone meanwhile: the new file keeps its own
    auto mode = was.st_mode & 07777;
    // What is not this process's to give stays its writer's (its owner, or
    // a group it is not a member of): the bits meant for another owner or
    // group are not given to these.
    const bool ownerKept = was.st_uid == made.st_uid || ::fchown (fd, was.st_uid, (gid_t) -1) == 0;
    const bool groupKept = was.st_gid == made.st_gid || ::fchown (fd, (uid_t) -1, was.st_gid) == 0;
    if (! ownerKept)
        mode &= ~(mode_t) S_ISUID;
    if (! groupKept)
        mode &= ~(mode_t) (S_ISGID | S_IRWXG);
    if (ownerOnly)
        mode &= ~(mode_t) (S_ISUID | S_ISGID | S_IRWXG | S_IRWXO);
    // The file stays its owner's only when this fails: never more open.
    ::fchmod (fd, mode);
}

bool PathOutput::write (const void* data, size_t numBytes)
{
    if (failure != 0 || done)
        return false;
    if (what == WriteKind::discard)
    {
        position += (juce::int64) numBytes;
        furthest = juce::jmax (furthest, position);
        return true;
    }
    if (const int error = writeAll (fd, static_cast<const char*> (data), numBytes); error != 0)
    {
        fail (error, spoolPlace());
        abandon();
        return false;
    }
    position += (juce::int64) numBytes;
    furthest = juce::jmax (furthest, position);
    return true;
}

bool PathOutput::setPosition (juce::int64 newPosition)
{
    if (failure != 0 || done || newPosition < 0)
        return false;
    if (what != WriteKind::discard && ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
    {
        fail (errno != 0 ? errno : EIO, spoolPlace());
        abandon();
        return false;
    }
    position = newPosition;
    return true;
}

int PathOutput::commit()
{
    if (failure != 0 || done)
        return failure;
    switch (what)
    {
        case WriteKind::file: return commitFile();
        case WriteKind::stream:
        case WriteKind::sharedFile: return commitStream();
        case WriteKind::discard: done = true; return 0;
        case WriteKind::refused: break;
    }
    return failure;
}

int PathOutput::commitFile()
{
    // What reached the file, not what the writes were given; then the bytes
    // go to the disk before the name points at them, so a power cut leaves
    // the old file or the new one, never an empty one.
    struct stat info {};
    if (::fstat (fd, &info) != 0)
    {
        abandon (errno);
        return failure;
    }
    if ((juce::int64) info.st_size != furthest)
    {
        abandon (ENOSPC);
        return failure;
    }
    if (replacing)
        keepWhatWasSet();
    errno = 0;
    if (::fsync (fd) != 0 && errno != EINVAL && errno != EROFS)
    {
        abandon (errno);
        return failure;
    }
    errno = 0;
    const int closed = ::close (fd);
    fd = -1;
    if (closed != 0)
    {
        abandon (errno != 0 ? errno : EIO);
        return failure;
    }

    // rename() puts the new file in place in one step: readers see the old
    // file or the new one, never a part of either.
    errno = 0;
    if (newNameOnly)
    {
        if (const int error = placeWithoutReplacing (temp, end); error != 0)
        {
            abandon (error);
            return failure;
        }
    }
    else if (::rename (temp.getFullPathName().toRawUTF8(), end.getFullPathName().toRawUTF8()) != 0)
    {
        abandon (errno != 0 ? errno : EIO);
        return failure;
    }
    listWriting (temp, false);
    tempMade = false;
    done = true;

    // The new name itself reaches the disk with its folder. The file is in
    // place whatever this says: a folder some file systems cannot sync is
    // no failed write.
    const int folder = ::open (end.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return 0;
}

int PathOutput::commitStream()
{
    const auto& at = systemOpened ? named : end;
    // The spool holds every byte (its folder may be full too), then they go
    // in place in one go.
    struct stat info {};
    if (::fstat (fd, &info) != 0 || (juce::int64) info.st_size != furthest || ::lseek (fd, 0, SEEK_SET) != 0)
    {
        fail (ENOSPC, spoolFolder);
        abandon();
        return failure;
    }
    // A file takes the new content over the old from its start, once its
    // disk has room for the whole of it: a full disk refuses it before a
    // byte of the old content goes.
    if (truncatePlace)
    {
        errno = 0;
        if (furthest > 0 && ::fallocate (place, FALLOC_FL_KEEP_SIZE, 0, (off_t) furthest) != 0 && errno != EOPNOTSUPP
            && errno != ENOSYS && errno != EINVAL)
        {
            fail (errno != 0 ? errno : EIO, at);
            abandon();
            return failure;
        }
        if (::lseek (place, 0, SEEK_SET) != 0 && errno != ESPIPE)
        {
            fail (errno != 0 ? errno : EIO, at);
            abandon();
            return failure;
        }
    }
    {
        const QuietPipe quiet;
        juce::HeapBlock<char> block (copyBlock);
        for (juce::int64 left = furthest; left > 0;)
        {
            errno = 0;
            const auto n = ::read (fd, block.get(), (size_t) juce::jmin ((juce::int64) copyBlock, left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                fail (n < 0 && errno != 0 ? errno : EIO, spoolFolder);
                abandon();
                return failure;
            }
            if (const int error = writeAll (place, block.get(), (size_t) n); error != 0)
            {
                fail (error, at);
                abandon();
                return failure;
            }
            left -= n;
        }
    }
    if (truncatePlace)
    {
        errno = 0;
        if (::ftruncate (place, (off_t) furthest) != 0 && errno != EINVAL)
        {
            fail (errno != 0 ? errno : EIO, at);
            abandon();
            return failure;
        }
        errno = 0;
        if (what == WriteKind::sharedFile && ::fsync (place) != 0 && errno != EINVAL && errno != EROFS)
        {
            fail (errno != 0 ? errno : EIO, at);
            abandon();
            return failure;
        }
    }
    ::close (fd);
    fd = -1;
    errno = 0;
    const int closed = ::close (place);
    place = -1;
    if (closed != 0 && errno != EINTR)
    {
        fail (errno != 0 ? errno : EIO, at);
        abandon();
        return failure;
    }
    done = true;
    return 0;
}

void PathOutput::abandon (int why)
{
    if (failure == 0)
        fail (why != 0 ? why : ECANCELED, end != juce::File() ? end : named);
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
    if (tempMade)
    {
        ::unlink (temp.getFullPathName().toRawUTF8());
        listWriting (temp, false);
        tempMade = false;
    }
    if (place >= 0)
    {
        ::close (place);
        place = -1;
    }
}

int writeBytesAt (const juce::File& path, const void* data, size_t size, juce::String* why, PathOutput::Options options)
{
    PathOutput out (path, options);
    if (out.ok())
    {
        out.write (data, size);
        out.commit();
    }
    if (! out.ok() && why != nullptr)
        *why = out.whyFailed();
    return out.error();
}
} // namespace bk
