#pragma once

// A window on the desktop as a host shows a plug-in's window: a top-level
// component with its own peer (JUCE's repaint manager, its shared-memory
// image, the pixels sent to the X server) holding the window, painting black
// under it as JUCE's plug-in wrappers do. With it: the message loop run on
// the calling thread, the CPU time of this process and of the X server over
// a span, and the tasks of the message thread that paint the window.
// Run under a display (xvfb-run) large enough for the window.

#include "BenchMain.h"
#include "../tools/WindowManagerAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace bk::bench
{
// CPU seconds of this whole process, every thread.
inline double processCpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
    return seconds (u.ru_utime) + seconds (u.ru_stime);
}

// CPU seconds another process has used, all its threads: the nanoseconds on
// a CPU of /proc/PID/schedstat, else utime + stime of /proc/PID/stat (clock
// ticks); -1 when neither can be read.
inline double otherProcessCpuSeconds (int pid)
{
    if (pid <= 0)
        return -1.0;
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            return 1.0e-9 * (double) ns;
    }
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields (text.substr (close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields from the state (3rd) on: utime is the 14th, stime the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull (field);
        if (i == 15)
            stime = std::stoull (field);
    }
    return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
}

// The X server this process draws to: the Xvfb or Xorg process with the
// display of $DISPLAY among its arguments; -1 when none is found.
inline int findXServer()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr)
        return -1;
    std::string wanted (display);
    if (const auto dot = wanted.find ('.', wanted.find (':')); dot != std::string::npos)
        wanted.resize (dot);
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        std::ifstream in ("/proc/" + std::to_string (pid) + "/cmdline");
        std::string all ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t start = 0; start < all.size();)
        {
            const auto end = all.find ('\0', start);
            args.push_back (all.substr (start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        if (args.empty())
            continue;
        const auto name = juce::File (args[0]).getFileName();
        if (name != "Xvfb" && name != "Xorg" && name != "X")
            continue;
        if (std::find (args.begin(), args.end(), wanted) != args.end())
            return pid;
    }
    return -1;
}

// Shares of one core over a span: this process (less the threads given as
// excluded, e.g. a stand-in for the host's audio thread) and the X server.
struct Usage
{
    double wallSeconds = 0.0, process = 0.0, excluded = 0.0, xServer = 0.0;
    double windowPercent() const { return 100.0 * (process - excluded) / wallSeconds; }
    double xPercent() const { return 100.0 * xServer / wallSeconds; }
    double totalPercent() const { return windowPercent() + xPercent(); }
    double excludedPercent() const { return 100.0 * excluded / wallSeconds; }
};

class UsageSpan
{
public:
    UsageSpan (int xServerPid, std::function<double()> excludedCpu) : xPid (xServerPid), excluded (std::move (excludedCpu))
    {
        wall0 = juce::Time::getMillisecondCounterHiRes();
        process0 = processCpuSeconds();
        excluded0 = excluded ? excluded() : 0.0;
        x0 = otherProcessCpuSeconds (xPid);
    }
    Usage stop() const
    {
        Usage u;
        u.wallSeconds = 1.0e-3 * (juce::Time::getMillisecondCounterHiRes() - wall0);
        u.process = processCpuSeconds() - process0;
        u.excluded = excluded ? excluded() - excluded0 : 0.0;
        const double x1 = otherProcessCpuSeconds (xPid);
        u.xServer = x0 >= 0.0 && x1 >= 0.0 ? x1 - x0 : 0.0;
        return u;
    }

private:
    int xPid;
    std::function<double()> excluded;
    double wall0 = 0.0, process0 = 0.0, excluded0 = 0.0, x0 = 0.0;
};

// One task of the message thread: its CPU time and its time by the clock.
struct Task
{
    double cpuMs = 0.0, wallMs = 0.0;
};

// A task's start, to be ended by taskSince.
struct TaskStart
{
    double cpu = 0.0, wall = 0.0;
    static TaskStart now() { return { threadCpuSeconds(), juce::Time::getMillisecondCounterHiRes() }; }
};
inline Task taskSince (const TaskStart& s)
{
    return { 1000.0 * (threadCpuSeconds() - s.cpu), juce::Time::getMillisecondCounterHiRes() - s.wall };
}

// Runs the calling (message) thread's loop, sleeping while nothing is due as
// a host's loop does, until done() holds or timeoutMs have passed; true when
// done() held. done() is looked at after every message the loop handles
// (what it waits for comes as messages: paints, clicks, the window's timer);
// the loop itself wakes only once more, when the time is up, so the
// figures of a span hold no wake-ups a host's loop would not have (on a
// loaded virtual machine, 50 wake-ups a second cost a few percent of a
// core).
inline bool runLoopUntil (const std::function<bool()>& done, double timeoutMs)
{
    struct Wake final : juce::Timer
    {
        void timerCallback() override { stopTimer(); }
    } wake;
    wake.startTimer (juce::jmax (1, (int) std::ceil (timeoutMs)));
    const double end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

inline void runLoopFor (double ms)
{
    runLoopUntil ([] { return false; }, ms);
}

// What the window's peer does with the component it holds, seen from inside
// it: each area asked to repaint (with its time), and each paint of the
// component with the task of the peer's repaint that holds it (from the
// peer's frame callback, which starts the repaint, to the end of the paint:
// the peer's image made and cleared, then the component painted; only the
// hand-over of the image to the X server follows).
class PaintWatch final : public juce::CachedComponentImage, private juce::ComponentPeer::VBlankListener
{
public:
    explicit PaintWatch (juce::Component& c) : component (c) {}
    ~PaintWatch() override { detach(); }

    void paint (juce::Graphics& g) override
    {
        const auto start = TaskStart::now();
        const auto clip = g.getClipBounds();
        component.paintEntireComponent (g, false);
        lastPaint = taskSince (start);
        // The repaint's task, when this paint came from the frame callback.
        if (frameStart.wall > 0.0)
            lastPaintTask = taskSince (frameStart);
        else
            lastPaintTask = lastPaint;
        // Paints that one message runs one after another (the loop's one
        // dispatch may hold several) are one task from the first's start.
        if (openTask.wall <= 0.0)
            openTask = frameStart.wall > 0.0 ? frameStart : start;
        frameStart = {};
        ++paints;
        painted.add (clip);
        longestPaint.cpuMs = juce::jmax (longestPaint.cpuMs, lastPaint.cpuMs);
        longestPaint.wallMs = juce::jmax (longestPaint.wallMs, lastPaint.wallMs);
        longestPaintTask.cpuMs = juce::jmax (longestPaintTask.cpuMs, lastPaintTask.cpuMs);
        longestPaintTask.wallMs = juce::jmax (longestPaintTask.wallMs, lastPaintTask.wallMs);
        paintTasks.cpuMs += lastPaintTask.cpuMs;
        paintTasks.wallMs += lastPaintTask.wallMs;
    }
    // Ends the task of the last paint, if one is open: called as soon as the
    // message that painted returns (see runLoopUntil's done), so the task
    // holds what the peer does after the paint too, the pixels handed to
    // the X server and flushed.
    void endTask()
    {
        if (openTask.wall <= 0.0)
            return;
        const auto t = taskSince (openTask);
        openTask = {};
        longestWholeTask.cpuMs = juce::jmax (longestWholeTask.cpuMs, t.cpuMs);
        longestWholeTask.wallMs = juce::jmax (longestWholeTask.wallMs, t.wallMs);
    }
    // Starts over the paints' record: what they covered, their longest task
    // and the sum of their tasks.
    void startCovering()
    {
        painted.clear();
        longestPaint = {};
        longestPaintTask = {};
        longestWholeTask = {};
        paintTasks = {};
    }
    // Whether the paints since startCovering covered area (by their clips'
    // bounds).
    bool covered (juce::Rectangle<int> area) const { return painted.containsRectangle (area); }
    bool invalidateAll() override
    {
        note (component.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        note (area);
        return true;
    }
    void releaseResources() override {}

    // Starts listening to the peer's frame callbacks (once the window has
    // its peer).
    void attach (juce::ComponentPeer& p)
    {
        detach();
        peer = &p;
        peer->addVBlankListener (this);
    }
    void detach()
    {
        if (peer != nullptr)
            peer->removeVBlankListener (this);
        peer = nullptr;
    }

    struct Area
    {
        double ms;
        juce::Rectangle<int> area;
    };
    // While recording, the areas asked to repaint and when (ms from the
    // recording's start).
    void record (bool on)
    {
        recording = on;
        recordStart = juce::Time::getMillisecondCounterHiRes();
        if (on)
            areas.clear();
    }
    std::vector<Area> areas;
    int paints = 0;
    // The peer's frame callbacks: JUCE's X11 peer runs them from a timer at
    // the display's refresh rate (100 Hz where the display gives none) for
    // as long as the window is open, painting or not.
    int frames = 0;
    // longestPaint: the longest paint of the component alone, without the
    // peer's share of its task (its image made and cleared).
    // longestWholeTask: the longest task that painted, to the end of the
    // message that held it (see endTask).
    Task lastPaint, lastPaintTask, longestPaint, longestPaintTask, longestWholeTask, paintTasks;
    juce::RectangleList<int> painted;

private:
    void onVBlank() override
    {
        frameStart = TaskStart::now();
        ++frames;
    }
    void note (juce::Rectangle<int> area)
    {
        if (recording)
            areas.push_back ({ juce::Time::getMillisecondCounterHiRes() - recordStart, area });
    }

    juce::Component& component;
    juce::ComponentPeer* peer = nullptr;
    TaskStart frameStart, openTask;
    bool recording = false;
    double recordStart = 0.0;
};

// The host's window: a top-level component on the desktop at (0, 0) holding
// the content at its size, painting black under it as JUCE's plug-in
// wrappers do. The content is watched by a PaintWatch while it is held.
class HostWindow final : public juce::Component
{
public:
    HostWindow (juce::Component& c, int width, int height) : content (c)
    {
        setOpaque (true);
        content.setBounds (0, 0, width, height);
        watch = new PaintWatch (content);
        content.setCachedComponentImage (watch);
        addAndMakeVisible (content);
        setBounds (0, 0, width, height);
        addToDesktop (0);
        setVisible (true);
        if (auto* p = getPeer())
            watch->attach (*p);
    }
    ~HostWindow() override
    {
        watch->detach();
        content.setCachedComponentImage (nullptr);
        removeChildComponent (&content);
        removeFromDesktop();
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    juce::Component& content;
    // Owned by the content while it is held.
    PaintWatch* watch = nullptr;
};

} // namespace bk::bench
