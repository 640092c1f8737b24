// The render callback driven the way a host drives it: MIDI and pad events in,
// every output bus out.
#include "processor/BrakkonAudioProcessor.h"

#include "support/WavFiles.h"
#include "support/AllocationCounter.h"
#include "support/CaseNames.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using bk::test::live;

using bk::test::internals;

namespace
{
using Set = juce::AudioChannelSet;

constexpr double rate = 44100.0;

class TempoHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }

    double bpm = 120.0;
};

// Peak of one stereo pair of the host buffer, where pair `bus` is channels 2·bus and 2·bus+1. For
// example, bus 1 reads channels 2 and 3. The index counts enabled pairs in buffer order, not bus
// numbers in the processor's layout.
float busPeak (const juce::AudioBuffer<float>& b, int bus)
{
    return juce::jmax (b.getMagnitude (2 * bus, 0, b.getNumSamples()),
                       b.getMagnitude (2 * bus + 1, 0, b.getNumSamples()));
}

// A processor with a half-scale 220 Hz tone (one second) ready for any pad,
// and a host buffer for every bus the test enables.
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One second (44100 frames) of stereo sine at amplitude 0.5 and 220 Hz. An ASSERT inside
        // SetUp ends the setup only, so the test body still runs after a failed write.
        ASSERT_TRUE (bk::test::writeWav (folder.file ("tone.wav"), rate, 2, (int) rate, [] (int, int i)
                                         { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate); }));
        tone = folder.file ("tone.wav").getFullPathName();
    }

    // Fills only the first layer of a pad. Every other layer keeps its default.
    void putTone (bk::IdeaState& i, int bank, int pad) const
    {
        i.crate.banks[(size_t) bank].pads[(size_t) pad].layers[0].path = tone;
        i.crate.banks[(size_t) bank].pads[(size_t) pad].layers[0].name = "tone";
    }

    // Every pad of every bank gets the tone.
    bk::IdeaState fullCrate() const
    {
        bk::IdeaState i;
        for (int b = 0; b < bk::Crate::numBanks; ++b)
            for (int p = 0; p < bk::Bank::numPads; ++p)
                putTone (i, b, p);
        return i;
    }

    // Order matters: the layout is set before the idea is applied and before prepareToPlay. The
    // buffer is then sized from getTotalNumOutputChannels, so it has one channel per channel of
    // each enabled bus. An empty `enabledBuses` keeps the processor's default layout.
    void start (const bk::IdeaState& i, std::initializer_list<int> enabledBuses = {}, int block = 512)
    {
        auto layout = proc.getBusesLayout();
        for (int bus : enabledBuses)
            layout.outputBuses.getReference (bus) = Set::stereo();
        // ASSERT in a helper returns only from `start`, so the caller's test continues after a
        // rejected layout.
        ASSERT_TRUE (proc.setBusesLayout (layout));
        proc.applyIdea (i);
        proc.prepareToPlay (rate, block);
        // The buffer is not cleared here; processBlock writes each block it is given.
        buffer.setSize (proc.getTotalNumOutputChannels(), block);
    }

    // One block; the buffer holds every enabled bus, "Main" first.
    void block (juce::MidiBuffer midi = {})
    {
        proc.processBlock (buffer, midi);
        // processBlock is expected to consume the host MIDI. The buffer must come back empty, or
        // the notes would be echoed to the host as output.
        EXPECT_TRUE (midi.isEmpty());
    }

    void blocks (int count)
    {
        for (int b = 0; b < count; ++b)
            block();
    }

    // Places the single message at sample 0 of the block.
    static juce::MidiBuffer msg (const juce::MidiMessage& m)
    {
        juce::MidiBuffer b;
        b.addEvent (m, 0);
        return b;
    }

    // Velocity 127 unless given. The uint8 cast uses noteOn's byte overload rather than its float
    // one.
    static juce::MidiBuffer on (int channel, int note, int velocity = 127)
    {
        return msg (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity));
    }

    // Counts active voices on one pad. By default it skips released voices, which are still
    // fading, so a gated release reads as zero straight away.
    int padVoices (int bank, int pad, bool unreleasedOnly = true) const
    {
        int n = 0;
        for (const auto& v : live (proc).engine.voices)
            if (v.active && v.bank == bank && v.pad == pad && (! unreleasedOnly || ! v.released))
                ++n;
        return n;
    }

    // Counts every active pad voice, released or not, across all banks.
    int anyPadVoices() const
    {
        int n = 0;
        for (const auto& v : live (proc).engine.voices)
            n += v.active ? 1 : 0;
        return n;
    }

    // Looks through the synth's fixed voice slots for an active, unreleased voice playing `note`.
    bool synthPlays (int note) const
    {
        for (int v = 0; v < bk::ZedazIrovEngine::numVoices; ++v)
            if (live (proc).synth.getVoice (v).active && ! live (proc).synth.getVoice (v).released && live (proc).synth.getVoice (v).note == note)
                return true;
        return false;
    }

    bool samplerPlays (int note) const
    {
        for (const auto& v : live (proc).samplePlayer.voices)
            if (v.active && v.note == note)
                return true;
        return false;
    }

    // The sub holds a single voice, so this compares the one active flag and note.
    bool subPlays (int note) const { return live (proc).sub.active && live (proc).sub.note == note; }

    bk::test::TempFolder folder;
    juce::String tone;
    BrakkonAudioProcessor proc;
    juce::AudioBuffer<float> buffer;
};

// ---------------------------------------------------------------------------
// MIDI routing
// ---------------------------------------------------------------------------
enum class Module { pads, synth, sub, sampler, none };

// One routing scenario: MIDI mode, focus and bank mode are written into the idea, and one note 36
// arrives on `channel`.
struct RouteCase
{
    const char* name;
    int midiMode, focus, bankMode, channel;
    Module expected;
    int padBank; // the bank whose pad should play, for Module::pads
};

// Lets gtest print a failing parameter by its readable name instead of raw bytes.
void PrintTo (const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoutingTest : public RenderTest, public ::testing::WithParamInterface<RouteCase>
{
};

// Checks that each routed note reaches exactly one module and that all the others stay silent.
TEST_P (RoutingTest, EachNoteReachesOneModule)
{
    const auto c = GetParam();
    auto i = fullCrate();
    i.midiMode = c.midiMode;
    i.midiFocus = c.focus;
    i.bankMode = c.bankMode;
    start (i);
    // Bank 4 is put on screen, so the "bank on screen" cases expect bank 4.
    proc.showBank (4);
    // Fixed channels for the test: synth 16, sub 15 (or 16 when sharing), sample player 14. The
    // "multi" cases pick these channels.
    live (proc).synthPatch.chan = 16;
    // Only the sharing case moves the sub onto the synth's channel 16. That case expects the sub
    // to win.
    live (proc).subPatch.chan = c.name == std::string ("808 wins a shared channel") ? 16 : 15;
    live (proc).sampleEdit.chan = 14;
    // The sample player needs a loaded sound before any note can make a voice. Without it, the
    // sampler cases would see no voice even when the routing is right.
    live (proc).samplePlayer.handOver (live (proc).engine.cache.get (tone));

    block (on (c.channel, 36));

    EXPECT_EQ (subPlays (36), c.expected == Module::sub) << c.name;
    EXPECT_EQ (synthPlays (36), c.expected == Module::synth) << c.name;
    EXPECT_EQ (samplerPlays (36), c.expected == Module::sampler) << c.name;
    // Any pad voice in any bank counts, so a note that leaks to pads in a non-pad case fails here.
    EXPECT_EQ (anyPadVoices() > 0, c.expected == Module::pads) << c.name;
    if (c.expected == Module::pads)
    {
        EXPECT_EQ (padVoices (c.padBank, 0), 1) << c.name;
        // Note 36 is expected to land on pad 0. The hit mask reads 1 only when the hit bank is the
        // shown bank 4. A hit on bank 2 (channel 3) plays but leaves the mask at 0.
        EXPECT_EQ (bk::test::internals (proc).padHitMask.load(), c.padBank == 4 ? 1u : 0u) << c.name << ": only the bank on screen flashes";
    }
}

// The three numbers after each name are midiMode, focus and bankMode. "multi channel 3 is bank 3"
// expects bank index 2, so channel N maps to bank N−1. In the out-of-range focus case, focus 9 is
// expected to fall through to the sample player.
INSTANTIATE_TEST_SUITE_P (
    Modes, RoutingTest,
    ::testing::Values (
        RouteCase { "focus pads", 0, 0, 0, 16, Module::pads, 4 },
        RouteCase { "focus synth", 0, 1, 0, 3, Module::synth, -1 },
        RouteCase { "focus 808", 0, 2, 0, 16, Module::sub, -1 },
        RouteCase { "focus sample player", 0, 3, 0, 1, Module::sampler, -1 },
        RouteCase { "focus out of range plays the sample player", 0, 9, 0, 1, Module::sampler, -1 },
        RouteCase { "multi 808 channel", 1, 0, 0, 15, Module::sub, -1 },
        RouteCase { "multi synth channel", 1, 2, 0, 16, Module::synth, -1 },
        RouteCase { "multi sample channel", 1, 0, 0, 14, Module::sampler, -1 },
        RouteCase { "808 wins a shared channel", 1, 0, 0, 16, Module::sub, -1 },
        RouteCase { "multi channel 3 is bank 3", 1, 1, 0, 3, Module::pads, 2 },
        RouteCase { "multi channel 5 is the bank on screen", 1, 1, 0, 5, Module::pads, 4 },
        RouteCase { "multi omni plays the bank on screen", 1, 1, 1, 9, Module::pads, 4 }),
    [] (const auto& testInfo)
    {
        // gtest names may not contain spaces, so spaces become underscores.
        juce::String n (testInfo.param.name);
        return n.replaceCharacter (' ', '_').toStdString();
    });

// Each note-off must take the same route as its note-on: synth for channel 16, bank 2 for channel
// 3.
TEST_F (RenderTest, NoteOffsFollowTheSameRouteAndVelocityZeroIsANoteOff)
{
    auto i = fullCrate();
    i.midiMode = 1;
    // Only a gated pad releases on note-off. Without the gate, the pad voice would keep playing
    // and the second check would fail.
    i.crate.banks[2].pads[0].gate = true;
    start (i);

    juce::MidiBuffer chord;
    chord.addEvent (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 100), 0);
    chord.addEvent (juce::MidiMessage::noteOn (3, 36, (juce::uint8) 100), 0);
    block (chord);
    ASSERT_TRUE (synthPlays (60));
    ASSERT_EQ (padVoices (2, 0), 1);

    juce::MidiBuffer offs;
    // A note-on with velocity 0 is the running-status form of note-off. It must release the synth
    // voice exactly as an explicit note-off does.
    offs.addEvent (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 0), 0);
    offs.addEvent (juce::MidiMessage::noteOff (3, 36), 0);
    block (offs);
    EXPECT_FALSE (synthPlays (60));
    EXPECT_EQ (padVoices (2, 0), 0) << "a gated pad releases";
}

// Notes from the editor's keyboard states are merged into the block's MIDI and routed like host
// notes. This needs no host MIDI at all.
TEST_F (RenderTest, TheOnScreenKeyboardsPlayThroughTheRouting)
{
    auto i = fullCrate();
    i.midiMode = 1;
    start (i);

    proc.subKeyboardState().noteOn (15, 40, 1.0f);
    proc.synthKeyboardState().noteOn (16, 64, 1.0f);
    block();
    EXPECT_TRUE (subPlays (40));
    EXPECT_TRUE (synthPlays (64));

    proc.synthKeyboardState().noteOff (16, 64, 0.0f);
    block();
    EXPECT_FALSE (synthPlays (64));
}

// The host buffer is larger than the room the render set aside for a block's MIDI. Every event
// must still be routed, together with the keyboard's own note.
TEST_F (RenderTest, AHostBurstLargerThanTheReservedRoomIsRoutedWhole)
{
    auto i = fullCrate();
    i.midiMode = 1;
    start (i);

    juce::MidiBuffer burst;
    // 4000 three-byte note-offs at sample 0 push the buffer past `blockMidiBytes`. The check below
    // confirms that before rendering.
    for (int k = 0; k < 4000; ++k)
        burst.addEvent (juce::MidiMessage::noteOff (1, 90), 0);
    // Note 41 on channel 1 maps to bank 0, pad 41−36 = 5. It sits at sample 1, after the whole
    // burst, so it is handled only if nothing in the burst is dropped.
    burst.addEvent (juce::MidiMessage::noteOn (1, 41, (juce::uint8) 100), 1);
    ASSERT_GT (burst.data.size(), bk::AudioRender::blockMidiBytes);
    proc.subKeyboardState().noteOn (15, 40, 1.0f);
    block (burst);

    EXPECT_EQ (padVoices (0, 5), 1) << "the last note of the burst";
    EXPECT_TRUE (subPlays (40)) << "the keyboard's note";
}

// Arms learning for bank 6, pad 9, then sends one chord. The note-off is skipped. The first
// note-on (72, channel 7) is learned. Notes 36 and 37 then play pads 0 and 1 of the shown bank as
// usual.
TEST_F (RenderTest, ALearnTakesTheFirstNoteOnOnlyAndItDoesNotSound)
{
    auto i = fullCrate();
    start (i);
    proc.showBank (6);
    ASSERT_TRUE (proc.armLearn (6, 9));

    juce::MidiBuffer chord;
    chord.addEvent (juce::MidiMessage::noteOff (1, 70), 0); // never learned
    chord.addEvent (juce::MidiMessage::noteOn (7, 72, (juce::uint8) 100), 0);
    chord.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    chord.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100), 0);
    block (chord);

    // −1 means no pad is waiting to learn any more.
    EXPECT_EQ (proc.learnPending(), -1);
    EXPECT_EQ (bk::test::internals (proc).learnedNote.load(), 72);
    // The flat pad index is bank × 16 + pad, here 6 × 16 + 9 = 105.
    EXPECT_EQ (proc.learnedPadIndex(), 6 * 16 + 9);
    EXPECT_EQ (live (proc).idea.crate.banks[6].pads[9].noteOverride, 72);
    // The override lands only on the armed bank's pad. The same pad slot in bank 0 keeps −1.
    EXPECT_EQ (live (proc).idea.crate.banks[0].pads[9].noteOverride, -1);
    EXPECT_EQ (padVoices (6, 9), 0) << "the learned note does not sound";
    EXPECT_EQ (padVoices (6, 0), 1);
    EXPECT_EQ (padVoices (6, 1), 1);

    block (on (3, 72));
    EXPECT_EQ (padVoices (6, 9), 1) << "the pad now answers to its own note";
}

// CC 120 and CC 123 (All Sound Off and All Notes Off in MIDI) must release every pad voice and
// clear the held table. The synth's note must stay untouched.
TEST_F (RenderTest, AllOffControllersStopPadsWithinTheFadeAndLeaveTheOtherModules)
{
    auto i = fullCrate();
    i.midiMode = 1;
    // 441 samples at 44100 Hz is 10 ms. One further block is then enough for the released pad
    // voices to finish their fade.
    start (i, {}, 441); // 10 ms blocks
    block (on (16, 60));
    ASSERT_TRUE (synthPlays (60));

    for (int controller : { 120, 123 })
    {
        SCOPED_TRACE (controller);
        juce::MidiBuffer notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
        notes.addEvent (juce::MidiMessage::noteOn (2, 37, (juce::uint8) 127), 0);
        block (notes);
        ASSERT_GT (anyPadVoices(), 0);
        ASSERT_GE (internals (proc).heldPads[0].bank, 0);

        // Sent on channel 11, which carries neither pads nor the synth in this setup. The
        // controllers are expected to act whatever their channel.
        block (msg (juce::MidiMessage::controllerEvent (11, controller, 0)));
        for (const auto& h : internals (proc).heldPads)
            EXPECT_LT (h.bank, 0);
        for (const auto& v : live (proc).engine.voices)
            EXPECT_TRUE (! v.active || v.released);
        // The released voices need one more block of output to fade and free themselves.
        block();
        EXPECT_EQ (anyPadVoices(), 0) << "every pad voice has faded after 10 ms";
        EXPECT_EQ (busPeak (buffer, 0) > 0.0f, true) << "the synth still sounds";
        EXPECT_TRUE (synthPlays (60)) << "the synth keeps its chord";
    }
}

// A program change selects the bank with the same index, shown and stored in the idea. It must not
// play any pad.
TEST_F (RenderTest, ProgramChangesSwitchTheBankOnAnyChannelInEitherMode)
{
    auto i = fullCrate();
    i.midiMode = 1;
    start (i);
    block (msg (juce::MidiMessage::programChange (16, 7)));
    EXPECT_EQ (proc.shownBank(), 7);
    EXPECT_EQ (proc.readIdea().selectedBank, 7);
    EXPECT_EQ (anyPadVoices(), 0);

    // Program 16 is past the last bank, so it is ignored and bank 7 stays.
    block (msg (juce::MidiMessage::programChange (2, 16)));
    EXPECT_EQ (proc.shownBank(), 7);

    // The mode is changed directly in the live record, so the next block already renders in mode
    // 0.
    live (proc).idea.midiMode = 0;
    block (msg (juce::MidiMessage::programChange (1, 0)));
    EXPECT_EQ (proc.shownBank(), 0);
}

// ---------------------------------------------------------------------------
// Pad-event ring
// ---------------------------------------------------------------------------
TEST_F (RenderTest, AFullRingDropsThePressAndAcceptsAgainOnceDrained)
{
    // The event ring fills after 127 pushes. The next push is refused rather than overwriting an
    // older event.
    start (fullCrate());
    // Releases of pad 1 with velocity 0 fill the ring without starting any voice.
    for (int k = 0; k < 127; ++k)
        ASSERT_TRUE (proc.pushPadEvent ({ 0, 1, 0.0f, false }));
    EXPECT_FALSE (proc.pushPadEvent ({ 0, 2, 1.0f, true }));

    block();
    EXPECT_EQ (padVoices (0, 2), 0) << "the dropped press never plays";
    // The block drained the ring, so a push is accepted again and plays on the following block.
    ASSERT_TRUE (proc.pushPadEvent ({ 0, 2, 1.0f, true }));
    block();
    EXPECT_EQ (padVoices (0, 2), 1);
    EXPECT_EQ (internals (proc).heldPads[0].bank, 0);
    EXPECT_EQ (internals (proc).heldPads[0].pad, 2);

    // A release with pressed=false clears the held entry used by note repeat. The voice keeps
    // sounding because pad 2 has no gate.
    ASSERT_TRUE (proc.pushPadEvent ({ 0, 2, 0.0f, false }));
    block();
    EXPECT_LT (internals (proc).heldPads[0].bank, 0) << "a release of a pad without gate still ends its repeat";
    EXPECT_EQ (padVoices (0, 2), 1) << "and leaves it ringing";
}

// ---------------------------------------------------------------------------
// Timing inside the block
// ---------------------------------------------------------------------------
// First sample of a bus's left channel that is not silent, counted from the
// start of the run; -1 when all is silent.
struct OnsetFinder
{
    // Absolute sample index of the first non-zero sample, once found. Later scans leave it
    // unchanged.
    int found = -1;
    // Samples scanned so far over all blocks, so `found` counts from the start of the run.
    int done = 0;
    void scan (const juce::AudioBuffer<float>& b, int channel)
    {
        // Exact comparison with 0.0 works because the engines write true silence before a note
        // starts.
        for (int k = 0; k < b.getNumSamples() && found < 0; ++k)
            if (b.getSample (channel, k) != 0.0f)
                found = done + k;
        done += b.getNumSamples();
    }
};

// A DC file at 0.5 with no attack is non-zero on its very first sample. The first audible sample
// therefore equals the note's start, and the check can be exact.
TEST_F (RenderTest, NotesSoundOnTheirOwnSampleWhateverTheHostBlock)
{
    // A constant sound starts at full level on its first sample.
    ASSERT_TRUE (bk::test::writeConstantWav (folder.file ("dc.wav"), rate, 44100, 0.5f, 2));
    const auto dc = folder.file ("dc.wav").getFullPathName();

    enum class Target { pad, synth, sub, sampler };
    // Every pair of host block size and event time is tried, including times that fall in a second
    // or third block. Each case gets a fresh processor, so no earlier case is still sounding.
    for (const auto target : { Target::pad, Target::synth, Target::sub, Target::sampler })
        for (const int hostBlock : { 64, 512, 1024 })
            for (const int at : { 0, 1, 255, 511, 700 })
            {
                BrakkonAudioProcessor p;
                bk::IdeaState i;
                i.crate.banks[0].pads[0].layers[0].path = dc;
                i.crate.banks[0].pads[0].attack = 0.0f;
                i.midiMode = 1;
                p.applyIdea (i);
                live (p).synthPatch.chan = 16;
                live (p).subPatch.chan = 15;
                live (p).sampleEdit.chan = 14;
                p.prepareToPlay (rate, 512);
                if (target == Target::sampler)
                {
                    live (p).samplePlayer.handOver (live (p).engine.cache.get (dc));
                }
                // Channel 1 reaches pad bank 0 in multi mode. Channels 16, 15 and 14 were assigned
                // to the synth, sub and sampler above.
                const int channel = target == Target::pad ? 1 : target == Target::synth ? 16 : target == Target::sub ? 15 : 14;
                // Note 36 is pad 0 of bank 0 and a note the sampler plays. Note 60 is used for the
                // synth and sub.
                const int note = target == Target::pad || target == Target::sampler ? 36 : 60;

                juce::AudioBuffer<float> out (p.getTotalNumOutputChannels(), hostBlock);
                OnsetFinder onset;
                // Renders at least 600 samples past the event. For at = 700 and host block 512,
                // blocks start at 0, 512 and 1024. The note goes into the second block at offset
                // 700 − 512 = 188.
                for (int start = 0; start < at + 600; start += hostBlock)
                {
                    juce::MidiBuffer midi;
                    // Only one block holds the note-on, at its offset within that block.
                    if (at >= start && at < start + hostBlock)
                        midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100), at - start);
                    p.processBlock (out, midi);
                    onset.scan (out, 0);
                }
                // The onset is expected to equal the note's absolute sample whatever the block
                // split. Splitting blocks must not move a note earlier or later.
                EXPECT_EQ (onset.found, at) << "target " << (int) target << ", host block " << hostBlock;
            }
}

// Events are applied at their own samples and in order. The learn at sample 100 must complete
// before the note-on at 300 is routed, or that note would still miss the pad.
TEST_F (RenderTest, ALearnAndTheNotesAfterItActInTheirOrderWithinTheBlock)
{
    ASSERT_TRUE (bk::test::writeConstantWav (folder.file ("dc.wav"), rate, 44100, 0.5f, 2));
    auto i = fullCrate();
    i.crate.banks[0].pads[4].layers[0].path = folder.file ("dc.wav").getFullPathName();
    i.crate.banks[0].pads[4].attack = 0.0f;
    start (i);
    // Arms learning for pad 4 directly in the internals, without using armLearn.
    bk::test::internals (proc).learnPad = 4;

    // Note 70 at sample 100 is learned (and silent); the same note at 300
    // then plays the pad from that sample.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), 100);
    midi.addEvent (juce::MidiMessage::noteOff (1, 70), 200);
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), 300);
    block (midi);
    EXPECT_EQ (live (proc).idea.crate.banks[0].pads[4].noteOverride, 70);
    OnsetFinder onset;
    onset.scan (buffer, 0);
    // Pad 4 is first heard at sample 300. The learned note-on at 100 stays silent.
    EXPECT_EQ (onset.found, 300);
}

// Note-repeat steps must start their voices on fractional-sample boundaries rounded down, not on
// block boundaries.
TEST_F (RenderTest, NoteRepeatStepsSoundOnTheirOwnSample)
{
    ASSERT_TRUE (bk::test::writeConstantWav (folder.file ("dc.wav"), rate, 44100, 0.5f, 2));
    bk::IdeaState i;
    auto& pad = i.crate.banks[0].pads[0];
    pad.layers[0].path = folder.file ("dc.wav").getFullPathName();
    pad.attack = 0.0f;
    pad.decay = 0.0f;
    pad.sustain = 1.0f;
    pad.release = 0.0f;
    i.rollRate = 1; // a step every 5512.5 samples at 120 BPM
    pad.reverse = false;
    start (i);

    // Held from sample 0 with ROLL on: the press and the first step coincide;
    // then every step starts a fresh voice at floor (k x 5512.5).
    proc.setRoll (true);
    std::vector<int> starts;
    for (int b = 0; b < 40; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
        block (midi);
        for (const auto& v : live (proc).engine.voices)
            if (v.active && ! v.released)
                starts.push_back (b * 512 + 512 - (int) std::lround (v.position));
    }
    // The same voice is seen in many blocks. Sorting and removing duplicates leaves one start per
    // step.
    std::sort (starts.begin(), starts.end());
    starts.erase (std::unique (starts.begin(), starts.end()), starts.end());
    ASSERT_GE (starts.size(), 3u);
    // Starts 0, 5512 and 11025, that is floor(k × 5512.5) for k = 0, 1, 2.
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ (starts[k], (int) std::floor ((double) k * 5512.5)) << k;
}

// ---------------------------------------------------------------------------
// Note repeat
// ---------------------------------------------------------------------------
struct RepeatCase
{
    // The roll rate written into the idea; `beats` is the step length it is expected to give.
    int rollRate;
    double beats;
    double bpm;
};

void PrintTo (const RepeatCase& c, std::ostream* os)
{
    *os << "rate " << c.rollRate << ", " << c.beats << " beats at " << c.bpm << " BPM";
}

class NoteRepeatTest : public RenderTest, public ::testing::WithParamInterface<RepeatCase>
{
};

// Over 160 blocks of 256 samples, a fresh pad voice must appear in exactly those blocks where a
// step is due on the tempo grid.
TEST_P (NoteRepeatTest, StepsLandOnTheTempoGrid)
{
    const auto c = GetParam();
    constexpr int n = 256;
    auto i = fullCrate();
    i.rollRate = c.rollRate;
    start (i, {}, n);
    TempoHead head;
    head.bpm = c.bpm;
    // The head gives the tempo to the processor. It must be cleared before `head` goes out of
    // scope at the end of the test.
    proc.setPlayHead (&head);

    // The pad is held before ROLL is switched on. Clearing the hit mask afterwards means any later
    // flash can come only from repeats.
    block (on (1, 36));
    bk::test::internals (proc).padHitMask = 0;
    proc.setRoll (true);

    // A step is due at the start of block 0 and whenever the running count
    // passes another whole step.
    const double step = 60.0 / (c.bpm > 20.0 ? c.bpm : 120.0) * c.beats * rate;
    const int numBlocks = 160;
    int fired = 0, expectedFired = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        // Whole steps passed by the start and end of block b. For example, with step 5512.5 and
        // block 21, before = floor(5376/5512.5) = 0 and after = floor(5632/5512.5) = 1, so a step
        // is due in block 21.
        const int before = (int) std::floor ((double) b * n / step);
        const int after = (int) std::floor ((double) (b + 1) * n / step);
        // Block 0 always counts, because switching ROLL on is expected to fire a step at once.
        const bool due = b == 0 || after > before;

        // A retrigger makes a fresh voice; the older ones fade out.
        block();
        bool fresh = false;
        for (const auto& v : live (proc).engine.voices)
            fresh = fresh || (v.active && ! v.released && v.position <= n + 0.5);
        EXPECT_EQ (fresh, due) << "block " << b;
        fired += fresh ? 1 : 0;
        expectedFired += due ? 1 : 0;
    }
    EXPECT_EQ (fired, expectedFired);
    EXPECT_EQ (bk::test::internals (proc).padHitMask.load(), 0u) << "repeats do not flash the pad";
    // Detaches the play head before the local TempoHead is destroyed.
    proc.setPlayHead (nullptr);
}

// The first five cases cover rates 0–4 at 120 BPM. Rate 9 and rate −3 are expected to clamp to the
// nearest valid rate. The 12 BPM case checks the 120 BPM fallback.
INSTANTIATE_TEST_SUITE_P (
    Rates, NoteRepeatTest,
    ::testing::Values (RepeatCase { 0, 0.5, 120.0 }, RepeatCase { 1, 0.25, 120.0 }, RepeatCase { 2, 0.125, 120.0 },
                       RepeatCase { 3, 1.0 / 3.0, 120.0 }, RepeatCase { 4, 1.0 / 6.0, 120.0 },
                       RepeatCase { 1, 0.25, 97.0 }, RepeatCase { 4, 1.0 / 6.0, 133.0 },
                       RepeatCase { 9, 1.0 / 6.0, 120.0 }, RepeatCase { -3, 0.5, 120.0 },
                       RepeatCase { 1, 0.25, 12.0 }),
    [] (const auto& testInfo)
    {
        // Builds the test name from the rate (written as "minus N" when negative) and the tempo.
        // caseName turns this into a name gtest accepts.
        const auto roll = testInfo.param.rollRate;
        return bk::test::caseName ("rate " + (roll < 0 ? "minus " + std::to_string (-roll) : std::to_string (roll)) + " at "
                                   + std::to_string ((int) testInfo.param.bpm) + " BPM");
    });

// The held table has 32 entries. A repeated press updates its entry in place. A 33rd distinct pad
// is refused until an entry frees up.
TEST_F (RenderTest, TheHeldTableKeepsOneEntryPerPadAndRefusesThe33rd)
{
    start (fullCrate());
    // Entries k map to bank k/16 and pad k%16, so entry 3 holds bank 0, pad 3 and the table is
    // full.
    for (int k = 0; k < 32; ++k)
        bk::test::internals (proc).addHeld (k / 16, k % 16, 0.5f);
    // A pad already held gets its velocity updated in place, with no new entry.
    bk::test::internals (proc).addHeld (0, 3, 0.9f);
    EXPECT_FLOAT_EQ (internals (proc).heldPads[3].velocity, 0.9f);
    // With the table full, bank 5 pad 5 must not displace any entry.
    bk::test::internals (proc).addHeld (5, 5, 1.0f);
    for (const auto& h : internals (proc).heldPads)
        EXPECT_NE (h.bank, 5);

    // Removing bank 0, pad 3 frees entry 3. The next add fills that first free slot.
    bk::test::internals (proc).removeHeld (0, 3);
    EXPECT_LT (internals (proc).heldPads[3].bank, 0);
    bk::test::internals (proc).addHeld (5, 5, 1.0f);
    EXPECT_EQ (internals (proc).heldPads[3].bank, 5);
}

// ---------------------------------------------------------------------------
// Mixing and routing
// ---------------------------------------------------------------------------
constexpr int out1 = 5, out2 = 6, out3 = 7;

// Solo on one channel silences every channel that is not soloed, together with its meter. Mute
// wins over solo on the same channel.
TEST_F (RenderTest, SoloAndMuteSilenceChannelsAndTheirMeters)
{
    auto i = fullCrate();
    i.mixer[0].route = 1; // "Out 1"
    i.mixer[1].route = 2; // "Out 2"
    start (i, { out1, out2 });

    // Plays pads 0 and 1 of bank 0 and then renders a second block. The peaks are read from that
    // second block.
    auto play = [this]
    {
        juce::MidiBuffer chord;
        chord.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        chord.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100), 0);
        block (chord);
        block();
    };

    play();
    // Pairs of the host buffer: Main, "Out 1", "Out 2".
    ASSERT_GT (busPeak (buffer, 1), 0.1f);
    ASSERT_GT (busPeak (buffer, 2), 0.1f);
    ASSERT_GT (live (proc).engine.channelPeaks[0].load(), 0.1f);

    // The solo is written into the live record between blocks and applies from the next block on.
    live (proc).idea.mixer[1].solo = true;
    play();
    EXPECT_EQ (busPeak (buffer, 1), 0.0f) << "channel 0 is silenced by the solo";
    EXPECT_EQ (live (proc).engine.channelPeaks[0].load(), 0.0f);
    EXPECT_GT (busPeak (buffer, 2), 0.1f);

    // Channel 1 is now both soloed and muted.
    live (proc).idea.mixer[1].mute = true;
    play();
    EXPECT_EQ (busPeak (buffer, 2), 0.0f) << "muted and soloed is silent";
    EXPECT_EQ (live (proc).engine.channelPeaks[1].load(), 0.0f);
}

// Soloing the synth section silences the drum section, which carries the pads, and its meter. The
// synth still reaches Main.
TEST_F (RenderTest, SoloingASectionSilencesTheOthers)
{
    auto i = fullCrate();
    i.midiMode = 1;
    start (i);
    // Index 1 is the synth section here; index 0 carries the pads.
    live (proc).idea.sections[1].solo = true; // synth

    block (on (1, 36));
    block();
    EXPECT_EQ (busPeak (buffer, 0), 0.0f) << "pads go through the silenced drum section";
    EXPECT_EQ (live (proc).globalMix.sectionPeaks[0].load(), 0.0f);

    block (on (16, 60));
    blocks (2);
    EXPECT_GT (busPeak (buffer, 0), 0.0f);
    EXPECT_GT (live (proc).globalMix.sectionPeaks[1].load(), 0.0f);
}

// The pan law keeps equal power: the left level is full × cos(t) with t = (pan + 1)·π/4, and l² +
// r² stays at the hard-left level.
TEST_F (RenderTest, PanKeepsThePowerOfAChannel)
{
    auto i = fullCrate();
    i.mixer[0].route = 1;
    start (i, { out1 });

    // Each call plays a new pad hit and measures the second block. Host channels 2 and 3 are the
    // first enabled bus after Main.
    auto sideLevels = [&] (float pan)
    {
        live (proc).idea.mixer[0].pan = pan;
        block (on (1, 36));
        block();
        return std::pair<float, float> { buffer.getMagnitude (2, 0, buffer.getNumSamples()),
                                         buffer.getMagnitude (3, 0, buffer.getNumSamples()) };
    };

    // Hard left (pan −1, t = 0) gives the full level on the left and nothing on the right.
    const auto [fullLeft, none] = sideLevels (-1.0f);
    ASSERT_GT (fullLeft, 0.1f);
    EXPECT_LT (none, 1.0e-6f);

    for (float pan : { -0.5f, 0.0f, 0.3f, 1.0f })
    {
        const auto [l, r] = sideLevels (pan);
        EXPECT_NEAR (std::sqrt (l * l + r * r), fullLeft, fullLeft * 0.01f) << pan;
        // For pan 0.3, t = 1.3π/4 ≈ 1.021, so the left level is about 0.522 of the hard-left
        // level.
        const float t = (pan + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
        EXPECT_NEAR (l, fullLeft * std::cos (t), fullLeft * 0.01f) << pan;
    }
    // At the centre, t = π/4, so both sides sit at cos(π/4) ≈ 0.7071 of the hard-left level.
    const auto [cl, cr] = sideLevels (0.0f);
    EXPECT_NEAR (cl / fullLeft, 0.7071f, 0.005f);
    EXPECT_NEAR (cr / fullLeft, 0.7071f, 0.005f);
}

// A channel or section routed to a disabled bus must play on Main instead. When the bus is
// enabled, the sound leaves Main.
TEST_F (RenderTest, ChannelsAndSectionsFallBackToMainWhenTheirBusIsDisabled)
{
    auto i = fullCrate();
    i.mixer[2].route = 3;     // "Out 3"
    i.sections[2].route = 1;  // the 808's own stem, "Sub"
    i.midiMode = 1;

    for (bool enabled : { false, true })
    {
        SCOPED_TRACE (enabled);
        // Each pass toggles both the channel's target bus and the sub's bus, then prepares again
        // with the new layout.
        auto layout = proc.getBusesLayout();
        layout.outputBuses.getReference (out3) = enabled ? Set::stereo() : Set::disabled();
        // Bus 3 is the one the sub section is routed to via route 1.
        layout.outputBuses.getReference (3) = enabled ? Set::stereo() : Set::disabled();
        ASSERT_TRUE (proc.setBusesLayout (layout));
        proc.applyIdea (i);
        proc.prepareToPlay (rate, 512);
        // The buffer is resized because enabling buses adds channels.
        buffer.setSize (proc.getTotalNumOutputChannels(), 512);

        // Note 38 reaches pad 2, and so mixer channel 2, which is routed to route 3.
        block (on (1, 38)); // pad 2 of bank 0
        block();
        if (enabled)
        {
            EXPECT_EQ (busPeak (buffer, 0), 0.0f) << "the channel leaves the drum section";
            // busPeak takes the pair index in the host buffer. With Main, Sub and Out 3 enabled,
            // pair 2 is Out 3.
            EXPECT_GT (busPeak (buffer, 2), 0.1f) << "Out 3 comes after Main and Sub";
        }
        else
        {
            EXPECT_GT (busPeak (buffer, 0), 0.1f);
        }
        block (msg (juce::MidiMessage::allSoundOff (1)));
        blocks (2);

        // Channel 15 plays the sub, whose section is routed to its own stem.
        block (on (15, 40));
        blocks (2);
        if (enabled)
        {
            EXPECT_EQ (busPeak (buffer, 0), 0.0f);
            EXPECT_GT (busPeak (buffer, 1), 0.01f) << "Sub is the second enabled bus";
        }
        else
        {
            EXPECT_GT (busPeak (buffer, 0), 0.01f);
        }
        // Stops the sub note so it does not carry into the next pass.
        block (msg (juce::MidiMessage::noteOff (15, 40)));
    }
}

// +24 dB master and +12 dB per channel drive Main far over full scale. The limiter must still hold
// every block at or below the ceiling. The master meter must follow the output.
TEST_F (RenderTest, TheLimiterHoldsMainUnderItsCeilingAndTheMetersFollow)
{
    auto i = fullCrate();
    i.master = 24.0f;
    for (auto& c : i.mixer)
        c.gain = 12.0f;
    start (i);

    juce::MidiBuffer all;
    // Notes 36–51 on channel 1 hit all 16 pads of bank 0, so all 16 mixer channels play.
    for (int n = 36; n < 52; ++n)
        all.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 127), 0);
    block (all);

    // The master limiter holds Main at -0.5 dBFS.
    const float ceiling = std::pow (10.0f, -0.5f / 20.0f);
    float loudest = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        block();
        const float peak = busPeak (buffer, 0);
        loudest = juce::jmax (loudest, peak);
        EXPECT_LE (peak, ceiling) << b;
        EXPECT_NEAR (live (proc).globalMix.masterPeak.load(), peak, 1.0e-6f);
        // The meter slot after the 16 channels reports the same value as the master peak.
        EXPECT_EQ (live (proc).engine.channelPeaks[16].load(), live (proc).globalMix.masterPeak.load());
    }
    // The limiter must not over-hold: the loudest block must reach at least 80% of the ceiling.
    EXPECT_GT (loudest, ceiling * 0.8f);
    for (int c = 0; c < 16; ++c)
        EXPECT_GT (live (proc).engine.channelPeaks[(size_t) c].load(), 0.1f) << c;
    EXPECT_GT (live (proc).globalMix.sectionPeaks[0].load(), 0.1f);
    // Only pads play here, so the synth section's meter stays at zero.
    EXPECT_EQ (live (proc).globalMix.sectionPeaks[1].load(), 0.0f);
}

// NaN or infinite settings must be handled so that the mix keeps sounding. After an extreme but
// finite value makes a filter blow up, the mix must recover once the value is fixed and the voices
// are stopped.
TEST_F (RenderTest, SettingsThatAreNotNumbersNeverSilenceTheMixForGood)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto i = fullCrate();
    // Gain, EQ frequency and compressor threshold of channel 0 are all non-finite at once, and pad
    // 0 plays through it.
    i.mixer[0].gain = nan;
    i.mixer[0].eqMidHz = inf;
    i.mixer[0].cThresh = nan;
    start (i);

    block (on (1, 36));
    block();
    EXPECT_GT (busPeak (buffer, 0), 0.1f) << "a channel setting that is not a number plays as its default";
    EXPECT_TRUE (std::isfinite (live (proc).engine.channelPeaks[0].load()));

    // Settings changed in the live record between blocks apply from the next block on.
    live (proc).idea.sections[0].pan = nan;
    live (proc).idea.sections[0].eqLow = inf;
    live (proc).idea.master = nan;
    block (on (1, 36));
    EXPECT_GT (busPeak (buffer, 0), 0.1f) << "section and master settings that are not numbers play as their defaults";

    // An extreme but finite setting sends infinities through the section's
    // filters; once it is mended and the pads are stopped, nothing of it
    // stays behind in the mix.
    live (proc).idea.sections[0].eqHigh = 1.0e6f;
    // One block with the extreme EQ. Every output sample must still be finite.
    block (on (1, 36));
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, k)));
    EXPECT_TRUE (std::isfinite (live (proc).globalMix.masterPeak.load()));

    // Back to a normal value. All Sound Off then stops the pads, and three blocks let the tails
    // and filter state clear.
    live (proc).idea.sections[0].eqHigh = 0.0f;
    block (msg (juce::MidiMessage::allSoundOff (1)));
    blocks (3);
    EXPECT_EQ (busPeak (buffer, 0), 0.0f) << "silent once the pads have stopped";
    block (on (1, 36));
    block();
    EXPECT_GT (busPeak (buffer, 0), 0.1f) << "and sound comes back";
}

// Every sample of every enabled bus is a finite number within full scale,
// and Main stays under the master ceiling.
void expectSafeOutput (const juce::AudioBuffer<float>& b, const std::string& what)
{
    // Main is held to the limiter's −0.5 dBFS (≈ 0.944). The other buses are allowed up to full
    // scale, 1.0.
    const float mainCeiling = std::pow (10.0f, -0.5f / 20.0f);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int k = 0; k < b.getNumSamples(); ++k)
        {
            const float v = b.getSample (ch, k);
            ASSERT_TRUE (std::isfinite (v)) << what << " channel " << ch << " sample " << k;
            // ASSERT returns only from this helper. Callers that loop keep rendering after a
            // failed sample.
            ASSERT_LE (std::abs (v), ch < 2 ? mainCeiling : 1.0f) << what << " channel " << ch << " sample " << k;
        }
}

// Each case writes one bad attribute into the tree form of a record and rebuilds the record
// through fromTree, as when a document is loaded. The values are huge, negative, NaN or infinite.
TEST_F (RenderTest, AbsurdRecordValuesPlayFiniteAndWithinFullScale)
{
    // Documents accept any number; each case writes one attribute into the
    // tree form of a record and plays the result through every engine.
    const double huge = 3.4e38;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    enum class Record { pad, layer, mixer, section, idea, synth, sub };
    struct Case { Record record; const char* attribute; double value; };
    const Case cases[] = {
        { Record::pad, "sustain", 8.0 },          { Record::pad, "pitch", -1.0e30 },
        { Record::pad, "attack", -5.0 },          { Record::pad, "release", nan },
        { Record::pad, "punch", huge },           { Record::pad, "filterHz", -inf },
        { Record::layer, "gain", 400.0 },         { Record::layer, "pitch", 1.0e9 },
        { Record::mixer, "gain", huge },          { Record::mixer, "cMakeup", 1.0e6 },
        { Record::mixer, "eqHigh", huge },        { Record::section, "gain", huge },
        { Record::section, "eqLow", huge },       { Record::section, "drive", huge },
        { Record::section, "space", huge },       { Record::idea, "master", 800.0 },
        { Record::synth, "aS", 5.0 },             { Record::synth, "vol", 400.0 },
        { Record::synth, "res", nan },            { Record::synth, "cut", inf },
        { Record::synth, "fS", huge },            { Record::synth, "echoFb", 40.0 },
        { Record::sub, "vol", 400.0 },            { Record::sub, "drive", huge },
        { Record::sub, "tone", -huge },           { Record::sub, "dropMs", -1.0 },
    };

    for (const auto& c : cases)
    {
        const std::string what = std::string (c.attribute) + " = " + std::to_string (c.value);
        auto i = fullCrate();
        // The pad's envelope cases play on a free output, past the limiter.
        const bool freeOutput = c.record == Record::pad && std::string (c.attribute) != "punch";
        i.mixer[0].route = freeOutput ? 1 : 0;
        i.midiMode = 1;
        bk::SynthPatchState synth;
        bk::SubPatchState sub;
        if (c.record == Record::pad || c.record == Record::layer)
        {
            // Pad attributes go on the pad node. Layer attributes go on its first child, the first
            // layer.
            auto padTree = i.crate.banks[0].pads[0].toTree (0);
            auto node = c.record == Record::pad ? padTree : padTree.getChild (0);
            node.setProperty (c.attribute, c.value, nullptr);
            i.crate.banks[0].pads[0] = bk::PadSettings::fromTree (padTree);
        }
        else if (c.record == Record::mixer || c.record == Record::section || c.record == Record::idea)
        {
            // The whole idea goes through its tree. Idea attributes are set on the root. Mixer and
            // section attributes go on every CHAN or MIXSEC child, found two levels down.
            auto t = i.toTree();
            if (c.record == Record::idea)
                t.setProperty (c.attribute, c.value, nullptr);
            for (auto group : t)
                for (auto child : group)
                    if ((c.record == Record::mixer && child.hasType ("CHAN")) || (c.record == Record::section && child.hasType ("MIXSEC")))
                        child.setProperty (c.attribute, c.value, nullptr);
            // The record is rebuilt from the edited tree, as on load.
            i = bk::IdeaState::fromTree (t);
        }
        else if (c.record == Record::synth)
        {
            auto t = synth.toTree();
            t.setProperty (c.attribute, c.value, nullptr);
            // Echo is switched on so the synth cases also run through the echo path.
            t.setProperty ("echo", 0.5, nullptr);
            synth = bk::SynthPatchState::fromTree (t);
        }
        else
        {
            auto t = sub.toTree();
            t.setProperty (c.attribute, c.value, nullptr);
            sub = bk::SubPatchState::fromTree (t);
        }
        BrakkonAudioProcessor p;
        auto layout = p.getBusesLayout();
        // The first free output bus is enabled so that cases routed to route 1 have somewhere to
        // play.
        layout.outputBuses.getReference (bk::outputBus::firstFree) = Set::stereo();
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.applyIdea (i);
        live (p).synthPatch = synth;
        live (p).synthPatch.chan = 16;
        live (p).subPatch = sub;
        live (p).subPatch.chan = 15;
        p.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> out (p.getTotalNumOutputChannels(), 512);

        juce::MidiBuffer notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
        // One note each for pad 0 of bank 0, the synth (16) and the sub (15). Every engine renders
        // each case.
        notes.addEvent (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 127), 0);
        notes.addEvent (juce::MidiMessage::noteOn (15, 36, (juce::uint8) 127), 0);
        p.processBlock (out, notes);
        expectSafeOutput (out, what);
        // Sixty further blocks, about 0.7 s, are each checked for finite, in-range output.
        for (int b = 0; b < 60; ++b)
        {
            juce::MidiBuffer none;
            p.processBlock (out, none);
            expectSafeOutput (out, what);
        }

        // A one-shot pad voice always comes to an end.
        if (c.record == Record::pad || c.record == Record::layer)
        {
            juce::MidiBuffer none;
            // Two octaves down, the one-second tone lasts four seconds.
            for (int b = 0; b < 420; ++b)
                p.processBlock (out, none);
            // A one-shot pad voice must end. 420 blocks × 512 = 215040 samples, about 4.9 s,
            // covers the four seconds a two-octave drop gives the tone.
            int voices = 0;
            for (const auto& v : live (p).engine.voices)
                voices += v.active ? 1 : 0;
            EXPECT_EQ (voices, 0) << what;
        }
    }
}

// A NaN synth resonance, played through echo, velvet, chorus and wob, must keep Main finite and
// free of DC. After the value is fixed, a new note must sound at once.
TEST_F (RenderTest, ASynthFilterThatIsNotANumberLeavesMainFiniteAndTheEffectsRecover)
{
    start (fullCrate());
    live (proc).idea.midiMode = 1;
    live (proc).synthPatch.chan = 16;
    live (proc).synthPatch.echo = 0.6f;
    live (proc).synthPatch.velvet = 0.4f;
    live (proc).synthPatch.chorus = 0.4f;
    live (proc).synthPatch.wob = 0.4f;
    // The NaN is set on the live patch after start, so it is not checked when the idea is applied.
    live (proc).synthPatch.res = std::numeric_limits<float>::quiet_NaN();

    block (on (16, 60, 102));
    // Sums Main's left channel over 40 blocks. The mean is the DC offset, which must stay under
    // 0.01.
    double sum = 0.0;
    int count = 0;
    for (int b = 0; b < 40; ++b)
    {
        block();
        expectSafeOutput (buffer, "NaN resonance");
        for (int k = 0; k < buffer.getNumSamples(); ++k, ++count)
            sum += buffer.getSample (0, k);
    }
    EXPECT_LT (std::abs (sum / count), 0.01) << "no DC on Main";

    // Corrected: the next note sounds at once, through working effects.
    live (proc).synthPatch.res = 0.25f;
    // Releases the old note before the new one, so the new note sounds alone.
    block (msg (juce::MidiMessage::noteOff (16, 60)));
    block (on (16, 64, 102));
    block();
    expectSafeOutput (buffer, "corrected");
    EXPECT_GT (busPeak (buffer, 0), 0.01f);
}

// A mono float file at 0.01 holds a NaN at frame 100 and an infinity at frame 200. Those frames
// must play as silence and the rest at its level.
TEST_F (RenderTest, NonNumbersInAFloatFileAreSilentNotFullScale)
{
    const auto path = folder.file ("broken.wav");
    // 4410 frames is 0.1 s. The block covers frames 0–511, which includes both bad frames.
    ASSERT_TRUE (bk::test::writeWav (path, rate, 1, 4410, [] (int, int k) {
        if (k == 100)
            return std::numeric_limits<float>::quiet_NaN();
        if (k == 200)
            return std::numeric_limits<float>::infinity();
        return 0.01f;
    }));
    bk::IdeaState i;
    i.crate.banks[0].pads[0].layers[0].path = path.getFullPathName();
    i.mixer[0].route = 1;
    start (i, { bk::outputBus::firstFree });
    block (on (1, 36));
    float loudest = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
        {
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, k)));
            loudest = juce::jmax (loudest, std::abs (buffer.getSample (ch, k)));
        }
    // Full scale would show up as a peak near 1. The file's 0.01 level, after gain, must stay
    // under 0.05.
    EXPECT_LT (loudest, 0.05f);
    EXPECT_GT (loudest, 0.001f) << "the rest of the file plays";
}

// Capture copies Main into the capture buffer sample for sample. When the buffer fills partway
// through a block, it copies only the remainder and stops capturing.
TEST_F (RenderTest, CaptureCopiesMainAndStopsWhenFull)
{
    start (fullCrate());
    // Capture is started by hand through the internals: position 0, then the flag.
    bk::test::internals (proc).capturePos = 0;
    bk::test::internals (proc).capturing = true;
    block (on (1, 36));
    // One 512-sample block advances the position by 512.
    ASSERT_EQ (bk::test::internals (proc).capturePos.load(), 512);
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ (internals (proc).captureBuffer.getSample (1, k), buffer.getSample (1, k)) << k;
    ASSERT_GT (internals (proc).captureBuffer.getMagnitude (0, 0, 512), 0.05f);

    const int length = internals (proc).captureBuffer.getNumSamples();
    // With 100 samples of room left, a 512-sample block copies only its first 100 samples. The
    // position ends at the length and capture turns off.
    bk::test::internals (proc).capturePos = length - 100;
    block();
    EXPECT_EQ (bk::test::internals (proc).capturePos.load(), length);
    EXPECT_FALSE (proc.isCapturing());
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ (internals (proc).captureBuffer.getSample (0, length - 100 + k), buffer.getSample (0, k)) << k;
    EXPECT_EQ (internals (proc).captureBuffer.getNumSamples(), length);

    block();
    EXPECT_EQ (bk::test::internals (proc).capturePos.load(), length) << "nothing more once stopped";

    // Starting with the buffer already full stops capture in the first block, without writing
    // anything.
    bk::test::internals (proc).capturePos = length;
    bk::test::internals (proc).capturing = true;
    block();
    EXPECT_FALSE (proc.isCapturing()) << "a full buffer stops at once";
}

// ---------------------------------------------------------------------------
// Real time
// ---------------------------------------------------------------------------
TEST_F (RenderTest, TheWholeMixAllocatesNothingWhileEverythingPlays)
{
    // Counts allocations and locks inside processBlock alone, with every engine, effect, routing
    // and ROLL running, and with edits arriving from other code between blocks.
    auto i = fullCrate();
    i.midiMode = 1;
    for (auto& c : i.mixer)
    {
        c.eqLow = 3.0f;
        c.eqMid = -4.0f;
        c.eqHigh = 2.0f;
        c.cThresh = -20.0f;
        c.cRatio = 4.0f;
        c.cMakeup = 3.0f;
    }
    // Channel 3, the synth section and the sub section go to other buses, so the fallback and stem
    // paths also run.
    i.mixer[3].route = 1;
    for (auto& s : i.sections)
    {
        s.drive = 0.4f;
        s.space = 0.5f;
        s.eqLow = 2.0f;
        s.eqHigh = -2.0f;
    }
    i.sections[1].route = 1;
    i.sections[2].route = 3;
    // Buses 2, 5 and 6 are enabled, and 256-sample blocks are used.
    start (i, { 2, 5, 6 }, 256);
    live (proc).samplePlayer.handOver (live (proc).engine.cache.get (tone));
    proc.setRoll (true);
    TempoHead head;
    proc.setPlayHead (&head);

    // All MIDI is built before counting starts, because building MidiBuffers allocates.
    std::vector<juce::MidiBuffer> midi (96);
    for (size_t b = 0; b < midi.size(); ++b)
    {
        // Each block carries pad notes on channels 1–3 and notes for synth 16, sub 15 and sampler
        // 14. Every fourth block releases an earlier synth note at sample 1. Every 32nd block
        // sends CC 123 at sample 2.
        midi[b].addEvent (juce::MidiMessage::noteOn (1 + (int) (b % 3), 36 + (int) (b % 16), (juce::uint8) 100), 0);
        midi[b].addEvent (juce::MidiMessage::noteOn (16, 48 + (int) (b % 12), (juce::uint8) 90), 0);
        midi[b].addEvent (juce::MidiMessage::noteOn (15, 30 + (int) (b % 5), (juce::uint8) 90), 0);
        midi[b].addEvent (juce::MidiMessage::noteOn (14, 36 + (int) (b % 4), (juce::uint8) 90), 0);
        if (b % 4 == 3)
            midi[b].addEvent (juce::MidiMessage::noteOff (16, 48 + (int) ((b - 3) % 12)), 1);
        if (b % 32 == 31)
            midi[b].addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 2);
    }
    // Every eighth block uses a 700-sample buffer, longer than the prepared 256, so the render's
    // handling of oversized host blocks is counted too.
    juce::AudioBuffer<float> longBuffer (buffer.getNumChannels(), 700);
    juce::MidiBuffer none;
    // One warm-up block before counting, with capture armed only after it.
    proc.processBlock (buffer, none);
    bk::test::internals (proc).capturePos = 0;
    bk::test::internals (proc).capturing = true;

    // What the audio thread does in a block, counted apart from what the
    // test does between blocks in the role of the pages and keyboards.
    struct Counts
    {
        std::size_t allocations = 0, deallocations = 0, mallocs = 0, locks = 0, tryLocks = 0;
    };
    // The scope counts only inside processBlock. Pushes and keyboard calls made by the test
    // between blocks are not counted.
    auto render = [&] (juce::AudioBuffer<float>& out, juce::MidiBuffer& blockMidi, Counts& counts)
    {
        bk::test::AllocationScope scope;
        proc.processBlock (out, blockMidi);
        counts.allocations += scope.allocations();
        counts.deallocations += scope.deallocations();
        counts.mallocs += scope.mallocs();
        counts.locks += scope.locks();
        counts.tryLocks += scope.tryLocks();
    };

    // Steady rendering: host notes, pad presses and all three on-screen
    // keyboards playing. Nothing is allocated, freed or locked, not even tried.
    Counts steady;
    // Pad presses and all three keyboards are fed every block, then released after the block.
    for (size_t b = 0; b < midi.size(); ++b)
    {
        proc.pushPadEvent ({ 1, (int) (b % 16), 0.8f, true });
        proc.subKeyboardState().noteOn (15, 40, 1.0f);
        proc.synthKeyboardState().noteOn (16, 60 + (int) (b % 5), 0.7f);
        proc.sampleKeyboardState().noteOn (14, 37, 0.9f);
        render (b % 8 == 7 ? longBuffer : buffer, midi[b], steady);
        proc.subKeyboardState().noteOff (15, 40, 0.0f);
        proc.synthKeyboardState().noteOff (16, 60 + (int) (b % 5), 0.0f);
        proc.sampleKeyboardState().noteOff (14, 37, 0.0f);
    }
    EXPECT_EQ (steady.allocations, 0u);
    EXPECT_EQ (steady.deallocations, 0u);
    EXPECT_EQ (steady.mallocs, 0u);
    EXPECT_EQ (steady.locks, 0u);
    EXPECT_EQ (steady.tryLocks, 0u);

    // With pages editing between every two blocks: the audio thread takes
    // each edit by one try of the edit lock and still allocates nothing.
    Counts edited;
    for (size_t b = 0; b < midi.size(); ++b)
    {
        // One edit per record type per block. The render is expected to pick edits up with at most
        // one try of the edit lock per block and never block on it.
        proc.editMixer ((int) (b % 16), [&] (bk::MixerChannel& c)
        {
            c.eqMid = -4.0f + (float) (b % 7);
            c.pan = -0.5f + 0.1f * (float) (b % 10);
        });
        proc.editSection ((int) (b % 4), [&] (bk::MixSection& m) { m.eqHigh = (float) (b % 5); });
        proc.editPad (1, (int) (b % 16), [&] (bk::PadSettings& p) { p.attack = (float) (b % 9); });
        proc.editSynth ([&] (bk::SynthPatchState& p) { p.cut = 400.0f + (float) b; });
        proc.editSub ([&] (bk::SubPatchState& p) { p.drive = (float) (b % 3) / 4.0f; });
        proc.pushPadEvent ({ 1, (int) (b % 16), 0.8f, true });
        proc.subKeyboardState().noteOn (15, 40, 1.0f);
        render (b % 8 == 7 ? longBuffer : buffer, midi[b], edited);
        proc.subKeyboardState().noteOff (15, 40, 0.0f);
    }
    EXPECT_EQ (edited.allocations, 0u);
    EXPECT_EQ (edited.deallocations, 0u);
    EXPECT_EQ (edited.mallocs, 0u);
    EXPECT_EQ (edited.locks, 0u);
    // At most one try per block, 96 blocks in all.
    EXPECT_LE (edited.tryLocks, midi.size());
    // The last block's channel edit, (96 − 1) % 16 = 15 with eqMid −4 + 95 % 7 = −4 + 4 = 0, must
    // appear in the played record.
    EXPECT_EQ (live (proc).idea.mixer[(midi.size() - 1) % 16].eqMid, -4.0f + (float) ((midi.size() - 1) % 7))
        << "the edits reached the played record";
    EXPECT_GT (busPeak (buffer, 0), 0.0f);
    EXPECT_GT (bk::test::internals (proc).capturePos.load(), 0);
    // Detaches the play head before the local TempoHead goes out of scope.
    proc.setPlayHead (nullptr);
}
} // namespace
