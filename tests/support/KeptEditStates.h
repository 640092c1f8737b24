#pragma once

#include "processor/BrakkonAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace bk::test
{
// A project whose sample editor holds an edit (the first `frames` frames of
// `source`, with `chops` when there are any) kept in its own file in Edits.
struct KeptEditState
{
    juce::MemoryBlock chunk; // the project's state, naming the kept file
    juce::File kept;         // the file the edit was kept in
};

inline KeptEditState saveKeptEditOf (const juce::File& source, const juce::String& name, int frames,
                                     const juce::Array<int>& chops = {})
{
    KeptEditState saved;
    BrakkonAudioProcessor proc;
    if (! proc.loadSampleIntoEditor (source.getFullPathName(), name))
        return saved;
    const auto s = proc.readSampleEditor();
    auto shorter = proc.readEditorSound()->buffer;
    shorter.setSize (shorter.getNumChannels(), frames, true);
    proc.setEditorAudio (std::move (shorter), proc.readEditorSound().sampleRate(), s.name, s.src, true);
    if (! chops.isEmpty())
        proc.editSampleEditor ([&] (bk::SampleEditState& e) { e.chops = chops; });
    proc.backgroundJobs().waitForAll();
    proc.getStateInformation (saved.chunk);
    saved.kept = juce::File (juce::ValueTree::readFromData (saved.chunk.getData(), saved.chunk.getSize())
                                 .getChildWithName ("SAMPLEVORN")["src"]
                                 .toString());
    return saved;
}
} // namespace bk::test
