#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bk
{
// The processor's background work (bounces, sound loads for the pages):
// each job runs on its own thread, and whoever owns the jobs waits for all
// of them before the things they use go away. Jobs are never killed; a job
// that needs to end early checks its own flag. Message thread.
class BackgroundJobs
{
public:
    BackgroundJobs() = default;
    ~BackgroundJobs();

    // Starts job on a new thread. Threads of jobs that have ended are joined
    // here, so the list only holds the running ones and the newest.
    void launch (std::function<void()> job);

    // Returns once every job started so far has ended.
    void waitForAll();

    // Jobs started and not yet ended.
    int running() const noexcept { return active.load(); }

private:
    struct Job
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex listLock;
    std::vector<Job> jobs;
    std::atomic<int> active { 0 };

    BackgroundJobs (const BackgroundJobs&) = delete;
    BackgroundJobs& operator= (const BackgroundJobs&) = delete;
};
} // namespace bk
