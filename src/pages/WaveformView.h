#pragma once

#include "processor/SampleEditorSound.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class BrakkonAudioProcessor;

namespace bk::test
{
struct WaveformViewInternals;
}

namespace bk::wave
{
// Which marker of a sorted list a drag moves, after the move: the marker at
// list index `index` takes the value `to` (clamped as markerBounds says),
// the list is sorted again and the moved marker's new index comes back, so
// the next move of the same drag moves the same marker. -1 (nothing changed)
// for an index outside the list.
int moveMarker (juce::Array<int>& chops, int index, int to, int numFrames);

// Where a dragged marker may sit on a sound of numFrames frames: 64 frames
// clear of either end, or, on a sound too short for that, inside 1..n-1.
int clampMarker (int pos, int numFrames);

// Even slices: N = 1 for k <= 0, else min (k, 128); markers llround (n j / N)
// for j = 1 .. N - 1.
juce::Array<int> evenSlices (int numFrames, int k);

// Transient detection on the mid signal of the first two channels: onsets
// of 256-frame energy frames, at most 31 of them, kept inside
// 1025 .. n - 1025. Empty when the sound is shorter than 2048 frames, silent
// or has no clear rise.
juce::Array<int> autoChop (const juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace bk::wave

// The sample editor's waveform: the editor sound as a per-column peak
// overview (built once per sound, window and width), the slices between the
// chop markers tinted and flashing as they play, the selection, the markers,
// a summary line and an outline that pulses with the beat.
//
// Gestures: shift-click adds a marker, dragging a marker moves it, a
// double-click removes one, a plain drag selects, the wheel zooms (vertical)
// and scrolls (horizontal). It takes sounds dragged from the browser and
// dropped audio files and hands them to its owner (onLoad).
//
// The view owns no sound and no markers. It reads the processor's editor
// sound (holding a counted reference while it reads) and the sample editor's
// record, and changes the markers only through the processor's staged edit,
// which hands the new list to the player whole. It knows nothing of its
// owner: it reports through its callbacks, and its owner drives the outline's
// pulse and the slice flashes through setOutline and takeSliceHits and reads
// the selection. Message thread only.
class WaveformView : public juce::Component,
                     public juce::DragAndDropTarget,
                     public juce::FileDragAndDropTarget
{
public:
    explicit WaveformView (BrakkonAudioProcessor& processor);
    ~WaveformView() override;

    // Reports to the owner: a status message; the slice count after the
    // markers changed; a sound dropped on the view, to be loaded.
    std::function<void (const juce::String& message)> onStatus;
    std::function<void (int slices)> onSlicesChanged;
    std::function<void (const juce::String& path, const juce::String& name)> onLoad;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Pixels and samples of the current window (0 when there is no sound).
    int sampleAtX (float x) const;
    float xForSample (double s) const;

    // Brings the peak overview up to date for the current sound, window and
    // width (painting does this first). True when it had to rebuild.
    bool updatePeaks();

    // The whole sound again, no selection, overview rebuilt: after a new
    // sound lands.
    void resetView();

    // The sound or its markers changed: the overview is built again on the
    // next paint, which is asked for.
    void soundChanged();

    // The selection in frames of the sound, -1 for both when there is none.
    int selectionStart() const noexcept { return selStart; }
    int selectionEnd() const noexcept { return selEnd; }

    // The outline's beat pulse (0..1, drawn only while the light show is
    // on) and its colour while it pulses. True when what the outline draws
    // changed; the caller repaints it (repaintOutline) when nothing else of
    // the view repaints.
    bool setOutline (bool lightShowOn, float pulseLevel, juce::Colour colour);
    float outlinePulse() const noexcept { return pulse; }
    juce::Colour outlineColour() const noexcept { return pulseColour; }
    void repaintOutline();

    // The slices the player started since the last call (one bit per slice,
    // the first 32) flash at full strength; the others fade by a tenth. True
    // when some slice's flash changed.
    bool takeSliceHits (juce::uint32 hits);

    // The record's name or tempo changed: the info line is drawn again.
    void infoChanged();

    // The info line: name, length in seconds, slices and, when known, tempo;
    // and the line for the present sound and record (empty with no sound;
    // the name, the slices kept and "sound missing" or "sound damaged"
    // while a restored edit's file is missing or damaged).
    static juce::String infoLine (const juce::String& name, int frames, double sampleRate, int markers, float bpm);
    juce::String infoText() const;

    // While a restored edit's own file is missing or damaged: the lines the
    // view shows in place of the sound (that it was not restored, the file,
    // each place looked at with what is wrong there, where the right one
    // goes and what brings it back, and what stays), for the file, why, and
    // whether the instrument is the Standalone app.
    static juce::StringArray missingEditLines (const bk::SampleEditorSound::MissingEdit& missing, int slices,
                                               bool standalone);

    // Where the info line (name, length, slices, tempo) is drawn, at the
    // top right below the markers' number tags, and the plate under it.
    static juce::Rectangle<float> infoLineBox (const juce::String& info, float width);
    static juce::Rectangle<float> infoPlate (const juce::String& info, float width);
    // The number tag at the top of a marker drawn at x.
    static juce::Rectangle<float> markerTag (float x);

private:
    friend struct bk::test::WaveformViewInternals;

    BrakkonAudioProcessor& processor;

    int selStart = -1;
    int selEnd = -1;
    std::array<float, 32> flash {};
    float pulse = 0.0f;
    juce::Colour pulseColour { 0xffff4fd8 };
    // The idea's light show as the page's tick last saw it.
    bool lightShow = false;
    // Set when the overview must be built again on the next paint.
    bool peaksDirty = true;

    // What the outline draws (colour and stroke width).
    struct OutlineLook
    {
        juce::uint32 argb = 0;
        int width16 = 0;
        bool operator!= (const OutlineLook& o) const noexcept { return argb != o.argb || width16 != o.width16; }
    };
    OutlineLook outlineLook() const;

    // The window shown (sample frames; 0 length: the whole sound).
    double viewStart = 0.0;
    double viewLen = 0.0;
    // The overview and what it was built for.
    std::vector<float> peakMin;
    std::vector<float> peakMax;
    const bk::LoadedSample* cachedSample = nullptr; // compared, never read
    double cachedStart = -1.0;
    double cachedLen = -1.0;
    int cachedWidth = 0;
    // The gesture in progress.
    bool selecting = false;
    bool dragOver = false;
    int dragMarker = -1;
    int selAnchor = 0;
    int peakBuilds = 0; // how often the overview was rebuilt

    // The editor sound and its length (null, 0 when there is none). The
    // sound is read again only when the processor's edit version moved on,
    // so painting and the gestures' geometry take no lock.
    bk::EditorSound sound() const;
    mutable bk::EditorSound shownSound;
    // With no sound: a restored edit whose file is missing or damaged, read
    // with the sound.
    mutable std::optional<bk::SampleEditorSound::MissingEdit> shownMissing;
    // The saved markers over the recorded length, and what to do, in place
    // of the sound.
    void paintMissingEdit (juce::Graphics& g, const bk::SampleEditorSound::MissingEdit& missing) const;
    mutable juce::uint64 shownVersion = ~(juce::uint64) 0;
    int soundLength() const;
    // Index of the first marker within 7 px of x, else -1.
    int markerNear (const juce::Array<int>& chops, float x) const;
    // Replaces the record's markers, marks the overview stale and repaints.
    void setChops (const juce::Array<int>& chops);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};
