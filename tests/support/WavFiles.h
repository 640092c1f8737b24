/*
 * Test helpers that build WAV files from a function giving each channel's sample at each frame.
 * The general writeWav streams those samples through a JUCE WAV writer in blocks. The buffer,
 * constant and sine variants only supply a different function to it. Each returns false when the
 * output stream, the writer or a block write cannot be made or fails.
 */
#pragma once

#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace bk::test
{
using SampleFunction = std::function<float (int channel, int frame)>;

// Writes a WAV file; 32 bits gives float samples that read back exactly.
inline bool writeWav (const juce::File& file, double rate, int channels, int frames,
                      const SampleFunction& value, int bits = 32)
{
    // The file is deleted first because createOutputStream opens an existing file positioned at
    // its end, so old bytes would remain ahead of the new ones.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    // Once the writer exists it owns the stream, so the unique_ptr gives it up here to avoid a
    // second delete.
    out.release();

    juce::AudioBuffer<float> block (channels, 4096);
    for (int done = 0; done < frames;)
    {
        // Frames go out in blocks of at most 4096; for example, 10000 frames are written as 4096,
        // 4096 and 1808.
        const int n = juce::jmin (4096, frames - done);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, value (c, done + i));
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
        done += n;
    }
    return true;
}

// Writes a buffer as a WAV file.
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    return writeWav (file, rate, audio.getNumChannels(), audio.getNumSamples(),
                     [&audio] (int channel, int frame) { return audio.getSample (channel, frame); }, bits);
}

// A constant signal, handy for level checks.
inline bool writeConstantWav (const juce::File& file, double rate, int frames, float level, int channels = 1)
{
    return writeWav (file, rate, channels, frames, [level] (int, int) { return level; });
}

// A sine, for pitch checks by zero crossings.
inline bool writeSineWav (const juce::File& file, double rate, int frames, double hz, float level = 0.5f)
{
    // Frame i has phase 2π·hz·i/rate; at a rate of 8000 and 1000 Hz, one cycle spans 8 frames.
    return writeWav (file, rate, 1, frames, [=] (int, int i)
                     { return level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate); });
}
} // namespace bk::test
