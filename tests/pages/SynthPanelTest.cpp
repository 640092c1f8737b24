/*
 * Drives the synth page against a real processor and checks several things. Each control writes
 * its patch field, and a refresh shows odd values without writing them back. The layout puts
 * controls at fixed pixels for given sizes. Dropped sounds become sample oscillators, patch files
 * load and save, AI PATCH asks a loopback proxy, and a resample renders the patch onto a pad. The
 * fixture builds one processor and one page per test, records every status line and pad-change
 * callback, and uses settle() to wait for the page's pending jobs and the processor's background
 * jobs before results are read. Work that lands later is awaited by pumping the message loop with
 * a timeout, not by sleeping. The free tests call the AI-answer and pad-print helpers directly,
 * with no page.
 */
#include "look/Look.h"
#include "library/VexaLoopbackProxy.h"
#include "base/Paths.h"
#include "pages/PadPrint.h"
#include "pages/PagesTestSupport.h"
#include "pages/SynthAiPatch.h"
#include "pages/SynthInternals.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

using bk::test::live;

namespace
{
using bk::test::LoopbackProxy;
using Patch = bk::SynthPatchState;

// Shared setup for the page tests: a fresh processor, a 900 x 720 page, and recorders for the
// page's status and pad callbacks.
class SynthPanelTest : public ::testing::Test
{
protected:
    SynthPanelTest()
    {
        // Customs is cleared so the resample tests find exactly the files they write, starting
        // from "SV_MyPatch1.wav" with no "(n)" suffix.
        bk::appDataDir().getChildFile ("Customs").deleteRecursively();
        proc.waitForFactoryPatches(); // the tests start from an empty folder
        // Patches is cleared only after waitForFactoryPatches returns, so the stepping test sees
        // just the two files it writes itself ("Patch 2/2").
        bk::appDataDir().getChildFile ("Patches").deleteRecursively();
        // No proxy address by default; the AI case with no answer relies on this to get the
        // missing vexaUrl status.
        unsetenv ("BRAKKON_VEXA_URL");
        page = std::make_unique<SynthPanel> (proc);
        // The pixel positions in the layout and drop tests assume this size.
        page->setSize (900, 720);
        // Every status is kept, so a test can check both the last line and how many lines arrived.
        page->onStatus = [this] (const juce::String& s) { statuses.add (s); };
        // Counts pad assignments; the resample tests expect exactly one per landed render and none
        // for a failed write.
        page->onPadsChanged = [this] { ++padChanges; };
    }

    ~SynthPanelTest() override
    {
        // The page goes first, so jobs that finish during the wait find it gone instead of calling
        // back into a fixture that is being torn down.
        page.reset();
        // Jobs are waited for, and their queued messages drained, while the processor still
        // exists; proc is destroyed only after this body ends.
        proc.backgroundJobs().waitForAll();
        bk::test::drainMessages();
        // Tests that set the proxy address must not leak it into the next test.
        unsetenv ("BRAKKON_VEXA_URL");
    }

    // Waits for every job and answer the page started.
    void settle()
    {
        // Both counters must reach zero together; a page job may hand work to the processor's
        // queue, so checking one alone could return early. An ASSERT inside this helper only
        // leaves settle(), not the calling test.
        ASSERT_TRUE (bk::test::pumpUntil ([this] { return in().pendingJobs() == 0 && proc.backgroundJobs().running() == 0; }, 60000));
        // A job that has just finished may still have its landing queued; draining runs it before
        // the test reads results.
        bk::test::drainMessages();
    }

    // Returns a fresh copy each call, so a value taken before an action stays unchanged for later
    // comparison.
    Patch patch() const { return proc.readSynth(); }
    // An empty string when nothing has been reported, so comparisons never index an empty array.
    juce::String lastStatus() const { return statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1]; }

    // A sine of the given pitch on disk.
    juce::File sine (const juce::String& name, double hz = 220.0)
    {
        const auto f = temp.file (name);
        // 22050 frames at 44100 Hz, a half-second tone. EXPECT rather than ASSERT, because this
        // helper returns a value.
        EXPECT_TRUE (bk::test::writeSineWav (f, 44100.0, 22050, hz));
        return f;
    }

    void fillPad (int bank, int pad)
    {
        // The bank and pad numbers in the name keep each filled pad on its own file.
        const auto f = sine ("fill" + juce::String (bank) + "_" + juce::String (pad) + ".wav");
        // Setting layer 0's path is what makes a pad count as taken for the resample tests' "first
        // empty pad".
        proc.editPad (bank, pad, [&] (bk::PadSettings& s) { s.layers[0].path = f.getFullPathName(); s.layers[0].name = "fill"; });
    }

    // Declared first, so the GUI system is up before the processor and page are built and is shut
    // down only after they are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    bk::test::TempFolder temp { "synth-page" };
    BrakkonAudioProcessor proc;
    std::unique_ptr<SynthPanel> page;
    // Built anew on each call, so it always refers to the page currently held, including after a
    // reset.
    bk::test::SynthPanelInternals in() { return bk::test::internals (*page); }
    juce::StringArray statuses;
    int padChanges = 0;
};

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------
TEST_F (SynthPanelTest, EveryControlStoresItsField)
{
    auto p = in();
    // Synchronous notification runs the control's listener before setValue returns, so patch() can
    // be read straight away without pumping.
    const auto sync = juce::sendNotificationSync;
    struct Case
    {
        std::string what;
        std::function<void()> act;
        std::function<double (const Patch&)> field;
        double expected;
    };
    // The combo boxes use 1-based ids that map onto stored values. Octave stores id - 4 (1 gives
    // -3, 4 gives 0, 7 gives +3). Wave and filter type store id - 1 (5 gives 4). LFO sync stores
    // id - 2, with 1 giving -1 for FREE and 10 giving 8. Arp octaves and MIDI channel store the id
    // as it is.
    const std::vector<Case> cases {
        { "CUT", [&] { p.cutoffKnob.setValue (1234, sync); }, [] (const Patch& s) { return s.cut; }, 1234 },
        { "RES", [&] { p.resonanceKnob.setValue (0.5, sync); }, [] (const Patch& s) { return s.res; }, 0.5 },
        { "ENV", [&] { p.filterEnvKnob.setValue (-0.4, sync); }, [] (const Patch& s) { return s.fEnv; }, -0.4 },
        { "KEY", [&] { p.keyTrackKnob.setValue (0.9, sync); }, [] (const Patch& s) { return s.ktrk; }, 0.9 },
        { "DRV", [&] { p.driveKnob.setValue (0.3, sync); }, [] (const Patch& s) { return s.drive; }, 0.3 },
        { "amp A", [&] { p.ampAttackKnob.setValue (120, sync); }, [] (const Patch& s) { return s.aA; }, 120 },
        { "amp D", [&] { p.ampDecayKnob.setValue (900, sync); }, [] (const Patch& s) { return s.aD; }, 900 },
        { "amp S", [&] { p.ampSustainKnob.setValue (0.33, sync); }, [] (const Patch& s) { return s.aS; }, 0.33 },
        { "amp R", [&] { p.ampReleaseKnob.setValue (2500, sync); }, [] (const Patch& s) { return s.aR; }, 2500 },
        { "flt A", [&] { p.filterAttackKnob.setValue (15, sync); }, [] (const Patch& s) { return s.fA; }, 15 },
        { "flt D", [&] { p.filterDecayKnob.setValue (77, sync); }, [] (const Patch& s) { return s.fD; }, 77 },
        { "flt S", [&] { p.filterSustainKnob.setValue (0.6, sync); }, [] (const Patch& s) { return s.fS; }, 0.6 },
        { "flt R", [&] { p.filterReleaseKnob.setValue (4000, sync); }, [] (const Patch& s) { return s.fR; }, 4000 },
        { "GLIDE", [&] { p.glideKnob.setValue (80, sync); }, [] (const Patch& s) { return s.glide; }, 80 },
        { "UNI", [&] { p.unisonKnob.setValue (5, sync); }, [] (const Patch& s) { return s.uni; }, 5 },
        { "SPRD", [&] { p.spreadKnob.setValue (22.5, sync); }, [] (const Patch& s) { return s.uniSpread; }, 22.5 },
        { "VOL", [&] { p.volumeKnob.setValue (-6.5, sync); }, [] (const Patch& s) { return s.vol; }, -6.5 },
        { "GRIT", [&] { p.gritKnob.setValue (0.2, sync); }, [] (const Patch& s) { return s.grit; }, 0.2 },
        { "CRUSH", [&] { p.crushKnob.setValue (0.7, sync); }, [] (const Patch& s) { return s.crush; }, 0.7 },
        { "CHORUS", [&] { p.chorusKnob.setValue (0.8, sync); }, [] (const Patch& s) { return s.chorus; }, 0.8 },
        { "VELVET", [&] { p.velvetKnob.setValue (0.1, sync); }, [] (const Patch& s) { return s.velvet; }, 0.1 },
        { "ECHO", [&] { p.echoKnob.setValue (0.45, sync); }, [] (const Patch& s) { return s.echo; }, 0.45 },
        { "FB", [&] { p.echoFeedbackKnob.setValue (0.85, sync); }, [] (const Patch& s) { return s.echoFb; }, 0.85 },
        { "WOBBLE", [&] { p.wobbleKnob.setValue (0.55, sync); }, [] (const Patch& s) { return s.wob; }, 0.55 },
        { "VORN", [&] { p.vornKnob.setValue (0.66, sync); }, [] (const Patch& s) { return s.vorn; }, 0.66 },
        { "OSC 2 DET", [&] { p.oscControls[1].det.setValue (-12.3, sync); }, [] (const Patch& s) { return s.osc[1].det; }, -12.3 },
        { "OSC 4 LVL", [&] { p.oscControls[3].lvl.setValue (0.42, sync); }, [] (const Patch& s) { return s.osc[3].lvl; }, 0.42 },
        { "OSC 1 -3 OCT", [&] { p.oscControls[0].octave.setSelectedId (1, sync); }, [] (const Patch& s) { return s.osc[0].oct; }, -3 },
        { "OSC 3 0 OCT", [&] { p.oscControls[2].octave.setSelectedId (4, sync); }, [] (const Patch& s) { return s.osc[2].oct; }, 0 },
        { "OSC 3 +3 OCT", [&] { p.oscControls[2].octave.setSelectedId (7, sync); }, [] (const Patch& s) { return s.osc[2].oct; }, 3 },
        { "OSC 2 NOISE", [&] { p.oscControls[1].wave.setSelectedId (5, sync); }, [] (const Patch& s) { return s.osc[1].wave; }, 4 },
        { "HIPASS", [&] { p.filterTypeBox.setSelectedId (2, sync); }, [] (const Patch& s) { return s.fType; }, 1 },
        { "LFO 1 FILTER", [&] { p.lfoControls[0].target.setSelectedId (3, sync); }, [] (const Patch& s) { return s.lfo[0].target; }, 2 },
        { "LFO 2 S&H", [&] { p.lfoControls[1].shape.setSelectedId (4, sync); }, [] (const Patch& s) { return s.lfo[1].shape; }, 3 },
        { "LFO 1 1/1", [&] { p.lfoControls[0].sync.setSelectedId (2, sync); }, [] (const Patch& s) { return s.lfo[0].sync; }, 0 },
        { "LFO 1 1/32", [&] { p.lfoControls[0].sync.setSelectedId (10, sync); }, [] (const Patch& s) { return s.lfo[0].sync; }, 8 },
        { "LFO 1 FREE", [&] { p.lfoControls[0].sync.setSelectedId (1, sync); }, [] (const Patch& s) { return s.lfo[0].sync; }, -1 },
        { "LFO 2 RATE", [&] { p.lfoControls[1].rate.setValue (7.25, sync); }, [] (const Patch& s) { return s.lfo[1].rate; }, 7.25 },
        { "LFO 2 DEPTH", [&] { p.lfoControls[1].depth.setValue (0.75, sync); }, [] (const Patch& s) { return s.lfo[1].depth; }, 0.75 },
        { "VINYL", [&] { p.gritModeBox.setSelectedId (2, sync); }, [] (const Patch& s) { return s.gritMode; }, 1 },
        { "echo 1/16T", [&] { p.echoDivBox.setSelectedId (8, sync); }, [] (const Patch& s) { return s.echoDiv; }, 7 },
        { "wobble 1/1", [&] { p.wobbleDivBox.setSelectedId (1, sync); }, [] (const Patch& s) { return s.wobDiv; }, 0 },
        { "arp RANDOM", [&] { p.arpModeBox.setSelectedId (4, sync); }, [] (const Patch& s) { return s.arpMode; }, 3 },
        { "arp 1/8.", [&] { p.arpDivBox.setSelectedId (5, sync); }, [] (const Patch& s) { return s.arpDiv; }, 4 },
        { "arp 1 OCT", [&] { p.arpOctBox.setSelectedId (1, sync); }, [] (const Patch& s) { return s.arpOct; }, 1 },
        { "arp 4 OCT", [&] { p.arpOctBox.setSelectedId (4, sync); }, [] (const Patch& s) { return s.arpOct; }, 4 },
        { "CH 10", [&] { p.chanBox.setSelectedId (10, sync); }, [] (const Patch& s) { return s.chan; }, 10 },
    };

    // The cases run in order on one page, so each case also checks that earlier edits did not
    // disturb its field.
    for (const auto& c : cases)
    {
        c.act();
        // Fields are floats, so 0.33 comes back as about 0.3300000131; a 1e-5 tolerance absorbs
        // this.
        EXPECT_NEAR (c.field (patch()), c.expected, 1e-5) << c.what;
    }
    // Every knob stores its value unrounded as a float, UNI a whole number.
    p.unisonKnob.setValue (2.0, sync);
    EXPECT_EQ (patch().uni, 2);
    // The on-screen keyboard follows the channel box, which the CH 10 case set last.
    EXPECT_EQ (p.keyboard.getMidiChannel(), 10);
    // Plain control edits report nothing on the status line.
    EXPECT_TRUE (statuses.isEmpty());

    // Toggles store their state after the click.
    using Toggle = std::pair<juce::Button*, bool Patch::*>;
    // Each pair names a button and the patch member it drives, so one loop covers all three
    // toggles.
    for (auto [button, field] : std::initializer_list<Toggle> { { &p.arpButton, &Patch::arp },
                                                              { &p.sp12Button, &Patch::sp12 },
                                                              { &p.ppButton, &Patch::pp } })
    {
        // Reading the state first lets the test accept either direction of the flip, whatever the
        // patch default is.
        const bool before = patch().*field;
        button->triggerClick();
        // The click may be stored only after messages are pumped, so the test waits up to 5 s for
        // the field to change.
        ASSERT_TRUE (bk::test::pumpUntil ([&] { return patch().*field != before; }, 5000)) << button->getButtonText();
        // After the flip, the button's shown state must match the stored one.
        EXPECT_EQ (button->getToggleState(), patch().*field);
    }

    // The name follows each edit of the box, untrimmed and possibly empty.
    p.nameBox.setText ("  Fat Bass ", true);
    // Leading and trailing spaces survive, so the stored name is exactly the typed text.
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return patch().name == "  Fat Bass "; }, 5000));
    p.nameBox.setText ("", true);
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return patch().name.isEmpty(); }, 5000));
}

TEST_F (SynthPanelTest, RefreshShowsThePatchAndWritesNothing)
{
    // Each value lies outside what a control can show, so the test can check how the display copes
    // while the patch stays as written.
    proc.editSynth ([] (Patch& s) {
        s.cut = 9000.4f;       // not on the knob's step
        s.fType = 5;           // no item for it
        s.chan = 0;            // outside 1..16
        s.vol = -60.0f;        // outside the knob's range
        s.osc[2].wave = 5;
        s.osc[2].oct = -2;
        s.lfo[1].sync = -1;
        s.arpOct = 3;
        s.name = "Shown";
    });
    // A copy taken before the refresh; comparing trees covers every field at once.
    const auto before = patch();
    page->refresh();

    EXPECT_TRUE (patch().toTree().isEquivalentTo (before.toTree()));
    EXPECT_EQ (in().nameBox.getText(), "Shown");
    // With no item for fType 5, nothing is selected (id 0) rather than a nearby item.
    EXPECT_EQ (in().filterTypeBox.getSelectedId(), 0);
    EXPECT_EQ (in().chanBox.getSelectedId(), 0);
    // Channel 0 selects nothing, and the keyboard falls back to channel 1.
    EXPECT_EQ (in().keyboard.getMidiChannel(), 1);
    // The knob clamps -60 to its lowest value, -24, yet the patch still holds -60 (checked above).
    EXPECT_DOUBLE_EQ (in().volumeKnob.getValue(), -24.0);
    // Wave 5 is shown as SAMPLE even though the oscillator has no path.
    EXPECT_EQ (in().oscControls[2].wave.getText(), "SAMPLE");
    EXPECT_EQ (in().oscControls[2].octave.getText(), "-2 OCT");
    EXPECT_EQ (in().lfoControls[1].sync.getText(), "FREE");
    EXPECT_EQ (in().arpOctBox.getText(), "3 OCT");
    // Item index 0 is "-3 OCT", so index 4 is "+1 OCT"; the list runs -3..+3 in single steps.
    EXPECT_EQ (in().oscControls[0].octave.getItemText (4), "+1 OCT");
    // A refresh starts no sample load.
    EXPECT_EQ (in().pendingJobs(), 0);
    // Drains anything the refresh queued and compares again, so a late write-back would also fail
    // the test.
    bk::test::drainMessages();
    EXPECT_TRUE (patch().toTree().isEquivalentTo (before.toTree()));
}

TEST_F (SynthPanelTest, WaveChangesWarmSamplesOffTheMessageThread)
{
    // SAMPLE without a file: the engine reloads at once, no job.
    in().oscControls[0].wave.setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (patch().osc[0].wave, 5);
    EXPECT_EQ (in().pendingJobs(), 0);

    const auto f = sine ("warm.wav");
    proc.editSynth ([&] (Patch& s) { s.osc[1].path = f.getFullPathName(); }, false);
    // The path is confirmed absent from the engine's cache first, so finding it there after
    // settle() proves the wave change loaded it.
    ASSERT_FALSE (live (proc).engine.cache.contains (f.getFullPathName()));
    in().oscControls[1].wave.setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (patch().osc[1].wave, 5);
    // Exactly one job: choosing SAMPLE with a path warms the file away from the message thread,
    // and the patch already shows wave 5 before that job finishes.
    EXPECT_EQ (in().pendingJobs(), 1);
    settle();
    EXPECT_TRUE (live (proc).engine.cache.contains (f.getFullPathName()));
    EXPECT_EQ (patch().osc[1].path, f.getFullPathName()); // a wave change keeps the path
}

// ---------------------------------------------------------------------------
// Layout and painting
// ---------------------------------------------------------------------------
TEST_F (SynthPanelTest, LayoutFollowsTheWidth)
{
    page->setSize (900, 720);
    auto p = in();
    // Four oscillator cards, each 222 px apart starting at 8; controls sit 8 px inside a card, and
    // DET and LVL split its 200 px into two halves of 100.
    const int oscX[] { 8, 230, 452, 674 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (p.oscControls[(size_t) i].wave.getBounds(), juce::Rectangle<int> (oscX[i] + 8, 98, 200, 26));
        EXPECT_EQ (p.oscControls[(size_t) i].octave.getBounds(), juce::Rectangle<int> (oscX[i] + 8, 128, 200, 26));
        EXPECT_EQ (p.oscControls[(size_t) i].det.getBounds(), juce::Rectangle<int> (oscX[i] + 8, 154, 100, 30));
        EXPECT_EQ (p.oscControls[(size_t) i].lvl.getBounds(), juce::Rectangle<int> (oscX[i] + 108, 154, 100, 30));
    }
    // The name box 4 px after the title, which is as wide as its text.
    const auto title = bk::test::SynthPanelInternals::titleBox();
    EXPECT_EQ (title.getPosition(), juce::Point<int> (12, 6));
    // The title must be at least as wide as its text in the 19-point bold font, so the name box
    // after it never overlaps.
    EXPECT_LE (bk::bkFont (19.0f, true).getStringWidthFloat ("ZEDAZIROV"), (float) title.getWidth());
    const int nameX = title.getRight() + 4;
    // The name box starts 4 px after the title's right edge, and the header pieces after it are
    // placed from that x.
    EXPECT_EQ (p.nameBox.getBounds(), juce::Rectangle<int> (nameX, 4, 126, 30));
    EXPECT_EQ (p.prevButton.getBounds(), juce::Rectangle<int> (nameX + 132, 10, 16, 18));
    EXPECT_EQ (p.promptBox.getBounds(), juce::Rectangle<int> (8, 38, 450, 30));
    EXPECT_EQ (p.aiButton.getBounds(), juce::Rectangle<int> (464, 38, 96, 30));
    // FILTER 265 wide, AMP ENV and FILTER ENV 212, VOICE the remaining 195.
    EXPECT_EQ (p.filterTypeBox.getBounds(), juce::Rectangle<int> (14, 232, 253, 26));
    EXPECT_EQ (p.cutoffKnob.getBounds(), juce::Rectangle<int> (14, 258, 50, 52));
    // AMP ENV begins after FILTER: 8 + 265 + 6 = 279.
    EXPECT_EQ (p.ampAttackKnob.getBounds(), juce::Rectangle<int> (279, 232, 50, 78));
    // FILTER ENV begins one 212 px section further: 491.
    EXPECT_EQ (p.filterAttackKnob.getX(), 8 + 265 + 212 + 6);
    // The content is 884 px wide (900 - 2 * 8), so VOICE's last knob ends 6 px inside its right
    // edge, at 886.
    EXPECT_EQ (p.volumeKnob.getRight(), 8 + 884 - 6);
    // VOICE begins after both envelope sections: 703.
    EXPECT_EQ (p.glideKnob.getX(), 8 + 265 + 212 + 212 + 6);
    EXPECT_EQ (p.lfoControls[0].target.getBounds(), juce::Rectangle<int> (14, 354, 113, 26));
    EXPECT_EQ (p.lfoControls[0].rate.getBounds().getHeight(), 40);
    EXPECT_EQ (p.chorusKnob.getHeight(), 68);
    // Above its box row a knob leaves 14 px for its caption (2 before): 54 - 12.
    EXPECT_EQ (p.gritKnob.getHeight(), 42);
    EXPECT_LE (SynthPanel::captionBox (p.gritKnob).getBottom(), p.gritModeBox.getY());
    EXPECT_LE (SynthPanel::captionBox (p.echoFeedbackKnob).getBottom(), p.ppButton.getY());
    EXPECT_LE (SynthPanel::captionBox (p.wobbleKnob).getBottom(), p.wobbleDivBox.getY());
    // 444 + 4 + 16 = 464.
    EXPECT_EQ (p.gritKnob.getY(), 444 + 4 + 16);
    // The keyboard fills from y 552 to 4 px above the bottom: 720 - 4 - 552 = 164 px high.
    EXPECT_EQ (p.keyboard.getBounds(), juce::Rectangle<int> (8, 552, 884, 720 - 4 - 552));
    // 22 keys share the full 884 px width, about 40.18 px each.
    EXPECT_FLOAT_EQ (p.keyboard.getKeyWidth(), 884.0f / 22.0f);

    // The header needs 790 px after the name box's start; narrower pages
    // squeeze its last pieces only.
    const int needed = nameX + 790;
    // At exactly the needed width the last header piece keeps its full 66 px.
    page->setSize (needed, 720);
    EXPECT_EQ (p.arpOctBox.getWidth(), 66);
    // Removing 6 px takes exactly 6 px from that last piece (66 to 60), so nothing before it
    // moves.
    page->setSize (needed - 6, 720);
    EXPECT_EQ (p.arpOctBox.getWidth(), 60);
    // A wide page widens the prompt, not the button.
    page->setSize (1400, 720);
    // The prompt takes half the page width: 450 at 900 px, 700 at 1400 px.
    EXPECT_EQ (p.promptBox.getWidth(), 700);
    EXPECT_EQ (p.aiButton.getWidth(), 96);

    // A tiny page never gives a control a negative size.
    page->setSize (120, 200);
    for (auto* c : page->getChildren())
    {
        EXPECT_GE (c->getWidth(), 0);
        EXPECT_GE (c->getHeight(), 0);
    }
    // Painting at this size must still produce an image of the requested width.
    const auto image = page->createComponentSnapshot (page->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 120);
}

TEST_F (SynthPanelTest, SampleOscillatorCardsAreAmberAndThePngIsWritten)
{
    juce::LookAndFeel_V4 plain;
    bk::BKLookAndFeel look;
    // The page has to use the app's look for the card colours; it is detached again before this
    // local look is destroyed.
    page->setLookAndFeel (&look);
    // A sample oscillator with an empty sound name still counts as SAMPLE and gets the amber
    // outline.
    proc.editSynth ([] (Patch& s) { s.osc[1].wave = 5; s.osc[1].sname = ""; });
    page->refresh();
    const auto image = page->createComponentSnapshot (page->getLocalBounds());
    // The left edge of each card, below its sheen: the outline's colour shows.
    const auto osc1 = bk::test::pixelAt (image, 8, 190);
    const auto osc2 = bk::test::pixelAt (image, 230, 190);
    // Amber means clearly more red and clearly less blue than the plain card next to it, each by
    // more than 20 levels.
    EXPECT_GT ((int) osc2.getRed(), (int) osc1.getRed() + 20);
    EXPECT_LT ((int) osc2.getBlue(), (int) osc1.getBlue() - 20);
    bk::test::writePng (*page, "synth.png");
    // Detached here because look is a local, while the page is a fixture member that outlives it.
    page->setLookAndFeel (nullptr);
}

// ---------------------------------------------------------------------------
// Drops
// ---------------------------------------------------------------------------
TEST_F (SynthPanelTest, DropsChooseTheOscillatorUnderThePoint)
{
    // Points outside every card fall back to oscillator 0. Examples: x 226 is in the gap between
    // cards 1 and 2, y 204 is just below a card (203 is still inside), x 890 is past the last
    // card, and y 72 is above the cards.
    const struct { int x, y, osc; } points[] {
        { 300, 100, 1 }, { 226, 100, 0 }, { 300, 204, 0 }, { 460, 100, 2 }, { 889, 203, 3 }, { 890, 100, 0 },
        { 100, 250, 0 }, { 500, 600, 0 }, { 10, 72, 0 },
    };
    for (const auto& pt : points)
        EXPECT_EQ (in().oscillatorAt (pt.x, pt.y), pt.osc) << pt.x << "," << pt.y;

    // The sound ending is matched without regard to case, and one sound file among others is
    // enough.
    EXPECT_TRUE (page->isInterestedInFileDrag ({ "/a/KICK.WAV" }));
    EXPECT_TRUE (page->isInterestedInFileDrag ({ "/a/notes.txt", "/a/loop.Aiff" }));
    EXPECT_FALSE (page->isInterestedInFileDrag ({ "/a/notes.txt" }));
    juce::Component src;
    // Only drag descriptions starting with "sample" are accepted; a pad drag is refused.
    EXPECT_TRUE (page->isInterestedInDragSource ({ "sample|/x/a.wav|a", &src, {} }));
    EXPECT_FALSE (page->isInterestedInDragSource ({ "pad|3", &src, {} }));
}

TEST_F (SynthPanelTest, ADroppedSoundBecomesASampleOscillatorWithItsRoot)
{
    // A "|" inside the file name tests that the description is split so the path stays whole
    // between the first and last bars.
    const auto kick = sine ("kick|one.wav", 220.0); // a bar in the path stays part of it
    // x 460 lies inside the third card, so OSC 3 (index 2) receives the sound.
    page->itemDropped ({ "sample|" + kick.getFullPathName() + "|kick", nullptr, { 460, 100 } });
    // Nothing changes until the decode job lands, so the wave still reads 0 here.
    EXPECT_EQ (patch().osc[2].wave, 0); // decoded off the message thread first
    settle();

    const auto o = patch().osc[2];
    EXPECT_EQ (o.wave, 5);
    EXPECT_EQ (o.path, kick.getFullPathName());
    EXPECT_EQ (o.sname, "kick");
    // 220 Hz is MIDI note 69 + 12 * log2(220 / 440) = 57; the 0.3 tolerance allows for pitch
    // detection error.
    EXPECT_NEAR (o.root, 57.0f, 0.3f); // 220 Hz
    EXPECT_EQ (lastStatus(), "kick -> OSC 3 (root auto-detected)");

    // A file drop takes the first file with a sound's ending.
    const auto loop = sine ("Loop.WAV", 440.0);
    // The drop lands on the second card. readme.txt is skipped, and the sound name is the file
    // name without its ending, "Loop".
    page->filesDropped ({ temp.file ("readme.txt").getFullPathName(), loop.getFullPathName() }, 300, 100);
    settle();
    EXPECT_EQ (patch().osc[1].sname, "Loop");
    // 440 Hz is note 69.
    EXPECT_NEAR (patch().osc[1].root, 69.0f, 0.3f);

    // A file that does not decode changes nothing and says so.
    const auto bad = temp.file ("bad.wav");
    // A file with a .wav ending but text inside gets past the ending check and fails only when
    // decoded.
    ASSERT_TRUE (bad.replaceWithText ("not audio"));
    const auto before = patch();
    // x 20 is in the first card, so the status names OSC 1 while the patch stays as it was.
    page->filesDropped ({ bad.getFullPathName() }, 20, 100);
    settle();
    EXPECT_TRUE (patch().toTree().isEquivalentTo (before.toTree()));
    EXPECT_EQ (lastStatus(), "Couldn't read bad.wav: it is not an audio file - OSC 1 is unchanged");
    EXPECT_FALSE (lastStatus().contains ("root auto-detected"));
}

TEST_F (SynthPanelTest, AClosedPageMakesALateDropDoNothing)
{
    const auto kick = sine ("late.wav");
    // Starts a decode and closes the page before it can land.
    in().assignSampleToOsc (0, kick.getFullPathName(), "late");
    page.reset();
    proc.backgroundJobs().waitForAll();
    bk::test::drainMessages();
    // The landing is dropped with the page, so oscillator 1 keeps its default wave and no status
    // reaches the recorder.
    EXPECT_EQ (patch().osc[0].wave, 0);
    EXPECT_TRUE (statuses.isEmpty());
}

// ---------------------------------------------------------------------------
// Patch files
// ---------------------------------------------------------------------------
TEST_F (SynthPanelTest, LoadingAPatchSilencesAtTheNextBlockAndLoadsItsSamples)
{
    // Preparing lets processBlock run on this thread, and the voices can be inspected between
    // blocks.
    proc.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // A note is started directly, and one block makes it sound.
    live (proc).synth.noteOn (60, 1.0f); // no audio thread runs here
    proc.processBlock (block, midi);
    // A voice counts as sounding while active and not yet released; looping over numVoices covers
    // every one.
    const auto sounding = [this] {
        for (int v = 0; v < bk::ZedazIrovEngine::numVoices; ++v)
            if (live (proc).synth.getVoice (v).active && ! live (proc).synth.getVoice (v).released)
                return true;
        return false;
    };
    ASSERT_TRUE (sounding());

    const auto sample = sine ("pad.wav");
    Patch saved;
    saved.name = "Pad";
    saved.cut = 4321.0f;
    saved.osc[3].wave = 5;
    saved.osc[3].path = sample.getFullPathName();
    // The patch file is written where the page looks for patches, so loading and stepping both
    // find it.
    const auto file = bk::patchfiles::folder().getChildFile ("Pad.bkpatch");
    ASSERT_TRUE (saved.saveToFile (file));

    // The status, name box and stored patch update at once; the sample load follows as a job.
    in().patchFiles.loadChosen (file);
    EXPECT_EQ (lastStatus(), "Patch loaded: Pad.bkpatch");
    EXPECT_EQ (in().nameBox.getText(), "Pad");
    EXPECT_EQ (patch().cut, 4321.0f);
    // Loading only marks the change; the voices are stopped by the next processBlock, not from the
    // message thread.
    EXPECT_TRUE (sounding()); // nothing touched the voices off the audio thread
    midi.clear();
    proc.processBlock (block, midi);
    EXPECT_FALSE (sounding());
    // The audio side copies the new patch at the start of that block.
    EXPECT_EQ (live (proc).synthPatch.cut, 4321.0f); // taken at the block's start
    settle();
    // The loaded patch's sample path reaches the engine cache once the job finishes.
    EXPECT_TRUE (live (proc).engine.cache.contains (sample.getFullPathName()));

    // A damaged file changes nothing.
    const auto broken = bk::patchfiles::folder().getChildFile ("Broken.bkpatch");
    // Truncated XML, so the read fails and the earlier patch stays in place.
    ASSERT_TRUE (broken.replaceWithText ("<ZEDAZIROV cut=\"1\""));
    in().patchFiles.loadChosen (broken);
    EXPECT_EQ (lastStatus(), "Couldn't read that file");
    EXPECT_EQ (patch().cut, 4321.0f);
    EXPECT_EQ (patch().name, "Pad");

    // Stepping goes through the same load.
    in().stepPatch (1);
    EXPECT_EQ (lastStatus(), "Patch 2/2: Pad");
    // Pairs with prepareToPlay above.
    proc.releaseResources();
}

TEST_F (SynthPanelTest, SavingNamesThePatchAndTheBox)
{
    proc.editSynth ([] (Patch& s) { s.cut = 555.0f; });
    // The chosen file's ending is replaced by .bkpatch, and the part before it becomes both file
    // name and patch name.
    in().patchFiles.saveChosen (bk::patchfiles::folder().getChildFile ("Deep.Bass"));
    EXPECT_EQ (lastStatus(), "Patch saved: Deep.bkpatch");
    EXPECT_EQ (patch().name, "Deep");
    EXPECT_EQ (in().nameBox.getText(), "Deep");
    // loadFromFile gives an empty optional when it cannot read the file, so has_value() shows the
    // save round-trips.
    const auto back = Patch::loadFromFile (bk::patchfiles::folder().getChildFile ("Deep.bkpatch"));
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->cut, 555.0f);
}

// ---------------------------------------------------------------------------
// AI PATCH
// ---------------------------------------------------------------------------
TEST (SynthAiPatch, AnswersAreReadByTheRulesAndLimited)
{
    // The answer never sets volume, channel or LFO 1 depth; they are checked after every case to
    // show apply leaves them. OSC 3 starts as a sample with a path so the oscillator cases can
    // show what survives.
    Patch base;
    base.osc[2].wave = 5;
    base.osc[2].path = "/s.wav";
    base.vol = -3.0f;
    base.chan = 7;
    base.lfo[0].depth = 0.5f;

    struct Case
    {
        const char* json;
        std::function<void (const Patch&)> check;
    };
    // Each JSON answer is applied to a copy of base, then checked by its own lambda.
    const Case cases[] {
        { "{}", [] (const Patch& p) {
              EXPECT_EQ (p.name, "warm bass");
              EXPECT_EQ (p.cut, 9000.0f);
              EXPECT_EQ (p.res, 0.25f);
              EXPECT_EQ (p.aA, 4.0f);
              EXPECT_EQ (p.aR, 180.0f);
              EXPECT_EQ (p.fD, 300.0f);
              EXPECT_EQ (p.uni, 1);
              EXPECT_EQ (p.uniSpread, 14.0f);
              EXPECT_EQ (p.echoDiv, 4);
              EXPECT_EQ (p.wobDiv, 3);
              EXPECT_EQ (p.osc[2].wave, 5);
          } },
        { "[]", [] (const Patch& p) { EXPECT_EQ (p.name, "warm bass"); EXPECT_EQ (p.cut, 9000.0f); } },
        { R"({"unison":0,"octave":1,"cutoffHz":20,"resonance":7,"oscs":[{"octave":-5,"detuneCents":300,"level":2}]})",
          [] (const Patch& p) {
              EXPECT_EQ (p.uni, 1);
              EXPECT_EQ (p.cut, 30.0f);
              EXPECT_EQ (p.res, 1.0f);
              EXPECT_EQ (p.osc[0].oct, -3);
              EXPECT_EQ (p.osc[0].det, 100.0f);
              EXPECT_EQ (p.osc[0].lvl, 1.0f);
          } },
        { R"({"unison":9,"echoDiv":2.9,"wobbleDiv":-4})", [] (const Patch& p) {
              EXPECT_EQ (p.uni, 7);
              EXPECT_EQ (p.echoDiv, 2);
              EXPECT_EQ (p.wobDiv, 0);
          } },
        { R"({"unison":2.9})", [] (const Patch& p) { EXPECT_EQ (p.uni, 2); } },
        // Huge and non-finite numbers: limited as doubles before they become
        // integers; what is not a finite number takes the default.
        { R"({"unison":1e300,"echoDiv":-1e300,"cutoffHz":1e999,"resonance":-1e999,"ampA":"inf","fltR":"nan"})",
          [] (const Patch& p) {
              EXPECT_EQ (p.uni, 7);
              EXPECT_EQ (p.echoDiv, 0);
              EXPECT_EQ (p.cut, 9000.0f);
              EXPECT_EQ (p.res, 0.25f);
              EXPECT_EQ (p.aA, 4.0f);
              EXPECT_EQ (p.fR, 200.0f);
          } },
        // Wrong types: texts give their leading number, booleans 1 and 0, the rest 0.
        { R"({"cutoffHz":"440","ampD":"12abc","unison":"3.7","drive":true,"grit":false,"chorus":null,"echo":[1],"vorn":{"a":1},"filterType":"x"})",
          [] (const Patch& p) {
              EXPECT_EQ (p.cut, 440.0f);
              EXPECT_EQ (p.aD, 12.0f);
              EXPECT_EQ (p.uni, 3);
              EXPECT_EQ (p.drive, 1.0f);
              EXPECT_EQ (p.grit, 0.0f);
              EXPECT_EQ (p.chorus, 0.0f);
              EXPECT_EQ (p.echo, 0.0f);
              EXPECT_EQ (p.vorn, 0.0f);
              EXPECT_EQ (p.fType, 0);
          } },
        { R"({"oscs":[{"wave":"SINE","level":0.5},{"wave":"square"},[],7,{"wave":"noise"},{"wave":"sine"}]})",
          [] (const Patch& p) {
              EXPECT_EQ (p.osc[0].wave, 0);
              EXPECT_EQ (p.osc[0].lvl, 0.5f);
              EXPECT_EQ (p.osc[1].wave, 1);
              EXPECT_EQ (p.osc[1].lvl, 0.0f); // no level: silent
              EXPECT_EQ (p.osc[2].wave, 0);   // an array is an object without keys
              EXPECT_EQ (p.osc[2].path, "/s.wav");
              EXPECT_EQ (p.osc[3].wave, 0);   // a plain value leaves it alone
          } },
        { R"({"oscs":[{"wave":"triangle"}]})", [] (const Patch& p) {
              EXPECT_EQ (p.osc[0].wave, 3);
              EXPECT_EQ (p.osc[2].wave, 5); // beyond the list: unchanged
          } },
        { R"({"name":42})", [] (const Patch& p) { EXPECT_EQ (p.name, "42"); } },
        { R"({"name":["x"]})", [] (const Patch& p) { EXPECT_EQ (p.name, "warm bass"); } },
    };

    for (const auto& c : cases)
    {
        const auto answer = juce::JSON::parse (c.json);
        // Every case above must count as usable, so apply is only ever tested on answers the page
        // would accept.
        ASSERT_TRUE (bk::aipatch::isUsable (answer)) << c.json;
        auto p = base;
        bk::aipatch::apply (answer, "warm bass", p);
        c.check (p);
        EXPECT_EQ (p.vol, -3.0f) << c.json;
        EXPECT_EQ (p.chan, 7) << c.json;
        EXPECT_EQ (p.lfo[0].depth, 0.5f) << c.json;
    }

    // A long name is cut.
    auto p = base;
    // 500 characters are cut down to maxNameLength.
    bk::aipatch::apply (juce::JSON::parse ("{\"name\":\"" + juce::String::repeatedString ("n", 500) + "\"}"), "q", p);
    EXPECT_EQ (p.name.length(), bk::aipatch::maxNameLength);

    // Any "error" key makes an answer unusable, even with a null or false value; bare numbers and
    // strings are unusable too.
    for (const auto* bad : { R"({"error":null})", R"({"error":false,"cutoffHz":100})", "5", "\"text\"" })
        EXPECT_FALSE (bk::aipatch::isUsable (juce::JSON::parse (bad))) << bad;
    EXPECT_FALSE (bk::aipatch::isUsable (juce::var()));
}

TEST_F (SynthPanelTest, AiPatchAsksTheVexaAndAppliesItsAnswer)
{
    // A prompt of spaces only is treated as empty: no job starts and the button stays enabled.
    in().promptBox.setText ("   ");
    in().runAiPatch();
    EXPECT_EQ (lastStatus(), "Describe the patch first");
    EXPECT_TRUE (in().aiButton.isEnabled());
    EXPECT_EQ (in().pendingJobs(), 0);

    struct Case
    {
        const char* answer; // nullptr: no proxy address set; "": one set where nothing answers
        const char* status;
        float cut;
    };
    // Failed answers leave the cutoff at 1234, showing that nothing was applied. An answer without
    // a name gets the trimmed prompt as its name.
    const Case cases[] {
        { R"({"name":"Wobble Lord","cutoffHz":800})", "AI PATCH loaded: Wobble Lord - play it", 800.0f },
        { "{}", "AI PATCH loaded: warm analog bass - play it", 9000.0f },
        { R"({"error":"quota","cutoffHz":100})", "AI PATCH needs the connection - try again", 1234.0f },
        { "not json", "AI PATCH needs the connection - try again", 1234.0f },
        { "", "AI PATCH needs the connection - try again", 1234.0f },
        { nullptr, "AI PATCH: no \"vexaUrl\" in config.json", 1234.0f },
    };
    for (const auto& c : cases)
    {
        // Resets the cutoff before each case and refreshes, so the knob check below can tell
        // whether an answer changed it.
        proc.editSynth ([] (Patch& s) { s.cut = 1234.0f; });
        page->refresh();
        std::unique_ptr<LoopbackProxy> proxy;
        // Each case sets its own address, or none, from a clean environment.
        unsetenv ("BRAKKON_VEXA_URL");
        if (c.answer != nullptr && *c.answer == 0)
        {
            // A port nobody listens on.
            setenv ("BRAKKON_VEXA_URL", "http://127.0.0.1:9", 1);
        }
        else if (c.answer != nullptr)
        {
            const juce::String text (c.answer);
            // The proxy sends back the case's text as JSON to whatever request arrives.
            proxy = std::make_unique<LoopbackProxy> ([text] (const LoopbackProxy::Received&) { return LoopbackProxy::Reply::json (text); });
            ASSERT_TRUE (proxy->isListening());
            setenv ("BRAKKON_VEXA_URL", proxy->baseUrl().toRawUTF8(), 1);
        }
        in().promptBox.setText ("  warm analog bass ");
        in().runAiPatch();
        // The waiting status and the disabled button appear before the reply is handled, so a
        // second click cannot start another request.
        EXPECT_EQ (lastStatus(), "The Vexa is designing your patch...");
        EXPECT_FALSE (in().aiButton.isEnabled());
        settle();
        EXPECT_TRUE (in().aiButton.isEnabled());
        EXPECT_EQ (lastStatus(), juce::String (c.status)) << (c.answer != nullptr ? c.answer : "no proxy");
        EXPECT_EQ (patch().cut, c.cut);
        // The knob shows the cutoff limited to 30..18000; every expected value here lies inside
        // that range.
        EXPECT_EQ (in().cutoffKnob.getValue(), (double) juce::jlimit (30.0f, 18000.0f, c.cut));
        if (proxy != nullptr)
        {
            // Exactly one request per run. Its body carries the "synthpatch" kind and the prompt
            // trimmed of its outer spaces.
            ASSERT_EQ (proxy->count(), 1);
            EXPECT_TRUE (proxy->received()[0].bodyText().contains ("\"synthpatch\""));
            EXPECT_TRUE (proxy->received()[0].bodyText().contains ("\"warm analog bass\""));
        }
    }
}

// ---------------------------------------------------------------------------
// Resample
// ---------------------------------------------------------------------------
TEST (PadPrint, TrimNormaliseAndNames)
{
    struct Case
    {
        const char* what;
        // Sound is written into frames 0..soundFrames-1 of a 220160-frame stereo buffer. The rest
        // stays silent, so trimming can cut the tail.
        int soundFrames; // frames of sound at the start
        float level;
        int expectedFrames;
        float expectedPeak;
    };
    // Length never drops below 4410 frames. A sound as long as the buffer keeps all 220160. A
    // sound at 0.0001 is not scaled and is trimmed like silence.
    const Case cases[] {
        { "silence", 0, 0.0f, 4410, 0.0f },
        { "short pluck", 2205, 0.5f, 4410, 0.8912509f },
        { "a second", 44100, 0.5f, 44100, 0.8912509f },
        { "to the end", 220160, 0.25f, 220160, 0.8912509f },
        { "too quiet to normalise", 220160, 0.0001f, 4410, 0.0001f },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio (2, 220160);
        audio.clear();
        for (int i = 0; i < c.soundFrames; ++i)
            audio.setSample (i % 2, i, c.level * ((i / 2) % 2 == 0 ? 1.0f : -1.0f));
        bk::padprint::trimAndNormalise (audio);
        EXPECT_EQ (audio.getNumSamples(), c.expectedFrames) << c.what;
        // The peak is taken over both channels, as normalising has to bring the louder one to the
        // target.
        const float peak = juce::jmax (audio.getMagnitude (0, 0, audio.getNumSamples()), audio.getMagnitude (1, 0, audio.getNumSamples()));
        EXPECT_NEAR (peak, c.expectedPeak, 1e-6) << c.what;
    }

    // Spaces and '#' are dropped. A non-ASCII letter is removed, not replaced, and the path parts
    // of "../x" leave just "x".
    EXPECT_EQ (bk::padprint::safeName ("My Patch #1"), "MyPatch1");
    EXPECT_EQ (bk::padprint::safeName (juce::CharPointer_UTF8 ("\xc3\x89lan")), "lan");
    EXPECT_EQ (bk::padprint::safeName ("../x"), "x");
}

TEST_F (SynthPanelTest, ResampleRendersThePatchOntoTheFirstEmptyPad)
{
    // A direct render of the current patch is stereo, 220160 frames long, and audible within its
    // first 88064 frames.
    const auto audio = bk::renderResample (patch(), live (proc).engine.cache);
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 220160);
    EXPECT_GT (audio.getMagnitude (0, 0, 88064), 0.01f);

    // Pads 0 and 1 of bank 1 are taken, so the first empty pad is index 2, shown as PAD 3.
    proc.showBank (1);
    fillPad (1, 0);
    fillPad (1, 1);
    // The name is made file-safe for the pad and file names, while the library request below keeps
    // it unchanged.
    proc.editSynth ([] (Patch& s) { s.name = "My Patch #1"; s.aR = 20.0f; });
    in().resampleToPad();
    EXPECT_EQ (lastStatus(), "Resampling patch...");
    settle();
    EXPECT_EQ (lastStatus(), "ZEDAZIROV resampled -> PAD 3 + Customs");
    const auto layer = proc.readPad (1, 2).layers[0];
    // SV_ plus the safe name, "MyPatch1".
    EXPECT_EQ (layer.name, "SV_MyPatch1");
    const juce::File first (layer.path);
    EXPECT_EQ (first, bk::appDataDir().getChildFile ("Customs").getChildFile ("SV_MyPatch1.wav"));
    // Exactly one pad assignment is reported for one landed render.
    EXPECT_EQ (padChanges, 1);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (first));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    // The file is trimmed shorter than the full render yet keeps at least the 88064 frames that
    // sounded.
    EXPECT_LT (reader->lengthInSamples, 220160);
    EXPECT_GE (reader->lengthInSamples, 88064);
    juce::AudioBuffer<float> back (2, (int) reader->lengthInSamples);
    reader->read (&back, 0, back.getNumSamples(), 0, true, true);
    EXPECT_NEAR (juce::jmax (back.getMagnitude (0, 0, back.getNumSamples()), back.getMagnitude (1, 0, back.getNumSamples())),
                 0.8912509f, 1e-3);

    {
        auto& lib = proc.sampleLibrary();
        // The library's samples are read under its lock, as other work may change the list.
        const juce::ScopedLock sl (lib.lock);
        bool found = false;
        for (const auto& s : lib.samples)
            if (s.path == first.getFullPathName())
            {
                found = true;
                EXPECT_TRUE (s.custom);
                EXPECT_EQ (s.cat, "Customs");
                // The request keeps the patch name as typed, after "ZEDAZIROV ".
                EXPECT_EQ (s.request, "ZEDAZIROV My Patch #1");
                EXPECT_TRUE (s.tags.contains ("zedazirov"));
            }
        EXPECT_TRUE (found);
    }

    // The pad chosen at the click is filled before the render lands: the
    // next empty one takes it, and the second file gets its own name.
    in().resampleToPad();
    fillPad (1, 3);
    settle();
    EXPECT_EQ (lastStatus(), "ZEDAZIROV resampled -> PAD 5 + Customs");
    EXPECT_EQ (proc.readPad (1, 4).layers[0].name, "SV_MyPatch1(2)");

    // Filled up while rendering: the sound stays in Customs and the page says so.
    in().resampleToPad();
    // With every remaining pad filled while rendering, the file is still written as "(3)" and the
    // status says there is no pad for it.
    for (int p = 5; p < 16; ++p)
        fillPad (1, p);
    settle();
    EXPECT_TRUE (lastStatus().startsWith ("No empty pad in this bank - the sound is in Customs")) << lastStatus();
    EXPECT_TRUE (bk::appDataDir().getChildFile ("Customs").getChildFile ("SV_MyPatch1(3).wav").existsAsFile());

    // A full bank: nothing is rendered.
    const int files = bk::appDataDir().getChildFile ("Customs").getNumberOfChildFiles (juce::File::findFiles);
    // A bank with no empty pad at the click starts no render, so no job runs and no file is added.
    in().resampleToPad();
    EXPECT_EQ (lastStatus(), "No empty pad in this bank");
    EXPECT_EQ (in().pendingJobs(), 0);
    EXPECT_EQ (bk::appDataDir().getChildFile ("Customs").getNumberOfChildFiles (juce::File::findFiles), files);
}

TEST_F (SynthPanelTest, AFailedResampleWriteSaysSoAndAssignsNothing)
{
    const auto customs = bk::appDataDir().getChildFile ("Customs");
    customs.deleteRecursively();
    // A plain file where the Customs folder should be makes the write fail.
    ASSERT_TRUE (customs.replaceWithText ("a file where the folder goes"));
    proc.showBank (0);
    in().resampleToPad();
    settle();
    EXPECT_EQ (lastStatus(), "Resample failed - no file could be written");
    // On failure the pad stays empty and no pad change is reported.
    EXPECT_TRUE (proc.readPad (0, 0).layers[0].path.isEmpty());
    EXPECT_EQ (padChanges, 0);
    // The blocking file is removed so later tests can create the folder.
    customs.deleteFile();
}

TEST_F (SynthPanelTest, ARenderRunsOnACopyAndOutlivesThePage)
{
    proc.editSynth ([] (Patch& s) { s.name = "Before"; });
    // The render works on the patch as it was at the click, so renaming it afterwards does not
    // change the file name.
    in().resampleToPad();
    proc.editSynth ([] (Patch& s) { s.name = "After"; }); // turned while rendering
    // The page closes mid-render; the job keeps running and still writes its file.
    page.reset();
    proc.backgroundJobs().waitForAll();
    bk::test::drainMessages();
    const auto file = bk::appDataDir().getChildFile ("Customs").getChildFile ("SV_Before.wav");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_FALSE (bk::appDataDir().getChildFile ("Customs").getChildFile ("SV_After.wav").exists());
    // Reports after the page closed have no receiver, so only the starting status was recorded.
    EXPECT_EQ (statuses.size(), 1); // only "Resampling patch..."
    // The editor closed, the pad still gets the sound.
    EXPECT_EQ (proc.readPad (0, 0).layers[0].path, file.getFullPathName());
}

TEST (SynthPanelLifetime, AResampleLandingAfterTheProcessorWentDoesNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto customs = bk::appDataDir().getChildFile ("Customs");
    // Counts rendered files, so the test sees whether a render finished while its processor was
    // gone.
    const auto renders = [&customs] { return customs.findChildFiles (juce::File::findFiles, false, "SV_*.wav").size(); };
    const auto before = renders();
    {
        auto proc = std::make_unique<BrakkonAudioProcessor>();
        auto page = std::make_unique<SynthPanel> (*proc);
        bk::test::internals (*page).resampleToPad();
        page.reset();
        // The processor and page are both gone before the queued landing can run.
        proc.reset(); // waits for the render; its landing is still queued
    }
    // The render did finish: its landing is queued for a processor that is gone.
    EXPECT_EQ (renders(), before + 1);
    // Draining runs the queued landing against a processor that no longer exists, which must do
    // nothing.
    EXPECT_TRUE (bk::test::drainMessages());
}
} // namespace
