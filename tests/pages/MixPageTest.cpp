/*
 * Exercises MixPage against a live BrakkonAudioProcessor. Each test builds the page from the
 * processor, then does one of two things. It drives the page's controls and reads the records back
 * through readSection and readIdea, or it writes levels and records straight into the processor's
 * live state and checks what the page shows and paints. The internals helper reaches the page's
 * controls and its drawing switches useKeptCards and glowMoving. The later tests use it to paint
 * one state from kept drawings and again directly, then compare the two images pixel by pixel.
 * Layout numbers assume the fixture's 1000 by 560 size unless a test resizes the page.
 */
#include "pages/MixPage.h"

#include "look/Colours.h"
#include "pages/MixEdits.h"
#include "pages/PageInternals.h"
#include "pages/PagesTestSupport.h"
#include "support/ProcessorInternals.h"

#include <chrono>

using bk::test::live;

namespace
{
// Each test gets a fresh GUI runtime, look and feel, processor and page. Members are built in
// declaration order, so the page made in SetUp is built from a processor that already exists.
class MixPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        page = std::make_unique<MixPage> (proc);
        page->setLookAndFeel (&lnf);
        page->setSize (1000, 560);
    }

    void TearDown() override
    {
        // The look and feel is detached while lnf still exists, and the page is freed here rather
        // than left to the fixture's destructor order.
        page->setLookAndFeel (nullptr);
        page.reset();
    }

    // Calls only the page's own paint over a black fill, so child controls are absent and pixel
    // probes see only what the page draws itself.
    juce::Image paintedPage()
    {
        juce::Image image (juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        page->paint (g);
        return image;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    bk::BKLookAndFeel lnf;
    BrakkonAudioProcessor proc;
    std::unique_ptr<MixPage> page;
    // Returns a fresh accessor on each call to reach the page's inner controls and drawing
    // switches through the test support.
    auto in() { return bk::test::internals (*page); }
};

TEST_F (MixPageTest, CardsAndInsertSlotsAtTheDefaultSize)
{
    ASSERT_EQ (page->cardWidth(), 189);
    // Cards step by 197 px, a 189 px card plus an 8 px gap, starting 10 px in: card 2 starts at 10
    // + 2 × 197 = 404.
    const int xs[] { 10, 207, 404, 601, 798 };
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (page->cardBounds (k), juce::Rectangle<int> (xs[k], 40, 189, 470));
    // Insert slots sit on a 183 px pitch from x 74, inset 3 px on each side, hence 177 px wide:
    // slot 1 starts at 74 + 183 + 3 = 260.
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ (in().insertButtons[(size_t) j].getBounds(), juce::Rectangle<int> (74 + j * 183 + 3, 524, 177, 28));

    // Section 0: route at the bottom of the inner area, pan top right, the
    // fader to its left about 30 px wide.
    const auto& s0 = in().sections[0];
    // Card 0 spans x 10..199 and y 40..510; its inner area is 10 px inside that, x 20..189 ending
    // at y 500, with the route combo sitting on that bottom edge.
    EXPECT_EQ (s0.route.getBounds(), juce::Rectangle<int> (20, 500 - 26, 169, 26));
    EXPECT_EQ (s0.pan.getBounds(), juce::Rectangle<int> (20 + 169 - 60, 76, 60, 56));
    EXPECT_EQ (s0.fader.getWidth(), 31);
    EXPECT_EQ (s0.fader.getY(), 78);
    EXPECT_EQ (in().masterFader.getY(), 84);
}

TEST_F (MixPageTest, EverySectionControlWritesItsField)
{
    struct Case
    {
        int section;
        // Pointers to members let one table row name both the slider in SectionControls and the
        // MixSection float it must set.
        juce::Slider MixPage::SectionControls::*control;
        double value;
        float bk::MixSection::*field;
    };
    using S = MixPage::SectionControls;
    const Case cases[] {
        { 2, &S::drive, 1.0, &bk::MixSection::drive }, { 2, &S::pan, -1.0, &bk::MixSection::pan },
        { 0, &S::fader, -12.5, &bk::MixSection::gain }, { 1, &S::low, 6.0, &bk::MixSection::eqLow },
        { 3, &S::high, -4.0, &bk::MixSection::eqHigh }, { 3, &S::space, 0.35, &bk::MixSection::space },
    };
    for (const auto& c : cases)
    {
        (in().sections[(size_t) c.section].*c.control).setValue (c.value, juce::sendNotificationSync);
        // The record is read right after a synchronous notification, so the write has to happen
        // inside the slider's own callback.
        EXPECT_FLOAT_EQ (proc.readSection (c.section).*c.field, (float) c.value);
    }

    struct RouteCase
    {
        int section, id, route;
        const char* text;
    };
    // Combo ids are the route plus one, as id 10 gives route 9; each row also pins the label shown
    // at that id.
    const RouteCase routes[] { { 0, 10, 9, "OUT 8" }, { 1, 2, 1, "ZEDAZIROV BUS" }, { 1, 1, 0, "MAIN OUT" }, { 3, 3, 2, "OUT 1" } };
    for (const auto& r : routes)
    {
        auto& combo = in().sections[(size_t) r.section].route;
        // The label is checked before selecting, so a wrong id-to-route mapping shows up as a text
        // mismatch first.
        EXPECT_EQ (combo.getItemText (combo.indexOfItemId (r.id)), r.text);
        combo.setSelectedId (r.id, juce::sendNotificationSync);
        EXPECT_EQ (proc.readSection (r.section).route, r.route);
    }

    in().masterFader.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc.readIdea().master, -6.0f);
}

TEST_F (MixPageTest, MuteAndSoloToggleTheirSection)
{
    auto& s = in().sections[1];
    // Unlike the slider edits, each click's effect is polled for with pumpUntil rather than read
    // at once.
    s.mute.triggerClick();
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return proc.readSection (1).mute; }, 2000));
    s.solo.triggerClick();
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return proc.readSection (1).solo; }, 2000));
    EXPECT_TRUE (proc.readSection (1).mute) << "M and S can both be on";
    s.mute.triggerClick();
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return ! proc.readSection (1).mute; }, 2000));
    EXPECT_TRUE (proc.readSection (1).solo);
    // The neighbouring sections stay unmuted, so the clicks touched only section 1.
    EXPECT_FALSE (proc.readSection (0).mute || proc.readSection (2).mute);
}

TEST_F (MixPageTest, ShowingThePageNeverWritesTheRecords)
{
    // These values go into the live record behind the page's back; refresh then pulls them into
    // the controls.
    live (proc).idea.sections[2].gain = 20.0f;
    live (proc).idea.sections[2].route = 7;
    live (proc).idea.sections[2].drive = 3.0f;
    page->refresh();
    // The fader shows 12, where its travel stops, for a stored 20; the reads below prove the
    // clamped value is never written back.
    EXPECT_DOUBLE_EQ (in().sections[2].fader.getValue(), 12.0);
    // Route 7 shows as id 8, the route plus one.
    EXPECT_EQ (in().sections[2].route.getSelectedId(), 8);
    EXPECT_FLOAT_EQ (proc.readSection (2).gain, 20.0f);
    EXPECT_FLOAT_EQ (proc.readSection (2).drive, 3.0f);
}

// The audio thread picks a section's output from its route: a new route is
// handed over whole at the start of a block, never written into the record
// a block may be playing.
TEST_F (MixPageTest, ARouteReachesTheAudioThreadAtTheNextBlock)
{
    // A host that renders (however slowly this machine runs the test).
    proc.prepareToPlay (44100.0, 256);
    bk::test::internals (proc).countAsStoppedAfter (std::chrono::minutes (10));
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer none;
    // A first block sets up playing, so the second block is the one that must pick up the new
    // route.
    proc.processBlock (buffer, none);

    auto& combo = in().sections[2].route;
    // Id 6 selects route 5.
    combo.setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (proc.readSection (2).route, 5) << "the page sees its edit at once";
    EXPECT_EQ (live (proc).idea.sections[2].route, 0) << "the played record is untouched between blocks";

    // The pending route is handed over whole at the start of this block.
    proc.processBlock (buffer, none);
    EXPECT_EQ (live (proc).idea.sections[2].route, 5);
    proc.releaseResources();
}

TEST_F (MixPageTest, ReadoutsGlowAndLampFollowTheirThresholds)
{
    struct Text
    {
        float dB;
        const char* text;
    };
    // One decimal always; positive values carry a plus sign, zero carries none.
    for (const auto& t : { Text { 12.0f, "+12.0 dB" }, Text { -60.0f, "-60.0 dB" }, Text { 0.0f, "0.0 dB" },
                           Text { 3.0f, "+3.0 dB" }, Text { -6.0f, "-6.0 dB" } })
        EXPECT_EQ (MixPage::gainText (t.dB), t.text);

    struct Glow
    {
        float level;
        int alpha, radius;
    };
    // -1 gives the same 46 and 10 as 0, and 4 the same 161 and 18 as 1. At 0.25, alpha 103 sits
    // about half way up 46..161, while radius 12 sits a quarter of the way up 10..18.
    for (const auto& g : { Glow { 0.0f, 46, 10 }, Glow { -1.0f, 46, 10 }, Glow { 1.0f, 161, 18 }, Glow { 4.0f, 161, 18 },
                           Glow { 0.25f, 103, 12 } })
    {
        EXPECT_EQ ((int) MixPage::glowAlpha (g.level), g.alpha) << g.level;
        EXPECT_EQ (MixPage::glowRadius (g.level), g.radius) << g.level;
    }

    struct Lamp
    {
        float level;
        juce::Colour colour;
    };
    // 0.85 still shows the master card's colour kSectionColours[4]; 0.9 is amber and 0.98 red.
    for (const auto& l : { Lamp { 0.0f, bk::kSectionColours[4] }, Lamp { 0.85f, bk::kSectionColours[4] },
                           Lamp { 0.9f, bk::colours::amber }, Lamp { 0.98f, bk::colours::red } })
    {
        EXPECT_EQ (MixPage::lampColour (l.level), l.colour) << l.level;

        // And on screen, from the injected master level.
        live (proc).globalMix.masterPeak.store (l.level);
        const auto image = paintedPage();
        const auto centre = page->limitLampBounds().getCentre().roundToInt();
        EXPECT_TRUE (bk::test::near (image.getPixelAt (centre.x, centre.y), l.colour, 30)) << l.level;
    }
}

TEST_F (MixPageTest, ACardGlowsBrighterWhenItsSectionIsLoud)
{
    live (proc).globalMix.sectionPeaks[0].store (0.0f);
    // x 6 lies in the 10 px margin left of card 0, where only that card's glow can reach.
    const auto quiet = paintedPage().getPixelAt (6, 300);
    live (proc).globalMix.sectionPeaks[0].store (1.0f);
    const auto loud = paintedPage().getPixelAt (6, 300);
    // Both red and green must rise by more than 10 levels for the glow to count as brighter.
    EXPECT_GT (loud.getRed(), quiet.getRed() + 10);
    EXPECT_GT (loud.getGreen(), quiet.getGreen() + 10);
}

TEST_F (MixPageTest, LedMeterSegmentsLightUpToTheSquareRootOfTheLevel)
{
    const auto c = bk::kSectionColours[0];
    juce::Image image (juce::Image::ARGB, 12, 180, true);
    {
        juce::Graphics g (image);
        // Level 0.5 lights its square root: √0.5 ≈ 0.707 of 20 segments is 14.1, so 14 segments
        // are lit.
        page->paintLedMeter (g, { 0.0f, 0.0f, 12.0f, 180.0f }, 0.5f, c);
    }
    // 20 segments of 9 px, segment 1 at the bottom.
    const auto segment = [&] (int i) { return image.getPixelAt (6, 180 - 9 * i + 4); };
    // An unlit segment is the inset colour with its zone colour laid over at alpha 0x21, so dark
    // amber and dark red zones still differ.
    const auto unlit = [&] (juce::Colour colour) { return bk::colours::inset.overlaidWith (colour.withAlpha ((juce::uint8) 0x21)); };
    // Segments 1..13 take the card colour; segment 14 is already in the amber zone, so the lit run
    // ends amber.
    for (int i = 1; i <= 13; ++i)
        EXPECT_TRUE (bk::test::near (segment (i), c)) << i;
    EXPECT_TRUE (bk::test::near (segment (14), bk::colours::amber));
    // 15..17 are dark amber and 18..20 dark red, since the zones stay fixed whatever the level.
    for (int i = 15; i <= 17; ++i)
        EXPECT_TRUE (bk::test::near (segment (i), unlit (bk::colours::amber))) << i;
    for (int i = 18; i <= 20; ++i)
        EXPECT_TRUE (bk::test::near (segment (i), unlit (bk::colours::red))) << i;

    // A short meter keeps six segments.
    juce::Image small (juce::Image::ARGB, 12, 50, true);
    {
        juce::Graphics g (small);
        // At 50 px, 50 / 9 gives 5 segments, which the minimum raises to 6; level 1 lights them
        // all.
        page->paintLedMeter (g, { 0.0f, 0.0f, 12.0f, 50.0f }, 1.0f, c);
    }
    int runs = 0;
    bool inSegment = false;
    for (int y = 0; y < 50; ++y)
    {
        // Counting rising edges of lit pixels from top to bottom counts the segments, because the
        // gaps between them show the inset colour.
        const bool lit = ! bk::test::near (small.getPixelAt (6, y), bk::colours::inset, 20);
        runs += lit && ! inSegment ? 1 : 0;
        inSegment = lit;
    }
    EXPECT_EQ (runs, 6);
}

TEST_F (MixPageTest, SilenceLeavesEveryMeterUnlit)
{
    for (auto& p : live (proc).globalMix.sectionPeaks)
        p.store (0.0f);
    // A negative master peak must draw as silence, just as the zero section peaks do.
    live (proc).globalMix.masterPeak.store (-2.0f);
    const auto image = paintedPage();
    const auto m = page->masterMeterBounds();
    const auto bottomSegment = image.getPixelAt ((int) m.getCentreX(), (int) m.getBottom() - 4);
    // The master meter's bottom segment stays dark: inset with the master colour at alpha 0x21
    // over it.
    EXPECT_TRUE (bk::test::near (bottomSegment, bk::colours::inset.overlaidWith (bk::kSectionColours[4].withAlpha ((juce::uint8) 0x21))));
}

TEST_F (MixPageTest, WritesAPictureOfItself)
{
    const float levels[] { 0.2f, 0.5f, 0.05f, 0.8f };
    for (int s = 0; s < 4; ++s)
        live (proc).globalMix.sectionPeaks[(size_t) s].store (levels[s]);
    live (proc).globalMix.masterPeak.store (0.9f);
    live (proc).idea.sections[1].gain = 3.0f;
    live (proc).idea.sections[2].mute = true;
    live (proc).idea.sections[3].route = 1;
    page->refresh();
    // writePng returns the image it writes, which the probes below read.
    const auto image = bk::test::writePng (*page, "mix-page.png");

    // What was set shows: the master meter lit from its bottom segment, the
    // limit lamp amber at 0.9, the muted and routed sections' controls.
    const auto m = page->masterMeterBounds();
    // The master at 0.9 lights at least its bottom segment in the master card's colour.
    EXPECT_TRUE (bk::test::near (image.getPixelAt ((int) m.getCentreX(), (int) m.getBottom() - 4), bk::kSectionColours[4]));
    const auto lamp = page->limitLampBounds().getCentre().roundToInt();
    EXPECT_TRUE (bk::test::near (image.getPixelAt (lamp.x, lamp.y), bk::colours::amber, 30));
    EXPECT_TRUE (in().sections[2].mute.getToggleState());
    EXPECT_FALSE (in().sections[1].mute.getToggleState());
    // Route 1 is id 2, which is item index 1.
    EXPECT_EQ (in().sections[3].route.getSelectedItemIndex(), 1);
    EXPECT_EQ (in().sections[1].fader.getValue(), 3.0);
}
} // namespace


// Seeds kept with one whole paint. Then, for each step, it repaints only inside the card halos
// over the previous picture, as a partial repaint would, and compares the result with a full
// direct paint.
TEST_F (MixPageTest, KeptCardsLookAsTheCardsDrawnDirectly)
{
    // Two sizes, each card's glow moving through levels (the master's lamp
    // amber and red on the way): the page painted from kept cards and the
    // kept layers of the gaps between them, within the glows' repaint areas,
    // is the page drawn layer by layer within a small tolerance.
    struct Step
    {
        float sections[4], master;
    };
    // The first step is all zero; masters 0.9 and 0.99 take the lamp through amber and red.
    const Step steps[] { { { 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f },     { { 0.7f, 0.1f, 0.0f, 0.3f }, 0.7f },
                         { { 0.2f, 0.5f, 0.05f, 0.8f }, 0.9f },    { { 1.0f, 0.33f, 0.0f, 0.48f }, 0.99f },
                         { { 0.05f, 0.9f, 0.6f, 0.0f }, 0.2f } };
    for (const auto size : { juce::Point<int> (907, 648), juce::Point<int> (1290, 940) })
    {
        page->setSize (size.x, size.y);
        // The page drawn whole first, as when it is shown.
        juce::Image kept (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (kept);
            page->paint (g);
        }
        int keptCards = 0;
        for (const auto& step : steps)
        {
            for (int s = 0; s < 4; ++s)
                live (proc).globalMix.sectionPeaks[(size_t) s].store (step.sections[s]);
            live (proc).globalMix.masterPeak.store (step.master);
            // With every glow flagged as moving, paint takes the per-card kept path rather than
            // one whole kept drawing.
            in().glowMoving = { true, true, true, true, true };

            // Each card's halo, as a moving glow repaints it, over the last
            // picture, in two frames (a frame keeps one card's or gap's drawing).
            in().useKeptCards = true;
            for (int frame = 0; frame < 2; ++frame)
            {
                juce::Graphics g (kept);
                juce::RectangleList<int> halos;
                for (int k = 0; k <= MixPage::numSections; ++k)
                    halos.add (page->cardBounds (k).expanded (MixPage::glowRadius (1.0f) + 2));
                g.reduceClipRegion (halos);
                // Cleared as the page's buffer is, then a colour left set in
                // the context: a blit must not take it.
                g.getInternalContext().setFill (juce::Colours::transparentBlack);
                g.getInternalContext().fillRect (page->getLocalBounds(), true);
                // If a blit drew with this white, the kept picture would come out tinted and
                // differ from the direct one.
                g.setColour (juce::Colours::white.withAlpha (0.2f));
                page->paint (g);
            }
            // Counted after both frames; only the last step's count reaches the check after the
            // loop.
            keptCards = 0;
            for (const auto& k : bk::test::internals (*page).keptCards())
                keptCards += k ? 1 : 0;

            // The direct picture is made with kept drawings off; they are turned back on before
            // the next step.
            in().useKeptCards = false;
            juce::Image direct (juce::Image::ARGB, size.x, size.y, true);
            {
                juce::Graphics g (direct);
                page->paint (g);
            }
            in().useKeptCards = true;

            int worst = 0;
            double sum = 0.0;
            const juce::Image::BitmapData a (direct, juce::Image::BitmapData::readOnly), b (kept, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const auto* p = a.getPixelPointer (x, y);
                    const auto* q = b.getPixelPointer (x, y);
                    for (int c = 0; c < 4; ++c)
                    {
                        worst = std::max (worst, std::abs ((int) p[c] - (int) q[c]));
                        sum += std::abs ((int) p[c] - (int) q[c]);
                    }
                }
            // Mean absolute difference per channel: the sum over 4 × width × height values.
            const double mean = sum / (4.0 * size.x * size.y);
            std::printf ("kept cards at %s, master %.2f: max %d, mean %.4f\n", size.toString().toRawUTF8(), step.master, worst, mean);
            // At most 3 levels on any channel, and under 0.4 on average.
            EXPECT_LE (worst, 3) << size.toString() << " " << step.master;
            EXPECT_LT (mean, 0.4) << size.toString() << " " << step.master;
        }
        EXPECT_EQ (keptCards, MixPage::numSections + 1) << "every card drew from its kept drawing";
        EXPECT_EQ (bk::test::internals (*page).keptGaps(), MixPage::numSections) << "and every gap between two cards";
    }
}

TEST_F (MixPageTest, APaintAfterLevelsAndReadoutsChangeLooksAsTheDirectDrawing)
{
    // No glow moving, so the page is blitted from its whole kept drawing:
    // after each change of levels or of a gain read-out, a whole paint is
    // the page drawn layer by layer, with nothing left from before.
    struct Step
    {
        float section2, master;
        int faderOf; // the section whose fader moves, or -1
        double gain;
    };
    // The steps move section 2's peak, take the master into red at 0.95, and move the faders of
    // sections 2, 0 and 3, so read-out text changes between paints.
    const Step steps[] { { 0.0f, 0.0f, -1, 0.0 }, { 0.6f, 0.0f, -1, 0.0 }, { 0.6f, 0.95f, 2, -6.0 },
                         { 0.1f, 0.4f, 0, 4.5 },  { 0.0f, 0.0f, 3, -12.0 } };
    page->setSize (1024, 700);
    for (const auto& step : steps)
    {
        live (proc).globalMix.sectionPeaks[2].store (step.section2);
        live (proc).globalMix.masterPeak.store (step.master);
        if (step.faderOf >= 0)
            in().sections[(size_t) step.faderOf].fader.setValue (step.gain, juce::sendNotificationSync);
        // With no glow moving, the whole-page kept drawing is used; it has to reflect each change,
        // or the comparison picks up the old levels and read-outs.
        in().glowMoving = {};
        juce::Image kept (juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
        {
            juce::Graphics g (kept);
            page->paint (g);
        }
        in().useKeptCards = false;
        juce::Image direct (juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
        {
            juce::Graphics g (direct);
            page->paint (g);
        }
        in().useKeptCards = true;
        int worst = 0;
        const juce::Image::BitmapData a (direct, juce::Image::BitmapData::readOnly), b (kept, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < page->getHeight(); ++y)
            for (int x = 0; x < page->getWidth(); ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max (worst, std::abs ((int) a.getPixelPointer (x, y)[c] - (int) b.getPixelPointer (x, y)[c]));
        EXPECT_LE (worst, 3) << "section 3 at " << step.section2 << ", master at " << step.master;
    }
    live (proc).globalMix.masterPeak.store (0.0f);
    live (proc).globalMix.sectionPeaks[2].store (0.0f);
}

TEST_F (MixPageTest, KeptMeterPicturesLookAsTheMetersDrawnDirectly)
{
    // Every meter at levels that walk through each count of lit segments,
    // at the smallest and a large size: the meters blitted from their kept
    // lit and dark pictures are the segments filled one by one, within three
    // levels of a channel where antialiased edges blend in another order.
    for (const auto size : { juce::Point<int> (907, 648), juce::Point<int> (1290, 940) })
    {
        page->setSize (size.x, size.y);
        juce::RectangleList<int> boxes;
        for (int k = 0; k <= MixPage::numSections; ++k)
        {
            const auto meter = page->meterBounds (k);
            // Each meter's box is widened by 2 px for antialiased edges; only these boxes are
            // painted and compared.
            boxes.add (meter.getSmallestIntegerContainer().expanded (2));
            // Segments tall enough for the kept pictures (thinner ones are
            // drawn directly).
            const int n = std::max (6, (int) (meter.getHeight() / 9.0f));
            ASSERT_GE (meter.getHeight() / (float) n, 3.0f) << size.toString() << " card " << k;
        }
        const auto paintMeters = [&] (bool keptPictures)
        {
            juce::Image image (juce::Image::ARGB, size.x, size.y, true);
            // The switch is set back to true after each paint, so the next paint starts from the
            // default.
            in().useKeptCards = keptPictures;
            {
                juce::Graphics g (image);
                g.reduceClipRegion (boxes);
                page->paint (g);
            }
            in().useKeptCards = true;
            return image;
        };

        int worst = 0;
        juce::Image emptyMeters, fullMeters;
        for (int step = 0; step <= 50; ++step)
        {
            // Each card a little apart, so neighbouring counts all show.
            for (int s = 0; s < 4; ++s)
                live (proc).globalMix.sectionPeaks[(size_t) s].store (std::min (1.0f, (float) step / 50.0f + 0.004f * (float) s));
            live (proc).globalMix.masterPeak.store ((float) step / 50.0f);
            const auto kept = paintMeters (true);
            const auto direct = paintMeters (false);
            const juce::Image::BitmapData a (direct, juce::Image::BitmapData::readOnly), b (kept, juce::Image::BitmapData::readOnly);
            for (const auto& box : boxes)
                for (int y = box.getY(); y < box.getBottom(); ++y)
                    for (int x = box.getX(); x < box.getRight(); ++x)
                    {
                        const auto* p = a.getPixelPointer (x, y);
                        const auto* q = b.getPixelPointer (x, y);
                        for (int c = 0; c < 4; ++c)
                            worst = std::max (worst, std::abs ((int) p[c] - (int) q[c]));
                    }
            // The first and last kept images are saved for the lit and dark check below.
            if (step == 0)
                emptyMeters = kept;
            if (step == 50)
                fullMeters = kept;
        }
        std::printf ("kept meters at %s: max %d\n", size.toString().toRawUTF8(), worst);
        EXPECT_LE (worst, 3) << size.toString();

        // The lit picture shows: the master's lowest segment is its colour
        // when full, its dim tint when empty.
        const auto master = page->meterBounds (MixPage::numSections);
        const auto probe = juce::Point<float> (master.getCentreX(), master.getBottom() - 4.0f).toInt();
        const auto full = fullMeters.getPixelAt (probe.x, probe.y), empty = emptyMeters.getPixelAt (probe.x, probe.y);
        // A brightness gap over 0.15 shows the full meter's bottom segment is drawn lit rather
        // than left dark.
        EXPECT_GT (std::abs (full.getBrightness() - empty.getBrightness()), 0.15f) << size.toString();
    }
    live (proc).globalMix.masterPeak.store (0.0f);
    for (auto& p : live (proc).globalMix.sectionPeaks)
        p.store (0.0f);
}

