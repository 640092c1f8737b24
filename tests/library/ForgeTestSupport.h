/*
 * Helpers for the forge tests. They build stereo buffers from a per-frame function, read a render
 * back through JUCE's WAV reader along with its rate, depth, channels and format name, and measure
 * the result: peak, frames that sound, and whether every sample is finite. They also list every
 * file below a folder and tell whether the process runs as root.
 */
#pragma once

#include "LibraryTestSupport.h"

#include "engine/SampleCache.h"
#include "library/SoundForge.h"
#include "model/IdeaState.h"

#include <cmath>
#include <functional>
#include <unistd.h>

namespace bk::test
{
// A stereo buffer of `frames` frames whose samples are value(frame) on the
// left and -value(frame) on the right when `mirror` is set.
inline juce::AudioBuffer<float> makeSound (int frames, const std::function<float (int)>& value, bool mirror = false)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // value is called once per frame and shared by both channels, so a stateful function
        // advances once per frame.
        const float v = value (i);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, mirror ? -v : v);
    }
    return buffer;
}

// For example, steady(4410) is 0.1 s at 44.1 kHz of constant 0.5 on both channels.
inline juce::AudioBuffer<float> steady (int frames, float level = 0.5f)
{
    return makeSound (frames, [level] (int) { return level; });
}

inline juce::AudioBuffer<float> sineWave (int frames, double hz, double rate = 44100.0, float level = 0.5f)
{
    // A sine starting at zero phase; 6.283185307179586 is 2π.
    return makeSound (frames, [=] (int i) { return (float) (level * std::sin (6.283185307179586 * hz * i / rate)); });
}

struct WavContents
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    unsigned int bits = 0;
    unsigned int channels = 0;
    juce::String format;
};

// Reads a file back through JUCE's WAV reader only.
inline bool readWav (const juce::File& file, WavContents& out)
{
    juce::WavAudioFormat wav;
    // release hands the stream to the reader, which deletes it; the true argument makes
    // createReaderFor delete it when opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    out.sampleRate = reader->sampleRate;
    out.bits = reader->bitsPerSample;
    out.channels = reader->numChannels;
    out.format = reader->getFormatName();
    // The buffer takes the file's own channel count and length, so a mono file reads back as one
    // channel.
    out.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // The result of read is returned, so a short or failed read counts as failure even after the
    // fields above are filled.
    return reader->read (&out.audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

inline float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    // The largest absolute sample over all channels.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    return peak;
}

// Frames in which either channel is not zero.
inline int soundingFrames (const juce::AudioBuffer<float>& buffer)
{
    int count = 0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (0, i) != 0.0f || buffer.getSample (1, i) != 0.0f)
            ++count;
    return count;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

// Every file below `folder`, hidden ones included.
inline juce::Array<juce::File> filesBelow (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, "*");
}

inline bool runningAsRoot() { return ::geteuid() == 0; }
} // namespace bk::test
