#pragma once

#include <juce_core/juce_core.h>

namespace bk::tools
{
// The newest build of one of the instrument's plug-in bundles among the build
// configurations of this build folder (BK_BINARY_DIR), for the tools and the
// tests that load it ("VST3", "BRAKKON YOQ.vst3" or "LV2",
// "BRAKKON YOQ.lv2"); no file when none is built.
inline juce::File builtBundle (const juce::String& formatFolder, const juce::String& bundleName)
{
    const juce::File artefacts (juce::String (BK_BINARY_DIR) + "/BrakkonYoq_artefacts");
    juce::File best;
    for (const char* config : { "Debug", "Release", "RelWithDebInfo", "MinSizeRel" })
    {
        const auto candidate = artefacts.getChildFile (config).getChildFile (formatFolder).getChildFile (bundleName);
        if (candidate.exists()
            && (best == juce::File() || candidate.getLastModificationTime() > best.getLastModificationTime()))
            best = candidate;
    }
    return best;
}
} // namespace bk::tools
