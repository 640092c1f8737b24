// A project whose sample-editor edit lost its own file: the window's status
// line names each file found with what is wrong with it, whole, at the
// smallest and the largest window size, with where the right one goes and
// what brings the edit back as far as the line holds them; the sample page
// names each file by its path, the folder, and what brings the edit back
// (a host's project loaded again; in the Standalone app, its state loaded
// again or a restart). A folder at the saved path is named a folder, not a
// missing file. Following the advice brings the edit back. A project whose
// named file is damaged while this user's Edits folder holds the right one
// tells nothing.
#include "EditorTestSupport.h"
#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/browser/BrowserPanel.h"
#include "library/Library.h"
#include "library/LibraryTestSupport.h"
#include "pages/WaveformView.h"
#include "processor/BrakkonAudioProcessor.h"
#include "processor/KeptEdit.h"
#include "support/KeptEditStates.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// The state with its edit named at `path` instead.
juce::MemoryBlock namingEditAt (const juce::MemoryBlock& chunk, const juce::File& path)
{
    juce::MemoryBlock moved;
    auto tree = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    tree.getChildWithName ("SAMPLEVORN").setProperty ("src", path.getFullPathName(), nullptr);
    juce::MemoryOutputStream out (moved, false);
    tree.writeToStream (out);
    return moved;
}

std::unique_ptr<BrakkonAudioProcessor> restored (const juce::MemoryBlock& state, bool standalone)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                             : juce::AudioProcessor::wrapperType_Undefined);
    auto proc = std::make_unique<BrakkonAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    proc->waitForFactoryPatches();
    // An output runs: the Standalone has nothing else to tell.
    proc->prepareToPlay (44100.0, 512);
    proc->setStateInformation (state.getData(), (int) state.getSize());
    return proc;
}

TEST (MissingEditTold, TheLinesNameEachFileAndTheAdviceFollowedBringsTheEditBack)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    bk::test::clearLibraryDocuments();
    {
        bk::Library library;
        ASSERT_TRUE (library.setOnboarded (true));
    }
    bk::test::TempFolder folder;
    const auto source = folder.file ("Hat.wav");
    ASSERT_TRUE (bk::test::writeWav (source, 44100.0, 2, 30000,
                                     [] (int, int i) { return 0.3f * std::sin (0.05f * (float) i); }));

    // An edit of the hi-hat, saved with its own file in Edits.
    const auto saved = bk::test::saveKeptEditOf (source, "Hat", 20000);
    const auto& chunk = saved.chunk;
    const auto& kept = saved.kept;
    juce::MemoryBlock whole;
    ASSERT_TRUE (kept.loadFileAsData (whole));
    const auto putBack = [&]
    {
        return kept.getParentDirectory().createDirectory().wasOk()
               && kept.replaceWithData (whole.getData(), whole.getSize());
    };

    // The same project as another user saved it, naming that user's copy:
    // no sound any more, or a folder standing where it was.
    const auto theirs = folder.file ("A/.config/Quorvel/BRAKKON/Edits").getChildFile (kept.getFileName());
    ASSERT_TRUE (theirs.getParentDirectory().createDirectory());
    const auto moved = namingEditAt (chunk, theirs);
    const auto folderThere = folder.file ("B/Edits").getChildFile (kept.getFileName());
    const auto movedToFolder = namingEditAt (chunk, folderThere);

    struct Case
    {
        const char* what;
        std::function<bool()> spoil;
        bool standalone;
        const juce::MemoryBlock* state;
        // Empty: nothing told. Else what the lines name: each file found
        // with what is wrong with it, briefly and with its path.
        juce::String faults;
        juce::StringArray places;
        bool missing = false;
    };
    // The kept file gone, and the Edits folder with it: the folder the lines
    // name is made again.
    const auto gone = [&] { return kept.deleteFile() && bk::KeptEdit::folder().deleteRecursively(); };
    const auto otherAudio = [&]
    {
        return bk::test::writeWav (kept, 44100.0, 2, 20000,
                                   [] (int, int i) { return 0.2f * std::sin (0.01f * (float) i); });
    };
    const Case cases[] {
        { "missing", gone, false, &chunk, "its file is not there",
          { kept.getFullPathName() + " is not there" }, true },
        { "damaged", [&] { return kept.replaceWithText ("not a sound"); }, false, &chunk,
          "its file is unreadable", { kept.getFullPathName() + " is unreadable" } },
        { "missing in the Standalone", gone, true, &chunk, "its file is not there",
          { kept.getFullPathName() + " is not there" }, true },
        { "the named file damaged, the right one in Edits", [&] { return theirs.replaceWithText ("not a sound"); },
          false, &moved, {}, {} },
        { "the saved file damaged and other audio in Edits",
          [&] { return theirs.replaceWithText ("not a sound") && otherAudio(); }, false, &moved,
          "the saved file is unreadable, the one in Edits holds other audio",
          { theirs.getFullPathName() + " is unreadable", kept.getFullPathName() + " holds other audio" } },
        { "a folder at the saved path, nothing in Edits",
          [&] { return folderThere.createDirectory().wasOk() && gone(); }, true, &movedToFolder,
          "the saved file is a folder", { folderThere.getFullPathName() + " is a folder" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (putBack());
        ASSERT_TRUE (c.spoil());

        const auto then = c.standalone ? juce::String ("then load the state again or restart the app")
                                       : juce::String ("then load the project again");
        const auto advice = (c.missing ? "copy its file into " : "put the right one into ");
        auto proc = restored (*c.state, c.standalone);
        if (c.faults.isEmpty())
        {
            EXPECT_EQ (proc->getRestoreProblem(), juce::String());
            EXPECT_TRUE (static_cast<bool> (proc->readEditorSound())) << "the edit plays when whole";
            continue;
        }
        EXPECT_EQ (proc->getRestoreProblem(),
                   juce::String ("SAMPLEVORN's edited sound ") + (c.missing ? "is missing: " : "was not restored: ")
                       + c.faults + " - " + advice + "Edits, " + then);
        EXPECT_FALSE (static_cast<bool> (proc->readEditorSound()));
        EXPECT_TRUE (bk::KeptEdit::folder().isDirectory()) << "the folder the lines name is there";

        // The sample page: each file by its path, the folder, what brings it
        // back.
        const auto missing = proc->missingEditorSound();
        ASSERT_TRUE (missing.has_value());
        const auto lines = WaveformView::missingEditLines (*missing, 1, c.standalone);
        for (const auto& place : c.places)
            EXPECT_TRUE (lines.contains (place)) << lines.joinIntoString (" | ");
        const auto told = juce::String (advice) + bk::KeptEdit::folder().getFullPathName() + ", " + then;
        EXPECT_TRUE (lines.contains (told.substring (0, 1).toUpperCase() + told.substring (1)))
            << lines.joinIntoString (" | ");
        EXPECT_FALSE (lines.joinIntoString (" ").contains ("saved file into")) << "never the damaged file";

        for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
        {
            SCOPED_TRACE (size.toString());
            std::unique_ptr<juce::AudioProcessorEditor> window (proc->createEditorIfNeeded());
            auto* editor = dynamic_cast<BrakkonAudioProcessorEditor*> (window.get());
            ASSERT_NE (editor, nullptr);
            editor->setSize (size.x, size.y);
            auto ui = bk::test::internals (*editor);
            ui.tick();
            const auto says = ui.getStatus();
            EXPECT_TRUE (says.startsWith ("SAMPLEVORN's edit")) << says;
            EXPECT_TRUE (says.contains (c.faults)) << says;
            // Where the line holds no advice, it sends the user to the page
            // (two files' faults may leave no room for that at the width the
            // window opened at).
            if (! c.faults.contains (","))
            {
                EXPECT_TRUE (says.contains (juce::String (" - ") + advice + "Edits, " + then)
                             || says.endsWith (" - see SAMPLEVORN"))
                    << says;
            }

            const auto& label = ui.browser.statusLabel;
            const int width = label.getWidth() - label.getBorderSize().getLeftAndRight();
            const float fontHeight = label.getFont().getHeight();
            const int shown = BrowserPanel::statusLinesAt (says, fontHeight, width);
            EXPECT_LE (shown, 2) << says;
            EXPECT_LE ((float) shown * fontHeight, (float) label.getHeight());
            if (size.x == 1736)
            {
                // The sample page, for a person to look at.
                ui.setPage (4);
                ui.tick();
                EXPECT_TRUE (bk::test::writeSnapshot (
                    *editor, "sample-edit-not-restored-" + juce::String (c.what).replace (" ", "-") + ".png"));
            }
            proc->editorBeingDeleted (window.get());
        }

        // The advice followed: the right file into Edits, the project (or
        // the state) loaded again.
        ASSERT_TRUE (putBack());
        auto again = restored (*c.state, c.standalone);
        EXPECT_EQ (again->getRestoreProblem(), juce::String());
        EXPECT_TRUE (static_cast<bool> (again->readEditorSound())) << "the edit is back";
        EXPECT_FALSE (again->missingEditorSound().has_value());
        folderThere.deleteRecursively();
        theirs.deleteFile();
    }
}
} // namespace
