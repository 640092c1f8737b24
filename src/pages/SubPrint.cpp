#include "pages/SubPrint.h"

#include "engine/SubVornEngine.h"
#include "library/ForgeFiles.h"
#include "library/Library.h"
#include "library/SoundForge.h"
#include "model/Crate.h"
#include "model/Paths.h"
#include "processor/BrakkonAudioProcessor.h"

#include <memory>
#include <mutex>
#include <utility>

namespace bk
{
namespace padprint
{
namespace
{
bool isEmpty (const PadSettings& pad)
{
    for (const auto& layer : pad.layers)
        if (layer.path.isNotEmpty())
            return false;
    return true;
}
} // namespace

int firstEmptyPad (const Bank& bank, int from)
{
    from = juce::jlimit (0, Bank::numPads - 1, from);
    for (int k = 0; k < Bank::numPads; ++k)
    {
        const int p = (from + k) % Bank::numPads;
        if (isEmpty (bank.pads[(size_t) p]))
            return p;
    }
    return -1;
}

int trimmedLength (const juce::AudioBuffer<float>& audio, int inspectedChannels)
{
    const int channels = juce::jlimit (0, audio.getNumChannels(), inspectedChannels);
    int n = audio.getNumSamples();
    if (channels == 0)
        return n;

    while (n > shortestLength)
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

juce::String safeName (const juce::String& patchName)
{
    static const juce::String kept ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
    return patchName.retainCharacters (kept).substring (0, longestNameBytes);
}

juce::File writeNumbered (const juce::AudioBuffer<float>& audio, const juce::File& folder, const juce::String& stem)
{
    juce::MemoryBlock data;
    if (! forgefiles::encodeWav (audio, data))
        return {};

    forgefiles::StagedFile staged (folder, data);
    return staged.publishNumbered (folder, [&stem] (int number) {
        return number == 1 ? stem + ".wav" : stem + "(" + juce::String (number) + ").wav";
    });
}

Result finish (BrakkonAudioProcessor& processor, int bank, int pad, juce::AudioBuffer<float> audio,
               const juce::String& patchName, const Style& style)
{
    Result result;
    bank = juce::jlimit (0, Crate::numBanks - 1, bank);

    if (audio.getNumChannels() < 2)
        audio.setSize (2, audio.getNumSamples(), true, true);
    audio.setSize (2, trimmedLength (audio, style.trimChannels), true);
    SoundForge::normalize (audio);

    const auto folder = appDataDir().getChildFile ("Customs");
    (void) folder.createDirectory();
    result.file = writeNumbered (audio, folder, style.filePrefix + safeName (patchName));
    if (result.file == juce::File())
        return result;

    auto info = Library::analyzeFile (result.file, processor.engine.cache.formatManager);
    info.custom = true;
    info.cat = "Customs";
    info.request = style.requestPrefix + patchName;
    info.tags.add (style.tag);
    processor.library->addCustom (info);

    // Between the click and now the user may have filled the chosen pad; two
    // prints may also land at once. The check and the assignment happen as
    // one step among all prints.
    static std::mutex landing;
    const std::lock_guard<std::mutex> oneAtATime (landing);
    const int target = firstEmptyPad (processor.readBank (bank), pad);
    if (target >= 0 && processor.assignSample (bank, target, 0, result.file.getFullPathName(),
                                               result.file.getFileNameWithoutExtension()))
        result.pad = target;
    return result;
}
} // namespace padprint

juce::AudioBuffer<float> SubPrint::render (const SubPatchState& patch, std::optional<juce::int64> seed)
{
    // The voice plays its own copy: nothing the page does meanwhile reaches it.
    auto copy = std::make_unique<SubPatchState> (patch);
    auto voice = std::make_unique<SubVornEngine> (*copy);
    if (seed.has_value())
        voice->setRandomSeed (*seed);
    voice->prepare (padprint::sampleRate, blockSize);

    juce::AudioBuffer<float> out (2, length);
    out.clear();
    juce::AudioBuffer<float> block (2, blockSize);

    voice->noteOn (note, 1.0f);
    for (int b = 0; b < numBlocks; ++b)
    {
        if (b == releaseBlock)
            voice->noteOff (note);
        block.clear();
        voice->process (block, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    return out;
}

padprint::Style SubPrint::style()
{
    padprint::Style s;
    s.trimChannels = 1;
    s.filePrefix = "808_";
    s.requestPrefix = "SUBVORN ";
    s.tag = "subvorn";
    return s;
}

void launchSubPrint (BrakkonAudioProcessor& processor, int bank, int pad, const SubPatchState& snapshot,
                     std::function<void (const padprint::Result&)> done)
{
    processor.jobs.launch ([&processor, bank, pad, snapshot, done = std::move (done)] {
        auto audio = SubPrint::render (snapshot);
        const auto result = padprint::finish (processor, bank, pad, std::move (audio), snapshot.name, SubPrint::style());
        juce::MessageManager::callAsync ([done, result] {
            if (done)
                done (result);
        });
    });
}
} // namespace bk
