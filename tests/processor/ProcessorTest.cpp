/*
 * Exercises the plug-in processor through its host interface and, through test accessors into its
 * internals and live records, checks its output buses and layout rule, scratch-buffer sizes after
 * preparation, the pad-event ring, MIDI and interface pad playback, the saved state chunk, the
 * shared sample library, engine wiring, factory patch installation and a hosted insert. Pad tests
 * write a half-second tone into a per-test folder and put it on chosen pads of an idea. They apply
 * the idea, prepare, render blocks and scan the output for its peak and for non-finite or
 * subnormal samples. Most tests follow a host's order (construct, apply an idea or state,
 * prepareToPlay, then processBlock), and a few check what happens when that order is broken.
 * Silence is judged as a peak under 1e-6 and sound as a peak over 0.2, against the tone's 0.5
 * amplitude.
 */
#include "processor/BrakkonAudioProcessor.h"

#include "base/Paths.h"
#include "support/AllocationCounter.h"
#include "support/CaseNames.h"
#include "support/ProcessorInternals.h"
#include "support/WavFiles.h"
#include "support/MessageLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <dlfcn.h>

using bk::test::live;

using bk::test::internals;

namespace
{
using Set = juce::AudioChannelSet;

// Expected output bus names by index; the layout cases below address buses by these positions, so
// index 5 is Out 1, 7 is Out 3 and 12 is Out 8.
const char* const busNames[] = { "Main", "Drums", "Synth", "Sub", "Sample",
                                  "Out 1", "Out 2", "Out 3", "Out 4",
                                  "Out 5", "Out 6", "Out 7", "Out 8" };

TEST (ProcessorTest, DeclaresThirteenStereoOutputsWithOnlyMainEnabled)
{
    BrakkonAudioProcessor proc;
    EXPECT_EQ (proc.getBusCount (true), 0);
    // Thirteen outputs and no inputs; only bus 0 starts enabled, so the total is the 2 channels of
    // one stereo pair.
    ASSERT_EQ (proc.getBusCount (false), 13);
    for (int i = 0; i < 13; ++i)
    {
        auto* bus = proc.getBus (false, i);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), juce::String (busNames[i]));
        EXPECT_EQ (bus->getDefaultLayout(), Set::stereo()) << busNames[i];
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

    // There is a single program: selecting 3 leaves program 0 current, an index past it gives an
    // empty name, and renaming is ignored.
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    proc.setCurrentProgram (3);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    // Hosts list the one program by name (an unnamed LV2 preset shows blank).
    EXPECT_EQ (proc.getProgramName (0), "BRAKKON YOQ");
    EXPECT_TRUE (proc.getProgramName (7).isEmpty());
    proc.changeProgramName (0, "Renamed");
    EXPECT_EQ (proc.getProgramName (0), "BRAKKON YOQ");
}

// ---------------------------------------------------------------------------
// Bus layouts
// ---------------------------------------------------------------------------
struct LayoutCase
{
    // Readable label that also names the generated case through NamedByWhat and PrintTo.
    const char* what;
    // bus index -> channel set (made on demand: channel sets must not outlive
    // the test run, JUCE's leak detector counts them at exit)
    std::vector<std::pair<int, Set (*)()>> changes;
    // When set, every output bus is dropped after the changes are made, leaving a layout with no
    // outputs at all.
    bool removeOutputs;
    bool accepted;
};

void PrintTo (const LayoutCase& c, std::ostream* os)
{
    *os << c.what;
}

class ProcessorLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (ProcessorLayoutTest, FollowsTheLayoutRule)
{
    const auto& c = GetParam();
    BrakkonAudioProcessor proc;
    auto layout = proc.getBusesLayout();
    // Starts from the processor's current layout (main stereo, the rest disabled) and overwrites
    // only the listed buses, so each case differs from the default in just those slots.
    for (const auto& [index, makeSet] : c.changes)
        layout.outputBuses.getReference (index) = makeSet();
    if (c.removeOutputs)
        layout.outputBuses.clear();

    EXPECT_EQ (proc.checkBusesLayoutSupported (layout), c.accepted) << c.what;
}

// Two channels with no stereo speaker roles; the cases using it show that a matching channel count
// is not enough, because the set itself must be stereo.
Set discreteTwo()
{
    return Set::discreteChannels (2);
}

// Taken together, the cases accept a layout only when the main bus is stereo and every other bus
// is either disabled or stereo; mono, quad, 5.1, a discrete pair, a disabled main and no buses at
// all are each refused.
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
        LayoutCase { "no output buses", {}, true, false }),
    bk::test::NamedByWhat());

TEST (ProcessorTest, HostCanEnableAndDisableTheExtraBuses)
{
    BrakkonAudioProcessor proc;
    auto layout = proc.getBusesLayout();
    layout.outputBuses.getReference (1) = Set::stereo();
    layout.outputBuses.getReference (12) = Set::stereo();
    ASSERT_TRUE (proc.setBusesLayout (layout));
    EXPECT_TRUE (proc.getBus (false, 1)->isEnabled());
    EXPECT_TRUE (proc.getBus (false, 12)->isEnabled());
    // Main, Drums and Out 8 are stereo, so 3 × 2 = 6 channels.
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 6);

    layout.outputBuses.getReference (12) = Set::mono();
    EXPECT_FALSE (proc.setBusesLayout (layout));
    // A refused layout is not applied in part: the count stays at 6 and Out 8 keeps its earlier
    // stereo set.
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 6);
}

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------
// What the mix lets through: non-numbers and infinities become silence and
// are reported, values under 1e-30 (denormals too) become zero without a
// report, everything else is untouched to the bit; a cleared buffer is left
// cleared, so the mix can still pass it over as silence.
TEST (ProcessorTest, ScrubbingCleansNonNumbersAndTinyValuesOnly)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float in, out;
        bool reported;
    };
    // Each case gives the input, the bit pattern expected afterwards and whether it is reported.
    // The cut sits at 1e-30 in magnitude, so 9.9e-31 is flushed while 1.0e-30 is kept, and the
    // subnormal 1e-40 is flushed too. Flushed negatives must come out as +0.0, because the memcmp
    // below compares bits and -0.0 would differ.
    const Case cases[] = {
        { nan, 0.0f, true },         { inf, 0.0f, true },        { -inf, 0.0f, true },
        { 9.9e-31f, 0.0f, false },   { -9.9e-31f, 0.0f, false }, { 1.0e-40f, 0.0f, false },
        { 1.0e-30f, 1.0e-30f, false }, { -0.5f, -0.5f, false },   { 3.0e38f, 3.0e38f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        // The odd value sits among ordinary ones, at each place a vector pass
        // could treat apart.
        for (int at : { 0, 5, 16, 37 })
        {
            // Channel 0 holds 0.25 and channel 1 holds -0.125 throughout, so a stray write
            // anywhere shows up in the neighbour checks.
            juce::AudioBuffer<float> buffer (2, 40);
            for (int i = 0; i < 40; ++i)
                buffer.setSample (0, i, 0.25f), buffer.setSample (1, i, -0.125f);
            buffer.setSample (1, at, c.in);
            // The call covers samples 0 to 40 of every channel and returns true only for the
            // non-number and infinity cases.
            EXPECT_EQ (bk::test::ProcessorInternals::scrubNonFinite (buffer, 0, 40), c.reported) << at;
            EXPECT_EQ (std::memcmp (&c.out, buffer.getReadPointer (1, at), sizeof (float)), 0) << at;
            // Checks a neighbour on the same channel: index 1 when the odd value sits at 0,
            // otherwise index 0.
            EXPECT_EQ (buffer.getSample (1, at == 0 ? 1 : 0), -0.125f);
            EXPECT_EQ (buffer.getSample (0, at), 0.25f);
        }
    }

    // JUCE marks a buffer as no longer cleared once a write pointer is taken, so hasBeenCleared
    // staying true shows the scrub never wrote into the cleared buffer.
    juce::AudioBuffer<float> cleared (2, 64);
    cleared.clear();
    EXPECT_FALSE (bk::test::ProcessorInternals::scrubNonFinite (cleared, 0, 64));
    EXPECT_TRUE (cleared.hasBeenCleared());
}

TEST (ProcessorTest, BuffersAreEmptyBeforePreparation)
{
    BrakkonAudioProcessor proc;
    // Before prepareToPlay the rate reads 44100 and every scratch buffer, the capture buffer
    // included, has no channels and no samples.
    EXPECT_DOUBLE_EQ (bk::test::internals (proc).sampleRate(), 44100.0);
    for (auto* bus : { &internals (proc).synthBus, &internals (proc).drumBus, &internals (proc).subBus, &internals (proc).sampleBus, &internals (proc).captureBuffer })
    {
        EXPECT_EQ (bus->getNumChannels(), 0);
        EXPECT_EQ (bus->getNumSamples(), 0);
    }
}

struct PrepareCase
{
    double rate;
    int block;
    // Expected capture length is sixty times the rate, truncated: 22050.123 × 60 = 1323007.38
    // gives 1323007.
    int captureFrames;
};

void PrintTo (const PrepareCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, blocks of " << c.block;
}

std::string prepareName (const ::testing::TestParamInfo<PrepareCase>& info)
{
    // The rate is printed with three decimals, so 22050.123 gets a name of its own.
    return bk::test::caseName (juce::String (info.param.rate, 3).toStdString() + " Hz " + std::to_string (info.param.block));
}

class ProcessorPrepareTest : public ::testing::TestWithParam<PrepareCase>
{
};

// Each of the four bus buffers gets two channels of exactly the block size, while the capture
// length depends on the rate alone, as the 44100 cases with blocks of 512 and 1 show.
TEST_P (ProcessorPrepareTest, SizesEveryScratchBuffer)
{
    const auto& c = GetParam();
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (c.rate, c.block);

    EXPECT_DOUBLE_EQ (bk::test::internals (proc).sampleRate(), c.rate);
    for (auto* bus : { &internals (proc).synthBus, &internals (proc).drumBus, &internals (proc).subBus, &internals (proc).sampleBus })
    {
        EXPECT_EQ (bus->getNumChannels(), 2);
        EXPECT_EQ (bus->getNumSamples(), c.block);
    }
    EXPECT_EQ (internals (proc).captureBuffer.getNumChannels(), 2);
    EXPECT_EQ (internals (proc).captureBuffer.getNumSamples(), c.captureFrames);
}

INSTANTIATE_TEST_SUITE_P (
    Shapes, ProcessorPrepareTest,
    ::testing::Values (PrepareCase { 44100.0, 512, 2646000 },
                       PrepareCase { 48000.0, 256, 2880000 },
                       PrepareCase { 96000.0, 1024, 5760000 },
                       PrepareCase { 44100.0, 1, 2646000 },
                       PrepareCase { 48000.0, 250, 2880000 },
                       PrepareCase { 22050.123, 64, 1323007 }),
    prepareName);

TEST (ProcessorTest, PreparingTwiceWithTheSameShapeKeepsEveryBuffer)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    const float* before[] = { internals (proc).synthBus.getReadPointer (0), internals (proc).drumBus.getReadPointer (0),
                              internals (proc).subBus.getReadPointer (0), internals (proc).sampleBus.getReadPointer (0),
                              internals (proc).captureBuffer.getReadPointer (0) };
    proc.prepareToPlay (48000.0, 256);
    const float* after[] = { internals (proc).synthBus.getReadPointer (0), internals (proc).drumBus.getReadPointer (0),
                             internals (proc).subBus.getReadPointer (0), internals (proc).sampleBus.getReadPointer (0),
                             internals (proc).captureBuffer.getReadPointer (0) };
    // Equal read pointers after a second prepare with the same rate and block mean no buffer was
    // reallocated.
    for (size_t i = 0; i < std::size (before); ++i)
        EXPECT_EQ (before[i], after[i]) << "buffer " << i;
}

TEST (ProcessorTest, ReleaseResourcesKeepsThePreparedState)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (48000.0, 128);
    proc.releaseResources();
    // After releaseResources the buffer sizes stay put, including the capture length 2880000 =
    // 48000 × 60, and so does the rate.
    EXPECT_EQ (internals (proc).drumBus.getNumSamples(), 128);
    EXPECT_EQ (internals (proc).captureBuffer.getNumSamples(), 2880000);
    EXPECT_DOUBLE_EQ (bk::test::internals (proc).sampleRate(), 48000.0);
}

// ---------------------------------------------------------------------------
// Pad-event ring
// ---------------------------------------------------------------------------
TEST (ProcessorTest, PadEventRingHoldsAtMost127EventsUntilDrained)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 64);
    // Bank 0, pad 3, a release; any valid event serves to fill the ring.
    BrakkonAudioProcessor::PadEvent release { 0, 3, 0.0f, false };
    for (int i = 0; i < 127; ++i)
        ASSERT_TRUE (proc.pushPadEvent (release)) << i;
    // With nothing draining the ring, the 128th push is refused.
    EXPECT_FALSE (proc.pushPadEvent (release));

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // One processBlock takes every queued event, leaving the read and write indexes equal, after
    // which a push succeeds again.
    proc.processBlock (buffer, midi);
    EXPECT_EQ (internals (proc).padEventRead.load(), internals (proc).padEventWrite.load());
    EXPECT_TRUE (proc.pushPadEvent (release));
}

TEST (ProcessorTest, PadEventRingRefusesBanksAndPadsOutsideTheCrate)
{
    BrakkonAudioProcessor proc;
    // Each of these events has one index outside 0..15 and must be refused before anything is
    // queued, so the write index stays at 0.
    for (const auto& e : { BrakkonAudioProcessor::PadEvent { 16, 0, 1.0f, true },
                           BrakkonAudioProcessor::PadEvent { -1, 0, 1.0f, true },
                           BrakkonAudioProcessor::PadEvent { 0, 16, 1.0f, true },
                           BrakkonAudioProcessor::PadEvent { 0, -1, 0.0f, false } })
        EXPECT_FALSE (proc.pushPadEvent (e)) << e.bank << "/" << e.pad;
    EXPECT_EQ (internals (proc).padEventWrite.load(), 0);
    // Bank 15, pad 15 is the top corner and still valid.
    EXPECT_TRUE (proc.pushPadEvent ({ 15, 15, 1.0f, true }));
}

} // namespace

// ---------------------------------------------------------------------------
// Playing pads
// ---------------------------------------------------------------------------
namespace
{
// Reports a playing transport with a tempo the test can change between blocks; no other position
// fields are set.
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }

    double bpm = 100.0;
};

// Result of a scan: the largest finite, normal magnitude, plus flags for any non-finite or nonzero
// subnormal sample seen.
struct Peak
{
    float peak = 0.0f;
    bool finite = true;
    bool denormal = false;
};

// Non-finite and subnormal samples are flagged but left out of the peak, so a buffer of denormals
// reports peak 0 with denormal true.
Peak scan (const juce::AudioBuffer<float>& b)
{
    Peak r;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float v = b.getSample (ch, i);
            if (! std::isfinite (v))
                r.finite = false;
            else if (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL)
                r.denormal = true;
            else
                r.peak = std::max (r.peak, std::abs (v));
        }
    return r;
}

class ProcessorPadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // HOME is a private folder of this test process.
        dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("bk-proc", "", false);
        ASSERT_TRUE (dir.createDirectory());
        // Half a second of tone, so pads using it fall silent once 22050 frames at 44.1 kHz have
        // played.
        tone = writeTone ("tone.wav", 0.5);
    }

    void TearDown() override { dir.deleteRecursively(); }

    // A stereo sine at 220 Hz, half scale, at 44.1 kHz.
    juce::File writeTone (const juce::String& name, double seconds)
    {
        const auto file = dir.getChildFile (name);
        // The frame count truncates: 0.5 s gives 22050 frames.
        juce::AudioBuffer<float> audio (2, (int) (44100.0 * seconds));
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 44100.0);
            audio.setSample (0, i, v);
            audio.setSample (1, i, v);
        }
        // Written as 24-bit WAV; played back, its peak is about 0.5, well above the 0.2 the sound
        // checks ask for.
        EXPECT_TRUE (bk::test::writeWav (file, audio, 44100.0, 24));
        return file;
    }

    // An idea with the tone on the given pads of the given bank.
    bk::IdeaState ideaWithTone (std::initializer_list<int> pads, int bank = 0) const
    {
        bk::IdeaState i;
        for (int p : pads)
        {
            // Only layer 0 is filled; bank and every pad must be valid indexes into the crate.
            auto& layer = i.crate.banks[(size_t) bank].pads[(size_t) p].layers[0];
            layer.path = tone.getFullPathName();
            layer.name = "tone";
        }
        return i;
    }

    static juce::MidiBuffer note (int noteNumber, bool on = true, int channel = 1)
    {
        juce::MidiBuffer m;
        // Velocity 127 for a note-on, at sample 0, so it lands at the start of the first rendered
        // block.
        m.addEvent (on ? juce::MidiMessage::noteOn (channel, noteNumber, (juce::uint8) 127)
                       : juce::MidiMessage::noteOff (channel, noteNumber),
                    0);
        return m;
    }

    // Renders numBlocks blocks; returns the loudest sample and the health of
    // everything that came out.
    static Peak render (BrakkonAudioProcessor& proc, int numBlocks, int blockSize, juce::MidiBuffer first = {})
    {
        // Sized to the processor's current output channels (2 with only Main enabled) and reused
        // for every block.
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), blockSize);
        Peak total;
        for (int b = 0; b < numBlocks; ++b)
        {
            juce::MidiBuffer midi;
            // MIDI goes only into the first block; later blocks get an empty buffer, letting a
            // sound play out or a release take effect.
            if (b == 0)
                midi = first;
            proc.processBlock (buffer, midi);
            const auto r = scan (buffer);
            // Peak is the maximum over all blocks, finite must hold in every block, and denormal
            // is set if any block had one.
            total.peak = std::max (total.peak, r.peak);
            total.finite = total.finite && r.finite;
            total.denormal = total.denormal || r.denormal;
        }
        return total;
    }

    juce::File dir;
    juce::File tone;
};

TEST_F (ProcessorPadTest, MidiNoteOnAMappedPadSoundsAndFlagsTheHit)
{
    BrakkonAudioProcessor proc;
    proc.applyIdea (ideaWithTone ({ 0 }));
    proc.prepareToPlay (44100.0, 512);

    // In bank 0 the map puts pad p on note 36 + p, as these tests use it: note 40 is pad 4, which
    // has no sample, so nothing sounds, yet bit 4 (value 16) is set.
    EXPECT_LT (render (proc, 4, 512, note (40)).peak, 1.0e-6f) << "note 40 belongs to an empty pad";
    EXPECT_EQ (bk::test::internals (proc).padHitMask.load(), 1u << 4) << "an empty pad still flashes when struck";
    // Cleared by hand so the next check sees only the bit from note 36.
    bk::test::internals (proc).padHitMask = 0;

    const auto r = render (proc, 4, 512, note (36));
    EXPECT_GT (r.peak, 0.2f);
    // Note 36 is pad 0, whose bit has the value 1.
    EXPECT_EQ (bk::test::internals (proc).padHitMask.load(), 1u);
}

TEST_F (ProcessorPadTest, NotesThatNoPadAnswersAreIgnored)
{
    BrakkonAudioProcessor proc;
    proc.applyIdea (ideaWithTone ({ 0 }));
    proc.prepareToPlay (44100.0, 512);
    // Note 90 answers no pad in bank 0, so nothing plays and no bit is set.
    EXPECT_LT (render (proc, 4, 512, note (90)).peak, 1.0e-6f);
    EXPECT_EQ (bk::test::internals (proc).padHitMask.load(), 0u);
}

TEST_F (ProcessorPadTest, APadsOwnNoteReplacesTheControllerMap)
{
    auto i = ideaWithTone ({ 2 });
    // noteOverride moves pad 2 off its map note 38 and onto 60; other pads keep their map notes,
    // so 36 still finds pad 0.
    i.crate.banks[0].pads[2].noteOverride = 60;
    BrakkonAudioProcessor proc;
    proc.applyIdea (i);
    proc.prepareToPlay (44100.0, 512);

    EXPECT_EQ (proc.findPadForNote (0, 60), 2);
    // -1 is the answer for a note that no pad takes.
    EXPECT_EQ (proc.findPadForNote (0, 38), -1);
    EXPECT_EQ (proc.findPadForNote (0, 36), 0);
    EXPECT_GT (render (proc, 2, 512, note (60)).peak, 0.2f);
}

TEST_F (ProcessorPadTest, TheLowerPadWinsWhenTwoAnswerTheSameNote)
{
    auto i = ideaWithTone ({ 5 });
    // Pad 3's override and pad 5's map note both answer 41, and the lower index, 3, is returned.
    i.crate.banks[0].pads[3].noteOverride = 41; // pad 5's map note
    BrakkonAudioProcessor proc;
    proc.applyIdea (i);
    EXPECT_EQ (proc.findPadForNote (0, 41), 3);
}

TEST_F (ProcessorPadTest, NotesPlayTheBankOnScreenAndProgramChangeSwitchesIt)
{
    BrakkonAudioProcessor proc;
    // The tone sits on pad 0 of bank 3 while bank 0 is shown.
    proc.applyIdea (ideaWithTone ({ 0 }, 3));
    proc.prepareToPlay (44100.0, 256);

    EXPECT_LT (render (proc, 2, 256, note (36)).peak, 1.0e-6f) << "bank 0 is empty";

    juce::MidiBuffer change;
    // Program change 3, on channel 5 here, shows bank 3, and readIdea reports that bank as
    // selected.
    change.addEvent (juce::MidiMessage::programChange (5, 3), 0);
    render (proc, 1, 256, change);
    EXPECT_EQ (proc.shownBank(), 3);
    EXPECT_EQ (proc.readIdea().selectedBank, 3);

    juce::MidiBuffer tooHigh;
    // Program 16 is past the last bank index, 15, and is ignored, so bank 3 stays shown.
    tooHigh.addEvent (juce::MidiMessage::programChange (1, 16), 0);
    render (proc, 1, 256, tooHigh);
    EXPECT_EQ (proc.shownBank(), 3);

    // Note 36 now reaches pad 0 of bank 3 and sounds.
    EXPECT_GT (render (proc, 2, 256, note (36)).peak, 0.2f);
}

TEST_F (ProcessorPadTest, AllNotesOffSilencesPadsWithinTenMilliseconds)
{
    BrakkonAudioProcessor proc;
    proc.applyIdea (ideaWithTone ({ 0 }));
    proc.prepareToPlay (44100.0, 441); // blocks of 10 ms
    ASSERT_GT (render (proc, 2, 441, note (36)).peak, 0.2f);

    juce::MidiBuffer off;
    // Controller 123 is MIDI All Notes Off, sent here on channel 9 while the note came on channel
    // 1. The fade must finish within this one 441-sample block, because the next two blocks must
    // be silent.
    off.addEvent (juce::MidiMessage::controllerEvent (9, 123, 0), 0);
    render (proc, 1, 441, off);
    EXPECT_LT (render (proc, 2, 441).peak, 1.0e-6f);
}

TEST_F (ProcessorPadTest, GateReleasesOnNoteOffOnlyWhenTheGateIsOn)
{
    auto i = ideaWithTone ({ 0, 1 });
    // Pad 1 (note 37) is gated with zero release, while pad 0 stays one-shot.
    i.crate.banks[0].pads[1].gate = true;
    i.crate.banks[0].pads[1].release = 0.0f;
    BrakkonAudioProcessor proc;
    proc.applyIdea (i);
    proc.prepareToPlay (44100.0, 441);

    render (proc, 1, 441, note (36));
    // A note-off for pad 0 right after its start; the tone keeps playing through the next two
    // blocks.
    EXPECT_GT (render (proc, 2, 441, note (36, false)).peak, 0.2f) << "a one-shot pad plays on";

    // 60 blocks of 441 samples last 0.6 s, longer than the 0.5 s tone, so pad 0 is silent before
    // pad 1 is tested.
    render (proc, 60, 441); // the half-second tone has ended
    render (proc, 1, 441, note (37));
    render (proc, 1, 441, note (37, false));
    // The note-off block is enough to stop the gated pad; the blocks after it must be silent.
    EXPECT_LT (render (proc, 2, 441).peak, 1.0e-6f) << "a gated pad stops";
}

TEST_F (ProcessorPadTest, PadEventsFromTheInterfacePlayStopAndFlash)
{
    BrakkonAudioProcessor proc;
    proc.applyIdea (ideaWithTone ({ 7 }, 2));
    // Shows bank 2, which holds the tone on pad 7, so its presses set hit bits.
    proc.showBank (2);
    proc.prepareToPlay (44100.0, 441);

    // Bank 2, pad 7, full velocity, pressed; the event is taken from the ring at the next block.
    ASSERT_TRUE (proc.pushPadEvent ({ 2, 7, 1.0f, true }));
    EXPECT_GT (render (proc, 2, 441).peak, 0.2f);
    // 1 << 7 = 128 is pad 7's bit.
    EXPECT_EQ (bk::test::internals (proc).padHitMask.load(), 1u << 7);

    ASSERT_TRUE (proc.pushPadEvent ({ 2, 7, -1.0f, false })); // fast stop, gate off
    render (proc, 1, 441);
    EXPECT_LT (render (proc, 2, 441).peak, 1.0e-6f);

    bk::test::internals (proc).padHitMask = 0;
    proc.showBank (0);
    // With bank 0 shown, the press on bank 2 still plays, but padHitMask gets bits only for
    // presses on the bank on screen.
    ASSERT_TRUE (proc.pushPadEvent ({ 2, 7, 1.0f, true }));
    EXPECT_GT (render (proc, 1, 441).peak, 0.2f);
    EXPECT_EQ (bk::test::internals (proc).padHitMask.load(), 0u) << "a press on another bank sets no bit";
}

TEST_F (ProcessorPadTest, ApplyingAnIdeaTakesItsBankAndFadesSoundingPads)
{
    BrakkonAudioProcessor proc;
    proc.applyIdea (ideaWithTone ({ 0 }));
    proc.prepareToPlay (44100.0, 441);
    ASSERT_GT (render (proc, 2, 441, note (36)).peak, 0.2f);

    auto next = ideaWithTone ({ 0 });
    // The new idea's selectedBank of 5 becomes the shown bank once applied.
    next.selectedBank = 5;
    next.name = "Next";
    proc.applyIdea (next);
    EXPECT_EQ (proc.shownBank(), 5);
    EXPECT_EQ (live (proc).idea.name, juce::String ("Next"));
    // One block is allowed for the sound started under the old idea to fade, and all output after
    // it must be silent.
    render (proc, 1, 441);
    EXPECT_LT (render (proc, 2, 441).peak, 1.0e-6f);
}

TEST_F (ProcessorPadTest, TakesTheHostTempoAboveTwentyBeatsPerMinute)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 64);
    FixedPlayHead head;
    proc.setPlayHead (&head);
    // Each block reads the play head, and 100 bpm is taken as it is.
    render (proc, 1, 64);
    EXPECT_DOUBLE_EQ (live (proc).engine.bpm.load(), 100.0);

    // 15 bpm is under the 20 bpm floor, and the engine tempo becomes 120 instead.
    head.bpm = 15.0;
    render (proc, 1, 64);
    EXPECT_DOUBLE_EQ (live (proc).engine.bpm.load(), 120.0);

    // Without a play head the tempo stays at its last value, 120.
    proc.setPlayHead (nullptr);
    render (proc, 1, 64);
    EXPECT_DOUBLE_EQ (live (proc).engine.bpm.load(), 120.0);
}

struct RenderShape
{
    double rate;
    int block;
};

void PrintTo (const RenderShape& s, std::ostream* os)
{
    *os << s.rate << " Hz, blocks of " << s.block;
}

std::string shapeName (const ::testing::TestParamInfo<RenderShape>& info)
{
    // The rate is cast to int, which keeps names distinct here because every rate listed is a
    // whole number.
    return bk::test::caseName (std::to_string ((int) info.param.rate) + " Hz " + std::to_string (info.param.block));
}

class ProcessorRenderTest : public ProcessorPadTest,
                            public ::testing::WithParamInterface<RenderShape>
{
};

TEST_P (ProcessorRenderTest, PlaysCleanlyAtEveryRateAndBlockSize)
{
    const auto [rate, block] = GetParam();
    BrakkonAudioProcessor proc;
    auto i = ideaWithTone ({ 0, 1, 2 });
    // Pad 1 gets filter type 1 at 30000 Hz, above the Nyquist limits of 22050 and 24000 Hz at 44.1
    // and 48 kHz, and pad 2 gets full grit and punch; the output must still be finite and free of
    // subnormals.
    i.crate.banks[0].pads[1].filterType = 1;
    i.crate.banks[0].pads[1].filterHz = 30000.0f;
    i.crate.banks[0].pads[2].grit = 1.0f;
    i.crate.banks[0].pads[2].punch = 1.0f;
    proc.applyIdea (i);
    proc.prepareToPlay (rate, block);

    juce::MidiBuffer chord;
    for (int n : { 36, 37, 38 })
        chord.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 100), 0);

    // For example, 44100 × 0.7 / 64 = 482.3, giving 483 blocks, so each shape renders at least 0.7
    // s, past the 0.5 s tone.
    const int blocks = (int) std::ceil (rate * 0.7 / block); // past the end of the sound
    const auto r = render (proc, blocks, block, chord);
    EXPECT_TRUE (r.finite);
    EXPECT_FALSE (r.denormal);
    EXPECT_GT (r.peak, 0.2f);
    // Three pads at velocity 100 sum to more than one tone's 0.5, and the bound of 4 limits the
    // gain from grit and punch.
    EXPECT_LT (r.peak, 4.0f);
    EXPECT_LT (render (proc, 2, block).peak, 1.0e-6f) << "silent once the sound has ended";
}

INSTANTIATE_TEST_SUITE_P (
    Shapes, ProcessorRenderTest,
    ::testing::Values (RenderShape { 44100.0, 1 }, RenderShape { 44100.0, 64 }, RenderShape { 44100.0, 250 },
                       RenderShape { 44100.0, 512 }, RenderShape { 44100.0, 1024 }, RenderShape { 48000.0, 1 },
                       RenderShape { 48000.0, 64 }, RenderShape { 48000.0, 250 }, RenderShape { 48000.0, 512 },
                       RenderShape { 48000.0, 1024 }, RenderShape { 96000.0, 1 }, RenderShape { 96000.0, 64 },
                       RenderShape { 96000.0, 250 }, RenderShape { 96000.0, 512 }, RenderShape { 96000.0, 1024 }),
    shapeName);

TEST_F (ProcessorPadTest, ABlockLongerThanPreparedRendersTheSameSound)
{
    // Renders four blocks of 1000 samples after preparing for preparedBlock, copying each into a
    // 4000-sample result.
    auto renderAll = [this] (int preparedBlock)
    {
        BrakkonAudioProcessor proc;
        proc.applyIdea (ideaWithTone ({ 0 }));
        proc.prepareToPlay (48000.0, preparedBlock);
        juce::AudioBuffer<float> out (2, 4000);
        juce::AudioBuffer<float> buffer (2, 1000);
        for (int b = 0; b < 4; ++b)
        {
            auto midi = b == 0 ? note (36) : juce::MidiBuffer();
            proc.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, b * 1000, buffer, ch, 0, 1000);
        }
        return out;
    };

    // Prepared for 1024, each 1000-sample block fits; prepared for 64, each one is longer than the
    // prepared size, yet the two results must match to within 1e-6.
    const auto reference = renderAll (1024);
    const auto chunked = renderAll (64);
    ASSERT_GT (scan (reference).peak, 0.2f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4000; ++i)
            ASSERT_NEAR (chunked.getSample (ch, i), reference.getSample (ch, i), 1.0e-6f) << ch << ":" << i;
}

TEST_F (ProcessorPadTest, ABlockBeforePreparationIsSilent)
{
    BrakkonAudioProcessor proc;
    proc.applyIdea (ideaWithTone ({ 0 }));
    juce::AudioBuffer<float> buffer (2, 256);
    // The buffer is zeroed and then given a 1.0 at sample 0, so a silent result shows the block
    // cleared its output instead of letting input through.
    buffer.applyGain (0.0f);
    buffer.setSample (0, 0, 1.0f);
    auto midi = note (36);
    proc.processBlock (buffer, midi);
    EXPECT_EQ (scan (buffer).peak, 0.0f);
    // The note is consumed even though nothing could play it, leaving the MIDI buffer empty.
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (ProcessorPadTest, SteadyRenderingWithPadsPlayingAllocatesNothing)
{
    BrakkonAudioProcessor proc;
    auto i = ideaWithTone ({ 0, 1, 2, 3 });
    // Filter type 2 on pad 1, choke 1 on pads 2 and 3, and a gate on pad 3, so filtering, choking
    // and gate releases all run while allocations are counted.
    i.crate.banks[0].pads[1].filterType = 2;
    i.crate.banks[0].pads[2].choke = 1;
    i.crate.banks[0].pads[3].choke = 1;
    i.crate.banks[0].pads[3].gate = true;
    proc.applyIdea (i);
    proc.prepareToPlay (48000.0, 256);
    FixedPlayHead head;
    proc.setPlayHead (&head);

    // Everything the blocks will need is made before counting starts.
    std::vector<juce::MidiBuffer> midi (64);
    for (size_t b = 0; b < midi.size(); ++b)
    {
        // Notes cycle through 36..40 (pads 0 to 4, with pad 4 empty). Each block also sends a
        // note-off for 39 at sample 10, for the gated pad 3, and blocks 15, 31, 47 and 63 add
        // controller 120 (MIDI All Sound Off) at sample 20.
        const int n = 36 + (int) (b % 5);
        midi[b].addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 90), 0);
        midi[b].addEvent (juce::MidiMessage::noteOff (1, 39), 10);
        if (b % 16 == 15)
            midi[b].addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), 20);
    }
    juce::AudioBuffer<float> buffer (2, 256);
    juce::AudioBuffer<float> longBuffer (2, 1000); // longer than prepared
    juce::MidiBuffer none;
    // A warm-up block before counting starts, so work done only on the first block is not counted.
    proc.processBlock (buffer, none);

    std::size_t allocations = 0, deallocations = 0;
    {
        bk::test::AllocationScope scope;
        for (size_t b = 0; b < midi.size(); ++b)
        {
            // A press and a release per block on pad b % 4: two events, far below the ring's
            // limit, so no push is refused.
            proc.pushPadEvent ({ 0, (int) (b % 4), 0.8f, true });
            proc.pushPadEvent ({ 0, (int) (b % 4), 0.0f, false });
            // Blocks 7, 15, ... 63 use the 1000-sample buffer, longer than the 256 prepared.
            proc.processBlock (b % 8 == 7 ? longBuffer : buffer, midi[b]);
        }
        allocations = scope.allocations();
        deallocations = scope.deallocations();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (deallocations, 0u);
    // Some sound must come out of the last two buffers used, so the test cannot pass merely by
    // staying silent.
    EXPECT_GT (scan (buffer).peak + scan (longBuffer).peak, 0.0f);
    // The play head lives in this test's scope and is destroyed before proc, so it is detached
    // first.
    proc.setPlayHead (nullptr);
}
} // namespace

// ---------------------------------------------------------------------------
// Host state chunk
// ---------------------------------------------------------------------------
namespace
{
// Writes the tree as binary ValueTree data, the form the state chunk uses; the stream sits in its
// own scope so it has finished writing before the block is returned.
juce::MemoryBlock chunkOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        tree.writeToStream (out);
    }
    return block;
}

TEST (ProcessorStateTest, StartsWithEveryRecordAtItsDefaults)
{
    BrakkonAudioProcessor proc;
    // A new processor's idea matches a default IdeaState tree, and each of the three patch records
    // starts with its own default name.
    EXPECT_TRUE (live (proc).idea.toTree().isEquivalentTo (bk::IdeaState().toTree()));
    EXPECT_EQ (live (proc).synthPatch.name, juce::String ("Init Patch"));
    EXPECT_EQ (live (proc).subPatch.name, juce::String ("808 Silk"));
    EXPECT_EQ (live (proc).sampleEdit.name, juce::String ("New Flip"));
    EXPECT_EQ (proc.shownBank(), 0);
    // -1 in learnPending and learnedNote means no learn is pending and no note has been captured.
    EXPECT_EQ (proc.learnPending(), -1);
    EXPECT_EQ (bk::test::internals (proc).learnedNote.load(), -1);
    EXPECT_FALSE (proc.rollEnabled());
    EXPECT_FALSE (proc.isCapturing());
    EXPECT_EQ (proc.readEditorSound().get(), nullptr);
    // Held-pad slots start empty, marked with bank and pad -1 and velocity 1.
    for (const auto& h : internals (proc).heldPads)
    {
        EXPECT_EQ (h.bank, -1);
        EXPECT_EQ (h.pad, -1);
        EXPECT_EQ (h.velocity, 1.0f);
    }
    for (const auto& backup : live (proc).melBackup)
        EXPECT_EQ (backup, nullptr);
}

TEST (ProcessorStateTest, ChunkHoldsTheRecordsInOrderAndReopensOnTheBankOnScreen)
{
    BrakkonAudioProcessor proc;
    live (proc).idea.name = "Saved";
    live (proc).idea.crate.banks[4].pads[2].layers[1].path = "/nowhere/kick.wav";
    live (proc).synthPatch.name = "Glass";
    live (proc).synthPatch.cut = 1234.5f;
    live (proc).subPatch.name = "Boom";
    live (proc).sampleEdit.name = "Flip 2";
    proc.showBank (4);

    juce::MemoryBlock chunk;
    // Junk already in the block must be replaced, not appended to; the block later equals the
    // tree's bytes exactly.
    chunk.append ("junk that must go", 17);
    proc.getStateInformation (chunk);
    // Saving puts the shown bank, 4, into the chunk without writing it into the live idea, whose
    // selectedBank stays 0; readIdea reports the idea with the shown bank in it.
    EXPECT_EQ (live (proc).idea.selectedBank, 0) << "saving writes no record";
    EXPECT_EQ (proc.readIdea().selectedBank, 4);

    const auto root = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    ASSERT_TRUE (root.hasType ("BRAKKON_STATE"));
    EXPECT_EQ (root.getNumProperties(), 0);
    // The root has no properties and five children in a fixed order: idea, synth patch, sub patch,
    // sample edit and inserts, the last empty because no slot was set.
    ASSERT_EQ (root.getNumChildren(), 5);
    const char* order[] = { "BRAKKON_IDEA", "ZEDAZIROV", "SUBVORN", "SAMPLEVORN", "INSERTS" };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (root.getChild (i).hasType (order[i])) << order[i];
    EXPECT_EQ (root.getChild (4).getNumChildren(), 0);
    EXPECT_EQ (chunkOf (root), chunk) << "nothing before or after the tree";

    BrakkonAudioProcessor other;
    // Restoring into a fresh processor brings back every record and opens on bank 4.
    other.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (live (other).idea.name, juce::String ("Saved"));
    EXPECT_EQ (live (other).idea.crate.banks[4].pads[2].layers[1].path, juce::String ("/nowhere/kick.wav"));
    EXPECT_EQ (other.shownBank(), 4);
    EXPECT_TRUE (other.readIdea().toTree().isEquivalentTo (proc.readIdea().toTree()));
    EXPECT_TRUE (live (other).synthPatch.toTree().isEquivalentTo (live (proc).synthPatch.toTree()));
    EXPECT_TRUE (live (other).subPatch.toTree().isEquivalentTo (live (proc).subPatch.toTree()));
    EXPECT_TRUE (live (other).sampleEdit.toTree().isEquivalentTo (live (proc).sampleEdit.toTree()));
}

TEST (ProcessorStateTest, ABareIdeaAppliesTheIdeaOnly)
{
    BrakkonAudioProcessor proc;
    live (proc).synthPatch.name = "Kept";
    bk::IdeaState i;
    i.name = "Bare";
    i.selectedBank = 9;
    // A chunk whose root is an idea tree itself rather than BRAKKON_STATE is applied as the idea
    // alone; its selectedBank of 9 becomes the shown bank and the synth patch is left as it was.
    const auto chunk = chunkOf (i.toTree());
    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (live (proc).idea.name, juce::String ("Bare"));
    EXPECT_EQ (proc.shownBank(), 9);
    EXPECT_EQ (live (proc).synthPatch.name, juce::String ("Kept"));
}

TEST (ProcessorStateTest, MissingPartsLeaveTheirStateAsItWas)
{
    BrakkonAudioProcessor proc;
    live (proc).idea.name = "Kept";
    live (proc).subPatch.name = "Kept too";
    // Only INSERTS and a synth patch, with the synth patch placed second instead of in its saved
    // position.
    juce::ValueTree root ("BRAKKON_STATE");
    root.appendChild (juce::ValueTree ("INSERTS"), nullptr);
    bk::SynthPatchState synth;
    synth.name = "New";
    root.appendChild (synth.toTree(), nullptr);
    const auto chunk = chunkOf (root);
    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (live (proc).idea.name, juce::String ("Kept"));
    EXPECT_EQ (live (proc).subPatch.name, juce::String ("Kept too"));
    EXPECT_EQ (live (proc).synthPatch.name, juce::String ("New")) << "children are found by type, not position";
}

TEST (ProcessorStateTest, UnusableChunksChangeNothing)
{
    BrakkonAudioProcessor proc;
    live (proc).idea.name = "Kept";
    proc.prepareToPlay (44100.0, 64);

    bk::IdeaState other;
    other.name = "Other";
    // The chunks below each fail differently: no data, zero length, bytes that do not parse, a
    // valid idea under a root of the wrong type, XML text instead of binary, and a bare name with
    // no tree. None of them may change the idea.
    juce::ValueTree foreign ("SOMETHING_ELSE");
    foreign.appendChild (other.toTree(), nullptr);
    const auto foreignChunk = chunkOf (foreign);
    const juce::String text = "<BRAKKON_IDEA name=\"Text\"/>";
    const char zeros[16] = {};

    proc.setStateInformation (nullptr, 0);
    proc.setStateInformation (zeros, 0);
    proc.setStateInformation (zeros, (int) sizeof (zeros));
    proc.setStateInformation (foreignChunk.getData(), (int) foreignChunk.getSize());
    proc.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    proc.setStateInformation ("BRAKKON_STATE", 13); // the name without its end
    EXPECT_EQ (live (proc).idea.name, juce::String ("Kept"));
}

TEST (ProcessorStateTest, AChunkCutShortIsAppliedAsFarAsItReads)
{
    BrakkonAudioProcessor proc;
    live (proc).idea.name = "Whole";
    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);

    // Cut at one byte short, at half and at 20 bytes; after each restore the processor must still
    // prepare and render a block.
    for (const size_t keep : { chunk.getSize() - 1, chunk.getSize() / 2, (size_t) 20 })
    {
        BrakkonAudioProcessor other;
        other.setStateInformation (chunk.getData(), (int) keep);
        other.prepareToPlay (44100.0, 64);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        other.processBlock (buffer, midi);
        // With no note played, the block is silent however much of the state was read.
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f) << keep;
    }
}
} // namespace

namespace
{
TEST (ProcessorLibraryTest, InstancesShareOneLibraryThatOutlivesEachOfThem)
{
    auto first = std::make_unique<BrakkonAudioProcessor>();
    BrakkonAudioProcessor second;
    bk::Library* shared = &first->sampleLibrary();
    // Both instances get the same Library object, the one that SharedResourcePointer holds.
    EXPECT_EQ (shared, &second.sampleLibrary());
    // The two instances and this one more holder.
    juce::SharedResourcePointer<bk::Library> holders;
    // SharedResourcePointer counts its holders: two processors plus this local one make 3, and
    // after the first processor goes the count is 2 while the object's address stays the same.
    EXPECT_EQ (holders.getReferenceCount(), 3);

    first.reset();
    EXPECT_EQ (&second.sampleLibrary(), shared);
    EXPECT_EQ (holders.getReferenceCount(), 2);
}

TEST (ProcessorMixTest, PreparationGivesTheMixTheHostRateAndSetsUpTheLimiter)
{
    BrakkonAudioProcessor proc;
    // Before prepareToPlay, the mix and the engine carry 44100 Hz and a block size of 512, and
    // both point at the processor's own idea.
    EXPECT_DOUBLE_EQ (live (proc).globalMix.sampleRate, 44100.0);
    EXPECT_EQ (live (proc).globalMix.idea, &live (proc).idea);
    EXPECT_EQ (live (proc).engine.idea, &live (proc).idea);
    EXPECT_EQ (live (proc).engine.blockSize, 512);
    EXPECT_DOUBLE_EQ (live (proc).engine.sampleRate, 44100.0);

    // 333 is an odd block size, and each engine channel buffer becomes 2 channels of 333 samples.
    proc.prepareToPlay (96000.0, 333);
    EXPECT_DOUBLE_EQ (live (proc).globalMix.sampleRate, 96000.0);
    EXPECT_DOUBLE_EQ (live (proc).engine.sampleRate, 96000.0);
    EXPECT_EQ (live (proc).engine.blockSize, 333);
    for (const auto& channel : live (proc).engine.channelBuffers)
    {
        EXPECT_EQ (channel.getNumChannels(), 2);
        EXPECT_EQ (channel.getNumSamples(), 333);
    }
}
} // namespace

namespace
{
TEST (ProcessorEnginesTest, EnginesPlayTheProcessorsRecordsAndTakeTheHostShape)
{
    BrakkonAudioProcessor proc;
    // The sub engine and the sample player point into the processor's own records rather than
    // holding copies.
    EXPECT_EQ (live (proc).sub.patch, &live (proc).subPatch);
    EXPECT_EQ (live (proc).samplePlayer.state, &live (proc).sampleEdit);
    EXPECT_DOUBLE_EQ (live (proc).sub.sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ (live (proc).samplePlayer.sampleRate, 44100.0);

    proc.prepareToPlay (48000.0, 300);
    EXPECT_DOUBLE_EQ (live (proc).synth.getSampleRate(), 48000.0);
    EXPECT_EQ (live (proc).synth.getMaximumBlockSize(), 300);
    EXPECT_DOUBLE_EQ (live (proc).sub.sampleRate, 48000.0);
    // After prepareToPlay the sub engine is inactive and every sample-player voice is idle.
    EXPECT_FALSE (live (proc).sub.active);
    EXPECT_DOUBLE_EQ (live (proc).samplePlayer.sampleRate, 48000.0);
    EXPECT_EQ (live (proc).samplePlayer.scratch.getNumChannels(), 2);
    EXPECT_EQ (live (proc).samplePlayer.scratch.getNumSamples(), 300);
    for (const auto& v : live (proc).samplePlayer.voices)
        EXPECT_FALSE (v.active);
}

TEST (ProcessorStateTest, RestoringASynthPatchReleasesTheSynthsNotes)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    // Starts a note directly on the synth and renders one block, so voice 0 is active before the
    // restore.
    live (proc).synth.noteOn (60, 1.0f);
    live (proc).synth.process (buffer, 64, 120.0);
    ASSERT_TRUE (live (proc).synth.getVoice (0).active);

    bk::SynthPatchState patch;
    patch.name = "Restored";
    juce::ValueTree root ("BRAKKON_STATE");
    root.appendChild (patch.toTree(), nullptr);
    const auto chunk = chunkOf (root);
    // A state holding only a synth patch still replaces the patch.
    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (live (proc).synthPatch.name, juce::String ("Restored"));

    buffer.clear();
    live (proc).synth.process (buffer, 64, 120.0);
    for (int v = 0; v < bk::ZedazIrovEngine::numVoices; ++v)
        EXPECT_TRUE (! live (proc).synth.getVoice (v).active || live (proc).synth.getVoice (v).released) << v;
}
} // namespace

namespace
{
TEST (ProcessorStateTest, InsertSlotsOfPluginsNotInstalledHereSurviveASaveAndOnlyValidIndexesCount)
{
    juce::PluginDescription missing;
    missing.name = "Gone EQ";
    missing.pluginFormatName = "VST3";
    missing.fileOrIdentifier = "/nowhere/Gone EQ.vst3";
    missing.uniqueId = 1234;
    missing.numInputChannels = 2;
    missing.numOutputChannels = 2;
    // The description's XML text goes into every slot; its file path points nowhere, so the
    // plug-in can never be loaded.
    const auto descText = missing.createXml()->toString();

    juce::ValueTree slots ("INSERTS");
    // Adds one SLOT; a void index leaves the i property out entirely.
    auto addSlot = [&slots, &descText] (juce::var index, bool bypass)
    {
        juce::ValueTree slot ("SLOT");
        if (! index.isVoid())
            slot.setProperty ("i", index, nullptr);
        slot.setProperty ("bypass", bypass, nullptr);
        slot.setProperty ("desc", descText, nullptr);
        slot.setProperty ("state", "3.abc", nullptr);
        slots.appendChild (slot, nullptr);
    };
    // Slots with index 2, index 5, index -1 and no index, then a child of another type. Only index
    // 2 survives the round trip below, so 5 counts as invalid just as -1 and a missing index do.
    addSlot (2, true);
    addSlot (5, false);
    addSlot (-1, false);
    addSlot (juce::var(), false);
    slots.appendChild (juce::ValueTree ("NOT_A_SLOT"), nullptr);
    juce::ValueTree root ("BRAKKON_STATE");
    root.appendChild (slots, nullptr);

    BrakkonAudioProcessor proc;
    const auto chunk = chunkOf (root);
    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // The plug-in cannot be loaded, so every slot is left without an instance.
    for (int i = 0; i < bk::InsertRack::numSlots; ++i)
        EXPECT_EQ (live (proc).inserts.getInstance (i), nullptr) << i;

    juce::MemoryBlock saved;
    // Even so, saving writes back the kept slot's index, bypass flag, description and state text
    // unchanged.
    proc.getStateInformation (saved);
    const auto back = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("INSERTS");
    ASSERT_EQ (back.getNumChildren(), 1) << "only the slot with a valid index is kept";
    const auto slot = back.getChild (0);
    EXPECT_EQ ((int) slot.getProperty ("i"), 2);
    EXPECT_TRUE ((bool) slot.getProperty ("bypass"));
    EXPECT_EQ (slot.getProperty ("desc").toString(), descText);
    EXPECT_EQ (slot.getProperty ("state").toString(), juce::String ("3.abc"));

    // A chunk with an empty "INSERTS" empties every slot, kept ones too.
    juce::ValueTree empty ("BRAKKON_STATE");
    empty.appendChild (juce::ValueTree ("INSERTS"), nullptr);
    const auto emptyChunk = chunkOf (empty);
    proc.setStateInformation (emptyChunk.getData(), (int) emptyChunk.getSize());
    // getStateInformation reuses saved, replacing its old contents.
    proc.getStateInformation (saved);
    EXPECT_EQ (juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("INSERTS").getNumChildren(), 0);
}
} // namespace

namespace
{
TEST (ProcessorFactoryTest, ConstructionInstallsTheFactoryPatchSets)
{
    BrakkonAudioProcessor proc;
    proc.waitForFactoryPatches(); // written on a thread of its own
    const auto patches = bk::appDataDir().getChildFile ("Patches");
    // Marker files in the Patches folder of the app data directory show that each factory set was
    // installed, alongside at least one patch file of each kind.
    EXPECT_TRUE (patches.getChildFile (".factory_v2").existsAsFile());
    EXPECT_TRUE (patches.getChildFile (".factory_subs_v3").existsAsFile());
    EXPECT_GT (patches.getNumberOfChildFiles (juce::File::findFiles, "*.bkpatch"), 0);
    EXPECT_GT (patches.getNumberOfChildFiles (juce::File::findFiles, "*.bksub"), 0);
}
} // namespace

namespace
{
TEST (ProcessorInsertTest, PreparingAgainReconfiguresAHostedInsertForTheNewRate)
{
    const juce::String balanceUri ("http://gareus.org/oss/lv2/balance");
    const char* library = "/usr/lib/lv2/balance.lv2/balance.so";
    // The test is skipped where the plug-in's library is absent.
    if (! juce::File (library).existsAsFile())
        GTEST_SKIP() << "the x42 balance plug-in is not installed";
    // Keeps the plug-in's library mapped after its instance goes, so the leak
    // checker can still follow what its static data points to at exit.
    dlopen (library, RTLD_NOW | RTLD_NODELETE);

    // Sets up JUCE's GUI and message manager for this test, since the plug-in is loaded and later
    // released through the message thread.
    const juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    // Waits for the insert rack's list of known plug-ins to be ready before anything is added to
    // it.
    live (proc).inserts.waitForKnownList();
    juce::OwnedArray<juce::PluginDescription> found;
    // Only the LV2 format is asked to find the plug-in by its URI, and exactly one description
    // must come back.
    for (auto* format : live (proc).inserts.getFormats().getFormats())
        if (format->getName() == "LV2")
            format->findAllTypesForFile (found, balanceUri);
    ASSERT_EQ (found.size(), 1);
    // The description is registered with knownPlugins before setSlot uses it.
    live (proc).inserts.knownPlugins.addType (*found[0]);

    proc.prepareToPlay (44100.0, 512);
    juce::String error;
    // Loads the plug-in into slot 2 while prepared for 44.1 kHz and blocks of 512; on failure,
    // error carries the reason.
    ASSERT_TRUE (live (proc).inserts.setSlot (2, *found[0], error)) << error;

    // Preparing again must reach the slot's instance, which then reports the new rate and block
    // size with a stereo pair in and out.
    proc.prepareToPlay (96000.0, 256);
    auto instance = live (proc).inserts.getInstance (2);
    ASSERT_NE (instance, nullptr);
    EXPECT_DOUBLE_EQ (instance->getSampleRate(), 96000.0);
    EXPECT_EQ (instance->getBlockSize(), 256);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    // Taken out, the plug-in is let go on the message thread.
    const std::weak_ptr<juce::AudioPluginInstance> old = instance;
    // The weak pointer watches the instance without keeping it alive, and dropping the local
    // shared pointer leaves the rack as its only holder.
    instance.reset();
    live (proc).inserts.clearSlot (2);
    // pumpUntil runs the message loop until the instance has been destroyed, and fails if it never
    // is.
    EXPECT_TRUE (bk::test::pumpUntil ([&] { return old.expired(); })) << "the cleared plug-in is still held";
}
} // namespace
