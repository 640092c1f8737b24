// bk_lv2_ui_rounds: opens and closes an LV2 plug-in's window (its UI library
// alone: no plug-in instance, no JUCE) in this process, a number of times, and
// prints the process's resident memory and heap in use after each round. It
// tells what a plug-in's window library keeps per opening from what a host
// around it keeps.
//
//   bk_lv2_ui_rounds UI_LIBRARY UI_URI PLUGIN_URI BUNDLE_FOLDER [--rounds N] [--seconds S]
//
// e.g. for LSP's stereo compressor:
//   xvfb-run -a bk_lv2_ui_rounds /usr/lib/lv2/lsp-plugins.lv2/lsp-plugins-lv2ui-1.2.5.so
//       http://lsp-plug.in/ui/lv2/compressor_stereo http://lsp-plug.in/plugins/lv2/compressor_stereo
//       /usr/lib/lv2/lsp-plugins.lv2/ --rounds 20
// (one line)
//
// The host gives the window what LV2 asks of every host (a URID map and
// unmap) plus a parent window, a resize feature and idle calls; its port
// writes go nowhere. Needs a display (xvfb-run where there is none).
#include "ResidentMemory.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// The parts of the LV2 and LV2 UI interfaces used here, as their headers
// declare them.
struct Feature
{
    const char* uri;
    void* data;
};

using WriteFunction = void (*) (void* controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);

struct UiDescriptor
{
    const char* uri;
    void* (*instantiate) (const UiDescriptor*, const char* pluginUri, const char* bundlePath, WriteFunction, void* controller,
                          void** widget, const Feature* const* features);
    void (*cleanup) (void* handle);
    void (*portEvent) (void* handle, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);
    const void* (*extensionData) (const char* uri);
};

using UiDescriptorFunction = const UiDescriptor* (*) (uint32_t index);

struct IdleInterface
{
    int (*idle) (void* handle);
};

struct UridMap
{
    void* handle;
    uint32_t (*map) (void* handle, const char* uri);
};

struct UridUnmap
{
    void* handle;
    const char* (*unmap) (void* handle, uint32_t urid);
};

struct Resize
{
    void* handle;
    int (*resize) (void* handle, int width, int height);
};

struct Urids
{
    std::map<std::string, uint32_t> ids;
    std::vector<std::string> uris;
};

uint32_t mapUri (void* handle, const char* uri)
{
    auto& u = *static_cast<Urids*> (handle);
    if (auto it = u.ids.find (uri); it != u.ids.end())
        return it->second;
    u.uris.emplace_back (uri);
    return u.ids[uri] = (uint32_t) u.uris.size();
}

const char* unmapUri (void* handle, uint32_t urid)
{
    auto& u = *static_cast<Urids*> (handle);
    return urid >= 1 && urid <= u.uris.size() ? u.uris[urid - 1].c_str() : nullptr;
}

int resizeNothing (void*, int, int) { return 0; }

void writeNowhere (void*, uint32_t, uint32_t, uint32_t, const void*) {}

// What the window is given as its controller: nothing reads it but the
// write function, yet some windows refuse a null one.
int controller = 0;

long heapKb()
{
    const auto heap = mallinfo2();
    return (long) (heap.uordblks + heap.hblkhd) / 1024;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: bk_lv2_ui_rounds UI_LIBRARY UI_URI PLUGIN_URI BUNDLE_FOLDER [--rounds N] [--seconds S]\n");
        return 2;
    }
    int rounds = 10;
    double seconds = 1.0;
    for (int i = 5; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--rounds") == 0)
            rounds = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--seconds") == 0)
            seconds = std::atof (argv[i + 1]);
    }

    XInitThreads();
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "no display\n");
        return 1;
    }

    void* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::fprintf (stderr, "%s\n", dlerror());
        return 1;
    }
    auto descriptors = reinterpret_cast<UiDescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    const UiDescriptor* ui = nullptr;
    for (uint32_t i = 0; descriptors != nullptr && (ui = descriptors (i)) != nullptr; ++i)
        if (std::strcmp (ui->uri, argv[2]) == 0)
            break;
    if (ui == nullptr)
    {
        std::fprintf (stderr, "no UI %s in %s\n", argv[2], argv[1]);
        return 1;
    }
    const auto* idle = ui->extensionData != nullptr
                           ? static_cast<const IdleInterface*> (ui->extensionData ("http://lv2plug.in/ns/extensions/ui#idleInterface"))
                           : nullptr;

    Urids urids;
    UridMap map { &urids, mapUri };
    UridUnmap unmap { &urids, unmapUri };
    Resize resize { nullptr, resizeNothing };

    std::printf ("round\tresident MB\theap in use MB\n");
    std::printf ("0\t%.1f\t%.1f\n", residentKb() / 1024.0, heapKb() / 1024.0);
    std::fflush (stdout);
    for (int round = 1; round <= rounds; ++round)
    {
        const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow (display, parent);
        XFlush (display);

        Feature mapFeature { "http://lv2plug.in/ns/ext/urid#map", &map };
        Feature unmapFeature { "http://lv2plug.in/ns/ext/urid#unmap", &unmap };
        Feature parentFeature { "http://lv2plug.in/ns/extensions/ui#parent", reinterpret_cast<void*> (parent) };
        Feature resizeFeature { "http://lv2plug.in/ns/extensions/ui#resize", &resize };
        Feature idleFeature { "http://lv2plug.in/ns/extensions/ui#idleInterface", nullptr };
        const Feature* features[] = { &mapFeature, &unmapFeature, &parentFeature, &resizeFeature, &idleFeature, nullptr };

        void* widget = nullptr;
        void* handle = ui->instantiate (ui, argv[3], argv[4], writeNowhere, &controller, &widget, features);
        if (handle == nullptr)
        {
            std::fprintf (stderr, "round %d: the UI did not start\n", round);
            return 1;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            if (idle != nullptr)
                idle->idle (handle);
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
        }
        ui->cleanup (handle);
        XDestroyWindow (display, parent);
        XSync (display, False);
        std::printf ("%d\t%.1f\t%.1f\n", round, residentKb() / 1024.0, heapKb() / 1024.0);
        std::fflush (stdout);
    }
    XCloseDisplay (display);
    return 0;
}
