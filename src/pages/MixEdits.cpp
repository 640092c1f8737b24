#include "pages/MixEdits.h"

namespace bk::mixedits
{
namespace
{
float unitLevel (float v)
{
    // A peak that is not a number shows as silence, never as a full meter.
    return (v > 0.0f) ? juce::jmin (v, 1.0f) : 0.0f;
}
} // namespace

bk::MixerChannel readMixer (const BrakkonAudioProcessor& processor, int channel)
{
    if (! juce::isPositiveAndBelow (channel, bk::IdeaState::numChannels))
        return {};
    return processor.idea.mixer[(size_t) channel];
}

bk::MixSection readSection (const BrakkonAudioProcessor& processor, int section)
{
    if (! juce::isPositiveAndBelow (section, bk::IdeaState::numSections))
        return {};
    return processor.idea.sections[(size_t) section];
}

float readMaster (const BrakkonAudioProcessor& processor) { return processor.idea.master; }

void editMixer (BrakkonAudioProcessor& processor, int channel, const std::function<void (bk::MixerChannel&)>& change)
{
    if (! juce::isPositiveAndBelow (channel, bk::IdeaState::numChannels) || ! change)
        return;
    change (processor.idea.mixer[(size_t) channel]);
}

void editSection (BrakkonAudioProcessor& processor, int section, const std::function<void (bk::MixSection&)>& change)
{
    if (! juce::isPositiveAndBelow (section, bk::IdeaState::numSections) || ! change)
        return;

    auto& live = processor.idea.sections[(size_t) section];
    auto edited = live;
    change (edited);
    if (edited.route != live.route)
    {
        const juce::ScopedLock renderLock (processor.getCallbackLock());
        live = edited;
        return;
    }
    live = edited;
}

void setMaster (BrakkonAudioProcessor& processor, float gainDb) { processor.idea.master = gainDb; }

float channelLevel (const BrakkonAudioProcessor& processor, int channel)
{
    if (! juce::isPositiveAndBelow (channel, bk::IdeaState::numChannels))
        return 0.0f;
    return unitLevel (processor.engine.channelPeaks[(size_t) channel].load (std::memory_order_relaxed));
}

float sectionLevel (const BrakkonAudioProcessor& processor, int section)
{
    if (! juce::isPositiveAndBelow (section, bk::IdeaState::numSections))
        return 0.0f;
    return unitLevel (processor.globalMix.sectionPeaks[(size_t) section].load (std::memory_order_relaxed));
}

float masterLevel (const BrakkonAudioProcessor& processor)
{
    return unitLevel (processor.globalMix.masterPeak.load (std::memory_order_relaxed));
}
} // namespace bk::mixedits
