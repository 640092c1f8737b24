/*
 * Checks BrakkonAudioProcessor from the host's side. It covers the thirteen stereo output buses
 * and which layouts the processor accepts. It covers the fixed answers the processor gives to host
 * queries and how prepareToPlay sizes the scratch and capture buffers. It also checks how many
 * events the pad-event ring holds. Each test builds a fresh processor, so no state passes between
 * tests. The parameterised suites run a table of layout changes or preparation shapes through a
 * single test body.
 */
#include "engine/BrakkonAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Set = juce::AudioChannelSet;

// Expected names in bus order: index 0 is the main bus, 1 to 4 are the per-section buses and 5 to
// 12 are the numbered outputs; the layout cases below address buses by these indices, so index 7
// is Out 3.
const char* const busNames[] = { "Main", "Drums", "Synth", "Sub", "Sample",
                                  "Out 1", "Out 2", "Out 3", "Out 4",
                                  "Out 5", "Out 6", "Out 7", "Out 8" };

TEST (ProcessorTest, DeclaresThirteenStereoOutputsWithOnlyMainEnabled)
{
    BrakkonAudioProcessor proc;
    EXPECT_EQ (proc.getBusCount (true), 0);
    ASSERT_EQ (proc.getBusCount (false), 13);
    for (int i = 0; i < 13; ++i)
    {
        auto* bus = proc.getBus (false, i);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), juce::String (busNames[i]));
        EXPECT_EQ (bus->getDefaultLayout(), Set::stereo()) << busNames[i];
        // Only the main bus starts enabled, which is why the totals below count 2 output channels
        // rather than 13 × 2 = 26.
        EXPECT_EQ (bus->isEnabled(), i == 0) << busNames[i];
    }
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (proc.getTotalNumInputChannels(), 0);
}

TEST (ProcessorTest, AnswersTheHostsQuestions)
{
    BrakkonAudioProcessor proc;
    EXPECT_EQ (proc.getName(), juce::String ("BRAKKON YOQ"));
    EXPECT_DOUBLE_EQ (proc.getTailLengthSeconds(), 0.1);
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_TRUE (proc.getParameters().isEmpty());
    EXPECT_EQ (proc.getLatencySamples(), 0);
    EXPECT_FALSE (proc.supportsDoublePrecisionProcessing());

    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    // Index 3 lies past the single program, so the current program stays 0; renaming and
    // out-of-range lookups likewise change nothing and return an empty name.
    proc.setCurrentProgram (3);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_TRUE (proc.getProgramName (0).isEmpty());
    EXPECT_TRUE (proc.getProgramName (7).isEmpty());
    proc.changeProgramName (0, "Renamed");
    EXPECT_TRUE (proc.getProgramName (0).isEmpty());
}

// ---------------------------------------------------------------------------
// Bus layouts
// ---------------------------------------------------------------------------
struct LayoutCase
{
    const char* what;
    // bus index -> channel set (made on demand: channel sets must not outlive
    // the test run, JUCE's leak detector counts them at exit)
    std::vector<std::pair<int, Set (*)()>> changes;
    // Clears the whole output bus list after any changes are applied, so the check sees a layout
    // with no outputs at all.
    bool removeOutputs;
    bool accepted;
};

class ProcessorLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (ProcessorLayoutTest, FollowsTheLayoutRule)
{
    const auto& c = GetParam();
    BrakkonAudioProcessor proc;
    // Starts from the processor's current layout (main stereo, the rest disabled) and overwrites
    // only the listed buses, so each case differs from the default in just the named slots.
    auto layout = proc.getBusesLayout();
    for (const auto& [index, makeSet] : c.changes)
        layout.outputBuses.getReference (index) = makeSet();
    if (c.removeOutputs)
        layout.outputBuses.clear();

    EXPECT_EQ (proc.checkBusesLayoutSupported (layout), c.accepted) << c.what;
}

// Wrapped in a function so it fits the Set (*)() pointer the cases store; two discrete channels
// have the same count as stereo, so the cases using it show the rule wants the stereo set itself,
// not merely two channels.
Set discreteTwo()
{
    return Set::discreteChannels (2);
}

// Accepted layouts keep main stereo and every other bus either stereo or disabled; a mono, quad,
// 5.1 or discrete-pair bus, a disabled main, or an empty bus list is refused.
INSTANTIATE_TEST_SUITE_P (
    Layouts, ProcessorLayoutTest,
    ::testing::Values (
        LayoutCase { "main stereo only", {}, false, true },
        LayoutCase { "main plus drums and out 8", { { 1, &Set::stereo }, { 12, &Set::stereo } }, false, true },
        LayoutCase { "every bus stereo", { { 1, &Set::stereo }, { 2, &Set::stereo }, { 3, &Set::stereo }, { 4, &Set::stereo }, { 5, &Set::stereo }, { 6, &Set::stereo }, { 7, &Set::stereo }, { 8, &Set::stereo }, { 9, &Set::stereo }, { 10, &Set::stereo }, { 11, &Set::stereo }, { 12, &Set::stereo } }, false, true },
        LayoutCase { "main mono", { { 0, &Set::mono } }, false, false },
        LayoutCase { "main disabled", { { 0, &Set::disabled } }, false, false },
        LayoutCase { "synth mono", { { 2, &Set::mono } }, false, false },
        LayoutCase { "main quad", { { 0, &Set::quadraphonic } }, false, false },
        LayoutCase { "out 3 surround", { { 7, &Set::create5point1 } }, false, false },
        LayoutCase { "main discrete pair", { { 0, &discreteTwo } }, false, false },
        LayoutCase { "out 1 discrete pair", { { 5, &discreteTwo } }, false, false },
        LayoutCase { "no output buses", {}, true, false }));

TEST (ProcessorTest, HostCanEnableAndDisableTheExtraBuses)
{
    BrakkonAudioProcessor proc;
    auto layout = proc.getBusesLayout();
    layout.outputBuses.getReference (1) = Set::stereo();
    layout.outputBuses.getReference (12) = Set::stereo();
    ASSERT_TRUE (proc.setBusesLayout (layout));
    EXPECT_TRUE (proc.getBus (false, 1)->isEnabled());
    EXPECT_TRUE (proc.getBus (false, 12)->isEnabled());
    // Main, Drums and Out 8 are now enabled in stereo: 3 × 2 = 6 channels.
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 6);

    layout.outputBuses.getReference (12) = Set::mono();
    EXPECT_FALSE (proc.setBusesLayout (layout));
    // The refused layout leaves the previously applied one in place, so the count is still 6.
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 6);
}

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------
TEST (ProcessorTest, BuffersAreEmptyBeforePreparation)
{
    BrakkonAudioProcessor proc;
    // Before prepareToPlay the rate is 44100 and all five buffers, the capture buffer included,
    // have no channels and no samples.
    EXPECT_DOUBLE_EQ (proc.sampleRate, 44100.0);
    for (auto* bus : { &proc.synthBus, &proc.drumBus, &proc.subBus, &proc.sampleBus, &proc.captureBuffer })
    {
        EXPECT_EQ (bus->getNumChannels(), 0);
        EXPECT_EQ (bus->getNumSamples(), 0);
    }
}

struct PrepareCase
{
    double rate;
    int block;
    int captureFrames;
};

class ProcessorPrepareTest : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P (ProcessorPrepareTest, SizesEveryScratchBuffer)
{
    const auto& c = GetParam();
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (c.rate, c.block);

    EXPECT_DOUBLE_EQ (proc.sampleRate, c.rate);
    for (auto* bus : { &proc.synthBus, &proc.drumBus, &proc.subBus, &proc.sampleBus })
    {
        EXPECT_EQ (bus->getNumChannels(), 2);
        EXPECT_EQ (bus->getNumSamples(), c.block);
    }
    EXPECT_EQ (proc.captureBuffer.getNumChannels(), 2);
    // Each section bus gets 2 channels of one block, but the capture buffer holds sixty seconds at
    // the given rate whatever the block size: 48000 × 60 = 2880000, and 22050.123 × 60 =
    // 1323007.38 becomes 1323007.
    EXPECT_EQ (proc.captureBuffer.getNumSamples(), c.captureFrames);
}

INSTANTIATE_TEST_SUITE_P (
    Shapes, ProcessorPrepareTest,
    ::testing::Values (PrepareCase { 44100.0, 512, 2646000 },
                       PrepareCase { 48000.0, 256, 2880000 },
                       PrepareCase { 96000.0, 1024, 5760000 },
                       PrepareCase { 44100.0, 1, 2646000 },
                       PrepareCase { 48000.0, 250, 2880000 },
                       PrepareCase { 22050.123, 64, 1323007 }));

TEST (ProcessorTest, PreparingTwiceWithTheSameShapeKeepsEveryBuffer)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    const float* before[] = { proc.synthBus.getReadPointer (0), proc.drumBus.getReadPointer (0),
                              proc.subBus.getReadPointer (0), proc.sampleBus.getReadPointer (0),
                              proc.captureBuffer.getReadPointer (0) };
    proc.prepareToPlay (48000.0, 256);
    const float* after[] = { proc.synthBus.getReadPointer (0), proc.drumBus.getReadPointer (0),
                             proc.subBus.getReadPointer (0), proc.sampleBus.getReadPointer (0),
                             proc.captureBuffer.getReadPointer (0) };
    // Equal read pointers show that the second prepareToPlay, with the same rate and block size,
    // reallocated none of the five buffers.
    for (size_t i = 0; i < std::size (before); ++i)
        EXPECT_EQ (before[i], after[i]) << "buffer " << i;
}

TEST (ProcessorTest, ReleaseResourcesKeepsThePreparedState)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (48000.0, 128);
    // releaseResources frees nothing here: buffer sizes and the rate stay as prepared.
    proc.releaseResources();
    EXPECT_EQ (proc.drumBus.getNumSamples(), 128);
    EXPECT_EQ (proc.captureBuffer.getNumSamples(), 2880000);
    EXPECT_DOUBLE_EQ (proc.sampleRate, 48000.0);
}

// ---------------------------------------------------------------------------
// Pad-event ring
// ---------------------------------------------------------------------------
TEST (ProcessorTest, PadEventRingHoldsAtMost127EventsUntilDrained)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 64);
    // The same event is pushed each time; only how many fit matters here.
    BrakkonAudioProcessor::PadEvent release { 0, 3, 0.0f, false };
    for (int i = 0; i < 127; ++i)
        ASSERT_TRUE (proc.pushPadEvent (release)) << i;
    // With nothing read yet, the 128th push is refused.
    EXPECT_FALSE (proc.pushPadEvent (release));

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);
    // One processBlock consumes every queued event, so the read index catches up with the write
    // index and a push is accepted again.
    EXPECT_EQ (proc.padEventRead.load(), proc.padEventWrite.load());
    EXPECT_TRUE (proc.pushPadEvent (release));
}

} // namespace
