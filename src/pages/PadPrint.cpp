#include "pages/PadPrint.h"

#include "library/ForgeFiles.h"
#include "library/Library.h"
#include "model/Paths.h"
#include "processor/BrakkonAudioProcessor.h"

namespace bk::padprint
{
void trimAndNormalise (juce::AudioBuffer<float>& audio)
{
    const int channels = audio.getNumChannels();
    int n = audio.getNumSamples();
    const auto silentAt = [&] (int i) {
        for (int c = 0; c < channels; ++c)
            if (std::abs (audio.getSample (c, i)) >= silentBelow)
                return false;
        return true;
    };
    while (n > shortestFrames && silentAt (n - 1))
        --n;
    if (n < audio.getNumSamples())
        audio.setSize (channels, n, true, false, false);

    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = juce::jmax (peak, audio.getMagnitude (c, 0, n));
    if (peak > normaliseAbove)
        audio.applyGain (normalisedPeak / peak);
}

juce::String safeName (const juce::String& patchName)
{
    return patchName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")
        .substring (0, maxNameCharacters);
}

juce::File writeToCustoms (const juce::AudioBuffer<float>& audio, const juce::String& prefix, const juce::String& patchName)
{
    const auto folder = bk::presetDir ("Customs");
    if (! folder.isDirectory())
        return {};

    juce::MemoryBlock data;
    if (! bk::forgefiles::encodeWav (audio, data))
        return {};
    bk::forgefiles::StagedFile staged (folder, data);
    if (! staged.ok())
        return {};
    return staged.publishUnique (folder, prefix + safeName (patchName), ".wav", "(");
}

void fileInLibrary (const juce::File& file, bk::Library& library, juce::AudioFormatManager& formats,
                    const juce::String& request, const juce::String& tag)
{
    auto info = bk::Library::analyzeFile (file, formats);
    info.custom = true;
    info.cat = "Customs";
    info.request = request;
    info.tags.add (tag);
    library.addCustom (info);
}

int landingPad (const BrakkonAudioProcessor& processor, int bank, int chosenPad)
{
    if (! juce::isPositiveAndBelow (bank, bk::Crate::numBanks))
        return -1;
    const auto b = processor.readBank (bank);
    const auto isEmpty = [&] (int p) {
        for (const auto& layer : b.pads[(size_t) p].layers)
            if (layer.path.isNotEmpty())
                return false;
        return true;
    };
    const int start = juce::jlimit (0, bk::Bank::numPads - 1, chosenPad);
    for (int k = 0; k < bk::Bank::numPads; ++k)
    {
        const int p = (start + k) % bk::Bank::numPads;
        if (isEmpty (p))
            return p;
    }
    return -1;
}
int land (BrakkonAudioProcessor& processor, int bank, int chosenPad, const juce::File& file)
{
    const int pad = landingPad (processor, bank, chosenPad);
    if (pad >= 0)
        processor.assignSample (bank, pad, 0, file.getFullPathName(), file.getFileNameWithoutExtension());
    return pad;
}
} // namespace bk::padprint
