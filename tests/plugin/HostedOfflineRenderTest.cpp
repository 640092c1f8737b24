// The built instrument hosted as a DAW hosts it when it exports a project
// right after opening it: JUCE's VST3 and LV2 hosting make the instrument
// and prepare it for a live render, a thread of the host's own restores the
// project (four installed LV2 plug-ins in the insert slots), the host asks
// for the state, then says "offline" as it does (a VST3 host in the process
// call itself, an LV2 host through the freewheeling port the run call reads)
// and renders the first block at once; or a VST3 host sets the offline
// mode up before it prepares, and restores after that. Inside the plug-in,
// the instrument's message thread is a thread of its own, so the restore
// hands the inserts' loads to it (and returns, or in an offline render waits
// for them). The first blocks must equal a render of the same
// project with every insert in from the start (saved once they are in, when
// the host's save found them in), round after round.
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

// When the host says "offline": in the first process call of the export, or
// (VST3) in the setup of processing before it prepares and restores.
enum class Offline
{
    inFirstBlock,
    atSetup
};

struct Hosting
{
    Format format;
    Offline offline;
};

std::string hostingName (const ::testing::TestParamInfo<Hosting>& info)
{
    return std::string (info.param.format == Format::vst3 ? "VST3" : "LV2")
           + (info.param.offline == Offline::atSetup ? "_OfflineAtSetup" : "_OfflineInFirstBlock");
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

class HostedOfflineRenderTest : public ::testing::TestWithParam<Hosting>
{
protected:
    void SetUp() override
    {
        if (! bk::tools::projectInsertsInstalled())
            GTEST_SKIP()
                << "x42's equaliser and LSP's plug-ins (Debian's x42-plugins, lsp-plugins-lv2) are not installed";

        vst3 = GetParam().format == Format::vst3;
        offlineAtSetup = GetParam().offline == Offline::atSetup;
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
            ASSERT_TRUE (bk::tools::linkIntoUserLv2 (bundle));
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

        // The same when the host asks for the state once the inserts are in
        // (as a host that restores in an offline render does: the restore
        // returns once they are in). The save lets each insert's pending
        // parameter changes in by running it over a block of silence, which
        // moves its smoothing on by a block.
        {
            BrakkonAudioProcessor proc;
            proc.prepareToPlay (rate, block);
            proc.insertRack().waitForKnownList();
            proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
            juce::MemoryBlock saved;
            proc.getStateInformation (saved);
            withInsertsSaved = renderBlocks (proc);
            for (int i = 0; i < (int) inserts.size(); ++i)
                proc.insertRack().clearSlot (i);
        }

        // Each insert changes the first block on its own: a render lacking
        // any one of them there is told from the full one.
        for (int missing = 0; missing < (int) inserts.size(); ++missing)
        {
            BrakkonAudioProcessor proc;
            proc.prepareToPlay (rate, block);
            proc.insertRack().waitForKnownList();
            proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
            proc.insertRack().clearSlot (missing);
            const auto lacking = renderBlocks (proc);
            float largest = 0.0f;
            for (size_t i = 0; i < (size_t) (2 * block); ++i)
                largest = juce::jmax (largest, std::abs (lacking[i] - withInserts[i]));
            ASSERT_GT (largest, 1.0e-4f) << "insert " << missing + 1 << " does not change the first block";
            for (int i = 0; i < (int) inserts.size(); ++i)
                proc.insertRack().clearSlot (i);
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
    bool offlineAtSetup = false;
    juce::File bundle;
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
    juce::MemoryBlock chunk;
    Render withInserts, withInsertsSaved, dry;
};

TEST_P (HostedOfflineRenderTest, AnExportRightAfterTheHostRestoredTheProjectOnItsOwnThreadCarriesEveryInsert)
{
    int equal = 0;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round + 1));
        juce::String error;
        auto instance = formats.createPluginInstance (*types[0], rate, block, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->setPlayConfigDetails (0, instance->getTotalNumOutputChannels(), rate, block);
        // JUCE's VST3 hosting passes the flag in the processing setup that
        // preparing makes, and in every process call.
        if (offlineAtSetup)
            instance->setNonRealtime (true);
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
        const auto differenceSaved = firstDifference (got, withInsertsSaved);
        if (difference.isEmpty() || differenceSaved.isEmpty())
            ++equal;
        else
            ADD_FAILURE() << "the render differs from the one with every insert in, first at " << difference
                          << " (from the one saved with them in at " << differenceSaved << ")"
                          << (firstDifference (got, dry).isEmpty() ? " (it is the render without the inserts)" : "");

        instance->releaseResources();
        instance.reset();
    }
    EXPECT_EQ (equal, rounds);
}

INSTANTIATE_TEST_SUITE_P (Hosts, HostedOfflineRenderTest,
                          ::testing::Values (Hosting { Format::vst3, Offline::inFirstBlock },
                                             Hosting { Format::vst3, Offline::atSetup },
                                             Hosting { Format::lv2, Offline::inFirstBlock }),
                          hostingName);
} // namespace
