/*
 * Gives tests reach into private state of a WaveformView and a SamplePanel by binding references
 * to their members when constructed. The wrappers hold no state of their own, so writes through
 * the non-const references change the view or page itself, while const references only let tests
 * observe. Each internals() call builds a fresh wrapper, so tests usually write through a
 * temporary, as in internals (view).selStart = 100. A wrapper must not outlive the view or page it
 * was built from.
 */
#pragma once

#include "pages/SampleCommands.h"
#include "pages/SamplePanel.h"
#include "pages/WaveformView.h"

namespace bk::test
{
// The waveform view's window, overview, selection, flashes, outline and
// gesture state, for tests. Only tests use this; the view names it as a
// friend.
struct WaveformViewInternals
{
    // Every reference is bound here to the same-named member of v, so the wrapper sees later
    // changes the view makes without being rebuilt.
    explicit WaveformViewInternals (WaveformView& v)
        : viewStart (v.viewStart), viewLen (v.viewLen), peakMin (v.peakMin), peakMax (v.peakMax), peakBuilds (v.peakBuilds),
          dragOver (v.dragOver), dragMarker (v.dragMarker), selStart (v.selStart), selEnd (v.selEnd), flash (v.flash),
          pulse (v.pulse), pulseColour (v.pulseColour), lightShow (v.lightShow), cachedSample (v.cachedSample)
    {
    }

    // Writable so tests can set a window directly; the tests treat a viewLen of 0 as the whole
    // sound shown.
    double& viewStart;
    double& viewLen;
    const std::vector<float>& peakMin;
    const std::vector<float>& peakMax;
    const int& peakBuilds;
    const bool& dragOver;
    const int& dragMarker;
    // Writable so tests can fake a drag; the tests treat selStart -1 as no selection.
    int& selStart;
    int& selEnd;
    // One level per slice, indexed by slice number; the tests drive it through bits 0..31 of the
    // player's hit mask.
    const std::array<float, 32>& flash;
    const float& pulse;
    const juce::Colour& pulseColour;
    const bool& lightShow;
    // The sound the overview was last built from (compared, never read).
    const bk::LoadedSample* const& cachedSample;
};

// Returns by value, which copies only references, so a temporary per call costs little.
inline WaveformViewInternals internals (WaveformView& v) { return WaveformViewInternals (v); }

// The SAMPLEVORN page's controls, waveform, beat pulse and handlers, for
// tests. Only tests use this; the page names it as a friend.
struct SamplePanelInternals
{
    // Binds each control and field once; page keeps the panel itself so the forwarding handlers
    // below can call its private methods.
    explicit SamplePanelInternals (SamplePanel& p)
        : page (p), processor (p.processor), waveform (p.waveform), nameBox (p.nameBox), bpmBox (p.bpmBox),
          prevButton (p.prevButton), nextButton (p.nextButton), loadButton (p.loadButton), captureButton (p.captureButton),
          undoButton (p.undoButton), redoButton (p.redoButton), saveToPadButton (p.saveToPadButton),
          chopsToBankButton (p.chopsToBankButton), exportButton (p.exportButton), toSynthButton (p.toSynthButton),
          stretchButton (p.stretchButton), trimButton (p.trimButton), cutButton (p.cutButton),
          fadeInButton (p.fadeInButton), fadeOutButton (p.fadeOutButton), normButton (p.normButton),
          reverseButton (p.reverseButton), silenceButton (p.silenceButton), autoChopButton (p.autoChopButton),
          clearChopsButton (p.clearChopsButton), printFxButton (p.printFxButton), lowKnob (p.lowKnob),
          midKnob (p.midKnob), midHzKnob (p.midHzKnob), highKnob (p.highKnob), gateKnob (p.gateKnob),
          driveKnob (p.driveKnob), compKnob (p.compKnob), ratioKnob (p.ratioKnob), attackKnob (p.attackKnob),
          releaseKnob (p.releaseKnob), limitKnob (p.limitKnob), gainKnob (p.gainKnob),
          chopModeButton (p.chopModeButton), pitchModeButton (p.pitchModeButton), chokeButton (p.chokeButton),
          syncButton (p.syncButton), slicesSlider (p.slicesSlider), channelBox (p.channelBox), keyboard (p.keyboard),
          pulsePhase (p.pulsePhase), pulseLastMs (p.pulseLastMs), pulseBeat (p.pulseBeat), pulseLevel (p.pulseLevel), clock (p.clock)
    {
    }

    // The handlers the tests call directly (the others through their buttons).
    bool mayRun (bk::samplecmd::Action action) { return page.mayRun (action); }
    // These forward to private handlers so a test can run them synchronously, without a click
    // going through the message loop.
    void autoChop() { page.autoChop(); }
    void clearChops() { page.clearChops(); }
    void chopModeClicked() { page.chopModeClicked(); }
    void saveToPadClicked() { page.saveToPadClicked(); }
    void printFxClicked() { page.printFxClicked(); }
    // Returns numKnobs pointers to the page's knob sliders.
    std::array<juce::Slider*, SamplePanel::numKnobs> knobs() { return page.knobs(); }
    // Static, so tests can check the SLICES label wording without a page.
    static juce::String slicesText (double value) { return SamplePanel::slicesText (value); }

    SamplePanel& page;
    BrakkonAudioProcessor& processor;
    WaveformView& waveform;
    juce::TextEditor& nameBox;
    juce::TextEditor& bpmBox;
    juce::ArrowButton& prevButton;
    juce::ArrowButton& nextButton;
    juce::TextButton &loadButton, &captureButton, &undoButton, &redoButton, &saveToPadButton, &chopsToBankButton,
        &exportButton, &toSynthButton, &stretchButton;
    juce::TextButton &trimButton, &cutButton, &fadeInButton, &fadeOutButton, &normButton, &reverseButton, &silenceButton,
        &autoChopButton, &clearChopsButton, &printFxButton;
    juce::Slider &lowKnob, &midKnob, &midHzKnob, &highKnob, &gateKnob, &driveKnob, &compKnob, &ratioKnob, &attackKnob,
        &releaseKnob, &limitKnob, &gainKnob;
    juce::TextButton &chopModeButton, &pitchModeButton, &chokeButton, &syncButton;
    juce::Slider& slicesSlider;
    juce::ComboBox& channelBox;
    juce::MidiKeyboardComponent& keyboard;
    // The beat-pulse state the page timer advances; writable so tests can read and reset it
    // between ticks.
    double& pulsePhase;
    juce::uint32& pulseLastMs;
    int& pulseBeat;
    float& pulseLevel;
    // Writable so a test can replace the page's time source with a lambda over its own counter and
    // step time exactly.
    std::function<juce::uint32()>& clock;
};

// Same cheap by-value construction as the view's overload.
inline SamplePanelInternals internals (SamplePanel& p) { return SamplePanelInternals (p); }
} // namespace bk::test
