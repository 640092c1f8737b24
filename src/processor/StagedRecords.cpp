#include "processor/StagedRecords.h"

#include <utility>

// Staged edits of the records the audio thread plays: the mechanism (taking
// copies in, landing them while nothing renders, structural changes), the
// edit functions and the reading functions.

namespace bk
{
namespace
{
bool isBankIndex (int b) noexcept { return juce::isPositiveAndBelow (b, Crate::numBanks); }
bool isPadIndex (int p) noexcept { return juce::isPositiveAndBelow (p, Bank::numPads); }
} // namespace

StagedRecords::StagedRecords (const Live& live)
    : idea (live.idea), synthPatch (live.synthPatch), subPatch (live.subPatch), sampleEdit (live.sampleEdit),
      engine (live.engine), synth (live.synth), samplePlayer (live.samplePlayer), currentBank (live.currentBank),
      renderLock (live.renderLock)
{
}

template <typename Record>
Record& StagedRecords::stage (Staged<Record>& staged, const Record& live)
{
    if (! staged.pending)
    {
        *staged.copy = live; // the copy's old contents are freed here, on the editing thread
        staged.pending = true;
    }
    return *staged.copy;
}

template <typename Record>
void StagedRecords::swapIn (Staged<Record>& staged, Record& live) noexcept
{
    if (! staged.pending)
        return;
    // Moves of strings and arrays exchange their storage; the scratch record
    // is left holding only what a moved-from record holds (nothing).
    auto& scratch = *staged.scratch;
    scratch = std::move (live);
    live = std::move (*staged.copy);
    *staged.copy = std::move (scratch);
    staged.pending = false;
}

void StagedRecords::flushStagedEdits() noexcept
{
    swapIn (stagedIdea, idea);
    swapIn (stagedSynth, synthPatch);
    swapIn (stagedSub, subPatch);
    swapIn (stagedSampleEdit, sampleEdit);
    editsPending.store (false, std::memory_order_release);
}

void StagedRecords::changeLive (const std::function<void()>& change)
{
    const juce::ScopedLock edit (editLock);
    const juce::ScopedLock render (renderLock);
    flushStagedEdits();
    change();
    noteEdit();
}

void StagedRecords::staged()
{
    editsPending.store (true, std::memory_order_release);
    landIfIdle();
    noteEdit();
}

void StagedRecords::renderPrepared (double idleSeconds) noexcept
{
    idleAfterTicks.store (juce::Time::secondsToHighResolutionTicks (idleSeconds), std::memory_order_relaxed);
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
    return last == 0 || juce::Time::getHighResolutionTicks() - last > idleAfterTicks.load (std::memory_order_relaxed);
}

void StagedRecords::landIfIdle()
{
    if (! editsPending.load (std::memory_order_acquire) || ! renderIdle())
        return;
    // A block that starts meanwhile waits for this swap (moves only); one
    // that took editLock first already took the copies, and this swaps
    // nothing.
    const juce::ScopedLock render (renderLock);
    flushStagedEdits();
}

bool StagedRecords::applyLearnedNote() noexcept
{
    const auto learned = learnWaiting;
    if (learned.pad < 0)
        return false;
    learnWaiting = {};

    idea.crate.banks[(size_t) learned.bank].pads[(size_t) learned.pad].noteOverride = learned.note;
    if (stagedIdea.pending)
        stagedIdea.copy->crate.banks[(size_t) learned.bank].pads[(size_t) learned.pad].noteOverride = learned.note;
    return true;
}

void StagedRecords::learnNote (int bank, int pad, int note) noexcept
{
    learnWaiting = { bank, pad, note };
    const juce::ScopedTryLock tryLock (editLock);
    if (tryLock.isLocked())
        applyLearnedNote();
}

void StagedRecords::takeStagedEdits() noexcept
{
    if (! editsPending.load (std::memory_order_acquire) && learnWaiting.pad < 0)
        return;

    const juce::ScopedTryLock tryLock (editLock);
    if (! tryLock.isLocked())
        return; // an editor is at work: next block

    if (applyLearnedNote())
        noteEdit();
    if (editsPending.load (std::memory_order_acquire))
        flushStagedEdits();
}

bool StagedRecords::layerPathsDiffer (const PadSettings& a, const PadSettings& b) noexcept
{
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
    if (! isBankIndex (bank) || ! isPadIndex (pad) || ! change)
        return;

    bool reload = false;
    {
        const juce::ScopedLock sl (editLock);
        auto& settings = stage (stagedIdea, idea).crate.banks[(size_t) bank].pads[(size_t) pad];
        const PadSettings before (settings);
        change (settings);
        reload = layerPathsDiffer (before, settings);
        if (reload)
            engine.bumpPadGeneration (bank, pad);
        staged();
    }
    if (reload)
        engine.loadPadSamples (bank, pad);
}

void StagedRecords::editBank (int bank, const std::function<void (Bank&)>& change)
{
    if (! isBankIndex (bank) || ! change)
        return;

    std::array<bool, Bank::numPads> reload {};
    {
        const juce::ScopedLock sl (editLock);
        auto& edited = stage (stagedIdea, idea).crate.banks[(size_t) bank];
        const Bank before (edited);
        change (edited);
        for (int p = 0; p < Bank::numPads; ++p)
        {
            reload[(size_t) p] = layerPathsDiffer (before.pads[(size_t) p], edited.pads[(size_t) p]);
            if (reload[(size_t) p])
                engine.bumpPadGeneration (bank, p);
        }
        staged();
    }
    for (int p = 0; p < Bank::numPads; ++p)
        if (reload[(size_t) p])
            engine.loadPadSamples (bank, p);
}

void StagedRecords::editMixer (int channel, const std::function<void (MixerChannel&)>& change)
{
    if (! juce::isPositiveAndBelow (channel, IdeaState::numChannels) || ! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedIdea, idea).mixer[(size_t) channel]);
    staged();
}

void StagedRecords::editSection (int section, const std::function<void (MixSection&)>& change)
{
    if (! juce::isPositiveAndBelow (section, IdeaState::numSections) || ! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedIdea, idea).sections[(size_t) section]);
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
        auto& edited = stage (stagedIdea, idea);
        const Crate before (edited.crate);
        edited.selectedBank = currentBank.load();
        change (edited);
        // The bank on screen is the pad grid's; an edit of the field moves it.
        currentBank.store (juce::jlimit (0, Crate::numBanks - 1, edited.selectedBank));
        for (int b = 0; b < Crate::numBanks; ++b)
        {
            for (int p = 0; p < Bank::numPads; ++p)
            {
                if (layerPathsDiffer (before.banks[(size_t) b].pads[(size_t) p], edited.crate.banks[(size_t) b].pads[(size_t) p]))
                {
                    engine.bumpPadGeneration (b, p);
                    reload[(size_t) (b * Bank::numPads + p)] = anyReload = true;
                }
            }
        }
        staged();
    }
    if (anyReload)
        for (int i = 0; i < (int) reload.size(); ++i)
            if (reload[(size_t) i])
                engine.loadPadSamples (i / Bank::numPads, i % Bank::numPads);
}

void StagedRecords::editSynth (const std::function<void (SynthPatchState&)>& change, bool reloadSamples)
{
    if (! change)
        return;
    SynthPatchState after;
    bool reload = false;
    {
        const juce::ScopedLock sl (editLock);
        auto& patch = stage (stagedSynth, synthPatch);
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
        synth.loadSamples (after);
}

void StagedRecords::editSub (const std::function<void (SubPatchState&)>& change)
{
    if (! change)
        return;
    const juce::ScopedLock sl (editLock);
    change (stage (stagedSub, subPatch));
    staged();
}

void StagedRecords::editSampleEditor (const std::function<void (SampleEditState&)>& change)
{
    if (! change)
        return;
    const juce::ScopedLock sl (editLock);
    auto& edit = stage (stagedSampleEdit, sampleEdit);
    const auto chopsBefore = edit.chops;
    change (edit);
    if (edit.chops != chopsBefore)
        samplePlayer.publishChops (edit.chops);
    staged();
}

void StagedRecords::editSampleEditorNow (const std::function<void (SampleEditState&)>& change)
{
    if (! change)
        return;
    juce::Array<int> chops;
    bool newChops = false;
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
PadSettings StagedRecords::readPad (int bank, int pad) const
{
    if (! isBankIndex (bank) || ! isPadIndex (pad))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, idea).crate.banks[(size_t) bank].pads[(size_t) pad];
}

Bank StagedRecords::readBank (int bank) const
{
    if (! isBankIndex (bank))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, idea).crate.banks[(size_t) bank];
}

MixerChannel StagedRecords::readMixer (int channel) const
{
    if (! juce::isPositiveAndBelow (channel, IdeaState::numChannels))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, idea).mixer[(size_t) channel];
}

MixSection StagedRecords::readSection (int section) const
{
    if (! juce::isPositiveAndBelow (section, IdeaState::numSections))
        return {};
    const juce::ScopedLock sl (editLock);
    return newest (stagedIdea, idea).sections[(size_t) section];
}

IdeaState StagedRecords::readIdea() const
{
    IdeaState copy;
    {
        const juce::ScopedLock sl (editLock);
        copy = newest (stagedIdea, idea);
    }
    copy.selectedBank = currentBank.load();
    return copy;
}

SynthPatchState StagedRecords::readSynth() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSynth, synthPatch);
}

SubPatchState StagedRecords::readSub() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSub, subPatch);
}

SampleEditState StagedRecords::readSampleEditor() const
{
    const juce::ScopedLock sl (editLock);
    return newest (stagedSampleEdit, sampleEdit);
}
} // namespace bk
