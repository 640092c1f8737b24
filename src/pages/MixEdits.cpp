/*
 * Forwards the mix pages' reads and staged edits of channels, sections and the idea straight to
 * the processor, and turns its meter atomics into levels for drawing. Reads and edits pass the
 * index through unchanged, leaving range checks to the processor; the meter readers check their
 * own index and read silence outside it.
 */
#include "pages/MixEdits.h"

namespace bk::mixedits
{
namespace
{
// Clamps a peak to 0..1: a peak of 1.4 reads 1.0, and -0.2 reads 0.
float unitLevel (float v)
{
    // A peak that is not a number shows as silence, never as a full meter.
    return (v > 0.0f) ? juce::jmin (v, 1.0f) : 0.0f;
}
} // namespace

bk::MixerChannel readMixer (const BrakkonAudioProcessor& processor, int channel) { return processor.readMixer (channel); }

bk::MixSection readSection (const BrakkonAudioProcessor& processor, int section) { return processor.readSection (section); }

float readMaster (const BrakkonAudioProcessor& processor) { return processor.readIdeaField (&bk::IdeaState::master); }

void editMixer (BrakkonAudioProcessor& processor, int channel, const std::function<void (bk::MixerChannel&)>& change)
{
    processor.editMixer (channel, change);
}

void editSection (BrakkonAudioProcessor& processor, int section, const std::function<void (bk::MixSection&)>& change)
{
    processor.editSection (section, change);
}

void editIdea (BrakkonAudioProcessor& processor, const std::function<void (bk::IdeaState&)>& change)
{
    processor.editIdea (change);
}

// The meters: atomics the render callback writes, which reading leaves as
// they are.
static BrakkonAudioProcessor::Readouts meters (const BrakkonAudioProcessor& processor)
{
    return const_cast<BrakkonAudioProcessor&> (processor).readouts();
}

float channelLevel (const BrakkonAudioProcessor& processor, int channel)
{
    // An index out of range reads as silence instead of indexing past the peak arrays.
    if (! juce::isPositiveAndBelow (channel, bk::IdeaState::numChannels))
        return 0.0f;
    // A relaxed load is enough: a meter needs some recent peak, not an order against other fields.
    return unitLevel (meters (processor).channelPeaks[(size_t) channel].load (std::memory_order_relaxed));
}

float sectionLevel (const BrakkonAudioProcessor& processor, int section)
{
    if (! juce::isPositiveAndBelow (section, bk::IdeaState::numSections))
        return 0.0f;
    return unitLevel (meters (processor).sectionPeaks[(size_t) section].load (std::memory_order_relaxed));
}

float masterLevel (const BrakkonAudioProcessor& processor)
{
    return unitLevel (meters (processor).masterPeak.load (std::memory_order_relaxed));
}
} // namespace bk::mixedits
