#pragma once

#include "engine/SampleRack.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace bk
{
// The sample editor's destructive edits as pure functions on buffers. Each
// takes the current sound read-only and returns a whole new two-channel
// buffer; none of them changes its source. Ranges are taken as given and
// limited to the sound (start to 0..n, end to start..n), so a selection left
// over from a longer sound never reaches outside it. A source flagged as
// cleared (all silent) gives a cleared result of the right length.
struct SampleOps
{
    // The samples [start, end) of src: start limited to 0..n, end to n; an
    // end at or before start keeps the one sample at start (nothing when start
    // is n).
    static juce::AudioBuffer<float> trimKeep (const juce::AudioBuffer<float>& src, int start, int end);

    // src without [start, end). The splice is smoothed over up to 96 samples
    // each side (falling to 0.25 before it, rising from 0.25 after it) when
    // both sides keep more than 8 samples. A cut that would leave 15 samples
    // or fewer gives an unchanged copy.
    static juce::AudioBuffer<float> cut (const juce::AudioBuffer<float>& src, int start, int end);

    // A linear ramp over [start, end): sample k of the range gets k/len (fade
    // in) or 1 - k/len (fade out), the gain computed in double. An empty
    // range means the whole sound.
    static juce::AudioBuffer<float> fadeIn (const juce::AudioBuffer<float>& src, int start, int end);
    static juce::AudioBuffer<float> fadeOut (const juce::AudioBuffer<float>& src, int start, int end);

    // Scaled so the peak over both channels lands at -0.3 dBFS; a sound whose
    // peak is silentPeak or less (a silent one) comes back unchanged.
    static juce::AudioBuffer<float> normalize (const juce::AudioBuffer<float>& src);
    static constexpr float normTarget = 0.96605086f; // -0.3 dBFS
    static constexpr float silentPeak = 0.0001f;

    // The largest magnitude over the first two channels; 0 for a buffer
    // flagged clear.
    static float peakOf (const juce::AudioBuffer<float>& src);

    // Both channels end to end.
    static juce::AudioBuffer<float> reverse (const juce::AudioBuffer<float>& src);

    // [start, end) set to 0 in both channels.
    static juce::AudioBuffer<float> silence (const juce::AudioBuffer<float>& src, int start, int end);

    // The length a varispeed stretch by ratio gives: n * ratio rounded (halves
    // away from zero), at least 16.
    static int stretchedLength (int n, double ratio) noexcept;

    // Varispeed resample to stretchedLength (n, ratio) samples by linear
    // interpolation; the first and last samples stay where they are.
    static juce::AudioBuffer<float> stretch (const juce::AudioBuffer<float>& src, double ratio);

    // Runs audio once through a rack of its own with the given settings, in
    // place, in blocks of printBlock samples (the rack's filters and envelopes
    // run on from block to block and start from rest). Message thread or a
    // worker; allocates the rack and one block buffer.
    static void printFx (juce::AudioBuffer<float>& audio, double sampleRate, const SampleRack::Settings& settings);
    static constexpr int printBlock = 512;

    // True when both buffers hold the same channels, length and samples.
    static bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) noexcept;
};
} // namespace bk
