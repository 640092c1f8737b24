// JUCE's window code asks the X display for the desktop's settings (the
// window scale, the theme); where the display does not answer, it starts
// helper programs (gsettings, dconf) from the process that opens a window,
// and in a sanitizer build such a child can hang before it runs the helper.
// The tests' display answers (tools/test.sh runs bk_xsettings on it, and this
// test runs it where nothing answers yet): a window then starts no helper.
#include "pages/PagesTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// bk_xsettings in a process of its own, for as long as the object lives;
// started() once it has said it is ready.
class SettingsOwner
{
public:
    SettingsOwner()
    {
        int out[2] { -1, -1 };
        if (::pipe2 (out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
        const char* argv[] = { BK_XSETTINGS_TOOL, nullptr };
        if (posix_spawn (&pid, argv[0], &actions, nullptr, const_cast<char**> (argv), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (out[1]);
        readFd = out[0];
    }

    ~SettingsOwner()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
        if (readFd >= 0)
            ::close (readFd);
    }

    // Waits up to limitMs for "ready".
    bool started (int limitMs)
    {
        juce::String said;
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        while (pid > 0 && ! said.contains ("ready") && juce::Time::getMillisecondCounter() < until)
        {
            pollfd p { readFd, POLLIN, 0 };
            if (::poll (&p, 1, 100) <= 0)
                continue;
            char buffer[64];
            const auto n = ::read (readFd, buffer, sizeof (buffer));
            if (n <= 0)
                break;
            said += juce::String::fromUTF8 (buffer, (int) n);
        }
        return said.contains ("ready");
    }

private:
    pid_t pid = -1;
    int readFd = -1;
};

TEST (WindowHelperPrograms, AWindowStartsNoneWhereTheDisplayAnswersItsSettings)
{
    // The display's settings, answered for as long as this test runs (at
    // once, where something answers already).
    SettingsOwner settings;
    ASSERT_TRUE (settings.started (30000));
    bk::test::provideWindowManagerAtoms();

    const auto before = bk::test::forksMade();
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        auto& desktop = juce::Desktop::getInstance();
        EXPECT_FALSE (desktop.isDarkModeActive());
        const auto* display = desktop.getDisplays().getPrimaryDisplay();
        ASSERT_NE (display, nullptr);
        EXPECT_EQ (display->scale, 1.0);

        juce::Component window;
        window.setSize (200, 100);
        window.addToDesktop (0);
        window.setVisible (true);
        EXPECT_TRUE (bk::test::drainMessages());
        window.removeFromDesktop();
    }
    EXPECT_EQ (bk::test::forksMade(), before) << "a helper program was started";
}
} // namespace
