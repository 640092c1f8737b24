/*
 * Tests the pad editing page against a real BrakkonAudioProcessor, covering its controls, layout,
 * waveform mouse handling, drops, CHOP, transport buttons, painting and edits made while audio
 * renders. The fixture builds the page at 1000 by 600, records every status line and change
 * notice, and writes a three-hit test loop into a temp folder. Tests read and write pads only
 * through the processor's readPad and editPad, and look inside the page through its internals
 * view. Decoding, chopping answers and bounces arrive through background jobs and the message
 * loop, so tests wait on the jobs and pump messages before they check results.
 */
#include "look/BKLookAndFeel.h"
#include "pages/PageInternals.h"
#include "look/Colours.h"
#include "base/Paths.h"
#include "pages/PadEditPanel.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/TempFolder.h"
#include "support/MessageLoop.h"
#include "support/Pictures.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

using bk::test::live;

namespace
{
using bk::test::pumpUntil;

// Handles every message posted so far: a button's click reaches its handler
// through the message loop, and so do the background jobs' answers.
void settle()
{
    // EXPECT rather than ASSERT, so a loop that fails to come round is reported while the test
    // still goes on to its checks.
    EXPECT_TRUE (bk::test::drainMessages()) << "the message loop did not come round";
}

// Every sound setting of a pad by name, to see which ones an action changed.
std::map<std::string, double> fieldsOf (const bk::PadSettings& s)
{
    // Bools and ints widen to double here, so every setting compares the same way; for example,
    // reverse on reads 1.0 and choke group 3 reads 3.0.
    std::map<std::string, double> f {
        { "attack", s.attack },       { "decay", s.decay },       { "sustain", s.sustain },
        { "release", s.release },     { "pitch", s.pitch },       { "filterType", s.filterType },
        { "filterHz", s.filterHz },   { "grit", s.grit },         { "choke", s.choke },
        { "reverse", s.reverse },     { "velToVol", s.velToVol }, { "noteOverride", s.noteOverride },
        { "bpmSync", s.bpmSync },     { "punch", s.punch },       { "gate", s.gate },
    };
    // Each layer adds seven entries under a prefix such as "layer2.", so a change to one layer's
    // field is named with its layer.
    for (int i = 0; i < bk::PadSettings::numLayers; ++i)
    {
        const auto& l = s.layers[(size_t) i];
        const auto p = "layer" + std::to_string (i) + ".";
        f[p + "gain"] = l.gain;
        f[p + "pitch"] = l.pitch;
        f[p + "trimStart"] = l.trimStart;
        f[p + "trimEnd"] = l.trimEnd;
        f[p + "origBpm"] = l.origBpm;
        // Path and name strings go in as their 64-bit hashes, so text changes show up in the same
        // double map as the numbers.
        f[p + "path"] = (double) l.path.hashCode64();
        f[p + "name"] = (double) l.name.hashCode64();
    }
    return f;
}

// Both maps come from fieldsOf and have the same keys, so at() always finds the name. The result
// is in the map's sorted order and is empty when the action touched nothing.
std::vector<std::string> changedFields (const bk::PadSettings& before, const bk::PadSettings& after)
{
    std::vector<std::string> changed;
    // Building both maps first means each comparison is a plain lookup rather than a walk over the
    // PadSettings twice per field.
    const auto a = fieldsOf (before), b = fieldsOf (after);
    for (const auto& [name, value] : a)
        if (b.at (name) != value)
            changed.push_back (name);
    return changed;
}

// Copies the mono samples into both channels of a 24-bit stereo WAV at the given rate. Returns an
// empty File when no writer can be made, so callers that need the file see a path that does not
// exist.
juce::File writeWav (const juce::File& file, const std::vector<float>& mono, double rate = 44100.0)
{
    juce::AudioBuffer<float> audio (2, (int) mono.size());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < (int) mono.size(); ++i)
            audio.setSample (ch, i, mono[(size_t) i]);
    // A JUCE FileOutputStream on an existing file writes from its end, so the old file is removed
    // first to get a fresh WAV.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    // The writer owns the stream, and the file is finished when the unique_ptr destroys the writer
    // on return.
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// Builds n samples holding a decaying sine burst (peak 0.8, time constant 120 samples) at each
// start; overlapping bursts add. hits(33000, {0, 11008, 22016}) gives three hits 11008 samples
// apart, which the onset chop test expects to find at exactly those frames.
std::vector<float> hits (int n, std::vector<int> starts)
{
    std::vector<float> s ((size_t) n, 0.0f);
    for (const int start : starts)
        for (int i = start; i < n; ++i)
            s[(size_t) i] += 0.8f * std::exp (-(float) (i - start) / 120.0f) * std::sin (0.3f * (float) (i - start) + 0.5f);
    return s;
}

// Members are built in declaration order: the GUI initialiser, then the processor, the temp folder
// and the loop file, and last the page that refers to the processor.
class PadEditPanelTest : public ::testing::Test
{
protected:
    // The page is made in the body, after proc exists, because it keeps a reference to the
    // processor.
    PadEditPanelTest()
    {
        page = std::make_unique<PadEditPanel> (proc);
        page->setSize (1000, 600);
        // Every status line is kept in order, so tests can check the exact text and the count;
        // changes counts onChanged calls, which tests treat as the grid being told.
        page->onStatus = [this] (juce::String s) { statuses.add (s); };
        page->onChanged = [this] { ++changes; };
        // The test loop holds 33000 samples at 44100 Hz with hits at 0, 11008 and 22016.
        loop = writeWav (temp.file ("Loop.wav"), hits (33000, { 0, 11008, 22016 }));
    }

    // The page goes first so that no job answer can reach it. Jobs are then waited on and their
    // messages handled while the processor and temp files still exist, because those members are
    // destroyed after this body runs.
    ~PadEditPanelTest() override
    {
        page.reset();
        finishJobs();
    }

    // Lets the processor's background jobs finish and handles what they posted.
    void finishJobs()
    {
        // The jobs post their answers to the message loop, so messages are drained only after
        // every job has finished.
        proc.backgroundJobs().waitForAll();
        settle();
    }

    // The pad as the page and the audio thread will see it, and a change of
    // it through the processor's edits.
    bk::PadSettings record (int b, int p) const { return proc.readPad (b, p); }
    // Every write goes through editPad, the same route the page's own edits take to the audio
    // thread.
    void setPad (int b, int p, const std::function<void (bk::PadSettings&)>& change) { proc.editPad (b, p, change); }

    // Puts a sound on a pad and shows that pad with its sound loaded.
    void show (int b, int p, const juce::File& file, const juce::String& name)
    {
        // Fills layer 0 only; the bank and pad are then selected through internals and refresh
        // starts the load that pumpUntil waits out.
        ASSERT_TRUE (proc.assignSample (b, p, 0, file.getFullPathName(), name));
        in().bank = b;
        in().pad = p;
        page->refresh();
        ASSERT_TRUE (pumpUntil ([this] { return ! page->isLoading(); }));
        // The decoded sound must be in the page's cache before any mouse test can hit the
        // waveform.
        ASSERT_NE (in().cachedSample, nullptr);
    }

    // Builds a synthetic left-button press, with shift added when asked, at a page-local point.
    // The page is both event and originator component, so the position needs no conversion, and
    // the click count is 1.
    juce::MouseEvent mouseAt (float x, float y, bool shift = false)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> pos (x, y);
        const auto mods = shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier)
                                : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        return juce::MouseEvent (source, pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, page.get(), page.get(),
                                 juce::Time::getCurrentTime(), pos, juce::Time::getCurrentTime(), 1, false);
    }

    // x of a sound position on the 1000 px wide page.
    static float xFor (float t) { return 14.0f + t * (0.42f * 1000.0f - 8.0f); }

    // Declared first so JUCE's GUI side is up before the processor and page are made, and torn
    // down after both.
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    bk::test::TempFolder temp { "bk-padedit" };
    juce::File loop;
    std::unique_ptr<PadEditPanel> page;
    // Returns a fresh view of the page's private parts on each call, so assignments such as
    // in().bank = 2 go straight to the page.
    bk::test::PadEditPanelInternals in() { return bk::test::internals (*page); }
    juce::StringArray statuses;
    int changes = 0;
};

// ---------------------------------------------------------------------------
// Controls and refresh
// ---------------------------------------------------------------------------
TEST_F (PadEditPanelTest, AFreshPadShowsTheDefaults)
{
    // Each knob with the setting it edits: it covers the setting's range on
    // its step, puts the skew midpoint at the middle of its travel and shows
    // a fresh pad's value (the values themselves are pinned by the crate's
    // fixture document, the ranges by the fields fixture).
    using P = bk::PadSettings;
    // Each knob is paired with a pointer to the PadSettings member it edits; bk::fields::find maps
    // that member to its field description (range, step, skew midpoint, default).
    const std::pair<juce::Slider*, float P::*> knobs[] = {
        { &in().pitchKnob, &P::pitch }, { &in().attackKnob, &P::attack },   { &in().decayKnob, &P::decay },
        { &in().sustainKnob, &P::sustain }, { &in().releaseKnob, &P::release }, { &in().cutoffKnob, &P::filterHz },
        { &in().gritKnob, &P::grit },   { &in().velKnob, &P::velToVol },    { &in().punchKnob, &P::punch },
    };
    int skewed = 0;
    for (const auto& [knob, member] : knobs)
    {
        const auto field = bk::fields::find (member);
        SCOPED_TRACE (field.member);
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_DOUBLE_EQ (knob->getMinimum(), field.lowest);
        EXPECT_DOUBLE_EQ (knob->getMaximum(), field.highest);
        EXPECT_DOUBLE_EQ (knob->getInterval(), field.ui.step);
        // A positive ui.mid marks a skewed knob, whose value at half travel must equal mid; every
        // other knob must stay linear with skew 1.
        if (field.ui.mid > 0.0)
        {
            ++skewed;
            EXPECT_NEAR (knob->proportionOfLengthToValue (0.5), field.ui.mid, 1e-6);
        }
        else
        {
            EXPECT_DOUBLE_EQ (knob->getSkewFactor(), 1.0);
        }
        // The knob must match both the field's default and what a fresh pad actually stores.
        EXPECT_DOUBLE_EQ (knob->getValue(), (double) field.defaultValue);
        EXPECT_EQ ((float) knob->getValue(), record (0, 0).*member);
    }
    // Exactly four of the nine knobs are skewed; a fifth, or one fewer, fails here.
    EXPECT_EQ (skewed, 4) << "attack, decay, release and cutoff are skewed";

    EXPECT_EQ (in().filterBox.getText(), "FILT OFF");
    EXPECT_EQ (in().chokeBox.getText(), "CHOKE OFF");
    // One item for OFF plus one for each choke group up to the field's highest.
    EXPECT_EQ (in().chokeBox.getNumItems(), (int) bk::fields::of<&P::choke>().highest + 1);
    EXPECT_FALSE (in().revButton.getToggleState() || in().syncButton.getToggleState() || in().gateButton.getToggleState());
    for (auto* x : in().layerClearButtons)
        EXPECT_FALSE (x->isVisible());
}

TEST_F (PadEditPanelTest, EachControlWritesExactlyItsField)
{
    // Bank 3 pad 7 is edited while pad 8 next to it is checked after each case, to prove no edit
    // leaks to another pad.
    in().bank = 3;
    in().pad = 7;
    page->refresh();

    struct Case
    {
        const char* field;
        std::function<void()> act;
        double expected;
    };
    // The expected values show the conversions: decay 1234.4 snaps to 1234 on its step, release
    // 9000 clamps to the field's highest, filter item id 3 stores type 2, and choke ids 4 and 1
    // store groups 3 and 0. The buttons' clicks travel through the message loop, so those cases
    // settle.
    const Case cases[] = {
        { "pitch", [&] { in().pitchKnob.setValue (-7.3, juce::sendNotificationSync); }, -7.3 },
        { "attack", [&] { in().attackKnob.setValue (12.3, juce::sendNotificationSync); }, 12.3 },
        { "decay", [&] { in().decayKnob.setValue (1234.4, juce::sendNotificationSync); }, 1234.0 },
        { "sustain", [&] { in().sustainKnob.setValue (0.42, juce::sendNotificationSync); }, 0.42 },
        { "release", [&] { in().releaseKnob.setValue (9000.0, juce::sendNotificationSync); }, bk::fields::of<&bk::PadSettings::release>().highest },
        { "filterHz", [&] { in().cutoffKnob.setValue (5000.0, juce::sendNotificationSync); }, 5000.0 },
        { "grit", [&] { in().gritKnob.setValue (0.5, juce::sendNotificationSync); }, 0.5 },
        { "velToVol", [&] { in().velKnob.setValue (0.25, juce::sendNotificationSync); }, 0.25 },
        { "punch", [&] { in().punchKnob.setValue (-0.6, juce::sendNotificationSync); }, -0.6 },
        { "filterType", [&] { in().filterBox.setSelectedId (3, juce::sendNotificationSync); }, 2 },
        { "choke", [&] { in().chokeBox.setSelectedId (4, juce::sendNotificationSync); }, 3 },
        { "choke", [&] { in().chokeBox.setSelectedId (1, juce::sendNotificationSync); }, 0 },
        { "gate", [&] { in().gateButton.triggerClick(); settle(); }, 1 },
        { "reverse", [&] { in().revButton.triggerClick(); settle(); }, 1 },
        { "bpmSync", [&] { in().syncButton.triggerClick(); settle(); }, 1 },
    };

    // Each case is checked against the pad as the previous case left it, so the cases run in order
    // and the two choke cases change the group twice.
    for (const auto& c : cases)
    {
        const auto before = record (3, 7);
        const auto othersBefore = record (3, 8);
        c.act();
        const auto changed = changedFields (before, record (3, 7));
        // An action that sets a value the pad already held changes nothing; the case still passes
        // when the stored value equals the expected one.
        if (changed.empty())
        {
            EXPECT_EQ (fieldsOf (record (3, 7)).at (c.field), c.expected) << c.field << " already held the value";
        }
        else
        {
            // Exactly one field may change, named as fieldsOf names it.
            EXPECT_EQ (changed, std::vector<std::string> { c.field });
            EXPECT_NEAR (fieldsOf (record (3, 7)).at (c.field), c.expected, 1e-5) << c.field;
        }
        EXPECT_TRUE (changedFields (othersBefore, record (3, 8)).empty()) << c.field;
    }
    // Control edits never fire onChanged; only sound changes that the grid shows do.
    EXPECT_EQ (changes, 0) << "setting a field tells nobody";
    // Only SYNC speaks (its own message); the plain setters say nothing.
    EXPECT_EQ (statuses.size(), 1);
}

TEST_F (PadEditPanelTest, RefreshShowsStoredValuesAndNeverWrites)
{
    // Decay 4500 lies above the knob's range and filter type 7 is outside the box. Layer 2 gets a
    // path to a file that does not exist, which is enough to show its X.
    setPad (0, 0, [] (bk::PadSettings& r) {
        r.decay = 4500.0f;
        r.attack = 3.14159f;
        r.filterType = 7;
        r.choke = 3;
        r.gate = true;
        r.layers[2].path = "/nowhere/x.wav";
    });
    const auto before = record (0, 0);

    page->refresh();
    settle();

    // The knob clamps what it shows to 4000, its maximum.
    EXPECT_DOUBLE_EQ (in().decayKnob.getValue(), 4000.0) << "shown at the end of the knob's travel";
    // With no item for type 7, the box selects id 0, meaning nothing.
    EXPECT_EQ (in().filterBox.getSelectedId(), 0) << "a value outside the box selects nothing";
    // Choke group 3 is shown as item id 4.
    EXPECT_EQ (in().chokeBox.getSelectedId(), 4);
    EXPECT_TRUE (in().gateButton.getToggleState());
    const auto r = record (0, 0);
    // Showing the clamped knob and the empty box writes nothing back: decay stays 4500 and attack
    // keeps its unstepped 3.14159.
    EXPECT_TRUE (changedFields (before, r).empty()) << "showing a pad never writes it";
    EXPECT_EQ (r.attack, 3.14159f);
    EXPECT_EQ (r.decay, 4500.0f);
    EXPECT_FALSE (in().layerClearButtons[0]->isVisible());
    EXPECT_FALSE (in().layerClearButtons[1]->isVisible());
    EXPECT_TRUE (in().layerClearButtons[2]->isVisible()) << "only the filled layer has its X";
    EXPECT_EQ (statuses.size(), 0);
    EXPECT_EQ (changes, 0);
}

// Values beyond a knob's range must survive refreshes and edits to other controls, and also a
// round trip through a document.
TEST_F (PadEditPanelTest, AStoredValueBeyondAKnobSurvivesShowingAndOtherEdits)
{
    // The record keeps times up to a minute; the knobs offer less.
    setPad (0, 0, [] (bk::PadSettings& r) {
        r.decay = 4500.0f;
        r.release = 9000.0f;
        r.filterHz = 25000.0f;
    });

    // Two rounds, so a second refresh over a value the first round left alone is covered too. The
    // gate is clicked twice, ending where it began.
    for (int round = 0; round < 2; ++round)
    {
        page->refresh();
        settle();
        in().attackKnob.setValue (in().attackKnob.getValue() + 1.0, juce::sendNotificationSync);
        in().gateButton.triggerClick();
        in().filterBox.setSelectedId (2, juce::sendNotificationSync);
        settle();
    }

    const auto r = record (0, 0);
    EXPECT_EQ (r.decay, 4500.0f);
    EXPECT_EQ (r.release, 9000.0f);
    EXPECT_EQ (r.filterHz, 25000.0f);
    // Filter item id 2 stores filter type 1.
    EXPECT_EQ (r.filterType, 1);

    // A document keeps it too.
    const auto back = bk::PadSettings::fromTree (r.toTree (0));
    EXPECT_EQ (back.decay, 4500.0f);

    // Turning the knob itself is an edit within the knob's range.
    in().decayKnob.setValue (3000.4, juce::sendNotificationSync);
    EXPECT_EQ (record (0, 0).decay, 3000.0f);
}

TEST_F (PadEditPanelTest, HeaderNamesPadBankAndNote)
{
    // Bank and pad are zero-based inside the page, and the header shows them one-based: pad 4
    // shows as "PAD 5" and bank 2 as "BANK 3".
    in().bank = 2;
    in().pad = 4;
    const juce::String dot (juce::CharPointer_UTF8 ("\xe2\x80\xa2"));
    EXPECT_EQ (page->headerText(), "PAD 5  " + dot + "  BANK 3  " + dot + "  NOTE 40");
    // headerText reads the pad when it is asked, so the new note shows without a refresh.
    setPad (2, 4, [] (bk::PadSettings& r) { r.noteOverride = 60; });
    EXPECT_TRUE (page->headerText().endsWith ("NOTE 60"));

    setPad (15, 0, [] (bk::PadSettings& r) { r.decay = 77.0f; });
    // Out-of-range requests are clamped (bank 99 to 15, pad -3 to 0), and the controls then show
    // that pad, here its decay of 77.
    page->showPad (99, -3);
    EXPECT_EQ (in().bank, 15);
    EXPECT_EQ (in().pad, 0);
    EXPECT_DOUBLE_EQ (in().decayKnob.getValue(), 77.0);
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------
TEST_F (PadEditPanelTest, LayoutOfA1000By600Page)
{
    // On 1000 by 600 the strip is 420 by 510 at (10, 24), and its drawable columns are 420 - 8 =
    // 412. Slots are 102 wide on a 106 px pitch along y 540, and each slot's 16 px X sits at its
    // right edge, for example 10 + 102 - 16 = 96 for slot 0.
    EXPECT_EQ (PadEditPanel::waveformArea (1000, 600), juce::Rectangle<float> (10.0f, 24.0f, 420.0f, 510.0f));
    EXPECT_EQ (PadEditPanel::waveformColumns (1000), 412);
    const int slotX[] = { 10, 116, 222, 328 };
    const int xX[] = { 96, 202, 308, 414 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (PadEditPanel::slotArea (1000, 600, i), juce::Rectangle<int> (slotX[i], 540, 102, 54));
        EXPECT_EQ (in().layerClearButtons[i]->getBounds(), juce::Rectangle<int> (xX[i], 540, 16, 14));
    }
    // PLAY, STOP and CLEAR sit 60 px apart in the top bar, with CLEAR ending at 428.
    EXPECT_EQ (in().playButton.getBounds(), juce::Rectangle<int> (252, 2, 56, 18));
    EXPECT_EQ (in().stopButton.getBounds(), juce::Rectangle<int> (312, 2, 56, 18));
    EXPECT_EQ (in().clearButton.getBounds(), juce::Rectangle<int> (372, 2, 56, 18));

    // These eight controls make the bottom row of the right column.
    juce::Component* row[] = { &in().filterBox, &in().chokeBox, &in().gateButton, &in().syncButton,
                               &in().revButton, &in().learnButton, &in().chopButton, &in().bounceButton };
    // The row spans the column, 5 px between controls, each as wide as its
    // text needs (the boxes their longest choice) with the spare room shared,
    // measured in the fonts the instrument's look draws with.
    bk::BKLookAndFeel look;
    // Widths depend on the fonts, so the real look and feel is set before relaying out; it is
    // removed again before it goes out of scope.
    page->setLookAndFeel (&look);
    page->resized();
    // The row starts at 448. Each control begins 5 px after the previous one's right edge, and the
    // last ends at 992, 8 px inside the page.
    int x = 448;
    for (int i = 0; i < 8; ++i)
    {
        const auto b = row[i]->getBounds();
        EXPECT_EQ (b.getX(), x) << i;
        EXPECT_EQ (b.getY(), 568) << i;
        EXPECT_EQ (b.getHeight(), 24) << i;
        EXPECT_LE (bk::widthForWholeText (*row[i]), b.getWidth()) << i;
        x = b.getRight() + 5;
    }
    EXPECT_EQ (in().bounceButton.getRight(), 992);
    page->setLookAndFeel (nullptr);

    juce::Slider* top[] = { &in().pitchKnob, &in().attackKnob, &in().decayKnob, &in().sustainKnob, &in().releaseKnob };
    juce::Slider* bottom[] = { &in().cutoffKnob, &in().gritKnob, &in().punchKnob, &in().velKnob };
    // Top knobs are 108 wide from x 448 and the fifth is 112, so they also end at 992 (448 + 4 *
    // 108 + 112). The four lower knobs start at y 293.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (top[i]->getBounds(), juce::Rectangle<int> (448 + 108 * i, 24, i < 4 ? 108 : 112, 259)) << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (bottom[i]->getBounds(), juce::Rectangle<int> (448 + 108 * i, 293, 108, 259)) << i;
}

TEST_F (PadEditPanelTest, TinyAndLargePagesKeepEveryBoundInside)
{
    // A tiny page, a 1 by 1 page and a large page each must give no child a negative size.
    for (const auto size : { juce::Point<int> (40, 30), juce::Point<int> (1, 1), juce::Point<int> (2400, 1500) })
    {
        page->setSize (size.x, size.y);
        for (auto* child : page->getChildren())
        {
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_GE (child->getHeight(), 0);
        }
        // Painting at any size draws without failing.
        juce::Image image (juce::Image::ARGB, std::max (size.x, 1), std::max (size.y, 1), true);
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
    }
}

// ---------------------------------------------------------------------------
// Waveform: sound, overview, trims and markers
// ---------------------------------------------------------------------------
TEST_F (PadEditPanelTest, LayerZeroDecodesOffTheMessageThreadAndDrawsFromItsOverview)
{
    // The loop is assigned first, then layer 0's path is switched straight in the live model to a
    // file the cache has not seen, so refresh must start a decode job.
    ASSERT_TRUE (proc.assignSample (0, 0, 0, loop.getFullPathName(), "Loop"));
    // A path the cache has not decoded yet: the page asks a background job.
    const auto fresh = writeWav (temp.file ("Fresh.wav"), hits (30000, { 0 }));
    live (proc).idea.crate.banks[0].pads[0].layers[0].path = fresh.getFullPathName();
    page->refresh();
    EXPECT_TRUE (page->isLoading());
    EXPECT_EQ (in().cachedSample, nullptr);
    int launched = 0;
    // Replacing launchChooser counts launches without opening a native dialog.
    page->launchChooser = [&] (juce::FileChooser&, int, std::function<void (const juce::FileChooser&)>) { ++launched; };
    page->mouseDown (mouseAt (200.0f, 200.0f));
    // A press on the strip while its sound loads must not open a chooser.
    EXPECT_EQ (launched, 0) << "a strip whose sound is loading offers no chooser";
    ASSERT_TRUE (pumpUntil ([this] { return in().cachedSample != nullptr; }));
    EXPECT_FALSE (page->isLoading());

    // Built on the job for the page's width: painting uses it as it stands.
    EXPECT_TRUE (page->peakOverview().matches (in().cachedSample.get(), 412));
    // The pointer to the peak data is kept so that a later rebuild would show up as a new address.
    const auto* firstBuilt = page->peakOverview().peaks.data();
    juce::Image image (juce::Image::ARGB, 1000, 600, true);
    {
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
        page->paintEntireComponent (g, true);
    }
    EXPECT_EQ (page->peakOverview().peaks.data(), firstBuilt) << "repaints draw the cached overview";

    // The same path again asks nothing; an emptied layer releases the sound.
    page->refresh();
    EXPECT_FALSE (page->isLoading());
    // Clearing the pad and refreshing drops the cached sound and its path.
    proc.clearPad (0, 0);
    page->refresh();
    EXPECT_EQ (in().cachedSample, nullptr);
    EXPECT_TRUE (in().cachedPath.isEmpty());
}

TEST_F (PadEditPanelTest, AMissingSoundIsFetchedAgainOnceItIsBack)
{
    // The file does not exist yet, so the first load ends with no sound.
    const auto later = temp.file ("Later.wav");
    live (proc).idea.crate.banks[0].pads[0].layers[0].path = later.getFullPathName();
    page->refresh();
    ASSERT_TRUE (pumpUntil ([this] { return ! page->isLoading(); }));
    EXPECT_EQ (in().cachedSample, nullptr);

    // A relink puts the file back under the same path.
    writeWav (later, hits (5000, { 0 }));
    page->refresh();
    ASSERT_TRUE (pumpUntil ([this] { return in().cachedSample != nullptr; }));
}

TEST_F (PadEditPanelTest, PressesOutsideTheStripDoNothing)
{
    show (0, 0, loop, "Loop");
    const auto before = record (0, 0);
    // y 534 is the strip's bottom edge (24 + 510) and x 430 its right edge (10 + 420). Both count
    // as outside: no handle is taken and no chooser opens, so the following drag moves nothing.
    page->mouseDown (mouseAt (300.0f, 600.0f - 66.0f));
    page->mouseDown (mouseAt (10.0f + 420.0f, 200.0f));
    page->mouseDrag (mouseAt (100.0f, 200.0f));
    EXPECT_EQ (in().dragHandle, -1);
    EXPECT_TRUE (changedFields (before, record (0, 0)).empty());
    EXPECT_EQ (in().chooser, nullptr);
}

TEST_F (PadEditPanelTest, TrimHandlesFollowTheMouseAndKeepTheirGap)
{
    show (0, 0, loop, "Loop");
    auto l0 = [this] { return record (0, 0).layers[0]; };

    // Halfway between the handles: the end handle, which jumps to the click.
    page->mouseDown (mouseAt (xFor (0.5f), 200.0f));
    EXPECT_EQ (in().dragHandle, 1);
    EXPECT_NEAR (l0().trimEnd, 0.5f, 1e-6f);
    EXPECT_EQ (l0().trimStart, 0.0f);

    // Dragged to the far left (off the strip too): 0.005 above the start.
    page->mouseDrag (mouseAt (-50.0f, 900.0f));
    EXPECT_NEAR (l0().trimEnd, 0.005f, 1e-6f);

    // With the end at 0.6, a press at 0.1 is nearer the start handle (0).
    setPad (0, 0, [] (bk::PadSettings& r) { r.layers[0].trimEnd = 0.6f; });
    page->mouseDown (mouseAt (xFor (0.1f), 200.0f));
    EXPECT_EQ (in().dragHandle, 0);
    EXPECT_NEAR (l0().trimStart, 0.1f, 1e-6f);
    // Dragging the start to 0.9 stops it at 0.6 - 0.005 = 0.595.
    page->mouseDrag (mouseAt (xFor (0.9f), 200.0f));
    EXPECT_NEAR (l0().trimStart, 0.595f, 1e-6f) << "the start stops 0.005 under the end";
    // Trim moves fire no onChanged and no status line.
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (statuses.size(), 0);
}

TEST_F (PadEditPanelTest, ShiftClicksSetAndRemoveMarkersOfThatPadOnly)
{
    show (1, 2, loop, "Loop");
    page->mouseDown (mouseAt (xFor (0.5f), 200.0f, true));
    // Markers are kept per pad under bank * 16 + pad, here 1 * 16 + 2 = 18.
    ASSERT_EQ (in().chopMarkers[1 * 16 + 2].size(), 1u);
    EXPECT_NEAR (in().chopMarkers[1 * 16 + 2][0], 0.5f, 1e-6f);
    EXPECT_EQ (statuses.joinIntoString ("/"), "1 chop markers - hit CHOP to spray");
    // A shift-click places a marker and takes no handle, so the drag below leaves trimEnd at 1.
    EXPECT_EQ (in().dragHandle, -1);
    page->mouseDrag (mouseAt (xFor (0.9f), 200.0f));
    EXPECT_EQ (record (1, 2).layers[0].trimEnd, 1.0f) << "a drag after a shift-click moves nothing";

    // A shift-click at 0.505, next to the marker at 0.5, removes it instead of adding a second
    // one.
    page->mouseDown (mouseAt (xFor (0.505f), 200.0f, true));
    EXPECT_TRUE (in().chopMarkers[1 * 16 + 2].empty());
    EXPECT_EQ (statuses.size(), 1) << "a removal says nothing";

    // Markers survive showing another pad and CLEAR.
    page->mouseDown (mouseAt (xFor (0.25f), 200.0f, true));
    in().pad = 3;
    page->refresh();
    in().pad = 2;
    page->clearWholePad();
    EXPECT_EQ (in().chopMarkers[1 * 16 + 2].size(), 1u);
}

TEST_F (PadEditPanelTest, AClickOnAnEmptyStripOpensTheChooserForLayerZero)
{
    // Only layer 2 holds a sound. The strip shows layer 0, which is empty, so the strip counts as
    // empty.
    setPad (0, 0, [this] (bk::PadSettings& r) { r.layers[2].path = loop.getFullPathName(); });
    page->refresh();
    settle();
    int launched = 0, launchedFlags = 0;
    page->launchChooser = [&] (juce::FileChooser&, int flags, std::function<void (const juce::FileChooser&)>) {
        ++launched;
        launchedFlags = flags;
    };
    // Even with shift held, a press on an empty strip opens the chooser instead of placing a
    // marker.
    page->mouseDown (mouseAt (200.0f, 200.0f, true));
    EXPECT_NE (in().chooser, nullptr) << "shift plays no part on an empty strip";
    EXPECT_EQ (launched, 1);
    EXPECT_EQ (launchedFlags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    // No file has been chosen yet, so the chooser's result is the empty File.
    EXPECT_EQ (in().chooser->getResult(), juce::File());
    EXPECT_TRUE (in().chopMarkers.empty());

    // Its answer, for the pad it was opened on; a folder or nothing changes nothing.
    page->soundChosen (0, 0, temp.dir);
    page->soundChosen (0, 0, juce::File());
    finishJobs();
    EXPECT_TRUE (record (0, 0).layers[0].path.isEmpty());
    // The page moves to pad 9 before the answer comes, and the chosen sound still lands on pad 0,
    // the pad passed in.
    in().pad = 9;
    page->soundChosen (0, 0, loop);
    ASSERT_TRUE (pumpUntil ([this] { return record (0, 0).layers[0].path.isNotEmpty(); }));
    EXPECT_EQ (record (0, 0).layers[0].name, "Loop");
    EXPECT_TRUE (record (0, 9).layers[0].path.isEmpty());
    // At least one change notice, since the grid shows the pad's new sound.
    EXPECT_GE (changes, 1);
}

// ---------------------------------------------------------------------------
// Drops
// ---------------------------------------------------------------------------
TEST_F (PadEditPanelTest, DropsFillTheRightLayer)
{
    // Layer 2 holds the loop with its own gain, start trim and pitch, which a drop onto its slot
    // must keep.
    const auto other = writeWav (temp.file ("Other.wav"), hits (4000, { 0 }));
    setPad (0, 0, [this] (bk::PadSettings& r) {
        r.layers[2].path = loop.getFullPathName();
        r.layers[2].gain = 0.7f;
        r.layers[2].trimStart = 0.2f;
        r.layers[2].pitch = 3.0f;
    });

    struct Case
    {
        const char* what;
        juce::Point<int> at;
        int layer;
    };
    // x 272 is inside slot 2. x 113 falls in the gap between slot 0 (ending at 112) and slot 1
    // (starting at 116), so it goes to the first empty layer, 0. A drop outside the row then takes
    // the next empty layer, 1.
    const Case cases[] = {
        { "slot 2 replaces its sound", { 222 + 50, 560 }, 2 },
        { "the gap between slots 0 and 1: the first empty layer", { 113, 560 }, 0 },
        { "outside the row: the first empty layer", { 700, 100 }, 1 },
    };
    for (const auto& c : cases)
    {
        // A browser drag carries "sample|path|name".
        const juce::DragAndDropTarget::SourceDetails details (juce::var ("sample|" + other.getFullPathName() + "|Other"), nullptr, c.at);
        ASSERT_TRUE (page->isInterestedInDragSource (details));
        page->itemDropped (details);
        ASSERT_TRUE (pumpUntil ([&] { return ! page->isLoading(); })) << c.what;
        EXPECT_EQ (record (0, 0).layers[(size_t) c.layer].path, other.getFullPathName()) << c.what;
        EXPECT_EQ (record (0, 0).layers[(size_t) c.layer].name, "Other") << c.what;
    }
    auto r = record (0, 0);
    EXPECT_FLOAT_EQ (r.layers[2].gain, 0.7f);
    EXPECT_FLOAT_EQ (r.layers[2].trimStart, 0.2f);
    EXPECT_FLOAT_EQ (r.layers[2].pitch, 3.0f);
    // One change notice for each of the three drops.
    EXPECT_EQ (changes, 3);

    // Four full layers and a drop outside the slots: ignored.
    setPad (0, 0, [this] (bk::PadSettings& p) { p.layers[3].path = loop.getFullPathName(); });
    const auto before = record (0, 0);
    page->itemDropped ({ juce::var ("sample|" + loop.getFullPathName() + "|X"), nullptr, { 700, 100 } });
    // A payload with no name part, dropped on slot 0, also changes nothing.
    page->itemDropped ({ juce::var ("sample|" + loop.getFullPathName()), nullptr, { 20, 560 } });
    finishJobs();
    EXPECT_TRUE (changedFields (before, record (0, 0)).empty());
    // The prefix test is case-sensitive: "Sample" is refused.
    EXPECT_FALSE (page->isInterestedInDragSource ({ juce::var ("Sample|x|y"), nullptr, {} }));
}

TEST_F (PadEditPanelTest, ABrowserPathHoldingABarStaysWhole)
{
    // The file name holds a '|'. The payload "sample|…/a|b.wav|Odd one" must still give the whole
    // path and the name after the last bar.
    const auto odd = writeWav (temp.file ("a|b.wav"), hits (4000, { 0 }));
    page->itemDropped ({ juce::var ("sample|" + odd.getFullPathName() + "|Odd one"), nullptr, { 20, 560 } });
    ASSERT_TRUE (pumpUntil ([&] { return record (0, 0).layers[0].path.isNotEmpty(); }));
    EXPECT_EQ (record (0, 0).layers[0].path, odd.getFullPathName());
    EXPECT_EQ (record (0, 0).layers[0].name, "Odd one");
}

TEST_F (PadEditPanelTest, FileDropsTakeTheFirstSoundFileAndRefuseWhatDoesNotDecode)
{
    const auto text = temp.file ("notes.txt");
    text.replaceWithText ("hello");
    const auto upper = writeWav (temp.file ("KICK.WAV"), hits (4000, { 0 }));

    // A file drag is wanted when any file has a sound ending; a list with none, or an empty list,
    // is refused.
    EXPECT_FALSE (page->isInterestedInFileDrag ({ text.getFullPathName() }));
    EXPECT_FALSE (page->isInterestedInFileDrag ({}));
    // The ending test ignores case, so KICK.WAV counts.
    EXPECT_TRUE (page->isInterestedInFileDrag ({ text.getFullPathName(), upper.getFullPathName() }));

    page->filesDropped ({ text.getFullPathName(), upper.getFullPathName() }, 20, 560);
    // Nothing is written until the decode answers.
    EXPECT_TRUE (page->isLoading()) << "the decode runs off the message thread";
    EXPECT_TRUE (record (0, 0).layers[0].path.isEmpty()) << "nothing lands before it decodes";
    ASSERT_TRUE (pumpUntil ([&] { return ! page->isLoading(); }));
    EXPECT_EQ (record (0, 0).layers[0].path, upper.getFullPathName()) << "the first file with a sound ending";
    // The layer's name is the file name without its ending.
    EXPECT_EQ (record (0, 0).layers[0].name, "KICK");

    // A file with a sound ending that does not decode changes nothing.
    const auto broken = temp.file ("broken.wav");
    // The file has a .wav ending but holds text, so decoding fails.
    broken.replaceWithText ("not a wave");
    const auto before = record (0, 0);
    page->filesDropped ({ broken.getFullPathName() }, 20, 560);
    ASSERT_TRUE (pumpUntil ([&] { return ! page->isLoading(); }));
    EXPECT_TRUE (changedFields (before, record (0, 0)).empty());
    // One line for the earlier success and one for the failure; the name is taken from the file.
    EXPECT_EQ (statuses.joinIntoString ("/"), "KICK  ->  PAD 1/Couldn't read broken.wav: it is not an audio file");
    // The failed drop adds no change notice.
    EXPECT_EQ (changes, 1);
}

// Every sound taken for a layer says how it went, and the newest one taken
// for the same layer wins: a failure, or a sound, that is still decoding
// when a newer one lands does nothing when it comes in, so the status line
// and the layer tell of the last file the user chose.
TEST_F (PadEditPanelTest, TheLastSoundTakenForALayerIsTheOneItHoldsAndTheLineTellsOf)
{
    const auto broken = temp.file ("broken.wav");
    broken.replaceWithText ("a text file with a sound ending");
    const auto good = writeWav (temp.file ("Good.wav"), hits (4000, { 0 }));
    const auto slow = writeWav (temp.file ("Slow.wav"), hits (4000, { 0 }));
    // Decoded already, and held here so the cache keeps it: taken at once,
    // without a job.
    const auto held = proc.sampleCache().get (good.getFullPathName());
    ASSERT_NE (held, nullptr);

    struct Case
    {
        const char* name;
        std::function<void()> take;
        int layer;
    };
    // The first two cases browse to layer 0. In the third, Slow.wav is dropped on slot 2 and
    // Good.wav is dropped there before Slow.wav's decode answers.
    const Case cases[] = {
        { "browse: a file that fails, then a good one",
          [&]
          {
              page->soundChosen (0, 0, broken);
              ASSERT_TRUE (pumpUntil ([&] { return ! page->isLoading(); }));
              EXPECT_EQ (statuses.joinIntoString ("/"), "Couldn't read broken.wav: it is not an audio file");
              page->soundChosen (0, 0, good);
          },
          0 },
        { "browse: a good one while a file that fails still decodes",
          [&]
          {
              page->soundChosen (0, 0, broken);
              page->soundChosen (0, 0, good);
          },
          0 },
        { "drops on a slot: a good one while another sound still decodes",
          [&]
          {
              page->filesDropped ({ slow.getFullPathName() }, 222 + 50, 560);
              page->itemDropped (
                  { juce::var ("sample|" + good.getFullPathName() + "|Good"), nullptr, { 222 + 50, 560 } });
          },
          2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from an empty pad with no status lines.
        proc.clearPad (0, 0);
        statuses.clear();
        c.take();
        finishJobs();
        ASSERT_TRUE (pumpUntil ([&] { return ! page->isLoading(); }));
        EXPECT_EQ (record (0, 0).layers[(size_t) c.layer].path, good.getFullPathName());
        // Only the last line counts. A layer above 0 adds ", PAIR n" with n = layer + 1, so layer
        // 2 shows PAIR 3.
        EXPECT_EQ (statuses[statuses.size() - 1], c.layer == 0 ? "Good  ->  PAD 1" : "Good  ->  PAD 1, PAIR 3")
            << statuses.joinIntoString ("/");
    }
}

TEST_F (PadEditPanelTest, ADropAnsweredAfterThePageClosedDoesNothing)
{
    const auto late = writeWav (temp.file ("Late.wav"), hits (4000, { 0 }));
    page->filesDropped ({ late.getFullPathName() }, 20, 560);
    // The page is gone before the job's answer is handled, so the answer must find nothing to
    // write to and must not call onChanged.
    page.reset();
    finishJobs();
    EXPECT_TRUE (record (0, 0).layers[0].path.isEmpty());
    EXPECT_EQ (changes, 0);
}

// ---------------------------------------------------------------------------
// CHOP
// ---------------------------------------------------------------------------
TEST_F (PadEditPanelTest, ChopByMarkersFillsTheEmptyPadsInOrder)
{
    struct Case
    {
        const char* what;
        std::vector<int> emptyPads;
        std::vector<float> markers;
        float trimStart, trimEnd;
        std::vector<std::vector<float>> slices; // per filled pad, in pad order
        juce::String message;
        bool markersKept;
    };
    // Markers at 0.25, 0.5 and 0.75 with trims 0 to 1 cut four slices. With only two empty pads,
    // the first two slices land. Markers outside trims 0.2 to 0.8 are dropped, leaving one slice
    // of 0.2 to 0.8. A full bank sprays nothing and keeps the markers.
    const Case cases[] = {
        { "four empty pads", { 3, 7, 8, 12 }, { 0.25f, 0.5f, 0.75f }, 0.0f, 1.0f,
          { { 0.0f, 0.25f }, { 0.25f, 0.5f }, { 0.5f, 0.75f }, { 0.75f, 1.0f } }, "4 marker chops sprayed across the bank", false },
        { "two empty pads", { 5, 9 }, { 0.25f, 0.5f, 0.75f }, 0.0f, 1.0f, { { 0.0f, 0.25f }, { 0.25f, 0.5f } },
          "2 marker chops sprayed across the bank", false },
        { "markers outside the trims", { 4 }, { 0.1f, 0.9f }, 0.2f, 0.8f, { { 0.2f, 0.8f } }, "1 marker chops sprayed across the bank", false },
        { "a full bank", {}, { 0.5f }, 0.0f, 1.0f, {}, "No empty pads in this bank", true },
    };

    for (const auto& c : cases)
    {
        // Every pad of bank 2 holds a sound except the case's empty ones.
        bk::Bank full;
        // Every pad gets a layer 1 path so it counts as holding a sound, except those the case
        // empties.
        for (int p = 0; p < 16; ++p)
            full.pads[(size_t) p].layers[1].path = "/elsewhere/held.wav";
        for (const int p : c.emptyPads)
            full.pads[(size_t) p] = {};
        proc.applyBank (2, full);
        ASSERT_TRUE (proc.assignSample (2, 0, 0, loop.getFullPathName(), "Break"));
        setPad (2, 0, [&] (bk::PadSettings& r) {
            r.layers[0].trimStart = c.trimStart;
            r.layers[0].trimEnd = c.trimEnd;
            // Choke 5 is set on the source so the test can check that each slice copies it.
            r.choke = 5;
        });
        in().bank = 2;
        in().pad = 0;
        page->refresh();
        ASSERT_TRUE (pumpUntil ([&] { return in().cachedSample != nullptr; }));
        // Pad 0 of bank 2 keys as 2 * 16 + 0 = 32.
        in().chopMarkers[2 * 16 + 0] = c.markers;
        statuses.clear();
        changes = 0;

        page->sprayChops();

        for (size_t k = 0; k < c.slices.size(); ++k)
        {
            const auto filled = record (2, c.emptyPads[k]);
            EXPECT_EQ (filled.layers[0].path, loop.getFullPathName()) << c.what << " slice " << k;
            // Slices are named after the source with " chop" and a number that counts from 1.
            EXPECT_EQ (filled.layers[0].name, "Break chop" + juce::String ((int) k + 1)) << c.what;
            EXPECT_FLOAT_EQ (filled.layers[0].trimStart, c.slices[k][0]) << c.what << " slice " << k;
            EXPECT_FLOAT_EQ (filled.layers[0].trimEnd, c.slices[k][1]) << c.what << " slice " << k;
            EXPECT_EQ (filled.choke, 5) << c.what;
        }
        // Empty pads beyond the slices stay empty.
        for (size_t k = c.slices.size(); k < c.emptyPads.size(); ++k)
            EXPECT_FALSE (record (2, c.emptyPads[k]).hasSound()) << c.what;
        EXPECT_EQ (statuses.joinIntoString ("/"), c.message) << c.what;
        // A spray sends a single change notice, however many pads it fills.
        EXPECT_EQ (changes, 1) << c.what;
        // Markers are removed after a spray that filled pads and kept when nothing was sprayed.
        EXPECT_EQ (in().chopMarkers.count (2 * 16), c.markersKept ? 1u : 0u) << c.what;
        EXPECT_FLOAT_EQ (record (2, 0).layers[0].trimStart, c.trimStart) << "the source stays";
        EXPECT_EQ (record (2, 0).layers[0].name, "Break");
    }
}

TEST_F (PadEditPanelTest, ChopByOnsetsOnGeneratedSounds)
{
    struct Case
    {
        const char* what;
        std::vector<float> sound;
        juce::String message;
        std::vector<float> bounds; // empty: nothing sprayed
    };
    // Slice bounds are onset frames over the length, for example 11008 / 33000. A first hit at 768
    // starts the first slice at 768 / 20000, leaving the lead-in out. One hit is not enough to
    // spray. Silence, and a sound 255 frames long, both count as too quiet.
    const Case cases[] = {
        { "three hits", hits (33000, { 0, 11008, 22016 }), "3 chops sprayed across the bank",
          { 0.0f, 11008.0f / 33000.0f, 22016.0f / 33000.0f, 1.0f } },
        { "a late first hit keeps its lead-in out", hits (20000, { 768, 10240 }), "2 chops sprayed across the bank",
          { 768.0f / 20000.0f, 10240.0f / 20000.0f, 1.0f } },
        { "one hit", hits (20000, { 0 }), "Only found one hit - nothing to spray", {} },
        { "silence", std::vector<float> (20000, 0.0f), "Too quiet to chop", {} },
        { "255 frames", std::vector<float> (255, 0.5f), "Too quiet to chop", {} },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        // Each case starts from an empty bank 0.
        proc.applyBank (0, {});
        const auto file = writeWav (temp.file ("onsets" + juce::String (n++) + ".wav"), c.sound);
        ASSERT_TRUE (proc.assignSample (0, 5, 0, file.getFullPathName(), ""));
        // A start trim of 0.3 is set, and the expected bounds show onset chopping ignores it.
        setPad (0, 5, [] (bk::PadSettings& r) { r.layers[0].trimStart = 0.3f; }); // plays no part in the onset way
        in().bank = 0;
        in().pad = 5;
        page->refresh();
        ASSERT_TRUE (pumpUntil ([&] { return in().cachedSample != nullptr; })) << c.what;
        statuses.clear();
        changes = 0;

        page->sprayChops();

        EXPECT_EQ (statuses.joinIntoString ("/"), c.message) << c.what;
        // A spray sends one change notice; a refusal sends none.
        EXPECT_EQ (changes, c.bounds.empty() ? 0 : 1) << c.what;
        const int slices = c.bounds.empty() ? 0 : (int) c.bounds.size() - 1;
        // Pads 0..4 are empty and come first; the source pad 5 is skipped.
        for (int k = 0; k < slices; ++k)
        {
            // Slices fill pads 0 to 4 and then skip pad 5, the source, so slice 5 goes to pad 6.
            const int target = k < 5 ? k : k + 1;
            const auto l = record (0, target).layers[0];
            // The source name is empty, so the names begin with the space of " chop".
            EXPECT_EQ (l.name, " chop" + juce::String (k + 1)) << c.what << ": an unnamed source";
            EXPECT_FLOAT_EQ (l.trimStart, c.bounds[(size_t) k]) << c.what;
            EXPECT_FLOAT_EQ (l.trimEnd, c.bounds[(size_t) k + 1]) << c.what;
        }
        // The first pad after the last slice must stay empty.
        EXPECT_FALSE (record (0, slices < 5 ? slices : slices + 1).hasSound()) << c.what;
    }

    // Nothing on the page.
    proc.applyBank (0, {});
    page->refresh();
    statuses.clear();
    page->sprayChops();
    EXPECT_EQ (statuses.joinIntoString ("/"), "Nothing to chop - load a sound first");
}

// ---------------------------------------------------------------------------
// PLAY, STOP, CLEAR, X, LEARN, SYNC, BOUNCE
// ---------------------------------------------------------------------------
TEST_F (PadEditPanelTest, PlayQueuesUntilTheRingIsFullAndStopAlsoEndsThePreview)
{
    in().bank = 4;
    in().pad = 9;
    // 130 presses are written into the processor's pad event ring.
    for (int i = 0; i < 130; ++i)
        page->playPad();
    // The write index stops at 127 and the last three presses are dropped.
    EXPECT_EQ (bk::test::internals (proc).padEventWrite.load(), 127) << "127 wait, the rest are dropped";
    const auto& first = bk::test::internals (proc).padEvents[0];
    EXPECT_EQ (first.bank, 4);
    EXPECT_EQ (first.pad, 9);
    EXPECT_EQ (first.velocity, 1.0f);
    EXPECT_TRUE (first.noteOn);

    // Moving the read index to 127 empties the ring, so the stop event can be written at slot 127.
    bk::test::internals (proc).padEventRead = 127; // the audio thread took them all
    live (proc).engine.previewFile (loop.getFullPathName());
    ASSERT_NE (live (proc).engine.previewPending, nullptr);
    // STOP writes a note-off with velocity -1 and also drops any pending file preview.
    page->stopPad();
    const auto& stop = bk::test::internals (proc).padEvents[127];
    EXPECT_EQ (stop.velocity, -1.0f);
    EXPECT_FALSE (stop.noteOn);
    EXPECT_EQ (live (proc).engine.previewPending, nullptr) << "the audition goes too";
    EXPECT_EQ (statuses.size(), 0);
}

TEST_F (PadEditPanelTest, ClearAndLayerXEmptyWhatTheySay)
{
    show (0, 0, loop, "Loop");
    // Layer 2 gets its own sound, gain and name, which clearing layer 0 must leave alone.
    ASSERT_TRUE (proc.assignSample (0, 0, 2, loop.getFullPathName(), "Two"));
    setPad (0, 0, [] (bk::PadSettings& r) {
        r.layers[2].gain = 0.5f;
        r.decay = 99.0f;
    });
    page->refresh();
    EXPECT_TRUE (in().layerClearButtons[0]->isVisible());
    EXPECT_TRUE (in().layerClearButtons[2]->isVisible());

    page->clearLayer (0);
    auto r = record (0, 0);
    EXPECT_TRUE (r.layers[0].path.isEmpty());
    // The cleared layer returns to its defaults: trimEnd 1 and gain 0.
    EXPECT_EQ (r.layers[0].trimEnd, 1.0f);
    EXPECT_EQ (r.layers[0].gain, 0.0f);
    EXPECT_EQ (r.layers[2].name, "Two") << "the other layers play on";
    EXPECT_EQ (in().cachedSample, nullptr);
    EXPECT_FALSE (in().layerClearButtons[0]->isVisible());
    EXPECT_EQ (changes, 1) << "the grid shows the pad's name: it is told at once";
    {
        // The engine's per-layer sound pointers are read under its pad lock, the lock the audio
        // side uses for them.
        const juce::SpinLock::ScopedLockType lock (live (proc).engine.padLock);
        EXPECT_EQ (live (proc).engine.padSamples[0][0][0], nullptr);
        EXPECT_NE (live (proc).engine.padSamples[0][0][2], nullptr);
    }

    // CLEAR resets the whole pad, including decay back to 500.
    page->clearWholePad();
    r = record (0, 0);
    EXPECT_FALSE (r.hasSound());
    EXPECT_EQ (r.decay, 500.0f);
    // Each clear sends one change notice; neither speaks on the status line.
    EXPECT_EQ (changes, 2);
    EXPECT_EQ (statuses.size(), 0);

    // The X of a pad's only layer: the pad is empty, and the grid is told.
    ASSERT_TRUE (proc.assignSample (0, 0, 0, loop.getFullPathName(), "Only"));
    page->refresh();
    // The X of the only filled layer empties the pad and tells the grid.
    in().layerClearButtons[0]->triggerClick();
    settle();
    EXPECT_FALSE (record (0, 0).hasSound());
    EXPECT_EQ (changes, 3);
}

TEST_F (PadEditPanelTest, LearnWritesThePadItWasArmedForThroughTheRenderCallback)
{
    // Preparing the processor lets processBlock run on this thread with a 256-sample block.
    proc.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> audio (proc.getTotalNumOutputChannels(), 256);
    // Each block runs under the processor's callback lock, as a host would call it.
    auto block = [&] (juce::MidiBuffer midi) {
        const juce::ScopedLock lock (proc.getCallbackLock());
        proc.processBlock (audio, midi);
    };

    in().bank = 2;
    in().pad = 3;
    // LEARN is armed for bank 2 pad 3; the click travels through the message loop.
    in().learnButton.triggerClick();
    settle();
    EXPECT_EQ (statuses.joinIntoString ("/"), "Hit a pad on your controller...");

    // The page moves on and the host shows another bank before the note comes.
    in().bank = 4;
    in().pad = 5;
    proc.showBank (6);

    juce::MidiBuffer ghost;
    // A note-on with velocity 0 is a note-off and does not count as a learn.
    ghost.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 0), 0);
    block (ghost);
    EXPECT_EQ (bk::test::internals (proc).learnedNote.load(), -1) << "velocity 0 is a note-off";

    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 100), 0);
    block (note);
    // Note 38 lands on bank 2 pad 3, the pad LEARN was armed for.
    EXPECT_EQ (record (2, 3).noteOverride, 38);
    EXPECT_EQ (record (6, 3).noteOverride, -1);
    EXPECT_EQ (record (4, 5).noteOverride, -1);

    // The editor's tick reports it.
    page->tick ({});
    ASSERT_EQ (statuses.size(), 2);
    EXPECT_EQ (statuses[1], "Pad 4 mapped to note 38") << "named after the pad that took it";
    // A second tick says nothing, so the note is reported once.
    page->tick ({});
    settle();
    EXPECT_EQ (statuses.size(), 2) << "reported once";
    proc.releaseResources();
}

TEST_F (PadEditPanelTest, SyncSaysWhatTempoItFollows)
{
    struct Case
    {
        const char* what;
        juce::String path;
        float tempo;
        juce::String message;
    };
    // A tempo under 1, an empty path or a NaN tempo all give the no-tempo line; 128.04 is shown
    // with one decimal as 128.0.
    const Case cases[] = {
        { "tempo under 1", "/x/a.wav", 0.5f, "No tempo detected for this sound - SYNC will engage once one is known" },
        { "a known tempo", "/x/a.wav", 128.04f, "SYNC on - source 128.0 BPM follows host tempo" },
        { "no sound and no tempo", "", 0.0f, "No tempo detected for this sound - SYNC will engage once one is known" },
        { "not a number", "/x/a.wav", std::nanf (""), "No tempo detected for this sound - SYNC will engage once one is known" },
    };
    for (const auto& c : cases)
    {
        setPad (0, 1, [&] (bk::PadSettings& r) {
            // Each case resets the whole pad before setting layer 0's path and tempo.
            r = {};
            r.layers[0].path = c.path;
            r.layers[0].origBpm = c.tempo;
        });
        in().pad = 1;
        page->refresh();
        statuses.clear();
        in().syncButton.triggerClick();
        settle();
        // SYNC turns on even when no tempo is known.
        EXPECT_TRUE (record (0, 1).bpmSync) << c.what;
        EXPECT_EQ (statuses.joinIntoString ("/"), c.message) << c.what;
        in().syncButton.triggerClick();
        settle();
        EXPECT_FALSE (record (0, 1).bpmSync) << c.what;
        // Turning SYNC off adds no status line.
        EXPECT_EQ (statuses.size(), 1) << c.what << ": off says nothing";
    }
}

TEST_F (PadEditPanelTest, BounceWritesAWavUnderASafeNameInCustoms)
{
    // With nothing on pad 0, no bounce is made.
    page->doBounce();
    EXPECT_EQ (statuses.joinIntoString ("/"), "Nothing on this pad to bounce");

    // The name holds "../" and '/', which must not reach the written file's name.
    ASSERT_TRUE (proc.assignSample (0, 6, 2, loop.getFullPathName(), "../../up/and away"));
    in().pad = 6;
    statuses.clear();
    page->doBounce();
    ASSERT_TRUE (pumpUntil ([&] { return statuses.size() == 1; }));
    ASSERT_TRUE (statuses[0].startsWith ("Bounced to Customs: BK_")) << statuses[0];
    const auto customs = bk::appDataDir().getChildFile ("Customs");
    // The status text after ": " is the file's name inside the Customs folder of the app data
    // directory.
    const auto written = customs.getChildFile (statuses[0].fromFirstOccurrenceOf (": ", false, false));
    EXPECT_TRUE (written.existsAsFile());
    // The name holds "_bounce" and has a .wav ending.
    EXPECT_TRUE (written.getFileName().contains ("_bounce") && written.hasFileExtension ("wav")) << "a free name when one is taken";
    EXPECT_FALSE (written.getFileName().containsChar ('/'));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The written file must read back as audio with at least one sample.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (written));
    ASSERT_NE (reader, nullptr);
    EXPECT_GT (reader->lengthInSamples, 0);
}

TEST_F (PadEditPanelTest, ABounceRendersThePadAsItWasWhenClicked)
{
    ASSERT_TRUE (proc.assignSample (0, 6, 0, loop.getFullPathName(), "Snap"));
    in().pad = 6;
    page->doBounce();
    // Changed at once on the message thread: the job works on its own copy.
    proc.clearPad (0, 6);
    ASSERT_TRUE (pumpUntil ([&] { return statuses.size() == 1; }));
    EXPECT_TRUE (statuses[0].startsWith ("Bounced to Customs: BK_Snap_bounce")) << statuses[0];
}

TEST(PadEditPanelLifetime, ABounceOutlivesItsPageAndTheProcessorWaitsForIt)
{
    juce::ScopedJuceInitialiser_GUI gui;
    bk::test::TempFolder temp ("bk-bounce");
    // 200000 samples with two hits make a bounce long enough to still be running when the page
    // goes.
    const auto file = writeWav (temp.file ("Long.wav"), hits (200000, { 0, 50000 }));
    juce::StringArray statuses;
    {
        auto proc = std::make_unique<BrakkonAudioProcessor>();
        ASSERT_TRUE (proc->assignSample (0, 0, 0, file.getFullPathName(), "Gone"));
        auto page = std::make_unique<PadEditPanel> (*proc);
        page->onStatus = [&] (juce::String s) { statuses.add (s); };
        page->doBounce();
        // Once the page is gone no status may arrive, but the bounce job carries on to the end.
        page.reset();
        // Destroying the processor waits for the bounce to finish, so the file exists afterwards.
        proc.reset(); // waits for the bounce
    }
    settle();
    EXPECT_TRUE (statuses.isEmpty()) << "a closed page hears nothing";
    EXPECT_TRUE (bk::appDataDir().getChildFile ("Customs").getChildFile ("BK_Gone_bounce.wav").existsAsFile());
}

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------
TEST_F (PadEditPanelTest, PaintsTheSoundTrimsAndMarkersAndWritesAPicture)
{
    bk::BKLookAndFeel look;
    page->setLookAndFeel (&look);
    // A two-bar beat: kicks and snares with long tails over steady hats.
    std::vector<float> beat (88200, 0.0f);
    for (int step = 0; step < 16; ++step)
    {
        const int at = step * 5512;
        const bool kick = step % 4 == 0, snare = step % 8 == 4;
        for (int i = at; i < (int) beat.size(); ++i)
        {
            const float t = (float) (i - at);
            float v = 0.18f * std::exp (-t / 600.0f) * std::sin (2.1f * t + (float) step);
            if (kick)
                v += 0.75f * std::exp (-t / 4000.0f) * std::sin (0.012f * t);
            if (snare)
                v += 0.5f * std::exp (-t / 2500.0f) * std::sin (0.9f * t * (1.0f + 0.3f * std::sin (t)));
            beat[(size_t) i] += v;
        }
    }
    const auto beatFile = writeWav (temp.file ("Beat.wav"), beat);
    show (0, 0, beatFile, "Amen Break 136");
    ASSERT_TRUE (proc.assignSample (0, 0, 1, loop.getFullPathName(), "Snare layer"));
    setPad (0, 0, [] (bk::PadSettings& r) {
        r.layers[0].trimStart = 0.1f;
        r.layers[0].trimEnd = 0.9f;
    });
    // Markers for bank 0 pad 0 key as 0.
    in().chopMarkers[0] = { 0.333f, 0.667f };
    page->refresh();

    const auto image = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
    const auto png = bk::test::pictureFile ("pad-edit-page.png");
    png.deleteFile();
    {
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    auto brightness = [&] (float x, float y) { return image.getPixelAt ((int) x, (int) y).getBrightness(); };
    // The strip's vertical centre is 24 + 255 = 279.
    const float centre = 24.0f + 510.0f / 2.0f;
    // A marker's triangle at the strip's top, in the accent colour.
    const auto marker = image.getPixelAt ((int) xFor (0.333f), 26);
    EXPECT_GT (marker.getBlue(), marker.getGreen()) << "violet accent";
    // The trimmed-off start is darker than the same waveform inside the trims.
    EXPECT_LT (brightness (xFor (0.02f), centre), brightness (xFor (0.34f) + 20.0f, centre) + 0.01f);
    // The handles in amber.
    const auto handle = image.getPixelAt ((int) xFor (0.9f), 300);
    EXPECT_GT (handle.getRed(), 200);
    EXPECT_GT (handle.getGreen(), 130);
    EXPECT_LT (handle.getBlue(), 140);
    // A filled slot is lighter than an empty one.
    EXPECT_GT (brightness (150, 590), brightness (260, 590));
    page->setLookAndFeel (nullptr);
}

TEST_F (PadEditPanelTest, AnEmptyStripShowsTheDropHint)
{
    bk::BKLookAndFeel look;
    page->setLookAndFeel (&look);
    const auto image = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
    page->setLookAndFeel (nullptr);
    {
        const auto png = bk::test::pictureFile ("pad-edit-page-empty.png");
        png.deleteFile();
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    // The upload icon in gold above the strip's centre.
    bool gold = false;
    // Searches a 34 px wide box around the strip's centre x 220, from 39 to 9 px above its centre
    // line, for any gold-ish pixel.
    for (int y = 24 + 255 - 39; y < 24 + 255 - 9 && ! gold; ++y)
        for (int x = 220 - 17; x < 220 + 17 && ! gold; ++x)
            gold = image.getPixelAt (x, y).getRed() > 200 && image.getPixelAt (x, y).getBlue() < 150;
    EXPECT_TRUE (gold);
    // No handles: the strip's left edge shows the inset colour.
    const auto left = image.getPixelAt (14, 300);
    EXPECT_LT (left.getRed(), 60);
}
} // namespace

namespace
{
// The page edits while the host renders: every write reaches the audio
// thread through the processor's edits (the thread-checked build reports
// no race here).
TEST_F (PadEditPanelTest, EditingWhileTheHostRendersKeepsEveryValue)
{
    show (0, 0, loop, "Loop");
    proc.prepareToPlay (44100.0, 256);
    std::atomic<bool> stop { false };
    // Stands in for the host: renders blocks in a loop under the callback lock until told to stop.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            const juce::ScopedLock lock (proc.getCallbackLock());
            proc.processBlock (buffer, midi);
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        // Decay ends at 100 + 199 = 299.
        in().decayKnob.setValue (100.0 + i, juce::sendNotificationSync);
        // Each press lands nearest the start handle and moves the start trim to 0.001 * i, ending
        // at 0.199.
        page->mouseDown (mouseAt (xFor (0.001f * (float) i), 200.0f));
        // A play every 20 rounds sends pad events while the audio thread reads them.
        if (i % 20 == 0)
            page->playPad();
        page->refresh();
        juce::Image image (juce::Image::ARGB, 1000, 600, true);
        juce::Graphics g (image);
        page->paintEntireComponent (g, false);
    }
    stop = true;
    audio.join();
    {
        // One more block after the thread has stopped lets the audio side take the last edits
        // before the live model is checked.
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        const juce::ScopedLock lock (proc.getCallbackLock());
        proc.processBlock (buffer, midi);
    }
    proc.releaseResources();

    EXPECT_EQ (record (0, 0).decay, 299.0f);
    EXPECT_NEAR (record (0, 0).layers[0].trimStart, 0.199f, 1e-4f);
    // The live model the audio thread plays from holds the final decay too.
    EXPECT_EQ (live (proc).idea.crate.banks[0].pads[0].decay, 299.0f) << "the audio thread took the edits";
}
} // namespace
