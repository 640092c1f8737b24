/*
 * Exercises bk::BackgroundJobs: waitForAll returns only after every launched job has finished, a
 * job launched from inside another job is also waited for when the object goes out of scope, and
 * many short jobs leave running() at zero. A last test checks how BrakkonAudioProcessor::armLearn
 * packs a bank and pad and refuses values out of range.
 */
#include "processor/BackgroundJobs.h"
#include "processor/BrakkonAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
// Each of the three jobs blocks on the condition variable until release is set, so running() must
// still read 3 before the releaser thread exists.
TEST (BackgroundJobs, WaitingReturnsOnlyOnceEveryJobHasEnded)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> finished { 0 };

    bk::BackgroundJobs jobs;
    for (int i = 0; i < 3; ++i)
        jobs.launch ([&] {
            std::unique_lock<std::mutex> lock (m);
            cv.wait (lock, [&] { return release; });
            ++finished;
        });
    EXPECT_EQ (jobs.running(), 3);

    // release is set under the mutex before notify_all, so a job cannot test the predicate, miss
    // the wake-up and then wait forever.
    std::thread releaser ([&] {
        {
            const std::lock_guard<std::mutex> lock (m);
            release = true;
        }
        cv.notify_all();
    });
    jobs.waitForAll();
    releaser.join();
    EXPECT_EQ (finished.load(), 3);
    EXPECT_EQ (jobs.running(), 0);
}

// The inner launch runs on the outer job's thread, possibly after the outer job has ended its
// body, and innerRan being true after the scope shows it was still counted.
TEST (BackgroundJobs, AJobLaunchedByAJobIsWaitedForToo)
{
    std::atomic<bool> innerRan { false };
    {
        bk::BackgroundJobs jobs;
        jobs.launch ([&] {
            jobs.launch ([&] {
                std::this_thread::yield();
                innerRan = true;
            });
        });
    } // the destructor waits
    EXPECT_TRUE (innerRan.load());
}

TEST (BackgroundJobs, EndedThreadsAreJoinedAsNewJobsStart)
{
    bk::BackgroundJobs jobs;
    for (int i = 0; i < 200; ++i)
        jobs.launch ([] {});
    jobs.waitForAll();
    EXPECT_EQ (jobs.running(), 0);
}

TEST (ProcessorLearn, ArmingTakesTheBankAndPadAndRefusesOthers)
{
    BrakkonAudioProcessor proc;
    EXPECT_TRUE (proc.armLearn (11, 4));
    // Bank 11, pad 4 packs as bank * 16 + pad = 180.
    EXPECT_EQ (proc.learnPending(), 11 * 16 + 4);
    EXPECT_FALSE (proc.armLearn (16, 0));
    EXPECT_FALSE (proc.armLearn (0, -1));
    EXPECT_EQ (proc.learnPending(), 11 * 16 + 4) << "a refused arm changes nothing";
}
} // namespace
