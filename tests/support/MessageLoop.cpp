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
    void dispatchUntil (double endMs, const std::function<bool()>* done)
    {
        // The loop is the message manager's: made here when no one has made
        // it yet (its maker's thread becomes the message thread). Without it
        // the dispatch would wait for a queue that never comes.
        auto* messages = juce::MessageManager::getInstance();
        if (! messages->isThisTheMessageThread())
        {
            jassertfalse; // pumped from a thread that is not the message thread
            return;
        }
        while (done == nullptr || ! (*done)())
        {
            if (juce::Time::getMillisecondCounterHiRes() >= endMs)
                return;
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
    dispatchUntil (juce::Time::getMillisecondCounterHiRes() + timeoutMs, &done);
    return done();
}

bool waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto endMs = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done() && juce::Time::getMillisecondCounterHiRes() < endMs)
        std::this_thread::yield();
    return done();
}

bool drainMessages (int timeoutMs)
{
    auto reached = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    return pumpUntil ([reached] { return *reached; }, timeoutMs);
}
} // namespace bk::test
