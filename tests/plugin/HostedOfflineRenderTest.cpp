// The built instrument hosted as a DAW hosts it when it exports a project
// right after opening it: JUCE's VST3 and LV2 hosting make the instrument
// and prepare it for a live render, a thread of the host's own restores the
// project (four installed LV2 plug-ins in the insert slots), the host asks
// for the state, then says "offline" as it does (a VST3 host in the process
// call itself, an LV2 host through the freewheeling port the run call reads)
// and renders the first block at once. Inside the plug-in, the instrument's
// message thread is a thread of its own, so the restore hands the inserts'
// loads to it and returns. The first blocks must equal a render of the same
// project with every insert in from the start, round after round.
#include "../../tools/BuiltPlugin.h"
#include "../../tools/InsertProject.h"

#include "processor/BrakkonAudioProcessor.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// (The leak checker's suppressions for the LV2 world and GLib, and its
// options, are this program's own: see InsertStateTest and
// PluginHostingTest.)

namespace
{
const char* const lv2Uri = "https://quorvel.example/plugins/brakkon-yoq";
constexpr double rate = 44100.0;
constexpr int block = 512;
constexpr int blocks = 24;
constexpr int rounds = 20;

enum class Format
{
    vst3,
    lv2
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

// The main output of the first blocks, left then right, block after block:
// the kick struck in the first block, the snare and the hat later.
using Render = std::vector<float>;

juce::MidiBuffer blockMidi (int b)
{
    juce::MidiBuffer midi;
    if (b == 0)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    if (b == 8)
        midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100), 0);
    if (b == 16)
        midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 90), 0);
    return midi;
}

Render renderBlocks (juce::AudioProcessor& proc)
{
    Render out;
    juce::AudioBuffer<float> buffer (juce::jmax (2, proc.getTotalNumOutputChannels()), block);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        auto midi = blockMidi (b);
        proc.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + block);
    }
    return out;
}

// Where two renders first differ, as "block b, sample s: x against y", or
// empty when they are equal.
juce::String firstDifference (const Render& got, const Render& wanted)
{
    for (size_t i = 0; i < wanted.size() && i < got.size(); ++i)
        if (got[i] != wanted[i])
        {
            const auto perChannel = (size_t) block;
            const auto b = i / (2 * perChannel);
            return "block " + juce::String ((int) b) + ", channel " + juce::String ((int) ((i / perChannel) % 2))
                   + ", sample " + juce::String ((int) (i % perChannel)) + ": "
                   + juce::String::formatted ("%.9g", got[i]) + " against "
                   + juce::String::formatted ("%.9g", wanted[i]);
        }
    return got.size() == wanted.size() ? juce::String() : juce::String ("the renders differ in length");
}

class HostedOfflineRenderTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if (! bk::tools::projectInsertsInstalled())
            GTEST_SKIP()
                << "x42's equaliser and LSP's plug-ins (Debian's x42-plugins, lsp-plugins-lv2) are not installed";

        vst3 = GetParam() == Format::vst3;
        bundle = vst3 ? bk::tools::builtBundle ("VST3", "BRAKKON YOQ.vst3")
                      : bk::tools::builtBundle ("LV2", "BRAKKON YOQ.lv2");
        if (bundle == juce::File())
            GTEST_SKIP() << "the plug-in is not built (configure with -DBK_BUILD_PLUGIN=ON)";

        // Keeps the inserts' libraries mapped after their instances go, so
        // the leak checker can still follow what their static data points to.
        for (const auto& insert : bk::tools::projectInserts())
            dlopen (insert.library, RTLD_NOW | RTLD_NODELETE);

        if (vst3)
        {
            formats.addFormat (new juce::VST3PluginFormat());
            formats.getFormat (0)->findAllTypesForFile (types, bundle.getFullPathName());
        }
        else
        {
            // JUCE's LV2 host finds the instrument among the user's bundles
            // (the test's home is a private temporary folder).
            const auto userLv2 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2");
            ASSERT_TRUE (userLv2.createDirectory());
            const auto link = userLv2.getChildFile (bundle.getFileName());
            if (! link.exists())
            {
                ASSERT_TRUE (bundle.createSymbolicLink (link, false));
            }
            formats.addFormat (new juce::LV2PluginFormat());
            formats.getFormat (0)->findAllTypesForFile (types, lv2Uri);
        }
        ASSERT_EQ (types.size(), 1) << "no plug-in found in " << bundle.getFullPathName();

        // The project: the demo kit on the pads, the four inserts in slots 1
        // to 4 (in the plug-in list the instrument reads, as a scan of them
        // writes it), each set off its defaults.
        const auto inserts = bk::tools::projectInsertTypes ((int) bk::tools::projectInserts().size());
        ASSERT_EQ (inserts.size(), bk::tools::projectInserts().size());
        ASSERT_TRUE (bk::tools::writeProjectPluginList (inserts));
        const auto kick = folder.file ("kick.wav"), snare = folder.file ("snare.wav"), hat = folder.file ("hat.wav");
        for (const auto& [file, sound] :
             { std::pair (kick, bk::demo::makeKick (rate)), std::pair (snare, bk::demo::makeSnare (rate)),
               std::pair (hat, bk::demo::makeHat (rate)) })
            ASSERT_TRUE (bk::test::writeWav (file, rate, 2, sound.getNumSamples(),
                                             [&sound] (int c, int i) { return sound.getSample (c, i); }));
        {
            BrakkonAudioProcessor maker;
            juce::String error;
            chunk = bk::tools::makeProjectState (maker, kick, snare, hat, inserts, error);
            ASSERT_FALSE (chunk.isEmpty()) << error;
        }

        // The render with every insert in from the start: the instrument of
        // this program restores the project on its message thread (this
        // one), which loads the inserts before the restore returns. And the
        // same project without its inserts.
        {
            BrakkonAudioProcessor proc;
            proc.prepareToPlay (rate, block);
            proc.insertRack().waitForKnownList();
            proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
            for (int i = 0; i < (int) inserts.size(); ++i)
                ASSERT_NE (proc.insertRack().getInstance (i), nullptr) << "insert " << i + 1 << " did not load";
            withInserts = renderBlocks (proc);
            for (int i = 0; i < (int) inserts.size(); ++i)
                proc.insertRack().clearSlot (i);
            proc.prepareToPlay (rate, block);
            dry = renderBlocks (proc);
        }
    }

    void TearDown() override
    {
        bk::test::drainMessages();
        bk::InsertRack::pluginListFile().deleteFile();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    bk::test::TempFolder folder;
    bool vst3 = true;
    juce::File bundle;
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
    juce::MemoryBlock chunk;
    Render withInserts, dry;
};

TEST_P (HostedOfflineRenderTest, AnExportRightAfterTheHostRestoredTheProjectOnItsOwnThreadCarriesEveryInsert)
{
    ASSERT_FALSE (firstDifference (dry, withInserts).isEmpty());
    ASSERT_NE (dry[0], withInserts[0]) << "the inserts change the first block";

    int equal = 0;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round + 1));
        juce::String error;
        auto instance = formats.createPluginInstance (*types[0], rate, block, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->setPlayConfigDetails (0, instance->getTotalNumOutputChannels(), rate, block);
        instance->prepareToPlay (rate, block);

        const auto hostState = bk::tools::hostStateWithChunk (vst3, *instance, chunk);
        ASSERT_FALSE (hostState.isEmpty()) << "the host's state container is not the expected one";

        // The host's own thread restores the project and asks for the state
        // again, as a DAW does when it has opened it.
        std::atomic<bool> restored { false };
        std::thread host (
            [&]
            {
                instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
                juce::MemoryBlock again;
                instance->getStateInformation (again);
                restored = true;
            });
        const bool restoreReturned = bk::test::pumpUntil ([&] { return restored.load(); }, 60000);
        host.join();
        ASSERT_TRUE (restoreReturned);

        // The export: offline from the first process call on, rendered at
        // once on the host's audio thread.
        instance->setNonRealtime (true);
        Render got;
        std::atomic<bool> rendered { false };
        std::thread audio (
            [&]
            {
                got = renderBlocks (*instance);
                rendered = true;
            });
        const bool renderReturned = bk::test::pumpUntil ([&] { return rendered.load(); }, 120000);
        audio.join();
        ASSERT_TRUE (renderReturned);

        const auto difference = firstDifference (got, withInserts);
        if (difference.isEmpty())
            ++equal;
        else
            ADD_FAILURE() << "the render differs from the one with every insert in, first at " << difference
                          << (firstDifference (got, dry).isEmpty() ? " (it is the render without the inserts)" : "");

        instance->releaseResources();
        instance.reset();
    }
    EXPECT_EQ (equal, rounds);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedOfflineRenderTest, ::testing::Values (Format::vst3, Format::lv2), formatName);
} // namespace
