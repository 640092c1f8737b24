// Two Standalone instruments started on one home, as real processes on the
// test's X display: the second asks the first to come to the front and ends
// without a window of its own, and whatever the first changed is what the
// next start opens; one started while the first closes waits for it and
// opens what it saved. A change is a move of the window, which the
// Standalone keeps in its settings file when it closes and places its
// window by at the next start (no window manager moves it on a bare server).
#include "standalone/StandaloneProcesses.h"
#include "support/PipesAndNodes.h"
#include "support/SymbolicLinks.h"

namespace
{
using namespace bk::test;

class StandaloneInstances : public StandaloneProcessTest
{
};

TEST_F (StandaloneInstances, ASecondOneBringsTheFirstToTheFrontAndEndsAndTheFirstsChangesAreKept)
{
    Instrument first (logFile ("first"));
    const auto firstWindow = startAndWait (first, "first");
    ASSERT_NE (firstWindow, 0u);
    juce::Point<int> moved;
    ASSERT_NO_FATAL_FAILURE (moveAndWait (firstWindow, 0.2f, 0.1f, moved));
    x.askedToBeActive (firstWindow); // what came before

    {
        Instrument second (logFile ("second"));
        bool secondShowedAWindow = false;
        ASSERT_TRUE (waitFor (
            [&]
            {
                secondShowedAWindow = secondShowedAWindow || x.windowOf (second.pid) != 0;
                return second.exitCode().has_value();
            },
            startLimitMs))
            << "the second did not end" << logOf ("second");
        EXPECT_EQ (second.exitCode().value_or (-1000), 0) << logOf ("second");
        EXPECT_FALSE (secondShowedAWindow);
        EXPECT_TRUE (x.askedToBeActive (firstWindow)) << "the first was not brought to the front";
        // Said where nothing shows it (a terminal, a session without a
        // window manager).
        EXPECT_TRUE (logOf ("second").contains (broughtToFront)) << logOf ("second");
    }
    EXPECT_FALSE (first.exitCode().has_value()) << "the first one still runs";
    closeAndWait (first, firstWindow, "first");
    EXPECT_EQ (keptPosition(), moved);

    // The next start opens what the first kept.
    Instrument next (logFile ("next"));
    const auto nextWindow = startAndWait (next, "next");
    ASSERT_NE (nextWindow, 0u);
    EXPECT_EQ (x.positionOf (nextWindow), moved);
    closeAndWait (next, nextWindow, "next");
}

TEST_F (StandaloneInstances, OneStartedWhileTheFirstClosesOpensWhatTheFirstSaved)
{
    Instrument first (logFile ("first"));
    const auto firstWindow = startAndWait (first, "first");
    ASSERT_NE (firstWindow, 0u);
    juce::Point<int> moved;
    ASSERT_NO_FATAL_FAILURE (moveAndWait (firstWindow, 0.35f, 0.25f, moved));
    x.close (firstWindow);
    // Started once the first's window is gone, while it may still be saving.
    ASSERT_TRUE (waitFor ([&] { return x.windowOf (first.pid) == 0; }, startLimitMs));
    Instrument second (logFile ("second"));

    EXPECT_TRUE (waitFor ([&] { return first.exitCode().has_value(); }, startLimitMs));
    EXPECT_EQ (first.exitCode().value_or (-1000), 0) << logOf ("first");
    const auto secondWindow = startAndWait (second, "second");
    ASSERT_NE (secondWindow, 0u);
    EXPECT_EQ (x.positionOf (secondWindow), moved) << "the second read the settings before the first had saved";

    // The second's own change is kept when it closes.
    juce::Point<int> movedAgain;
    ASSERT_NO_FATAL_FAILURE (moveAndWait (secondWindow, 0.8f, 0.6f, movedAgain));
    closeAndWait (second, secondWindow, "second");
    EXPECT_EQ (keptPosition(), movedAgain);
}

// A settings file kept elsewhere (as a user's own settings often are, each
// a link into one folder) stays a link: what the Standalone keeps goes to
// the file it leads to, and nothing is left beside it.
TEST_F (StandaloneInstances, ASettingsFileThatIsALinkStaysOneAndWhatItLeadsToKeepsTheSettings)
{
    const auto kept = home.getChildFile ("my settings/BRAKKON YOQ.settings");
    ASSERT_TRUE (kept.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    bk::test::makeLink ("../my settings/BRAKKON YOQ.settings", settings);

    Instrument app (logFile ("app"));
    const auto window = startAndWait (app, "app");
    ASSERT_NE (window, 0u);
    juce::Point<int> moved;
    ASSERT_NO_FATAL_FAILURE (moveAndWait (window, 0.3f, 0.2f, moved));
    closeAndWait (app, window, "app");

    EXPECT_EQ (bk::test::linkText (settings), "../my settings/BRAKKON YOQ.settings");
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_EQ (keptPosition(), moved);
    // Beside them only the lock of the first process stays.
    for (const auto& folder : { settings.getParentDirectory(), kept.getParentDirectory() })
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*"))
            EXPECT_EQ (f, bk::FirstInstance::lockFileFor (settings)) << "left beside the settings";
    kept.getParentDirectory().deleteRecursively();
}

// A settings file that is a FIFO, a link to one or a folder is never waited
// on: the window opens with the defaults as quickly as it ever does, a line
// says the settings were not read, and the FIFO or the folder stays what it
// is. Nothing reads from the FIFO and no file goes in place of a folder, so
// what the close writes is refused: the window says why and asks whether to
// try again, and a signal (a logout) that comes then ends it without the
// settings, said in a line and by its exit code.
TEST_F (StandaloneInstances, ASettingsFileThatIsAFifoOrAFolderIsNotWaitedOnAndItsCloseTellsWhyItCannotSave)
{
    const auto fifo = home.getChildFile ("settings fifo");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    const struct
    {
        const char* name;
        bool linked;
        mode_t kind;
        const char* notRead;
        const char* notWrittenFor; // what the reason a write was refused for names
    } cases[] {
        { "a FIFO", false, S_IFIFO, "\"BRAKKON YOQ.settings\" is a FIFO", "nothing reads from the pipe" },
        { "a link to a FIFO", true, S_IFIFO, "\"BRAKKON YOQ.settings\" is a FIFO", "nothing reads from the pipe" },
        { "a folder", false, S_IFDIR, "\"BRAKKON YOQ.settings\" is a folder", "folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settings.deleteRecursively();
        fifo.deleteFile();
        const auto at = c.linked ? fifo : settings;
        if (c.kind == S_IFIFO)
            ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (at.createDirectory());
        if (c.linked)
            bk::test::makeLink (fifo.getFullPathName(), settings);

        Instrument app (logFile (c.name));
        const auto window = startAndWait (app, c.name);
        ASSERT_NE (window, 0u);
        EXPECT_TRUE (logOf (c.name).contains (juce::String ("The settings were not read: ") + c.notRead))
            << logOf (c.name);

        x.close (window);
        Window question = 0;
        ASSERT_TRUE (waitFor (
            [&] { return (question = questionOf (app, window)) != 0 || app.exitCode().has_value(); }, startLimitMs))
            << logOf (c.name);
        ASSERT_NE (question, 0u) << "the close asked nothing" << logOf (c.name);
        // The reason, in the line and in the window alike.
        const auto why = notWrittenReason (c.name);
        EXPECT_TRUE (why.contains (c.notWrittenFor)) << logOf (c.name);
        EXPECT_EQ (x.titleOf (window), "BRAKKON YOQ - Not saved: " + why + " (~/.config/BRAKKON YOQ.settings)");

        ASSERT_EQ (::kill (app.pid, SIGTERM), 0);
        ASSERT_TRUE (waitFor ([&] { return app.exitCode().has_value(); }, startLimitMs)) << logOf (c.name);
        EXPECT_EQ (app.exitCode().value_or (-1000), 1) << logOf (c.name);
        EXPECT_TRUE (logOf (c.name).contains ("BRAKKON YOQ ends without saving: " + why)) << logOf (c.name);
        EXPECT_EQ (bk::test::kindAt (at), c.kind);
        if (c.linked)
        {
            EXPECT_EQ (bk::test::linkText (settings), fifo.getFullPathName());
        }
    }
    settings.deleteRecursively();
    fifo.deleteFile();
}
} // namespace

namespace
{
// A second start while the first is stopped (SIGSTOP): it never waits
// without end on the first. Within 35 s it says that the first does not
// answer (on the screen and its standard error), and once the first goes on
// (SIGCONT) the first comes to the front and the second ends.
TEST_F (StandaloneInstances, OneStartedWhileTheFirstIsStoppedSaysSoAndEndsOnceTheFirstGoesOn)
{
    Instrument first (logFile ("first"));
    const auto firstWindow = startAndWait (first, "first");
    ASSERT_NE (firstWindow, 0u);
    ASSERT_EQ (::kill (first.pid, SIGSTOP), 0);
    // Goes on before it is ended, however the test ends.
    struct GoOn
    {
        pid_t pid;
        ~GoOn() { ::kill (pid, SIGCONT); }
    } goOn { first.pid };

    // Its message is its first window: JUCE loads the X libraries for it and
    // unloads them as the process ends, and LeakSanitizer then takes what
    // they keep for the process's life for leaks.
    Instrument second (logFile ("second"), false);
    ASSERT_TRUE (
        waitFor ([&] { return second.exitCode().has_value() || logOf ("second").contains (notAnswering); }, 35000))
        << "the second neither ended nor said the first does not answer" << logOf ("second");
    EXPECT_FALSE (second.exitCode().has_value()) << "the second ended while the first was stopped" << logOf ("second");

    x.askedToBeActive (firstWindow); // what came before
    ASSERT_EQ (::kill (first.pid, SIGCONT), 0);
    EXPECT_TRUE (waitFor ([&] { return second.exitCode().has_value(); }, startLimitMs))
        << "the second did not end once the first went on" << logOf ("second");
    EXPECT_EQ (second.exitCode().value_or (-1000), 0) << logOf ("second");
    EXPECT_TRUE (logOf ("second").contains (broughtToFront)) << logOf ("second");
    EXPECT_TRUE (waitFor ([&] { return x.askedToBeActive (firstWindow); }, startLimitMs))
        << "the first was not brought to the front";
    EXPECT_FALSE (first.exitCode().has_value()) << "the first one still runs";
    closeAndWait (first, firstWindow, "first");
}
} // namespace
