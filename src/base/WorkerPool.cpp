#include "base/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace bk
{
namespace
{
thread_local const CancelFlag* runningJobFlag = nullptr;

// Marks the calling thread as running the job that `flag` belongs to.
struct RunningJob
{
    explicit RunningJob (const CancelFlag& flag) : before (runningJobFlag) { runningJobFlag = &flag; }
    ~RunningJob() { runningJobFlag = before; }
    const CancelFlag* before;
};
} // namespace

const CancelFlag* CancelFlag::ofThisJob() noexcept
{
    return runningJobFlag;
}

WorkerPool::WorkerPool (int threadCount, size_t queueCapacity, const juce::String& threadName, int growTo)
    : capacity (std::max<size_t> (1, queueCapacity)),
      name (threadName),
      maxThreads ((size_t) std::max ({ 1, threadCount, growTo }))
{
    const int count = std::max (1, threadCount);
    const std::lock_guard<std::mutex> hold (mutex);
    threads.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
        startThread();
}

void WorkerPool::startThread()
{
    threads.emplace_back (
        [this, g = generation]
        {
            juce::Thread::setCurrentThreadName (name);
            work (g);
        });
}

WorkerPool& WorkerPool::background()
{
    // Two threads to begin with; more start only while every one is busy.
    static WorkerPool pool (2, 1 << 16, "BrakkonBackground", std::max (16, 2 * coreCount()));
    return pool;
}

int WorkerPool::threadCount() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return (int) threads.size();
}

void WorkerPool::growIfAllBusy()
{
    if (stopping || idle >= queue.size() || threads.size() >= maxThreads)
        return;
    try
    {
        startThread();
    }
    catch (const std::system_error&)
    {
        // No more threads to be had: the ones there take the queue in turn.
    }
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
    jobWaiting.notify_all();
    spaceFree.notify_all();
    allDone.notify_all();
    // No thread starts once `stopping` is set, so the list stays as it is.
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
    if (stopping || (giveUp != nullptr && giveUp->isCancelled()))
        return false;
    queue.push_back ({ std::move (job), std::move (cancel) });
    growIfAllBusy();
    hold.unlock();
    jobWaiting.notify_one();
    return true;
}

bool WorkerPool::post (Job job, std::shared_ptr<CancelFlag> cancel)
{
    if (cancel == nullptr)
        cancel = std::make_shared<CancelFlag>();

    std::unique_lock<std::mutex> hold (mutex);
    if (stopping || queue.size() >= capacity)
        return false;
    queue.push_back ({ std::move (job), std::move (cancel) });
    growIfAllBusy();
    hold.unlock();
    jobWaiting.notify_one();
    return true;
}

void WorkerPool::runWithHelpers (int helpers, const std::function<void()>& work)
{
    struct Shared
    {
        std::mutex lock;
        std::condition_variable ended;
        const std::function<void()>* work = nullptr; // valid while ! closed
        int active = 0;                              // guarded by lock
        bool closed = false;                         // guarded by lock
    };
    auto shared = std::make_shared<Shared>();
    shared->work = &work;

    for (int i = 0; i < helpers; ++i)
    {
        const bool queued = post ([shared] (const CancelFlag&) {
            {
                const std::lock_guard<std::mutex> l (shared->lock);
                if (shared->closed)
                    return;
                ++shared->active;
            }
            (*shared->work)();
            {
                const std::lock_guard<std::mutex> l (shared->lock);
                --shared->active;
            }
            shared->ended.notify_all();
        });
        if (! queued)
            break;
    }

    work();

    std::unique_lock<std::mutex> l (shared->lock);
    shared->closed = true;
    shared->ended.wait (l, [&] { return shared->active == 0; });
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

void WorkerPool::stopThreads()
{
    std::vector<std::thread> ending;
    {
        std::unique_lock<std::mutex> hold (mutex);
        for (const auto& thread : threads)
            if (thread.get_id() == std::this_thread::get_id())
                return;
        allDone.wait (hold, [this] { return queue.empty() && running.empty(); });
        ending.swap (threads);
        ++generation;
    }
    jobWaiting.notify_all();
    // A job queued meanwhile may still be taken by one of them before it ends.
    for (auto& thread : ending)
        thread.join();
}

void WorkerPool::work (int ownGeneration)
{
    std::unique_lock<std::mutex> hold (mutex);
    for (;;)
    {
        ++idle;
        jobWaiting.wait (hold,
                         [this, ownGeneration] { return stopping || ! queue.empty() || generation != ownGeneration; });
        --idle;
        if (queue.empty())
            return; // stopping or ended, and nothing left that may run

        auto entry = std::move (queue.front());
        queue.pop_front();
        running.push_back (entry.cancel);
        hold.unlock();
        spaceFree.notify_one();

        if (! entry.cancel->isCancelled())
        {
            const RunningJob marked (*entry.cancel);
            entry.job (*entry.cancel);
        }
        entry.job = nullptr; // what the job holds goes before it counts as done

        hold.lock();
        running.erase (std::find (running.begin(), running.end(), entry.cancel));
        if (queue.empty() && running.empty())
            allDone.notify_all();
    }
}
//==============================================================================
struct Strand::State
{
    mutable std::mutex lock;
    std::condition_variable settled;
    std::deque<Job> queue;                  // guarded by lock
    std::shared_ptr<CancelFlag> current;    // the running job's flag; guarded by lock
    bool scheduled = false;                 // a drain is queued or running; guarded by lock
};

Strand::Strand (WorkerPool& p) : pool (p), state (std::make_shared<State>()) {}

Strand::~Strand()
{
    cancelAndWait();
}

void Strand::post (Job job)
{
    if (job == nullptr)
        return;
    std::unique_lock<std::mutex> l (state->lock);
    state->queue.push_back (std::move (job));
    if (state->scheduled)
        return;
    state->scheduled = true;
    l.unlock();

    const bool queued = pool.post ([s = state] (const CancelFlag& poolStop) { drain (s, poolStop); });
    if (! queued)
    {
        // The pool is shutting down: nothing more runs.
        l.lock();
        state->queue.clear();
        state->scheduled = false;
        l.unlock();
        state->settled.notify_all();
    }
}

void Strand::drain (const std::shared_ptr<State>& s, const CancelFlag& poolStop)
{
    std::unique_lock<std::mutex> l (s->lock);
    while (! s->queue.empty() && ! poolStop.isCancelled())
    {
        auto job = std::move (s->queue.front());
        s->queue.pop_front();
        auto flag = std::make_shared<CancelFlag>();
        s->current = flag;
        l.unlock();
        {
            const RunningJob marked (*flag);
            job (*flag);
        }
        job = nullptr; // what the job holds goes before the next one starts
        l.lock();
        s->current = nullptr;
    }
    s->queue.clear();
    s->scheduled = false;
    l.unlock();
    s->settled.notify_all();
}

void Strand::cancelAndWait()
{
    std::deque<Job> dropped;
    std::unique_lock<std::mutex> l (state->lock);
    dropped.swap (state->queue);
    if (state->current != nullptr)
        state->current->cancel();
    state->settled.wait (l, [this] { return ! state->scheduled; });
    l.unlock();
    // `dropped` goes here, outside the lock: what its jobs hold may be large.
}

bool Strand::isIdle() const
{
    const std::lock_guard<std::mutex> l (state->lock);
    return ! state->scheduled;
}
//==============================================================================
struct MessageThreadLifeline::State
{
    std::mutex lock;
    std::condition_variable returned;
    bool alive = true; // guarded by lock
    int running = 0;   // the owner's calls running on the message thread now; guarded by lock
};

MessageThreadLifeline::MessageThreadLifeline() : state (std::make_shared<State>()) {}

MessageThreadLifeline::~MessageThreadLifeline()
{
    cut();
}

void MessageThreadLifeline::cut()
{
    std::unique_lock<std::mutex> l (state->lock);
    state->alive = false;
    // On the message thread a running call is this thread's own caller; with
    // the message manager's lock held here the message thread is stopped
    // where it is: in both cases waiting would never end.
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
        state->returned.wait (l, [this] { return state->running == 0; });
}

void MessageThreadLifeline::Road::post (std::function<void()> function, std::function<void()> ifGone) const
{
    juce::MessageManager::callAsync (
        [s = state, f = std::move (function), g = std::move (ifGone)]() mutable
        {
            bool alive = false;
            {
                const std::lock_guard<std::mutex> l (s->lock);
                alive = s->alive;
                if (alive)
                    ++s->running;
            }
            if (! alive)
            {
                if (g)
                    g();
                return;
            }

            // Counted off once the function and what it holds have gone
            // (declared first, so destroyed last), however the call ends.
            struct Returned
            {
                State& state;
                ~Returned()
                {
                    {
                        const std::lock_guard<std::mutex> l (state.lock);
                        --state.running;
                    }
                    state.returned.notify_all();
                }
            } returned { *s };
            const auto run = std::move (f);
            run();
        });
}

bool MessageThreadLifeline::Road::ownerGoing() const
{
    const std::lock_guard<std::mutex> l (state->lock);
    return ! state->alive;
}
} // namespace bk
