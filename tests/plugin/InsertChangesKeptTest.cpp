// What the user changes in a hosted insert, through its parameters (as a
// generic editor or automation sets them) or in its own window (which writes
// through the host's LV2 write function), is in the state the instrument
// saves and shows in its window opened again, whether or not audio runs: not
// prepared (the Standalone without an output), prepared but not started,
// stopped, running, and in a bypassed slot, which no block runs. The plug-in
// is the tests' own (lv2-fixture/KeptValue.c): one "level" port, 0.5 by
// default.
#include "pages/MixPage.h"
#include "pages/PageInternals.h"
#include "pages/PagesTestSupport.h"
#include "plugin/KeptValueFixture.h"
#include "support/CaseNames.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using bk::test::live;

namespace
{
enum class Change
{
    parameter,
    window
};

// Not prepared is the Standalone without an output device; stopped, blocks
// ran and then none for a while; running, blocks run after the change, as
// they do with a device.
enum class Audio
{
    neverPrepared,
    preparedNotStarted,
    stopped,
    running
};

struct Case
{
    const char* name;
    Change change;
    Audio audio;
    bool bypassed;
};

const Case cases[] = {
    { "ParameterNotPrepared", Change::parameter, Audio::neverPrepared, false },
    { "ParameterPreparedNotStarted", Change::parameter, Audio::preparedNotStarted, false },
    { "ParameterStopped", Change::parameter, Audio::stopped, false },
    { "ParameterRunning", Change::parameter, Audio::running, false },
    { "ParameterBypassedNotPrepared", Change::parameter, Audio::neverPrepared, true },
    { "ParameterBypassedRunning", Change::parameter, Audio::running, true },
    { "WindowNotPrepared", Change::window, Audio::neverPrepared, false },
    { "WindowPreparedNotStarted", Change::window, Audio::preparedNotStarted, false },
    { "WindowStopped", Change::window, Audio::stopped, false },
    { "WindowRunning", Change::window, Audio::running, false },
    { "WindowBypassedNotPrepared", Change::window, Audio::neverPrepared, true },
    { "WindowBypassedRunning", Change::window, Audio::running, true },
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

class InsertChangesKeptTest : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite()
    {
        bk::test::provideWindowManagerAtoms();
        bk::test::installKeptValue();
    }

    static void TearDownTestSuite() { bk::test::keptValueBundle().deleteRecursively(); }

    void SetUp() override
    {
        ASSERT_TRUE (window.loaded()) << "the fixture's window library is not built";
        bk::test::listKeptValue (keptValue);
    }

    void TearDown() override
    {
        bk::test::drainMessages();
        bk::InsertRack::pluginListFile().deleteFile();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    bk::test::KeptValueWindow window;
    juce::PluginDescription keptValue;
};

TEST_P (InsertChangesKeptTest, TheChangeIsSavedAndShownWhenTheWindowOpensAgain)
{
    const auto& c = GetParam();
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor proc;
        auto& rack = live (proc).inserts;
        rack.waitForKnownList();
        if (c.audio != Audio::neverPrepared)
            proc.prepareToPlay (48000.0, 256);
        juce::String error;
        ASSERT_TRUE (rack.setSlot (0, keptValue, error)) << error;
        rack.setBypass (0, c.bypassed);
        if (c.audio == Audio::stopped || c.audio == Audio::running)
            bk::test::renderBlocks (proc, 4);
        if (c.audio == Audio::stopped)
        {
            ASSERT_TRUE (bk::test::waitUntil ([&] { return rack.renderAtRest(); }, 10000));
        }

        MixPage page (proc);
        if (c.change == Change::parameter)
        {
            // As a generic editor's slider does.
            auto* level = rack.getInstance (0)->getParameters()[0];
            level->beginChangeGesture();
            level->setValueNotifyingHost (0.8f);
            level->endChangeGesture();
        }
        else
        {
            page.openInsertEditor (0);
            ASSERT_TRUE (bk::test::pumpUntil ([&] { return window.shown() == 0.5f; }, 20000))
                << "the plug-in's own window did not open";
            ASSERT_EQ (window.write (0.8f), 1);
        }
        if (c.audio == Audio::running)
            bk::test::renderBlocks (proc, 4);

        // Closed and opened again, the window shows the new value.
        page.openInsertEditor (0);
        EXPECT_TRUE (bk::test::pumpUntil ([&] { return window.shown() == 0.8f; }, 20000)) << window.shown();
        EXPECT_NE (bk::test::internals (page).insertWindows[0], nullptr);

        proc.getStateInformation (chunk);
    }

    BrakkonAudioProcessor restored;
    live (restored).inserts.waitForKnownList();
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    const auto instance = live (restored).inserts.getInstance (0);
    ASSERT_NE (instance, nullptr);
    EXPECT_NEAR (instance->getParameters()[0]->getValue(), 0.8f, 1.0e-6f);
    EXPECT_EQ (live (restored).inserts.isBypassed (0), c.bypassed);
}

INSTANTIATE_TEST_SUITE_P (Cases, InsertChangesKeptTest, ::testing::ValuesIn (cases), bk::test::NamedByName());
} // namespace
