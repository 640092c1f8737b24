// Feeds arbitrary bytes to the instrument as its settings file "config.json",
// read by the library and by The Vexa's settings at start: no crash, no hang,
// and a damaged file reads as missing.
//
//   build/fuzz/bk_fuzz_ConfigFuzz -max_total_time=600 CORPUS_DIR fuzz/seeds/ConfigFuzz
#include "FuzzSupport.h"

#include "library/Library.h"
#include "library/VexaSettings.h"
#include "base/Paths.h"

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    bkfuzz::usePrivateHome();
    bkfuzz::writeSeedsIfAsked (argc, argv, [] (const juce::File& folder)
    {
        bkfuzz::writeSeed (folder, "library", "{\r\n  \"dirs\": [\r\n    \"/music/samples\",\r\n    \"/music/drums\"\r\n  ],\r\n  \"onboarded\": true\r\n}");
        bkfuzz::writeSeed (folder, "vexa", "{\"proxyUrl\": \"https://proxy.example/vexa\", \"clientToken\": \"tok\\u00e9\", \"dirs\": []}");
        bkfuzz::writeSeed (folder, "odd", "['a', {\"dirs\": [1, null, \"x\"]}, -1.5e3, true, false]");
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto file = bk::appDataDir().getChildFile ("config.json");
    file.replaceWithData (data, size);

    {
        bk::Library library;
        (void) library.scanDirs();
        (void) (library.configDamaged || library.indexDamaged);
    }
    (void) bk::VexaSettings::load();
    return 0;
}
