// The instrument as a host makes it and the processor's editor, made here,
// in the layer that knows the editor: the processor itself never includes a
// user-interface header.
#include "editor/BrakkonAudioProcessorEditor.h"
#include "look/Look.h"
#include "processor/BrakkonAudioProcessor.h"

namespace
{
// The fonts' listing starts before the instrument is built and is waited for
// after it is gone.
class HostedProcessor final : private bk::FontWarmUp, public BrakkonAudioProcessor
{
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HostedProcessor();
}

juce::AudioProcessorEditor* BrakkonAudioProcessor::createEditor()
{
    bk::awaitFontWarmUp();
    return new BrakkonAudioProcessorEditor (*this);
}
