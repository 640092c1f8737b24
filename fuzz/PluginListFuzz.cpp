// Feeds arbitrary bytes to the insert rack as its plug-in list
// "PluginList.xml", read when the instrument is created: no crash, no hang,
// and a damaged list reads as empty.
//
//   build/fuzz/bk_fuzz_PluginListFuzz -max_total_time=600 CORPUS_DIR fuzz/seeds/PluginListFuzz
#include "FuzzSupport.h"

#include "engine/InsertRack.h"

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    bkfuzz::usePrivateHome();
    bkfuzz::writeSeedsIfAsked (argc, argv, [] (const juce::File& folder)
    {
        juce::KnownPluginList list;
        juce::PluginDescription d;
        d.name = "Balance";
        d.pluginFormatName = "LV2";
        d.fileOrIdentifier = "http://gareus.org/oss/lv2/balance";
        d.numInputChannels = 2;
        d.numOutputChannels = 2;
        list.addType (d);
        d.name = "EQ";
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/usr/lib/vst3/EQ.vst3";
        list.addType (d);
        list.addToBlacklist ("/usr/lib/vst3/Crashy.vst3");
        bkfuzz::writeSeed (folder, "list", list.createXml()->toString());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    bk::InsertRack::pluginListFile().replaceWithData (data, size);
    juce::CriticalSection renderLock;
    bk::InsertRack rack (renderLock);
    rack.waitForKnownList();
    for (const auto& type : rack.knownPlugins.getTypes())
        (void) type.createIdentifierString();
    return 0;
}
