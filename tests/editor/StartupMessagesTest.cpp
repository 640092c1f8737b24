// What the instrument has to tell when its window opens, as a new user meets
// it: nothing is hidden under the first-run card, and an install of the
// factory patches that could not finish is told.
#include "EditorTestSupport.h"

#include "OnboardingInternals.h"
#include "engine/FactoryPatches.h"
#include "library/LibraryTestSupport.h"
#include "library/UnsavedChanges.h"
#include "model/Documents.h"
#include "support/FileSizeLimit.h"
#include "support/MessageLoop.h"
#include "support/SymbolicLinks.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using bk::test::pumpUntil;

std::unique_ptr<juce::AudioProcessorEditor> openWindow (BrakkonAudioProcessor& proc, BrakkonAudioProcessorEditor*& editor)
{
    std::unique_ptr<juce::AudioProcessorEditor> window (proc.createEditorIfNeeded());
    editor = dynamic_cast<BrakkonAudioProcessorEditor*> (window.get());
    return window;
}

void closeWindow (BrakkonAudioProcessor& proc, std::unique_ptr<juce::AudioProcessorEditor>& window)
{
    proc.editorBeingDeleted (window.get());
    window.reset();
}

// The library's documents gone, and the damaged copies a start moved aside.
void clearDocumentsAndWhatWasMovedAside()
{
    bk::test::clearLibraryDocuments();
    for (const auto& aside : bk::appDataDir().findChildFiles (juce::File::findFiles, true, "*damaged*"))
        aside.deleteFile();
    bk::forgetDamagedDocumentsMovedAside();
}

// A start-up message is shown on the first-run card, in the status line's
// words, whether it is known when the window opens (the settings) or comes
// a moment later (the index is read after the instrument is made). The
// card stays up, fresh, for the user to go on.
TEST (StartupMessages, AreShownOnTheFirstRunCardNotHiddenUnderIt)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto config = bk::test::configFile();
    const auto index = bk::test::indexFile();
    struct Case
    {
        const char* name;
        std::function<void()> make;
        std::function<juce::String()> said;
    };
    const Case cases[] = {
        { "a damaged config.json", [&] { ASSERT_TRUE (config.replaceWithText ("{\"dirs\": [\"/music\"")); },
          [] { return juce::String ("\"config.json\" could not be read: the instrument started without it"); } },
        { "a link loop at config.json",
          [&]
          {
              bk::test::makeLink ("other-config.json", config);
              bk::test::makeLink ("config.json", config.getSiblingFile ("other-config.json"));
          },
          [&] { return bk::describeReadProblem (bk::ReadProblem::linkLoop, config); } },
        { "a damaged index",
          [&]
          {
              index.getParentDirectory().createDirectory();
              ASSERT_TRUE (index.replaceWithText ("<BRAKKON_LIBRARY><SAMPLE path=\"/a.wav\""));
          },
          [] { return bk::damagedDocumentsMessage(); } },
        // Both are told at that start, the index once it has been read.
        { "a damaged config.json and a damaged index",
          [&]
          {
              ASSERT_TRUE (config.replaceWithText ("{\"dirs\": [\"/music\""));
              index.getParentDirectory().createDirectory();
              ASSERT_TRUE (index.replaceWithText ("<BRAKKON_LIBRARY><SAMPLE path=\"/a.wav\""));
          },
          []
          {
              const auto kept = bk::damagedDocumentsMessage();
              return kept.isEmpty() ? juce::String()
                                    : "Damaged: index.xml, config.json. " + kept
                                          + "; \"config.json\" could not be read: the instrument started without it";
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bk::test::clearLibraryDocuments();
        config.getSiblingFile ("other-config.json").deleteFile();
        bk::forgetDamagedDocumentsMovedAside();
        c.make();
        {
            BrakkonAudioProcessor proc;
            BrakkonAudioProcessorEditor* editor = nullptr;
            auto window = openWindow (proc, editor);
            ASSERT_NE (editor, nullptr);
            auto ui = bk::test::internals (*editor);
            ASSERT_NE (ui.onboarding, nullptr) << "a new user gets the card";
            auto card = bk::test::internals (*ui.onboarding);

            ASSERT_TRUE (pumpUntil ([&] { return c.said().isNotEmpty() && ui.getStatus() == c.said(); }));
            ASSERT_TRUE (pumpUntil ([&] { return card.messageLabel.getText() == c.said(); }))
                << "the card says \"" << card.messageLabel.getText() << "\"";
            EXPECT_TRUE (card.isVisible());
            EXPECT_FALSE (card.scanning);
            EXPECT_TRUE (card.scanButton.isEnabled());
            std::cout << "[          ] " << c.name << ": the card says \"" << card.messageLabel.getText() << "\"" << std::endl;
            if (juce::String (c.name) == "a damaged config.json")
            {
                for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
                {
                    editor->setSize (size.x, size.y);
                    EXPECT_TRUE (bk::test::writeSnapshot (*editor, "onboarding-card-startup-message-" + juce::String (size.x) + ".png"));
                }
            }
            closeWindow (proc, window);
            // With the loop's links gone, the close owes nothing.
            config.getSiblingFile ("other-config.json").deleteFile();
            if (config.isSymbolicLink())
                config.deleteFile();
        }
        bk::test::drainMessages();
    }
    bk::test::clearLibraryDocuments();
    bk::forgetDamagedDocumentsMovedAside();
}

// A start that finds the index, the settings and what other instances kept
// beside each damaged: the card's line names every one of them, the index
// first, in the room the line has at the smallest window; what became of
// each is in the line's tooltip.
TEST (StartupMessages, EveryDamagedDocumentIsNamedOnTheCardTheIndexFirst)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto config = bk::test::configFile();
    const auto index = bk::test::indexFile();
    bk::test::clearLibraryDocuments();
    bk::forgetDamagedDocumentsMovedAside();
    index.getParentDirectory().createDirectory();
    ASSERT_TRUE (config.replaceWithText ("{\"dirs\": [\"/music\""));
    ASSERT_TRUE (index.replaceWithText ("<BRAKKON_LIBRARY><SAMPLE path=\"/a.wav\""));
    ASSERT_TRUE (bk::unsaved::fileFor (config, "4242-0badf00d", 1).replaceWithText ("{\"dirs\": ["));
    ASSERT_TRUE (bk::unsaved::fileFor (index, "4242-0badf00d", 1).replaceWithText ("<BRAKKON_LIBRARY><SAMPLE"));
    {
        BrakkonAudioProcessor proc;
        BrakkonAudioProcessorEditor* editor = nullptr;
        auto window = openWindow (proc, editor);
        ASSERT_NE (editor, nullptr);
        editor->setSize (1240, 780);
        auto ui = bk::test::internals (*editor);
        ASSERT_NE (ui.onboarding, nullptr);
        auto card = bk::test::internals (*ui.onboarding);

        const juce::String names = "Damaged: index.xml and its kept changes, config.json and its kept changes.";
        ASSERT_TRUE (pumpUntil (
            [&]
            { return bk::damagedDocumentsMovedAside().size() == 8 && card.messageLabel.getText().startsWith (names); }))
            << "the card says \"" << card.messageLabel.getText() << "\"";
        auto& line = card.messageLabel;
        EXPECT_LE (line.getFont().getStringWidthFloat (names),
                   (float) line.getBorderSize().subtractedFrom (line.getLocalBounds()).getWidth());
        EXPECT_EQ (line.getTooltip(), line.getText());
        const auto moved = bk::damagedDocumentsMovedAside();
        for (int i = 1; i < moved.size(); i += 2)
            EXPECT_TRUE (line.getTooltip().contains (juce::File (moved[i]).getFileName())) << moved[i];
        std::cout << "[          ] the card says \"" << line.getText() << "\"" << std::endl;
        closeWindow (proc, window);
    }
    bk::test::drainMessages();
    clearDocumentsAndWhatWasMovedAside();
}

// A first start on a nearly full disk: the window tells that the factory
// patches could not all be installed; it is told once. At the next start,
// with room, they are installed and nothing is told.
TEST (StartupMessages, AnUnfinishedFactoryInstallIsToldWhenTheWindowOpens)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto patches = bk::appDataDir().getChildFile ("Patches");
    patches.deleteRecursively();
    bk::test::clearLibraryDocuments();
    {
        // Onboarded already, so the card stays away from this test.
        bk::Library library;
        ASSERT_TRUE (library.setOnboarded (true));
    }

    juce::String problem;
    {
        // Room for no patch at all (the markers, a few bytes, would fit),
        // while the instrument is made and its install runs.
        std::optional<bk::test::FileSizeLimit> full;
        full.emplace (100);
        BrakkonAudioProcessor proc;
        proc.waitForFactoryPatches();
        full.reset();
        problem = proc.factoryPatchProblem();
        EXPECT_TRUE (problem.startsWith ("Factory patches not all installed: the disk is full (598 of 598 not written)")) << problem;
        EXPECT_FALSE (patches.getChildFile (".factory_v2").exists());
        EXPECT_FALSE (patches.getChildFile (".factory_subs_v3").exists());

        BrakkonAudioProcessorEditor* editor = nullptr;
        auto window = openWindow (proc, editor);
        ASSERT_NE (editor, nullptr);
        auto ui = bk::test::internals (*editor);
        EXPECT_EQ (ui.onboarding, nullptr);
        EXPECT_EQ (ui.getStatus(), problem);

        // Told once: a later message stays.
        ui.setStatus ("later");
        bk::test::internals (proc).padHitMask = 1u; // cleared by the window's next tick
        ASSERT_TRUE (pumpUntil ([&] { return bk::test::internals (proc).padHitMask.load() == 0u; }));
        EXPECT_EQ (ui.getStatus(), "later");
        closeWindow (proc, window);
    }
    bk::test::drainMessages();

    {
        BrakkonAudioProcessor proc;
        proc.waitForFactoryPatches();
        EXPECT_EQ (proc.factoryPatchProblem(), juce::String());
        EXPECT_EQ (patches.getNumberOfChildFiles (juce::File::findFiles, "*.bkpatch"), 299);
        EXPECT_EQ (patches.getNumberOfChildFiles (juce::File::findFiles, "*.bksub"), 299);
        EXPECT_EQ (patches.getChildFile (".factory_v2").loadFileAsString(), "299");
        EXPECT_EQ (patches.getChildFile (".factory_subs_v3").loadFileAsString(), "299");

        BrakkonAudioProcessorEditor* editor = nullptr;
        auto window = openWindow (proc, editor);
        ASSERT_NE (editor, nullptr);
        EXPECT_FALSE (bk::test::internals (*editor).getStatus().contains ("Factory patches")) << bk::test::internals (*editor).getStatus();
        closeWindow (proc, window);
    }
    bk::test::drainMessages();
    bk::test::clearLibraryDocuments();
}

// The Standalone without an audio output (none chosen, or the device busy or
// missing: its player then never prepares the instrument) says so, and where
// to choose one: when its window opens, and again when a running output has
// gone, once the message before has been read. With an output running, and
// in a host, it says nothing.
TEST (StartupMessages, TheStandaloneWithoutAnAudioOutputSaysSo)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    bk::test::clearLibraryDocuments();
    {
        bk::Library library;
        ASSERT_TRUE (library.setOnboarded (true));
    }
    const juce::String told (BrakkonAudioProcessorEditor::noAudioOutputText);

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    BrakkonAudioProcessor standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    BrakkonAudioProcessor hosted;
    for (auto* proc : { &standalone, &hosted })
        proc->waitForFactoryPatches();

    // Ticks of the open window: each clears the pad hits the test sets.
    const auto ticked = [] (BrakkonAudioProcessor& proc)
    {
        bk::test::internals (proc).padHitMask = 1u;
        return pumpUntil ([&] { return bk::test::internals (proc).padHitMask.load() == 0u; });
    };

    {
        BrakkonAudioProcessorEditor* editor = nullptr;
        auto window = openWindow (standalone, editor);
        ASSERT_NE (editor, nullptr);
        auto ui = bk::test::internals (*editor);
        EXPECT_EQ (ui.getStatus(), told);
        EXPECT_TRUE (told.contains ("Options -> Audio/MIDI Settings"));

        ui.setStatus ("later");
        ASSERT_TRUE (ticked (standalone));
        EXPECT_EQ (ui.getStatus(), "later") << "a message is left to be read";

        // A device starts, then stops.
        standalone.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (ticked (standalone));
        EXPECT_EQ (ui.getStatus(), "later");
        standalone.releaseResources();
        EXPECT_TRUE (pumpUntil ([&] { return ui.getStatus() == told; }));
        closeWindow (standalone, window);
    }

    // Opened with an output running, and in a host without one.
    standalone.prepareToPlay (48000.0, 256);
    for (auto* proc : { &standalone, &hosted })
    {
        BrakkonAudioProcessorEditor* editor = nullptr;
        auto window = openWindow (*proc, editor);
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (ticked (*proc));
        EXPECT_NE (bk::test::internals (*editor).getStatus(), told);
        closeWindow (*proc, window);
    }
    bk::test::drainMessages();
    bk::test::clearLibraryDocuments();
}

// The Standalone without an audio output, at a start that also found a
// damaged document: the document's line is read first and the no-output
// line follows it, on the status line and on the first-run card alike. A
// message that replaces the no-output line before it could be read goes
// first, then the line comes back; so it does after any message, once that
// has been read, while no output runs. The first tick after an output runs
// takes the line back: the status line says the document's line again,
// which holds while the instrument runs without what the document held.
// The window's timer is stopped and its step run at the times of the
// test's own clock, so no test waits for a line to have been read.
TEST (StartupMessages, TheNoOutputLineWaitsForTheLineBeforeItAndIsTakenBackWhenAnOutputRuns)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto config = bk::test::configFile();
    const auto index = bk::test::indexFile();
    const juce::String line (BrakkonAudioProcessorEditor::noAudioOutputText);
    const auto readingOf = [] (const juce::String& text) { return BrowserPanel::readingMs (text); };

    struct Case
    {
        const char* name;
        const char* document; // named on the line
        std::function<void()> make;
        bool card;
    };
    const Case cases[] = {
        { "a damaged config.json, under the first-run card", "config.json",
          [&] { ASSERT_TRUE (config.replaceWithText ("{\"dirs\": [\"/music\"")); }, true },
        { "a damaged index.xml", "index.xml",
          [&]
          {
              {
                  bk::Library library;
                  ASSERT_TRUE (library.setOnboarded (true));
              }
              index.getParentDirectory().createDirectory();
              ASSERT_TRUE (index.replaceWithText ("<BRAKKON_LIBRARY><SAMPLE path=\"/a.wav\""));
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bk::test::clearLibraryDocuments();
        bk::forgetDamagedDocumentsMovedAside();
        c.make();
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
            BrakkonAudioProcessor proc;
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            proc.waitForFactoryPatches();
            // Read before the window opens: its damage is named at the start.
            ASSERT_TRUE (pumpUntil ([&] { return proc.sampleLibrary().isLoaded(); }));

            BrakkonAudioProcessorEditor* editor = nullptr;
            auto window = openWindow (proc, editor);
            ASSERT_NE (editor, nullptr);
            auto ui = bk::test::internals (*editor);
            ui.stopTimer();
            // The test's clock goes on from the real one the start's lines
            // were written by.
            juce::uint32 t = juce::Time::getMillisecondCounter();
            ui.browser.clock = [&t] { return t; };
            ASSERT_EQ (ui.onboarding != nullptr, c.card);
            const auto shownText = [&] {
                return ui.onboarding != nullptr ? bk::test::internals (*ui.onboarding).messageLabel.getText()
                                                : ui.getStatus();
            };

            const auto damaged = ui.getStatus();
            ASSERT_TRUE (damaged.contains (c.document)) << damaged;
            EXPECT_EQ (shownText(), damaged);
            // Pictures of both lines at the smallest and the largest size.
            const auto pictures = [&] (const char* what)
            {
                for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
                {
                    editor->setSize (size.x, size.y);
                    EXPECT_TRUE (bk::test::writeSnapshot (*editor, "startup-" + juce::String (c.card ? "card-" : "")
                                                                       + what + "-" + juce::String (size.x) + ".png"));
                }
            };
            pictures ("damaged");

            // Not over the document's line before it could be read.
            ui.tellStandingLines (t += 100);
            EXPECT_EQ (ui.getStatus(), damaged);
            ui.tellStandingLines (t += readingOf (damaged));
            EXPECT_EQ (ui.getStatus(), line);
            EXPECT_EQ (shownText(), line);
            pictures ("no-output");

            // Replaced before it could be read: told again after what replaced it.
            ui.tellStandingLines (t += 100);
            ui.setStatus ("Sound on pad 2");
            ui.tellStandingLines (t += 100);
            EXPECT_EQ (ui.getStatus(), "Sound on pad 2");
            ui.tellStandingLines (t += readingOf ("Sound on pad 2"));
            EXPECT_EQ (ui.getStatus(), line);
            EXPECT_EQ (shownText(), line);

            // An output runs: the first tick takes the line back, and the
            // document's line, which still holds, takes its place.
            proc.prepareToPlay (48000.0, 256);
            ui.tellStandingLines (t += 33);
            EXPECT_EQ (ui.getStatus(), damaged);
            EXPECT_EQ (shownText(), damaged);

            // Lost again over the resting line, which needs no reading: told
            // at once, and taken back to the line that still holds.
            ui.browser.showRestingLine();
            proc.releaseResources();
            ui.tellStandingLines (t += 33);
            EXPECT_EQ (ui.getStatus(), line);
            EXPECT_EQ (shownText(), line);
            proc.prepareToPlay (48000.0, 256);
            ui.tellStandingLines (t += 33);
            EXPECT_EQ (ui.getStatus(), damaged);

            // Gone again: told once the document's line has been read.
            // Read, it comes back after a message once that has been read,
            // while the output stays away.
            proc.releaseResources();
            ui.tellStandingLines (t += 33);
            EXPECT_EQ (ui.getStatus(), damaged);
            ui.tellStandingLines (t += readingOf (damaged));
            ASSERT_EQ (ui.getStatus(), line);
            ui.tellStandingLines (t += readingOf (line));
            ui.setStatus ("later");
            ui.tellStandingLines (t += 100);
            EXPECT_EQ (ui.getStatus(), "later");
            ui.tellStandingLines (t += readingOf ("later"));
            EXPECT_EQ (ui.getStatus(), line);
            EXPECT_EQ (shownText(), line);
            closeWindow (proc, window);
        }
        bk::test::drainMessages();
    }
    clearDocumentsAndWhatWasMovedAside();
}
} // namespace
