#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bk
{
// Libraries loaded to host a plug-in (an LV2 plug-in's library and its
// window's, a VST3 module, and whatever they bring in with them) stay loaded
// for the life of the process, as most hosts keep them; instances are still
// created and destroyed as before. Some of them register with libraries that
// stay loaded anyway: GLib never forgets a type that a plug-in window's text
// library (pango) registered, so unloading that library leaves GLib pointing
// into unmapped code, and loading it again cannot register its types twice
// (the window then hangs or crashes on its next opening).
//
// Made just before a plug-in is created or its window opened, gone just after:
// every shared object the process loaded meanwhile is then marked never to be
// unloaded. Any thread but the audio thread; an object another thread loads
// meanwhile is kept as well.
class KeepLoadedLibraries
{
public:
    KeepLoadedLibraries();
    ~KeepLoadedLibraries();

    KeepLoadedLibraries (const KeepLoadedLibraries&) = delete;
    KeepLoadedLibraries& operator= (const KeepLoadedLibraries&) = delete;

    // Marks one shared object, already loaded, as never unloaded: one that
    // was loaded before (a VST3 module the scan opened is kept open by the
    // format until it shuts down). Nothing when it is not loaded.
    static void keep (const std::string& path);

    // The loaded shared objects, by path and where each is loaded.
    using Loaded = std::vector<std::pair<std::string, std::uintptr_t>>;
    static Loaded loadedNow();

private:
    Loaded before;
};
} // namespace bk
