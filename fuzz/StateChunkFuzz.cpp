// Feeds arbitrary bytes to the instrument as a saved host state, then plays a
// few notes and pad hits through it: nothing may crash, hang or read out of
// bounds, whatever the bytes are.
//
//   build/fuzz/bk_fuzz_StateChunkFuzz -max_total_time=600 CORPUS_DIR fuzz/seeds/StateChunkFuzz
//
// With --write-seeds=DIR it writes a few valid states into DIR and ends.
#include "FuzzSupport.h"

#include "processor/BrakkonAudioProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <memory>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace
{
constexpr int blockSize = 256;

BrakkonAudioProcessor& processor()
{
    // One instance for the whole run, as a host keeps one and restores
    // project after project into it.
    static std::unique_ptr<BrakkonAudioProcessor> instance = []
    {
        juce::MessageManager::getInstance(); // this thread is the message thread
        auto p = std::make_unique<BrakkonAudioProcessor>();
        p->prepareToPlay (44100.0, blockSize);
        return p;
    }();
    return *instance;
}

void writeSeed (const juce::File& folder, const char* name, const juce::MemoryBlock& chunk)
{
    folder.getChildFile (name).replaceWithData (chunk.getData(), chunk.getSize());
}

juce::MemoryBlock chunkOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    out.flush();
    return block;
}

// Valid states to start from: a fresh instrument, one with a little of
// everything set, the same with an edited editor sound carried in the state,
// a bare idea, and a state holding only insert slots.
void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();
    auto& proc = processor();

    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);
    writeSeed (folder, "fresh", chunk);

    // The edits of a page; the saved state holds them at once.
    proc.editIdea ([] (bk::IdeaState& idea)
    {
        idea.name = "Seed";
        idea.midiMode = 1;
        auto& pad = idea.crate.banks[3].pads[5];
        pad.layers[0].path = "/nowhere/kick.wav";
        pad.layers[2].path = "/nowhere/snare.wav";
    });
    proc.showBank (3);
    proc.editSynth ([] (bk::SynthPatchState& patch) { patch.name = "Seed"; });
    proc.editSub ([] (bk::SubPatchState& patch) { patch.name = "Seed"; });
    proc.editSampleEditor ([] (bk::SampleEditState& edit)
    {
        edit.name = "Seed";
        edit.chops = { 100, 2000, 30000 };
    });
    proc.getStateInformation (chunk);
    auto root = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());

    juce::PluginDescription gone;
    gone.name = "Gone";
    gone.pluginFormatName = "VST3";
    gone.fileOrIdentifier = "/nowhere/Gone.vst3";
    gone.numInputChannels = 2;
    gone.numOutputChannels = 2;
    juce::ValueTree slot ("SLOT");
    slot.setProperty ("i", 1, nullptr);
    slot.setProperty ("bypass", true, nullptr);
    slot.setProperty ("desc", gone.createXml()->toString(), nullptr);
    slot.setProperty ("state", "4.abcde", nullptr);
    root.getChildWithName ("INSERTS").appendChild (slot, nullptr);
    writeSeed (folder, "edited", chunkOf (root));

    writeSeed (folder, "bare-idea", chunkOf (proc.readIdea().toTree()));

    // An edited editor sound whose own file was not written yet: the state
    // carries the sound itself (two 32-bit floats a frame).
    auto editedSound = root.createCopy();
    auto editor = editedSound.getChildWithName ("SAMPLEVORN");
    editor.setProperty ("src", "/nowhere/Edits/Seed 0123456789abcdef.wav", nullptr);
    editor.setProperty ("editOf", "/nowhere/loop.wav", nullptr);
    juce::MemoryBlock frames (64 * 2 * sizeof (float), true);
    for (int i = 0; i < 128; ++i)
        static_cast<float*> (frames.getData())[i] = 0.001f * (float) i;
    editor.setProperty ("audio", frames, nullptr);
    editor.setProperty ("audioRate", 44100.0, nullptr);
    writeSeed (folder, "edited-sound", chunkOf (editedSound));

    juce::ValueTree insertsOnly ("BRAKKON_STATE");
    insertsOnly.appendChild (root.getChildWithName ("INSERTS").createCopy(), nullptr);
    writeSeed (folder, "inserts-only", chunkOf (insertsOnly));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    // The instrument writes its factory patches and reads its lists in the
    // user's data folder: give it a private home so the real one is never
    // touched, removed when the run ends.
    bkfuzz::usePrivateHome();

    if (argc != nullptr && argv != nullptr)
        for (int i = 1; i < *argc; ++i)
            if (const juce::String arg ((*argv)[i]); arg.startsWith ("--write-seeds="))
            {
                writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile (arg.fromFirstOccurrenceOf ("=", false, false)));
                std::exit (0);
            }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& proc = processor();
    proc.setStateInformation (data, (int) size);

    // Play what was restored: a note on each of the first channels (pads,
    // synth, 808 and sample editor, whatever the MIDI mode) and a pad hit.
    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int channel = 1; channel <= 4; ++channel)
        midi.addEvent (juce::MidiMessage::noteOn (channel, 36 + channel * 7, (juce::uint8) 100), 0);
    BrakkonAudioProcessor::PadEvent hit;
    hit.bank = proc.shownBank();
    hit.pad = 0;
    hit.velocity = 1.0f;
    hit.noteOn = true;
    proc.pushPadEvent (hit);

    for (int block = 0; block < 3; ++block)
    {
        buffer.clear();
        const juce::ScopedLock renderLock (proc.getCallbackLock());
        proc.processBlock (buffer, midi);
        midi.clear();
    }

    // Silence before the next input, so every run starts from rest.
    for (int channel = 1; channel <= 16; ++channel)
        midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
    buffer.clear();
    {
        const juce::ScopedLock renderLock (proc.getCallbackLock());
        proc.processBlock (buffer, midi);
    }
    return 0;
}
