#pragma once

#include "engine/PadEngine.h"
#include "engine/SampleVornEngine.h"
#include "engine/ZedazIrovEngine.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace bk
{
namespace test
{
struct ProcessorInternals;
}

// The staged edits of the four records the audio thread plays (the idea, the
// synth and 808 patches and the sample editor's record), for the processor
// that owns them. The processor's header tells the rules; in short:
//
// - An edit runs on a staged copy under editLock and marks it pending; the
//   audio thread swaps every pending copy in at the start of a block when a
//   try-lock of editLock succeeds (moves only: nothing is allocated or freed
//   on the audio thread).
// - While the render callback is at rest (not prepared, or no block for two
//   block lengths and at least 100 ms), the editing thread swaps the copy in
//   at once under the render lock.
// - A structural change (changeLive) runs on the live records under editLock
//   and the render lock, pending copies flushed first.
// - The reading functions return copies of the newest version, staged copies
//   included.
//
// Every writer of a live record holds editLock (the audio thread's swap and
// learned note) or the render lock together with editLock (structural
// changes, restores), so reading the live records under editLock is safe off
// the audio thread.
class StagedRecords
{
public:
    // The processor's records and what an edit touches besides them: the pad
    // engine (a pad whose paths changed reloads), the synth (a changed sample
    // oscillator reloads), the sample player (new markers), the bank on
    // screen and the render lock.
    struct Live
    {
        IdeaState& idea;
        SynthPatchState& synthPatch;
        SubPatchState& subPatch;
        SampleEditState& sampleEdit;
        Engine& engine;
        ZedazIrovEngine& synth;
        SampleVornEngine& samplePlayer;
        std::atomic<int>& currentBank;
        const juce::CriticalSection& renderLock;
    };

    explicit StagedRecords (const Live& records) : live (records) {}

    // The edit and reading functions the processor offers (see its header).
    void editPad (int bank, int pad, const std::function<void (PadSettings&)>& change);
    void editBank (int bank, const std::function<void (Bank&)>& change);
    void editMixer (int channel, const std::function<void (MixerChannel&)>& change);
    void editSection (int section, const std::function<void (MixSection&)>& change);
    void editIdea (const std::function<void (IdeaState&)>& change);
    void editSynth (const std::function<void (SynthPatchState&)>& change, bool reloadSamples);
    void editSub (const std::function<void (SubPatchState&)>& change);
    void editSampleEditor (const std::function<void (SampleEditState&)>& change);
    void editSampleEditorNow (const std::function<void (SampleEditState&)>& change);

    PadSettings readPad (int bank, int pad) const;
    Bank readBank (int bank) const;
    MixerChannel readMixer (int channel) const;
    MixSection readSection (int section) const;
    IdeaState readIdea() const;
    SynthPatchState readSynth() const;
    SubPatchState readSub() const;
    SampleEditState readSampleEditor() const;

    template <typename T>
    T readIdeaField (T IdeaState::*member) const
    {
        if constexpr (std::is_same_v<T, int>)
            if (member == &IdeaState::selectedBank)
                return live.currentBank.load();
        const juce::ScopedLock sl (editLock);
        return newest (stagedIdea, live.idea).*member;
    }

    // The lock every edit and reader takes; the audio thread only ever tries
    // it. Taken after the sample editor's history lock, before the render
    // lock.
    const juce::CriticalSection& lock() const noexcept { return editLock; }

    // Runs a structural change of the live records under editLock and the
    // render lock, pending copies flushed first. Never the audio thread.
    void changeLive (const std::function<void()>& change);

    // Caller holds lock(): the newest version of each record.
    const IdeaState& newestIdea() const noexcept { return newest (stagedIdea, live.idea); }
    const SynthPatchState& newestSynth() const noexcept { return newest (stagedSynth, live.synthPatch); }
    const SubPatchState& newestSub() const noexcept { return newest (stagedSub, live.subPatch); }
    const SampleEditState& newestSampleEdit() const noexcept { return newest (stagedSampleEdit, live.sampleEdit); }

    // Caller holds lock(): pending copies go live now when the render
    // callback is at rest (taking the render lock, which no block holds).
    void landIfIdle();

    // Audio thread, block start: stamps the block (the render callback is
    // not at rest), takes every pending copy when editLock is free, and
    // applies a learned note that waited for it.
    void stampBlock() noexcept;
    void takeStagedEdits() noexcept;

    // Audio thread: a learned note for the pad's noteOverride, written under
    // editLock when a try gets it, else at the start of a later block.
    void learnNote (int bank, int pad, int note) noexcept;

    // The render callback was prepared (a block longer than idleSeconds
    // apart counts as at rest) or released. The thread that prepares.
    void renderPrepared (double idleSeconds) noexcept;
    void renderReleased() noexcept;

    // Whether the render callback is at rest: not prepared, or no block for
    // longer than the prepared idle time. And whether it is prepared (the
    // host has called prepareToPlay and not released it since). Any thread,
    // lock-free.
    bool renderIdle() const noexcept;
    bool renderIsPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }

    // Moves on with every change of what the reading functions return; any
    // thread, lock-free.
    void noteEdit() noexcept { editCounter.fetch_add (1, std::memory_order_acq_rel); }
    juce::uint64 editVersion() const noexcept { return editCounter.load (std::memory_order_acquire); }

private:
    friend struct test::ProcessorInternals;

    // A staged copy is meaningful only while pending; the scratch record is
    // the audio thread's room for the three-way move that exchanges a copy
    // with the live record, so that no record is ever built on its stack.
    template <typename Record>
    struct Staged
    {
        std::unique_ptr<Record> copy = std::make_unique<Record>();
        std::unique_ptr<Record> scratch = std::make_unique<Record>();
        bool pending = false; // guarded by editLock
    };

    // The staged copy of a record, made from the live one when nothing is
    // pending. Caller holds editLock.
    template <typename Record>
    static Record& stage (Staged<Record>& staged, const Record& played);
    // The staged copy while pending, else the live record. Caller holds
    // editLock.
    template <typename Record>
    static const Record& newest (const Staged<Record>& staged, const Record& played) noexcept
    {
        return staged.pending ? *staged.copy : played;
    }
    // Exchanges a pending copy with the live record (moves only).
    template <typename Record>
    static void swapIn (Staged<Record>& staged, Record& played) noexcept;

    // An edit went into a staged copy: it lands now when nothing renders,
    // and the version moves on. Caller holds editLock.
    void staged();
    bool applyLearnedNote() noexcept; // caller holds editLock
    // Caller holds editLock and the render lock: pending copies go live.
    void flushStagedEdits() noexcept;
    static bool layerPathsDiffer (const PadSettings& a, const PadSettings& b) noexcept;

    const Live live;

    juce::CriticalSection editLock;
    std::atomic<bool> editsPending { false };
    std::atomic<juce::uint64> editCounter { 0 };
    Staged<IdeaState> stagedIdea;
    Staged<SynthPatchState> stagedSynth;
    Staged<SubPatchState> stagedSub;
    Staged<SampleEditState> stagedSampleEdit;

    // Whether the render callback is at rest: the thread that prepares sets
    // renderPrepared and idleAfterTicks, the audio thread stamps each block's
    // start.
    std::atomic<bool> prepared { false };
    std::atomic<juce::int64> lastBlockTicks { 0 };
    std::atomic<juce::int64> idleAfterTicks { 0 };

    // A learned note the audio thread could not write yet (editLock was
    // busy); audio thread only.
    struct LearnedNote
    {
        int bank = -1;
        int pad = -1;
        int note = -1;
    };
    LearnedNote learnWaiting;
};
} // namespace bk
