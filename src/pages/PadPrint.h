#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class BrakkonAudioProcessor;

namespace bk
{
class Library;
struct Bank;

// The end of a page's print to a pad (the synth's resample, the 808's
// print): a rendered sound is trimmed, normalised, written into "Customs",
// filed in the library as a custom sound and put on an empty pad.
namespace padprint
{
inline constexpr double sampleRate = 44100.0;
inline constexpr int shortestFrames = 4410;  // 0.1 s: the trim stops here
inline constexpr float silentBelow = 0.0005f; // a tail sample below this on every inspected channel is cut
inline constexpr int maxNameCharacters = 100; // of the patch-name part of the file name

// The length the tail trim keeps: the buffer's length, shortened while more
// than shortestFrames samples remain and the last kept sample is below
// silentBelow on every inspected channel (channels 0 .. inspectedChannels-1).
int trimmedLength (const juce::AudioBuffer<float>& audio, int inspectedChannels);

// Cuts the silent tail (judged on the first inspectedChannels channels, all
// of them by default), then normalises to -1 dBFS a sound whose peak is
// above 0.0001.
void trimAndNormalise (juce::AudioBuffer<float>& audio, int inspectedChannels = -1);

// The patch name with only letters A-Z, a-z, digits, "_" and "-" kept (at
// most maxNameCharacters of them).
juce::String safeName (const juce::String& patchName);

// Writes the sound as a 44100 Hz, 24-bit stereo WAV file named
// prefix + safeName + ".wav" in appDataDir/"Customs", or the first free
// "(2)", "(3)"... before ".wav"; never over a file that exists. The file
// appears whole or not at all. Empty File on failure.
juce::File writeToCustoms (const juce::AudioBuffer<float>& audio, const juce::String& prefix, const juce::String& patchName);

// Analyses the written file and files it as a custom sound with the given
// request and tag. Any thread but audio.
void fileInLibrary (const juce::File& file, bk::Library& library, juce::AudioFormatManager& formats,
                    const juce::String& request, const juce::String& tag);

// The first pad of the bank whose four layers are all empty, searched from
// pad `from` up and then from pad 0; -1 when every pad holds a sound.
int firstEmptyPad (const Bank& bank, int from = 0);

// The pad a print lands on, looked at when it lands: the chosen pad while it
// is still empty, else the next empty pad after it in the bank, wrapping
// round; -1 when the bank is full or out of range.
int landingPad (const BrakkonAudioProcessor& processor, int bank, int chosenPad);

// Puts a print that has landed on layer 0 of its landing pad. Landings of all
// prints are made one at a time, so two cannot take the same pad. Returns
// the pad, or -1 when the bank had no empty pad left.
int land (BrakkonAudioProcessor& processor, int bank, int chosenPad, const juce::File& file);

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

// Everything after the render, on a worker: trim, normalise, write, file in
// the library (request prefix + the full patch name, the style's tag), then
// land on the pad chosen at the click or the next empty one. With none empty
// the file and its library entry stay and no pad changes.
Result finish (BrakkonAudioProcessor& processor, int bank, int pad, juce::AudioBuffer<float> audio,
               const juce::String& patchName, const Style& style);
} // namespace padprint
} // namespace bk
