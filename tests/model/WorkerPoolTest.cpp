// The background worker pool: bounded queue, cancelling, waiting, and the
// road back to the message thread.
#include "model/WorkerPool.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace bk::test
{
namespace
{
// Holds jobs until opened.
struct Gate
{
    // open calls set_value, which throws std::future_error on a second call, so each Gate can be
    // opened only once.
    std::promise<void> promise;
    // A shared_future lets several job threads wait on the same gate at once.
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
    void pass() const { future.wait(); }
};

// Yields up to 20000 times, then checks once more, so the result is the condition's last value;
// false means it never came true.
bool waitFor (const std::function<bool()>& condition)
{
    for (int i = 0; i < 20000 && ! condition(); ++i)
        std::this_thread::yield();
    return condition();
}
} // namespace

TEST (WorkerPool, RunsEveryJobOnAtMostItsThreadsAndWaitsForAll)
{
    // Three threads. As the bounded-queue test shows, the second argument is the room in the
    // queue.
    WorkerPool pool (3, 4);
    EXPECT_EQ (pool.threadCount(), 3);
    std::atomic<int> ran { 0 }, busy { 0 }, mostBusy { 0 };
    // 200 jobs are far more than the queue's room of 4, so submit waits for room again and again.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (pool.submit ([&] (const CancelFlag&) {
            const int now = ++busy;
            // Raises mostBusy to now unless it already holds as much. compare_exchange_weak
            // reloads seen on failure, so the loop ends when the store succeeds or seen reaches
            // now.
            for (int seen = mostBusy.load(); now > seen && ! mostBusy.compare_exchange_weak (seen, now);)
            {
            }
            std::this_thread::yield();
            --busy;
            ++ran;
        }));
    pool.waitForAll();
    EXPECT_EQ (ran.load(), 200);
    EXPECT_LE (mostBusy.load(), 3);
    EXPECT_GE (mostBusy.load(), 1);
}

TEST (WorkerPool, TheQueueIsBoundedSoAProducerWaitsForRoom)
{
    WorkerPool pool (2, 3);
    Gate gate;
    std::atomic<int> started { 0 }, ran { 0 };
    const auto job = [&] (const CancelFlag&) {
        ++started;
        gate.pass();
        ++ran;
    };
    ASSERT_TRUE (pool.submit (job));
    ASSERT_TRUE (pool.submit (job));
    // Both jobs are held at the gate, so from here only newly submitted jobs fill the queue.
    ASSERT_TRUE (waitFor ([&] { return started == 2; })); // both threads busy
    // Three more jobs fill the queue's room of 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (pool.submit (job));

    // The queue is full: a producer that gives up is refused, one that waits
    // gets in once a thread takes a job.
    CancelFlag giveUp;
    giveUp.cancel();
    // With a flag already cancelled as its third argument, submit returns false instead of waiting
    // for room.
    EXPECT_FALSE (pool.submit (job, {}, &giveUp));

    std::atomic<bool> queued { false };
    // This producer waits inside submit until a thread frees room; opening the gate lets the held
    // jobs end and take queued ones.
    std::thread producer ([&] { queued = pool.submit (job); });
    EXPECT_FALSE (queued.load());
    gate.open();
    producer.join();
    EXPECT_TRUE (queued.load());
    pool.waitForAll();
    // 2 held jobs, 3 queued jobs and 1 from the producer make 6; the refused job never ran.
    EXPECT_EQ (ran.load(), 6);
}

TEST (WorkerPool, CancellingDropsQueuedJobsAndTellsRunningOnes)
{
    Gate gate;
    std::atomic<int> ran { 0 }, sawCancel { 0 }, started { 0 };
    // The flag is handed to the pool as submit's second argument, so the test can check it after
    // cancelling.
    auto running = std::make_shared<CancelFlag>();
    {
        WorkerPool pool (1, 8);
        ASSERT_TRUE (pool.submit (
            [&] (const CancelFlag& cancel) {
                ++started;
                gate.pass();
                sawCancel += cancel.isCancelled() ? 1 : 0;
                ++ran;
            },
            running));
        ASSERT_TRUE (waitFor ([&] { return started == 1; }));
        std::vector<std::shared_ptr<CancelFlag>> queued;
        for (int i = 0; i < 5; ++i)
        {
            queued.push_back (std::make_shared<CancelFlag>());
            ASSERT_TRUE (pool.submit ([&] (const CancelFlag&) { ++ran; }, queued.back()));
        }
        // cancelAll sets the flag of every queued job and of the running job, and drops the queued
        // jobs without running them.
        pool.cancelAll();
        for (const auto& flag : queued)
            EXPECT_TRUE (flag->isCancelled());
        EXPECT_TRUE (running->isCancelled());
        gate.open();
        pool.waitForAll();
        // Only the gated job ran, and it saw the cancel once the gate opened.
        EXPECT_EQ (ran.load(), 1);
        EXPECT_EQ (sawCancel.load(), 1);

        // The pool takes new work afterwards.
        ASSERT_TRUE (pool.submit ([&] (const CancelFlag&) { ++ran; }));
        pool.waitForAll();
        EXPECT_EQ (ran.load(), 2);
    }
}

TEST (WorkerPool, DestroyingThePoolWaitsForRunningJobsAndRunsNoQueuedOne)
{
    std::atomic<int> ran { 0 };
    std::atomic<bool> finishedRunning { false };
    std::atomic<int> started { 0 };
    {
        WorkerPool pool (2, 16);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE (pool.submit ([&] (const CancelFlag& cancel) {
                ++started;
                // These jobs end only when told to cancel, so destroying the pool must set their
                // flags before waiting, or this scope would never close.
                while (! cancel.isCancelled())
                    std::this_thread::yield();
                finishedRunning = true;
            }));
        ASSERT_TRUE (waitFor ([&] { return started == 2; }));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE (pool.submit ([&] (const CancelFlag&) { ++ran; }));
    }
    EXPECT_TRUE (finishedRunning.load());
    // None of the 10 queued jobs ran.
    EXPECT_EQ (ran.load(), 0);
}

TEST (MessageThreadLifeline, DeliversToALiveOwnerOnTheMessageThreadAndNeverToAGoneOne)
{
    // The JUCE message manager must exist for posted calls to reach a message thread.
    juce::ScopedJuceInitialiser_GUI juceInit;
    // The counters are held by shared_ptr so that the posted calls copy them by value and never
    // hold a reference into this test's frame.
    auto delivered = std::make_shared<int> (0);
    auto onMessageThread = std::make_shared<bool> (true);
    {
        WorkerPool pool (2, 4);
        auto alive = std::make_unique<MessageThreadLifeline>();
        auto gone = std::make_unique<MessageThreadLifeline>();
        // Each lifeline's call is posted from a worker thread, not from the message thread.
        for (auto* lifeline : { alive.get(), gone.get() })
            ASSERT_TRUE (pool.submit ([lifeline, delivered, onMessageThread] (const CancelFlag&) {
                lifeline->post ([delivered, onMessageThread] {
                    *onMessageThread = *onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
                    ++*delivered;
                });
            }));
        pool.waitForAll();
        gone.reset(); // before the message loop ran its call
        // Pumps the message loop until the live lifeline's call has arrived.
        ASSERT_TRUE (pumpUntil ([delivered] { return *delivered >= 1; }));
        auto marker = std::make_shared<bool> (false);
        // A marker is posted after the workers have finished posting; once it has run, the loop
        // has had its turn at earlier calls, so a delivered count still at 1 shows the gone
        // lifeline's call was dropped.
        juce::MessageManager::callAsync ([marker] { *marker = true; });
        ASSERT_TRUE (pumpUntil ([marker] { return *marker; }));
    }
    // Exactly one delivery, from the live lifeline, and it ran on the message thread.
    EXPECT_EQ (*delivered, 1);
    EXPECT_TRUE (*onMessageThread);
}
} // namespace bk::test
