/*
 * Loads libX11 at run time, resolves each Xlib function it uses into a pointer held by Impl, and
 * opens a display connection of its own; every TestXClient method calls through those pointers.
 * Impl's ok is true only when the library, every one of those functions and the display were all
 * found, and connected() reports it; the methods never check the pointers, so callers need
 * connected() first. window() makes one own window, which resize() and size() act on, while
 * askToClose, destroy, keepContents and pixels act on other clients' windows. libXcomposite is
 * optional and only keepContents uses it.
 */
#include "plugin/TestXClient.h"

#include <dlfcn.h>
#include <utility>

#include <X11/Xlib.h>

namespace bk::test
{
struct TestXClient::Impl
{
    template <typename Function>
    void find (Function& f, const char* name)
    {
        // A missing symbol leaves its pointer null, and ok stays false from the first miss on, so
        // one absent function makes the whole client unconnected.
        f = reinterpret_cast<Function> (dlsym (lib, name));
        ok = ok && f != nullptr;
    }

    Impl()
    {
        lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        ok = lib != nullptr;
        if (! ok)
            return;
        find (openDisplay, "XOpenDisplay");
        find (closeDisplay, "XCloseDisplay");
        find (defaultRootWindow, "XDefaultRootWindow");
        find (createSimpleWindow, "XCreateSimpleWindow");
        find (destroyWindow, "XDestroyWindow");
        find (resizeWindow, "XResizeWindow");
        find (getGeometry, "XGetGeometry");
        find (internAtom, "XInternAtom");
        find (sendEvent, "XSendEvent");
        find (sync, "XSync");
        find (queryTree, "XQueryTree");
        find (clearArea, "XClearArea");
        find (getImage, "XGetImage");
        find (freeMemory, "XFree");
        // The display is opened only when every lookup succeeded, since openDisplay itself may be
        // null.
        if (ok)
            display = openDisplay (nullptr);
        ok = ok && display != nullptr;
        // Composite is loaded even when ok is false; redirectWindow stays null when the library or
        // its symbol is missing, which keepContents checks.
        composite = dlopen ("libXcomposite.so.1", RTLD_NOW | RTLD_LOCAL);
        if (composite != nullptr)
            redirectWindow =
                reinterpret_cast<decltype (redirectWindow)> (dlsym (composite, "XCompositeRedirectWindow"));
    }

    ~Impl()
    {
        // The own window goes before the display closes, and the libraries close last because
        // every function pointer points into them.
        if (display != nullptr)
        {
            if (win != 0)
                destroyWindow (display, win);
            closeDisplay (display);
        }
        if (composite != nullptr)
            dlclose (composite);
        if (lib != nullptr)
            dlclose (lib);
    }

    // Clears every window in `w` and `w` itself, which asks each owner to
    // draw it again.
    void exposeAll (Window w)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // queryTree returns nonzero on success; children are cleared depth first, before their
        // parent, and the list is released with XFree.
        if (queryTree (display, w, &root, &parent, &children, &count) != 0)
        {
            for (unsigned i = 0; i < count; ++i)
                exposeAll (children[i]);
            if (children != nullptr)
                freeMemory (children);
        }
        // A width and height of 0 clear the whole window, and True has the server send Expose
        // events to its owner.
        clearArea (display, w, 0, 0, 0, 0, True);
    }

    void* lib = nullptr;
    void* composite = nullptr;
    bool ok = false;
    Display* display = nullptr;
    Window win = 0;

    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Window (*defaultRootWindow) (Display*) = nullptr;
    Window (*createSimpleWindow) (Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                  unsigned long) = nullptr;
    int (*destroyWindow) (Display*, Window) = nullptr;
    int (*resizeWindow) (Display*, Window, unsigned, unsigned) = nullptr;
    Status (*getGeometry) (Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*,
                           unsigned*) = nullptr;
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    Status (*queryTree) (Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
    int (*clearArea) (Display*, Window, int, int, unsigned, unsigned, Bool) = nullptr;
    XImage* (*getImage) (Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    int (*freeMemory) (void*) = nullptr;
    void (*redirectWindow) (Display*, Window, int) = nullptr;
};

TestXClient::TestXClient() : impl (std::make_unique<Impl>()) {}
TestXClient::~TestXClient() = default;

bool TestXClient::connected() const noexcept { return impl->ok; }

unsigned long TestXClient::window (int width, int height)
{
    // Only the first call creates the window; sizes given later are ignored. The sync makes the
    // server know the window before its id is passed to another connection.
    if (impl->win == 0)
    {
        impl->win = impl->createSimpleWindow (impl->display, impl->defaultRootWindow (impl->display), 0, 0,
                                              (unsigned) width, (unsigned) height, 0, 0, 0);
        sync();
    }
    return impl->win;
}

void TestXClient::resize (int width, int height)
{
    impl->resizeWindow (impl->display, impl->win, (unsigned) width, (unsigned) height);
}

std::pair<int, int> TestXClient::size() const
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // getGeometry returns 0 on failure, reported as {-1, -1}.
    if (impl->getGeometry (impl->display, impl->win, &root, &x, &y, &w, &h, &border, &depth) == 0)
        return { -1, -1 };
    return { (int) w, (int) h };
}

void TestXClient::askToClose (unsigned long other)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = other;
    event.xclient.message_type = impl->internAtom (impl->display, "WM_PROTOCOLS", False);
    // Format 32 because data is read as longs: l[0] holds the WM_DELETE_WINDOW atom, l[1] the
    // time.
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) impl->internAtom (impl->display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // NoEventMask delivers the event to the window's owning client only; nothing is flushed here,
    // so callers sync afterwards.
    impl->sendEvent (impl->display, other, False, NoEventMask, &event);
}

void TestXClient::destroy (unsigned long other)
{
    impl->destroyWindow (impl->display, other);
    sync();
}

void TestXClient::sync() const { impl->sync (impl->display, False); }

bool TestXClient::keepContents (unsigned long other)
{
    if (impl->redirectWindow == nullptr)
        return false;
    // Automatic redirection keeps the contents off screen; exposeAll then has each window draw
    // itself again into that storage.
    impl->redirectWindow (impl->display, other, 0 /* CompositeRedirectAutomatic */);
    impl->exposeAll (other);
    sync();
    return true;
}

TestXClient::Pixels TestXClient::pixels (unsigned long other) const
{
    Pixels p;
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (impl->getGeometry (impl->display, other, &root, &x, &y, &w, &h, &border, &depth) == 0)
        return p;
    // The plane mask ~0 reads all planes of the whole window as a ZPixmap.
    auto* image = impl->getImage (impl->display, other, 0, 0, w, h, ~0ul, ZPixmap);
    if (image == nullptr)
        return p;
    p.width = (int) w;
    p.height = (int) h;
    p.rgb.resize ((size_t) w * h);
    for (int row = 0; row < (int) h; ++row)
        for (int col = 0; col < (int) w; ++col)
            p.rgb[(size_t) (row * (int) w + col)] = (std::uint32_t) (image->f.get_pixel (image, col, row) & 0xffffff);
    image->f.destroy_image (image);
    return p;
}
} // namespace bk::test
