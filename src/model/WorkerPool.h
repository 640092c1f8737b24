#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bk
{
// A job's stop request. The job polls it between steps of its work (a
// decoder between blocks, a scan between files); whoever queued the job may
// set it at any time, and the pool sets it on every job it drops.
class CancelFlag
{
public:
    void cancel() noexcept { flag.store (true, std::memory_order_relaxed); }
    bool isCancelled() const noexcept { return flag.load (std::memory_order_relaxed); }

private:
    std::atomic<bool> flag { false };
};

// A fixed set of background threads that take jobs from one bounded queue.
//
// - submit() blocks while the queue holds `queueCapacity` waiting jobs, so a
//   producer that queues work faster than the threads finish it holds at most
//   threads + capacity jobs (and what they carry) in memory at once.
// - Every job has a CancelFlag (its own or a fresh one). cancelAll() sets the
//   flag of every queued and running job and drops the queued ones unrun; the
//   destructor does the same, then waits for the running jobs to return.
// - waitForAll() returns once the queue is empty and no job is running.
// - Jobs run on the pool's threads, never on the message thread. A job that
//   has something to hand to the message thread posts it through a
//   MessageThreadLifeline held by the object that wants the result (below):
//   that is the one road back, and it never reaches an object that is gone.
class WorkerPool
{
public:
    using Job = std::function<void (const CancelFlag&)>;

    // `threads` is clamped to at least 1; `queueCapacity` to at least 1.
    WorkerPool (int threads, size_t queueCapacity, const juce::String& threadName = "BrakkonWorker");
    // Cancels every job (queued ones never run) and waits for the running
    // ones to return.
    ~WorkerPool();

    // Queues a job, waiting while the queue is full. False (the job is not
    // queued) once the pool is shutting down or `giveUp` is set while waiting.
    bool submit (Job job, std::shared_ptr<CancelFlag> cancel = {}, const CancelFlag* giveUp = nullptr);

    // Blocks until no job is queued or running.
    void waitForAll();

    // Asks every queued and running job to stop and drops the queued ones.
    void cancelAll();

    int threadCount() const noexcept { return (int) threads.size(); }

    // One thread per core the machine reports, at least 1.
    static int coreCount();

private:
    struct Entry
    {
        Job job;
        std::shared_ptr<CancelFlag> cancel;
    };

    void work();

    std::mutex mutex;
    std::condition_variable jobWaiting, spaceFree, allDone;
    std::deque<Entry> queue;                         // guarded by mutex
    std::vector<std::shared_ptr<CancelFlag>> running; // guarded by mutex
    size_t capacity;
    bool stopping = false; // guarded by mutex
    std::vector<std::thread> threads;

    JUCE_DECLARE_NON_COPYABLE (WorkerPool)
};

// The road from a worker back to the message thread. The object that wants
// results holds one of these as a member and is destroyed on the message
// thread; post() hands a function to the message thread, which runs it only
// while that object is still alive. The check and the object's destruction
// both happen on the message thread, so a function never runs against a
// destroyed owner. Any thread may post.
class MessageThreadLifeline
{
public:
    MessageThreadLifeline() = default;
    ~MessageThreadLifeline() { alive->store (false); }

    void post (std::function<void()> function) const
    {
        juce::MessageManager::callAsync ([token = alive, f = std::move (function)] {
            if (token->load())
                f();
        });
    }

private:
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (MessageThreadLifeline)
};
} // namespace bk
