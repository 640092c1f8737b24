#include "engine/EditWav.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace bk
{
namespace
{
constexpr int shortestSound = 16;
constexpr int bitsPerSample = 24;
constexpr int streamBufferBytes = 32768;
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

// Writes every frame of audio as stereo into file; true only when the whole
// file reached the disk.
bool writeStereoWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, streamBufferBytes);
    if (stream->failedToOpen())
        return false;
    auto* rawStream = stream.get();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (rawStream, sampleRate, juce::AudioChannelSet::stereo(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now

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

    // Finish the header and push everything out while the stream can still
    // tell whether the writes went through.
    ok = ok && writer->flush();
    if (ok)
        rawStream->flush();
    ok = ok && rawStream->getStatus().wasOk();
    writer.reset();

    if (! ok)
        return false;

    // The closing header rewrite may still fail; the size tells.
    const juce::int64 dataBytes = (juce::int64) frames * 2 * (bitsPerSample / 8);
    return file.getSize() >= dataBytes + 44;
}
} // namespace

juce::File writeEditWav (const juce::AudioBuffer<float>& audio, double sampleRate,
                         const juce::File& folder, const juce::String& name)
{
    if (audio.getNumSamples() < shortestSound || audio.getNumChannels() < 1)
        return {};
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return {};

    if (! folder.isDirectory() && (folder.createDirectory().failed() || ! folder.isDirectory()))
        return {};

    const auto target = freeTarget (folder, baseNameFor (name));

    // Removes the partly written file on every failure.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    if (! writeStereoWav (audio, sampleRate, temp.getFile()))
        return {};

    // Another writer may have taken the name meanwhile: never replace it.
    if (target.exists() || ! temp.getFile().moveFileTo (target))
        return {};

    return target;
}

bool writeEditWavReplacing (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target)
{
    if (audio.getNumSamples() < shortestSound || audio.getNumChannels() < 1)
        return false;
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate) || target == juce::File() || target.isDirectory())
        return false;

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && (folder.createDirectory().failed() || ! folder.isDirectory()))
        return false;

    // The hidden file is removed on every road out; the rename replaces the
    // old file in one step, so it is never gone before the new one is whole.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    if (! writeStereoWav (audio, sampleRate, temp.getFile()))
        return false;
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace bk
