#pragma once

#include "processor/AudioRender.h"
#include "processor/BackgroundJobs.h"
#include "processor/KeyboardQueue.h"
#include "processor/PadEventRing.h"
#include "processor/SampleEditorSound.h"
#include "processor/StagedRecords.h"
#include "processor/StateChunk.h"
#include "engine/FactoryPatches.h"
#include "engine/GlobalMixEngine.h"
#include "engine/InsertRack.h"
#include "engine/PadEngine.h"
#include "engine/SampleVornEngine.h"
#include "engine/SubVornEngine.h"
#include "engine/ZedazIrovEngine.h"
#include "library/Library.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace bk::test
{
struct ProcessorInternals;
}

// The instrument's processor: the one owner of every state record and sound
// engine of an instance. Thirteen stereo outputs ("Main" on, the stems and
// free outputs off until the host enables them), MIDI in, no MIDI out, no
// parameters. The editor and its pages change the records only through the
// staged edits and the structural changes below, and read them only through
// the reading functions (copies); what they need of the engines goes through
// the narrow functions for the window, never the members themselves.
//
// The render lock is the base class's callback lock: the host holds it around
// every processBlock, and every structural change of the state takes it.
//
// Which thread touches what (every member below is private; the window, its
// pages and workers go through the functions named):
//   member                          message thread          audio thread
//   idea, synthPatch, subPatch,     reads under the edit    reads (MIDI learn
//   sampleEdit (records)            lock; writes under it   sets noteOverride);
//                                   and the render lock     swaps staged copies
//                                   (structural changes,    in under a try of
//                                   edits while nothing     the edit lock
//                                   renders)
//   staged (StagedRecords: the      edits and reads under   tries the edit lock
//   staged copies, the edit lock,   the edit lock           at a block's start;
//   the version and the idle                                stamps each block;
//   clock)                                                  a learned note waits
//                                                           there when busy
//   engines (engine, synth, sub,    prepares and swaps      renders
//   globalMix, samplePlayer,        under the render lock
//   inserts)
//   inserts' restored slots         load them; the host's   a live block passes
//                                   thread waits for them   a slot by until its
//                                   in an offline render    plug-in is in (never
//                                   (preparing, restoring)  waits); an offline
//                                                           block waits for them
//                                                           (InsertRack::wait-
//                                                           InOfflineBlock)
//   inserts' plug-in list           reads once the rack's   -
//   (knownPlugins)                  knownListRead is set;
//                                   the background pool
//                                   reads the file into it
//                                   first (never the host's
//                                   thread), then scans
//   *Keyboard                       note on/off (the JUCE   -
//                                   state's own lock)
//   keyboardQueue (KeyboardQueue)   the keyboards push      drains the notes
//                                   under its producer      into the block
//                                   lock (any thread that   (lock-free)
//                                   plays them)
//   currentBank, rollOn             writes (atomic:         reads; program
//                                   showBank, setRoll)      changes write
//   sampleRate                      the thread that         reads (atomic)
//                                   prepares writes; the
//                                   capture's landing reads
//                                   (atomic)
//   learnPad                        sets (atomic)           reads, clears once learnt
//   padHitMask, learnedNote,        reads and resets        writes (atomic)
//   learnedPad                      (atomic)
//   padEvents (PadEventRing)        writes padEventWrite    reads padEventRead
//   render (AudioRender): its own   the thread that         only: every block
//   heldPads, rollPhase, the four   prepares sizes the      runs through it
//   instrument buses, block*,       buses and the MIDI
//   chunk*; the records, engines    room; fadeAllPadVoices
//   and signals above by            under the render lock
//   reference, as their rows say
//   sampleEditorSound               loads, edits, steps     -
//   (SampleEditorSound):            the histories; replaces
//   editorSample,                   the sound under the
//   editorSampleRate, editorKept    edit lock and the render
//                                   lock, reads it under the
//                                   edit lock
//   a kept edit (KeptEdit, the      the editor's thread     -
//   edited sound's own file)        makes it; a job of
//                                   `jobs` writes it; the
//                                   host's saving thread
//                                   names it (its own lock)
//   keptFailure, keptFailures       the window reads them   -
//   (a kept edit's failed write,    (failureLock; the count
//   told once for each edit)        atomic); the writing
//                                   job sets them
//   undoStack, redoStack            under historyLock (the  -
//                                   host may restore state
//                                   on its own thread)
//   capturing, capturePos           starts and stops        writes capturePos;
//                                   (atomic)                stops when full
//   captureBuffer                   reads below capturePos  writes while
//                                   once capturing is off   capturing is on
//   stateChunk (StateChunk):        the host's saving       -
//   saves and restores through      thread copies under the
//   the rows above;                 edit lock (never waits
//                                   for a kept edit's
//                                   write); its
//   restoreProblem,                 restoring thread sets
//   restoresDone                    the problem
//                                   under restoreProblem-
//                                   Lock, then moves the
//                                   count on (atomic); the
//                                   window reads both
//   melBackup                       only                    -
//   jobs, factoryPatches            start jobs; the         -
//                                   destructor waits
class BrakkonAudioProcessor : public juce::AudioProcessor
{
public:
    // One entry of the ring that carries pad presses from the user interface
    // to the render callback (see PadEventRing.h).
    using PadEvent = bk::PadEvent;

    // A pad held down for note repeat (see AudioRender.h).
    using HeldPad = bk::AudioRender::HeldPad;

    static constexpr int numOutputBuses = 13;
    static constexpr int padEventCapacity = bk::PadEventRing::capacity;
    static constexpr int heldPadCapacity = bk::AudioRender::heldPadCapacity;
    static constexpr int captureSeconds = bk::SampleEditorSound::captureSeconds;

    BrakkonAudioProcessor();
    ~BrakkonAudioProcessor() override;

    const juce::String getName() const override;
    // In an offline render (isNonRealtime) the host's preparation returns
    // once the restored inserts run (see offlineInsertWait).
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    // In an offline render a block waits for the restored inserts first
    // (see offlineInsertWait).
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    // In an offline render the restore returns once its inserts run.
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The host's non-realtime flag (isNonRealtime: VST3's offline processing,
    // LV2's freewheeling) marks an offline render, which must have every
    // restored insert from its first block. A restored insert loads on the
    // message thread while the host's threads go on; a live render passes
    // its slot by until it is in (InsertRack.h). While the flag is set, each
    // block (before it renders), preparing and restoring wait until no
    // restored slot is still loading (each runs its plug-in or is kept with
    // the reason it could not). The wait goes on while the loads are under
    // way, however long a plug-in takes to load on a busy machine, and gives
    // up once offlineInsertWait.quietMs pass without one (a message thread
    // that the host keeps busy cannot hold the render up for longer), or
    // after offlineInsertWait.limitMs in all; the blocks wait once per
    // restore. Called on the message thread, preparing and restoring load
    // the inserts themselves. A live host's calls never wait.
    static constexpr bk::InsertRack::LoadWait offlineInsertWait { 10000, 300000 };

    // What the last setStateInformation could not restore, in a line for the
    // user: why nothing was restored (a chunk too short, not this
    // instrument's, cut short or holding none of its settings) or that only
    // part was (bytes after the saved tree, a sample-editor edit whose own
    // file is missing or damaged, named). Empty when the whole chunk was
    // restored. Any thread.
    juce::String getRestoreProblem() const;

    // Moves on with every restore that had bytes to read, after its problem
    // is set: a window compares it with the count it last told of. Any
    // thread; never waits.
    juce::uint32 restoreCount() const noexcept { return stateChunk.restoreCount(); }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Writes one event into the pad-event ring (single producer: the message
    // thread). Returns false, dropping the event, when the ring is full or
    // the bank or pad lies outside 0..15.
    bool pushPadEvent (const PadEvent& event) noexcept;

    // Arms MIDI learn for one pad of one bank, replacing a learn still
    // waiting. False, arming nothing, for a bank or pad outside the crate.
    bool armLearn (int bank, int pad) noexcept;

    // ---------------------------------------------------------------------
    // Structural edits of the pad state. Each decodes what it needs first,
    // takes the render lock only to swap the new records in (and, where
    // said, to fade the sounding pad voices), and reloads the changed pads'
    // samples after releasing it. Message thread; assignSample also runs on
    // worker threads.
    // ---------------------------------------------------------------------

    // Installs a whole idea: the sounding pad voices fade out, the idea
    // replaces the live one and currentBank follows its selected bank; then
    // every pad with sound reloads its samples. MEL backups are kept.
    void applyIdea (const bk::IdeaState& newIdea);

    // Puts a sound on one layer of a pad, keeping the layer's gain, pitch and
    // trim and the pad's settings. The sound's tempo comes from the library's
    // record, else from a tempo in the display name, else from its length
    // (4, 8, 16, 32 or 64 beats, the first that gives 60..180 BPM), else 0.
    // A file that does not decode still lands on the layer (silent).
    // Returns false, changing nothing, when bank, pad or layer lies outside
    // the crate.
    bool assignSample (int bank, int pad, int layer, const juce::String& path, const juce::String& name);

    // The pad becomes an empty pad with default settings; its sounding voices
    // play on to their end. False for a bank or pad outside the crate.
    bool clearPad (int bank, int pad);

    // Bank slot `bank` becomes a copy of newBank, its name included; sounding
    // voices are not faded. False for a slot outside the crate.
    bool applyBank (int bank, const bk::Bank& newBank);

    // Installs a crate into the live idea: the sounding pad voices fade out,
    // the crate replaces the idea's crate (nothing else of the idea changes)
    // and every pad with sound reloads its samples. Any thread but the audio
    // thread.
    void applyCrate (const bk::Crate& newCrate);

    // Every sounding pad voice fades out over the fast stop (10 ms) and
    // ignores a later note-off; the synth, 808 and sample editor play on.
    void allPadNotesOff();

    // What a press of MEL did to a bank.
    enum class MelChange
    {
        none,     // nothing changed: the pad has no first-layer sound, or the bank is outside the crate
        spread,   // the pad's sound now plays chromatically over all 16 pads; the bank is kept aside
        restored, // the bank kept aside when MEL was switched on is back
    };

    // Switches a bank in or out of MEL mode. A bank whose name starts with
    // "MEL" and that has a bank kept aside is restored from it. Any other
    // bank (including one merely named "MEL..." - a user's "MELODY", a MEL
    // bank from a document) is kept aside whole and the pad's sound is spread
    // over it, so a second press always gives the same bank back and no press
    // ever throws a user's pads away. A pad outside 0..15 means the nearest.
    MelChange applyMelMode (int bank, int pad);

    // The pad of the bank that answers to a MIDI note: its own note when it
    // has one, else the controller map's note for its slot; the lowest pad
    // wins. -1 when no pad answers.
    int findPadForNote (int bank, int note) const noexcept { return render.findPadForNote (bank, note); }

    // ---------------------------------------------------------------------
    // The sample editor's sound. Message thread (a state restore may load
    // from the thread the host restores on); the audio thread only ever sees
    // what samplePlayer is handed.
    // ---------------------------------------------------------------------

    // One entry of the editor's undo or redo history (see
    // SampleEditorSound.h).
    using EditSnapshot = bk::EditSnapshot;

    static constexpr int shortestEditorSound = bk::SampleEditorSound::shortestEditorSound; // frames
    static constexpr int editUndoDepth = bk::SampleEditorSound::editUndoDepth;
    static constexpr int editorSlices = bk::SampleEditorSound::editorSlices;
    static constexpr int chopGuard = bk::SampleEditorSound::chopGuard; // frames kept clear before the end
    static constexpr double shortestCapture = bk::SampleEditorSound::shortestCapture; // seconds
    static constexpr float captureSilence = bk::SampleEditorSound::captureSilence;

    // Decodes path through the sample cache and makes it the editor sound,
    // shown as name: one undo entry for the sound it replaces, the tempo from
    // the name or else from the length, 24 even slices. False, changing
    // nothing, when the file cannot be read or is shorter than 16 frames.
    bool loadSampleIntoEditor (const juce::String& path, const juce::String& name)
    {
        return sampleEditorSound.loadSampleIntoEditor (path, name);
    }

    // Installs audio (moved from) as the editor sound at the given rate, with
    // the given name and source path; a mono buffer becomes two equal
    // channels. Markers within 8 frames of the new end are dropped, the tempo
    // stays. With pushUndo the sound it replaces goes onto the undo history
    // first. A buffer shorter than 16 frames is ignored. The sound is an edit:
    // a background job writes it into a file of its own (KeptEdit.h), which
    // a saved state names as its source.
    void setEditorAudio (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name,
                         const juce::String& src, bool pushUndo)
    {
        sampleEditorSound.setEditorAudio (std::move (audio), rate, name, src, pushUndo);
    }

    // Records the current editor sound on the undo history (at most 20
    // entries, the oldest go) and ends the redo chain. Nothing without a sound.
    void pushEditUndo() { sampleEditorSound.pushEditUndo(); }

    // A copy of the current editor sound, markers, name, rate, source and tempo.
    EditSnapshot snapshotNow() const { return sampleEditorSound.snapshotNow(); }

    // The editor sound as the window and the page's jobs read it (see
    // SampleEditorSound.h).
    using EditorSound = bk::EditorSound;

    // The editor sound as it is now: the newest load, edit, undo or capture.
    // Any thread but the audio thread; never waits for a render.
    EditorSound readEditorSound() const { return sampleEditorSound.readEditorSound(); }

    // Moves on each time the editor sound or the whole sample-editor record
    // is replaced (a load, an edit, UNDO, REDO, a print, a capture, a state
    // restore on any thread), once the replacement is in place. A window
    // reads it before it reads the sound and the record, and reads them
    // again when it has moved on. Any thread, lock-free.
    juce::uint64 editorSoundReplacements() const noexcept { return sampleEditorSound.replacements(); }

    // While a restored state's edit has no sound because its own file is
    // missing or not the audio the state recorded: that file, why, and the
    // length the state recorded (0 when unknown), and where the restore
    // looked for it. The record keeps its name and chops meanwhile. Any
    // thread but the audio thread.
    using MissingEdit = bk::SampleEditorSound::MissingEdit;
    std::optional<MissingEdit> missingEditorSound() const { return sampleEditorSound.missingEdit(); }

    // Why the newest edited sound's own file (KeptEdit.h) could not be
    // written, in a line for the user, told once for each edit; the count
    // moves on with each. Any thread.
    juce::String keptEditProblem() const { return sampleEditorSound.keptWriteProblem(); }
    juce::uint32 keptEditProblemCount() const noexcept { return sampleEditorSound.keptWriteFailures(); }

    // UNDO and REDO: the newest entry of one history becomes the editor sound
    // (with its own markers, name, rate, source and tempo), the current sound
    // goes onto the other history. The step over a state restore brings the
    // whole record back (its settings too). False when there is nothing to
    // step to.
    bool undoEdit() { return sampleEditorSound.undoEdit(); }
    bool redoEdit() { return sampleEditorSound.redoEdit(); }

    // Ends a running capture of the main output. When at least 50 ms were
    // captured, the capture (trailing silence trimmed, never below 50 ms)
    // becomes the editor sound "Capture" at the current host tempo with 24
    // even slices, and true is returned. Otherwise nothing but the capture
    // flag changes.
    bool stopCaptureIntoEditor() { return sampleEditorSound.stopCaptureIntoEditor(); }

    // Starts a capture of the main output from frame 0 (position first, then
    // the flag). Message thread.
    void startCapture() { sampleEditorSound.startCapture(); }

    // True when a capture started with startCapture has ended by itself (the
    // audio thread stopped it, its buffer full) and has not been landed with
    // stopCaptureIntoEditor yet: whoever polls lands it, whatever any button
    // shows. Message thread.
    bool captureFilled() const noexcept { return sampleEditorSound.captureFilled(); }

    // Whether a capture of the main output runs now. Any thread.
    bool isCapturing() const noexcept { return sampleEditorSound.isCapturing(); }

    // Turns synth oscillator n (0..2; anything else is 3) into a sample
    // oscillator playing path, tuned by the sound's detected root (60 when
    // none is found; left alone when the file does not decode), and reloads
    // the synth's samples. Message thread; takes no lock.
    void sendSampleToSynth (int oscillator, const juce::String& path, const juce::String& name);

    // ---------------------------------------------------------------------
    // Staged edits: the one road by which pages and workers change the
    // records the audio thread plays (pad settings and layers, mixer
    // channels, mix sections, the idea's other settings, the synth and 808
    // patches and the sample editor's record).
    //
    // Each edit function runs its change on a staged copy of the record
    // under editLock and marks the copy pending. The audio thread takes every
    // pending copy at the start of its next block, by swapping it with the
    // record it plays, and only when a try-lock of editLock succeeds: it never
    // waits, and an edit reaches the sound within a block or two. Nothing is
    // copied, allocated or freed on the audio thread; the copy it swapped out
    // is refreshed (and the old strings freed) by the next edit, on the
    // editing thread.
    //
    // The reading functions return copies that already hold edits the audio
    // thread has not taken yet. Any thread; never the audio thread. Changing
    // a layer's sound goes through assignSample or clearPad, which also
    // reload the pad; editPad keeps the pad's sounds loaded for whatever
    // paths the edit leaves.
    //
    // While the host renders nothing (before preparation, after a release,
    // while suspended, or with no block for two block lengths and at least
    // 100 ms), an edit does not wait for a block that may never come: the
    // editing thread swaps it in at once, under the render lock, so the
    // played records, a save and the next block agree with the reading
    // functions. An edit left waiting when the host stopped lands with the
    // next edit or save. Either way each edit goes in exactly once.
    //
    // The records the audio thread plays (idea, synthPatch, subPatch and
    // sampleEdit) are private: only the processor's own code touches them.
    // ---------------------------------------------------------------------
    void editPad (int bank, int pad, const std::function<void (bk::PadSettings&)>& change) { staged.editPad (bank, pad, change); }
    // The name and pads of a bank.
    void editBank (int bank, const std::function<void (bk::Bank&)>& change) { staged.editBank (bank, change); }
    void editMixer (int channel, const std::function<void (bk::MixerChannel&)>& change) { staged.editMixer (channel, change); }
    void editSection (int section, const std::function<void (bk::MixSection&)>& change) { staged.editSection (section, change); }
    void editIdea (const std::function<void (bk::IdeaState&)>& change) { staged.editIdea (change); }
    // editSynth reloads the synth's samples when a sample oscillator changed,
    // decoding on the calling thread; a page that warms the sounds itself on
    // a worker first passes reloadSamples false and reloads when they are in.
    void editSynth (const std::function<void (bk::SynthPatchState&)>& change, bool reloadSamples = true)
    {
        staged.editSynth (change, reloadSamples);
    }
    void editSub (const std::function<void (bk::SubPatchState&)>& change) { staged.editSub (change); }
    void editSampleEditor (const std::function<void (bk::SampleEditState&)>& change) { staged.editSampleEditor (change); }

    // Like editSampleEditor, but the change is made to the played record at
    // once, briefly under the render lock too: for changes that come with a
    // new editor sound (loading, undo, capture), which the player must get
    // together with their markers. Message thread.
    void editSampleEditorNow (const std::function<void (bk::SampleEditState&)>& change)
    {
        staged.editSampleEditorNow (change);
    }

    bk::PadSettings readPad (int bank, int pad) const { return staged.readPad (bank, pad); }
    bk::Bank readBank (int bank) const { return staged.readBank (bank); }
    bk::MixerChannel readMixer (int channel) const { return staged.readMixer (channel); }
    bk::MixSection readSection (int section) const { return staged.readSection (section); }
    // selectedBank is the bank on screen.
    bk::IdeaState readIdea() const { return staged.readIdea(); }
    // One field of the idea, as readIdea would show it, without copying the
    // rest of the record (a control refreshing a single field).
    template <typename T>
    T readIdeaField (T bk::IdeaState::*member) const
    {
        return staged.readIdeaField (member);
    }
    bk::SynthPatchState readSynth() const { return staged.readSynth(); }
    bk::SubPatchState readSub() const { return staged.readSub(); }
    bk::SampleEditState readSampleEditor() const { return staged.readSampleEditor(); }

    // Moves on with every change of what the reading functions return (each
    // staged edit, structural change, restore, new editor sound, synth sample
    // and learned note) and with every change of the bank on screen, the
    // audio thread's program changes included. A window keeps its copies
    // while it stays put and reads them again when it moves. Any thread.
    juce::uint64 editVersion() const noexcept { return staged.editVersion(); }

    // ---------------------------------------------------------------------
    // What the window may use of the engines besides the records. Message
    // thread unless said otherwise.
    // ---------------------------------------------------------------------

    // The decoded-sound cache the pads, the synth and the previews share.
    // Thread-safe; workers decode through it.
    bk::SampleCache& sampleCache() noexcept { return engine.cache; }

    // The browser's and the pad page's preview voice: previewFile decodes
    // (any thread but the audio thread) and starts with the next block;
    // stopPreview drops a waiting preview and releases the playing one.
    void previewFile (const juce::String& path) { engine.previewFile (path); }
    void stopPreview() { engine.stopPreview(); }

    // Reloads every pad with sound; returns early once `stop` (may be null)
    // is raised. A worker thread.
    void loadAllPads (const bk::CancelFlag* stop) { engine.loadAllPads (stop); }

    // The synth's sample oscillators take their sounds from the newest patch
    // (decoding on the calling thread); allSynthNotesOff ends every held
    // synth note at the next block.
    void reloadSynthSamples() { synth.loadSamples (readSynth()); }
    void allSynthNotesOff() { synth.allOff(); }

    // The sounding 808 note goes into its release, as on a note-off.
    void releaseSubNote() noexcept { sub.released.store (true); }

    // The insert rack's message-thread side: slots, hosted instances, the
    // known plug-ins and the slot-change callback.
    bk::InsertRack& insertRack() noexcept { return inserts; }

    // What the window shows of the sound as it plays, all atomics the render
    // callback writes: the host tempo, the meters (levels 0..), and the hit
    // flags the window reads and clears. Any thread; never waits.
    struct Readouts
    {
        const std::atomic<double>& tempo;
        const std::array<std::atomic<float>, bk::Engine::numChannels + 1>& channelPeaks; // the last is the master
        const std::array<std::atomic<float>, bk::GlobalMixEngine::numSections>& sectionPeaks;
        const std::atomic<float>& masterPeak;
        const std::atomic<float>& subPeak;
        const std::atomic<float>& samplePeak;
        std::atomic<std::uint32_t>& sliceHits; // one bit per slice of the editor sound
        std::atomic<juce::uint32>& padHits;    // one bit per pad of the bank on screen
    };
    Readouts readouts() noexcept
    {
        return { engine.bpm, engine.channelPeaks, globalMix.sectionPeaks, globalMix.masterPeak,
                 sub.peak, samplePlayer.peak, samplePlayer.sliceHitMask, padHitMask };
    }
    // The settings files read when the instrument was created that were there
    // but damaged ("config.json", "index.xml", "PluginList.xml"), by full
    // path. The instrument started as if they were missing; message thread.
    // The library's index is read after the instrument is created, and named
    // once it has been: by the name it was kept under when it was moved
    // aside, or by its own when it could not be moved.
    juce::StringArray damagedSettingsFiles() const;

    // The sample library (shared by every instance), the background pool's
    // jobs of this instance and the on-screen keyboards (whose states lock
    // themselves; their notes reach the audio thread through keyboardQueue).
    bk::Library& sampleLibrary() noexcept { return *library; }
    const bk::Library& sampleLibrary() const noexcept { return *library; }
    bk::BackgroundJobs& backgroundJobs() noexcept { return jobs; }
    juce::MidiKeyboardState& synthKeyboardState() noexcept { return synthKeyboard; }
    juce::MidiKeyboardState& subKeyboardState() noexcept { return subKeyboard; }
    juce::MidiKeyboardState& sampleKeyboardState() noexcept { return sampleKeyboard; }

    // Returns once the factory patch sets are in the data folder (or their
    // install has given up).
    void waitForFactoryPatches() { factoryPatches.wait(); }
    // Once the install has ended: why it could not put every factory patch
    // in place (the rest go in at the next start); empty while it runs and
    // when all went in. Any thread.
    juce::String factoryPatchProblem() const { return factoryPatches.problem(); }
    bool factoryPatchesEnded() const { return factoryPatches.hasEnded(); }

    // Whether the host has prepared the render callback and not released it
    // since: in the Standalone, whether an audio device with outputs runs it
    // (the player prepares the instrument when a device starts and releases
    // it when the device stops). Any thread; never waits.
    bool isRenderPrepared() const noexcept { return staged.renderIsPrepared(); }

    // The bank on screen (0..15 when set through showBank). Any thread; the
    // audio thread's program changes move it too.
    int shownBank() const noexcept { return currentBank.load(); }
    void showBank (int bank) noexcept { currentBank.store (bank); }

    // ROLL (note repeat) on or off. Any thread.
    bool rollEnabled() const noexcept { return rollOn.load(); }
    void setRoll (bool on) noexcept { rollOn.store (on); }

    // MIDI learn: the pad waiting for a note as bank * 16 + pad, -1 when none
    // waits. takeLearnedNote gives the note the last learn took and forgets
    // it (-1 when none came since); learnedPadIndex is the pad that took it,
    // as bank * 16 + pad. Any thread.
    int learnPending() const noexcept { return learnPad.load(); }
    int takeLearnedNote() noexcept { return learnedNote.exchange (-1); }
    int learnedPadIndex() const noexcept { return learnedPad.load(); }

private:
    // Tests look at the render callback's own members through this.
    friend struct bk::test::ProcessorInternals;

    // Built before the records and engines, torn down after them.
    juce::SharedResourcePointer<bk::Library> library;
    juce::MidiKeyboardState synthKeyboard;
    juce::MidiKeyboardState subKeyboard;
    juce::MidiKeyboardState sampleKeyboard;

    // ---------------------------------------------------------------------
    // The records the audio thread plays and the engines that play them, in
    // the order they are built (and torn down in reverse); engines refer to
    // records declared before them. The processor's own: everything else
    // reaches them through the functions above.
    // ---------------------------------------------------------------------
    bk::IdeaState idea;
    bk::Engine engine { idea };
    bk::SynthPatchState synthPatch;
    bk::ZedazIrovEngine synth { synthPatch, engine.cache };
    bk::SubPatchState subPatch;
    bk::SubVornEngine sub { subPatch };
    bk::GlobalMixEngine globalMix { idea };
    bk::InsertRack inserts { getCallbackLock() };
    bk::SampleEditState sampleEdit;
    bk::SampleVornEngine samplePlayer { sampleEdit };

    // The bank on screen and ROLL: the message thread writes, the audio
    // thread reads (program changes write the bank).
    std::atomic<int> currentBank { 0 };
    std::atomic<bool> rollOn { false };
    // The rate of the last prepareToPlay (44100 before): the thread that
    // prepares stores it, note repeat on the audio thread and the capture's
    // landing on the message thread load it.
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<juce::uint32> padHitMask { 0 };
    // MIDI learn: the pad waiting for a note, as bank * 16 + pad (-1 none);
    // the audio thread gives the first note-on to exactly that pad, then
    // stores the pad's address in learnedPad before the note in learnedNote.
    std::atomic<int> learnPad { -1 };
    std::atomic<int> learnedPad { -1 };
    std::atomic<int> learnedNote { -1 };

    // The staged edits of the records above (StagedRecords.h).
    bk::StagedRecords staged { { idea, synthPatch, subPatch, sampleEdit, engine, synth, samplePlayer, currentBank,
                                 getCallbackLock() } };
    // The sample editor's sound, its histories and the capture of the main
    // output (SampleEditorSound.h).
    // Its kept edits are written on `jobs`, built further down: nothing is
    // written before the constructor has returned.
    bk::SampleEditorSound sampleEditorSound { staged, samplePlayer, engine.cache, engine.bpm, sampleRate, jobs };
    // The banks MEL keeps aside.
    std::array<std::unique_ptr<bk::Bank>, bk::Crate::numBanks> melBackup;

    // Runs a structural change of the live records under the edit lock and
    // the render lock (StagedRecords::changeLive). Never the audio thread.
    void changeLive (const std::function<void()>& change) { staged.changeLive (change); }

    // The pad presses from the user interface (PadEventRing.h) and the
    // on-screen keyboards' notes (KeyboardQueue.h), on their way to the
    // audio thread.
    bk::PadEventRing padEvents;
    bk::KeyboardQueue keyboardQueue;

    // The render callback and what the audio thread keeps between blocks:
    // the held pads, the note-repeat phase, the four instrument buses, the
    // block's MIDI, mixer and meters (AudioRender.h).
    bk::AudioRender render { { *this, idea, engine, synthPatch, synth, subPatch, sub, globalMix, inserts, sampleEdit,
                               samplePlayer, staged, sampleEditorSound, padEvents, keyboardQueue, currentBank, rollOn,
                               sampleRate, padHitMask, learnPad, learnedPad, learnedNote } };

    // The host's state chunk: saving, restoring and what a restore could not
    // take (StateChunk.h).
    bk::StateChunk stateChunk {
        { staged, synthPatch, synth, subPatch, sub, inserts, sampleEdit, samplePlayer, sampleEditorSound, currentBank,
          [this] (const bk::IdeaState& newIdea) { applyIdea (newIdea); }, wrapperType == wrapperType_Standalone }
    };

    // Background work that reads the processor's cache or library. Declared
    // after everything a job may use; the destructor waits for every job
    // before any member goes.
    bk::BackgroundJobs jobs;

    // The factory patch sets, put into the data folder by a job of the
    // background pool started when the instrument is created (the
    // constructor never waits for the disk; the destructor stops the install
    // between two patches and waits for it).
    FactoryPatchInstall factoryPatches;

public:
    // The processor's road back to the message thread: a job's completion
    // posted through it (or through a Road taken from it) runs only while
    // the processor is still there (its destructor cuts it first, waiting
    // for a call running on the message thread). Any thread may post.
    const bk::MessageThreadLifeline& lifeline() const noexcept { return alive; }

private:
    bk::MessageThreadLifeline alive;

    static BusesProperties makeBuses();

    // Note repeat's table of held pads and note repeat over a block in which
    // nothing else happens: the render callback's own (AudioRender.h).
    // Audio thread.
    void addHeld (int bank, int pad, float velocity) noexcept { render.addHeld (bank, pad, velocity); }
    void removeHeld (int bank, int pad) noexcept { render.removeHeld (bank, pad); }
    void advanceNoteRepeat (int numSamples) noexcept { render.advanceNoteRepeat (numSamples); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrakkonAudioProcessor)
};
