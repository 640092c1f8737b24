// The background worker pool: bounded queue, cancelling, waiting, and the
// road back to the message thread.
#include "base/WorkerPool.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

namespace bk::test
{
namespace
{
// Holds jobs until opened.
struct Gate
{
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
    void pass() const { future.wait(); }
};

// Waits until `condition` holds, for at most half a minute (sanitizer
// builds on a loaded machine are slow; a condition that never holds still
// fails).
bool waitFor (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return condition();
}
} // namespace

TEST (WorkerPool, RunsEveryJobOnAtMostItsThreadsAndWaitsForAll)
{
    WorkerPool pool (3, 4);
    EXPECT_EQ (pool.threadCount(), 3);
    std::atomic<int> ran { 0 }, busy { 0 }, mostBusy { 0 };
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (pool.submit ([&] (const CancelFlag&) {
            const int now = ++busy;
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
    ASSERT_TRUE (waitFor ([&] { return started == 2; })); // both threads busy
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (pool.submit (job));

    // The queue is full: a producer that gives up is refused, one that waits
    // gets in once a thread takes a job.
    CancelFlag giveUp;
    giveUp.cancel();
    EXPECT_FALSE (pool.submit (job, {}, &giveUp));

    std::atomic<bool> queued { false };
    std::thread producer ([&] { queued = pool.submit (job); });
    EXPECT_FALSE (queued.load());
    gate.open();
    producer.join();
    EXPECT_TRUE (queued.load());
    pool.waitForAll();
    EXPECT_EQ (ran.load(), 6);
}

TEST (WorkerPool, CancellingDropsQueuedJobsAndTellsRunningOnes)
{
    Gate gate;
    std::atomic<int> ran { 0 }, sawCancel { 0 }, started { 0 };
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
        pool.cancelAll();
        for (const auto& flag : queued)
            EXPECT_TRUE (flag->isCancelled());
        EXPECT_TRUE (running->isCancelled());
        gate.open();
        pool.waitForAll();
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
                while (! cancel.isCancelled())
                    std::this_thread::yield();
                finishedRunning = true;
            }));
        ASSERT_TRUE (waitFor ([&] { return started == 2; }));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE (pool.submit ([&] (const CancelFlag&) { ++ran; }));
    }
    EXPECT_TRUE (finishedRunning.load());
    EXPECT_EQ (ran.load(), 0);
}

TEST (WorkerPool, AGrowingPoolStartsAThreadWhenEveryOneIsBusy)
{
    WorkerPool pool (1, 64, "BrakkonWorker", 3);
    Gate gate;
    std::atomic<int> started { 0 };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (pool.post ([&] (const CancelFlag&) {
            ++started;
            gate.pass();
        }));
    EXPECT_TRUE (waitFor ([&] { return started == 3; })) << "three waiting jobs each got a thread";
    EXPECT_EQ (pool.threadCount(), 3);

    // At its limit, a fourth job waits for a thread.
    std::atomic<bool> fourth { false };
    ASSERT_TRUE (pool.post ([&] (const CancelFlag&) { fourth = true; }));
    EXPECT_EQ (pool.threadCount(), 3);
    EXPECT_FALSE (fourth.load());
    gate.open();
    pool.waitForAll();
    EXPECT_TRUE (fourth.load());
}

namespace
{
// How many of the process's threads carry `name` (as the system has it).
int threadsNamed (const juce::String& name)
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;
    return count;
}
} // namespace

// A host may unload the code the pool's threads run once the last instrument
// is gone: stopping the threads first lets the jobs queued and running
// finish, then no thread of the pool is left in the process; a job queued
// later starts one again. A job of the pool cannot stop its own thread.
TEST (WorkerPool, StoppingItsThreadsWaitsForItsJobsAndTheNextJobStartsThemAgain)
{
    const juce::String name ("StoppedWorker");
    WorkerPool pool (2, 16, name, 4);
    Gate gate;
    std::atomic<bool> started { false }, ended { false }, stopped { false };
    std::atomic<int> others { 0 };
    ASSERT_TRUE (pool.post (
        [&] (const CancelFlag&)
        {
            started = true;
            gate.pass();
            ended = true;
        }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (pool.post ([&] (const CancelFlag&) { ++others; }));
    ASSERT_TRUE (waitFor ([&] { return started.load(); }));
    ASSERT_TRUE (waitFor ([&] { return threadsNamed (name) == pool.threadCount(); }));
    EXPECT_GE (threadsNamed (name), 2);

    std::thread stopper (
        [&]
        {
            pool.stopThreads();
            stopped = true;
        });
    EXPECT_FALSE (stopped.load()) << "returned while a job still ran";
    gate.open();
    stopper.join();
    EXPECT_TRUE (ended.load());
    EXPECT_EQ (others.load(), 5);
    EXPECT_EQ (pool.threadCount(), 0);
    EXPECT_EQ (threadsNamed (name), 0) << "its threads have ended";

    std::atomic<bool> later { false }, ownStopReturned { false };
    ASSERT_TRUE (pool.post ([&] (const CancelFlag&) { later = true; }));
    EXPECT_TRUE (waitFor ([&] { return later.load(); }));
    EXPECT_EQ (pool.threadCount(), 1);
    ASSERT_TRUE (pool.post (
        [&] (const CancelFlag&)
        {
            pool.stopThreads();
            ownStopReturned = true;
        }));
    EXPECT_TRUE (waitFor ([&] { return ownStopReturned.load(); }));
    pool.waitForAll();
    EXPECT_EQ (pool.threadCount(), 1);
}

TEST (WorkerPool, HelpersShareTheWorkAndNoneIsWaitedForIfAllThreadsAreBusy)
{
    // Free threads: every item is done once, by the caller and the helpers.
    {
        WorkerPool pool (3, 16);
        std::vector<std::atomic<int>> done (200);
        std::atomic<int> next { 0 };
        const std::function<void()> work = [&] {
            for (int i = next++; i < (int) done.size(); i = next++)
                ++done[(size_t) i];
        };
        pool.runWithHelpers (3, work);
        for (auto& d : done)
            EXPECT_EQ (d.load(), 1);
    }
    // The only thread is held: the caller does everything and returns; the
    // queued helper later finds the work closed and does nothing.
    {
        WorkerPool pool (1, 16);
        Gate gate;
        std::atomic<bool> holding { false };
        ASSERT_TRUE (pool.post ([&] (const CancelFlag&) {
            holding = true;
            gate.pass();
        }));
        ASSERT_TRUE (waitFor ([&] { return holding.load(); }));
        int items = 0;
        std::atomic<int> runs { 0 };
        const std::function<void()> work = [&] {
            ++runs;
            for (; items < 10; ++items) {}
        };
        pool.runWithHelpers (2, work);
        EXPECT_EQ (items, 10);
        EXPECT_EQ (runs.load(), 1);
        gate.open();
        pool.waitForAll();
        EXPECT_EQ (runs.load(), 1) << "a helper started after the caller returned";
    }
}

TEST (Strand, RunsItsJobsOneAtATimeInOrderWhileThePoolRunsOthers)
{
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inside { 0 }, most { 0 };
    // Made after what its jobs use, so it is gone (its jobs done) first.
    WorkerPool pool (4, 256);
    Strand strand (pool);
    for (int i = 0; i < 100; ++i)
        strand.post ([&, i] (const CancelFlag&) {
            const int now = ++inside;
            most = std::max (most.load(), now);
            {
                const std::lock_guard<std::mutex> l (m);
                order.push_back (i);
            }
            std::this_thread::yield();
            --inside;
        });
    ASSERT_TRUE (waitFor ([&] { return strand.isIdle(); }));
    pool.waitForAll();
    ASSERT_EQ (order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (order[(size_t) i], i);
    EXPECT_EQ (most.load(), 1);
}

TEST (Strand, DestroyingItDropsQueuedJobsAndWaitsForTheRunningOne)
{
    WorkerPool pool (2, 16);
    std::atomic<bool> started { false }, sawStop { false }, finished { false };
    std::atomic<int> later { 0 };
    {
        Strand strand (pool);
        strand.post ([&] (const CancelFlag& stop) {
            started = true;
            while (! stop.isCancelled())
                std::this_thread::yield();
            sawStop = true;
            finished = true;
        });
        for (int i = 0; i < 5; ++i)
            strand.post ([&] (const CancelFlag&) { ++later; });
        ASSERT_TRUE (waitFor ([&] { return started.load(); }));
        EXPECT_FALSE (strand.isIdle());
    }
    EXPECT_TRUE (finished.load()) << "the destructor returned before the running job";
    EXPECT_TRUE (sawStop.load());
    EXPECT_EQ (later.load(), 0);

    // Cancelling leaves the strand usable.
    Strand strand (pool);
    strand.post ([&] (const CancelFlag&) { ++later; });
    strand.cancelAndWait();
    strand.post ([&] (const CancelFlag&) { later += 10; });
    ASSERT_TRUE (waitFor ([&] { return strand.isIdle(); }));
    EXPECT_GE (later.load(), 10);
}

TEST (MessageThreadLifeline, DeliversToALiveOwnerOnTheMessageThreadAndNeverToAGoneOne)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto delivered = std::make_shared<int> (0);
    auto onMessageThread = std::make_shared<bool> (true);
    {
        WorkerPool pool (2, 4);
        auto alive = std::make_unique<MessageThreadLifeline>();
        auto gone = std::make_unique<MessageThreadLifeline>();
        for (auto* lifeline : { alive.get(), gone.get() })
            ASSERT_TRUE (pool.submit ([lifeline, delivered, onMessageThread] (const CancelFlag&) {
                lifeline->post ([delivered, onMessageThread] {
                    *onMessageThread = *onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
                    ++*delivered;
                });
            }));
        pool.waitForAll();
        gone.reset(); // before the message loop ran its call
        ASSERT_TRUE (pumpUntil ([delivered] { return *delivered >= 1; }));
        auto marker = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([marker] { *marker = true; });
        ASSERT_TRUE (pumpUntil ([marker] { return *marker; }));
    }
    EXPECT_EQ (*delivered, 1);
    EXPECT_TRUE (*onMessageThread);
}
// A job that outlives its owner carries a road: what it posts after the
// owner has gone runs its ifGone function instead, once, on the message
// thread; what it posts while the owner lives runs the function, once.
TEST (MessageThreadLifeline, ARoadOutlivesItsOwnerAndHandsOverToIfGone)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    struct Runs
    {
        int delivered = 0, orphaned = 0;
        bool onMessageThread = true;
    };
    const auto count = [] (std::shared_ptr<Runs> runs, int Runs::*which) {
        return [runs, which] {
            runs->onMessageThread = runs->onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            ++((*runs).*which);
        };
    };

    auto runs = std::make_shared<Runs>();
    WorkerPool pool (2, 4);
    auto owner = std::make_unique<MessageThreadLifeline>();
    const auto road = owner->road();
    // Posted while the owner lives and delivered while it still does.
    ASSERT_TRUE (pool.submit ([road, runs, count] (const CancelFlag&) {
        road.post (count (runs, &Runs::delivered), count (runs, &Runs::orphaned));
    }));
    pool.waitForAll();
    ASSERT_TRUE (pumpUntil ([runs] { return runs->delivered + runs->orphaned == 1; }));

    // Posted while the owner lives, delivered after it has gone.
    ASSERT_TRUE (pool.submit ([road, runs, count] (const CancelFlag&) {
        road.post (count (runs, &Runs::delivered), count (runs, &Runs::orphaned));
    }));
    pool.waitForAll();
    owner.reset();
    // Posted after the owner has gone, without an ifGone: nothing runs.
    road.post (count (runs, &Runs::delivered));
    ASSERT_TRUE (pumpUntil ([runs] { return runs->orphaned == 1; }));
    auto marker = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([marker] { *marker = true; });
    ASSERT_TRUE (pumpUntil ([marker] { return *marker; }));

    EXPECT_EQ (runs->delivered, 1);
    EXPECT_EQ (runs->orphaned, 1);
    EXPECT_TRUE (runs->onMessageThread);
}

// A host may destroy a plug-in on its own thread while the plug-in's message
// thread runs a call of the plug-in's. The owner below takes apart what its
// calls use in its destructor's body, before its members (the lifeline among
// them) go, and cuts its lifeline first: the destructor waits there until the
// running call has returned, and the call posted behind it runs its ifGone.
TEST (MessageThreadLifeline, AnOwnerGoingOnAnotherThreadWaitsForItsCallRunningOnTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    struct Owner
    {
        MessageThreadLifeline lifeline;
        std::shared_ptr<int> part = std::make_shared<int> (1); // what its calls use
        ~Owner()
        {
            lifeline.cut();
            part.reset();
        }
    };
    auto owner = std::make_unique<Owner>();
    const std::weak_ptr<int> part = owner->part;
    const auto road = owner->lifeline.road();

    std::atomic<bool> entered { false }, destroyed { false };
    bool sawGoing = false, partWhole = false, destroyedMeanwhile = true;
    int delivered = 0, orphaned = 0;
    owner->lifeline.post (
        [&]
        {
            entered = true;
            sawGoing = waitFor ([&] { return road.ownerGoing() || destroyed.load(); }) && road.ownerGoing();
            partWhole = ! part.expired();
            destroyedMeanwhile = destroyed.load();
        });
    owner->lifeline.post ([&] { ++delivered; }, [&] { ++orphaned; });

    std::thread host (
        [&]
        {
            waitFor ([&] { return entered.load(); });
            owner.reset();
            destroyed = true;
        });
    const bool hostDone = pumpUntil ([&] { return destroyed.load(); });
    host.join();
    ASSERT_TRUE (hostDone);
    ASSERT_TRUE (drainMessages());

    EXPECT_TRUE (sawGoing) << "the call saw its owner begin to go";
    EXPECT_TRUE (partWhole) << "the owner was taken apart while its call ran";
    EXPECT_FALSE (destroyedMeanwhile) << "the owner was destroyed while its call ran";
    EXPECT_EQ (delivered, 0);
    EXPECT_EQ (orphaned, 1);
}

// Where waiting would never end the owner does not wait: going on the message
// thread from inside a call of its own, and going on another thread that holds
// the message manager's lock (as JUCE's VST3 client destroys a plug-in on
// Linux) while the message thread, inside a call of the owner's, is stopped
// in a nested loop (as a plug-in's modal loop would stop it). Either way the
// call posted behind runs its ifGone.
TEST (MessageThreadLifeline, AnOwnerDoesNotWaitWhereTheRunningCallCannotReturn)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    struct Case
    {
        const char* name;
        bool fromAnotherThreadWithTheLock;
    };
    for (const auto& c : { Case { "inside its own call", false }, Case { "with the lock held", true } })
    {
        SCOPED_TRACE (c.name);
        auto owner = std::make_unique<MessageThreadLifeline>();
        std::atomic<bool> entered { false }, destroyed { false };
        bool callEnded = false;
        int delivered = 0, orphaned = 0;
        std::thread host;
        owner->post (
            [&]
            {
                entered = true;
                if (c.fromAnotherThreadWithTheLock)
                    pumpUntil ([&] { return destroyed.load(); });
                else
                {
                    owner.reset();
                    destroyed = true;
                }
                callEnded = true;
            });
        // Posted while the owner lives, run once it has gone: behind the
        // running call, or while the message thread is stopped.
        const auto road = owner->road();
        const auto postBehind = [&] { road.post ([&] { ++delivered; }, [&] { ++orphaned; }); };
        if (c.fromAnotherThreadWithTheLock)
            host = std::thread (
                [&]
                {
                    waitFor ([&] { return entered.load(); });
                    const juce::MessageManagerLock stopped;
                    postBehind();
                    owner.reset();
                    destroyed = true;
                });
        else
            postBehind();
        const bool ended = pumpUntil ([&] { return callEnded; });
        if (host.joinable())
            host.join();
        ASSERT_TRUE (ended);
        ASSERT_TRUE (drainMessages());
        EXPECT_TRUE (destroyed.load());
        EXPECT_EQ (delivered, 0);
        EXPECT_EQ (orphaned, 1);
    }
}
} // namespace bk::test
