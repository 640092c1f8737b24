/*
 * Exercises SamplePanel and its WaveformView against a real processor: what construction and
 * refresh show from the edit record, the page layout, sample-to-pixel mapping, marker, selection
 * and wheel gestures, the cached peak overview, slicing and auto-chop, loading and folder
 * stepping, the page timer's beat pulse and slice flashes, capture landing and painting.
 * SamplePanelTest builds a 900 x 640 page with the instrument's look and records status lines;
 * SampleLoadTest adds a temporary folder and a WAV writer. Tests reach private state through the
 * internals wrappers and live (proc), and wait on asynchronous results with pumpUntil. Chop
 * changes are checked on both the editor's record and the audio thread's copy, which changes only
 * at the next processed block.
 */
#include "PagesTestSupport.h"
#include "SampleInternals.h"

#include "base/Paths.h"
#include "look/BKLookAndFeel.h"
#include "look/Colours.h"
#include "look/Look.h"
#include "pages/SamplePanel.h"
#include "support/KeptEditStates.h"
#include "support/ProcessorInternals.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <chrono>
#include <cmath>
#include <vector>

using bk::test::live;

namespace
{
using bk::test::pumpUntil;

// Decaying bursts starting at the given frames, on both channels.
juce::AudioBuffer<float> hits (int n, const std::vector<int>& starts, float level = 0.8f)
{
    // Starts silent so only the bursts carry level; overlapping bursts add.
    juce::AudioBuffer<float> audio (2, n);
    audio.clear();
    for (const int start : starts)
        for (int i = start; i < n; ++i)
        {
            // A sine burst whose envelope falls by e every 60 frames, so each hit is sharp at its
            // start frame and gone well before the next in the tests.
            const float v = level * std::exp (-(float) (i - start) / 60.0f) * std::sin (0.3f * (float) (i - start) + 0.5f);
            audio.addSample (0, i, v);
            audio.addSample (1, i, v);
        }
    return audio;
}

juce::AudioBuffer<float> ramp (int n)
{
    // Both channels carry the same half-level sine at 0.01 radians a frame, about 628 frames a
    // cycle.
    juce::AudioBuffer<float> audio (2, n);
    for (int i = 0; i < n; ++i)
    {
        audio.setSample (0, i, std::sin (0.01f * (float) i) * 0.5f);
        audio.setSample (1, i, std::sin (0.01f * (float) i) * 0.5f);
    }
    return audio;
}

// The page as it shows in the window: over the window's dark background.
void writePagePng (juce::Component& page, const juce::String& fileName)
{
    // The image starts transparent; the background fill stands in for the window behind the page.
    juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (bk::colours::bgBottom);
        page.paintEntireComponent (g, true);
    }
    // Written into the build tree's pages-png folder for looking at by eye.
    auto out = juce::File (BK_BINARY_DIR).getChildFile ("pages-png").getChildFile (fileName);
    out.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so the old picture is deleted first.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}

class SamplePanelTest : public ::testing::Test
{
protected:
    // The look is set before the size so the first layout already uses its fonts.
    SamplePanelTest()
    {
        page = std::make_unique<SamplePanel> (proc);
        page->setLookAndFeel (&lookAndFeel);
        page->setSize (900, 640);
        page->onStatus = [this] (juce::String s) { statuses.add (s); };
    }

    ~SamplePanelTest() override
    {
        // The page lets go of lookAndFeel before it is destroyed, so no component is left pointing
        // at the look when it goes.
        page->setLookAndFeel (nullptr);
        page.reset();
        proc.backgroundJobs().waitForAll();
        bk::test::drainMessages();
    }

    // Makes audio the editor sound (no history), with the given markers.
    void setSound (juce::AudioBuffer<float> audio, const juce::Array<int>& chops = {}, double rate = 44100.0)
    {
        proc.setEditorAudio (std::move (audio), rate, "Test", {}, false);
        proc.editSampleEditor ([&chops] (bk::SampleEditState& s) { s.chops = chops; });
        page->refresh();
    }

    juce::Array<int> chops() const { return proc.readSampleEditor().chops; }

    // The page's controls and state.
    bk::test::SamplePanelInternals in() const { return bk::test::internals (*page); }

    WaveformView& view() { return in().waveform; }

    // A left-button event at (x, 20) on the waveform, with shift added when asked; tests call the
    // view's handlers with it directly.
    juce::MouseEvent at (float x, bool shift = false)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> pos (x, 20.0f);
        const auto mods = shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier)
                                : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        const auto now = juce::Time::getCurrentTime();
        // Click count 1 and both event and originating component set to the view, so coordinates
        // need no conversion.
        return juce::MouseEvent (source, pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view(), &view(), now, pos, now, 1, false);
    }

    // x of a sample on the current view.
    float xOf (int sample) const { return in().waveform.xForSample (sample); }

    void wheel (float x, float dx, float dy)
    {
        // Two floats for horizontal and vertical deltas; the tests use a vertical delta to zoom
        // and a larger horizontal one to scroll.
        juce::MouseWheelDetails d { dx, dy, false, false, false };
        view().mouseWheelMove (at (x), d);
    }

    // Before JUCE opens its own display connection (one test puts the page
    // on a window).
    const bool windowAtoms = (bk::test::provideWindowManagerAtoms(), true);
    juce::ScopedJuceInitialiser_GUI gui;
    bk::BKLookAndFeel lookAndFeel;
    BrakkonAudioProcessor proc;
    std::unique_ptr<SamplePanel> page;
    juce::StringArray statuses;
};

// ---------------------------------------------------------------------------
// The page: construction, refresh, guard, layout
// ---------------------------------------------------------------------------
TEST_F (SamplePanelTest, AFreshPageShowsTheRecord)
{
    EXPECT_TRUE (in().bpmBox.isEmpty());
    EXPECT_EQ (in().slicesSlider.getValue(), 1.0);
    EXPECT_EQ (in().slicesSlider.getTextFromValue (in().slicesSlider.getValue()), "1 SLICE");
    EXPECT_TRUE (in().chopModeButton.getToggleState());
    EXPECT_FALSE (in().pitchModeButton.getToggleState());
    EXPECT_EQ (in().captureButton.getButtonText(), "CAPTURE");
    EXPECT_EQ (in().channelBox.getSelectedId(), proc.readSampleEditor().chan);
    EXPECT_EQ (in().keyboard.getMidiChannel(), proc.readSampleEditor().chan);
    EXPECT_EQ (in().nameBox.getText(), "New Flip");
    EXPECT_TRUE ((bool) in().saveToPadButton.getProperties()["goldEdge"]);
    EXPECT_TRUE ((bool) in().autoChopButton.getProperties()["purple"]);
    EXPECT_TRUE (in().captureButton.getClickingTogglesState());
    EXPECT_FALSE (in().chopModeButton.getClickingTogglesState());
    EXPECT_EQ (in().keyboard.getRangeStart(), 36);
    EXPECT_EQ (in().keyboard.getRangeEnd(), 84);
    // The midpoint of each knob's travel lands on 1000 Hz, 10 ms and 150 ms, so those ranges are
    // skewed around those values.
    EXPECT_NEAR (in().midHzKnob.proportionOfLengthToValue (0.5), 1000.0, 1e-6);
    EXPECT_NEAR (in().attackKnob.proportionOfLengthToValue (0.5), 10.0, 1e-6);
    EXPECT_NEAR (in().releaseKnob.proportionOfLengthToValue (0.5), 150.0, 1e-6);
    EXPECT_EQ (in().gainKnob.findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xff33ff45));
    // The count is truncated, not rounded, and one slice is singular: 12.7 gives 12 SLICES, 1.9
    // gives 1 SLICE.
    EXPECT_EQ (bk::test::SamplePanelInternals::slicesText (12.7), "12 SLICES");
    EXPECT_EQ (bk::test::SamplePanelInternals::slicesText (1.9), "1 SLICE");
    EXPECT_EQ (bk::test::SamplePanelInternals::slicesText (2.0), "2 SLICES");
}

TEST_F (SamplePanelTest, RefreshShowsTempoSlicesModesAndCapture)
{
    struct Case
    {
        float bpm;
        const char* shown;
    };
    // Tempos show with one decimal, 92.46 as 92.5, and zero or negative as an empty box.
    for (const auto& c : { Case { 92.46f, "92.5" }, Case { 120.0f, "120.0" }, Case { -1.0f, "" }, Case { 0.0f, "" } })
    {
        proc.editSampleEditor ([&c] (bk::SampleEditState& s) { s.bpm = c.bpm; });
        page->refresh();
        EXPECT_EQ (in().bpmBox.getText(), c.shown) << c.bpm;
        // The box's own handler does not write back while refreshing.
        EXPECT_EQ (proc.readSampleEditor().bpm, c.bpm);
    }

    // SLICES follows the markers only while there is a sound.
    juce::Array<int> many;
    for (int i = 1; i <= 23; ++i)
        many.add (i * 100);
    proc.editSampleEditor ([&many] (bk::SampleEditState& s) { s.chops = many; });
    page->refresh();
    // Twenty-three markers but no sound, so SLICES stays at 1 until setSound adds one; then it
    // shows 24.
    EXPECT_EQ (in().slicesSlider.getValue(), 1.0);
    setSound (ramp (3000), many);
    EXPECT_EQ (in().slicesSlider.getValue(), 24.0);

    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.keyMode = 2; });
    page->refresh();
    // A key mode other than 0 or 1 lights neither mode button.
    EXPECT_FALSE (in().chopModeButton.getToggleState() || in().pitchModeButton.getToggleState());

    // Forces the processor's capture flag so refresh alone decides the button, without a real
    // capture.
    bk::test::internals (proc).capturing = true;
    page->refresh();
    EXPECT_TRUE (in().captureButton.getToggleState());
    EXPECT_EQ (in().captureButton.getButtonText(), "STOP REC");
    bk::test::internals (proc).capturing = false;
}

TEST_F (SamplePanelTest, KnobsShowTheRecordAndNeverWriteItBack)
{
    // Values outside a knob's range: gate -100 shows at -90, and release 10.3 shows as 10.0.
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.gate = -100.0f; s.eqLow = 3.0f; s.cRel = 10.3f; });
    page->refresh();
    EXPECT_DOUBLE_EQ (in().gateKnob.getValue(), -90.0);
    EXPECT_NEAR (in().lowKnob.getValue(), 3.0, 1e-9);
    EXPECT_DOUBLE_EQ (in().releaseKnob.getValue(), 10.0);
    // Queued notifications from the refresh run first, so the only write left is the drive change.
    bk::test::drainMessages();
    // An edit of another knob leaves them too.
    in().driveKnob.setValue (0.5, juce::sendNotificationSync);
    const auto r = proc.readSampleEditor();
    EXPECT_FLOAT_EQ (r.gate, -100.0f) << "shown at the knob's end, kept as stored";
    EXPECT_FLOAT_EQ (r.cRel, 10.3f);
    EXPECT_FLOAT_EQ (r.eqLow, 3.0f);
    EXPECT_FLOAT_EQ (r.drive, 0.5f);
}

// Without a sound the check refuses with a hint; 16 frames is refused and 17 accepted, so the
// floor is more than sixteen.
TEST_F (SamplePanelTest, AnEditWantsMoreThanSixteenFrames)
{
    const auto reverse = bk::samplecmd::Action::reverse;
    EXPECT_FALSE (in().mayRun (reverse));
    EXPECT_EQ (statuses.strings.getLast(), "Load a sound first - drag one onto the waveform");
    setSound (ramp (16));
    statuses.clear();
    EXPECT_FALSE (in().mayRun (reverse));
    EXPECT_EQ (statuses, juce::StringArray ("Test is too short to edit (16 frames) - load a longer sound"));
    setSound (ramp (17));
    statuses.clear();
    EXPECT_TRUE (in().mayRun (reverse));
    EXPECT_TRUE (statuses.isEmpty());
}

// A fresh home has no music folder: EXPORT's dialog starts at home with
// the sound's name, never in a folder that is not there.
TEST_F (SamplePanelTest, ExportStartsInAFolderThatExists)
{
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.name = "Dusty: Loop"; });
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    ASSERT_FALSE (music.exists());
    // The colon in the name is not legal in a file name, so the expected name goes through the
    // same legalising call.
    const auto name = juce::File::createLegalFileName ("Dusty: Loop") + ".wav";
    EXPECT_EQ (page->exportStartFile(), home.getChildFile (name));
    ASSERT_TRUE (music.createDirectory());
    EXPECT_EQ (page->exportStartFile(), music.getChildFile (name));
    ASSERT_TRUE (music.deleteRecursively());
}

// Every expected rectangle follows from the 900 x 640 page with a 10 px margin left and right and
// 6 px top and bottom.
TEST_F (SamplePanelTest, LayoutPlacesTheRowsAsDrawn)
{
    // 900 x 640: r = (10, 6, 880, 628). The title as wide as its text, its
    // 12 px output light 4 px after it, then 4 px to the name box.
    const auto title = SamplePanel::titleBox();
    EXPECT_EQ (title.getPosition(), juce::Point<int> (12, 10));
    EXPECT_LE (bk::bkFont (16.5f, true).getStringWidthFloat ("SAMPLEVORN"), (float) title.getWidth());
    // The name box starts after the title, a 4 px gap, the 12 px light and another 4 px.
    const int nameX = title.getRight() + 4 + 12 + 4;
    EXPECT_EQ (in().nameBox.getBounds(), juce::Rectangle<int> (nameX, 6, 108, 30));
    // The name box is 108 wide and the arrow sits 5 px after it; the next arrow is 16 wide plus 4
    // further on.
    EXPECT_EQ (in().prevButton.getBounds(), juce::Rectangle<int> (nameX + 113, 12, 16, 18));
    EXPECT_EQ (in().nextButton.getBounds(), juce::Rectangle<int> (nameX + 133, 12, 16, 18));
    // In the fonts the instrument's look draws with:
    bk::BKLookAndFeel look;
    page->setLookAndFeel (&look);
    page->resized();
    // The top row from after the arrows to the right edge: every button
    // holds its text, the tempo box beside STRETCH keeps at least its drawn
    // 44 px.
    EXPECT_EQ (in().loadButton.getPosition(), juce::Point<int> (nameX + 154, 6));
    juce::Component* top[] = { &in().loadButton, &in().captureButton, &in().undoButton, &in().redoButton,
                               &in().saveToPadButton, &in().chopsToBankButton, &in().exportButton,
                               &in().toSynthButton, &in().stretchButton, &in().bpmBox };
    for (size_t i = 0; i < std::size (top); ++i)
    {
        EXPECT_EQ (top[i]->getHeight(), 30) << i;
        EXPECT_LE (bk::widthForWholeText (*top[i]), top[i]->getWidth()) << i;
        if (i > 0)
        {
            EXPECT_GE (top[i]->getX(), top[i - 1]->getRight() + 4) << i;
        }
    }
    EXPECT_GE (in().bpmBox.getWidth(), 44);
    EXPECT_LE (in().bpmBox.getRight(), 890);
    // 592 px left under the top row: the waveform takes max (160, 213).
    EXPECT_EQ (in().waveform.getBounds(), juce::Rectangle<int> (10, 42, 880, 213));
    // Edit row: ten cells of 88, inset by 2.
    // Edit row: from 12 to 888, 4 px apart, each button holding its text.
    EXPECT_EQ (in().trimButton.getPosition(), juce::Point<int> (12, 261));
    EXPECT_EQ (in().printFxButton.getRight(), 888);
    for (auto* b : { &in().trimButton, &in().autoChopButton, &in().clearChopsButton, &in().printFxButton })
    {
        EXPECT_EQ (b->getHeight(), 26);
        EXPECT_LE (bk::widthForWholeText (*b), b->getWidth()) << b->getButtonText();
    }
    // The remaining bounds are checked with no look set on the page.
    page->setLookAndFeel (nullptr);
    page->resized();
    // Bottom: 634 - 291 = 343 left, section max (86, 68) = 86 at the bottom.
    EXPECT_EQ (in().chopModeButton.getBounds(), juce::Rectangle<int> (10, 548, 70, 26));
    // The x adds the widths and gaps of the controls to its left: 10+70+4+70+4+56+10+70+10+78+10 =
    // 392.
    EXPECT_EQ (in().slicesSlider.getBounds(), juce::Rectangle<int> (10 + 70 + 4 + 70 + 4 + 56 + 10 + 70 + 10 + 78 + 10, 548, 110, 26));
    // Starts 3 px under the bottom row (548 + 26 + 3) and runs to 634, the inner bottom edge.
    EXPECT_EQ (in().keyboard.getBounds(), juce::Rectangle<int> (10, 577, 880, 57));
    // Keys 36 to 84 span four octaves plus the top C: 4 x 7 + 1 = 29 white keys across 880 px.
    EXPECT_FLOAT_EQ (in().keyboard.getKeyWidth(), 880.0f / 29.0f);
    // Rack: 291 .. 548 less 6 = 251 high, rows of 125 and 126, columns of 146.
    EXPECT_EQ (in().lowKnob.getBounds(), juce::Rectangle<int> (10, 291, 146, 109));
    EXPECT_EQ (in().driveKnob.getBounds(), juce::Rectangle<int> (740, 291, 150, 109));
    // The second row starts 125 below the first (291 + 125 = 416), one pixel taller than the first
    // row's knobs.
    EXPECT_EQ (in().compKnob.getBounds(), juce::Rectangle<int> (10, 416, 146, 110));

    // A narrow, low page: nothing lies past the right edge less 10, and the
    // waveform keeps 160 px while there is room.
    page->setSize (400, 420);
    for (auto* c : page->getChildren())
        EXPECT_LE (c->getRight(), 390) << c->getName();
    // On this narrow page STRETCH gets no width at all rather than overlapping.
    EXPECT_EQ (in().stretchButton.getWidth(), 0);
    EXPECT_EQ (in().waveform.getHeight(), 160);
}

// ---------------------------------------------------------------------------
// Waveform: mappings, markers, selection, zoom
// ---------------------------------------------------------------------------
TEST_F (SamplePanelTest, SamplesAndPixelsMapExactly)
{
    // With no sound every x maps to sample 0 and every sample to x 0.
    EXPECT_EQ (view().sampleAtX (100.0f), 0); // no sound
    EXPECT_EQ (view().xForSample (100), 0.0f);

    // A viewLen of 0 shows all 1000 samples on 880 px: x 440 is 500, x 0.87 is 0.99 and floors to
    // 0, x 1 is 1.14 and gives 1, and x outside the view clamps to 0 or 1000.
    setSound (ramp (1000)); // the view is 880 px wide
    struct Case
    {
        double start, len;
        float x;
        int sample;
    };
    const Case cases[] {
        { 0, 0, 0.0f, 0 },       { 0, 0, 440.0f, 500 },  { 0, 0, 880.0f, 1000 }, { 0, 0, 900.0f, 1000 },
        { 0, 0, -5.0f, 0 },      { 0, 0, 0.87f, 0 },     { 0, 0, 1.0f, 1 },      { 200, 400, 0.0f, 200 },
        { 200, 400, 440.0f, 400 }, { 200, 400, 880.0f, 600 }, { 900, 400, 880.0f, 1000 },
    };
    for (const auto& c : cases)
    {
        bk::test::internals (view()).viewStart = c.start;
        bk::test::internals (view()).viewLen = c.len;
        EXPECT_EQ (view().sampleAtX (c.x), c.sample) << c.start << " " << c.len << " " << c.x;
        // The reverse mapping is checked only inside the sound and the view, where it must agree
        // within a pixel.
        if (c.sample > 0 && c.sample < 1000 && c.x >= 0.0f)
        {
            EXPECT_NEAR (view().xForSample (c.sample), c.x, 1.0f);
        }
    }
    bk::test::internals (view()).viewStart = 200;
    bk::test::internals (view()).viewLen = 400;
    // A sample before the window maps left of the view: (100 - 200) x 880 / 400 = -220.
    EXPECT_FLOAT_EQ (view().xForSample (100), -220.0f);
}

TEST_F (SamplePanelTest, ShiftClickAddsMarkersWithinTheEnds)
{
    const int n = 8800; // 10 samples a pixel
    setSound (ramp (n));
    struct Case
    {
        int sample;
        bool added;
    };
    // The +0.05 px lands inside the target sample's pixel; markers need 64 frames from each end,
    // so 63 and n - 63 are refused.
    for (const auto& c : { Case { 63, false }, Case { 64, true }, Case { n - 64, true }, Case { n - 63, false } })
    {
        const int before = chops().size();
        view().mouseDown (at (xOf (c.sample) + 0.05f, true));
        EXPECT_EQ (chops().size(), before + (c.added ? 1 : 0)) << c.sample;
        if (c.added)
        {
            EXPECT_TRUE (chops().contains (c.sample));
            EXPECT_EQ (in().slicesSlider.getValue(), chops().size() + 1);
            EXPECT_EQ (statuses.strings.getLast(), juce::String (chops().size() + 1) + " slices - play them up the keys");
        }
    }

    // 126 markers from 100 in steps of 60; one more is allowed (127 markers, 128 slices) and the
    // next is refused.
    juce::Array<int> full;
    for (int i = 0; i < 126; ++i)
        full.add (100 + i * 60);
    proc.editSampleEditor ([&full] (bk::SampleEditState& s) { s.chops = full; });
    view().mouseDown (at (xOf (4000) + 0.05f, true));
    EXPECT_EQ (chops().size(), 127);
    EXPECT_EQ (statuses.strings.getLast(), "128 slices - play them up the keys");
    view().mouseDown (at (xOf (5000) + 0.05f, true));
    EXPECT_EQ (chops().size(), 127);
    EXPECT_EQ (statuses.strings.getLast(), "127 chops max");
}

TEST_F (SamplePanelTest, DraggingAMarkerMovesThatMarkerPastItsNeighbours)
{
    // At one sample a pixel, a press at 200.5 grabs marker index 1, which sits at 200.
    setSound (ramp (880), { 100, 200, 300 }); // one sample a pixel
    view().mouseDown (at (200.5f));
    EXPECT_EQ (bk::test::internals (view()).dragMarker, 1);
    view().mouseDrag (at (310.5f));
    // The marker passes 300 and the list stays sorted, yet the next drag still moves the same
    // marker, now at 310.
    EXPECT_EQ (chops(), juce::Array<int> ({ 100, 300, 310 }));
    view().mouseDrag (at (320.5f));
    EXPECT_EQ (chops(), juce::Array<int> ({ 100, 300, 320 }));
    view().mouseDrag (at (10.5f));
    // Dragging near either end stops at the 64-frame margin: 64, and 880 - 64 = 816.
    EXPECT_EQ (chops(), juce::Array<int> ({ 64, 100, 300 }));
    view().mouseDrag (at (870.5f));
    EXPECT_EQ (chops(), juce::Array<int> ({ 100, 300, 880 - 64 }));
    view().mouseUp (at (870.0f));
    EXPECT_EQ (bk::test::internals (view()).dragMarker, -1);
    EXPECT_EQ (bk::test::internals (view()).selStart, -1);

    // Where a marker may go on sounds too short for the 64-frame margin.
    struct Case
    {
        int pos, n, expected;
    };
    // On sounds too short for the margin a marker keeps one frame from each end: 1..99 on 100
    // frames, 1..19 on 20, while 10000 frames give 64..9936.
    for (const auto& c : { Case { 10, 100, 10 }, Case { 0, 100, 1 }, Case { 150, 100, 99 }, Case { -3, 20, 1 },
                           Case { 30, 20, 19 }, Case { 10, 10000, 64 }, Case { 9990, 10000, 9936 }, Case { 64, 128, 64 } })
        EXPECT_EQ (bk::wave::clampMarker (c.pos, c.n), c.expected) << c.pos << " on " << c.n;
}

TEST_F (SamplePanelTest, SelectionAndDoubleClicks)
{
    setSound (ramp (880), { 400 });
    view().mouseDown (at (100.5f));
    // A 32-sample drag keeps its selection; the next, 31 samples, is cleared.
    view().mouseDrag (at (132.5f));
    view().mouseUp (at (132.5f));
    EXPECT_EQ (bk::test::internals (view()).selStart, 100);
    EXPECT_EQ (bk::test::internals (view()).selEnd, 132);

    view().mouseDown (at (50.5f));
    EXPECT_EQ (bk::test::internals (view()).selStart, 50);
    view().mouseDrag (at (19.5f));
    view().mouseUp (at (19.5f));
    EXPECT_EQ (bk::test::internals (view()).selStart, -1) << "31 samples are too few";

    view().mouseDown (at (200.5f));
    view().mouseDrag (at (300.5f));
    view().mouseUp (at (300.5f));
    // A double-click 5 px from the marker at 400 removes it and leaves the selection; one at 600,
    // near nothing, clears the selection.
    view().mouseDoubleClick (at (405.0f));
    EXPECT_TRUE (chops().isEmpty());
    EXPECT_EQ (in().slicesSlider.getValue(), 1.0);
    EXPECT_EQ (bk::test::internals (view()).selStart, 200) << "removing a marker keeps the selection";
    view().mouseDoubleClick (at (600.0f));
    EXPECT_EQ (bk::test::internals (view()).selStart, -1);

    // No sound: gestures do nothing but a double-click near x = 0.
    bk::test::live (proc).editorSample = nullptr;
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chops = { 500, 900 }; });
    view().mouseDown (at (100.0f, true));
    EXPECT_EQ (chops().size(), 2);
    // With no sound every marker maps to x 0, as the mapping test shows, so a double-click at x 3
    // removes the first one, 500.
    view().mouseDoubleClick (at (3.0f));
    EXPECT_EQ (chops(), juce::Array<int> ({ 900 }));
}

TEST_F (SamplePanelTest, WheelZoomsAroundTheMouseAndScrolls)
{
    setSound (ramp (200));
    // 200 frames is already under the 256-frame window that zooming in stops at, so the wheel
    // leaves the whole sound shown.
    wheel (100.0f, 0.0f, 1.0f);
    EXPECT_EQ (bk::test::internals (view()).viewLen, 0.0);

    setSound (ramp (88000));
    const int under = view().sampleAtX (220.0f);
    // One notch shows 0.82 of the frames, 72160 of 88000, keeping the sample under the mouse
    // within one.
    wheel (220.0f, 0.0f, 1.0f);
    EXPECT_NEAR (bk::test::internals (view()).viewLen, 0.82 * 88000, 1e-6);
    EXPECT_NEAR (view().sampleAtX (220.0f), under, 1);
    for (int i = 0; i < 60; ++i)
        wheel (220.0f, 0.0f, 1.0f);
    // Sixty notches would go far below 256, where the window stops; zooming out returns to the
    // whole sound with both values back at 0.
    EXPECT_DOUBLE_EQ (bk::test::internals (view()).viewLen, 256.0);
    for (int i = 0; i < 80; ++i)
        wheel (220.0f, 0.0f, -1.0f);
    EXPECT_EQ (bk::test::internals (view()).viewLen, 0.0);
    EXPECT_EQ (bk::test::internals (view()).viewStart, 0.0);

    wheel (220.0f, 0.0f, 1.0f); // 72160 samples shown
    bk::test::internals (view()).viewStart = 1000.0;
    wheel (220.0f, 0.1f, 0.0f);
    // A horizontal delta scrolls; scrolling left from 1000 stops at the start, 0.
    EXPECT_DOUBLE_EQ (bk::test::internals (view()).viewStart, 0.0);
    wheel (220.0f, -1.0f, 0.0f);
    // Scrolling right stops where the window ends at the sound's end: 88000 - 72160 = 15840.
    EXPECT_NEAR (bk::test::internals (view()).viewStart, 88000 - 0.82 * 88000, 1e-6);
    wheel (220.0f, 0.5f, 0.5f); // equal deltas scroll
    EXPECT_NEAR (bk::test::internals (view()).viewLen, 0.82 * 88000, 1e-6);
}

TEST_F (SamplePanelTest, PeakOverviewIsBuiltOncePerSoundWindowAndWidth)
{
    // 8800 frames on 880 px put 10 frames in each column, so frame 4405 is column 440 and frame 25
    // column 2.
    juce::AudioBuffer<float> audio (2, 8800);
    audio.clear();
    audio.setSample (0, 4405, 0.8f); // column 440 holds one spike
    audio.setSample (1, 4405, 0.4f);
    audio.setSample (0, 25, -0.5f);
    audio.setSample (1, 25, -0.5f);
    setSound (std::move (audio));
    ASSERT_TRUE (view().updatePeaks());
    // The column holds the two channels' mean, (0.8 + 0.4) / 2 = 0.6; its minimum is 0 from the
    // silent frames around the spike.
    EXPECT_FLOAT_EQ (bk::test::internals (view()).peakMax[440], 0.6f);
    EXPECT_FLOAT_EQ (bk::test::internals (view()).peakMin[440], 0.0f);
    EXPECT_FLOAT_EQ (bk::test::internals (view()).peakMin[2], -0.5f);
    EXPECT_EQ ((int) bk::test::internals (view()).peakMin.size(), 880);

    // Snapshots repaint the view, yet the build count must stay, while a zoom and a resize each
    // need a rebuild and a call with nothing changed reports false.
    const int builds = bk::test::internals (view()).peakBuilds;
    for (int i = 0; i < 3; ++i)
        view().createComponentSnapshot (view().getLocalBounds());
    EXPECT_EQ (bk::test::internals (view()).peakBuilds, builds) << "repaints reuse the overview";
    wheel (100.0f, 0.0f, 1.0f);
    EXPECT_TRUE (view().updatePeaks());
    view().setSize (400, 100);
    EXPECT_TRUE (view().updatePeaks());
    EXPECT_FALSE (view().updatePeaks());
}

// ---------------------------------------------------------------------------
// Chops and key modes
// ---------------------------------------------------------------------------
TEST_F (SamplePanelTest, SlicesSplitEvenly)
{
    // Without a sound the slider neither writes markers nor reports.
    in().slicesSlider.setValue (4.0, juce::sendNotificationSync);
    EXPECT_TRUE (chops().isEmpty()) << "no sound, no change";
    EXPECT_TRUE (statuses.isEmpty());

    setSound (ramp (1000), { 333 });
    in().slicesSlider.setValue (4.0, juce::sendNotificationSync);
    // Four slices of 1000 frames replace the old marker 333 with 250, 500 and 750.
    EXPECT_EQ (chops(), juce::Array<int> ({ 250, 500, 750 }));
    EXPECT_EQ (statuses.strings.getLast(), "4 even slices - play them up the keys from C1");
    in().slicesSlider.setValue (1.0, juce::sendNotificationSync);
    EXPECT_TRUE (chops().isEmpty());
    EXPECT_EQ (statuses.strings.getLast(), "1 slice - play them up the keys from C1");

    // Each marker is 1000 x k / 128 rounded, so k = 1 gives 8 and k = 4 gives 31; at most 127
    // markers, even when 500 slices are asked, and 0 slices give none.
    const auto many = bk::wave::evenSlices (1000, 128);
    ASSERT_EQ (many.size(), 127);
    EXPECT_EQ (many[0], 8);   // 7.8125
    EXPECT_EQ (many[3], 31);  // 31.25
    EXPECT_EQ (many[126], 992);
    EXPECT_EQ (bk::wave::evenSlices (1000, 500).size(), 127);
    EXPECT_TRUE (bk::wave::evenSlices (1000, 0).isEmpty());
}

TEST_F (SamplePanelTest, ModeButtonsAndToggles)
{
    in().pitchModeButton.triggerClick();
    // The click's result arrives through the message loop, so the test waits for it; the direct
    // handler below is synchronous.
    pumpUntil ([this] { return proc.readSampleEditor().keyMode == 1; }, 2000);
    EXPECT_EQ (proc.readSampleEditor().keyMode, 1);
    EXPECT_TRUE (in().pitchModeButton.getToggleState());
    EXPECT_FALSE (in().chopModeButton.getToggleState());
    in().chopModeClicked();
    EXPECT_EQ (proc.readSampleEditor().keyMode, 0);
    EXPECT_TRUE (in().chopModeButton.getToggleState());

    const bool choke = proc.readSampleEditor().choke;
    in().chokeButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return proc.readSampleEditor().choke == ! choke; }, 2000));
    EXPECT_EQ (in().chokeButton.getToggleState(), ! choke);
    ASSERT_FALSE (proc.readSampleEditor().psync);
    in().syncButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return proc.readSampleEditor().psync; }, 2000));

    // A new channel releases the keys the page keyboard holds. The keyboard
    // takes clicks only where it really shows: on a window.
    page->addToDesktop (0);
    page->setVisible (true);
    in().channelBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (proc.readSampleEditor().chan, 1);
    EXPECT_EQ (in().keyboard.getMidiChannel(), 1);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // 5 px in and 5 px above the bottom edge lies on the lowest white key, note 36.
    const juce::Point<float> key (5.0f, (float) in().keyboard.getHeight() - 5.0f);
    const auto now = juce::Time::getCurrentTime();
    in().keyboard.mouseDown (juce::MouseEvent (source, key, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f,
                                                0.0f, 0.0f, 0.0f, 0.0f, &in().keyboard, &in().keyboard, now, key, now, 1, false));
    EXPECT_TRUE (proc.sampleKeyboardState().isNoteOn (1, 36));
    in().channelBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (proc.readSampleEditor().chan, 2);
    EXPECT_EQ (in().keyboard.getMidiChannel(), 2);
    // Changing channel released note 36 on channel 1.
    EXPECT_FALSE (proc.sampleKeyboardState().isNoteOn (1, 36));
    // The same channel again changes nothing.
    in().keyboard.mouseDown (juce::MouseEvent (source, key, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f,
                                                0.0f, 0.0f, 0.0f, 0.0f, &in().keyboard, &in().keyboard, now, key, now, 1, false));
    EXPECT_TRUE (proc.sampleKeyboardState().isNoteOn (2, 36));
    page->refresh();
    EXPECT_TRUE (proc.sampleKeyboardState().isNoteOn (2, 36));
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chan = 5; });
    page->refresh();
    EXPECT_FALSE (proc.sampleKeyboardState().isNoteOn (2, 36)) << "a new channel from the record releases it too";
    EXPECT_EQ (in().keyboard.getMidiChannel(), 5);
    page->removeFromDesktop();

    // CLEAR CHOPS works without a sound.
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chops = { 10, 20 }; });
    // Set without notification so only the CLEAR CHOPS handler can reset it to 1.
    in().slicesSlider.setValue (3.0, juce::dontSendNotification);
    in().clearChopsButton.triggerClick();
    pumpUntil ([this] { return chops().isEmpty(); }, 2000);
    EXPECT_TRUE (chops().isEmpty());
    EXPECT_EQ (in().slicesSlider.getValue(), 1.0);
    EXPECT_EQ (statuses.strings.getLast(), "Chops cleared - one slice again");
}

TEST_F (SamplePanelTest, AutoChopFindsHitsOnGeneratedSounds)
{
    struct Case
    {
        const char* what;
        int n;
        std::vector<int> starts;
        std::vector<int> expected;
    };
    // Starts are in 256-frame steps: 1024 is the fourth step and too early, 1280 the fifth and
    // kept; hits 7 steps apart merge, 8 steps apart stay two; a hit 800 frames from the end, or a
    // 2047-frame sound, gives none.
    const Case cases[] {
        { "frame 4 is too early", 20000, { 1024 }, {} },
        { "frame 5 is kept", 20000, { 1280 }, { 1280 } },
        { "hits 7 frames apart make one onset", 20000, { 2560, 2560 + 7 * 256 }, { 2560 } },
        { "hits 8 frames apart make two", 20000, { 2560, 2560 + 8 * 256 }, { 2560, 2560 + 8 * 256 } },
        { "too near the end", 20000, { 19200 }, {} },
        { "too short", 2047, { 1280 }, {} },
    };
    for (const auto& c : cases)
    {
        const auto found = bk::wave::autoChop (hits (c.n, c.starts), 44100.0);
        EXPECT_EQ (std::vector<int> (found.begin(), found.end()), c.expected) << c.what;
    }
    juce::AudioBuffer<float> silent (2, 20000);
    silent.clear();
    EXPECT_TRUE (bk::wave::autoChop (silent, 44100.0).isEmpty());

    // Forty hits thin to 31, first and last kept.
    std::vector<int> forty;
    // Forty hits every 2560 frames in 107520 frames of audio.
    for (int i = 0; i < 40; ++i)
        forty.push_back (2560 + i * 2560);
    const auto thinned = bk::wave::autoChop (hits (2560 + 41 * 2560, forty), 44100.0);
    ASSERT_EQ (thinned.size(), 31);
    // Onset k is the hit at llround (k x 39 / 30), e.g. k = 15 gives 19.5, rounded to 20, and k =
    // 30 the last hit, 39.
    for (int k = 0; k <= 30; ++k)
        EXPECT_EQ (thinned[k], forty[(size_t) std::llround (k * 39 / 30.0)]) << k;

    // The button: markers, SLICES and the message.
    setSound (hits (20000, { 2560, 10240 }), { 5 });
    in().autoChop();
    EXPECT_EQ (chops(), juce::Array<int> ({ 2560, 10240 }));
    EXPECT_EQ (in().slicesSlider.getValue(), 3.0);
    EXPECT_EQ (statuses.strings.getLast(), "3 slices from 2 transients - play them up the keys");
    setSound (hits (20000, { 1024 }), { 5 });
    in().autoChop();
    EXPECT_EQ (chops(), juce::Array<int> ({ 5 }));
    EXPECT_EQ (statuses.strings.getLast(), "No clear transients found - shift-click to chop by hand");
}

TEST_F (SamplePanelTest, ChopChangesReachThePlayerWholeAndNeverInPlace)
{
    proc.prepareToPlay (44100.0, 256);
    // The host renders all along, however slowly this machine runs the test.
    bk::test::internals (proc).countAsStoppedAfter (std::chrono::minutes (10));
    setSound (hits (8800, { 2560 }), { 1000 });
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    // A first block so the audio thread already holds the record setSound made before the cases
    // begin.
    proc.processBlock (block, midi);

    struct Case
    {
        const char* what;
        std::function<void()> act;
        juce::Array<int> expected;
    };
    // The cases share one sound and run in order: 4000 joins 1000, the drag moves 1000 to 6000,
    // the double-click removes 4000, and two slices of 8800 frames give 4400.
    const Case cases[] {
        { "shift-click", [&] { view().mouseDown (at (xOf (4000) + 0.05f, true)); }, { 1000, 4000 } },
        { "marker drag", [&] { view().mouseDown (at (xOf (1000))); view().mouseDrag (at (xOf (6000) + 0.05f)); view().mouseUp (at (0)); }, { 4000, 6000 } },
        { "double-click", [&] { view().mouseDoubleClick (at (xOf (4000))); }, { 6000 } },
        { "slices", [&] { in().slicesSlider.setValue (5.0, juce::dontSendNotification); in().slicesSlider.setValue (2.0, juce::sendNotificationSync); }, { 4400 } },
        { "auto-chop", [&] { in().autoChop(); }, { 2560 } },
        { "clear", [&] { in().clearChops(); }, {} },
    };
    for (const auto& c : cases)
    {
        // The audio thread's copy of the chops, taken before the gesture so the test can see it
        // left alone until a block runs.
        const auto before = live (proc).sampleEdit.chops;
        c.act();
        EXPECT_EQ (chops(), c.expected) << c.what;
        // The record the audio thread plays is not touched until its block.
        EXPECT_EQ (live (proc).sampleEdit.chops, before) << c.what;
        proc.processBlock (block, midi);
        EXPECT_EQ (live (proc).sampleEdit.chops, c.expected) << c.what;
        ASSERT_NE (live (proc).samplePlayer.chops, nullptr);
        // After the block the player's own chop list matches the record frame for frame.
        EXPECT_EQ (live (proc).samplePlayer.chops->frames, std::vector<int> (c.expected.begin(), c.expected.end())) << c.what;
    }
    proc.releaseResources();
}

// ---------------------------------------------------------------------------
// Loading, drops and stepping
// ---------------------------------------------------------------------------
class SampleLoadTest : public SamplePanelTest
{
protected:
    juce::File wav (const juce::String& name, int frames = 4410)
    {
        // A constant 0.25 stereo file of 4410 frames at 44.1 kHz, a tenth of a second unless told
        // otherwise.
        const auto f = temp.file (name);
        EXPECT_TRUE (bk::test::writeConstantWav (f, 44100.0, frames, 0.25f, 2));
        return f;
    }

    bool landed (const juce::String& name)
    {
        // Waits up to ten seconds for the exact success line a finished load reports.
        return pumpUntil ([&] { return statuses.contains (name + " -> SAMPLEVORN. Chop it up"); }, 10000);
    }

    bk::test::TempFolder temp { "bk-sampleload" };
};

TEST_F (SampleLoadTest, ALoadLandsWithItsMessagesAndResetsTheView)
{
    const auto f = wav ("Loop 92bpm.wav");
    setSound (ramp (8800));
    bk::test::internals (view()).selStart = 10;
    bk::test::internals (view()).selEnd = 500;
    bk::test::internals (view()).viewLen = 1000;
    statuses.clear();

    page->loadPath (f.getFullPathName(), "Loop 92bpm");
    EXPECT_EQ (statuses.strings.getLast(), "Loading Loop 92bpm...");
    ASSERT_TRUE (landed ("Loop 92bpm"));
    EXPECT_EQ (statuses, juce::StringArray ({ "Loading Loop 92bpm...", "Loop 92bpm -> SAMPLEVORN. Chop it up" }));
    const auto s = proc.readSampleEditor();
    EXPECT_EQ (s.src, f.getFullPathName());
    EXPECT_EQ (s.name, "Loop 92bpm");
    EXPECT_EQ (in().nameBox.getText(), "Loop 92bpm");
    // The tempo comes from the "92bpm" in the name, shown with one decimal.
    EXPECT_EQ (in().bpmBox.getText(), "92.0");
    EXPECT_EQ (bk::test::internals (view()).selStart, -1);
    EXPECT_EQ (bk::test::internals (view()).viewLen, 0.0);
    EXPECT_EQ (proc.readEditorSound()->getLength(), 4410);
    // The load replaced the sound setSound made, so one undo entry holds that sound.
    EXPECT_EQ (live (proc).undoStack.size(), 1u) << "the sound it replaced can come back";
}

// A file longer than the minute the editor holds lands as its first minute
// and says so; EXPORT does not offer that minute the file's own name.
TEST_F (SampleLoadTest, ALongerFileLandsAsItsFirstMinuteAndSaysSo)
{
    const auto song = temp.file ("Song.wav");
    // 61 seconds at 8000 Hz, so the editor keeps 8000 x 60 = 480000 frames.
    ASSERT_TRUE (bk::test::writeConstantWav (song, 8000.0, 8000 * 61, 0.25f));
    page->loadPath (song.getFullPathName(), "Song");
    ASSERT_TRUE (pumpUntil ([&] { return statuses.strings.getLast().startsWith ("Song -> SAMPLEVORN"); }, 10000));
    EXPECT_EQ (statuses.strings.getLast(),
               "Song -> SAMPLEVORN, cut to its first 60 s (the editor holds one minute). Chop it up");
    EXPECT_EQ (proc.readEditorSound().length(), 8000 * 60);
    EXPECT_EQ (page->exportStartFile().getFileName(), juce::String ("Song") + SamplePanel::firstMinuteSuffix + ".wav");

    // A file within the minute keeps its name.
    const auto f = wav ("Short.wav");
    page->loadPath (f.getFullPathName(), "Short");
    ASSERT_TRUE (landed ("Short"));
    EXPECT_EQ (page->exportStartFile().getFileName(), "Short.wav");
}

// An edit of a longer file's first minute is that minute still: EXPORT
// offers it under the minute's name after a NORM or a FADE IN, after UNDO
// and REDO of them, and once the project is reopened.
TEST_F (SampleLoadTest, AnEditOfALongerFilesFirstMinuteIsNotOfferedTheFilesName)
{
    const auto song = temp.file ("Song.wav");
    ASSERT_TRUE (bk::test::writeConstantWav (song, 8000.0, 8000 * 61, 0.25f));
    page->loadPath (song.getFullPathName(), "Song");
    ASSERT_TRUE (pumpUntil ([&] { return statuses.strings.getLast().startsWith ("Song -> SAMPLEVORN"); }, 10000));
    const auto minute = juce::String ("Song") + SamplePanel::firstMinuteSuffix + ".wav";

    // A button's click arrives through the message loop.
    const auto click = [&] (juce::Button& button, const juce::String& says)
    {
        button.triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return statuses.strings.getLast().startsWith (says); }, 10000)) << says;
    };
    const std::pair<const char*, std::function<void()>> steps[] = {
        { "normalized", [&] { click (in().normButton, "Normalized"); } },
        { "faded in", [&] { click (in().fadeInButton, "Fade in"); } },
        { "undone", [&] { click (in().undoButton, "Undone"); } },
        { "redone", [&] { click (in().redoButton, "Redone"); } },
        { "reopened",
          [&]
          {
              // Pending background writes finish before the state is saved and restored.
              proc.backgroundJobs().waitForAll();
              juce::MemoryBlock state;
              proc.getStateInformation (state);
              proc.setStateInformation (state.getData(), (int) state.getSize());
              EXPECT_EQ (proc.getRestoreProblem(), juce::String());
          } },
    };
    // Steps build on each other; each must leave a different sound object and still offer the
    // minute's name.
    for (const auto& [what, step] : steps)
    {
        const auto before = proc.readEditorSound();
        step();
        EXPECT_NE (proc.readEditorSound(), before) << what << ": a new sound";
        EXPECT_EQ (page->exportStartFile().getFileName(), minute) << what;
    }
}

// An edit whose own file cannot be written (the Edits folder is blocked) is
// told once on the status line, however often later saves try it again.
TEST_F (SamplePanelTest, AKeptEditThatCannotBeWrittenIsToldOnce)
{
    const auto edits = bk::appDataDir().getChildFile ("Edits");
    edits.deleteRecursively();
    // A plain file where the Edits folder belongs, so keeping the edited sound cannot succeed.
    ASSERT_TRUE (edits.replaceWithText ("in the way"));
    setSound (ramp (5000));
    proc.backgroundJobs().waitForAll();
    statuses.clear();
    // Each state save retries the write and each tick would report; the status list must still
    // hold one line.
    for (int k = 0; k < 3; ++k)
    {
        juce::MemoryBlock state;
        proc.getStateInformation (state); // tries the write again
        proc.backgroundJobs().waitForAll();
        page->tick();
    }
    EXPECT_EQ (statuses, juce::StringArray ("Couldn't keep the edited sound in Edits - Edits is not a folder "
                                            "(saved projects carry it meanwhile)"));
    ASSERT_TRUE (edits.deleteFile());
}

TEST_F (SampleLoadTest, OnlyTheNewestLoadLands)
{
    // A is four seconds and B 3000 frames; B is asked for second, so A's result must be dropped
    // even if it finishes.
    const auto a = wav ("A.wav", 44100 * 4), b = wav ("B.wav", 3000);
    page->loadPath (a.getFullPathName(), "A");
    page->loadPath (b.getFullPathName(), "B");
    ASSERT_TRUE (landed ("B"));
    proc.backgroundJobs().waitForAll();
    bk::test::drainMessages();
    EXPECT_EQ (proc.readSampleEditor().src, b.getFullPathName());
    EXPECT_FALSE (statuses.contains ("A -> SAMPLEVORN. Chop it up"));
    EXPECT_EQ (statuses.strings.getLast(), "B -> SAMPLEVORN. Chop it up");
    EXPECT_EQ (live (proc).undoStack.size(), 0u) << "the dropped load changed nothing";
}

TEST_F (SampleLoadTest, AFileThatDoesNotDecodeChangesNothing)
{
    setSound (ramp (8800), { 100 });
    auto junk = temp.file ("junk.wav");
    junk.replaceWithText ("not audio at all");
    const auto tiny = wav ("tiny.wav", 10);
    // Each failing load reports twice, "Loading X..." then the reason, which is why the wait is
    // for two statuses.
    const std::pair<juce::File, juce::String> cases[] {
        { junk, "Couldn't read junk.wav: it is not an audio file" },
        { tiny, "tiny.wav is too short to load: 10 frames (SAMPLEVORN takes 16 or more)" },
        { temp.file ("missing.wav"), "Couldn't read missing.wav: the file is not there (moved or deleted?)" },
        { temp.dir, "Couldn't read " + temp.dir.getFileName() + ": it is a folder, not a sound file" },
    };
    for (const auto& [f, says] : cases)
    {
        statuses.clear();
        page->loadPath (f.getFullPathName(), "X");
        ASSERT_TRUE (pumpUntil ([&] { return statuses.size() == 2; }, 10000)) << f.getFileName();
        EXPECT_EQ (statuses[1], says);
        EXPECT_EQ (proc.readEditorSound()->getLength(), 8800);
        EXPECT_EQ (chops(), juce::Array<int> ({ 100 }));
        EXPECT_TRUE (live (proc).undoStack.empty());
    }
}

TEST_F (SampleLoadTest, ALoadForAPageThatIsGoneDoesNothing)
{
    const auto f = wav ("Gone.wav", 44100 * 2);
    page->loadPath (f.getFullPathName(), "Gone");
    page.reset();
    proc.backgroundJobs().waitForAll();
    bk::test::drainMessages();
    EXPECT_EQ (proc.readEditorSound().get(), nullptr);
    // The fixture's destructor uses page, so it gets a fresh one.
    page = std::make_unique<SamplePanel> (proc); // for the fixture's teardown
}

TEST_F (SampleLoadTest, DropsTakeTheFirstPlayableFileAndTheWholeDragPath)
{
    const auto good = wav ("Good.WAV");
    auto text = temp.file ("notes.txt");
    text.replaceWithText ("hello");

    // The drag is wanted if any file can play; the drop skips the text file and loads the
    // upper-case .WAV.
    EXPECT_TRUE (view().isInterestedInFileDrag ({ text.getFullPathName(), good.getFullPathName() }));
    EXPECT_FALSE (view().isInterestedInFileDrag ({ text.getFullPathName() }));
    view().filesDropped ({ text.getFullPathName(), good.getFullPathName() }, 0, 0);
    ASSERT_TRUE (landed ("Good"));
    EXPECT_EQ (proc.readSampleEditor().src, good.getFullPathName());

    // A browser drag whose path holds "|".
    auto odd = temp.dir.getChildFile ("a|b");
    odd.createDirectory();
    const auto inner = odd.getChildFile ("Kick.wav");
    ASSERT_TRUE (bk::test::writeConstantWav (inner, 44100.0, 3000, 0.5f, 2));
    // The drag description is "sample|" then the path then "|" and the name; the path's own "|"
    // must stay part of the path.
    juce::DragAndDropTarget::SourceDetails details ("sample|" + inner.getFullPathName() + "|Kick", nullptr, {});
    EXPECT_TRUE (view().isInterestedInDragSource (details));
    // The prefix must be lower-case "sample".
    EXPECT_FALSE (view().isInterestedInDragSource ({ "Sample|x|y", nullptr, {} }));
    view().itemDragEnter (details);
    EXPECT_TRUE (bk::test::internals (view()).dragOver);
    view().itemDropped (details);
    EXPECT_FALSE (bk::test::internals (view()).dragOver);
    ASSERT_TRUE (landed ("Kick"));
    EXPECT_EQ (proc.readSampleEditor().src, inner.getFullPathName());

    // A dropped file that does not decode is reported and changes nothing.
    auto bad = temp.file ("bad.wav");
    bad.replaceWithText ("nope");
    view().filesDropped ({ bad.getFullPathName() }, 0, 0);
    const juce::String badLine ("Couldn't read bad.wav: it is not an audio file");
    ASSERT_TRUE (pumpUntil ([&] { return statuses.strings.getLast() == badLine; }, 10000));
    EXPECT_EQ (proc.readSampleEditor().src, inner.getFullPathName());
}

TEST_F (SampleLoadTest, SteppingWalksTheFolderInOrderAndWraps)
{
    const auto b = wav ("b.wav"), c = wav ("C.wav");
    // a.AIFF is no sound at all: listed all the same (it just will not load).
    temp.file ("a.AIFF").replaceWithText ("x");
    temp.file ("notes.txt").replaceWithText ("x");
    temp.file ("sub").createDirectory();
    bk::test::writeConstantWav (temp.file ("sub").getChildFile ("d.wav"), 44100.0, 3000, 0.1f);

    // Only files in the folder itself, not the subfolder or the text file, ordered without regard
    // to case: a, b, C.
    const auto files = SamplePanel::folderSounds (temp.dir);
    ASSERT_EQ (files.size(), 3);
    EXPECT_EQ (files[0].getFileName(), "a.AIFF");
    EXPECT_EQ (files[1].getFileName(), "b.wav");
    EXPECT_EQ (files[2].getFileName(), "C.wav");

    const auto folderName = temp.dir.getFileName();
    page->loadPath (c.getFullPathName(), "C");
    ASSERT_TRUE (landed ("C"));
    statuses.clear();
    // From C, the third of three, +1 wraps to the first; the loading line comes before the
    // position line.
    page->stepSample (+1); // wraps to the first
    EXPECT_EQ (statuses[0], "Loading a...");
    EXPECT_EQ (statuses[1], "Sound 1/3: a  (" + folderName + ")");
    const juce::String notAudio ("Couldn't read a.AIFF: it is not an audio file");
    ASSERT_TRUE (pumpUntil ([&] { return statuses.contains (notAudio); }, 10000));

    page->loadPath (b.getFullPathName(), "b");
    ASSERT_TRUE (landed ("b"));
    statuses.clear();
    page->stepSample (+1);
    EXPECT_EQ (statuses[1], "Sound 3/3: C  (" + folderName + ")");
    ASSERT_TRUE (landed ("C"));
    statuses.clear();
    page->stepSample (-1);
    EXPECT_EQ (statuses[1], "Sound 2/3: b  (" + folderName + ")");
    ASSERT_TRUE (landed ("b"));

    // A source that differs only in case is not found: next starts at the
    // first, prev at the last.
    proc.editSampleEditor ([&] (bk::SampleEditState& s) { s.src = temp.file ("B.WAV").getFullPathName(); });
    statuses.clear();
    page->stepSample (-1);
    EXPECT_EQ (statuses[1], "Sound 3/3: C  (" + folderName + ")");
    ASSERT_TRUE (landed ("C"));
}

TEST_F (SampleLoadTest, SteppingWithoutASourceUsesCustomsAndReportsEmptyFolders)
{
    const auto customs = bk::appDataDir().getChildFile ("Customs");
    customs.deleteRecursively();
    // Without a source, stepping scans Customs, creating it if it is not there.
    page->stepSample (+1);
    EXPECT_TRUE (customs.isDirectory());
    EXPECT_EQ (statuses.strings.getLast(), "No sounds in Customs");

    ASSERT_TRUE (bk::test::writeConstantWav (customs.getChildFile ("Only.wav"), 44100.0, 3000, 0.2f, 2));
    page->stepSample (-1);
    EXPECT_EQ (statuses.strings.getLast(), "Sound 1/1: Only  (Customs)");
    ASSERT_TRUE (landed ("Only"));
    // With one file both directions land on the same sound.
    page->stepSample (+1);
    EXPECT_EQ (statuses.strings.getLast(), "Sound 1/1: Only  (Customs)");

    proc.editSampleEditor ([&] (bk::SampleEditState& s) { s.src = temp.dir.getChildFile ("gone/x.wav").getFullPathName(); });
    // A source whose folder no longer exists gives nothing to scan.
    page->stepSample (+1);
    EXPECT_EQ (statuses.strings.getLast(), "No folder to scan");
    customs.deleteRecursively();
}

TEST_F (SampleLoadTest, LoadMenuFromTheSelectedPad)
{
    const auto f = wav ("Pad.wav");
    proc.showBank (2);
    // Bank 2, pad 5 is the pad the load menu reads from; while empty, item 1 only reports.
    page->getSelectedPad = [] { return 5; };
    page->loadMenuChosen (1);
    EXPECT_EQ (statuses.strings.getLast(), "That pad is empty");
    ASSERT_TRUE (proc.assignSample (2, 5, 0, f.getFullPathName(), "Pad"));
    page->loadMenuChosen (1);
    ASSERT_TRUE (landed ("Pad"));
    EXPECT_EQ (proc.readSampleEditor().src, f.getFullPathName());
    const int before = statuses.size();
    // Item 0, what a dismissed menu returns, changes nothing and reports nothing.
    page->loadMenuChosen (0);
    EXPECT_EQ (statuses.size(), before);
}

TEST_F (SampleLoadTest, BoxesWriteTheRecord)
{
    // Text changes reach the handlers through the message loop.
    in().bpmBox.setText ("93.5", true);
    EXPECT_TRUE (pumpUntil ([this] { return proc.readSampleEditor().bpm == 93.5f; }, 5000));
    // An empty tempo box writes 0, and the name is kept with its spaces.
    in().bpmBox.setText ("", true);
    EXPECT_TRUE (pumpUntil ([this] { return proc.readSampleEditor().bpm == 0.0f; }, 5000));
    in().nameBox.setText (" My Flip ", true);
    EXPECT_TRUE (pumpUntil ([this] { return proc.readSampleEditor().name == " My Flip "; }, 5000));
}

// ---------------------------------------------------------------------------
// The page timer
// ---------------------------------------------------------------------------
TEST_F (SamplePanelTest, PulseFollowsTheTempo)
{
    juce::uint32 now = 1000;
    // Time comes only from now, so each tick's elapsed milliseconds are exact.
    in().clock = [&now] { return now; };
    // The editor's ticks while sound plays with the light show on.
    bk::PageTick playing;
    playing.lightShow = playing.beatRunning = playing.shown = true;
    bk::PageTick off = playing;
    off.lightShow = false;
    live (proc).engine.bpm = 120.0;

    // The first tick only takes the time: phase 0 and the outline fully lit.
    page->tick (playing); // takes the time only
    EXPECT_EQ (in().pulsePhase, 0.0);
    EXPECT_FLOAT_EQ (bk::test::internals (view()).pulse, 1.0f);
    for (int i = 1; i <= 15; ++i)
    {
        now += 33;
        page->tick (playing);
        // At 120 bpm a 33 ms tick is 0.066 beat, so fifteen ticks reach 0.99 of the first beat.
        EXPECT_NEAR (in().pulsePhase, 0.066 * i, 1e-9);
    }
    EXPECT_EQ (in().pulseBeat, 0);
    // Tick 16 wraps: 1.056 -> 0.056, a new beat with a new colour.
    now += 33;
    page->tick (playing);
    EXPECT_EQ (in().pulseBeat, 1);
    EXPECT_NEAR (in().pulsePhase, 0.056, 1e-9);
    // The level is (1 - phase) to the power 1.6, here 0.944^1.6.
    EXPECT_NEAR (in().pulseLevel, std::pow (1.0 - 0.056, 1.6), 1e-6);
    // The outline draws it at its step (of eight), brighter at once.
    EXPECT_EQ (bk::test::internals (view()).pulse, 7.0f / 8.0f);

    // Tempo clamps and a late tick counts one beat.
    struct Case
    {
        double bpm;
        juce::uint32 elapsed;
        double phaseGain;
    };
    // Tempos clamp to 40..220 bpm: 300 gives 220 x 0.1 / 60 = 0.367 beat in 100 ms, 10 gives 40 x
    // 0.1 / 60 = 0.067.
    for (const auto& c : { Case { 300.0, 100, 220.0 * 0.1 / 60.0 }, Case { 10.0, 100, 40.0 * 0.1 / 60.0 } })
    {
        live (proc).engine.bpm = c.bpm;
        const double before = in().pulsePhase;
        now += c.elapsed;
        page->tick (playing);
        EXPECT_NEAR (in().pulsePhase, before + c.phaseGain, 1e-9) << c.bpm;
    }
    live (proc).engine.bpm = 120.0;
    const int beat = in().pulseBeat;
    const double phase = in().pulsePhase;
    // 5000 ms at 120 bpm is exactly ten beats: the beat count rises once and the phase stays where
    // it was.
    now += 5000; // ten beats late
    page->tick (playing);
    EXPECT_EQ (in().pulseBeat, beat + 1);
    EXPECT_NEAR (in().pulsePhase, phase, 1e-9);
    // Each beat shifts the hue by 0.11 from 0.62, wrapped to 0..1, at saturation 0.75.
    const float hue = (float) in().pulseBeat * 0.11f + 0.62f;
    EXPECT_EQ (bk::test::internals (view()).pulseColour, juce::Colour::fromHSV (hue - std::floor (hue), 0.75f, 1.0f, 1.0f));

    // Light show off: the pulse clears once, the phase is kept, and the first
    // tick after it comes back only takes the time.
    now += 33;
    page->tick (off);
    EXPECT_EQ (bk::test::internals (view()).pulse, 0.0f);
    // A last time of 0 makes the next tick only take the time, so the 9999 ms gap below leaves the
    // phase alone.
    EXPECT_EQ (in().pulseLastMs, 0u);
    now += 9999;
    page->tick (playing);
    EXPECT_NEAR (in().pulsePhase, phase, 1e-9);

    // The sound stops: the pulse ends the beat it is in and rests there.
    bk::PageTick still = playing;
    still.beatRunning = false;
    const int beats = in().pulseBeat;
    // About a second of ticks with no beat running: the current beat runs out and no new one
    // starts.
    for (int i = 0; i < 30; ++i)
    {
        now += 33;
        page->tick (still);
    }
    EXPECT_EQ (bk::test::internals (view()).pulse, 0.0f);
    EXPECT_EQ (in().pulseBeat, beats);
}

TEST_F (SamplePanelTest, TheOutlineFadesInAFewStepsABeat)
{
    juce::uint32 now = 1000;
    in().clock = [&now] { return now; };
    bk::PageTick playing;
    playing.lightShow = playing.beatRunning = playing.shown = true;
    live (proc).engine.bpm = 120.0;
    page->tick (playing);
    float drawn = bk::test::internals (view()).pulse;
    EXPECT_EQ (drawn, 1.0f);

    // One beat of 33 ms ticks: the pulse falls on every tick, the outline
    // only at a step of eight, at most every third tick, and is out by the
    // beat's end.
    int steps = 0, ticksSince = 0;
    // Fifteen 33 ms ticks make one beat at 120 bpm.
    for (int i = 1; i <= 15; ++i)
    {
        now += 33;
        page->tick (playing);
        ++ticksSince;
        const float p = bk::test::internals (view()).pulse;
        if (p == drawn)
            continue;
        EXPECT_LT (p, drawn) << "tick " << i;
        EXPECT_GE (ticksSince, 3) << "tick " << i;
        EXPECT_EQ (p * 8.0f, std::round (p * 8.0f)) << p;
        // The drawn step may lag the pulse by at most three eighths above its rounded level.
        EXPECT_LE (p, std::round (in().pulseLevel * 8.0f) / 8.0f + 3.0f / 8.0f) << "tick " << i;
        drawn = p;
        ticksSince = 0;
        ++steps;
    }
    EXPECT_LE (steps, 5);
    EXPECT_GE (steps, 3);
    EXPECT_EQ (drawn, 0.0f);

    // The next beat's pulse and colour are drawn at the tick they come.
    now += 33;
    page->tick (playing);
    EXPECT_EQ (in().pulseBeat, 1);
    // The new beat's outline is drawn at once, at its level rounded to eighths, with the new
    // colour.
    EXPECT_EQ (bk::test::internals (view()).pulse, std::round (in().pulseLevel * 8.0f) / 8.0f);
    EXPECT_EQ (bk::test::internals (view()).pulseColour, view().outlineColour());
}

TEST_F (SamplePanelTest, SliceFlashesFadeOverTenTicks)
{
    // Bits 3 and 31 each mark a slice hit since the last tick; the tick lights those flashes and
    // clears the mask.
    live (proc).samplePlayer.sliceHitMask = (1u << 3) | (1u << 31);
    page->tick();
    EXPECT_EQ (bk::test::internals (view()).flash[3], 1.0f);
    EXPECT_EQ (bk::test::internals (view()).flash[31], 1.0f);
    EXPECT_EQ (bk::test::internals (view()).flash[4], 0.0f);
    EXPECT_EQ (live (proc).samplePlayer.sliceHitMask.load(), 0u);
    live (proc).samplePlayer.sliceHitMask = 1u << 3;
    page->tick();
    EXPECT_EQ (bk::test::internals (view()).flash[3], 1.0f);
    // Each tick takes 0.1 from every lit flash, while a new hit on slice 3 relights it to 1.
    EXPECT_NEAR (bk::test::internals (view()).flash[31], 0.9f, 1e-6);
    for (int i = 0; i < 9; ++i)
        page->tick();
    // Nine ticks leave 1.0 - 0.9 = 0.1, and the tenth puts it out.
    EXPECT_NEAR (bk::test::internals (view()).flash[3], 0.1f, 1e-5);
    page->tick();
    EXPECT_EQ (bk::test::internals (view()).flash[3], 0.0f);
}

TEST_F (SamplePanelTest, ACaptureThatFilledItsBufferLandsEvenAfterARefresh)
{
    proc.prepareToPlay (44100.0, 256);
    // The test fills the capture buffer and sets its position and flag as the audio thread would
    // during a capture.
    auto& capture = bk::test::internals (proc).captureBuffer;
    ASSERT_GE (capture.getNumSamples(), 4410);
    for (int i = 0; i < 4410; ++i)
    {
        capture.setSample (0, i, 0.3f);
        capture.setSample (1, i, 0.3f);
    }
    bk::test::internals (proc).capturePos = 4410;
    bk::test::internals (proc).capturing = true;
    page->refresh();
    EXPECT_TRUE (in().captureButton.getToggleState());

    // The audio thread ends it (the buffer is full); a refresh before the
    // next tick turns the button off.
    bk::test::internals (proc).capturing = false;
    page->refresh();
    EXPECT_FALSE (in().captureButton.getToggleState());
    page->tick();
    EXPECT_EQ (statuses.strings.getLast(), "Capture landed in the editor");
    ASSERT_NE (proc.readEditorSound().get(), nullptr);
    EXPECT_EQ (proc.readSampleEditor().name, "Capture");
    EXPECT_EQ (in().captureButton.getButtonText(), "CAPTURE");

    // Nothing captured: the button goes back, no message.
    statuses.clear();
    // A capture of only 10 frames, ended the same way, gives no message and the button goes back.
    bk::test::internals (proc).capturePos = 10;
    bk::test::internals (proc).capturing = true;
    page->tick();
    bk::test::internals (proc).capturing = false;
    page->tick();
    EXPECT_TRUE (statuses.isEmpty());
    EXPECT_FALSE (in().captureButton.getToggleState());
    proc.releaseResources();
}

// ---------------------------------------------------------------------------
// Pixels and pictures
// ---------------------------------------------------------------------------
TEST_F (SamplePanelTest, PaintsTheEmptyPageAndAPageWithASound)
{
    auto empty = view().createComponentSnapshot (view().getLocalBounds());
    // The empty waveform paints its inset colour.
    EXPECT_TRUE (bk::test::near (empty.getPixelAt (40, 40), bk::colours::inset));
    page->setSize (960, 660); // wide enough for the whole top row
    writePagePng (*page, "sample-empty.png");

    // Eight drum-like hits with long tails, so the picture shows a waveform.
    juce::AudioBuffer<float> audio (2, 88000);
    // A fixed seed, so the noise and the picture are the same on every run.
    juce::Random noise (7);
    for (int i = 0; i < 88000; ++i)
    {
        // A hit every 11000 frames, eight in 88000.
        const int t = i % 11000;
        const float body = std::exp (-(float) t / 2500.0f) * std::sin (0.02f * (float) t);
        const float v = 0.7f * body + 0.25f * std::exp (-(float) t / 600.0f) * (noise.nextFloat() * 2.0f - 1.0f);
        audio.setSample (0, i, v);
        audio.setSample (1, i, v);
    }
    setSound (std::move (audio), { 22000, 44000, 66000 });
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.name = "Break"; s.bpm = 94.0f; });
    page->refresh();
    // Frame 35000 lies inside the 30000..40000 selection made below; y 15 is near the view's top.
    const int x = (int) xOf (35000);
    const auto before = view().createComponentSnapshot (view().getLocalBounds()).getPixelAt (x, 15);
    bk::test::internals (view()).selStart = 30000;
    bk::test::internals (view()).selEnd = 40000;
    const auto after = view().createComponentSnapshot (view().getLocalBounds()).getPixelAt (x, 15);
    // The amber selection tint shows over the slice tint.
    EXPECT_FALSE (bk::test::near (before, after, 2));
    EXPECT_GT (after.getRed(), before.getRed());
    page->setSize (960, 660);
    writePagePng (*page, "sample-sound.png");
}
// While a restored edit's own file is missing, the page says so and keeps
// showing what was saved: SLICES counts the saved chops, the waveform draws
// each marker where it lies on the length the state recorded and tells the
// file, where it goes and that the chops are kept. SLICES moved by hand goes
// back, the chops untouched.
TEST_F (SamplePanelTest, AnEditWhoseFileIsMissingShowsItsSavedChops)
{
    bk::test::TempFolder temp { "bk-missing-edit" };
    const auto source = temp.file ("Loop.wav");
    // 60000 frames on disk, while the kept edit below records a length of 48000.
    ASSERT_TRUE (bk::test::writeWav (source, 44100.0, 2, 60000,
                                     [] (int, int i) { return 0.4f * std::sin (0.02f * (float) i); }));
    juce::Array<int> saved;
    // Twelve markers at 3600, 7200 .. 43200.
    for (int k = 1; k <= 12; ++k)
        saved.add (k * 3600);
    const auto edit = bk::test::saveKeptEditOf (source, "Loop", 48000, saved);
    const auto& chunk = edit.chunk;
    const auto& kept = edit.kept;
    // Deleting the kept edit's file makes the restored state point at a sound that is not there.
    ASSERT_TRUE (kept.deleteFile());

    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    ASSERT_TRUE (proc.missingEditorSound().has_value()) << proc.getRestoreProblem();
    page->refresh();

    EXPECT_EQ ((int) in().slicesSlider.getValue(), 13);
    EXPECT_EQ (view().infoText(), "Loop   13 slices   sound missing");
    // Passing false and true changes only the instruction line, index 3, between reloading the
    // project and restarting.
    EXPECT_EQ (WaveformView::missingEditLines (*proc.missingEditorSound(), 13, false),
               juce::StringArray (juce::String ("EDITED SOUND MISSING"), kept.getFileName(),
                                  kept.getFullPathName() + " is not there",
                                  "Copy its file into " + bk::KeptEdit::folder().getFullPathName()
                                      + ", then load the project again",
                                  juce::String ("Its name and 13 slices are kept")));
    EXPECT_TRUE (WaveformView::missingEditLines (*proc.missingEditorSound(), 13, true)[3].endsWith (
        ", then load the state again or restart the app"));

    // Each marker is drawn where it lies: brighter than the middle of its
    // slice, near the bottom, below the words.
    const auto image = view().createComponentSnapshot (view().getLocalBounds());
    const int y = view().getHeight() - 8;
    const auto width = (double) view().getWidth();
    for (const int chop : saved)
    {
        // Positions use the recorded 48000 frames, not the source's 60000; "between" is 1800
        // frames earlier, the middle of the slice before.
        const int x = (int) std::floor (width * chop / 48000.0);
        const int between = (int) std::floor (width * (chop - 1800) / 48000.0);
        EXPECT_GT (image.getPixelAt (x, y).getBrightness(), image.getPixelAt (between, y).getBrightness() + 0.1f)
            << "the marker at " << chop;
    }

    // Moving SLICES snaps back to the saved 13 and leaves the chops as they were.
    in().slicesSlider.setValue (4.0, juce::sendNotificationSync);
    EXPECT_EQ ((int) in().slicesSlider.getValue(), 13);
    EXPECT_EQ (chops(), saved);
}
} // namespace
