#include "processor/BrakkonAudioProcessor.h"

#include "engine/SampleCache.h"
#include "library/Library.h"
#include "model/Paths.h"

#include <gtest/gtest.h>

namespace
{
juce::String repeated (const juce::String& piece, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << piece;
    return out.toString();
}

juce::String deepXml (const juce::String& tag, int levels)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + repeated ("<" + tag + ">", levels) + repeated ("</" + tag + ">", levels);
}

juce::File configFile() { return bk::appDataDir().getChildFile ("config.json"); }
juce::File indexFile() { return bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml"); }
juce::File pluginListFile() { return bk::appDataDir().getChildFile ("PluginList.xml"); }
juce::File patchesFolder() { return bk::appDataDir().getChildFile ("Patches"); }

void removeSettings()
{
    configFile().deleteFile();
    indexFile().deleteFile();
    pluginListFile().deleteFile();
    patchesFolder().deleteRecursively();
}
} // namespace

// The settings files are read when a host creates the instrument: one bad
// file must not take the host down each time it loads the plug-in. The
// instrument starts as if the file were missing, names it, and leaves it as
// it was.
TEST (HostileFiles, TheInstrumentStartsOverDeeplyNestedSettingsAndNamesThem)
{
    removeSettings();
    ASSERT_TRUE (indexFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (patchesFolder().createDirectory());

    const std::pair<juce::File, juce::String> hostile[] = {
        { configFile(), repeated ("{\"a\":", 60000) + "1" + repeated ("}", 60000) },
        { indexFile(), deepXml ("LIBRARY", 28000) },
        { pluginListFile(), deepXml ("KNOWNPLUGINS", 28000) },
        // A numbered patch file is read to tell whether a factory set wrote it.
        { patchesFolder().getChildFile ("07 Deep.bkpatch"), deepXml ("ZEDAZIROV", 28000) },
        { patchesFolder().getChildFile ("07 Deep.bksub"), deepXml ("SUBVORN", 28000) },
    };
    for (const auto& [file, text] : hostile)
        ASSERT_TRUE (file.replaceWithText (text));

    {
        BrakkonAudioProcessor processor;
        juce::StringArray expected;
        expected.add (configFile().getFullPathName());
        expected.add (indexFile().getFullPathName());
        expected.add (pluginListFile().getFullPathName());
        EXPECT_EQ (processor.damagedSettingsFiles().joinIntoString ("|"), expected.joinIntoString ("|"));
        EXPECT_TRUE (processor.library->samples.empty());
        EXPECT_EQ (processor.inserts.knownPlugins.getNumTypes(), 0);

        // It still plays.
        processor.prepareToPlay (44100.0, 256);
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        processor.processBlock (buffer, midi);
    }

    for (const auto& [file, text] : hostile)
        EXPECT_EQ (file.loadFileAsString(), text) << file.getFileName();

    // With good files nothing is named.
    removeSettings();
    ASSERT_TRUE (configFile().replaceWithText ("{\"dirs\": []}"));
    {
        BrakkonAudioProcessor processor;
        EXPECT_TRUE (processor.damagedSettingsFiles().isEmpty());
    }
    removeSettings();
}

// A 1 KB WAV whose header claims 768 kHz and 4 GB of data: it costs what the
// file holds, for the pads and for the library, never a minute at the claimed
// rate, and the library does not take it for a long loop.
TEST (HostileFiles, ASampleHeaderClaimingGigabytesCostsOnlyWhatTheFileHolds)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("hostile-samples");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    juce::MemoryOutputStream out;
    const juce::uint32 rate = 768000;
    out.write ("RIFF", 4);
    out.writeInt (1024 - 8);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (2); // stereo
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 4));
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) 0xfffffff0u);
    while (out.getDataSize() < 1024)
        out.writeShort ((short) (out.getDataSize() * 7));
    const auto file = folder.getChildFile ("claims 4 GB.wav");
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    const int framesHeld = (1024 - 44) / 4;

    bk::SampleCache cache;
    const auto sample = cache.get (file.getFullPathName());
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->buffer.getNumSamples(), framesHeld);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto info = bk::Library::analyzeFile (file, formats);
    EXPECT_NEAR (info.dur, framesHeld * 1000.0 / rate, 1e-6);
    EXPECT_NE (info.cat, "Loop/Sample");
    folder.deleteRecursively();
}

// A compressed file's header can claim far more audio than its data holds,
// and the decoder pads the difference with silence. The sound costs what the
// data holds, not a minute at the claimed rate.
TEST (HostileFiles, ACompressedHeaderClaimingHoursCostsOnlyWhatTheDataHolds)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("hostile-flac");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    // 3000 real stereo frames at 384 kHz, ending on a sound.
    constexpr double rate = 384000.0;
    constexpr int framesHeld = 3000;
    juce::MemoryBlock bytes;
    {
        auto* out = new juce::MemoryOutputStream (bytes, false);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (out, rate, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> audio (2, framesHeld);
        for (int i = 0; i < framesHeld; ++i)
        {
            audio.setSample (0, i, 0.5f * std::sin ((float) i * 0.01f) + 0.1f);
            audio.setSample (1, i, -0.1f);
        }
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, framesHeld));
    }

    // The stream header's 36-bit length set to its largest value.
    ASSERT_GT (bytes.getSize(), 26u);
    auto* b = static_cast<unsigned char*> (bytes.getData());
    ASSERT_EQ (juce::String::fromUTF8 ((const char*) b, 4), "fLaC");
    b[21] |= 0x0f;
    for (int i = 22; i < 26; ++i)
        b[i] = 0xff;
    const auto file = folder.getChildFile ("claims hours.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    {
        std::unique_ptr<juce::AudioFormatReader> plain (formats.createReaderFor (file));
        ASSERT_NE (plain, nullptr);
        ASSERT_GT (plain->lengthInSamples, (juce::int64) (rate * 3600.0)); // the lie reaches the decoder
    }

    bk::SampleCache cache;
    const auto sample = cache.get (file.getFullPathName());
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->getLength(), framesHeld);
    EXPECT_EQ (cache.heldBytes(), (std::int64_t) 2 * framesHeld * (std::int64_t) sizeof (float));
    EXPECT_NEAR (sample->buffer.getSample (0, framesHeld - 1), 0.5f * std::sin ((float) (framesHeld - 1) * 0.01f) + 0.1f, 1e-3f);
    EXPECT_NEAR (sample->buffer.getSample (1, framesHeld - 1), -0.1f, 1e-3f);

    const auto info = bk::Library::analyzeFile (file, formats);
    EXPECT_NEAR (info.dur, framesHeld * 1000.0 / rate, 1e-6);
    EXPECT_NE (info.cat, "Loop/Sample");
    folder.deleteRecursively();
}
