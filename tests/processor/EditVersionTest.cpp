/*
 * Checks the processor's edit version, a counter the window compares to know whether its copies
 * are stale. Each case in a table runs against a freshly prepared processor and must leave
 * editVersion above its starting value. Calls needing earlier setup, such as applyMelMode and
 * undoEdit, read the version themselves after that setup and check the change made by the named
 * call. A second test renders blocks and reads the state after an edit and expects the version not
 * to move.
 */
#include "processor/BrakkonAudioProcessor.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <functional>

// The edit version: every change of what the reading functions give moves
// it on, so a window that keeps copies while it stays put never shows a
// stale record.

namespace
{
using bk::test::TempFolder;

struct VersionCase
{
    // Used as the SCOPED_TRACE label, so a failure names the call that did not move the version.
    const char* what;
    // The second argument is the path of the tone file; cases that never load audio ignore it.
    std::function<void (BrakkonAudioProcessor&, const juce::String& sound)> change;
};

// Holds the callback lock around processBlock, as a host's audio thread would.
void renderOneBlock (BrakkonAudioProcessor& proc, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
    const juce::ScopedLock renderLock (proc.getCallbackLock());
    proc.processBlock (buffer, midi);
}
} // namespace

TEST (EditVersionTest, EveryChangeTheWindowShowsMovesTheVersionOn)
{
    TempFolder tmp;
    const auto f = tmp.file ("tone.wav");
    // 4410 frames at 44100 Hz is a 0.1 s sine at 220 Hz and half amplitude, enough audio for the
    // cases that load a sample.
    ASSERT_TRUE (bk::test::writeSineWav (f, 44100.0, 4410, 220.0, 0.5f));
    const auto sound = f.getFullPathName();

    const VersionCase cases[] = {
        { "editPad", [] (BrakkonAudioProcessor& p, const juce::String&) { p.editPad (1, 2, [] (bk::PadSettings& s) { s.pitch = 3.0f; }); } },
        { "editBank", [] (BrakkonAudioProcessor& p, const juce::String&) { p.editBank (1, [] (bk::Bank& b) { b.name = "Drums"; }); } },
        { "editMixer", [] (BrakkonAudioProcessor& p, const juce::String&) { p.editMixer (3, [] (bk::MixerChannel& c) { c.mute = true; }); } },
        { "editSection", [] (BrakkonAudioProcessor& p, const juce::String&) { p.editSection (1, [] (bk::MixSection& s) { s.solo = true; }); } },
        { "editIdea", [] (BrakkonAudioProcessor& p, const juce::String&) { p.editIdea ([] (bk::IdeaState& i) { i.lightShow = ! i.lightShow; }); } },
        { "editSynth", [] (BrakkonAudioProcessor& p, const juce::String&) { p.editSynth ([] (bk::SynthPatchState& s) { s.chan = 3; }); } },
        { "editSub", [] (BrakkonAudioProcessor& p, const juce::String&) { p.editSub ([] (bk::SubPatchState& s) { s.chan = 4; }); } },
        { "editSampleEditor", [] (BrakkonAudioProcessor& p, const juce::String&) { p.editSampleEditor ([] (bk::SampleEditState& s) { s.bpm = 99.0f; }); } },
        { "assignSample", [] (BrakkonAudioProcessor& p, const juce::String& s) { p.assignSample (0, 0, 0, s, "Tone"); } },
        { "clearPad", [] (BrakkonAudioProcessor& p, const juce::String&) { p.clearPad (0, 0); } },
        { "applyBank", [] (BrakkonAudioProcessor& p, const juce::String&) { p.applyBank (2, bk::Bank {}); } },
        { "applyIdea", [] (BrakkonAudioProcessor& p, const juce::String&) { p.applyIdea (bk::IdeaState {}); } },
        { "applyCrate", [] (BrakkonAudioProcessor& p, const juce::String&) { p.applyCrate (bk::Crate {}); } },
        { "applyMelMode", [] (BrakkonAudioProcessor& p, const juce::String& s) { p.assignSample (4, 0, 0, s, "Tone"); const auto v = p.editVersion(); p.applyMelMode (4, 0); EXPECT_GT (p.editVersion(), v); } },
        { "loadSampleIntoEditor", [] (BrakkonAudioProcessor& p, const juce::String& s) { p.loadSampleIntoEditor (s, "Tone"); } },
        { "undoEdit", [] (BrakkonAudioProcessor& p, const juce::String& s) { p.loadSampleIntoEditor (s, "A"); p.loadSampleIntoEditor (s, "B"); const auto v = p.editVersion(); EXPECT_TRUE (p.undoEdit()); EXPECT_GT (p.editVersion(), v); } },
        { "sendSampleToSynth", [] (BrakkonAudioProcessor& p, const juce::String& s) { p.sendSampleToSynth (1, s, "Tone"); } },
        { "setStateInformation", [] (BrakkonAudioProcessor& p, const juce::String&) {
              juce::MemoryBlock chunk;
              // The chunk comes from an untouched instance, so its content may match proc's; the
              // restore itself is what must move the version.
              BrakkonAudioProcessor other;
              other.getStateInformation (chunk);
              p.setStateInformation (chunk.getData(), (int) chunk.getSize()); } },
        { "program change", [] (BrakkonAudioProcessor& p, const juce::String&) {
              juce::MidiBuffer midi;
              // A program change to 5 on channel 1, handled while a block renders, switches the
              // shown bank to 5 and must move the version as well.
              midi.addEvent (juce::MidiMessage::programChange (1, 5), 0);
              renderOneBlock (p, midi);
              EXPECT_EQ (p.shownBank(), 5); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each case, so a version raised by an earlier case cannot make a
        // later one pass.
        BrakkonAudioProcessor proc;
        proc.prepareToPlay (44100.0, 256);
        // Read after prepareToPlay, so any effect preparation has on the version is left out of
        // the comparison.
        const auto before = proc.editVersion();
        c.change (proc, sound);
        EXPECT_GT (proc.editVersion(), before);
    }
}

TEST (EditVersionTest, RenderingTakingEditsAndReadingLeaveTheVersionAlone)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 256);
    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = false; });
    // Taken after the edit, which already moved the version; everything after this line must leave
    // it at v.
    const auto v = proc.editVersion();

    // The block takes the pending copy; the reading functions already gave
    // it, so the window has nothing new to read.
    juce::MidiBuffer midi;
    // The first block takes the pending edit and the second finds nothing to take; neither may
    // move the version.
    renderOneBlock (proc, midi);
    renderOneBlock (proc, midi);
    // readIdea already gave the edited value before the blocks, so the window has nothing new to
    // read.
    EXPECT_FALSE (proc.readIdea().lightShow);
    (void) proc.readSynth();
    EXPECT_EQ (proc.editVersion(), v);
}
