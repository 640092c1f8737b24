#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace bk
{
// Stereo-linked peak limiter with a hard ceiling and no makeup gain. Its
// envelope follows the block's peaks at once and falls back with an
// exponential release after a short hold; the gain is the ceiling over the
// envelope, so quiet material passes untouched and no output sample ever
// exceeds the ceiling. It adds no latency. A state that has gone non-finite
// (a NaN went through) is cleared by the next block.
class PeakLimiter
{
public:
    // Sets the rate and clears the state. Message thread.
    void prepare (double sampleRate) noexcept;

    void setCeilingDb (float db) noexcept;
    void setReleaseMs (float ms) noexcept;
    float getCeilingGain() const noexcept { return ceiling; }
    // True while the envelope is at or under the ceiling: until a louder
    // peak arrives the limiter changes nothing.
    bool limitsNothing() const noexcept { return envelope <= ceiling; }

    // Clears the envelope. Allocates nothing.
    void reset() noexcept;

    // Limits the first numSamples frames of every channel in place (the
    // channels share one gain). Audio thread; allocates nothing.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    static constexpr float holdMs = 5.0f;

private:
    void updateCoefficients() noexcept;

    double rate = 44100.0;
    float ceiling = 1.0f;
    float releaseMs = 60.0f;
    float releaseCoeff = 0.0f;
    int holdSamples = 0;
    float envelope = 0.0f;
    int holdLeft = 0;
};
} // namespace bk
