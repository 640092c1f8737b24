/*
 * Replaces the whole idea. Under the render callback's lock, current pad voices are faded, the
 * idea is swapped and the bank is clamped into range. After the lock is released, samples load for
 * every pad that has a sound.
 */
#include "engine/BrakkonAudioProcessor.h"

// ---------------------------------------------------------------------------
// Structural edits
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::applyIdea (const bk::IdeaState& newIdea)
{
    {
        const juce::ScopedLock renderLock (getCallbackLock());
        fadeAllPadVoices();
        idea = newIdea;
        currentBank.store (juce::jlimit (0, bk::Crate::numBanks - 1, idea.selectedBank));
    }

    for (int b = 0; b < bk::Crate::numBanks; ++b)
        for (int p = 0; p < bk::Bank::numPads; ++p)
            if (idea.crate.banks[(size_t) b].pads[(size_t) p].hasSound())
                engine.loadPadSamples (b, p);
}
