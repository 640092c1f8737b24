// A project whose sample-editor edit lost its own file: the window's status
// line tells that the edit is missing or damaged and what brings it back,
// whole, at the smallest and the largest window size (the sample page names
// the file and the folder); the Standalone app, which has no project to
// reopen, says to restart it.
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

    struct Case
    {
        const char* what;
        std::function<bool()> spoil;
        bool standalone;
        juce::String says;
    };
    const Case cases[] {
        { "missing", [&] { return kept.deleteFile(); }, false,
          "SAMPLEVORN's edited sound is missing: copy its file into Edits and reopen the project" },
        { "damaged", [&] { return kept.replaceWithText ("not a sound"); }, false,
          "SAMPLEVORN's edited sound is damaged: copy the saved file into Edits and reopen the project" },
        { "missing in the Standalone", [&] { return kept.deleteFile(); }, true,
          "SAMPLEVORN's edited sound is missing: copy its file into Edits and restart the app" },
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
        proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (proc.getRestoreProblem(), c.says);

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
