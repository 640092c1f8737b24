#include "EditorTestSupport.h"

#include "editor/EditorStartup.h"
#include "editor/OnboardingOverlay.h"
#include "OnboardingInternals.h"
#include "look/Colours.h"
#include "look/Look.h"
#include "library/LibraryTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/LockHolder.h"
#include "support/MessageLoop.h"
#include "support/WholeText.h"

#include <atomic>
#include <optional>
#include <cerrno>
#include <cmath>
#include <functional>
#include <thread>

using bk::test::live;

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;
using Rect = juce::Rectangle<int>;

// The library's documents go before the processor (and with it the
// library) is made, so every test starts with an empty, new user.
struct CleanLibrary
{
    CleanLibrary() { bk::test::clearLibraryDocuments(); }
};

// A drum hit of a few tenths of a second: kicks are low decaying sines,
// snares a tone with noise, hats short bright noise.
juce::File writeDrum (const juce::File& dir, const juce::String& kind, int index)
{
    const int frames = kind == "hat" ? 4410 : 11025;
    juce::AudioBuffer<float> audio (1, frames);
    juce::Random random (index + 1);
    float previous = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / 44100.0;
        float v = 0.0f;
        if (kind == "kick")
            v = (float) (std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 3.0 * index) * t) * std::exp (-t * 12.0));
        else if (kind == "snare")
            v = (float) ((0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * t) + 0.5 * (random.nextFloat() * 2.0f - 1.0f))
                         * std::exp (-t * 20.0));
        else
        {
            const float noise = random.nextFloat() * 2.0f - 1.0f;
            v = (float) ((noise - previous) * 0.5 * std::exp (-t * 60.0));
            previous = noise;
        }
        audio.setSample (0, i, 0.8f * v);
    }
    return bk::test::writeSound (dir, kind + " " + juce::String (index).paddedLeft ('0', 2), bk::test::SoundFormat::wav, audio);
}

// Every message the status line shows, in order: a pass of the message loop
// can deliver several scan reports, so polling the line could miss one.
struct StatusRecorder : juce::Label::Listener
{
    explicit StatusRecorder (juce::Label& l) : label (l) { label.addListener (this); }
    ~StatusRecorder() override { label.removeListener (this); }
    void labelTextChanged (juce::Label* changed) override { seen.add (changed->getText()); }

    juce::Label& label;
    juce::StringArray seen;
};

// Puts a file-status call in place of stat() for one test.
struct FileStatusGuard
{
    explicit FileStatusGuard (std::function<int (const juce::String&)> call)
    {
        bk::test::EditorInternals::fileStatus() = std::move (call);
    }
    ~FileStatusGuard() { bk::test::EditorInternals::fileStatus() = bk::fileStatusError; }
};

class OnboardingTest : private CleanLibrary, public EditorFixture
{
protected:
    OnboardingTest() { setOnboarded (false); }

    void TearDown() override
    {
        closeEditor();
        ASSERT_TRUE (pumpUntil ([this] { return ! scanRunning(); }, 60000));
        bk::test::drainMessages();
    }

    bk::Library& library() { return proc.sampleLibrary(); }
    bk::test::OnboardingInternals card() { return bk::test::internals (*ui().onboarding); }

    void setOnboarded (bool on)
    {
        if (library().config.getDynamicObject() == nullptr)
            library().config = juce::var (new juce::DynamicObject());
        library().config.getDynamicObject()->setProperty ("onboarded", on);
    }
    bool onboarded() { return (bool) library().config.getProperty ("onboarded", false); }

    bool scanRunning()
    {
        return library().scan != nullptr && library().scan->isRunning();
    }

    // A folder with ten kicks, ten snares and ten hats.
    juce::File drumFolder (const juce::String& name)
    {
        auto dir = bk::test::scratchFolder (name);
        for (const char* kind : { "kick", "snare", "hat" })
            for (int i = 1; i <= 10; ++i)
                writeDrum (dir, kind, i);
        return dir;
    }

    void settleBrowser()
    {
        ASSERT_TRUE (pumpUntil ([this] { return ! ui().browser.isBusy(); }, 20000));
    }
};

juce::Colour pixel (const juce::Image& image, float x, float y) { return image.getPixelAt ((int) x, (int) y); }

bool isGold (juce::Colour c) { return c.getRed() > 150 && c.getGreen() > 90 && c.getBlue() < 120; }

//==============================================================================
TEST_F (OnboardingTest, FirstRunShowsAFreshCardOverTheWholeWindow)
{
    openEditor();
    ASSERT_NE (ui().onboarding, nullptr);
    auto c = card();
    EXPECT_EQ (c.getParentComponent(), editor);
    for (auto* page : std::initializer_list<juce::Component*> { &ui().browser, &ui().padGrid, &ui().tabs,
                                                                &ui().mixPage(), &ui().gearButton })
        EXPECT_GT (editor->getIndexOfChildComponent (&c.card), editor->getIndexOfChildComponent (page)) << "over the window";
    EXPECT_EQ (c.getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (c.isVisible());
    EXPECT_TRUE (c.mascot.isValid());
    EXPECT_EQ (c.addButton.getButtonText(), "ADD FOLDER...");
    EXPECT_EQ (c.scanButton.getButtonText(), "SCAN MY SOUNDS");
    EXPECT_EQ (c.startButton.getButtonText(), "START DIGGING");
    EXPECT_EQ (c.folderRows.size(), 0);
    EXPECT_EQ (c.folderTitle.getText(), "No folders yet - add your sample folders.");
    EXPECT_TRUE (c.scanButton.isEnabled());
    EXPECT_FALSE (c.startButton.isEnabled()) << "an empty library has nothing to dig in";
    EXPECT_FALSE (c.scanning);
    EXPECT_LT (c.progress, 0.0f);
    EXPECT_TRUE (c.messageLabel.getText().isEmpty());

    // The window keeps the card covering it when it is resized.
    editor->setSize (1736, 1092);
    EXPECT_EQ (c.getBounds(), Rect (0, 0, 1736, 1092));

    // The settings menu's card replaces the open one, built from the folders
    // saved now; a library with a sound enables START DIGGING.
    const auto dir = bk::test::scratchFolder ("bk-onb-first");
    library().setScanDirs ({ dir.getFullPathName() });
    bk::test::append (library(), bk::test::record (dir.getChildFile ("kick.wav").getFullPathName(), "Kick"));
    juce::Component::SafePointer<OnboardingOverlay> old (ui().onboarding.get());
    ui().showOnboarding();
    EXPECT_EQ (old.getComponent(), nullptr);
    ASSERT_NE (ui().onboarding, nullptr);
    EXPECT_EQ (card().folderList, juce::StringArray ({ dir.getFullPathName() }));
    EXPECT_TRUE (card().startButton.isEnabled());
    EXPECT_EQ (card().getBounds(), editor->getLocalBounds());

    // Onboarded, with no folders: no card, no chooser, no folder message.
    setOnboarded (true);
    library().setScanDirs ({});
    openEditor();
    EXPECT_EQ (ui().onboarding, nullptr);
    EXPECT_EQ (ui().relinkChooser, nullptr);
    EXPECT_FALSE (ui().getStatus().contains ("folder"));
}

TEST_F (OnboardingTest, LaysTheCardOutAtTheSmallestAndLargestWindow)
{
    juce::StringArray many;
    for (int i = 0; i < 12; ++i)
        many.add ("/sounds/folder " + juce::String (i));
    library().setScanDirs (many);
    openEditor();
    auto c = card();

    // 1240 x 780: cx = 198, cy = 78, a content area of 784 x 564 at (228, 108).
    EXPECT_EQ (c.addButton.getBounds(), Rect (228, 248, 190, 44));
    EXPECT_EQ (c.scanButton.getBounds(), Rect (430, 248, 210, 44));
    EXPECT_EQ (c.startButton.getBounds(), Rect (652, 248, 200, 44));
    EXPECT_EQ (c.startButton.getRight() - c.addButton.getX(), 624);
    EXPECT_EQ (c.folderTitle.getBounds(), Rect (228, 308, 784, 24));
    EXPECT_EQ (c.messageBand, Rect (228, 642, 784, 30));
    // The start's message (the twelve folders are offline) is read whole in
    // whatever font the machine has: on the band's line where it fits one
    // line there, else on more lines over the bar's band too, no bar being
    // drawn.
    const auto& message = c.messageLabel;
    ASSERT_TRUE (message.getText().contains ("offline")) << message.getText();
    const int room = c.messageBand.getWidth() - message.getBorderSize().getLeftAndRight();
    const bool fitsOneLine = bk::bkFont (16.0f, true).getStringWidthFloat (message.getText()) <= (float) room;
    EXPECT_EQ (message.getBounds(), fitsOneLine ? c.messageBand : Rect (228, 606, 784, 66)) << message.getText();
    EXPECT_TRUE (bk::test::showsWholeText (c.messageLabel));
    // Rows from 336 down to the bar's band at 606: nine whole rows, a cut
    // one, and none after it.
    EXPECT_EQ (c.folderRows[0]->getBounds(), Rect (228, 336, 784, 28));
    EXPECT_EQ (c.folderRows[8]->getBounds(), Rect (228, 560, 784, 28));
    EXPECT_EQ (c.folderRows[9]->getHeight(), 18);
    EXPECT_EQ (c.folderRows[10]->getHeight(), 0);
    EXPECT_EQ (c.folderRows[11]->getHeight(), 0);
    const auto bar = c.progressBar();
    EXPECT_FLOAT_EQ (bar.getX(), 1240 * 0.16f + 30.0f);
    EXPECT_FLOAT_EQ (bar.getY(), 612.0f);
    EXPECT_FLOAT_EQ (bar.getWidth(), 1240 - 1240 * 0.32f - 60.0f);

    // 1736 x 1092: cx = 277, cy = 109, a content area of 1122 x 814 at (307, 139).
    editor->setSize (1736, 1092);
    EXPECT_EQ (c.addButton.getBounds(), Rect (307, 279, 190, 44));
    EXPECT_EQ (c.folderTitle.getBounds(), Rect (307, 339, 1122, 24));
    EXPECT_EQ (c.messageBand, Rect (307, 923, 1122, 30));
    EXPECT_EQ (c.folderRows[11]->getBounds(), Rect (307, 367 + 11 * 28, 1122, 28));
}

TEST_F (OnboardingTest, FolderRowsFollowTheSavedListAndAddFolderReadsItAgain)
{
    const auto a = bk::test::scratchFolder ("bk-onb-a");
    const auto b = bk::test::scratchFolder ("bk-onb-b");
    const auto elsewhere = bk::test::scratchFolder ("bk-onb-elsewhere");
    library().setScanDirs ({ a.getFullPathName() });
    openEditor();
    auto c = card();
    ASSERT_EQ (c.folderRows.size(), 1);
    EXPECT_EQ (c.folderRows[0]->getButtonText(), a.getFullPathName());
    EXPECT_TRUE (c.folderRows[0]->getToggleState());
    EXPECT_EQ (c.folderRows[0]->getTooltip(), "Uncheck to leave this folder out of the scan");
    EXPECT_EQ (c.folderTitle.getText(), "FOLDERS TO SCAN  (uncheck any to skip)");

    // Another window adds a folder after this card was built: ADD FOLDER
    // keeps it.
    library().setScanDirs ({ a.getFullPathName(), elsewhere.getFullPathName() });
    c.folderChosen (b);
    const juce::StringArray three { a.getFullPathName(), elsewhere.getFullPathName(), b.getFullPathName() };
    EXPECT_EQ (library().scanDirs(), three);
    EXPECT_EQ (c.folderList, three);
    ASSERT_EQ (c.folderRows.size(), 3);

    // The same folder again: no duplicate, every row ticked again.
    c.folderRows[1]->setToggleState (false, juce::dontSendNotification);
    c.folderChosen (a);
    EXPECT_EQ (library().scanDirs(), three);
    ASSERT_EQ (c.folderRows.size(), 3);
    for (auto* row : c.folderRows)
        EXPECT_TRUE (row->getToggleState());

    // Cancelled choices and files change nothing.
    const auto file = a.getChildFile ("note.txt");
    file.replaceWithText ("x");
    for (const auto& chosen : { juce::File(), file, a.getChildFile ("missing") })
        c.folderChosen (chosen);
    EXPECT_EQ (library().scanDirs(), three);
    EXPECT_EQ (c.folderRows.size(), 3);

    // Nothing ticked: the card says so and nothing starts.
    for (auto* row : c.folderRows)
        row->setToggleState (false, juce::dontSendNotification);
    c.scanButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return c.messageLabel.getText() == "Check at least one folder first"; }));
    EXPECT_FALSE (c.scanning);
    EXPECT_EQ (library().scan, nullptr);

    // Empty folders ticked: the scan finds nothing and still ends ready.
    c.folderRows[0]->setToggleState (true, juce::dontSendNotification);
    c.scanCheckedFolders();
    EXPECT_EQ (c.messageLabel.getText(), "Warming up the crate...");
    ASSERT_TRUE (pumpUntil ([&] { return ! c.scanning; }));
    EXPECT_EQ (c.messageLabel.getText(), "No new sounds found in those folders.");
    EXPECT_FLOAT_EQ (c.progress, 1.0f);
    EXPECT_EQ (ui().getStatus(), "0 new sounds tagged");
    EXPECT_TRUE (onboarded());
}

// "Check at least one folder first" is an answer to SCAN MY SOUNDS with
// nothing ticked: once the card shows a ticked folder again (a row ticked, a
// folder added, which ticks every row) it is gone; unticking keeps it.
TEST_F (OnboardingTest, TheRequestForATickedFolderGoesOnceOneIsTicked)
{
    const auto a = bk::test::scratchFolder ("bk-onb-tick-a");
    const auto b = bk::test::scratchFolder ("bk-onb-tick-b");
    openEditor();
    auto c = card();
    const juce::String request (OnboardingOverlay::noFolderTickedText);
    ASSERT_EQ (request, "Check at least one folder first");

    // No folder yet: asked for one; adding one answers it.
    ASSERT_TRUE (c.folderRows.isEmpty());
    c.scanCheckedFolders();
    EXPECT_EQ (c.messageLabel.getText(), request);
    c.folderChosen (a);
    ASSERT_EQ (c.folderRows.size(), 1);
    EXPECT_TRUE (c.folderRows[0]->getToggleState());
    EXPECT_EQ (c.messageLabel.getText(), "");

    // Both unticked: asked again; unticking more keeps the request, a click
    // that ticks one row answers it.
    c.folderChosen (b);
    ASSERT_EQ (c.folderRows.size(), 2);
    for (auto* row : c.folderRows)
        row->setToggleState (false, juce::dontSendNotification);
    c.scanCheckedFolders();
    EXPECT_EQ (c.messageLabel.getText(), request);
    c.folderRows[1]->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return c.folderRows[1]->getToggleState(); }));
    EXPECT_EQ (c.messageLabel.getText(), "");
    c.folderRows[1]->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! c.folderRows[1]->getToggleState(); }));
    c.scanCheckedFolders();
    EXPECT_EQ (c.messageLabel.getText(), request);
    c.folderRows[0]->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return c.folderRows[0]->getToggleState(); }));
    EXPECT_EQ (c.messageLabel.getText(), "");

    // Adding a folder already listed ticks every row again: answered too.
    for (auto* row : c.folderRows)
        row->setToggleState (false, juce::dontSendNotification);
    c.scanCheckedFolders();
    EXPECT_EQ (c.messageLabel.getText(), request);
    c.folderChosen (a);
    EXPECT_EQ (c.messageLabel.getText(), "");

    // Another message stays whatever the rows show, and nothing was scanned.
    c.messageLabel.setText ("A scan is already running", juce::dontSendNotification);
    c.folderChosen (b);
    EXPECT_EQ (c.messageLabel.getText(), "A scan is already running");
    EXPECT_EQ (library().scan, nullptr);
}

TEST_F (OnboardingTest, AScanOfRealSoundsGoesFromFreshToReadyAndTheBrowserListsThem)
{
    const auto dir = drumFolder ("bk-onb-drums");
    library().setScanDirs ({ dir.getFullPathName() });
    openEditor();
    auto c = card();
    EXPECT_FALSE (c.startButton.isEnabled());

    // Mid-scan: the progress text, the bar and a picture of the card, looked
    // at the moment the card shows file 25 (a scan on several cores reports
    // its files in quick bursts).
    bool seen = false;
    c.messageLabel.onTextChange = [&]
    {
        if (seen || ! c.messageLabel.getText().startsWith ("Digging through your sounds...  25 / 30"))
            return;
        seen = true;
        EXPECT_EQ (c.messageLabel.getText(), "Digging through your sounds...  25 / 30") << "too early for an estimate";
        EXPECT_FLOAT_EQ (c.progress, 25.0f / 30.0f);
        EXPECT_TRUE (ui().getStatus().isEmpty() || ! ui().getStatus().startsWith ("Digging")) << "the card's scan stays off the status line";
        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        const auto bar = c.progressBar();
        const float fill = OnboardingOverlay::fillWidth (bar.getWidth(), c.progress);
        EXPECT_TRUE (isGold (pixel (image, bar.getX() + 2.0f + fill * 0.25f, bar.getY() + 10.0f)));
        EXPECT_EQ (pixel (image, bar.getX() + fill + 20.0f, bar.getY() + 8.0f), bk::colours::inset);
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "onboarding-card-scanning.png"));
    };

    // The press, run at once (a click posted to the message loop could be
    // handled in the same pass as every report of a fast scan, its end
    // included): the card is looked at before any report can arrive.
    ASSERT_TRUE (c.scanButton.isEnabled());
    c.scanButton.onClick();
    ASSERT_TRUE (c.scanning) << "the card says \"" << c.messageLabel.getText() << "\"";
    EXPECT_FALSE (c.scanButton.isEnabled());
    EXPECT_TRUE (c.startButton.isEnabled());
    EXPECT_EQ (c.messageLabel.getText(), "Warming up the crate...");
    EXPECT_FLOAT_EQ (c.progress, 0.0f);
    EXPECT_TRUE (c.scanStartMs != 0u);

    // A second press while this scan runs does nothing.
    c.scanCheckedFolders();
    EXPECT_TRUE (c.scanning);

    ASSERT_TRUE (pumpUntil ([&] { return ! c.scanning; }, 60000));
    c.messageLabel.onTextChange = nullptr;
    EXPECT_TRUE (seen) << "the card showed file 25 of 30";
    EXPECT_EQ (c.messageLabel.getText(), "30 sounds tagged and sorted into your categories. You're ready.");
    EXPECT_FLOAT_EQ (c.progress, 1.0f);
    EXPECT_TRUE (c.scanButton.isEnabled());
    EXPECT_TRUE (c.startButton.isEnabled());
    EXPECT_TRUE (onboarded());
    EXPECT_EQ (ui().getStatus(), "30 new sounds tagged");
    settleBrowser();
    EXPECT_EQ (ui().getStatus(), "30 new sounds tagged") << "the count of the refresh does not replace it";

    // START DIGGING closes the card; the browser lists every sound with
    // the category its name gives.
    c.startButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ui().onboarding == nullptr; }));
    settleBrowser();
    const auto& results = ui().browser.results;
    ASSERT_EQ (results.size(), 30u);
    int kicks = 0, snares = 0, hats = 0;
    for (const auto& r : results)
    {
        EXPECT_TRUE (r.path.startsWith (dir.getFullPathName()));
        const auto expected = r.name.startsWith ("kick") ? "Kick" : r.name.startsWith ("snare") ? "Snare" : "Hat";
        EXPECT_EQ (r.cat, expected) << r.name;
        kicks += r.cat == "Kick";
        snares += r.cat == "Snare";
        hats += r.cat == "Hat";
        EXPECT_GT (r.dur, 50.0) << r.name;
    }
    EXPECT_EQ (kicks, 10);
    EXPECT_EQ (snares, 10);
    EXPECT_EQ (hats, 10);
    EXPECT_FALSE (ui().getStatus().startsWith ("Still digging")) << "no scan runs any more";

    // The browser's category box lists one category.
    ui().browser.categoryBox.setText ("Snare", juce::sendNotificationSync);
    ui().browser.refreshResults();
    settleBrowser();
    ASSERT_EQ (ui().browser.results.size(), 10u);
    for (const auto& r : ui().browser.results)
        EXPECT_EQ (r.cat, "Snare");
}

// A file that cannot be read is kept in the library (so no scan tries it
// again) but never listed: the card, the status line and the crate's count
// all count the sounds the list shows.
TEST_F (OnboardingTest, AScanCountsOnlyTheSoundsItLists)
{
    const auto dir = bk::test::scratchFolder ("bk-onb-unreadable");
    for (int i = 1; i <= 3; ++i)
        writeDrum (dir, "kick", i);
    ASSERT_TRUE (dir.getChildFile ("snare broken.wav").replaceWithText ("not a wave at all"));
    library().setScanDirs ({ dir.getFullPathName() });
    openEditor();
    auto c = card();

    c.scanCheckedFolders();
    ASSERT_TRUE (pumpUntil ([&] { return ! c.scanning; }, 60000));
    EXPECT_EQ (c.messageLabel.getText(), "3 sounds tagged and sorted into your categories. You're ready. 1 file could not be read.");
    EXPECT_EQ (ui().getStatus(), "3 new sounds tagged - 1 file could not be read");
    {
        const juce::ScopedLock sl (library().lock);
        EXPECT_EQ (library().samples.size(), 4u) << "the unreadable file is kept";
    }

    c.startButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ui().onboarding == nullptr; }));
    settleBrowser();
    ui().browser.refreshResults();
    settleBrowser();
    EXPECT_EQ (ui().browser.results.size(), 3u);
    EXPECT_EQ (ui().getStatus(), "3 sounds in the crate");
    EXPECT_EQ (ui().browser.librarySoundCount(), 3);

    // A card opened now finds a crate to dig in.
    ui().showOnboarding();
    EXPECT_TRUE (card().startButton.isEnabled());
}

// A scan whose save finds the disk full does not call the user ready: the
// card's end says, in the status line's words, that the library was not
// saved, on one line that stops before the maker's mark. Once there is
// room, the next save keeps it all.
TEST_F (OnboardingTest, AScanOnAFullDiskEndsSayingTheLibraryWasNotSaved)
{
    const auto dir = bk::test::scratchFolder ("bk-onb-full");
    for (int i = 1; i <= 3; ++i)
        writeDrum (dir, "kick", i);
    library().setScanDirs ({ dir.getFullPathName() });
    openEditor();
    auto c = card();
    proc.waitForFactoryPatches(); // the disk fills for the scan alone
    {
        const bk::test::FileSizeLimit full (0);
        c.scanCheckedFolders();
        ASSERT_TRUE (pumpUntil ([&] { return ! c.scanning; }, 60000));
    }
    const juce::String unsaved = "Library not saved: the disk is full. It is saved again with the next change";
    EXPECT_EQ (library().unsavedReport(), unsaved);
    EXPECT_EQ (c.messageLabel.getText(), "3 sounds tagged. " + unsaved + ".");
    EXPECT_EQ (ui().getStatus(), "3 new sounds tagged - " + unsaved);
    EXPECT_TRUE (c.startButton.isEnabled());

    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        SCOPED_TRACE (size.toString());
        editor->setSize (size.x, size.y);
        // The whole sentence fits the line before the mark, narrowed at most
        // as far as a label narrows its text before it cuts it.
        const auto& label = c.messageLabel;
        const float room = (float) (label.getWidth() - label.getBorderSize().getLeftAndRight());
        const float width = label.getFont().getStringWidthFloat (label.getText());
        EXPECT_LE (width * juce::Font::getDefaultMinimumHorizontalScaleFactor(), room);
        EXPECT_LE ((float) label.getRight() - (float) label.getBorderSize().getRight(), c.markBox().getX());
        std::cout << "[          ] at " << size.x << " x " << size.y << " the card's end takes " << juce::roundToInt (width)
                  << " px of " << juce::roundToInt (room) << std::endl;
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "onboarding-card-unsaved-" + juce::String (size.x) + ".png"));
    }

    // With room again, the next save goes through and is told.
    library().save();
    EXPECT_TRUE (library().saveConfig());
    EXPECT_EQ (library().unsavedReport(), juce::String());
    ASSERT_TRUE (pumpUntil ([&] { return c.messageLabel.getText() == "Settings saved again" || c.messageLabel.getText() == "Library saved again"; }));
}

// Disabled while the crate is empty, START DIGGING looks it (faded, as the
// browser's disabled buttons are) and a press on it says why.
TEST_F (OnboardingTest, ADisabledStartDiggingLooksDisabledAndSaysWhy)
{
    // The brightest label pixel of a button: its gold text.
    const auto brightest = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        float best = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = juce::jmax (best, image.getPixelAt (x, y).getBrightness());
        return best;
    };

    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        SCOPED_TRACE (size.toString());
        openEditor();
        editor->setSize (size.x, size.y);
        auto c = card();
        ASSERT_FALSE (c.startButton.isEnabled());

        auto image = c.createComponentSnapshot (c.getLocalBounds());
        const float disabled = brightest (image, c.startButton.getBounds());
        const float enabled = brightest (image, c.scanButton.getBounds());
        EXPECT_LT (disabled, enabled * 0.75f) << "drawn faded, unlike SCAN MY SOUNDS";
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "onboarding-card-" + juce::String (size.x) + ".png"));

        // A press says why nothing happens; the card stays.
        c.card.mouseDown (bk::test::mouseAt (c.startButton, { 20.0f, 20.0f }));
        EXPECT_EQ (c.messageLabel.getText(), OnboardingOverlay::emptyCrateText);
        EXPECT_NE (ui().onboarding, nullptr);
        EXPECT_FALSE (onboarded());

        // Enabled (a scan starts), it is drawn as its neighbours are.
        c.scanning = false;
        c.card.showFinished (1);
        image = c.createComponentSnapshot (c.getLocalBounds());
        EXPECT_NEAR (brightest (image, c.startButton.getBounds()), enabled, 0.02f);
        c.card.mouseDown (bk::test::mouseAt (c.startButton, { 20.0f, 20.0f }));
        EXPECT_NE (c.messageLabel.getText(), OnboardingOverlay::emptyCrateText) << "an enabled button is only pressed";
    }
}

// The maker's mark in the card's corner is drawn whole: labels and folder
// rows as wide as the card keep it away only from under their text, and a
// scan's end that also tells what it could not read stops before the mark.
TEST_F (OnboardingTest, TheMarkIsDrawnWholeBesideTheCardsTexts)
{
    const auto dir = bk::test::scratchFolder ("bk-onb-mark");
    juce::StringArray folders;
    for (int i = 0; i < 12; ++i)
        folders.add (dir.getChildFile ("f" + juce::String (i)).getFullPathName());
    library().setScanDirs (folders);
    const auto mark = bk::qmmMark();
    ASSERT_TRUE (mark.isValid());

    const juce::String longest = OnboardingOverlay::finishedText (
        12345, bk::Library::Scan::unreadableText ({ 1234, 1234 }, false));
    const juce::String unsaved = OnboardingOverlay::finishedText (
        12345, {}, "Library not saved: the disk is full. It is saved again with the next change");
    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    for (const auto& message : { OnboardingOverlay::finishedText (30), longest, unsaved })
    {
        SCOPED_TRACE (size.toString() + " " + message);
        openEditor();
        editor->setSize (size.x, size.y);
        auto c = card();
        c.messageLabel.setText (message, juce::dontSendNotification);
        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "onboarding-card-folders-" + juce::String (size.x)
                                                           + (message == longest ? "-long" : message == unsaved ? "-unsaved" : "")
                                                           + ".png"));

        // Where the mark is opaque and bright, drawn alone the way the card
        // draws it.
        const auto box = c.markBox();
        const auto at = box.getSmallestIntegerContainer();
        juce::Image alone (juce::Image::ARGB, at.getWidth(), at.getHeight(), true);
        {
            juce::Graphics g (alone);
            g.drawImage (mark, box.translated ((float) -at.getX(), (float) -at.getY()), juce::RectanglePlacement::centred);
        }
        // Every such pixel shows lighter than the card beside the mark's box
        // on the same line (the card's fill changes only from top to bottom).
        int strong = 0, missing = 0, besideMessage = 0;
        for (int y = 0; y < at.getHeight(); ++y)
        {
            const auto beside = image.getPixelAt (at.getX() - 4, at.getY() + y).getBrightness();
            for (int x = 0; x < at.getWidth(); ++x)
            {
                if (alone.getPixelAt (x, y).getAlpha() < 220)
                    continue;
                ++strong;
                besideMessage += c.messageLabel.getBounds().contains (at.getX() + x, at.getY() + y) ? 1 : 0;
                if (image.getPixelAt (at.getX() + x, at.getY() + y).getBrightness() < beside + 0.08f)
                    ++missing;
            }
        }
        EXPECT_GT (strong, 500);
        EXPECT_EQ (missing, 0) << "of " << strong;
        // Part of the mark lies beside the message line, as wide as the card.
        EXPECT_GT (besideMessage, 50);
        if (size.x == 1240)
        {
            EXPECT_TRUE (at.intersects (c.folderRows[8]->getBounds()));
        }
    }
}

TEST_F (OnboardingTest, ChoosersStartInAFolderThatExists)
{
    // A fresh home has no music folder: ADD FOLDER... starts at home, never
    // in a folder that is not there.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    ASSERT_FALSE (music.exists());
    EXPECT_EQ (OnboardingOverlay::chooserStartFolder(), home);
    ASSERT_TRUE (music.createDirectory());
    EXPECT_EQ (OnboardingOverlay::chooserStartFolder(), music);
    ASSERT_TRUE (music.deleteRecursively());
}

TEST_F (OnboardingTest, EstimatesFollowThePaceOfTheFilesDone)
{
    struct Case
    {
        int done, total;
        juce::uint32 elapsedMs;
        const char* text;
    };
    const Case cases[] {
        { 20, 200, 10000, "  -  about 2 min left" }, // 180 x 0.5 s = 90 s
        { 50, 60, 25000, "  -  about 5s left" },
        { 99, 100, 10, "" },                        // well under a second
        { 10, 200, 100000, "" },                    // ten files are too few
        { 11, 12, 11000, "  -  about 1s left" },
        { 11, 12, 10999, "" },
        { 30, 30, 50000, "" },                      // done
        { 25, 1000, 2000, "  -  about 78s left" },  // 975 x 0.08 s
        { 11, 1000, 1000, "  -  about 90s left" },  // 89.9 s: still in seconds
        { 12, 1000, 1100, "  -  about 2 min left" }, // 90.6 s
    };
    for (const auto& k : cases)
        EXPECT_EQ (OnboardingOverlay::estimateText (k.done, k.total, k.elapsedMs), k.text) << k.done << "/" << k.total;

    // On the card, counted from the card's own start, across the counter's wrap.
    openEditor();
    auto c = card();
    c.scanning = true;
    c.scanStartMs = juce::Time::getMillisecondCounter() - 10000u;
    ui().scanProgress (&c.card, 20, 200);
    EXPECT_EQ (c.messageLabel.getText(), "Digging through your sounds...  20 / 200  -  about 2 min left");
    EXPECT_FLOAT_EQ (c.progress, 0.1f);
    ui().scanProgress (&c.card, 0, 0);
    EXPECT_FLOAT_EQ (c.progress, 0.0f);
    EXPECT_EQ (c.messageLabel.getText(), "Digging through your sounds...  0 / 0");
    EXPECT_TRUE (ui().getStatus().isEmpty() || ! ui().getStatus().startsWith ("Digging"));

    // Without a card the status line has it.
    ui().scanProgress (nullptr, 25, 300);
    EXPECT_EQ (ui().getStatus(), "Digging... 25 / 300");
}

TEST_F (OnboardingTest, TheProgressBarRunsFromEmptyToFull)
{
    const float barWidth = 1240 - 1240 * 0.32f - 60.0f;
    struct Case
    {
        float width, progress, fill;
    };
    const Case cases[] {
        { barWidth, 0.01f, 12.0f },                 // never thinner than 12
        { barWidth, 0.5f, 0.5f * (barWidth - 4.0f) },
        { barWidth, 1.0f, barWidth - 4.0f },
        { barWidth, 3.0f, barWidth - 4.0f },
        { 10.0f, 0.5f, 6.0f },                      // never wider than the bar
        { 2.0f, 0.5f, 0.0f },
    };
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ (OnboardingOverlay::fillWidth (k.width, k.progress), k.fill) << k.width << " " << k.progress;

    openEditor();
    auto c = card();
    const auto bar = c.progressBar();
    const float y = bar.getY() + 10.0f;

    c.progress = -1.0f;
    auto image = c.createComponentSnapshot (c.getLocalBounds());
    EXPECT_NE (pixel (image, bar.getX() + 8.0f, y), bk::colours::inset) << "no bar below 0";

    c.progress = 0.001f;
    image = c.createComponentSnapshot (c.getLocalBounds());
    EXPECT_EQ (pixel (image, bar.getX() + 8.0f, y), bk::colours::inset) << "an empty bar";

    c.progress = 0.01f;
    image = c.createComponentSnapshot (c.getLocalBounds());
    EXPECT_TRUE (isGold (pixel (image, bar.getX() + 10.0f, y)));
    EXPECT_EQ (pixel (image, bar.getX() + 20.0f, y), bk::colours::inset);

    c.progress = 1.0f;
    image = c.createComponentSnapshot (c.getLocalBounds());
    EXPECT_TRUE (isGold (pixel (image, bar.getRight() - 8.0f, y)));
    EXPECT_TRUE (isGold (pixel (image, bar.getX() + 8.0f, y)));
}

TEST_F (OnboardingTest, StartDiggingDuringAScanHandsTheReportsToTheStatusLine)
{
    const auto dir = drumFolder ("bk-onb-dig");
    library().setScanDirs ({ dir.getFullPathName() });
    openEditor();
    std::optional<bk::test::LockHolder> hold;
    hold.emplace (library().lock); // the scan waits at its first file
    card().scanCheckedFolders();
    ASSERT_TRUE (scanRunning());

    card().startButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ui().onboarding == nullptr; }));
    EXPECT_EQ (ui().getStatus(), "Still digging in the background - watch this space");
    EXPECT_TRUE (onboarded());
    EXPECT_TRUE (scanRunning());

    const StatusRecorder status (ui().browser.statusLabel);
    hold.reset();
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "30 new sounds tagged"; }, 60000));
    const int progress = status.seen.indexOf ("Digging... 25 / 30");
    EXPECT_GE (progress, 0) << status.seen.joinIntoString ("|");
    EXPECT_GT (status.seen.indexOf ("Digging... 30 / 30"), progress) << status.seen.joinIntoString ("|");
}

TEST_F (OnboardingTest, ACardOpenedAfterTheScanStartedNeverGetsItsReports)
{
    const auto dir = drumFolder ("bk-onb-reopen");
    library().setScanDirs ({ dir.getFullPathName() });
    openEditor();
    std::optional<bk::test::LockHolder> hold;
    hold.emplace (library().lock);
    card().scanCheckedFolders();
    ASSERT_TRUE (scanRunning());

    // The settings menu opens a new card while the first one's scan runs.
    ui().showOnboarding();
    auto fresh = card();
    hold.reset();
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "30 new sounds tagged"; }, 60000));
    EXPECT_FALSE (fresh.scanning);
    EXPECT_LT (fresh.progress, 0.0f);
    EXPECT_TRUE (fresh.messageLabel.getText().isEmpty());
    EXPECT_TRUE (fresh.scanButton.isEnabled());
    EXPECT_TRUE (onboarded());
}

TEST_F (OnboardingTest, ARefusedScanSaysSoAndLeavesNoCardStuck)
{
    const auto dir = drumFolder ("bk-onb-refused");
    library().setScanDirs ({ dir.getFullPathName() });
    openEditor();
    auto c = card();

    // The browser's scan runs (held at its first file) while the card is open.
    std::optional<bk::test::LockHolder> hold;
    hold.emplace (library().lock);
    ui().browser.onScan();
    ASSERT_TRUE (scanRunning());
    const auto* running = library().scan.get();

    EXPECT_FALSE (ui().startLibraryScan ({ dir.getFullPathName() }));
    EXPECT_EQ (ui().getStatus(), "A scan is already running");
    EXPECT_EQ (library().scan.get(), running);

    c.scanCheckedFolders();
    EXPECT_EQ (c.messageLabel.getText(), "A scan is already running");
    EXPECT_FALSE (c.scanning);
    EXPECT_TRUE (c.scanButton.isEnabled());
    EXPECT_FALSE (c.startButton.isEnabled()) << "back to what it was";
    EXPECT_LT (c.progress, 0.0f);
    EXPECT_EQ (library().scan.get(), running);

    // The browser's scan reports on the status line, never on the card.
    const StatusRecorder status (ui().browser.statusLabel);
    hold.reset();
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "30 new sounds tagged"; }, 60000));
    EXPECT_GE (status.seen.indexOf ("Digging... 25 / 30"), 0) << status.seen.joinIntoString ("|");
    EXPECT_EQ (c.messageLabel.getText(), "A scan is already running");
    EXPECT_LT (c.progress, 0.0f);

    // Now the card's own scan runs, finds nothing new, and ends ready.
    c.scanCheckedFolders();
    ASSERT_TRUE (pumpUntil ([&] { return ! c.scanning; }, 60000));
    EXPECT_EQ (c.messageLabel.getText(), "No new sounds found in those folders.");
}

TEST_F (OnboardingTest, ClosingTheWindowDuringAScanShowsNothingAndTheSoundsArriveAnyway)
{
    const auto dir = drumFolder ("bk-onb-close");
    library().setScanDirs ({ dir.getFullPathName() });
    openEditor();
    std::optional<bk::test::LockHolder> hold;
    hold.emplace (library().lock);
    card().scanCheckedFolders();
    closeEditor();
    hold.reset();
    ASSERT_TRUE (pumpUntil ([&] { return ! scanRunning(); }, 60000));
    bk::test::drainMessages(); // the scan's last reports find no window

    setOnboarded (true);
    openEditor();
    settleBrowser();
    EXPECT_EQ (ui().browser.results.size(), 30u);
}

//==============================================================================
// The folder checks at start-up, with a file-status call that stands for
// folders this host may not read.
class StartupFoldersTest : public OnboardingTest
{
protected:
    StartupFoldersTest() { setOnboarded (true); }

    static int status (const juce::String& path)
    {
        if (path.contains ("/blocked"))
            return EACCES;
        if (path.contains ("/private"))
            return EPERM;
        return bk::fileStatusError (path);
    }

    // The relink walk's dialogs, as they open: title, folder, and how to
    // close them.
    struct Dialog
    {
        juce::String title;
        juce::File folder;
        std::function<void()> close;
    };
    std::vector<Dialog> dialogs;

    // Closes the dialogs open now (as Open or Cancel would) and lists their
    // titles; the ones this opens wait for the next call.
    juce::StringArray walkDialogs()
    {
        auto open = std::move (dialogs);
        dialogs.clear();
        juce::StringArray titles;
        for (auto& d : open)
        {
            titles.add (d.title);
            d.close();
        }
        return titles;
    }

    struct OpenerGuard
    {
        explicit OpenerGuard (std::vector<Dialog>& list)
        {
            bk::test::EditorInternals::openRelinkChooser() =
                [&list] (BrakkonAudioProcessorEditor&, const juce::String& title, const juce::File& folder, std::function<void()> closed)
            { list.push_back ({ title, folder, std::move (closed) }); };
        }
        ~OpenerGuard() { bk::test::EditorInternals::openRelinkChooser() = nullptr; }
    };

    OpenerGuard opener { dialogs };
    FileStatusGuard guard { status };
};

TEST_F (StartupFoldersTest, BlockedFoldersWalkTheRelinkChoosersInOrder)
{
    const auto here = bk::test::scratchFolder ("bk-relink-here");
    library().setScanDirs ({ "/Volumes/blocked one", here.getFullPathName(), "/gone/away", "/Users/x/private",
                             "/Volumes/blocked two" });
    openEditor();
    EXPECT_EQ (ui().blockedScanRoots(), juce::StringArray ({ "/Volumes/blocked one", "/Users/x/private", "/Volumes/blocked two" }));
    EXPECT_EQ (ui().getStatus(), "This DAW needs permission to read 3 sample folders - hit Open on each");

    // One dialog at a time, the next once the previous one closes.
    ASSERT_EQ (dialogs.size(), 1u);
    EXPECT_EQ (dialogs[0].folder, juce::File ("/Volumes/blocked one"));
    const auto loadsBefore = ui().padLoadsFinished;
    juce::StringArray titles;
    for (int i = 0; i < 3 && ! dialogs.empty(); ++i)
    {
        EXPECT_EQ (dialogs.size(), 1u);
        titles.addArray (walkDialogs());
        if (i < 2)
        {
            EXPECT_NE (ui().getStatus(), "Folders relinked - your sounds load in this DAW now");
        }
    }
    EXPECT_EQ (titles, juce::StringArray ({ "Grant this DAW access - just hit Open on: blocked one",
                                            "Grant this DAW access - just hit Open on: private",
                                            "Grant this DAW access - just hit Open on: blocked two" }));
    EXPECT_TRUE (dialogs.empty());
    EXPECT_EQ (ui().getStatus(), "Folders relinked - your sounds load in this DAW now");
    ASSERT_TRUE (pumpUntil ([&] { return ui().padLoadsFinished > loadsBefore; }));
    EXPECT_EQ (library().scanDirs().size(), 5) << "the walk keeps every folder";

    // One blocked folder, beside a missing one that is not mentioned.
    library().setScanDirs ({ "/gone/away", "/Volumes/blocked" });
    openEditor();
    EXPECT_EQ (ui().getStatus(), "This DAW needs permission to read 1 sample folder - hit Open on each");
    EXPECT_EQ (walkDialogs(), juce::StringArray ({ "Grant this DAW access - just hit Open on: blocked" }));
    EXPECT_EQ (ui().getStatus(), "Folders relinked - your sounds load in this DAW now");

    // A dialog closed after its window went does nothing.
    library().setScanDirs ({ "/Volumes/blocked" });
    openEditor();
    ASSERT_EQ (dialogs.size(), 1u);
    closeEditor();
    walkDialogs();
}

TEST_F (StartupFoldersTest, MissingFoldersAreOnlyReported)
{
    const auto here = bk::test::scratchFolder ("bk-offline-here");
    const auto file = here.getChildFile ("not a folder.wav");
    file.replaceWithText ("x");
    struct Case
    {
        juce::StringArray dirs;
        const char* status;
    };
    const Case cases[] {
        { { "/gone/a", "/gone/b", here.getFullPathName() },
          "2 sample folders are offline (drive unplugged or moved) - the rest of your crate is here" },
        { { file.getFullPathName(), here.getFullPathName() },
          "1 sample folder is offline (drive unplugged or moved) - the rest of your crate is here" },
        { { "relative/folder" }, "1 sample folder is offline (drive unplugged or moved) - the rest of your crate is here" },
    };
    for (const auto& k : cases)
    {
        library().setScanDirs (k.dirs);
        openEditor();
        EXPECT_EQ (ui().getStatus(), k.status) << k.dirs.joinIntoString (", ");
        EXPECT_EQ (ui().relinkChooser, nullptr);
        EXPECT_EQ (ui().onboarding, nullptr);
        EXPECT_TRUE (ui().blockedScanRoots().isEmpty());
        EXPECT_EQ (library().scanDirs(), k.dirs);
    }
}

TEST_F (StartupFoldersTest, TheRelinkReloadsPadsWithoutKillingALoaderThatIsStillBusy)
{
    const auto dir = bk::test::scratchFolder ("bk-relink-pads");
    const auto sound = bk::test::writeClick (dir.getChildFile ("pad.wav"), 4410);
    live (proc).idea.crate.banks[0].pads[3].layers[0].path = sound.getFullPathName();
    library().setScanDirs ({});

    // The loader the window starts is held at its first pad until it is asked
    // to stop; only then does it finish that pad.
    std::atomic<bool> held { false }, stopSeen { false }, resumed { false };
    auto read = live (proc).engine.readPadPaths;
    live (proc).engine.readPadPaths = [&, read] (int bank, int pad, juce::String (&paths)[bk::Engine::numLayers])
    {
        // The window's pad load is the one background job that reads pad paths.
        const auto* stop = bk::CancelFlag::ofThisJob();
        if (stop != nullptr && ! held.exchange (true))
        {
            // A condition wait, bounded so a broken restart fails instead of hanging.
            for (int waited = 0; waited < 30000 && ! stop->isCancelled(); ++waited)
                juce::Thread::sleep (1);
            stopSeen = stop->isCancelled();
            auto result = read (bank, pad, paths);
            resumed = true;
            return result;
        }
        return read (bank, pad, paths);
    };

    openEditor();
    ASSERT_TRUE (pumpUntil ([&] { return held.load(); })) << "the window's loader never reached its first pad";
    ui().relinkFolders ({});
    EXPECT_TRUE (stopSeen.load()) << "the restart asked the busy loader to stop";
    EXPECT_TRUE (resumed.load()) << "the restart waited until the busy loader had finished its pad";
    EXPECT_EQ (ui().getStatus(), "Folders relinked - your sounds load in this DAW now");
    ASSERT_TRUE (pumpUntil ([&] { return ui().padLoadsFinished > 0; }));
    {
        const juce::SpinLock::ScopedLockType lock (live (proc).engine.padLock);
        EXPECT_NE (live (proc).engine.padSamples[0][3][0], nullptr);
    }
    closeEditor();
    live (proc).engine.readPadPaths = read;
}
} // namespace
