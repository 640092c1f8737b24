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
    juce::AudioFormatReader* get() const noexcept { return reader.get(); }
    juce::AudioFormatReader* operator->() const noexcept { return reader.get(); }

    // True when a read since the file was opened met fewer bytes of sample
    // data than it needed (the file shrank while it was read). Those frames
    // were filled with silence by the decoder and must not be used as audio.
    bool dataWentMissing() const noexcept;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    CheckedFileStream* pcmStream = nullptr; // owned by `reader`; set for uncompressed formats only
};
} // namespace bk
