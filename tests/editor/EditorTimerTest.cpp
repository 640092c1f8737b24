#include "EditorTestSupport.h"
#include "pages/PageInternals.h"
#include "support/MessageLoop.h"

#include <atomic>
#include <thread>

using bk::test::live;

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

class EditorTimerTest : public EditorFixture
{
protected:
    // One tick as if `ms` had passed since the previous one.
    void tickAfter (int ms)
    {
        ui().lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) ms;
        ui().tick();
    }
};

TEST_F (EditorTimerTest, LightShowPulsesOnTheBeatAndStepsTheHue)
{
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    live (proc).engine.bpm = 120.0;
    live (proc).globalMix.masterPeak = 0.5f; // sound plays: the beat moves
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    // The timer only fires while the loop is pumped: the test drives the ticks.
    EXPECT_FLOAT_EQ (in.hue, 0.75f);

    in.lastTickMs = 0;
    in.tick();
    EXPECT_DOUBLE_EQ (in.lightPhase, 0.0) << "the first tick only starts the clock";
    EXPECT_NE (in.lastTickMs, 0u);

    const float hues[] { 0.73f, 0.84f, 0.95f, 0.06f };
    for (float h : hues)
    {
        in.lightPhase = 0.0;
        tickAfter (500); // one beat at 120 BPM
        EXPECT_NEAR (in.hue, h, 1e-4f);
        EXPECT_GT (in.pulse, 0.97f);
    }
    EXPECT_EQ (in.beatCount, 4);

    in.lightPhase = 0.0;
    tickAfter (250);
    EXPECT_NEAR (in.lightPhase, 0.5, 0.01);
    EXPECT_NEAR (in.pulse, std::pow (0.5f, 1.6f), 0.01f);

    // Tempos outside 40..220 pulse at the nearest end.
    live (proc).engine.bpm = 300.0;
    in.lightPhase = 0.0;
    tickAfter (100);
    EXPECT_NEAR (in.lightPhase, 220.0 * 0.1 / 60.0, 0.005);
    live (proc).engine.bpm = 30.0;
    in.lightPhase = 0.0;
    tickAfter (100);
    EXPECT_NEAR (in.lightPhase, 40.0 * 0.1 / 60.0, 0.005);

    // Off: the clock stops, the colours stay for the next start.
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = false; });
    const float hue = in.hue, pulse = in.pulse;
    in.tick();
    EXPECT_EQ (in.lastTickMs, 0u);
    EXPECT_FLOAT_EQ (in.hue, hue);
    EXPECT_FLOAT_EQ (in.pulse, pulse);
    EXPECT_FALSE (in.lightButton.getToggleState()) << "LIGHT follows the idea";
}

TEST_F (EditorTimerTest, WithoutSoundThePulseEndsItsBeatAndRests)
{
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    live (proc).engine.bpm = 120.0;
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);

    // No sound yet: a still pulse stays at rest, the phase does not move.
    in.lastTickMs = 0;
    in.tick();
    tickAfter (100);
    EXPECT_EQ (in.pulse, 0.0f);
    EXPECT_EQ (in.lightPhase, 0.0);

    // Sound: the beat runs.
    live (proc).globalMix.masterPeak = 0.3f;
    tickAfter (100);
    EXPECT_NEAR (in.lightPhase, 0.2, 0.01);
    EXPECT_GT (in.pulse, 0.5f);

    // Silence: the beat goes on for the hold time, then the pulse finishes
    // the beat it is in, without starting another, and rests.
    live (proc).globalMix.masterPeak = 0.0f;
    in.lastSoundMs = juce::Time::getMillisecondCounter() - bk::test::EditorInternals::beatHoldMs - 1;
    const int beats = in.beatCount;
    const float hue = in.hue;
    tickAfter (200);
    EXPECT_GT (in.pulse, 0.0f);
    tickAfter (400);
    EXPECT_EQ (in.pulse, 0.0f);
    EXPECT_EQ (in.beatCount, beats);
    EXPECT_EQ (in.hue, hue);
    tickAfter (1000);
    EXPECT_EQ (in.pulse, 0.0f);

    // The next sound starts a new beat at once.
    live (proc).globalMix.masterPeak = 0.3f;
    tickAfter (33);
    EXPECT_EQ (in.beatCount, beats + 1);
    EXPECT_GT (in.pulse, 0.8f);
}

TEST_F (EditorTimerTest, PadHitsFlashAndFadeInStepsOverNineTicks)
{
    live (proc).idea.lightShow = false;
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    bk::test::internals (proc).padHitMask = (1u << 0) | (1u << 15);
    in.tick();
    EXPECT_EQ (bk::test::internals (proc).padHitMask.load(), 0u);
    EXPECT_FLOAT_EQ (in.padGrid.flash[0], 1.0f);
    EXPECT_FLOAT_EQ (in.padGrid.flash[15], 1.0f);
    EXPECT_FLOAT_EQ (in.padGrid.flash[7], 0.0f);
    // The flash fades by 0.12 a tick and is drawn at that fade on the fade
    // ticks (every third, whichever tick the hit came on) and when the pad
    // goes up (below 0.6, at the fourth tick as ever); both pads alike. It
    // is out once the fade is, at the next fade tick.
    int changes = 0;
    float drawn = 1.0f;
    for (int i = 1; i <= 11; ++i)
    {
        in.tick();
        const float fade = juce::jmax (0.0f, 1.0f - 0.12f * (float) i);
        EXPECT_FLOAT_EQ (in.padGrid.flash[0], in.padGrid.flash[15]) << "tick " << i;
        if (in.padGrid.flash[0] != drawn)
        {
            EXPECT_NEAR (in.padGrid.flash[0], fade, 1e-4f) << "tick " << i;
            drawn = in.padGrid.flash[0];
            ++changes;
        }
        if (i == 4)
        {
            EXPECT_NEAR (in.padGrid.flash[0], 0.52f, 1e-4f) << "the pad goes up when it always did";
        }
        EXPECT_GE (in.padGrid.flash[0], fade - 1e-4f) << "tick " << i;
        EXPECT_LE (in.padGrid.flash[0], fade + 3.0f * 0.12f + 1e-4f) << "tick " << i;
    }
    EXPECT_FLOAT_EQ (in.padGrid.flash[0], 0.0f);
    EXPECT_FLOAT_EQ (in.padGrid.flash[15], 0.0f);
    EXPECT_GE (changes, 4);
    EXPECT_LE (changes, 5);

    // A hit arriving mid-fade starts the flash again.
    bk::test::internals (proc).padHitMask = 1u;
    in.tick();
    EXPECT_FLOAT_EQ (in.padGrid.flash[0], 1.0f);
}

TEST_F (EditorTimerTest, FollowsBankChangesMadeElsewhere)
{
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    in.tick();
    proc.editBank (9, [] (bk::Bank& b) { b.name = "MEL Keys"; });
    in.selectedPad = 3;
    proc.showBank (9); // as a program change on the audio thread does
    in.tick();
    EXPECT_EQ (bk::test::internals (*in.padEditPanel).bank, 9);
    EXPECT_EQ (bk::test::internals (*in.padEditPanel).pad, 3);
    EXPECT_TRUE (in.melButton.getToggleState());

    // A second editor follows on its own: its first tick sees the bank.
    openEditor();
    bk::test::internals (*ui().padEditPanel).bank = 0;
    ui().tick();
    EXPECT_EQ (bk::test::internals (*ui().padEditPanel).bank, 9);
    EXPECT_TRUE (ui().melButton.getToggleState());
}

TEST_F (EditorTimerTest, InfoBoxFollowsTempoAndName)
{
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    live (proc).engine.bpm = 93.0;
    proc.editIdea ([] (bk::IdeaState& i) { i.name = "Tape"; });
    in.tick();
    EXPECT_DOUBLE_EQ (in.lastBpm, 93.0);
    EXPECT_EQ (in.lastIdeaName, "Tape");
    live (proc).engine.bpm = 93.04;
    in.tick();
    EXPECT_DOUBLE_EQ (in.lastBpm, 93.0) << "moves under 0.05 BPM are not redrawn";
}

//==============================================================================
class PadLoadTest : public EditorFixture
{
protected:
    void SetUp() override { dir = bk::test::scratchDir ("bk-padload"); }
    void TearDown() override
    {
        closeEditor();
        dir.deleteRecursively();
    }
    juce::File dir;
};

TEST_F (PadLoadTest, ALoaderRacingAnAssignmentNeverInstallsTheOlderSound)
{
    // Long sounds on every pad of bank 0 keep the loader busy while the
    // assignment lands.
    for (int p = 0; p < 16; ++p)
    {
        const auto f = bk::test::writeClick (dir.getChildFile ("long" + juce::String (p) + ".wav"), 44100 * 4);
        live (proc).idea.crate.banks[0].pads[(size_t) p].layers[0].path = f.getFullPathName();
    }
    const auto fresh = bk::test::writeClick (dir.getChildFile ("fresh.wav"), 500, 0.5f);

    for (int round = 0; round < 3; ++round)
    {
        const int pad = 15 - round * 5;
        openEditor();
        proc.assignSample (0, pad, 0, fresh.getFullPathName(), "fresh");
        ASSERT_TRUE (pumpUntil ([&] { return ui().padLoadsFinished > 0; }));
        const auto expected = live (proc).engine.cache.get (fresh.getFullPathName());
        ASSERT_NE (expected, nullptr);
        const juce::SpinLock::ScopedLockType lock (live (proc).engine.padLock);
        EXPECT_EQ (live (proc).engine.padSamples[0][(size_t) pad][0], expected) << "round " << round;
    }
}

TEST_F (PadLoadTest, RestartingTheLoaderWaitsForTheOldOne)
{
    for (int p = 0; p < 16; ++p)
        live (proc).idea.crate.banks[2].pads[(size_t) p].layers[1].path =
            bk::test::writeClick (dir.getChildFile ("s" + juce::String (p) + ".wav"), 44100).getFullPathName();
    openEditor();
    for (int i = 0; i < 5; ++i)
        ui().startPadLoad();
    EXPECT_TRUE (pumpUntil ([&] { return ui().padLoadsFinished > 0 && ! ui().isPadLoading(); }));
    const juce::SpinLock::ScopedLockType lock (live (proc).engine.padLock);
    EXPECT_NE (live (proc).engine.padSamples[2][15][1], nullptr);
}

TEST_F (PadLoadTest, OpeningAndClosingWhileTheProcessorRendersLeaksAndCrashesNothing)
{
    for (int p = 0; p < 16; p += 3)
        live (proc).idea.crate.banks[(size_t) p].pads[(size_t) p].layers[0].path =
            bk::test::writeClick (dir.getChildFile ("r" + juce::String (p) + ".wav"), 22050).getFullPathName();

    proc.prepareToPlay (44100.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread render ([&]
                        {
                            juce::AudioBuffer<float> buffer (2, 256);
                            juce::MidiBuffer midi;
                            while (! stop.load())
                            {
                                const juce::ScopedLock sl (proc.getCallbackLock());
                                buffer.clear();
                                proc.processBlock (buffer, midi);
                                ++blocks;
                            }
                        });

    for (int i = 0; i < 100; ++i)
    {
        openEditor();
        // Click a pad so the ring carries events into the render.
        auto& grid = ui().padGrid;
        const auto c = grid.cellOf (i % 16).getCentre();
        grid.mouseDown (bk::test::mouseAt (grid, c));
        grid.mouseUp (bk::test::mouseAt (grid, c));
        bk::test::pumpMessages (1);
        closeEditor();
    }
    stop = true;
    render.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (proc.getActiveEditor(), nullptr);
    proc.releaseResources();
}
} // namespace
