#include "base/Paths.h"

#include <gtest/gtest.h>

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

// What a failed write says, judged from the file system as it is after the
// failure. Tests run as any user (root writes everywhere), so read-only
// cases are left out.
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
        { aFile.getChildFile ("song.wav"), "notes is not a folder" },
        { aFolder, "kept.wav is a folder" },
        { base.getChildFile ("fine.csv"), "couldn't write fine.csv" },
        { {}, "no file chosen" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bk::whyNotWritten (c.target), c.why) << c.target.getFullPathName();

    // More than the disk holds.
    EXPECT_EQ (bk::whyNotWritten (base.getChildFile ("huge.wav"), base.getBytesFreeOnVolume() + 1), "the disk is full");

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
