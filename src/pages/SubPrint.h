#pragma once

#include "model/SubPatchState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

class BrakkonAudioProcessor;

namespace bk
{
struct Bank;

// Printing a patch onto a pad: an offline render at 44100 Hz, its silent
// tail trimmed, normalised to -1 dBFS, written as a new WAV file into the
// "Customs" folder, filed in the library as a custom sound and put on layer
// 0 of an empty pad.
namespace padprint
{
constexpr double sampleRate = 44100.0;
constexpr float silentBelow = 0.0005f; // a tail sample below this on every inspected channel is cut
constexpr int shortestLength = 4410;   // 0.1 s: the trim stops here
constexpr int longestNameBytes = 200;  // of the patch-name part of the file name

// The values in which the prints of the pages differ.
struct Style
{
    int trimChannels = 2;       // the trim inspects channels 0 .. trimChannels - 1
    juce::String filePrefix;    // "808_"
    juce::String requestPrefix; // "SUBVORN ": the library request is this + the patch name
    juce::String tag;           // "subvorn"
};

// What a print left behind.
struct Result
{
    juce::File file; // the written sound; an empty File when nothing could be written
    int pad = -1;    // the pad that got it; -1 when no pad of the bank was empty any more
};

// The first pad of the bank whose four layers are all empty, searched from
// pad `from` up and then from pad 0; -1 when every pad holds a sound.
int firstEmptyPad (const Bank& bank, int from = 0);

// The length the tail trim keeps: the buffer's length, shortened while more
// than shortestLength samples remain and the last kept sample is below
// silentBelow on every inspected channel.
int trimmedLength (const juce::AudioBuffer<float>& audio, int inspectedChannels);

// The patch name with only A-Z, a-z, 0-9, "_" and "-" kept (at most
// longestNameBytes of them).
juce::String safeName (const juce::String& patchName);

// Writes the sound as a 44100 Hz stereo 24-bit WAV file named stem + ".wav"
// in the folder, or stem + "(2).wav", "(3)" ... when that name is taken. A
// file that exists is never replaced, and a failed write leaves no file.
// Returns the file, or an empty File on failure.
juce::File writeNumbered (const juce::AudioBuffer<float>& audio, const juce::File& folder, const juce::String& stem);

// Everything after the render, on the worker: trim, normalise, write, file
// in the library (request prefix + the snapshot's full patch name, the
// style's tag), then land on the pad. The pad chosen at the click is looked
// at again now: it is used while still empty, else the next empty pad of the
// same bank; with none empty the file and its library entry stay and no pad
// changes. Landings of all prints are made one at a time.
Result finish (BrakkonAudioProcessor& processor, int bank, int pad, juce::AudioBuffer<float> audio,
               const juce::String& patchName, const Style& style);
} // namespace padprint

// The 808's print: one note 36 at full velocity through a fresh 808 voice
// of its own, released before block 103 of 447 blocks of 512 samples.
struct SubPrint
{
    static constexpr int blockSize = 512;
    static constexpr int numBlocks = 447;
    static constexpr int length = blockSize * numBlocks; // 228864 samples
    static constexpr int note = 36;
    static constexpr int releaseBlock = 103;

    // The raw render of the patch (before trim and normalisation). The
    // click's noise is random unless a seed is given.
    static juce::AudioBuffer<float> render (const SubPatchState& patch, std::optional<juce::int64> seed = {});

    static padprint::Style style();
};

// Starts the 808 print of a snapshot of the patch as one of the processor's
// background jobs. done gets the result on the message thread; it must itself
// check that whoever asked still exists.
void launchSubPrint (BrakkonAudioProcessor& processor, int bank, int pad, const SubPatchState& snapshot,
                     std::function<void (const padprint::Result&)> done);
} // namespace bk
