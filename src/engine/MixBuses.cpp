/*
 * Helpers for the mix: a stereo peak meter, a gained stereo add, and HostBusViews::take(), which
 * points one view per output bus at that bus's channels inside the host buffer so the mix writes
 * straight into it.
 */
#include "engine/MixBuses.h"

namespace bk
{
float stereoPeak (const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    const auto l = juce::FloatVectorOperations::findMinAndMax (left, numSamples);
    const auto r = juce::FloatVectorOperations::findMinAndMax (right, numSamples);
    // The peak is the largest of the negated minimums and the maximums, so samples spanning
    // -0.8..0.5 give 0.8.
    return juce::jmax (-l.getStart(), l.getEnd(), -r.getStart(), r.getEnd());
}

void addStereo (juce::AudioBuffer<float>& target, const float* left, const float* right,
                float leftGain, float rightGain, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    juce::FloatVectorOperations::addWithMultiply (target.getWritePointer (0), left, leftGain, numSamples);
    juce::FloatVectorOperations::addWithMultiply (target.getWritePointer (1), right, rightGain, numSamples);
}

HostBusViews::HostBusViews() = default;

void HostBusViews::take (const juce::AudioProcessor& processor, juce::AudioBuffer<float>& hostBuffer)
{
    // Cleared first, so a bus skipped below is null rather than keeping the previous block's view.
    pointers.fill (nullptr);

    // Only buses with an outputBus index get views; any further buses the processor has are
    // ignored.
    const int busCount = juce::jmin ((int) outputBus::count, processor.getBusCount (false));
    const int hostChannels = hostBuffer.getNumChannels();

    for (int i = 0; i < busCount; ++i)
    {
        const auto* bus = processor.getBus (false, i);

        if (bus == nullptr || ! bus->isEnabled())
            continue;

        const int numChannels = bus->getNumberOfChannels();
        const int first = processor.getChannelIndexInProcessBlockBuffer (false, i, 0);

        // A disabled, empty or out-of-range bus keeps its null pointer, so isUsableBus() rejects
        // it.
        if (numChannels <= 0 || first < 0 || first + numChannels > hostChannels)
            continue;

        // The view refers to the host's channel pointers from `first` on, with no copying or
        // allocating.
        views[(size_t) i].setDataToReferTo (hostBuffer.getArrayOfWritePointers() + first,
                                            numChannels, hostBuffer.getNumSamples());
        pointers[(size_t) i] = &views[(size_t) i];
    }
}
} // namespace bk
