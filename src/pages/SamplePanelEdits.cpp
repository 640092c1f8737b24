#include "pages/SamplePanel.h"

#include "processor/BrakkonAudioProcessor.h"

// The sample editor's destructive edits, undo, effect rack, hand-offs and
// capture. Placeholders: each handler only checks for a sound where it
// needs one, until its own code lands here.

void SamplePanel::applyEdit (const char*, std::function<juce::AudioBuffer<float> (juce::AudioBuffer<float>)>)
{
    needSample();
}

void SamplePanel::bindKnob (juce::Slider& knob, float bk::SampleEditState::* field)
{
    knob.onValueChange = [this, &knob, field]
    {
        if (refreshing)
            return;
        const auto value = (float) knob.getValue();
        processor.editSampleEditor ([field, value] (bk::SampleEditState& s) { s.*field = value; });
    };
}

void SamplePanel::undoClicked() {}
void SamplePanel::redoClicked() {}
void SamplePanel::trimClicked() { needSample(); }
void SamplePanel::cutClicked() { needSample(); }
void SamplePanel::fadeInClicked() { needSample(); }
void SamplePanel::fadeOutClicked() { needSample(); }
void SamplePanel::normClicked() { needSample(); }
void SamplePanel::reverseClicked() { needSample(); }
void SamplePanel::silenceClicked() { needSample(); }
void SamplePanel::printFxClicked() { needSample(); }
void SamplePanel::doStretch() { needSample(); }
void SamplePanel::saveToPadClicked() { needSample(); }
void SamplePanel::doChopsToBank() { needSample(); }
void SamplePanel::doExport() { needSample(); }
void SamplePanel::toSynthClicked() { needSample(); }
void SamplePanel::captureClicked() {}
