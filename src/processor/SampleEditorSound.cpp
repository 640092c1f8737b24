#include "processor/SampleEditorSound.h"

#include "processor/BackgroundJobs.h"
#include "processor/StagedRecords.h"
#include "base/TempoFromName.h"
#include "engine/EditWav.h"

#include <cmath>
#include <cstring>

// The sample editor's sound: loading, installing, the undo and redo
// histories and turning a capture of the main output into the editor sound.
//
// Everything here but captureBlock runs on the message thread (a state
// restore may load from the thread the host restores on). The audio thread
// never reads editorSample, the histories or the record's markers: the sample
// player gets a sound and a copy of the markers through its hand-over, and
// frees nothing it lets go of (samplePlayer.releaseRetired runs with every
// hand-over). The window reads the sound through readEditorSound, a counted
// reference taken under the edit lock; an installed sound is never written
// again.

namespace bk
{
namespace
{
// The record's markers set to even slices over a sound of the given length.
void setEvenSlices (SampleEditState& edit, int frames)
{
    edit.chops.clearQuick();
    for (int k = 1; k < SampleEditorSound::editorSlices; ++k)
        edit.chops.add ((int) std::llround ((double) frames * k / SampleEditorSound::editorSlices));
}

// The tempo of a sound that has none in its name: the first of one, two,
// four, eight or sixteen bars of four beats that lands in 60..180 BPM.
float tempoFromLength (int frames, double rate)
{
    if (! (rate > 0.0))
        return 0.0f;
    const double seconds = frames / rate;
    if (seconds <= 0.5)
        return 0.0f;
    for (double beats : { 4.0, 8.0, 16.0, 32.0, 64.0 })
    {
        const double bpm = 60.0 * beats / seconds;
        if (bpm >= 60.0 && bpm <= 180.0)
            return (float) bpm;
    }
    return 0.0f;
}

void trimHistory (std::vector<EditSnapshot>& history)
{
    if ((int) history.size() > SampleEditorSound::editUndoDepth)
        history.erase (history.begin(), history.end() - SampleEditorSound::editUndoDepth);
}
} // namespace

SampleEditorSound::SampleEditorSound (StagedRecords& r, SampleVornEngine& player, SampleCache& c,
                                      const std::atomic<double>& t, const std::atomic<double>& rate, BackgroundJobs& j)
    : records (r), samplePlayer (player), cache (c), tempo (t), sampleRate (rate), jobs (j)
{
}

void SampleEditorSound::handOver()
{
    // Every replacement ends here, with the sound and record complete.
    samplePlayer.handOver (currentEditorSample(), records.readSampleEditor().chops);
    if (restoresRunning.load (std::memory_order_acquire) == 0)
        noteReplaced();
}

void SampleEditorSound::noteReplaced() noexcept
{
    replacementCount.fetch_add (1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Installing a sound
// ---------------------------------------------------------------------------

bool SampleEditorSound::installEditorSound (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name,
                                            const juce::String& src, std::shared_ptr<KeptEdit> kept,
                                            bool firstMinuteOnly)
{
    const int frames = audio.getNumSamples();
    if (frames < shortestEditorSound)
        return false;

    LoadedSample::Ptr sound = new LoadedSample();
    sound->path = src;
    sound->sampleRate = rate;
    sound->firstMinuteOnly = firstMinuteOnly;
    sound->buffer = std::move (audio);

    auto& buffer = sound->buffer;
    const int channels = buffer.getNumChannels();
    if (channels == 0)
    {
        buffer.setSize (2, frames, false, true);
        buffer.clear();
    }
    else if (channels == 1)
    {
        const bool wasClear = buffer.hasBeenCleared();
        buffer.setSize (2, frames, true, true);
        if (wasClear)
            buffer.clear();
        else
            buffer.copyFrom (1, 0, buffer, 0, 0, frames);
    }

    replaceSound (sound, rate, name, src, kept);

    // Written at once, so that a state saved later finds the file there.
    if (kept != nullptr)
        keepWritten (kept, sound);
    return true;
}

void SampleEditorSound::replaceSound (LoadedSample::Ptr sound, double rate, const juce::String& name,
                                      const juce::String& src, std::shared_ptr<KeptEdit> kept)
{
    // The sound and the record change together for every reader; the sound
    // replaced and its kept file are let go of here, after the locks (the
    // file goes with the last hold on it when no saved state names it).
    const int frames = sound != nullptr ? sound->getLength() : 0;
    LoadedSample::Ptr replaced;
    std::shared_ptr<KeptEdit> replacedKept;
    records.editSampleEditorNow ([&] (SampleEditState& edit)
    {
        replaced = editorSample;
        replacedKept = editorKept;
        editorSample = sound;
        editorSampleRate = rate;
        editorKept = kept;
        if (replacedKept != nullptr && replacedKept != kept)
            replacedKept->setShown (false);
        if (kept != nullptr)
            kept->setShown (true);
        edit.name = name;
        edit.src = src;
        if (sound == nullptr)
            return; // markers of no sound lie nowhere
        auto& chops = edit.chops;
        for (int i = chops.size(); --i >= 0;)
            if (chops.getUnchecked (i) >= frames - chopGuard)
                chops.remove (i);
    });
}

void SampleEditorSound::restoreCarriedEdit (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name,
                                            const juce::String& src, bool firstMinuteOnly)
{
    if (audio.getNumSamples() < shortestEditorSound)
        return;

    // A file that already holds this very sound (an earlier restore of the
    // same state wrote it) is taken as it is; one that holds anything else
    // under that name (damaged since) is written anew.
    const auto identity = KeptEdit::identityOf (audio, rate);
    const auto file = KeptEdit::fileForSound (name, identity.digest);
    bool there = false;
    if (file.existsAsFile())
    {
        const auto onDisk = cache.decode (file.getFullPathName(), identity.frames + 1);
        there = onDisk != nullptr && ! onDisk->cutShort && onDisk->sampleRate == rate
                && onDisk->getLength() == audio.getNumSamples();
        for (int c = 0; there && c < 2; ++c)
            there = std::memcmp (onDisk->buffer.getReadPointer (c),
                                 audio.getReadPointer (juce::jmin (c, audio.getNumChannels() - 1)),
                                 sizeof (float) * (size_t) audio.getNumSamples())
                    == 0;
    }

    pushEditUndo();
    if (installEditorSound (std::move (audio), rate, name, src, KeptEdit::forRestoredSound (file, there, identity),
                            firstMinuteOnly))
        handOver();
}

void SampleEditorSound::keepUnreadableEdit (const juce::File& file, const juce::String& name, const juce::String& src,
                                            const KeptEdit::Identity& identity, KeptEdit::Unusable why,
                                            const juce::Array<KeptEdit::Place>& lookedAt)
{
    pushEditUndo();
    replaceSound (nullptr, readEditorSound().sampleRate(), name, src,
                  KeptEdit::forSavedFile (file, identity, why, lookedAt));
    handOver();
}

std::optional<SampleEditorSound::MissingEdit> SampleEditorSound::missingEdit() const
{
    const juce::ScopedLock sl (records.lock());
    if (editorSample != nullptr || editorKept == nullptr || editorKept->unusable() == KeptEdit::Unusable::no)
        return std::nullopt;
    return MissingEdit { editorKept->file(), editorKept->unusable(), editorKept->identity().frames,
                         editorKept->lookedAt() };
}

bool SampleEditorSound::holdsSomething() const
{
    const juce::ScopedLock sl (records.lock());
    return editorSample != nullptr || editorKept != nullptr;
}

bool SampleEditorSound::soundIsFirstMinute() const
{
    const juce::ScopedLock sl (records.lock());
    return editorSample != nullptr && editorSample->firstMinuteOnly;
}

SampleEditorSound::RestoreUndo::RestoreUndo (SampleEditorSound& o) : owner (o)
{
    owner.restoresRunning.fetch_add (1, std::memory_order_acq_rel);
    const std::lock_guard<std::mutex> history (owner.historyLock);
    owner.restoreUndo.reset();
    if (! owner.holdsSomething())
        return;
    auto entry = owner.snapshotNow();
    entry.wholeRecord = true;
    owner.restoreUndo = std::move (entry);
}

SampleEditorSound::RestoreUndo::~RestoreUndo()
{
    {
        // Not pushed: the restore left the editor's sound as it was.
        const std::lock_guard<std::mutex> history (owner.historyLock);
        owner.restoreUndo.reset();
    }
    // The restore is whole: it counts once, whatever it replaced.
    owner.restoresRunning.fetch_sub (1, std::memory_order_acq_rel);
    owner.noteReplaced();
}

void SampleEditorSound::keepWritten (const std::shared_ptr<KeptEdit>& kept, const LoadedSample::Ptr& sound)
{
    if (kept == nullptr || sound == nullptr || ! kept->startWrite())
        return;
    jobs.launch (
        [this, kept, sound]
        {
            if (! kept->beginWrite())
                return;
            // What a saved state records of the audio, known before the
            // file counts as written.
            if (kept->identity().digest.isEmpty())
                kept->setIdentity (KeptEdit::identityOf (sound->buffer, sound->sampleRate));
            juce::String why;
            const bool ok = writeExactWav (sound->buffer, sound->sampleRate, kept->file(), &why);
            if (kept->finishWrite (ok, why))
            {
                // Told once for the edit: saves carry the sound meanwhile and
                // try the write again.
                {
                    const std::lock_guard<std::mutex> l (failureLock);
                    keptFailure = "Couldn't keep the edited sound in Edits - " + kept->whyFailed()
                                  + " (saved projects carry it meanwhile)";
                }
                keptFailures.fetch_add (1, std::memory_order_release);
            }
        });
}

juce::String SampleEditorSound::keptWriteProblem() const
{
    const std::lock_guard<std::mutex> l (failureLock);
    return keptFailure;
}

SavedEditorSound SampleEditorSound::soundForSave() const
{
    const juce::ScopedLock sl (records.lock());
    return { editorSample, editorKept };
}

LoadedSample::Ptr SampleEditorSound::currentEditorSample() const
{
    const juce::ScopedLock sl (records.lock());
    return editorSample;
}

EditorSound SampleEditorSound::readEditorSound() const
{
    const juce::ScopedLock sl (records.lock());
    return { editorSample, editorSampleRate };
}

void SampleEditorSound::setEditorAudio (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name,
                                            const juce::String& src, bool pushUndo)
{
    if (audio.getNumSamples() < shortestEditorSound)
        return;
    // An edit of a longer file's first minute (it keeps its source) is one
    // still.
    const bool firstMinute = soundIsFirstMinute() && src == records.readSampleEditor().src;
    if (pushUndo)
        pushEditUndo();
    if (installEditorSound (std::move (audio), rate, name, src, KeptEdit::forNewEdit (name), firstMinute))
        handOver();
}

bool SampleEditorSound::loadSampleIntoEditor (const juce::String& path, const juce::String& name)
{
    return load (path, name, nullptr);
}

KeptEdit::Unusable SampleEditorSound::loadKeptEdit (const juce::String& path, const juce::String& name,
                                                    const KeptEdit::Identity& expected, bool firstMinuteOnly,
                                                    juce::Array<KeptEdit::Place>* lookedAt)
{
    // A kept edit is a whole file this instrument wrote: one cut short, or
    // holding other audio than the state recorded, is not the edit, and the
    // next place is looked at. Each file is read afresh (a file put back
    // since an earlier restore is what counts), up to the recorded length
    // and a frame more (an edit may run longer than a minute), and the one
    // taken is filed in the cache for the load.
    juce::Array<KeptEdit::Place> places;
    for (const auto& file : KeptEdit::placesToLook (juce::File (path)))
    {
        if (! file.existsAsFile())
        {
            places.add (KeptEdit::Place::notAFileAt (file));
            continue;
        }
        auto found = KeptEdit::Found::notThere;
        {
            const auto decoded = cache.decode (file.getFullPathName(), expected.frames > 0 ? expected.frames + 1 : 0);
            if (decoded == nullptr || decoded->getLength() < shortestEditorSound)
                found = KeptEdit::Found::unreadable;
            else if (decoded->cutShort)
                found = KeptEdit::Found::cutShort;
            else if (const auto identity = KeptEdit::identityOf (decoded->buffer, decoded->sampleRate);
                     ! identity.matches (expected))
                found = KeptEdit::Found::otherAudio;
            else
            {
                decoded->firstMinuteOnly = decoded->firstMinuteOnly || firstMinuteOnly;
                cache.store (juce::StringArray (file.getFullPathName()), { decoded });
                if (load (file.getFullPathName(), name,
                          KeptEdit::forSavedFile (file, identity, KeptEdit::Unusable::no)))
                    return KeptEdit::Unusable::no;
                found = KeptEdit::Found::unreadable;
            }
        }
        places.add ({ file, found, {} });
    }
    if (lookedAt != nullptr)
        *lookedAt = places;
    // The lines that tell of it name this user's Edits folder as the place
    // for the right file: it is there to be opened.
    KeptEdit::makeFolder();
    return KeptEdit::unusableFrom (places);
}

bool SampleEditorSound::load (const juce::String& path, const juce::String& name, std::shared_ptr<KeptEdit> kept)
{
    const auto decoded = cache.get (path);
    if (decoded == nullptr || decoded->getLength() < shortestEditorSound)
        return false;

    // The cached sound is shared: the editor works on its own copy.
    juce::AudioBuffer<float> copy (decoded->buffer);
    const int frames = copy.getNumSamples();

    pushEditUndo();

    auto bpm = detectBpmFromName (name);
    if (! (bpm > 0.0f))
        bpm = tempoFromLength (frames, decoded->sampleRate);
    records.editSampleEditorNow ([&] (SampleEditState& edit)
    {
        edit.bpm = bpm;
        edit.chops.clearQuick();
    });
    installEditorSound (std::move (copy), decoded->sampleRate, name, path, std::move (kept), decoded->firstMinuteOnly);
    records.editSampleEditorNow ([&] (SampleEditState& edit) { setEvenSlices (edit, frames); });
    handOver();
    return true;
}

// ---------------------------------------------------------------------------
// Undo and redo
// ---------------------------------------------------------------------------
EditSnapshot SampleEditorSound::snapshotNow() const
{
    EditSnapshot snap;
    EditorSound sound;
    {
        // The sound and its own file, as one.
        const juce::ScopedLock sl (records.lock());
        sound = { editorSample, editorSampleRate };
        snap.kept = editorKept;
    }
    if (sound)
    {
        snap.audio = sound->buffer; // a whole copy
        snap.firstMinuteOnly = sound->firstMinuteOnly;
    }
    snap.settings = records.readSampleEditor();
    snap.sampleRate = sound.sampleRate();
    return snap;
}

void SampleEditorSound::pushEditUndo()
{
    const std::lock_guard<std::mutex> history (historyLock);
    if (restoreUndo.has_value())
    {
        // A restore's load: what the editor held before the restore began.
        undoStack.push_back (std::move (*restoreUndo));
        restoreUndo.reset();
    }
    else if (holdsSomething())
    {
        undoStack.push_back (snapshotNow());
    }
    else
    {
        return;
    }
    trimHistory (undoStack);
    redoStack.clear();
}

bool SampleEditorSound::stepHistory (std::vector<EditSnapshot>& from, std::vector<EditSnapshot>& to)
{
    const std::lock_guard<std::mutex> history (historyLock);
    if (from.empty())
        return false;

    // Entries are taken only from installed sounds (or an edit whose file
    // was missing), so this never trips; an entry that could not be
    // installed is left where it is.
    const bool missingEdit = from.back().audio.getNumSamples() == 0 && from.back().kept != nullptr;
    if (from.back().audio.getNumSamples() < shortestEditorSound && ! missingEdit)
        return false;

    if (holdsSomething())
    {
        auto now = snapshotNow();
        now.wholeRecord = from.back().wholeRecord;
        to.push_back (std::move (now));
        trimHistory (to);
    }

    auto entry = std::move (from.back());
    from.pop_back();

    records.editSampleEditorNow (
        [&] (SampleEditState& edit)
        {
            if (entry.wholeRecord)
            {
                edit = entry.settings;
                return;
            }
            edit.chops = entry.settings.chops;
            edit.bpm = entry.settings.bpm;
        });
    const auto& name = entry.settings.name;
    const auto& src = entry.settings.src;
    if (missingEdit)
        replaceSound (nullptr, entry.sampleRate, name, src, std::move (entry.kept));
    else
        installEditorSound (std::move (entry.audio), entry.sampleRate, name, src, std::move (entry.kept),
                            entry.firstMinuteOnly);
    return true;
}

bool SampleEditorSound::undoEdit()
{
    if (! stepHistory (undoStack, redoStack))
        return false;
    handOver();
    return true;
}

bool SampleEditorSound::redoEdit()
{
    if (! stepHistory (redoStack, undoStack))
        return false;
    handOver();
    return true;
}

// ---------------------------------------------------------------------------
// Capture
// ---------------------------------------------------------------------------
void SampleEditorSound::startCapture()
{
    capturePos.store (0);
    captureArmed = true;
    capturing.store (true);
}

bool SampleEditorSound::captureFilled() const noexcept
{
    return captureArmed && ! capturing.load();
}

bool SampleEditorSound::stopCaptureIntoEditor()
{
    capturing.exchange (false);
    captureArmed = false;

    // Frames below the position are complete. A re-preparation may have
    // replaced the buffer meanwhile: never read past what it holds now.
    const int channels = captureBuffer.getNumChannels();
    const int n = channels > 0 ? juce::jlimit (0, captureBuffer.getNumSamples(), capturePos.load()) : 0;
    const double rate = sampleRate.load (std::memory_order_acquire);
    const int minimum = juce::jmax (shortestEditorSound, (int) (rate * shortestCapture));
    if (n < minimum)
        return false;

    // Raw pointers only: the render callback keeps writing the buffer (and
    // its flags) beyond the position while this reads below it.
    const float* left = captureBuffer.getReadPointer (0);
    const float* right = captureBuffer.getReadPointer (channels > 1 ? 1 : 0);

    int end = n;
    while (end > minimum && std::abs (left[end - 1]) < captureSilence && std::abs (right[end - 1]) < captureSilence)
        --end;

    juce::AudioBuffer<float> audio (2, end);
    audio.copyFrom (0, 0, left, end);
    audio.copyFrom (1, 0, right, end);

    // The entry keeps the markers and tempo of the sound the capture replaces.
    pushEditUndo();
    records.editSampleEditorNow ([&] (SampleEditState& edit)
    {
        edit.chops.clearQuick();
        edit.bpm = (float) tempo.load();
    });
    installEditorSound (std::move (audio), rate, "Capture", {}, KeptEdit::forNewEdit ("Capture"));
    records.editSampleEditorNow ([&] (SampleEditState& edit) { setEvenSlices (edit, end); });
    handOver();
    return true;
}

void SampleEditorSound::prepareCapture (double rate)
{
    const int captureFrames = (int) (rate * (double) captureSeconds);
    if (captureBuffer.getNumChannels() != 2 || captureBuffer.getNumSamples() != captureFrames)
    {
        // A new capture buffer holds none of the frames captured so far (and
        // they were at another rate): a running capture ends empty.
        capturing.store (false);
        capturePos.store (0);
        captureBuffer.setSize (2, captureFrames, false, true);
    }
}

void SampleEditorSound::captureBlock (const juce::AudioBuffer<float>& main, int numSamples) noexcept
{
    if (! capturing.load() || main.getNumChannels() < 2)
        return;

    const int length = captureBuffer.getNumSamples();
    const int pos = juce::jlimit (0, length, capturePos.load());
    const int space = length - pos;
    const int count = juce::jmin (numSamples, space);

    if (count > 0 && captureBuffer.getNumChannels() >= 2)
    {
        captureBuffer.copyFrom (0, pos, main, 0, 0, count);
        captureBuffer.copyFrom (1, pos, main, 1, 0, count);
        capturePos.store (pos + count);
    }

    if (numSamples >= space)
        capturing.store (false);
}
} // namespace bk
