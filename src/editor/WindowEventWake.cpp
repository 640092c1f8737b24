// Only this file sees the X library's names (they clash with ordinary words
// like None and Bool).
#if defined(__linux__) || defined(__FreeBSD__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "editor/WindowEventWake.h"

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace bk
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// The display connection's number when the X library holds events it has
// read but nobody has handled; -1 otherwise.
int connectionWithQueuedEvents()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr)
        return -1;
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // Already read: asks nothing of the server.
    if (x->xEventsQueued (system->getDisplay(), QueuedAlready) <= 0)
        return -1;
    return x->xConnectionNumber (system->getDisplay());
}

bool asked = false;
} // namespace

bool handleQueuedWindowEvents (const MessageThreadLifeline& window)
{
    if (asked || connectionWithQueuedEvents() < 0)
        return false;
    asked = true;
    // The loop's own handler for the connection: it takes every queued
    // event, as when the connection is readable. Run as a message of its
    // own, so the handlers of those events never run inside the caller.
    window.post (
        []
        {
            asked = false;
            const int connection = connectionWithQueuedEvents();
            if (connection >= 0)
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
        },
        [] { asked = false; });
    return true;
}
#else
bool handleQueuedWindowEvents (const MessageThreadLifeline&)
{
    return false;
}
#endif
} // namespace bk
