#include "processor/BackgroundJobs.h"

#include <utility>

namespace bk
{
BackgroundJobs::~BackgroundJobs()
{
    waitForAll();
}

void BackgroundJobs::launch (std::function<void()> job)
{
    std::vector<Job> finished;
    auto done = std::make_shared<std::atomic<bool>> (false);
    ++active;

    std::thread thread ([job = std::move (job), done, this]() mutable {
        job();
        job = nullptr; // whatever the job captured goes before it counts as ended
        --active;
        done->store (true);
    });

    {
        const std::lock_guard<std::mutex> guard (listLock);
        for (auto it = jobs.begin(); it != jobs.end();)
        {
            if (it->done->load())
            {
                finished.push_back (std::move (*it));
                it = jobs.erase (it);
            }
            else
            {
                ++it;
            }
        }
        jobs.push_back ({ std::move (thread), std::move (done) });
    }

    // Joining an ended thread returns at once.
    for (auto& j : finished)
        j.thread.join();
}

void BackgroundJobs::waitForAll()
{
    for (;;)
    {
        std::vector<Job> taken;
        {
            const std::lock_guard<std::mutex> guard (listLock);
            taken.swap (jobs);
        }
        if (taken.empty())
            return;
        for (auto& j : taken)
            j.thread.join();
    }
}
} // namespace bk
