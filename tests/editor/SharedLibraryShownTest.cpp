// What the window shows of a library another instance of the instrument
// shares: the sounds and favourites the other saved, once a save here took
// them in, and a save that waits while the other holds the library.
#include "EditorTestSupport.h"

#include "OnboardingInternals.h"
#include "base/DocumentLock.h"
#include "editor/OnboardingOverlay.h"
#include "library/LibraryTestSupport.h"
#include "support/MessageLoop.h"

#include <cmath>
#include <optional>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

struct CleanLibrary
{
    CleanLibrary() { bk::test::clearLibraryDocuments(); }
};

class SharedLibraryShown : private CleanLibrary, public EditorFixture
{
protected:
    void TearDown() override
    {
        closeEditor();
        ASSERT_TRUE (pumpUntil ([this] { return library().scan == nullptr || ! library().scan->isRunning(); }, 60000));
        library().flushSaves();
        bk::test::drainMessages();
        bk::test::clearLibraryDocuments();
    }

    bk::Library& library() { return proc.sampleLibrary(); }

    static juce::String soundPath (int i) { return "/sounds/kit-" + juce::String (i) + ".wav"; }

    // Whether the browser lists `path`, with the favourite mark `fav`.
    bool listed (const juce::String& path, bool fav)
    {
        for (const auto& r : ui().browser.results)
            if (r.path == path)
                return r.fav == fav;
        return false;
    }
};

// Another instance stars a sound and adds one; a star set here saves the
// library, which takes both in: the browser's list shows them (stars,
// sounds and count) without being asked, and so does its favourites list.
TEST_F (SharedLibraryShown, AnotherInstancesFavouritesAndSoundsShowOnceASaveTookThemIn)
{
    ASSERT_TRUE (library().waitUntilLoaded());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (library().addRecord (bk::test::record (soundPath (i), "Kick")));
    library().save();
    openEditor();
    ui().browser.refreshResults();
    ASSERT_TRUE (pumpUntil ([this] { return ui().browser.results.size() == 3u; }));

    {
        bk::test::LoadedLibrary other;
        other.setFavorite (soundPath (1), true);
        ASSERT_TRUE (other.addRecord (bk::test::record (soundPath (7), "Kick")));
        other.save();
    }
    ui().setStatus ("A message of the window's");
    library().setFavorite (soundPath (2), true);
    library().flushSaves();

    EXPECT_TRUE (pumpUntil (
        [this]
        {
            return ui().browser.results.size() == 4u && listed (soundPath (1), true) && listed (soundPath (2), true)
                   && listed (soundPath (7), false) && ui().browser.librarySoundCount() == 4;
        }))
        << ui().browser.results.size() << " listed";
    EXPECT_EQ (ui().getStatus(), "A message of the window's"); // the re-listing says nothing

    ui().browser.categoryBox.setSelectedId (2, juce::sendNotificationSync); // Favorites
    EXPECT_TRUE (pumpUntil (
        [this]
        { return ui().browser.results.size() == 2u && listed (soundPath (1), true) && listed (soundPath (2), true); }));
}

// A scan from the first-run card while another instance holds the library's
// index: the scan ends and the card says that the library waits for the
// other and that the sounds are kept; once the other lets go, the library
// is saved without another change, and the card and the status line say so.
TEST_F (SharedLibraryShown, TheCardAndTheStatusLineSayWhileASaveWaitsForAnotherInstance)
{
    const auto dir = bk::test::scratchFolder ("scan-held");
    for (int i = 0; i < 3; ++i)
    {
        juce::AudioBuffer<float> buffer (1, 4410);
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            buffer.setSample (0, n, (float) (0.5 * std::sin (0.05 * (i + 1) * n) * std::exp (-n / 2000.0)));
        bk::test::writeSound (dir, "tone " + juce::String (i), bk::test::SoundFormat::wav, buffer);
    }
    ASSERT_TRUE (library().setScanDirs ({ dir.getFullPathName() }));
    library().config.getDynamicObject()->setProperty ("onboarded", false);
    ASSERT_TRUE (library().waitUntilLoaded());

    std::optional<bk::DocumentLock> other;
    other.emplace (bk::test::indexFile().getParentDirectory(), 0);
    ASSERT_TRUE (other->isHeld());

    openEditor();
    ASSERT_NE (ui().onboarding, nullptr);
    auto card = bk::test::internals (*ui().onboarding);
    card.scanCheckedFolders();
    ASSERT_TRUE (pumpUntil ([&] { return ! card.scanning; }, 60000));
    const juce::String waiting (
        "Library not saved yet: in use by another instance. Your changes are kept");
    // The save keeps the sounds beside the index at once; that it waits is
    // told once the wait is long enough to notice: by the scan's end when
    // it comes later ("3 sounds tagged. " and the line), else on the card
    // and the status line as soon as it is.
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus().contains (waiting) && card.messageLabel.getText().contains (waiting); }))
        << card.messageLabel.getText() << " / " << ui().getStatus();
    EXPECT_TRUE (card.messageLabel.getText() == "3 sounds tagged. " + waiting + "." || card.messageLabel.getText() == waiting)
        << card.messageLabel.getText();
    EXPECT_FALSE (bk::test::indexFile().exists());
    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        SCOPED_TRACE (size.toString());
        editor->setSize (size.x, size.y);
        const auto& label = card.messageLabel;
        const float room = (float) (label.getWidth() - label.getBorderSize().getLeftAndRight());
        const float width = label.getFont().getStringWidthFloat (label.getText());
        // The whole sentence fits the line, narrowed at most as far as a
        // label narrows its text before it cuts it.
        EXPECT_LE (width * juce::Font::getDefaultMinimumHorizontalScaleFactor(), room);
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "onboarding-card-waiting-" + juce::String (size.x) + ".png"));
    }

    other.reset();
    EXPECT_TRUE (pumpUntil ([this] { return ui().getStatus() == "Library saved again"; })) << ui().getStatus();
    EXPECT_TRUE (pumpUntil ([&] { return card.messageLabel.getText() == "Library saved again"; }))
        << card.messageLabel.getText();
    bk::test::LoadedLibrary reread;
    EXPECT_EQ (reread.samples.size(), 3u);
}
} // namespace
