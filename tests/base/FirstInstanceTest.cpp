// One writer of a file a program keeps: the first to claim it, asked by
// those that come later to show itself.
#include "base/FirstInstance.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bk::test
{
namespace
{
using Answer = FirstInstance::Answer;

// The answers an ask gets from a claim whose process shows itself, cannot,
// or is gone, for a file whose socket fits an address and one whose path
// is too long for one (it is then named in the abstract namespace).
TEST (FirstInstance, TheFirstClaimHoldsTheFileAndAnswersThoseThatAsk)
{
    const TempFolder folder;
    const auto nested = folder.dir.getChildFile (juce::String::repeatedString ("a-long-folder-name/", 8));
    for (const auto& file : { folder.file ("settings"), nested.getChildFile ("settings") })
    {
        SCOPED_TRACE (file.getFullPathName().toStdString());
        std::atomic<bool> showing { true };
        std::atomic<int> asked { 0 };
        {
            const auto first = FirstInstance::claim (file,
                                                     [&]
                                                     {
                                                         ++asked;
                                                         return showing.load() ? Answer::shown : Answer::closing;
                                                     });
            ASSERT_NE (first, nullptr);
            EXPECT_TRUE (first->holdsLock());
            EXPECT_TRUE (first->isAnswering());
            EXPECT_EQ (FirstInstance::claim (file, {}), nullptr) << "a second claim, in this process or another";

            EXPECT_EQ (FirstInstance::askToShow (file, 5000), Answer::shown);
            showing = false; // closing
            EXPECT_EQ (FirstInstance::askToShow (file, 5000), Answer::closing);
            EXPECT_EQ (asked.load(), 2);
        }
        // Gone: nobody answers, and the next claim holds the file.
        EXPECT_EQ (FirstInstance::askToShow (file, 200), Answer::none);
        const auto next = FirstInstance::claim (file, [] { return Answer::shown; });
        ASSERT_NE (next, nullptr);
        EXPECT_EQ (FirstInstance::askToShow (file, 5000), Answer::shown);
    }
}

// A socket file that a holder which died left behind does not keep the next
// one from answering.
TEST (FirstInstance, ASocketFileLeftBehindIsReplaced)
{
    const TempFolder folder;
    const auto file = folder.file ("settings");
    ASSERT_TRUE (FirstInstance::socketFileFor (file).replaceWithText ("left by a process that died"));
    const auto first = FirstInstance::claim (file, [] { return Answer::shown; });
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->isAnswering());
    EXPECT_EQ (FirstInstance::askToShow (file, 5000), Answer::shown);
}

// The claim goes with the object, not with the processes it started: a
// helper program still running (a plug-in scan, a program the window
// system starts) keeps neither the lock nor the socket.
TEST (FirstInstance, AChildProcessStillRunningKeepsNoClaim)
{
    const TempFolder folder;
    const auto file = folder.file ("settings");
    pid_t child = -1;
    {
        const auto first = FirstInstance::claim (file, [] { return Answer::shown; });
        ASSERT_NE (first, nullptr);
        const char* argv[] = { "/bin/sleep", "30", nullptr };
        ASSERT_EQ (posix_spawn (&child, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    }
    const auto next = FirstInstance::claim (file, [] { return Answer::shown; });
    EXPECT_NE (next, nullptr) << "the child holds the lock";
    if (next != nullptr)
    {
        EXPECT_TRUE (next->isAnswering());
        EXPECT_EQ (FirstInstance::askToShow (file, 5000), Answer::shown);
    }
    ::kill (child, SIGKILL);
    int status = 0;
    ::waitpid (child, &status, 0);
}

// A holder that takes no asks for a while (stopped, hung; here its answer
// to the first ask hangs): its queue of connections fills, and every ask
// still returns within its time as not answering, none waiting on the full
// queue. Once it goes on, the asks that gave up meanwhile do not bring it
// to the front; the next ask is answered.
TEST (FirstInstance, AnAskToAHolderThatTakesNoAsksReturnsWithinItsTime)
{
    const TempFolder folder;
    const auto file = folder.file ("settings");
    std::atomic<bool> goOn { false };
    std::atomic<int> shows { 0 };
    const auto first = FirstInstance::claim (file,
                                             [&]
                                             {
                                                 ++shows;
                                                 waitUntil ([&] { return goOn.load(); }, 60000);
                                                 return Answer::shown;
                                             });
    ASSERT_NE (first, nullptr);

    // More asks than its queue holds, each allowed 200 ms, on a thread of
    // their own: a blocking ask would not return.
    constexpr int asks = 16;
    std::atomic<int> returned { 0 }, notAnswering { 0 };
    std::thread asker (
        [&]
        {
            for (int i = 0; i < asks; ++i)
            {
                if (FirstInstance::askToShow (file, 200) == Answer::busy)
                    ++notAnswering;
                ++returned;
            }
        });
    const bool allReturned = waitUntil ([&] { return returned.load() == asks; }, 60000);
    goOn = true; // frees a blocked ask too, so the test ends
    asker.join();
    EXPECT_TRUE (allReturned) << returned.load() << " of " << asks << " asks returned";
    EXPECT_EQ (notAnswering.load(), asks);

    // It goes on: once it has taken the asks left in its queue (an ask
    // made meanwhile may still find the queue full), an ask is answered,
    // and the asks that gave up were not shown for.
    bool answered = false;
    waitUntil ([&] { return answered = answered || FirstInstance::askToShow (file, 2000) == Answer::shown; }, 60000);
    EXPECT_TRUE (answered);
    EXPECT_EQ (shows.load(), 2) << "the first (hung) ask and the last";
}

// A process that asks while the first is still starting (its socket not
// open yet, or opening) is answered once it is open, within the time it
// allows.
TEST (FirstInstance, AnAskMadeWhileTheFirstStartsIsAnswered)
{
    const TempFolder folder;
    const auto file = folder.file ("settings");
    std::atomic<int> answer { -1 };
    std::thread asker ([&] { answer = (int) FirstInstance::askToShow (file, 20000); });
    const auto first = FirstInstance::claim (file, [] { return Answer::shown; });
    ASSERT_NE (first, nullptr);
    asker.join();
    EXPECT_EQ (answer.load(), (int) Answer::shown);
}
} // namespace
} // namespace bk::test
