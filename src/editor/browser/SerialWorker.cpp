/*
 * Runs posted jobs one at a time, in posting order, on a single thread started by the first post.
 * post, isIdle and run share the queue and running flag under one mutex. The destructor raises
 * stopping, drops queued jobs and joins, so only the job under way finishes.
 */
#include "editor/browser/SerialWorker.h"

namespace bk
{
SerialWorker::SerialWorker (juce::String threadName) : name (std::move (threadName)) {}

SerialWorker::~SerialWorker()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void SerialWorker::post (Job job)
{
    if (job == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> l (mutex);
        if (stopping)
            return;
        queue.push_back (std::move (job));
        // Started under the lock, so two first posts cannot both start a thread.
        if (! thread.joinable())
            thread = std::thread ([this] { run(); });
    }
    wake.notify_one();
}

bool SerialWorker::isIdle() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return queue.empty() && ! running;
}

void SerialWorker::run()
{
    juce::Thread::setCurrentThreadName (name);
    std::unique_lock<std::mutex> l (mutex);
    for (;;)
    {
        wake.wait (l, [this] { return stopping || ! queue.empty(); });
        if (stopping)
            return;

        auto job = std::move (queue.front());
        queue.pop_front();
        running = true;
        // Unlocked while the job runs, so post and isIdle never wait on it; running stays true, so
        // isIdle still reports busy.
        l.unlock();
        job (stopping);
        job = nullptr; // whatever the job held goes here, off the caller's thread
        l.lock();
        running = false;
    }
}
} // namespace bk
