#include "processor/BackgroundJobs.h"

#include <utility>

namespace bk
{
BackgroundJobs::BackgroundJobs (WorkerPool& p) : pool (p) {}

BackgroundJobs::~BackgroundJobs()
{
    waitForAll();
}

void BackgroundJobs::launch (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        ++active;
    }
    auto held = std::make_shared<std::function<void()>> (std::move (job));
    const auto run = [this, held]
    {
        (*held)();
        *held = nullptr; // whatever the job captured goes before it counts as ended
        // Notified under the lock: the waiter may destroy this list as soon
        // as it sees the count reach zero.
        const std::lock_guard<std::mutex> l (lock);
        --active;
        ended.notify_all();
    };

    // The pool's queue is far larger than anything launched at once; should
    // it ever refuse (it is shutting down), the job runs here instead.
    if (! pool.submit ([run] (const CancelFlag&) { run(); }))
        run();
}

void BackgroundJobs::waitForAll()
{
    std::unique_lock<std::mutex> l (lock);
    ended.wait (l, [this] { return active.load() == 0; });
}
} // namespace bk
