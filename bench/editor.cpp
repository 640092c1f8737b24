// The editor's cost on the message thread: opening it, painting it whole
// with each page in front (light show on and off) and one tick of its 33 ms
// timer, a beat playing with the light show on (frames painting only what
// the ticks repaint), and the longest task of each page. References in the
// same program: JUCE's generic editor opened on the same processor, and a
// plain JUCE fill of a window-sized image.
// Run under a display (xvfb-run -a).
#include "BenchMain.h"

#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/look/Blit.h"
#include "editor/look/Gradients.h"
#include "editor/look/Look.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/DirtyAreas.h"
#include "support/ProcessorInternals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// Made by main before the benchmarks run and torn down after them.
BrakkonAudioProcessor* theProcessor = nullptr;

BrakkonAudioProcessor& processor()
{
    return *theProcessor;
}

// The editor as a host holds it, closed again when the benchmark ends.
// Set once the process has opened a window.
bool windowOpened = false;

struct OpenEditor
{
    explicit OpenEditor (bool now = true)
    {
        if (now)
            open();
    }
    void open()
    {
        windowOpened = true;
        host.reset (processor().createEditorIfNeeded());
        editor = dynamic_cast<BrakkonAudioProcessorEditor*> (host.get());
    }
    ~OpenEditor()
    {
        if (host == nullptr)
            return;
        processor().editorBeingDeleted (host.get());
        host.reset();
    }
    std::unique_ptr<juce::AudioProcessorEditor> host;
    BrakkonAudioProcessorEditor* editor = nullptr;
};

void BM_OpenEditor (benchmark::State& state)
{
    auto& proc = processor();
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> e (proc.createEditorIfNeeded());
        benchmark::DoNotOptimize (e.get());
        proc.editorBeingDeleted (e.get());
        e.reset();
    }
}

void BM_OpenGenericEditorReference (benchmark::State& state)
{
    auto& proc = processor();
    for (auto _ : state)
    {
        auto e = std::make_unique<juce::GenericAudioProcessorEditor> (proc);
        e->setSize (1240, 780);
        benchmark::DoNotOptimize (e.get());
        proc.editorBeingDeleted (e.get());
        e.reset();
    }
}

// Arguments: page 0..4, light show off (0) or on (1).
void BM_PaintEditor (benchmark::State& state)
{
    OpenEditor open;
    auto& e = *open.editor;
    const bool light = state.range (1) != 0;
    processor().editIdea ([light] (bk::IdeaState& i) { i.lightShow = light; });
    e.tick();
    e.setPage ((int) state.range (0));
    e.pulse = 0.6f;
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        e.paintEntireComponent (g, true);
    }
    e.setPage (0);
}

void BM_PaintFillReference (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 1240, 780, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::navy, 0, 0, juce::Colours::black, 0, 780, false));
        g.fillAll();
    }
}

// Arguments: light show off (0) or on (1).
void BM_TimerTick (benchmark::State& state)
{
    OpenEditor open;
    auto& e = *open.editor;
    const bool light = state.range (0) != 0;
    processor().editIdea ([light] (bk::IdeaState& i) { i.lightShow = light; });
    for (auto _ : state)
    {
        processor().padHitMask.fetch_or (1u);
        e.tick();
    }
}

// The flare's coverage over the largest window's page area (its glow box,
// the page area grown by 60 px on every side), into storage already
// written once: the renderer's radial fill over a clear image (0) and the
// editor's own computation of the same coverage into its byte plane (1).
void BM_GlowCoverage (benchmark::State& state)
{
    const juce::Rectangle<int> area (0, 0, 1736 - 16, 1092 - 130);
    const auto box = area.expanded (60);
    const auto R = area.toFloat();
    const auto corner = R.getTopRight();
    const auto centre = corner - box.getPosition().toFloat();
    const auto edge = corner.translated (corner.getDistanceFrom (R.getCentre()), 0.0f) - box.getPosition().toFloat();
    juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    std::vector<std::uint8_t> plane ((size_t) box.getWidth() * (size_t) box.getHeight());
    for (auto _ : state)
    {
        if (state.range (0) == 0)
        {
            image.clear (image.getBounds());
            juce::Graphics g (image);
            g.setGradientFill (juce::ColourGradient (juce::Colours::white, centre, juce::Colours::transparentWhite, edge, true));
            g.fillAll();
        }
        else
        {
            bk::fillRadialCoverage (plane.data(), image.getWidth(), image.getHeight(), centre, edge, 0, image.getHeight());
            benchmark::DoNotOptimize (plane[5]);
        }
        benchmark::DoNotOptimize (image.getPixelAt (5, 5));
    }
}

using bk::test::DirtyAreas;

// One frame of the window: the editor's tick (as if a timer period passed),
// then the paint of what it asked to repaint, as the peer paints it.
void frame (BrakkonAudioProcessorEditor& e, DirtyAreas& dirty, juce::Image& screen)
{
    e.lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) BrakkonAudioProcessorEditor::timerIntervalMs;
    e.tick();
    if (dirty.areas.isEmpty())
        return;
    juce::Graphics g (screen);
    g.reduceClipRegion (dirty.areas);
    e.paintEntireComponent (g, true);
    dirty.areas.clear();
}

// A beat on the 16 pads: sixteenth notes at 120 BPM walk over the pads, the
// kick (pad 1) on every beat; the meters follow each hit and fall back. One
// iteration is one second of frames (30 ticks, each followed by the paint of
// what it repainted), so the thread CPU time of an iteration is the share of
// one core the window's drawing takes while the beat plays.
// Arguments: page (0 crate, 1 synth, 2 808, 3 mix page, 4 sample editor),
// light show off (0) or on (1).
void BM_BeatPlaying (benchmark::State& state)
{
    OpenEditor open;
    auto& e = *open.editor;
    auto& proc = processor();
    const bool light = state.range (1) != 0;
    proc.editIdea ([light] (bk::IdeaState& i) { i.lightShow = light; });
    bk::test::live (proc).engine.bpm = 120.0;
    e.setPage ((int) state.range (0));
    // Shown, as in a host's window: a hidden component asks for no repaint.
    e.setVisible (true);
    auto* dirty = new DirtyAreas (e);
    e.setCachedComponentImage (dirty);
    juce::Image screen (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    {
        juce::Graphics g (screen);
        e.paintEntireComponent (g, true);
    }

    int step = 0;
    double sinceHit = 0.0;
    double cpu = 0.0, frames = 0.0;
    for (auto _ : state)
    {
        const double before = bk::bench::threadCpuSeconds();
        for (int f = 0; f < 30; ++f)
        {
            // A sixteenth at 120 BPM is 125 ms: a hit every 3.75 frames.
            sinceHit += 1000.0 / 30.0;
            if (sinceHit >= 125.0)
            {
                sinceHit -= 125.0;
                juce::uint32 mask = 1u << (step % 16);
                if (step % 4 == 0)
                    mask |= 1u;
                proc.padHitMask.fetch_or (mask);
                ++step;
            }
            const float level = 0.7f * (float) std::exp (-sinceHit / 90.0);
            bk::test::live (proc).globalMix.masterPeak = level;
            for (int s = 0; s < 4; ++s)
                bk::test::live (proc).globalMix.sectionPeaks[(size_t) s] = s == 0 ? level : 0.0f;
            for (int c = 0; c < 16; ++c)
                bk::test::live (proc).engine.channelPeaks[(size_t) c] = c == (step + 15) % 16 ? level : 0.0f;
            frame (e, *dirty, screen);
        }
        cpu += bk::bench::threadCpuSeconds() - before;
        frames += 30.0;
    }
    state.counters["core_percent"] = frames > 0.0 ? 100.0 * cpu / (frames / 30.0) : 0.0;
    bk::test::live (proc).globalMix.masterPeak = 0.0f;
    for (auto& p : bk::test::live (proc).globalMix.sectionPeaks)
        p = 0.0f;
    for (auto& p : bk::test::live (proc).engine.channelPeaks)
        p = 0.0f;
    e.setCachedComponentImage (nullptr);
    e.setPage (0);
}

// Shows page 0..4 (5: the crate's MIXER tab) and paints the whole window,
// as a click on its button does; thread CPU milliseconds.
double showPage (BrakkonAudioProcessorEditor& e, int shown, juce::Image& screen)
{
    const double t0 = bk::bench::threadCpuSeconds();
    e.setPage (shown >= 5 ? 0 : shown);
    e.tabs.setCurrentTabIndex (shown == 5 ? 1 : 0);
    {
        juce::Graphics g (screen);
        e.paintEntireComponent (g, true);
    }
    return 1000.0 * (bk::bench::threadCpuSeconds() - t0);
}

// The image a new window's peer paints into (a shared-memory image on
// X11): zero pages the first paint writes for the first time. The heap would
// hand a bench's screen images back and forth already written, so the
// image's whole pages are given back to the system first.
juce::Image freshScreen (int width, int height)
{
    juce::Image screen (juce::Image::ARGB, width, height, true);
    const juce::Image::BitmapData d (screen, juce::Image::BitmapData::readWrite);
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto begin = ((std::uintptr_t) d.data + page - 1) / page * page;
    const auto end = ((std::uintptr_t) d.data + (std::uintptr_t) d.lineStride * (std::uintptr_t) height) / page * page;
    if (end > begin)
        madvise ((void*) begin, end - begin, MADV_DONTNEED);
    return screen;
}

// The whole window's first paint in a window just opened at a size, with
// no drawing kept from an earlier window (the shadows and sheens kept for
// the whole process are dropped first; the pixel memory the process keeps
// for reuse stays, as when a user opens the window again), on page `opened`
// (0..4, 5: the crate's MIXER tab) as the window opens on the page the user
// left; thread CPU milliseconds. The paint goes to a screen image made for
// the window, as a new window's peer makes its own: its memory is written
// for the first time by this paint. The window is left open in `open`.
// Between the making and the paint, the tasks that draw ahead of the first
// paint run for gapMs of thread CPU (their last one may end past it): the
// time the message thread is idle while the window system maps a new window
// (24-30 ms measured for the Standalone under Xvfb); 0 paints at once, as a
// host that paints in the same task would. `ahead` gets the longest of those
// tasks and their sum.
struct AheadTasks
{
    double longest = 0.0, total = 0.0;
};
double openAndPaint (OpenEditor& open, int opened, int width, int height, juce::Image& screen, double* openMs = nullptr,
                     double gapMs = 0.0, AheadTasks* ahead = nullptr, double* openWallMs = nullptr)
{
    bk::forgetKeptDrawings();
    screen = freshScreen (width, height);
    const int last = opened >= 5 ? 0 : opened;
    processor().editIdea ([last] (bk::IdeaState& i) { i.lastPage = last; });
    const double opening = bk::bench::threadCpuSeconds();
    const double openingWall = juce::Time::getMillisecondCounterHiRes();
    open.open();
    auto& e = *open.editor;
    e.setSize (width, height);
    e.tabs.setCurrentTabIndex (opened == 5 ? 1 : 0);
    if (openMs != nullptr)
        *openMs = 1000.0 * (bk::bench::threadCpuSeconds() - opening);
    if (openWallMs != nullptr)
        *openWallMs = juce::Time::getMillisecondCounterHiRes() - openingWall;
    AheadTasks tasks;
    for (bool more = gapMs > 0.0; more && tasks.total < gapMs;)
    {
        const double t = bk::bench::threadCpuSeconds();
        more = e.paintAhead (BrakkonAudioProcessorEditor::beforeBudgetMs);
        const double spent = 1000.0 * (bk::bench::threadCpuSeconds() - t);
        tasks.longest = juce::jmax (tasks.longest, spent);
        tasks.total += spent;
    }
    if (ahead != nullptr)
        *ahead = tasks;
    const double t0 = bk::bench::threadCpuSeconds();
    {
        juce::Graphics g (screen);
        e.paintEntireComponent (g, true);
    }
    return 1000.0 * (bk::bench::threadCpuSeconds() - t0);
}

// One kept picture drawn onto the screen at the largest window size, by the
// window's direct rows (bk::blit) against the renderer's own drawImageAt,
// the reference: the opaque background (RGB) over the whole window, and the
// largest part of the window (its page) as a picture with its clear parts
// (ARGB) over the background. The screen is written before, as the peer
// clears it before each paint, or fresh (a new window's first paint: its
// page faults are the same for both roads, and for the reference, one
// opaque fill).
// Arguments: 0 background, 1 page picture; 0 renderer, 1 direct rows, 2 the
// fill; 0 screen written, 1 fresh.
void BM_Blit (benchmark::State& state)
{
    const bool picture = state.range (0) != 0, fresh = state.range (2) != 0;
    const int road = (int) state.range (1);
    OpenEditor open;
    auto& e = *open.editor;
    e.setSize (BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight);
    juce::Image source;
    juce::Point<int> at;
    if (picture)
    {
        juce::Component* largest = nullptr;
        for (auto* c : e.getChildren())
            if (c->isVisible() && (largest == nullptr || c->getWidth() * c->getHeight() > largest->getWidth() * largest->getHeight()))
                largest = c;
        source = largest->createComponentSnapshot (largest->getLocalBounds());
        at = largest->getPosition();
    }
    else
    {
        source = e.createComponentSnapshot (e.getLocalBounds()).convertedToFormat (juce::Image::RGB);
    }
    juce::Image screen (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    for (auto _ : state)
    {
        if (fresh)
        {
            state.PauseTiming();
            screen = freshScreen (e.getWidth(), e.getHeight());
            state.ResumeTiming();
        }
        juce::Graphics g (screen);
        if (road == 1)
            bk::blit (g, source, at.x, at.y);
        else if (road == 0)
            g.drawImageAt (source, at.x, at.y);
        else
            g.fillAll (juce::Colours::black);
    }
    state.counters["megapixels_per_s"] = benchmark::Counter ((double) source.getWidth() * source.getHeight() * 1.0e-6,
                                                             benchmark::Counter::kIsIterationInvariantRate);
}

// The longest message-thread tasks of a page at the smallest and the
// largest window size, in thread CPU milliseconds, as a user meets them. A
// page's first show is measured in windows opened afresh at that size, with
// nothing kept from an earlier window:
//  - open_paint_ms: the first paint of a window that opens on the page (the
//    page the user left), the median of five windows, open_paint_ms_max the
//    longest, painted in the task after the window's making (no time
//    between them); screen_fill_ms, the reference, one opaque fill of a
//    fresh screen of the window's size;
//  - gap_paint_ms (and _max): the same where the message thread had the
//    idle time a new window's mapping leaves it (idleGapMs) for the tasks
//    that draw ahead of the first paint; drawn_before_paint_ms, where they
//    all ran (a longer gap), before_task_ms_max the longest of them and
//    before_ms their sum;
//  - first_show_now_ms: in a window that opened on another page (the synth
//    for the crate, else the crate), the page shown at once after the
//    window's first paint, before the timer's work ahead has begun;
//  - first_show_ms: the page shown after the work ahead is done;
//    ahead_slice_ms_max is the longest timer share it took, ahead_ms all of
//    it.
// Then the runs: show_ms_max is the longest later switch to the page (the
// switch and the whole window's paint that follows), tick_ms_max the longest
// tick.
// Arguments: page 0..4 (5: the crate's MIXER tab), size 0 smallest, 1 largest.
constexpr double idleGapMs = 24.0;

void BM_LongestTask (benchmark::State& state)
{
    const int shown = (int) state.range (0);
    const int before = shown == 0 ? 1 : 0;
    const bool largest = state.range (1) != 0;
    const int width = largest ? BrakkonAudioProcessorEditor::maxWidth : BrakkonAudioProcessorEditor::defaultWidth;
    const int height = largest ? BrakkonAudioProcessorEditor::maxHeight : BrakkonAudioProcessorEditor::defaultHeight;
    processor().editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    juce::Image screen (juce::Image::ARGB, width, height, true);

    double firstShowNow = 0.0, firstShow = 0.0, aheadSlice = 0.0, aheadTotal = 0.0;
    std::array<double, 5> openPaints {}, gapPaints {}, wholePaints {};
    AheadTasks beforeTasks;
    for (auto& openPaint : openPaints)
    {
        OpenEditor open (false);
        openPaint = openAndPaint (open, shown, width, height, screen);
    }
    for (auto& gapPaint : gapPaints)
    {
        OpenEditor open (false);
        gapPaint = openAndPaint (open, shown, width, height, screen, nullptr, idleGapMs);
    }
    for (auto& wholePaint : wholePaints)
    {
        OpenEditor open (false);
        AheadTasks tasks;
        wholePaint = openAndPaint (open, shown, width, height, screen, nullptr, 1.0e9, &tasks);
        beforeTasks.longest = juce::jmax (beforeTasks.longest, tasks.longest);
        beforeTasks.total = juce::jmax (beforeTasks.total, tasks.total);
    }
    for (auto* paints : { &openPaints, &gapPaints, &wholePaints })
        std::sort (paints->begin(), paints->end());
    // The reference: one opaque fill of a fresh screen of that size, the
    // least any window's first paint writes.
    double screenFill = 0.0;
    {
        auto fresh = freshScreen (width, height);
        const double t0 = bk::bench::threadCpuSeconds();
        juce::Graphics (fresh).fillAll (juce::Colours::black);
        screenFill = 1000.0 * (bk::bench::threadCpuSeconds() - t0);
    }
    for (const bool workAhead : { false, true })
    {
        OpenEditor open (false);
        openAndPaint (open, before, width, height, screen);
        auto& e = *open.editor;
        if (workAhead)
        {
            for (bool more = true; more;)
            {
                const double t0 = bk::bench::threadCpuSeconds();
                more = e.workAhead (BrakkonAudioProcessorEditor::aheadBudgetMs);
                const double spent = 1000.0 * (bk::bench::threadCpuSeconds() - t0);
                aheadSlice = juce::jmax (aheadSlice, spent);
                aheadTotal += spent;
            }
            firstShow = showPage (e, shown, screen);
        }
        else
        {
            firstShowNow = showPage (e, shown, screen);
        }
        e.tabs.setCurrentTabIndex (0);
        e.setPage (0);
    }

    OpenEditor open;
    auto& e = *open.editor;
    e.setSize (width, height);
    showPage (e, shown, screen);
    double longestShow = 0.0, longestTick = 0.0;
    for (auto _ : state)
    {
        showPage (e, before, screen);
        longestShow = juce::jmax (longestShow, showPage (e, shown, screen));
        const double t0 = bk::bench::threadCpuSeconds();
        e.tick();
        longestTick = juce::jmax (longestTick, 1000.0 * (bk::bench::threadCpuSeconds() - t0));
    }
    state.counters["open_paint_ms"] = openPaints[openPaints.size() / 2];
    state.counters["open_paint_ms_max"] = openPaints.back();
    state.counters["gap_paint_ms"] = gapPaints[gapPaints.size() / 2];
    state.counters["gap_paint_ms_max"] = gapPaints.back();
    state.counters["drawn_before_paint_ms"] = wholePaints[wholePaints.size() / 2];
    state.counters["before_task_ms_max"] = beforeTasks.longest;
    state.counters["before_ms"] = beforeTasks.total;
    state.counters["screen_fill_ms"] = screenFill;
    state.counters["first_show_now_ms"] = firstShowNow;
    state.counters["first_show_ms"] = firstShow;
    state.counters["ahead_slice_ms_max"] = aheadSlice;
    state.counters["ahead_ms"] = aheadTotal;
    state.counters["show_ms_max"] = longestShow;
    state.counters["tick_ms_max"] = longestTick;
    e.tabs.setCurrentTabIndex (0);
    e.setSize (BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight);
    e.setPage (0);
}
} // namespace

BENCHMARK (BM_OpenEditor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpenGenericEditorReference)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintEditor)
    ->Unit (benchmark::kMillisecond)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1 } });
BENCHMARK (BM_PaintFillReference)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GlowCoverage)->Unit (benchmark::kMillisecond)->Arg (0)->Arg (1);
BENCHMARK (BM_TimerTick)->Unit (benchmark::kMicrosecond)->Arg (0)->Arg (1);
BENCHMARK (BM_BeatPlaying)->Unit (benchmark::kMillisecond)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1 } });
// The first window a process opens, on page 0..4 (5: the crate's MIXER tab)
// at the smallest (0) or largest (1) size: its first paint also loads the
// typefaces and glyphs, decodes the images and makes the heap the process
// will reuse. Meaningful only as the process's first window: run one row
// per process (--benchmark_filter=BM_ProcessFirstWindow/2/1/0/). The third
// argument: the first paint in the task after the making (0), or after the
// idle time a new window's mapping leaves the message thread, in which the
// tasks that draw ahead of the first paint run (1).
void BM_ProcessFirstWindow (benchmark::State& state)
{
    if (windowOpened)
    {
        state.SkipWithError ("not the process's first window: run one row per process");
        return;
    }
    const int shown = (int) state.range (0);
    const bool largest = state.range (1) != 0;
    juce::Image screen;
    const double gap = state.range (2) != 0 ? idleGapMs : 0.0;
    double firstPaint = 0.0, opening = 0.0, openingWall = 0.0;
    AheadTasks ahead;
    for (auto _ : state)
    {
        OpenEditor open (false);
        firstPaint = openAndPaint (open, shown, largest ? BrakkonAudioProcessorEditor::maxWidth : BrakkonAudioProcessorEditor::defaultWidth,
                                   largest ? BrakkonAudioProcessorEditor::maxHeight : BrakkonAudioProcessorEditor::defaultHeight, screen,
                                   &opening, gap, &ahead, &openingWall);
    }
    // The window's making (its constructor and the host's size) and its
    // first paint: two tasks of the message thread, with the tasks drawing
    // ahead between them.
    state.counters["open_ms"] = opening;
    // The same by the clock: the making also waits for what is left of the
    // fonts' listing, which the instrument began when it was made (here just
    // before; a host usually makes the window much later).
    state.counters["open_wall_ms"] = openingWall;
    state.counters["first_paint_ms"] = firstPaint;
    state.counters["before_task_ms_max"] = ahead.longest;
    state.counters["before_ms"] = ahead.total;
}

BENCHMARK (BM_Blit)->Unit (benchmark::kMillisecond)->ArgsProduct ({ { 0, 1 }, { 0, 1, 2 }, { 0, 1 } });
BENCHMARK (BM_ProcessFirstWindow)->Iterations (1)->ArgsProduct ({ { 0, 5, 1, 2, 3, 4 }, { 0, 1 }, { 0, 1 } });
BENCHMARK (BM_LongestTask)->Unit (benchmark::kMillisecond)->ArgsProduct ({ { 0, 5, 1, 2, 3, 4 }, { 0, 1 } });

int main (int argc, char** argv)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        // The processor reads the user's folder when it is built: the private
        // home must be in place first, so it is made inside the run.
        struct Runner
        {
            static int run (int c, char** v, const juce::File& h)
            {
                return bk::bench::runWithPrivateHome (c, v, h);
            }
        };
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        home.getChildFile (".config").createDirectory();
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        // Made as a host makes it (the fonts' listing starts on its thread),
        // its window at once after: the listing's wait falls on the window.
        std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
        auto& proc = dynamic_cast<BrakkonAudioProcessor&> (*made);
        // A user past the first-run card: the card would cover every page.
        proc.library->setOnboarded (true);
        theProcessor = &proc;
        result = Runner::run (argc, argv, home);
        theProcessor = nullptr;
    }
    home.deleteRecursively();
    return result;
}
