// The status line's lines that tell a state stand while the state holds: an
// insert's window open, the Standalone without an audio output, a scan the
// last close cut short. Each is taken back when its state ends and comes
// back after a passing line (a page's banner, an action's result) while it
// still holds, and the dot beside the line tells a state or a failure from
// news. An empty library whose index was damaged says why and what
// rebuilds it, and a damaged document's sentence can be read whole on the
// first-run card. The window's timer is stopped and its step run at the
// times of the test's own clock, so no test waits for a line to be read.
#include "EditorTestSupport.h"

#include "OnboardingInternals.h"
#include "library/LibraryTestSupport.h"
#include "model/Documents.h"
#include "pages/PageInternals.h"
#include "support/StereoStubInstance.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using bk::test::pumpUntil;
using Kind = BrowserPanel::StatusKind;

// A window of its own processor (the Standalone's, or a host's), opened
// as a host opens it, its timer stopped and its status line on a clock
// the test moves.
struct Window
{
    explicit Window (bool standalone)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                                 : juce::AudioProcessor::wrapperType_Undefined);
        proc = std::make_unique<BrakkonAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        proc->waitForFactoryPatches();
        EXPECT_TRUE (pumpUntil ([this] { return proc->sampleLibrary().isLoaded(); }));
    }

    ~Window()
    {
        close();
        proc.reset();
        bk::test::drainMessages();
    }

    BrakkonAudioProcessorEditor& open()
    {
        host.reset (proc->createEditorIfNeeded());
        editor = dynamic_cast<BrakkonAudioProcessorEditor*> (host.get());
        // The first listing, then the window's own clock.
        EXPECT_TRUE (pumpUntil ([this] { return ! ui().browser.isListing(); }));
        ui().stopTimer();
        t = juce::Time::getMillisecondCounter();
        ui().browser.clock = [this] { return t; };
        return *editor;
    }

    void close()
    {
        if (host != nullptr)
        {
            proc->editorBeingDeleted (host.get());
            host.reset();
        }
    }

    bk::test::EditorInternals ui() const { return bk::test::internals (*editor); }
    // The timer's step for the standing lines, ms after the last.
    juce::String tick (juce::uint32 ms)
    {
        ui().tellStandingLines (t += ms);
        return ui().getStatus();
    }
    static juce::uint32 reading (const juce::String& text) { return BrowserPanel::readingMs (text); }

    // The dot's colour beside the status line, as drawn.
    juce::Colour dot()
    {
        auto& b = ui().browser;
        const auto image = b.createComponentSnapshot (b.getLocalBounds());
        const auto s = b.statusLabel.getBounds().toFloat();
        return image.getPixelAt (juce::roundToInt (s.getX() - 8.0f), juce::roundToInt (s.getCentreY()));
    }

    std::unique_ptr<BrakkonAudioProcessor> proc;
    std::unique_ptr<juce::AudioProcessorEditor> host;
    BrakkonAudioProcessorEditor* editor = nullptr;
    juce::uint32 t = 0;
};

class StandingLines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bk::test::clearLibraryDocuments();
        bk::forgetDamagedDocumentsMovedAside();
        bk::Library library;
        ASSERT_TRUE (library.setOnboarded (true));
    }

    void TearDown() override
    {
        bk::test::clearLibraryDocuments();
        for (const auto& aside : bk::appDataDir().findChildFiles (juce::File::findFiles, true, "*damaged*"))
            aside.deleteFile();
        bk::forgetDamagedDocumentsMovedAside();
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (StandingLines, AnInsertWindowsLineStandsWhileItIsOpenAndGoesWhenItCloses)
{
    Window w (false);
    w.open();
    auto ui = w.ui();
    ui.setPage (3);
    auto mix = bk::test::MixPageInternals (ui.mixPage());
    const juce::String open ("Stub EQ's window is open (INSERT 1)");

    // Closed by its close button, and by the window manager's.
    for (const bool byWindowManager : { false, true })
    {
        SCOPED_TRACE (byWindowManager ? "the window manager's close" : "its close button");
        bk::test::live (*w.proc).inserts.slots[0].instance = std::make_shared<bk::test::StereoStubInstance> ("Stub EQ");
        ui.mixPage().openInsertEditor (0);
        ASSERT_NE (mix.insertWindows[0], nullptr);
        EXPECT_EQ (ui.getStatus(), open);
        EXPECT_EQ (w.tick (33), open);
        EXPECT_EQ (ui.browser.statusKind(), Kind::condition);
        EXPECT_EQ (w.dot(), bk::colours::amber);

        // A passing line, read: the window's line comes back.
        ui.setStatus ("Sound on pad 2");
        EXPECT_EQ (w.dot(), bk::colours::green);
        EXPECT_EQ (w.tick (100), "Sound on pad 2");
        EXPECT_EQ (w.tick (Window::reading ("Sound on pad 2")), open);

        if (byWindowManager)
        {
            // What the window's peer does with the window manager's ask to
            // close it.
            auto* peer = mix.insertWindows[0]->getPeer();
            ASSERT_NE (peer, nullptr);
            peer->handleUserClosingWindow();
        }
        else
        {
            mix.insertWindows[0]->closeButtonPressed();
        }
        ASSERT_EQ (mix.insertWindows[0], nullptr);
        const auto after = w.tick (33);
        EXPECT_NE (after, open) << "the closed window's line is taken back";
        EXPECT_EQ (after, BrowserPanel::countText (ui.browser.librarySoundCount()));
        EXPECT_EQ (w.tick (10 * Window::reading (open)), after);
        EXPECT_EQ (w.dot(), bk::colours::green);
    }
}

// The no-output line comes back within 3 s of a page change, on every page,
// and a failure's line has a dot of its own.
TEST_F (StandingLines, TheNoOutputLineComesBackWithinThreeSecondsOfAPageChange)
{
    Window w (true);
    w.open();
    auto ui = w.ui();
    const juce::String line (BrakkonAudioProcessorEditor::noAudioOutputText);
    ASSERT_EQ (ui.getStatus(), line);
    EXPECT_EQ (w.dot(), bk::colours::amber);

    for (const int p : { 1, 2, 3, 4, 0, 3 })
    {
        SCOPED_TRACE (p);
        ui.setPage (p);
        const auto banner = ui.getStatus();
        EXPECT_EQ (banner, bk::test::EditorInternals::pageName (p));
        EXPECT_EQ (w.tick (33), banner) << "the banner is shown first";
        EXPECT_EQ (w.dot(), bk::colours::green);
        EXPECT_EQ (w.tick (3000 - 33), line) << "back within 3 s of the page change";
    }

    ui.setStatus ("Couldn't read kick.wav: the file is damaged");
    EXPECT_EQ (ui.browser.statusKind(), Kind::failure);
    EXPECT_EQ (w.dot(), bk::colours::red);
    EXPECT_EQ (w.tick (Window::reading (ui.getStatus())), line);

    // Once an output runs, it is taken back and stays away.
    w.proc->prepareToPlay (48000.0, 256);
    EXPECT_EQ (w.tick (33), BrowserPanel::countText (0));
    ui.setPage (1);
    EXPECT_EQ (w.tick (10000), bk::test::EditorInternals::pageName (1));
}

// The words the dot goes by: a failure is a line that says something could
// not be done.
TEST (StatusKinds, AFailureIsToldByItsWords)
{
    struct Case
    {
        const char* line;
        Kind kind;
    };
    const Case cases[] {
        { "Couldn't load: no compatible plug-in format", Kind::failure },
        { "Save failed - the disk is full", Kind::failure },
        { "\"index.xml\" could not be read: the instrument started without it", Kind::failure },
        { "MPEG-2 MP3s (24 kHz and lower) can't be played", Kind::failure },
        { "Bounced to Customs: BK_kick_bounce.wav", Kind::news },
        { "1 new sound tagged", Kind::news },
        { "THE CRATE", Kind::news },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BrowserPanel::kindOf (c.line), c.kind) << c.line;
    EXPECT_EQ (BrowserPanel::kindOf ("The last scan stopped before it finished", Kind::condition), Kind::condition);
}

// A library whose index was damaged: once the line naming the kept-aside
// index has passed, the empty list still says why the crate is empty and
// that SCAN MY SOUNDS rebuilds it, in lines that show it whole; a scan
// that brings sounds back ends it. With the settings damaged too, the
// first-run card shows the sentence naming both whole, and the list says
// that a folder has to be added before a scan (none is saved any more).
TEST_F (StandingLines, AnEmptyLibraryAfterADamagedIndexSaysWhyAndTheCardShowsTheWholeSentence)
{
    const auto index = bk::test::indexFile();
    const auto config = bk::test::configFile();
    for (const bool settingsToo : { false, true })
    {
        SCOPED_TRACE (settingsToo ? "index.xml and config.json damaged" : "index.xml damaged");
        bk::test::clearLibraryDocuments();
        bk::forgetDamagedDocumentsMovedAside();
        {
            bk::Library library;
            ASSERT_TRUE (library.setOnboarded (true));
            ASSERT_TRUE (library.setScanDirs ({ bk::test::scratchFolder ("standing-music").getFullPathName() }));
        }
        index.getParentDirectory().createDirectory();
        ASSERT_TRUE (index.replaceWithText ("<BRAKKON_LIBRARY><SAMPLE path=\"/a.wav\""));
        if (settingsToo)
        {
            ASSERT_TRUE (config.replaceWithText ("{\"dirs\": [\"/music\""));
        }

        Window w (false);
        auto& editor = w.open();
        auto ui = w.ui();
        const auto damaged = ui.getStatus();
        ASSERT_TRUE (damaged.contains ("index.xml")) << damaged;

        // The empty list names the kept-aside index and what rebuilds it, whole.
        auto& line = ui.browser.emptyLine;
        EXPECT_TRUE (line.isVisible());
        EXPECT_EQ (line.getText(),
                   settingsToo ? BrowserPanel::indexKeptAsideNoFoldersText : BrowserPanel::indexKeptAsideText);

        for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
        {
            editor.setSize (size.x, size.y);
            const int lines = BrowserPanel::statusLinesAt (line.getText(), line.getFont().getHeight(), line.getWidth());
            EXPECT_LE ((float) lines * line.getFont().getHeight(), (float) line.getHeight()) << size.x;
            EXPECT_TRUE (bk::test::writeSnapshot (editor, "empty-library-damaged-index-"
                                                              + juce::String (settingsToo ? "and-settings-" : "")
                                                              + juce::String (size.x) + ".png"));
        }

        if (settingsToo)
        {
            // Not onboarded any more (the settings were lost): the card
            // covers the status line and shows the sentence, whole.
            ASSERT_NE (ui.onboarding, nullptr);
            auto card = bk::test::internals (*ui.onboarding);
            EXPECT_TRUE (damaged.contains ("config.json")) << damaged;
            EXPECT_EQ (card.messageLabel.getText(), damaged);
            for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
            {
                editor.setSize (size.x, size.y);
                auto& m = card.messageLabel;
                const int room = m.getWidth() - m.getBorderSize().getLeftAndRight();
                juce::AttributedString s (m.getText());
                s.setFont (m.getFont());
                s.setWordWrap (juce::AttributedString::byWord);
                juce::TextLayout layout;
                layout.createLayout (s, (float) room);
                EXPECT_LE (layout.getHeight(), (float) (m.getHeight() - m.getBorderSize().getTopAndBottom()) + 0.5f)
                    << size.x << ": " << m.getText();
                EXPECT_TRUE (
                    bk::test::writeSnapshot (editor, "card-damaged-documents-" + juce::String (size.x) + ".png"));
            }
        }

        // The damaged line stands while the library is empty, and comes
        // back after a passing line.
        const auto standing = w.tick (Window::reading (damaged));
        EXPECT_TRUE (standing.contains ("index.xml")) << standing;
        ui.setStatus ("Sound on pad 2");
        EXPECT_TRUE (w.tick (Window::reading ("Sound on pad 2")).contains ("index.xml"));

        if (settingsToo)
        {
            // A folder added: now a scan rebuilds it.
            ui.addScanFolder (bk::test::scratchFolder ("standing-music").getFullPathName());
            EXPECT_EQ (line.getText(), BrowserPanel::indexKeptAsideText);
        }

        // Sounds again: the line goes, and the list shows them.
        ASSERT_TRUE (w.proc->sampleLibrary().addRecord (bk::test::record ("/sounds/kick one.wav", "Kick")));
        ui.listLibraryChanges (w.t + 5000);
        ASSERT_TRUE (pumpUntil ([&] { return ! ui.browser.isListing() && ! ui.browser.results.empty(); }));
        EXPECT_FALSE (line.isVisible());
        const auto now = w.tick (33);
        if (! settingsToo)
        {
            EXPECT_FALSE (now.contains ("index.xml")) << now;
            EXPECT_FALSE (w.tick (10000).contains ("index.xml"));
        }
    }
}

// The close cut a scan short: the next start says that the scan did not
// finish and how far it got; while a scan runs the line is not shown, and
// once a scan of those folders has finished it is gone for good.
TEST_F (StandingLines, AScanTheCloseCutShortIsToldUntilAScanFinishesIt)
{
    const auto folder = bk::test::scratchFolder ("standing-scan");
    for (int i = 0; i < 30; ++i)
        bk::test::writeClick (folder.getChildFile ("hit " + juce::String (i) + ".wav"), 2000 + 50 * i);
    const juce::StringArray dirs (folder.getFullPathName());
    {
        // Cut short before it filed a record: the close keeps it as unfinished.
        bk::Library library;
        ASSERT_TRUE (library.waitUntilLoaded());
        const juce::ScopedLock sl (library.lock);
        library.scan = std::make_unique<bk::Library::Scan> (library, dirs, nullptr, nullptr);
        library.scan->start();
        library.scan->cancel();
    }

    Window w (false);
    w.open();
    auto ui = w.ui();
    const auto told = ui.getStatus();
    EXPECT_TRUE (told.startsWith ("The last scan stopped before it finished")) << told;
    EXPECT_TRUE (told.contains ("scan again")) << told;
    EXPECT_EQ (ui.browser.statusKind(), Kind::condition);

    ASSERT_TRUE (ui.startLibraryScan (dirs));
    ASSERT_TRUE (pumpUntil ([&] { return ui.getStatus().contains ("new sounds tagged"); }, 60000)) << ui.getStatus();
    EXPECT_EQ (ui.getStatus(), "30 new sounds tagged");
    EXPECT_EQ (ui.changesListed, w.proc->sampleLibrary().changeCount()) << "the scan's end lists what it added once";
    EXPECT_FALSE (w.proc->sampleLibrary().unfinishedScan().has_value());
    EXPECT_FALSE (bk::Library::unfinishedScanFile().exists());
    EXPECT_EQ (w.tick (33), "30 new sounds tagged");
    EXPECT_EQ (w.tick (10000), "30 new sounds tagged") << "no line of the finished scan comes back";
    folder.deleteRecursively();
}
} // namespace
