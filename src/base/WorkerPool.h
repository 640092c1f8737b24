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
    // The flag itself, for code that looks at a plain atomic word.
    const std::atomic<bool>* word() const noexcept { return &flag; }

    // The flag of the job running on the calling thread (a pool's job, or a
    // strand's); null elsewhere. For code deep inside a job that was given
    // no flag of its own.
    static const CancelFlag* ofThisJob() noexcept;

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

    // `threads` is clamped to at least 1; `queueCapacity` to at least 1. A
    // pool given `growTo` above `threads` starts another thread (up to that
    // many in all) whenever a job is queued while no thread is free, so jobs
    // that wait for long (a request, a plug-in scan) do not hold up the rest.
    WorkerPool (int threads, size_t queueCapacity, const juce::String& threadName = "BrakkonWorker", int growTo = 0);
    // Cancels every job (queued ones never run) and waits for the running
    // ones to return.
    ~WorkerPool();

    // Queues a job, waiting while the queue is full. False (the job is not
    // queued) once the pool is shutting down or `giveUp` is set while waiting.
    bool submit (Job job, std::shared_ptr<CancelFlag> cancel = {}, const CancelFlag* giveUp = nullptr);

    // Queues a job without ever waiting: false (the job is not queued) when
    // the queue is full or the pool is shutting down.
    bool post (Job job, std::shared_ptr<CancelFlag> cancel = {});

    // Runs `work` on the calling thread and, at the same time, on up to
    // `helpers` of this pool's threads that are free to start it before the
    // caller is done. `work` takes its items from a shared counter until none
    // is left; it is never started once the caller's own run has returned,
    // and this returns once every run that started has returned. A helper
    // that gets no thread in time simply does not run, so this never waits
    // for a queued job and is safe to call from one of the pool's own jobs.
    void runWithHelpers (int helpers, const std::function<void()>& work);

    // Blocks until no job is queued or running.
    void waitForAll();

    // Asks every queued and running job to stop and drops the queued ones.
    void cancelAll();

    // Waits until no job is queued or running, then ends the pool's threads
    // and waits for them to end; a job queued later starts threads again.
    // Nothing when called from one of the pool's own threads.
    void stopThreads();

    int threadCount() const;
    const juce::String& getThreadName() const noexcept { return name; }

    // One thread per core the machine reports, at least 1.
    static int coreCount();

    // The process's pool for background work: the processor's jobs, the
    // window's pad loads, the browser's strands, the library's index writes
    // and folder scans, The Vexa's requests and the plug-in scan. It grows as
    // jobs wait, and every owner waits for its own jobs (through a Strand or
    // the processor's job list) before what they use goes away. Its threads
    // end when the last instrument in the process goes (stopThreads), before
    // a host unloads the instrument's code.
    static WorkerPool& background();

private:
    struct Entry
    {
        Job job;
        std::shared_ptr<CancelFlag> cancel;
    };

    void work (int generation);
    void startThread();   // mutex held
    void growIfAllBusy(); // mutex held

    mutable std::mutex mutex;
    std::condition_variable jobWaiting, spaceFree, allDone;
    std::deque<Entry> queue;                         // guarded by mutex
    std::vector<std::shared_ptr<CancelFlag>> running; // guarded by mutex
    size_t capacity;
    const juce::String name;
    size_t maxThreads;
    size_t idle = 0;       // threads waiting for a job; guarded by mutex
    bool stopping = false; // guarded by mutex
    // Threads of an earlier generation end once they find no job waiting;
    // guarded by mutex.
    int generation = 0;
    std::vector<std::thread> threads; // the current generation's; grows under mutex until stopping

    JUCE_DECLARE_NON_COPYABLE (WorkerPool)
};

// Jobs that run one at a time, in the order they were posted, on a pool's
// threads: a serial road (an index writer, a window's pad loads, a browser's
// library reads) without a thread of its own. Each job gets a CancelFlag of
// its own. Destroying the strand drops the jobs that have not started, asks
// the running one to stop and waits for it to return, so a job may use its
// owner's members. Jobs must not wait for a later job of the same strand.
class Strand
{
public:
    using Job = WorkerPool::Job;

    explicit Strand (WorkerPool& pool = WorkerPool::background());
    ~Strand();

    // Queues a job behind the ones already posted. Any thread.
    void post (Job job);

    // Drops the queued jobs, asks the running one to stop and waits until it
    // has returned. Jobs posted afterwards run as usual.
    void cancelAndWait();

    // True while no job is queued or running.
    bool isIdle() const;

private:
    struct State;
    static void drain (const std::shared_ptr<State>& state, const CancelFlag& poolStop);

    WorkerPool& pool;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (Strand)
};

// The road from a worker back to the message thread. The object that wants
// results holds one of these as a member; post() hands a function to the
// message thread, which runs it only while that object is still alive,
// exactly once. Any thread may post.
//
// The owner may go on any thread but the audio thread. Going on the message
// thread, it never meets a call of its own midway (unless it goes from inside
// one, which then must not touch it afterwards). Going on another thread (a
// host that destroys a plug-in on its own thread while the plug-in's message
// thread runs), it waits in cut() until a call of its own that is running on
// the message thread has returned; calls that have not started by then never
// start (their ifGone runs instead). It does not wait when the going thread
// holds the message manager's lock (JUCE's VST3 client destroys the plug-in
// so on Linux): the message thread is stopped then, and waiting would never
// end. A call must not wait for the thread on which its owner goes.
//
// The lifeline's destructor cuts it. An owner whose destructor takes apart
// what its calls use before its members go (the lifeline among them) calls
// cut() first.
//
// A job that may outlive the owner (one of the processor's jobs started by a
// window) carries a Road, a copy of the lifeline that stays safe to post
// through after the owner has gone.
class MessageThreadLifeline
{
    struct State;

public:
    class Road
    {
    public:
        // Runs `function` on the message thread if the owner still lives by
        // then; otherwise runs `ifGone` there instead (when given), so what
        // the result holds (files, sounds for a pad) can still be dealt with.
        // The functions are released on the message thread after the run;
        // `function` before its owner may go.
        void post (std::function<void()> function, std::function<void()> ifGone = {}) const;

        // True once the owner has begun to go (its lifeline is cut). A call
        // running long on the message thread may look between its steps and
        // leave out what is no longer wanted: the owner, going on another
        // thread, waits for it. Any thread.
        bool ownerGoing() const;

    private:
        friend class MessageThreadLifeline;
        explicit Road (std::shared_ptr<State> s) : state (std::move (s)) {}
        std::shared_ptr<State> state;
    };

    MessageThreadLifeline();
    ~MessageThreadLifeline();

    void post (std::function<void()> function, std::function<void()> ifGone = {}) const
    {
        road().post (std::move (function), std::move (ifGone));
    }

    Road road() const { return Road (state); }

    // Nothing posted through the lifeline runs its function from now on.
    // Off the message thread, also waits until a call of the owner's that is
    // running on the message thread has returned (see above). Any thread but
    // the audio thread; a second call does nothing more.
    void cut();

private:
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadLifeline)
};
} // namespace bk
