#pragma once

#include "pages/MixPage.h"
#include "pages/MixerPanel.h"

namespace bk::test
{
// The pages' controls and state, for tests. Only tests use these; each page
// names its own as a friend.
struct MixerPanelInternals
{
    explicit MixerPanelInternals (MixerPanel& p)
        : processor (p.processor),
          selectedChannel (p.selectedChannel),
          channelFaders (p.channelFaders),
          masterFader (p.masterFader),
          panKnob (p.panKnob),
          lowKnob (p.lowKnob),
          midKnob (p.midKnob),
          midHzKnob (p.midHzKnob),
          highKnob (p.highKnob),
          threshKnob (p.threshKnob),
          ratioKnob (p.ratioKnob),
          attackKnob (p.attackKnob),
          releaseKnob (p.releaseKnob),
          makeupKnob (p.makeupKnob),
          muteButton (p.muteButton),
          soloButton (p.soloButton)
    {
    }

    BrakkonAudioProcessor& processor;
    int& selectedChannel;
    juce::OwnedArray<juce::Slider>& channelFaders;
    juce::Slider& masterFader;
    juce::Slider &panKnob, &lowKnob, &midKnob, &midHzKnob, &highKnob, &threshKnob, &ratioKnob, &attackKnob, &releaseKnob,
        &makeupKnob;
    juce::TextButton& muteButton;
    juce::TextButton& soloButton;
};

struct MixPageInternals
{
    explicit MixPageInternals (MixPage& p)
        : processor (p.processor),
          sections (p.sections),
          masterFader (p.masterFader),
          insertButtons (p.insertButtons),
          insertWindows (p.insertWindows)
    {
    }

    BrakkonAudioProcessor& processor;
    std::array<MixPage::SectionControls, MixPage::numSections>& sections;
    juce::Slider& masterFader;
    std::array<juce::TextButton, MixPage::numSlots>& insertButtons;
    std::array<std::unique_ptr<HostedPluginWindow>, MixPage::numSlots>& insertWindows;
};

inline MixerPanelInternals internals (MixerPanel& p) { return MixerPanelInternals (p); }
inline MixPageInternals internals (MixPage& p) { return MixPageInternals (p); }
} // namespace bk::test
