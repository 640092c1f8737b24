/*
 * Saves and restores the host state chunk as a binary value tree. getStateInformation writes a
 * BRAKKON_STATE root holding the idea, the synth, sub and sample-edit records, and an INSERTS list
 * of slots. setStateInformation accepts either that root or a bare idea tree, and it checks the
 * leading type bytes before parsing. On restore, each child present replaces its part, while a
 * part with no child keeps its current record.
 */
#include "engine/BrakkonAudioProcessor.h"

#include "model/Documents.h"

#include <cstring>
#include <utility>

// ---------------------------------------------------------------------------
// Host state chunk
// ---------------------------------------------------------------------------
namespace
{
const juce::Identifier stateType ("BRAKKON_STATE");
const juce::Identifier ideaType ("BRAKKON_IDEA");
const juce::Identifier synthType ("ZEDAZIROV");
const juce::Identifier subType ("SUBVORN");
const juce::Identifier sampleEditType ("SAMPLEVORN");
const juce::Identifier insertsType ("INSERTS");
const juce::Identifier slotType ("SLOT");
const juce::Identifier slotIndex ("i");
const juce::Identifier slotBypass ("bypass");
const juce::Identifier slotDesc ("desc");
const juce::Identifier slotState ("state");

// The binary form of a value tree starts with its type and a zero byte, so
// foreign bytes are recognised before any of them is parsed.
bool startsWithType (const void* data, int size, const juce::Identifier& type)
{
    // The length counts the terminating zero: BRAKKON_STATE has 13 characters, so 14 bytes are
    // compared. The data must be strictly longer than that, so a tree body can follow.
    const auto& name = type.toString();
    const auto length = (size_t) name.getNumBytesAsUTF8() + 1;
    return size > 0 && (size_t) size > length && std::memcmp (data, name.toRawUTF8(), length) == 0;
}
} // namespace

void BrakkonAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The saved idea reopens on the bank that is on screen now.
    idea.selectedBank = currentBank.load();

    juce::ValueTree root (stateType);
    root.appendChild (idea.toTree(), nullptr);
    root.appendChild (synthPatch.toTree(), nullptr);
    root.appendChild (subPatch.toTree(), nullptr);
    root.appendChild (sampleEdit.toTree(), nullptr);

    juce::ValueTree slots (insertsType);
    // Each saved slot carries its own index, so a restore puts it back in the same place even when
    // earlier slots are missing.
    for (const auto& saved : inserts.saveSlots())
    {
        juce::ValueTree slot (slotType);
        bk::tree::setInt (slot, slotIndex, saved.index);
        bk::tree::setBool (slot, slotBypass, saved.bypass);
        bk::tree::setString (slot, slotDesc, saved.desc);
        bk::tree::setString (slot, slotState, saved.state);
        slots.appendChild (slot, nullptr);
    }
    root.appendChild (slots, nullptr);

    // The block is emptied, and the stream is told not to append, so the chunk holds this tree
    // alone.
    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    root.writeToStream (out);
}

void BrakkonAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Data beginning with neither type is rejected without being parsed.
    const bool bareIdea = startsWithType (data, sizeInBytes, ideaType);
    if (! bareIdea && ! startsWithType (data, sizeInBytes, stateType))
        return;

    const auto root = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    if (! root.isValid())
        return;

    // A bare idea tree replaces only the idea; patches, inserts and sample edits stay as they are.
    if (root.hasType (ideaType))
    {
        applyIdea (bk::IdeaState::fromTree (root));
        return;
    }
    if (! root.hasType (stateType))
        return;

    // applyIdea takes the render lock itself, so it runs here without one.
    if (const auto t = root.getChildWithName (ideaType); t.isValid())
        applyIdea (bk::IdeaState::fromTree (t));

    // Each record is read outside the render lock and swapped in under it,
    // with the notes of its engine released; the old contents are freed
    // after the lock is released.
    if (const auto t = root.getChildWithName (synthType); t.isValid())
    {
        // Parsing happens before the lock. After the swap, the old patch sits in patch, and since
        // the lock was declared later it is released first, so the old record is freed outside it.
        auto patch = bk::SynthPatchState::fromTree (t);
        const juce::ScopedLock renderLock (getCallbackLock());
        synth.allOff();
        std::swap (synthPatch, patch);
    }
    // Called whether or not a synth record was present.
    synth.loadSamples();

    if (const auto t = root.getChildWithName (subType); t.isValid())
    {
        auto patch = bk::SubPatchState::fromTree (t);
        const juce::ScopedLock renderLock (getCallbackLock());
        // The sub engine's current note is released under the lock before its patch is swapped.
        sub.noteOff (sub.note);
        std::swap (subPatch, patch);
    }

    if (const auto t = root.getChildWithName (insertsType); t.isValid())
    {
        // Every slot is cleared first, so slots absent from the chunk end up empty instead of
        // keeping old contents.
        for (int i = 0; i < bk::InsertRack::numSlots; ++i)
            inserts.clearSlot (i);

        for (const auto slot : t)
        {
            if (! slot.hasType (slotType))
                continue;
            // A slot with a missing index (read as -1) or one out of range is skipped.
            const int index = bk::tree::getInt (slot, slotIndex, -1);
            if (! juce::isPositiveAndBelow (index, bk::InsertRack::numSlots))
                continue;
            juce::String problem;
            inserts.restoreSlot (index, bk::tree::getString (slot, slotDesc), bk::tree::getString (slot, slotState),
                                 bk::tree::getBool (slot, slotBypass, false), problem);
        }
    }

    if (const auto t = root.getChildWithName (sampleEditType); t.isValid())
    {
        // Sample voices are released before the edit is swapped, and the new chops are published
        // after the lock is released.
        samplePlayer.releaseAll();
        auto edit = bk::SampleEditState::fromTree (t);
        {
            const juce::ScopedLock renderLock (getCallbackLock());
            std::swap (sampleEdit, edit);
        }
        samplePlayer.publishChops();
    }
}
