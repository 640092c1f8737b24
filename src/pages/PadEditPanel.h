#pragma once

#include "look/PaintedText.h"
#include "widgets/FieldAttachment.h"
#include "engine/SampleCache.h"
#include "model/Crate.h"
#include "base/WorkerPool.h"
#include "model/IdeaState.h"
#include "pages/PageTick.h"
#include "pages/PeakOverview.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class BrakkonAudioProcessor;
namespace bk::test
{
struct PadEditPanelInternals;
}

namespace bk
{
// Bounces pad (bank, pad) into the "Customs" folder as one of the processor's
// background jobs. The pad and its mixer channel are copied now, on the
// calling (message) thread, so later edits never reach the render half-made.
// done gets the written file (an empty File on failure) on the message
// thread, through the asker's lifeline: never once the asker has gone.
void launchPadBounce (BrakkonAudioProcessor& processor, int bank, int pad, const MessageThreadLifeline& asker,
                      std::function<void (const juce::File&)> done);
// What a bounce says when it is done, wherever it was asked for: the file
// written into Customs (an empty File: none).
juce::String bounceReport (const juce::File& file);
} // namespace bk

// The PAD EDIT tab of the crate page: one pad (bank, pad) of the crate with
// its sound knobs, filter and choke boxes, REV, SYNC and GATE, the action
// buttons, layer 0's waveform with trim handles and chop markers, and the
// four layer slots that take dropped sounds.
//
// Everything runs on the message thread. Decoding (a sound that is not in
// the sample cache yet) and bouncing run as the processor's background jobs
// and come back through the message loop to a safe pointer of the page, so
// a page closed meanwhile makes a late result do nothing.
class PadEditPanel : public juce::Component,
                     public juce::DragAndDropTarget,
                     public juce::FileDragAndDropTarget
{
public:
    explicit PadEditPanel (BrakkonAudioProcessor& processor);
    ~PadEditPanel() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Pushes the pad's settings into the controls without notifications and
    // fetches layer 0's sound when it changed or is still missing.
    void refresh();

    // Points the page at a pad (each index limited to 0..15) and refreshes.
    void showPad (int newBank, int newPad);
    // Whether the page shows pad (bank, pad).
    bool showsPad (int forBank, int forPad) const noexcept { return forBank == bank && forPad == pad; }

    std::function<void()> onChanged;
    std::function<void (juce::String)> onStatus;

    // Shows a chooser the page made (asynchronously); a test puts a stand-in
    // here and answers through soundChosen.
    std::function<void (juce::FileChooser&, int flags, std::function<void (const juce::FileChooser&)>)> launchChooser;

    // The actions, callable as the buttons call them.
    void sprayChops();
    void doBounce();
    void playPad();
    void stopPad();
    void clearWholePad();
    void clearLayer (int layer);
    void armLearn();

    // The chooser's result for layer 0 of the pad it was opened on (a file
    // that does not exist, or a folder, changes nothing).
    void soundChosen (int forBank, int forPad, const juce::File& file);

    // Layer a drop at (x, y) goes to: the slot under the point, else the
    // first empty layer; -1 when the four are full.
    int dropLayerFor (int x, int y) const;

    // A sound taken for one layer of one pad. Decoded on a background job
    // unless the cache holds it; assigned on the message thread once it
    // decodes and reported either way. A newer sound taken for the same
    // layer wins: an older one that is still decoding then does nothing.
    void assignSound (int forBank, int forPad, int layer, const juce::String& path, const juce::String& name);

    // True while a background decode or fetch for the page is under way.
    bool isLoading() const noexcept { return pendingLoads > 0; }

    // Geometry shared by painting and the mouse, from the page's size.
    static juce::Rectangle<float> waveformArea (int w, int h) noexcept;
    static int slotWidth (int w) noexcept;
    static juce::Rectangle<int> slotArea (int w, int h, int layer) noexcept;
    static int waveformColumns (int w) noexcept;
    static float positionForX (float x, int w) noexcept;

    // "PAD n  •  BANK b  •  NOTE m", the line over the waveform.
    juce::String headerText() const;

    // The texts the page paints (the layer slots apart): the header line,
    // the knob and box captions and, with no sound, the drop hint.
    std::vector<bk::PaintedText> paintedTexts() const;

    static bool isAcceptedSoundFile (const juce::String& path);

    // The columns of the waveform as last drawn (built once per sound and
    // width).
    const bk::PeakOverview& peakOverview() const noexcept { return overview; }

    // One tick of the editor's timer, shown or not: reports the note MIDI
    // learn mapped as soon as the audio side took it.
    void tick (const bk::PageTick& t);

private:
    friend struct bk::test::PadEditPanelInternals;

    BrakkonAudioProcessor& processor;
    int bank = 0;
    int pad = 0;

    juce::Slider pitchKnob, attackKnob, decayKnob, sustainKnob, releaseKnob, cutoffKnob, gritKnob, velKnob, punchKnob;
    juce::ComboBox filterBox, chokeBox;
    juce::TextButton revButton { "REV" }, learnButton { "LEARN" }, chopButton { "CHOP" }, bounceButton { "BOUNCE" },
        clearButton { "CLEAR" }, syncButton { "SYNC" }, playButton { "PLAY" }, stopButton { "STOP" }, gateButton { "GATE" };

    // Chop markers of layer 0 per pad (key bank * 16 + pad), ascending
    // fractions of the whole sound. They belong to the page and go with it.
    std::map<int, std::vector<float>> chopMarkers;

    juce::OwnedArray<juce::TextButton> layerClearButtons;

    bk::LoadedSample::Ptr cachedSample;
    juce::String cachedPath;
    std::unique_ptr<juce::FileChooser> chooser;
    int dragHandle = -1;

    // What SYNC says once it is switched on.
    void syncReport();
    void status (const juce::String& text);
    void changed();

    // Every read and write of the processor's pad records by this page goes
    // through these. Reads give a copy.
    bk::PadSettings padRecord (int forBank, int forPad) const;
    bk::MixerChannel mixerRecord (int channel) const;
    void editPad (int forBank, int forPad, const std::function<void (bk::PadSettings&)>& change);
    void emptyLayer (int forBank, int forPad, int layer);

    void fetchSample (const juce::String& path);
    void sampleFetched (const juce::String& path, bk::LoadedSample::Ptr sample, bk::PeakOverview built);
    // why: the status line for a sound that did not decode, when its reason
    // is known; empty otherwise.
    void soundDecoded (int forBank, int forPad, int layer, juce::uint64 serial, const juce::String& path,
                       const juce::String& name, bool ok, const juce::String& why);
    int spraySlices (const std::vector<float>& bounds);
    bool pushEvent (float velocity, bool noteOn);

    // The knobs, boxes and toggles, bound to the shown pad's fields.
    bk::FieldAttachments<bk::PadSettings> fields { [this] { return padRecord (bank, pad); },
                                                   [this] (const auto& change) { editPad (bank, pad, change); } };

    juce::String fetchingPath;
    bk::PeakOverview overview;
    int pendingLoads = 0;
    // The newest sound taken for each layer (key (bank * 16 + pad) * 4 +
    // layer), by the serial it was taken with.
    std::map<int, juce::uint64> newestLoads;
    juce::uint64 loadSerial = 0;
    juce::uint64& newestLoadOf (int forBank, int forPad, int layer);
    // The processor's jobs answer the panel through here, never after it has gone.
    bk::MessageThreadLifeline lifeline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PadEditPanel)
};
