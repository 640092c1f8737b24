#pragma once

#include "processor/BrakkonAudioProcessor.h"

namespace bk::test
{
// The render callback's own members of a processor, for tests that check
// what the audio thread keeps. Only tests use this; the processor names it
// as a friend.
struct ProcessorInternals
{
    explicit ProcessorInternals (BrakkonAudioProcessor& p)
        : padEvents (p.padEvents), padEventWrite (p.padEventWrite), padEventRead (p.padEventRead),
          heldPads (p.heldPads), rollPhase (p.rollPhase), synthBus (p.synthBus), drumBus (p.drumBus),
          subBus (p.subBus), sampleBus (p.sampleBus), captureBuffer (p.captureBuffer)
    {
    }

    std::array<BrakkonAudioProcessor::PadEvent, BrakkonAudioProcessor::padEventCapacity>& padEvents;
    std::atomic<int>& padEventWrite;
    std::atomic<int>& padEventRead;
    std::array<BrakkonAudioProcessor::HeldPad, BrakkonAudioProcessor::heldPadCapacity>& heldPads;
    double& rollPhase;
    juce::AudioBuffer<float>& synthBus;
    juce::AudioBuffer<float>& drumBus;
    juce::AudioBuffer<float>& subBus;
    juce::AudioBuffer<float>& sampleBus;
    juce::AudioBuffer<float>& captureBuffer;

    // The render callback's cleaning of a buffer before and after the mix.
    static bool scrubNonFinite (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
    {
        return BrakkonAudioProcessor::scrubNonFinite (buffer, startSample, numSamples);
    }
};

inline ProcessorInternals internals (BrakkonAudioProcessor& p) { return ProcessorInternals (p); }
} // namespace bk::test
