#pragma once

#include "look/PaintedText.h"
#include "widgets/FieldAttachment.h"
#include "model/SubPatchState.h"
#include "base/WorkerPool.h"
#include "pages/PatchFiles.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class BrakkonAudioProcessor;
namespace bk::test
{
struct SubPanelInternals;
}

// The SUBVORN page: the 808 patch's twelve knobs, GATE, MIDI channel and
// name, the patch-file buttons, RESAMPLE > PAD (an offline print onto the
// first empty pad of the bank on screen), an on-screen keyboard of notes 24
// to 60 and a level dot beside the title.
//
// Message thread only. Every control writes its field through the
// processor's staged edits, so the 808 engine picks the change up at its
// next block; refresh shows the newest patch in the controls without
// notifications, so showing a patch never writes it.
class SubPanel : public juce::Component
{
public:
    explicit SubPanel (BrakkonAudioProcessor& processor);
    ~SubPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Shows the patch in every control; a value beyond a knob's range shows
    // at the end of its travel and stays as stored.
    void refresh();

    // The patch-file buttons: prev (-1) and next (+1) step through the 808
    // patches of the "Patches" folder; SAVE and LOAD open file choosers.
    void stepPatch (int direction);
    void savePatch();
    void loadPatch();

    // RESAMPLE > PAD: prints one 808 note of the current patch onto the first
    // empty pad of the bank on screen, as one of the processor's background
    // jobs; the result comes back to the status line.
    void resampleToPad();

    // The knob table: caption, field (its description gives the knob's
    // range, step and skew) and fill colour, in the order the knobs are laid
    // out.
    struct KnobSpec
    {
        const char* caption;
        float bk::SubPatchState::*field;
        juce::uint32 colour;
    };
    static constexpr int numKnobs = 12;
    static const std::array<KnobSpec, numKnobs> knobSpecs;
    // Where a knob's caption is painted (12.5 px bold), below the knob.
    static juce::Rectangle<int> captionBox (juce::Rectangle<int> knob);
    // The texts the page paints besides the knob captions: its title, which
    // ends before the level dot.
    std::vector<bk::PaintedText> paintedTexts() const;

    std::function<void (juce::String)> onStatus;
    // A print landed on pad (bank, pad): the views of that pad show it.
    std::function<void (int bank, int pad)> onPadPrinted;

private:
    friend struct bk::test::SubPanelInternals;

    BrakkonAudioProcessor& processor;

    juce::TextEditor nameBox;
    juce::ArrowButton prevButton;
    juce::ArrowButton nextButton;
    juce::TextButton saveButton { "SAVE" };
    juce::TextButton loadButton { "LOAD" };
    juce::TextButton resampleButton { "RESAMPLE > PAD" };
    juce::TextButton gateButton { "GATE" };
    juce::ComboBox chanBox;
    std::array<juce::Slider, numKnobs> knobs;
    juce::MidiKeyboardComponent keyboard;
    // SAVE, LOAD, prev and next on "*.bksub" files: the file last loaded or
    // stepped to, and the open chooser.
    bk::PatchFileActions patchFiles;

    bk::FieldAttachments<bk::SubPatchState> fields;
    // The 808 print answers the page through here, never after it has gone.
    bk::MessageThreadLifeline lifeline;

    void status (const juce::String& text);
    void chooseChannel (int channel);
    void install (const bk::SubPatchState& patch);
    void bindPatchFiles();
    static bk::PatchKind patchKind();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubPanel)
};
