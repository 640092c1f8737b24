#pragma once

// Standalone instruments started as real processes of their own on the
// test's X display (xvfb-run), and the test's own look at their windows:
// what the tests of the Standalone program share.
#include "base/FirstInstance.h"
#include "base/Paths.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace bk::test
{
inline constexpr int startLimitMs = 90000; // a sanitizer build on a loaded machine starts slowly

// Waits for `done` up to limitMs, looking every 50 ms; true when it holds.
inline bool waitFor (const std::function<bool()>& done, int limitMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    for (;;)
    {
        if (done())
            return true;
        if (juce::Time::getMillisecondCounter() >= until)
            return false;
        juce::Thread::sleep (50);
    }
}

// A Standalone instrument in a process of its own, its output in a log; a
// process still running when the object goes is killed.
class Instrument
{
public:
    // leakCheck false: LeakSanitizer does not look at the process when it
    // ends (see the test of a second start while the first is stopped).
    explicit Instrument (const juce::File& log, bool leakCheck = true)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                          0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string app (BK_STANDALONE_APP);
        std::vector<char*> argv { const_cast<char*> (app.c_str()), nullptr };
        std::vector<std::string> variables;
        for (char** v = environ; *v != nullptr; ++v)
            if (leakCheck || std::strncmp (*v, "ASAN_OPTIONS=", 13) != 0)
                variables.emplace_back (*v);
        if (! leakCheck)
        {
            const char* options = std::getenv ("ASAN_OPTIONS");
            variables.push_back (std::string ("ASAN_OPTIONS=") + (options != nullptr ? options : "")
                                 + ":detect_leaks=0");
        }
        std::vector<char*> env;
        for (auto& v : variables)
            env.push_back (v.data());
        env.push_back (nullptr);
        if (posix_spawn (&pid, app.c_str(), &actions, nullptr, argv.data(), env.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Instrument()
    {
        if (pid > 0 && ! exitCode().has_value())
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    // The exit code once it has ended (-signal when a signal ended it).
    std::optional<int> exitCode()
    {
        if (ended.has_value() || pid <= 0)
            return ended;
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
            ended = WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
        return ended;
    }

    pid_t pid = -1;

private:
    std::optional<int> ended;
};

// The test's own connection to the display, with the atoms a window manager
// would make (JUCE's windows name protocols that a bare server does not
// know otherwise), listening for what windows ask of the root window.
class TestDisplay
{
public:
    TestDisplay()
    {
        // Other processes' windows come and go on the display while it is
        // looked at: a request about one that is gone fails, harmlessly.
        XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        for (auto* name :
             { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
               "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
               "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS" })
            XInternAtom (display, name, False);
        pidAtom = XInternAtom (display, "_NET_WM_PID", False);
        activeAtom = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        protocolsAtom = XInternAtom (display, "WM_PROTOCOLS", False);
        deleteAtom = XInternAtom (display, "WM_DELETE_WINDOW", False);
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XSync (display, False);
    }

    ~TestDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }

    // The instrument's window of process `pid`, when one is mapped (the
    // process names itself on its windows).
    Window windowOf (pid_t pid)
    {
        Window root = 0, parent = 0, found = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            // The main window: a menu or a tooltip would be small.
            XWindowAttributes attributes;
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                && attributes.width >= 400 && pidOf (children[i]) == pid)
                found = children[i];
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    juce::Rectangle<int> placeOf (Window w)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, w, &attributes) == 0)
            return {};
        return { positionOf (w).x, positionOf (w).y, attributes.width, attributes.height };
    }

    // How many colours a grid of points over window `w` shows: one or two
    // before the instrument has painted it (the bare window, or the root's
    // pattern through it), many once its face is drawn.
    int coloursShownBy (Window w)
    {
        const auto size = placeOf (w);
        if (size.isEmpty())
            return 0;
        XImage* image = XGetImage (display, w, 0, 0, (unsigned int) size.getWidth(), (unsigned int) size.getHeight(),
                                   AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;
        std::set<unsigned long> colours;
        for (int y = 0; y < size.getHeight(); y += juce::jmax (1, size.getHeight() / 48))
            for (int x = 0; x < size.getWidth(); x += juce::jmax (1, size.getWidth() / 48))
                colours.insert (XGetPixel (image, x, y));
        XDestroyImage (image);
        return (int) colours.size();
    }

    juce::Point<int> positionOf (Window w)
    {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates (display, w, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y };
    }

    // A place for window `w` where it lies whole on the screen: the
    // fractions `fx` and `fy` of the room the screen leaves beside it (the
    // Standalone puts a window that would stick out back on the screen).
    juce::Point<int> placeOnScreen (Window w, float fx, float fy)
    {
        const auto size = placeOf (w);
        const auto screen = DefaultScreen (display);
        const int roomX = juce::jmax (0, DisplayWidth (display, screen) - size.getWidth());
        const int roomY = juce::jmax (0, DisplayHeight (display, screen) - size.getHeight());
        return { juce::roundToInt ((float) roomX * fx), juce::roundToInt ((float) roomY * fy) };
    }

    void move (Window w, juce::Point<int> to)
    {
        XMoveWindow (display, w, to.x, to.y);
        XSync (display, False);
    }

    // What the close button of a window manager's frame sends.
    void close (Window w)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocolsAtom;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) deleteAtom;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, w, False, NoEventMask, &e);
        XSync (display, False);
    }

    // Every window of process `pid` that shows, whatever its size (the
    // main window, a question it asks).
    std::vector<Window> windowsOf (pid_t pid)
    {
        std::vector<Window> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return found;
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                && pidOf (children[i]) == pid)
                found.push_back (children[i]);
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    // The window's title, as its process set it.
    juce::String titleOf (Window w)
    {
        XTextProperty text {};
        juce::String title;
        if (XGetWMName (display, w, &text) != 0 && text.value != nullptr)
            title = juce::String::fromUTF8 (reinterpret_cast<const char*> (text.value), (int) text.nitems);
        if (text.value != nullptr)
            XFree (text.value);
        return title;
    }

    // What an area of window `w` shows, pixel by pixel (empty when it
    // cannot be read).
    std::vector<unsigned long> pixelsOf (Window w, juce::Rectangle<int> area)
    {
        std::vector<unsigned long> pixels;
        XImage* image = XGetImage (display, w, area.getX(), area.getY(), (unsigned int) area.getWidth(),
                                   (unsigned int) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return pixels;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.push_back (XGetPixel (image, x, y));
        XDestroyImage (image);
        return pixels;
    }

    // A click of the left mouse button at `at` in window `w`, as the server
    // sends it when the pointer is there.
    void click (Window w, juce::Point<int> at)
    {
        const auto onScreen = positionOf (w) + at;
        for (const int type : { ButtonPress, ButtonRelease })
        {
            XEvent e {};
            e.xbutton.type = type;
            e.xbutton.display = display;
            e.xbutton.window = w;
            e.xbutton.root = DefaultRootWindow (display);
            e.xbutton.time = CurrentTime;
            e.xbutton.x = at.x;
            e.xbutton.y = at.y;
            e.xbutton.x_root = onScreen.x;
            e.xbutton.y_root = onScreen.y;
            e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            e.xbutton.button = Button1;
            e.xbutton.same_screen = True;
            XSendEvent (display, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
        XSync (display, False);
    }

    // A key pressed and let go in window `w` (an X key symbol: XK_Return).
    void pressKey (Window w, KeySym key)
    {
        for (const int type : { KeyPress, KeyRelease })
        {
            XEvent e {};
            e.xkey.type = type;
            e.xkey.display = display;
            e.xkey.window = w;
            e.xkey.root = DefaultRootWindow (display);
            e.xkey.time = CurrentTime;
            e.xkey.keycode = XKeysymToKeycode (display, key);
            e.xkey.same_screen = True;
            XSendEvent (display, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
        }
        XSync (display, False);
    }

    // Whether a window asked, since the last call, to be made the active one.
    bool askedToBeActive (Window w)
    {
        bool asked = false;
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
            if (e.type == ClientMessage && e.xclient.message_type == activeAtom && e.xclient.window == w)
                asked = true;
        }
        return asked;
    }

private:
    long pidOf (Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty (display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr && items == 1 && format == 32)
            pid = (long) *reinterpret_cast<unsigned long*> (data);
        if (data != nullptr)
            XFree (data);
        return pid;
    }

    ::Display* display = nullptr;
    Atom pidAtom = 0, activeAtom = 0, protocolsAtom = 0, deleteAtom = 0;
};

class StandaloneProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (x.isOpen()) << "the test needs an X display (xvfb-run)";
        settings.deleteFile();
    }

    // Starts an instrument and waits for its window, until it has painted
    // it and it stays where it is. The window is placed and sized while the
    // instrument starts, and JUCE places it once more where it last put it
    // as it first paints it: a move seen before then may be undone.
    Window startAndWait (Instrument& app, const char* name)
    {
        Window w = 0;
        EXPECT_TRUE (
            waitFor ([&] { return (w = x.windowOf (app.pid)) != 0 || app.exitCode().has_value(); }, startLimitMs));
        EXPECT_NE (w, 0u) << name << " showed no window" << logOf (name);
        if (w != 0)
        {
            EXPECT_TRUE (waitFor ([&] { return x.coloursShownBy (w) >= 8 || app.exitCode().has_value(); },
                                  startLimitMs))
                << name << " never painted its window" << logOf (name);
            auto place = x.placeOf (w);
            auto since = juce::Time::getMillisecondCounter();
            EXPECT_TRUE (waitFor (
                [&]
                {
                    const auto now = x.placeOf (w);
                    if (now != place)
                    {
                        place = now;
                        since = juce::Time::getMillisecondCounter();
                    }
                    return juce::Time::getMillisecondCounter() - since >= 1000;
                },
                startLimitMs));
        }
        return w;
    }

    // Moves a window to a place the screen has room for (fractions of the
    // room left beside it) and waits until it is there; `moved` is where.
    void moveAndWait (Window w, float fx, float fy, juce::Point<int>& moved)
    {
        moved = x.placeOnScreen (w, fx, fy);
        ASSERT_NE (moved, x.positionOf (w)) << "the screen leaves no room to move the window";
        x.move (w, moved);
        EXPECT_TRUE (waitFor ([&] { return x.positionOf (w) == moved; }, startLimitMs));
    }

    // Closes a window as its close button does and waits for its process to end.
    void closeAndWait (Instrument& app, Window w, const char* name)
    {
        x.close (w);
        EXPECT_TRUE (waitFor ([&] { return app.exitCode().has_value(); }, startLimitMs)) << name << " did not end";
        EXPECT_EQ (app.exitCode().value_or (-1000), 0) << name << logOf (name);
    }

    // What the settings file keeps of the window's place.
    juce::Point<int> keptPosition() const
    {
        const auto xml = juce::parseXML (settings);
        if (xml == nullptr)
            return { -1, -1 };
        juce::Point<int> p { -1, -1 };
        for (auto* value : xml->getChildIterator())
        {
            if (value->getStringAttribute ("name") == "windowX")
                p.x = value->getIntAttribute ("val", -1);
            if (value->getStringAttribute ("name") == "windowY")
                p.y = value->getIntAttribute ("val", -1);
        }
        return p;
    }

    // The bank the instrument's state in the settings file opens on, -1
    // when the file holds no state.
    int savedBank() const
    {
        const auto xml = juce::parseXML (settings);
        if (xml == nullptr)
            return -1;
        for (auto* value : xml->getChildIterator())
            if (value->getStringAttribute ("name") == "filterState")
            {
                juce::MemoryBlock chunk;
                if (! chunk.fromBase64Encoding (value->getStringAttribute ("val")))
                    return -1;
                const auto state = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
                const auto idea = state.getChildWithName ("BRAKKON_IDEA");
                return idea.isValid() ? (int) idea.getProperty ("selectedBank", -1) : -1;
            }
        return -1;
    }

    // The window's first start card stays away, so that the window's own
    // controls take the test's clicks.
    static void markOnboarded()
    {
        ASSERT_TRUE (bk::appDataDir().getChildFile ("config.json").replaceWithText ("{\"onboarded\": true}"));
    }

    // Where bank `bank` (0..15) lies in the bank strip of an instrument's
    // window at its first size (1240 x 780 under JUCE's title bar and
    // borders): the window's layout puts the strip 72 pixels below the
    // header's top, right of the browser.
    juce::Rectangle<int> bankCell (Window w, int bank)
    {
        const auto size = x.placeOf (w);
        const int left = (size.getWidth() - 1240) / 2;
        const int top = size.getHeight() - 780 - left;
        const int stripX = left + 10 + (int) (0.245 * 1240) + 10;
        const int stripWidth = 1240 - 20 - (int) (0.245 * 1240) - 10;
        const int cellX = stripX + (int) ((float) stripWidth * 0.0625f * (float) bank);
        return { cellX + 6, top + 72 + 8, (int) ((float) stripWidth * 0.0625f) - 12, 34 - 16 };
    }

    // Chooses a bank in the bank strip, as a click does, and waits until the
    // strip shows it chosen (what the instrument holds has changed then).
    void chooseBank (Window w, int bank)
    {
        const auto cell = bankCell (w, bank);
        ASSERT_GE (cell.getX(), 0) << "the window is not at its first size";
        const auto before = x.pixelsOf (w, cell);
        ASSERT_FALSE (before.empty());
        x.click (w, cell.getCentre());
        ASSERT_TRUE (waitFor ([&] { return x.pixelsOf (w, cell) != before; }, startLimitMs))
            << "bank " << bank + 1 << " did not show chosen";
    }

    // The question a close that could not save asks: a window of the
    // instrument's beside its main one, with that title.
    Window questionOf (Instrument& app, Window mainWindow)
    {
        for (const auto w : x.windowsOf (app.pid))
            if (w != mainWindow && x.titleOf (w) == closeQuestion)
                return w;
        return 0;
    }

    // Why the settings could not be written, as the instrument's line says
    // (empty when it said nothing of it).
    juce::String notWrittenReason (const char* name) const
    {
        const auto line = "The settings could not be written to " + settings.getFullPathName() + ": ";
        const auto log = logFile (name).loadFileAsString();
        const int at = log.indexOf (line);
        return at < 0 ? juce::String() : log.substring (at + line.length()).upToFirstOccurrenceOf ("\n", false, false);
    }

    juce::File logFile (const char* name) const { return home.getChildFile (juce::String (name) + ".log"); }
    juce::String logOf (const char* name) const
    {
        return "\n" + logFile (name).loadFileAsString().getLastCharacters (2000);
    }

    // What the second start says on its standard error.
    static constexpr const char* broughtToFront = "BRAKKON YOQ is already running: its window was brought to the front";
    static constexpr const char* notAnswering = "BRAKKON YOQ is already open, but it does not answer";
    // The title of the question a close that could not save asks.
    static constexpr const char* closeQuestion = "BRAKKON YOQ could not save";

    TestDisplay x;
    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Where the Standalone keeps its settings.
    const juce::File settings = home.getChildFile (".config/BRAKKON YOQ.settings");
};
} // namespace bk::test
