// Feeds arbitrary bytes to the audio file opener as a sample file (under a
// WAV, an AIFF and a FLAC name in turn), then loads it as a pad's sample and
// analyses it as the library does: no crash, no hang, and never more memory
// than the file's own audio can fill.
//
//   build/fuzz/bk_fuzz_SampleHeaderFuzz -max_total_time=600 -rss_limit_mb=1024 CORPUS_DIR fuzz/seeds/SampleHeaderFuzz
#include "FuzzSupport.h"

#include "engine/SampleCache.h"
#include "library/Library.h"
#include "base/AudioFileReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
juce::File scratchFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("samples");
        f.createDirectory();
        return f;
    }();
    return folder;
}

void writeSound (const juce::File& file, juce::AudioFormat& format, int channels, int bits, double rate, int frames)
{
    file.deleteFile();
    auto out = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return;
    out.release();
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i * (float) (ch + 1)));
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    bkfuzz::usePrivateHome();
    bkfuzz::writeSeedsIfAsked (argc, argv, [] (const juce::File& folder)
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        writeSound (folder.getChildFile ("mono16.wav"), wav, 1, 16, 44100.0, 200);
        writeSound (folder.getChildFile ("stereo24.wav"), wav, 2, 24, 48000.0, 150);
        writeSound (folder.getChildFile ("float32.wav"), wav, 2, 32, 96000.0, 100);
        writeSound (folder.getChildFile ("stereo16.aiff"), aiff, 2, 16, 44100.0, 150);
        writeSound (folder.getChildFile ("mono16.flac"), flac, 1, 16, 44100.0, 300);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static juce::AudioFormatManager formats;
    static bool registered = false;
    if (! registered)
    {
        formats.registerBasicFormats();
        registered = true;
    }

    for (const char* name : { "sound.wav", "sound.aiff", "sound.flac" })
    {
        const auto file = scratchFolder().getChildFile (name);
        file.replaceWithData (data, size);

        {
            auto reader = bk::AudioFileReader::open (formats, file);
            if (reader.isOpen() && reader->lengthInSamples > 0)
            {
                juce::AudioBuffer<float> block (2, 64);
                reader->read (&block, 0, 64, 0, true, true);
            }
        }

        bk::SampleCache cache;
        (void) cache.get (file.getFullPathName());
        (void) bk::Library::analyzeFile (file, formats);
        file.deleteFile();
    }
    return 0;
}
