// What the window repaints while it ticks: nothing while nothing changes,
// and only the rectangle of what moved when something does.
#include "EditorTestSupport.h"
#include "look/Look.h"
#include "support/MessageLoop.h"
#include "support/Pictures.h"

#include <cstdio>
#include <cstring>

#include <memory>
#include <vector>

using bk::test::live;

namespace
{
using bk::test::EditorFixture;

// Stands in a component's image cache to log every area the component (or a
// child of it) asks to have repainted; painting goes on exactly as without
// it. No repaint asked for means no paint. The areas outlive the log: a
// component may be replaced, with its image cache, while the test runs (a
// combo box makes its label anew when its look changes).
class RepaintLog : public juce::CachedComponentImage
{
public:
    using Areas = std::vector<juce::Rectangle<int>>;

    explicit RepaintLog (juce::Component& c) : component (c) {}

    void paint (juce::Graphics& g) override { component.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        areas.push_back (component.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return true;
    }
    void releaseResources() override {}

    void clear() { areas.clear(); }

    juce::Component& component;
    std::shared_ptr<Areas> kept = std::make_shared<Areas>();
    Areas& areas = *kept;
};

RepaintLog& logOf (juce::Component& c)
{
    if (auto* log = dynamic_cast<RepaintLog*> (c.getCachedComponentImage()))
        return *log;
    auto* log = new RepaintLog (c);
    c.setCachedComponentImage (log);
    return *log;
}

// Every component of a tree with its log.
void logTree (juce::Component& root, std::vector<std::shared_ptr<RepaintLog::Areas>>& logs)
{
    logs.push_back (logOf (root).kept);
    for (auto* child : root.getChildren())
        logTree (*child, logs);
}

std::string describe (const std::vector<juce::Rectangle<int>>& areas)
{
    std::string s;
    for (const auto& a : areas)
        s += a.toString().toStdString() + "; ";
    return s;
}

class EditorRepaintTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
        openEditor();
        editor->setVisible (true);
        waitForPadLoad();
        ui().tick();
        // Every page made now, to be logged with the rest.
        for (int p = 1; p < BrakkonAudioProcessorEditor::numPages; ++p)
            ui().makePage (p);
        logTree (*editor, logs);
        clearLogs();
    }

    void clearLogs()
    {
        for (auto& areas : logs)
            areas->clear();
    }

    // Runs the message loop until the editor's own timer has ticked `ticks`
    // times (with the light show on, each tick notes its time).
    bool runTimerTicks (int ticks)
    {
        int seen = 0;
        auto last = ui().lastTickMs;
        return bk::test::pumpUntil ([&] {
            if (ui().lastTickMs != last)
            {
                last = ui().lastTickMs;
                ++seen;
            }
            return seen >= ticks;
        });
    }

    // One tick as if a timer period had passed since the previous one.
    void tickLater()
    {
        ui().lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) BrakkonAudioProcessorEditor::timerIntervalMs;
        ui().tick();
    }

    // The pages as a user brings them up: the crate (PAD EDIT, then MIXER),
    // then the synth, the 808, the mix page and the sample editor.
    struct Shown
    {
        const char* name;
        int page, tab;
    };
    static constexpr Shown everyPage[] { { "crate, PAD EDIT", 0, 0 }, { "crate, MIXER", 0, 1 }, { "synth", 1, 0 },
                                         { "808", 2, 0 },           { "mix", 3, 0 },          { "sample editor", 4, 0 } };

    void show (const Shown& s)
    {
        ui().setPage (s.page);
        ui().tabs.setCurrentTabIndex (s.tab);
        // Showing a page draws it once; its first ticks settle what it shows.
        for (int i = 0; i < 3; ++i)
            tickLater();
        bk::test::drainMessages();
        clearLogs();
    }

    std::vector<std::shared_ptr<RepaintLog::Areas>> logs;
};

TEST_F (EditorRepaintTest, AStillWindowAsksForNoRepaintOnAnyPage)
{
    // No sound, no scan, no pointer: the light show is on and its pulse rests.
    for (const auto& s : everyPage)
    {
        show (s);
        for (int i = 0; i < 30; ++i) // one second of ticks
            tickLater();
        // And the message loop, the editor's own timer and every other timer
        // of the window running, for ten ticks of the editor's timer.
        ASSERT_TRUE (runTimerTicks (10)) << s.name << ": the editor's timer does not tick";
        EXPECT_TRUE (logOf (*editor).areas.empty()) << s.name << ": " << describe (logOf (*editor).areas);
    }
}

TEST_F (EditorRepaintTest, WorkAheadLeavesEachPagesFirstShowNothingToDraw)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    const auto paintWhole = [&e]
    {
        juce::Image screen (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
        juce::Graphics g (screen);
        e.paintEntireComponent (g, true);
    };
    const auto showEveryPage = [&]
    {
        for (const auto& s : everyPage)
        {
            in.setPage (s.page);
            in.tabs.setCurrentTabIndex (s.tab);
            paintWhole();
        }
        in.tabs.setCurrentTabIndex (0);
        in.setPage (0);
        paintWhole();
    };
    // The header's page buttons, lit and unlit, are the same at every size:
    // they are drawn once here.
    showEveryPage();

    // The window dragged to its largest and painted there, on the crate.
    e.setSize (BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight);
    paintWhole();
    ASSERT_FALSE (in.workAheadDone()) << "a new size has its drawings made ahead";
    clearLogs();
    int slices = 0;
    while (in.workAhead (0.0))
        ASSERT_LT (++slices, 5000) << "the work ahead ends";
    EXPECT_TRUE (in.workAheadDone());
    EXPECT_FALSE (in.workAhead (0.0)) << "once done it does nothing";
    for (const auto& areas : logs)
        EXPECT_TRUE (areas->empty()) << "drawing ahead asks for no repaint: " << describe (*areas);

    // Each page's first show at this size finds its drawings made: no
    // shadow, sheen or glow coverage is drawn again.
    const int made = bk::keptDrawingsMade();
    const auto buildsOf = [&in]
    {
        int n = 0;
        for (const auto* kept : { &in.glowMasks, &in.flareMasks })
            for (const auto& k : *kept)
                n += k.builds;
        return n;
    };
    const int glowBuilds = buildsOf();
    for (const auto& s : everyPage)
    {
        in.setPage (s.page);
        in.tabs.setCurrentTabIndex (s.tab);
        paintWhole();
        EXPECT_EQ (bk::keptDrawingsMade(), made) << s.name;
        EXPECT_EQ (buildsOf(), glowBuilds) << s.name;
    }
    in.tabs.setCurrentTabIndex (0);
    in.setPage (0);

    // Another size starts it again.
    e.setSize (BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight);
    EXPECT_FALSE (in.workAheadDone());
}

TEST_F (EditorRepaintTest, TheGlowMovesWithSoundAndStopsWithTheLightShow)
{
    const auto glowBox = ui().glowArea().expanded (60).getIntersection (editor->getLocalBounds());
    auto& log = logOf (*editor);

    // Sound plays: the glow pulses and repaints its own area, nothing else.
    live (proc).globalMix.masterPeak = 0.5f;
    for (int i = 0; i < 10; ++i)
        tickLater();
    ASSERT_FALSE (log.areas.empty()) << "the pulse moves while sound plays";
    for (const auto& a : log.areas)
        EXPECT_TRUE (glowBox.contains (a)) << a.toString();

    // LIGHT SHOW off: one repaint takes the glow to its still colour, then
    // no more, the sound still playing.
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = false; });
    clearLogs();
    tickLater();
    // The glow once (its box less what lies opaque over it), and the LIGHT
    // button turning off.
    const auto button = ui().lightButton.getBounds();
    std::vector<juce::Rectangle<int>> glowAreas, stepAreas;
    for (const auto& a : log.areas)
        if (! button.contains (a))
            glowAreas.push_back (a);
    for (const auto& a : ui().glowRepaintArea())
        stepAreas.push_back (a);
    EXPECT_EQ (glowAreas, stepAreas) << describe (log.areas);
    EXPECT_FALSE (ui().lightButton.getToggleState());
    clearLogs();
    for (int i = 0; i < 30; ++i)
        tickLater();
    EXPECT_TRUE (log.areas.empty()) << describe (log.areas);

    // On again with the sound gone: the pulse finishes its beat and rests.
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    live (proc).globalMix.masterPeak = 0.0f;
    ui().lastSoundMs = juce::Time::getMillisecondCounter() - bk::test::EditorInternals::beatHoldMs - 1;
    for (int i = 0; i < 60; ++i) // two seconds: more than a beat at 120 BPM
        tickLater();
    EXPECT_FLOAT_EQ (ui().pulse, 0.0f);
    clearLogs();
    for (int i = 0; i < 30; ++i)
        tickLater();
    EXPECT_TRUE (log.areas.empty()) << describe (log.areas);
}

TEST_F (EditorRepaintTest, TheFlaresCoverageIsMadeOnlyOnceTheFlareCanShow)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    juce::Image screen (juce::Image::ARGB, BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight, true);
    const auto paintWindow = [&]
    {
        juce::Graphics g (screen);
        e.paintEntireComponent (g, true);
    };
    const auto flareOf = [&in] (juce::Rectangle<int> box) -> const bk::test::EditorInternals::GlowMask*
    {
        for (const auto& k : in.flareMasks)
            if (k.isValid() && k.area == box)
                return &k;
        return nullptr;
    };

    // The window opens at a new size with the pulse at rest: its first
    // paint composes the glow without the flare's coverage.
    in.pulse = 0.0f;
    e.setSize (BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight);
    const auto box = in.glowArea().expanded (60);
    const auto shown = box.getIntersection (e.getLocalBounds());
    paintWindow();
    ASSERT_EQ (in.flareColour().getAlpha(), 0);
    EXPECT_EQ (flareOf (box), nullptr) << "the first paint makes no flare coverage";
    const auto atRest = screen.getClippedImage (shown).createCopy();
    const auto version = in.pageBackdrop().backdropVersion();

    // The work ahead makes it without changing what is shown.
    int slices = 0;
    while (in.workAhead (0.0))
        ASSERT_LT (++slices, 5000) << "the work ahead ends";
    const auto* made = flareOf (box);
    ASSERT_NE (made, nullptr) << "the work ahead makes the shown rectangle's flare coverage";
    EXPECT_TRUE (made->complete());
    EXPECT_EQ (in.pageBackdrop().backdropVersion(), version) << "a transparent flare's coverage changes nothing shown";
    paintWindow();
    const auto again = screen.getClippedImage (shown);
    bool same = true;
    for (int y = 0; y < shown.getHeight() && same; ++y)
        for (int x = 0; x < shown.getWidth() && same; ++x)
            same = again.getPixelAt (x, y) == atRest.getPixelAt (x, y);
    EXPECT_TRUE (same);

    // A beat brings the flare in: the coverage made ahead is used as it is.
    const int builds = made->builds;
    in.pulse = 0.8f;
    ASSERT_GT (in.flareColour().getAlpha(), 0);
    paintWindow();
    ASSERT_EQ (flareOf (box), made);
    EXPECT_EQ (made->builds, builds);
    EXPECT_NE (in.pageBackdrop().backdropVersion(), version);
    // The flare brightens the glow around its centre.
    const auto corner = in.glowArea().getTopRight() - shown.getPosition() + juce::Point<int> (-2, 2);
    EXPECT_GT (screen.getClippedImage (shown).getPixelAt (corner.x, corner.y).getBrightness(),
               atRest.getPixelAt (corner.x, corner.y).getBrightness());

    // Without the work ahead, the first paint that shows the flare makes it.
    in.pulse = 0.0f;
    e.setSize (1240, 780);
    const auto smallBox = in.glowArea().expanded (60);
    paintWindow();
    EXPECT_EQ (flareOf (smallBox), nullptr);
    in.pulse = 0.8f;
    paintWindow();
    ASSERT_NE (flareOf (smallBox), nullptr);
    EXPECT_TRUE (flareOf (smallBox)->complete());
    in.pulse = 0.0f;
}

TEST_F (EditorRepaintTest, TheGlowFadesInStepsAtMostTenASecondAndBrightensOnTheBeat)
{
    const auto glowBox = ui().glowArea().expanded (60).getIntersection (editor->getLocalBounds());
    auto& log = logOf (*editor);
    juce::Image screen (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    const auto paintWindow = [&]
    {
        juce::Graphics g (screen);
        editor->paintEntireComponent (g, true);
    };

    // Two seconds of a beat: the glow repaints once per step it shows, not
    // on every tick: a brighter step or a new colour (the beat) at the tick
    // it comes, a fade step glowFadeMs after the last step at the soonest.
    live (proc).globalMix.masterPeak = 0.5f;
    tickLater();
    paintWindow();
    clearLogs();
    const int beatsBefore = ui().beatCount;
    int glowRepaints = 0, brighter = 0, fades = 0, ticksSinceStep = 1000;
    for (int i = 0; i < 60; ++i)
    {
        const auto before = ui().drawnGlow;
        tickLater();
        ++ticksSinceStep;
        bool repainted = false;
        for (const auto& a : log.areas)
            repainted = repainted || glowBox.contains (a);
        if (repainted)
        {
            ++glowRepaints;
            const auto now = ui().drawnGlow;
            if (now.getAlpha() < before.getAlpha() && now.withAlpha ((juce::uint8) 0xff) == before.withAlpha ((juce::uint8) 0xff))
            {
                ++fades;
                EXPECT_GE (ticksSinceStep * BrakkonAudioProcessorEditor::timerIntervalMs, (int) bk::test::EditorInternals::glowFadeMs)
                    << "tick " << i << ": a fade step came sooner than glowFadeMs after the last step";
            }
            else
            {
                ++brighter;
            }
            ticksSinceStep = 0;
        }
        EXPECT_EQ (repainted, ! (ui().drawnGlow == before)) << "tick " << i;
        if (! log.areas.empty())
            paintWindow();
        clearLogs();
    }
    const int beats = ui().beatCount - beatsBefore;
    ASSERT_GT (beats, 0) << "the beat moves while sound plays";
    EXPECT_GE (brighter, beats) << "every beat brightens the glow at once";
    EXPECT_GT (fades, beats) << "the glow fades in steps between beats";
    // A beat at 120 BPM lasts 15 ticks: the beat's step and at most five
    // fade steps.
    EXPECT_LE (glowRepaints, (beats + 1) * 6);
    EXPECT_LT (glowRepaints, 30) << "fewer steps than every other tick";

    // A paint that is not a new step (a pad's flash) draws the glow as the
    // whole window's paint does, pixel for pixel.
    paintWindow();
    ui().padGrid.repaintPad (3);
    ASSERT_FALSE (log.areas.empty());
    {
        juce::RectangleList<int> asked;
        for (const auto& a : log.areas)
            asked.add (a);
        juce::Graphics g (screen);
        g.reduceClipRegion (asked);
        editor->paintEntireComponent (g, true);
    }
    juce::Image whole (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (whole);
        editor->paintEntireComponent (g, true);
    }
    int differ = 0;
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            differ += whole.getPixelAt (x, y) != screen.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differ, 0);
    live (proc).globalMix.masterPeak = 0.0f;
}

TEST_F (EditorRepaintTest, APageSwitchRepaintsThePagesAndTheirGlowsNotTheRestOfTheWindow)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    auto& log = logOf (e);
    const auto glowBoxOf = [&e, &in] { return in.glowArea().expanded (60).getIntersection (e.getLocalBounds()); };
    // The title and the browser column's lower part lie outside every page's
    // glow box: a switch leaves them as they are.
    const juce::Point<int> title (120, 20), browserLow (20, e.getHeight() - 120);
    for (const auto& [from, to] : { std::pair { 0, 1 }, std::pair { 1, 2 }, std::pair { 2, 3 }, std::pair { 3, 4 }, std::pair { 4, 0 } })
    {
        show ({ "from", from, 0 });
        const auto before = glowBoxOf();
        in.setPage (to);
        const auto after = glowBoxOf();
        ASSERT_FALSE (log.areas.empty());
        // What lies there, and what repaints itself: the page buttons and
        // the status line.
        juce::RectangleList<int> expected (in.pageArea);
        expected.add (before);
        expected.add (after);
        for (auto* b : { &in.synButton, &in.subButton, &in.mixButton, &in.smpButton })
            expected.add (b->getBounds());
        expected.add (e.getLocalArea (&in.browser.statusLabel, in.browser.statusLabel.getLocalBounds()));
        for (const auto& a : log.areas)
        {
            EXPECT_TRUE (expected.containsRectangle (a)) << from << " to " << to << ": " << a.toString();
            EXPECT_FALSE (a.contains (title)) << from << " to " << to;
            EXPECT_FALSE (a.contains (browserLow)) << from << " to " << to;
        }
        juce::RectangleList<int> asked;
        for (const auto& a : log.areas)
            asked.add (a);
        EXPECT_TRUE (asked.containsRectangle (in.pageArea)) << from << " to " << to;
        EXPECT_TRUE (asked.containsRectangle (before)) << from << " to " << to;
        EXPECT_TRUE (asked.containsRectangle (after)) << from << " to " << to;
    }
    show ({ "crate", 0, 0 });
}

// A glow's step repaints its box less the tiles where a part kept over it
// is opaque: those pixels cannot change with the glow. Painting only that
// area at the next step gives the whole window's paint at that step, pixel
// for pixel, on every page, and less than the box; on the synth page,
// whose panels cover most of it, well under it. (The window's own kept
// drawings in place: no repaint logs.)
TEST_F (EditorFixture, AGlowStepRepaintsOnlyWhatTheGlowShowsThrough)
{
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    openEditor();
    editor->setVisible (true);
    waitForPadLoad();
    auto in = ui();
    in.tick();
    juce::Image screen (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    juce::Image whole (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    const auto area = [] (const juce::RectangleList<int>& list)
    {
        juce::int64 pixels = 0;
        for (const auto& r : list)
            pixels += (juce::int64) r.getWidth() * r.getHeight();
        return pixels;
    };
    struct Shown
    {
        const char* name;
        int page, tab;
    };
    for (const auto& s : { Shown { "crate, PAD EDIT", 0, 0 }, Shown { "crate, MIXER", 0, 1 }, Shown { "synth", 1, 0 }, Shown { "808", 2, 0 },
                           Shown { "mix", 3, 0 }, Shown { "sample editor", 4, 0 } })
    {
        in.setPage (s.page);
        in.tabs.setCurrentTabIndex (s.tab);
        in.pulse = 0.9f;
        in.hue = 0.3f;
        {
            juce::Graphics g (screen);
            editor->paintEntireComponent (g, true);
        }
        const auto step = in.glowRepaintArea();
        const auto box = in.glowArea().expanded (60).getIntersection (editor->getLocalBounds());
        ASSERT_FALSE (step.isEmpty()) << s.name;
        EXPECT_TRUE (juce::RectangleList<int> (box).containsRectangle (step.getBounds())) << s.name;
        EXPECT_LT (area (step), area (juce::RectangleList<int> (box))) << s.name;
        if (s.page == 1)
        {
            EXPECT_LT (area (step), area (juce::RectangleList<int> (box)) * 6 / 10) << s.name;
        }

        in.pulse = 0.55f;
        in.hue = 0.41f;
        {
            juce::Graphics g (screen);
            g.reduceClipRegion (step);
            editor->paintEntireComponent (g, true);
        }
        {
            juce::Graphics g (whole);
            editor->paintEntireComponent (g, true);
        }
        const juce::Image::BitmapData a (screen, juce::Image::BitmapData::readOnly), b (whole, juce::Image::BitmapData::readOnly);
        int differing = 0;
        for (int y = 0; y < a.height; ++y)
            differing += std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) != 0 ? 1 : 0;
        EXPECT_EQ (differing, 0) << s.name << ": rows where the step's repaint differs from the whole paint";
    }
    in.setPage (0);
    in.tabs.setCurrentTabIndex (0);
}

// Once the glow's and the flare's coverage of the box are made (the work
// ahead of a window at rest), a step leaves out the tiles neither reaches:
// there the backdrop is the background whatever the colours. At the largest
// size, where the crate's box reaches beyond both, the step's area shrinks,
// and painting only it, from a glow at rest (no flare) to a beat (the flare
// coming in) and on to a fade, gives the whole window's paint pixel for
// pixel.
TEST_F (EditorFixture, AGlowStepLeavesOutWhatNeitherCoverageReaches)
{
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    openEditor();
    editor->setVisible (true);
    waitForPadLoad();
    auto in = ui();
    editor->setSize (BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight);
    in.tick();
    const auto area = [] (const juce::RectangleList<int>& list)
    {
        juce::int64 pixels = 0;
        for (const auto& r : list)
            pixels += (juce::int64) r.getWidth() * r.getHeight();
        return pixels;
    };
    juce::Image screen (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    juce::Image whole (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    const auto paintWhole = [&] (juce::Image& image)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    };
    in.pulse = 0.0f;
    paintWhole (screen);
    const auto unknown = area (in.glowRepaintArea());
    for (int slices = 0; in.workAhead (0.0); ++slices)
        ASSERT_LT (slices, 100000) << "the work ahead ends";
    paintWhole (screen);
    EXPECT_LT (area (in.glowRepaintArea()), unknown * 9 / 10) << "the crate's box less what neither coverage reaches";

    struct Shown
    {
        const char* name;
        int page;
    };
    struct Step
    {
        float pulse, hue;
    };
    for (const auto& s : { Shown { "crate", 0 }, Shown { "mix", 3 }, Shown { "sample editor", 4 } })
    {
        in.setPage (s.page);
        in.pulse = 0.0f;
        in.hue = 0.3f;
        paintWhole (screen);
        for (const auto& to : { Step { 0.9f, 0.41f }, Step { 0.55f, 0.41f }, Step { 0.0f, 0.41f } })
        {
            const auto step = in.glowRepaintArea();
            in.pulse = to.pulse;
            in.hue = to.hue;
            {
                juce::Graphics g (screen);
                g.reduceClipRegion (step);
                editor->paintEntireComponent (g, true);
            }
            paintWhole (whole);
            const juce::Image::BitmapData a (screen, juce::Image::BitmapData::readOnly), b (whole, juce::Image::BitmapData::readOnly);
            int differing = 0;
            for (int y = 0; y < a.height; ++y)
                differing += std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) != 0 ? 1 : 0;
            EXPECT_EQ (differing, 0) << s.name << " to pulse " << to.pulse << ": rows where the step's repaint differs from the whole paint";
        }
    }
    in.setPage (0);
}

TEST_F (EditorRepaintTest, APadFlashRepaintsOnlyThatPad)
{
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = false; });
    tickLater();
    clearLogs();

    auto& grid = logOf (ui().padGrid);
    bk::test::internals (proc).padHitMask = 1u << 5;
    tickLater();
    ASSERT_EQ (grid.areas.size(), 1u) << describe (grid.areas);
    EXPECT_EQ (grid.areas[0], ui().padGrid.padPaintArea (5));
    EXPECT_LT (grid.areas[0].getWidth(), ui().padGrid.getWidth() / 2);

    // The fade repaints the same pad only when its drawn step moves (on the
    // fade ticks, every third, and when it lets the pad up), never between,
    // until it is out; then it stops.
    int ticks = 0, repaints = 0;
    float drawn = ui().padGrid.flash[5];
    for (; ticks < 20 && ui().padGrid.flash[5] > 0.0f; ++ticks)
    {
        grid.clear();
        tickLater();
        const float now = ui().padGrid.flash[5];
        if (now == drawn)
        {
            EXPECT_TRUE (grid.areas.empty()) << "tick " << ticks << ": " << describe (grid.areas);
            continue;
        }
        ASSERT_EQ (grid.areas.size(), 1u);
        EXPECT_EQ (grid.areas[0], ui().padGrid.padPaintArea (5));
        EXPECT_LT (now, drawn);
        drawn = now;
        ++repaints;
    }
    EXPECT_GE (ticks, 9);
    EXPECT_LE (ticks, 11);
    EXPECT_GE (repaints, 3);
    EXPECT_LE (repaints, 5);
    grid.clear();
    tickLater();
    EXPECT_TRUE (grid.areas.empty());
}

TEST_F (EditorRepaintTest, MetersRepaintOnlyTheirOwnBars)
{
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = false; });

    // The MIXER tab: a channel's level bar.
    show (everyPage[1]);
    auto& mixer = logOf (*ui().mixerPanel);
    mixer.clear(); // the log's own start
    live (proc).engine.channelPeaks[3] = 0.5f;
    tickLater();
    ASSERT_EQ (mixer.areas.size(), 1u) << describe (mixer.areas);
    EXPECT_EQ (mixer.areas[0], ui().mixerPanel->levelStrip (3));
    mixer.clear();
    tickLater();
    EXPECT_TRUE (mixer.areas.empty()) << "an unchanged level draws nothing";
    live (proc).engine.channelPeaks[3] = 0.0f;

    // The mix page: a section's meter and glow stay within its card's halo.
    show (everyPage[4]);
    auto& mix = logOf (ui().mixPage());
    mix.clear();
    live (proc).globalMix.sectionPeaks[1] = 0.5f;
    tickLater();
    ASSERT_FALSE (mix.areas.empty());
    const auto halo = ui().mixPage().cardBounds (1).expanded (MixPage::glowRadius (1.0f) + 2);
    for (const auto& a : mix.areas)
        EXPECT_TRUE (halo.contains (a)) << a.toString();
    mix.clear();
    tickLater();
    EXPECT_TRUE (mix.areas.empty());
    live (proc).globalMix.sectionPeaks[1] = 0.0f;
}

TEST_F (EditorRepaintTest, AMixCardRisesAtOnceAndFallsAtMostTenStepsASecond)
{
    show (everyPage[4]);
    auto& mix = logOf (ui().mixPage());
    const int fallTicks = ((int) MixPage::cardFallMs + BrakkonAudioProcessorEditor::timerIntervalMs - 1)
                          / BrakkonAudioProcessorEditor::timerIntervalMs;
    for (int hit = 0; hit < 3; ++hit)
    {
        // A hit: the card moves at the tick it comes.
        mix.clear();
        live (proc).globalMix.sectionPeaks[1] = 0.9f;
        tickLater();
        EXPECT_FALSE (mix.areas.empty()) << "hit " << hit;
        // Its fall: a step every fallTicks ticks at the most, until it rests.
        int sinceStep = 0, steps = 0, lastStep = 0;
        float level = 0.9f;
        for (int i = 1; i <= 30; ++i)
        {
            level = i <= 12 ? level * 0.7f : 0.0f;
            live (proc).globalMix.sectionPeaks[1] = level;
            mix.clear();
            tickLater();
            ++sinceStep;
            if (! mix.areas.empty())
            {
                EXPECT_GE (sinceStep, fallTicks) << "hit " << hit << ", tick " << i;
                sinceStep = 0;
                ++steps;
                lastStep = i;
            }
        }
        EXPECT_GE (steps, 2) << "hit " << hit << ": the fall is drawn in steps";
        EXPECT_LE (lastStep, 12 + fallTicks) << "hit " << hit << ": the rest is drawn soon after the fall ends";
    }
    live (proc).globalMix.sectionPeaks[1] = 0.0f;
}
} // namespace

//==============================================================================
// The glow and the shadows drawn from cached images look as drawn directly.
namespace
{
struct PixelDifference
{
    int max = 0;
    double mean[4] {};
};

PixelDifference differenceOf (const juce::Image& a, const juce::Image& b)
{
    PixelDifference d;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    double sum[4] {};
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // Premultiplied, as the pixels are stored and composited: a
            // nearly transparent pixel's colour does not count for more
            // than it shows.
            const auto ca = pa.getPixelColour (x, y).getPixelARGB(), cb = pb.getPixelColour (x, y).getPixelARGB();
            const int diff[4] { std::abs ((int) ca.getRed() - (int) cb.getRed()), std::abs ((int) ca.getGreen() - (int) cb.getGreen()),
                                std::abs ((int) ca.getBlue() - (int) cb.getBlue()), std::abs ((int) ca.getAlpha() - (int) cb.getAlpha()) };
            for (int c = 0; c < 4; ++c)
            {
                d.max = std::max (d.max, diff[c]);
                sum[c] += diff[c];
            }
        }
    for (int c = 0; c < 4; ++c)
        d.mean[c] = sum[c] / ((double) a.getWidth() * a.getHeight());
    return d;
}

void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = bk::test::pictureFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

// The glow and the flare as they were filled directly, gradient by gradient,
// over the editor's background: the reference the cached drawing is held to.
void paintGlowDirectly (juce::Graphics& g, BrakkonAudioProcessorEditor& e)
{
    auto in = bk::test::internals (e);
    const auto R = in.glowArea().toFloat();
    const auto glowBox = R.expanded (60.0f);
    const auto glow = in.glowColour();
    g.setGradientFill (juce::ColourGradient (glow, R.getCentre(), glow.withAlpha (0.0f),
                                             R.getCentre().translated (0.85f * R.getHeight(), 0.0f), true));
    g.fillRect (glowBox);
    if (const auto flare = in.flareColour(); flare.getAlpha() > 0)
    {
        const auto corner = R.getTopRight();
        const float reach = corner.getDistanceFrom (R.getCentre());
        g.setGradientFill (juce::ColourGradient (flare, corner, flare.withAlpha (0.0f), corner.translated (reach, 0.0f), true));
        g.fillRect (glowBox);
    }
}

// The editor's own drawing below the header: its paint (the cached glow),
// or the background and the glow filled directly.
juce::Image backgroundOf (BrakkonAudioProcessorEditor& e, bool cached)
{
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g (image);
    g.reduceClipRegion (e.getLocalBounds().withTrimmedTop (BrakkonAudioProcessorEditor::headerHeight));
    if (cached)
    {
        e.paint (g);
        return image;
    }
    g.setGradientFill (juce::ColourGradient (bk::colours::bgTop, 0.0f, 0.0f, bk::colours::bgBottom, 0.0f, (float) e.getHeight(), false));
    g.fillAll();
    paintGlowDirectly (g, e);
    return image;
}
} // namespace

TEST_F (EditorFixture, TheCachedGlowLooksAsTheGlowDrawnDirectly)
{
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    struct Case
    {
        const char* name;
        int page;
        bool light;
        float pulse, hue;
    };
    const Case cases[] { { "crate-light-on", 0, true, 0.6f, 0.3f }, { "crate-light-off", 0, false, 0.0f, 0.75f },
                         { "mix-light-on", 3, true, 1.0f, 0.84f }, { "sample-light-on", 4, true, 0.05f, 0.06f } };
    for (const auto& c : cases)
    {
        proc.editIdea ([&c] (bk::IdeaState& i) { i.lightShow = c.light; });
        in.refreshIdeaView();
        in.setPage (c.page);
        in.pulse = c.pulse;
        in.hue = c.hue;

        const auto direct = backgroundOf (e, false);
        const auto cached = backgroundOf (e, true);
        // The glow's rectangle below the header, above the mark and the dot
        // grid the editor draws over the glow's lower corners.
        const auto R = in.glowArea();
        const auto compared = R.expanded (60).withBottom (R.getBottom() - 180).getIntersection (
            e.getLocalBounds().withTrimmedTop (BrakkonAudioProcessorEditor::headerHeight));
        ASSERT_FALSE (compared.isEmpty()) << c.name;
        const auto d = differenceOf (direct.getClippedImage (compared), cached.getClippedImage (compared));
        writePng (direct, juce::String ("glow-direct-") + c.name + ".png");
        writePng (cached, juce::String ("glow-cached-") + c.name + ".png");
        std::printf ("glow %s: max %d, mean R %.3f G %.3f B %.3f A %.3f\n", c.name, d.max, d.mean[0], d.mean[1], d.mean[2],
                     d.mean[3]);
        EXPECT_LE (d.max, 3) << c.name;
        EXPECT_LT (d.mean[0] + d.mean[1] + d.mean[2], 1.5) << c.name;
    }
}

TEST_F (EditorFixture, TheGlowCoverageIsTheRenderersRadialFillPixelForPixel)
{
    // The kept coverage of the glow and the flare, on the crate page and on
    // a page filling the page area, at both window sizes (with the light
    // show on a beat: the flare shows).
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    in.refreshIdeaView();
    in.pulse = 0.8f;
    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
        for (const int page : { 0, 3 })
        {
            e.setSize (size.x, size.y);
            in.setPage (page);
            juce::Image screen (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
            {
                juce::Graphics g (screen);
                e.paint (g);
            }
            const auto R = in.glowArea().toFloat();
            const auto box = in.glowArea().expanded (60);
            const auto corner = R.getTopRight();
            const float reach = corner.getDistanceFrom (R.getCentre());
            const std::pair<const std::array<bk::test::EditorInternals::GlowMask, 2>*, std::pair<juce::Point<float>, juce::Point<float>>>
                masks[] { { &in.glowMasks, { R.getCentre(), R.getCentre().translated (0.85f * R.getHeight(), 0.0f) } },
                          { &in.flareMasks, { corner, corner.translated (reach, 0.0f) } } };
            for (const auto& [kept, points] : masks)
            {
                const bk::test::EditorInternals::GlowMask* mask = nullptr;
                for (const auto& k : *kept)
                    if (k.isValid() && k.area == box)
                        mask = &k;
                ASSERT_NE (mask, nullptr) << page;
                ASSERT_TRUE (mask->complete()) << page;
                ASSERT_EQ (mask->width, box.getWidth());
                ASSERT_EQ (mask->height, box.getHeight());
                juce::Image filled (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
                {
                    juce::Graphics g (filled);
                    const auto origin = box.getPosition().toFloat();
                    g.setGradientFill (juce::ColourGradient (juce::Colours::white, points.first - origin, juce::Colours::transparentWhite,
                                                             points.second - origin, true));
                    g.fillAll();
                }
                int differing = 0;
                for (int y = 0; y < box.getHeight(); ++y)
                    for (int x = 0; x < box.getWidth(); ++x)
                        differing += filled.getPixelAt (x, y).getAlpha() != mask->alpha.data()[(size_t) (y * box.getWidth() + x)];
                EXPECT_EQ (differing, 0) << "page " << page << " at " << size.toString();
            }
        }
    e.setSize (1240, 780);
}

TEST_F (EditorFixture, TheCachedCardShadowLooksAsTheShadowDrawnDirectly)
{
    // A mix page card at the smallest window, at every blur its level gives.
    const juce::Rectangle<float> card (20.0f, 30.0f, 180.0f, 560.0f);
    for (const float level : { 0.0f, 0.3f, 0.7f, 1.0f })
    {
        const auto colour = bk::colours::gold.withAlpha (MixPage::glowAlpha (level));
        const int radius = MixPage::glowRadius (level);
        juce::Image direct (juce::Image::ARGB, 240, 640, true), cached (juce::Image::ARGB, 240, 640, true);
        {
            juce::Graphics g (direct);
            juce::Path outline;
            outline.addRoundedRectangle (card, 8.0f);
            juce::DropShadow (colour, radius, {}).drawForPath (g, outline);
        }
        {
            juce::Graphics g (cached);
            bk::roundedShadow (g, card, 8.0f, colour, radius, {});
        }
        const auto d = differenceOf (direct, cached);
        std::printf ("card shadow level %.1f: max %d, mean R %.3f G %.3f B %.3f A %.3f\n", level, d.max, d.mean[0], d.mean[1],
                     d.mean[2], d.mean[3]);
        EXPECT_LE (d.max, 2) << level;
    }
}

TEST (CachedShadow, ALargeBoxsShadowIsTheBlurOfTheWholeBox)
{
    // Boxes larger than the kept mask's stretched middle, as pads, cards,
    // faders and knobs give them at the largest window: the shadow drawn at
    // a whole-pixel position, against juce::DropShadow over the whole box.
    // A fresh process's masks: each is built here, not found from before.
    bk::forgetKeptDrawings();
    struct Case
    {
        int w, h;
        float corner;
        int radius;
    };
    const Case cases[] { { 240, 900, 8.0f, 17 }, { 151, 151, 14.0f, 21 }, { 900, 41, 6.0f, 5 }, { 37, 600, 4.0f, 5 },
                         { 300, 80, 10.5f, 8 },  { 64, 64, 32.0f, 3 },     { 500, 9, 2.0f, 14 }, { 1200, 1000, 0.0f, 2 } };
    for (const auto& c : cases)
    {
        const juce::Rectangle<float> box (30.0f, 40.0f, (float) c.w, (float) c.h);
        const auto colour = juce::Colour (0x8c102030);
        const int W = c.w + 60 + 2 * c.radius, H = c.h + 80 + 2 * c.radius;
        juce::Image direct (juce::Image::ARGB, W, H, true), kept (juce::Image::ARGB, W, H, true);
        {
            juce::Graphics g (direct);
            juce::Path outline;
            outline.addRoundedRectangle (box, c.corner);
            juce::DropShadow (colour, c.radius, {}).drawForPath (g, outline);
        }
        {
            juce::Graphics g (kept);
            bk::roundedShadow (g, box, c.corner, colour, c.radius, {});
        }
        const auto d = differenceOf (direct, kept);
        EXPECT_LE (d.max, 2) << c.w << "x" << c.h << " corner " << c.corner << " radius " << c.radius;
        EXPECT_LT (d.mean[3], 1.0) << c.w << "x" << c.h;
    }
}

TEST (CachedSheen, LooksAsTheSheenDrawnDirectly)
{
    // Whole and fractional positions, the strengths callers use, and the same
    // sheen drawn twice (the second from the kept image).
    struct Case
    {
        juce::Rectangle<float> area;
        float corner, strength;
    };
    const Case cases[] { { { 4.0f, 6.0f, 58.0f, 28.0f }, 6.0f, 0.3f },   { { 2.5f, 2.5f, 61.0f, 29.0f }, 5.0f, 0.35f },
                         { { 10.25f, 3.75f, 120.0f, 40.0f }, 8.0f, 0.09f }, { { 0.0f, 0.0f, 200.0f, 560.0f }, 8.0f, 0.07f },
                         { { 1.0f, 1.0f, 30.0f, 30.0f }, 0.0f, 1.0f } };
    for (const auto& c : cases)
    {
        for (int round = 0; round < 2; ++round)
        {
            juce::Image direct (juce::Image::ARGB, 240, 600, true), cached (juce::Image::ARGB, 240, 600, true);
            for (auto* image : { &direct, &cached })
            {
                juce::Graphics g (*image);
                g.fillAll (bk::colours::card);
            }
            {
                juce::Graphics g (direct);
                const juce::Graphics::ScopedSaveState saved (g);
                juce::Path clip;
                clip.addRoundedRectangle (c.area, c.corner);
                g.reduceClipRegion (clip);
                const auto white = juce::Colours::white;
                const float x = c.area.getX(), y = c.area.getY(), w = c.area.getWidth(), h = c.area.getHeight();
                juce::ColourGradient sheen (white.withAlpha (c.strength), x, y, white.withAlpha (0.0f), x, y + 0.52f * h, false);
                sheen.addColour (0.25, white.withAlpha (0.45f * c.strength));
                g.setGradientFill (sheen);
                g.fillRect (juce::Rectangle<float> (x, y, w, 0.52f * h));
                g.setColour (white.withAlpha (0.9f * c.strength));
                g.drawLine (x + 0.7f * c.corner, y + 1.0f, x + w - 0.7f * c.corner, y + 1.0f, 1.0f);
            }
            {
                juce::Graphics g (cached);
                g.setOpacity (0.2f); // a caller's opacity does not fade the kept image
                bk::glassSheen (g, c.area, c.corner, c.strength);
            }
            const auto d = differenceOf (direct, cached);
            if (round == 1)
                std::printf ("sheen %s: max %d, mean R %.3f G %.3f B %.3f\n", c.area.toString().toRawUTF8(), d.max, d.mean[0],
                             d.mean[1], d.mean[2]);
            EXPECT_LE (d.max, 2) << c.area.toString();
        }
    }
}

namespace
{
using PaintAheadTest = bk::test::EditorFixture;

juce::Image paintedWhole (BrakkonAudioProcessorEditor& e)
{
    juce::Image screen (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g (screen);
    e.paintEntireComponent (g, true);
    return screen;
}

int glowBuildsOf (BrakkonAudioProcessorEditor& e)
{
    auto in = bk::test::internals (e);
    int n = 0;
    for (const auto* kept : { &in.glowMasks, &in.flareMasks })
        for (const auto& k : *kept)
            n += k.builds;
    return n;
}
} // namespace

TEST_F (PaintAheadTest, DrawingAheadOfTheFirstPaintLeavesItOnlyCopyingTheSamePicture)
{
    struct Case
    {
        const char* name;
        int page, width, height;
    };
    const Case cases[] { { "crate, smallest", 0, BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight },
                         { "MIX, largest", 3, BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight } };
    for (const auto& c : cases)
    {
        proc.editIdea ([&c] (bk::IdeaState& i) { i.lastPage = c.page; });
        // The picture of a window painted at once, as before.
        bk::forgetKeptDrawings();
        openEditor();
        editor->setSize (c.width, c.height);
        // What the window shows once its posted news (the library's count)
        // has come.
        ASSERT_TRUE (bk::test::drainMessages());
        const auto atOnce = paintedWhole (*editor);
        closeEditor();

        bk::forgetKeptDrawings();
        openEditor();
        auto& e = *editor;
        auto in = bk::test::internals (e);
        // A size taken before the first paint starts the drawing again.
        ASSERT_TRUE (in.paintAhead (0.0)) << c.name;
        e.setSize (c.width - 10, c.height - 8);
        e.setSize (c.width, c.height);
        ASSERT_EQ (in.getPage(), c.page);
        // Not on the screen, the message loop draws nothing ahead.
        ASSERT_TRUE (bk::test::drainMessages());
        EXPECT_FALSE (in.paintAheadDone()) << c.name;

        int tasks = 0;
        while (in.paintAhead (0.0))
            ASSERT_LT (++tasks, 1000) << c.name;
        EXPECT_EQ (tasks, (c.height + bk::test::EditorInternals::beforeBandHeight - 1) / bk::test::EditorInternals::beforeBandHeight)
            << c.name << ": one band a task";

        // The first paint makes nothing: no shadow or sheen, no glow
        // coverage; a page over the backdrop is composed once, straight
        // onto the screen.
        const int made = bk::keptDrawingsMade(), glowBuilds = glowBuildsOf (e);
        const auto composed = in.pagePicture().composedPixels;
        const auto first = paintedWhole (e);
        EXPECT_EQ (bk::keptDrawingsMade(), made) << c.name;
        EXPECT_EQ (glowBuildsOf (e), glowBuilds) << c.name;
        EXPECT_LE (in.pagePicture().composedPixels - composed, (juce::int64) in.pageArea.getWidth() * in.pageArea.getHeight()) << c.name;

        // And it is the same picture, pixel for pixel.
        int differ = 0;
        for (int y = 0; y < first.getHeight(); ++y)
            for (int x = 0; x < first.getWidth(); ++x)
                differ += first.getPixelAt (x, y) != atOnce.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differ, 0) << c.name;

        // The first paint ends it for good.
        EXPECT_TRUE (in.paintAheadDone()) << c.name;
        e.setSize (c.width - 10, c.height - 8);
        EXPECT_FALSE (in.paintAhead (0.0)) << c.name;
        closeEditor();
    }
    proc.editIdea ([] (bk::IdeaState& i) { i.lastPage = 0; });
}
