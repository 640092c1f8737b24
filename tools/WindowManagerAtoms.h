#pragma once

#include <dlfcn.h>

namespace bk::tools
{
// Makes the atoms a window manager makes on the display, for an X server
// that runs none (a bare Xvfb): JUCE's windows then set the properties a
// desktop reads (their protocols, type and state) as they do on a desktop,
// where JUCE skips those whose atoms are missing but names the protocols
// without looking, which a bare server refuses (BadAtom, fatal where
// nothing handles X errors: in plug-in mode a host would). Through libX11 as
// JUCE itself loads it, before JUCE opens its own connection. The connection
// is left open: a server resets, forgetting its atoms, when its last client
// leaves.
inline void provideWindowManagerAtoms()
{
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;
    using Open = void* (*) (const char*);
    using Intern = unsigned long (*) (void*, const char*, int);
    using Flush = int (*) (void*);
    auto open = reinterpret_cast<Open> (dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern> (dlsym (x11, "XInternAtom"));
    auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
    void* display = open != nullptr ? open (nullptr) : nullptr;
    if (display == nullptr || intern == nullptr || flush == nullptr)
        return;
    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
                        "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS" })
        intern (display, name, 0);
    flush (display);
}
} // namespace bk::tools
