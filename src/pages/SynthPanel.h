#pragma once

#include "look/PaintedText.h"
#include "widgets/FieldAttachment.h"
#include "model/SynthPatchState.h"
#include "base/WorkerPool.h"
#include "pages/PatchFiles.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class BrakkonAudioProcessor;

namespace bk
{
class SampleCache;

namespace test
{
struct SynthPanelInternals;
}

// The synth's resample: note 48 of the patch played offline at 44100 Hz in
// blocks of 512 at 120 BPM, released after 172 blocks, 430 blocks long
// (220160 frames, stereo). Any thread but the audio thread.
juce::AudioBuffer<float> renderResample (const SynthPatchState& patch, SampleCache& cache);
} // namespace bk

// The ZEDAZIROV page: the synth patch as a board of cards (four oscillators,
// filter, two envelopes, voice, two LFOs, VORN and six effects), the patch
// row (name, prev and next, SAVE, LOAD, RESAMPLE > PAD, MIDI channel and
// arpeggiator), the AI PATCH prompt and an on-screen keyboard.
//
// Every control writes one field of the processor's synth patch through its
// staged edits the moment it moves; refresh pushes the patch back into the
// controls without notifications. Sounds dropped on an oscillator card are
// decoded and their root found as a processor job; the patch's sample
// oscillators are warmed the same way before the engine reloads them; the
// resample renders on a job of its own with a copy of the patch. Results come
// back through the message loop to a safe pointer of the page. Voice changes
// (all notes off before a patch is replaced) are requests the audio thread
// takes at the start of its next block.
class SynthPanel : public juce::Component,
                   public juce::DragAndDropTarget,
                   public juce::FileDragAndDropTarget
{
public:
    explicit SynthPanel (BrakkonAudioProcessor& processor);
    ~SynthPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // A sound dropped from the browser or as a file lands on the oscillator
    // card under the point.
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Shows the patch in every control without running a handler.
    void refresh();

    // What the page tells its owner: a status line, and that the pads
    // changed (a resample landed on one).
    std::function<void (const juce::String&)> onStatus;
    std::function<void()> onPadsChanged;

    // The texts the page paints besides the knob captions: its title and
    // the cards' titles; and the box a caption is drawn in below a control.
    std::vector<bk::PaintedText> paintedTexts (const bk::SynthPatchState& patch) const;
    static juce::Rectangle<int> captionBox (const juce::Component& c);

private:
    friend struct bk::test::SynthPanelInternals;

    struct OscControls
    {
        juce::ComboBox wave, octave;
        juce::Slider det, lvl;
    };

    struct LfoControls
    {
        juce::ComboBox target, shape, sync;
        juce::Slider rate, depth;
    };

    // The constructor's parts, in the order the page is put together.
    void buildPatchRow();
    void buildOscillators();
    void buildFilterEnvelopesAndVoice();
    void buildLfos();
    void buildEffects();
    void buildKeyboard();
    void wirePatchFiles();

    // Decodes the sound and finds its root as a job; when it decodes, the
    // oscillator (0..2; anything else is 3) becomes a sample oscillator on it.
    void assignSampleToOsc (int osc, const juce::String& path, const juce::String& name);

    // Warms the sample oscillators' sounds in the cache as a job, then
    // reloads the engine and refreshes the page, and names the first sound
    // that did not decode, with its cause. No job without samples.
    void loadSamplesAsync();

    // The patch row and the AI PATCH button.
    void stepPatch (int direction);
    void savePatch();
    void loadPatch();
    void resampleToPad();
    void runAiPatch();

    // The oscillator card under a point of the page: 0..3, or 0 off the cards.
    int oscillatorAt (int x, int y) const;

    // Jobs started by this page and not yet back.
    int pendingJobs() const noexcept { return pending; }

    // The patch-file kind of this page.
    static bk::PatchKind patchKind();

    // The captions painted under the knobs: each knob with its text.
    std::vector<std::pair<const juce::Component*, juce::String>> knobCaptions() const;

    // The cards the page paints behind its sections, with their titles.
    struct Card
    {
        juce::Rectangle<int> area;
        juce::String title;
        juce::Colour colour;
    };
    std::vector<Card> cards (const bk::SynthPatchState& patch) const;
    // The page title's box, as wide as the title.
    static juce::Rectangle<int> titleBox();
    // The line a card's title is drawn on, at its top left.
    static juce::Rectangle<int> cardTitleBox (juce::Rectangle<int> card);

    void setKeyboardChannel (int channel);
    void status (const juce::String& text);
    void applyLoadedPatch (const bk::SynthPatchState& patch);
    void applyAiAnswer (const juce::var& answer, const juce::String& prompt, const juce::String& why = {});
    // A dropped sound decoded (why: the line that says why it did not).
    void sampleDecoded (int slot, const juce::String& path, const juce::String& name, const juce::String& why,
                        float root);
    void resampleLanded (int bank, int pad, const juce::File& file);
    static void drawCard (juce::Graphics& g, juce::Rectangle<int> r, juce::Colour colour);
    static void drawCaption (juce::Graphics& g, const juce::Component& c, const juce::String& text);

    BrakkonAudioProcessor& processor;

    juce::TextEditor nameBox;
    juce::ArrowButton prevButton, nextButton;
    juce::TextButton saveButton { "SAVE" }, loadButton { "LOAD" }, resampleButton { "RESAMPLE > PAD" };
    juce::ComboBox chanBox;
    juce::TextEditor promptBox;
    juce::TextButton aiButton { "AI PATCH" };
    juce::TextButton arpButton { "ARP" };
    juce::ComboBox arpModeBox, arpDivBox, arpOctBox;
    std::array<OscControls, 4> oscControls;
    juce::ComboBox filterTypeBox;
    juce::Slider cutoffKnob, resonanceKnob, filterEnvKnob, keyTrackKnob, driveKnob,
        ampAttackKnob, ampDecayKnob, ampSustainKnob, ampReleaseKnob,
        filterAttackKnob, filterDecayKnob, filterSustainKnob, filterReleaseKnob,
        glideKnob, unisonKnob, spreadKnob, volumeKnob;
    std::array<LfoControls, 2> lfoControls;
    juce::Slider gritKnob, crushKnob, chorusKnob, velvetKnob, echoKnob, echoFeedbackKnob, wobbleKnob, vornKnob;
    juce::ComboBox gritModeBox, echoDivBox, wobbleDivBox;
    juce::TextButton sp12Button { "SP-1200" }, ppButton { "PP" };
    juce::MidiKeyboardComponent keyboard;

    // SAVE, LOAD, prev and next on "*.bkpatch" files; holds the chooser and
    // the file last loaded or stepped to.
    bk::PatchFileActions patchFiles;

    int pending = 0;

    // Every control bound to its field of the patch; the oscillators' wave
    // boxes write without reloading the engine's samples (they warm them as
    // a job instead).
    bk::FieldAttachments<bk::SynthPatchState> fields, waveFields;

    // Jobs and The Vexa answer the page through here, never after it has gone.
    bk::MessageThreadLifeline lifeline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthPanel)
};
