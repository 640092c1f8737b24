// Answers the desktop settings a window toolkit asks the X display for
// (XSETTINGS: the window scale and the theme's name), on a server that runs
// no desktop, such as the tests' Xvfb. Where the display does not answer,
// JUCE's window code starts helper programs (gsettings, dconf) to ask the
// desktop's settings store instead, from every process that opens a window,
// and a child forked by a process built with the address sanitizer can hang
// before it runs the helper. tools/test.sh runs this for the whole test run:
// the windows of the tests then start no helper at all.
//
// Owns the screen's settings selection, prints "ready" once it does, and
// holds it until it is ended (SIGTERM, SIGINT) or its display goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

namespace
{
volatile std::sig_atomic_t ended = 0;

void endOnSignal (int)
{
    ended = 1;
}

// The settings in the XSETTINGS layout, in this machine's byte order.
class Settings
{
public:
    void integer (const std::string& name, std::int32_t value)
    {
        head (0, name);
        put32 ((std::uint32_t) value);
        ++count;
    }

    void text (const std::string& name, const std::string& value)
    {
        head (1, name);
        put32 ((std::uint32_t) value.size());
        bytes.insert (bytes.end(), value.begin(), value.end());
        pad();
        ++count;
    }

    std::vector<unsigned char> property() const
    {
        std::vector<unsigned char> out;
        const std::uint16_t probe = 1;
        out.push_back (*reinterpret_cast<const unsigned char*> (&probe) == 1 ? LSBFirst : MSBFirst);
        out.insert (out.end(), 3, 0);
        append32 (out, 0); // serial
        append32 (out, count);
        out.insert (out.end(), bytes.begin(), bytes.end());
        return out;
    }

private:
    void head (unsigned char type, const std::string& name)
    {
        bytes.push_back (type);
        bytes.push_back (0);
        const auto length = (std::uint16_t) name.size();
        const auto* l = reinterpret_cast<const unsigned char*> (&length);
        bytes.insert (bytes.end(), l, l + 2);
        bytes.insert (bytes.end(), name.begin(), name.end());
        pad();
        put32 (0); // the serial it last changed in
    }

    void put32 (std::uint32_t v) { append32 (bytes, v); }

    static void append32 (std::vector<unsigned char>& out, std::uint32_t v)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (&v);
        out.insert (out.end(), b, b + 4);
    }

    void pad()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back (0);
    }

    std::vector<unsigned char> bytes;
    std::uint32_t count = 0;
};
} // namespace

int main()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "bk_xsettings: no X display\n");
        return 1;
    }
    const int screen = DefaultScreen (display);
    const Window root = RootWindow (display, screen);
    const Atom selection = XInternAtom (display, ("_XSETTINGS_S" + std::to_string (screen)).c_str(), False);
    const Atom settingsAtom = XInternAtom (display, "_XSETTINGS_SETTINGS", False);
    const Atom manager = XInternAtom (display, "MANAGER", False);

    if (XGetSelectionOwner (display, selection) != None)
    {
        // A desktop (or another run) answers already.
        std::printf ("ready\n");
        std::fflush (stdout);
        XCloseDisplay (display);
        return 0;
    }

    const Window owner = XCreateSimpleWindow (display, root, -1, -1, 1, 1, 0, 0, 0);
    Settings settings;
    settings.integer ("Gdk/WindowScalingFactor", 1);
    settings.text ("Net/ThemeName", "Adwaita");
    const auto property = settings.property();
    XChangeProperty (display, owner, settingsAtom, settingsAtom, 8, PropModeReplace, property.data(),
                     (int) property.size());
    XSetSelectionOwner (display, selection, owner, CurrentTime);
    if (XGetSelectionOwner (display, selection) != owner)
    {
        std::fprintf (stderr, "bk_xsettings: could not own the settings selection\n");
        return 1;
    }

    // Told to whoever waits for a settings manager to appear.
    XEvent told {};
    told.xclient.type = ClientMessage;
    told.xclient.window = root;
    told.xclient.message_type = manager;
    told.xclient.format = 32;
    told.xclient.data.l[0] = CurrentTime;
    told.xclient.data.l[1] = (long) selection;
    told.xclient.data.l[2] = (long) owner;
    XSendEvent (display, root, False, StructureNotifyMask, &told);
    XSync (display, False);

    std::signal (SIGTERM, endOnSignal);
    std::signal (SIGINT, endOnSignal);
    std::printf ("ready\n");
    std::fflush (stdout);

    // Events are read so the connection is not left full; one that takes the
    // selection away ends the owner.
    const int fd = ConnectionNumber (display);
    while (ended == 0)
    {
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
            if (e.type == SelectionClear)
                ended = 1;
        }
        pollfd p { fd, POLLIN, 0 };
        if (poll (&p, 1, 500) < 0 && errno != EINTR)
            break;
        if ((p.revents & (POLLHUP | POLLERR)) != 0)
            break;
    }
    XDestroyWindow (display, owner);
    XCloseDisplay (display);
    return 0;
}
