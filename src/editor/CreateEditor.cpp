// The processor's editor is made here, in the layer that knows the editor:
// the processor itself never includes a user-interface header.
#include "editor/BrakkonAudioProcessorEditor.h"
#include "processor/BrakkonAudioProcessor.h"

juce::AudioProcessorEditor* BrakkonAudioProcessor::createEditor()
{
    return new BrakkonAudioProcessorEditor (*this);
}
