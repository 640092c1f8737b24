/*
 * Drives MixerPanel against a live processor. Clicks on its select cells pick one of 16 channel
 * columns, and the strip of knobs and buttons then edits that channel's MixerChannel record. Each
 * column's fader writes its own channel's gain whatever is selected. Tests either change controls
 * and read back through readMixer and readIdea, or store records and peaks into the live state and
 * probe the panel's own painting. Coordinates assume the fixture's 1000 by 300 size: 32 px columns
 * start at x 8, and column 16 is the master.
 */
#include "pages/MixerPanel.h"
#include "pages/MixPage.h"

#include "look/Colours.h"
#include "pages/PageInternals.h"
#include "pages/PagesTestSupport.h"
#include "support/ProcessorInternals.h"

using bk::test::live;

namespace
{
class MixerPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel = std::make_unique<MixerPanel> (proc);
        panel->setLookAndFeel (&lnf);
        panel->setSize (1000, 300);
    }

    void TearDown() override
    {
        panel->setLookAndFeel (nullptr);
        panel.reset();
    }

    // The panel's own painting, without its controls on top.
    juce::Image paintedPanel()
    {
        juce::Image image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
        juce::Graphics g (image);
        panel->paint (g);
        return image;
    }

    // Sends a mouse-down straight to the panel in its own coordinates, so no child control takes
    // the click.
    void clickAt (int x, int y) { panel->mouseDown (bk::test::mouseAt (*panel, { (float) x, (float) y })); }

    juce::ScopedJuceInitialiser_GUI gui;
    bk::BKLookAndFeel lnf;
    BrakkonAudioProcessor proc;
    std::unique_ptr<MixerPanel> panel;
    auto in() { return bk::test::internals (*panel); }
};

// With W = 1000 a column is 32 px wide; the select cells sit at y 20..33.
TEST_F (MixerPanelTest, ASelectCellClickSelectsItsChannelAndNothingElseDoes)
{
    ASSERT_EQ (panel->columnWidth(), 32);
    live (proc).idea.mixer[5].cThresh = -12.5f;
    live (proc).idea.mixer[5].mute = true;

    // y 34 is one row past the cell's last row 33, and the master column's cell selects nothing,
    // so the selection stays at its start, channel 0.
    clickAt (8 + 5 * 32 + 3, 34); // just below the cell
    EXPECT_EQ (in().selectedChannel, 0);
    clickAt (8 + 16 * 32 + 3, 25); // the MST cell
    EXPECT_EQ (in().selectedChannel, 0);

    // x = 8 + 5 × 32 + 3 is 3 px into column 5. Selecting loads the strip from the stored record,
    // hence the threshold and mute shown.
    clickAt (8 + 5 * 32 + 3, 33);
    EXPECT_EQ (in().selectedChannel, 5);
    EXPECT_DOUBLE_EQ (in().threshKnob.getValue(), -12.5);
    EXPECT_TRUE (in().muteButton.getToggleState());
    EXPECT_FALSE (in().soloButton.getToggleState());

    // The title names the channel from 1 and the column is highlighted.
    const auto image = paintedPanel();
    // At y 150, below the cells, only the selected column carries the highlight.
    EXPECT_TRUE (bk::test::near (image.getPixelAt (8 + 5 * 32 + 4, 150), bk::colours::cardHi));
    EXPECT_FALSE (bk::test::near (image.getPixelAt (8 + 4 * 32 + 4, 150), bk::colours::cardHi));
}

TEST_F (MixerPanelTest, EveryStripControlWritesItsFieldOfTheSelectedChannel)
{
    // With channel 7 selected, channel 0 serves as the untouched reference in the loop below.
    clickAt (8 + 7 * 32 + 3, 25);
    ASSERT_EQ (in().selectedChannel, 7);

    struct Case
    {
        juce::Slider* knob;
        double value;
        float bk::MixerChannel::*field;
    };
    const Case cases[] {
        { &in().panKnob, -0.5, &bk::MixerChannel::pan },       { &in().lowKnob, 6.0, &bk::MixerChannel::eqLow },
        { &in().midKnob, -3.5, &bk::MixerChannel::eqMid },     { &in().midHzKnob, 3000.0, &bk::MixerChannel::eqMidHz },
        { &in().highKnob, 2.5, &bk::MixerChannel::eqHigh },    { &in().threshKnob, -40.0, &bk::MixerChannel::cThresh },
        { &in().ratioKnob, 4.0, &bk::MixerChannel::cRatio },   { &in().attackKnob, 30.0, &bk::MixerChannel::cAtk },
        { &in().releaseKnob, 400.0, &bk::MixerChannel::cRel }, { &in().makeupKnob, 9.0, &bk::MixerChannel::cMakeup },
    };
    for (const auto& c : cases)
    {
        c.knob->setValue (c.value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (proc.readMixer (7).*c.field, (float) c.value);
        // Channel 0 must still hold a default-built MixerChannel's value for the field.
        EXPECT_FLOAT_EQ (proc.readMixer (0).*c.field, bk::MixerChannel {}.*c.field) << "only the selected channel changes";
    }

    // The skewed knobs put their midpoint at the middle of the travel.
    in().midHzKnob.setValue (in().midHzKnob.proportionOfLengthToValue (0.5), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc.readMixer (7).eqMidHz, 1200.0f);
    in().attackKnob.setValue (in().attackKnob.proportionOfLengthToValue (0.5), juce::sendNotificationSync);
    EXPECT_NEAR (proc.readMixer (7).cAtk, 10.0f, 0.05f);
    in().releaseKnob.setValue (in().releaseKnob.proportionOfLengthToValue (0.5), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc.readMixer (7).cRel, 150.0f);

    in().muteButton.triggerClick();
    // Each click is polled for; the solo click leaves mute set, and the second mute click clears
    // only mute.
    bk::test::pumpUntil ([&] { return proc.readMixer (7).mute; }, 2000);
    EXPECT_TRUE (proc.readMixer (7).mute);
    in().soloButton.triggerClick();
    bk::test::pumpUntil ([&] { return proc.readMixer (7).solo; }, 2000);
    EXPECT_TRUE (proc.readMixer (7).solo);
    in().muteButton.triggerClick();
    bk::test::pumpUntil ([&] { return ! proc.readMixer (7).mute; }, 2000);
    EXPECT_FALSE (proc.readMixer (7).mute);
}

TEST_F (MixerPanelTest, AChannelFaderWritesOnlyItsChannelAndKeepsTheSelection)
{
    // Fader 3 writes channel 3's gain while the selection stays at 0 and the other 15 gains stay
    // at 0.
    in().channelFaders[3]->setValue (-7.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc.readMixer (3).gain, -7.5f);
    for (int c = 0; c < 16; ++c)
        if (c != 3)
        {
            EXPECT_FLOAT_EQ (proc.readMixer (c).gain, 0.0f);
        }
    EXPECT_EQ (in().selectedChannel, 0);

    in().masterFader.setValue (-4.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc.readIdea().master, -4.0f);
}

TEST_F (MixerPanelTest, ShowingAChannelNeverWritesIt)
{
    live (proc).idea.mixer[4].cRatio = 20.0f;
    live (proc).idea.mixer[4].pan = 0.333f;
    live (proc).idea.mixer[4].gain = 20.0f;
    live (proc).idea.master = 30.0f;
    // Selecting shows out-of-range values at 12, yet the stored 20 and 30 stay, so loading a
    // channel never writes it back.
    clickAt (8 + 4 * 32 + 3, 25);

    EXPECT_DOUBLE_EQ (in().ratioKnob.getValue(), 12.0);
    EXPECT_DOUBLE_EQ (in().channelFaders[4]->getValue(), 12.0);
    EXPECT_DOUBLE_EQ (in().masterFader.getValue(), 12.0);
    EXPECT_FLOAT_EQ (proc.readMixer (4).cRatio, 20.0f);
    EXPECT_FLOAT_EQ (proc.readMixer (4).pan, 0.333f);
    EXPECT_FLOAT_EQ (proc.readMixer (4).gain, 20.0f);
    EXPECT_FLOAT_EQ (proc.readIdea().master, 30.0f);
}

// The level bar of column c: track from x 8 + 32c + 3, 26 px wide, y 286..294.
TEST_F (MixerPanelTest, LevelBarsFollowThePeaks)
{
    struct Case
    {
        float peak;
        bool master;
        float litTo;        // fraction of the track that is lit
        juce::Colour colour; // the lit colour
    };
    // The lit length follows the square root of the peak: 0.25 lights half and 0.96 about 0.98.
    // Peaks above 1 fill the track, and negative or NaN peaks leave it dark. The master's lit
    // colour is amber where a channel's is gold; both turn red near full.
    const Case cases[] {
        { 0.001f, false, 0.0f, bk::colours::gold },
        { 0.25f, false, 0.5f, bk::colours::gold },
        { 0.96f, false, 0.98f, bk::colours::red },
        { 1.5f, false, 1.0f, bk::colours::red },
        { -0.5f, false, 0.0f, bk::colours::gold },
        { std::numeric_limits<float>::quiet_NaN(), false, 0.0f, bk::colours::gold },
        { 0.25f, true, 0.5f, bk::colours::amber },
        { 0.99f, true, 0.99f, bk::colours::red },
    };
    for (const auto& c : cases)
    {
        const int column = c.master ? 16 : 2;
        for (auto& p : live (proc).engine.channelPeaks)
            p.store (0.0f);
        live (proc).globalMix.masterPeak.store (0.0f);
        if (c.master)
            live (proc).globalMix.masterPeak.store (c.peak);
        else
            live (proc).engine.channelPeaks[(size_t) column].store (c.peak);

        const auto image = paintedPanel();
        // x0 is the track's left edge within the column; y 290 lies inside the bar.
        const int x0 = 8 + column * 32 + 3;
        const auto at = [&] (float fraction) { return image.getPixelAt (x0 + (int) (fraction * 26.0f), 290); };
        SCOPED_TRACE (juce::String (c.peak).toStdString() + (c.master ? " master" : " channel"));
        if (c.litTo <= 0.0f)
        {
            EXPECT_TRUE (bk::test::near (at (0.1f), bk::colours::inset));
            EXPECT_TRUE (bk::test::near (at (0.5f), bk::colours::inset));
        }
        else
        {
            // 80 % of the lit length is surely lit, and 15 % past its end must be dark unless the
            // bar is nearly full.
            EXPECT_TRUE (bk::test::near (at (c.litTo * 0.8f), c.colour));
            if (c.litTo < 0.9f)
            {
                EXPECT_TRUE (bk::test::near (at (c.litTo + 0.15f), bk::colours::inset));
            }
        }
    }
}

TEST_F (MixerPanelTest, MuteAndSoloShowAsADotOverTheColumn)
{
    struct Case
    {
        bool mute, solo;
        std::optional<juce::Colour> dot;
    };
    // Solo wins: with both flags set, the dot is amber.
    const Case cases[] { { false, false, {} }, { true, false, bk::colours::red }, { false, true, bk::colours::amber }, { true, true, bk::colours::amber } };
    for (const auto& c : cases)
    {
        live (proc).idea.mixer[2].mute = c.mute;
        live (proc).idea.mixer[2].solo = c.solo;
        const auto image = paintedPanel();
        // The probe is the column's centre, 16 px in, at y 35.
        const auto pixel = image.getPixelAt (8 + 2 * 32 + 16, 35);
        if (c.dot)
            EXPECT_TRUE (bk::test::near (pixel, *c.dot, 40)) << c.mute << c.solo;
        else
            EXPECT_FALSE (bk::test::near (pixel, bk::colours::red, 40) || bk::test::near (pixel, bk::colours::amber, 40));
    }
}

TEST_F (MixerPanelTest, TheMasterFaderAndTheMixPageMasterAreOneValue)
{
    // A second view on the same processor. An edit in either view shows in the other after
    // refresh, since both hold the idea's one master value.
    MixPage page (proc);
    in().masterFader.setValue (-9.0, juce::sendNotificationSync);
    page.refresh();
    EXPECT_DOUBLE_EQ (bk::test::internals (page).masterFader.getValue(), -9.0);

    bk::test::internals (page).masterFader.setValue (3.5, juce::sendNotificationSync);
    panel->refresh();
    EXPECT_DOUBLE_EQ (in().masterFader.getValue(), 3.5);
    EXPECT_FLOAT_EQ (proc.readIdea().master, 3.5f);
}

TEST_F (MixerPanelTest, LayoutPlacesFadersAndTheStrip)
{
    // Faders: the 32 px column narrowed by 2 on each side, below the label.
    EXPECT_EQ (in().channelFaders[0]->getBounds(), juce::Rectangle<int> (10, 34, 28, 248));
    // Column 16 starts at 8 + 512 = 520, plus the 2 px inset.
    EXPECT_EQ (in().masterFader.getBounds(), juce::Rectangle<int> (8 + 16 * 32 + 2, 34, 28, 248));
    // The strip: x0 = 8 + 580, 404 px wide; knob rows below a 24 px top.
    EXPECT_EQ (in().panKnob.getBounds(), juce::Rectangle<int> (588, 32, 80, 115 - 12));
    // The second knob row starts one 115 px row lower, and each knob is 12 px shorter than its
    // row.
    EXPECT_EQ (in().threshKnob.getBounds(), juce::Rectangle<int> (588, 32 + 115, 80, 115 - 12));
    EXPECT_EQ (in().muteButton.getBounds(), juce::Rectangle<int> (594, 266, 44, 26));
    EXPECT_EQ (in().soloButton.getBounds(), juce::Rectangle<int> (646, 266, 44, 26));
}

TEST_F (MixerPanelTest, WritesAPictureOfItself)
{
    live (proc).idea.mixer[1].mute = true;
    live (proc).idea.mixer[3].solo = true;
    for (int c = 0; c < 16; ++c)
        live (proc).engine.channelPeaks[(size_t) c].store ((float) c / 15.0f);
    live (proc).globalMix.masterPeak.store (0.6f);
    // Selecting column 3 loads its solo flag into the strip buttons.
    clickAt (8 + 3 * 32 + 3, 25);
    const auto image = bk::test::writePng (*panel, "mixer-tab.png");

    // The selected channel's column is highlighted and its strip shows it.
    EXPECT_EQ (in().selectedChannel, 3);
    EXPECT_TRUE (bk::test::near (image.getPixelAt (8 + 3 * 32 + 4, 150), bk::colours::cardHi));
    EXPECT_FALSE (bk::test::near (image.getPixelAt (8 + 1 * 32 + 4, 150), bk::colours::cardHi));
    EXPECT_TRUE (in().soloButton.getToggleState());
    EXPECT_FALSE (in().muteButton.getToggleState());
}
} // namespace
