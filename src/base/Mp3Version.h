#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// The MPEG version of an MP3 file's first audio frame (after an ID3v2 tag):
// 1 for MPEG-1 (32, 44.1 and 48 kHz), 2 for MPEG-2 and MPEG-2.5 (8 to
// 24 kHz), 0 when the file does not start with an MPEG audio frame.
int mp3VersionOf (const juce::File& file);

// Why a sound file cannot be played, when the reason is known in advance:
// the decoder reads MPEG-1 MP3s only. Empty for every other file.
juce::String unsupportedSoundReason (const juce::File& file);

// That reason for `count` MPEG-2 MP3s, with what to do about them ("convert
// it" for one, "convert them" for more).
juce::String mpeg2Reason (int count);
} // namespace bk
