#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace bk
{
class CheckedFileStream;

// An audio file opened for decoding. Everything that decodes a sound file
// from disk (the sample cache, the library's analysis) opens it here, so they
// agree on which files are readable and how long they are.
//
// - Only regular files are opened: a pipe or a device under an audio name can
//   neither block the decoder nor feed it endless data.
// - The format the file's extension names is tried first; when it cannot read
//   the file, the other registered formats are tried (a sound saved with the
//   wrong extension still opens).
// - For uncompressed data the length the header claims is checked against the
//   bytes the file really holds: a file cut short reports its true, shorter
//   length, and one that holds no whole frame does not open.
// - A compressed file's length is only known by decoding it. Read through
//   read() below, a decoder that runs out of data before the length its header
//   claims is caught, and audioEnd() then bounds the audio near where the data
//   ended; the decoders would otherwise pad every frame up to the claimed
//   length with silence.
class DecoderInput;

class AudioFileReader
{
public:
    AudioFileReader();
    AudioFileReader (AudioFileReader&&) noexcept;
    AudioFileReader& operator= (AudioFileReader&&) noexcept;
    ~AudioFileReader();

    // Opens the file with the given formats; check the result with isOpen().
    static AudioFileReader open (juce::AudioFormatManager& formats, const juce::File& file);

    bool isOpen() const noexcept { return reader != nullptr; }
    // True for data a decoder expands (anything but plain PCM).
    bool isCompressed() const noexcept { return decoderInput != nullptr; }
    juce::AudioFormatReader* get() const noexcept { return reader.get(); }
    juce::AudioFormatReader* operator->() const noexcept { return reader.get(); }

    // True when a read since the file was opened met fewer bytes of sample
    // data than it needed (the file shrank while it was read). Those frames
    // were filled with silence by the decoder and must not be used as audio.
    bool dataWentMissing() const noexcept;

    // Reads frames [start, start + numFrames) as floats into `numDestChannels`
    // channels. False when the reader fails, an uncompressed file could not
    // fill the read, or a decoder stalled. Frames at or past audioEnd() are
    // not the file's audio.
    bool read (float* const* dest, int numDestChannels, juce::int64 start, int numFrames);

    // True once a FLAC file's decoder was caught handing back silence in
    // place of audio with data still ahead of it: it had to move its place
    // in the file to go on from where the last read ended, or it gave more
    // silent frames than maxSilentFramesWithoutInput without reading any
    // data. Every read fails from then on: the file is damaged.
    bool decoderStalled() const noexcept { return stalled; }

    // Far more frames than any decoder gets from the data it holds in its
    // own buffers (FLAC's few kilobytes hold about a minute of digital
    // silence at most).
    static constexpr juce::int64 maxSilentFramesWithoutInput = 1 << 22;

    // Where the file's audio ends: the header's length, unless a compressed
    // file's data ran out in a read before it. Then no real frame lies past
    // the end of that read plus the decoder's look-ahead (one decoded block),
    // and this is that bound.
    juce::int64 audioEnd() const noexcept;

    // True when the data of a compressed file ran out before the length its
    // header claims; frames from ranDryFrom() on may be the decoder's padding.
    bool headerOverstated() const noexcept { return audioEnd() < (reader != nullptr ? reader->lengthInSamples : 0); }
    juce::int64 ranDryFrom() const noexcept { return dryReadStart; }

    // True when the file holds less audio than its header claims: for
    // uncompressed data as soon as it is open, for compressed data once a
    // read has met the end of the data.
    bool cutShort() const noexcept
    {
        return (reader != nullptr && reader->lengthInSamples < claimedLength) || headerOverstated();
    }

    // The largest number of frames a decoder produces ahead of what was read.
    static constexpr juce::int64 decoderLookAhead = 65536;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    CheckedFileStream* pcmStream = nullptr; // owned by `reader`; set for uncompressed formats only
    DecoderInput* decoderInput = nullptr;   // owned by `reader`; set for compressed formats only
    juce::int64 claimedLength = 0;          // what the header says, before the data is checked
    juce::int64 dryReadStart = -1, dryReadEnd = -1;
    juce::int64 nextFrame = 0, silentWithoutInput = 0;
    bool stalled = false, watchForStall = false;

    static bool allSilent (const float* const* dest, int numDestChannels, int numFrames);
};

// Why a sound file did not decode, found by looking at the file itself once
// a decode of it has failed. Every place that loads a sound (a drop on the
// pad grid, PAD EDIT, the sample editor, a synth oscillator) asks this one
// function and says the cause it gives.
enum class SoundReadProblem
{
    missing,          // nothing is at that path (or the path is not a full one)
    folder,           // a folder, not a file
    notAFile,         // a device, a pipe or a socket
    permissionDenied, // the system does not let this user read it
    cannotOpen,       // the system refused to open it for another reason
    empty,            // the file holds no bytes
    mpeg2,            // an MPEG-2 MP3, which the decoder does not play
    damaged,          // it starts as a kind of audio file but its audio does not decode
    notAudio,         // it holds something else than audio
};

struct SoundReadFailure
{
    SoundReadProblem problem = SoundReadProblem::notAudio;
    juce::String systemError; // the system's words, for cannotOpen
};

// Looks at the file (its kind, whether it opens, its first bytes). Not for
// the audio thread.
SoundReadFailure whyUnreadable (const juce::File& file);

// The cause in words: "the file is empty", "permission denied - ...".
juce::String describeSoundReadProblem (const SoundReadFailure& failure);

// The line the status line shows for a sound file that did not decode:
// "Couldn't read " + its file name + ": " + the cause. Not for the audio
// thread.
juce::String unreadableSoundMessage (const juce::File& file);
} // namespace bk
