#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

namespace bk::test
{
// Holds a lock on another thread, as a long search or a scan step would, until
// letGo() or for 20 s at most. A call made meanwhile that waited for the lock
// would only return once the holder gave up, which gaveUp() then tells.
class LockHolder
{
public:
    explicit LockHolder (const juce::CriticalSection& lock)
        : holder ([this, &lock] {
              const juce::ScopedLock sl (lock);
              holding = true;
              const auto end = juce::Time::getMillisecondCounterHiRes() + 20000.0;
              while (! release.load())
              {
                  if (juce::Time::getMillisecondCounterHiRes() > end)
                  {
                      expired = true;
                      break;
                  }
                  std::this_thread::yield();
              }
          })
    {
        while (! holding.load())
            std::this_thread::yield();
    }

    ~LockHolder() { letGo(); }

    bool gaveUp() const { return expired.load(); }

    void letGo()
    {
        release = true;
        if (holder.joinable())
            holder.join();
    }

private:
    std::atomic<bool> holding { false }, release { false }, expired { false };
    std::thread holder;
};
} // namespace bk::test
