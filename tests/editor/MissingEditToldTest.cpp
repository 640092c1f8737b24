// A project whose sample-editor edit lost its own file: the window's status
// line tells that the edit is missing or damaged and what brings it back,
// whole, at the smallest and the largest window size (the sample page names
// the file and the folder); the Standalone app, which has no project to
// reopen, says to restart it. A project whose named file is damaged while
// this user's Edits folder holds the right one tells nothing.
#include "EditorInternals.h"
#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/browser/BrowserPanel.h"
#include "library/Library.h"
#include "library/LibraryTestSupport.h"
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
TEST (MissingEditTold, TheStatusLineShowsTheWholeLine)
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

    // The same project as another user saved it, naming that user's copy,
    // which is no sound any more.
    const auto theirs = folder.file ("A/.config/Quorvel/BRAKKON/Edits").getChildFile (kept.getFileName());
    ASSERT_TRUE (theirs.getParentDirectory().createDirectory());
    ASSERT_TRUE (theirs.replaceWithText ("not a sound"));
    juce::MemoryBlock moved;
    {
        auto tree = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
        tree.getChildWithName ("SAMPLEVORN").setProperty ("src", theirs.getFullPathName(), nullptr);
        juce::MemoryOutputStream out (moved, false);
        tree.writeToStream (out);
    }

    struct Case
    {
        const char* what;
        std::function<bool()> spoil;
        bool standalone;
        juce::String says;
        const juce::MemoryBlock* state = nullptr; // else the project as saved
    };
    const Case cases[] {
        { "missing", [&] { return kept.deleteFile(); }, false,
          "SAMPLEVORN's edited sound is missing: copy its file into Edits and reopen the project" },
        { "damaged", [&] { return kept.replaceWithText ("not a sound"); }, false,
          "SAMPLEVORN's edited sound is damaged: copy the saved file into Edits and reopen the project" },
        { "missing in the Standalone", [&] { return kept.deleteFile(); }, true,
          "SAMPLEVORN's edited sound is missing: copy its file into Edits and restart the app" },
        { "the named file damaged, the right one in Edits", [] { return true; }, false, {}, &moved },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (kept.replaceWithData (whole.getData(), whole.getSize()));
        ASSERT_TRUE (c.spoil());

        juce::AudioProcessor::setTypeOfNextNewPlugin (c.standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                                   : juce::AudioProcessor::wrapperType_Undefined);
        BrakkonAudioProcessor proc;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        proc.waitForFactoryPatches();
        // An output runs: the Standalone has nothing else to tell.
        proc.prepareToPlay (44100.0, 512);
        const auto& state = c.state != nullptr ? *c.state : chunk;
        proc.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (proc.getRestoreProblem(), c.says);
        EXPECT_EQ (static_cast<bool> (proc.readEditorSound()), c.says.isEmpty()) << "the edit plays when whole";

        for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
        {
            SCOPED_TRACE (size.toString());
            std::unique_ptr<juce::AudioProcessorEditor> window (proc.createEditorIfNeeded());
            auto* editor = dynamic_cast<BrakkonAudioProcessorEditor*> (window.get());
            ASSERT_NE (editor, nullptr);
            editor->setSize (size.x, size.y);
            auto ui = bk::test::internals (*editor);
            EXPECT_EQ (ui.getStatus(), c.says);

            const auto& label = ui.browser.statusLabel;
            const int width = label.getWidth() - label.getBorderSize().getLeftAndRight();
            const float fontHeight = label.getFont().getHeight();
            const int lines = BrowserPanel::statusLinesAt (c.says, fontHeight, width);
            EXPECT_LE (lines, 2);
            EXPECT_LE ((float) lines * fontHeight, (float) label.getHeight());
            proc.editorBeingDeleted (window.get());
        }
    }
}
} // namespace
