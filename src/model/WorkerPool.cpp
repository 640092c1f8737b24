/*
 * Runs queued jobs on a fixed set of threads that share one mutex guarding the job deque, the
 * cancel flags of the jobs now running and the stopping flag. submit() appends under the lock and
 * wakes one worker. Each worker in work() pops a job, records its flag as running, runs the job
 * outside the lock, then drops the flag and wakes waitForAll() once nothing is queued or running.
 * cancelAll() and the destructor cancel every flag and clear the queue; the destructor also sets
 * stopping so workers return, then joins them.
 */
#include "model/WorkerPool.h"

#include <algorithm>

namespace bk
{
WorkerPool::WorkerPool (int threadCount, size_t queueCapacity, const juce::String& threadName)
    : capacity (std::max<size_t> (1, queueCapacity))
{
    // Zero or a negative count still gives one thread.
    const int count = std::max (1, threadCount);
    threads.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
        threads.emplace_back ([this, threadName] {
            juce::Thread::setCurrentThreadName (threadName);
            work();
        });
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard<std::mutex> hold (mutex);
        stopping = true;
        for (auto& entry : queue)
            entry.cancel->cancel();
        queue.clear();
        for (auto& flag : running)
            flag->cancel();
    }
    // Notified after the lock is released: idle workers wake, see stopping with an empty queue and
    // return, and blocked submitters return false.
    jobWaiting.notify_all();
    spaceFree.notify_all();
    allDone.notify_all();
    for (auto& thread : threads)
        thread.join();
}

int WorkerPool::coreCount()
{
    return std::max (1, juce::SystemStats::getNumCpus());
}

bool WorkerPool::submit (Job job, std::shared_ptr<CancelFlag> cancel, const CancelFlag* giveUp)
{
    if (cancel == nullptr)
        cancel = std::make_shared<CancelFlag>();

    std::unique_lock<std::mutex> hold (mutex);
    // Waits in short steps so a `giveUp` flag set by another thread (which
    // does not notify) is seen promptly.
    while (! stopping && queue.size() >= capacity)
    {
        if (giveUp != nullptr && giveUp->isCancelled())
            return false;
        spaceFree.wait_for (hold, std::chrono::milliseconds (5));
    }
    // Checked again after the loop, since either may have changed during the last wait.
    if (stopping || (giveUp != nullptr && giveUp->isCancelled()))
        return false;
    queue.push_back ({ std::move (job), std::move (cancel) });
    // Unlocked first, so the woken worker does not block at once on the mutex still held here.
    hold.unlock();
    jobWaiting.notify_one();
    return true;
}

void WorkerPool::waitForAll()
{
    std::unique_lock<std::mutex> hold (mutex);
    allDone.wait (hold, [this] { return queue.empty() && running.empty(); });
}

void WorkerPool::cancelAll()
{
    {
        const std::lock_guard<std::mutex> hold (mutex);
        for (auto& entry : queue)
            entry.cancel->cancel();
        queue.clear();
        for (auto& flag : running)
            flag->cancel();
    }
    spaceFree.notify_all();
    allDone.notify_all();
}

void WorkerPool::work()
{
    std::unique_lock<std::mutex> hold (mutex);
    for (;;)
    {
        jobWaiting.wait (hold, [this] { return stopping || ! queue.empty(); });
        if (queue.empty())
            return; // stopping, and nothing left that may run

        auto entry = std::move (queue.front());
        queue.pop_front();
        // Listed as running before the lock is dropped, so cancelAll() reaches this job and
        // waitForAll() cannot see an empty pool between the pop and the run.
        running.push_back (entry.cancel);
        hold.unlock();
        // One slot freed, so one blocked submitter may queue.
        spaceFree.notify_one();

        if (! entry.cancel->isCancelled())
            entry.job (*entry.cancel);
        entry.job = nullptr; // what the job holds goes before it counts as done

        hold.lock();
        // Matched by pointer; if two running jobs share one flag, one occurrence is erased.
        running.erase (std::find (running.begin(), running.end(), entry.cancel));
        if (queue.empty() && running.empty())
            allDone.notify_all();
    }
}
} // namespace bk
