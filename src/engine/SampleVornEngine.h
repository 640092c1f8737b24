#pragma once

#include "engine/Declick.h"
#include "engine/SampleCache.h"
#include "engine/SampleRack.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace bk
{
struct SampleEditState;

// The sample editor's player: up to eight voices play the editor sound from
// MIDI, either one slice per key from note 36 up (key mode 0) or the whole
// sound transposed around the root note (any other key mode), optionally
// with two crossfading read heads that keep the sound's length whatever the
// pitch. The voices run through the editor's effect rack into the Sample stem.
//
// Threads. startNote, stopNote and render run on the audio thread. The
// message thread hands over a new editor sound with handOver and new chop
// markers with publishChops; both copy what the audio thread needs into a
// slot under swapLock, which they hold only for a few pointer moves. The
// audio thread only ever tries swapLock: when a hand-over holds it, the
// audio thread plays on with what it has and takes the new slot next time.
// Sounds and marker sets that the audio thread lets go of are never freed
// there: they wait in a small queue that the next hand-over, releaseRetired
// or the destructor empties on its own thread. releaseAll may be called
// from any thread.
class SampleVornEngine
{
public:
    using SamplePtr = juce::ReferenceCountedObjectPtr<LoadedSample>;

    // The chop markers as the audio thread sees them: an immutable copy of
    // the record's markers, swapped in whole.
    struct ChopSet : juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<ChopSet>;
        std::vector<int> frames;
    };

    struct Voice
    {
        bool active = false;
        bool released = false;
        bool fastRelease = false;
        SamplePtr sample;
        double position = 0.0;
        double increment = 1.0;
        int startFrame = 0;
        int endFrame = 0;
        int note = -1;
        float gain = 1.0f;
        float level = 0.0f;
        bool pitchSync = false;
        double pitch = 1.0;
        double headBase[2] { 0.0, 0.0 };
        double headPhase[2] { 0.0, 0.0 };
        // What the voice added on its last frame, and its start order.
        float lastLeft = 0.0f;
        float lastRight = 0.0f;
        std::uint64_t startOrder = 0;
    };

    static constexpr int numVoices = 8;
    static constexpr int lowestSliceNote = 36;
    static constexpr int shortestSound = 16;
    static constexpr double headWindow = 2048.0;
    static constexpr float endLevel = 0.0005f;

    explicit SampleVornEngine (SampleEditState& stateToPlay);
    ~SampleVornEngine();

    // Takes the rate, prepares the rack, sizes the work buffer for the block
    // size and stops every voice.
    void prepare (double newSampleRate, int maximumBlockSize);

    void startNote (int midiNote, float velocity);
    void stopNote (int midiNote);

    // Renders the voices, runs the rack and adds the result to the first two
    // channels of the stem. A block longer than the prepared size is rendered
    // in parts, so nothing is ever allocated here.
    void render (juce::AudioBuffer<float>& stem, int numFrames);

    // Every sounding voice fades out in 4 ms from the next note or block on.
    void releaseAll() noexcept;

    // Message thread: makes sound the editor sound from the next block on
    // (null: no sound), together with the given chop markers.
    void handOver (SamplePtr sound, const juce::Array<int>& markers);
    // The same with the markers of the record, for a player whose record no
    // other thread writes meanwhile.
    void handOver (SamplePtr sound);

    // Publishes chop markers to the audio thread. Call after every change of
    // the record's markers, with the markers as they now are.
    void publishChops (const juce::Array<int>& markers);
    void publishChops(); // the record's markers, as handOver (SamplePtr)

    // Message thread: frees the sounds and marker sets the audio thread has
    // let go of. Called by handOver and publishChops; the page's timer may
    // call it too.
    void releaseRetired();

    SampleEditState* state;
    std::array<Voice, numVoices> voices;
    SampleRack rack;
    juce::AudioBuffer<float> scratch;
    SamplePtr current;
    SamplePtr pending;
    juce::SpinLock swapLock;
    std::atomic<bool> hasPending { false };
    std::atomic<float> peak { 0.0f };
    std::atomic<std::uint32_t> sliceHitMask { 0 };
    double sampleRate = 44100.0;

    // Markers in use on the audio thread (null: none).
    ChopSet::Ptr chops;

private:
    struct Retired
    {
        void* object = nullptr;
        void (*destroy) (void*) = nullptr;
    };

    static constexpr int retiredCapacity = 64;

    static ChopSet::Ptr makeChopSet (const juce::Array<int>& markers);
    void takeOverChops() noexcept;
    void takeOverSound() noexcept;
    void applyReleaseRequest() noexcept;
    // A free voice, else the oldest (a released one first), whose last
    // level then ramps out.
    int chooseVoice() noexcept;
    // Starts the ramp of a voice cut at frame `at` of the frames being
    // rendered (n of them).
    void rampOut (const Voice& v, int at, int n) noexcept;
    void assignSample (Voice& voice, LoadedSample* sound) noexcept;
    void renderVoices (int numFrames) noexcept;

    template <typename Object>
    void letGo (Object* object) noexcept;
    template <typename Object>
    void clearSlot (juce::ReferenceCountedObjectPtr<Object>& slot) noexcept;

    // Stolen voices ramp out from where they stopped.
    Declick declick;
    std::uint64_t voiceCounter = 0;

    ChopSet::Ptr pendingChops;             // guarded by swapLock
    std::atomic<bool> hasPendingChops { false };
    std::atomic<bool> releaseRequested { false };

    juce::AbstractFifo retiredFifo { retiredCapacity };
    std::array<Retired, retiredCapacity> retired;
    juce::CriticalSection retiredReaderLock; // never taken by the audio thread

    JUCE_DECLARE_NON_COPYABLE (SampleVornEngine)
};
} // namespace bk
