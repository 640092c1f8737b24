#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace bk
{
// Writes a sample-editor sound as a 24-bit stereo WAV file at the given rate
// into folder (created when missing), named "SV_" + name + ".wav" with name
// kept to letters, digits, blanks, "_" and "-" ("Flip" when nothing is left)
// and trimmed of blanks. An existing file (or link) is never overwritten:
// the first free name with "(2)", "(3)"... just before ".wav" is taken
// instead. A mono
// sound is written on both channels.
//
// The file appears whole or not at all: it is written under a hidden name
// beside its place and renamed once every byte has reached the disk.
// Returns the file, or an empty juce::File when the sound is shorter than 16
// frames, the rate is not positive, or the file cannot be written completely
// (folder cannot be made, no permission, disk full...); then `why`, when
// given, says why in words for the status line (see bk::whyWriteFailed).
juce::File writeEditWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& folder,
                         const juce::String& name, juce::String* why = nullptr);

// Writes the sound as a 24-bit stereo WAV file where target leads (see
// bk::PathOutput), replacing a file already there only once the new one is
// whole: the sound goes into a hidden file beside the file (beside the end
// of target's links, for a link, which stays one), which is then renamed
// over it. A device or a pipe with a reader takes the whole file in place; a
// FIFO without a reader is refused. On any failure the old file (if any)
// stays as it was and no partial file is left. False when the sound is
// shorter than 16 frames, the rate is not positive, or the file cannot be
// written or renamed completely; then `why`, when given, says why.
bool writeEditWavReplacing (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                            juce::String* why = nullptr);

// The same as writeEditWavReplacing, in 32-bit float: the file reads back
// sample for sample as the sound was, levels above full scale included.
bool writeExactWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                    juce::String* why = nullptr);
} // namespace bk
