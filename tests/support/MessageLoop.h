#pragma once

#include <functional>

namespace bk::test
{
// Runs the message loop of the calling (message) thread for about `ms`
// milliseconds: posted calls, timers and window events are handled. The
// pumps make the message manager when there is none yet, on the calling
// thread, whatever the build (assertions on or off); called from another
// thread than the message manager's, they dispatch nothing.
void pumpMessages (int ms);

// Runs the message loop until `done` holds or `timeoutMs` milliseconds have
// passed; true when it holds.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 30000);

// Runs the message loop until every message posted before the call has been
// handled (a marker posted last has run); false when that takes longer than
// `timeoutMs`.
bool drainMessages (int timeoutMs = 30000);

// Waits on the calling thread, any thread, without running the message loop,
// until `done` holds or `timeoutMs` milliseconds have passed; true when it
// holds. For a thread that waits for another, or for a call running on the
// message thread that waits for another thread.
bool waitUntil (const std::function<bool()>& done, int timeoutMs = 30000);
} // namespace bk::test
