/*
 * Gives tests direct handles on a SynthPanel's controls and forwards its patch-row, sampling and
 * AI actions. The constructor binds every member reference to the matching object inside the given
 * page. After that, tests read or drive the live controls and call the forwarders, which add no
 * logic of their own. The struct holds no state beyond these bindings, so it is only usable while
 * the page it was built from is alive.
 */
#pragma once

#include "pages/SynthPanel.h"

namespace bk::test
{
// The synth page's controls, patch-row actions and jobs, for tests. Only
// tests use this; the page names it as a friend.
struct SynthPanelInternals
{
    // Binds each reference once, to the page's own objects rather than copies. Because the members
    // are references, an instance cannot be reassigned to a different page.
    explicit SynthPanelInternals (SynthPanel& p)
        : page (p), nameBox (p.nameBox), prevButton (p.prevButton), nextButton (p.nextButton), saveButton (p.saveButton),
          loadButton (p.loadButton), resampleButton (p.resampleButton), chanBox (p.chanBox), promptBox (p.promptBox),
          aiButton (p.aiButton), arpButton (p.arpButton), arpModeBox (p.arpModeBox), arpDivBox (p.arpDivBox),
          arpOctBox (p.arpOctBox), oscControls (p.oscControls), filterTypeBox (p.filterTypeBox), cutoffKnob (p.cutoffKnob),
          resonanceKnob (p.resonanceKnob), filterEnvKnob (p.filterEnvKnob), keyTrackKnob (p.keyTrackKnob),
          driveKnob (p.driveKnob), ampAttackKnob (p.ampAttackKnob), ampDecayKnob (p.ampDecayKnob),
          ampSustainKnob (p.ampSustainKnob), ampReleaseKnob (p.ampReleaseKnob), filterAttackKnob (p.filterAttackKnob),
          filterDecayKnob (p.filterDecayKnob), filterSustainKnob (p.filterSustainKnob),
          filterReleaseKnob (p.filterReleaseKnob), glideKnob (p.glideKnob), unisonKnob (p.unisonKnob),
          spreadKnob (p.spreadKnob), volumeKnob (p.volumeKnob), lfoControls (p.lfoControls), gritKnob (p.gritKnob),
          crushKnob (p.crushKnob), chorusKnob (p.chorusKnob), velvetKnob (p.velvetKnob), echoKnob (p.echoKnob),
          echoFeedbackKnob (p.echoFeedbackKnob), wobbleKnob (p.wobbleKnob), vornKnob (p.vornKnob),
          gritModeBox (p.gritModeBox), echoDivBox (p.echoDivBox), wobbleDivBox (p.wobbleDivBox), sp12Button (p.sp12Button),
          ppButton (p.ppButton), keyboard (p.keyboard), patchFiles (p.patchFiles)
    {
    }

    // The patch row and the AI PATCH button, as their clicks run them.
    void stepPatch (int direction) { page.stepPatch (direction); }
    void resampleToPad() { page.resampleToPad(); }
    void runAiPatch() { page.runAiPatch(); }

    // Passes the oscillator index, path and display name through unchanged, with no checks of its
    // own, so tests see exactly how the page handles an out-of-range osc.
    void assignSampleToOsc (int osc, const juce::String& path, const juce::String& name)
    {
        page.assignSampleToOsc (osc, path, name);
    }
    // Returns whatever the page computes for the point, untouched.
    int oscillatorAt (int x, int y) const { return page.oscillatorAt (x, y); }
    // Tests can poll this count after starting an action to see whether the page still has work
    // outstanding.
    int pendingJobs() const { return page.pendingJobs(); }

    // The pairs hold raw pointers to the page's components, so they go stale once the page is
    // destroyed.
    std::vector<std::pair<const juce::Component*, juce::String>> knobCaptions() const { return page.knobCaptions(); }
    // Static, so tests can query the title area without building a page.
    static juce::Rectangle<int> titleBox() { return SynthPanel::titleBox(); }

    SynthPanel& page;
    juce::TextEditor& nameBox;
    juce::ArrowButton &prevButton, &nextButton;
    juce::TextButton &saveButton, &loadButton, &resampleButton;
    juce::ComboBox& chanBox;
    juce::TextEditor& promptBox;
    juce::TextButton &aiButton, &arpButton;
    juce::ComboBox &arpModeBox, &arpDivBox, &arpOctBox;
    // The array is referenced, not copied, so indexing oscControls[0..3] reaches the live control
    // groups.
    std::array<SynthPanel::OscControls, 4>& oscControls;
    juce::ComboBox& filterTypeBox;
    juce::Slider &cutoffKnob, &resonanceKnob, &filterEnvKnob, &keyTrackKnob, &driveKnob, &ampAttackKnob, &ampDecayKnob,
        &ampSustainKnob, &ampReleaseKnob, &filterAttackKnob, &filterDecayKnob, &filterSustainKnob, &filterReleaseKnob,
        &glideKnob, &unisonKnob, &spreadKnob, &volumeKnob;
    std::array<SynthPanel::LfoControls, 2>& lfoControls;
    juce::Slider &gritKnob, &crushKnob, &chorusKnob, &velvetKnob, &echoKnob, &echoFeedbackKnob, &wobbleKnob, &vornKnob;
    juce::ComboBox &gritModeBox, &echoDivBox, &wobbleDivBox;
    juce::TextButton &sp12Button, &ppButton;
    juce::MidiKeyboardComponent& keyboard;
    bk::PatchFileActions& patchFiles;
};

// Returns by value; the copy's references still bind to p's members, so it stays tied to p's
// lifetime.
inline SynthPanelInternals internals (SynthPanel& p) { return SynthPanelInternals (p); }
} // namespace bk::test
