#pragma once

#include "engine/GlobalMixEngine.h"
#include "engine/InsertRack.h"
#include "engine/MixBuses.h"
#include "engine/PadEngine.h"
#include "engine/SampleVornEngine.h"
#include "engine/SubVornEngine.h"
#include "engine/ZedazIrovEngine.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace bk
{
class KeyboardQueue;
class PadEventRing;
class SampleEditorSound;
class StagedRecords;
namespace test
{
struct ProcessorInternals;
}

// The processor's render callback: what one processBlock does, and what the
// audio thread keeps between blocks. A block takes the other threads'
// hand-offs without waiting (staged edits, loaded pads, pad presses, the
// keyboards' notes), routes the MIDI, steps note repeat, renders the engines
// in spans that end where a note or a step falls, mixes, meters and
// captures.
//
// Threads: process and everything it calls run on the audio thread, under
// the render lock the host holds around the block; prepare runs on the
// thread that prepares; fadeAllPadVoices runs under the render lock (the
// processor's structural changes); findPadForNote reads the idea's pads,
// which change under the render lock. Everything declared private below is
// the audio thread's alone (sized in prepare). What it shares with the other
// threads is the processor's and named in the processor's thread table.
class AudioRender
{
public:
    // A pad held down for note repeat; bank -1 marks a free entry.
    struct HeldPad
    {
        int bank = -1;
        int pad = -1;
        float velocity = 1.0f;
    };

    static constexpr int heldPadCapacity = 32;

    // Steps of note repeat in beats, by the idea's roll rate (clamped).
    static constexpr std::array beatFractions { 1.0 / 2.0, 1.0 / 4.0, 1.0 / 8.0, 1.0 / 3.0, 1.0 / 6.0 };
    static_assert (beatFractions.size() == numRollRates, "one step for each roll rate");

    // Room for the host's MIDI and the on-screen keyboards' notes of one block.
    static constexpr int blockMidiBytes = 32768;

    // What the render callback plays and the signals it shares with the
    // other threads, all the processor's (its thread table says who writes
    // what). The processor is asked for the host's play head and buses.
    struct Live
    {
        const juce::AudioProcessor& processor;
        IdeaState& idea;
        Engine& engine;
        SynthPatchState& synthPatch;
        ZedazIrovEngine& synth;
        SubPatchState& subPatch;
        SubVornEngine& sub;
        GlobalMixEngine& globalMix;
        InsertRack& inserts;
        SampleEditState& sampleEdit;
        SampleVornEngine& samplePlayer;
        StagedRecords& staged;
        SampleEditorSound& sampleEditorSound;
        PadEventRing& padEvents;
        KeyboardQueue& keyboardQueue;
        std::atomic<int>& currentBank;
        const std::atomic<bool>& rollOn;
        const std::atomic<double>& sampleRate;
        std::atomic<juce::uint32>& padHitMask;
        std::atomic<int>& learnPad;
        std::atomic<int>& learnedPad;
        std::atomic<int>& learnedNote;
    };

    explicit AudioRender (const Live& parts) : live (parts) {}

    // Sizes the stem buses and the block's MIDI room for blocks of up to
    // `block` samples. The thread that prepares; a buffer already of the
    // wanted shape is left as it is.
    void prepare (int block);

    // One block of the render callback.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    // Note repeat's table of held pads. addHeld refreshes the velocity of a
    // pad already held, else takes the first free entry (a full table leaves
    // the pad out); removeHeld frees every entry of the pad.
    void addHeld (int bank, int pad, float velocity) noexcept;
    void removeHeld (int bank, int pad) noexcept;

    // The whole of note repeat for a block in which nothing else happens:
    // every step that falls due in it fires.
    void advanceNoteRepeat (int numSamples) noexcept;

    // The pad of the bank that answers to a MIDI note (see the processor's
    // findPadForNote).
    int findPadForNote (int bank, int note) const noexcept;

    // Every sounding pad voice fades out over the fast stop. Under the
    // render lock.
    void fadeAllPadVoices() noexcept;

    // Replaces what is not a finite, normal number by 0; true when some
    // sample was not finite.
    static bool scrubNonFinite (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

private:
    friend struct test::ProcessorInternals;

    // What the routing of one block reads once: the pending learn, the MIDI
    // mode and the focus.
    struct RouteState
    {
        int learnPad = -1;
        int midiMode = 0;
        int focus = 0;
    };

    // Note repeat over one block, in steps: beginNoteRepeat takes the roll
    // flag, rate and tempo; nextRepeatOffset gives the sample of the block at
    // which the next step falls (numSamples or more when none does in this
    // block); fireNoteRepeat starts every held pad again for that step;
    // endNoteRepeat counts the block's samples.
    void beginNoteRepeat() noexcept;
    int nextRepeatOffset() const noexcept;
    void fireNoteRepeat() noexcept;
    void endNoteRepeat (int numSamples) noexcept;

    // Routes one MIDI message (raw bytes) by the block's route state.
    void routeMidi (const juce::uint8* data, int numBytes, RouteState& route) noexcept;

    void drainPadEvents() noexcept;
    // Gathers the host's MIDI and the keyboards' notes of the block into
    // blockMidi (a host burst too large to merge is routed at once, at the
    // block's start) and takes the block's route state.
    void gatherBlockMidi (juce::MidiBuffer& hostMidi, int numSamples, RouteState& route) noexcept;
    // Renders samples [from, to) of the block in pieces of the prepared size.
    void renderSpan (int from, int to, int chunk) noexcept;
    void takeTempo() noexcept;
    void startPad (int bank, int pad, float velocity) noexcept;
    void releasePad (int bank, int pad) noexcept;
    void fadePadVoices (int bank, int pad) noexcept;
    void renderChunk (int startSample, int numSamples, bool firstChunk) noexcept;
    void takeChunkViews (int startSample, int numSamples) noexcept;
    void takeBlockMixer() noexcept;
    void recoverFromNonFinite (int numSamples, bool sectionInputsWereDirty) noexcept;

    const Live live;

    std::array<HeldPad, heldPadCapacity> heldPads {};
    double rollPhase = 0.0;
    // The block's note-repeat step in samples, and whether ROLL is on for it.
    double repeatStep = 1.0;
    bool repeating = false;
    juce::AudioBuffer<float> synthBus;
    juce::AudioBuffer<float> drumBus;
    juce::AudioBuffer<float> subBus;
    juce::AudioBuffer<float> sampleBus;

    juce::MidiBuffer blockMidi;
    // The mixer channels as this block plays them: a value that is not a
    // finite number plays as the channel's default.
    std::array<MixerChannel, IdeaState::numChannels> blockMixer {};
    HostBusViews hostViews;
    std::array<juce::AudioBuffer<float>, outputBus::count> chunkViews;
    OutputBuses chunkBuses {};
    // The meters of one block, the loudest over its pieces.
    std::array<float, Engine::numChannels> blockChannelPeaks {};
    std::array<float, GlobalMixEngine::numSections> blockSectionPeaks {};
    float blockMasterPeak = 0.0f;
    std::array<std::atomic<float>, Engine::numChannels> chunkChannelPeaks {};
};
} // namespace bk
