#pragma once

#include "engine/SampleCache.h"
#include "engine/SampleVornEngine.h"
#include "model/SampleEditState.h"
#include "processor/KeptEdit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace bk
{
class BackgroundJobs;
class StagedRecords;
namespace test
{
struct ProcessorInternals;
}

// The sample editor's sound as the window and the page's jobs read it: a
// counted reference to the installed sound and its rate. An installed sound
// is never written again (a load, an edit, an undo or a capture installs a
// new one), so a copy may be read on any thread for as long as it is held;
// it gives read access only.
class EditorSound
{
public:
    EditorSound() = default;
    EditorSound (LoadedSample::Ptr s, double r) : sound (std::move (s)), rate (r) {}

    // Null when there is no sound.
    const LoadedSample* get() const noexcept { return sound.get(); }
    const LoadedSample* operator->() const noexcept { return sound.get(); }
    explicit operator bool() const noexcept { return sound != nullptr; }
    // Frames; 0 without a sound.
    int length() const noexcept { return sound != nullptr ? sound->getLength() : 0; }
    // The rate the sound plays at (44100 before any sound).
    double sampleRate() const noexcept { return rate; }
    // The same installed sound (two empty ones count as the same).
    bool operator== (const EditorSound& other) const noexcept { return sound == other.sound; }
    bool operator!= (const EditorSound& other) const noexcept { return sound != other.sound; }

private:
    LoadedSample::Ptr sound;
    double rate = 44100.0;
};

// One entry of the sample editor's undo or redo history: a whole copy of the
// sound with everything that describes it, so that stepping back brings back
// the sound exactly as it was (its rate, source and tempo too).
struct EditSnapshot
{
    juce::AudioBuffer<float> audio; // empty when there was no sound
    double sampleRate = 44100.0;
    // The edited sound's own file (see KeptEdit); null for a sound that is
    // exactly its source file. With no audio, an edit whose file a restored
    // state named while it was missing or damaged.
    std::shared_ptr<KeptEdit> kept;
    // The sound is the first minute of a longer file, or an edit of it.
    bool firstMinuteOnly = false;
    // The record as it was: its name, source, tempo and markers are the
    // sound's.
    SampleEditState settings;
    // Set for the step over a state restore, which replaced the whole
    // record: stepping to this entry brings back `settings` whole (its
    // effect and key settings too), and the entry that step leaves on the
    // other history is whole as well. Other entries give back the sound,
    // markers, name and tempo, and leave the other settings as they are.
    bool wholeRecord = false;
};

// What a saved state needs of the editor sound: the sound itself and, when
// it is an edit, its own file.
struct SavedEditorSound
{
    LoadedSample::Ptr sound;
    std::shared_ptr<KeptEdit> kept;
};

// The sample editor's sound for the processor: the installed sound and its
// rate, the undo and redo histories, and the capture of the main output that
// becomes a sound. The processor's functions of the same names forward here
// (its header tells what each does).
//
// Threads: everything but captureBlock runs on the message thread (a state
// restore may load from the thread the host restores on). The audio thread
// never reads editorSample, the histories or the record's markers: the sample
// player gets a sound and a copy of the markers through its hand-over, and
// frees nothing it lets go of. editorSample and editorSampleRate are replaced
// under the records' edit lock and the render lock together with the
// record's markers (through editSampleEditorNow) and read under the edit lock;
// an installed sound is never written again. The histories are under
// historyLock, taken before the edit lock and never on the audio thread.
// Capture: the message thread sets capturePos, then capturing; the audio
// thread writes captureBuffer and moves capturePos while capturing is on and
// clears capturing when the buffer is full; the message thread reads the
// buffer below capturePos once capturing is off.
//
// Kept edits: every sound that is not exactly its source file (an edit, a
// print, a capture) gets a file of its own (KeptEdit), written on one of the
// processor's background jobs as soon as it is installed, so that a saved
// state names it as the source; editorKept changes with editorSample, under
// the same locks.
class SampleEditorSound
{
public:
    static constexpr int shortestEditorSound = 16; // frames
    static constexpr int editUndoDepth = 20;
    static constexpr int editorSlices = 24;
    static constexpr int chopGuard = 8;             // frames kept clear before the end
    static constexpr double shortestCapture = 0.05; // seconds
    static constexpr float captureSilence = 0.0008f;
    static constexpr int captureSeconds = 60;

    // records: the processor's staged records (the sample editor's record
    // and the edit lock); player: the sample editor's voice; cache: the
    // decoded sounds; tempo: the host tempo the render callback stores;
    // sampleRate: the processor's prepared rate.
    // jobs: where the kept edits are written (the processor waits for them
    // before its members go; it may be built after this).
    SampleEditorSound (StagedRecords& records, SampleVornEngine& player, SampleCache& cache,
                       const std::atomic<double>& tempo, const std::atomic<double>& sampleRate, BackgroundJobs& jobs);

    bool loadSampleIntoEditor (const juce::String& path, const juce::String& name);
    // The same for a file a saved state named as an edit's own file: the
    // first file, at that path or under its name in this user's Edits folder
    // (KeptEdit::placesToLook), that holds the audio the state recorded
    // (`expected`, as far as the state knows it) is taken. The sound counts
    // as kept in the file it came from, which is not written again and which
    // the next saved state names. Tells why no file was taken
    // (KeptEdit::Unusable::no when one was) and, through lookedAt when
    // given, every place it looked and what it found there.
    // firstMinuteOnly: the edit was made of a longer file's first minute.
    KeptEdit::Unusable loadKeptEdit (const juce::String& path, const juce::String& name,
                                     const KeptEdit::Identity& expected, bool firstMinuteOnly = false,
                                     juce::Array<KeptEdit::Place>* lookedAt = nullptr);
    void setEditorAudio (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name,
                         const juce::String& src, bool pushUndo);
    void pushEditUndo();
    EditSnapshot snapshotNow() const;
    EditorSound readEditorSound() const;
    // The sound and its own file for a state being saved. Any thread.
    SavedEditorSound soundForSave() const;
    // A restored state's edit that the state carries in itself (its own file
    // was missing or damaged): installed like a load (one undo entry for the
    // sound it replaces) as an edit kept in the file that follows from the
    // sound (KeptEdit::fileForSound), which is written only when no file
    // there holds this very sound already: restoring the same state again
    // and again leaves one file.
    void restoreCarriedEdit (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name,
                             const juce::String& src, bool firstMinuteOnly = false);
    // A restored state's edit whose own file is missing or unusable, with no
    // sound in the state: the editor holds no sound from now on (the one it
    // had goes onto the undo history, and nothing plays under the restored
    // record), while the file stays the edit's, with the identity the state
    // recorded: the next saved state names the file and its audio again, and
    // a restore once it is back brings the edit back.
    // lookedAt: where the restore looked for it (see KeptEdit::lookedAt).
    void keepUnreadableEdit (const juce::File& file, const juce::String& name, const juce::String& src,
                             const KeptEdit::Identity& identity, KeptEdit::Unusable why,
                             const juce::Array<KeptEdit::Place>& lookedAt = {});

    // While a restore replaces the editor's record and sound: the sound the
    // editor holds when it starts, with its whole record, is the undo entry
    // that the restore's load pushes (the record is replaced before the
    // sound loads). Made before the restored record goes in. The restore
    // counts as one replacement, once it is whole (see replacements): a
    // window never shows the record restored over the sound it replaces.
    class RestoreUndo
    {
    public:
        explicit RestoreUndo (SampleEditorSound&);
        ~RestoreUndo();

    private:
        SampleEditorSound& owner;
        JUCE_DECLARE_NON_COPYABLE (RestoreUndo)
    };

    // An edit a restored state named whose file is missing or unusable, while
    // the editor holds no sound for it: the file the state named, why it is
    // not used, the length the state recorded (0 when it did not), and every
    // place the restore looked with what it found there.
    struct MissingEdit
    {
        juce::File file;
        KeptEdit::Unusable why = KeptEdit::Unusable::missing;
        int frames = 0;
        juce::Array<KeptEdit::Place> lookedAt;
    };
    std::optional<MissingEdit> missingEdit() const;
    // Starts the write of a kept edit's file unless it is queued, under way
    // or done. Any thread.
    void keepWritten (const std::shared_ptr<KeptEdit>& kept, const LoadedSample::Ptr& sound);
    // Why a kept edit's file could not be written, in a line for the user:
    // the newest such failure, told once for each edit whatever the retries.
    // keptWriteFailures moves on with each; both any thread.
    juce::String keptWriteProblem() const;
    juce::uint32 keptWriteFailures() const noexcept { return keptFailures.load (std::memory_order_acquire); }
    bool undoEdit();
    bool redoEdit();

    // Moves on each time the editor's sound or its whole record is
    // replaced (a load, an edit, UNDO, REDO, a print, a capture, a state
    // restore on any thread), after the replacement is in place: a window
    // that showed the count it reads before it reads the sound and record
    // shows the newest once it has read them again. Any thread, lock-free.
    juce::uint64 replacements() const noexcept { return replacementCount.load (std::memory_order_acquire); }

    void startCapture();
    bool captureFilled() const noexcept;
    bool stopCaptureIntoEditor();
    bool isCapturing() const noexcept { return capturing.load(); }

    // The thread that prepares: sizes the capture buffer for the rate (2
    // channels x 60 s); a new buffer ends a running capture empty.
    void prepareCapture (double rate);
    // Audio thread: appends the block of the main output while a capture
    // runs, and stops it when the buffer is full.
    void captureBlock (const juce::AudioBuffer<float>& main, int numSamples) noexcept;

private:
    friend struct test::ProcessorInternals;

    // The sound as it is now, under the edit lock.
    LoadedSample::Ptr currentEditorSample() const;
    // Makes audio the editor sound without handing it to the player yet, so
    // that a caller can set the markers first and hand both over together.
    // False, changing nothing, for fewer than shortestEditorSound frames.
    // firstMinuteOnly: the sound is the first minute of a longer file.
    bool installEditorSound (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name,
                             const juce::String& src, std::shared_ptr<KeptEdit> kept, bool firstMinuteOnly = false);
    // Whether the editor's sound is a longer file's first minute or an edit
    // of one (false with no sound).
    bool soundIsFirstMinute() const;
    // True when there is anything to record in the histories: a sound, or
    // an edit a restored state named while its file is unusable.
    bool holdsSomething() const;
    // The sound (null for none) and its kept file become the editor's, with
    // the record's name and source; markers at or past chopGuard frames
    // before its end go. What they replace is let go of after the locks.
    void replaceSound (LoadedSample::Ptr sound, double rate, const juce::String& name, const juce::String& src,
                       std::shared_ptr<KeptEdit> kept);
    bool load (const juce::String& path, const juce::String& name, std::shared_ptr<KeptEdit> kept);
    // The newest entry of one history becomes the editor sound; the current
    // sound goes onto the other history. False when there is nothing to step to.
    bool stepHistory (std::vector<EditSnapshot>& from, std::vector<EditSnapshot>& to);
    // Hands the sound and the record's markers to the player.
    void handOver();

    StagedRecords& records;
    SampleVornEngine& samplePlayer;
    SampleCache& cache;
    const std::atomic<double>& tempo;
    const std::atomic<double>& sampleRate;
    BackgroundJobs& jobs;

    LoadedSample::Ptr editorSample;
    double editorSampleRate = 44100.0;
    std::shared_ptr<KeptEdit> editorKept; // null while the sound is its source file

    // The newest failed write of a kept edit, for the window (under
    // failureLock), and the count of those told.
    mutable std::mutex failureLock;
    juce::String keptFailure;
    std::atomic<juce::uint32> keptFailures { 0 };

    std::mutex historyLock;
    std::vector<EditSnapshot> undoStack; // oldest first
    std::vector<EditSnapshot> redoStack; // oldest first
    // The entry a running restore pushes in place of a snapshot of the
    // moment (see RestoreUndo); under historyLock.
    std::optional<EditSnapshot> restoreUndo;

    std::atomic<juce::uint64> replacementCount { 0 };
    // Restores under way (RestoreUndo): their steps are not counted one by
    // one, each restore counts once at its end.
    std::atomic<int> restoresRunning { 0 };
    void noteReplaced() noexcept;

    // A capture was started and not landed yet (message thread only).
    bool captureArmed = false;
    std::atomic<bool> capturing { false };
    std::atomic<int> capturePos { 0 };
    juce::AudioBuffer<float> captureBuffer;
};
} // namespace bk
