#include "engine/BrakkonAudioProcessor.h"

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
