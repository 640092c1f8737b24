// A test process starts helper programs (JUCE asks `which` for the file
// dialogs and `gsettings` for the display scale, with fork and exec) while
// its other threads allocate. The child of a fork runs only the forking
// thread: an allocator lock another thread held stays held there, and a
// child that allocated from the shared allocator could wait on it forever
// (the address sanitizer's allocator does), left running as an orphan.
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Waits for child pid to end, for at most ten seconds; its wait status, or
// -1 when it is still running (then it is killed).
int endOf (pid_t pid)
{
    for (int i = 0; i < 10000; ++i)
    {
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
            return status;
        usleep (1000);
    }
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
    return -1;
}
} // namespace

TEST (ForkedChild, AllocatesFromItsOwnMemoryAndEndsWhileOtherThreadsAllocate)
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t)
        churn.emplace_back ([&stop, t]
        {
            while (! stop.load())
            {
                std::vector<std::unique_ptr<std::string>> held;
                for (int i = 0; i < 64; ++i)
                    held.push_back (std::make_unique<std::string> ((size_t) (40 + 7 * i + t), 'x'));
                void* block = std::malloc ((size_t) (100 + t));
                block = std::realloc (block, 5000);
                std::free (block);
            }
        });

    EXPECT_EQ (bk::test::forkChildBytes(), 0u) << "not a forked child";
    for (int i = 0; i < 20; ++i)
    {
        const pid_t pid = fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            // As JUCE's child does before exec: arrays grown, strings made.
            const auto before = bk::test::forkChildBytes();
            auto* block = static_cast<char*> (std::malloc (1000));
            std::memset (block, 1, 1000);
            block = static_cast<char*> (std::realloc (block, 5000));
            const bool kept = block[999] == 1;
            auto text = std::make_unique<std::string> (200, 'y');
            juce::StringArray args { "which", "sh" };
            std::free (block);
            _exit (kept && text->size() == 200 && args.size() == 2 && bk::test::forkChildBytes() > before ? 0 : 1);
        }
        const int status = endOf (pid);
        ASSERT_NE (status, -1) << "child " << i << " never ended";
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "child " << i << " status " << status;
    }

    // And a helper program, as JUCE starts it.
    juce::ChildProcess echo;
    ASSERT_TRUE (echo.start ("echo started"));
    EXPECT_EQ (echo.readAllProcessOutput().trim(), "started");
    EXPECT_TRUE (echo.waitForProcessToFinish (10000));

    stop = true;
    for (auto& t : churn)
        t.join();
}
