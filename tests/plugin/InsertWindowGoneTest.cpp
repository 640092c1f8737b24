// An insert's window that goes in any way but its own close button: its X
// window destroyed from outside (a tool such as xdotool's windowclose, a
// compositor that crashed), the plug-in's own window in it destroyed, or the
// plug-in's window saying it has closed. The editor goes with the window and
// the host stops driving the plug-in's window before letting it go; nothing
// crashes (the address sanitizer watches, and Xlib's own handler would end
// the test on an X error left unhandled); the mix page's line of open
// windows is taken back; the slot and what the plug-in holds stay, and its
// window opens again. The plug-in is the tests' own (lv2-fixture): its
// window counts the host's calls.
#include "pages/MixPage.h"
#include "pages/PageInternals.h"
#include "pages/PagesTestSupport.h"
#include "plugin/KeptValueFixture.h"
#include "plugin/TestXClient.h"
#include "support/CaseNames.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"
#include "support/StereoStubInstance.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using bk::test::live;

namespace
{
enum class Gone
{
    itsXWindowDestroyed,   // the plug-in window's own X window, from outside
    pluginWindowDestroyed, // the plug-in's window embedded in it
    pluginWindowClosed     // the plug-in's window says so at an idle call
};

struct Case
{
    const char* name;
    Gone gone;
};

const Case cases[] = {
    { "ItsXWindowDestroyed", Gone::itsXWindowDestroyed },
    { "ThePlugInsWindowDestroyed", Gone::pluginWindowDestroyed },
    { "ThePlugInsWindowClosed", Gone::pluginWindowClosed },
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

using InsertWindowGone = bk::test::KeptValueWindowTest<::testing::TestWithParam<Case>>;

TEST_P (InsertWindowGone, TheEditorGoesTheLineIsTakenBackAndTheSlotStays)
{
    const auto& c = GetParam();
    BrakkonAudioProcessor proc;
    auto& rack = live (proc).inserts;
    rack.waitForKnownList();
    proc.prepareToPlay (48000.0, 256);
    juce::String error;
    ASSERT_TRUE (rack.setSlot (0, keptValue, error)) << error;
    auto* level = rack.getInstance (0)->getParameters()[0];
    level->setValueNotifyingHost (0.8f);
    bk::test::renderBlocks (proc, 4);

    MixPage page (proc);
    auto& windows = bk::test::internals (page).insertWindows;
    page.openInsertEditor (0);
    ASSERT_NE (windows[0], nullptr);
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return window.shown() == 0.8f && window.calls().idles > 0; }, 20000))
        << "the plug-in's own window did not open, or the host did not drive it";
    EXPECT_EQ (page.openWindowsLine(), "Kept Value's window is open (INSERT 1)");
    const auto before = window.calls();

    switch (c.gone)
    {
        case Gone::itsXWindowDestroyed:
            x.destroy ((unsigned long) (juce::pointer_sized_uint) windows[0]->getPeer()->getNativeHandle());
            break;
        case Gone::pluginWindowDestroyed:
            ASSERT_NE (window.window(), 0u);
            x.destroy (window.window());
            break;
        case Gone::pluginWindowClosed:
            window.closeAtNextIdle();
            break;
    }

    // Audio runs on meanwhile.
    EXPECT_TRUE (bk::test::pumpUntil (
        [&]
        {
            bk::test::renderBlocks (proc, 1);
            return windows[0] == nullptr;
        },
        20000))
        << "the window stayed";
    EXPECT_EQ (page.openWindowsLine(), "");
    auto after = window.calls();
    EXPECT_EQ (after.cleanups, before.cleanups + 1) << "the plug-in's window was let go";
    EXPECT_EQ (after.afterClosing, 0) << "called on after it said it had closed";
    EXPECT_EQ (after.afterCleanup, 0) << "called after it was let go";

    // Nothing calls it later either; the slot and its value stay.
    bk::test::renderBlocks (proc, 4);
    EXPECT_TRUE (bk::test::drainMessages());
    EXPECT_EQ (window.calls().afterCleanup, 0);
    ASSERT_NE (rack.getInstance (0), nullptr);
    EXPECT_EQ (rack.getInstance (0)->getPluginDescription().name, "Kept Value");
    EXPECT_FLOAT_EQ (rack.getInstance (0)->getParameters()[0]->getValue(), 0.8f);

    // Its window opens again and shows the value.
    page.openInsertEditor (0);
    ASSERT_NE (windows[0], nullptr);
    EXPECT_TRUE (bk::test::pumpUntil ([&] { return window.shown() == 0.8f; }, 20000)) << window.shown();
    page.closeInsertWindow (0);
    EXPECT_EQ (window.calls().cleanups, after.cleanups + 1);
}

INSTANTIATE_TEST_SUITE_P (Ways, InsertWindowGone, ::testing::ValuesIn (cases), bk::test::NamedByName());

// ---------------------------------------------------------------------------
// A plug-in without a window of its own: the window shows its controls (the
// generic editor) and goes when its X window is destroyed from outside.

// A stub without a window of its own, with one control.
struct NoWindowPlugin : bk::test::StereoStubInstance
{
    NoWindowPlugin() : StereoStubInstance ("No Window")
    {
        addHostedParameter (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "mix", 1 }, "Mix", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    }
};

TEST (InsertWindowGoneControls, TheControlsWindowGoesWhenItsXWindowIsDestroyed)
{
    bk::test::provideWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    bk::test::TestXClient x;
    if (! x.connected())
        GTEST_SKIP() << "no libX11 or no display";

    auto plugin = std::make_shared<NoWindowPlugin>();
    auto window = std::make_unique<HostedPluginWindow> (plugin);
    ASSERT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getEditor()), nullptr);
    int closes = 0;
    window->onClose = [&]
    {
        ++closes;
        window.reset();
    };
    ASSERT_TRUE (bk::test::drainMessages());

    const auto handle = (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle();
    x.destroy (handle);
    EXPECT_TRUE (bk::test::pumpUntil ([&] { return window == nullptr; }, 20000)) << "the window stayed";
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (plugin->getActiveEditor(), nullptr) << "its editor went with it";
    EXPECT_EQ (plugin.use_count(), 1) << "the window let the plug-in go";
    EXPECT_TRUE (bk::test::drainMessages());
}
} // namespace
