// Installing a whole crate while the instrument plays.
#include "processor/BrakkonAudioProcessor.h"

#include "support/WavFiles.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using bk::test::live;

namespace
{
// Also used as a frame count: (int) rate frames is exactly one second of audio.
constexpr double rate = 44100.0;

class CrateLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto* name : { "low.wav", "high.wav" })
        {
            // low.wav is a 110 Hz sine and high.wav an 880 Hz one, both stereo, one second long at
            // half amplitude, so the two sounds differ sample by sample.
            const double hz = juce::String (name) == "low.wav" ? 110.0 : 880.0;
            ASSERT_TRUE (bk::test::writeWav (folder.file (name), rate, 2, (int) rate, [hz] (int, int i) {
                return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate);
            }));
        }
        // 441 frames at 44100 Hz is 10 ms per block, which is the time the fade check later allows
        // across two blocks.
        proc.prepareToPlay (rate, 441);
        buffer.setSize (proc.getTotalNumOutputChannels(), 441);
    }

    // A note of -1 renders with empty MIDI; any other note adds a full-velocity note-on on channel
    // 1 at frame 0.
    void block (int note = -1)
    {
        juce::MidiBuffer midi;
        if (note >= 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        proc.processBlock (buffer, midi);
    }

    // The list is rebuilt on each call because the set of active voices changes after every block.
    std::vector<const bk::Voice*> sounding()
    {
        std::vector<const bk::Voice*> out;
        for (const auto& v : live (proc).engine.voices)
            if (v.active)
                out.push_back (&v);
        return out;
    }

    bk::test::TempFolder folder { "bk-crateload" };
    BrakkonAudioProcessor proc;
    juce::AudioBuffer<float> buffer;
};

TEST_F (CrateLoadTest, ANewCrateFadesTheOldPadsThenPlaysAndKeepsTheRestOfTheIdea)
{
    ASSERT_TRUE (proc.assignSample (0, 0, 0, folder.file ("low.wav").getFullPathName(), "low"));
    proc.editMixer (0, [] (bk::MixerChannel& c) { c.gain = -4.0f; });
    proc.editIdea ([] (bk::IdeaState& i) { i.name = "Set"; });
    proc.showBank (0);
    block (36);
    ASSERT_EQ (sounding().size(), 1u);
    // The raw pointer is kept only to compare identity with the sample that plays after the crate
    // is loaded.
    const auto* oldSound = sounding()[0]->sample.get();

    bk::Crate crate;
    crate.name = "Loaded";
    crate.banks[0].pads[0].layers[0].path = folder.file ("high.wav").getFullPathName();
    crate.banks[0].pads[0].layers[0].name = "high";
    // Loaded from a worker, as the crate menu does, while nothing renders.
    std::thread worker ([&] { proc.applyCrate (crate); });
    worker.join();

    // Voices still sounding after applyCrate must already be marked released.
    for (const auto* v : sounding())
        EXPECT_TRUE (v->released) << "the old pad fades and ignores a later note-off";
    block();
    block();
    EXPECT_TRUE (sounding().empty()) << "silent within 10 ms";

    block (36);
    ASSERT_EQ (sounding().size(), 1u);
    EXPECT_NE (sounding()[0]->sample.get(), oldSound) << "the pad plays the loaded crate's sound";
    // The new voice's length, rate frames, is the one second of high.wav.
    EXPECT_EQ (sounding()[0]->sample->getLength(), (int) rate);

    // applyCrate replaces the crate, yet the idea's name, the mixer gain set before and the shown
    // bank all stay as they were.
    const auto idea = proc.readIdea();
    EXPECT_EQ (idea.crate.name, "Loaded");
    EXPECT_EQ (idea.name, "Set");
    EXPECT_EQ (idea.mixer[0].gain, -4.0f);
    EXPECT_EQ (proc.shownBank(), 0);
}
} // namespace
