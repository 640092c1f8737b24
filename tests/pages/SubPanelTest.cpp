/*
 * Tests the 808 page, SubPanel, and the offline print behind its resample button. A fixture builds
 * a processor and a page on empty Customs and Patches folders and gathers every status line the
 * page emits. Control tests check that each knob, the name box, GATE and the channel box write
 * only their own field of the sub patch, while refresh only shows it. Render tests call
 * SubPrint::render and the padprint helpers directly; print tests press resample, pump messages
 * until the background job reports, and then check the pad, the WAV file and the library entry.
 * Patch-file tests drive saveChosen, loadChosen and stepPatch on the Patches folder, with
 * askToReplace answered by the test.
 */
#include "pages/SubPanel.h"
#include "pages/PageInternals.h"

#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/EditorInternals.h"

#include "look/Colours.h"
#include "base/Paths.h"
#include "pages/PagesTestSupport.h"
#include "pages/SubPrint.h"
#include "support/TempFolder.h"
#include "support/ProcessorInternals.h"

#include <cmath>

using bk::test::live;

namespace
{
using bk::test::pumpUntil;

class SubPanelTest : public ::testing::Test
{
protected:
    // One test puts the page on the screen.
    static void SetUpTestSuite() { bk::test::provideWindowManagerAtoms(); }

    SubPanelTest()
    {
        // Customs is deleted so each print starts from an unnumbered file name and no library
        // entry is left from an earlier test.
        bk::appDataDir().getChildFile ("Customs").deleteRecursively();
        proc.waitForFactoryPatches(); // the tests start from an empty folder
        // Patches is deleted only after waitForFactoryPatches returns, so the stepping tests see
        // just the files they write themselves.
        bk::appDataDir().getChildFile ("Patches").deleteRecursively();
        page = std::make_unique<SubPanel> (proc);
        page->setLookAndFeel (&look);
        page->setSize (1200, 700);
        page->setVisible (true);
        // Statuses are gathered here instead of on a window's status line; many tests compare them
        // joined with "|".
        page->onStatus = [this] (juce::String s) { statuses.add (s); };
        bk::test::drainMessages();
    }

    ~SubPanelTest() override
    {
        // The LookAndFeel is detached before the page is destroyed, as JUCE expects of a
        // LookAndFeel a component still points to.
        page->setLookAndFeel (nullptr);
        page.reset();
        // Prints a test started may still be running; they are waited for, and their posted
        // replies drained, while the processor still exists.
        proc.backgroundJobs().waitForAll();
        bk::test::drainMessages();
    }

    bk::SubPatchState patch() const { return proc.readSub(); }
    // Changes the stored patch without touching the page; a test must call refresh to see the
    // change shown.
    void setPatch (const std::function<void (bk::SubPatchState&)>& change) { proc.editSub (change); }

    // Finds a knob by its caption in knobSpecs, whose index is also the knob's index; an unknown
    // caption is a non-fatal failure and falls back to knob 0 so the test can go on.
    juce::Slider& knob (const char* caption)
    {
        for (int i = 0; i < SubPanel::numKnobs; ++i)
            if (juce::String (SubPanel::knobSpecs[(size_t) i].caption) == caption)
                return in().knobs[(size_t) i];
        ADD_FAILURE() << caption;
        return in().knobs[0];
    }

    // Fills every layer-0 path of the pads listed in bank 0.
    void fillPads (std::initializer_list<int> pads)
    {
        // Only layer 1 is set; firstEmptyPad counts any filled layer as taking the pad, and the
        // print tests later check this path to show a user's pad was left alone.
        proc.editBank (0, [&pads] (bk::Bank& b) {
            for (int p : pads)
                b.pads[(size_t) p].layers[1].path = "/nowhere/taken.wav";
        });
    }

    juce::ScopedJuceInitialiser_GUI gui;
    bk::BKLookAndFeel look;
    BrakkonAudioProcessor proc;
    std::unique_ptr<SubPanel> page;
    bk::test::SubPanelInternals in() { return bk::test::internals (*page); }
    juce::StringArray statuses;
};

bool samePatch (const bk::SubPatchState& a, const bk::SubPatchState& b)
{
    // Comparing whole trees means a change to any field, not just the one under test, makes the
    // patches differ.
    return a.toTree().isEquivalentTo (b.toTree());
}

// ---------------------------------------------------------------------------
// Knobs and controls
// ---------------------------------------------------------------------------
TEST_F (SubPanelTest, TheKnobTable)
{
    // The knobs in layout order with the field each one edits; range, step,
    // skew and default come from the field's description.
    using S = bk::SubPatchState;
    // Pointers to members pair each caption with its float field; bk::fields::find gives that
    // field's range, step, mid point and default.
    const std::pair<const char*, float S::*> rows[] {
        { "TUNE", &S::tune },   { "GLIDE", &S::glide },       { "DROP", &S::drop },   { "DROP TIME", &S::dropMs },
        { "ATTACK", &S::atk },  { "DECAY", &S::dec },         { "RELEASE", &S::rel }, { "CLICK", &S::click },
        { "HARMONICS", &S::harm }, { "DRIVE", &S::drive },    { "TONE", &S::tone },   { "VOL", &S::vol },
    };
    // Keeps the loops below from reading past rows or knobs if the panel's knob count changes.
    ASSERT_EQ (std::size (rows), (size_t) SubPanel::numKnobs);

    for (int i = 0; i < SubPanel::numKnobs; ++i)
    {
        const auto& [caption, member] = rows[i];
        SCOPED_TRACE (caption);
        const auto& spec = SubPanel::knobSpecs[(size_t) i];
        const auto field = bk::fields::find (member);
        auto& k = in().knobs[(size_t) i];
        EXPECT_STREQ (spec.caption, caption) << "layout order";
        EXPECT_TRUE (spec.field == member) << "edits " << field.member;
        EXPECT_EQ (k.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (k.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_DOUBLE_EQ (k.getMinimum(), field.lowest);
        EXPECT_DOUBLE_EQ (k.getMaximum(), field.highest);
        EXPECT_DOUBLE_EQ (k.getInterval(), field.ui.step);
        // A positive mid means the knob is skewed so half its travel lands on mid; otherwise the
        // knob is linear. The tolerance scales with the top of the range.
        if (field.ui.mid > 0)
            EXPECT_NEAR (k.proportionOfLengthToValue (0.5), field.ui.mid, 1e-6 * field.highest);
        else
            EXPECT_DOUBLE_EQ (k.getSkewFactor(), 1.0);
        // The colours step round the hue circle by the golden ratio.
        const double hue = 0.05 + 0.618034 * i;
        // Worked: knob 1 has hue 0.05 + 0.618034 = 0.668034; knob 2 has 1.286068, of which the
        // fractional 0.286068 is used. The stored ARGB must match exactly, the rule only within a
        // tolerance of 1.
        const auto fromRule = juce::Colour::fromHSV ((float) (hue - std::floor (hue)), 0.72f, 1.0f, 1.0f);
        const auto colour = k.findColour (juce::Slider::rotarySliderFillColourId);
        EXPECT_EQ (colour.getARGB(), spec.colour);
        EXPECT_TRUE (bk::test::near (fromRule, colour, 1)) << fromRule.toDisplayString (true) << " " << colour.toDisplayString (true);
        // A fresh patch, so each knob must show its field's default.
        EXPECT_NEAR (k.getValue(), field.defaultValue, 1e-6) << "shows the new patch";
    }

    // Each knob writes exactly its own field, as a float, at once and
    // silently: a value a third of the way along its range on its step,
    // then both ends of the range.
    for (int i = 0; i < SubPanel::numKnobs; ++i)
    {
        const auto& [caption, member] = rows[i];
        SCOPED_TRACE (caption);
        const auto field = bk::fields::find (member);
        auto& k = in().knobs[(size_t) i];
        // third is rounded onto the step grid: for a range of 0 to 10 with step 0.1 it is 0 + 0.1
        // × round(3.333 / 0.1) = 3.3.
        const double third = field.lowest + field.ui.step * std::round ((field.highest - field.lowest) / 3.0 / field.ui.step);
        // The first turn must change the field, or a knob that writes nothing would still pass.
        ASSERT_NE ((float) third, patch().*member);
        for (const double turnedTo : { third, field.highest, field.lowest })
        {
            // The expected patch is the current one with only this field changed, so a write to
            // any other field fails samePatch.
            auto expected = patch();
            expected.*member = (float) turnedTo;
            // sendNotificationSync runs the knob's handler before setValue returns, so the patch
            // is checked at once without pumping messages.
            k.setValue (turnedTo, juce::sendNotificationSync);
            EXPECT_TRUE (samePatch (patch(), expected)) << "turned to " << turnedTo;
        }
    }

    // Turning TUNE to 3.3 stores 3.3.
    knob ("TUNE").setValue (3.3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (patch().tune, 3.3f);
    // No knob turn in this test may produce a status line.
    EXPECT_TRUE (statuses.isEmpty());
}

TEST_F (SubPanelTest, NameGateAndChannelWriteTheirFields)
{
    // The name is checked through pumpUntil, so a write made after posted messages run is still
    // seen.
    in().nameBox.setText ("Low End", true);
    ASSERT_TRUE (pumpUntil ([&] { return patch().name == "Low End"; }));
    in().nameBox.setText ({}, true);
    ASSERT_TRUE (pumpUntil ([&] { return patch().name.isEmpty(); })) << "an empty name is stored";

    EXPECT_EQ (in().gateButton.getTooltip(), "GATE: 808 stops on release. Off = rings out on its own");
    in().gateButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return patch().gate; }));
    EXPECT_TRUE (in().gateButton.getToggleState());

    // Items have ids 1 to 16 labelled CH 1 to CH 16: index 2 reads CH 3 and index 15 has id 16.
    ASSERT_EQ (in().chanBox.getNumItems(), 16);
    EXPECT_EQ (in().chanBox.getItemText (2), "CH 3");
    EXPECT_EQ (in().chanBox.getItemId (15), 16);
    // The on-screen keyboard plays on the patch's channel, 15 in a fresh patch.
    EXPECT_EQ (in().keyboard.getMidiChannel(), 15) << "the patch's channel";
    // Synchronous notification, so the patch and keyboard have changed by the next line.
    in().chanBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (patch().chan, 3);
    EXPECT_EQ (in().keyboard.getMidiChannel(), 3);
    EXPECT_TRUE (statuses.isEmpty());

    // The keyboard spans notes 24 to 60.
    EXPECT_EQ (in().keyboard.getRangeStart(), 24);
    EXPECT_EQ (in().keyboard.getRangeEnd(), 60);
    EXPECT_TRUE (in().resampleButton.getProperties()["goldEdge"]);
}

TEST_F (SubPanelTest, AChannelChangeReleasesHeldKeysOnTheOldChannelOnly)
{
    // Logs each note on and off from the sub keyboard state as "on ch note" or "off ch note", so
    // order and channel compare as one string.
    struct Log : juce::MidiKeyboardState::Listener
    {
        void handleNoteOn (juce::MidiKeyboardState*, int ch, int note, float) override { events.add ("on " + juce::String (ch) + " " + juce::String (note)); }
        void handleNoteOff (juce::MidiKeyboardState*, int ch, int note, float) override { events.add ("off " + juce::String (ch) + " " + juce::String (note)); }
        juce::StringArray events;
    } log;
    proc.subKeyboardState().addListener (&log);

    // Hold a key of the on-screen keyboard with the mouse: the keyboard
    // only takes a press on a page that is on the screen.
    page->addToDesktop (0);
    auto& kb = in().keyboard;
    // Five pixels into key 24 and ten pixels above the keyboard's bottom, a point inside that key.
    const auto at = kb.getKeyStartPosition (24) + 5.0f;
    kb.mouseDown (bk::test::mouseAt (kb, { at, (float) kb.getHeight() - 10.0f }));
    ASSERT_EQ (log.events.joinIntoString (","), "on 15 24");

    // Refreshing and reselecting channel 15 must not release the held key, since the channel stays
    // the same.
    page->refresh(); // same channel: nothing released
    in().chanBox.setSelectedId (15, juce::sendNotificationSync);
    EXPECT_EQ (log.events.joinIntoString (","), "on 15 24");

    // Moving to channel 3 sends a note off for 24 on the old channel 15 only, and no note on the
    // new one.
    in().chanBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (log.events.joinIntoString (","), "on 15 24,off 15 24");
    EXPECT_EQ (patch().chan, 3);
    EXPECT_EQ (kb.getMidiChannel(), 3);
    // The listener is a local, so it is removed before it goes out of scope.
    proc.subKeyboardState().removeListener (&log);
    page->removeFromDesktop();
}

TEST_F (SubPanelTest, RefreshShowsThePatchAndNeverWritesIt)
{
    // A refresh shows the stored values without running the handlers, and
    // values between a knob's steps or beyond its range stay as stored.
    setPatch ([] (bk::SubPatchState& s) {
        s.name = "Stored";
        s.gate = true;
        s.chan = 4;
        s.tune = 0.05f; // shown rounded to 0.1
        s.dec = 20.0f;  // below the knob's range: shown as 50
        s.vol = 20.0f;  // above it: shown as 12
    });
    // stored keeps the off-grid and out-of-range values that refresh must not replace with what
    // the knobs can show.
    const auto stored = patch();
    // VOL (knob 11) and TUNE (knob 0) are moved silently first so their values before refresh are
    // known: VOL already sits at the 12 it will show, TUNE must move from 0 to 0.1.
    in().knobs[11].setValue (12.0, juce::dontSendNotification);
    in().knobs[0].setValue (0.0, juce::dontSendNotification);
    page->refresh();
    EXPECT_TRUE (samePatch (patch(), stored)) << "nothing written during refresh";
    EXPECT_EQ (in().nameBox.getText(), "Stored");
    EXPECT_TRUE (in().gateButton.getToggleState());
    EXPECT_EQ (in().chanBox.getSelectedId(), 4);
    EXPECT_EQ (in().keyboard.getMidiChannel(), 4);
    // TUNE snaps 0.05 to its 0.1 step, DECAY clamps 20 up to 50 and VOL clamps 20 down to 12.
    EXPECT_NEAR (knob ("TUNE").getValue(), 0.1, 1e-9);
    EXPECT_DOUBLE_EQ (knob ("DECAY").getValue(), 50.0);
    EXPECT_DOUBLE_EQ (knob ("VOL").getValue(), 12.0);

    bk::test::drainMessages();
    EXPECT_TRUE (samePatch (patch(), stored)) << "nothing written after it either";

    // Another control's edit leaves them as stored too.
    in().gateButton.triggerClick();
    bk::test::drainMessages();
    const auto after = patch();
    // The gate click writes only gate; the knobs' shown values are not written back, so the three
    // off-grid fields keep their stored values.
    EXPECT_FALSE (after.gate);
    EXPECT_FLOAT_EQ (after.tune, 0.05f);
    EXPECT_FLOAT_EQ (after.dec, 20.0f);
    EXPECT_FLOAT_EQ (after.vol, 20.0f);
}

// ---------------------------------------------------------------------------
// Layout and painting
// ---------------------------------------------------------------------------
TEST_F (SubPanelTest, LayoutOfA1200By700Page)
{
    using R = juce::Rectangle<int>;
    // The top strip runs left to right with gaps: name 120–272, prev 278–294, next 300–316, save
    // 322–382, load 387–447, resample 457–597, gate 607–671, channel 679–759.
    EXPECT_EQ (in().nameBox.getBounds(), R (120, 6, 152, 30));
    EXPECT_EQ (in().prevButton.getBounds(), R (278, 12, 16, 18));
    EXPECT_EQ (in().nextButton.getBounds(), R (300, 12, 16, 18));
    EXPECT_EQ (in().saveButton.getBounds(), R (322, 6, 60, 30));
    EXPECT_EQ (in().loadButton.getBounds(), R (387, 6, 60, 30));
    EXPECT_EQ (in().resampleButton.getBounds(), R (457, 6, 140, 30));
    EXPECT_EQ (in().gateButton.getBounds(), R (607, 6, 64, 30));
    EXPECT_EQ (in().chanBox.getBounds(), R (679, 6, 80, 30));
    EXPECT_EQ (in().keyboard.getBounds(), R (10, 532, 1180, 162));
    // Notes 24 to 60 are three octaves plus one C, 22 white keys, so 1180 / 22 ≈ 53.64 px per key.
    EXPECT_NEAR (in().keyboard.getKeyWidth(), 1180.0f / 22.0f, 1e-4);
    EXPECT_NEAR (in().keyboard.getKeyWidth(), 53.64f, 0.01f);

    for (int i = 0; i < SubPanel::numKnobs; ++i)
    {
        // Six knobs per row in two rows: knob 7 is column 1, row 1, at x = 10 + 196 = 206, y =
        // 285; the last column is 200 wide, ending at 990 + 200 = 1190, ten pixels from the right.
        const int col = i % 6, row = i / 6;
        EXPECT_EQ (in().knobs[(size_t) i].getBounds(), R (10 + 196 * col, row == 0 ? 46 : 285, col < 5 ? 196 : 200, 221))
            << SubPanel::knobSpecs[(size_t) i].caption;
    }
}

TEST_F (SubPanelTest, ShortAndNarrowPagesNeverGetNegativeSizes)
{
    page->setSize (1200, 140); // 88 px below the top strip: all of it keyboard
    EXPECT_EQ (in().keyboard.getBounds(), juce::Rectangle<int> (10, 46, 1180, 88));
    // With the keyboard taking all the height left, the knobs get none; zero height is allowed,
    // negative is not.
    for (auto& k : in().knobs)
        EXPECT_EQ (k.getHeight(), 0);

    page->setSize (300, 700);
    EXPECT_EQ (in().nameBox.getBounds(), juce::Rectangle<int> (120, 6, 152, 30));
    EXPECT_EQ (in().prevButton.getBounds(), juce::Rectangle<int> (278, 12, 10, 18)) << "14 px left for its 20 px slice";
    EXPECT_EQ (in().nextButton.getWidth(), 0);
    EXPECT_EQ (in().saveButton.getWidth(), 0);
    EXPECT_EQ (in().chanBox.getWidth(), 0);

    // At 5 × 5 nothing fits; every child must still have a non-negative width and height.
    page->setSize (5, 5);
    for (auto* c : page->getChildren())
        EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0);
}

TEST_F (SubPanelTest, PaintsCardTitleCaptionsAndTheLevelDot)
{
    // Calls only the page's own paint into a transparent image, so the pixels are the card, title,
    // captions and level dot without any child drawn.
    auto painted = [&] {
        juce::Image image (juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
        juce::Graphics g (image);
        page->paint (g);
        return image;
    };
    // The card is the panel colour at alpha 0x99; an expected dot pixel is the accent at the
    // case's alpha laid over it.
    const auto card = bk::colours::panel.withAlpha ((juce::uint8) 0x99);
    const auto accent = bk::kSubColour;

    struct Case
    {
        float peak;
        float alpha; // 0: no dot
    };
    // The cases fit an alpha of 1.5 × peak capped at 1: 0.4 gives 0.6, 2/3 gives 1, and 3 is
    // capped; peaks of 0 and 0.01 draw no dot.
    for (const auto c : { Case { 0.0f, 0.0f }, Case { 0.01f, 0.0f }, Case { 0.4f, 0.6f }, Case { 2.0f / 3.0f, 1.0f }, Case { 3.0f, 1.0f } })
    {
        live (proc).sub.peak.store (c.peak);
        const auto dot = painted().getPixelAt (124, 20);
        const auto expected = c.alpha > 0 ? card.overlaidWith (accent.withAlpha ((juce::uint8) juce::roundToInt (255 * c.alpha))) : card;
        EXPECT_TRUE (bk::test::near (dot, expected, 4)) << c.peak << " " << dot.toDisplayString (true);
    }
    // Back to silence so the image checked next has no dot.
    live (proc).sub.peak.store (0.0f);

    const auto image = painted();
    // The outline in the accent over the card, the title in the accent.
    EXPECT_GT (image.getPixelAt (600, 0).getRed(), image.getPixelAt (600, 10).getRed());
    bool titleInk = false;
    // The title counts as found on any near-accent pixel with alpha above 200 in the box x 14–99,
    // y 12–27.
    for (int x = 14; x < 100 && ! titleInk; ++x)
        for (int y = 12; y < 28 && ! titleInk; ++y)
            titleInk = bk::test::near (image.getPixelAt (x, y), accent, 40) && image.getPixelAt (x, y).getAlpha() > 200;
    EXPECT_TRUE (titleInk);
    // Captions under the knobs in the dim text colour.
    const auto& tune = in().knobs[0];
    bool captionInk = false;
    // Any pixel brighter than 0.6 in the 16 px strip under the TUNE knob counts as caption text.
    for (int x = tune.getX(); x < tune.getRight() && ! captionInk; ++x)
        for (int y = tune.getBottom(); y < tune.getBottom() + 16 && ! captionInk; ++y)
            captionInk = image.getPixelAt (x, y).getBrightness() > 0.6f;
    EXPECT_TRUE (captionInk);

    // Also writes the page out as a PNG to look at.
    bk::test::writePng (*page, "sub-panel.png");
}

// ---------------------------------------------------------------------------
// The print's render
// ---------------------------------------------------------------------------
// A clean sustained tone: no drop, click, harmonics or drive, held by GATE.
bk::SubPatchState cleanHeldTone (float tune)
{
    // Starts from a default patch; only the fields set here differ from it.
    bk::SubPatchState s;
    s.tune = tune;
    s.drop = 0.0f;
    s.click = 0.0f;
    s.harm = 0.0f;
    s.drive = 0.0f;
    s.gate = true;
    s.tone = 12000.0f;
    return s;
}

// Frequency from the upward zero crossings of [from, to), interpolated.
double pitchOf (const juce::AudioBuffer<float>& audio, int from, int to)
{
    // Reads channel 0 only; the render tests check separately that both channels match.
    const float* x = audio.getReadPointer (0);
    double first = -1, last = -1;
    int crossings = 0;
    for (int i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation of the crossing: x[i-1] = -0.1 and x[i] = 0.3 put it at i - 1 +
            // 0.1 / 0.4 = i - 0.75.
            const double at = i - 1 + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    // n crossings span n - 1 periods, so frequency = (n - 1) × sampleRate / (last - first); fewer
    // than two crossings give 0.
    return crossings > 1 ? (crossings - 1) * bk::padprint::sampleRate / (last - first) : 0.0;
}

TEST (SubPrintRender, NoteLengthAndPitch)
{
    struct Case
    {
        float tune;
        double hz;
    };
    // TUNE is in semitones: +12 doubles 65.406 Hz to 130.81 and -12 halves it to 32.703.
    for (const auto c : { Case { 0.0f, 65.406 }, Case { 12.0f, 130.81 }, Case { -12.0f, 32.703 } })
    {
        const auto audio = bk::SubPrint::render (cleanHeldTone (c.tune));
        ASSERT_EQ (audio.getNumChannels(), 2);
        // A held note renders to the full 228864 samples.
        ASSERT_EQ (audio.getNumSamples(), 228864);
        // The window from 4410 to 48000 leaves out the note's start; the tolerance is 0.02 % of
        // the expected pitch.
        EXPECT_NEAR (pitchOf (audio, 4410, 48000), c.hz, c.hz * 2e-4) << c.tune;
        // Every 997th sample is compared, enough to show both channels carry the same signal.
        for (int i = 0; i < audio.getNumSamples(); i += 997)
            ASSERT_EQ (audio.getSample (0, i), audio.getSample (1, i)) << "the same signal on both sides";
    }
}

TEST (SubPrintRender, GateHoldsUntilBlock103AndReleasesThen)
{
    auto held = cleanHeldTone (0.0f);
    held.rel = 4000.0f;
    const auto audio = bk::SubPrint::render (held);
    // Block 103 of 512 samples starts at sample 52736: before is the 2048 samples just ahead of
    // it, after lies 20000 samples past it.
    const auto before = audio.getMagnitude (0, 103 * 512 - 2048, 2048);
    const auto after = audio.getMagnitude (0, 103 * 512 + 20000, 2048);
    EXPECT_GT (before, 0.5f);
    EXPECT_LT (after, before * 0.9f) << "falls once released";
    // The long release keeps the end above silence, so trimming finds nothing to cut and the
    // length stays 228864.
    EXPECT_GT (std::abs (audio.getSample (0, 228863)) + audio.getMagnitude (0, 228864 - 600, 600), 0.0005f)
        << "a long release is still sounding at the end";
    EXPECT_EQ (bk::padprint::trimmedLength (audio, 1), 228864) << "cut at the end, no fade";

    auto shortDecay = cleanHeldTone (0.0f);
    shortDecay.gate = false;
    shortDecay.dec = 50.0f;
    // Without GATE and with DECAY at 50 the note dies away; its trimmed length must lie between
    // the 4410 floor and 20000.
    const auto pluck = bk::SubPrint::render (shortDecay);
    const int n = bk::padprint::trimmedLength (pluck, 1);
    EXPECT_GE (n, 4410);
    EXPECT_LT (n, 20000);
    // A length above the floor ends on a sample of at least 0.0005, the level trimming keeps; a
    // length at the floor may end quieter.
    if (n > 4410)
    {
        EXPECT_GE (std::abs (pluck.getSample (0, n - 1)), 0.0005f);
    }
}

TEST (SubPrintRender, TheClickIsNoiseSoOnlyAClicklessPatchPrintsTheSameTwice)
{
    bk::SubPatchState clicky;
    const auto a = bk::SubPrint::render (clicky), b = bk::SubPrint::render (clicky);
    bool differ = false;
    // The click's noise differs between two renders within the first 176 samples; with CLICK at 0
    // every sample matches.
    for (int i = 0; i < 176 && ! differ; ++i)
        differ = a.getSample (0, i) != b.getSample (0, i);
    EXPECT_TRUE (differ);

    clicky.click = 0.0f;
    const auto c = bk::SubPrint::render (clicky), d = bk::SubPrint::render (clicky);
    for (int i = 0; i < c.getNumSamples(); ++i)
        ASSERT_EQ (c.getSample (0, i), d.getSample (0, i)) << i;
}

TEST (SubPrintFinish, TrimAndNames)
{
    juce::AudioBuffer<float> audio (2, 10000);
    audio.clear();
    audio.setSample (1, 8000, 0.9f); // the right side does not count for the 808
    audio.setSample (0, 6000, 0.0005f);
    // trimmedLength keeps up to the last sample of at least 0.0005: the one at 6000 gives 6001
    // when only the left counts, and the 0.9 at 8000 on the right gives 8001 when both count.
    EXPECT_EQ (bk::padprint::trimmedLength (audio, 1), 6001);
    EXPECT_EQ (bk::padprint::trimmedLength (audio, 2), 8001);
    audio.clear();
    // A silent buffer is not cut below 4410 samples.
    EXPECT_EQ (bk::padprint::trimmedLength (audio, 1), 4410);

    // safeName keeps letters, digits, '_' and '-', drops spaces, '#', '.', '/' and the escaped
    // leading bytes, and caps the length at maxNameCharacters.
    EXPECT_EQ (bk::padprint::safeName ("808 Silk"), "808Silk");
    EXPECT_EQ (bk::padprint::safeName ("My Patch #1"), "MyPatch1");
    EXPECT_EQ (bk::padprint::safeName (juce::CharPointer_UTF8 ("\xc3\x89lan")), "lan");
    EXPECT_EQ (bk::padprint::safeName ("../x_y-z"), "x_y-z");
    EXPECT_EQ (bk::padprint::safeName (juce::String::repeatedString ("a", 5000)).length(), bk::padprint::maxNameCharacters);

    bk::Bank bank;
    // Scans from a start pad, 0 by default, wrapping round past 15, and returns -1 when every pad
    // has a filled layer.
    EXPECT_EQ (bk::padprint::firstEmptyPad (bank), 0);
    bank.pads[0].layers[2].path = "x";
    bank.pads[1].layers[0].path = "x";
    EXPECT_EQ (bk::padprint::firstEmptyPad (bank), 2) << "any filled layer takes the pad";
    EXPECT_EQ (bk::padprint::firstEmptyPad (bank, 15), 15);
    bank.pads[15].layers[3].path = "x";
    // From 15, now filled, it wraps to 0 and 1, both filled, and lands on 2.
    EXPECT_EQ (bk::padprint::firstEmptyPad (bank, 15), 2) << "wraps round";
    for (auto& p : bank.pads)
        p.layers[0].path = "x";
    EXPECT_EQ (bk::padprint::firstEmptyPad (bank), -1);
}

// ---------------------------------------------------------------------------
// Print to a pad from the page
// ---------------------------------------------------------------------------
juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr, int* bits = nullptr)
{
    // Returns an empty buffer when no basic format reads the file; otherwise the whole file as
    // floats, with its rate and bit depth if asked.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> out ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out, 0, out.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (bits != nullptr)
        *bits = (int) reader->bitsPerSample;
    return out;
}

TEST_F (SubPanelTest, APrintLandsOnTheFirstEmptyPadWithItsFileAndLibraryEntry)
{
    fillPads ({ 0, 1 });
    // The print runs as a background job: the first status comes at once and the result later, so
    // the second is waited for with pumpUntil.
    page->resampleToPad();
    EXPECT_EQ (statuses.joinIntoString ("|"), "Printing the 808...");
    ASSERT_TRUE (pumpUntil ([&] { return statuses.size() == 2; }));
    // Pads are numbered from 1 in messages: pads 0 and 1 are taken, so index 2 shows as PAD 3.
    EXPECT_EQ (statuses[1], "808 printed -> PAD 3 + Customs");

    // The file is 808_ plus safeName of the default patch name, 808 Silk.
    const auto file = bk::appDataDir().getChildFile ("Customs").getChildFile ("808_808Silk.wav");
    ASSERT_TRUE (file.existsAsFile());
    const auto layer = proc.readPad (0, 2).layers[0];
    EXPECT_EQ (layer.path, file.getFullPathName());
    EXPECT_EQ (layer.name, "808_808Silk");

    double rate = 0;
    int bits = 0;
    const auto audio = readWav (file, &rate, &bits);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (bits, 24);
    ASSERT_EQ (audio.getNumChannels(), 2);
    EXPECT_GE (audio.getNumSamples(), 4410);
    EXPECT_LT (audio.getNumSamples(), 228864) << "the default patch dies away and is trimmed";
    // The print is normalised so its peak over both channels is 0.8912509.
    EXPECT_NEAR (juce::jmax (audio.getMagnitude (0, 0, audio.getNumSamples()), audio.getMagnitude (1, 0, audio.getNumSamples())),
                 0.8912509f, 1e-4) << "-1 dBFS";

    {
        // byPath maps a file path to an index into samples; both are read under the library's
        // lock.
        const juce::ScopedLock sl (proc.sampleLibrary().lock);
        const auto found = proc.sampleLibrary().byPath.find (file.getFullPathName());
        ASSERT_NE (found, proc.sampleLibrary().byPath.end());
        const auto& info = proc.sampleLibrary().samples[found->second];
        EXPECT_EQ (info.request, "SUBVORN 808 Silk");
        EXPECT_TRUE (info.tags.contains ("subvorn"));
        EXPECT_TRUE (info.custom);
        EXPECT_EQ (info.cat, "Customs");
    }

    // Again: a numbered name, the next pad.
    page->resampleToPad();
    // The same name again gets the suffix (2), and with pad 2 now taken it goes to PAD 4.
    ASSERT_TRUE (pumpUntil ([&] { return statuses.size() == 4; }));
    EXPECT_EQ (statuses[3], "808 printed -> PAD 4 + Customs");
    EXPECT_EQ (proc.readPad (0, 3).layers[0].name, "808_808Silk(2)");
}

TEST_F (SubPanelTest, AFullBankRefusesAndOtherBanksTakeTheBankOnScreen)
{
    fillPads ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    page->resampleToPad();
    EXPECT_EQ (statuses.joinIntoString ("|"), "No empty pad in this bank");
    // A full bank refuses before any job starts or any Customs folder is made.
    EXPECT_EQ (proc.backgroundJobs().running(), 0);
    EXPECT_FALSE (bk::appDataDir().getChildFile ("Customs").exists());

    statuses.clear();
    // The print goes to the bank on screen, bank 5, whose pad 0 is empty; Deep #2 becomes Deep2 in
    // the file name.
    proc.showBank (5);
    setPatch ([] (bk::SubPatchState& s) { s.name = "Deep #2"; });
    page->resampleToPad();
    ASSERT_TRUE (pumpUntil ([&] { return statuses.size() == 2; })) << statuses.joinIntoString ("|");
    EXPECT_EQ (statuses[1], "808 printed -> PAD 1 + Customs");
    EXPECT_EQ (proc.readPad (5, 0).layers[0].name, "808_Deep2");
}

TEST_F (SubPanelTest, ThePrintPlaysTheSnapshotTakenAtTheClick)
{
    setPatch ([] (bk::SubPatchState& s) { s.name = "Before"; });
    page->resampleToPad();
    // The patch changes right after the click; the pad still gets the name from the click's
    // snapshot.
    setPatch ([] (bk::SubPatchState& s) { s.name = "After"; s.tune = 12.0f; });
    ASSERT_TRUE (pumpUntil ([&] { return statuses.size() == 2; }));
    EXPECT_EQ (proc.readPad (0, 0).layers[0].name, "808_Before");
}

TEST_F (SubPanelTest, ThePadIsCheckedAgainWhenThePrintLands)
{
    // finish is called directly with a pad chosen earlier, as when the bank changes while the
    // render runs.
    const auto style = bk::SubPrint::style();
    auto render = [] { return bk::SubPrint::render (bk::SubPatchState {}); };

    // Pad 2 was chosen at the click and filled meanwhile: the next empty one.
    fillPads ({ 0, 1, 2 });
    // Pad 2 is taken by now, so finish picks the next empty one, 3, and leaves pad 2's layer as it
    // was.
    auto r = bk::padprint::finish (proc, 0, 2, render(), "Late", style);
    EXPECT_EQ (r.pad, 3);
    EXPECT_EQ (proc.readPad (0, 3).layers[0].name, "808_Late");
    EXPECT_EQ (proc.readPad (0, 2).layers[1].path, "/nowhere/taken.wav") << "the user's pad is kept";

    // Nothing empty any more: the file stays, no pad changes.
    fillPads ({ 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    const auto bankBefore = proc.readBank (0);
    // With no empty pad, finish still writes the file but returns pad -1 and changes no pad.
    r = bk::padprint::finish (proc, 0, 4, render(), "Later", style);
    EXPECT_EQ (r.pad, -1);
    EXPECT_TRUE (r.file.existsAsFile());
    EXPECT_TRUE (proc.readBank (0).pads[4].layers[0].path == bankBefore.pads[4].layers[0].path);
}

TEST_F (SubPanelTest, AFailedWriteIsReportedAndChangesNoPad)
{
    const auto customs = bk::appDataDir().getChildFile ("Customs");
    // A file named Customs blocks making the folder, so the write fails; it is deleted at the end
    // so later tests can make the folder.
    ASSERT_TRUE (customs.replaceWithText ("not a folder"));
    page->resampleToPad();
    ASSERT_TRUE (pumpUntil ([&] { return statuses.size() == 2; }));
    EXPECT_EQ (statuses[1], "808 print failed: couldn't write to Customs");
    EXPECT_TRUE (proc.readPad (0, 0).layers[0].path.isEmpty());
    customs.deleteFile();
}

TEST (SubPanelLifetime, APrintOutlivesItsPageAndTheProcessorWaitsForIt)
{
    juce::ScopedJuceInitialiser_GUI gui;
    bk::appDataDir().getChildFile ("Customs").deleteRecursively();
    juce::StringArray statuses;
    {
        auto proc = std::make_unique<BrakkonAudioProcessor>();
        proc->editSub ([] (bk::SubPatchState& s) { s.name = "Orphan"; });
        auto page = std::make_unique<SubPanel> (*proc);
        page->onStatus = [&] (juce::String s) { statuses.add (s); };
        page->resampleToPad();
        page.reset();
        ASSERT_TRUE (pumpUntil ([&] { return proc->backgroundJobs().running() == 0; }));
        // The page is gone before the job ends, yet the pad is filled; pumpUntil waits on the job
        // count since no status can arrive.
        EXPECT_EQ (proc->readPad (0, 0).layers[0].name, "808_Orphan") << "the pad still gets the print";
        // The processor goes while the second print may still run: it
        // waits for it.
        page = std::make_unique<SubPanel> (*proc);
        page->onStatus = [&] (juce::String s) { statuses.add (s); };
        page->resampleToPad();
        page.reset();
        // Destroying the processor right after starting the second print must wait for it, which
        // the (2) file checked below bears out.
        proc.reset();
    }
    bk::test::drainMessages();
    // Only the two starting lines arrive: no result reaches a page already destroyed.
    EXPECT_EQ (statuses.joinIntoString ("|"), "Printing the 808...|Printing the 808...") << "a closed page hears nothing";
    EXPECT_TRUE (bk::appDataDir().getChildFile ("Customs").getChildFile ("808_Orphan(2).wav").existsAsFile());
}

// ---------------------------------------------------------------------------
// Patch files
// ---------------------------------------------------------------------------
class SubPatchFilesTest : public SubPanelTest
{
protected:
    // The same Patches folder the fixture empties, so each test starts with no patch files.
    SubPatchFilesTest() { folder = bk::presetDir ("Patches"); }

    juce::File savePatchFile (const juce::String& fileName, const juce::String& patchName, float tune = 0.0f)
    {
        bk::SubPatchState s;
        s.name = patchName;
        s.tune = tune;
        const auto f = folder.getChildFile (fileName);
        EXPECT_TRUE (s.saveToFile (f));
        return f;
    }

    juce::File folder;
};

TEST_F (SubPatchFilesTest, ACancelledDialogOrAFolderDoesNothing)
{
    const auto before = patch();
    // Empty Files and a folder change nothing: no status, no patch change and no file written.
    in().patchFiles.saveChosen (juce::File());
    in().patchFiles.loadChosen (juce::File());
    in().patchFiles.loadChosen (folder); // a folder is not a patch
    EXPECT_TRUE (statuses.isEmpty());
    EXPECT_TRUE (samePatch (patch(), before));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (SubPatchFilesTest, SaveNamesThePatchAfterItsFileAndWritesIt)
{
    setPatch ([] (bk::SubPatchState& s) { s.tune = 5.0f; });
    struct Case
    {
        const char* chosen;
        const char* written;
        const char* name;
    };
    // A chosen name loses any extension other than .bksub in any letter case: Deep.Bass is written
    // as Deep.bksub, while Upper.BKSUB keeps its own case. The patch takes the name without
    // extension.
    for (const auto c : { Case { "Boom", "Boom.bksub", "Boom" }, Case { "Deep.Bass", "Deep.bksub", "Deep" },
                          Case { "Kept.bksub", "Kept.bksub", "Kept" }, Case { "Upper.BKSUB", "Upper.BKSUB", "Upper" } })
    {
        statuses.clear();
        in().patchFiles.saveChosen (folder.getChildFile (c.chosen));
        const auto file = folder.getChildFile (c.written);
        ASSERT_TRUE (file.existsAsFile()) << c.chosen;
        EXPECT_EQ (statuses.joinIntoString ("|"), juce::String ("808 saved: ") + c.written);
        EXPECT_EQ (patch().name, c.name);
        EXPECT_EQ (in().nameBox.getText(), c.name);
        const auto back = bk::SubPatchState::loadFromFile (file);
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (back->name, c.name);
        EXPECT_FLOAT_EQ (back->tune, 5.0f);
    }
    // saveChosen leaves lastFile empty, so stepping still starts from the patch name.
    EXPECT_EQ (in().patchFiles.lastFile, juce::File()) << "SAVE does not move the stepping place";

    // A write that fails says so; the patch keeps its new name.
    statuses.clear();
    // A folder already holding the target name makes the write fail.
    ASSERT_TRUE (folder.getChildFile ("Blocked.bksub").createDirectory());
    in().patchFiles.saveChosen (folder.getChildFile ("Blocked.bksub"));
    EXPECT_EQ (statuses.joinIntoString ("|"), "Save failed");
}

TEST_F (SubPatchFilesTest, AForcedNameThatExistsIsReplacedOnlyWhenConfirmed)
{
    const auto existing = savePatchFile ("Deep.bksub", "Deep", 7.0f);
    juce::File asked;
    bool answer = false;
    // Records which file it was asked about and replies at once with answer.
    in().patchFiles.askToReplace = [&] (const juce::File& f, std::function<void (bool)> reply) {
        asked = f;
        reply (answer);
    };

    // Deep.Bass becomes Deep.bksub, which exists, so confirmation is asked; refused, nothing is
    // written, no status comes and the patch keeps its default name.
    in().patchFiles.saveChosen (folder.getChildFile ("Deep.Bass"));
    EXPECT_EQ (asked, existing);
    EXPECT_TRUE (statuses.isEmpty());
    EXPECT_FLOAT_EQ (bk::SubPatchState::loadFromFile (existing)->tune, 7.0f) << "not confirmed: untouched";
    EXPECT_EQ (patch().name, "808 Silk");

    answer = true;
    in().patchFiles.saveChosen (folder.getChildFile ("Deep.Bass"));
    EXPECT_EQ (statuses.joinIntoString ("|"), "808 saved: Deep.bksub");
    // Confirmed, the file now holds the current patch, whose tune is 0.
    EXPECT_FLOAT_EQ (bk::SubPatchState::loadFromFile (existing)->tune, 0.0f);

    // The name the dialog itself asked about needs no second question.
    asked = juce::File();
    // Choosing the existing file itself skips askToReplace.
    in().patchFiles.saveChosen (existing);
    EXPECT_EQ (asked, juce::File());
}

TEST_F (SubPatchFilesTest, LoadReplacesThePatchAndAnUnreadableFileChangesNothing)
{
    setPatch ([] (bk::SubPatchState& s) { s.name = "Live"; s.tune = -3.0f; });
    page->refresh();
    const auto before = patch();

    const auto garbage = folder.getChildFile ("Garbage.bksub");
    ASSERT_TRUE (garbage.replaceWithText ("<SUBVORN name=\"cut off"));
    const auto empty = folder.getChildFile ("Empty.bksub");
    ASSERT_TRUE (empty.replaceWithText (""));
    const auto synth = folder.getChildFile ("Synth.bksub");
    ASSERT_TRUE (bk::SynthPatchState().toTree().createXml()->writeTo (synth));
    // Cut-off XML, an empty file and a synth patch's XML all fail alike and leave the patch and
    // the name box as they were.
    for (const auto& bad : { garbage, empty, synth })
    {
        statuses.clear();
        in().patchFiles.loadChosen (bad);
        EXPECT_EQ (statuses.joinIntoString ("|"), "Couldn't read that file") << bad.getFileName();
        EXPECT_TRUE (samePatch (patch(), before));
        EXPECT_EQ (in().nameBox.getText(), "Live");
    }

    const auto good = savePatchFile ("Good.bksub", "Good One", 4.5f);
    statuses.clear();
    // released is cleared first so the load can be seen to set it.
    live (proc).sub.released.store (false);
    in().patchFiles.loadChosen (good);
    EXPECT_EQ (statuses.joinIntoString ("|"), "808 loaded: Good.bksub");
    EXPECT_TRUE (live (proc).sub.released.load()) << "the sounding note is released first";
    EXPECT_EQ (patch().name, "Good One");
    EXPECT_FLOAT_EQ (patch().tune, 4.5f);
    EXPECT_EQ (in().nameBox.getText(), "Good One");
    EXPECT_DOUBLE_EQ (knob ("TUNE").getValue(), 4.5);
    // A load sets lastFile, so stepping continues from this file.
    EXPECT_EQ (in().patchFiles.lastFile, good);
}

TEST_F (SubPatchFilesTest, SteppingSortsWrapsAndStartsFromTheNameOrTheLastFile)
{
    // With no patch files, stepping only reports that.
    page->stepPatch (1);
    EXPECT_EQ (statuses.joinIntoString ("|"), "No 808 patches saved yet");

    savePatchFile ("c.bksub", "Charlie");
    savePatchFile ("A.bksub", "Alpha");
    savePatchFile ("b.BKSUB", "Bravo");
    // Only .bksub files, in any letter case, directly in the folder count: the .bkpatch file and
    // Sub/Deep.bksub are left out, leaving A, b and c.
    ASSERT_TRUE (bk::SynthPatchState().toTree().createXml()->writeTo (folder.getChildFile ("Synth.bkpatch")));
    ASSERT_TRUE (folder.getChildFile ("Sub").getChildFile ("Deep.bksub").create().wasOk());

    struct Step
    {
        int direction;
        const char* message;
    };
    // The fresh patch "808 Silk" matches no file: next starts at the first.
    statuses.clear();
    // Sorted ignoring case as A, b, c: forward from 3/3 wraps to 1/3 and back from 1/3 to 3/3.
    // Each status shows the position and the file name without extension.
    for (const auto s : { Step { 1, "808 1/3: A" }, Step { 1, "808 2/3: b" }, Step { 1, "808 3/3: c" }, Step { 1, "808 1/3: A" },
                          Step { -1, "808 3/3: c" }, Step { -1, "808 2/3: b" } })
    {
        page->stepPatch (s.direction);
        EXPECT_EQ (statuses.strings.getLast(), s.message);
    }
    EXPECT_EQ (patch().name, "Bravo");
    EXPECT_EQ (in().nameBox.getText(), "Bravo");

    // Without a last file the name decides; prev from no match is the last.
    in().patchFiles.lastFile = juce::File();
    // The name a matches A.bksub ignoring case, so next is b.
    setPatch ([] (bk::SubPatchState& s) { s.name = "a"; });
    page->stepPatch (1);
    EXPECT_EQ (statuses.strings.getLast(), "808 2/3: b");
    in().patchFiles.lastFile = juce::File();
    // A name matching no file steps back to the last one.
    setPatch ([] (bk::SubPatchState& s) { s.name = "nothing like it"; });
    page->stepPatch (-1);
    EXPECT_EQ (statuses.strings.getLast(), "808 3/3: c");

    // The last file is found ignoring letter case.
    in().patchFiles.lastFile = folder.getChildFile ("B.bksub");
    // lastFile B.bksub matches b.BKSUB, so next is c.
    page->stepPatch (1);
    EXPECT_EQ (statuses.strings.getLast(), "808 3/3: c");
}

TEST_F (SubPatchFilesTest, SteppingOntoAnUnreadableFileKeepsThePatchAndMovesOn)
{
    savePatchFile ("a.bksub", "Alpha");
    ASSERT_TRUE (folder.getChildFile ("b.bksub").replaceWithText ("not xml"));
    savePatchFile ("c.bksub", "Charlie");
    // Stepping onto b fails to read it but still moves the position, so the next step reaches c,
    // not b again.
    page->stepPatch (1);
    ASSERT_EQ (patch().name, "Alpha");
    page->stepPatch (1);
    EXPECT_EQ (statuses.strings.getLast(), "Couldn't read that file");
    EXPECT_EQ (patch().name, "Alpha");
    page->stepPatch (1);
    EXPECT_EQ (statuses.strings.getLast(), "808 3/3: c");
    EXPECT_EQ (patch().name, "Charlie");
}

// ---------------------------------------------------------------------------
// In the editor window
// ---------------------------------------------------------------------------
TEST (SubPanelInEditor, ShownPageIsRefreshedAndReportsOnTheStatusLine)
{
    juce::ScopedJuceInitialiser_GUI gui;
    bk::appDataDir().getChildFile ("Customs").deleteRecursively();
    BrakkonAudioProcessor proc;
    std::unique_ptr<juce::AudioProcessorEditor> host (proc.createEditorIfNeeded());
    auto* editor = dynamic_cast<BrakkonAudioProcessorEditor*> (host.get());
    ASSERT_NE (editor, nullptr);
    // subPanel is the editor's own page, so a patch change shows on it only once it is shown.
    auto& page = bk::test::internals (*editor).subPanel();

    proc.editSub ([] (bk::SubPatchState& s) { s.name = "Shown"; });
    // The page is not shown yet, so it has not taken in the edit.
    EXPECT_NE (bk::test::internals (page).nameBox.getText(), "Shown");
    // setPage(2) shows the sub page, refreshes it and places it in the editor's page area.
    bk::test::internals (*editor).setPage (2);
    EXPECT_TRUE (page.isVisible());
    EXPECT_EQ (bk::test::internals (page).nameBox.getText(), "Shown");
    EXPECT_EQ (page.getBounds(), bk::test::internals (*editor).pageArea);

    page.resampleToPad();
    // The page's statuses go to the editor's status line.
    EXPECT_EQ (bk::test::internals (*editor).getStatus(), "Printing the 808...");
    EXPECT_TRUE (pumpUntil ([&] { return bk::test::internals (*editor).getStatus() == "808 printed -> PAD 1 + Customs"; }));

    // The processor is told its editor is going before host deletes it.
    proc.editorBeingDeleted (host.get());
    host.reset();
}
} // namespace
