#include "engine/EditWav.h"

#include "base/PathOutput.h"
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

// A name is taken by anything there, a link that leads nowhere included.
bool taken (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

juce::File freeTarget (const juce::File& folder, const juce::String& base)
{
    const juce::String stem = "SV_" + base;
    auto file = folder.getChildFile (stem + ".wav");
    for (int n = 2; taken (file); ++n)
        file = folder.getChildFile (stem + "(" + juce::String (n) + ").wav");
    return file;
}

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

// Writes the sound through `out` and puts it in place; the error number of
// what failed, 0 when the whole file went where its path leads.
int writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bits, PathOutput& out)
{
    if (! out.ok())
        return out.error();
    if (! writeStereoWav (audio, sampleRate, bits, out))
    {
        out.abandon (EIO);
        return out.error();
    }
    return out.commit();
}

bool report (const PathOutput& out, juce::String* why)
{
    if (! out.ok() && why != nullptr)
        *why = out.whyFailed();
    return out.ok();
}

// Writes the sound where `target` leads (see bk::PathOutput): a file through
// a hidden file beside it, which then replaces it in one step; a device or a
// pipe in place, or refused.
bool replaceWithWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bits, const juce::File& target,
                     juce::String* why)
{
    PathOutput::Options options;
    options.makeFolders = true;
    PathOutput out (target, options);
    writeWav (audio, sampleRate, bits, out);
    return report (out, why);
}
} // namespace

juce::File writeEditWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& folder,
                         const juce::String& name, juce::String* why)
{
    if (! usable (audio, sampleRate))
        return {};

    // Another writer may take the name meanwhile: it is never replaced.
    PathOutput::Options options;
    options.makeFolders = true;
    options.newNameOnly = true;
    PathOutput out (freeTarget (folder, baseNameFor (name)), options);
    writeWav (audio, sampleRate, bitsPerSample, out);
    if (! report (out, why))
        return {};
    return out.target();
}

bool writeEditWavReplacing (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                            juce::String* why)
{
    if (! usable (audio, sampleRate))
        return false;
    return replaceWithWav (audio, sampleRate, bitsPerSample, target, why);
}

bool writeExactWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                    juce::String* why)
{
    if (! usable (audio, sampleRate))
        return false;
    return replaceWithWav (audio, sampleRate, exactBits, target, why);
}

} // namespace bk
