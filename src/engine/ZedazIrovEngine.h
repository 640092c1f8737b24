#pragma once

#include "engine/Declick.h"
#include "engine/SampleCache.h"
#include "engine/SynthDsp.h"
#include "engine/SynthEffects.h"
#include "model/SynthPatchState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace bk
{
// The keys held down now: ascending MIDI notes without duplicates, in fixed
// storage so that pressing and releasing keys never allocates or frees.
class HeldNotes
{
public:
    static constexpr int capacity = 128;

    // False when the note was already held or the set is full.
    bool add (int note) noexcept;
    void remove (int note) noexcept;
    void clear() noexcept { count = 0; }
    bool contains (int note) const noexcept;

    int size() const noexcept { return count; }
    bool isEmpty() const noexcept { return count == 0; }
    int operator[] (int index) const noexcept { return notes[(size_t) index]; }
    const int* data() const noexcept { return notes.data(); }

private:
    std::array<int, capacity> notes {};
    int count = 0;
};

// The synth behind the ZedazIrov page: 16 voices of four oscillators (saw,
// square, sine, triangle, noise or a looping sample) with up to seven
// unison copies each, drive, a state-variable filter, amplitude and filter
// envelopes, glide, two LFOs, an arpeggiator and an effect chain.
//
// The engine plays the patch it holds by reference and reads every value
// where it uses it, so edits on the page are heard at the next note or
// block. Sample oscillators take their sounds from the pad engine's cache.
//
// Threads: noteOn, noteOff and process belong to the audio thread. allOff
// may be called from any thread: the request is carried out by the audio
// thread at its next call. loadSamples runs on the message thread (or the
// thread that prepares), decodes there and only swaps pointers under a spin
// lock that the audio thread try-locks for each block, so the audio thread
// never frees a sound and never reads one that is being swapped out.
class ZedazIrovEngine
{
public:
    static constexpr int numVoices = 16;
    static constexpr int numOscs = 4;
    // The most unison voices per note: the top of the patch's unison range.
    static constexpr int maxUnison = (int) fields::of<&SynthPatchState::uni>().highest;

    struct Voice
    {
        bool active = false;
        bool released = false;
        int note = -1;
        float velocity = 1.0f;
        double phase[numOscs][maxUnison] {};
        double samplePos[numOscs] {};
        float freq = 440.0f;
        float targetFreq = 440.0f;
        juce::ADSR ampEnv;
        juce::ADSR filterEnv;
        juce::dsp::StateVariableTPTFilter<float> filter;
        // Started by an arpeggiator step: such a voice ends with the next
        // step or when the arpeggio stops, never by a key's release.
        bool fromArpeggiator = false;
        // What the voice added on its last frame, and its start order.
        float lastLeft = 0.0f;
        float lastRight = 0.0f;
        std::uint64_t startOrder = 0;
    };

    ZedazIrovEngine (SynthPatchState& patch, SampleCache& cache);
    ~ZedazIrovEngine();

    // Allocates everything for the sample rate and the largest block.
    void prepare (double sampleRate, int maximumBlockSize);

    // Makes the random start phases, noise and sample-and-hold repeat from
    // the given seed, for measurements. Not while the audio thread runs.
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }

    // Fetches the sounds of the patch's sample oscillators through the cache
    // and installs them. Not for the audio thread.
    void loadSamples();
    // The same for the sample oscillators of the given patch (a copy taken
    // off the audio thread's record, for threads that may not read it).
    void loadSamples (const SynthPatchState& from);

    void noteOn (int note, float velocity);
    void noteOff (int note);

    // Forgets every held key and releases every sounding voice, at the start
    // of the audio thread's next call into the engine.
    void allOff();

    // The next output sample of slot osc for unison voice u of a voice, at a
    // base frequency and a pitch offset in semitones; advances that slot's
    // phase or sample position. Sample oscillators sound only while process
    // is running.
    float oscSample (int osc, Voice& voice, int unison, double baseFreq, float pitchOffset);

    // Adds numSamples of the synth to channels 0 and 1 of buffer, at the
    // given host tempo in BPM. Renders nothing before prepare. A block longer
    // than the prepared size is rendered in pieces of the prepared size.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, double tempoBpm);

    // Read-only views for the page and the tests.
    const Voice& getVoice (int index) const noexcept { return voices[(size_t) index]; }
    const HeldNotes& getHeldNotes() const noexcept { return held; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maxBlockSize; }

private:
    struct SlotSetup
    {
        bool on = false;
        int wave = 0;
        float level = 0.0f;
        double ratio[maxUnison] {};     // frequency factor per unison voice
        synthdsp::SampleSource source;
        synthdsp::SampleLoop loop;
        double stepPerHz = 0.0;         // sample frames per output sample per Hz
    };

    void serviceAllOff() noexcept;
    void startVoice (int note, float velocity, bool fromArpeggiator) noexcept;
    void releaseVoice (Voice& voice) noexcept;
    void releaseArpeggiatorVoices() noexcept;
    void pinSamples (bool locked) noexcept;
    void setUpSlots() noexcept;
    void runArpeggiator (int numSamples, double tempo) noexcept;
    void runLfos (int numSamples, double tempo) noexcept;
    void renderVoice (Voice& voice, int numSamples, double glideCoeff) noexcept;
    void renderBlock (juce::AudioBuffer<float>& out, int offset, int numSamples, double tempoBpm) noexcept;
    SynthEffectSettings effectSettings() const noexcept;

    SynthPatchState& patch;
    SampleCache& cache;
    std::array<LoadedSample::Ptr, numOscs> oscSamples;
    juce::SpinLock sampleLock;
    std::array<Voice, numVoices> voices;
    double sampleRate = 44100.0;
    int maxBlockSize = 0;
    juce::AudioBuffer<float> scratch;
    double lfoPhase[2] = { 0.0, 0.0 };
    float lfoHold[2] = { 0.0f, 0.0f };
    juce::Random random;
    SynthEffects effects;
    HeldNotes held;
    double arpCounter = 1.0e9;
    long long arpStep = 0;
    int arpLastNote = -1;
    bool arpRestart = false;     // a key press asked for a step at the next block
    std::atomic<bool> allOffPending { false };
    // Stolen voices ramp out from where they stopped.
    Declick declick;
    std::uint64_t voiceCounter = 0;

    // Per block: the sounds pinned for this block and each slot's settings.
    std::array<synthdsp::SampleSource, numOscs> blockSources {};
    std::array<SlotSetup, numOscs> slots {};
    int blockUnison = 1;
    // LFO sums per destination (1 pitch, 2 filter, 3 amplitude, 4 pan):
    // value at sample i = start + slope * i.
    float lfoStart[5] {};
    float lfoSlope[5] {};
    bool lfoUsed[5] {};

    JUCE_DECLARE_NON_COPYABLE (ZedazIrovEngine)
};
} // namespace bk
