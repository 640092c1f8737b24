#pragma once

#include "model/SubPatchState.h"
#include "base/WorkerPool.h"
#include "pages/PadPrint.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

class BrakkonAudioProcessor;

namespace bk
{
// The 808's print: one note 36 at full velocity through a fresh 808 voice
// of its own, released before block 103 of 447 blocks of 512 samples.
struct SubPrint
{
    static constexpr int blockSize = 512;
    static constexpr int numBlocks = 447;
    static constexpr int length = blockSize * numBlocks; // 228864 samples
    static constexpr int note = 36;
    static constexpr int releaseBlock = 103;

    // The raw render of the patch (before trim and normalisation). The
    // click's noise is random unless a seed is given.
    static juce::AudioBuffer<float> render (const SubPatchState& patch, std::optional<juce::int64> seed = {});

    static padprint::Style style();
};

// Starts the 808 print of a snapshot of the patch as one of the processor's
// background jobs. done gets the result on the message thread, through the
// asker's lifeline: never once the asker has gone (the pad gets the sound
// either way).
void launchSubPrint (BrakkonAudioProcessor& processor, int bank, int pad, const SubPatchState& snapshot,
                     const MessageThreadLifeline& asker, std::function<void (const padprint::Result&)> done);
} // namespace bk
