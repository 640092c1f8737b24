/*
 * Checks the data-folder helpers against a path built from the user application-data location. The
 * first call creates the vendor and product folders, a deleted folder comes back on the next call,
 * preset subfolders are created and stay the same, and the path is still returned when creation is
 * blocked. The fixture deletes the vendor folder before each test, so every test starts as on a
 * first run.
 */
#include "model/Paths.h"

#include <gtest/gtest.h>

namespace
{
juce::File expectedDataDir()
{
    // On macOS the user application-data location is the Library folder, so the expected path adds
    // Application Support below it before the vendor and product folders.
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
        // The recursive delete only runs when the path lies in a temporary home marked bk-test-. A
        // failed ASSERT in SetUp ends SetUp, and gtest then skips the test body, so no real user
        // folder is removed.
        ASSERT_TRUE (vendor.getFullPathName().contains ("bk-test-")) << "tests must run in a private home";
        vendor.deleteRecursively();
        ASSERT_FALSE (vendor.exists());
    }

    juce::File vendor;
};
} // namespace

TEST_F (DataFolders, FirstCallCreatesVendorAndProductFolders)
{
    // This first call runs with the vendor folder absent, so it must create both the vendor and
    // the product level.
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
    // Removes the whole vendor level, not just the product folder, so the next call has to rebuild
    // both.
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

    // Deleting the vendor folder shows that presetDir recreates every missing level on its own,
    // not only the last child.
    ASSERT_TRUE (vendor.deleteRecursively());
    EXPECT_TRUE (bk::presetDir ("Ideas").isDirectory());
}

TEST_F (DataFolders, PathIsReturnedEvenWhenItCannotBeCreated)
{
    // A plain file where the vendor folder should be blocks the creation.
    ASSERT_TRUE (vendor.getParentDirectory().createDirectory());
    // A plain file now sits at the vendor path, so no folder can be made beneath it. The helpers
    // must still return the expected paths.
    ASSERT_TRUE (vendor.replaceWithText ("in the way"));

    const auto dir = bk::appDataDir();
    EXPECT_EQ (dir, expectedDataDir());
    EXPECT_FALSE (dir.isDirectory());
    EXPECT_EQ (bk::presetDir ("Banks"), expectedDataDir().getChildFile ("Banks"));

    // Removes the blocking file, so what is left behind is only ever a plain file at the vendor
    // path.
    ASSERT_TRUE (vendor.deleteFile());
}
