#pragma once

#include "engine/SampleOps.h"
#include "base/WorkerPool.h"
#include "processor/BrakkonAudioProcessor.h"

#include <functional>
#include <memory>

// The SAMPLEVORN page's commands on the processor's editor sound, apart from
// any component: destructive edits, UNDO and REDO, PRINT FX, the hand-offs to
// pads, banks, the synth and WAV files, and CAPTURE. Each returns what the
// page has to show; the page only posts the status and refreshes its views.
//
// Everything here runs on the message thread. Long work (PRINT FX, writing
// and analysing files, the library's index) runs as one of the processor's
// background jobs on copies taken at the click; its result comes back to the
// message thread through the asker's lifeline: `done` runs there once, and
// never once the asker has gone (what the job wrote stays where it is).
namespace bk::samplecmd
{
inline const char* const loadFirst = "Load a sound first - drag one onto the waveform";
inline const char* const selectFirst = "Drag a selection first";
inline const char* const saveFailed = "Save failed - couldn't write the sound into Customs";

// What a command asks of the page afterwards.
struct Outcome
{
    juce::String status;       // posted when not empty
    bool soundChanged = false; // a new editor sound is installed: rebuild the waveform
    bool resetView = false;    // clear the selection and show the whole sound
    bool refreshPage = false;  // push the record into the controls again
    bool padsChanged = false;  // the pad grid and bank strip must re-read the crate
};

// What the page's buttons do, for the question of what stops them.
enum class Action
{
    trim,
    cut,
    fadeIn,
    fadeOut,
    normalize,
    reverse,
    silence,
    stretch,
    autoChop,
    printFx,
    saveToPad,
    chopsToBank,
    toSynth,
    exportWav,
    capture, // starting one
};

// The one place each command asks what stops it: the line the status line
// shows, the reason that holds, or an empty text when nothing does. In this
// order: CAPTURE without an audio output; for the rest, an edited sound a
// restored state named whose file is missing or damaged (named, with what
// brings it back), no sound, a sound too short to edit, and then what the
// command itself needs (a selection, a sound that is not silent, a source
// tempo of 40 to 220 that is not the host's already, a rack that is not
// clean, an empty pad or bank, chop markers). selStart: the waveform's
// selection (-1 when there is none).
juce::String whatStops (BrakkonAudioProcessor& p, Action action, int selStart = -1);

// The line for an edited sound whose file is missing or damaged (see
// whatStops): what is wrong, the file, and where it goes.
juce::String missingEditLine (const BrakkonAudioProcessor::MissingEdit& missing);

// ---------------------------------------------------------------------------
// Destructive edits and history
// ---------------------------------------------------------------------------
enum class Edit
{
    trim,
    cut,
    fadeIn,
    fadeOut,
    normalize,
    reverse,
    silence,
};

// The action of an edit's button.
Action actionOf (Edit edit) noexcept;

using EditFunction = std::function<juce::AudioBuffer<float> (const juce::AudioBuffer<float>&)>;

// The funnel of every edit: runs edit on the current sound and installs the
// result with one undo entry. A result that is the sound as it was, or is
// shorter than 16 frames, installs nothing and takes no undo entry. The
// status is label + " - " + the sound's name either way.
Outcome applyEdit (BrakkonAudioProcessor& p, const juce::String& label, const EditFunction& edit);

// One of the buttons TRIM .. SILENCE with the selection [selStart, selEnd)
// of the waveform view (selStart -1 when there is none).
Outcome runEdit (BrakkonAudioProcessor& p, Edit edit, int selStart, int selEnd);

// STRETCH: varispeed from the sound's own tempo to the host tempo (both
// within 40..220), the ratio limited to 0.25..4. The tempo stored and
// reported is the one the sound really has afterwards. A result longer
// than 60 s is refused.
Outcome stretch (BrakkonAudioProcessor& p);
static constexpr double longestStretch = 60.0; // seconds

// UNDO and REDO: the sound comes back with its markers, name, rate, source
// and tempo.
Outcome undo (BrakkonAudioProcessor& p);
Outcome redo (BrakkonAudioProcessor& p);

// ---------------------------------------------------------------------------
// Effects rack
// ---------------------------------------------------------------------------

// True when every stage of the rack sits at rest (MID HZ, RATIO, ATTACK and
// RELEASE alone do not count).
bool rackClean (const bk::SampleEditState& s) noexcept;

// The twelve rack fields back at their neutral values.
void resetRack (bk::SampleEditState& s) noexcept;

struct PrintResult
{
    bk::EditorSound base;              // the sound that was printed
    juce::AudioBuffer<float> printed;  // base through the rack
};

// PRINT FX: refuses (returning the status to post) without a sound or with a
// clean rack; otherwise starts the print on a job and returns an empty text.
juce::String launchPrintFx (BrakkonAudioProcessor& p, const MessageThreadLifeline& asker,
                           std::function<void (std::shared_ptr<PrintResult>)> done);

// Installs a finished print (undoable), sets the rack back to neutral, and
// says so; a print of a sound that has been replaced meanwhile changes
// nothing.
Outcome landPrintFx (BrakkonAudioProcessor& p, const PrintResult& result);

// ---------------------------------------------------------------------------
// Capture of the main output
// ---------------------------------------------------------------------------

// CAPTURE pressed: recording starts from frame 0, unless no audio output
// runs the instrument (then nothing starts and the refusal comes back;
// `started` tells which).
juce::String startCapture (BrakkonAudioProcessor& p, bool* started = nullptr);

// STOP REC pressed, or the page timer found the processor's capture ended by
// itself (byItself: the timer's own wording). The capture lands in the editor
// when it is at least 50 ms long.
Outcome stopCapture (BrakkonAudioProcessor& p, bool byItself = false);

// For the page timer: lands a capture that filled its buffer, from the
// processor's state alone. Nothing (an empty outcome) otherwise.
Outcome pollCapture (BrakkonAudioProcessor& p);

// ---------------------------------------------------------------------------
// Hand-offs
// ---------------------------------------------------------------------------

// A pad is empty when none of its layers has a path; a bank when all its
// pads are.
bool padIsEmpty (const bk::PadSettings& pad) noexcept;
bool bankIsEmpty (const bk::Bank& bank) noexcept;
int firstEmptyPad (const bk::Bank& bank) noexcept; // -1 when full

// The bank CHOPS>BANK starts on: the current one when empty, else the lowest
// empty one; -1 when none is.
int chooseChopBank (const std::function<bk::Bank (int)>& readBank, int current);

// Frames [start, end) of slice s (0..r) of a sound of n frames with markers m.
struct Slice
{
    int start = 0;
    int end = 0;
};
Slice sliceBounds (int s, const juce::Array<int>& markers, int n) noexcept;

// The banks a loop file with these markers fills from bank b0 on, one slice a
// pad, stopping at the first used bank after b0 or after bank 16.
struct ChopPlan
{
    std::vector<std::pair<int, bk::Bank>> banks;
    int placed = 0;
};
ChopPlan planChopBanks (const std::function<bk::Bank (int)>& readBank, int b0, const juce::Array<int>& markers,
                        int n, const juce::String& path, const juce::String& name);
juce::String chopsStatus (int placed, int b0);

// A sound written into Customs on a job, on its way back.
struct CustomsWrite
{
    juce::File file;                   // empty when the write failed
    juce::String why;                  // then why, in words for the status line
    bk::LoadedSample::Ptr decoded;     // the written file, decoded into the cache
    juce::String name;                 // the editor name at the click
    int bank = -1;                     // SAVE>PAD: the bank pressed
    int pad = -1;                      // SAVE>PAD: the pad found at the click
    juce::Array<int> markers;          // CHOPS>BANK: the markers at the click
    int frames = 0;                    // CHOPS>BANK: the sound's length
};
using CustomsDone = std::function<void (std::shared_ptr<CustomsWrite>)>;

// SAVE>PAD, CHOPS>BANK, TO SYNTH: each checks what it can at the click and
// returns the status of a refusal, or an empty text when its job started.
// The job writes the sound into Customs, analyses it into the library
// (SAVE>PAD, CHOPS>BANK) and decodes it into the sample cache; the landing
// assigns it on the message thread.
juce::String launchSaveToPad (BrakkonAudioProcessor& p, const MessageThreadLifeline& asker, CustomsDone done);
Outcome landSaveToPad (BrakkonAudioProcessor& p, const CustomsWrite& w);

juce::String launchChopsToBank (BrakkonAudioProcessor& p, const MessageThreadLifeline& asker, CustomsDone done);
Outcome landChopsToBank (BrakkonAudioProcessor& p, const CustomsWrite& w);

juce::String launchToSynth (BrakkonAudioProcessor& p, const MessageThreadLifeline& asker, CustomsDone done);
Outcome landToSynth (BrakkonAudioProcessor& p, const CustomsWrite& w);

// EXPORT: the file the chooser's answer is written to (its extension made
// ".wav"). When that is not the file the user confirmed and a file of that
// name exists, it must be confirmed again before anything is written.
struct ExportTarget
{
    juce::File file;
    bool needsConfirm = false;
};
ExportTarget exportTarget (const juce::File& chosen);

// Writes the editor sound to target on a job, replacing an existing file
// only once the new one is whole; done gets the status to post (at once
// when there is nothing to write).
void launchExport (BrakkonAudioProcessor& p, const juce::File& target, const MessageThreadLifeline& asker,
                   std::function<void (juce::String)> done);
} // namespace bk::samplecmd
