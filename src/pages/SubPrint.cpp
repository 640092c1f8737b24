/*
 * Renders one 808 note offline and turns it into a pad print on a background job. `render` runs a
 * private voice over a copy of the patch, block by block, into a fixed-length stereo buffer,
 * releasing the note at a set block. `launchSubPrint` runs that render and `padprint::finish` on
 * the processor's job pool, then posts the result to the message thread through the asker's
 * lifeline.
 */
#include "pages/SubPrint.h"

#include "engine/SubVornEngine.h"
#include "processor/BrakkonAudioProcessor.h"

#include <memory>
#include <utility>

namespace bk
{
juce::AudioBuffer<float> SubPrint::render (const SubPatchState& patch, std::optional<juce::int64> seed)
{
    // The voice plays its own copy: nothing the page does meanwhile reaches it.
    auto copy = std::make_unique<SubPatchState> (patch);
    // The voice holds the copy, so the copy is created first and outlives the voice within this
    // scope.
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
        // The note-off comes at the start of block 103, sample 103 × 512 = 52736, leaving the rest
        // of the buffer to the release.
        if (b == releaseBlock)
            voice->noteOff (note);
        // The block is cleared each time, so the voice writes onto silence and not onto the
        // previous block.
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
                     const MessageThreadLifeline& asker, std::function<void (const padprint::Result&)> done)
{
    // The job captures the snapshot by value and the lifeline's road, not the page, so it can
    // finish after the page has gone.
    processor.backgroundJobs().launch ([&processor, bank, pad, snapshot, road = asker.road(), done = std::move (done)] {
        auto audio = SubPrint::render (snapshot);
        const auto result = padprint::finish (processor, bank, pad, std::move (audio), snapshot.name, SubPrint::style());
        road.post ([done, result] {
            if (done)
                done (result);
        });
    });
}
} // namespace bk
