#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <thread>

// The product is built without modal loops, so MessageManager offers no
// dispatch loop to call; this is the step the message thread of a Linux
// plug-in client runs, one message or event at a time.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace bk::test
{
namespace
{
    // True once `done` held: it is asked once per turn, and what it said is
    // the answer (a condition that holds for a moment counts, whatever it
    // says when asked again).
    bool dispatchUntil (double endMs, const std::function<bool()>* done)
    {
        // The loop is the message manager's: made here when no one has made
        // it yet (its maker's thread becomes the message thread). Without it
        // the dispatch would wait for a queue that never comes.
        auto* messages = juce::MessageManager::getInstance();
        if (! messages->isThisTheMessageThread())
        {
            jassertfalse; // pumped from a thread that is not the message thread
            return false;
        }
        for (;;)
        {
            if (done != nullptr && (*done)())
                return true;
            if (juce::Time::getMillisecondCounterHiRes() >= endMs)
                return false;
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1); // nothing pending: wait for the next message
        }
    }
} // namespace

void pumpMessages (int ms)
{
    dispatchUntil (juce::Time::getMillisecondCounterHiRes() + ms, nullptr);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    return dispatchUntil (juce::Time::getMillisecondCounterHiRes() + timeoutMs, &done);
}

bool waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto endMs = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        if (done())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= endMs)
            return false;
        std::this_thread::yield();
    }
}

bool drainMessages (int timeoutMs)
{
    auto reached = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    return pumpUntil ([reached] { return *reached; }, timeoutMs);
}
} // namespace bk::test
