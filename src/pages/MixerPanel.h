#pragma once

#include "editor/widgets/FieldAttachment.h"
#include "model/IdeaState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class BrakkonAudioProcessor;

// The MIXER tab of the crate page: sixteen channel faders and the master
// fader, each with its level bar, a select cell per channel, and the selected
// channel's strip (pan, three-band EQ with a movable mid band, compressor,
// mute and solo) on the right. Message thread only; the records are written
// through the mix pages' adapter (pages/MixEdits.h).
class MixerPanel : public juce::Component, private juce::Timer
{
public:
    explicit MixerPanel (BrakkonAudioProcessor& processor);
    ~MixerPanel() override;

    // Pushes the records into the controls without notifications.
    void refresh();

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    int getSelectedChannel() const noexcept { return selectedChannel; }

    // Geometry shared by painting, layout and selection.
    int columnWidth() const noexcept;
    juce::Rectangle<int> selectCell (int channel) const noexcept;

    BrakkonAudioProcessor& processor;
    int selectedChannel = 0;
    juce::OwnedArray<juce::Slider> channelFaders;
    juce::Slider masterFader;
    juce::Slider panKnob, lowKnob, midKnob, midHzKnob, highKnob, threshKnob, ratioKnob, attackKnob, releaseKnob, makeupKnob;
    juce::TextButton muteButton { "M" };
    juce::TextButton soloButton { "S" };

    static constexpr int numKnobs = 10;
    static const char* const knobCaptions[numKnobs];
    juce::Slider* knob (int index) noexcept;

private:
    void timerCallback() override;

    // The selected channel's strip, and each channel's fader.
    bk::FieldAttachments<bk::MixerChannel> stripFields;
    juce::OwnedArray<bk::FieldAttachments<bk::MixerChannel>> faderFields;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerPanel)
};
