// Two Standalone instruments started on one home, as real processes on the
// test's X display: the second asks the first to come to the front and ends
// without a window of its own, and whatever the first changed is what the
// next start opens; one started while the first closes waits for it and
// opens what it saved. A change is a move of the window, which the
// Standalone keeps in its settings file when it closes and places its
// window by at the next start (no window manager moves it on a bare server).
#include "base/FirstInstance.h"
#include "support/PipesAndNodes.h"
#include "support/SymbolicLinks.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

namespace
{
constexpr int startLimitMs = 90000; // a sanitizer build on a loaded machine starts slowly

// Waits for `done` up to limitMs, looking every 50 ms; true when it holds.
bool waitFor (const std::function<bool()>& done, int limitMs)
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

class StandaloneInstances : public ::testing::Test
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

    juce::File logFile (const char* name) const { return home.getChildFile (juce::String (name) + ".log"); }
    juce::String logOf (const char* name) const
    {
        return "\n" + logFile (name).loadFileAsString().getLastCharacters (2000);
    }

    // What the second start says on its standard error.
    static constexpr const char* broughtToFront = "BRAKKON YOQ is already running: its window was brought to the front";
    static constexpr const char* notAnswering = "BRAKKON YOQ is already open, but it does not answer";

    TestDisplay x;
    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Where the Standalone keeps its settings.
    const juce::File settings = home.getChildFile (".config/BRAKKON YOQ.settings");
};

TEST_F (StandaloneInstances, ASecondOneBringsTheFirstToTheFrontAndEndsAndTheFirstsChangesAreKept)
{
    Instrument first (logFile ("first"));
    const auto firstWindow = startAndWait (first, "first");
    ASSERT_NE (firstWindow, 0u);
    juce::Point<int> moved;
    ASSERT_NO_FATAL_FAILURE (moveAndWait (firstWindow, 0.2f, 0.1f, moved));
    x.askedToBeActive (firstWindow); // what came before

    {
        Instrument second (logFile ("second"));
        bool secondShowedAWindow = false;
        ASSERT_TRUE (waitFor (
            [&]
            {
                secondShowedAWindow = secondShowedAWindow || x.windowOf (second.pid) != 0;
                return second.exitCode().has_value();
            },
            startLimitMs))
            << "the second did not end" << logOf ("second");
        EXPECT_EQ (second.exitCode().value_or (-1000), 0) << logOf ("second");
        EXPECT_FALSE (secondShowedAWindow);
        EXPECT_TRUE (x.askedToBeActive (firstWindow)) << "the first was not brought to the front";
        // Said where nothing shows it (a terminal, a session without a
        // window manager).
        EXPECT_TRUE (logOf ("second").contains (broughtToFront)) << logOf ("second");
    }
    EXPECT_FALSE (first.exitCode().has_value()) << "the first one still runs";
    closeAndWait (first, firstWindow, "first");
    EXPECT_EQ (keptPosition(), moved);

    // The next start opens what the first kept.
    Instrument next (logFile ("next"));
    const auto nextWindow = startAndWait (next, "next");
    ASSERT_NE (nextWindow, 0u);
    EXPECT_EQ (x.positionOf (nextWindow), moved);
    closeAndWait (next, nextWindow, "next");
}

TEST_F (StandaloneInstances, OneStartedWhileTheFirstClosesOpensWhatTheFirstSaved)
{
    Instrument first (logFile ("first"));
    const auto firstWindow = startAndWait (first, "first");
    ASSERT_NE (firstWindow, 0u);
    juce::Point<int> moved;
    ASSERT_NO_FATAL_FAILURE (moveAndWait (firstWindow, 0.35f, 0.25f, moved));
    x.close (firstWindow);
    // Started once the first's window is gone, while it may still be saving.
    ASSERT_TRUE (waitFor ([&] { return x.windowOf (first.pid) == 0; }, startLimitMs));
    Instrument second (logFile ("second"));

    EXPECT_TRUE (waitFor ([&] { return first.exitCode().has_value(); }, startLimitMs));
    EXPECT_EQ (first.exitCode().value_or (-1000), 0) << logOf ("first");
    const auto secondWindow = startAndWait (second, "second");
    ASSERT_NE (secondWindow, 0u);
    EXPECT_EQ (x.positionOf (secondWindow), moved) << "the second read the settings before the first had saved";

    // The second's own change is kept when it closes.
    juce::Point<int> movedAgain;
    ASSERT_NO_FATAL_FAILURE (moveAndWait (secondWindow, 0.8f, 0.6f, movedAgain));
    closeAndWait (second, secondWindow, "second");
    EXPECT_EQ (keptPosition(), movedAgain);
}

// A settings file kept elsewhere (as a user's own settings often are, each
// a link into one folder) stays a link: what the Standalone keeps goes to
// the file it leads to, and nothing is left beside it.
TEST_F (StandaloneInstances, ASettingsFileThatIsALinkStaysOneAndWhatItLeadsToKeepsTheSettings)
{
    const auto kept = home.getChildFile ("my settings/BRAKKON YOQ.settings");
    ASSERT_TRUE (kept.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    bk::test::makeLink ("../my settings/BRAKKON YOQ.settings", settings);

    Instrument app (logFile ("app"));
    const auto window = startAndWait (app, "app");
    ASSERT_NE (window, 0u);
    juce::Point<int> moved;
    ASSERT_NO_FATAL_FAILURE (moveAndWait (window, 0.3f, 0.2f, moved));
    closeAndWait (app, window, "app");

    EXPECT_EQ (bk::test::linkText (settings), "../my settings/BRAKKON YOQ.settings");
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_EQ (keptPosition(), moved);
    // Beside them only the lock of the first process stays.
    for (const auto& folder : { settings.getParentDirectory(), kept.getParentDirectory() })
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*"))
            EXPECT_EQ (f, bk::FirstInstance::lockFileFor (settings)) << "left beside the settings";
    kept.getParentDirectory().deleteRecursively();
}

// A settings file that is a FIFO, or a link to one, is never waited on: the
// window opens with the defaults as quickly as it ever does, a line says the
// settings were not read, and the FIFO stays one (nothing reads from it, so
// what the close writes is refused, and said).
TEST_F (StandaloneInstances, ASettingsFileThatIsAFifoIsNotWaitedOnAndTheWindowOpens)
{
    const auto fifo = home.getChildFile ("settings fifo");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    for (const bool linked : { false, true })
    {
        const char* name = linked ? "a link to a FIFO" : "a FIFO";
        SCOPED_TRACE (name);
        settings.deleteFile();
        fifo.deleteFile();
        const auto at = linked ? fifo : settings;
        ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0600), 0);
        if (linked)
            bk::test::makeLink (fifo.getFullPathName(), settings);

        Instrument app (logFile (name));
        const auto window = startAndWait (app, name);
        ASSERT_NE (window, 0u);
        EXPECT_TRUE (logOf (name).contains ("The settings were not read: \"BRAKKON YOQ.settings\" is not a file"))
            << logOf (name);
        closeAndWait (app, window, name);
        EXPECT_EQ (bk::test::kindAt (at), (mode_t) S_IFIFO);
        if (linked)
        {
            EXPECT_EQ (bk::test::linkText (settings), fifo.getFullPathName());
        }
    }
    settings.deleteFile();
    fifo.deleteFile();
}
} // namespace

namespace
{
// A second start while the first is stopped (SIGSTOP): it never waits
// without end on the first. Within 35 s it says that the first does not
// answer (on the screen and its standard error), and once the first goes on
// (SIGCONT) the first comes to the front and the second ends.
TEST_F (StandaloneInstances, OneStartedWhileTheFirstIsStoppedSaysSoAndEndsOnceTheFirstGoesOn)
{
    Instrument first (logFile ("first"));
    const auto firstWindow = startAndWait (first, "first");
    ASSERT_NE (firstWindow, 0u);
    ASSERT_EQ (::kill (first.pid, SIGSTOP), 0);
    // Goes on before it is ended, however the test ends.
    struct GoOn
    {
        pid_t pid;
        ~GoOn() { ::kill (pid, SIGCONT); }
    } goOn { first.pid };

    // Its message is its first window: JUCE loads the X libraries for it and
    // unloads them as the process ends, and LeakSanitizer then takes what
    // they keep for the process's life for leaks.
    Instrument second (logFile ("second"), false);
    ASSERT_TRUE (
        waitFor ([&] { return second.exitCode().has_value() || logOf ("second").contains (notAnswering); }, 35000))
        << "the second neither ended nor said the first does not answer" << logOf ("second");
    EXPECT_FALSE (second.exitCode().has_value()) << "the second ended while the first was stopped" << logOf ("second");

    x.askedToBeActive (firstWindow); // what came before
    ASSERT_EQ (::kill (first.pid, SIGCONT), 0);
    EXPECT_TRUE (waitFor ([&] { return second.exitCode().has_value(); }, startLimitMs))
        << "the second did not end once the first went on" << logOf ("second");
    EXPECT_EQ (second.exitCode().value_or (-1000), 0) << logOf ("second");
    EXPECT_TRUE (logOf ("second").contains (broughtToFront)) << logOf ("second");
    EXPECT_TRUE (waitFor ([&] { return x.askedToBeActive (firstWindow); }, startLimitMs))
        << "the first was not brought to the front";
    EXPECT_FALSE (first.exitCode().has_value()) << "the first one still runs";
    closeAndWait (first, firstWindow, "first");
}
} // namespace
