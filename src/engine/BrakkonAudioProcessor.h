#pragma once

#include "engine/GlobalMixEngine.h"
#include "engine/InsertRack.h"
#include "engine/PadEngine.h"
#include "engine/SampleVornEngine.h"
#include "engine/SubVornEngine.h"
#include "engine/ZedazIrovEngine.h"
#include "library/Library.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The instrument's processor: the one owner of every state record and sound
// engine of an instance. Thirteen stereo outputs ("Main" on, the stems and
// free outputs off until the host enables them), MIDI in, no MIDI out, no
// parameters. The editor and its pages read and write the members directly.
//
// The render lock is the base class's callback lock: the host holds it around
// every processBlock, and every structural change of the state takes it.
class BrakkonAudioProcessor : public juce::AudioProcessor
{
public:
    // One entry of the ring that carries pad presses from the user interface
    // to the render callback. velocity: 0..1 for a press, 0 for a release,
    // below 0 for a fast stop.
    struct PadEvent
    {
        int bank = 0;
        int pad = 0;
        float velocity = 0.0f;
        bool noteOn = false;
    };

    // A pad held down for note repeat; bank -1 marks a free entry.
    struct HeldPad
    {
        int bank = -1;
        int pad = -1;
        float velocity = 1.0f;
    };

    static constexpr int numOutputBuses = 13;
    static constexpr int padEventCapacity = 128;
    static constexpr int heldPadCapacity = 32;
    static constexpr int captureSeconds = 60;

    BrakkonAudioProcessor();
    ~BrakkonAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Writes one event into the pad-event ring (single producer: the message
    // thread). Returns false, dropping the event, when the ring is full or
    // the bank or pad lies outside 0..15.
    bool pushPadEvent (const PadEvent& event) noexcept;

    // Installs a whole idea: under the render lock the sounding pad voices
    // fade out and the idea is copied in; then every pad with sound reloads
    // its samples (outside the lock). Message thread.
    void applyIdea (const bk::IdeaState& newIdea);

    // The pad of the bank that answers to a MIDI note: its own note when it
    // has one, else the controller map's note for its slot; the lowest pad
    // wins. -1 when no pad answers.
    int findPadForNote (int bank, int note) const noexcept;

    // ---------------------------------------------------------------------
    // State and engines, in the order they are built (and torn down in
    // reverse). Engines refer to records declared before them.
    // ---------------------------------------------------------------------
    bk::IdeaState idea;
    bk::Engine engine { idea };
    juce::SharedResourcePointer<bk::Library> library;
    bk::SynthPatchState synthPatch;
    bk::ZedazIrovEngine synth { synthPatch, engine.cache };
    juce::MidiKeyboardState synthKeyboard;
    bk::SubPatchState subPatch;
    bk::SubVornEngine sub { subPatch };
    juce::MidiKeyboardState subKeyboard;
    bk::GlobalMixEngine globalMix { idea };
    bk::InsertRack inserts { getCallbackLock() };
    bk::SampleEditState sampleEdit;
    bk::SampleVornEngine samplePlayer { sampleEdit };
    juce::MidiKeyboardState sampleKeyboard;

    bk::LoadedSample::Ptr editorSample;
    double editorSampleRate = 44100.0;
    std::atomic<bool> capturing { false };
    std::atomic<int> capturePos { 0 };
    std::atomic<int> currentBank { 0 };
    std::atomic<juce::uint32> padHitMask { 0 };
    std::atomic<bool> rollOn { false };
    std::atomic<int> learnPad { -1 };
    std::atomic<int> learnedNote { -1 };
    std::array<PadEvent, padEventCapacity> padEvents {};
    std::atomic<int> padEventWrite { 0 };
    std::atomic<int> padEventRead { 0 };
    std::array<HeldPad, heldPadCapacity> heldPads {};
    double rollPhase = 0.0;
    double sampleRate = 44100.0;
    std::array<std::unique_ptr<bk::Bank>, bk::Crate::numBanks> melBackup;
    juce::AudioBuffer<float> synthBus;
    juce::AudioBuffer<float> drumBus;
    juce::AudioBuffer<float> subBus;
    juce::AudioBuffer<float> sampleBus;
    juce::AudioBuffer<float> captureBuffer;

private:
    static BusesProperties makeBuses();
    static void resizeIfNeeded (juce::AudioBuffer<float>& buffer, int channels, int frames);


public:
    // ---------------------------------------------------------------------
    // Render callback (ProcessorRender.cpp)
    // ---------------------------------------------------------------------
    // Note repeat's table of held pads. addHeld refreshes the velocity of a
    // pad already held, else takes the first free entry (a full table leaves
    // the pad out); removeHeld frees every entry of the pad. Audio thread.
    void addHeld (int bank, int pad, float velocity) noexcept;
    void removeHeld (int bank, int pad) noexcept;

    // Counts the block's samples on the tempo grid of the roll rate and
    // starts every held pad again for each step that falls due. Audio thread.
    void advanceNoteRepeat (int numSamples) noexcept;

    // Steps of note repeat in beats, by the idea's roll rate (clamped).
    static constexpr std::array<double, 5> beatFractions { 1.0 / 2.0, 1.0 / 4.0, 1.0 / 8.0, 1.0 / 3.0, 1.0 / 6.0 };

    // Room for the host's MIDI and the on-screen keyboards' notes of one block.
    static constexpr int blockMidiBytes = 32768;

    // What the routing of one block reads once: the pending learn, the MIDI
    // mode and the focus.
    struct RouteState
    {
        int learnPad = -1;
        int midiMode = 0;
        int focus = 0;
    };

    // Routes one MIDI message (raw bytes) by the block's route state.
    void routeMidi (const juce::uint8* data, int numBytes, RouteState& route) noexcept;

private:
    // Sizes what the render callback needs for the prepared block; called by
    // prepareToPlay.
    void prepareRender (int maximumBlockSize);

    void drainPadEvents() noexcept;
    void routeBlockMidi (juce::MidiBuffer& hostMidi, int numSamples) noexcept;
    void takeTempo() noexcept;
    void startPad (int bank, int pad, float velocity) noexcept;
    void releasePad (int bank, int pad) noexcept;
    void fadePadVoices (int bank, int pad) noexcept;
    void fadeAllPadVoices() noexcept;
    void renderChunk (int startSample, int numSamples, bool firstChunk) noexcept;
    void takeChunkViews (int startSample, int numSamples) noexcept;
    void captureMain (const juce::AudioBuffer<float>& main, int numSamples) noexcept;
    static void scrubNonFinite (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    void takeBlockMixer() noexcept;
    void recoverFromNonFinite (int numSamples) noexcept;

    juce::MidiBuffer blockMidi;
    // The mixer channels as this block plays them: a value that is not a
    // finite number plays as the channel's default.
    std::array<bk::MixerChannel, bk::IdeaState::numChannels> blockMixer {};
    bk::HostBusViews hostViews;
    std::array<juce::AudioBuffer<float>, bk::outputBus::count> chunkViews;
    bk::OutputBuses chunkBuses {};
    // The meters of one block, the loudest over its pieces.
    std::array<float, bk::Engine::numChannels> blockChannelPeaks {};
    std::array<float, bk::GlobalMixEngine::numSections> blockSectionPeaks {};
    float blockMasterPeak = 0.0f;
    std::array<std::atomic<float>, bk::Engine::numChannels> chunkChannelPeaks {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrakkonAudioProcessor)
};
