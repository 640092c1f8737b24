#pragma once

#include "base/WorkerPool.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk
{
// On X11, JUCE's event loop handles the display connection's events when
// the connection becomes readable. The X library also reads events while it
// waits for any reply (a pointer query of a timer, a window's destruction,
// which waits for the server): those wait in the library's queue with
// nothing left to read on the connection, and are handled only when some
// later event arrives and is not read away in the same manner. A window
// that goes away above ours (a chooser, a menu, a drag image) then leaves
// its picture on ours until the pointer moves: the server's exposure of what
// it covered is among those queued events.
//
// When the library holds events that are read but not handled, this asks
// the message loop to handle them, as it does when the connection is
// readable, from a message of its own (never from inside the caller),
// posted through the asking window's lifeline: once the window has gone the
// message only lets the next window ask. Asks nothing of the server.
// Message thread; does nothing elsewhere than on X11. Returns whether it
// asked.
bool handleQueuedWindowEvents (const MessageThreadLifeline& window);
} // namespace bk
