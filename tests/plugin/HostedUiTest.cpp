// Installed LV2 plug-ins with OpenGL windows of their own (Debian's x42
// plug-ins), loaded into an insert slot and shown in the instrument's plug-in
// window while audio runs through them: their own window opens and runs, and
// closing and removing them leaves the process as it was.
#include "engine/InsertRack.h"
#include "pages/HostedPluginWindow.h"
#include "pages/PagesTestSupport.h"
#include "support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

#include <dlfcn.h>

namespace
{
struct Case
{
    const char* uri;
    const char* library; // the plug-in's own library
    const char* ui;      // its window's library
};

// Each URI has a fragment ("#stereo"): the part a window must be told to
// know which plug-in it shows.
const Case cases[] = {
    { "http://gareus.org/oss/lv2/fil4#stereo", "/usr/lib/lv2/fil4.lv2/fil4.so", "/usr/lib/lv2/fil4.lv2/fil4UI_gl.so" },
    { "http://gareus.org/oss/lv2/sisco#Mono", "/usr/lib/lv2/sisco.lv2/sisco.so", "/usr/lib/lv2/sisco.lv2/siscoUI_gl.so" },
    { "http://gareus.org/oss/lv2/tuna#one", "/usr/lib/lv2/tuna.lv2/tuna.so", "/usr/lib/lv2/tuna.lv2/tunaUI_gl.so" },
};

class HostedUiTest : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { bk::test::provideWindowManagerAtoms(); }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::CriticalSection renderLock;
};

TEST_P (HostedUiTest, ThePlugInsOwnWindowRunsWhileAudioRuns)
{
    const auto& c = GetParam();
    if (! juce::File (c.library).existsAsFile() || ! juce::File (c.ui).existsAsFile())
        GTEST_SKIP() << c.uri << " is not installed (Debian's x42-plugins)";
    // The libraries stay mapped after their instances go, so the leak checker
    // can still follow what their static data holds at exit.
    for (const auto* so : { c.library, c.ui })
        dlopen (so, RTLD_NOW | RTLD_NODELETE);

    // A list that knows the plug-in, as a scan would write it.
    {
        bk::InsertRack scanner (renderLock);
        juce::OwnedArray<juce::PluginDescription> found;
        scanner.getFormats().getFormat (0)->findAllTypesForFile (found, c.uri);
        ASSERT_EQ (found.size(), 1);
        juce::KnownPluginList list;
        list.addType (*found[0]);
        ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (list.createXml()->toString()));
    }

    auto rack = std::make_unique<bk::InsertRack> (renderLock);
    rack->waitForKnownList();
    rack->prepare (48000.0, 256);
    juce::String error;
    ASSERT_TRUE (rack->setSlot (0, rack->knownPlugins.getTypes()[0], error)) << error;

    auto window = std::make_unique<HostedPluginWindow> (rack->getInstance (0));
    EXPECT_TRUE (window->getProblem().isEmpty()) << window->getProblem();
    auto* content = window->getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (content), nullptr) << "its own window, not the generic one";
    EXPECT_GT (content->getWidth(), 100);
    EXPECT_GT (content->getHeight(), 50);

    // A second and more of audio with the window's timers running (the
    // window's idle calls and the plug-in's messages to it).
    juce::AudioBuffer<float> buffer (2, 256);
    int blocks = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1500.0;
    bk::test::pumpUntil ([&]
                         {
                             for (int ch = 0; ch < 2; ++ch)
                                 for (int i = 0; i < buffer.getNumSamples(); ++i)
                                     buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (blocks * 256 + i)));
                             {
                                 const juce::ScopedLock sl (renderLock);
                                 rack->process (buffer);
                             }
                             ++blocks;
                             return juce::Time::getMillisecondCounterHiRes() >= end;
                         },
                         5000);
    EXPECT_GT (blocks, 10);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));

    window.reset();
    rack->clearSlot (0);
    EXPECT_TRUE (bk::test::drainMessages());
    rack.reset();
    EXPECT_TRUE (bk::test::drainMessages());
}

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return juce::String (info.param.uri).fromLastOccurrenceOf ("/", false, false).replaceCharacter ('#', '_').toStdString();
}

INSTANTIATE_TEST_SUITE_P (X42, HostedUiTest, ::testing::ValuesIn (cases), caseName);
} // namespace
