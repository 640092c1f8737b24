#include "base/Paths.h"
#include "support/AsAnyUser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace
{
juce::File expectedDataDir()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_MAC
    dir = dir.getChildFile ("Application Support");
#endif
    return dir.getChildFile ("Quorvel").getChildFile ("BRAKKON");
}

// Each test starts without the vendor folder, as on a first run.
class DataFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vendor = expectedDataDir().getParentDirectory();
        ASSERT_TRUE (vendor.getFullPathName().contains ("bk-test-")) << "tests must run in a private home";
        vendor.deleteRecursively();
        ASSERT_FALSE (vendor.exists());
    }

    juce::File vendor;
};
} // namespace

TEST_F (DataFolders, FirstCallCreatesVendorAndProductFolders)
{
    const auto dir = bk::appDataDir();
    EXPECT_EQ (dir, expectedDataDir());
    EXPECT_EQ (dir.getFileName(), "BRAKKON");
    EXPECT_EQ (dir.getParentDirectory().getFileName(), "Quorvel");
    EXPECT_TRUE (dir.isDirectory());
    // The data folder call creates no child folders of its own.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (DataFolders, DeletedFolderComesBackOnNextCall)
{
    const auto first = bk::appDataDir();
    ASSERT_TRUE (first.isDirectory());
    ASSERT_TRUE (vendor.deleteRecursively());

    const auto second = bk::appDataDir();
    EXPECT_EQ (second, first);
    EXPECT_TRUE (second.isDirectory());
}

TEST_F (DataFolders, PresetDirIsACreatedChildAndStable)
{
    for (const char* child : { "Ideas", "Crates", "Banks" })
    {
        const auto dir = bk::presetDir (child);
        EXPECT_EQ (dir, expectedDataDir().getChildFile (child)) << child;
        EXPECT_TRUE (dir.isDirectory()) << child;
        EXPECT_EQ (bk::presetDir (child), dir) << child;
    }

    ASSERT_TRUE (vendor.deleteRecursively());
    EXPECT_TRUE (bk::presetDir ("Ideas").isDirectory());
}

TEST_F (DataFolders, PathIsReturnedEvenWhenItCannotBeCreated)
{
    // A plain file where the vendor folder should be blocks the creation.
    ASSERT_TRUE (vendor.getParentDirectory().createDirectory());
    ASSERT_TRUE (vendor.replaceWithText ("in the way"));

    const auto dir = bk::appDataDir();
    EXPECT_EQ (dir, expectedDataDir());
    EXPECT_FALSE (dir.isDirectory());
    EXPECT_EQ (bk::presetDir ("Banks"), expectedDataDir().getChildFile ("Banks"));

    ASSERT_TRUE (vendor.deleteFile());
}

// What a failed write says: the cause the write met, named after the file
// or folder it concerns. Each case is a real attempt to create the file, so
// the error is the system's own; the superuser writes where others may not,
// so the cases hold for any user.
TEST (WriteProblems, SayWhyAFileCouldNotBeWritten)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_TRUE (home.getFullPathName().contains ("bk-test-")) << "tests must run in a private home";
    const auto base = home.getChildFile ("write problems");
    base.deleteRecursively();
    ASSERT_TRUE (base.createDirectory());
    const auto aFile = base.getChildFile ("notes");
    ASSERT_TRUE (aFile.replaceWithText ("x"));
    const auto aFolder = base.getChildFile ("kept.wav");
    ASSERT_TRUE (aFolder.createDirectory());

    struct Case
    {
        juce::File target;
        const char* why;
    };
    const Case cases[] {
        { base.getChildFile ("Desktop").getChildFile ("brakkon_results.csv"), "the folder Desktop doesn't exist" },
        { base.getChildFile ("nope").getChildFile ("deeper").getChildFile ("x.wav"), "the folder nope doesn't exist" },
        { aFile.getChildFile ("song.wav"), "notes is not a folder" },
        { aFolder, "kept.wav is a folder" },
        { {}, "no file chosen" },
    };
    for (const auto& c : cases)
    {
        errno = 0;
        const int fd =
            c.target == juce::File() ? -1 : ::open (c.target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        ASSERT_LT (fd, 0) << c.target.getFullPathName();
        const int error = c.target == juce::File() ? ENOENT : errno;
        EXPECT_EQ (bk::whyWriteFailed (error, c.target), c.why) << c.target.getFullPathName();
    }

    // A folder that makes no files: the superuser is told so, anyone else
    // that it is not allowed.
    errno = 0;
    ASSERT_LT (::open ("/proc/x.wav", O_WRONLY | O_CREAT | O_EXCL, 0644), 0);
    EXPECT_EQ (bk::whyWriteFailed (errno, juce::File ("/proc/x.wav")),
               ::geteuid() == 0 ? "proc doesn't take new files" : "no permission to write in proc");

    // Causes no test can bring about on demand, from their error numbers.
    const auto fine = base.getChildFile ("fine.csv");
    EXPECT_EQ (bk::whyWriteFailed (ENOSPC, fine), "the disk is full");
    EXPECT_EQ (bk::whyWriteFailed (EFBIG, fine), "the disk is full");
    EXPECT_EQ (bk::whyWriteFailed (EDQUOT, fine), "the disk is full");
    EXPECT_EQ (bk::whyWriteFailed (EROFS, fine), "the disk is read-only");
    EXPECT_EQ (bk::whyWriteFailed (EACCES, fine), "no permission to write in write problems");
    // Folders on the way that could not be made: the first missing one is
    // named, not as a folder that refused the write.
    for (const auto& target : { base.getChildFile ("nope/deeper/x.wav"), base.getChildFile ("nope/deeper") })
        EXPECT_EQ (bk::whyWriteFailed (EACCES, target),
                   "the folder nope doesn't exist (no permission to make it in write problems)")
            << target.getFullPathName();
    EXPECT_EQ (bk::whyWriteFailed (EIO, fine), "the disk reported an error");
    EXPECT_EQ (bk::whyWriteFailed (bk::notARegularFile, fine), "fine.csv is not a regular file");
    EXPECT_EQ (bk::whyWriteFailed (bk::pipeWithoutReader, fine), "nothing reads from the pipe fine.csv");
    EXPECT_EQ (bk::whyWriteFailed (EPIPE, fine), "nothing reads from fine.csv any more");
    EXPECT_EQ (bk::whyWriteFailed (bk::diskDevice, fine), "fine.csv is a block device (a disk)");
    EXPECT_EQ (bk::whyWriteFailed (bk::socketFile, fine), "fine.csv is a socket");
    EXPECT_EQ (bk::whyWriteFailed (ETXTBSY, fine),
               "couldn't write fine.csv (" + juce::String (std::strerror (ETXTBSY)) + ")");
    EXPECT_EQ (bk::whyWriteFailed (0, fine), "");
    const auto readOnly = base.getChildFile ("locked.wav");
    ASSERT_TRUE (readOnly.replaceWithText ("x"));
    ASSERT_TRUE (readOnly.setReadOnly (true));
    // Read-only by its permissions for any user, the superuser without its
    // powers included.
    ASSERT_TRUE (bk::test::runAsAnyUser ([&] { EXPECT_EQ (bk::whyWriteFailed (EACCES, readOnly), "locked.wav is read-only"); }));
    readOnly.setReadOnly (false);

    // The temporary folder (TMPDIR) named where a write gathers what it
    // sends into a pipe: when it is a file, it is told so.
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto place = "the temporary folder " + temporary.getFullPathName();
    EXPECT_EQ (bk::whyWriteFailed (ENOSPC, temporary), "the disk of " + place + " is full");
    EXPECT_EQ (bk::whyWriteFailed (ENOTDIR, temporary), place + " is not a folder");
    const char* const before = std::getenv ("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    ASSERT_EQ (::setenv ("TMPDIR", aFile.getFullPathName().toRawUTF8(), 1), 0);
    EXPECT_EQ (bk::whyWriteFailed (ENOTDIR, aFile), "the temporary folder " + aFile.getFullPathName()
                                                        + " is not a folder (it is a regular file)");
    ASSERT_EQ (::setenv ("TMPDIR", base.getChildFile ("gone").getFullPathName().toRawUTF8(), 1), 0);
    EXPECT_EQ (bk::whyWriteFailed (ENOENT, base.getChildFile ("gone")),
               "the temporary folder " + base.getChildFile ("gone").getFullPathName() + " doesn't exist");
    if (before != nullptr)
        ::setenv ("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv ("TMPDIR");

    EXPECT_EQ (bk::whyNotWritableFolder (base.getChildFile ("gone")), "the folder gone doesn't exist");
    EXPECT_EQ (bk::whyNotWritableFolder (aFile), "notes is not a folder");
    EXPECT_EQ (bk::whyNotWritableFolder (base), "");
    base.deleteRecursively();
}

// A chooser starts in the user's folder of a kind when it exists, else at
// home: a fresh home has neither a desktop nor a music folder.
TEST (WriteProblems, ChoosersStartInAFolderThatExists)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_TRUE (home.getFullPathName().contains ("bk-test-")) << "tests must run in a private home";
    for (const auto kind : { juce::File::userDesktopDirectory, juce::File::userMusicDirectory })
    {
        const auto folder = juce::File::getSpecialLocation (kind);
        ASSERT_FALSE (folder.exists()) << folder.getFullPathName();
        EXPECT_EQ (bk::existingUserFolder (kind), home);
        ASSERT_TRUE (folder.createDirectory());
        EXPECT_EQ (bk::existingUserFolder (kind), folder);
        ASSERT_TRUE (folder.deleteRecursively());
    }
}
