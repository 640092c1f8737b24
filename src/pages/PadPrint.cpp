/*
 * Turns rendered audio into a playable pad. finish widens the audio to two channels, trims its
 * silent tail and normalises it, writes it as a WAV into the Customs preset folder, adds it to the
 * library as a custom sound, and then assigns it to layer 0 of the first empty pad. The search for
 * that pad wraps round the bank, starting at the chosen pad. If any step before landing fails,
 * finish returns a Result with an empty file, and nothing is filed or landed.
 */
#include "pages/PadPrint.h"

#include "library/ForgeFiles.h"
#include "library/Library.h"
#include "library/SoundForge.h"
#include "model/Crate.h"
#include "base/Paths.h"
#include "processor/BrakkonAudioProcessor.h"

#include <mutex>

namespace bk::padprint
{
int trimmedLength (const juce::AudioBuffer<float>& audio, int inspectedChannels)
{
    // The inspected channel count is clamped to the buffer's own count; with zero channels the
    // length is returned untrimmed.
    const int channels = juce::jlimit (0, audio.getNumChannels(), inspectedChannels);
    int n = audio.getNumSamples();
    if (channels == 0)
        return n;

    // Steps back one frame at a time while every inspected channel's last sample is below
    // silentBelow, but never below shortestFrames. For example, 100 quiet trailing frames shorten
    // n by 100.
    while (n > shortestFrames)
    {
        bool silent = true;
        for (int ch = 0; ch < channels && silent; ++ch)
            silent = std::abs (audio.getSample (ch, n - 1)) < silentBelow;
        if (! silent)
            break;
        --n;
    }
    return n;
}

void trimAndNormalise (juce::AudioBuffer<float>& audio, int inspectedChannels)
{
    const int channels = audio.getNumChannels();
    // A negative inspectedChannels inspects every channel.
    const int n = trimmedLength (audio, inspectedChannels < 0 ? channels : inspectedChannels);
    if (n < audio.getNumSamples())
        audio.setSize (channels, n, true, false, false);
    SoundForge::normalize (audio);
}

juce::String safeName (const juce::String& patchName)
{
    // Keeps only ASCII letters, digits, underscore and hyphen, then cuts the result to
    // maxNameCharacters. For example, "Big Kick!" becomes "BigKick".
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

int firstEmptyPad (const Bank& bank, int from)
{
    const auto isEmpty = [&] (int p) {
        for (const auto& layer : bank.pads[(size_t) p].layers)
            if (layer.path.isNotEmpty())
                return false;
        return true;
    };
    from = juce::jlimit (0, Bank::numPads - 1, from);
    // The search wraps: with from 14 it checks pads 14, 15, 0, 1 and onwards. It gives -1 when
    // every pad has a layer path.
    for (int k = 0; k < Bank::numPads; ++k)
    {
        const int p = (from + k) % Bank::numPads;
        if (isEmpty (p))
            return p;
    }
    return -1;
}

int landingPad (const BrakkonAudioProcessor& processor, int bank, int chosenPad)
{
    // A bank out of range gives -1 before any bank is read.
    if (! juce::isPositiveAndBelow (bank, bk::Crate::numBanks))
        return -1;
    return firstEmptyPad (processor.readBank (bank), chosenPad);
}

int land (BrakkonAudioProcessor& processor, int bank, int chosenPad, const juce::File& file)
{
    // Between the click and now the user may have filled the chosen pad; two
    // prints may also land at once. The check and the assignment are one step
    // among all prints.
    static std::mutex landing;
    const std::lock_guard<std::mutex> oneAtATime (landing);
    const int pad = landingPad (processor, bank, chosenPad);
    // A pad that assignSample refuses also counts as not landed.
    if (pad >= 0 && processor.assignSample (bank, pad, 0, file.getFullPathName(), file.getFileNameWithoutExtension()))
        return pad;
    return -1;
}

Result finish (BrakkonAudioProcessor& processor, int bank, int pad, juce::AudioBuffer<float> audio,
               const juce::String& patchName, const Style& style)
{
    Result result;
    bank = juce::jlimit (0, Crate::numBanks - 1, bank);

    // The added channel is cleared rather than copied, so a mono render becomes stereo with a
    // silent second channel.
    if (audio.getNumChannels() < 2)
        audio.setSize (2, audio.getNumSamples(), true, true);
    trimAndNormalise (audio, style.trimChannels);

    result.file = writeToCustoms (audio, style.filePrefix, patchName);
    if (result.file == juce::File())
        return result;

    fileInLibrary (result.file, processor.sampleLibrary(), processor.sampleCache().formatManager,
                   style.requestPrefix + patchName, style.tag);
    result.pad = land (processor, bank, pad, result.file);
    return result;
}
} // namespace bk::padprint
