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
