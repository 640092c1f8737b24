#include "editor/InstrumentsInProcess.h"

#include "base/WorkerPool.h"
#include "look/KeptDrawings.h"
#include "look/MarkAndMascot.h"
#include "look/PixelMemory.h"
#include "pages/MixPage.h"

#include <mutex>

namespace bk
{
namespace
{
struct Count
{
    std::mutex lock;
    int alive = 0; // guarded by lock
};

Count& count()
{
    static Count c;
    return c;
}
} // namespace

InstrumentInProcess::InstrumentInProcess()
{
    auto& c = count();
    const std::lock_guard<std::mutex> hold (c.lock);
    ++c.alive;
}

InstrumentInProcess::~InstrumentInProcess()
{
    auto& c = count();
    const std::lock_guard<std::mutex> hold (c.lock);
    if (--c.alive == 0)
        giveBackWhatInstrumentsKept();
}

int InstrumentInProcess::alive()
{
    auto& c = count();
    const std::lock_guard<std::mutex> hold (c.lock);
    return c.alive;
}

void giveBackWhatInstrumentsKept()
{
    // Nothing is left to queue work: what still runs (a closed window's pads
    // drawn ahead, a library's records being freed) ends, then the threads,
    // so no thread is left running the instrument's code. They start again
    // with the next job.
    WorkerPool::background().stopThreads();
    MixPage::forgetKeptMeters();
    forgetKeptDrawings();
    forgetMarkAndMascot();
    // Every picture is gone: the blocks they were drawn in are spare now.
    releaseSparePixelMemory();
}
} // namespace bk
