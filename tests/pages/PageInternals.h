/*
 * Gives tests reach into the private controls and state of four pages. Each Internals struct binds
 * references to a page's members at construction, and an internals() overload builds one from a
 * page. Nothing is copied, so reading or setting a field acts on the page itself. A struct must
 * not outlive the page it was built from. MixPageInternals also reports which kept drawings the
 * page holds, reading its kept-card store through the page on each call.
 */
#pragma once

#include "pages/MixKeptCards.h"
#include "pages/MixPage.h"
#include "pages/MixerPanel.h"
#include "pages/PadEditPanel.h"
#include "pages/SubPanel.h"

namespace bk::test
{
// The pages' controls and state, for tests. Only tests use these; each page
// names its own as a friend.
struct MixerPanelInternals
{
    // Binds each reference to the panel's member of the same name. A write through one changes the
    // panel's field without calling any of the panel's methods.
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
    // Dereferences the page's keptCards here to bind glowMoving, so the page must already have its
    // kept-card store when this is built. glowMoving stays bound to that store even if the page
    // later holds another one. keptCards() and keptGaps() instead reach the store through page on
    // every call.
    explicit MixPageInternals (MixPage& p)
        : processor (p.processor),
          sections (p.sections),
          masterFader (p.masterFader),
          insertButtons (p.insertButtons),
          insertWindows (p.insertWindows),
          useKeptCards (p.useKeptCards),
          glowMoving (p.keptCards->glowMoving),
          page (p)
    {
    }

    BrakkonAudioProcessor& processor;
    std::array<MixPage::SectionControls, MixPage::numSections>& sections;
    juce::Slider& masterFader;
    std::array<juce::TextButton, MixPage::numSlots>& insertButtons;
    std::array<std::unique_ptr<HostedPluginWindow>, MixPage::numSlots>& insertWindows;
    // Off: every paint draws each layer directly.
    bool& useKeptCards;
    // The cards whose glow moved, which keep their drawing at the next paint.
    std::array<bool, MixPage::numSections + 1>& glowMoving;
    // Which cards hold a kept drawing.
    std::array<bool, MixPage::numSections + 1> keptCards() const
    {
        // One entry per card, numSections + 1 in all. Entry k is true when card k's base image is
        // valid, so a card with nothing kept reads false.
        std::array<bool, MixPage::numSections + 1> out {};
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = page.keptCards->kept[k].base.isValid();
        return out;
    }
    // How many gaps between cards hold their kept layers.
    int keptGaps() const
    {
        // Counts the gaps rather than listing them: with three gaps, two of which hold a valid
        // under image, the result is 2.
        int n = 0;
        for (const auto& gap : page.keptCards->gaps)
            n += gap.under.isValid() ? 1 : 0;
        return n;
    }
    // Declared and bound last; the two helpers above reach the kept-card store through it.
    MixPage& page;
};

struct SubPanelInternals
{
    explicit SubPanelInternals (SubPanel& p)
        : processor (p.processor),
          nameBox (p.nameBox),
          prevButton (p.prevButton),
          nextButton (p.nextButton),
          saveButton (p.saveButton),
          loadButton (p.loadButton),
          resampleButton (p.resampleButton),
          gateButton (p.gateButton),
          chanBox (p.chanBox),
          knobs (p.knobs),
          keyboard (p.keyboard),
          patchFiles (p.patchFiles)
    {
    }

    BrakkonAudioProcessor& processor;
    juce::TextEditor& nameBox;
    juce::ArrowButton& prevButton;
    juce::ArrowButton& nextButton;
    juce::TextButton& saveButton;
    juce::TextButton& loadButton;
    juce::TextButton& resampleButton;
    juce::TextButton& gateButton;
    juce::ComboBox& chanBox;
    std::array<juce::Slider, SubPanel::numKnobs>& knobs;
    juce::MidiKeyboardComponent& keyboard;
    bk::PatchFileActions& patchFiles;
};

struct PadEditPanelInternals
{
    explicit PadEditPanelInternals (PadEditPanel& p)
        : processor (p.processor), bank (p.bank), pad (p.pad),
          pitchKnob (p.pitchKnob), attackKnob (p.attackKnob), decayKnob (p.decayKnob), sustainKnob (p.sustainKnob),
          releaseKnob (p.releaseKnob), cutoffKnob (p.cutoffKnob), gritKnob (p.gritKnob), velKnob (p.velKnob),
          punchKnob (p.punchKnob), filterBox (p.filterBox), chokeBox (p.chokeBox),
          revButton (p.revButton), learnButton (p.learnButton), chopButton (p.chopButton), bounceButton (p.bounceButton),
          clearButton (p.clearButton), syncButton (p.syncButton), playButton (p.playButton), stopButton (p.stopButton),
          gateButton (p.gateButton), chopMarkers (p.chopMarkers), layerClearButtons (p.layerClearButtons),
          cachedSample (p.cachedSample), cachedPath (p.cachedPath), chooser (p.chooser), dragHandle (p.dragHandle)
    {
    }

    BrakkonAudioProcessor& processor;
    int& bank;
    int& pad;
    juce::Slider &pitchKnob, &attackKnob, &decayKnob, &sustainKnob, &releaseKnob, &cutoffKnob, &gritKnob, &velKnob,
        &punchKnob;
    juce::ComboBox &filterBox, &chokeBox;
    juce::TextButton &revButton, &learnButton, &chopButton, &bounceButton, &clearButton, &syncButton, &playButton,
        &stopButton, &gateButton;
    std::map<int, std::vector<float>>& chopMarkers;
    juce::OwnedArray<juce::TextButton>& layerClearButtons;
    bk::LoadedSample::Ptr& cachedSample;
    juce::String& cachedPath;
    std::unique_ptr<juce::FileChooser>& chooser;
    int& dragHandle;
};

// Overloads chosen by the page's type, so a test writes internals (page) for any of the four. Each
// result holds references and is only good while that page lives.
inline MixerPanelInternals internals (MixerPanel& p) { return MixerPanelInternals (p); }
inline MixPageInternals internals (MixPage& p) { return MixPageInternals (p); }
inline PadEditPanelInternals internals (PadEditPanel& p) { return PadEditPanelInternals (p); }
inline SubPanelInternals internals (SubPanel& p) { return SubPanelInternals (p); }
} // namespace bk::test
