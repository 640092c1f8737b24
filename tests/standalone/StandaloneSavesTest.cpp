// What the Standalone keeps of its user's work when it does not end by its
// close button: a signal (a logout, a closed terminal, Ctrl-C) ends it as
// its close button does, a change is written within seconds so a kill
// loses nothing, and a save the disk refuses is told in the window, with a
// close that asks to try again. The change is a bank chosen in the bank
// strip, which the instrument's state keeps.
#include "standalone/StandaloneProcesses.h"

#include <sys/resource.h>

namespace
{
using namespace bk::test;

class StandaloneSaves : public StandaloneProcessTest
{
protected:
    void SetUp() override
    {
        StandaloneProcessTest::SetUp();
        markOnboarded();
    }
};

TEST_F (StandaloneSaves, ASignalEndsItAsItsCloseButtonDoesAndTheNextStartHasTheChange)
{
    const struct
    {
        int signal;
        const char* name;
        int bank;
    } cases[] { { SIGTERM, "SIGTERM", 5 }, { SIGHUP, "SIGHUP", 9 }, { SIGINT, "SIGINT", 12 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instrument app (logFile (c.name));
        const auto window = startAndWait (app, c.name);
        ASSERT_NE (window, 0u);
        ASSERT_NO_FATAL_FAILURE (chooseBank (window, c.bank));
        ASSERT_EQ (::kill (app.pid, c.signal), 0);
        ASSERT_TRUE (waitFor ([&] { return app.exitCode().has_value(); }, startLimitMs)) << "it did not end";
        EXPECT_EQ (app.exitCode().value_or (-1000), 0) << logOf (c.name);
        EXPECT_EQ (savedBank(), c.bank) << logOf (c.name);
    }

    // The next start opens on the bank the last one kept, and keeps it.
    Instrument next (logFile ("next"));
    const auto window = startAndWait (next, "next");
    ASSERT_NE (window, 0u);
    closeAndWait (next, window, "next");
    EXPECT_EQ (savedBank(), 12);
}

// A change goes to the disk within seconds while the window is open, so a
// kill (or a crash, or a power cut) after those seconds loses nothing.
TEST_F (StandaloneSaves, AChangeIsWrittenWithinSecondsSoAKillLosesNothing)
{
    Instrument app (logFile ("app"));
    const auto window = startAndWait (app, "app");
    ASSERT_NE (window, 0u);
    ASSERT_NO_FATAL_FAILURE (chooseBank (window, 7));
    EXPECT_TRUE (waitFor ([&] { return savedBank() == 7; }, startLimitMs))
        << "the change was not written while the window was open" << logOf ("app");
    ASSERT_EQ (::kill (app.pid, SIGKILL), 0);
    ASSERT_TRUE (waitFor ([&] { return app.exitCode().has_value(); }, startLimitMs));
    EXPECT_EQ (savedBank(), 7);

    Instrument next (logFile ("next"));
    const auto nextWindow = startAndWait (next, "next");
    ASSERT_NE (nextWindow, 0u);
    closeAndWait (next, nextWindow, "next");
    EXPECT_EQ (savedBank(), 7) << "the next start did not open what was written";
}

// The size of the files the instrument may write, lowered and raised again
// from outside (as a disk fills and is freed): a write the limit cuts short
// fails as on a full disk. The instrument is started ignoring the signal
// the limit sends, as a process that is told by the failed write.
struct FileSizeLimitOf
{
    static bool set (pid_t pid, rlim_t bytes)
    {
        rlimit limit {};
        if (::prlimit (pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
            return false;
        limit.rlim_cur = bytes;
        return ::prlimit (pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
    static bool lift (pid_t pid)
    {
        rlimit limit {};
        if (::prlimit (pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
            return false;
        limit.rlim_cur = limit.rlim_max;
        return ::prlimit (pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
};

struct SignalIgnoredByChildren
{
    explicit SignalIgnoredByChildren (int s) : signal (s) { before = std::signal (signal, SIG_IGN); }
    ~SignalIgnoredByChildren() { std::signal (signal, before); }
    int signal;
    void (*before) (int) = nullptr;
};

// While the disk refuses, the window says why; a close says so too and asks
// whether to try again, keeping the window open meanwhile (a second start
// brings it to the front and ends rather than waiting); once there is room,
// trying again saves and ends.
TEST_F (StandaloneSaves, ASaveTheDiskRefusesIsToldInTheWindowAndTheCloseOffersToTryAgain)
{
    std::optional<Instrument> started;
    {
        const SignalIgnoredByChildren ignored (SIGXFSZ);
        started.emplace (logFile ("app"));
    }
    auto& app = *started;
    const auto window = startAndWait (app, "app");
    ASSERT_NE (window, 0u);
    // The settings hold the instrument's whole state: far more than this.
    ASSERT_TRUE (FileSizeLimitOf::set (app.pid, 4096));
    ASSERT_NO_FATAL_FAILURE (chooseBank (window, 3));

    // Said in a line, and in the window while it holds.
    ASSERT_TRUE (waitFor ([&] { return notWrittenReason ("app").isNotEmpty(); }, startLimitMs)) << logOf ("app");
    const auto why = notWrittenReason ("app");
    EXPECT_TRUE (why.contains ("full")) << why;
    const auto notSaved = "BRAKKON YOQ - Not saved: " + why + " (~/.config/BRAKKON YOQ.settings)";
    EXPECT_TRUE (waitFor ([&] { return x.titleOf (window) == notSaved; }, startLimitMs))
        << "the window did not tell why its settings were not saved: \"" << x.titleOf (window) << "\"";

    x.close (window);
    Window question = 0;
    ASSERT_TRUE (waitFor ([&] { return (question = questionOf (app, window)) != 0 || app.exitCode().has_value(); },
                          startLimitMs))
        << "the close asked nothing" << logOf ("app");
    ASSERT_NE (question, 0u) << "it ended without saving" << logOf ("app");
    EXPECT_NE (x.windowOf (app.pid), 0u) << "the window closed while its settings are not saved";

    // A second start while the question waits is not left waiting on it.
    {
        Instrument second (logFile ("second"));
        ASSERT_TRUE (waitFor ([&] { return second.exitCode().has_value(); }, startLimitMs))
            << "the second start waited" << logOf ("second");
        EXPECT_EQ (second.exitCode().value_or (-1000), 0) << logOf ("second");
        EXPECT_TRUE (logOf ("second").contains (broughtToFront)) << logOf ("second");
    }

    // Kept open: the question goes, the window stays. A close asks again.
    x.pressKey (question, XK_Escape);
    ASSERT_TRUE (waitFor ([&] { return questionOf (app, window) == 0; }, startLimitMs));
    EXPECT_FALSE (app.exitCode().has_value()) << logOf ("app");
    EXPECT_NE (x.windowOf (app.pid), 0u);
    x.close (window);
    ASSERT_TRUE (waitFor ([&] { return (question = questionOf (app, window)) != 0 || app.exitCode().has_value(); },
                          startLimitMs))
        << logOf ("app");
    ASSERT_NE (question, 0u) << "it ended without saving" << logOf ("app");

    // Room again: trying again saves, and the instrument ends.
    ASSERT_TRUE (FileSizeLimitOf::lift (app.pid));
    x.pressKey (question, XK_Return);
    ASSERT_TRUE (waitFor ([&] { return app.exitCode().has_value(); }, startLimitMs))
        << "trying again did not end it" << logOf ("app");
    EXPECT_EQ (app.exitCode().value_or (-1000), 0) << logOf ("app");
    EXPECT_EQ (savedBank(), 3);
}
} // namespace
