// What a user changes shows in the next picture of the window, drawn from
// the kept pictures of its parts: each change asks for the area it moved,
// and only that area is drawn again. And the texts on the pads read at the
// smallest window.
#include "EditorTestSupport.h"
#include "pages/PageInternals.h"
#include "pages/PagesTestSupport.h"
#include "pages/SampleInternals.h"
#include "support/Mp3Files.h"
#include "support/TempFolder.h"

#include <cmath>

using bk::test::live;

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

// The window as it shows: children drawn from their kept pictures.
juce::Image pictureOf (BrakkonAudioProcessorEditor& e) { return e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f); }

void writePicture (const juce::Image& image, const juce::String& fileName) { bk::test::writePngImage (image, fileName); }

// The largest difference of one colour channel between two pictures over
// an area (in a's coordinates; b is offset by `shift`).
int largestDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, juce::Point<int> shift = {})
{
    int most = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x + shift.x, y + shift.y);
            most = juce::jmax (most, std::abs ((int) p.getRed() - (int) q.getRed()), std::abs ((int) p.getGreen() - (int) q.getGreen()),
                               std::abs ((int) p.getBlue() - (int) q.getBlue()));
        }
    return most;
}

// WCAG 2 relative luminance and contrast ratio.
double channelLuminance (juce::uint8 v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
}

double luminance (juce::Colour c)
{
    return 0.2126 * channelLuminance (c.getRed()) + 0.7152 * channelLuminance (c.getGreen()) + 0.0722 * channelLuminance (c.getBlue());
}

double contrast (double a, double b) { return (juce::jmax (a, b) + 0.05) / (juce::jmin (a, b) + 0.05); }

class ShownAtOnceTest : public EditorFixture
{
protected:
    void open (juce::Point<int> size)
    {
        openEditor();
        waitForPadLoad();
        editor->setSize (size.x, size.y);
        ui().setPage (0);
    }

    // A point of a child, in the window's coordinates.
    juce::Point<int> inWindow (juce::Component& c, juce::Point<int> p) { return editor->getLocalPoint (&c, p); }

    // The SAMPLEVORN page in front, its sound a sine of `frames` named `name`.
    SamplePanel& showSineInTheSampleEditor (int frames, double rate, const juce::String& name)
    {
        ui().setPage (4);
        juce::AudioBuffer<float> audio (2, frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, 0.4f * std::sin (0.02f * (float) i));
        proc.setEditorAudio (std::move (audio), rate, name, {}, false);
        return ui().samplePanel();
    }

    juce::StringArray statuses;
};

const juce::Point<int> windowSizes[] { { 1240, 780 }, { 1736, 1092 } };

juce::String sizeName (juce::Point<int> s) { return juce::String (s.x) + "x" + juce::String (s.y); }

// ---------------------------------------------------------------------------
// MIXER: M and S show their dot at once
// ---------------------------------------------------------------------------
TEST_F (ShownAtOnceTest, MuteAndSoloDotsShowInTheNextPictureOfTheWindow)
{
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        open (size);
        ui().tabs.setCurrentTabIndex (1);
        auto& mixer = *ui().mixerPanel;
        // Channel 6 selected, the window drawn once: every kept picture full.
        mixer.mouseDown (bk::test::mouseAt (mixer, mixer.selectCell (5).getCentre().toFloat(), juce::ModifierKeys::leftButtonModifier));
        ASSERT_EQ (mixer.getSelectedChannel(), 5);
        const auto dot = mixer.stateDot (5);
        // The dot's inner pixel (it is 4 px round), in the window.
        const auto probe = inWindow (mixer, dot.getTopLeft().toInt() + juce::Point<int> (1, 1));
        const auto without = pictureOf (*editor).getPixelAt (probe.x, probe.y);
        ASSERT_FALSE (bk::test::near (without, bk::colours::red));

        auto in = bk::test::internals (mixer);
        struct Step
        {
            const char* what;
            juce::TextButton* button;
            juce::Colour dot; // transparent: no dot
        };
        const Step steps[] { { "M on: red", &in.muteButton, bk::colours::red },
                             { "S on too: amber", &in.soloButton, bk::colours::amber },
                             { "M off, S on: amber", &in.muteButton, bk::colours::amber },
                             { "S off: no dot", &in.soloButton, juce::Colours::transparentBlack } };
        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            const bool was = step.button->getToggleState();
            step.button->triggerClick();
            ASSERT_TRUE (pumpUntil ([&] { return step.button->getToggleState() != was; }));
            const auto picture = pictureOf (*editor);
            const auto shown = picture.getPixelAt (probe.x, probe.y);
            const auto expected = step.dot.isTransparent() ? without : step.dot;
            EXPECT_TRUE (bk::test::near (shown, expected)) << shown.toDisplayString (true);
            if (step.button == &in.muteButton && step.dot == bk::colours::red)
                writePicture (picture, "mixer-mute-dot-" + sizeName (size) + ".png");
        }
        const auto channel = proc.readIdea().mixer[5];
        EXPECT_FALSE (channel.mute);
        EXPECT_FALSE (channel.solo);
    }
}

// ---------------------------------------------------------------------------
// SAMPLEVORN: a typed tempo or name is on the info line at once
// ---------------------------------------------------------------------------
TEST_F (ShownAtOnceTest, ATypedTempoAndNameShowOnTheWaveformsInfoLineAtOnce)
{
    live (proc).engine.bpm.store (120.0);
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        open (size);
        auto& page = showSineInTheSampleEditor (44100, 44100.0, "Loop");
        auto in = bk::test::internals (page);
        proc.editSampleEditor ([] (bk::SampleEditState& s) { s.bpm = 60.0f; });
        page.refresh();
        ASSERT_TRUE (in.waveform.infoText().endsWith ("60.0 BPM"));
        pictureOf (*editor);

        // The user types 120 and presses STRETCH: the sound is at the host's
        // tempo already, and the info line says the tempo typed.
        in.bpmBox.setText ("120", true);
        ASSERT_TRUE (pumpUntil ([&] { return proc.readSampleEditor().bpm == 120.0f; }));
        in.stretchButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "Already at 120.0 BPM"; }));
        EXPECT_TRUE (in.waveform.infoText().endsWith ("120.0 BPM"));

        // The window's picture shows the waveform as it draws itself now.
        const auto shownAfterTempo = pictureOf (*editor);
        const auto fresh = in.waveform.createComponentSnapshot (in.waveform.getLocalBounds(), true, 1.0f);
        const auto plate = WaveformView::infoPlate (in.waveform.infoText(), (float) in.waveform.getWidth())
                               .getSmallestIntegerContainer()
                               .getUnion (WaveformView::infoPlate ("Loop   1.00s   1 slice   60.0 BPM", (float) in.waveform.getWidth())
                                              .getSmallestIntegerContainer());
        const auto origin = inWindow (in.waveform, {});
        EXPECT_LE (largestDifference (fresh, shownAfterTempo, plate, origin), 2);
        writePicture (shownAfterTempo, "sample-info-line-" + sizeName (size) + ".png");

        // A name typed shows the same way.
        in.nameBox.setText ("Loop Renamed", true);
        ASSERT_TRUE (pumpUntil ([&] { return proc.readSampleEditor().name == "Loop Renamed"; }));
        const auto shownAfterName = pictureOf (*editor);
        const auto freshNamed = in.waveform.createComponentSnapshot (in.waveform.getLocalBounds(), true, 1.0f);
        const auto namedPlate = WaveformView::infoPlate (in.waveform.infoText(), (float) in.waveform.getWidth()).getSmallestIntegerContainer();
        EXPECT_LE (largestDifference (freshNamed, shownAfterName, namedPlate.getUnion (plate), origin), 2);
    }
}

// ---------------------------------------------------------------------------
// SAMPLEVORN: SLICES shows the count TRIM and CUT leave, at once
// ---------------------------------------------------------------------------
TEST_F (ShownAtOnceTest, SlicesShowsTheCountTrimAndCutLeaveAtOnce)
{
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        open (size);
        auto& page = showSineInTheSampleEditor (48000, 48000.0, "Hat");
        auto in = bk::test::internals (page);
        juce::Array<int> even;
        for (int k = 1; k < 24; ++k)
            even.add (2000 * k);
        proc.editSampleEditorNow ([&even] (bk::SampleEditState& s) { s.chops = even; });
        page.refresh();
        ASSERT_EQ (in.slicesSlider.getValue(), 24.0);
        pictureOf (*editor);

        struct Step
        {
            const char* what;
            juce::TextButton& button;
            int selStart, selEnd, slices;
        };
        // TRIM keeps 0..12000 (markers below 11992: 5 of them); CUT takes
        // 1000..3000 out of that (the sound ends at 10000: 4 markers stay).
        const Step steps[] { { "TRIM", in.trimButton, 0, 12000, 6 }, { "CUT", in.cutButton, 1000, 3000, 5 } };
        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            bk::test::internals (in.waveform).selStart = step.selStart;
            bk::test::internals (in.waveform).selEnd = step.selEnd;
            step.button.triggerClick();
            ASSERT_TRUE (pumpUntil ([&] { return proc.readSampleEditor().chops.size() + 1 == step.slices; }));
            ASSERT_TRUE (pumpUntil ([&] { return in.slicesSlider.getValue() == (double) step.slices; }));

            // The window's picture shows the box as it draws itself now,
            // wherever the box paints.
            const auto shown = pictureOf (*editor);
            const auto fresh = in.slicesSlider.createComponentSnapshot (in.slicesSlider.getLocalBounds(), true, 1.0f);
            const auto origin = inWindow (in.slicesSlider, {});
            int painted = 0, differing = 0;
            for (int y = 0; y < fresh.getHeight(); ++y)
                for (int x = 0; x < fresh.getWidth(); ++x)
                    if (const auto p = fresh.getPixelAt (x, y); p.getAlpha() == 255)
                    {
                        ++painted;
                        const auto q = shown.getPixelAt (origin.x + x, origin.y + y);
                        differing += std::abs ((int) p.getRed() - (int) q.getRed()) > 2
                                     || std::abs ((int) p.getGreen() - (int) q.getGreen()) > 2
                                     || std::abs ((int) p.getBlue() - (int) q.getBlue()) > 2;
                    }
            EXPECT_GT (painted, 0);
            EXPECT_EQ (differing, 0);
            writePicture (shown, juce::String ("sample-slices-after-") + step.what + "-" + sizeName (size) + ".png");
        }
    }
}

// ---------------------------------------------------------------------------
// SUBVORN: a print onto the pad PAD EDIT shows is in PAD EDIT at once
// ---------------------------------------------------------------------------
TEST_F (ShownAtOnceTest, An808PrintOntoThePadPadEditShowsIsShownThereAtOnce)
{
    open (windowSizes[0]);
    auto& padEdit = *ui().padEditPanel;
    // Pad 1 of bank 1 is empty and shown in PAD EDIT.
    const auto click = bk::test::mouseAt (ui().padGrid, ui().padGrid.cellOf (0).getCentre(), juce::ModifierKeys::leftButtonModifier);
    ui().padGrid.mouseDown (click);
    ui().padGrid.mouseUp (click);
    ASSERT_TRUE (padEdit.showsPad (0, 0));
    auto padEditIn = bk::test::internals (padEdit);
    ASSERT_FALSE (padEditIn.layerClearButtons[0]->isVisible());

    ui().setPage (2);
    ui().subPanel().resampleToPad();
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus() == "808 printed -> PAD 1 + Customs"; })) << ui().getStatus();
    ASSERT_TRUE (proc.readPad (0, 0).layers[0].path.isNotEmpty());

    // Without a click on the pad: the layer's X, and the waveform once it is read.
    EXPECT_TRUE (padEditIn.layerClearButtons[0]->isVisible());
    ASSERT_TRUE (pumpUntil ([&] { return ! padEdit.isLoading() && padEditIn.cachedSample != nullptr; }));
    for (const auto& text : padEdit.paintedTexts())
        EXPECT_NE (text.text, "DROP A SOUND ON THE PAD");

    ui().setPage (0);
    for (const auto size : windowSizes)
    {
        editor->setSize (size.x, size.y);
        const auto picture = pictureOf (*editor);
        writePicture (picture, "pad-edit-after-808-print-" + sizeName (size) + ".png");
        // The waveform's gold is drawn along the strip's middle, where the
        // drop hint's words were.
        const auto strip = PadEditPanel::waveformArea (padEdit.getWidth(), padEdit.getHeight());
        const auto waveGold = bk::colours::inset.overlaidWith (bk::colours::gold.withAlpha (0.8f));
        int gold = 0;
        for (int x = (int) strip.getX() + 6; x < (int) strip.getRight() - 6; ++x)
        {
            const auto at = inWindow (padEdit, { x, (int) strip.getCentreY() });
            gold += bk::test::near (picture.getPixelAt (at.x, at.y), waveGold, 12) ? 1 : 0;
        }
        EXPECT_GT (gold, 10) << sizeName (size);
    }
}

// ---------------------------------------------------------------------------
// One reason for an MPEG-2 MP3, whichever way it is loaded
// ---------------------------------------------------------------------------
TEST_F (ShownAtOnceTest, AnMpeg2Mp3GivesTheSameReasonDroppedOnAPadBrowsedInPadEditOrLoadedInTheSampleEditor)
{
    bk::test::TempFolder temp;
    const auto mp3 = temp.file ("low rate.mp3");
    if (! bk::test::writeMp3Sine (mp3, 22050, 1.0, 440.0, 0.5f))
        GTEST_SKIP() << "libsndfile with its MP3 encoder is needed to write the test file";
    open (windowSizes[0]);

    // Dropped on pad 3 of the grid.
    const int finished = ui().fileDropsFinished;
    const auto cell = ui().padGrid.cellOf (2).getCentre().toInt();
    ui().padGrid.filesDropped ({ mp3.getFullPathName() }, cell.x, cell.y);
    ASSERT_TRUE (pumpUntil ([&] { return ui().fileDropsFinished > finished; }));
    const auto dropped = ui().getStatus();
    EXPECT_TRUE (dropped.startsWith ("Couldn't read low rate.mp3: ")) << dropped;
    EXPECT_TRUE (dropped.contains ("MPEG-2")) << dropped;

    // Chosen through PAD EDIT's "or click to browse".
    ui().setStatus ({});
    auto& padEdit = *ui().padEditPanel;
    padEdit.soundChosen (0, 0, mp3);
    ASSERT_TRUE (pumpUntil ([&] { return ! padEdit.isLoading(); }));
    EXPECT_EQ (ui().getStatus(), dropped);
    // And dropped on PAD EDIT.
    ui().setStatus ({});
    padEdit.filesDropped ({ mp3.getFullPathName() }, 20, 30);
    ASSERT_TRUE (pumpUntil ([&] { return ! padEdit.isLoading(); }));
    EXPECT_EQ (ui().getStatus(), dropped);
    EXPECT_TRUE (proc.readPad (0, 0).layers[0].path.isEmpty());

    // Loaded in the sample editor.
    ui().setStatus ({});
    ui().samplePanel().loadPath (mp3.getFullPathName(), "low rate");
    ASSERT_TRUE (pumpUntil ([&] { return ui().getStatus().startsWith ("Couldn't"); }));
    EXPECT_EQ (ui().getStatus(), dropped);

    // Any other file is named with its own cause.
    const auto broken = temp.file ("broken.wav");
    broken.replaceWithText ("not a wave");
    padEdit.soundChosen (0, 0, broken);
    ASSERT_TRUE (pumpUntil ([&] { return ! padEdit.isLoading(); }));
    EXPECT_EQ (ui().getStatus(), "Couldn't read broken.wav: it is not an audio file");
    proc.backgroundJobs().waitForAll();
}

// ---------------------------------------------------------------------------
// Pad labels read at every window size
// ---------------------------------------------------------------------------
// Each label's text colour against the lightest pixel around its letters in
// the window's picture: the pixels 2 or 3 px from a letter's ink (those a
// letter's edge touches are its own). WCAG asks 4.5:1 of small text; the
// smallest window has the smallest letters, the largest is checked too.
TEST_F (ShownAtOnceTest, PadLabelsReadAtFourAndAHalfToOneAtBothWindowSizes)
{
    // Loaded pads with short, long and two-line names, one of them
    // selected; the others empty, with their role names.
    const std::pair<int, const char*> loaded[] { { 0, "Kick Deep" }, { 5, "Snare Crack Long Name" }, { 10, "OH" },
                                                 { 13, "Crash Ride Wide Open Cymbal" }, { 15, "Ride" } };
    for (const auto& [pad, name] : loaded)
        proc.editPad (0, pad, [name = juce::String (name)] (bk::PadSettings& p) {
            p.layers[0].path = "/nowhere/" + name + ".wav";
            p.layers[0].name = name;
        });
    open (windowSizes[0]);
    ui().selectedPad = 5;
    auto& grid = ui().padGrid;

    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        editor->setSize (size.x, size.y);
        const auto picture = pictureOf (*editor);
        writePicture (picture, "pad-labels-" + sizeName (size) + ".png");

        double worst = 100.0;
        for (int i = 0; i < 16; ++i)
        {
            const auto label = grid.labelOf (i);
            ASSERT_GT (label.glyphs.getNumGlyphs(), 0) << "pad " << i + 1;
            ASSERT_EQ (label.colour.getAlpha(), 255);

            // Where the letters are: the glyphs drawn alone.
            const auto origin = inWindow (grid, {});
            const auto box = label.glyphs.getBoundingBox (0, -1, false).getSmallestIntegerContainer().expanded (2) + origin;
            juce::Image ink (juce::Image::SingleChannel, picture.getWidth(), picture.getHeight(), true);
            {
                juce::Graphics g (ink);
                g.setOrigin (origin);
                g.setColour (juce::Colours::white);
                label.glyphs.draw (g);
            }
            // The distance (in whole pixels, the larger of the two axes) from
            // a pixel to the nearest inked one, up to 4.
            const auto inkDistance = [&ink] (int x, int y)
            {
                int nearest = 4;
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx)
                        if (ink.getPixelAt (x + dx, y + dy).getAlpha() > 0)
                            nearest = juce::jmin (nearest, juce::jmax (std::abs (dx), std::abs (dy)));
                return nearest;
            };
            double lightest = 0.0;
            int counted = 0;
            for (int y = box.getY() - 2; y < box.getBottom() + 2; ++y)
                for (int x = box.getX() - 2; x < box.getRight() + 2; ++x)
                {
                    const int d = inkDistance (x, y);
                    if (d < 2 || d > 3)
                        continue;
                    lightest = juce::jmax (lightest, luminance (picture.getPixelAt (x, y)));
                    ++counted;
                }
            ASSERT_GT (counted, 20) << "pad " << i + 1;
            const double ratio = contrast (luminance (label.colour), lightest);
            worst = juce::jmin (worst, ratio);
            EXPECT_GE (ratio, 4.5) << "pad " << i + 1 << " (" << (proc.readPad (0, i).hasSound() ? "name" : "role") << ")";
        }
        std::printf ("pad labels at %s: lowest contrast %.2f:1\n", sizeName (size).toRawUTF8(), worst);
    }
}
} // namespace
