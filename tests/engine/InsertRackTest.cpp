#include "engine/InsertRack.h"
#include "base/Paths.h"

#include "support/AllocationCounter.h"
#include "support/LockHolder.h"
#include "support/MessageLoop.h"
#include "support/StereoStubInstance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>
#include <utility>

#include <dlfcn.h>

// Scanning LV2 plug-ins loads the plug-in world a second time, and the LV2
// library inside JUCE then drops its first set of plug-in classes without
// freeing them: a leak of the framework, not of the rack.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:lilv_\n"
           "leak:zix_tree_\n";
}

namespace
{
const juce::String balanceUri ("http://gareus.org/oss/lv2/balance");
const juce::String eqUri ("http://gareus.org/oss/lv2/fil4#stereo");
const juce::String eightChannelUri ("http://gareus.org/oss/lv2/matrixmixer#i8o8");
const juce::String midiOnlyUri ("http://gareus.org/oss/lv2/midifilter#channelfilter");
// A cross-fader with two stereo inputs: in a slot its second pair has no
// channel of the slot's buffer.
const juce::String crossFaderUri ("http://gareus.org/oss/lv2/xfade");

class InsertRackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // The plug-in libraries stay mapped after their instances go, so the
        // leak checker can still follow the pointers their static data holds
        // at exit instead of reporting that memory as lost.
        for (auto* so : { "/usr/lib/lv2/fil4.lv2/fil4.so", "/usr/lib/lv2/balance.lv2/balance.so",
                          "/usr/lib/lv2/midifilter.lv2/midifilter.so", "/usr/lib/lv2/xfade.lv2/xfade.so" })
            dlopen (so, RTLD_NOW | RTLD_NODELETE);
        removeRackFiles();

        // The list a scan would make of the two plug-ins the tests load, made
        // directly (the scan itself has tests of its own).
        juce::CriticalSection lock;
        bk::InsertRack rack (lock);
        juce::KnownPluginList list;
        for (const auto& uri : { balanceUri, eqUri, eightChannelUri, midiOnlyUri })
        {
            juce::OwnedArray<juce::PluginDescription> found;
            rack.getFormats().getFormat (0)->findAllTypesForFile (found, uri);
            ASSERT_EQ (found.size(), 1) << uri;
            list.addType (*found[0]);
        }
        scannedList = list.createXml();
    }

    static void TearDownTestSuite()
    {
        scannedList.reset();
        gui.reset();
    }

    void SetUp() override
    {
        ASSERT_NE (scannedList, nullptr);
        removeRackFiles();
    }

    static void removeRackFiles()
    {
        bk::InsertRack::pluginListFile().deleteFile();
        bk::InsertRack::crashMarkerFile().deleteFile();
    }

    // A scan of every installed plug-in takes minutes in a sanitized build on
    // a busy machine.
    static bool pumpUntil (const std::function<bool()>& done, int maxMs = 480000)
    {
        return bk::test::pumpUntil (done, maxMs);
    }

    // Handles every call posted so far, for checks that something does NOT
    // happen: what the rack's threads had reported is then shown.
    static void settle() { EXPECT_TRUE (bk::test::drainMessages()) << "the message loop did not come round"; }

    // A rack that finds the suite's scan in "PluginList.xml", once it has
    // read it.
    std::unique_ptr<bk::InsertRack> makeScannedRack()
    {
        EXPECT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (scannedList->toString()));
        auto rack = std::make_unique<bk::InsertRack> (renderLock);
        rack->waitForKnownList();
        return rack;
    }

    static juce::PluginDescription typeFor (const bk::InsertRack& rack, const juce::String& uri)
    {
        for (const auto& type : rack.knownPlugins.getTypes())
            if (type.fileOrIdentifier == uri)
                return type;
        ADD_FAILURE() << "not found: " << uri;
        return {};
    }

    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& prefix)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100).startsWith (prefix))
                return p;
        return nullptr;
    }

    // Runs blocks of a steady signal (0.5 on the two main channels, 0.25 on two
    // further channels) through the rack and returns the last block.
    juce::AudioBuffer<float> render (bk::InsertRack& rack, int blocks, int blockSize = 256)
    {
        juce::AudioBuffer<float> buffer (4, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 4; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), c < 2 ? 0.5f : 0.25f, blockSize);
            const juce::ScopedLock sl (renderLock);
            rack.process (buffer);
        }
        return buffer;
    }

    // Sets a balance plug-in's trim to -20 dB.
    static void trimDown (juce::AudioPluginInstance& instance)
    {
        auto* trim = parameterNamed (instance, "Trim");
        ASSERT_NE (trim, nullptr);
        trim->setValue (0.0f);
    }

    juce::CriticalSection renderLock;
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    static std::unique_ptr<juce::XmlElement> scannedList;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> InsertRackTest::gui;
std::unique_ptr<juce::XmlElement> InsertRackTest::scannedList;

TEST_F (InsertRackTest, AFreshRackHasItsFormatsAndEmptySlots)
{
    bk::InsertRack rack (renderLock);
    // Making the formats loads every installed LV2 plug-in's description:
    // left until a plug-in is needed, so a new instrument opens quickly.
    EXPECT_FALSE (rack.haveFormats());
    EXPECT_TRUE (rack.saveSlots().empty());
    rack.clearSlot (0);
    EXPECT_FALSE (rack.haveFormats());
    ASSERT_EQ (rack.getFormats().getNumFormats(), 2);
    EXPECT_TRUE (rack.haveFormats());
    EXPECT_EQ (rack.getFormats().getFormat (0)->getName(), "LV2");
    EXPECT_EQ (rack.getFormats().getFormat (1)->getName(), "VST3");
    EXPECT_EQ (rack.knownPlugins.getNumTypes(), 0);
    EXPECT_FALSE (rack.isScanning());
    EXPECT_EQ (rack.sampleRate, 44100.0);
    EXPECT_EQ (rack.blockSize, 512);
    for (const auto& slot : rack.slots)
    {
        EXPECT_EQ (slot.instance, nullptr);
        EXPECT_FALSE (slot.bypass);
    }
    EXPECT_TRUE (rack.saveSlots().empty());
}

TEST_F (InsertRackTest, TheCachedListIsReadOnTheBackgroundPool)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool filled;
        bool damaged;
    };
    const Case cases[] = {
        { "the scan's list", scannedList->toString(), true, false },
        { "any letter case of the root", scannedList->toString().replace ("KNOWNPLUGINS", "knownplugins"), true, false },
        { "another root", scannedList->toString().replace ("KNOWNPLUGINS", "PLUGINS"), false, false },
        { "not XML", "nothing here", false, true },
        { "empty", "", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (c.text));
        bk::InsertRack rack (renderLock);
        rack.waitForKnownList();
        EXPECT_TRUE (rack.isKnownListRead());
        EXPECT_EQ (rack.knownPlugins.getNumTypes(), c.filled ? scannedList->getNumChildElements() : 0);
        EXPECT_EQ (rack.pluginListDamaged.load(), c.damaged);
    }

    // Made while its pool is busy, the rack has read nothing yet: the thread
    // that makes it never reads the list. Loads are refused until the list is
    // read; what waits for it runs on the message thread once it is.
    ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (scannedList->toString()));
    const auto eq = typeFor (*makeScannedRack(), eqUri);
    bk::WorkerPool pool (1, 8);
    struct Release
    {
        std::promise<void> promise;
        bool done = false;
        void now()
        {
            if (! std::exchange (done, true))
                promise.set_value();
        }
        ~Release() { now(); }
    } release;
    auto released = release.promise.get_future().share();
    ASSERT_TRUE (pool.post ([released] (const bk::CancelFlag&) { released.wait(); }));

    const auto thisThread = std::this_thread::get_id();
    bk::InsertRack rack (renderLock, pool);
    EXPECT_FALSE (rack.isKnownListRead());
    EXPECT_EQ (rack.knownPlugins.getNumTypes(), 0);
    juce::String error;
    EXPECT_FALSE (rack.setSlot (0, eq, error));
    EXPECT_EQ (error, "The plug-in list is still being read");

    // A slot restored meanwhile (on the message thread, as most hosts do)
    // waits for the list without blocking, and loads once it is read.
    juce::String problem;
    EXPECT_EQ (rack.restoreSlot (1, eq.createXml()->toString(), "0.", true, problem),
               bk::InsertRack::RestoreResult::loading);
    ASSERT_TRUE (rack.getKeptSlot (1).has_value());
    EXPECT_TRUE (rack.getKeptSlot (1)->loading);
    EXPECT_EQ (rack.getInstance (1), nullptr);

    int calls = 0;
    bool onMessageThread = false;
    rack.whenKnownListRead ([&]
                            {
                                ++calls;
                                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread()
                                                  && std::this_thread::get_id() == thisThread;
                            });
    settle();
    EXPECT_EQ (calls, 0);

    release.now();
    ASSERT_TRUE (pumpUntil ([&] { return calls > 0; }));
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (rack.knownPlugins.getNumTypes(), scannedList->getNumChildElements());
    ASSERT_NE (rack.getInstance (1), nullptr) << "the restored slot loads once the list is read";
    EXPECT_TRUE (rack.isBypassed (1));
    EXPECT_FALSE (rack.getKeptSlot (1).has_value());

    // Once read, a request runs at once.
    rack.whenKnownListRead ([&] { ++calls; });
    EXPECT_EQ (calls, 2);
    rack.clearSlot (1);
}

TEST_F (InsertRackTest, ScanFindsInstalledPlugInsAndWritesTheList)
{
    bk::InsertRack rack (renderLock);
    rack.waitForKnownList();
    int found = -1, progressCalls = 0, secondCalls = 0;
    float lastFraction = -1.0f;
    bool fractionsInRange = true;

    // A project restored before any scan names a plug-in the empty list does
    // not know: the slot is kept, not loaded. The scan that finds it loads it
    // with its saved state and bypass flag.
    juce::OwnedArray<juce::PluginDescription> balanceTypes;
    rack.getFormats().getFormat (0)->findAllTypesForFile (balanceTypes, balanceUri);
    ASSERT_EQ (balanceTypes.size(), 1);
    juce::String unknownProblem;
    EXPECT_EQ (rack.restoreSlot (3, balanceTypes[0]->createXml()->toString(), "0.", true, unknownProblem),
               bk::InsertRack::RestoreResult::kept);
    ASSERT_TRUE (rack.getKeptSlot (3).has_value());
    EXPECT_FALSE (rack.getKeptSlot (3)->loading);
    EXPECT_EQ (rack.getInstance (3), nullptr);

    rack.scanAllFormats (
        [&] (const juce::String&, float fraction)
        {
            ++progressCalls;
            fractionsInRange = fractionsInRange && fraction > 0.0f && fraction < 1.0f;
            lastFraction = fraction;
        },
        [&] (int n) { found = n; });
    EXPECT_TRUE (rack.isScanning());

    // A second request while the scan runs is ignored, callbacks and all.
    rack.scanAllFormats ([&] (const juce::String&, float) { ++secondCalls; }, [&] (int) { ++secondCalls; });

    // Plug-ins are not loaded while the scan works on the list; a restore
    // waits for the scan and loads when it is done.
    juce::OwnedArray<juce::PluginDescription> eqTypes;
    rack.getFormats().getFormat (0)->findAllTypesForFile (eqTypes, eqUri);
    ASSERT_EQ (eqTypes.size(), 1);
    juce::String error;
    EXPECT_FALSE (rack.setSlot (0, *eqTypes[0], error));
    EXPECT_TRUE (error.isNotEmpty());
    juce::String problem;
    EXPECT_EQ (rack.restoreSlot (1, eqTypes[0]->createXml()->toString(), "0.", true, problem),
               bk::InsertRack::RestoreResult::loading);
    ASSERT_TRUE (rack.getKeptSlot (1).has_value());
    EXPECT_TRUE (rack.getKeptSlot (1)->loading);

    ASSERT_TRUE (pumpUntil ([&] { return found >= 0; }));
    EXPECT_FALSE (rack.isScanning());
    settle();
    EXPECT_EQ (secondCalls, 0);
    ASSERT_NE (rack.getInstance (1), nullptr);
    EXPECT_TRUE (rack.isBypassed (1));
    EXPECT_FALSE (rack.getKeptSlot (1).has_value());
    ASSERT_NE (rack.getInstance (3), nullptr) << "the kept slot loads once the scan knows its plug-in";
    EXPECT_TRUE (rack.isBypassed (3));
    EXPECT_FALSE (rack.getKeptSlot (3).has_value());

    EXPECT_EQ (found, rack.knownPlugins.getNumTypes());
    EXPECT_GT (found, 10);
    EXPECT_GT (progressCalls, 0);
    EXPECT_TRUE (fractionsInRange);
    EXPECT_GT (lastFraction, 0.9f);
    EXPECT_EQ (typeFor (rack, eqUri).pluginFormatName, "LV2");
    EXPECT_EQ (typeFor (rack, balanceUri).numOutputChannels, 2);

    const auto file = bk::InsertRack::pluginListFile();
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KNOWNPLUGINS");
    EXPECT_EQ (xml->getNumChildElements(), found);
    EXPECT_TRUE (bk::InsertRack::crashMarkerFile().loadFileAsString().trim().isEmpty())
        << "every examined plug-in returned, so the crash marker names none";

    // A scan that finds nothing new still rewrites the list and reports the
    // whole list; without a progress callback only the completion arrives.
    ASSERT_TRUE (file.replaceWithText ("stale"));
    int again = -1;
    rack.scanAllFormats ({}, [&] (int n) { again = n; });
    ASSERT_TRUE (pumpUntil ([&] { return again >= 0; }));
    EXPECT_EQ (again, found);
    EXPECT_NE (file.loadFileAsString(), "stale");
}

TEST_F (InsertRackTest, ACrashMarkerLeftByAScanBlacklistsThatPlugIn)
{
    ASSERT_TRUE (bk::InsertRack::crashMarkerFile().replaceWithText (balanceUri));
    bk::InsertRack rack (renderLock);

    int found = -1;
    rack.scanAllFormats ({}, [&] (int n) { found = n; });
    ASSERT_TRUE (pumpUntil ([&] { return found >= 0; }));

    EXPECT_TRUE (rack.knownPlugins.getBlacklistedFiles().contains (balanceUri));
    for (const auto& type : rack.knownPlugins.getTypes())
        EXPECT_NE (type.fileOrIdentifier, balanceUri) << "a blacklisted plug-in is not offered";
    EXPECT_FALSE (bk::InsertRack::crashMarkerFile().loadFileAsString().contains (balanceUri));

    const auto xml = juce::parseXML (bk::InsertRack::pluginListFile());
    ASSERT_NE (xml, nullptr);
    bool listed = false;
    for (const auto* e : xml->getChildWithTagNameIterator ("BLACKLISTED"))
        listed = listed || e->getStringAttribute ("id") == balanceUri;
    EXPECT_TRUE (listed);

    // The exclusion survives in the cached list, and the plug-in is not loaded
    // even when asked for by a description that names it.
    bk::InsertRack later (renderLock);
    later.waitForKnownList();
    EXPECT_TRUE (later.knownPlugins.getBlacklistedFiles().contains (balanceUri));
    auto description = typeFor (*makeScannedRack(), balanceUri);
    ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (xml->toString()));
    bk::InsertRack restored (renderLock);
    restored.waitForKnownList();
    juce::String error;
    EXPECT_FALSE (restored.setSlot (0, description, error));
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (restored.slots[0].instance, nullptr);
}

TEST_F (InsertRackTest, LoadedPlugInsProcessTheMainOutputInSeries)
{
    auto rack = makeScannedRack();
    rack->prepare (48000.0, 256);

    juce::String error;
    ASSERT_TRUE (rack->setSlot (0, typeFor (*rack, balanceUri), error)) << error;
    auto* first = rack->slots[0].instance.get();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getSampleRate(), 48000.0);
    EXPECT_EQ (first->getBlockSize(), 256);
    EXPECT_EQ (first->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (error.isEmpty());

    // Unchanged at its defaults, then 20 dB down.
    auto out = render (*rack, 20);
    EXPECT_NEAR (out.getSample (0, 255), 0.5f, 1.0e-3f);
    trimDown (*first);
    out = render (*rack, 200);
    EXPECT_NEAR (out.getSample (0, 255), 0.05f, 2.0e-3f);
    EXPECT_NEAR (out.getSample (1, 255), 0.05f, 2.0e-3f);
    EXPECT_EQ (out.getSample (2, 255), 0.25f) << "only the main pair goes through the inserts";
    EXPECT_EQ (out.getSample (3, 0), 0.25f);

    // A second insert works on what the first one left: another 20 dB down.
    ASSERT_TRUE (rack->setSlot (3, typeFor (*rack, balanceUri), error)) << error;
    trimDown (*rack->slots[3].instance);
    out = render (*rack, 200);
    EXPECT_NEAR (out.getSample (0, 255), 0.005f, 5.0e-4f);

    // Bypass takes a slot out of the chain; both bypassed leave the signal alone.
    rack->setBypass (3, true);
    EXPECT_TRUE (rack->isBypassed (3));
    out = render (*rack, 2);
    EXPECT_NEAR (out.getSample (0, 255), 0.05f, 2.0e-3f);
    rack->setBypass (0, true);
    out = render (*rack, 2);
    EXPECT_EQ (out.getSample (0, 255), 0.5f);

    // Loading into an occupied slot replaces the instance, turns bypass off,
    // and the old instance goes.
    std::weak_ptr<juce::AudioPluginInstance> old = rack->getInstance (3);
    ASSERT_TRUE (rack->setSlot (3, typeFor (*rack, eqUri), error)) << error;
    EXPECT_FALSE (rack->isBypassed (3));
    EXPECT_EQ (rack->slots[3].instance->getPluginDescription().fileOrIdentifier, eqUri);
    EXPECT_TRUE (pumpUntil ([&] { return old.expired(); }, 5000));

    // Removing empties the slot.
    old = rack->getInstance (0);
    rack->clearSlot (0);
    EXPECT_EQ (rack->slots[0].instance, nullptr);
    EXPECT_FALSE (rack->slots[0].bypass);
    EXPECT_TRUE (pumpUntil ([&] { return old.expired(); }, 5000));
    rack->setBypass (3, true);
    out = render (*rack, 2);
    EXPECT_EQ (out.getSample (0, 255), 0.5f) << "nothing left in the chain";
}

TEST_F (InsertRackTest, RenderingAllocatesNothing)
{
    auto rack = makeScannedRack();
    rack->prepare (44100.0, 256);
    juce::String error;
    ASSERT_TRUE (rack->setSlot (1, typeFor (*rack, eqUri), error)) << error;
    ASSERT_TRUE (rack->setSlot (2, typeFor (*rack, balanceUri), error)) << error;
    rack->setBypass (2, true);

    juce::AudioBuffer<float> buffer (26, 256);
    buffer.clear();
    for (int i = 0; i < 8; ++i)
    {
        const juce::ScopedLock sl (renderLock);
        rack->process (buffer);
    }

    bk::test::AllocationScope scope;
    for (int i = 0; i < 64; ++i)
    {
        const juce::ScopedLock sl (renderLock);
        rack->process (buffer);
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}

// A plug-in instance that counts the blocks it runs, those of the audio
// thread apart, and tells whether two calls ever ran it at once.
class ProbeInstance : public bk::test::StereoStubInstance
{
public:
    ProbeInstance() : StereoStubInstance ("probe") {}

    static inline thread_local bool onAudioThread = false;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        if (inside.fetch_add (1) != 0)
            overlapped = true;
        (onAudioThread ? audioBlocks : otherBlocks).fetch_add (1);
        inside.fetch_sub (1);
    }
    using StereoStubInstance::processBlock;

    std::atomic<int> inside { 0 }, audioBlocks { 0 }, otherBlocks { 0 };
    std::atomic<bool> overlapped { false };
};

// What waits for a plug-in goes in by blocks run off the audio thread only
// where no block of the audio thread can run it meanwhile: a bypassed slot's
// always, the others while no audio runs and no block holds the render lock
// (never waiting for one), every slot while the host prepares. With an audio
// thread rendering meanwhile, bypass flipped and "no audio runs" told wrongly
// half the time, no plug-in is ever run by two threads at once.
TEST_F (InsertRackTest, PendingChangesGoInOnlyWhereNoBlockCanRunThePlugIn)
{
    std::atomic<bool> atRest { false };
    auto running = std::make_shared<ProbeInstance>();
    auto bypassed = std::make_shared<ProbeInstance>();
    bk::InsertRack rack (renderLock);
    rack.renderAtRest = [&] { return atRest.load(); };
    rack.slots[0].instance = running;
    rack.slots[1].instance = bypassed;
    rack.slots[1].bypass = true;

    struct Step
    {
        const char* what;
        std::function<void()> run;
        int runningBlocks, bypassedBlocks; // run off the audio thread so far
    };
    const Step steps[] = {
        { "audio may run", [&] { rack.applyPendingChanges(); }, 0, 2 },
        { "a save", [&] { rack.saveSlots(); }, 0, 4 },
        { "no audio runs",
          [&]
          {
              atRest = true;
              rack.applyPendingChanges();
          },
          2, 6 },
        { "that slot alone", [&] { rack.applyPendingChanges (0); }, 4, 6 },
        { "a block holds the render lock",
          [&]
          {
              bk::test::LockHolder block (renderLock);
              rack.applyPendingChanges();
              EXPECT_FALSE (block.gaveUp()) << "waited for the block";
          },
          4, 8 },
        { "the host prepares",
          [&]
          {
              atRest = false;
              rack.prepare (48000.0, 128);
          },
          6, 10 },
    };
    for (const auto& step : steps)
    {
        step.run();
        EXPECT_EQ (running->otherBlocks.load(), step.runningBlocks) << step.what;
        EXPECT_EQ (bypassed->otherBlocks.load(), step.bypassedBlocks) << step.what;
    }

    std::atomic<bool> stop { false };
    std::thread audio (
        [&]
        {
            ProbeInstance::onAudioThread = true;
            juce::AudioBuffer<float> buffer (2, 64);
            while (! stop.load())
            {
                {
                    const juce::ScopedLock sl (renderLock);
                    rack.process (buffer);
                }
                std::this_thread::yield();
            }
        });
    // The two threads meet until the audio thread has rendered 100 blocks
    // and every kind of call has come round often, however slowly either
    // thread is scheduled on a loaded machine; a minute at most.
    const auto audioBlocks = [&] { return running->audioBlocks.load() + bypassed->audioBlocks.load(); };
    int turns = 0;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while ((turns < 300 || audioBlocks() < 100) && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        const int i = turns++;
        atRest = i % 2 == 0;
        if (i % 7 == 0)
            rack.setBypass (i % 14 == 0 ? 0 : 1, i % 3 != 0);
        if (i % 10 == 0)
            rack.saveSlots();
        else
            rack.applyPendingChanges();
    }
    EXPECT_GE (audioBlocks(), 100);
    EXPECT_GE (turns, 300);
    stop = true;
    audio.join();

    EXPECT_FALSE (running->overlapped.load());
    EXPECT_FALSE (bypassed->overlapped.load());
}

TEST_F (InsertRackTest, PreparingReconfiguresLoadedInstances)
{
    auto rack = makeScannedRack();
    juce::String error;
    ASSERT_TRUE (rack->setSlot (4, typeFor (*rack, eqUri), error)) << error;
    EXPECT_EQ (rack->slots[4].instance->getSampleRate(), 44100.0);
    EXPECT_EQ (rack->slots[4].instance->getBlockSize(), 512);

    rack->prepare (96000.0, 128);
    EXPECT_EQ (rack->sampleRate, 96000.0);
    EXPECT_EQ (rack->blockSize, 128);
    EXPECT_EQ (rack->slots[4].instance->getSampleRate(), 96000.0);
    EXPECT_EQ (rack->slots[4].instance->getBlockSize(), 128);
    EXPECT_EQ (rack->slots[4].instance->getTotalNumInputChannels(), 2);
}

TEST_F (InsertRackTest, SetSlotRefusesWhatItCannotLoad)
{
    auto rack = makeScannedRack();
    auto known = typeFor (*rack, eqUri);

    juce::String error ("untouched");
    EXPECT_FALSE (rack->setSlot (5, known, error));
    EXPECT_FALSE (rack->setSlot (-1, known, error));
    EXPECT_EQ (error, "untouched");

    ASSERT_TRUE (rack->setSlot (0, known, error));

    auto audioUnit = known;
    audioUnit.pluginFormatName = "AudioUnit";
    EXPECT_FALSE (rack->setSlot (0, audioUnit, error));
    EXPECT_EQ (error, "No compatible plug-in format exists for this plug-in");

    auto unknown = known;
    unknown.fileOrIdentifier = "http://example.com/plugins/not-installed";
    EXPECT_FALSE (rack->setSlot (0, unknown, error));
    EXPECT_TRUE (error.isNotEmpty());

    // The rack runs on a stereo pair: a plug-in that cannot take one would
    // read and write channels the main output does not have.
    EXPECT_FALSE (rack->setSlot (0, typeFor (*rack, eightChannelUri), error));
    EXPECT_EQ (error, "This plug-in has 8 input channels: an insert needs stereo in and out");

    EXPECT_EQ (rack->slots[0].instance->getPluginDescription().fileOrIdentifier, eqUri) << "the slot keeps what it had";
}

// A slot runs on the main output's left and right channels: a plug-in goes in
// only when it takes that pair and gives one back. What the list records
// decides (the menu offers the same), a load refuses anything else with the
// reason, and a slot restored with it keeps it aside with that reason. A list
// that claims a pair for a plug-in that has none is caught by the instance.
TEST_F (InsertRackTest, OnlyPlugInsWithAStereoInputAndAStereoOutputAreInserts)
{
    const auto rack = makeScannedRack();
    const auto channels = [] (int ins, int outs)
    {
        juce::PluginDescription d;
        d.numInputChannels = ins;
        d.numOutputChannels = outs;
        return d;
    };
    const juce::String needs (": an insert needs stereo in and out");
    struct Case
    {
        const char* what;
        juce::PluginDescription type;
        juce::String reason;
    };
    const Case cases[] = {
        { "stereo", typeFor (*rack, balanceUri), {} },
        { "MIDI only", typeFor (*rack, midiOnlyUri), "This plug-in has no audio input or output" + needs },
        { "eight channels", typeFor (*rack, eightChannelUri), "This plug-in has 8 input channels" + needs },
        { "a generator", channels (0, 2), "This plug-in has no audio input" + needs },
        { "mono", channels (1, 1), "This plug-in has a mono input" + needs },
        { "mono to stereo", channels (1, 2), "This plug-in has a mono input" + needs },
        { "stereo to mono", channels (2, 1), "This plug-in has a mono output" + needs },
        { "a meter without output", channels (2, 0), "This plug-in has no audio output" + needs },
        { "a side-chain pair", channels (4, 2), "This plug-in has 4 input channels" + needs },
        { "stereo to surround", channels (2, 6), "This plug-in has 6 output channels" + needs },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (bk::InsertRack::insertProblem (c.type), c.reason);
        EXPECT_EQ (bk::InsertRack::isAudioInsert (c.type), c.reason.isEmpty());
    }

    // Refused by a load with the reason; the slot keeps what it had.
    juce::String error;
    ASSERT_TRUE (rack->setSlot (0, typeFor (*rack, balanceUri), error)) << error;
    for (const auto* uri : { &midiOnlyUri, &eightChannelUri })
    {
        const auto type = typeFor (*rack, *uri);
        EXPECT_FALSE (rack->setSlot (0, type, error)) << *uri;
        EXPECT_EQ (error, bk::InsertRack::insertProblem (type));
        EXPECT_EQ (rack->getInstance (0)->getPluginDescription().fileOrIdentifier, balanceUri);
    }

    // Kept aside when restored, with the reason, and told once per restore.
    const auto midiOnly = typeFor (*rack, midiOnlyUri);
    const auto told = rack->notAnInsertCount();
    juce::String problem;
    EXPECT_EQ (rack->restoreSlot (2, midiOnly.createXml()->toString(), "", false, problem), bk::InsertRack::RestoreResult::kept);
    EXPECT_EQ (problem, cases[1].reason);
    auto kept = rack->getKeptSlot (2);
    ASSERT_TRUE (kept.has_value());
    EXPECT_EQ (kept->problem, cases[1].reason);
    EXPECT_EQ (kept->name, midiOnly.name);
    EXPECT_TRUE (kept->notAnInsert);
    EXPECT_EQ (rack->getInstance (2), nullptr);
    EXPECT_EQ (rack->notAnInsertCount(), told + 1);

    // A plug-in that is missing is kept as well, but for another reason.
    auto missing = typeFor (*rack, balanceUri);
    missing.fileOrIdentifier = "http://example.com/plugins/not-installed";
    EXPECT_EQ (rack->restoreSlot (3, missing.createXml()->toString(), "", false, problem), bk::InsertRack::RestoreResult::kept);
    ASSERT_TRUE (rack->getKeptSlot (3).has_value());
    EXPECT_FALSE (rack->getKeptSlot (3)->notAnInsert);
    EXPECT_EQ (rack->notAnInsertCount(), told + 1);

    // A list that says two in and two out where the plug-in has none: the
    // instance tells.
    juce::KnownPluginList stale;
    auto claimed = midiOnly;
    claimed.numInputChannels = claimed.numOutputChannels = 2;
    stale.addType (claimed);
    ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (stale.createXml()->toString()));
    bk::InsertRack staleRack (renderLock);
    staleRack.waitForKnownList();
    EXPECT_FALSE (staleRack.setSlot (0, claimed, error));
    EXPECT_EQ (error, cases[1].reason);
    EXPECT_EQ (staleRack.getInstance (0), nullptr);
    EXPECT_EQ (staleRack.restoreSlot (1, claimed.createXml()->toString(), "", false, problem),
               bk::InsertRack::RestoreResult::kept);
    EXPECT_EQ (problem, cases[1].reason);
    ASSERT_TRUE (staleRack.getKeptSlot (1).has_value());
    EXPECT_TRUE (staleRack.getKeptSlot (1)->notAnInsert);
}

// Installed x42 and LSP plug-ins through the rack, on a 220 Hz sine at
// -12 dBFS in both channels: the stereo equaliser with its gain at -14.4 dB
// turns both sides down alike, and the mono and input-less ones are refused
// (a mono one ran on the left channel alone, the right passing dry; the
// generator's tone replaced the left channel). Whatever a load refuses, the
// menu leaves out, and the other way round.
TEST_F (InsertRackTest, AStereoPlugInChangesBothChannelsAlikeAndMonoOrInputLessOnesAreRefused)
{
    const juce::String needs (": an insert needs stereo in and out");
    struct Case
    {
        const char* uri;
        const char* library;
        juce::String reason; // empty: it loads
    };
    const Case cases[] = {
        { "http://gareus.org/oss/lv2/fil4#stereo", "/usr/lib/lv2/fil4.lv2/fil4.so", {} },
        { "http://gareus.org/oss/lv2/fil4#mono", "/usr/lib/lv2/fil4.lv2/fil4.so", "This plug-in has a mono input" + needs },
        { "http://gareus.org/oss/lv2/dpl#mono", "/usr/lib/lv2/dpl.lv2/dpl.so", "This plug-in has a mono input" + needs },
        { "http://gareus.org/oss/lv2/testsignal", "/usr/lib/lv2/testsignal.lv2/testsignal.so",
          "This plug-in has no audio input" + needs },
        // Two stereo inputs: the second is a side-chain in one, the other
        // deck of a cross-fader in the other. The rack has no signal for it.
        { "http://lsp-plug.in/plugins/lv2/sc_compressor_stereo", "/usr/lib/lv2/lsp-plugins.lv2/lsp-plugins-lv2-1.2.5.so",
          "This plug-in has 4 input channels" + needs },
        { "http://gareus.org/oss/lv2/xfade", "/usr/lib/lv2/xfade.lv2/xfade.so", "This plug-in has 4 input channels" + needs },
    };

    std::vector<const Case*> installed;
    juce::KnownPluginList list;
    {
        bk::InsertRack scanner (renderLock);
        for (const auto& c : cases)
        {
            if (! juce::File (c.library).existsAsFile())
                continue;
            juce::OwnedArray<juce::PluginDescription> found;
            scanner.getFormats().getFormat (0)->findAllTypesForFile (found, c.uri);
            ASSERT_EQ (found.size(), 1) << c.uri;
            list.addType (*found[0]);
            installed.push_back (&c);
        }
    }
    if (installed.empty() || ! installed.front()->reason.isEmpty())
        GTEST_SKIP() << "x42's equaliser (Debian's x42-plugins) is not installed";
    ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (list.createXml()->toString()));
    bk::InsertRack rack (renderLock);
    rack.waitForKnownList();
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    rack.prepare (rate, block);

    const auto typeOf = [&] (const Case& c) { return typeFor (rack, c.uri); };
    juce::String error;
    ASSERT_TRUE (rack.setSlot (1, typeOf (*installed.front()), error)) << error;
    auto* gain = parameterNamed (*rack.slots[1].instance, "Gain");
    ASSERT_NE (gain, nullptr);
    gain->setValue (0.1f); // -18 to +18 dB: -14.4 dB

    // Two seconds of the sine; the level of each side over the last half.
    const float amplitude = juce::Decibels::decibelsToGain (-12.0f);
    juce::AudioBuffer<float> buffer (2, block);
    double sumIn = 0, sumLeft = 0, sumRight = 0;
    float mostApart = 0.0f;
    const int blocks = (int) (2.0 * rate) / block;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * 220.0 * (double) (b * block + i) / rate;
            const auto x = amplitude * (float) std::sin (phase);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
            if (b >= blocks * 3 / 4)
                sumIn += (double) x * x;
        }
        {
            const juce::ScopedLock sl (renderLock);
            rack.process (buffer);
        }
        if (b < blocks * 3 / 4)
            continue;
        for (int i = 0; i < block; ++i)
        {
            const auto l = buffer.getSample (0, i), r = buffer.getSample (1, i);
            sumLeft += (double) l * l;
            sumRight += (double) r * r;
            mostApart = std::max (mostApart, std::abs (l - r));
        }
    }
    const auto change = [&] (double sum) { return 10.0 * std::log10 (sum / sumIn); };
    EXPECT_NEAR (change (sumLeft), -14.4, 0.2);
    EXPECT_NEAR (change (sumRight), -14.4, 0.2);
    EXPECT_LT (mostApart, 1.0e-5f) << "both channels alike";

    // The rest are refused, with the reason, on a load and on a restore; the
    // slot keeps what it had, and the menu's filter agrees.
    for (const auto* c : installed)
    {
        SCOPED_TRACE (c->uri);
        const auto type = typeOf (*c);
        EXPECT_EQ (bk::InsertRack::isAudioInsert (type), c->reason.isEmpty());
        EXPECT_EQ (bk::InsertRack::insertProblem (type), c->reason);
        const bool loaded = rack.setSlot (2, type, error);
        EXPECT_EQ (loaded, c->reason.isEmpty());
        if (loaded)
        {
            rack.clearSlot (2);
            continue;
        }
        EXPECT_EQ (error, c->reason);
        EXPECT_EQ (rack.getInstance (2), nullptr);
        EXPECT_NE (rack.getInstance (1), nullptr);

        juce::String problem;
        EXPECT_EQ (rack.restoreSlot (3, type.createXml()->toString(), "0.", true, problem), bk::InsertRack::RestoreResult::kept);
        EXPECT_EQ (problem, c->reason);
        const auto kept = rack.getKeptSlot (3);
        ASSERT_TRUE (kept.has_value());
        EXPECT_TRUE (kept->notAnInsert);
        EXPECT_EQ (kept->name, type.name);
        EXPECT_EQ (rack.getInstance (3), nullptr);
    }
    rack.clearSlot (1);
    rack.clearSlot (3);
}

// Every port of an LV2 plug-in is connected before it runs: ports without a
// channel of the buffer get silence of their own (they were left unconnected,
// and the cross-fader crashed in its first block). Its buses show one stereo
// pair over its four input ports (two pairs of the same left and right). The
// rack refuses it for its second pair; here it runs on its own.
TEST_F (InsertRackTest, APlugInWithMorePortsThanItsBufferHasChannelsRunsOnSilence)
{
    if (! juce::File ("/usr/lib/lv2/xfade.lv2/xfade.so").existsAsFile())
        GTEST_SKIP() << "x42's cross-fader is not installed";
    bk::InsertRack rack (renderLock);
    juce::OwnedArray<juce::PluginDescription> found;
    rack.getFormats().getFormat (0)->findAllTypesForFile (found, crossFaderUri);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->numInputChannels, 4);

    juce::String error;
    auto instance = rack.getFormats().createPluginInstance (*found[0], 48000.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    instance->setPlayConfigDetails (2, 2, 48000.0, 256);
    instance->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 256);
        instance->processBlock (buffer, midi);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << ch << " " << i;
}

TEST_F (InsertRackTest, SavedSlotsRestoreWithStateAndBypass)
{
    std::vector<bk::InsertRack::SavedSlot> saved;
    {
        auto rack = makeScannedRack();
        juce::String error;
        ASSERT_TRUE (rack->setSlot (1, typeFor (*rack, balanceUri), error)) << error;
        trimDown (*rack->slots[1].instance);
        render (*rack, 4);
        rack->setBypass (1, true);
        ASSERT_TRUE (rack->setSlot (4, typeFor (*rack, eqUri), error)) << error;
        saved = rack->saveSlots();
    }
    ASSERT_EQ (saved.size(), 2u);
    EXPECT_EQ (saved[0].index, 1);
    EXPECT_TRUE (saved[0].bypass);
    EXPECT_TRUE (saved[0].desc.startsWith ("<?xml"));
    EXPECT_TRUE (saved[0].desc.contains ("<PLUGIN"));
    EXPECT_TRUE (saved[0].desc.contains ("\r\n"));
    juce::MemoryBlock state;
    EXPECT_TRUE (state.fromBase64Encoding (saved[0].state));
    EXPECT_GT (state.getSize(), 0u);
    EXPECT_EQ (saved[1].index, 4);
    EXPECT_FALSE (saved[1].bypass);

    auto rack = makeScannedRack();
    for (const auto& s : saved)
    {
        juce::String problem;
        EXPECT_EQ (rack->restoreSlot (s.index, s.desc, s.state, s.bypass, problem), bk::InsertRack::RestoreResult::loaded)
            << problem;
    }
    ASSERT_NE (rack->slots[1].instance, nullptr);
    EXPECT_TRUE (rack->slots[1].bypass);
    EXPECT_NEAR (parameterNamed (*rack->slots[1].instance, "Trim")->getValue(), 0.0f, 1.0e-4f);
    ASSERT_NE (rack->slots[4].instance, nullptr);
    EXPECT_FALSE (rack->slots[4].bypass);
    EXPECT_FALSE (rack->getKeptSlot (1).has_value());

    // Restored again into the same slot: the later one wins.
    juce::String problem;
    EXPECT_EQ (rack->restoreSlot (1, saved[1].desc, saved[1].state, false, problem), bk::InsertRack::RestoreResult::loaded);
    EXPECT_EQ (rack->slots[1].instance->getPluginDescription().fileOrIdentifier, eqUri);
    EXPECT_FALSE (rack->slots[1].bypass);
}

TEST_F (InsertRackTest, ARestoreAskedOffTheMessageThreadLoadsOnIt)
{
    std::vector<bk::InsertRack::SavedSlot> saved;
    {
        auto rack = makeScannedRack();
        juce::String error;
        ASSERT_TRUE (rack->setSlot (2, typeFor (*rack, balanceUri), error)) << error;
        trimDown (*rack->slots[2].instance);
        render (*rack, 4);
        saved = rack->saveSlots();
    }
    ASSERT_EQ (saved.size(), 1u);

    auto rack = makeScannedRack();
    auto result = bk::InsertRack::RestoreResult::skipped;
    std::thread host ([&]
                      {
                          juce::String problem;
                          result = rack->restoreSlot (2, saved[0].desc, saved[0].state, true, problem);
                      });
    host.join();
    EXPECT_EQ (result, bk::InsertRack::RestoreResult::loading);

    // Saved while it loads: written back as it came.
    const auto pending = rack->saveSlots();
    ASSERT_EQ (pending.size(), 1u);
    EXPECT_EQ (pending[0].desc, saved[0].desc);
    EXPECT_EQ (pending[0].state, saved[0].state);

    ASSERT_TRUE (pumpUntil ([&] { return rack->getInstance (2) != nullptr; }, 10000));
    EXPECT_TRUE (rack->isBypassed (2));
    EXPECT_NEAR (parameterNamed (*rack->getInstance (2), "Trim")->getValue(), 0.0f, 1.0e-4f);
    EXPECT_FALSE (rack->getKeptSlot (2).has_value());

    // Emptied from the host's thread: the instance is destroyed later, on the
    // message thread.
    std::weak_ptr<juce::AudioPluginInstance> old = rack->getInstance (2);
    std::thread clearing ([&] { rack->clearSlot (2); });
    clearing.join();
    EXPECT_EQ (rack->getInstance (2), nullptr);
    EXPECT_FALSE (old.expired());
    EXPECT_TRUE (pumpUntil ([&] { return old.expired(); }, 5000));

    // A slot cleared before the load arrives stays empty.
    std::thread again ([&]
                       {
                           juce::String problem;
                           rack->restoreSlot (3, saved[0].desc, saved[0].state, false, problem);
                       });
    again.join();
    rack->clearSlot (3);
    settle();
    EXPECT_EQ (rack->getInstance (3), nullptr);
    EXPECT_FALSE (rack->getKeptSlot (3).has_value());
}

// A host restores the instrument on its own thread (the rack hands the load
// to the message thread) and destroys it there while the message thread is
// loading the restored insert. The rack's destructor waits for the load
// before it takes anything apart (the plug-in in another slot is still there
// while the load runs), and the load, seeing the rack go, leaves its plug-in
// out of the slot.
TEST_F (InsertRackTest, ARackDestroyedOnAnotherThreadWaitsForTheLoadRunningOnTheMessageThread)
{
    if (! juce::File ("/usr/lib/lv2/fil4.lv2/fil4.so").existsAsFile())
        GTEST_SKIP() << "x42's equaliser (Debian's x42-plugins) is not installed";
    auto rack = makeScannedRack();
    juce::String error;
    ASSERT_TRUE (rack->setSlot (0, typeFor (*rack, balanceUri), error)) << error;
    const std::weak_ptr<juce::AudioPluginInstance> other = rack->getInstance (0);
    const auto eq = typeFor (*rack, eqUri).createXml()->toString();

    std::atomic<bool> made { false }, destroyed { false };
    bool sawGoing = false, otherThere = false, destroyedMeanwhile = true;
    rack->pluginMadeForTests = [&] (const bk::MessageThreadLifeline::Road& road)
    {
        made = true;
        sawGoing = bk::test::waitUntil ([&] { return road.ownerGoing() || destroyed.load(); }, 60000)
                   && road.ownerGoing();
        otherThere = ! other.expired();
        destroyedMeanwhile = destroyed.load();
    };

    std::thread host (
        [&]
        {
            juce::String problem;
            if (rack->restoreSlot (1, eq, {}, false, problem) == bk::InsertRack::RestoreResult::loading)
                bk::test::waitUntil ([&] { return made.load(); }, 60000);
            rack.reset();
            destroyed = true;
        });
    const bool hostDone = pumpUntil ([&] { return destroyed.load(); }, 120000);
    host.join();
    ASSERT_TRUE (hostDone);
    settle();

    EXPECT_TRUE (made.load()) << "the restore was loaded on the message thread";
    EXPECT_TRUE (sawGoing) << "the load saw the rack begin to go";
    EXPECT_TRUE (otherThere) << "the rack was taken apart while its load ran";
    EXPECT_FALSE (destroyedMeanwhile) << "the rack was destroyed while its load ran";
    EXPECT_TRUE (other.expired());
}

// A plug-in instance that tells on which thread it went, and whether the
// message manager's lock was held there.
class GoingProbe : public bk::test::StereoStubInstance
{
public:
    struct Seen
    {
        std::atomic<int> gone { 0 };
        std::atomic<juce::Thread::ThreadID> thread { nullptr };
        std::atomic<bool> underLock { false };
    };

    explicit GoingProbe (Seen& s) : StereoStubInstance ("going"), seen (s) {}
    ~GoingProbe() override
    {
        seen.thread = juce::Thread::getCurrentThreadId();
        seen.underLock = juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
        ++seen.gone;
    }

    Seen& seen;
};

// A rack destroyed on a host's thread lets its plug-ins (those in its slots
// and those retired from them) go on the message thread, where their timers
// run, and waits for that. With the message manager's lock held, as JUCE's
// VST3 client destroys a plug-in on Linux, they go at once on the host's
// thread: the message thread is stopped. A message thread that does not come
// round within the bound leaves them to the host's thread.
TEST_F (InsertRackTest, ARackDestroyedOnAnotherThreadLetsItsPlugInsGoOnTheMessageThread)
{
    const auto messageThread = juce::MessageManager::getInstance()->getCurrentMessageThread();
    enum class Meanwhile { messageLoopRuns, hostHoldsTheMessageManagersLock, messageThreadStuck };
    for (const auto meanwhile : { Meanwhile::messageLoopRuns, Meanwhile::hostHoldsTheMessageManagersLock,
                                  Meanwhile::messageThreadStuck })
    {
        SCOPED_TRACE ((int) meanwhile);
        GoingProbe::Seen inSlot, wasRetired;
        auto rack = std::make_unique<bk::InsertRack> (renderLock);
        rack->slots[3].instance = std::make_shared<GoingProbe> (inSlot);
        // Cleared while a save on the host's thread holds it: retired, to go
        // once the save lets it go, just before the rack goes.
        rack->slots[2].instance = std::make_shared<GoingProbe> (wasRetired);
        auto heldBySave = rack->getInstance (2);
        rack->clearSlot (2);
        // Past the test's own limit, so a wait that should not happen shows.
        rack->instancesGoBound = meanwhile == Meanwhile::messageThreadStuck ? std::chrono::milliseconds (200)
                                                                            : std::chrono::hours (1);

        std::atomic<bool> destroyed { false };
        juce::Thread::ThreadID hostThread = nullptr;
        std::thread host (
            [&]
            {
                hostThread = juce::Thread::getCurrentThreadId();
                const auto saveEndsAndTheRackGoes = [&]
                {
                    heldBySave.reset();
                    rack.reset();
                };
                if (meanwhile == Meanwhile::hostHoldsTheMessageManagersLock)
                {
                    const juce::MessageManagerLock mml;
                    saveEndsAndTheRackGoes();
                }
                else
                {
                    saveEndsAndTheRackGoes();
                }
                destroyed = true;
            });
        if (meanwhile == Meanwhile::messageThreadStuck)
            host.join();
        ASSERT_TRUE (pumpUntil ([&] { return destroyed.load(); }, 120000));
        if (host.joinable())
            host.join();
        settle(); // a hand-over the stuck message thread takes up late finds nothing

        const auto expected = meanwhile == Meanwhile::messageLoopRuns ? messageThread : hostThread;
        for (auto* seen : { &inSlot, &wasRetired })
        {
            EXPECT_EQ (seen->gone.load(), 1);
            EXPECT_EQ (seen->thread.load(), expected);
            // (The message thread counts as holding the lock.)
            EXPECT_EQ (seen->underLock.load(), meanwhile != Meanwhile::messageThreadStuck);
        }
    }
}

// A host restores three slots on its own thread before the plug-in list is
// read (two plug-ins the list holds, one it does not) and waits for them, as
// an offline render does: the wait returns once both plug-ins run in their
// slots and the third is kept with its reason. While the message thread is
// kept busy, the wait gives up at its limit with the slots still loading. On
// the message thread, which nothing else would free, the wait loads them
// itself.
TEST_F (InsertRackTest, AWaitForRestoredSlotsReturnsOnceEachRunsOrIsKeptWithItsReason)
{
    if (! juce::File ("/usr/lib/lv2/fil4.lv2/fil4.so").existsAsFile())
        GTEST_SKIP() << "x42's equaliser (Debian's x42-plugins) is not installed";
    juce::String balance, eq, gone;
    {
        auto scanned = makeScannedRack();
        balance = typeFor (*scanned, balanceUri).createXml()->toString();
        eq = typeFor (*scanned, eqUri).createXml()->toString();
        auto unknown = typeFor (*scanned, eqUri);
        unknown.fileOrIdentifier = "http://example.com/plugins/not-installed";
        gone = unknown.createXml()->toString();
    }
    const auto restoreAll = [&] (bk::InsertRack& rack)
    {
        juce::String problem;
        rack.restoreSlot (0, balance, {}, false, problem);
        rack.restoreSlot (1, eq, {}, true, problem);
        rack.restoreSlot (2, gone, {}, false, problem);
    };
    const auto expectSettled = [] (bk::InsertRack& rack)
    {
        EXPECT_EQ (rack.restoredSlotsLoading(), 0);
        EXPECT_NE (rack.getInstance (0), nullptr);
        EXPECT_NE (rack.getInstance (1), nullptr);
        EXPECT_TRUE (rack.isBypassed (1));
        EXPECT_EQ (rack.getInstance (2), nullptr);
        const auto kept = rack.getKeptSlot (2);
        ASSERT_TRUE (kept.has_value());
        EXPECT_FALSE (kept->loading);
        EXPECT_EQ (kept->problem, "This plug-in is not in the scanned plug-in list");
    };

    // The list is read once the pool's one thread is let go.
    struct BusyPool
    {
        bk::WorkerPool pool { 1, 8 };
        std::promise<void> release;
        BusyPool()
        {
            auto released = release.get_future().share();
            EXPECT_TRUE (pool.post ([released] (const bk::CancelFlag&) { released.wait(); }));
        }
        ~BusyPool() { letGo(); }
        void letGo()
        {
            if (! done)
                release.set_value();
            done = true;
        }
        bool done = false;
    };

    {
        SCOPED_TRACE ("the host's thread, the message thread free");
        BusyPool busy;
        bk::InsertRack rack (renderLock, busy.pool);
        std::atomic<bool> done { false }, settled { false };
        std::thread host (
            [&]
            {
                restoreAll (rack);
                busy.letGo();
                settled = rack.waitForRestoredSlots (60000);
                done = true;
            });
        EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 120000));
        host.join();
        EXPECT_TRUE (settled.load());
        expectSettled (rack);
        settle();
    }
    {
        SCOPED_TRACE ("the host's thread, the message thread busy");
        bk::InsertRack rack (renderLock);
        rack.waitForKnownList();
        bool settled = true;
        std::thread host (
            [&]
            {
                restoreAll (rack);
                settled = rack.waitForRestoredSlots (200);
            });
        host.join(); // no message runs meanwhile
        EXPECT_FALSE (settled);
        EXPECT_EQ (rack.restoredSlotsLoading(), 3);
        EXPECT_EQ (rack.getInstance (0), nullptr);
        EXPECT_TRUE (pumpUntil ([&] { return rack.restoredSlotsLoading() == 0; }, 120000));
        expectSettled (rack);
        settle();
    }
    {
        SCOPED_TRACE ("the message thread, the list read meanwhile");
        BusyPool busy;
        bk::InsertRack rack (renderLock, busy.pool);
        restoreAll (rack);
        EXPECT_EQ (rack.restoredSlotsLoading(), 3);
        std::thread reader ([&] { busy.letGo(); });
        EXPECT_TRUE (rack.waitForRestoredSlots (60000));
        reader.join();
        expectSettled (rack);
        settle();
    }
}

// A host restores a project on its own thread and renders offline at once:
// its audio thread holds the render lock (as a host holds it around every
// block) and waits there for the restored slots. The loads, on the message
// thread, put their plug-ins in meanwhile, and the wait returns with every
// slot running, however long past its quiet bound a load takes; the restore
// had marked both slots loading before the first load ran. A wait that gives
// up (the message thread kept busy) is not waited again for the same
// restore: the next block goes on at once, and a later restore is waited for
// anew.
TEST_F (InsertRackTest, AnOfflineBlockWaitingUnderTheRenderLockLetsTheRestoredSlotsIn)
{
    if (! juce::File ("/usr/lib/lv2/fil4.lv2/fil4.so").existsAsFile())
        GTEST_SKIP() << "x42's equaliser (Debian's x42-plugins) is not installed";
    auto rack = makeScannedRack();
    rack->prepare (48000.0, 256);
    const std::vector<bk::InsertRack::SavedSlot> saved {
        { 0, false, typeFor (*rack, balanceUri).createXml()->toString(), {} },
        { 3, true, typeFor (*rack, eqUri).createXml()->toString(), {} },
    };

    // The first load outlasts the wait's quiet bound: it ends only once the
    // wait has gone on past it twice.
    std::atomic<int> wentOn { 0 };
    rack->waitGoesOnForTests = [&] { ++wentOn; };
    std::vector<int> loadingAtEachLoad;
    bool outlasted = true;
    rack->pluginMadeForTests = [&] (const bk::MessageThreadLifeline::Road&)
    {
        loadingAtEachLoad.push_back (rack->restoredSlotsLoading());
        if (loadingAtEachLoad.size() == 1)
            outlasted = bk::test::waitUntil ([&] { return wentOn.load() >= 2; }, 30000);
    };
    const bk::InsertRack::LoadWait shortQuiet { 20, 60000 };

    // The host's thread restores; its audio thread waits in the first block.
    std::atomic<bool> done { false };
    bool waited = false, inBlock = false;
    std::thread host (
        [&]
        {
            rack->restoreSlots (saved);
            std::thread audio (
                [&]
                {
                    const juce::ScopedLock rl (renderLock);
                    waited = rack->waitInOfflineBlock (shortQuiet);
                    inBlock = rack->slots[0].instance != nullptr && rack->slots[3].instance != nullptr
                              && rack->slots[3].bypass;
                    juce::AudioBuffer<float> block (2, 256);
                    block.clear();
                    rack->process (block);
                });
            audio.join();
            done = true;
        });
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 120000));
    host.join();
    EXPECT_TRUE (outlasted) << "the wait did not go on while the load ran";
    EXPECT_TRUE (waited);
    EXPECT_TRUE (inBlock) << "the block did not find both plug-ins in their slots";
    EXPECT_EQ (loadingAtEachLoad, (std::vector<int> { 2, 1 }));
    EXPECT_EQ (rack->restoredSlotsLoading(), 0);

    // Restored again while no message runs: the block's wait runs out, and
    // the next block does not wait again for that restore (it would wait
    // for its whole bound, which the check below does not give it).
    rack->pluginMadeForTests = nullptr;
    rack->waitGoesOnForTests = nullptr;
    std::thread ([&] { rack->restoreSlots (saved); }).join();
    std::atomic<int> stage { 0 };
    bool first = true, second = true;
    std::thread audio (
        [&]
        {
            const juce::ScopedLock rl (renderLock);
            first = rack->waitInOfflineBlock ({ 200, 60000 });
            stage = 1;
            second = rack->waitInOfflineBlock ({ 60000, 60000 });
            stage = 2;
        });
    const bool secondReturned = bk::test::waitUntil ([&] { return stage.load() == 2; }, 30000);
    if (! secondReturned)
        pumpUntil ([&] { return stage.load() == 2; }, 120000);
    audio.join();
    EXPECT_FALSE (first);
    EXPECT_TRUE (secondReturned) << "the next block waited again for the same restore";
    EXPECT_FALSE (second);
    EXPECT_EQ (rack->restoredSlotsLoading(), 2);

    // Once the loads have run, a new restore is waited for again.
    EXPECT_TRUE (pumpUntil ([&] { return rack->restoredSlotsLoading() == 0; }, 120000));
    std::thread ([&] { rack->restoreSlots (saved); }).join();
    done = false;
    std::thread third (
        [&]
        {
            const juce::ScopedLock rl (renderLock);
            waited = rack->waitInOfflineBlock ({ 60000, 60000 });
            done = true;
        });
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 120000));
    third.join();
    EXPECT_TRUE (waited);
    EXPECT_NE (rack->getInstance (0), nullptr);
    EXPECT_NE (rack->getInstance (3), nullptr);
    settle();
}

// A load that keeps a wait going past its quiet bound (one is under way on
// the message thread) ends the wait at its limit, and that limit holds for
// every wait for the same restore: the host's restore waits out the limit, and
// its first offline block, asked while the load still runs, does not wait
// again. A new restore gets a limit of its own.
TEST_F (InsertRackTest, AWaitForARestoreEndsAtItsLimitWhileALoadRunsAndTheLimitHoldsForEveryWaitForIt)
{
    if (! juce::File ("/usr/lib/lv2/balance.lv2/balance.so").existsAsFile())
        GTEST_SKIP() << "x42's stereo balance (Debian's x42-plugins) is not installed";
    auto rack = makeScannedRack();
    rack->prepare (48000.0, 256);
    const std::vector<bk::InsertRack::SavedSlot> saved {
        { 1, false, typeFor (*rack, balanceUri).createXml()->toString(), {} },
    };

    // The load begins and is held until both waits have returned.
    std::atomic<int> stage { 0 }, wentOn { 0 };
    std::atomic<bool> loadBegan { false };
    bool heldThroughBothWaits = false;
    rack->waitGoesOnForTests = [&] { ++wentOn; };
    rack->pluginMadeForTests = [&] (const bk::MessageThreadLifeline::Road&)
    {
        loadBegan = true;
        heldThroughBothWaits = bk::test::waitUntil ([&] { return stage.load() == 2; }, 60000);
    };

    bool first = true, second = true;
    int loadingAtTheEnd = -1;
    std::thread host (
        [&]
        {
            rack->restoreSlots (saved);
            if (! bk::test::waitUntil ([&] { return loadBegan.load(); }, 60000))
                return;
            first = rack->waitForRestoredSlots (bk::InsertRack::LoadWait { 20, 300 });
            stage = 1;
            {
                const juce::ScopedLock rl (renderLock);
                second = rack->waitInOfflineBlock ({ 20, 60000 });
            }
            loadingAtTheEnd = rack->restoredSlotsLoading();
            stage = 2;
        });
    EXPECT_TRUE (pumpUntil ([&] { return stage.load() == 2; }, 120000));
    host.join();
    EXPECT_TRUE (loadBegan.load());
    EXPECT_FALSE (first);
    EXPECT_GT (wentOn.load(), 0) << "the wait did not go on past its quiet bound while the load ran";
    EXPECT_FALSE (second) << "the block waited past the restore's limit";
    EXPECT_EQ (loadingAtTheEnd, 1);
    EXPECT_TRUE (heldThroughBothWaits) << "a wait went on until the load had ended";
    EXPECT_TRUE (pumpUntil ([&] { return rack->getInstance (1) != nullptr; }, 120000));

    // Restored again: its waits have a limit of their own.
    rack->pluginMadeForTests = nullptr;
    rack->waitGoesOnForTests = nullptr;
    std::atomic<bool> done { false };
    bool waited = false;
    std::thread again (
        [&]
        {
            rack->restoreSlots (saved);
            waited = rack->waitForRestoredSlots (bk::InsertRack::LoadWait { 60000, 60000 });
            done = true;
        });
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 120000));
    again.join();
    EXPECT_TRUE (waited);
    EXPECT_NE (rack->getInstance (1), nullptr);
    settle();
}

TEST_F (InsertRackTest, ASlotThatCannotBeLoadedIsKeptAndWrittenBackUnchanged)
{
    auto rack = makeScannedRack();
    auto known = typeFor (*rack, eqUri);

    auto unknown = known;
    unknown.fileOrIdentifier = "http://example.com/plugins/not-installed";
    unknown.name = "Gone";
    auto audioUnit = known;
    audioUnit.pluginFormatName = "AudioUnit";
    audioUnit.fileOrIdentifier = "AudioUnit:Effects/aufx,Zzzz,Qrvl";

    struct Case
    {
        int index;
        juce::String desc;
        juce::String state;
        bool bypass;
    };
    const Case cases[] = {
        { 0, unknown.createXml()->toString(), "5.aBcDe", true },
        { 2, audioUnit.createXml()->toString(), "0.", false },
    };
    for (const auto& c : cases)
    {
        juce::String problem;
        EXPECT_EQ (rack->restoreSlot (c.index, c.desc, c.state, c.bypass, problem), bk::InsertRack::RestoreResult::kept);
        EXPECT_TRUE (problem.isNotEmpty());
        EXPECT_EQ (rack->getInstance (c.index), nullptr);
        const auto kept = rack->getKeptSlot (c.index);
        ASSERT_TRUE (kept.has_value());
        EXPECT_EQ (kept->problem, problem);
        EXPECT_FALSE (kept->loading);
    }
    EXPECT_EQ (rack->getKeptSlot (2)->problem, "No compatible plug-in format exists for this plug-in");

    // Text that is not a plug-in description is skipped and not kept.
    juce::String problem;
    EXPECT_EQ (rack->restoreSlot (4, "not a description", "0.", false, problem), bk::InsertRack::RestoreResult::skipped);
    EXPECT_EQ (rack->restoreSlot (5, cases[0].desc, "0.", false, problem), bk::InsertRack::RestoreResult::skipped);

    auto saved = rack->saveSlots();
    ASSERT_EQ (saved.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (saved[i].index, cases[i].index);
        EXPECT_EQ (saved[i].desc, cases[i].desc);
        EXPECT_EQ (saved[i].state, cases[i].state);
        EXPECT_EQ (saved[i].bypass, cases[i].bypass);
    }

    // The bypass of a kept slot can still be toggled; removing forgets it.
    rack->setBypass (2, true);
    EXPECT_TRUE (rack->saveSlots()[1].bypass);
    rack->clearSlot (0);
    saved = rack->saveSlots();
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].index, 2);

    // Loading a plug-in into a kept slot replaces what was kept.
    juce::String error;
    ASSERT_TRUE (rack->setSlot (2, known, error)) << error;
    EXPECT_FALSE (rack->getKeptSlot (2).has_value());
    saved = rack->saveSlots();
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_TRUE (saved[0].desc.contains (eqUri));
}

TEST_F (InsertRackTest, DestroyingTheRackStopsARunningScan)
{
    int calls = 0;
    {
        bk::InsertRack rack (renderLock);
        rack.scanAllFormats ([&] (const juce::String&, float) { ++calls; }, [&] (int) { ++calls; });
        EXPECT_TRUE (rack.isScanning());
    }
    settle();
    EXPECT_EQ (calls, 0) << "nothing reaches the message thread from a rack that is gone";
}
} // namespace

namespace
{
// The process makes its plug-in formats once, through one owner: every rack
// loads through the same format objects, and scans started by two racks at
// once take turns with the scanning set instead of making their own on their
// own threads.
TEST_F (InsertRackTest, RacksShareOneSetOfFormatsAndScansTakeTurns)
{
    bk::InsertRack first (renderLock), second (renderLock);
    auto& formats = first.getFormats();
    EXPECT_FALSE (second.haveFormats());
    EXPECT_EQ (&second.getFormats(), &formats);
    ASSERT_EQ (formats.getNumFormats(), 2);
    EXPECT_EQ (second.getFormats().getFormat (0), formats.getFormat (0));

    int firstFound = -1, secondFound = -1;
    first.scanAllFormats ({}, [&] (int n) { firstFound = n; });
    second.scanAllFormats ({}, [&] (int n) { secondFound = n; });
    ASSERT_TRUE (pumpUntil ([&] { return firstFound >= 0 && secondFound >= 0; }));
    EXPECT_GT (firstFound, 0);
    EXPECT_EQ (firstFound, secondFound);

    // A rack that goes while its scan may be waiting for the other's stops
    // its scan and goes (its destructor waits for the scan thread).
    {
        bk::InsertRack third (renderLock);
        first.scanAllFormats ({}, {});
        third.scanAllFormats ({}, {});
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! first.isScanning(); }));
}
} // namespace

namespace
{
// A "KNOWNPLUGINS" element of `count` VST3 entries (every seventh one
// repeating an earlier entry's identity with another name) and some
// excluded files, one of them twice.
std::unique_ptr<juce::XmlElement> pluginListXml (int count)
{
    auto xml = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    for (int i = 0; i < count; ++i)
    {
        juce::PluginDescription d;
        const int id = i % 7 == 6 ? i - 3 : i;
        d.name = "Plug " + juce::String (i);
        d.pluginFormatName = "VST3";
        d.category = "Fx";
        d.manufacturerName = "Maker " + juce::String (i % 13);
        d.version = "1.0";
        d.fileOrIdentifier = "/usr/lib/vst3/Maker " + juce::String (id % 13) + "/Plug " + juce::String (id) + ".vst3";
        d.uniqueId = d.deprecatedUid = 1000 + id;
        d.numInputChannels = d.numOutputChannels = 2;
        xml->addChildElement (d.createXml().release());
        if (i % 50 == 0)
            xml->createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/usr/lib/vst3/Broken " + juce::String (i % 100) + ".vst3");
    }
    return xml;
}
int restoreFromText (juce::KnownPluginList& list, const juce::String& text)
{
    return bk::InsertRack::restoreKnownPlugins (list, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Every field of every entry, as the list would write it.
juce::String describe (const juce::KnownPluginList& list)
{
    juce::String all;
    for (const auto& type : list.getTypes())
        all << type.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) << "\n";
    return all;
}
} // namespace

// The list is read into the same entries, in the same order, as JUCE's own
// reader gives, duplicates and excluded files included; past the cap only
// the first distinct entries are kept.
TEST_F (InsertRackTest, ThePlugInListReadsAsJucesReaderWouldWithoutItsQuadraticCost)
{
    const auto xml = pluginListXml (700);
    juce::KnownPluginList theirs, ours;
    theirs.recreateFromXml (*xml);
    const int held = restoreFromText (ours, xml->toString());

    const auto a = theirs.getTypes(), b = ours.getTypes();
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (held, a.size());
    for (int i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].name, b[i].name) << i;
        EXPECT_EQ (a[i].fileOrIdentifier, b[i].fileOrIdentifier) << i;
        EXPECT_EQ (a[i].uniqueId, b[i].uniqueId) << i;
    }
    EXPECT_EQ (describe (ours), describe (theirs));
    // An excluded file listed twice is kept once.
    auto excluded = theirs.getBlacklistedFiles();
    excluded.removeDuplicates (false);
    EXPECT_EQ (excluded.size(), 2);
    EXPECT_EQ (ours.getBlacklistedFiles(), excluded);

    // Far more than the cap: the first distinct entries are kept.
    const int many = bk::InsertRack::maxKnownPluginTypes * 3;
    const auto big = pluginListXml (many);
    // Past the cap, an entry repeating a kept one's identity still replaces
    // it, and an element of another kind is passed over.
    {
        juce::PluginDescription d;
        d.name = "Plug 0 again";
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/usr/lib/vst3/Maker 0/Plug 0.vst3";
        d.uniqueId = d.deprecatedUid = 1000;
        big->addChildElement (d.createXml().release());
        big->createNewChildElement ("SOMETHING")->setAttribute ("file", "/usr/lib/vst3/Other.vst3");
    }
    juce::KnownPluginList capped;
    EXPECT_GT (restoreFromText (capped, big->toString()), bk::InsertRack::maxKnownPluginTypes);
    EXPECT_EQ (capped.getNumTypes(), bk::InsertRack::maxKnownPluginTypes);
    const auto first = capped.getTypeForFile ("/usr/lib/vst3/Maker 0/Plug 0.vst3");
    ASSERT_TRUE (first != nullptr);
    EXPECT_EQ (first->name, "Plug 0 again");
    EXPECT_EQ (capped.getTypes().getLast().fileOrIdentifier, first->fileOrIdentifier) << "it keeps its place";
    EXPECT_TRUE (capped.getTypeForFile ("/usr/lib/vst3/Other.vst3") == nullptr);
}

// Lists written by hand or by other versions: each attribute reads as
// JUCE's reader reads it (entities, defaults of absent attributes, how
// flags, numbers and identities are read, a repeated attribute, another
// quote, children and comments); text that is not a list it can vouch for
// is refused whole, as the bounded document reader refuses it.
TEST_F (InsertRackTest, ThePlugInListsAttributesReadAsJucesReaderReadsThem)
{
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- scanned -->\n<KNOWNPLUGINS>\n";
    const juce::String entries[] = {
        "<PLUGIN name=\"Tone &amp; &lt;Co&gt; &#233;&#x1F3B9; &quot;x&quot;\" format=\"VST3\" file=\"/a/b.vst3\" uid=\"1f\"/>",
        "<PLUGIN name='Single' descriptiveName=\"\" format=\"LV2\" file=\"urn:x\" uniqueId=\"zz12\" isInstrument=\" yes\"/>",
        "<PLUGIN name=\"First\" name=\"Second\" file=\"/a/c.vst3\" isInstrument=\"True\" isShell=\"0\" hasARAExtension=\"1\"/>",
        "<PLUGIN name=\"Nums\" file=\"/a/d.vst3\" numInputs=\" 12abc\" numOutputs=\"-3\" fileTime=\"18bcfe56800\" infoUpdateTime=\"x1f\" version=\"2.1\" category=\"Fx|Delay\" manufacturer=\"M\"/>",
        "<PLUGIN name=\"Kids\" file=\"/a/e.vst3\"><CHILD name=\"no\"/>text<!-- c --></PLUGIN>",
        // The same identity as the first, its uid written otherwise: a duplicate.
        "<PLUGIN name=\"Again\" file=\"/a/b.vst3\" uid=\"0x1F\" uniqueId=\"0\"/>",
        "<PLUGIN file=\"/a/f.vst3\" uid=\"ffffffff\" uniqueId=\"123456789\"/>",
        "<plugin name=\"Lower case\" file=\"/a/g.vst3\"/>",
        "<BLACKLISTED id=\"/bad &amp; broken.vst3\"/><BLACKLISTED/>",
    };
    juce::String text = head;
    for (const auto& e : entries)
        text << "  " << e << "\n";
    text << "</KNOWNPLUGINS>\n";

    const auto parsed = juce::parseXML (text);
    ASSERT_TRUE (parsed != nullptr);
    juce::KnownPluginList theirs, ours;
    theirs.recreateFromXml (*parsed);
    EXPECT_EQ (restoreFromText (ours, text), 7);
    EXPECT_EQ (describe (ours), describe (theirs));
    EXPECT_EQ (ours.getBlacklistedFiles(), theirs.getBlacklistedFiles());
    EXPECT_EQ (ours.getNumTypes(), 7);

    // Another root: a readable document, but no list.
    juce::KnownPluginList other;
    EXPECT_EQ (restoreFromText (other, "<OTHER><PLUGIN name=\"x\" file=\"/x\"/></OTHER>"), 0);
    EXPECT_EQ (other.getNumTypes(), 0);

    const auto deep = juce::String::repeatedString ("<KNOWNPLUGINS>", 300) + juce::String::repeatedString ("</KNOWNPLUGINS>", 300);
    const juce::String longValue = "<KNOWNPLUGINS><PLUGIN name=\"" + juce::String::repeatedString ("n", 1100 * 1000) + "\"/></KNOWNPLUGINS>";
    const juce::String damaged[] = {
        text.dropLastCharacters (20), // cut off
        text.replace ("&amp;", "&nbsp;"),
        text.replace ("<KNOWNPLUGINS>", "<!DOCTYPE x [<!ENTITY a \"b\">]><KNOWNPLUGINS>"),
        text.replace ("</KNOWNPLUGINS>", "</KNOWNPLUGIN>"),
        text.replace ("uid=\"1f\"", "uid=\"1<f\""),
        text + "<EXTRA/>",
        deep,
        longValue,
        "",
        "not a document",
    };
    for (const auto& bad : damaged)
    {
        juce::KnownPluginList list;
        EXPECT_EQ (restoreFromText (list, bad), -1) << bad.substring (0, 120);
        EXPECT_EQ (list.getNumTypes(), 0);
    }
    // Bytes that are not UTF-8.
    juce::KnownPluginList list;
    const char notUtf8[] = "<KNOWNPLUGINS><PLUGIN name=\"\xc3\" file=\"/x\"/></KNOWNPLUGINS>";
    EXPECT_EQ (bk::InsertRack::restoreKnownPlugins (list, notUtf8, sizeof (notUtf8) - 1), -1);
}
