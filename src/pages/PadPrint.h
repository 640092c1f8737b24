#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class BrakkonAudioProcessor;

namespace bk
{
class Library;

// The end of a page's print to a pad (the synth's resample, the 808's
// print): a rendered sound is trimmed, normalised, written into "Customs",
// filed in the library as a custom sound and later put on a pad.
namespace padprint
{
inline constexpr int shortestFrames = 4410;          // 0.1 s at 44100 Hz
inline constexpr float silentBelow = 0.0005f;
inline constexpr float normaliseAbove = 0.0001f;
inline constexpr float normalisedPeak = 0.8912509f;  // -1 dBFS
inline constexpr int maxNameCharacters = 100;

// Shortens the sound while its last frame is below silentBelow on every
// channel, never below shortestFrames; then scales a peak above
// normaliseAbove to normalisedPeak.
void trimAndNormalise (juce::AudioBuffer<float>& audio);

// The patch name with only letters A-Z, a-z, digits, "_" and "-" kept (at
// most maxNameCharacters of them).
juce::String safeName (const juce::String& patchName);

// Writes the sound as a 44100 Hz, 24-bit stereo WAV file named
// prefix + safeName + ".wav" in appDataDir/"Customs", or the first free
// "(2)", "(3)"... before ".wav"; never over a file that exists. The file
// appears whole or not at all. Empty File on failure.
juce::File writeToCustoms (const juce::AudioBuffer<float>& audio, const juce::String& prefix, const juce::String& patchName);

// Analyses the written file and files it as a custom sound whose request is
// requestPrefix + patchName and whose tags include tag. Any thread but audio.
void fileInLibrary (const juce::File& file, bk::Library& library, juce::AudioFormatManager& formats,
                    const juce::String& request, const juce::String& tag);

// The pad a print lands on, looked at when it lands (message thread): the
// chosen pad while it is still empty, else the next empty pad after it in
// the bank, wrapping round; -1 when the bank is full.
int landingPad (const BrakkonAudioProcessor& processor, int bank, int chosenPad);

// Puts a print that has landed on layer 0 of its landing pad (message
// thread). Returns the pad, or -1 when the bank had no empty pad left.
int land (BrakkonAudioProcessor& processor, int bank, int chosenPad, const juce::File& file);
} // namespace padprint
} // namespace bk
