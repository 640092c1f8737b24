#pragma once

#include <juce_core/juce_core.h>

#include <dlfcn.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

namespace bk::test
{
// Writes a stereo MP3 of a sine through the system's libsndfile (loaded at
// run time, so no test program links it). The encoder picks the MPEG version
// from the rate: 32, 44.1 and 48 kHz give MPEG-1, 16, 22.05 and 24 kHz
// MPEG-2 (low sampling frequencies). False when libsndfile or its MP3
// encoder is missing.
inline bool writeMp3Sine (const juce::File& file, int rate, double seconds, double hz, float level)
{
    static void* const handle = dlopen ("libsndfile.so.1", RTLD_NOW);
    if (handle == nullptr)
        return false;
    using Open = SNDFILE* (*) (const char*, int, SF_INFO*);
    using Write = sf_count_t (*) (SNDFILE*, const float*, sf_count_t);
    using Close = int (*) (SNDFILE*);
    const auto open = reinterpret_cast<Open> (dlsym (handle, "sf_open"));
    const auto write = reinterpret_cast<Write> (dlsym (handle, "sf_writef_float"));
    const auto close = reinterpret_cast<Close> (dlsym (handle, "sf_close"));
    if (open == nullptr || write == nullptr || close == nullptr)
        return false;

    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    file.deleteFile();
    SNDFILE* out = open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        return false;
    const auto frames = (sf_count_t) std::lround (seconds * rate);
    std::vector<float> interleaved ((size_t) frames * 2);
    for (sf_count_t i = 0; i < frames; ++i)
        interleaved[(size_t) (2 * i)] = interleaved[(size_t) (2 * i + 1)]
            = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
    const bool written = write (out, interleaved.data(), frames) == frames;
    return close (out) == 0 && written;
}

// The MPEG version of a file's first frame: 1 for MPEG-1, 2 for MPEG-2, 0 when
// the file does not start with a frame.
inline int mpegVersionOf (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 4)
        return 0;
    const auto* b = static_cast<const unsigned char*> (data.getData());
    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return 0;
    switch ((b[1] >> 3) & 3)
    {
        case 3: return 1;
        case 2: return 2;
        default: return 0;
    }
}
} // namespace bk::test
