#pragma once

#include "library/Library.h"
#include "base/Paths.h"
#include "support/MessageLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <gtest/gtest.h>

namespace bk::test
{
inline juce::File configFile() { return appDataDir().getChildFile ("config.json"); }
inline juce::File indexFile() { return appDataDir().getChildFile ("Library").getChildFile ("index.xml"); }

// A library whose index has been read: the library reads it on its own
// thread, and most tests look at the records right away.
struct LoadedLibrary : Library
{
    LoadedLibrary() { EXPECT_TRUE (waitUntilLoaded()); }
};

// Every library test starts from an empty per-user folder.
inline void clearLibraryDocuments()
{
    configFile().deleteFile();
    // What a library kept beside the settings while another held them.
    for (const auto& kept : appDataDir().findChildFiles (juce::File::findFiles, false, ".config.unsaved-*"))
        kept.deleteFile();
    appDataDir().getChildFile ("Library").deleteRecursively();
    // The instrument's own sounds: every scan files them again.
    Library::customsFolder().deleteRecursively();
}

// A fresh scratch folder below the test process's private home.
inline juce::File scratchFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("scratch").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

enum class SoundFormat
{
    wav,
    aiff,
    flac,
    ogg
};

inline const char* extensionOf (SoundFormat format)
{
    switch (format)
    {
        case SoundFormat::wav: return ".wav";
        case SoundFormat::aiff: return ".aiff";
        case SoundFormat::flac: return ".flac";
        case SoundFormat::ogg: return ".ogg";
    }
    return ".wav";
}

// Writes `buffer` with JUCE's own writer for the format (24 bit where the
// format has a bit depth). Returns the file written.
inline juce::File writeSound (const juce::File& folder, const juce::String& baseName, SoundFormat format,
                              const juce::AudioBuffer<float>& buffer, double sampleRate = 44100.0)
{
    std::unique_ptr<juce::AudioFormat> writerFormat;
    int bits = 24;
    int quality = 0;
    switch (format)
    {
        case SoundFormat::wav: writerFormat = std::make_unique<juce::WavAudioFormat>(); break;
        case SoundFormat::aiff: writerFormat = std::make_unique<juce::AiffAudioFormat>(); break;
        case SoundFormat::flac: writerFormat = std::make_unique<juce::FlacAudioFormat>(); break;
        case SoundFormat::ogg:
            writerFormat = std::make_unique<juce::OggVorbisAudioFormat>();
            bits = 16;
            quality = writerFormat->getQualityOptions().size() - 1;
            break;
    }

    const auto file = folder.getChildFile (baseName + extensionOf (format));
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    EXPECT_TRUE (stream->openedOk()) << file.getFullPathName();

    std::unique_ptr<juce::AudioFormatWriter> writer (writerFormat->createWriterFor (
        stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, quality));
    EXPECT_NE (writer, nullptr) << file.getFullPathName();
    if (writer != nullptr)
    {
        stream.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return file;
}

using bk::test::pumpUntil;

inline SampleInfo record (const juce::String& path, const juce::String& cat)
{
    SampleInfo info;
    info.path = path;
    info.name = juce::File (path).getFileNameWithoutExtension();
    info.cat = cat;
    return info;
}

// Appends a record the way the scan does.
inline void append (Library& library, const SampleInfo& info)
{
    const juce::ScopedLock sl (library.lock);
    library.samples.push_back (info);
    library.byPath[info.path] = library.samples.size() - 1;
}
} // namespace bk::test
