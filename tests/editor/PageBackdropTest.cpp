// A page over the page area is drawn as one picture of itself over the
// window's background, glow and dot grid: the window must look exactly as
// when the backdrop and the page are drawn as layers, after whole paints and
// after the partial paints a page change or a glow step asks for.
#include "EditorTestSupport.h"
#include "look/BackdropCompose.h"
#include "look/KeptComponentImage.h"
#include "pages/PageInternals.h"
#include "support/DirtyAreas.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using bk::test::EditorFixture;
using bk::test::live;

namespace
{
// The renderer's arithmetic the one-pass rows reproduce: a white coverage
// mask filled with a colour and blitted at the colour's opacity over an
// opaque pixel, and a premultiplied pixel blended over an opaque one.
int coveredOver (int base, int channel, int mask, juce::Colour c)
{
    const int opacity = c.getAlpha() + 1;
    const int alpha = (mask * opacity) >> 8;
    const int premultiplied = (((channel * mask + 0x7f) >> 8) * opacity) >> 8;
    return premultiplied + ((base * (256 - alpha)) >> 8);
}

TEST (BackdropRows, ComposeAsTheRendererBlendsEachLayer)
{
    std::mt19937 random (7);
    const auto byte = [&random] { return (juce::uint8) (random() & 0xff); };
    const juce::Colour tints[][2] { { juce::Colour (0x57c0ff40), juce::Colours::transparentBlack },
                                    { juce::Colour (0xffff30a0), juce::Colour (0x24ffe080) },
                                    { juce::Colour (0x00000000), juce::Colour (0xffffffff) },
                                    { juce::Colour (0x1a20a0ff), juce::Colour (0x01102030) } };
    constexpr int width = 67;
    for (const auto& tint : tints)
    {
        const auto base = juce::Colour (byte(), byte(), byte());
        std::vector<juce::PixelARGB> glowImage (width), flareImage (width), page (width);
        for (int x = 0; x < width; ++x)
        {
            glowImage[(size_t) x] = juce::PixelARGB (x == 0 ? 255 : x == 1 ? 0 : byte(), 9, 9, 9);
            flareImage[(size_t) x] = juce::PixelARGB (x == 2 ? 255 : byte(), 9, 9, 9);
            // Premultiplied page pixels, clear and opaque among them.
            const auto a = x % 5 == 0 ? 0 : x % 5 == 1 ? 255 : byte();
            page[(size_t) x] = juce::Colour ((juce::uint8) byte(), byte(), byte(), (juce::uint8) a).getPixelARGB();
        }
        // The masks' coverage a byte a pixel: their alphas.
        const auto planeOf = [] (const std::vector<juce::PixelARGB>& pixels)
        {
            std::vector<std::uint8_t> plane;
            for (const auto& pixel : pixels)
                plane.push_back (pixel.getAlpha());
            return plane;
        };
        const auto glow = planeOf (glowImage), flare = planeOf (flareImage);
        const auto* p = reinterpret_cast<const std::uint8_t*> (page.data());
        const auto glowTint = bk::backdrop::tintOf (tint[0]), flareTint = bk::backdrop::tintOf (tint[1]);
        const auto baseOf = bk::backdrop::baseOf (base);

        std::vector<juce::PixelRGB> backdrop (width), over (width), composed (width);
        bk::backdrop::backdropRow (reinterpret_cast<std::uint8_t*> (backdrop.data()), glow.data(), flare.data(), width, baseOf, glowTint,
                                   flareTint);
        // Without a flare mask: the glow alone.
        std::vector<juce::PixelRGB> glowOnly (width);
        bk::backdrop::backdropRow (reinterpret_cast<std::uint8_t*> (glowOnly.data()), glow.data(), nullptr, width, baseOf, glowTint,
                                   flareTint);
        // Over a row in place and over another row.
        over = backdrop;
        bk::backdrop::overRow (reinterpret_cast<std::uint8_t*> (over.data()), p, width);
        bk::backdrop::overRow (reinterpret_cast<std::uint8_t*> (composed.data()), reinterpret_cast<const std::uint8_t*> (backdrop.data()), p,
                               width);
        for (int x = 0; x < width; ++x)
        {
            const int gm = glowImage[(size_t) x].getAlpha(), fm = flareImage[(size_t) x].getAlpha();
            ASSERT_EQ (glow[(size_t) x], gm);
            ASSERT_EQ (flare[(size_t) x], fm);
            const auto layered = [&] (int b, int gc, int fc) { return coveredOver (coveredOver (b, gc, gm, tint[0]), fc, fm, tint[1]); };
            juce::PixelRGB expected;
            expected.setARGB (255, (juce::uint8) layered (base.getRed(), tint[0].getRed(), tint[1].getRed()),
                              (juce::uint8) layered (base.getGreen(), tint[0].getGreen(), tint[1].getGreen()),
                              (juce::uint8) layered (base.getBlue(), tint[0].getBlue(), tint[1].getBlue()));
            const auto& got = backdrop[(size_t) x];
            ASSERT_EQ (got.getRed(), expected.getRed()) << x;
            ASSERT_EQ (got.getGreen(), expected.getGreen()) << x;
            ASSERT_EQ (got.getBlue(), expected.getBlue()) << x;
            const auto alone = [&] (int b, int gc) { return coveredOver (b, gc, gm, tint[0]); };
            ASSERT_EQ (glowOnly[(size_t) x].getRed(), alone (base.getRed(), tint[0].getRed())) << x;
            ASSERT_EQ (glowOnly[(size_t) x].getGreen(), alone (base.getGreen(), tint[0].getGreen())) << x;
            ASSERT_EQ (glowOnly[(size_t) x].getBlue(), alone (base.getBlue(), tint[0].getBlue())) << x;
            if (tint[1].getAlpha() == 0)
            {
                // A transparent flare leaves the glow as it is.
                ASSERT_EQ (got.getNativeARGB(), glowOnly[(size_t) x].getNativeARGB()) << x;
            }

            // The page over it as the renderer blends it.
            expected.blend (page[(size_t) x]);
            for (const auto* row : { &over, &composed })
            {
                const auto& pixel = (*row)[(size_t) x];
                ASSERT_EQ (pixel.getRed(), expected.getRed()) << x;
                ASSERT_EQ (pixel.getGreen(), expected.getGreen()) << x;
                ASSERT_EQ (pixel.getBlue(), expected.getBlue()) << x;
            }
        }
    }
}

using bk::test::DirtyAreas;

struct Difference
{
    int max = 0;
    double mean = 0.0;
    juce::Point<int> at;
};

Difference differenceOf (const juce::Image& a, const juce::Image& b)
{
    Difference d;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
            const int diff = juce::jmax (std::abs (ca.getRed() - cb.getRed()), std::abs (ca.getGreen() - cb.getGreen()),
                                         std::abs (ca.getBlue() - cb.getBlue()), std::abs (ca.getAlpha() - cb.getAlpha()));
            sum += diff;
            if (diff > d.max)
            {
                d.max = diff;
                d.at = { x, y };
            }
        }
    d.mean = sum / ((double) a.getWidth() * a.getHeight());
    return d;
}

class PageBackdropTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        openEditor();
        editor->setVisible (true);
        dirty = new DirtyAreas (*editor);
        editor->setCachedComponentImage (dirty);
    }

    juce::Component& pageShown()
    {
        auto& e = *editor;
        auto in = bk::test::internals (e);
        juce::Component* const pages[] { &in.synthPanel(), &in.subPanel(), &in.mixPage(), &in.samplePanel() };
        return *pages[in.getPage() - 1];
    }

    // How the page is drawn: straight over the backdrop the window draws
    // under it, through a kept drawing blended over that backdrop, or as one
    // picture of itself over the backdrop.
    enum class Drawn
    {
        direct,
        keptOver,
        composed
    };
    void drawPageAs (Drawn how)
    {
        auto& page = pageShown();
        page.setOpaque (how == Drawn::composed);
        page.setCachedComponentImage (how == Drawn::direct     ? nullptr
                                      : how == Drawn::keptOver ? new bk::KeptComponentImage (page)
                                                               : new bk::KeptComponentImage (page, &ui().pageBackdrop()));
    }

    juce::Image paintWhole()
    {
        juce::Image screen (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (screen);
        editor->paintEntireComponent (g, true);
        dirty->areas.clear();
        return screen;
    }

    // Paints what the editor asked to repaint into screen, as the peer does.
    void paintAsked (juce::Image& screen)
    {
        ASSERT_FALSE (dirty->areas.isEmpty());
        juce::Graphics g (screen);
        g.reduceClipRegion (dirty->areas);
        editor->paintEntireComponent (g, true);
        dirty->areas.clear();
    }

    // The window drawn as layers now, compared with what was painted.
    Difference againstLayers (const juce::Image& painted, Drawn how = Drawn::direct)
    {
        drawPageAs (how);
        const auto layered = paintWhole();
        drawPageAs (Drawn::composed);
        return differenceOf (layered, painted);
    }

    DirtyAreas* dirty = nullptr;
};

// A control of the page whose change repaints a part of it.
juce::Slider* firstSliderIn (juce::Component& c)
{
    for (auto* child : c.getChildren())
    {
        if (auto* s = dynamic_cast<juce::Slider*> (child); s != nullptr && s->isVisible() && s->getRange().getLength() > 0.0)
            return s;
        if (auto* s = child->isVisible() ? firstSliderIn (*child) : nullptr)
            return s;
    }
    return nullptr;
}
} // namespace

TEST_F (PageBackdropTest, APageComposedOverTheBackdropLooksAsItsLayers)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    struct Light
    {
        const char* name;
        bool on;
        float pulse, hue;
    };
    const Light lights[] { { "light-on", true, 0.75f, 0.3f }, { "light-on-faint", true, 0.125f, 0.91f }, { "light-off", false, 0.0f, 0.75f } };
    const char* const names[] { "", "synth", "808", "mix", "sample" };
    for (const auto size : { juce::Point<int> (BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight),
                             juce::Point<int> (BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight) })
    {
        e.setSize (size.x, size.y);
        for (int page = 1; page < BrakkonAudioProcessorEditor::numPages; ++page)
            for (const auto& light : lights)
            {
                const auto what = juce::String (names[page]) + " " + light.name + " " + size.toString();
                proc.editIdea ([&light] (bk::IdeaState& i) { i.lightShow = light.on; });
                in.refreshIdeaView();
                in.setPage (page);
                in.pulse = light.pulse;
                in.hue = light.hue;
                ASSERT_TRUE (pageShown().isOpaque()) << what;
                ASSERT_NE (dynamic_cast<bk::KeptComponentImage*> (pageShown().getCachedComponentImage()), nullptr) << what;

                // Whole paints.
                auto screen = paintWhole();
                const auto whole = againstLayers (screen);
                // The page's kept drawing blended over the window's own
                // drawing of the backdrop is what the pixels must equal.
                const auto kept = againstLayers (screen, Drawn::keptOver);
                std::printf ("whole window, %s: against the kept drawing blended max %d, mean %.4f; against the page drawn "
                             "directly max %d (at %d, %d), mean %.4f\n",
                             what.toRawUTF8(), kept.max, kept.mean, whole.max, whole.at.x, whole.at.y, whole.mean);
                EXPECT_LE (whole.max, 3) << what;
                EXPECT_EQ (kept.max, 0) << what;

                // A change inside the page: only its area is drawn and
                // composed again.
                screen = paintWhole();
                auto* slider = firstSliderIn (pageShown());
                ASSERT_NE (slider, nullptr) << what;
                const auto composedBefore = in.pagePicture().composedPixels;
                const double was = slider->getValue();
                slider->setValue (slider->getMinimum() + 0.37 * slider->getRange().getLength(), juce::sendNotificationSync);
                if (slider->getValue() == was)
                    slider->setValue (was == slider->getMaximum() ? slider->getMinimum() : slider->getMaximum(), juce::sendNotificationSync);
                ASSERT_NE (slider->getValue(), was) << what;
                // What follows the change moves on the next tick.
                in.tick();
                const auto glowBox = in.glowArea().expanded (60).getIntersection (e.getLocalBounds());
                // A glow's step repaints its box less what lies opaque over it.
                bool glowStepped = ! glowBox.isEmpty();
                for (const auto& r : in.glowRepaintArea())
                    glowStepped = glowStepped && dirty->areas.containsRectangle (r);
                paintAsked (screen);
                const auto changed = againstLayers (screen);
                EXPECT_LE (changed.max, 3) << what << ", after a change inside the page, at " << changed.at.toString();
                if (! glowStepped)
                {
                    EXPECT_LT (in.pagePicture().composedPixels - composedBefore,
                               (juce::int64) pageShown().getWidth() * pageShown().getHeight() / 4)
                        << what << ": a change inside the page composes only its area";
                }

                // A step of the glow: the glow box is repainted and each of
                // the page's pixels composed once over the glow, straight
                // onto the screen (no frame or picture kept between).
                if (light.on)
                {
                    screen = paintWhole();
                    in.pulse = light.pulse + 0.25f;
                    in.hue = light.hue + 0.11f;
                    e.repaint (glowBox);
                    const auto before = in.pagePicture().composedPixels;
                    const int framesBefore = in.glowFrame.builds;
                    paintAsked (screen);
                    EXPECT_EQ (in.pagePicture().composedPixels - before, (juce::int64) pageShown().getWidth() * pageShown().getHeight())
                        << what;
                    EXPECT_EQ (in.glowFrame.builds - framesBefore, 0) << what;
                    const auto step = againstLayers (screen);
                    EXPECT_LE (step.max, 3) << what << ", after a glow step";
                }
            }
    }
    e.setSize (BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight);
    in.setPage (0);
}

TEST_F (PageBackdropTest, TheWindowDrawsEveryOneOfItsPixels)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    // Opaque: the host's window draws nothing under it.
    EXPECT_TRUE (e.isOpaque());
    const juce::Colour unpainted (0xffff00ff);
    for (const bool light : { true, false })
    {
        proc.editIdea ([light] (bk::IdeaState& i) { i.lightShow = light; });
        in.refreshIdeaView();
        for (int shown = 0; shown <= BrakkonAudioProcessorEditor::numPages; ++shown)
        {
            // 5: the crate's MIXER tab.
            in.setPage (shown == BrakkonAudioProcessorEditor::numPages ? 0 : shown);
            in.tabs.setCurrentTabIndex (shown == BrakkonAudioProcessorEditor::numPages ? 1 : 0);
            in.pulse = light ? 0.6f : 0.0f;
            juce::Image screen (juce::Image::ARGB, e.getWidth(), e.getHeight(), false);
            screen.clear (screen.getBounds(), unpainted);
            {
                juce::Graphics g (screen);
                e.paintEntireComponent (g, true);
            }
            int left = 0;
            juce::Rectangle<int> where;
            for (int y = 0; y < screen.getHeight(); ++y)
                for (int x = 0; x < screen.getWidth(); ++x)
                    if (screen.getPixelAt (x, y) == unpainted)
                    {
                        ++left;
                        where = where.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
                    }
            EXPECT_EQ (left, 0) << "page " << shown << (light ? ", light on" : ", light off") << ", within " << where.toString();
        }
    }
    in.tabs.setCurrentTabIndex (0);
    in.setPage (0);
}

TEST_F (PageBackdropTest, AGlowStepRepaintsOnlyTheGlowBoxAndTheIdleWindowNothing)
{
    auto& e = *editor;
    auto in = bk::test::internals (e);
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    in.refreshIdeaView();
    for (int page = 1; page < BrakkonAudioProcessorEditor::numPages; ++page)
    {
        in.setPage (page);
        auto screen = paintWhole();
        const auto glowBox = in.glowArea().expanded (60).getIntersection (e.getLocalBounds());

        // Sound: ticks until the glow steps.
        live (proc).globalMix.masterPeak = 0.5f;
        bool stepped = false;
        for (int i = 0; i < 30 && ! stepped; ++i)
        {
            in.lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) BrakkonAudioProcessorEditor::timerIntervalMs;
            in.tick();
            // A step asks for its box less what lies opaque over it.
            stepped = ! dirty->areas.isEmpty();
            for (const auto& r : in.glowRepaintArea())
                stepped = stepped && dirty->areas.containsRectangle (r);
            if (! dirty->areas.isEmpty())
                paintAsked (screen);
        }
        live (proc).globalMix.masterPeak = 0.0f;
        ASSERT_TRUE (stepped) << page;

        // The step asks for the glow box and nothing wider; the page shown
        // draws over it without asking for more.
        in.lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) BrakkonAudioProcessorEditor::timerIntervalMs;
        in.pulse = 1.0f;
        in.tick();
        juce::RectangleList<int> outside (dirty->areas);
        outside.subtract (glowBox);
        EXPECT_TRUE (outside.isEmpty()) << page;
        if (! dirty->areas.isEmpty())
            paintAsked (screen);

        // Once the beat has ended and the pulse rests, a still window asks
        // for nothing.
        in.lastSoundMs = 0;
        for (int i = 0; i < 90; ++i)
        {
            in.lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) BrakkonAudioProcessorEditor::timerIntervalMs;
            in.tick();
            dirty->areas.clear();
        }
        in.tick();
        EXPECT_TRUE (dirty->areas.isEmpty()) << page;
    }
    in.setPage (0);
}

TEST_F (PageBackdropTest, TheMixPagesMovingCardsLookAsTheirLayers)
{
    // A beat on the mix page: the cards' glows follow the levels, each
    // frame repaints the cards that moved, and the cards kept as pictures
    // are copied into the page's drawing.
    auto& e = *editor;
    auto in = bk::test::internals (e);
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    in.refreshIdeaView();
    in.setPage (3);
    auto screen = paintWhole();
    for (int frame = 0; frame < 24; ++frame)
    {
        const float level = 0.8f * std::exp (-(float) (frame % 6) / 2.0f);
        live (proc).globalMix.masterPeak = level;
        for (int s = 0; s < 4; ++s)
            live (proc).globalMix.sectionPeaks[(size_t) s] = s == frame % 4 ? level : 0.2f * level;
        in.lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) BrakkonAudioProcessorEditor::timerIntervalMs;
        in.tick();
        if (! dirty->areas.isEmpty())
            paintAsked (screen);
    }
    // A card's fall is drawn cardFallMs after its last step at the latest:
    // then the screen shows the levels as they are.
    for (int frame = 0; frame * BrakkonAudioProcessorEditor::timerIntervalMs <= (int) MixPage::cardFallMs; ++frame)
    {
        in.lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) BrakkonAudioProcessorEditor::timerIntervalMs;
        in.tick();
        if (! dirty->areas.isEmpty())
            paintAsked (screen);
    }
    int kept = 0;
    for (const bool card : bk::test::internals (in.mixPage()).keptCards())
        kept += card ? 1 : 0;
    EXPECT_GT (kept, 1) << "the moving cards are kept as pictures";
    EXPECT_GT (bk::test::internals (in.mixPage()).keptGaps(), 0) << "and the gaps between them";
    const auto d = againstLayers (screen);
    std::printf ("mix page after a beat: max %d (at %d, %d), mean %.4f\n", d.max, d.at.x, d.at.y, d.mean);
    EXPECT_LE (d.max, 3);
    live (proc).globalMix.masterPeak = 0.0f;
    for (auto& p : live (proc).globalMix.sectionPeaks)
        p = 0.0f;
    in.setPage (0);
}

TEST_F (PageBackdropTest, AScaledPaintDrawsTheBackdropUnderThePageAsLayers)
{
    // A scaled context (a display's scale) cannot take the composed picture:
    // the page draws what lies under it and its drawing over that.
    auto& e = *editor;
    auto in = bk::test::internals (e);
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = true; });
    in.refreshIdeaView();
    for (int page = 1; page < BrakkonAudioProcessorEditor::numPages; ++page)
    {
        in.setPage (page);
        in.pulse = 0.5f;
        const auto paintScaled = [&]
        {
            juce::Image screen (juce::Image::ARGB, 2 * e.getWidth(), 2 * e.getHeight(), true);
            juce::Graphics g (screen);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            e.paintEntireComponent (g, true);
            return screen;
        };
        const auto composed = paintScaled();
        drawPageAs (Drawn::keptOver);
        const auto layered = paintScaled();
        drawPageAs (Drawn::composed);
        const auto d = differenceOf (layered, composed);
        EXPECT_LE (d.max, 3) << page << " at " << d.at.toString();
    }
    in.setPage (0);
}
