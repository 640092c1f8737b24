// Installed LV2 plug-ins whose windows draw text through pango (Debian's x42
// plug-ins) added to an insert slot, their window opened as the mix page
// opens it, closed, the slot cleared and the plug-in added again, round after
// round in one process with audio running between the steps. Pango
// registers its types with GLib, which stays loaded and never forgets them:
// a window library unloaded with its slot takes pango with it, and the next
// opening then hangs or crashes with GLib saying it "cannot register existing
// type". The rounds run in a fresh process of their own, started by the test
// below, since any earlier test that opened the same window in this process
// would leave its libraries loaded.
#include "support/OwnProcess.h"

#include "engine/InsertRack.h"
#include "pages/HostedPluginWindow.h"
#include "pages/PagesTestSupport.h"
#include "support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace
{
struct Case
{
    const char* uri;
    const char* library; // the plug-in's own library
    const char* ui;      // its window's library, linked with pango
};

const Case cases[] = {
    { "http://gareus.org/oss/lv2/fil4#stereo", "/usr/lib/lv2/fil4.lv2/fil4.so", "/usr/lib/lv2/fil4.lv2/fil4UI_gl.so" },
    { "http://gareus.org/oss/lv2/darc#stereo", "/usr/lib/lv2/darc.lv2/darc.so", "/usr/lib/lv2/darc.lv2/darcUI_gl.so" },
};

constexpr int rounds = 5;

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return juce::String (info.param.uri).fromLastOccurrenceOf ("/", false, false).replaceCharacter ('#', '_').toStdString();
}

class PluginRoundsTest : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        const auto& c = GetParam();
        if (! juce::File (c.library).existsAsFile() || ! juce::File (c.ui).existsAsFile())
            GTEST_SKIP() << c.uri << " is not installed (Debian's x42-plugins)";
    }
};

// The rounds themselves, run only in the process the test below starts.
TEST_P (PluginRoundsTest, DISABLED_InThisProcess)
{
    bk::test::provideWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    juce::CriticalSection renderLock;

    // A list that knows the plug-in, as a scan would write it.
    {
        bk::InsertRack scanner (renderLock);
        juce::OwnedArray<juce::PluginDescription> found;
        scanner.getFormats().getFormat (0)->findAllTypesForFile (found, GetParam().uri);
        ASSERT_EQ (found.size(), 1);
        juce::KnownPluginList list;
        list.addType (*found[0]);
        ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (list.createXml()->toString()));
    }

    auto rack = std::make_unique<bk::InsertRack> (renderLock);
    rack->waitForKnownList();
    rack->prepare (48000.0, 256);
    const auto type = rack->knownPlugins.getTypes()[0];

    // Blocks of a sine through the rack while the message loop runs: at
    // least `blocks` of them and for at least `ms`.
    juce::AudioBuffer<float> buffer (2, 256);
    int done = 0;
    const auto play = [&] (int blocks, double ms)
    {
        const int until = done + blocks;
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        const bool ran = bk::test::pumpUntil ([&]
                             {
                                 for (int ch = 0; ch < 2; ++ch)
                                     for (int i = 0; i < buffer.getNumSamples(); ++i)
                                         buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (done * 256 + i)));
                                 {
                                     const juce::ScopedLock sl (renderLock);
                                     rack->process (buffer);
                                 }
                                 ++done;
                                 return done >= until && juce::Time::getMillisecondCounterHiRes() >= end;
                             },
                             120000);
        EXPECT_TRUE (ran) << done << " blocks";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    };

    for (int round = 1; round <= rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        juce::String error;
        ASSERT_TRUE (rack->setSlot (0, type, error)) << error;
        play (4, 0.0);

        auto window = std::make_unique<HostedPluginWindow> (rack->getInstance (0));
        EXPECT_TRUE (window->getProblem().isEmpty()) << window->getProblem();
        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getEditor()), nullptr)
            << "its own window, not the generic one";
        play (10, 400.0);

        window.reset(); // closed, as its close button has the mix page delete it
        play (4, 0.0);
        rack->clearSlot (0);
        EXPECT_TRUE (bk::test::drainMessages());
        play (4, 0.0);
    }

    rack.reset();
    EXPECT_TRUE (bk::test::drainMessages());
}

// Starts the rounds in a process of the test program's own, its output and
// errors in a file, and waits for it with a bound: it must end by itself,
// pass, and its errors must hold no word from GLib.
TEST_P (PluginRoundsTest, AddedOpenedClosedAndRemovedAgainInOneProcess)
{
    const auto name = std::string (::testing::UnitTest::GetInstance()->current_test_suite()->name())
                      + ".DISABLED_InThisProcess/" + caseName ({ GetParam(), 0 });
    // Five rounds take seconds; a window that hangs never ends.
    const auto run = bk::test::runInOwnProcess (name, {}, std::chrono::minutes (3));
    EXPECT_TRUE (run.ended) << "the rounds hung:\n" << run.output;
    EXPECT_TRUE (run.passed) << "the rounds failed or crashed:\n" << run.output;
    EXPECT_FALSE (run.output.contains ("GLib")) << run.output;
}

INSTANTIATE_TEST_SUITE_P (Installed, PluginRoundsTest, ::testing::ValuesIn (cases), caseName);
} // namespace
