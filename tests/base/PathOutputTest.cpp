// The one way a named path is written: where its links lead, a file replaced
// whole, a device or a pipe written in place or refused, nothing left behind.
#include "base/PathOutput.h"
#include "base/Paths.h"
#include "support/AsAnyUser.h"
#include "support/FileSizeLimit.h"
#include "support/PipesAndNodes.h"
#include "support/SymbolicLinks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>

namespace
{
using bk::PathOutput;
using bk::WriteKind;

std::string text (const juce::File& f)
{
    return f.loadFileAsString().toStdString();
}

// Writes `bytes` through a PathOutput at `path`, seeking back once to put
// the first four bytes last (as a WAV writer puts its header), within the
// tests' time limit; the output's error number.
int writeSeeking (const juce::File& path, const std::string& bytes, juce::String* why = nullptr,
                  PathOutput::Options options = {})
{
    auto done = std::async (std::launch::async, [&]
    {
        PathOutput out (path, options);
        if (out.ok() && bytes.size() >= 4)
        {
            out.write ("????", 4);
            out.write (bytes.data() + 4, bytes.size() - 4);
            out.setPosition (0);
            out.write (bytes.data(), 4);
            out.setPosition ((juce::int64) bytes.size());
            out.commit();
        }
        if (why != nullptr)
            *why = out.whyFailed();
        return out.error();
    });
    if (done.wait_for (bk::test::pipeTimeLimit) != std::future_status::ready)
    {
        ADD_FAILURE() << "the write into " << path.getFullPathName() << " hung";
        bk::test::PipeReader release (path); // lets a write waiting for a reader go on
        return done.get();
    }
    return done.get();
}

bool sigpipePending()
{
    sigset_t pending;
    sigpending (&pending);
    return sigismember (&pending, SIGPIPE) == 1;
}
} // namespace

// The content is gathered in a file without a name, which nothing can find
// beside the target and which goes with the process however it ends; where
// the file system has none, under a hidden name held while it is written.
TEST (PathOutput, AFileIsGatheredApartAndReplacedWholeOrNotAtAll)
{
    const bk::test::TempFolder tmp;
    const auto doc = tmp.file ("doc.xml");
    for (const bool named : { false, true })
    {
        SCOPED_TRACE (named ? "under a hidden name" : "without a name");
        PathOutput::Options options;
        options.namedTemporary = named;
        ASSERT_TRUE (doc.replaceWithText ("old"));
        {
            PathOutput out (doc, options);
            ASSERT_TRUE (out.ok());
            EXPECT_EQ (out.kind(), WriteKind::file);
            ASSERT_EQ (out.gathersUnnamed(), ! named) << "the test's file system has no unnamed files";
            EXPECT_TRUE (out.write ("half", 4));
            const auto hidden = out.temporaryFile();
            if (named)
            {
                EXPECT_EQ (hidden.getParentDirectory(), tmp.dir);
                EXPECT_TRUE (hidden.getFileName().startsWith (".doc_temp")) << hidden.getFileName();
                EXPECT_TRUE (hidden.getFileName().endsWith (".xml")) << hidden.getFileName();
                EXPECT_TRUE (bk::isBeingWritten (hidden));
                EXPECT_TRUE (bk::isHeldByAWrite (hidden));
            }
            else
            {
                EXPECT_EQ (hidden, juce::File());
                EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty()) << bk::test::hiddenFilesIn (tmp.dir).joinIntoString (", ");
                // Where it is gathered, in the target's folder (so the
                // rename never crosses disks).
                struct stat gathered {}, folder {};
                ASSERT_EQ (::stat (out.gatheredIn().getFullPathName().toRawUTF8(), &gathered), 0);
                ASSERT_EQ (::stat (tmp.dir.getFullPathName().toRawUTF8(), &folder), 0);
                EXPECT_EQ (gathered.st_dev, folder.st_dev);
                EXPECT_EQ (gathered.st_nlink, 0u);
                EXPECT_EQ (gathered.st_size, 4);
            }
            // Dropped unfinished: the document is as it was, nothing beside it.
        }
        EXPECT_EQ (text (doc), "old");
        EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());

        EXPECT_EQ (writeSeeking (doc, "new text", nullptr, options), 0);
        EXPECT_EQ (text (doc), "new text");
        EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());
        // A name not taken is given in one step too.
        const auto fresh = tmp.file (named ? "fresh named.xml" : "fresh.xml");
        EXPECT_EQ (writeSeeking (fresh, "fresh", nullptr, options), 0);
        EXPECT_EQ (text (fresh), "fresh");
        EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());
    }

    // A secret is the owner's from its first byte.
    PathOutput::Options ownerOnly;
    ownerOnly.ownerOnly = true;
    const auto secret = tmp.file ("token.json");
    EXPECT_EQ (writeSeeking (secret, "{\"t\": 1}", nullptr, ownerOnly), 0);
    struct stat info {};
    ASSERT_EQ (::stat (secret.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

TEST (PathOutput, WhereNothingCanBeWrittenItSaysWhyAndMakesNothing)
{
    const bk::test::TempFolder tmp;
    const auto folder = tmp.file ("taken.wav");
    ASSERT_TRUE (folder.createDirectory());
    bk::test::makeLink (tmp.file ("gone").getChildFile ("x.wav").getFullPathName(), tmp.file ("astray.wav"));
    bk::test::makeLink ("loop-b.wav", tmp.file ("loop-a.wav"));
    bk::test::makeLink ("loop-a.wav", tmp.file ("loop-b.wav"));

    struct Case
    {
        juce::File path;
        int error;
        juce::String why;
    };
    const Case cases[] = {
        { folder, EISDIR, "taken.wav is a folder" },
        { tmp.file ("missing").getChildFile ("a.wav"), ENOENT, "the folder missing doesn't exist" },
        { tmp.file ("astray.wav"), ENOENT, "its folder " + tmp.file ("gone").getFullPathName() + " does not exist" },
        { tmp.file ("loop-a.wav"), ELOOP, "its links lead in a circle" },
        { juce::File(), ENOENT, "no file chosen" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path.getFullPathName());
        juce::String why;
        EXPECT_EQ (writeSeeking (c.path, "RIFF and more", &why), c.error);
        EXPECT_EQ (why, c.why);
    }
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_FALSE (tmp.file ("missing").exists());
    EXPECT_TRUE (bk::test::isLink (tmp.file ("astray.wav")));
    EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());

    // A writer that makes its folders makes them for a plain name.
    PathOutput::Options makeFolders;
    makeFolders.makeFolders = true;
    EXPECT_EQ (writeSeeking (tmp.file ("missing").getChildFile ("a.wav"), "RIFF", nullptr, makeFolders), 0);
    EXPECT_EQ (text (tmp.file ("missing").getChildFile ("a.wav")), "RIFF");
}

TEST (PathOutput, ANewNameIsNeverOneTakenBeforeOrMeanwhile)
{
    const bk::test::TempFolder tmp;
    PathOutput::Options newName;
    newName.newNameOnly = true;

    // A link that leads nowhere takes its name too.
    const auto dangling = tmp.file ("SV_a.wav");
    bk::test::makeLink (tmp.file ("nothing.wav").getFullPathName(), dangling);
    EXPECT_EQ (writeSeeking (dangling, "RIFF", nullptr, newName), EEXIST);
    EXPECT_TRUE (bk::test::isLink (dangling));
    EXPECT_FALSE (tmp.file ("nothing.wav").exists());

    const auto free = tmp.file ("SV_b.wav");
    {
        PathOutput out (free, newName);
        ASSERT_TRUE (out.ok());
        ASSERT_TRUE (out.write ("RIFF", 4));
        ASSERT_TRUE (free.replaceWithText ("taken meanwhile"));
        EXPECT_EQ (out.commit(), EEXIST);
    }
    EXPECT_EQ (text (free), "taken meanwhile");
    EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());

    const auto other = tmp.file ("SV_c.wav");
    EXPECT_EQ (writeSeeking (other, "RIFF", nullptr, newName), 0);
    EXPECT_EQ (text (other), "RIFF");
}

TEST (PathOutput, AFifoWithAReaderGetsTheWholeFileInPlaceAndOneWithoutIsRefused)
{
    const bk::test::TempFolder tmp;
    const auto fifo = tmp.file ("song.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const std::string bytes = "RIFF" + std::string (300000, 'x') + "end"; // more than a pipe holds at once

    {
        juce::String why;
        EXPECT_EQ (writeSeeking (fifo, bytes, &why), bk::pipeWithoutReader);
        EXPECT_EQ (why, "nothing reads from the pipe song.wav");
    }
    {
        bk::test::PipeReader reader (fifo);
        ASSERT_TRUE (reader.opened());
        EXPECT_EQ (writeSeeking (fifo, bytes), 0);
        EXPECT_FALSE (reader.timedOut());
        // The first bytes as they were written last.
        EXPECT_TRUE (reader.bytes() == bytes) << reader.bytes().size() << " bytes of " << bytes.size();
    }
    {
        // A write given up sends nothing: the reader sees the end at once.
        bk::test::PipeReader reader (fifo);
        {
            PathOutput out (fifo);
            ASSERT_TRUE (out.ok());
            EXPECT_EQ (out.kind(), WriteKind::stream);
            EXPECT_EQ (out.temporaryFile(), juce::File());
            out.write (bytes.data(), bytes.size());
        }
        EXPECT_FALSE (reader.timedOut());
        EXPECT_TRUE (reader.bytes().empty());
    }
    EXPECT_EQ (bk::test::kindAt (fifo), (mode_t) S_IFIFO);
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

// /dev/stdout leads to /proc/self/fd/1, which names no file: the system
// follows it to the pipe, terminal or file the process writes to.
TEST (PathOutput, ALinkOnlyTheSystemCanFollowIsOpenedAsTheSystemOpensIt)
{
    const bk::test::TempFolder tmp;
    const auto fdLink = [] (int fd) { return "/proc/self/fd/" + juce::String (fd); };

    int ends[2];
    ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
    // A chain of a relative link and one to the process's own descriptor.
    bk::test::makeLink ("hop", tmp.file ("out.wav"));
    bk::test::makeLink (fdLink (ends[1]), tmp.file ("hop"));
    EXPECT_EQ (bk::writeTarget (tmp.file ("out.wav")), juce::File (fdLink (ends[1])));
    {
        bk::test::PipeReader reader (ends[0]);
        const std::string bytes = "RIFF" + std::string (200000, 'p');
        EXPECT_EQ (writeSeeking (tmp.file ("out.wav"), bytes), 0);
        ::close (ends[1]);
        EXPECT_TRUE (reader.bytes() == bytes) << reader.bytes().size() << " bytes of " << bytes.size();
    }
    EXPECT_TRUE (bk::test::isLink (tmp.file ("out.wav")));
    EXPECT_EQ (bk::test::linkText (tmp.file ("hop")), fdLink (ends[1]));

    // A pipe whose reader is gone: refused at once, or, when it goes during
    // the write, told, without the signal that would end the process.
    ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
    {
        PathOutput out (juce::File (fdLink (ends[1])));
        ASSERT_TRUE (out.ok());
        ::close (ends[0]);
        const std::string bytes (100000, 'z');
        out.write (bytes.data(), bytes.size());
        EXPECT_EQ (out.commit(), EPIPE);
        EXPECT_EQ (out.whyFailed(), "nothing reads from " + juce::String (ends[1]) + " any more");
        EXPECT_FALSE (sigpipePending());
    }
    juce::String why;
    EXPECT_EQ (writeSeeking (juce::File (fdLink (ends[1])), "RIFF", &why), bk::pipeWithoutReader);
    EXPECT_EQ (why, "nothing reads from the pipe " + juce::String (ends[1]));
    ::close (ends[1]);

    // A file the process has open is written from its start, as a program
    // writing to standard output sent to that file does.
    const auto held = tmp.file ("held.txt");
    ASSERT_TRUE (held.replaceWithText ("an older and longer text"));
    const int fd = ::open (held.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    struct stat before {}, after {};
    ASSERT_EQ (::stat (held.getFullPathName().toRawUTF8(), &before), 0);
    EXPECT_EQ (writeSeeking (juce::File (fdLink (fd)), "new text"), 0);
    ::close (fd);
    EXPECT_EQ (text (held), "new text");
    ASSERT_EQ (::stat (held.getFullPathName().toRawUTF8(), &after), 0);
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());
}

TEST (PathOutput, DevicesAreWrittenInPlaceOrRefusedAndStayDevices)
{
    const bk::test::TempFolder tmp;

    // A socket takes no file, whoever writes.
    const auto socketFile = tmp.file ("listening");
    const int s = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (s, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (s, (sockaddr*) &address, sizeof (address)), 0);
    juce::String why;
    EXPECT_EQ (writeSeeking (socketFile, "RIFF", &why), bk::socketFile);
    EXPECT_EQ (why, "listening is a socket");
    EXPECT_EQ (bk::test::kindAt (socketFile), (mode_t) S_IFSOCK);
    ::close (s);

    const auto null = tmp.file ("null"), zero = tmp.file ("zero"), disk = tmp.file ("disk");
    if (const auto noNode = bk::test::makeDeviceNode (null); noNode.isNotEmpty())
        GTEST_SKIP() << noNode;
    ASSERT_EQ (bk::test::makeDeviceNode (zero, 1, 5), "");
    // A disk is never opened: the node's numbers need no disk behind them.
    ASSERT_EQ (::mknod (disk.getFullPathName().toRawUTF8(), S_IFBLK | 0600, makedev (7, 250)), 0);

    {
        PathOutput out (null);
        EXPECT_EQ (out.kind(), WriteKind::discard);
    }
    EXPECT_EQ (writeSeeking (null, "RIFF and all"), 0);
    {
        PathOutput out (zero);
        EXPECT_EQ (out.kind(), WriteKind::stream);
    }
    EXPECT_EQ (writeSeeking (zero, "RIFF" + std::string (300000, 'd')), 0);
    EXPECT_EQ (writeSeeking (disk, "RIFF", &why), bk::diskDevice);
    EXPECT_EQ (why, "disk is a block device (a disk)");

    EXPECT_TRUE (bk::test::isDeviceNode (null));
    EXPECT_TRUE (bk::test::isDeviceNode (zero, 1, 5));
    EXPECT_EQ (bk::test::kindAt (disk), (mode_t) S_IFBLK);
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 4);
}

namespace
{
mode_t modeOf (const juce::File& f)
{
    struct stat info {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}
} // namespace

// A file a write replaces keeps what its user set on it, as an editor keeps
// it; the new content is never readable by more than the old one was, not
// even while it is written.
TEST (PathOutput, AFileItReplacesKeepsItsPermissionsOwnerAndGroup)
{
    const bk::test::TempFolder tmp;
    PathOutput::Options ownerOnly;
    ownerOnly.ownerOnly = true;
    struct Case
    {
        mode_t before;
        bool ownerOnly;
        mode_t after;
    };
    // The superuser writes a file its owner may only read, as cp does; any
    // other user is refused it (see the test of read-only files).
    const Case cases[] = {
        { 0600, false, 0600 }, { 0640, false, 0640 }, { 0604, false, 0604 }, { 0755, false, 0755 },
        { 0444, false, 0444 }, { 0640, true, 0600 },  { 0400, true, 0400 },
    };
    for (const auto& c : cases)
    {
        if ((c.before & S_IWUSR) == 0 && ::geteuid() != 0)
            continue;
        SCOPED_TRACE (juce::String::formatted ("mode 0%o", (unsigned) c.before) + (c.ownerOnly ? " owner only" : ""));
        const auto file = tmp.file ("kept.wav");
        ASSERT_TRUE (file.replaceWithText ("old"));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), c.before), 0);
        {
            PathOutput out (file, c.ownerOnly ? ownerOnly : PathOutput::Options {});
            ASSERT_TRUE (out.ok());
            EXPECT_EQ (modeOf (out.gatheredIn()) & 077, 0u) << "the new content is its owner's while it is written";
            out.write ("new", 3);
            ASSERT_EQ (out.commit(), 0);
        }
        EXPECT_EQ (text (file), "new");
        EXPECT_EQ (modeOf (file), c.after);
        ASSERT_TRUE (file.deleteFile());
    }

    // A new name takes the usual permissions, as before.
    const auto fresh = tmp.file ("fresh.wav");
    const auto mask = ::umask (0);
    ::umask (mask);
    EXPECT_EQ (writeSeeking (fresh, "RIFF"), 0);
    EXPECT_EQ (modeOf (fresh), 0666u & ~mask);

    if (::geteuid() != 0)
        GTEST_SKIP() << "a file's owner and group are given only by the superuser";
    const auto owned = tmp.file ("owned.json");
    ASSERT_TRUE (owned.replaceWithText ("old"));
    ASSERT_EQ (::chown (owned.getFullPathName().toRawUTF8(), 12345, 23456), 0);
    ASSERT_EQ (::chmod (owned.getFullPathName().toRawUTF8(), 02640), 0);
    EXPECT_EQ (writeSeeking (owned, "new text"), 0);
    struct stat info {};
    ASSERT_EQ (::stat (owned.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_uid, 12345u);
    EXPECT_EQ (info.st_gid, 23456u);
    EXPECT_EQ (info.st_mode & 07777, 02640u);

    // A group the writer may not give: the file is the writer's group's,
    // which gets none of the bits meant for the other one.
    ASSERT_EQ (::chown (owned.getFullPathName().toRawUTF8(), ::geteuid(), 23456), 0);
    ASSERT_EQ (::chmod (owned.getFullPathName().toRawUTF8(), 0664), 0);
    int error = -1;
    ASSERT_TRUE (bk::test::runWithoutPowers (1u << CAP_CHOWN, [&] { error = writeSeeking (owned, "newer text"); }));
    EXPECT_EQ (error, 0);
    EXPECT_EQ (text (owned), "newer text");
    ASSERT_EQ (::stat (owned.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_NE (info.st_gid, 23456u);
    EXPECT_EQ (info.st_mode & 07777, 0604u);
    EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());
}

// A file this process may not write by its own permissions is refused with
// its name before anything is written, whatever its folder allows, as cp
// refuses it; so is another user's file in a folder with the sticky bit,
// which only its owner may replace there. The superuser's powers hold as
// they hold for an open: with them, the superuser writes both.
TEST (PathOutput, AFileItMayNotWriteOrReplaceIsRefusedBeforeAnythingIsWritten)
{
    const bk::test::TempFolder tmp;
    const bool superuser = ::geteuid() == 0;
    const auto own = tmp.file ("own.wav");
    const auto second = tmp.file ("second.wav");
    const auto others = tmp.file ("others.wav");
    const auto sticky = tmp.file ("sticky");
    const auto theirs = sticky.getChildFile ("theirs.wav");
    const auto make = [] (const juce::File& f, mode_t mode)
    {
        ASSERT_TRUE (f.replaceWithText ("old"));
        ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), mode), 0);
    };
    ASSERT_NO_FATAL_FAILURE (make (own, 0444));
    ASSERT_NO_FATAL_FAILURE (make (second, 0444));
    ASSERT_EQ (::link (second.getFullPathName().toRawUTF8(), tmp.file ("other name").getFullPathName().toRawUTF8()), 0);
    if (superuser)
    {
        // Files of other users, which only the superuser can make.
        ASSERT_NO_FATAL_FAILURE (make (others, 0644));
        ASSERT_EQ (::chown (others.getFullPathName().toRawUTF8(), 12345, 12345), 0);
        ASSERT_TRUE (sticky.createDirectory());
        ASSERT_EQ (::chmod (sticky.getFullPathName().toRawUTF8(), 01777), 0);
        ASSERT_EQ (::chown (sticky.getFullPathName().toRawUTF8(), 12345, 12345), 0);
        ASSERT_NO_FATAL_FAILURE (make (theirs, 0666));
        ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), 23456, 23456), 0);
    }

    struct Case
    {
        juce::File path;
        bool othersOnly; // needs files of other users
        int error;
        juce::String why;
    };
    const Case cases[] = {
        { own, false, bk::readOnlyFile, "own.wav is read-only" },
        { second, false, bk::readOnlyFile, "second.wav is read-only" },
        { others, true, bk::readOnlyFile, "others.wav is read-only" },
        { theirs, true, bk::othersFileInSharedFolder,
          "theirs.wav is another user's file in the shared folder sticky, where only its owner may replace it" },
    };
    const auto powers = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    for (const auto& c : cases)
    {
        if (c.othersOnly && ! superuser)
            continue;
        SCOPED_TRACE (c.path.getFileName());
        ASSERT_TRUE (bk::test::runWithoutPowers (powers, [&]
        {
            PathOutput out (c.path);
            EXPECT_FALSE (out.ok());
            EXPECT_EQ (out.error(), c.error);
            EXPECT_EQ (out.whyFailed(), c.why);
            EXPECT_EQ (bk::whyWriteFailed (c.error, c.path), c.why);
        }));
        EXPECT_EQ (text (c.path), "old");
        EXPECT_TRUE (bk::test::hiddenFilesIn (c.path.getParentDirectory()).isEmpty());
    }
    if (! superuser)
        GTEST_SKIP() << "the files of other users are made by the superuser only";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path.getFileName() + " with the superuser's powers");
        EXPECT_EQ (writeSeeking (c.path, "new text"), 0);
        EXPECT_EQ (text (c.path), "new text");
    }
    struct stat info {};
    ASSERT_EQ (::stat (theirs.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_uid, 23456u);
}

namespace
{
// A POSIX ACL as the system keeps it in "system.posix_acl_access": the
// owner, the named users, the owning group, the mask, others.
std::string aclOf (mode_t owner, std::initializer_list<std::pair<unsigned, mode_t>> users, mode_t group, mode_t mask,
                   mode_t others)
{
    std::string bytes;
    const auto add = [&bytes] (std::uint32_t value, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
    };
    add (2, 4); // the format's version
    const auto entry = [&add] (unsigned tag, mode_t permissions, std::uint32_t id)
    {
        add (tag, 2);
        add ((std::uint32_t) permissions, 2);
        add (id, 4);
    };
    constexpr std::uint32_t noId = 0xffffffffu;
    entry (0x01, owner, noId);
    for (const auto& [id, permissions] : users)
        entry (0x02, permissions, id);
    entry (0x04, group, noId);
    entry (0x10, mask, noId);
    entry (0x20, others, noId);
    return bytes;
}

std::string attributeOf (const juce::File& f, const char* name)
{
    char value[1024];
    const auto n = ::getxattr (f.getFullPathName().toRawUTF8(), name, value, sizeof (value));
    return n < 0 ? std::string ("(none)") : std::string (value, (size_t) n);
}

// Whether the user `uid` may open `f` for reading, tried on a thread whose
// file system user is that one (and which so holds none of the superuser's
// powers over files), from its folder (the folders above are the tests'
// private ones).
bool userMayRead (unsigned uid, const juce::File& f)
{
    const int folder = ::open (f.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    bool may = false;
    std::thread ([&]
    {
        ::setfsuid (uid);
        ::setfsgid (uid);
        const int fd = ::openat (folder, f.getFileName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        may = fd >= 0;
        if (fd >= 0)
            ::close (fd);
    }).join();
    ::close (folder);
    return may;
}
} // namespace

// A file a write replaces keeps its extended attributes and its ACL, as cp
// -a keeps them: a user its ACL keeps out stays out of the new file. The new
// file never keeps an ACL its folder's default gave it that the old file did
// not have, and a private write keeps no ACL at all.
TEST (PathOutput, AFileItReplacesKeepsItsAclAndExtendedAttributes)
{
    const bk::test::TempFolder tmp;
    const auto file = tmp.file ("kept.wav");
    constexpr unsigned keptOut = 12345, letIn = 23456;
    const auto keepsOut = aclOf (06, { { keptOut, 0 } }, 04, 04, 04);
    const auto letsIn = aclOf (06, { { letIn, 06 } }, 0, 06, 0);
    ASSERT_TRUE (file.replaceWithText ("old"));
    if (::setxattr (file.getFullPathName().toRawUTF8(), "system.posix_acl_access", keepsOut.data(), keepsOut.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no ACLs: " << std::strerror (errno);
    const bool userAttributes = ::setxattr (file.getFullPathName().toRawUTF8(), "user.bk.origin", "kept", 4, 0) == 0;

    for (const bool named : { false, true })
    {
        SCOPED_TRACE (named ? "under a hidden name" : "without a name");
        PathOutput::Options options;
        options.namedTemporary = named;
        EXPECT_EQ (writeSeeking (file, "new text", nullptr, options), 0);
        EXPECT_EQ (text (file), "new text");
        EXPECT_TRUE (attributeOf (file, "system.posix_acl_access") == keepsOut);
        EXPECT_EQ (modeOf (file), 0644u);
        if (userAttributes)
        {
            EXPECT_EQ (attributeOf (file, "user.bk.origin"), "kept");
        }
        if (::geteuid() == 0)
        {
            EXPECT_FALSE (userMayRead (keptOut, file)) << "the user the ACL keeps out reads the new file";
            EXPECT_TRUE (userMayRead (keptOut + 1, file)) << "others read it as before";
        }
    }

    // A private write keeps the ACL's grants from no one.
    ASSERT_EQ (::setxattr (file.getFullPathName().toRawUTF8(), "system.posix_acl_access", letsIn.data(), letsIn.size(), 0), 0);
    PathOutput::Options ownerOnly;
    ownerOnly.ownerOnly = true;
    EXPECT_EQ (writeSeeking (file, "secret", nullptr, ownerOnly), 0);
    EXPECT_EQ (attributeOf (file, "system.posix_acl_access"), "(none)");
    EXPECT_EQ (modeOf (file), 0600u);

    // A folder whose default ACL lets a user in gives the new file no more
    // than the old one had.
    const auto folder = tmp.file ("shared");
    ASSERT_TRUE (folder.createDirectory());
    const auto inFolder = folder.getChildFile ("private.wav");
    ASSERT_TRUE (inFolder.replaceWithText ("old"));
    ASSERT_EQ (::chmod (inFolder.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::setxattr (folder.getFullPathName().toRawUTF8(), "system.posix_acl_default", letsIn.data(), letsIn.size(), 0), 0);
    EXPECT_EQ (writeSeeking (inFolder, "new text"), 0);
    EXPECT_EQ (attributeOf (inFolder, "system.posix_acl_access"), "(none)");
    EXPECT_EQ (modeOf (inFolder), 0600u);
    if (::geteuid() == 0)
    {
        EXPECT_FALSE (userMayRead (letIn, inFolder));
    }
    EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());
}

// What a write stopped by a kill left beside its target (a hidden file of
// its name that no write holds, left alone a while) goes with the next write
// of that target; a write under way, here or in another process, holds its
// file and keeps it, and nothing else is touched.
TEST (PathOutput, TheNextWriteRemovesWhatAKilledWriteLeftAndNothingElse)
{
    const bk::test::TempFolder tmp;
    const auto doc = tmp.file ("doc.xml");
    ASSERT_TRUE (doc.replaceWithText ("old"));
    const auto aWhileAgo = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2);
    struct Case
    {
        const char* name;
        bool old, held, removed;
    };
    const Case cases[] = {
        { ".doc_temp1a2b3c4d.xml", true, false, true },   // a kill's leftover
        { ".doc_temp5e6f.xml", true, true, false },       // held: a write under way
        { ".doc_temp77.xml", false, false, false },       // a moment old: a write about to take its hold
        { ".other_temp12.xml", true, false, false },      // another target's
        { ".doc_tempzz.xml", true, false, false },        // not a name a write gives
        { ".doc_temp1a2b.wav", true, false, false },      // another extension's
    };
    std::vector<int> holds;
    for (const auto& c : cases)
    {
        const auto f = tmp.file (c.name);
        ASSERT_TRUE (f.replaceWithText ("left"));
        if (c.old)
        {
            ASSERT_TRUE (f.setLastModificationTime (aWhileAgo));
        }
        if (c.held)
        {
            // Held as another process's write holds it: through its own
            // open file.
            const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE (fd, 0);
            ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
            holds.push_back (fd);
            EXPECT_TRUE (bk::isHeldByAWrite (f));
        }
    }
    EXPECT_EQ (writeSeeking (doc, "new text"), 0);
    EXPECT_EQ (text (doc), "new text");
    for (const auto& c : cases)
        EXPECT_EQ (tmp.file (c.name).existsAsFile(), ! c.removed) << c.name;
    for (const int fd : holds)
        ::close (fd);
}

// A file with a second name is written in place: both names show the new
// content, once it is whole; a write that fails before then leaves the old
// content under both.
TEST (PathOutput, AFileWithASecondNameIsWrittenInPlaceOnceWhole)
{
    const bk::test::TempFolder tmp;
    const auto first = tmp.file ("take.wav");
    const auto second = tmp.file ("sub/take (kept).wav");
    ASSERT_TRUE (first.replaceWithText ("an old take that is longer than the new one"));
    ASSERT_EQ (::chmod (first.getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_TRUE (second.getParentDirectory().createDirectory());
    ASSERT_EQ (::link (first.getFullPathName().toRawUTF8(), second.getFullPathName().toRawUTF8()), 0);
    struct stat before {};
    ASSERT_EQ (::stat (first.getFullPathName().toRawUTF8(), &before), 0);

    {
        PathOutput out (first);
        ASSERT_TRUE (out.ok()) << out.whyFailed();
        EXPECT_EQ (out.kind(), WriteKind::sharedFile);
        out.write ("RIFF new", 8);
        EXPECT_EQ (text (second), "an old take that is longer than the new one") << "nothing goes in before commit";
        ASSERT_EQ (out.commit(), 0);
    }
    EXPECT_EQ (text (first), "RIFF new");
    EXPECT_EQ (text (second), "RIFF new");
    struct stat after {};
    ASSERT_EQ (::stat (first.getFullPathName().toRawUTF8(), &after), 0);
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (after.st_nlink, 2u);
    EXPECT_EQ (after.st_mode & 07777, 0640u);

    // Longer than the old content, sought in, as a WAV writer does.
    const std::string longer = "RIFF" + std::string (300000, 'w');
    EXPECT_EQ (writeSeeking (second, longer), 0);
    EXPECT_TRUE (text (first) == longer);

    // A write the disk does not take whole changes neither name.
    {
        const bk::test::FileSizeLimit full (100000);
        juce::String why;
        EXPECT_EQ (writeSeeking (first, "RIFF" + std::string (200000, 'f'), &why), EFBIG);
        EXPECT_EQ (why, "the disk is full");
    }
    EXPECT_TRUE (text (first) == longer);
    EXPECT_TRUE (text (second) == longer);
    EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());
}

// What a write into a pipe or a device gathers goes to the temporary folder
// first: when that folder's disk is full, the failure names it, not the
// pipe, whose own disk may have room.
TEST (PathOutput, AFailureInTheTemporaryFolderNamesIt)
{
    const bk::test::TempFolder tmp;
    const auto fifo = tmp.file ("out.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    bk::test::PipeReader reader (fifo);
    juce::String why;
    {
        const bk::test::FileSizeLimit full (100000);
        EXPECT_EQ (writeSeeking (fifo, "RIFF" + std::string (200000, 't'), &why), EFBIG);
    }
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    EXPECT_EQ (why, "the disk of the temporary folder " + temporary.getFullPathName() + " is full");
    EXPECT_FALSE (reader.timedOut());
    EXPECT_TRUE (reader.bytes().empty()) << "nothing is sent of a write that failed";

    EXPECT_EQ (bk::whyWriteFailed (EROFS, temporary), "the temporary folder " + temporary.getFullPathName()
                                                          + " is on a read-only disk");
    // A file of the user's in that folder is named as any other.
    EXPECT_EQ (bk::whyWriteFailed (ENOSPC, temporary.getChildFile ("x.wav")), "the disk is full");
}

// The process's own output is "standard output", by whichever of the
// system's names for it it was reached.
TEST (PathOutput, StandardOutputIsCalledSo)
{
    const bk::test::TempFolder tmp;
    bk::test::makeLink ("/proc/self/fd/1", tmp.file ("stdout"));
    bk::test::makeLink ("stdout", tmp.file ("out.wav"));
    for (const auto& named : { juce::File ("/proc/self/fd/1"), juce::File ("/proc/" + juce::String (::getpid()) + "/fd/1"),
                               tmp.file ("stdout"), tmp.file ("out.wav") })
    {
        SCOPED_TRACE (named.getFullPathName());
        EXPECT_TRUE (bk::isStandardOutput (named));
        EXPECT_EQ (bk::whyWriteFailed (bk::pipeWithoutReader, named), "nothing reads from standard output");
        EXPECT_EQ (bk::whyWriteFailed (EPIPE, named), "nothing reads from standard output any more");
    }
    for (const auto& other : { juce::File ("/proc/self/fd/2"), tmp.file ("1") })
    {
        SCOPED_TRACE (other.getFullPathName());
        EXPECT_FALSE (bk::isStandardOutput (other));
    }
    EXPECT_EQ (bk::whyWriteFailed (bk::pipeWithoutReader, juce::File ("/proc/self/fd/2")), "nothing reads from the pipe 2");

    // A descriptor of the process that is closed is nothing to write into.
    EXPECT_EQ (bk::whyWriteFailed (bk::closedDescriptor, juce::File ("/dev/stdout")), "standard output is closed");
    constexpr int unused = 900;
    ASSERT_EQ (::fcntl (unused, F_GETFD), -1);
    const juce::File closed ("/proc/self/fd/" + juce::String (unused));
    PathOutput out (closed);
    EXPECT_EQ (out.error(), bk::closedDescriptor);
    EXPECT_EQ (out.whyFailed(), closed.getFullPathName() + " is closed");
}
