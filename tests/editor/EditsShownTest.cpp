#include "EditorTestSupport.h"
#include "support/MessageLoop.h"

#include <chrono>

using bk::test::live;

// The window shows every edit at once, whether or not the host renders:
// it reads copies that hold the newest edits, never the records the audio
// thread plays.

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

enum class Host
{
    neverPrepared,
    stoppedAWhileAgo,
    rendering,
};

struct HostCase
{
    const char* what;
    Host host;
};

const HostCase hostCases[] = {
    { "no audio: never prepared", Host::neverPrepared },
    { "no audio: stopped a while ago", Host::stoppedAWhileAgo },
    { "audio running (edits wait for the block)", Host::rendering },
};

void PrintTo (const HostCase& c, std::ostream* os)
{
    *os << c.what;
}

class EditsShownTest : public EditorFixture, public ::testing::WithParamInterface<HostCase>
{
protected:
    void SetUp() override
    {
        if (GetParam().host != Host::neverPrepared)
        {
            proc.prepareToPlay (44100.0, 256);
            renderBlock();
        }
        if (GetParam().host == Host::stoppedAWhileAgo)
            bk::test::internals (proc).ageLastBlock (std::chrono::seconds (1));
        live (proc).engine.bpm.store (120.0);
        // Sound on the master keeps the light show's beat moving.
        live (proc).globalMix.masterPeak.store (0.5f);
    }

    void renderBlock()
    {
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        const juce::ScopedLock renderLock (proc.getCallbackLock());
        proc.processBlock (buffer, midi);
    }

    // One tick of the editor's timer as if `ms` had passed since the last.
    void tickAfter (int ms)
    {
        ui().lastTickMs = juce::Time::getMillisecondCounter() - (juce::uint32) ms;
        ui().tick();
    }

    juce::Image picture (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

    static bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                    return false;
        return true;
    }

    // Whether the glow moves between two ticks: two pictures of the window
    // a tenth of a second apart.
    bool glowMoves()
    {
        tickAfter (100);
        const auto before = picture (*editor);
        tickAfter (100);
        return ! samePixels (before, picture (*editor));
    }

    void expectLightShowOff()
    {
        EXPECT_FALSE (ui().shownIdea().lightShow);
        EXPECT_FALSE (ui().lightButton.getToggleState());
        EXPECT_FALSE (glowMoves()) << "the glow stopped pulsing";
        EXPECT_EQ (ui().lastTickMs, 0u);
        // Where no audio runs the played record has it too, so a save and
        // the next block agree with the window.
        if (GetParam().host != Host::rendering)
        {
            EXPECT_FALSE (bk::test::internals (proc).idea().lightShow);
        }
    }
};

TEST_P (EditsShownTest, LightShowOffByTheButtonStopsTheGlowAtOnce)
{
    openEditor();
    ASSERT_TRUE (ui().shownIdea().lightShow);
    ASSERT_TRUE (glowMoves()) << "the light show runs to begin with";

    ui().lightButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return ! ui().lightButton.getToggleState(); }));
    expectLightShowOff();
}

TEST_P (EditsShownTest, LightShowOffFromTheGearMenuStopsTheGlowAtOnce)
{
    openEditor();
    ASSERT_TRUE (glowMoves());

    ui().gearMenuChosen (BrakkonAudioProcessorEditor::gearMenuLightShow);
    expectLightShowOff();

    // And on again the same way.
    ui().gearMenuChosen (BrakkonAudioProcessorEditor::gearMenuLightShow);
    EXPECT_TRUE (ui().shownIdea().lightShow);
    EXPECT_TRUE (glowMoves());
}

TEST_P (EditsShownTest, APadsNewSoundNameShowsInTheNextPaintOfThePadGrid)
{
    live (proc).engine.bpm.store (120.0);
    openEditor();
    waitForPadLoad();
    const auto before = picture (ui().padGrid);

    proc.editPad (0, 5, [] (bk::PadSettings& pad) {
        pad.layers[0].path = "/nowhere/crash.wav";
        pad.layers[0].name = "Crash Ride";
    });
    const auto after = picture (ui().padGrid);
    EXPECT_FALSE (samePixels (before, after)) << "the pad grid still shows the old pad";

    // The same as a window opened after the edit shows.
    openEditor();
    waitForPadLoad();
    EXPECT_TRUE (samePixels (after, picture (ui().padGrid)));

    // A sound on a pad of another bank lights that bank in the bank strip.
    const auto strip = picture (ui().bankStrip);
    proc.editPad (6, 0, [] (bk::PadSettings& pad) { pad.layers[2].path = "/nowhere/hat.wav"; });
    EXPECT_FALSE (samePixels (strip, picture (ui().bankStrip)));
}

std::string hostName (const ::testing::TestParamInfo<HostCase>& param)
{
    const char* const hostNames[] { "NeverPrepared", "StoppedAWhileAgo", "Rendering" };
    return hostNames[(int) param.param.host];
}

INSTANTIATE_TEST_SUITE_P (Hosts, EditsShownTest, ::testing::ValuesIn (hostCases), hostName);
} // namespace
