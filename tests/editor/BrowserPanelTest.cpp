/*
 * Drives the sample browser panel through a real processor and library, checking listings, counts,
 * status messages, find requests, exports, favourites, layout and painting. Each fixture test
 * builds a CleanStart, the GUI initialiser, the processor and then the panel in member order, so
 * the library starts with no documents and the find client has no proxy address. Records go in
 * through add(), which first waits for the panel's background work to go quiet. refresh() and
 * settle() then pump the message loop until the panel is no longer busy, so assertions read a
 * finished listing. Find tests point the client at a local loopback proxy through an environment
 * variable and count the requests it receives.
 */
#include "EditorTestSupport.h"

#include "editor/browser/BrowserPanel.h"
#include "look/BKLookAndFeel.h"
#include "look/Colours.h"
#include "processor/BrakkonAudioProcessor.h"
#include "library/AIClient.h"
#include "library/LibraryTestSupport.h"
#include "library/VexaLoopbackProxy.h"
#include "support/LockHolder.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using bk::test::live;

namespace
{
using bk::test::LoopbackProxy;

// Reads the whole file as raw bytes and decodes them as UTF-8, so a comparison sees the exact
// bytes written, including the CRLF pairs of a CSV export.
juce::String bytesOf (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return juce::String::fromUTF8 ((const char*) mb.getData(), (int) mb.getSize());
}

// Each test starts from an empty library and no proxy, before the
// processor (and with it the library) is made.
struct CleanStart
{
    // As the fixture's first member this runs before the processor is constructed, so the library
    // the processor creates finds no documents and the find client reads neither variable.
    CleanStart()
    {
        bk::test::clearLibraryDocuments();
        unsetenv ("BRAKKON_VEXA_URL");
        unsetenv ("BRAKKON_VEXA_TIMEOUT_MS");
    }
    // Only the address is unset on teardown, so a proxy address set by one test does not outlive
    // it; library documents are cleared by the next test's constructor instead.
    ~CleanStart() { unsetenv ("BRAKKON_VEXA_URL"); }
};

class BrowserPanelTest : public ::testing::Test
{
protected:
    // Members are built in declaration order and destroyed in reverse: the clean start comes
    // before the processor, and the panel, built from the processor, is destroyed before it.
    CleanStart clean;
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    // Built by the default member initialiser once proc exists; tests that close the panel reset
    // this pointer and may build a new one with makePanel.
    std::unique_ptr<BrowserPanel> panel = makePanel();

    std::unique_ptr<BrowserPanel> makePanel()
    {
        auto p = std::make_unique<BrowserPanel> (proc);
        // The layout test's expected rectangles are measured at 300 by 700: a 10 px margin on each
        // side leaves controls 280 px wide.
        p->setSize (300, 700);
        return p;
    }

    bk::Library& library() { return proc.sampleLibrary(); }

    // Adds a record once the panel's workers are quiet, as the scan would.
    void add (const juce::String& name, const juce::String& cat, bool fav = false,
              const std::function<void (bk::SampleInfo&)>& edit = {})
    {
        // Waiting first keeps a record from landing in the library while a listing is still being
        // gathered.
        settle();
        // Slashes in the category become dashes in the folder part, so "808/Bass" gives
        // "/sounds/808-Bass/b1.wav"; other tests name paths such as "/sounds/Kick/k2.wav" built
        // this way.
        auto info = bk::test::record ("/sounds/" + cat.replace ("/", "-") + "/" + name + ".wav", cat);
        info.fav = fav;
        if (edit)
            edit (info);
        bk::test::append (library(), info);
    }

    void settle()
    {
        // Pumps the message loop for up to 20 s until the panel has no work in flight; a failed
        // ASSERT here returns only from settle, so the calling test goes on and fails on its later
        // expectations.
        ASSERT_TRUE (bk::test::pumpUntil ([this] { return ! panel->isBusy(); }, 20000));
    }

    void refresh()
    {
        // The new listing arrives later, so the settle after the request is what makes the results
        // readable.
        panel->refreshResults();
        settle();
    }

    juce::StringArray listedNames() const
    {
        juce::StringArray names;
        for (const auto& r : panel->results)
            names.add (r.name);
        return names;
    }

    juce::String status() const { return panel->statusLabel.getText(); }

    // Tests call the list model's click, double-click and drag hooks directly instead of sending
    // real mouse input through the list.
    juce::ListBoxModel& model() { return *panel->resultList.getModel(); }

    juce::MouseEvent clickAt (int x, int clicks = 1)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at ((float) x, 10.0f);
        // The event sits at (x, 10) in the panel's coordinates with the given click count; the row
        // click handler decides between the star corner and an audition by x, measured from the
        // row's right end.
        return juce::MouseEvent (source, at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, panel.get(), panel.get(),
                                 juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), clicks, false);
    }

    // A picture of the panel in the build folder, for a person to look at.
    static void writePicture (const juce::Image& image, const juce::String& name)
    {
        const auto png = juce::File (BK_BINARY_DIR).getChildFile (name);
        // FileOutputStream writes at the end of an existing file, so the old picture is deleted
        // first to leave a single whole PNG.
        png.deleteFile();
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    static juce::File folder (const juce::String& name) { return bk::test::scratchFolder (name); }

    static juce::File writeClick (const juce::File& dir, const juce::String& name)
    {
        // One channel of 2000 samples, silent but for a single 0.8 sample at the start; the star
        // test later checks that the queued preview is these 2000 samples long.
        juce::AudioBuffer<float> audio (1, 2000);
        audio.clear();
        audio.setSample (0, 0, 0.8f);
        return bk::test::writeSound (dir, name, bk::test::SoundFormat::wav, audio);
    }
};

TEST_F (BrowserPanelTest, AnEmptyLibraryShowsTheOnboardingRowsAndDisablesExport)
{
    // The listing started when the panel was made has to finish before anything is checked.
    settle();
    EXPECT_EQ (status(), "0 sounds in the crate");
    EXPECT_TRUE (panel->results.empty());
    for (auto* row : { &panel->addFolderRow, &panel->scanRow, &panel->digRow })
        EXPECT_TRUE (row->isVisible());
    EXPECT_FALSE (panel->wavButton.isEnabled());
    EXPECT_FALSE (panel->csvButton.isEnabled());
    // Disabled export buttons are also drawn with an alpha below 0.6.
    EXPECT_LT (panel->wavButton.getAlpha(), 0.6f) << "drawn faded";
    EXPECT_LT (panel->csvButton.getAlpha(), 0.6f);

    // A press on them says why nothing happens.
    for (auto* button : { &panel->wavButton, &panel->csvButton })
    {
        // The status is cleared each time, so the text checked next can only have come from this
        // press.
        panel->setStatus ("");
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at (5.0f, 5.0f);
        const juce::MouseEvent press (source, at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, button, button,
                                      juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
        panel->mouseDown (press); // as the panel hears it, listening to the button
        EXPECT_EQ (status(), BrowserPanel::emptyCrateExportText) << "nothing to list at all";
    }
    // The list says why it is empty.
    EXPECT_EQ (panel->emptyListLine(), "No sounds yet");
    EXPECT_TRUE (panel->emptyLine.isVisible());
    EXPECT_EQ (panel->emptyLine.getText(), "No sounds yet");

    // The category box: All, Favorites, then the library's categories.
    ASSERT_EQ (panel->categoryBox.getNumItems(), 2 + bk::Library::kCategories.size());
    EXPECT_EQ (panel->categoryBox.getItemText (0), "All");
    // Item ids are the index plus one: index 1, Favorites, has id 2, index 8 is 808/Bass with id
    // 9, and index 18, Customs, has id 19. The other tests select by these ids, 1 for All, 2 for
    // Favorites and 3 for Kick.
    EXPECT_EQ (panel->categoryBox.getItemId (1), 2);
    EXPECT_EQ (panel->categoryBox.getItemText (8), "808/Bass");
    EXPECT_EQ (panel->categoryBox.getItemId (18), 19);
    EXPECT_EQ (panel->categoryBox.getItemText (18), "Customs");

    {
        bk::BKLookAndFeel look;
        // The look and feel is a local, so it is detached again before its scope ends and the
        // panel keeps no pointer to it.
        panel->setLookAndFeel (&look);
        const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
        panel->setLookAndFeel (nullptr);
        writePicture (image, "browser-panel-empty.png");
        // The first row's card under its subtitle.
        const auto row = panel->addFolderRow.getBounds();
        // Four pixels above the row's bottom, at its centre, is the card body below the subtitle
        // text.
        EXPECT_EQ (image.getPixelAt (row.getCentreX(), row.getBottom() - 4), bk::colours::card);
    }

    int added = 0, scans = 0;
    panel->onAddFolders = [&added] { ++added; };
    panel->onScan = [&scans] { ++scans; };
    // triggerClick delivers the click asynchronously, hence the pump until both callbacks have
    // run.
    panel->addFolderRow.triggerClick();
    panel->scanRow.triggerClick();
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return added == 1 && scans == 1; }, 5000));

    // START DIGGING marks the library onboarded and lists everything.
    panel->categoryBox.setSelectedId (3, juce::dontSendNotification);
    // The box was set to Kick without notification; digging must bring it back to id 1, All, which
    // is what the pump waits for.
    panel->digRow.triggerClick();
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return panel->categoryBox.getSelectedId() == 1; }, 5000));
    settle();
    EXPECT_TRUE ((bool) library().config.getProperty ("onboarded", false));
    // With nothing in the library it says so, and the listing keeps that.
    EXPECT_EQ (status(), BrowserPanel::emptyLibraryText);
}

// The library reads its index after the instrument is made. Until the
// records are there the browser says it is loading and does not take the
// library for empty; then it lists them and counts them.
TEST (BrowserPanelLoading, SaysTheLibraryIsLoadingAndListsItWhenReady)
{
    // The library documents are cleared before the index is written, so the processor below reads
    // only this file.
    CleanStart clean;
    constexpr int count = 80000;
    {
        juce::String text ("<BRAKKON_LIBRARY>\r\n");
        juce::MemoryOutputStream out;
        out << text;
        for (int i = 0; i < count; ++i)
            out << "  <SAMPLE path=\"/s/" << i << ".wav\" name=\"kick " << i << "\" cat=\"Kick\"/>\r\n";
        out << "</BRAKKON_LIBRARY>\r\n";
        const auto file = bk::test::indexFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    BrowserPanel panel (proc);
    panel.setSize (300, 700);
    // The index may already be read by the time the panel is made, so the loading checks run only
    // while it is not.
    if (! proc.sampleLibrary().isLoaded())
    {
        EXPECT_EQ (panel.statusLabel.getText(), "Loading library...");
        EXPECT_FALSE (panel.scanRow.isVisible()) << "a library being read is not an empty one";
    }

    ASSERT_TRUE (bk::test::pumpUntil ([&] { return ! panel.isBusy(); }, 60000));
    EXPECT_TRUE (proc.sampleLibrary().isLoaded());
    EXPECT_EQ (panel.statusLabel.getText(), juce::String (count) + " sounds in the crate");
    // Of the 80000 sounds only 400 are listed, while the status counts all of them.
    EXPECT_EQ (panel.results.size(), 400u);
    EXPECT_FALSE (panel.scanRow.isVisible());
    // CleanStart's destructor leaves the documents alone, so the large index is removed here for
    // the tests after it.
    bk::test::clearLibraryDocuments();
}

TEST_F (BrowserPanelTest, ListsTheChosenCategoryAndCountsTheWholeLibrary)
{
    add ("k1", "Kick");
    add ("k2", "Kick", true);
    add ("s1", "Snare", true);
    add ("b1", "808/Bass");
    refresh();

    EXPECT_EQ (panel->results.size(), 4u);
    EXPECT_EQ (status(), "4 sounds in the crate");
    EXPECT_FALSE (panel->digRow.isVisible());
    EXPECT_TRUE (panel->csvButton.isEnabled());

    struct Case
    {
        int id;
        juce::StringArray names;
    };
    // Box ids: 3 is Kick, 2 Favorites, 9 808/Bass, 7 a category with no records here, 1 All. The
    // status counts the whole library whatever the box lists.
    const Case cases[] = {
        { 3, { "k1", "k2" } },
        { 2, { "k2", "s1" } },
        { 9, { "b1" } },
        { 7, {} },
        { 1, { "b1", "k1", "k2", "s1" } },
    };
    for (const auto& c : cases)
    {
        // Synchronous notification runs the box's change handling now; the listing it asks for
        // still arrives later, so settle follows.
        panel->categoryBox.setSelectedId (c.id, juce::sendNotificationSync);
        settle();
        auto names = listedNames();
        // Sorting makes the comparison independent of the order the panel lists in.
        names.sort (false);
        EXPECT_EQ (names, c.names) << panel->categoryBox.getText();
        EXPECT_EQ (status(), "4 sounds in the crate");
        EXPECT_EQ (panel->wavButton.isEnabled(), ! c.names.isEmpty());
        EXPECT_FALSE (panel->scanRow.isVisible());
        EXPECT_EQ (panel->emptyLine.isVisible(), c.names.isEmpty());
        EXPECT_EQ (panel->emptyListLine(), c.names.isEmpty() ? "No sounds in this category" : "");
    }

    // Pressing a disabled export button over an empty category.
    panel->categoryBox.setSelectedId (7, juce::sendNotificationSync);
    settle();
    // mouseDown is the panel's listener hook for its buttons, so a press on the disabled CSV
    // button reaches it here and sets the status.
    panel->mouseDown (bk::test::mouseAt (panel->csvButton, { 5.0f, 5.0f }));
    EXPECT_EQ (status(), BrowserPanel::emptyListText);
}

// What the list shows while it is empty, and the counts beside it: sounds
// whose files could not be read are kept in the library but never listed,
// and not counted either.
TEST_F (BrowserPanelTest, AnEmptyListSaysWhyAndCountsCountListedSounds)
{
    add ("k1", "Kick");
    add ("k2", "Kick", true);
    // Marked unreadable, this record stays in the library but is expected neither in the results
    // nor in any count: 2 sounds, not 3.
    add ("broken", "Misc", false, [] (bk::SampleInfo& s) { s.unreadable = true; });
    refresh();
    EXPECT_EQ (panel->results.size(), 2u);
    EXPECT_EQ (status(), "2 sounds in the crate");
    EXPECT_EQ (panel->librarySoundCount(), 2);
    EXPECT_FALSE (panel->emptyLine.isVisible());

    struct Case
    {
        std::function<void()> list;
        const char* line;
        const char* status;
    };
    // Category listings keep the library count in the status, while a search reports its own
    // count, "0 sounds" here. The favourites case first clears the only favourite, so id 2 lists
    // nothing and says why.
    const Case cases[] = {
        { [this] { panel->categoryBox.setSelectedId (4, juce::sendNotificationSync); }, "No sounds in this category",
          "2 sounds in the crate" },
        { [this] {
             panel->categoryBox.setSelectedId (1, juce::sendNotificationSync);
             panel->queryBox.setText ("zzz");
             panel->runLocalSearch();
         },
          "No sounds match", "0 sounds" },
        { [this] {
             library().setFavorite ("/sounds/Kick/k2.wav", false);
             panel->categoryBox.setSelectedId (2, juce::sendNotificationSync);
         },
          "No favorites yet", "2 sounds in the crate" },
        { [this] { panel->categoryBox.setSelectedId (3, juce::sendNotificationSync); }, "", "2 sounds in the crate" },
    };
    for (const auto& c : cases)
    {
        c.list();
        settle();
        EXPECT_EQ (panel->emptyListLine(), c.line);
        EXPECT_EQ (panel->emptyLine.getText(), c.line);
        EXPECT_EQ (panel->emptyLine.isVisible(), juce::String (c.line).isNotEmpty());
        EXPECT_EQ (status(), c.status);
    }

    // The line sits in the list, over its first row.
    panel->categoryBox.setSelectedId (4, juce::sendNotificationSync);
    settle();
    // The line is a child of the list, not of the panel, so it scrolls and clips with it.
    EXPECT_EQ (panel->emptyLine.getParentComponent(), &panel->resultList);
    EXPECT_TRUE (panel->resultList.getLocalBounds().contains (panel->emptyLine.getBounds()));
    EXPECT_EQ (panel->emptyLine.getY(), 0);
    bk::BKLookAndFeel look;
    panel->setLookAndFeel (&look);
    const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    panel->setLookAndFeel (nullptr);
    writePicture (image, "browser-panel-empty-category.png");
    // Its text is drawn: light pixels on the list's dark ground.
    bool lit = false;
    // The line's bounds are in the list's coordinates; getLocalArea maps them into the panel's,
    // where the snapshot's pixels are.
    const auto line = panel->getLocalArea (&panel->resultList, panel->emptyLine.getBounds());
    for (int y = line.getY(); y < line.getBottom(); ++y)
        for (int x = line.getX(); x < line.getRight(); ++x)
            lit = lit || image.getPixelAt (x, y).getBrightness() > 0.45f;
    EXPECT_TRUE (lit);
}

// A fresh home has no desktop folder: the export choosers start at home,
// and a save into a folder that is not there says so.
TEST_F (BrowserPanelTest, ExportChoosersStartInAFolderThatExistsAndFailuresSayWhy)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    ASSERT_FALSE (desktop.exists());
    // Without a desktop folder both choosers start at home; once it exists they start there, the
    // CSV one proposing brakkon_results.csv.
    EXPECT_EQ (BrowserPanel::csvStartFile(), home.getChildFile ("brakkon_results.csv"));
    EXPECT_EQ (BrowserPanel::wavStartFolder(), home);
    ASSERT_TRUE (desktop.createDirectory());
    EXPECT_EQ (BrowserPanel::csvStartFile(), desktop.getChildFile ("brakkon_results.csv"));
    EXPECT_EQ (BrowserPanel::wavStartFolder(), desktop);
    ASSERT_TRUE (desktop.deleteRecursively());

    add ("k1", "Kick");
    refresh();
    const auto gone = home.getChildFile ("Gone");
    panel->csvFileChosen (gone.getChildFile ("brakkon_results.csv"));
    settle();
    EXPECT_EQ (status(), "Save failed - the folder Gone doesn't exist");
    // The failed export must not create the missing folder it was pointed at.
    EXPECT_FALSE (gone.exists());

    panel->wavFolderChosen (gone);
    settle();
    EXPECT_EQ (status(), "Nothing copied - the folder Gone doesn't exist");
    EXPECT_FALSE (gone.exists());
}

TEST_F (BrowserPanelTest, ARefreshKeepsAMessageWrittenAfterIt)
{
    add ("k1", "Kick");
    settle();
    // The listing is asked for and, before it arrives, a newer status is written; the arriving
    // listing is expected to leave that message in place.
    panel->refreshResults();
    panel->setStatus ("Scan done: 1 new sound");
    settle();
    EXPECT_EQ (status(), "Scan done: 1 new sound");
    EXPECT_EQ (panel->results.size(), 1u);
}

TEST_F (BrowserPanelTest, TheStarCornerTogglesAndSavesTheFavouriteElsewhereAuditions)
{
    const auto dir = folder ("fav");
    const auto file = writeClick (dir, "clap");
    settle();
    // The record points at a real file, since an audition later reads it to queue a preview.
    bk::test::append (library(), bk::test::record (file.getFullPathName(), "Clap"));
    refresh();
    ASSERT_EQ (panel->results.size(), 1u);

    const int listWidth = panel->resultList.getVisibleRowWidth();
    // 29 px from the visible row's right end is inside the star corner, so this click only toggles
    // the favourite; 31 px, used further down, is outside it and auditions instead.
    model().listBoxItemClicked (0, clickAt (listWidth - 29));
    EXPECT_TRUE (panel->results[0].fav);
    settle();
    {
        const juce::ScopedLock sl (library().lock);
        EXPECT_TRUE (library().samples[0].fav);
    }
    {
        // previewLock guards previewPending, so it is held while checking that the star click
        // queued no preview.
        const juce::SpinLock::ScopedLockType sl (live (proc).engine.previewLock);
        EXPECT_EQ (live (proc).engine.previewPending, nullptr);
    }

    // On disk: a library read from the saved index has it too.
    library().flushSaves();
    {
        // A second library reads the index written by the flush, showing the favourite reached
        // disk and not only memory.
        bk::Library reread;
        ASSERT_TRUE (reread.waitUntilLoaded());
        ASSERT_EQ (reread.samples.size(), 1u);
        EXPECT_TRUE (reread.samples[0].fav);
    }
    panel->categoryBox.setSelectedId (2, juce::sendNotificationSync);
    settle();
    EXPECT_EQ (panel->results.size(), 1u);

    // Outside the corner the click leaves the favourite as it was and queues the clip as a preview
    // instead.
    model().listBoxItemClicked (0, clickAt (listWidth - 31));
    EXPECT_TRUE (panel->results[0].fav);
    settle();
    const juce::SpinLock::ScopedLockType sl (live (proc).engine.previewLock);
    ASSERT_NE (live (proc).engine.previewPending, nullptr);
    EXPECT_EQ (live (proc).engine.previewPending->getLength(), 2000);
}

// With a long list the scroll bar takes the list's right edge: the star's
// corner is measured on the row, left of the bar, and all of it toggles.
TEST_F (BrowserPanelTest, TheStarCornerStaysLeftOfTheScrollBar)
{
    // 60 rows of 34 px make 2040 px, far more than the list's height, so a scroll bar appears and
    // the visible row width drops below the list's width.
    for (int i = 0; i < 60; ++i)
        add ("clap " + juce::String (i), "Clap");
    refresh();
    ASSERT_EQ (panel->results.size(), 60u);
    const int rowWidth = panel->resultList.getVisibleRowWidth();
    EXPECT_LT (rowWidth, panel->resultList.getWidth());
    EXPECT_LE (BrowserPanel::starBox (rowWidth, 34).getRight(), (float) rowWidth);

    // rowWidth - 2 is just left of the scroll bar and rowWidth - starCornerWidth + 1 is the
    // corner's leftmost column; both must toggle, first on, then off.
    model().listBoxItemClicked (3, clickAt (rowWidth - 2));
    EXPECT_TRUE (panel->results[3].fav);
    model().listBoxItemClicked (3, clickAt (rowWidth - BrowserPanel::starCornerWidth + 1));
    EXPECT_FALSE (panel->results[3].fav);
}

// The status line shows the whole of the longest messages the instrument
// writes, at the smallest window's column width: on one line in its size, or
// on two in the smaller size, never squeezed, and always clear of the info
// mark at its right end; the whole text is also its tooltip.
TEST_F (BrowserPanelTest, TheStatusLineShowsLongMessagesWholeBesideItsMark)
{
    // 0.245 of a 1240 px window is 303.8, truncated to 303 px wide, and 780 - 64 - 16 gives 700 px
    // tall.
    panel->setSize ((int) (0.245 * 1240), 780 - 64 - 16);
    const juce::String messages[] = {
        "THE CRATE",
        "MIDI MULTI: pads=Channel/Bank, SYNTH ch12, 808 ch13, SMP ch14 - four tracks, one instance",
        "SYNTH set to CH 3 - HEADS UP: SMP is on CH 3 too, both will play in MULTI mode",
        "ZEDAZIROV - drop any sound on an OSC, or ask for an AI PATCH",
        "CAPTURING the master out - play something, then hit STOP REC",
        "2 sample folders are offline (drive unplugged or moved) - the rest of your crate is here",
        "Boom Kick 01 (long name) -> ZEDAZIROV OSC 1, root auto-detected. Play it!",
        "Dusty Snare -> OSC 2 (root auto-detected)",
    };
    const auto label = panel->statusLabel.getBounds();
    // The text width is the label's width less its left and right borders, the width statusLinesAt
    // is asked to wrap against.
    const int width = label.getWidth() - panel->statusLabel.getBorderSize().getLeftAndRight();
    for (const auto& m : messages)
    {
        SCOPED_TRACE (m);
        panel->setStatus (m);
        EXPECT_EQ (panel->statusLabel.getTooltip(), m);
        const float size = panel->statusLabel.getFont().getHeight();
        const int lines = BrowserPanel::statusLinesAt (m, size, width);
        // Either the text fits on one line, or the label dropped below statusFontHeight to allow
        // two; in both cases the lines times the font height must fit the label's height.
        EXPECT_TRUE (lines == 1 || size < BrowserPanel::statusFontHeight);
        EXPECT_LE (lines, 2);
        EXPECT_LE ((float) lines * size, (float) label.getHeight());
    }
    // The info mark lies right of the line's box.
    EXPECT_LE (label.getRight() + 2, panel->getWidth() - 10 - 15);
}

TEST_F (BrowserPanelTest, AFavouriteToggledWhileAListingIsOnItsWayStays)
{
    add ("k1", "Kick");
    refresh();
    panel->refreshResults(); // still to arrive when the star is clicked
    // width - 5 lands in the star corner, so the favourite is toggled while the second listing is
    // still on its way; that listing must not bring back the old value.
    model().listBoxItemClicked (0, clickAt (panel->resultList.getWidth() - 5));
    settle();
    ASSERT_EQ (panel->results.size(), 1u);
    EXPECT_TRUE (panel->results[0].fav);
}

TEST_F (BrowserPanelTest, DoubleClickAssignsAndDragDescribesTheRowUnescaped)
{
    // The name holds a bar, a comma and quotes, so the drag text shows whether anything gets
    // escaped: nothing does, and the fields are joined by bars as they are.
    add ("odd|name, \"q\"", "Perc");
    add ("plain", "Perc");
    refresh();
    const auto first = panel->results[0];

    model().listBoxItemDoubleClicked (0, clickAt (40, 2)); // no handler: nothing
    juce::String gotPath, gotName;
    panel->onAssign = [&] (juce::String p, juce::String n) {
        gotPath = p;
        gotName = n;
    };
    model().listBoxItemDoubleClicked (0, clickAt (40, 2));
    EXPECT_EQ (gotPath, first.path);
    EXPECT_EQ (gotName, first.name);
    // Row 7 lies beyond the two results, so the handler must not report another sound.
    model().listBoxItemDoubleClicked (7, clickAt (40, 2));
    EXPECT_EQ (gotPath, first.path);

    EXPECT_TRUE (model().getDragSourceDescription ({}).isVoid());
    juce::SparseSet<int> rows;
    rows.addRange ({ 1, 2 });
    // Rows 1 and 0 are selected; the description is built from row 0, the lowest in the set, and a
    // set holding only rows beyond the results gives a void value.
    rows.addRange ({ 0, 1 });
    EXPECT_EQ (model().getDragSourceDescription (rows).toString(), "sample|" + first.path + "|" + first.name);
    juce::SparseSet<int> outside;
    outside.addRange ({ 5, 6 });
    EXPECT_TRUE (model().getDragSourceDescription (outside).isVoid());
    EXPECT_EQ (BrowserPanel::dragDescription (first), "sample|/sounds/Perc/odd|name, \"q\".wav|odd|name, \"q\"");
}

TEST_F (BrowserPanelTest, RowDetailShowsWholeMillisecondsAndRoundedTempo)
{
    struct Case
    {
        double dur;
        float bpm;
        const char* text;
    };
    // 999.9 ms shows as 999, truncated, while tempo rounds half up: 93.5 to 94, 92.4 to 92, 92.5
    // to 93. A tempo of 0 or below leaves the tempo part off.
    const Case cases[] = {
        { 999.9, 0.0f, "Kick  \xe2\x80\xa2  999 ms" },
        { 120.0, 93.5f, "Kick  \xe2\x80\xa2  120 ms  \xe2\x80\xa2  94 BPM" },
        { 120.0, 92.4f, "Kick  \xe2\x80\xa2  120 ms  \xe2\x80\xa2  92 BPM" },
        { 120.0, 92.5f, "Kick  \xe2\x80\xa2  120 ms  \xe2\x80\xa2  93 BPM" },
        { 0.0, -5.0f, "Kick  \xe2\x80\xa2  0 ms" },
    };
    for (const auto& c : cases)
    {
        auto info = bk::test::record ("/a.wav", "Kick");
        info.dur = c.dur;
        info.bpm = c.bpm;
        EXPECT_EQ (BrowserPanel::detailText (info), juce::String::fromUTF8 (c.text));
    }
}

TEST_F (BrowserPanelTest, FindWithABlankQueryDoesNothing)
{
    LoopbackProxy proxy ([] (const LoopbackProxy::Received&) { return LoopbackProxy::Reply::json ("{}"); });
    setenv ("BRAKKON_VEXA_URL", proxy.baseUrl().toRawUTF8(), 1);
    settle();
    // An empty query and one of only spaces and a tab must do nothing: the status keeps the
    // library count, the button stays enabled and the proxy sees no request.
    for (const auto* text : { "", "   \t " })
    {
        panel->queryBox.setText (text);
        panel->findButton.triggerClick();
        // Draining runs any messages the click posted before the status is read.
        bk::test::drainMessages();
        EXPECT_EQ (status(), "0 sounds in the crate");
        EXPECT_TRUE (panel->findButton.isEnabled());
    }
    EXPECT_EQ (proxy.count(), 0);
}

TEST_F (BrowserPanelTest, FindOfflineListsTheKeywordMatches)
{
    add ("dusty snare", "Snare");
    add ("dusty kick", "Kick");
    add ("clean hat", "Hat");
    refresh();

    // With no proxy address set, this find ends in the offline keyword search; the spaces around
    // the query are trimmed and "Dusty" matches the lower-case names.
    panel->queryBox.setText ("  Dusty ");
    panel->runFind();
    // The button is disabled and the waiting message shown at once; the button comes back when the
    // answer is handled, which is what the pump waits for.
    EXPECT_EQ (status(), "The Vexa is digging...");
    EXPECT_FALSE (panel->findButton.isEnabled());
    ASSERT_TRUE (bk::test::pumpUntil ([this] { return panel->findButton.isEnabled(); }, 20000));
    settle();
    EXPECT_EQ (status(), "Offline - keyword search (2)");
    auto names = listedNames();
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "dusty kick", "dusty snare" }));
}

TEST_F (BrowserPanelTest, FindOnlineMergesTheAnswerWithTheCategoryBox)
{
    add ("s fav", "Snare", true);
    add ("s plain", "Snare");
    add ("k fav", "Kick", true);
    add ("k plain", "Kick");
    refresh();

    juce::String answer;
    // The handler returns whatever JSON the current case put in answer, which it captures by
    // reference, so each case changes the reply without a new proxy.
    LoopbackProxy proxy ([&answer] (const LoopbackProxy::Received&) { return LoopbackProxy::Reply::json (answer); });
    ASSERT_TRUE (proxy.isListening());
    setenv ("BRAKKON_VEXA_URL", proxy.baseUrl().toRawUTF8(), 1);

    struct Case
    {
        const char* answer;
        int boxId;
        juce::StringArray names;
    };
    // With categories ["Snare"], box 3 (Kick) still lists both snares, so the answer's category
    // replaces the box's; with box 2 (Favorites) only the favourite snare remains, so that filter
    // still applies. With empty keywords the box alone decides: Kick for id 3, all four for id 1.
    const Case cases[] = {
        { R"({"categories":["Snare"]})", 3, { "s fav", "s plain" } },
        { R"({"categories":["Snare"]})", 2, { "s fav" } },
        { R"({"keywords":[]})", 3, { "k fav", "k plain" } },
        { R"({"keywords":[]})", 1, { "k fav", "k plain", "s fav", "s plain" } },
    };
    for (const auto& c : cases)
    {
        answer = c.answer;
        panel->categoryBox.setSelectedId (c.boxId, juce::dontSendNotification);
        panel->queryBox.setText ("something punchy");
        panel->runFind();
        EXPECT_FALSE (panel->findButton.isEnabled());
        ASSERT_TRUE (bk::test::pumpUntil ([this] { return panel->findButton.isEnabled(); }, 20000));
        settle();
        auto names = listedNames();
        names.sort (false);
        EXPECT_EQ (names, c.names) << c.answer << " box " << c.boxId;
        // One match reads "sound found", any other count "sounds found".
        EXPECT_EQ (status(), juce::String (c.names.size()) + (c.names.size() == 1 ? " sound found" : " sounds found"));
        EXPECT_TRUE (panel->findButton.isEnabled());
    }
    // One request per case, four in all.
    ASSERT_EQ (proxy.count(), 4);
    EXPECT_TRUE (proxy.received()[0].bodyText().contains ("\"find\""));
}

TEST_F (BrowserPanelTest, ClosingThePanelWhileFindWaitsDropsTheAnswer)
{
    // The first request hangs; a later one is answered.
    std::atomic<int> asked { 0 };
    LoopbackProxy proxy ([&asked] (const LoopbackProxy::Received&) {
        auto r = LoopbackProxy::Reply::json ("{\"category\":\"Kick\"}");
        // Only the first request hangs; every later one gets the Kick answer.
        r.hang = asked++ == 0;
        return r;
    });
    setenv ("BRAKKON_VEXA_URL", proxy.baseUrl().toRawUTF8(), 1);
    // A 300 ms time-out makes the client give up on the hung request quickly.
    setenv ("BRAKKON_VEXA_TIMEOUT_MS", "300", 1);
    panel->queryBox.setText ("kick");
    panel->runFind();
    // The panel is destroyed while its request is still outstanding.
    panel.reset();

    // The client gives up after its time-out and calls back into nothing: the
    // late answer must neither crash nor reach a panel opened since.
    ASSERT_TRUE (bk::test::pumpUntil ([&proxy] { return proxy.abandoned() == 1; }, 20000));
    panel = makePanel();
    bool answered = false;
    const bk::MessageThreadLifeline asker;
    // A second request through the client gets an online answer, so the proxy has served two
    // requests; the new panel was never asked and must still show no results and an enabled find
    // button.
    bk::AIClient::request ("find", "kick", asker, [&answered] (bk::VexaResponse r) { answered = r.online; });
    ASSERT_TRUE (bk::test::pumpUntil ([&answered] { return answered; }, 20000));
    EXPECT_EQ (proxy.count(), 2);
    EXPECT_TRUE (panel->findButton.isEnabled());
    EXPECT_TRUE (panel->results.empty());
}

TEST_F (BrowserPanelTest, ReturnSearchesTheWordsAsTypedAndCapsTheList)
{
    add ("snare dark one", "Snare");
    add ("snare two", "Snare");
    add ("dark pad", "Synth");
    for (int i = 0; i < 230; ++i)
        add ("loop " + juce::String (i), "Loop/Sample");
    refresh();
    EXPECT_EQ (panel->results.size(), 233u);

    // The comma separates words, so "snare,dark" searches snare and dark: the name with both comes
    // first, and "dark pad" matches on dark alone.
    panel->queryBox.setText ("snare,dark");
    panel->runLocalSearch();
    settle();
    EXPECT_EQ (status(), juce::String (panel->results.size()) + " sounds");
    EXPECT_EQ (panel->results.front().name, "snare dark one");
    EXPECT_TRUE (listedNames().contains ("dark pad")); // dark is a word, not a brightness

    panel->queryBox.setText ("loop");
    panel->runLocalSearch();
    settle();
    // 230 names match "loop", but the search list is capped at 200 and the status counts the 200
    // listed.
    EXPECT_EQ (panel->results.size(), 200u);
    EXPECT_EQ (status(), "200 sounds");
    EXPECT_TRUE (panel->csvButton.isEnabled());

    // The export buttons follow every search, not only the next layout.
    panel->queryBox.setText ("nothing-like-this");
    panel->runLocalSearch();
    settle();
    EXPECT_EQ (status(), "0 sounds");
    EXPECT_FALSE (panel->csvButton.isEnabled());
    EXPECT_FALSE (panel->wavButton.isEnabled());
}

TEST_F (BrowserPanelTest, TheMessageThreadNeverWaitsForTheLibrary)
{
    add ("k1", "Kick");
    refresh();

    // Another thread holds the library (a long search or a scan step) until
    // told to let go, or for 20 s at most. Had any call below waited for the
    // library, it would only have returned once the holder gave up.
    bk::test::LockHolder holder (library().lock);

    // A category listing, a favourite toggle, a search, a relayout and a paint are all asked for
    // while another thread owns the library lock; each must return before the holder gives up.
    panel->categoryBox.setSelectedId (3, juce::sendNotificationSync);
    model().listBoxItemClicked (0, clickAt (panel->resultList.getWidth() - 5));
    panel->queryBox.setText ("k1");
    panel->runLocalSearch();
    panel->setSize (320, 640);
    panel->createComponentSnapshot (panel->getLocalBounds());
    EXPECT_FALSE (holder.gaveUp());
    // The work is queued behind the lock, so the panel still reports itself busy.
    EXPECT_TRUE (panel->isBusy());

    holder.letGo();
    settle();
    ASSERT_EQ (panel->results.size(), 1u);
    // Once the lock is free the queued toggle lands on the searched row and in the library itself.
    EXPECT_TRUE (panel->results[0].fav);
    EXPECT_EQ (status(), "1 sound");
    const juce::ScopedLock sl (library().lock);
    EXPECT_TRUE (library().samples[0].fav);
}

TEST_F (BrowserPanelTest, CsvExportWritesTheListedResults)
{
    add ("=1+2", "Kick", true, [] (bk::SampleInfo& a) {
        a.rating = 3;
        a.dur = 412.9;
    });
    refresh();
    const auto dir = folder ("csv");

    // A .txt name is changed to .csv, and nothing is created under the name as chosen.
    panel->csvFileChosen (dir.getChildFile ("results.txt"));
    settle();
    EXPECT_EQ (status(), "CSV saved: results.csv");
    EXPECT_FALSE (dir.getChildFile ("results.txt").exists());
    // The output uses CRLF line ends, the formula-like name is kept as text by a leading
    // apostrophe, the favourite shows as 1 and 412.9 ms as 412.
    EXPECT_EQ (bytesOf (dir.getChildFile ("results.csv")),
               "name,category,duration_ms,favorite,rating,tags,path\r\n"
               "\"'=1+2\",\"Kick\",412,1,3,\"\",\"/sounds/Kick/=1+2.wav\"\r\n");

    // The ".csv" ending lands on an existing file: asked first, kept on no.
    juce::File asked;
    std::function<void (bool)> answer;
    // askToReplace gets the file and a callback; storing the callback lets the test answer later,
    // first no and then yes, through the same callback.
    panel->askToReplace = [&] (const juce::File& f, std::function<void (bool)> a2) {
        asked = f;
        answer = std::move (a2);
    };
    ASSERT_TRUE (dir.getChildFile ("results.csv").replaceWithText ("mine"));
    panel->csvFileChosen (dir.getChildFile ("results.txt"));
    ASSERT_TRUE (answer != nullptr);
    EXPECT_EQ (asked, dir.getChildFile ("results.csv"));
    answer (false);
    settle();
    EXPECT_EQ (dir.getChildFile ("results.csv").loadFileAsString(), "mine");
    answer (true);
    settle();
    EXPECT_TRUE (dir.getChildFile ("results.csv").loadFileAsString().startsWith ("name,"));

    // A name the chooser itself confirmed is written without asking again.
    answer = nullptr;
    // The chosen name already ends in .csv, so the chooser confirmed it and no question is asked.
    panel->csvFileChosen (dir.getChildFile ("results.csv"));
    settle();
    EXPECT_TRUE (answer == nullptr);

    panel->setStatus ("x");
    // An empty file stands for a cancelled chooser: nothing is written and the status is kept.
    panel->csvFileChosen ({});
    settle();
    EXPECT_EQ (status(), "x");

    dir.getChildFile ("blocked.csv").createDirectory();
    panel->csvFileChosen (dir.getChildFile ("blocked.csv"));
    settle();
    EXPECT_EQ (status(), "Save failed - blocked.csv is a folder");
}

TEST_F (BrowserPanelTest, WavExportCopiesAtMostAHundredAndReportsFailures)
{
    settle();
    const auto src = folder ("wavsrc");
    for (int i = 0; i < 150; ++i)
    {
        // paddedLeft gives names hit000 to hit149.
        const auto f = src.getChildFile ("hit" + juce::String (i).paddedLeft ('0', 3) + ".wav");
        ASSERT_TRUE (f.replaceWithText ("x" + juce::String (i)));
        bk::test::append (library(), bk::test::record (f.getFullPathName(), "Perc"));
    }
    // This record has no file behind it.
    bk::test::append (library(), bk::test::record ("/sounds/gone.wav", "Perc"));
    refresh();
    ASSERT_EQ (panel->results.size(), 151u);

    const auto out = folder ("wavout");
    panel->setStatus ("before");
    panel->wavFolderChosen ({});
    settle();
    EXPECT_EQ (status(), "before") << "a cancelled chooser says nothing";
    panel->wavFolderChosen (out.getChildFile ("not-there"));
    settle();
    EXPECT_EQ (status(), "Nothing copied - the folder not-there doesn't exist");

    panel->wavFolderChosen (out);
    settle();
    // Of 151 listed sounds only 100 are copied, and the folder holds exactly those 100 files.
    EXPECT_EQ (status(), "100 sounds copied to wavout");
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 100);

    // A source that cannot be copied whole is reported and leaves nothing.
    panel->results = { bk::test::record ("/proc/self/status", "Perc"), bk::test::record (src.getChildFile ("hit000.wav").getFullPathName(), "Perc"),
                       bk::test::record (src.getChildFile ("hit001.wav").getFullPathName(), "Perc") };
    const auto out2 = folder ("wavout2");
    // /proc/self/status reports a size of 0 but reads more, so its copy cannot be checked; the two
    // real files are copied and the failure is named by the source's file name.
    panel->wavFolderChosen (out2);
    settle();
    EXPECT_EQ (status(), "2 sounds copied to wavout2 (1 could not be copied - couldn't read status)");
    EXPECT_EQ (out2.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST_F (BrowserPanelTest, ClosingThePanelDuringAnExportWaitsAndLeavesNoPartialFile)
{
    settle();
    const auto src = folder ("bigsrc");
    for (int i = 0; i < 40; ++i)
    {
        const auto f = src.getChildFile ("big" + juce::String (i) + ".wav");
        // 40 files of 1 MiB each give the copy enough to do that it is still running when the
        // panel goes.
        juce::MemoryBlock block (1 << 20, true);
        ASSERT_TRUE (f.replaceWithData (block.getData(), block.getSize()));
        bk::test::append (library(), bk::test::record (f.getFullPathName(), "Loop/Sample"));
    }
    refresh();
    const auto out = folder ("bigout");
    panel->wavFolderChosen (out);
    // The panel is destroyed right after the folder is chosen; its destructor is expected to wait
    // for the copy, so every file left is a whole 1048576-byte copy and none is a dot-named
    // temporary.
    panel.reset();
    for (const auto& f : out.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        EXPECT_FALSE (f.getFileName().startsWith (".")) << f.getFileName();
        EXPECT_EQ (f.getSize(), 1 << 20) << f.getFileName();
    }
}

TEST_F (BrowserPanelTest, LayoutFollowsTheBandsAndShrinksToNothing)
{
    settle();
    // Empty library: the three rows sit under the buttons.
    EXPECT_EQ (panel->categoryBox.getBounds(), juce::Rectangle<int> (10, 34, 280, 32));
    EXPECT_EQ (panel->queryBox.getBounds(), juce::Rectangle<int> (10, 72, 280, 44));
    EXPECT_EQ (panel->findButton.getBounds(), juce::Rectangle<int> (10, 122, 137, 28));
    // Find and make split the 280 px width with a 6 px gap: 137 + 6 + 137.
    EXPECT_EQ (panel->makeButton.getBounds(), juce::Rectangle<int> (153, 122, 137, 28));
    EXPECT_EQ (panel->addFolderRow.getBounds(), juce::Rectangle<int> (10, 158, 280, 46));
    EXPECT_EQ (panel->scanRow.getBounds(), juce::Rectangle<int> (10, 210, 280, 46));
    EXPECT_EQ (panel->digRow.getBounds(), juce::Rectangle<int> (10, 262, 280, 46));
    EXPECT_EQ (panel->statusLabel.getBounds(), juce::Rectangle<int> (26, 666, 244, 24));
    EXPECT_EQ (panel->exportCard, juce::Rectangle<int> (10, 570, 280, 92));
    EXPECT_EQ (panel->wavButton.getBounds(), juce::Rectangle<int> (22, 613, 124, 30));
    // Both export buttons are 124 px wide inside the card, 12 px in from its left edge.
    EXPECT_EQ (panel->csvButton.getBounds(), juce::Rectangle<int> (154, 613, 124, 30));
    // Rows are 46 px tall with a 6 px gap, at 158, 210 and 262, ending at 308; the list starts 8
    // px below at 316 and ends at 562, 8 px above the export card at 570, which ends at 662, just
    // above the status label at 666.
    EXPECT_EQ (panel->resultList.getBounds(), juce::Rectangle<int> (10, 316, 280, 246));

    add ("k", "Kick");
    refresh();
    // With a record the onboarding rows are hidden and the list takes their place, from 158 down
    // to the same 562: 404 px.
    EXPECT_EQ (panel->resultList.getBounds(), juce::Rectangle<int> (10, 158, 280, 404));

    // 150 px is less than the fixed bands above need, so the checks are that no child gets a
    // negative size.
    panel->setSize (12, 150);
    for (auto* c : panel->getChildren())
    {
        EXPECT_GE (c->getWidth(), 0);
        EXPECT_GE (c->getHeight(), 0);
    }
    // The bands above took all the height: the status band is left with none.
    EXPECT_EQ (panel->statusLabel.getBounds(), juce::Rectangle<int> (26, 140, 0, 0));
    EXPECT_EQ (panel->resultList.getHeight(), 0);

    // At zero size the list and the export card are empty rectangles.
    panel->setSize (0, 0);
    EXPECT_TRUE (panel->resultList.getBounds().isEmpty());
    EXPECT_TRUE (panel->exportCard.isEmpty());
}

TEST_F (BrowserPanelTest, PaintsRowsCardAndStatusMarkAndWritesAPicture)
{
    const char* names[] = { "Boom Kick 01", "Dusty Snare", "Open Hat Loop", "Sub Drop" };
    const char* cats[] = { "Kick", "Snare", "Loop/Sample", "808/Bass" };
    for (int i = 0; i < 4; ++i)
    {
        add (names[i], cats[i], i == 1, [i] (bk::SampleInfo& s) {
            // Durations of 250, 950, 1650 and 2350 ms; row 1 is the favourite, row 2 has a 93.5
            // tempo, row 3 is custom.
            s.dur = 250.0 + 700.0 * i;
            s.bpm = i == 2 ? 93.5f : 0.0f;
            s.custom = i == 3;
        });
    }
    refresh();
    bk::BKLookAndFeel look;
    panel->setLookAndFeel (&look);
    // Row 0 is selected so the lit and unlit row colours can be told apart below.
    panel->resultList.selectRow (0);
    panel->setStatus ("4 sounds in the crate");

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    writePicture (image, "browser-panel.png");

    const auto status = panel->statusLabel.getBounds();
    // The status mark is drawn green 8 px left of the label.
    EXPECT_EQ (image.getPixelAt (status.getX() - 8, status.getCentreY()), bk::colours::green);
    // The panel's own fill between the bands.
    EXPECT_EQ (image.getPixelAt (150, 153), bk::colours::panel);
    // The export card's body under its subtitle.
    EXPECT_EQ (image.getPixelAt (panel->exportCard.getX() + 40, panel->exportCard.getBottom() - 6), bk::colours::card);
    // The selected row is lit, the others are not.
    const auto list = panel->resultList.getBounds();
    const auto lit = image.getPixelAt (list.getX() + 150, list.getY() + 6);
    // Rows are 34 px tall, so list.getY() + 34 + 6 falls in the second row.
    const auto unlit = image.getPixelAt (list.getX() + 150, list.getY() + 34 + 6);
    EXPECT_EQ (lit, bk::colours::cardHi);
    EXPECT_NE (unlit, bk::colours::cardHi);
    // The magnifier shows over the query box.
    const auto q = panel->queryBox.getBounds();
    bool magnifier = false;
    // A bright pixel anywhere from 7 to 18 px right of the box's left edge, within 5 px of its
    // centre line, shows the magnifier.
    for (int x = q.getX() + 7; x < q.getX() + 19; ++x)
        for (int y = q.getCentreY() - 5; y < q.getCentreY() + 5; ++y)
            magnifier = magnifier || image.getPixelAt (x, y).getBrightness() > 0.5f;
    EXPECT_TRUE (magnifier);

    // The favourite star: filled gold on the favourite (row 1), an outline
    // on the others, drawn clear of the row's right end.
    const int rowWidth = panel->resultList.getVisibleRowWidth();
    const auto star = BrowserPanel::starBox (rowWidth, 34);
    // Maps an offset from the star's centre in a given row to panel pixels: the list origin, plus
    // 34 px per row, plus the star's centre within its row.
    const auto at = [&] (int row, float dx, float dy)
    {
        return image.getPixelAt (list.getX() + juce::roundToInt (star.getCentreX() + dx),
                                 list.getY() + 34 * row + juce::roundToInt (star.getCentreY() + dy));
    };
    int favRow = -1, plainRow = -1;
    // Records the last favourite and last plain row, since the listing order is not fixed by the
    // test.
    for (int row = 0; row < (int) panel->results.size(); ++row)
        (panel->results[(size_t) row].fav ? favRow : plainRow) = row;
    ASSERT_GE (favRow, 0);
    ASSERT_GE (plainRow, 0);
    EXPECT_EQ (at (favRow, 0.0f, 0.0f), bk::colours::gold);
    EXPECT_NE (at (plainRow, 0.0f, 0.0f), bk::colours::gold);
    EXPECT_NE (at (plainRow, 0.0f, 0.0f), bk::colours::muted);
    int outline = 0;
    // The column from 7.5 px above the centre down to it crosses the plain star's upper point, so
    // at least one pixel there must be brighter than 0.35.
    for (float dy = -7.5f; dy <= 0.0f; dy += 1.0f)
        outline += at (plainRow, 0.0f, dy).getPerceivedBrightness() > 0.35f ? 1 : 0;
    EXPECT_GT (outline, 0) << "the top point of the empty star is drawn";
    EXPECT_LE (star.getRight(), (float) rowWidth - 4.0f);
    // The local look and feel is detached before it goes out of scope.
    panel->setLookAndFeel (nullptr);
}
} // namespace
