#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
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

// Links `bundle` into the user's LV2 folder ("~/.lv2"), where JUCE's LV2
// host finds plug-ins when it is made; true once the link is there.
inline bool linkIntoUserLv2 (const juce::File& bundle)
{
    const auto userLv2 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2");
    if (! userLv2.createDirectory().wasOk())
        return false;
    const auto link = userLv2.getChildFile (bundle.getFileName());
    return link.exists() || bundle.createSymbolicLink (link, false);
}

// What a host keeps of a hosted instance of the instrument (its
// getStateInformation through JUCE's VST3 or LV2 hosting) with the given
// state chunk of the instrument in it, in place of the one the instance
// holds: what the host restores when it opens a project holding that chunk.
// Empty when the host's container is not the one expected.
inline juce::MemoryBlock hostStateWithChunk (bool vst3, juce::AudioPluginInstance& instance,
                                             const juce::MemoryBlock& chunk)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    if (vst3)
    {
        // JUCE's VST3 host: XML whose "IComponent" holds the plug-in's own
        // state as MemoryBlock base-64 text.
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};
        auto* component = xml->getChildByName ("IComponent");
        component->deleteAllTextElements();
        component->addTextElement (chunk.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    // JUCE's LV2 host: the plug-in's state properties in Turtle, the
    // instrument's chunk one string of MemoryBlock base-64 text after its
    // state key.
    const auto text = hostState.toString();
    const auto key = text.indexOf (":StateString>");
    const auto open = key < 0 ? -1 : text.indexOfChar (key, '"');
    const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');
    if (close < 0)
        return {};
    const auto replaced = text.replaceSection (open + 1, close - open - 1, chunk.toBase64Encoding());
    return { replaced.toRawUTF8(), replaced.getNumBytesAsUTF8() };
}
} // namespace bk::tools
