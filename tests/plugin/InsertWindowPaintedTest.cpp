// An insert window larger than its plug-in's view: the tests' own plug-in
// (lv2-fixture) draws a view of 200 x 80 that keeps its size, less than an
// insert window's least size. Every pixel of the window is painted: the
// plug-in's view where its editor is, the window's own background all
// around it; nothing is left as the X server had it. The pixels are read
// from the X server, kept apart from whatever other tests' windows cover
// the window on the shared display.
#include "pages/MixPage.h"
#include "pages/PageInternals.h"
#include "pages/PagesTestSupport.h"
#include "look/Colours.h"
#include "plugin/KeptValueFixture.h"
#include "plugin/TestXClient.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using bk::test::live;

namespace
{
using InsertWindowPainted = bk::test::KeptValueWindowTest<>;

// The window's pixels: how many are not what they should be (the view's
// colour inside `view`, the window's background elsewhere).
struct Painted
{
    int wrongInView = 0, wrongAround = 0;
    juce::Image picture;
};

Painted lookAt (const bk::test::TestXClient::Pixels& p, juce::Rectangle<int> view, std::uint32_t viewColour)
{
    Painted out;
    out.picture = juce::Image (juce::Image::RGB, juce::jmax (1, p.width), juce::jmax (1, p.height), true);
    const auto background = bk::colours::card.getARGB() & 0xffffffu;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const auto rgb = p.at (x, y);
            out.picture.setPixelAt (x, y, juce::Colour (0xff000000u | rgb));
            if (view.contains (x, y))
                out.wrongInView += rgb != viewColour ? 1 : 0;
            else
                out.wrongAround += rgb != background ? 1 : 0;
        }
    return out;
}

TEST_F (InsertWindowPainted, AViewSmallerThanTheWindowHasTheWindowsBackgroundAllAroundIt)
{
    BrakkonAudioProcessor proc;
    auto& rack = live (proc).inserts;
    rack.waitForKnownList();
    proc.prepareToPlay (48000.0, 256);
    juce::String error;
    ASSERT_TRUE (rack.setSlot (0, keptValue, error)) << error;

    MixPage page (proc);
    auto& windows = bk::test::internals (page).insertWindows;
    page.openInsertEditor (0);
    ASSERT_NE (windows[0], nullptr);
    auto& w = *windows[0];
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return window.calls().idles > 0; }, 20000))
        << "the plug-in's own window did not open, or the host did not drive it";

    const auto view = window.view();
    auto* editor = w.getEditor();
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor), nullptr) << "its own window";
    EXPECT_EQ (editor->getWidth(), view.width) << "the view keeps its size";
    EXPECT_EQ (editor->getHeight(), view.height);
    EXPECT_FALSE (w.editorFills());
    EXPECT_FALSE (w.isResizable()) << "a view that keeps its size is not resized by hand";
    ASSERT_NE (w.getPeer(), nullptr);
    const auto handle = (unsigned long) (juce::pointer_sized_uint) w.getPeer()->getNativeHandle();
    if (! x.keepContents (handle))
        GTEST_SKIP() << "the X server has no Composite extension: the window's pixels cannot be read apart";

    const auto scale = w.getPeer()->getPlatformScaleFactor();
    const auto inWindow = (w.getLocalArea (editor, editor->getLocalBounds()).toDouble() * scale).toNearestInt();
    Painted painted;
    bk::test::TestXClient::Pixels pixels;
    const bool whole = bk::test::pumpUntil (
        [&]
        {
            pixels = x.pixels (handle);
            painted = lookAt (pixels, inWindow, (std::uint32_t) view.colour);
            return pixels.width > 0 && painted.wrongInView == 0 && painted.wrongAround == 0;
        },
        20000);
    EXPECT_TRUE (whole) << painted.wrongAround << " pixels around the view are not the window's background, "
                        << painted.wrongInView << " in it not the view's, in a window of " << pixels.width << " x "
                        << pixels.height << " with the view at " << inWindow.toString();
    EXPECT_GE (pixels.width, juce::roundToInt (HostedPluginWindow::minWidth * scale));
    EXPECT_GE (pixels.height, juce::roundToInt (HostedPluginWindow::minHeight * scale));

    // A picture of the window for a person to look at.
    const auto png = juce::File (BK_BINARY_DIR).getChildFile ("insert-window-small-view.png");
    png.deleteFile();
    juce::FileOutputStream out (png);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (painted.picture, out));

    page.closeInsertWindow (0);
}
} // namespace
