#include "engine/EditWav.h"

#include "base/CheckedFileOutput.h"
#include "base/Paths.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <sys/stat.h>

namespace bk
{
namespace
{
constexpr int shortestSound = 16;
constexpr int bitsPerSample = 24;
constexpr int exactBits = 32; // floats, as the sound holds them
constexpr int chunkFrames = 4096;

juce::String baseNameFor (const juce::String& name)
{
    auto kept = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-");
    if (kept.isEmpty())
        kept = "Flip";
    return kept.trim();
}

juce::File freeTarget (const juce::File& folder, const juce::String& base)
{
    const juce::String stem = "SV_" + base;
    auto file = folder.getChildFile (stem + ".wav");
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (stem + "(" + juce::String (n) + ").wav");
    return file;
}

// Hands a writer the caller's stream without giving it away: the caller
// still checks and closes the stream after the writer has finished its
// header.
class BorrowedStream : public juce::OutputStream
{
public:
    explicit BorrowedStream (juce::OutputStream& s) : to (s) {}
    void flush() override { to.flush(); }
    bool setPosition (juce::int64 p) override { return to.setPosition (p); }
    juce::int64 getPosition() override { return to.getPosition(); }
    bool write (const void* data, size_t n) override { return to.write (data, n); }

private:
    juce::OutputStream& to;
};

// Writes every frame of audio as stereo WAV into out; true when the writer
// took every frame (whether they reached a disk is the stream's to say).
bool writeStereoWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bits, juce::OutputStream& out)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new BorrowedStream (out), sampleRate, juce::AudioChannelSet::stereo(), bits, {}, 0));
    if (writer == nullptr)
        return false;

    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    juce::AudioBuffer<float> chunk (2, juce::jmin (chunkFrames, frames));

    bool ok = true;
    for (int done = 0; ok && done < frames;)
    {
        const int n = juce::jmin (chunkFrames, frames - done);
        if (audio.hasBeenCleared())
        {
            chunk.clear();
        }
        else
        {
            chunk.copyFrom (0, 0, audio, 0, done, n);
            chunk.copyFrom (1, 0, audio, channels > 1 ? 1 : 0, done, n);
        }
        ok = writer->writeFromAudioSampleBuffer (chunk, 0, n);
        done += n;
    }
    writer.reset(); // completes the header
    return ok;
}

bool usable (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return audio.getNumSamples() >= shortestSound && audio.getNumChannels() >= 1 && sampleRate > 0.0
           && std::isfinite (sampleRate);
}

// Writes the sound into a new file; the error number of what failed, 0 when
// the whole file reached the disk.
int writeWavFile (const juce::AudioBuffer<float>& audio, double sampleRate, int bits, const juce::File& file)
{
    CheckedFileOutput out (file);
    if (! out.ok())
        return out.error();
    const bool written = writeStereoWav (audio, sampleRate, bits, out);
    const int error = out.finish();
    if (error != 0)
        return error;
    return written ? 0 : EIO;
}

// Makes the folder a file goes into (and the folders above it that are
// missing); the error number when it cannot be made.
int makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return 0;
    for (int attempt = 0;; ++attempt)
    {
        errno = 0;
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0 || errno == EEXIST)
            return folder.isDirectory() ? 0 : ENOTDIR;
        const int error = errno != 0 ? errno : EIO;
        const auto above = folder.getParentDirectory();
        if (error != ENOENT || attempt > 0 || above == folder || above.isDirectory())
            return error;
        if (const int up = makeFolder (above); up != 0)
            return up;
    }
}

// What a write met: the error number (0 when it went through) and the file
// or folder it concerns, for the words that say why.
struct Failure
{
    int error = 0;
    juce::File at;
};

// Writes the sound at target through a hidden file beside it, which then
// replaces target in one step.
Failure replaceWithWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bits, const juce::File& target)
{
    if (target == juce::File())
        return { ENOENT, target };
    if (target.isDirectory())
        return { EISDIR, target };
    if (isNeitherFileNorFolder (target))
        return { notARegularFile, target }; // a device or a pipe: nothing replaces it
    const auto folder = target.getParentDirectory();
    if (const int error = makeFolder (folder); error != 0)
        return { error, folder };

    // The hidden file is removed on every road out; the rename replaces the
    // old file in one step, so it is never gone before the new one is whole.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    if (const int error = writeWavFile (audio, sampleRate, bits, temp.getFile()); error != 0)
        return { error, target };
    errno = 0;
    if (::rename (temp.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return { errno != 0 ? errno : EIO, target };
    return {};
}

bool report (const Failure& failure, juce::String* why)
{
    if (failure.error != 0 && why != nullptr)
        *why = whyWriteFailed (failure.error, failure.at);
    return failure.error == 0;
}
} // namespace

juce::File writeEditWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& folder,
                         const juce::String& name, juce::String* why)
{
    if (! usable (audio, sampleRate))
        return {};

    if (const int error = makeFolder (folder); error != 0)
    {
        report ({ error, folder }, why);
        return {};
    }

    const auto target = freeTarget (folder, baseNameFor (name));

    // Removes the partly written file on every failure.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    if (const int error = writeWavFile (audio, sampleRate, bitsPerSample, temp.getFile()); error != 0)
    {
        report ({ error, target }, why);
        return {};
    }

    // Another writer may have taken the name meanwhile: never replace it.
    if (target.exists())
    {
        report ({ EEXIST, target }, why);
        return {};
    }
    errno = 0;
    if (::rename (temp.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        report ({ errno != 0 ? errno : EIO, target }, why);
        return {};
    }
    return target;
}

bool writeEditWavReplacing (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                            juce::String* why)
{
    if (! usable (audio, sampleRate))
        return false;
    return report (replaceWithWav (audio, sampleRate, bitsPerSample, target), why);
}

bool writeExactWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                    juce::String* why)
{
    if (! usable (audio, sampleRate))
        return false;
    return report (replaceWithWav (audio, sampleRate, exactBits, target), why);
}

} // namespace bk
