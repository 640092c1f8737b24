// The editor's cost. On the message thread: opening it, painting it whole
// with each page in front (light show on and off), one tick of its 33 ms
// timer. In a window on the desktop (its peer and JUCE's repaint manager,
// the pixels sent to the X server, whose CPU time counts): a beat playing
// on the pads, rendered by a host's audio thread, on every page at the
// smallest and largest size, light show on and off; a new window's first
// paint and the page switches. References in the same program: JUCE's
// generic editor opened on the same processor, a plain JUCE fill of a
// window-sized image, a plain JUCE window repainting the same areas, and a
// plain JUCE window's first paint.
// Run under a display (xvfb-run -a -s "-screen 0 1920x1200x24").
#include "BenchMain.h"
#include "RealWindow.h"

#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/EditorInternals.h"
#include "look/Blit.h"
#include "look/Gradients.h"
#include "look/Look.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    auto in = bk::test::internals (e);
    const bool light = state.range (1) != 0;
    processor().editIdea ([light] (bk::IdeaState& i) { i.lightShow = light; });
    in.tick();
    in.setPage ((int) state.range (0));
    in.pulse = 0.6f;
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        e.paintEntireComponent (g, true);
    }
    in.setPage (0);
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
    auto in = bk::test::internals (e);
    const bool light = state.range (0) != 0;
    processor().editIdea ([light] (bk::IdeaState& i) { i.lightShow = light; });
    for (auto _ : state)
    {
        processor().readouts().padHits.fetch_or (1u);
        in.tick();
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

// ---------------------------------------------------------------------------
// The window on the desktop. The benchmarks below show the editor in a real
// top-level window (bk::bench::HostWindow: its peer, JUCE's repaint manager,
// the pixels sent to the X server) and run the message loop as a host does.
// Run them under an X server whose screen holds the largest window, e.g.
//   xvfb-run -a -s "-screen 0 1920x1200x24" bk_bench_editor --benchmark_filter=Window
// Xvfb draws in software: the worst case.
// ---------------------------------------------------------------------------
using bk::bench::HostWindow;
using bk::bench::PaintWatch;
using bk::bench::Spread;
using bk::bench::Task;
using bk::bench::TaskStart;

int windowWidth (bool largest)
{
    return largest ? BrakkonAudioProcessorEditor::maxWidth : BrakkonAudioProcessorEditor::defaultWidth;
}
int windowHeight (bool largest)
{
    return largest ? BrakkonAudioProcessorEditor::maxHeight : BrakkonAudioProcessorEditor::defaultHeight;
}

using bk::bench::loadAverage;

// How long each measured span lasts (BK_BENCH_SPAN_MS, default 4000).
double spanMs()
{
    const char* v = std::getenv ("BK_BENCH_SPAN_MS");
    return v != nullptr && std::atof (v) > 0.0 ? std::atof (v) : 4000.0;
}

void putSpread (benchmark::State& state, const std::string& name, const std::vector<double>& values)
{
    const auto s = bk::bench::spreadOf (values);
    state.counters[name + "_min"] = s.min;
    state.counters[name] = s.median;
    state.counters[name + "_max"] = s.max;
}

// A short drum hit: a falling sine over a click of noise, 0.3 s.
juce::File writeHit (const juce::File& dir)
{
    const auto file = dir.getChildFile ("bench-hit.wav");
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> audio (2, (int) (0.3 * rate));
    juce::Random random (7);
    double phase = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        phase += juce::MathConstants<double>::twoPi * (60.0 + 120.0 * std::exp (-t * 30.0)) / rate;
        const float v = (float) (0.8 * std::exp (-t * 12.0) * std::sin (phase) + 0.2 * std::exp (-t * 80.0) * (random.nextFloat() * 2.0f - 1.0f));
        audio.setSample (0, i, v);
        audio.setSample (1, i, v);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// The beat's kit, once: the hit on layer 0 of the 16 pads of bank 0, the
// notes of MIDI channel 1 playing the pads whatever page is shown (MULTI
// mode), the processor prepared as a host prepares it.
constexpr double beatRate = 48000.0;
constexpr int beatBlock = 512;
void prepareBeat()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    auto& proc = processor();
    const auto hit = writeHit (juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    for (int p = 0; p < 16; ++p)
        proc.assignSample (0, p, 0, hit.getFullPathName(), "Hit " + juce::String (p + 1));
    proc.editIdea ([] (bk::IdeaState& i) { i.midiMode = bk::IdeaState::midiModeMulti; });
    proc.prepareToPlay (beatRate, beatBlock);
}

// The host's audio thread: renders the processor block by block at the audio
// rate (48 kHz, 512 samples), with sixteenth notes at 120 BPM walking over
// the 16 pads and the kick (pad 1) on every beat. Its CPU time is the
// sound's, not the window's: the figures take it out.
class BeatFeeder final : public juce::Thread
{
public:
    // Without `playing`, the host's transport is stopped: the audio thread
    // still renders every block, with no notes (the window at rest).
    BeatFeeder (BrakkonAudioProcessor& p, bool beat) : juce::Thread ("bench audio"), proc (p), playing (beat) {}
    ~BeatFeeder() override { stopThread (4000); }
    double cpuSeconds() const { return 1.0e-9 * (double) cpuNs.load(); }

    void run() override
    {
        constexpr juce::int64 sixteenth = (juce::int64) (beatRate * 60.0 / 120.0 / 4.0);
        const int channels = juce::jmax (2, proc.getTotalNumInputChannels(), proc.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, beatBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        juce::int64 sample = 0, step = 0;
        std::array<int, 2> sounding { -1, -1 };
        double due = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            midi.clear();
            for (; playing && step * sixteenth < sample + beatBlock; ++step)
            {
                const int at = (int) std::max<juce::int64> (0, step * sixteenth - sample);
                for (auto& n : sounding)
                    if (n >= 0)
                        midi.addEvent (juce::MidiMessage::noteOff (1, n), at);
                const int pad = (int) (step % 16);
                sounding = { 36 + pad, step % 4 == 0 && pad != 0 ? 36 : -1 };
                for (auto n : sounding)
                    if (n >= 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 110), at);
            }
            buffer.clear();
            {
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                proc.processBlock (buffer, midi);
            }
            sample += beatBlock;
            cpuNs.store ((juce::int64) (1.0e9 * bk::bench::threadCpuSeconds()));
            due += 1000.0 * beatBlock / beatRate;
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (due - now >= 1.0)
                wait ((int) (due - now));
            else if (now - due > 200.0)
                due = now;
        }
    }

private:
    BrakkonAudioProcessor& proc;
    const bool playing;
    std::atomic<juce::int64> cpuNs { 0 };
};

// The reference: a plain JUCE component, opaque, in the same kind of window
// at the same size, asking for the same areas to be repainted at the same
// times as the editor did (replayed from a recording, looped), each paint
// one fill of its clip in a colour that changes every frame. What the peer,
// the repaint manager and the X server cost for those areas, with the
// least drawing.
class PlainPicture final : public juce::Component, private juce::Timer
{
public:
    PlainPicture (std::vector<PaintWatch::Area> recorded, double lengthMs) : areas (std::move (recorded)), length (lengthMs)
    {
        setOpaque (true);
    }
    void start()
    {
        begin = juce::Time::getMillisecondCounterHiRes();
        next = 0;
        loops = 0;
        startTimer (BrakkonAudioProcessorEditor::timerIntervalMs);
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (frame++ % 2 == 0 ? juce::Colour (0xff101830) : juce::Colour (0xff141c36));
    }

private:
    void timerCallback() override
    {
        if (areas.empty() || length <= 0.0)
            return;
        const double now = juce::Time::getMillisecondCounterHiRes() - begin;
        while (loops * length + areas[next].ms <= now)
        {
            repaint (areas[next].area);
            if (++next == areas.size())
            {
                next = 0;
                ++loops;
            }
        }
    }
    std::vector<PaintWatch::Area> areas;
    double length = 0.0, begin = 0.0;
    size_t next = 0;
    int loops = 0, frame = 0;
};

// A beat on the 16 pads in the window on the desktop: the host's audio
// thread (BeatFeeder) renders the processor, which reports the hits and the
// levels as it plays; the window shows them through its own timer, paints
// through its peer, and the X server puts the pixels on its screen. Spans of
// spanMs() each (one an iteration) measure:
//  - window_pct: this process's CPU time less the audio thread's, per
//    second: the window (message thread, the peer) and everything else the
//    process runs meanwhile;
//  - x_pct: the X server's CPU time per second;
//  - total_pct: the two together, the window's cost on the machine;
//  - audio_pct: the audio thread (taken out above);
//  - paints_per_s and mpix_per_s: paints of the window and the pixels it
//    asked to repaint per second; peer_frames_per_s: the peer's frame
//    callbacks per second, which wake the message thread whether anything
//    paints or not (the floor under every figure, the plain window's too).
// Then the reference (plain_*): a plain window of the same size repainting
// the same areas at the same times (PlainPicture), and the ratio of the
// medians. load1: the machine's load when the row began.
// Arguments: page 0..4 (5: the crate's MIXER tab), light show off (0) or on
// (1), size 0 smallest or 1 largest, the beat playing (1) or the window at
// rest (0: the audio thread renders silent blocks, no notes).
void BM_BeatPlaying (benchmark::State& state)
{
    const int shown = (int) state.range (0);
    const bool light = state.range (1) != 0, largest = state.range (2) != 0, playing = state.range (3) != 0;
    const int xPid = bk::bench::findXServer();
    if (xPid < 0)
    {
        state.SkipWithError ("no X server found for $DISPLAY: run under xvfb-run");
        return;
    }
    state.counters["load1"] = loadAverage();
    prepareBeat();
    auto& proc = processor();
    proc.editIdea ([light] (bk::IdeaState& i) { i.lightShow = light; });

    std::vector<double> windowPct, xPct, totalPct, audioPct, paintsPerS, mpixPerS, framesPerS;
    std::vector<PaintWatch::Area> recorded;
    {
        OpenEditor open;
        auto& e = *open.editor;
        auto in = bk::test::internals (e);
        in.setPage (shown >= 5 ? 0 : shown);
        in.tabs.setCurrentTabIndex (shown == 5 ? 1 : 0);
        HostWindow window (e, windowWidth (largest), windowHeight (largest));
        auto& watch = *window.watch;
        // The first paint and the work ahead done, then the beat under way.
        bk::bench::runLoopUntil ([&] { return watch.paints > 0 && in.workAheadDone(); }, 20000.0);
        BeatFeeder feeder (proc, playing);
        feeder.startThread (juce::Thread::Priority::highest);
        bk::bench::runLoopFor (1500.0);

        bool first = true;
        for (auto _ : state)
        {
            watch.record (true);
            const int paints0 = watch.paints, frames0 = watch.frames;
            const bk::bench::UsageSpan span (xPid, [&feeder] { return feeder.cpuSeconds(); });
            bk::bench::runLoopFor (spanMs());
            const auto u = span.stop();
            watch.record (false);
            windowPct.push_back (u.windowPercent());
            xPct.push_back (u.xPercent());
            totalPct.push_back (u.totalPercent());
            audioPct.push_back (u.excludedPercent());
            paintsPerS.push_back ((watch.paints - paints0) / u.wallSeconds);
            framesPerS.push_back ((watch.frames - frames0) / u.wallSeconds);
            double pixels = 0.0;
            for (const auto& a : watch.areas)
                pixels += (double) a.area.getWidth() * a.area.getHeight();
            mpixPerS.push_back (1.0e-6 * pixels / u.wallSeconds);
            if (first)
                recorded = watch.areas;
            first = false;
        }
        feeder.stopThread (4000);
    }
    // With BK_BENCH_AREAS set to a file, the areas the first span asked to
    // repaint are added to it, one line each: the row's arguments, the time
    // (ms from the span's start) and the area.
    if (const char* areasFile = std::getenv ("BK_BENCH_AREAS"))
    {
        juce::String lines;
        for (const auto& a : recorded)
            lines << shown << " " << (int) light << " " << (int) largest << " " << (int) playing << " " << juce::String (a.ms, 1) << " "
                  << a.area.getX() << " " << a.area.getY() << " " << a.area.getWidth() << " " << a.area.getHeight() << "\n";
        juce::File (areasFile).appendText (lines);
    }
    putSpread (state, "window_pct", windowPct);
    putSpread (state, "x_pct", xPct);
    putSpread (state, "total_pct", totalPct);
    state.counters["audio_pct"] = bk::bench::spreadOf (audioPct).median;
    state.counters["paints_per_s"] = bk::bench::spreadOf (paintsPerS).median;
    state.counters["mpix_per_s"] = bk::bench::spreadOf (mpixPerS).median;
    state.counters["peer_frames_per_s"] = bk::bench::spreadOf (framesPerS).median;

    // The reference, measured in spans of the same length.
    std::vector<double> plainPct;
    {
        PlainPicture plain (recorded, spanMs());
        HostWindow window (plain, windowWidth (largest), windowHeight (largest));
        bk::bench::runLoopUntil ([&] { return window.watch->paints > 0; }, 5000.0);
        bk::bench::runLoopFor (300.0);
        plain.start();
        for (size_t i = 0; i < totalPct.size(); ++i)
        {
            const bk::bench::UsageSpan span (xPid, {});
            bk::bench::runLoopFor (spanMs());
            plainPct.push_back (span.stop().totalPercent());
        }
    }
    putSpread (state, "plain_total_pct", plainPct);
    const double plainMedian = bk::bench::spreadOf (plainPct).median;
    state.counters["vs_plain"] = plainMedian > 0.0 ? bk::bench::spreadOf (totalPct).median / plainMedian : 0.0;
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
}

// A new window opened on the desktop at a size on page `opened` (0..4, 5:
// the crate's MIXER tab), as a host opens it after the user closed it, with
// nothing kept from an earlier window; the window is left open in `open` and
// `window`.
struct NewWindow
{
    // The longest task among the paints until the window was painted whole,
    // and all of those paints' tasks.
    Task making, paintTask, paint, wholeTask, paintTasks;
    // The longest task of the message thread between the making and the
    // first paint (drawing ahead while the window is mapped).
    Task before;
    double paintedWallMs = 0.0;
    // The longest task of the window's drawing ahead of its first paint, by
    // the clock (the loop may run it in one dispatch with the paint).
    double aheadTaskWallMs = 0.0;
};
NewWindow openWindow (OpenEditor& open, std::unique_ptr<HostWindow>& window, int opened, bool largest)
{
    bk::forgetKeptDrawings();
    const int last = opened >= 5 ? 0 : opened;
    processor().editIdea ([last] (bk::IdeaState& i) { i.lastPage = last; });
    NewWindow w;
    const auto start = TaskStart::now();
    open.open();
    auto& e = *open.editor;
    auto in = bk::test::internals (e);
    in.tabs.setCurrentTabIndex (opened == 5 ? 1 : 0);
    window = std::make_unique<HostWindow> (e, windowWidth (largest), windowHeight (largest));
    w.making = bk::bench::taskSince (start);
    auto& watch = *window->watch;
    auto message = TaskStart::now();
    bk::bench::runLoopUntil (
        [&]
        {
            watch.endTask();
            if (watch.paints == 0)
            {
                const auto t = bk::bench::taskSince (message);
                w.before.cpuMs = juce::jmax (w.before.cpuMs, t.cpuMs);
                w.before.wallMs = juce::jmax (w.before.wallMs, t.wallMs);
            }
            message = TaskStart::now();
            return watch.covered (e.getLocalBounds());
        },
        10000.0);
    w.paintedWallMs = juce::Time::getMillisecondCounterHiRes() - start.wall;
    w.paintTask = watch.longestPaintTask;
    w.paint = watch.longestPaint;
    w.wholeTask = watch.longestWholeTask;
    w.paintTasks = watch.paintTasks;
    w.aheadTaskWallMs = in.longestPaintAheadTaskMs();
    return w;
}

// A plain opaque JUCE component, one fill, in a new window at a size: the
// longest task of its peer's repaints until it is painted whole (to the end
// of the message that held it) and its paint alone. The reference for a new
// window's first paint.
struct PlainFirstPaint
{
    Task wholeTask, paint;
};
PlainFirstPaint plainFirstPaint (bool largest)
{
    struct Fill final : juce::Component
    {
        Fill() { setOpaque (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff101830)); }
    } fill;
    HostWindow window (fill, windowWidth (largest), windowHeight (largest));
    bk::bench::runLoopUntil (
        [&]
        {
            window.watch->endTask();
            return window.watch->covered (fill.getLocalBounds());
        },
        10000.0);
    return { window.watch->longestWholeTask, window.watch->longestPaint };
}

// A page switch as a click on its button makes it: the click's task (the
// switch) and the repaint's task that follows (the peer's repaint with the
// paint), and by the clock from the click to the end of that paint.
struct Switch
{
    Task click, paintTask, paint, wholeTask;
    double wallMs = 0.0;
};
Switch switchTo (BrakkonAudioProcessorEditor& e, PaintWatch& watch, int shown)
{
    auto in = bk::test::internals (e);
    Switch s;
    watch.startCovering();
    const double posted = juce::Time::getMillisecondCounterHiRes();
    bool clicked = false;
    juce::MessageManager::callAsync ([&]
    {
        const auto start = TaskStart::now();
        in.setPage (shown >= 5 ? 0 : shown);
        in.tabs.setCurrentTabIndex (shown == 5 ? 1 : 0);
        s.click = bk::bench::taskSince (start);
        clicked = true;
    });
    // Until the page area is painted (the paints' longest task).
    bk::bench::runLoopUntil (
        [&]
        {
            watch.endTask();
            return clicked && watch.covered (in.pageArea);
        },
        10000.0);
    s.paintTask = watch.longestPaintTask;
    s.paint = watch.longestPaint;
    s.wholeTask = watch.longestWholeTask;
    s.wallMs = juce::Time::getMillisecondCounterHiRes() - posted;
    return s;
}

// The longest tasks of the message thread as a user meets them in the window
// on the desktop, on page 0..4 (5: the crate's MIXER tab), light show on:
//  - a new window's first paint, five windows each opened afresh on the page
//    (the page the user left) with nothing kept from an earlier window:
//    open_ms the window's making (constructor, the host's size, the window
//    put on the desktop), ahead_task_wall_ms the longest task of its drawing
//    ahead of the first paint by the clock (the loop may dispatch it with
//    the paint, in one go), first_paint_ms the longest task of the peer's
//    repaints until the whole window is painted (each: its image made and
//    cleared, the window painted, the pixels handed to the X server and
//    flushed, to the end of the message that held it), first_paint_own_ms
//    the longest paint of the window alone (the task less the peer's
//    share), first_paint_wall_ms the task by the clock, first_paints_ms all
//    of those paints' tasks (to the paint's end), painted_wall_ms from the
//    making's start to the end of the last; plain_first_paint_ms (and
//    _own_ms), the reference: the same for a plain opaque JUCE component of
//    the same size, one fill;
//  - page switches (a click on the page's button from the crate, or from
//    the synth for the crate): the click's task and the longest repaint's
//    task (as above) until the page area is painted, switch_ms the two
//    together (CPU), switch_wall_ms from the click to the end of that task by
//    the clock. first_switch_ms: the first switch in a window just painted,
//    before its work ahead; switch_ms after it, at once after another
//    switch; rested_switch_ms after the window rested 3.2 s (JUCE's repaint
//    manager lets its image go after 3 s unused, unless the window keeps
//    it), rested_switch_own_ms its click and paint without the peer's share.
// Arguments: page, size 0 smallest or 1 largest.
void BM_LongestTask (benchmark::State& state)
{
    const int shown = (int) state.range (0);
    const int before = shown == 0 ? 1 : 0;
    const bool largest = state.range (1) != 0;
    state.counters["load1"] = loadAverage();
    processor().editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });

    std::vector<double> making, beforePaint, paintTask, paintOwn, paintWall, paintSum, painted, firstSwitch, quick, quickWall, rested, restedOwn, restedWall,
        clickMax;
    for (int i = 0; i < 5; ++i)
    {
        OpenEditor open (false);
        std::unique_ptr<HostWindow> window;
        const auto w = openWindow (open, window, shown, largest);
        making.push_back (w.making.cpuMs);
        beforePaint.push_back (w.aheadTaskWallMs);
        paintTask.push_back (w.wholeTask.cpuMs);
        paintOwn.push_back (w.paint.cpuMs);
        paintWall.push_back (w.wholeTask.wallMs);
        paintSum.push_back (w.paintTasks.cpuMs);
        painted.push_back (w.paintedWallMs);
        window.reset();
    }
    std::vector<double> plainPaint, plainOwn;
    for (int i = 0; i < 5; ++i)
    {
        const auto plain = plainFirstPaint (largest);
        plainPaint.push_back (plain.wholeTask.cpuMs);
        plainOwn.push_back (plain.paint.cpuMs);
    }
    for (auto _ : state)
    {
        for (int i = 0; i < 3; ++i)
        {
            OpenEditor open (false);
            std::unique_ptr<HostWindow> window;
            openWindow (open, window, before, largest);
            auto& e = *open.editor;
            auto in = bk::test::internals (e);
            auto& watch = *window->watch;
            // At once after the first paint: the page may not be made yet.
            const auto first = switchTo (e, watch, shown);
            firstSwitch.push_back (first.click.cpuMs + first.wholeTask.cpuMs);
            clickMax.push_back (juce::jmax (first.click.cpuMs, first.wholeTask.cpuMs));
            bk::bench::runLoopUntil ([&] { return in.workAheadDone(); }, 20000.0);
            switchTo (e, watch, before);
            bk::bench::runLoopFor (200.0);
            const auto s = switchTo (e, watch, shown);
            quick.push_back (s.click.cpuMs + s.wholeTask.cpuMs);
            quickWall.push_back (s.wallMs);
            switchTo (e, watch, before);
            bk::bench::runLoopFor (3200.0);
            const auto r = switchTo (e, watch, shown);
            rested.push_back (r.click.cpuMs + r.wholeTask.cpuMs);
            restedOwn.push_back (r.click.cpuMs + r.paint.cpuMs);
            restedWall.push_back (r.wallMs);
            for (const auto& t : { s, r })
                clickMax.push_back (juce::jmax (t.click.cpuMs, t.wholeTask.cpuMs));
            window.reset();
        }
    }
    putSpread (state, "open_ms", making);
    putSpread (state, "ahead_task_wall_ms", beforePaint);
    putSpread (state, "first_paint_ms", paintTask);
    putSpread (state, "first_paint_own_ms", paintOwn);
    putSpread (state, "first_paint_wall_ms", paintWall);
    putSpread (state, "first_paints_ms", paintSum);
    putSpread (state, "painted_wall_ms", painted);
    putSpread (state, "plain_first_paint_ms", plainPaint);
    putSpread (state, "plain_first_paint_own_ms", plainOwn);
    putSpread (state, "first_switch_ms", firstSwitch);
    putSpread (state, "switch_ms", quick);
    putSpread (state, "switch_wall_ms", quickWall);
    putSpread (state, "rested_switch_ms", rested);
    putSpread (state, "rested_switch_own_ms", restedOwn);
    putSpread (state, "rested_switch_wall_ms", restedWall);
    state.counters["longest_switch_task_ms"] = bk::bench::spreadOf (clickMax).max;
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
// The first window a process opens, on page 0..4 (5: the crate's MIXER tab)
// at the smallest (0) or largest (1) size, on the desktop as a host opens
// it (see openWindow): its first paint also loads the typefaces and glyphs,
// decodes the images and makes the heap the process will reuse, and the
// message loop runs between the window's making and its first paint as the
// window system maps it. Meaningful only as the process's first window: run
// one row per process (--benchmark_filter=BM_ProcessFirstWindow/2/1/).
// open_ms: the window's making (constructor, the host's size, the window
// put on the desktop); first_paint_ms: the longest task of the peer's
// repaints until the window is painted whole, to the end of its message
// (the peer's image made and cleared, the paint, the pixels handed to the X
// server), first_paint_own_ms the paint alone, first_paint_wall_ms the task
// by the clock; painted_wall_ms from the making's start to the end of the
// last paint; before_task_ms_max the longest task of the message thread
// between the making and the first paint (0 when the loop dispatched them
// in one go with the paint), ahead_task_wall_ms the longest task of the
// window's drawing ahead of the first paint by the clock. The reference in the same
// process, after: plain_first_paint_ms (and _own_ms), a plain JUCE window
// of the same size, one fill (the process's second window: its X
// connection made).
void BM_ProcessFirstWindow (benchmark::State& state)
{
    if (windowOpened)
    {
        state.SkipWithError ("not the process's first window: run one row per process");
        return;
    }
    const int shown = (int) state.range (0);
    const bool largest = state.range (1) != 0;
    state.counters["load1"] = loadAverage();
    NewWindow w;
    for (auto _ : state)
    {
        OpenEditor open (false);
        std::unique_ptr<HostWindow> window;
        w = openWindow (open, window, shown, largest);
        window.reset();
    }
    const auto plain = plainFirstPaint (largest);
    state.counters["open_ms"] = w.making.cpuMs;
    state.counters["open_wall_ms"] = w.making.wallMs;
    state.counters["first_paint_ms"] = w.wholeTask.cpuMs;
    state.counters["first_paint_own_ms"] = w.paint.cpuMs;
    state.counters["first_paint_wall_ms"] = w.wholeTask.wallMs;
    state.counters["painted_wall_ms"] = w.paintedWallMs;
    state.counters["before_task_ms_max"] = w.before.cpuMs;
    state.counters["ahead_task_wall_ms"] = w.aheadTaskWallMs;
    state.counters["plain_first_paint_ms"] = plain.wholeTask.cpuMs;
    state.counters["plain_first_paint_own_ms"] = plain.paint.cpuMs;
}

BENCHMARK (BM_Blit)->Unit (benchmark::kMillisecond)->ArgsProduct ({ { 0, 1 }, { 0, 1, 2 }, { 0, 1 } });
BENCHMARK (BM_ProcessFirstWindow)->Iterations (1)->ArgsProduct ({ { 0, 5, 1, 2, 3, 4 }, { 0, 1 } });
// Pictures of the window, and what repainting only the glow's box leaves
// different. Every page (5: the crate's MIXER tab) at both sizes with the
// light show off, at rest, and on at two steps of a beat, is painted whole,
// then again after a glow step repainted only the glow's box (as the peer
// repaints it), then whole at that step: the counters give the pixels where
// the box-only repaint differs from the whole paint (step_diff_pixels, over
// all pictures), the largest difference of a colour channel among them
// (step_diff_max, 0..255) and the pictures with any difference
// (step_diff_pictures). With BK_SNAPSHOT_DIR set, the pictures are also
// written there as PNG files, for comparing two builds pixel for pixel.
void BM_Snapshots (benchmark::State& state)
{
    const char* dir = std::getenv ("BK_SNAPSHOT_DIR");
    const juce::File folder (dir != nullptr ? juce::File (dir) : juce::File());
    if (dir != nullptr)
        folder.createDirectory();
    double diffPixels = 0.0, diffMax = 0.0, diffPictures = 0.0, pictures = 0.0;
    for (auto _ : state)
    {
        OpenEditor open;
        auto& e = *open.editor;
        auto in = bk::test::internals (e);
        e.setVisible (true);
        for (const bool largest : { false, true })
        {
            e.setSize (windowWidth (largest), windowHeight (largest));
            // The work ahead done, as in a window at rest: the glow's and
            // the flare's coverage made, which the glow's step area uses.
            for (int slices = 0; in.workAhead (0.0) && slices < 100000; ++slices)
            {
            }
            for (int shown = 0; shown < 6; ++shown)
            {
                struct Look
                {
                    const char* name;
                    bool light;
                    float pulse, hue, nextPulse, nextHue;
                };
                for (const auto& look : { Look { "off", false, 0.0f, 0.75f, 0.0f, 0.75f }, Look { "rest", true, 0.0f, 0.75f, 0.0f, 0.75f },
                                          Look { "beat", true, 0.9f, 0.3f, 0.55f, 0.41f }, Look { "fade", true, 0.5f, 0.3f, 0.375f, 0.3f } })
                {
                    processor().editIdea ([&look] (bk::IdeaState& i) { i.lightShow = look.light; });
                    in.refreshIdeaView();
                    in.setPage (shown >= 5 ? 0 : shown);
                    in.tabs.setCurrentTabIndex (shown == 5 ? 1 : 0);
                    in.pulse = look.pulse;
                    in.hue = look.hue;
                    juce::Image screen (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
                    {
                        juce::Graphics g (screen);
                        e.paintEntireComponent (g, true);
                    }
                    const auto name = juce::String (shown) + "-" + (largest ? "large" : "small") + "-" + look.name;
                    const auto write = [&folder, dir] (const juce::Image& image, const juce::String& file)
                    {
                        if (dir == nullptr)
                            return;
                        auto out = folder.getChildFile (file + ".png");
                        out.deleteFile();
                        juce::FileOutputStream stream (out);
                        juce::PNGImageFormat().writeImageToStream (image.convertedToFormat (juce::Image::RGB), stream);
                    };
                    write (screen, name);
                    // The next step, painted only where the window repaints
                    // a glow's step: its box less what lies opaque over it.
                    const auto stepArea = in.glowRepaintArea();
                    in.pulse = look.nextPulse;
                    in.hue = look.nextHue;
                    {
                        juce::Graphics g (screen);
                        g.reduceClipRegion (stepArea);
                        e.paintEntireComponent (g, true);
                    }
                    write (screen, name + "-step");
                    // The same step painted whole, against the box-only repaint.
                    juce::Image whole (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
                    {
                        juce::Graphics g (whole);
                        e.paintEntireComponent (g, true);
                    }
                    const juce::Image::BitmapData a (screen, juce::Image::BitmapData::readOnly);
                    const juce::Image::BitmapData b (whole, juce::Image::BitmapData::readOnly);
                    int differing = 0;
                    for (int y = 0; y < a.height; ++y)
                        for (int x = 0; x < a.width; ++x)
                        {
                            const auto pa = a.getPixelColour (x, y), pb = b.getPixelColour (x, y);
                            const int d = juce::jmax (std::abs ((int) pa.getRed() - (int) pb.getRed()), std::abs ((int) pa.getGreen() - (int) pb.getGreen()),
                                                      std::abs ((int) pa.getBlue() - (int) pb.getBlue()));
                            if (d > 0)
                            {
                                ++differing;
                                diffMax = juce::jmax (diffMax, (double) d);
                            }
                        }
                    diffPixels += differing;
                    diffPictures += differing > 0 ? 1.0 : 0.0;
                    pictures += 1.0;
                }
            }
        }
        in.setPage (0);
        in.tabs.setCurrentTabIndex (0);
        e.setSize (BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight);
    }
    state.counters["step_diff_pixels"] = diffPixels;
    state.counters["step_diff_max"] = diffMax;
    state.counters["step_diff_pictures"] = diffPictures;
    state.counters["pictures"] = pictures;
}

// The window on the desktop: one process may run them all; the first row
// of a process also opens its X connection (run BM_ProcessFirstWindow for
// that).
BENCHMARK (BM_Snapshots)->Iterations (1);
BENCHMARK (BM_BeatPlaying)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->ArgsProduct ({ { 0, 5, 1, 2, 3, 4 }, { 1, 0 }, { 0, 1 }, { 1 } })
    ->ArgsProduct ({ { 0, 5, 1, 2, 3, 4 }, { 1 }, { 0, 1 }, { 0 } });
BENCHMARK (BM_LongestTask)->Unit (benchmark::kMillisecond)->Iterations (1)->ArgsProduct ({ { 0, 5, 1, 2, 3, 4 }, { 0, 1 } });

int main (int argc, char** argv)
{
    bk::tools::provideWindowManagerAtoms();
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
        proc.sampleLibrary().setOnboarded (true);
        theProcessor = &proc;
        result = Runner::run (argc, argv, home);
        theProcessor = nullptr;
    }
    home.deleteRecursively();
    return result;
}
