// The instrument as a host makes it and the processor's editor, made here,
// in the layer that knows the editor: the processor itself never includes a
// user-interface header.
#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/InstrumentsInProcess.h"
#include "look/Look.h"
#include "processor/BrakkonAudioProcessor.h"

namespace
{
// The window of an instrument a host made: counted among the instruments in
// the process until it is gone.
class HostedEditor final : private bk::InstrumentInProcess, public BrakkonAudioProcessorEditor
{
public:
    using BrakkonAudioProcessorEditor::BrakkonAudioProcessorEditor;
};

// Counted among the instruments in the process from before it is built until
// after it is gone (what the last one kept goes then); the fonts' listing
// starts before it is built and is waited for after it is gone.
class HostedProcessor final : private bk::InstrumentInProcess, private bk::FontWarmUp, public BrakkonAudioProcessor
{
public:
    juce::AudioProcessorEditor* createEditor() override
    {
        bk::awaitFontWarmUp();
        return new HostedEditor (*this);
    }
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
