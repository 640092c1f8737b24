// The host state chunk: what getStateInformation writes, what
// setStateInformation makes of it, and what it survives.
#include "processor/BrakkonAudioProcessor.h"

#include "engine/InsertRack.h"

#include "support/WavFiles.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

using bk::test::live;

namespace
{
// Serialises a tree into a new block with the tree's own binary writer. The inner scope ends the
// stream's life before the block is returned, so the block holds only the bytes written. The
// chunk-shape test compares this against a saved state, which shows a save is just this form of
// the root.
juce::MemoryBlock chunkOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    {
        // false means the stream overwrites the block from its start instead of adding to what it
        // already holds.
        juce::MemoryOutputStream out (block, false);
        tree.writeToStream (out);
    }
    return block;
}

// Returns the processor's chunk as a host would receive it. Tests compare these blocks byte for
// byte, so any change in save order or formatting shows up as a difference.
juce::MemoryBlock saveState (BrakkonAudioProcessor& proc)
{
    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);
    return chunk;
}

// Hands the processor only the first size bytes of the chunk, as a host that cut it short would.
// The size is narrowed to int because setStateInformation takes an int length.
void restore (BrakkonAudioProcessor& proc, const juce::MemoryBlock& chunk, size_t size)
{
    proc.setStateInformation (chunk.getData(), (int) size);
}

// Restores the whole chunk.
void restore (BrakkonAudioProcessor& proc, const juce::MemoryBlock& chunk) { restore (proc, chunk, chunk.getSize()); }

// Every property of a record's tree moved off its default: numbers by an odd
// amount (floats stay exact floats), flags flipped, texts replaced by long
// paths; children likewise. Read back through the record's own reader, this
// gives a record that differs from the default in everything it stores.
void perturb (juce::ValueTree tree, int& counter)
{
    // The counter goes up for every property visited, including the skipped "i", so the step used
    // below varies across the tree. An int at counter 4 gets 1 + 4 % 3 = 2 added. A double is
    // scaled, shifted, then rounded to float and widened back, so the stored double is always an
    // exact float. Strings other than "chops" become long paths with non-ASCII letters; "chops" is
    // left as it is.
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto value = tree.getProperty (name);
        ++counter;
        // The counter is already bumped, so skipping here still shifts the numbers used for later
        // properties.
        if (name.toString() == "i")
            continue; // the slot a child lands in
        if (value.isBool())
            tree.setProperty (name, ! (bool) value, nullptr);
        else if (value.isInt() || value.isInt64())
            tree.setProperty (name, (int) value + 1 + counter % 3, nullptr);
        else if (value.isDouble())
            tree.setProperty (name, (double) (float) ((double) value * 0.913 + 0.0137 * (counter % 7 + 1)), nullptr);
        else if (value.isString() && name.toString() != "chops")
            tree.setProperty (name,
                              "/Users/someone/Music/Sample Packs/Very Long Folder Name Number " + juce::String (counter)
                                  + "/Another Level Of Folders/Ünïcödé Sound " + juce::String (counter) + ".wav",
                              nullptr);
    }
    // The children are visited after the node's own properties and share its counter, so numbering
    // runs on through the whole tree. Changes made through the copied handle land in the same
    // tree, as JUCE value trees share their data.
    for (auto child : tree)
        perturb (child, counter);
}

// Round-trips a record through its own tree form: toTree, perturb, then the record's static
// fromTree. Any Record used here must offer both.
template <typename Record>
Record perturbed (const Record& record)
{
    auto tree = record.toTree();
    int counter = 0;
    perturb (tree, counter);
    return Record::fromTree (tree);
}

// The idea with every pad of every bank filled.
bk::IdeaState fullIdea()
{
    auto idea = perturbed (bk::IdeaState());
    // 11 is used so that a later showBank(6) can be told apart from the idea's own choice.
    idea.selectedBank = 11;
    for (int b = 0; b < bk::Crate::numBanks; ++b)
        for (int p = 0; p < 16; ++p)
            for (int l = 0; l < 4; ++l)
                idea.crate.banks[(size_t) b].pads[(size_t) p].layers[(size_t) l].path = "/Users/someone/Music/Sample Packs/Bank "
                                                             + juce::String (b) + "/Pad " + juce::String (p)
                                                             + "/A Very Descriptive Layer Name " + juce::String (l)
                                                             + " 92bpm.wav";
    return idea;
}

// Loads the live records with values that differ from the defaults everywhere. The bank is shown
// only after the idea is in place, so the shown bank starts out equal to the idea's selectedBank.
void fillEverything (BrakkonAudioProcessor& proc)
{
    live (proc).idea = fullIdea();
    proc.showBank (live (proc).idea.selectedBank);
    live (proc).synthPatch = perturbed (bk::SynthPatchState());
    live (proc).subPatch = perturbed (bk::SubPatchState());
    live (proc).sampleEdit = perturbed (bk::SampleEditState());
    live (proc).sampleEdit.src = "/nowhere/at/all/break.wav"; // no such file: the record alone is restored
    // These markers sit on a sound that is never loaded, so they can only survive if the record is
    // restored as stored.
    live (proc).sampleEdit.chops = { 1234, 56789, 1000000 };
}

// Compares the four records as read back through the processor, by tree equivalence.
void expectSameRecords (const BrakkonAudioProcessor& a, const BrakkonAudioProcessor& b)
{
    EXPECT_TRUE (a.readIdea().toTree().isEquivalentTo (b.readIdea().toTree()));
    EXPECT_TRUE (a.readSynth().toTree().isEquivalentTo (b.readSynth().toTree()));
    EXPECT_TRUE (a.readSub().toTree().isEquivalentTo (b.readSub().toTree()));
    EXPECT_TRUE (a.readSampleEditor().toTree().isEquivalentTo (b.readSampleEditor().toTree()));
}

// Renders a few blocks with notes on the first channels and a pad hit; true
// when every sample is finite.
bool playsCleanly (BrakkonAudioProcessor& proc)
{
    // The processor is prepared again on each call, so this can follow any restore.
    proc.prepareToPlay (44100.0, 128);
    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 128);
    juce::MidiBuffer midi;
    // One note-on at note 48 on each of MIDI channels 1 to 4, all at sample 0.
    for (int channel = 1; channel <= 4; ++channel)
        midi.addEvent (juce::MidiMessage::noteOn (channel, 48, (juce::uint8) 100), 0);
    // A pad event on the bank currently shown, so the pad layers restored there are played.
    proc.pushPadEvent ({ proc.shownBank(), 0, 1.0f, true });
    bool finite = true;
    for (int block = 0; block < 4; ++block)
    {
        // Four blocks of 128 samples are rendered. The MIDI is cleared after the first block, so
        // the notes start once and then sound on.
        buffer.clear();
        proc.processBlock (buffer, midi);
        midi.clear();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int s = 0; s < buffer.getNumSamples(); ++s)
                finite = finite && std::isfinite (buffer.getSample (c, s));
    }
    return finite;
}

TEST (StateChunkTest, EverythingTravelsAndARestoredInstanceSavesTheSameBytes)
{
    BrakkonAudioProcessor proc;
    fillEverything (proc);
    // Each record must differ from its default first. Otherwise a restore that changed nothing
    // would still pass the comparisons below.
    EXPECT_FALSE (live (proc).idea.toTree().isEquivalentTo (bk::IdeaState().toTree()));
    EXPECT_FALSE (live (proc).synthPatch.toTree().isEquivalentTo (bk::SynthPatchState().toTree()));
    EXPECT_FALSE (live (proc).subPatch.toTree().isEquivalentTo (bk::SubPatchState().toTree()));
    EXPECT_FALSE (live (proc).sampleEdit.toTree().isEquivalentTo (bk::SampleEditState().toTree()));
    // The idea holds 11 while 6 is shown. After the save the idea reports 6, so the save writes
    // the shown bank into the idea.
    proc.showBank (6); // the bank on screen wins over the idea's own
    const auto chunk = saveState (proc);
    EXPECT_EQ (proc.readIdea().selectedBank, 6);

    // Values keep their types: the floats are doubles holding the exact float.
    const auto root = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    // The synth patch's part, found by its type.
    const auto synth = root.getChildWithName ("ZEDAZIROV");
    ASSERT_TRUE (synth.isValid());
    int doubles = 0;
    for (int i = 0; i < synth.getNumProperties(); ++i)
        if (const auto v = synth.getProperty (synth.getPropertyName (i)); v.isDouble())
        {
            ++doubles;
            // A double that survives conversion to float and back unchanged holds a value that was
            // stored from a float.
            EXPECT_EQ ((double) (float) (double) v, (double) v) << synth.getPropertyName (i).toString();
        }
    // More than ten doubles must be present, so the float check above is not passed by finding no
    // doubles at all.
    EXPECT_GT (doubles, 10);

    // A second, fresh instance restores the chunk and must end up equal to the first in every
    // record, including the shown bank.
    BrakkonAudioProcessor other;
    restore (other, chunk);
    expectSameRecords (proc, other);
    EXPECT_EQ (other.shownBank(), 6);
    // The last layer of the last pad of the last bank shows that the far end of the crate came
    // through.
    EXPECT_EQ (live (other).idea.crate.banks[15].pads[15].layers[3].path, live (proc).idea.crate.banks[15].pads[15].layers[3].path);
    EXPECT_EQ (live (other).synthPatch.cut, live (proc).synthPatch.cut);
    EXPECT_EQ (live (other).sampleEdit.chops, live (proc).sampleEdit.chops);
    EXPECT_EQ (live (other).sampleEdit.src, live (proc).sampleEdit.src);

    // Saving the restored instance must give the same bytes, so a state survives any number of
    // save-and-restore rounds unchanged.
    EXPECT_EQ (saveState (other), chunk) << "a restored instance saves byte-identical state";
}

TEST (StateChunkTest, TheChunkIsTheTreeAloneWithItsPartsInOrder)
{
    BrakkonAudioProcessor proc;
    juce::MemoryBlock chunk;
    chunk.fillWith (0xee);
    // The save must shrink the block to the state's length, not leave the old contents after it.
    chunk.setSize (1 << 20, false); // longer than the chunk: cut to its length
    proc.getStateInformation (chunk);

    const auto root = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    ASSERT_TRUE (root.hasType ("BRAKKON_STATE"));
    // The root carries no properties, only its five parts, in a fixed order.
    EXPECT_EQ (root.getNumProperties(), 0);
    ASSERT_EQ (root.getNumChildren(), 5);
    const char* order[] = { "BRAKKON_IDEA", "ZEDAZIROV", "SUBVORN", "SAMPLEVORN", "INSERTS" };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (root.getChild (i).hasType (order[i])) << order[i];
    // A fresh instance has no insert slots, so its INSERTS part is empty.
    EXPECT_EQ (root.getChild (4).getNumChildren(), 0);
    EXPECT_EQ (root.getChild (4).getNumProperties(), 0);
    EXPECT_EQ (chunkOf (root), chunk) << "nothing before or after the tree";
}

TEST (StateChunkTest, NewInstancesAndRestoresWithoutPlugInsLeaveThePlugInFormatsUnmade)
{
    // Making the formats reads every installed plug-in's description, which
    // can take seconds: a new instance, a save and a restore of empty slots
    // must not pay for it.
    BrakkonAudioProcessor proc;
    // Neither creating an instance nor saving it may build the plug-in formats.
    EXPECT_FALSE (live (proc).inserts.haveFormats());
    const auto chunk = saveState (proc);
    BrakkonAudioProcessor other;
    restore (other, chunk);
    // Restoring a state whose insert part is empty must not build them either.
    EXPECT_FALSE (live (other).inserts.haveFormats());
}

TEST (StateChunkTest, PartsAreFoundByTypeAndMissingOnesStayAsTheyWere)
{
    BrakkonAudioProcessor proc;
    // These three names are set so the test can see that the parts missing from the chunk are left
    // alone.
    live (proc).idea.name = "Kept idea";
    live (proc).subPatch.name = "Kept sub";
    live (proc).sampleEdit.name = "Kept edit";

    bk::SynthPatchState first, second;
    first.name = "First";
    second.name = "Second";
    juce::ValueTree root ("BRAKKON_STATE");
    // A part of an unknown type comes first and is passed over.
    root.appendChild (juce::ValueTree ("SOMETHING_NEW"), nullptr);
    root.appendChild (first.toTree(), nullptr);
    root.appendChild (second.toTree(), nullptr);
    restore (proc, chunkOf (root));
    // Two synth trees follow; only the first is taken and the second does not overwrite it.
    EXPECT_EQ (live (proc).synthPatch.name, juce::String ("First")) << "the first of a type counts";
    EXPECT_EQ (live (proc).idea.name, juce::String ("Kept idea"));
    EXPECT_EQ (live (proc).subPatch.name, juce::String ("Kept sub"));
    EXPECT_EQ (live (proc).sampleEdit.name, juce::String ("Kept edit"));

    // A bare idea tree (an idea document's form) replaces the idea only.
    bk::IdeaState bare;
    bare.name = "Bare";
    bare.selectedBank = 2;
    // The chunk's root here is the idea's own tree, not BRAKKON_STATE.
    restore (proc, chunkOf (bare.toTree()));
    EXPECT_EQ (live (proc).idea.name, juce::String ("Bare"));
    // The shown bank follows the restored idea's selectedBank.
    EXPECT_EQ (proc.shownBank(), 2);
    // The synth patch still holds what the previous restore gave it.
    EXPECT_EQ (live (proc).synthPatch.name, juce::String ("First"));
    EXPECT_EQ (live (proc).sampleEdit.name, juce::String ("Kept edit"));
}

TEST (StateChunkTest, SlotsThatCannotBeLoadedHereKeepTheirDataThroughASave)
{
    // Starts JUCE's GUI and message machinery for the length of the test, as plug-in descriptions
    // are handled here.
    const juce::ScopedJuceInitialiser_GUI gui;

    // Builds a plug-in description as XML text. Only the format name and identifier vary; each has
    // two inputs, two outputs and the same unique id.
    auto describe = [] (const juce::String& format, const juce::String& id)
    {
        juce::PluginDescription d;
        d.name = "Somebody's " + format;
        d.pluginFormatName = format;
        d.fileOrIdentifier = id;
        d.uniqueId = 77;
        d.numInputChannels = 2;
        d.numOutputChannels = 2;
        return d.createXml()->toString();
    };
    struct SlotCase
    {
        int index;
        bool bypass;
        juce::String desc;
        juce::String state;
    };
    // Three slots at indexes 0, 2 and 4, each unloadable for the reason in its trailing comment.
    // Their state strings are opaque and must come back unchanged.
    const SlotCase kept[] = {
        { 0, true, describe ("AudioUnit", "AudioUnit:Effects/aufx,Dely,Zzzz"), "12.aBcDeFgHiJkLm" }, // no Audio Units here
        { 2, false, describe ("VST3", "/nowhere/Gone EQ.vst3"), "0." },                              // not installed
        { 4, true, describe ("LV2", "http://example.com/plugins/never-scanned"), "3.xyz" },          // not in the known list
    };

    juce::ValueTree slots ("INSERTS");
    for (const auto& k : kept)
    {
        juce::ValueTree slot ("SLOT");
        slot.setProperty ("i", k.index, nullptr);
        slot.setProperty ("bypass", k.bypass, nullptr);
        slot.setProperty ("desc", k.desc, nullptr);
        slot.setProperty ("state", k.state, nullptr);
        slots.appendChild (slot, nullptr);
    }
    juce::ValueTree broken ("SLOT"); // not a description: skipped, not kept
    broken.setProperty ("i", 3, nullptr);
    broken.setProperty ("desc", "not a plug-in description", nullptr);
    slots.appendChild (broken, nullptr);
    juce::ValueTree root ("BRAKKON_STATE");
    root.appendChild (slots, nullptr);

    BrakkonAudioProcessor proc;
    // The known plug-in list is complete before the restore, so the outcome does not depend on how
    // far a scan has got.
    live (proc).inserts.waitForKnownList();
    restore (proc, chunkOf (root));

    for (const auto& k : kept)
    {
        SCOPED_TRACE (k.index);
        // Each kept slot has no running instance, but keeps its record with a stated problem and
        // is not left marked as loading.
        EXPECT_EQ (live (proc).inserts.getInstance (k.index), nullptr);
        const auto slot = live (proc).inserts.getKeptSlot (k.index);
        ASSERT_TRUE (slot.has_value());
        EXPECT_TRUE (slot->problem.isNotEmpty()) << "the mix page can say why it is not running";
        EXPECT_FALSE (slot->loading);
    }
    // The slot whose description could not be parsed is dropped, not kept.
    EXPECT_FALSE (live (proc).inserts.getKeptSlot (3).has_value());
    EXPECT_EQ (live (proc).inserts.getKeptSlot (0)->problem, "No compatible plug-in format exists for this plug-in");

    // Written back exactly as they came, and again from an instance that
    // restored that save.
    const auto saved = saveState (proc);
    // The saved insert part, found by its type.
    const auto back = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("INSERTS");
    // Only the three kept slots are written back; the broken one is gone.
    ASSERT_EQ (back.getNumChildren(), 3);
    for (int n = 0; n < 3; ++n)
    {
        const auto slot = back.getChild (n);
        EXPECT_TRUE (slot.hasType ("SLOT"));
        // Each slot is written with exactly four properties, in the order i, bypass, desc, state.
        // The index stays an int and the bypass flag stays a bool.
        ASSERT_EQ (slot.getNumProperties(), 4);
        const char* names[] = { "i", "bypass", "desc", "state" };
        for (int a = 0; a < 4; ++a)
            EXPECT_EQ (slot.getPropertyName (a).toString(), juce::String (names[a]));
        EXPECT_TRUE (slot.getProperty ("i").isInt());
        EXPECT_TRUE (slot.getProperty ("bypass").isBool());
        // The nth saved slot matches the nth kept entry, so the slots' order is kept too.
        EXPECT_EQ ((int) slot.getProperty ("i"), kept[n].index);
        EXPECT_EQ ((bool) slot.getProperty ("bypass"), kept[n].bypass);
        EXPECT_EQ (slot.getProperty ("desc").toString(), kept[n].desc);
        EXPECT_EQ (slot.getProperty ("state").toString(), kept[n].state);
    }

    BrakkonAudioProcessor reopened;
    restore (reopened, saved);
    // An instance that restores the save writes the same bytes again, so unloadable slots survive
    // repeated rounds.
    EXPECT_EQ (saveState (reopened), saved);
}

TEST (StateChunkTest, TheEditorSoundIsLoadedAgainAndTheSavedRecordWinsOverTheLoadsGuesses)
{
    bk::test::TempFolder folder;
    const auto wav = folder.file ("Loop 90bpm.wav");
    // A one-second stereo file of 44100 frames. Its name carries 90bpm, which differs from the 133
    // the record stores.
    ASSERT_TRUE (bk::test::writeWav (wav, 44100.0, 2, 44100, [] (int, int frame) { return 0.25f * std::sin (0.01f * (float) frame); }));

    BrakkonAudioProcessor proc;
    live (proc).sampleEdit = perturbed (bk::SampleEditState());
    live (proc).sampleEdit.src = wav.getFullPathName();
    live (proc).sampleEdit.name = "My Flip";
    live (proc).sampleEdit.bpm = 133.0f;
    live (proc).sampleEdit.chops = { 100, 5000, 30000 };
    const auto chunk = saveState (proc);

    BrakkonAudioProcessor other;
    restore (other, chunk);
    // Restoring loads the file the record names into the editor. The editor then reports 44100
    // frames.
    ASSERT_NE (other.readEditorSound().get(), nullptr) << "the source file is loaded into the editor";
    EXPECT_EQ (other.readEditorSound()->getLength(), 44100);
    // The record is kept as saved. Its bpm stays 133 rather than any value taken from the loaded
    // file or its name.
    EXPECT_TRUE (live (other).sampleEdit.toTree().isEquivalentTo (live (proc).sampleEdit.toTree()));
    EXPECT_EQ (live (other).sampleEdit.bpm, 133.0f);
    EXPECT_EQ (live (other).sampleEdit.chops, live (proc).sampleEdit.chops);
    // A save after the reload gives the same bytes.
    EXPECT_EQ (saveState (other), chunk);

    // Markers at or past the end of the sound loaded (its file has changed
    // since the save) are not put on it.
    live (proc).sampleEdit.chops = { 100, 44091, 44092, 60000 };
    restore (other, saveState (proc));
    EXPECT_EQ (live (other).sampleEdit.chops, juce::Array<int> ({ 100, 44091 }));

    // Its file gone: the record is restored, the editor keeps the sound it has.
    const auto before = other.readEditorSound();
    live (proc).sampleEdit.name = "Renamed";
    const auto again = saveState (proc);
    ASSERT_TRUE (wav.deleteFile());
    restore (other, again);
    EXPECT_EQ (other.readEditorSound().get(), before.get());
    EXPECT_EQ (live (other).sampleEdit.name, juce::String ("Renamed"));
}

// ---------------------------------------------------------------------------
// Damaged and hostile chunks
// ---------------------------------------------------------------------------

// Bytes of the binary value-tree form, written by hand.
struct Bytes
{
    juce::MemoryOutputStream out;

    Bytes& text (const char* s)
    {
        // Writes the text followed by its closing zero byte, as the tree's binary writer stores
        // type and property names.
        out.writeString (s);
        return *this;
    }
    Bytes& count (int n)
    {
        // Writes a number in the compressed form that JUCE's writeCompressedInt uses.
        out.writeCompressedInt (n);
        return *this;
    }
    // Writes the given bytes unchanged, for forms that no well-formed writer produces.
    Bytes& raw (std::initializer_list<int> bytes)
    {
        for (auto b : bytes)
            out.writeByte ((char) b);
        return *this;
    }
    juce::MemoryBlock block() const { return out.getMemoryBlock(); }
};

// Builds a state nested levels deep that never finishes. In the tree form each level declares one
// child, so the innermost child declared is never written. In the array form each level opens
// another array in the previous one, and the data ends with the innermost still open.
juce::MemoryBlock deepNesting (int levels, bool arrays)
{
    Bytes b;
    b.text ("BRAKKON_STATE");
    if (arrays)
    {
        // One property whose value is an array inside an array inside ...
        b.count (1).text ("x");
        for (int i = 0; i < levels; ++i)
            b.count (2).raw ({ 7 }).count (1);
        return b.block();
    }
    // The root gets no properties and one child.
    b.count (0).count (1);
    for (int i = 0; i < levels; ++i)
        b.text (i == 0 ? "BRAKKON_IDEA" : "CRATE").count (0).count (1);
    return b.block();
}

// A restore decodes the pads' files side by side: every pad ends up with the
// very sound a one-by-one restore gives it, shared files included.
TEST (StateChunkTest, ParallelAndSerialRestoresLoadTheSameSounds)
{
    bk::test::TempFolder folder;
    BrakkonAudioProcessor source;
    // Writes 24 files that alternate between 44100 and 48000 Hz and between one and two channels.
    // File f is 3000 + 100 * f frames long, so no two files are the same.
    for (int f = 0; f < 24; ++f)
    {
        const auto wav = folder.file ("hit " + juce::String (f) + ".wav");
        ASSERT_TRUE (bk::test::writeWav (wav, f % 2 == 0 ? 44100.0 : 48000.0, 1 + f % 2, 3000 + 100 * f,
                                         [f] (int ch, int frame) { return 0.3f * std::sin (0.002f * (float) ((f + 1) * frame + ch)); }));
        // Pads share files across banks and layers.
        auto& pad = live (source).idea.crate.banks[(size_t) (f % 3)].pads[(size_t) (f % 16)];
        pad.layers[(size_t) (f % 4)].path = wav.getFullPathName();
        // Bank 3 gets each file again, at pad f % 16 and layer (f + 1) % 4. Files 16 to 23 land on
        // the same places as files 0 to 7.
        live (source).idea.crate.banks[3].pads[(size_t) (f % 16)].layers[(size_t) ((f + 1) % 4)].path = wav.getFullPathName();
    }
    const auto chunk = saveState (source);

    BrakkonAudioProcessor serial, parallel;
    // One decoding thread restores one pad at a time. Eight threads restore several at once.
    live (serial).engine.decodeThreads = 1;
    live (parallel).engine.decodeThreads = 8;
    restore (serial, chunk);
    restore (parallel, chunk);

    int loaded = 0;
    for (int b = 0; b < bk::Engine::numBanks; ++b)
        for (int p = 0; p < bk::Engine::numPads; ++p)
            for (int l = 0; l < bk::Engine::numLayers; ++l)
            {
                const auto* a = live (serial).engine.padSamples[b][p][l].get();
                const auto* c = live (parallel).engine.padSamples[b][p][l].get();
                // A slot must be filled in both instances or in neither.
                ASSERT_EQ (a == nullptr, c == nullptr) << b << " " << p << " " << l;
                if (a == nullptr)
                    continue;
                ++loaded;
                EXPECT_EQ (a->path, c->path);
                ASSERT_EQ (a->getLength(), c->getLength());
                // Compares both channels bit for bit over each sound's length.
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (std::memcmp (a->buffer.getReadPointer (ch), c->buffer.getReadPointer (ch),
                                            sizeof (float) * (size_t) a->getLength()), 0);
            }
    EXPECT_EQ (loaded, 24 + 16); // bank 3 reuses its slots for the last eight files
    // 40 slots hold only 24 distinct files, and each file is decoded once and shared.
    EXPECT_EQ (live (parallel).engine.cache.samples.size(), 24u) << "each file decoded once";
}

TEST (StateChunkTest, DamagedAndHostileChunksNeverCrashAndLeaveTheInstrumentUsable)
{
    BrakkonAudioProcessor source;
    // A full, valid state is the source for the cut and bit-flipped cases and the final check.
    fillEverything (source);
    const auto valid = saveState (source);

    struct Case
    {
        juce::String what;
        juce::MemoryBlock bytes;
    };
    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    cases.push_back ({ "one byte", juce::MemoryBlock ("B", 1) });
    cases.push_back ({ "the root's name without its end", juce::MemoryBlock ("BRAKKON_STATE", 13) });
    // The root's type has one letter more than the right one, so only an exact match of the type
    // turns it away.
    cases.push_back ({ "wrong root", chunkOf (juce::ValueTree ("BRAKKON_STATES")) });
    cases.push_back ({ "XML text", juce::MemoryBlock ("<BRAKKON_STATE/>", 16) });
    // The following cases hand-write counts and lengths far beyond the bytes that follow, counts
    // the reader must refuse, or value forms it does not know, as their names say.
    cases.push_back ({ "huge property count", Bytes().text ("BRAKKON_STATE").raw ({ 4, 0xff, 0xff, 0xff, 0x7f }).block() });
    cases.push_back ({ "huge child count", Bytes().text ("BRAKKON_STATE").count (0).raw ({ 4, 0xff, 0xff, 0xff, 0x7f }).block() });
    cases.push_back ({ "negative counts", Bytes().text ("BRAKKON_STATE").raw ({ 0x84, 0, 0, 0, 0x80 }).raw ({ 0x84, 1, 0, 0, 0 }).block() });
    cases.push_back ({ "count of more than four bytes", Bytes().text ("BRAKKON_STATE").raw ({ 9, 1, 2, 3 }).block() });
    cases.push_back ({ "huge binary value", Bytes().text ("BRAKKON_STATE").count (1).text ("x").raw ({ 4, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2 }).count (0).block() });
    cases.push_back ({ "huge string value", Bytes().text ("BRAKKON_STATE").count (1).text ("x").raw ({ 4, 0xff, 0xff, 0xff, 0x7f, 5, 'a', 0xf0 }).block() });
    cases.push_back ({ "huge array", Bytes().text ("BRAKKON_STATE").count (1).text ("x").count (2).raw ({ 7, 4, 0xff, 0xff, 0xff, 0x7f }).block() });
    cases.push_back ({ "unknown value marker", Bytes().text ("BRAKKON_STATE").count (1).text ("x").count (3).raw ({ 42, 1, 2 }).count (0).block() });
    // Nesting far deeper than any real state, in trees and in arrays.
    cases.push_back ({ "deep nesting of trees", deepNesting (200000, false) });
    cases.push_back ({ "deep nesting of arrays", deepNesting (200000, true) });
    cases.push_back ({ "broken UTF-8 at the very end", Bytes().text ("BRAKKON_STATE").count (1).raw ({ 'n', 0xe2 }).block() });
    // Broken UTF-8 in texts that the records then take apart.
    for (auto broken : { std::initializer_list<int> { '3', 0xf0 }, { 0xc3 }, { 'a', 0xe2, 0x82 }, { 0xed, 0xa0, 0x80, '1' }, { 0xff, 0xfe } })
    {
        Bytes b;
        // A root with no properties and one idea part with three text properties, each holding the
        // broken bytes.
        b.text ("BRAKKON_STATE").count (0).count (1).text ("BRAKKON_IDEA").count (3);
        for (const char* name : { "ctrlMap", "name", "ctrlMapName" })
        {
            // The written count covers the first byte, the broken bytes and the closing zero. For
            // the single broken byte 0xc3 that count is 3.
            b.text (name).count ((int) broken.size() + 2).raw ({ 5 }).raw (broken).raw ({ 0 });
        }
        // The idea part declares no children.
        b.count (0);
        cases.push_back ({ "broken UTF-8 in the idea's texts", b.block() });
    }

    {
        // An insert slot whose description nests elements without end.
        const auto nested = "<PLUGIN>" + juce::String::repeatedString ("<a>", 100000);
        juce::ValueTree slot ("SLOT");
        slot.setProperty ("i", 1, nullptr);
        slot.setProperty ("desc", nested, nullptr);
        juce::ValueTree slots ("INSERTS");
        slots.appendChild (slot, nullptr);
        juce::ValueTree root ("BRAKKON_STATE");
        root.appendChild (slots, nullptr);
        cases.push_back ({ "deep nesting in an insert's description", chunkOf (root) });
    }

    // Cut at many points, down to a few bytes.
    for (size_t keep = valid.getSize() - 1; keep > 0; keep = keep * 2 / 3)
        cases.push_back ({ "cut to " + juce::String ((int) keep) + " bytes", juce::MemoryBlock (valid.getData(), keep) });

    // Random bit flips, repeatably.
    juce::Random random (1234);
    for (int n = 0; n < 40; ++n)
    {
        juce::MemoryBlock flipped (valid);
        // Case n flips 1 + n % 8 bits, so the cases cycle through 1 to 8 flips.
        for (int f = 0; f < 1 + n % 8; ++f)
        {
            const auto at = (size_t) random.nextInt ((int) flipped.getSize());
            flipped[at] = (char) (flipped[at] ^ (1 << random.nextInt (8)));
        }
        cases.push_back ({ "bit flips " + juce::String (n), flipped });
    }
    // And plain noise, with and without the right root's name in front.
    for (int n = 0; n < 10; ++n)
    {
        // Noise of 1 to 4000 bytes.
        juce::MemoryBlock noise ((size_t) (1 + random.nextInt (4000)));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        if (n % 2 == 0)
            noise.copyFrom ("BRAKKON_STATE", 0, 14);
        cases.push_back ({ "noise " + juce::String (n), noise });
    }

    // One processor takes every case in turn, so each restore starts from whatever the case before
    // left behind.
    BrakkonAudioProcessor proc;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what.toStdString());
        restore (proc, c.bytes);
        // Whatever arrived, the shown bank stays a valid bank index.
        EXPECT_TRUE (juce::isPositiveAndBelow (proc.shownBank(), bk::Crate::numBanks));
        EXPECT_TRUE (playsCleanly (proc));
        juce::MemoryBlock after;
        proc.getStateInformation (after);
        // After any case a save still gives a readable tree with the right root.
        EXPECT_TRUE (juce::ValueTree::readFromData (after.getData(), after.getSize()).hasType ("BRAKKON_STATE"));
    }

    // Still takes a good state afterwards, whole.
    restore (proc, valid);
    // After all the damage, a whole valid state restores fully.
    expectSameRecords (source, proc);
}

TEST (StateChunkTest, UnusableChunksAndChunksCutShortChangeNothing)
{
    BrakkonAudioProcessor proc;
    fillEverything (proc);
    const auto before = saveState (proc);

    // An empty chunk, a single byte, a root of the wrong type, and a root with an empty type and
    // no properties or children. Each must leave the save's bytes as they were.
    for (const auto& bytes : { juce::MemoryBlock(),
                               juce::MemoryBlock ("B", 1),
                               chunkOf (juce::ValueTree ("BRAKKON_STATES")),
                               Bytes().text ("").count (0).count (0).block() })
    {
        restore (proc, bytes);
        EXPECT_EQ (saveState (proc), before);
    }

    // A chunk the host cut short holds only the front of a state: applying
    // it would put defaults in place of the rest (and the next save would
    // keep that). Nothing changes, and the processor says why.
    BrakkonAudioProcessor saved;
    live (saved).idea.name = "Before the cut";
    live (saved).idea.crate.banks[15].name = "Last bank";
    live (saved).synthPatch.name = "Synth before the cut";
    live (saved).subPatch.name = "Sub before the cut";
    live (saved).sampleEdit.name = "Edit";
    const auto chunk = saveState (saved);
    const auto* bytes = static_cast<const char*> (chunk.getData());
    // Returns the offset of the first place where the text's bytes appear in the chunk, or the
    // chunk's size when they are absent.
    auto offsetOf = [&] (const char* text)
    {
        const juce::String mark (text);
        return (size_t) (std::search (bytes, bytes + chunk.getSize(), mark.toRawUTF8(), mark.toRawUTF8() + mark.length()) - bytes);
    };
    // The inserts part is present, so every offset found below is inside the chunk.
    ASSERT_LT (offsetOf ("INSERTS"), chunk.getSize());

    // Each cut is placed by the part names it follows, so the cuts end in different parts. The
    // first, 14, is the root's 13-character type with its closing zero.
    const std::pair<const char*, size_t> cuts[] = {
        { "just after the root's type", 14 },
        { "inside the idea's first bank", offsetOf ("BANK") + 10 },
        { "at half", chunk.getSize() / 2 },
        { "inside the synth patch", offsetOf ("ZEDAZIROV") + 30 },
        { "inside the sample editor's part", offsetOf ("SAMPLEVORN") + 40 },
        { "just before the inserts", offsetOf ("INSERTS") },
        { "one byte short", chunk.getSize() - 1 },
    };
    for (const auto& [where, length] : cuts)
    {
        restore (proc, chunk, length);
        // A cut chunk leaves the saved bytes exactly as they were and sets a restore problem.
        EXPECT_EQ (saveState (proc), before) << where;
        EXPECT_TRUE (proc.getRestoreProblem().isNotEmpty()) << where;
    }

    // The whole chunk still restores, and clears the complaint.
    BrakkonAudioProcessor whole;
    // A new instance takes the whole chunk without any complaint.
    restore (whole, chunk);
    EXPECT_TRUE (whole.getRestoreProblem().isEmpty());
    EXPECT_EQ (live (whole).idea.name, juce::String ("Before the cut"));
    EXPECT_EQ (live (whole).idea.crate.banks[15].name, juce::String ("Last bank"));
    EXPECT_EQ (live (whole).synthPatch.name, juce::String ("Synth before the cut"));
    EXPECT_EQ (live (whole).sampleEdit.name, juce::String ("Edit"));
    // The instance that refused the cut chunks also takes the whole one, and its earlier complaint
    // is cleared.
    restore (proc, chunk);
    EXPECT_TRUE (proc.getRestoreProblem().isEmpty());
    EXPECT_EQ (live (proc).idea.name, juce::String ("Before the cut"));
    EXPECT_TRUE (playsCleanly (whole));
}

// A chunk of a few bytes cannot be this instrument's state (its smallest
// holds the root's type and two counts): nothing changes, and the processor
// says why instead of ignoring it without a word.
TEST (StateChunkTest, AChunkTooShortToBeOursChangesNothingAndSaysSo)
{
    BrakkonAudioProcessor proc;
    fillEverything (proc);
    const auto before = saveState (proc);
    // Two saves of the same state: one for comparison and one to cut.
    const auto whole = saveState (proc);

    // Lengths from 1 to 14 hold at most the root's type and its closing zero.
    for (size_t length = 1; length <= 14; ++length)
    {
        SCOPED_TRACE (length);
        restore (proc, whole, length);
        EXPECT_EQ (saveState (proc), before);
        // The problem must say the chunk is too short.
        EXPECT_TRUE (proc.getRestoreProblem().contains ("too short")) << proc.getRestoreProblem();

        // The first length bytes of a run of rising byte values, so these chunks have nothing of
        // this state in them.
        const juce::MemoryBlock foreign ("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e", length);
        restore (proc, foreign);
        EXPECT_EQ (saveState (proc), before);
        EXPECT_TRUE (proc.getRestoreProblem().isNotEmpty());
    }
    // A whole chunk clears the problem.
    restore (proc, whole);
    EXPECT_TRUE (proc.getRestoreProblem().isEmpty());
}

// Every restore that cannot take the whole chunk tells the user why, in one
// short line, and changes nothing or only what the line says it did; every
// chunk the instrument writes restores without a word.
TEST (StateChunkTest, ARestoreThatCannotTakeTheWholeChunkSaysWhatItDid)
{
    BrakkonAudioProcessor savedProc;
    fillEverything (savedProc);
    live (savedProc).idea.name = "Saved idea";
    live (savedProc).synthPatch.name = "Saved synth";
    live (savedProc).subPatch.name = "Saved sub";
    live (savedProc).sampleEdit.name = "Saved edit";
    const auto saved = saveState (savedProc);
    // A project's worth of state: hundreds of kilobytes, with the root's
    // header in front (its type, no properties, five children).
    ASSERT_GT (saved.getSize(), (size_t) 200000);
    ASSERT_EQ (std::memcmp (saved.getData(), "BRAKKON_STATE\0\x00\x01\x05", 17), 0);
    // The five parts alone, with the root's 17-byte header removed.
    const juce::MemoryBlock afterHeader (static_cast<const char*> (saved.getData()) + 17, saved.getSize() - 17);

    // A temporary fresh instance gives the default state to compare against.
    const auto freshState = saveState (*std::make_unique<BrakkonAudioProcessor>());

    BrakkonAudioProcessor beforeProc;
    live (beforeProc).idea.name = "Before idea";
    live (beforeProc).idea.crate.banks[2].pads[3].layers[1].path = "/before/snare.wav";
    live (beforeProc).synthPatch.name = "Before synth";
    live (beforeProc).subPatch.name = "Before sub";
    live (beforeProc).sampleEdit.name = "Before edit";
    const auto before = saveState (beforeProc);

    auto joined = [] (juce::MemoryBlock a, const juce::MemoryBlock& b)
    {
        a.append (b.getData(), b.getSize());
        return a;
    };
    juce::MemoryBlock noise (1000);
    juce::Random (52).fillBitsRandomly (noise.getData(), noise.getSize());
    // Copies every part of a chunk under a root of another type, so only the root's type differs.
    auto retyped = [] (const juce::MemoryBlock& chunk, const char* type)
    {
        auto tree = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
        juce::ValueTree other (type);
        for (const auto& child : tree)
            other.appendChild (child.createCopy(), nullptr);
        return chunkOf (other);
    };
    // A root whose only part is of a kind this instrument does not read.
    juce::ValueTree otherPartsOnly ("BRAKKON_STATE");
    otherPartsOnly.appendChild (juce::ValueTree ("SOMETHING_NEW"), nullptr);
    juce::MemoryBlock twoChildren (saved);
    // The last of the 17 header bytes checked above is changed, so the root declares 2 children
    // instead of 5.
    twoChildren[16] = 2; // the root says two children; three more parts follow it

    enum class Outcome
    {
        unchanged,    // the instance is as it was before
        whole,        // the whole saved state is in
        fresh,        // the fresh instrument's state is in
        ideaAndSynth  // the idea and the synth patch are in, the rest as it was
    };
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* says; // nullptr: nothing to say
        Outcome outcome;
    };
    const Case cases[] = {
        { "a state as the instrument writes it", saved, nullptr, Outcome::whole },
        { "a fresh instrument's state", freshState, nullptr, Outcome::fresh },
        { "cut to its first 1000 bytes", juce::MemoryBlock (saved.getData(), 1000), "incomplete", Outcome::unchanged },
        { "cut one byte short", juce::MemoryBlock (saved.getData(), saved.getSize() - 1), "incomplete", Outcome::unchanged },
        { "15 bytes of someone else's", juce::MemoryBlock ("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 15),
          "not this instrument's", Outcome::unchanged },
        { "another program's tree of the same size", retyped (saved, "SOMEONE_ELSES"), "not this instrument's", Outcome::unchanged },
        { "the state behind a header of its own", joined (juce::MemoryBlock ("VC2!\x00\x04\x00\x00", 8), saved),
          "not this instrument's", Outcome::unchanged },
        { "a root with no children while the whole state follows it",
          joined (Bytes().text ("BRAKKON_STATE").count (0).count (0).block(), afterHeader), "holds none", Outcome::unchanged },
        { "a root holding only parts of other kinds", chunkOf (otherPartsOnly), "holds none", Outcome::unchanged },
        { "a bare idea with nothing in it", chunkOf (juce::ValueTree ("BRAKKON_IDEA")), "holds none", Outcome::unchanged },
        { "a whole state with 1000 bytes after it", joined (saved, noise), "1000 bytes after its end", Outcome::whole },
        { "a root that says two children while three more follow", twoChildren, "could not be read", Outcome::ideaAndSynth },
    };

    BrakkonAudioProcessor proc;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from the same known state with no complaint, so its outcome can be
        // judged against that state.
        restore (proc, before);
        ASSERT_TRUE (proc.getRestoreProblem().isEmpty()) << proc.getRestoreProblem();
        ASSERT_EQ (saveState (proc), before);

        const auto count = proc.restoreCount();
        restore (proc, c.bytes);
        // The count goes up by exactly one on every restore, including those that change nothing.
        EXPECT_EQ (proc.restoreCount(), count + 1) << "a window learns of every restore";
        const auto problem = proc.getRestoreProblem();
        if (c.says == nullptr)
        {
            EXPECT_TRUE (problem.isEmpty()) << problem;
        }
        else
        {
            EXPECT_TRUE (problem.contains (c.says)) << problem;
            // The message must be shorter than 100 characters.
            EXPECT_LT (problem.length(), 100) << "one short line";
            // A message ends with "nothing was restored" when nothing changed, and with "the rest
            // was restored" when some of the chunk was taken.
            EXPECT_TRUE (problem.endsWith (c.outcome == Outcome::unchanged ? "nothing was restored" : "the rest was restored"))
                << problem;
        }

        switch (c.outcome)
        {
            case Outcome::unchanged:
                EXPECT_EQ (saveState (proc), before);
                break;
            case Outcome::fresh:
                EXPECT_EQ (saveState (proc), freshState);
                break;
            case Outcome::whole:
                EXPECT_EQ (saveState (proc), saved);
                break;
            // Only the two parts the root declared come from the saved state. The sub patch and
            // the editor keep the values they had before.
            case Outcome::ideaAndSynth:
                EXPECT_EQ (proc.readIdea().name, juce::String ("Saved idea"));
                EXPECT_TRUE (proc.readIdea().toTree().isEquivalentTo (savedProc.readIdea().toTree()));
                EXPECT_EQ (proc.readSynth().name, juce::String ("Saved synth"));
                EXPECT_EQ (proc.readSub().name, juce::String ("Before sub"));
                EXPECT_EQ (proc.readSampleEditor().name, juce::String ("Before edit"));
                break;
        }
    }
}

// A project whose sample paths are runs of hundreds of thousands of "/"
// restores in a moment, its paths read as the one separator they mean.
TEST (StateChunkTest, PathsOfLongSeparatorRunsRestoreInAMoment)
{
    // The same state twice: once with paths that open with a run of two
    // million separators, once with paths of the same length that open with
    // a plain name. Cleaning the runs must cost about what reading the plain
    // paths costs; work that grows with the square of a run would take hours.
    // The bound is relative, so a loaded machine slows both alike.
    const auto stateOf = [] (const juce::String& lead)
    {
        // Four pads of bank 0, one synth oscillator and the editor's source each get a path with
        // the given lead. No sub patch or inserts part is written.
        bk::IdeaState idea;
        for (int pad = 0; pad < 4; ++pad)
            idea.crate.banks[0].pads[(size_t) pad].layers[0].path = lead + "missing " + juce::String (pad) + ".wav";
        bk::SynthPatchState synth;
        synth.osc[0].path = lead + "osc.wav";
        bk::SampleEditState edit;
        edit.src = lead + "edit.wav";
        juce::ValueTree state ("BRAKKON_STATE");
        state.appendChild (idea.toTree(), nullptr);
        state.appendChild (synth.toTree(), nullptr);
        state.appendChild (edit.toTree(), nullptr);
        return chunkOf (state);
    };
    const int runLength = 2 * 1024 * 1024;
    // Both leads are 2097152 characters long: a run of "/" only, or one "/" followed by "x".
    const auto separators = stateOf (juce::String::repeatedString ("/", runLength));
    const auto plain = stateOf ("/" + juce::String::repeatedString ("x", runLength - 1));

    const auto secondsToRestore = [] (BrakkonAudioProcessor& proc, const juce::MemoryBlock& chunk)
    {
        const auto start = std::chrono::steady_clock::now();
        restore (proc, chunk);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };

    BrakkonAudioProcessor reference;
    // The plain state is restored into a separate instance, so it shares no state with the timed
    // run.
    const double plainSeconds = secondsToRestore (reference, plain);

    BrakkonAudioProcessor proc;
    const double seconds = secondsToRestore (proc, separators);
    // The run case may take at most ten times the plain case plus half a second.
    EXPECT_LT (seconds, 10.0 * plainSeconds + 0.5) << "plain paths took " << plainSeconds << " s";
    // The run of separators becomes one "/", so the pad's path is "/missing 3.wav".
    EXPECT_EQ (live (proc).idea.crate.banks[0].pads[3].layers[0].path, juce::String ("/missing 3.wav"));
    EXPECT_EQ (live (proc).synthPatch.osc[0].path, juce::String ("/osc.wav"));
    EXPECT_EQ (live (proc).sampleEdit.src, juce::String ("/edit.wav"));
}
} // namespace
