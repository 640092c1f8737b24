#pragma once

#include "base/Numbers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>

namespace bk
{
// The host's output buses, in the order the processor declares them.
namespace outputBus
{
    constexpr int main = 0;           // "Main"
    constexpr int firstStem = 1;      // "Drums", "Synth", "Sub", "Sample": stem of section s is firstStem + s
    constexpr int firstFree = 5;      // "Out 1".."Out 8": free output r is firstFree + r - 1
    constexpr int numFree = 8;
    constexpr int count = 13;
} // namespace outputBus

// Views of the host buffer's output buses for one block, by bus index; null
// where the host has disabled the bus.
using OutputBuses = std::array<juce::AudioBuffer<float>*, outputBus::count>;

// A bus can take a route when it has a view with at least two channels.
inline bool isUsableBus (const juce::AudioBuffer<float>* bus) noexcept
{
    return bus != nullptr && bus->getNumChannels() >= 2;
}

// The largest absolute sample of the first numSamples frames of two channels.
float stereoPeak (const float* left, const float* right, int numSamples) noexcept;

// Adds left x leftGain and right x rightGain into the first two channels of
// target.
void addStereo (juce::AudioBuffer<float>& target, const float* left, const float* right,
                float leftGain, float rightGain, int numSamples) noexcept;

// Builds the bus views of a host buffer without allocating. The storage
// lives here, so the views stay valid until the next take().
//
// A block's mix, on the audio thread:
//   1. clear every channel of the host buffer, then take() the views;
//   2. voices render into the pad channel buffers; mixPadChannels() feeds the
//      drum bus and the free outputs;
//   3. the preview and the other engines render into the section buses;
//   4. GlobalMixEngine::process() feeds "Main", the stems and the free
//      outputs, then applies master gain and limiter to "Main".
// take() must run every block, after the clearing: the mix writes through
// the views, and take() is what tells the host buffer it has been written
// to, so that the next block's AudioBuffer::clear() is not skipped.
class HostBusViews
{
public:
    HostBusViews();

    // A view for every enabled output bus of the processor whose channels
    // lie inside the host buffer; null for the others.
    void take (const juce::AudioProcessor& processor, juce::AudioBuffer<float>& hostBuffer);

    const OutputBuses& buses() const noexcept { return pointers; }

private:
    std::array<juce::AudioBuffer<float>, outputBus::count> views;
    OutputBuses pointers {};
};
} // namespace bk
