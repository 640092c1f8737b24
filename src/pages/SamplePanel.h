#pragma once

#include "look/PaintedText.h"
#include "widgets/FieldAttachment.h"
#include "model/SampleEditState.h"
#include "base/WorkerPool.h"
#include "pages/WaveformView.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include "pages/PageTick.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class BrakkonAudioProcessor;

namespace bk::test
{
struct SamplePanelInternals;
}
namespace bk::samplecmd
{
enum class Action;
}

// The SAMPLEVORN page: one sound, the processor's editor sound, shown by the
// waveform view; a top row that loads, steps, captures, undoes and hands the
// sound on; a row of ten edit buttons; a rack of twelve effect knobs; the
// key-mode buttons, MIDI channel, slice count and an on-screen keyboard.
//
// Everything runs on the message thread. The page reads the sample editor's
// record through the processor's reading function and changes it only
// through the processor's staged edits (chop markers included, which the
// edit hands to the player whole). Decoding a sound to load, and the long
// commands (PRINT FX, the hand-offs, EXPORT), run as the processor's
// background jobs and come back through the page's lifeline, never once the
// page has gone; only the newest load lands.
//
// The editor's 33 ms tick makes the waveform's outline pulse with the host
// tempo while the light show is on and sound plays, fades the slice flashes
// the player reports, and lands a capture the processor ended on its own.
// Only what changed repaints, and only while the page is shown. The tick
// also follows the sound: whatever replaced the editor's sound or record
// without this page (a host restoring a state, on any thread) shows on the
// page at the next tick, whichever page is in front, and a button pressed
// before that tick only brings it into view.
class SamplePanel : public juce::Component
{
public:
    explicit SamplePanel (BrakkonAudioProcessor& processor);
    ~SamplePanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Pushes the record into the controls (without the controls writing it
    // back), marks the overview stale and repaints.
    void refresh();

    // Decodes path on a background job and, when this is still the newest
    // load, makes it the editor sound shown as name. Reports on the status line.
    void loadPath (const juce::String& path, const juce::String& name);

    // Loads the next (+1) or previous (-1) sound of the folder the current
    // sound came from (the Customs folder for a sound without a file),
    // wrapping at both ends.
    void stepSample (int direction);

    // LOAD: the popup, and what its choice does (1 "From Selected Pad",
    // 2 "From File...", anything else nothing).
    void doLoadMenu();
    void loadMenuChosen (int id);

    // EXPORT's answer from the save dialog (an empty file: dismissed).
    void exportChosen (const juce::File& chosen);
    // Where EXPORT's save dialog starts: the sound's name in the music
    // folder, or in the home folder when there is no music folder. The
    // first minute of a longer file is not offered the file's own name: the
    // name gets firstMinuteSuffix.
    juce::File exportStartFile() const;
    static constexpr const char* firstMinuteSuffix = " (first 60 s)";

    // The sound files of a folder as stepping walks them: not its
    // subfolders, any case of a playable ending, sorted by full path
    // ignoring case.
    static juce::Array<juce::File> folderSounds (const juce::File& folder);

    // One tick of the editor's timer.
    void tick (const bk::PageTick& t = {});

    // Reports to the owner: a status message; pads changed by a hand-off
    // (the pad grid shows them again); the pad selected on the grid, which
    // LOAD's "From Selected Pad" loads.
    std::function<void (juce::String)> onStatus;
    std::function<void()> onPadsChanged;
    std::function<int()> getSelectedPad;

    // The twelve knobs in rack order have these captions.
    static constexpr int numKnobs = 12;
    static const char* const knobCaptions[numKnobs];
    // Where a knob's caption is painted (11.5 px bold), below the knob.
    static juce::Rectangle<int> captionBox (juce::Rectangle<int> knob);
    // The texts the page paints besides the knob captions: its title.
    std::vector<bk::PaintedText> paintedTexts() const;
    // The title's box, as wide as the title; the output light sits after it.
    static juce::Rectangle<int> titleBox();

private:
    friend struct bk::test::SamplePanelInternals;
    // What the edit, rack, hand-off and capture handlers share
    // (SamplePanelEdits.cpp).
    struct Commands;

    // The guard of every command that works on the sound: true when
    // nothing stops the action; otherwise the page posts the one reason
    // that holds (bk::samplecmd::whatStops) and returns false. A sound
    // replaced since the page showed it is shown first, and the press goes
    // no further.
    bool mayRun (bk::samplecmd::Action action);

    // Shows the sound and record the processor holds when something other
    // than this page replaced them since it showed them (a new sound shows
    // whole, with no selection). True when what the page shows changed.
    bool followSound();
    // True when the page shows the sound the processor holds; otherwise it
    // shows it now, says so, and returns false (UNDO, REDO and the guard
    // ask this first).
    bool showsTheSound();

    // Chop and key-mode handlers.
    // The page keyboard plays on the record's channel (a change releases
    // its held keys).
    void followChannel (int channel);
    void slicesChanged();
    static juce::String slicesText (double value);
    void chopModeClicked();
    void pitchModeClicked();
    void clearChops();
    void autoChop();

    // Edits, rack, hand-offs and capture (SamplePanelEdits.cpp). applyEdit
    // is the funnel of the eight destructive edits; captureClicked starts
    // and stops a capture by hand (it sets captureActive while one runs and
    // clears it before stopping, so the timer never lands a capture twice).
    void applyEdit (const char* label, std::function<juce::AudioBuffer<float> (juce::AudioBuffer<float>)> edit);
    void undoClicked();
    void redoClicked();
    void trimClicked();
    void cutClicked();
    void fadeInClicked();
    void fadeOutClicked();
    void normClicked();
    void reverseClicked();
    void silenceClicked();
    void printFxClicked();
    void doStretch();
    void saveToPadClicked();
    void doChopsToBank();
    void doExport();
    void toSynthClicked();
    void captureClicked();

    BrakkonAudioProcessor& processor;
    WaveformView waveform { processor };
    juce::TextEditor nameBox;
    juce::TextEditor bpmBox;
    juce::ArrowButton prevButton { "prev", 0.75f, juce::Colour (0xffff4fd8) };
    juce::ArrowButton nextButton { "next", 0.25f, juce::Colour (0xffff4fd8) };
    juce::TextButton loadButton { "LOAD" }, captureButton { "CAPTURE" }, undoButton { "UNDO" }, redoButton { "REDO" },
        saveToPadButton { "SAVE>PAD" }, chopsToBankButton { "CHOPS>BANK" }, exportButton { "EXPORT" },
        toSynthButton { "TO SYNTH" }, stretchButton { "STRETCH" };
    juce::TextButton trimButton { "TRIM" }, cutButton { "CUT" }, fadeInButton { "FADE IN" }, fadeOutButton { "FADE OUT" },
        normButton { "NORM" }, reverseButton { "REVERSE" }, silenceButton { "SILENCE" }, autoChopButton { "AUTO-CHOP" },
        clearChopsButton { "CLEAR CHOPS" }, printFxButton { "PRINT FX" };
    juce::Slider lowKnob, midKnob, midHzKnob, highKnob, gateKnob, driveKnob, compKnob, ratioKnob, attackKnob,
        releaseKnob, limitKnob, gainKnob;
    juce::TextButton chopModeButton { "CHOP" }, pitchModeButton { "PITCH" }, chokeButton { "CHOKE" },
        syncButton { "SYNC" };
    juce::Slider slicesSlider;
    juce::ComboBox channelBox;
    juce::MidiKeyboardComponent keyboard;
    std::unique_ptr<juce::FileChooser> chooser;
    // The name, the knobs, CHOKE, SYNC and the channel, bound to the record.
    bk::FieldAttachments<bk::SampleEditState> fields;
    int loadToken = 0;
    // The beat pulse of the waveform's outline: where in the beat it is, the
    // clock of the last tick, the beats counted and the colour of this beat.
    double pulsePhase = 0.0;
    juce::uint32 pulseLastMs = 0;
    int pulseBeat = 0;
    juce::Colour pulseColour { 0xffff4fd8 };
    // The pulse by now, and the outline's drawing of it: held to a few
    // steps as the window's glow is, a fading step at most every
    // outlineFadeMs (each step repaints the outline), a brighter step or a
    // new colour at once. The ticks' time since the step drawn last.
    float pulseLevel = 0.0f;
    static constexpr float outlineSteps = 8.0f;
    static constexpr juce::uint32 outlineFadeMs = 90;
    juce::uint32 outlineAgeMs = 0;

    // A capture is running that this page started or saw running; the timer
    // lands it once the processor has ended it.
    bool captureActive = false;

    // The processor's count of editor-sound replacements as it was when the
    // page last showed the sound and record (read before them), and what it
    // showed of them: a count that moved on while the page already showed
    // the newest is no change to the user.
    juce::uint64 shownReplacements = 0;
    struct Shown
    {
        bk::EditorSound sound;
        bool missingEdit = false;
        juce::String name, src;
        float bpm = 0.0f;
        juce::Array<int> chops;

        bool operator== (const Shown& o) const
        {
            return sound == o.sound && missingEdit == o.missingEdit && name == o.name && src == o.src
                   && bpm == o.bpm && chops == o.chops;
        }
    };
    Shown shownState;

    // The processor's count of kept edits whose file could not be written,
    // as far as this page has told them.
    juce::uint32 keptProblemsTold = 0;

    // The millisecond clock of the beat pulse (tests set their own).
    std::function<juce::uint32()> clock;

    // The twelve knobs in rack order.
    std::array<juce::Slider*, numKnobs> knobs() noexcept;

    // The output light's alpha as last drawn (0: off).
    int drawnLight = 0;
    int outputLightAlpha() const;
    void buildControls();
    void post (const juce::String& message);
    // Replaces the record's markers (the player gets them whole), marks the
    // overview stale and repaints the waveform.
    void setChops (const juce::Array<int>& chops);
    // SLICES shows the markers of the record plus one (1 without a sound).
    void showSliceCount (const bk::SampleEditState& s);

    // Loads and the commands' jobs answer the page through here, never after
    // it has gone.
    bk::MessageThreadLifeline lifeline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePanel)
};
