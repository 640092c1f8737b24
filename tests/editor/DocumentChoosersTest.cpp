// The choosers of the instrument's documents, as a menu choice or a page's
// button opens them: with which flags, and what a chooser with those flags
// lists of the folder it opens on.
#include "EditorTestSupport.h"

#include "base/Paths.h"
#include "pages/PageInternals.h"
#include "pages/PatchFiles.h"
#include "pages/SynthInternals.h"
#include "widgets/DocumentChoosers.h"

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;
using Editor = BrakkonAudioProcessorEditor;
using Flags = juce::FileBrowserComponent::FileChooserFlags;

// Records the choosers opened instead of showing them.
struct LaunchRecorder
{
    LaunchRecorder()
    {
        bk::documentChooserLauncher() = [this] (juce::FileChooser&, int flags, std::function<void (const juce::FileChooser&)>)
        { launched.push_back (flags); };
    }
    ~LaunchRecorder() { bk::documentChooserLauncher() = previous; }

    bk::ChooserLauncher previous = bk::documentChooserLauncher();
    std::vector<int> launched;
};

// The files a chooser's browser lists in a folder, once it has read it.
juce::StringArray listedFiles (int flags, const juce::File& folder, const juce::String& pattern)
{
    const juce::WildcardFileFilter filter (pattern, "*", "documents");
    juce::FileBrowserComponent browser (flags, folder, &filter, nullptr);
    auto* display = browser.getDisplayComponent();
    if (display == nullptr)
        return {};
    const auto& contents = display->directoryContentsList;
    // The folder is read on the browser's thread.
    if (! pumpUntil ([&] { return ! contents.isStillLoading(); }, 10000))
        return {};
    juce::StringArray names;
    for (int i = 0; i < contents.getNumFiles(); ++i)
        if (const auto f = contents.getFile (i); ! f.isDirectory())
            names.add (f.getFileName());
    names.sort (true);
    return names;
}

class DocumentChoosers : public EditorFixture
{
};

// Every save chooser lists the documents already in its folder (the names
// taken), as the load choosers do, and warns before replacing one.
TEST_F (DocumentChoosers, SaveChoosersListTheDocumentsAlreadyInTheirFolder)
{
    openEditor();
    struct Chooser
    {
        const char* what;
        juce::File folder;
        juce::String extension;
        std::function<void()> save, load;
    };
    auto in = ui();
    const std::vector<Chooser> choosers {
        { "idea", bk::presetDir ("Ideas"), "bkidea", [&] { in.ideaMenuChosen (Editor::documentMenuSave); },
          [&] { in.ideaMenuChosen (Editor::documentMenuLoad); } },
        { "crate", bk::presetDir ("Crates"), "bkcrate", [&] { in.crateMenuChosen (Editor::documentMenuSave); },
          [&] { in.crateMenuChosen (Editor::documentMenuLoad); } },
        { "bank", bk::presetDir ("Banks"), "bkbank", [&] { in.bankMenuChosen (Editor::bankMenuSave, 3); },
          [&] { in.bankMenuChosen (Editor::bankMenuLoad, 3); } },
        { "synth patch", bk::patchfiles::folder(), "bkpatch", [&] { bk::test::internals (in.synthPanel()).patchFiles.openSaveChooser(); },
          [&] { bk::test::internals (in.synthPanel()).patchFiles.openLoadChooser(); } },
        { "808 patch", bk::patchfiles::folder(), "bksub", [&] { bk::test::internals (in.subPanel()).patchFiles.openSaveChooser(); },
          [&] { bk::test::internals (in.subPanel()).patchFiles.openLoadChooser(); } },
    };

    for (const auto& c : choosers)
    {
        SCOPED_TRACE (c.what);
        const auto taken = c.folder.getChildFile (juce::String ("Taken ") + c.what + "." + c.extension);
        ASSERT_TRUE (taken.replaceWithText ("<x/>"));
        const auto pattern = "*." + c.extension;

        LaunchRecorder recorder;
        c.save();
        ASSERT_EQ (recorder.launched.size(), 1u);
        const int save = recorder.launched[0];
        EXPECT_NE (save & Flags::saveMode, 0);
        EXPECT_NE (save & Flags::canSelectFiles, 0);
        EXPECT_NE (save & Flags::warnAboutOverwriting, 0);
        EXPECT_TRUE (listedFiles (save, c.folder, pattern).contains (taken.getFileName()));

        c.load();
        ASSERT_EQ (recorder.launched.size(), 2u);
        const int load = recorder.launched[1];
        EXPECT_NE (load & Flags::openMode, 0);
        EXPECT_NE (load & Flags::canSelectFiles, 0);
        EXPECT_TRUE (listedFiles (load, c.folder, pattern).contains (taken.getFileName()));
        taken.deleteFile();
    }

    // Save mode without file selection, as these choosers opened before,
    // lists none of them.
    const auto folder = bk::patchfiles::folder();
    const auto taken = folder.getChildFile ("Taken.bkpatch");
    ASSERT_TRUE (taken.replaceWithText ("<x/>"));
    EXPECT_FALSE (listedFiles (Flags::saveMode | Flags::canSelectDirectories, folder, "*.bkpatch").contains ("Taken.bkpatch"));
    taken.deleteFile();
}

// The Standalone's state choosers open on the state file used last while it
// is there, else on the nearest folder that is; a save always proposes a
// file name, never a folder's (with no documents folder, JUCE's own start
// proposed one called "Documents").
TEST (StateChooserStart, OpensOnAFileOrAFolderThatIsThereAndASaveProposesAFileName)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    ASSERT_FALSE (documents.exists()) << "the tests' home has no documents folder";
    const auto dir = bk::test::scratchDir ("bk-state-start");
    const auto kept = dir.getChildFile ("a1.state");
    ASSERT_TRUE (kept.replaceWithText ("state"));
    const juce::String proposal ("BRAKKON YOQ.state");

    struct Case
    {
        const char* what;
        juce::File remembered;
        juce::File load, save;
    };
    const Case cases[] {
        { "nothing remembered", {}, home, home.getChildFile (proposal) },
        { "a file that is there", kept, kept, kept },
        { "a file gone from its folder", dir.getChildFile ("gone.state"), dir, dir.getChildFile (proposal) },
        { "a file in a folder that is gone", dir.getChildFile ("gone/deeper/b.state"), dir,
          dir.getChildFile (proposal) },
        { "a folder", dir, dir, dir.getChildFile (proposal) },
        { "the documents folder that is not there", documents, home, home.getChildFile (proposal) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (bk::stateChooserStart (c.remembered, false, proposal).getFullPathName(), c.load.getFullPathName());
        EXPECT_EQ (bk::stateChooserStart (c.remembered, true, proposal).getFullPathName(), c.save.getFullPathName());
    }
    dir.deleteRecursively();
}
} // namespace
