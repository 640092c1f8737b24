#pragma once

#include "engine/ChannelStrip.h"
#include "engine/Declick.h"
#include "engine/InlineSvf.h"
#include "engine/SampleCache.h"
#include "model/IdeaState.h"
#include "base/WorkerPool.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace bk
{
// A pad's sound settings as they stand when one of its notes starts, with
// values a document may hold that cannot be played (no number, a negative
// time, a sustain above 1) replaced.
struct PadNote
{
    float attack, decay, sustain, release, pitch, filterHz, grit, punch, velocityGain;
    std::int32_t filterType, choke;
    bool reverse, tempoSync;

    // The pad's settings for a note at velocity 0..1; tempoSync as the pad
    // and the idea ask.
    static PadNote of (const PadSettings& pad, float velocity, bool tempoSync) noexcept;
};

// The voice's attack-decay-sustain-release envelope: juce::ADSR's stages,
// rates and sums, step for step, with a way to run many steps at once that
// settles each stage once per run instead of once per sample.
class PadEnvelope
{
public:
    using Parameters = juce::ADSR::Parameters;

    PadEnvelope() noexcept { recalculateRates(); }

    void setSampleRate (double newSampleRate) noexcept { sampleRate = newSampleRate; }

    void setParameters (const Parameters& newParameters) noexcept
    {
        parameters = newParameters;
        recalculateRates();
    }

    const Parameters& getParameters() const noexcept { return parameters; }
    bool isActive() const noexcept { return state != State::idle; }

    void reset() noexcept
    {
        value = 0.0f;
        state = State::idle;
    }

    void noteOn() noexcept
    {
        if (attackRate > 0.0f)
        {
            state = State::attack;
        }
        else if (decayRate > 0.0f)
        {
            value = 1.0f;
            state = State::decay;
        }
        else
        {
            value = parameters.sustain;
            state = State::sustain;
        }
    }

    void noteOff() noexcept
    {
        if (state == State::idle)
            return;
        if (parameters.release > 0.0f)
        {
            releaseRate = (float) (value / (parameters.release * sampleRate));
            state = State::release;
        }
        else
        {
            reset();
        }
    }

    float getNextSample() noexcept
    {
        switch (state)
        {
            case State::idle:
                return 0.0f;
            case State::attack:
                value += attackRate;
                if (value >= 1.0f)
                {
                    value = 1.0f;
                    goToNextState();
                }
                break;
            case State::decay:
                value -= decayRate;
                if (value <= parameters.sustain)
                {
                    value = parameters.sustain;
                    goToNextState();
                }
                break;
            case State::sustain:
                value = parameters.sustain;
                break;
            case State::release:
                value -= releaseRate;
                if (value <= 0.0f)
                    goToNextState();
                break;
        }
        return value;
    }

    // level[i] = getNextSample() * gain * level[i] for i from 0 while the
    // envelope is active, at most n times; returns how many it did.
    int apply (float* level, int n, float gain) noexcept
    {
        int i = 0;
        while (i < n)
        {
            switch (state)
            {
                case State::idle:
                    return i;
                case State::attack:
                    for (; i < n && state == State::attack; ++i)
                        level[i] = getNextSample() * gain * level[i];
                    break;
                case State::decay:
                    for (; i < n && state == State::decay; ++i)
                        level[i] = getNextSample() * gain * level[i];
                    break;
                case State::sustain:
                {
                    value = parameters.sustain;
                    const float v = value;
                    for (; i < n; ++i)
                        level[i] = v * gain * level[i];
                    break;
                }
                case State::release:
                {
                    // Stepped here with the same sums; the step that reaches
                    // 0 still counts, at 0, and ends the envelope.
                    float v = value;
                    const float rate = releaseRate;
                    for (; i < n; ++i)
                    {
                        v -= rate;
                        if (v <= 0.0f)
                        {
                            reset();
                            level[i] = value * gain * level[i];
                            return i + 1;
                        }
                        level[i] = v * gain * level[i];
                    }
                    value = v;
                    break;
                }
            }
        }
        return i;
    }

private:
    enum class State
    {
        idle,
        attack,
        decay,
        sustain,
        release
    };

    void recalculateRates() noexcept
    {
        const auto rate = [this] (float distance, float seconds)
        { return seconds > 0.0f ? (float) (distance / (seconds * sampleRate)) : -1.0f; };
        attackRate = rate (1.0f, parameters.attack);
        decayRate = rate (1.0f - parameters.sustain, parameters.decay);
        releaseRate = rate (parameters.sustain, parameters.release);

        if ((state == State::attack && attackRate <= 0.0f)
            || (state == State::decay && (decayRate <= 0.0f || value <= parameters.sustain))
            || (state == State::release && releaseRate <= 0.0f))
            goToNextState();
    }

    void goToNextState() noexcept
    {
        if (state == State::attack)
            state = decayRate > 0.0f ? State::decay : State::sustain;
        else if (state == State::decay)
            state = State::sustain;
        else if (state == State::release)
            reset();
    }

    State state = State::idle;
    Parameters parameters;
    double sampleRate = 44100.0;
    float value = 0.0f, attackRate = 0.0f, decayRate = 0.0f, releaseRate = 0.0f;
};

// One sample voice: plays a stretch of a decoded sound through its own
// envelope, filter, drive and transient shaper. The live pads, the offline
// pad render and the bounce all play through it.
class Voice
{
public:
    Voice();

    // Envelope rate and filter for the given processing settings.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Starts the voice on one layer of a pad: trim, pitch (with the tempo
    // when the note follows it), gain, shaper, filter and envelope.
    void start (const PadNote& note, const PadLayer& layer, LoadedSample& sound, double tempo);

    // Adds the voice into channels 0 and 1 of out for samples 0..numSamples-1.
    // Audio thread only; allocates nothing.
    void render (juce::AudioBuffer<float>& out, int numSamples);

    // The same into two channel pointers of at least numSamples frames.
    void render (float* outLeft, float* outRight, int numSamples);

    // Forced release: a linear fall from the current level to 0 in the given
    // time, whatever the voice was doing.
    void fadeOut (float seconds);

    // Gate release with the envelope the voice started with.
    void noteOff();

    bool active = false;
    LoadedSample::Ptr sample;
    double position = 0.0;
    double increment = 1.0;
    std::int32_t startFrame = 0;
    std::int32_t endFrame = 0;
    bool reverse = false;
    float gain = 1.0f;
    std::int32_t channel = 0;
    std::int32_t chokeGroup = 0;
    std::int32_t bank = 0;
    std::int32_t pad = 0;
    float grit = 0.0f;
    std::int32_t filterType = 0; // 0 off, 1 low-pass, anything else high-pass
    PadEnvelope envelope;
    // The filter's type and cutoff; the voice runs the same filter inline
    // from the coefficients below, so its state lives there.
    juce::dsp::StateVariableTPTFilter<float> filter;
    bool released = false;

    // The filter as it runs, and the cutoff and rate its coefficients were
    // computed for.
    InlineSvf filterState;
    float filterCutoff = -1.0f;
    double filterRate = 0.0;
    double sampleRate = 44100.0;

    float punch = 0.0f;
    float punchFast = 0.0f;
    float punchSlow = 0.0f;
    float punchFastCoeff = 0.0f;
    float punchSlowCoeff = 0.0f;
    // What the voice added on the last frame it rendered.
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    // Start order and the note-on that started it, for stealing.
    std::uint64_t startOrder = 0;
    std::uint64_t noteOnId = 0;
};

// The pad sample engine: 64 voices playing the layers of the live crate's
// pads, the decoded-sample table for every layer of every pad, the sample
// cache, the pad channel strips with their scratch buffers and the browser's
// preview voice.
class Engine
{
public:
    static constexpr int numVoices = 64;
    static constexpr int numBanks = 16;
    static constexpr int numPads = 16;
    static constexpr int numLayers = 4;
    static constexpr int numChannels = IdeaState::numChannels;

    // Times of the forced fades, in seconds.
    static constexpr float chokeFadeSeconds = 0.008f;
    static constexpr float retriggerFadeSeconds = 0.004f;
    static constexpr float fastStopSeconds = 0.01f;

    // One pad channel strip per pad index; the mixer runs them.
    using Strip = ChannelStrip;

    explicit Engine (IdeaState& liveIdea);
    ~Engine();

    // The host's rate and largest block: envelopes, filters, strips and
    // channel buffers. Buffers that already have the wanted shape are kept.
    void prepare (double newSampleRate, int newBlockSize);

    // Starts pad (bank, pad) at velocity 0..1. Audio thread only.
    void noteOn (int bank, int pad, float velocity);

    // Every active pad voice into the channel buffer of its pad; the caller
    // clears the buffers first. Audio thread only.
    void renderVoices (int numSamples);

    // Refreshes the decoded samples of one pad's four layers. Decodes
    // without any lock; never call it from the audio thread.
    void loadPadSamples (int bank, int pad);

    // Refreshes every pad that has sound; returns early once `stop` (may be
    // null) is raised.
    void loadAllPads (const CancelFlag* stop);

    // Decodes the files at paths into the cache on up to decodeThreads
    // threads at once (this one among them), so that the pad loads that
    // follow find them there. Files already decoded, repeats and empty paths
    // are passed over. The cache lets go of sounds only it holds, so the
    // caller keeps the returned sounds until the pads have taken them.
    // Never call it from the audio thread.
    std::vector<LoadedSample::Ptr> decodeIntoCache (const juce::StringArray& paths);

    // How many threads decodeIntoCache uses: the machine's cores, at most 8.
    int decodeThreads = juce::jlimit (1, 8, juce::SystemStats::getNumCpus());

    // Decodes a file for the preview voice; it starts with the next block.
    void previewFile (const juce::String& path);

    // Starts a waiting preview and applies a requested preview stop. Audio
    // thread, once per block; never waits for the preview lock.
    void startPendingPreview();

    // Drops a waiting preview and releases the playing one (50 ms).
    void stopPreview();

    // Tempo in BPM, written by the render callback every block and read by
    // the pages; atomic so that readers on other threads see whole values.
    std::atomic<double> bpm { 120.0 };
    IdeaState* idea;
    SampleCache cache;
    std::array<Voice, numVoices> voices;
    // The loaders' table of every layer's decoded sound, guarded by padLock
    // (never taken by the audio thread, which plays from its own table that
    // the loaders hand over; see takeLoadedPads).
    LoadedSample::Ptr padSamples[numBanks][numPads][numLayers];
    juce::SpinLock padLock;
    std::array<Strip, numChannels> strips;
    std::array<juce::AudioBuffer<float>, numChannels> channelBuffers;
    LoadedSample::Ptr previewPending;
    juce::SpinLock previewLock;
    Voice previewVoice;
    std::array<std::atomic<float>, numChannels + 1> channelPeaks {};
    double sampleRate = 44100.0;
    std::int32_t blockSize = 512;

    // Pad generations. Whoever changes a pad's layer paths bumps its
    // generation while still holding the lock under which readPadPaths reads
    // them. A loader reads the paths together with the generation, decodes
    // with no lock held, and hands its sounds over only when the generation
    // is still the same: a load that a newer change overtook is dropped (the
    // newer change runs its own load). No loader ever takes the render lock.
    std::uint32_t padGeneration (int bank, int pad) const noexcept;
    std::uint32_t bumpPadGeneration (int bank, int pad) noexcept;

    // Reads a pad's four layer paths and returns the pad's generation, both
    // under whatever lock guards the paths (the processor's edit lock).
    // Unset: the live idea is read directly, for an engine used on one thread.
    std::function<std::uint32_t (int bank, int pad, juce::String (&paths)[numLayers])> readPadPaths;

    // Audio thread: takes the sounds loaders have handed over since the last
    // call into the table the voices play from. Lock-free and allocation-free;
    // the replaced sounds go back to the loaders, which let go of them
    // (releaseRetiredPads). noteOn and renderVoices call it.
    void takeLoadedPads() noexcept;

    // Not the audio thread: lets go of the sound sets the audio thread has
    // handed back. The loaders call it after every hand-over.
    void releaseRetiredPads();

private:
    // One pad's decoded layers on their way between a loader and the audio
    // thread.
    struct PadSounds
    {
        LoadedSample::Ptr layers[numLayers];
    };
    static constexpr int numPadSlots = numBanks * numPads;

    std::uint32_t readPaths (int bank, int pad, juce::String (&paths)[numLayers]) const;
    // A free voice, else the one to steal: never one of the note-on being
    // started; a released voice before a sounding one, the oldest first.
    // Null when every voice belongs to this note-on.
    Voice* chooseVoice (std::uint64_t noteOn) noexcept;
    // Ends a voice that is being replaced: its last level ramps out on its
    // channel.
    void cutVoice (Voice& v) noexcept;
    void startVoice (Voice& v, const PadNote& note, const PadLayer& layer, LoadedSample& sample,
                     int bankIndex, int padIndex);

    bool previewStopRequested = false; // guarded by previewLock
    std::uint64_t voiceCounter = 0;
    std::uint64_t noteOnCounter = 0;
    std::array<Declick, numChannels> channelDeclicks;

    std::array<std::atomic<std::uint32_t>, numPadSlots> generations {};
    // A loader's newest sound set for a pad, waiting for the audio thread.
    std::array<std::atomic<PadSounds*>, numPadSlots> incomingPads {};
    // A set the audio thread replaced, waiting for a loader to free it. The
    // audio thread takes a pad's incoming set only while this slot is empty.
    std::array<std::atomic<PadSounds*>, numPadSlots> outgoingPads {};
    std::atomic<bool> anyIncomingPad { false };
    // Audio thread only: what the voices play.
    LoadedSample::Ptr playing[numBanks][numPads][numLayers];
    // Serialises the loaders' generation check with their hand-over.
    juce::CriticalSection loadLock;

    JUCE_DECLARE_NON_COPYABLE (Engine)
};
} // namespace bk
