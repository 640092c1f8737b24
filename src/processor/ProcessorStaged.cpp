/*
 * Keeps the records the audio thread plays (idea, synthPatch, subPatch, sampleEdit) apart from the
 * pages and workers that edit them. The edit functions other than editSampleEditorNow apply the
 * caller's change to a copy returned by stage under editLock, set editsPending, and land the copy
 * themselves when the render is idle. Otherwise takeStagedEdits swaps the copies in at a block's
 * start, but only if its try-lock on editLock succeeds. Pad and synth sample reloads are found by
 * comparing paths before and after the change, and are started only after editLock is released.
 * Readers copy a value under editLock from newest, while changeLive edits the live records
 * directly under both locks.
 */
#include "processor/BrakkonAudioProcessor.h"

#include <utility>

// ---------------------------------------------------------------------------
// Staged edits
//
// The audio thread plays idea, synthPatch, subPatch and sampleEdit. Nothing
// but the audio thread itself writes them while it may be rendering, except
// under the render lock. Pages and workers edit staged copies under
// editLock; the audio thread swaps a pending copy in at the start of a block
// when its try-lock of editLock succeeds. Reading the live records off the
// audio thread is safe under editLock, since every writer of a live record
// holds editLock (the audio thread's swap and learned note) or the render
// lock together with editLock (structural changes, restores).
// ---------------------------------------------------------------------------
namespace
{
// Bounds checks applied before any record is indexed or any lock is taken; a bad index makes an
// edit do nothing and a read return a default record.
bool isBankIndex (int b) noexcept { return juce::isPositiveAndBelow (b, bk::Crate::numBanks); }
bool isPadIndex (int p) noexcept { return juce::isPositiveAndBelow (p, bk::Bank::numPads); }
} // namespace

// Clears editsPending last, with release order, so a thread that acquires false also sees the
// swapped records. Every caller shown holds editLock: the audio thread through its try-lock, and
// landIfIdle through its edit function's lock.
void BrakkonAudioProcessor::flushStagedEdits() noexcept
{
    swapIn (stagedIdea, idea);
    swapIn (stagedSynth, synthPatch);
    swapIn (stagedSub, subPatch);
    swapIn (stagedSampleEdit, sampleEdit);
    editsPending.store (false, std::memory_order_release);
}

void BrakkonAudioProcessor::changeLive (const std::function<void()>& change)
{
    // This takes editLock before the render lock, the same order as landIfIdle. The audio thread
    // only try-locks editLock while it renders, so this order cannot deadlock with it.
    const juce::ScopedLock edit (editLock);
    const juce::ScopedLock render (getCallbackLock());
    // Flushed first so that a pending copy cannot later be swapped over the live record and undo
    // this change.
    flushStagedEdits();
    change();
    noteEdit();
}

bool BrakkonAudioProcessor::renderIdle() const noexcept
{
    // An unprepared processor, or one with no block stamped yet (last is 0), counts as idle.
    // Otherwise the render is idle once more than idleAfterTicks have passed since the last
    // block's stamp.
    if (! renderPrepared.load (std::memory_order_acquire))
        return true;
    const auto last = lastBlockTicks.load (std::memory_order_acquire);
    return last == 0 || juce::Time::getHighResolutionTicks() - last > idleAfterTicks.load (std::memory_order_relaxed);
}

void BrakkonAudioProcessor::landIfIdle()
{
    // Without this, edits made while the host has stopped calling the render would wait with no
    // block to take them.
    if (! editsPending.load (std::memory_order_acquire) || ! renderIdle())
        return;
    // A block that starts meanwhile waits for this swap (moves only); one
    // that took editLock first already took the copies, and this swaps
    // nothing.
    const juce::ScopedLock render (getCallbackLock());
    flushStagedEdits();
}

bool BrakkonAudioProcessor::applyLearnedNote() noexcept
{
    // learnWaiting is cleared before the write, so each learned note is applied only once.
    const auto learned = learnWaiting;
    if (learned.pad < 0)
        return false;
    learnWaiting = {};

    idea.crate.banks[(size_t) learned.bank].pads[(size_t) learned.pad].noteOverride = learned.note;
    // A pending staged copy gets the note too; otherwise the next swap would bring back the old
    // note.
    if (stagedIdea.pending)
        stagedIdea.copy->crate.banks[(size_t) learned.bank].pads[(size_t) learned.pad].noteOverride = learned.note;
    return true;
}

void BrakkonAudioProcessor::takeStagedEdits() noexcept
{
    // A cheap check first, so that a block with nothing to take never touches the lock.
    if (! editsPending.load (std::memory_order_acquire) && learnWaiting.pad < 0)
        return;

    // This is only a try, so the audio thread never waits on an editor. Anything it does not take
    // stays pending for a later block or for landIfIdle.
    const juce::ScopedTryLock tryLock (editLock);
    if (! tryLock.isLocked())
        return; // an editor is at work: next block

    if (applyLearnedNote())
        noteEdit();
    if (editsPending.load (std::memory_order_acquire))
        flushStagedEdits();
}

// Only a changed layer path marks a pad for reloading. Any other pad setting applies without
// loading sound.
bool BrakkonAudioProcessor::layerPathsDiffer (const bk::PadSettings& a, const bk::PadSettings& b) const noexcept
{
    for (int l = 0; l < bk::PadSettings::numLayers; ++l)
        if (a.layers[(size_t) l].path != b.layers[(size_t) l].path)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Edit functions
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::editPad (int bank, int pad, const std::function<void (bk::PadSettings&)>& change)
{
    if (! isBankIndex (bank) || ! isPadIndex (pad) || ! change)
        return;

    bool reload = false;
    {
        const juce::ScopedLock sl (editLock);
        auto& settings = stage (stagedIdea, idea).crate.banks[(size_t) bank].pads[(size_t) pad];
        // This is the pad's state before the change, kept for the path comparison.
        const bk::PadSettings before (settings);
        change (settings);
        reload = layerPathsDiffer (before, settings);
        if (reload)
            engine.bumpPadGeneration (bank, pad);
        // Set before landIfIdle, which returns early unless it sees editsPending.
        editsPending.store (true, std::memory_order_release);
        landIfIdle();
        noteEdit();
    }
    // The load is started only after editLock is released, so readers and other editors do not
    // wait on it.
    if (reload)
        engine.loadPadSamples (bank, pad);
}

void BrakkonAudioProcessor::editBank (int bank, const std::function<void (bk::Bank&)>& change)
{
    if (! isBankIndex (bank) || ! change)
        return;

    // One flag per pad, filled under the lock and acted on after it.
    std::array<bool, bk::Bank::numPads> reload {};
    {
        const juce::ScopedLock sl (editLock);
        auto& edited = stage (stagedIdea, idea).crate.banks[(size_t) bank];
        const bk::Bank before (edited);
        change (edited);
        for (int p = 0; p < bk::Bank::numPads; ++p)
        {
            reload[(size_t) p] = layerPathsDiffer (before.pads[(size_t) p], edited.pads[(size_t) p]);
            if (reload[(size_t) p])
                engine.bumpPadGeneration (bank, p);
        }
        editsPending.store (true, std::memory_order_release);
        landIfIdle();
        noteEdit();
    }
    for (int p = 0; p < bk::Bank::numPads; ++p)
        if (reload[(size_t) p])
            engine.loadPadSamples (bank, p);
}

void BrakkonAudioProcessor::editMixer (int channel, const std::function<void (bk::MixerChannel&)>& change)
{
    if (! juce::isPositiveAndBelow (channel, bk::IdeaState::numChannels) || ! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedIdea, idea).mixer[(size_t) channel]);
    editsPending.store (true, std::memory_order_release);
    landIfIdle();
    noteEdit();
}

void BrakkonAudioProcessor::editSection (int section, const std::function<void (bk::MixSection&)>& change)
{
    if (! juce::isPositiveAndBelow (section, bk::IdeaState::numSections) || ! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedIdea, idea).sections[(size_t) section]);
    editsPending.store (true, std::memory_order_release);
    landIfIdle();
    noteEdit();
}

void BrakkonAudioProcessor::editIdea (const std::function<void (bk::IdeaState&)>& change)
{
    if (! change)
        return;

    // Flags are indexed as bank * numPads + pad. For example, bank 2, pad 3 sits at 2 * numPads +
    // 3, and the loop below recovers it as i / numPads and i % numPads.
    std::array<bool, (size_t) (bk::Crate::numBanks * bk::Bank::numPads)> reload {};
    bool anyReload = false;
    {
        const juce::ScopedLock sl (editLock);
        auto& edited = stage (stagedIdea, idea);
        const bk::Crate before (edited.crate);
        // The change sees the bank on screen as selectedBank, because a program change moves only
        // currentBank. Whatever the change leaves there is clamped into range and becomes the
        // shown bank.
        edited.selectedBank = currentBank.load();
        change (edited);
        // The bank on screen is the pad grid's; an edit of the field moves it.
        currentBank.store (juce::jlimit (0, bk::Crate::numBanks - 1, edited.selectedBank));
        for (int b = 0; b < bk::Crate::numBanks; ++b)
        {
            for (int p = 0; p < bk::Bank::numPads; ++p)
            {
                if (layerPathsDiffer (before.banks[(size_t) b].pads[(size_t) p], edited.crate.banks[(size_t) b].pads[(size_t) p]))
                {
                    engine.bumpPadGeneration (b, p);
                    reload[(size_t) (b * bk::Bank::numPads + p)] = anyReload = true;
                }
            }
        }
        editsPending.store (true, std::memory_order_release);
        landIfIdle();
        noteEdit();
    }
    if (anyReload)
        for (int i = 0; i < (int) reload.size(); ++i)
            if (reload[(size_t) i])
                engine.loadPadSamples (i / bk::Bank::numPads, i % bk::Bank::numPads);
}

void BrakkonAudioProcessor::editSynth (const std::function<void (bk::SynthPatchState&)>& change, bool reloadSamples)
{
    if (! change)
        return;
    // A copy of the patch taken under the lock, so loadSamples can work on it without holding
    // editLock.
    bk::SynthPatchState after;
    bool reload = false;
    {
        const juce::ScopedLock sl (editLock);
        auto& patch = stage (stagedSynth, synthPatch);
        const bk::SynthPatchState before (patch);
        change (patch);
        for (size_t k = 0; k < patch.osc.size(); ++k)
            reload = reload || patch.osc[k].wave != before.osc[k].wave || patch.osc[k].path != before.osc[k].path;
        // With reloadSamples false, a changed wave or path is staged without loading any sound.
        reload = reload && reloadSamples;
        if (reload)
            after = patch;
        editsPending.store (true, std::memory_order_release);
        landIfIdle();
        noteEdit();
    }
    // A changed sample oscillator gets its sound (decoded on this thread).
    if (reload)
        synth.loadSamples (after);
}

void BrakkonAudioProcessor::editSub (const std::function<void (bk::SubPatchState&)>& change)
{
    if (! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedSub, subPatch));
    editsPending.store (true, std::memory_order_release);
    landIfIdle();
    noteEdit();
}

void BrakkonAudioProcessor::editSampleEditor (const std::function<void (bk::SampleEditState&)>& change)
{
    if (! change)
        return;
    const juce::ScopedLock sl (editLock);
    auto& edit = stage (stagedSampleEdit, sampleEdit);
    const auto chopsBefore = edit.chops;
    change (edit);
    // Chops are published at once, while the rest of the edit waits for the swap.
    if (edit.chops != chopsBefore)
        samplePlayer.publishChops (edit.chops);
    editsPending.store (true, std::memory_order_release);
    landIfIdle();
    noteEdit();
}

void BrakkonAudioProcessor::editSampleEditorNow (const std::function<void (bk::SampleEditState&)>& change)
{
    if (! change)
        return;
    juce::Array<int> chops;
    bool newChops = false;
    // Unlike editSampleEditor, this changes the live record at once under both locks. The chops
    // are copied inside the lambda and published after the locks are released.
    changeLive ([&]
    {
        const auto before = sampleEdit.chops;
        change (sampleEdit);
        newChops = sampleEdit.chops != before;
        if (newChops)
            chops = sampleEdit.chops;
    });
    if (newChops)
        samplePlayer.publishChops (chops);
}

// ---------------------------------------------------------------------------
// Reading functions
// ---------------------------------------------------------------------------
bk::PadSettings BrakkonAudioProcessor::readPad (int bank, int pad) const
{
    if (! isBankIndex (bank) || ! isPadIndex (pad))
        return {};
    const juce::ScopedLock sl (editLock);
    // The copy is made under editLock, from the record that newest returns for the staged and live
    // idea.
    return newest (stagedIdea, idea).crate.banks[(size_t) bank].pads[(size_t) pad];
}

bk::Bank BrakkonAudioProcessor::readBank (int bank) const
{
    if (! isBankIndex (bank))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, idea).crate.banks[(size_t) bank];
}

bk::MixerChannel BrakkonAudioProcessor::readMixer (int channel) const
{
    if (! juce::isPositiveAndBelow (channel, bk::IdeaState::numChannels))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, idea).mixer[(size_t) channel];
}

bk::MixSection BrakkonAudioProcessor::readSection (int section) const
{
    if (! juce::isPositiveAndBelow (section, bk::IdeaState::numSections))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, idea).sections[(size_t) section];
}

bk::IdeaState BrakkonAudioProcessor::readIdea() const
{
    bk::IdeaState copy;
    {
        const juce::ScopedLock sl (editLock);
        copy = newest (stagedIdea, idea);
    }
    // selectedBank is taken from currentBank after the lock is released, because program changes
    // and editIdea keep the shown bank there rather than in the record.
    copy.selectedBank = currentBank.load();
    return copy;
}

bk::SynthPatchState BrakkonAudioProcessor::readSynth() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSynth, synthPatch);
}

bk::SubPatchState BrakkonAudioProcessor::readSub() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSub, subPatch);
}

bk::SampleEditState BrakkonAudioProcessor::readSampleEditor() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSampleEdit, sampleEdit);
}
