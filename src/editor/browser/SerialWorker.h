#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace bk
{
// One background thread that runs the jobs posted to it one after another,
// in the order they were posted. Jobs get copies of what they need and hand
// their results back themselves (for the editor: a callAsync guarded by a
// safe pointer).
//
// The destructor drops the jobs that have not started, raises the stop flag
// that the running job may watch, and waits for that job to end. The thread
// is never killed, so no lock it holds can stay taken.
class SerialWorker
{
public:
    // The running job's stop request: true once the worker is being destroyed.
    using StopFlag = std::atomic<bool>;
    using Job = std::function<void (const StopFlag& stopRequested)>;

    explicit SerialWorker (juce::String threadName);
    ~SerialWorker();

    // Queues a job; the thread starts with the first one.
    void post (Job job);

    // True while no job is queued or running.
    bool isIdle() const;

private:
    void run();

    const juce::String name;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue; // guarded by mutex
    bool running = false;  // a job is under way; guarded by mutex
    StopFlag stopping { false };
    std::thread thread;    // started under mutex

    JUCE_DECLARE_NON_COPYABLE (SerialWorker)
};
} // namespace bk
