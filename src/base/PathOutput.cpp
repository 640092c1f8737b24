#include "base/PathOutput.h"

#include "base/Paths.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace bk
{
namespace
{
constexpr long procFileSystem = 0x9fa0; // what statfs calls /proc
constexpr int mostLinks = 40;           // the system follows no more
constexpr size_t copyBlock = 256 * 1024;

// How long a hidden file nobody holds must have been left alone before a
// write of the same target takes it for what an interrupted write left: a
// writer that must name its file at once takes its hold a moment later.
constexpr int leftoverSeconds = 5;

// The hidden files this process's writes are writing now, so that a clean-up
// of what interrupted writes left passes them by, and a stop of the process
// removes them.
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

// The final steps of the writes under way (a file given its name, a file of
// several names copied over in place), which a stop of the process waits
// for: once `stopping`, none begins.
std::mutex finalStepsLock;
std::condition_variable finalStepsChanged;
int finalStepsUnderWay = 0; // guarded by finalStepsLock
bool stopping = false;      // guarded by finalStepsLock

class FinalStep
{
public:
    FinalStep()
    {
        std::unique_lock<std::mutex> sl (finalStepsLock);
        // A stop has come: this step never begins, and the process ends.
        finalStepsChanged.wait (sl, [] { return ! stopping; });
        ++finalStepsUnderWay;
    }
    ~FinalStep()
    {
        {
            const std::lock_guard<std::mutex> sl (finalStepsLock);
            --finalStepsUnderWay;
        }
        finalStepsChanged.notify_all();
    }
    FinalStep (const FinalStep&) = delete;
    FinalStep& operator= (const FinalStep&) = delete;
};

std::atomic<WriteStepWatcher> stepWatcher { nullptr };
std::atomic<bool> standardOutputClosed { false };

void reach (WriteStep step, const juce::File& target)
{
    if (const auto watcher = stepWatcher.load())
        watcher (step, target);
}

// Holds the write's file for as long as it is open, so that a clean-up run
// by another write of the same target knows it from a leftover.
void holdForWriting (int fd)
{
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR)
    {
    }
}

// Whether the thread holds the superuser's power `power` (CAP_...).
bool holdsPower (int power)
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall (SYS_capget, &header, data) != 0)
        return false;
    return (data[power / 32].effective & (1u << (power % 32))) != 0;
}

// Whether `file` (what stat gave) is another user's in a folder with the
// sticky bit, where only its owner, the folder's or the superuser may
// rename over it.
bool isOthersInStickyFolder (const struct stat& file, const juce::File& folder)
{
    struct stat shared {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &shared) != 0 || (shared.st_mode & S_ISVTX) == 0)
        return false;
    const auto me = ::geteuid();
    return file.st_uid != me && shared.st_uid != me && ! holdsPower (CAP_FOWNER);
}

// The names of the extended attributes of the file at `path` (or of the open
// `fd` when `path` is null); empty when it has none or its file system keeps
// none.
std::vector<std::string> attributeNames (const char* path, int fd)
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto size = path != nullptr ? ::listxattr (path, nullptr, 0) : ::flistxattr (fd, nullptr, 0);
        if (size <= 0)
            return {};
        std::vector<char> list ((size_t) size);
        const auto got = path != nullptr ? ::listxattr (path, list.data(), list.size()) : ::flistxattr (fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue; // grew meanwhile
        std::vector<std::string> names;
        for (ssize_t at = 0; at < got;)
        {
            names.emplace_back (list.data() + at);
            at += (ssize_t) names.back().size() + 1;
        }
        return names;
    }
    return {};
}

// Carries the extended attributes of the file at `from` onto the open `to`,
// as cp -a does: its ACL among them ("system.posix_acl_access", unless
// `withAcl` is false), and takes off the ACL the new file took from its
// folder's default where the old file has none. Attributes the process may
// not set (another program's security label) stay as the system made them.
// False when who may read the file could not be made what it was: the ACL
// could not be carried, or the folder's could not be taken off.
bool carryAttributes (const juce::String& from, int to, bool withAcl)
{
    static constexpr const char* acl = "system.posix_acl_access";
    bool aclKept = true, oldHasAcl = false;
    for (const auto& name : attributeNames (from.toRawUTF8(), -1))
    {
        const bool isAcl = name == acl;
        if (isAcl && ! withAcl)
            continue;
        oldHasAcl = oldHasAcl || isAcl;
        bool carried = false;
        for (int attempt = 0; attempt < 4 && ! carried; ++attempt)
        {
            const auto size = ::getxattr (from.toRawUTF8(), name.c_str(), nullptr, 0);
            if (size < 0)
                break;
            std::vector<char> value ((size_t) juce::jmax ((ssize_t) 1, size));
            const auto got = ::getxattr (from.toRawUTF8(), name.c_str(), value.data(), value.size());
            if (got < 0 && errno == ERANGE)
                continue;
            carried = got >= 0 && ::fsetxattr (to, name.c_str(), value.data(), (size_t) got, 0) == 0;
            if (got < 0)
                break;
        }
        if (isAcl && ! carried)
            aclKept = false;
    }
    if (! oldHasAcl && ::fgetxattr (to, acl, nullptr, 0) >= 0 && ::fremovexattr (to, acl) != 0)
        aclKept = false;
    return aclKept;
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

// Gives the unnamed file open as `fd` the name `to`, which must not be
// taken (EEXIST when it is): through the system's link to the open file,
// or, where /proc is not there, by the descriptor itself.
int nameUnnamed (int fd, const juce::File& to)
{
    const auto link = "/proc/self/fd/" + juce::String (fd);
    errno = 0;
    if (::linkat (AT_FDCWD, link.toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int error = errno != 0 ? errno : EIO;
    if (error != ENOENT || juce::File ("/proc/self/fd").isDirectory())
        return error;
    errno = 0;
    if (::linkat (fd, "", AT_FDCWD, to.getFullPathName().toRawUTF8(), AT_EMPTY_PATH) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

// Whether `name` is one hiddenNameFor gives `target`.
bool isHiddenNameOf (const juce::String& name, const juce::File& target)
{
    const auto prefix = "." + target.getFileNameWithoutExtension() + "_temp";
    const auto extension = target.getFileExtension();
    if (! name.startsWith (prefix) || ! name.endsWith (extension) || name.length() <= prefix.length() + extension.length())
        return false;
    const auto digits = name.substring (prefix.length(), name.length() - extension.length());
    return digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
}

// Removes the hidden files that writes of `target` stopped by a kill or a
// power cut left beside it: this user's, left alone a while, and held by
// no write (every write holds its file while it is open).
void removeLeftoversOf (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    const auto prefix = "." + target.getFileNameWithoutExtension() + "_temp";
    const auto before = ::time (nullptr) - leftoverSeconds;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, prefix + "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto path = file.getFullPathName();
        struct stat named {};
        if (! isHiddenNameOf (file.getFileName(), target) || isBeingWritten (file) || ::lstat (path.toRawUTF8(), &named) != 0
            || ! S_ISREG (named.st_mode) || named.st_uid != ::geteuid() || named.st_mtime > before)
            continue;
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        // Removed while this holds it, and only if it is still the file
        // that was looked at.
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstat (fd, &held) == 0 && held.st_ino == named.st_ino
            && held.st_dev == named.st_dev)
            ::unlink (path.toRawUTF8());
        ::close (fd);
    }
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
    // Closed, its link is not there: the chain ends at its name.
    bool systemOpens = false;
    const auto end = followLinks (file, nullptr, systemOpens);
    return end.getFileName() == "1" && isOwnDescriptorFolder (end.getParentDirectory());
}

bool isBeingWritten (const juce::File& file)
{
    const std::lock_guard<std::mutex> sl (writingLock);
    return writingNow.count (file.getFullPathName()) > 0;
}

bool isHeldByAWrite (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock (fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (fd);
    return held;
}

void watchWriteSteps (WriteStepWatcher watcher) noexcept
{
    stepWatcher.store (watcher);
}

void treatStandardOutputAsClosed() noexcept
{
    standardOutputClosed.store (true);
}

void settleWritesForStop (void (*onceNoneBegins)())
{
    {
        const std::lock_guard<std::mutex> sl (finalStepsLock);
        stopping = true;
    }
    if (onceNoneBegins != nullptr)
        onceNoneBegins();
    {
        std::unique_lock<std::mutex> sl (finalStepsLock);
        finalStepsChanged.wait (sl, [] { return finalStepsUnderWay == 0; });
    }
    // No final step is under way, and none begins: every hidden file still
    // listed belongs to a write that will not be put in place.
    const std::lock_guard<std::mutex> sl (writingLock);
    for (const auto& path : writingNow)
        ::unlink (path.toRawUTF8());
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

juce::File PathOutput::gatheredIn() const
{
    return fd >= 0 && ! done ? juce::File ("/proc/self/fd/" + juce::String (fd)) : juce::File();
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

    namedTemporary = options.namedTemporary;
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

    // Standard output closed when the program started: what the system
    // now has under its number is no output anyone asked for.
    if (standardOutputClosed.load() && isStandardOutput (named))
    {
        fail (closedDescriptor, named);
        return;
    }

    struct stat info {};
    errno = 0;
    if (::stat (end.getFullPathName().toRawUTF8(), &info) != 0)
    {
        const int error = errno != 0 ? errno : EIO;
        if (error == ENOENT && isOwnDescriptorFolder (end.getParentDirectory()))
        {
            // The system's link to a descriptor of this process that is
            // closed.
            fail (closedDescriptor, named);
            return;
        }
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
    if (type == S_IFREG && ! systemOpens)
    {
        // A file its owner protected from this process (its mode, its ACL)
        // is refused before anything is written, whatever its folder
        // allows; the superuser's powers hold as they hold for an open.
        errno = 0;
        if (::faccessat (AT_FDCWD, end.getFullPathName().toRawUTF8(), W_OK, AT_EACCESS) != 0
            && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
        {
            fail (errno == EROFS || errno == ETXTBSY ? errno : readOnlyFile, end);
            return;
        }
        if (info.st_nlink == 1 && isOthersInStickyFolder (info, end.getParentDirectory()))
        {
            fail (othersFileInSharedFolder, end);
            return;
        }
    }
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
    removeLeftoversOf (end);

    // The content is gathered in a file without a name, which goes with
    // the process whatever stops it, and takes its name once whole.
    if (! namedTemporary)
    {
        errno = 0;
        fd = ::open (folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0)
        {
            unnamed = true;
            holdForWriting (fd);
            if (ownerOnly && ::fchmod (fd, S_IRUSR | S_IWUSR) != 0)
                abandon (errno != 0 ? errno : EIO);
            return;
        }
        const int error = errno != 0 ? errno : EIO;
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
        {
            fail (error, end);
            return;
        }
    }

    // A file system without unnamed files: a hidden name beside the target
    // from the start, held while it is written.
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
            holdForWriting (fd);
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
    // While the file is this process's own, which every step below needs:
    // its group, where the process may give it (the bits meant for a group
    // it may not give are given to none), its extended attributes and its
    // ACL, then its mode, which sets the ACL's mask to the group's bits (the
    // old mask); the setuid and setgid bits wait for the owner.
    const bool groupKept = was.st_gid == made.st_gid || ::fchown (fd, (uid_t) -1, was.st_gid) == 0;
    if (! groupKept)
        mode &= ~(mode_t) (S_ISGID | S_IRWXG);
    if (ownerOnly)
        mode &= ~(mode_t) (S_ISUID | S_ISGID | S_IRWXG | S_IRWXO);
    if (! carryAttributes (end.getFullPathName(), fd, ! ownerOnly))
        // Who may read it could not be kept: the new file is its owner's
        // alone, never readable by anyone the old one kept out.
        mode &= ~(mode_t) (S_ISUID | S_ISGID | S_IRWXG | S_IRWXO);
    // The file stays its owner's only when this fails: never more open.
    ::fchmod (fd, mode & ~(mode_t) (S_ISUID | S_ISGID));
    // Its owner, where the process may give it (the superuser); a changed
    // owner takes the setuid and setgid bits off, which then go back.
    const bool ownerKept = was.st_uid == made.st_uid || ::fchown (fd, was.st_uid, (gid_t) -1) == 0;
    if (ownerKept && (mode & (S_ISUID | S_ISGID)) != 0)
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
    if (furthest == 0 && numBytes > 0)
        reach (WriteStep::writing, end != juce::File() ? end : named);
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

    reach (WriteStep::placing, end);
    {
        // A stop of the process waits for this step, so the file is put
        // in place whole or not at all, and no name is left beside it.
        const FinalStep step;
        bool placed = false;
        if (unnamed && (newNameOnly || ! replacing))
        {
            // A name not taken: the file takes it in one step, and no other
            // name is ever made for it.
            if (const int error = nameUnnamed (fd, end); error == 0)
                placed = true;
            else if (error != EEXIST || newNameOnly)
            {
                abandon (error);
                return failure;
            }
        }
        if (! placed && unnamed)
        {
            // The system gives a file its name over another's only by a
            // rename: the file takes a hidden name first, for as long as
            // the rename takes.
            for (int attempt = 0; ! tempMade; ++attempt)
            {
                const auto candidate = end.getParentDirectory().getChildFile (hiddenNameFor (end));
                listWriting (candidate, true);
                const int error = nameUnnamed (fd, candidate);
                if (error == 0)
                {
                    temp = candidate;
                    tempMade = true;
                    break;
                }
                listWriting (candidate, false);
                if (error != EEXIST || attempt >= 100)
                {
                    abandon (error);
                    return failure;
                }
            }
        }
        if (! placed)
        {
            reach (WriteStep::halfPlaced, end);
            // rename() puts the new file in place in one step: readers see
            // the old file or the new one, never a part of either.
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
                const int error = errno != 0 ? errno : EIO;
                struct stat there {};
                // Another user's file in a shared folder, taken there since
                // the write began.
                abandon (error == EPERM && ::stat (end.getFullPathName().toRawUTF8(), &there) == 0
                                 && isOthersInStickyFolder (there, end.getParentDirectory())
                             ? othersFileInSharedFolder
                             : error);
                return failure;
            }
            listWriting (temp, false);
            tempMade = false;
        }
        done = true;
        // Closed once named: the file is held until then.
        ::close (fd);
        fd = -1;

        // The new name itself reaches the disk with its folder. The file is
        // in place whatever this says: a folder some file systems cannot
        // sync is no failed write.
        const int folder = ::open (end.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }
    }
    reach (WriteStep::placed, end);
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
    // A file written in place is written whole: a stop of the process
    // waits for this step to end. (A pipe or a device is not waited for:
    // its reader may never take the rest.)
    reach (WriteStep::placing, at);
    std::optional<FinalStep> step;
    if (truncatePlace)
        step.emplace();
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
            if (left == furthest)
                reach (WriteStep::halfPlaced, at);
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
    step.reset();
    reach (WriteStep::placed, at);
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
