#pragma once

#include "engine/Declick.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace bk
{
struct SubPatchState;

// The 808 sub-bass voice: one monophonic sine with legato glide, a pitch drop
// at the start of each note, added second and third harmonics, tanh drive, a
// noise click and a one-pole tone filter, under a one-stage envelope that
// either rings out by itself or, with GATE on, holds until note-off.
//
// noteOn, noteOff and process run on the audio thread. The page edits the
// patch in place from the message thread; process reads it once per block
// for its coefficients and field by field for the rest.
class SubVornEngine
{
public:
    explicit SubVornEngine (SubPatchState& patchToPlay);

    // Takes the host's rate and silences the voice. The block size is not
    // needed: the voice renders any number of frames without scratch memory.
    void prepare (double newSampleRate, int maximumBlockSize);

    // Makes the click's noise repeat from the given seed, for measurements.
    // Not while the audio thread runs.
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }

    // Starts the voice, or glides it when a note is still held (legato).
    void noteOn (int midiNote, float noteVelocity);

    // Releases the voice when midiNote is the last note started.
    void noteOff (int midiNote);

    // Adds one block of the voice to channels 0 and 1 (mono on both) and
    // publishes the block's peak.
    void process (juce::AudioBuffer<float>& buffer, int numSamples);

    static constexpr double clickSeconds = 0.004;
    static constexpr float endLevel = 0.0005f;

    SubPatchState* patch;
    double sampleRate = 44100.0;
    double phase = 0.0;       // cycles
    double time = 0.0;        // seconds since the last retriggered note start
    float freq = 55.0f;       // Hz, current
    float targetFreq = 55.0f; // Hz, of the last note
    float env = 0.0f;
    float velocity = 1.0f;
    float toneState = 0.0f;
    int note = -1;
    int clickLeft = 0;
    bool active = false;
    std::atomic<bool> released { false }; // also set by the page before it swaps the patch
    bool attacking = false;
    juce::Random random;
    std::atomic<float> peak { 0.0f };
    // A retrigger while the last note rings ramps that note out from the
    // level it was cut at.
    Declick declick;
    float lastOut = 0.0f;
};
} // namespace bk
