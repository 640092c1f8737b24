#pragma once

#include <dlfcn.h>

// Without a window manager some atoms JUCE asks for do not exist, and the
// requests that name them fail; in plug-in mode nothing handles those
// errors (a host would), so the atoms are made first, as a window manager
// would have.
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
                        "_NET_WM_WINDOW_TYPE_NORMAL", "_MOTIF_WM_HINTS" })
        intern (display, name, 0);
    flush (display);
}
