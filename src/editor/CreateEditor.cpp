// The processor's editor is made here, in the layer that knows the editor:
// the processor itself never includes a user-interface header.
#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/look/Look.h"
#include "processor/BrakkonAudioProcessor.h"

juce::AudioProcessorEditor* BrakkonAudioProcessor::createEditor()
{
    // The window's faces are read on a thread of their own while it is made.
    bk::readFontFacesAhead();
    return new BrakkonAudioProcessorEditor (*this);
}
