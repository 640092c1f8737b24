#include "base/Paths.h"

#include "base/PathOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace bk
{
juce::File appDataDir()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_MAC
    dir = dir.getChildFile ("Application Support");
#endif
    dir = dir.getChildFile ("Quorvel").getChildFile ("BRAKKON");
    (void) dir.createDirectory();
    return dir;
}

juce::File presetDir (const juce::String& childName)
{
    auto dir = appDataDir().getChildFile (childName);
    (void) dir.createDirectory();
    return dir;
}
juce::String storedPath (const juce::String& path)
{
    constexpr size_t maxBytes = 4096;
    const auto* s = path.toRawUTF8();
    const auto n = path.getNumBytesAsUTF8();

    // Counted first, so an ordinary path costs no copy.
    size_t kept = 0;
    bool runs = false;
    for (size_t i = 0; i < n; ++i)
    {
        if (s[i] == '/' && i > 0 && s[i - 1] == '/')
        {
            runs = true;
            continue;
        }
        if (++kept > maxBytes)
            return {};
    }
    if (! runs)
        return path;

    std::string out;
    out.reserve (kept);
    for (size_t i = 0; i < n; ++i)
        if (! (s[i] == '/' && i > 0 && s[i - 1] == '/'))
            out.push_back (s[i]);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::File existingUserFolder (juce::File::SpecialLocationType kind)
{
    const auto folder = juce::File::getSpecialLocation (kind);
    if (folder.isDirectory())
        return folder;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return home.isDirectory() ? home : juce::File ("/");
}

namespace
{
// The nearest of `file` and the folders above it that is there: a folder,
// or a file standing where a folder should be.
juce::File nearestExisting (const juce::File& file)
{
    auto at = file;
    while (! at.exists() && at.getParentDirectory() != at)
        at = at.getParentDirectory();
    return at;
}

// The folder right below `existing` on the way to `missing`: the first
// folder that is not there.
juce::File highestMissing (const juce::File& missing, const juce::File& existing)
{
    auto at = missing;
    while (at.getParentDirectory() != existing && at.getParentDirectory() != at)
        at = at.getParentDirectory();
    return at;
}

juce::String shownName (const juce::File& file)
{
    return file.getFileName().isEmpty() ? file.getFullPathName() : file.getFileName();
}

// Whether this process may write `file` by its own permissions (its user and
// groups, and the superuser's powers it holds), as the system would judge
// an open for writing.
bool mayWrite (const juce::File& file, int how = W_OK)
{
    return ::faccessat (AT_FDCWD, file.getFullPathName().toRawUTF8(), how, AT_EACCESS) == 0 || errno != EACCES;
}
} // namespace

bool isFolder (const juce::File& file)
{
    struct stat info {};
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
           && S_ISDIR (info.st_mode);
}

juce::String whatIsThere (const juce::File& file)
{
    struct stat info {};
    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    switch (info.st_mode & S_IFMT)
    {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a folder";
        case S_IFIFO: return "a FIFO (a named pipe)";
        case S_IFSOCK: return "a socket";
        case S_IFBLK: return "a block device (a disk)";
        case S_IFCHR: return "a character device";
        default: return "neither a file nor a folder";
    }
}

juce::String whyNotWritableFolder (const juce::File& folder)
{
    const auto name = shownName (folder);
    if (! folder.exists())
        return "the folder " + name + " doesn't exist";
    if (! isFolder (folder))
        return name + " is not a folder";
    if (! mayWrite (folder, W_OK | X_OK))
        return "no permission to write in " + name;
    return {};
}

bool isNeitherFileNorFolder (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode);
}

bool isNullDevice (unsigned mode, unsigned long long device) noexcept
{
    return (mode & S_IFMT) == S_IFCHR && major ((dev_t) device) == 1 && minor ((dev_t) device) == 3;
}

namespace
{
// The words for a failure in the temporary folder, where a write into a
// device or a pipe gathers what it sends: that folder is named, not the
// file the user named, whose own disk may have room.
juce::String whyTemporaryFolderFailed (int error, const juce::File& folder)
{
    const auto place = "the temporary folder " + folder.getFullPathName();
    switch (error)
    {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return "the disk of " + place + " is full";
        case EROFS: return place + " is on a read-only disk";
        case EACCES:
        case EPERM: return "no permission to write in " + place;
        case ENOENT:
        case ENOTDIR:
            // TMPDIR may name a file, or a path through one.
            if (folder.exists() && ! isFolder (folder))
                return place + " is not a folder (it is " + whatIsThere (folder) + ")";
            if (error == ENOTDIR)
                return place + " is not a folder";
            return place + " doesn't exist";
        case EIO: return "the disk of " + place + " reported an error";
        default: return "couldn't write in " + place + " (" + juce::String (std::strerror (error)) + ")";
    }
}

bool isTemporaryFolder (const juce::File& folder)
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    return folder == (temporary.getFullPathName().isEmpty() ? juce::File ("/tmp") : temporary);
}
} // namespace

juce::String whyWriteFailed (int error, const juce::File& target)
{
    if (error > 0 && error != EISDIR && target != juce::File() && isTemporaryFolder (target))
        return whyTemporaryFolderFailed (error, target);
    // The process's own output is no file the user knows by a name.
    const bool standardOutput = target != juce::File() && isStandardOutput (target);
    if (standardOutput)
        switch (error)
        {
            case pipeWithoutReader: return "nothing reads from standard output";
            case closedDescriptor: return "standard output is closed";
            case EPIPE: return "nothing reads from standard output any more";
            case EACCES:
            case EPERM: return "no permission to write to standard output";
            default: break;
        }
    const auto name = standardOutput ? juce::String ("standard output") : shownName (target);
    const auto folder = target.getParentDirectory();
    switch (error)
    {
        case 0:
            return {};
        case notARegularFile:
            return name + " is not a regular file";
        case pipeWithoutReader:
            return "nothing reads from the pipe " + name;
        case EPIPE:
            return "nothing reads from " + name + " any more";
        case diskDevice:
            return name + " is a block device (a disk)";
        case socketFile:
            return name + " is a socket";
        case readOnlyFile:
            return name + " is read-only";
        case othersFileInSharedFolder:
            return name + " is another user's file in the shared folder " + shownName (folder)
                   + ", where only its owner may replace it";
        case closedDescriptor:
            return target.getFullPathName() + " is closed";
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return "the disk is full";
        case EROFS:
            return "the disk is read-only";
        case EACCES:
        case EPERM:
        {
            struct stat info {};
            if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && ! mayWrite (target))
                return name + " is read-only";
            // A folder on the way is missing and could not be made: that
            // one is named, and the folder it would go in.
            const auto existing = nearestExisting (folder);
            if (existing != folder && isFolder (existing))
                return "the folder " + shownName (highestMissing (folder, existing))
                       + " doesn't exist (no permission to make it in " + shownName (existing) + ")";
            return "no permission to write in " + shownName (folder);
        }
        case ENOENT:
            if (target == juce::File())
                return "no file chosen";
            if (! isFolder (folder))
                return "the folder " + shownName (highestMissing (folder, nearestExisting (folder))) + " doesn't exist";
            // The folder is there but makes no files (a system folder such
            // as /proc).
            return shownName (folder) + " doesn't take new files";
        case ENOTDIR:
        {
            const auto blocking = nearestExisting (target);
            return shownName (isFolder (blocking) ? folder : blocking) + " is not a folder";
        }
        case EISDIR:
            return name + " is a folder";
        case ELOOP:
            return "its links lead in a circle";
        case ENAMETOOLONG:
            return "the name " + name + " is too long";
        case EIO:
            return "the disk reported an error";
        default:
            return "couldn't write " + name + " (" + juce::String (std::strerror (error)) + ")";
    }
}
} // namespace bk
