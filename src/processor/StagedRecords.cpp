/*
 * Lets edits from other threads reach the four records the audio thread plays without the audio
 * thread allocating, freeing or waiting for a lock. Each edit function changes a staged copy under
 * editLock, marks it pending, and lands it at once under the render lock when the render callback
 * is at rest. Otherwise takeStagedEdits, at a block's start, try-locks editLock and swaps every
 * pending copy in with three moves. The reading functions copy out the staged version while one is
 * pending, else the live record, so an edit is visible before it lands. When an edit changes a
 * pad's layer paths, the pad's generation is bumped under the lock, and its samples are loaded
 * after the lock is released.
 */
#include "processor/StagedRecords.h"

#include <utility>

// Staged edits of the records the audio thread plays: the mechanism (taking
// copies in, landing them while nothing renders, structural changes), the
// edit functions and the reading functions.

namespace bk
{
namespace
{
// True only for 0 up to numBanks - 1; a negative or too-large bank makes the edit and reading
// functions return at once.
bool isBankIndex (int b) noexcept { return juce::isPositiveAndBelow (b, Crate::numBanks); }
bool isPadIndex (int p) noexcept { return juce::isPositiveAndBelow (p, Bank::numPads); }
} // namespace

template <typename Record>
Record& StagedRecords::stage (Staged<Record>& staged, const Record& played)
{
    // Only the first edit after a swap copies from the live record; later edits build on the same
    // copy, so two edits made between blocks land together.
    if (! staged.pending)
    {
        *staged.copy = played; // the copy's old contents are freed here, on the editing thread
        staged.pending = true;
    }
    return *staged.copy;
}

template <typename Record>
void StagedRecords::swapIn (Staged<Record>& staged, Record& played) noexcept
{
    if (! staged.pending)
        return;
    // Moves of strings and arrays exchange their storage; the scratch record
    // is left holding only what a moved-from record holds (nothing).
    auto& scratch = *staged.scratch;
    // The live record's storage goes into scratch, the copy's into the live record, and the old
    // live storage into the copy; freeing it waits for the next stage().
    scratch = std::move (played);
    played = std::move (*staged.copy);
    *staged.copy = std::move (scratch);
    staged.pending = false;
}

void StagedRecords::flushStagedEdits() noexcept
{
    swapIn (stagedIdea, live.idea);
    swapIn (stagedSynth, live.synthPatch);
    swapIn (stagedSub, live.subPatch);
    swapIn (stagedSampleEdit, live.sampleEdit);
    // Cleared only after all four swaps; the release pairs with the acquire loads in landIfIdle
    // and takeStagedEdits.
    editsPending.store (false, std::memory_order_release);
}

void StagedRecords::changeLive (const std::function<void()>& change)
{
    const juce::ScopedLock edit (editLock);
    const juce::ScopedLock render (live.renderLock);
    // Flushing first makes the change act on the newest version, so an older pending copy can
    // never land over it afterwards.
    flushStagedEdits();
    change();
    noteEdit();
}

void StagedRecords::staged()
{
    // Set before landIfIdle, which returns early while this flag is false; the version moves on
    // even when the copy has not landed, because the readers already return it.
    editsPending.store (true, std::memory_order_release);
    landIfIdle();
    noteEdit();
}

void StagedRecords::renderPrepared (double idleSeconds) noexcept
{
    idleAfterTicks.store (juce::Time::secondsToHighResolutionTicks (idleSeconds), std::memory_order_relaxed);
    // Zero means no block since preparing, which renderIdle counts as at rest.
    lastBlockTicks.store (0, std::memory_order_release);
    prepared.store (true, std::memory_order_release);
}

void StagedRecords::renderReleased() noexcept
{
    prepared.store (false, std::memory_order_release);
}

void StagedRecords::stampBlock() noexcept
{
    lastBlockTicks.store (juce::Time::getHighResolutionTicks(), std::memory_order_release);
}

bool StagedRecords::renderIdle() const noexcept
{
    if (! prepared.load (std::memory_order_acquire))
        return true;
    const auto last = lastBlockTicks.load (std::memory_order_acquire);
    // With ticks counted at one million per second, an idle time of 0.1 s is 100000 ticks, so a
    // block stamped 150000 ticks ago leaves the render callback at rest.
    return last == 0 || juce::Time::getHighResolutionTicks() - last > idleAfterTicks.load (std::memory_order_relaxed);
}

void StagedRecords::landIfIdle()
{
    // Both checks are lock-free, so an edit made while blocks keep coming returns without touching
    // the render lock.
    if (! editsPending.load (std::memory_order_acquire) || ! renderIdle())
        return;
    // A block that starts meanwhile waits for this swap (moves only); one
    // that took editLock first already took the copies, and this swaps
    // nothing.
    const juce::ScopedLock render (live.renderLock);
    flushStagedEdits();
}

bool StagedRecords::applyLearnedNote() noexcept
{
    const auto learned = learnWaiting;
    // A pad of -1, the default, means no note is waiting.
    if (learned.pad < 0)
        return false;
    learnWaiting = {};

    live.idea.crate.banks[(size_t) learned.bank].pads[(size_t) learned.pad].noteOverride = learned.note;
    if (stagedIdea.pending)
        stagedIdea.copy->crate.banks[(size_t) learned.bank].pads[(size_t) learned.pad].noteOverride = learned.note;
    return true;
}

void StagedRecords::learnNote (int bank, int pad, int note) noexcept
{
    // Stored before the try, so when editLock is busy the next block's takeStagedEdits applies it;
    // a newer learned note replaces one still waiting.
    learnWaiting = { bank, pad, note };
    const juce::ScopedTryLock tryLock (editLock);
    if (tryLock.isLocked())
        applyLearnedNote();
}

void StagedRecords::takeStagedEdits() noexcept
{
    // A lock-free early exit for the common block with nothing to take.
    if (! editsPending.load (std::memory_order_acquire) && learnWaiting.pad < 0)
        return;

    const juce::ScopedTryLock tryLock (editLock);
    if (! tryLock.isLocked())
        return; // an editor is at work: next block

    // The version moves on because the readers now return the new noteOverride.
    if (applyLearnedNote())
        noteEdit();
    if (editsPending.load (std::memory_order_acquire))
        flushStagedEdits();
}

bool StagedRecords::layerPathsDiffer (const PadSettings& a, const PadSettings& b) noexcept
{
    // Only layer paths count: any other pad change stages the record without reloading samples.
    for (int l = 0; l < PadSettings::numLayers; ++l)
        if (a.layers[(size_t) l].path != b.layers[(size_t) l].path)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Edit functions
// ---------------------------------------------------------------------------
void StagedRecords::editPad (int bank, int pad, const std::function<void (PadSettings&)>& change)
{
    // Invalid indices and an empty function are ignored without staging anything.
    if (! isBankIndex (bank) || ! isPadIndex (pad) || ! change)
        return;

    bool reload = false;
    {
        const juce::ScopedLock sl (editLock);
        auto& settings = stage (stagedIdea, live.idea).crate.banks[(size_t) bank].pads[(size_t) pad];
        const PadSettings before (settings);
        change (settings);
        reload = layerPathsDiffer (before, settings);
        // The generation moves on inside the lock, before the copy can land; the load itself runs
        // after editLock is released.
        if (reload)
            live.engine.bumpPadGeneration (bank, pad);
        staged();
    }
    if (reload)
        live.engine.loadPadSamples (bank, pad);
}

void StagedRecords::editBank (int bank, const std::function<void (Bank&)>& change)
{
    if (! isBankIndex (bank) || ! change)
        return;

    // One flag per pad of the bank, so only the pads whose paths changed reload.
    std::array<bool, Bank::numPads> reload {};
    {
        const juce::ScopedLock sl (editLock);
        auto& edited = stage (stagedIdea, live.idea).crate.banks[(size_t) bank];
        const Bank before (edited);
        change (edited);
        for (int p = 0; p < Bank::numPads; ++p)
        {
            reload[(size_t) p] = layerPathsDiffer (before.pads[(size_t) p], edited.pads[(size_t) p]);
            if (reload[(size_t) p])
                live.engine.bumpPadGeneration (bank, p);
        }
        staged();
    }
    for (int p = 0; p < Bank::numPads; ++p)
        if (reload[(size_t) p])
            live.engine.loadPadSamples (bank, p);
}

void StagedRecords::editMixer (int channel, const std::function<void (MixerChannel&)>& change)
{
    if (! juce::isPositiveAndBelow (channel, IdeaState::numChannels) || ! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedIdea, live.idea).mixer[(size_t) channel]);
    staged();
}

void StagedRecords::editSection (int section, const std::function<void (MixSection&)>& change)
{
    if (! juce::isPositiveAndBelow (section, IdeaState::numSections) || ! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedIdea, live.idea).sections[(size_t) section]);
    staged();
}

void StagedRecords::editIdea (const std::function<void (IdeaState&)>& change)
{
    if (! change)
        return;

    std::array<bool, (size_t) (Crate::numBanks * Bank::numPads)> reload {};
    bool anyReload = false;
    {
        const juce::ScopedLock sl (editLock);
        auto& edited = stage (stagedIdea, live.idea);
        const Crate before (edited.crate);
        // The copy is seeded with the bank on screen, so a change that leaves the field alone
        // keeps it; a value set out of range is clamped, e.g. 9 with eight banks becomes 7.
        edited.selectedBank = live.currentBank.load();
        change (edited);
        // The bank on screen is the pad grid's; an edit of the field moves it.
        live.currentBank.store (juce::jlimit (0, Crate::numBanks - 1, edited.selectedBank));
        for (int b = 0; b < Crate::numBanks; ++b)
        {
            for (int p = 0; p < Bank::numPads; ++p)
            {
                if (layerPathsDiffer (before.banks[(size_t) b].pads[(size_t) p], edited.crate.banks[(size_t) b].pads[(size_t) p]))
                {
                    live.engine.bumpPadGeneration (b, p);
                    reload[(size_t) (b * Bank::numPads + p)] = anyReload = true;
                }
            }
        }
        staged();
    }
    if (anyReload)
        for (int i = 0; i < (int) reload.size(); ++i)
            if (reload[(size_t) i])
                live.engine.loadPadSamples (i / Bank::numPads, i % Bank::numPads);
}

void StagedRecords::editSynth (const std::function<void (SynthPatchState&)>& change, bool reloadSamples)
{
    if (! change)
        return;
    // A copy taken under the lock, so loadSamples reads a fixed patch after editLock is released.
    SynthPatchState after;
    bool reload = false;
    {
        const juce::ScopedLock sl (editLock);
        auto& patch = stage (stagedSynth, live.synthPatch);
        const SynthPatchState before (patch);
        change (patch);
        for (size_t k = 0; k < patch.osc.size(); ++k)
            reload = reload || patch.osc[k].wave != before.osc[k].wave || patch.osc[k].path != before.osc[k].path;
        reload = reload && reloadSamples;
        if (reload)
            after = patch;
        staged();
    }
    // A changed sample oscillator gets its sound (decoded on this thread).
    if (reload)
        live.synth.loadSamples (after);
}

void StagedRecords::editSub (const std::function<void (SubPatchState&)>& change)
{
    if (! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedSub, live.subPatch));
    staged();
}

void StagedRecords::editSampleEditor (const std::function<void (SampleEditState&)>& change)
{
    if (! change)
        return;
    const juce::ScopedLock sl (editLock);
    auto& edit = stage (stagedSampleEdit, live.sampleEdit);
    const auto chopsBefore = edit.chops;
    change (edit);
    // The markers are published at once, even though the record itself may land only at a later
    // block.
    if (edit.chops != chopsBefore)
        live.samplePlayer.publishChops (edit.chops);
    staged();
}

void StagedRecords::editSampleEditorNow (const std::function<void (SampleEditState&)>& change)
{
    if (! change)
        return;
    juce::Array<int> chops;
    bool newChops = false;
    // Changes the live record directly under both locks; the new chops are copied inside and
    // published only after the locks are released.
    changeLive ([&]
    {
        const auto before = live.sampleEdit.chops;
        change (live.sampleEdit);
        newChops = live.sampleEdit.chops != before;
        if (newChops)
            chops = live.sampleEdit.chops;
    });
    if (newChops)
        live.samplePlayer.publishChops (chops);
}

// ---------------------------------------------------------------------------
// Reading functions
// ---------------------------------------------------------------------------
PadSettings StagedRecords::readPad (int bank, int pad) const
{
    if (! isBankIndex (bank) || ! isPadIndex (pad))
        return {};
    const juce::ScopedLock sl (editLock);
    // Returns a copy, so the caller holds no reference into a record that a later swap moves.
    return newest (stagedIdea, live.idea).crate.banks[(size_t) bank].pads[(size_t) pad];
}

Bank StagedRecords::readBank (int bank) const
{
    if (! isBankIndex (bank))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, live.idea).crate.banks[(size_t) bank];
}

MixerChannel StagedRecords::readMixer (int channel) const
{
    if (! juce::isPositiveAndBelow (channel, IdeaState::numChannels))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, live.idea).mixer[(size_t) channel];
}

MixSection StagedRecords::readSection (int section) const
{
    if (! juce::isPositiveAndBelow (section, IdeaState::numSections))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, live.idea).sections[(size_t) section];
}

IdeaState StagedRecords::readIdea() const
{
    IdeaState copy;
    {
        const juce::ScopedLock sl (editLock);
        copy = newest (stagedIdea, live.idea);
    }
    // Read from the atomic outside editLock; the bank on screen wins over the record's field, as
    // in readIdeaField.
    copy.selectedBank = live.currentBank.load();
    return copy;
}

SynthPatchState StagedRecords::readSynth() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSynth, live.synthPatch);
}

SubPatchState StagedRecords::readSub() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSub, live.subPatch);
}

SampleEditState StagedRecords::readSampleEditor() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSampleEdit, live.sampleEdit);
}
} // namespace bk
