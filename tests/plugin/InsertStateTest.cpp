// The host state chunk with real plug-ins in the master insert slots:
// installed LV2 plug-ins (x42's equaliser and stereo router) and, as a
// plug-in no slot takes, the instrument's own VST3 build.
#include "../../tools/BuiltPlugin.h"

#include "processor/BrakkonAudioProcessor.h"

#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/EditorInternals.h"
#include "engine/InsertRack.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using bk::test::live;

// Loading the LV2 world a second time makes the LV2 library inside JUCE drop
// its first set of plug-in classes without freeing them: a leak of the
// framework, not of the instrument. GLib, which the equaliser's drawing
// libraries bring in, keeps a per-thread block that only thread-local storage
// points to, and this program does not scan thread-local storage.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:lilv_\n"
           "leak:zix_tree_\n"
           "leak:libglib-2.0.so\n";
}

namespace
{
const juce::String eqUri ("http://gareus.org/oss/lv2/fil4#stereo");
const juce::String monoEqUri ("http://gareus.org/oss/lv2/fil4#mono");
const juce::String routeUri ("http://gareus.org/oss/lv2/stereoroute");
const char* const eqLibrary = "/usr/lib/lv2/fil4.lv2/fil4.so";
const char* const routeLibrary = "/usr/lib/lv2/stereoroute.lv2/stereoroute.so";

juce::MemoryBlock saveState (juce::AudioProcessor& proc)
{
    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);
    return chunk;
}

// Runs the rack's inserts for a few blocks (an LV2 plug-in takes parameter
// changes into its ports as it processes).
void render (BrakkonAudioProcessor& proc, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 256);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        const juce::ScopedLock renderLock (proc.getCallbackLock());
        live (proc).inserts.process (buffer);
    }
}

class InsertStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! juce::File (eqLibrary).existsAsFile() || ! juce::File (routeLibrary).existsAsFile())
            GTEST_SKIP() << "x42's equaliser and stereo router (Debian's x42-plugins) are not installed";
        // Keeps the plug-ins' libraries mapped after their instances go, so
        // the leak checker can still follow what their static data points to.
        dlopen (eqLibrary, RTLD_NOW | RTLD_NODELETE);
        dlopen (routeLibrary, RTLD_NOW | RTLD_NODELETE);

        // The list a scan of them would make, in the cache the processors
        // read; with the instrument's own VST3 build when there is one.
        juce::KnownPluginList list;
        juce::OwnedArray<juce::PluginDescription> found;
        for (const auto& uri : { eqUri, monoEqUri, routeUri })
            juce::LV2PluginFormat().findAllTypesForFile (found, uri);
        ASSERT_EQ (found.size(), 3);
        if (const auto vst3 = bk::tools::builtBundle ("VST3", "BRAKKON YOQ.vst3"); vst3 != juce::File())
        {
            juce::VST3PluginFormat().findAllTypesForFile (found, vst3.getFullPathName());
            ASSERT_EQ (found.size(), 4);
            instrument = *found[3];
        }
        for (auto* type : found)
            list.addType (*type);
        eq = *found[0];
        monoEq = *found[1];
        route = *found[2];
        ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (list.createXml()->toString()));
    }

    void TearDown() override
    {
        bk::test::drainMessages();
        bk::InsertRack::pluginListFile().deleteFile();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::PluginDescription eq, monoEq, route;
    juce::PluginDescription instrument; // empty without the VST3 build
};

TEST_F (InsertStateTest, HostedPlugInsTravelWithTheirStateAndARestoredInstanceSavesTheSameBytes)
{
    juce::MemoryBlock chunk;
    std::vector<float> eqValues;
    juce::MemoryBlock hostedState;
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        proc.prepareToPlay (48000.0, 256);
        live (proc).idea.name = "With inserts";

        juce::String error;
        ASSERT_TRUE (live (proc).inserts.setSlot (0, eq, error)) << error;
        ASSERT_TRUE (live (proc).inserts.setSlot (3, route, error)) << error;
        live (proc).inserts.setBypass (3, true);

        // Settings off the plug-ins' defaults.
        const auto eqInstance = live (proc).inserts.getInstance (0);
        const auto params = eqInstance->getParameters();
        ASSERT_GT (params.size(), 4);
        for (int i = 0; i < 5; ++i)
            params[i]->setValueNotifyingHost (i % 2 == 0 ? 0.8f : 0.3f);
        live (proc).inserts.getInstance (3)->getParameters()[0]->setValueNotifyingHost (0.25f);
        render (proc, 8);
        for (int i = 0; i < 5; ++i)
            eqValues.push_back (params[i]->getValue());

        chunk = saveState (proc);
        hostedState = saveState (*live (proc).inserts.getInstance (3));
        live (proc).inserts.clearSlot (0);
        live (proc).inserts.clearSlot (3);
    }

    const auto root = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    const auto slots = root.getChildWithName ("INSERTS");
    ASSERT_EQ (slots.getNumChildren(), 2);
    EXPECT_EQ ((int) slots.getChild (0).getProperty ("i"), 0);
    EXPECT_EQ ((int) slots.getChild (1).getProperty ("i"), 3);
    EXPECT_TRUE ((bool) slots.getChild (1).getProperty ("bypass"));
    const auto desc = slots.getChild (0).getProperty ("desc").toString();
    EXPECT_TRUE (desc.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (desc.contains ("\r\n<PLUGIN "));
    EXPECT_TRUE (desc.contains (eqUri));

    BrakkonAudioProcessor restored;
    live (restored).inserts.waitForKnownList();
    restored.prepareToPlay (44100.0, 128);
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (live (restored).idea.name, juce::String ("With inserts"));

    const auto eqInstance = live (restored).inserts.getInstance (0);
    ASSERT_NE (eqInstance, nullptr);
    EXPECT_EQ (eqInstance->getPluginDescription().fileOrIdentifier, eqUri);
    EXPECT_FALSE (live (restored).inserts.isBypassed (0));
    EXPECT_EQ (eqInstance->getSampleRate(), 44100.0) << "made at the rate the host prepared";
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (eqInstance->getParameters()[i]->getValue(), eqValues[(size_t) i], 1.0e-4f) << i;

    const auto hosted = live (restored).inserts.getInstance (3);
    ASSERT_NE (hosted, nullptr);
    EXPECT_TRUE (live (restored).inserts.isBypassed (3));
    EXPECT_GT (hostedState.getSize(), 0u);
    EXPECT_EQ (saveState (*hosted), hostedState);

    render (restored, 4);
    EXPECT_EQ (saveState (restored), chunk) << "a restored instance saves byte-identical state";

    // A project naming a plug-in that a scan has since blacklisted: not
    // loaded, kept as it was saved and written back unchanged.
    live (restored).inserts.knownPlugins.addToBlacklist (eqUri);
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (live (restored).inserts.getInstance (0), nullptr);
    ASSERT_TRUE (live (restored).inserts.getKeptSlot (0).has_value());
    EXPECT_TRUE (live (restored).inserts.getKeptSlot (0)->problem.isNotEmpty());
    EXPECT_FALSE (live (restored).inserts.getKeptSlot (0)->notAnInsert);
    EXPECT_NE (live (restored).inserts.getInstance (3), nullptr);
    EXPECT_EQ (saveState (restored), chunk);

    live (restored).inserts.clearSlot (3);
}

// A project saved with a plug-in that cannot be an insert (the mono
// equaliser, which processed the left channel alone; the instrument itself,
// which has no audio input): the slot keeps its saved entry, which the next
// save writes back unchanged, the other slots run, and the window says why,
// when it opens after the restore and when the host restores on its own
// thread while it is open.
TEST_F (InsertStateTest, ASavedPlugInThatCannotBeAnInsertIsKeptAndTheWindowSaysWhy)
{
    juce::MemoryBlock saved;
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        juce::String error;
        ASSERT_TRUE (live (proc).inserts.setSlot (0, eq, error)) << error;
        EXPECT_FALSE (live (proc).inserts.setSlot (2, monoEq, error));
        EXPECT_EQ (error, "This plug-in has a mono input: an insert needs stereo in and out");
        saved = saveState (proc);
        live (proc).inserts.clearSlot (0);
    }

    // The chunk as an older version wrote it, with the refused ones in it.
    auto root = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    auto slots = root.getChildWithName ("INSERTS");
    ASSERT_EQ (slots.getNumChildren(), 1);
    const auto addSlot = [&] (int index, const juce::PluginDescription& type, const juce::String& state)
    {
        juce::ValueTree slot ("SLOT");
        slot.setProperty ("i", index, nullptr);
        slot.setProperty ("bypass", index == 2, nullptr);
        slot.setProperty ("desc", type.createXml()->toString(), nullptr);
        slot.setProperty ("state", state, nullptr);
        slots.appendChild (slot, nullptr);
    };
    juce::String told = "INSERT 3 keeps " + monoEq.name
                        + " without running it. This plug-in has a mono input: an insert needs stereo in and out";
    addSlot (2, monoEq, "3.ABC");
    if (instrument.name.isNotEmpty())
    {
        addSlot (4, instrument, "0.");
        told << "; INSERT 5 keeps " << instrument.name
             << " without running it. This plug-in has no audio input: an insert needs stereo in and out";
    }
    juce::MemoryBlock chunk;
    {
        juce::MemoryOutputStream out (chunk, false);
        root.writeToStream (out);
    }

    BrakkonAudioProcessor proc;
    live (proc).inserts.waitForKnownList();
    proc.prepareToPlay (48000.0, 256);
    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_TRUE (proc.getRestoreProblem().isEmpty()) << proc.getRestoreProblem();
    EXPECT_NE (live (proc).inserts.getInstance (0), nullptr);
    EXPECT_EQ (live (proc).inserts.getInstance (2), nullptr);
    const auto kept = live (proc).inserts.getKeptSlot (2);
    ASSERT_TRUE (kept.has_value());
    EXPECT_TRUE (kept->notAnInsert);
    EXPECT_EQ (kept->problem, "This plug-in has a mono input: an insert needs stereo in and out");
    EXPECT_EQ (saveState (proc), chunk) << "the kept entries are written back as they were";

    {
        std::unique_ptr<juce::AudioProcessorEditor> window (proc.createEditor());
        auto* editor = dynamic_cast<BrakkonAudioProcessorEditor*> (window.get());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (bk::test::internals (*editor).getStatus(), told);

        // The host restores the project again on its own thread: the loads
        // run on the message thread, and the next tick tells.
        bk::test::internals (*editor).setStatus ("before");
        std::thread ([&] { proc.setStateInformation (chunk.getData(), (int) chunk.getSize()); }).join();
        EXPECT_TRUE (bk::test::pumpUntil ([&] { return bk::test::internals (*editor).getStatus() != "before"; }, 20000));
        EXPECT_EQ (bk::test::internals (*editor).getStatus(), told);
        EXPECT_NE (live (proc).inserts.getInstance (0), nullptr);
    }

    live (proc).inserts.clearSlot (0);
}

// A host that renders a project offline makes a new instance, restores the
// project, sets it non-realtime (as an export does) and renders at once,
// while the insert's plug-in loads on the message thread: the first blocks
// carry the insert (x42's equaliser, its gain raised), as loud as once it
// has settled. Whether the host does all this on a thread of its own, on
// the message thread, or prepares before it restores; and when it prepares
// for a live render and says "offline" only in its first block, under the
// render lock, as a VST3 host does in its first offline process call.
TEST_F (InsertStateTest, AnOfflineRenderRightAfterARestoreHasTheInsertInItsFirstBlock)
{
    constexpr double rate = 44100.0;
    constexpr int block = 256;
    bk::test::TempFolder folder;
    const auto tone = folder.file ("tone.wav");
    ASSERT_TRUE (
        bk::test::writeWav (tone, rate, 2, 44100, [] (int, int i) { return 0.1f * std::sin (0.06f * (float) i); }));

    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        live (proc).idea.crate.banks[0].pads[0].layers[0].path = tone.getFullPathName();
        juce::String error;
        ASSERT_TRUE (live (proc).inserts.setSlot (0, eq, error)) << error;
        const auto eqInstance = live (proc).inserts.getInstance (0);
        juce::AudioProcessorParameter* gain = nullptr;
        for (auto* p : eqInstance->getParameters())
            if (p->getName (32) == "Gain")
                gain = p;
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost ((12.0f + 18.0f) / 36.0f); // +12 dB
        chunk = saveState (proc);
        live (proc).inserts.clearSlot (0);
    }

    // The peak of each of the first blocks (a quarter of a second), the pad
    // struck in the first, in dB.
    const auto firstBlocks = [] (BrakkonAudioProcessor& proc, bool offlineInFirstBlock = false)
    {
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), block);
        juce::MidiBuffer midi;
        std::vector<float> peaks;
        for (int b = 0; b < 40; ++b)
        {
            buffer.clear();
            midi.clear();
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
            {
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                if (offlineInFirstBlock && b == 0)
                    proc.setNonRealtime (true);
                proc.processBlock (buffer, midi);
            }
            peaks.push_back (juce::Decibels::gainToDecibels (
                juce::jmax (buffer.getMagnitude (0, 0, block), buffer.getMagnitude (1, 0, block)), -200.0f));
        }
        return peaks;
    };

    // The insert settled: restored once the list is read, on the message
    // thread, then set offline and prepared. Without it, the pad alone. The
    // equaliser brings its gain in over its first blocks.
    std::vector<float> settled, dry;
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
        ASSERT_NE (live (proc).inserts.getInstance (0), nullptr);
        proc.setNonRealtime (true);
        proc.prepareToPlay (rate, block);
        settled = firstBlocks (proc);
        live (proc).inserts.clearSlot (0);
        proc.prepareToPlay (rate, block);
        dry = firstBlocks (proc);
    }
    ASSERT_GT (settled.back(), dry.back() + 6.0f) << "the insert raises the level";
    ASSERT_GT (std::abs (settled.front() - dry.front()), 1.0f) << "the first block tells the insert";

    const auto restore = [&] (BrakkonAudioProcessor& proc)
    { proc.setStateInformation (chunk.getData(), (int) chunk.getSize()); };
    const auto offline = [] (BrakkonAudioProcessor& proc)
    {
        proc.setNonRealtime (true);
        proc.prepareToPlay (rate, block);
    };
    const auto prepareLive = [] (BrakkonAudioProcessor& proc) { proc.prepareToPlay (rate, block); };
    struct Case
    {
        const char* what;
        bool ownThread;
        std::function<void (BrakkonAudioProcessor&)> first, then;
        bool offlineInFirstBlock = false;
    };
    const Case cases[] = {
        { "restored, set offline and prepared on a thread of its own", true, restore, offline },
        { "the same on the message thread", false, restore, offline },
        { "set offline and prepared, then restored, on a thread of its own", true, offline, restore },
        { "the same on the message thread", false, offline, restore },
        { "prepared live, restored on a thread of its own, set offline in the first block", true, prepareLive, restore,
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrakkonAudioProcessor proc;
        std::vector<float> peaks;
        const auto host = [&]
        {
            c.first (proc);
            c.then (proc);
            peaks = firstBlocks (proc, c.offlineInFirstBlock);
        };
        if (c.ownThread)
        {
            std::atomic<bool> done { false };
            std::thread thread (
                [&]
                {
                    host();
                    done = true;
                });
            EXPECT_TRUE (bk::test::pumpUntil ([&] { return done.load(); }, 60000));
            thread.join();
        }
        else
        {
            host();
        }
        ASSERT_EQ (peaks.size(), settled.size());
        for (size_t b = 0; b < peaks.size(); ++b)
            if (std::abs (peaks[b] - settled[b]) > 0.1f)
            {
                ADD_FAILURE() << "block " << b << " peaks at " << peaks[b] << " dB, " << settled[b]
                              << " dB with the insert in, " << dry[b] << " dB without";
                break;
            }
        live (proc).inserts.clearSlot (0);
    }
}

// A host that saves the project while it renders it offline (as a DAW's
// export may, however long it takes between two blocks) gets the same render
// as without the save: the inserts run nothing but the render's own blocks.
// A live render that has stopped lets the insert's pending changes in on a
// save, which runs it over silence and so changes what it plays next.
TEST_F (InsertStateTest, ASaveDuringAnOfflineRenderLeavesTheInsertsAsTheyRender)
{
    constexpr double rate = 44100.0;
    constexpr int block = 256;
    bk::test::TempFolder folder;
    const auto tone = folder.file ("tone.wav");
    ASSERT_TRUE (
        bk::test::writeWav (tone, rate, 2, 44100, [] (int, int i) { return 0.1f * std::sin (0.06f * (float) i); }));

    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        live (proc).idea.crate.banks[0].pads[0].layers[0].path = tone.getFullPathName();
        juce::String error;
        ASSERT_TRUE (live (proc).inserts.setSlot (0, eq, error)) << error;
        chunk = saveState (proc);
        live (proc).inserts.clearSlot (0);
    }

    // Twelve blocks, the pad struck in the first; the host saves after the
    // sixth when `saveOnTheWay`. The render counts as stopped at once.
    const auto renderWith = [&] (bool offline, bool saveOnTheWay)
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        proc.setNonRealtime (offline);
        proc.prepareToPlay (rate, block);
        proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_NE (live (proc).inserts.getInstance (0), nullptr);
        bk::test::internals (proc).countAsStoppedAfter (std::chrono::seconds (0));
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), block);
        for (int b = 0; b < 12; ++b)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
            {
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                proc.processBlock (buffer, midi);
            }
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            if (saveOnTheWay && b == 5)
                saveState (proc);
        }
        live (proc).inserts.clearSlot (0);
        return out;
    };

    EXPECT_EQ (renderWith (true, true), renderWith (true, false)) << "the save changed the offline render";
    EXPECT_NE (renderWith (false, true), renderWith (false, false))
        << "a stopped live render's save runs the insert over silence";
}

// A live render right after the host restored a project on its own thread
// never waits for the insert: its plug-in loads on the message thread, held
// there until the first block has ended, and that block passes the slot by;
// the plug-in joins once it is in.
TEST_F (InsertStateTest, ALiveBlockRightAfterARestoreNeverWaitsForTheInsert)
{
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        juce::String error;
        ASSERT_TRUE (live (proc).inserts.setSlot (0, eq, error)) << error;
        chunk = saveState (proc);
        live (proc).inserts.clearSlot (0);
    }

    BrakkonAudioProcessor proc;
    auto& rack = live (proc).inserts;
    rack.waitForKnownList();
    proc.prepareToPlay (44100.0, 256);
    std::thread ([&] { proc.setStateInformation (chunk.getData(), (int) chunk.getSize()); }).join();
    ASSERT_EQ (rack.restoredSlotsLoading(), 1);

    std::atomic<bool> blockEnded { false };
    bool heldUntilTheBlockEnded = false;
    rack.pluginMadeForTests = [&] (const bk::MessageThreadLifeline::Road&)
    { heldUntilTheBlockEnded = bk::test::waitUntil ([&] { return blockEnded.load(); }, 60000); };

    int loadingAfterTheBlock = -1;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
            buffer.clear();
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
            {
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                proc.processBlock (buffer, midi);
            }
            loadingAfterTheBlock = rack.restoredSlotsLoading();
            blockEnded = true;
        });
    EXPECT_TRUE (bk::test::pumpUntil ([&] { return blockEnded.load(); }, 120000));
    audio.join();
    EXPECT_EQ (loadingAfterTheBlock, 1) << "the live block waited for the insert";
    EXPECT_TRUE (bk::test::pumpUntil ([&] { return rack.getInstance (0) != nullptr; }, 120000));
    EXPECT_TRUE (heldUntilTheBlockEnded) << "the load was not held while the block ran";
    rack.pluginMadeForTests = nullptr;
    rack.clearSlot (0);
}

// A host restores a project with two inserts on its own thread (the
// instrument hands their loads to the message thread) and destroys the
// instrument there while the message thread is loading the second: the
// destruction waits for that load before the rack takes anything apart (the
// plug-in the first load put in its slot is still there while it runs), and
// the load leaves its plug-in out once the instrument is going.
TEST_F (InsertStateTest, AnInstrumentDestroyedOnTheHostsThreadWaitsForTheInsertLoadingOnTheMessageThread)
{
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        juce::String error;
        ASSERT_TRUE (live (proc).inserts.setSlot (0, eq, error)) << error;
        ASSERT_TRUE (live (proc).inserts.setSlot (3, route, error)) << error;
        chunk = saveState (proc);
        live (proc).inserts.clearSlot (0);
        live (proc).inserts.clearSlot (3);
    }

    auto proc = std::make_unique<BrakkonAudioProcessor>();
    live (*proc).inserts.waitForKnownList();
    proc->prepareToPlay (48000.0, 256);
    auto& rack = live (*proc).inserts;

    std::atomic<int> made { 0 };
    std::atomic<bool> destroyed { false };
    std::weak_ptr<juce::AudioPluginInstance> first;
    bool sawGoing = false, firstThere = false, destroyedMeanwhile = true;
    rack.pluginMadeForTests = [&] (const bk::MessageThreadLifeline::Road& road)
    {
        if (made == 0)
        {
            made = 1; // the first load ends as usual
            return;
        }
        first = rack.getInstance (0);
        made = 2;
        sawGoing = bk::test::waitUntil ([&] { return road.ownerGoing() || destroyed.load(); }, 60000)
                   && road.ownerGoing();
        firstThere = ! first.expired();
        destroyedMeanwhile = destroyed.load();
    };

    std::thread host (
        [&]
        {
            proc->setStateInformation (chunk.getData(), (int) chunk.getSize());
            bk::test::waitUntil ([&] { return made.load() == 2; }, 60000);
            proc.reset();
            destroyed = true;
        });
    const bool hostDone = bk::test::pumpUntil ([&] { return destroyed.load(); }, 120000);
    host.join();
    ASSERT_TRUE (hostDone);
    bk::test::drainMessages();

    EXPECT_EQ (made.load(), 2) << "both inserts were loaded on the message thread";
    EXPECT_TRUE (sawGoing) << "the load saw the instrument begin to go";
    EXPECT_TRUE (firstThere) << "the rack was taken apart while its load ran";
    EXPECT_FALSE (destroyedMeanwhile) << "the instrument was destroyed while its load ran";
    EXPECT_TRUE (first.expired());
}
} // namespace
