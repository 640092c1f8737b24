#pragma once

#include "engine/InsertRack.h"
#include "engine/SampleVornEngine.h"
#include "engine/SubVornEngine.h"
#include "engine/ZedazIrovEngine.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"
#include "processor/KeptEdit.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <utility>

namespace bk
{
class SampleEditorSound;
class StagedRecords;
struct SavedEditorSound;

// The host's state chunk of the processor: the tree that saves every record
// and the insert slots, the careful reading of a chunk from anywhere, the
// restore and the line that tells what a restore could not take.
//
// Threads: save runs on whatever thread the host saves from (copies are
// taken under the edit lock; the audio thread never waits for a save);
// restore on whatever thread the host restores on, like the processor's
// structural changes (never the audio thread). The problem and the count of
// restores are read from any thread.
class StateChunk
{
public:
    // What the chunk saves and restores, all the processor's, and the
    // processor's own installation of a whole idea.
    struct Live
    {
        StagedRecords& staged;
        SynthPatchState& synthPatch;
        ZedazIrovEngine& synth;
        SubPatchState& subPatch;
        SubVornEngine& sub;
        InsertRack& inserts;
        SampleEditState& sampleEdit;
        SampleVornEngine& samplePlayer;
        SampleEditorSound& sampleEditorSound;
        const std::atomic<int>& currentBank;
        std::function<void (const IdeaState&)> applyIdea;
        // The instrument runs as the Standalone app, which restores its
        // state when it starts, not from a project.
        bool standalone = false;
    };

    explicit StateChunk (Live parts) : live (std::move (parts)) {}

    // getStateInformation and setStateInformation of the processor.
    void save (juce::MemoryBlock& destData) const;
    void restore (const void* data, int sizeInBytes);

    // What the last restore could not take, empty when it took the whole
    // chunk (see the processor's getRestoreProblem). Any thread.
    juce::String problem() const;

    // Moves on with every restore that had bytes to read, after its problem
    // is set. Any thread; never waits.
    juce::uint32 restoreCount() const noexcept { return restoresDone.load (std::memory_order_acquire); }

private:
    // Applying a tree read whole, and the restore's insert and sample-editor
    // steps.
    // Each returns what it could not restore, in a line for the user (empty
    // when it restored everything).
    juce::String applyState (const juce::ValueTree& root, bool bareIdea);
    void restoreInserts (const juce::ValueTree& saved);
    juce::String restoreSampleEditor (const juce::ValueTree& saved);
    // The sample editor's part of a saved state: the record, and for an
    // edited sound its own file (and the sound, while that is not written).
    juce::ValueTree sampleEditorTree (const SampleEditState& edit, const SavedEditorSound& editor) const;
    // Sets the problem and moves restoresDone on.
    void setRestoreProblem (const juce::String& text);

    const Live live;

    // The restoring thread sets the problem under restoreProblemLock, then
    // moves the count on; the window reads both.
    juce::CriticalSection restoreProblemLock;
    juce::String restoreProblem; // under restoreProblemLock
    std::atomic<juce::uint32> restoresDone { 0 };
};
} // namespace bk
