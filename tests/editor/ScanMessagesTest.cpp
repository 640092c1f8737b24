// What the end of a library scan says, on the first-run card and on the
// status line, when some of the files it met could not be read.
#include "EditorTestSupport.h"

#include "OnboardingInternals.h"
#include "editor/OnboardingOverlay.h"
#include "library/LibraryTestSupport.h"
#include "support/MessageLoop.h"
#include "support/Mp3Files.h"

#include <cmath>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

// Every test starts with an empty, new user: the documents go before the
// processor (and with it the library) is made.
struct CleanLibrary
{
    CleanLibrary() { bk::test::clearLibraryDocuments(); }
};

juce::AudioBuffer<float> tone (double hz)
{
    juce::AudioBuffer<float> buffer (1, 4410);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 44100.0)
                                         * std::exp (-i / 2000.0)));
    return buffer;
}

class ScanMessages : private CleanLibrary, public EditorFixture
{
protected:
    void TearDown() override
    {
        closeEditor();
        ASSERT_TRUE (pumpUntil ([this] { return ! scanRunning(); }, 60000));
        bk::test::drainMessages();
        bk::test::clearLibraryDocuments();
    }

    bk::Library& library() { return proc.sampleLibrary(); }
    bool scanRunning() { return library().scan != nullptr && library().scan->isRunning(); }

    // A folder of `good` sounds, one file that is no sound and, when asked,
    // one MPEG-2 MP3. False when the MP3 cannot be made here.
    bool makeFolder (const juce::File& dir, int good, bool withMp3)
    {
        for (int i = 0; i < good; ++i)
            bk::test::writeSound (dir, "tone " + juce::String (i), bk::test::SoundFormat::wav, tone (100.0 + 20.0 * i));
        EXPECT_TRUE (dir.getChildFile ("broken.wav").replaceWithText ("not a wave at all"));
        return ! withMp3 || bk::test::writeMp3Sine (dir.getChildFile ("low rate.mp3"), 22050, 0.5, 440.0, 0.5f);
    }

    // Scans `dir` from the first-run card; returns the card's last message.
    juce::String scanFromCard (const juce::File& dir)
    {
        library().setScanDirs ({ dir.getFullPathName() });
        library().config.getDynamicObject()->setProperty ("onboarded", false);
        openEditor();
        EXPECT_NE (ui().onboarding, nullptr);
        if (ui().onboarding == nullptr)
            return {};
        auto card = bk::test::internals (*ui().onboarding);
        card.scanCheckedFolders();
        EXPECT_TRUE (pumpUntil ([&] { return ! card.scanning; }, 60000));
        return card.messageLabel.getText();
    }
};

// A folder of nothing but files the scan cannot read, one of them an
// MPEG-2 MP3: the card and the status line say that nothing was found and
// that two files could not be read.
TEST_F (ScanMessages, AFolderOfUnreadableFilesSaysHowManyCouldNotBeRead)
{
    const auto dir = bk::test::scratchFolder ("scan-unreadable");
    if (! makeFolder (dir, 0, true))
        GTEST_SKIP() << "libsndfile with its MP3 encoder is needed to write the test file";

    EXPECT_EQ (scanFromCard (dir), "No new sounds found in those folders. 2 files could not be read.");
    EXPECT_EQ (ui().getStatus(), "0 new sounds tagged - 2 files could not be read");
}

// A folder of good sounds with two the scan cannot read: the counts of
// both, on the card and on the status line.
TEST_F (ScanMessages, AMixedFolderCountsTheSoundsAndTheFilesSkipped)
{
    const auto dir = bk::test::scratchFolder ("scan-mixed");
    if (! makeFolder (dir, 19, true))
        GTEST_SKIP() << "libsndfile with its MP3 encoder is needed to write the test file";

    EXPECT_EQ (scanFromCard (dir), "19 sounds tagged and sorted into your categories. You're ready. 2 files could not be read.");
    EXPECT_EQ (ui().getStatus(), "19 new sounds tagged - 2 files could not be read");
}

// When one reason covers every file that could not be read (MPEG-2 MP3s),
// the end says why and what to do; a scan from the browser (no card) says
// it on the status line, and so does a rescan of the same folder.
TEST_F (ScanMessages, MpegTwoMp3sAloneAreNamedWithWhatToDo)
{
    const auto dir = bk::test::scratchFolder ("scan-mp3s");
    bk::test::writeSound (dir, "kick", bk::test::SoundFormat::wav, tone (60.0));
    if (! bk::test::writeMp3Sine (dir.getChildFile ("a.mp3"), 16000, 0.5, 440.0, 0.5f)
        || ! bk::test::writeMp3Sine (dir.getChildFile ("b.mp3"), 24000, 0.5, 440.0, 0.5f))
        GTEST_SKIP() << "libsndfile with its MP3 encoder is needed to write the test files";

    EXPECT_EQ (
        scanFromCard (dir),
        "1 sound tagged and sorted into your categories. You're ready. 2 files could not be read (MPEG-2 MP3s).");
    const juce::String said = "2 files could not be read: MPEG-2 MP3s (24 kHz and lower) can't be played - convert them to WAV or 44.1 kHz MP3s";
    EXPECT_EQ (ui().getStatus(), "1 new sound tagged - " + said);

    closeEditor();
    openEditor();
    ASSERT_TRUE (ui().startLibraryScan ({ dir.getFullPathName() }));
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus().endsWith (said) && ! scanRunning(); }, 60000));
    EXPECT_EQ (ui().getStatus(), "0 new sounds tagged - " + said);

    // A folder whose files all read says nothing more than before.
    const auto good = bk::test::scratchFolder ("scan-good");
    bk::test::writeSound (good, "snare", bk::test::SoundFormat::wav, tone (200.0));
    ASSERT_TRUE (ui().startLibraryScan ({ good.getFullPathName() }));
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "1 new sound tagged"; }, 60000));
}
} // namespace
