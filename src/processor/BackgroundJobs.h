#pragma once

#include "base/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace bk
{
// The processor's background work (bounces, sound loads for the pages) on the
// process's worker pool: jobs run side by side, and whoever owns the list
// waits for every job started through it before the things they use go away.
// Jobs are never killed; a job that needs to end early checks its own flag.
// Results go back to the message thread through a MessageThreadLifeline of
// the object that wants them.
class BackgroundJobs
{
public:
    explicit BackgroundJobs (WorkerPool& pool = WorkerPool::background());
    ~BackgroundJobs();

    // Queues job on the pool; a job may start further jobs.
    void launch (std::function<void()> job);

    // Returns once every job started so far has ended.
    void waitForAll();

    // Jobs started and not yet ended.
    int running() const noexcept { return active.load(); }

private:
    WorkerPool& pool;
    std::mutex lock;
    std::condition_variable ended;
    std::atomic<int> active { 0 }; // changed under lock

    BackgroundJobs (const BackgroundJobs&) = delete;
    BackgroundJobs& operator= (const BackgroundJobs&) = delete;
};
} // namespace bk
