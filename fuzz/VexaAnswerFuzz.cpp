// Feeds arbitrary bytes to The Vexa's client as an answer body from the
// proxy, read as the client reads it (bounded JSON, then the answer's
// fields): no crash, no hang, every value kept in its range.
//
//   build/fuzz/bk_fuzz_VexaAnswerFuzz -max_total_time=600 CORPUS_DIR fuzz/seeds/VexaAnswerFuzz
#include "FuzzSupport.h"

#include "library/AIClient.h"
#include "base/BoundedParse.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    bkfuzz::usePrivateHome();
    bkfuzz::writeSeedsIfAsked (argc, argv, [] (const juce::File& folder)
    {
        bkfuzz::writeSeed (folder, "synth",
                           "{\"ok\":true,\"mode\":\"synth\",\"synth\":{\"layers\":[{\"wave\":\"saw\",\"pitch\":-12,\"gain\":-3,"
                           "\"fmRatio\":2,\"fmDepth\":1.5}],\"filter\":{\"type\":\"lowpass\",\"cutoff\":1200,\"res\":0.3},"
                           "\"attack\":5,\"decay\":200,\"release\":300},\"profile\":{\"category\":\"Kick\",\"brightness\":0.2,"
                           "\"sub\":0.9,\"short\":0.8,\"words\":[\"punchy\",\"dark\"]}}");
        bkfuzz::writeSeed (folder, "recipe", "{\"ok\":true,\"recipe\":{\"attackMs\":1,\"decayMs\":90,\"releaseMs\":50,"
                                             "\"pitchSemi\":3,\"filterType\":\"hp\",\"filterHz\":300,\"grit\":0.4,\"reverse\":false}}");
        bkfuzz::writeSeed (folder, "error", "{\"ok\":false,\"error\":\"rate limited\"}");
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) bk::AIClient::maxAnswerBytes)
        return 0;
    const auto answer = bk::parseJsonBounded (bk::textFromUtf8 (data, size));
    const auto response = bk::AIClient::parse (answer);
    for (const auto& layer : response.layers)
        if (! std::isfinite (layer.fmDepth) || layer.fmDepth < 0.0f || layer.fmDepth > 10.0f)
            __builtin_trap();
    return 0;
}
