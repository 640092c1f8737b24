#pragma once

#include "processor/BrakkonAudioProcessor.h"

#include <chrono>

namespace bk::test
{
// The render callback's own members of a processor, for tests that check
// what the audio thread keeps, and its records and engines. Only tests and
// benchmarks use this; the processor names it as a friend.
struct ProcessorInternals
{
    explicit ProcessorInternals (BrakkonAudioProcessor& p)
        : proc (p), padEvents (p.padEvents.events), padEventWrite (p.padEvents.padEventWrite),
          padEventRead (p.padEvents.padEventRead), heldPads (p.render.heldPads), rollPhase (p.render.rollPhase),
          synthBus (p.render.synthBus), drumBus (p.render.drumBus), subBus (p.render.subBus), sampleBus (p.render.sampleBus),
          captureBuffer (p.sampleEditorSound.captureBuffer), capturing (p.sampleEditorSound.capturing),
          capturePos (p.sampleEditorSound.capturePos), captureArmed (p.sampleEditorSound.captureArmed),
          currentBank (p.currentBank), rollOn (p.rollOn), padHitMask (p.padHitMask), learnPad (p.learnPad),
          learnedPad (p.learnedPad), learnedNote (p.learnedNote)
    {
    }

    BrakkonAudioProcessor& proc;
    std::array<BrakkonAudioProcessor::PadEvent, BrakkonAudioProcessor::padEventCapacity>& padEvents;
    std::atomic<int>& padEventWrite;
    std::atomic<int>& padEventRead;
    std::array<BrakkonAudioProcessor::HeldPad, BrakkonAudioProcessor::heldPadCapacity>& heldPads;
    double& rollPhase;
    juce::AudioBuffer<float>& synthBus;
    juce::AudioBuffer<float>& drumBus;
    juce::AudioBuffer<float>& subBus;
    juce::AudioBuffer<float>& sampleBus;
    juce::AudioBuffer<float>& captureBuffer;
    // The signals the render callback shares with the other threads.
    std::atomic<bool>& capturing;
    std::atomic<int>& capturePos;
    bool& captureArmed;
    std::atomic<int>& currentBank;
    std::atomic<bool>& rollOn;
    std::atomic<juce::uint32>& padHitMask;
    std::atomic<int>& learnPad;
    std::atomic<int>& learnedPad;
    std::atomic<int>& learnedNote;

    // The rate of the last preparation, loaded as the audio thread does.
    double sampleRate() const { return proc.sampleRate.load(); }

    // Note repeat's table of held pads, changed as the audio thread changes it.
    void addHeld (int bank, int pad, float velocity) const noexcept { proc.addHeld (bank, pad, velocity); }
    void removeHeld (int bank, int pad) const noexcept { proc.removeHeld (bank, pad); }

    // The records the audio thread plays, the engines that play them and the
    // processor's own histories, the processor's alone: for a test's set-up
    // before any audio runs and for looking into an engine.
    struct Live
    {
        bk::IdeaState& idea;
        bk::Engine& engine;
        bk::SynthPatchState& synthPatch;
        bk::ZedazIrovEngine& synth;
        bk::SubPatchState& subPatch;
        bk::SubVornEngine& sub;
        bk::GlobalMixEngine& globalMix;
        bk::InsertRack& inserts;
        bk::SampleEditState& sampleEdit;
        bk::SampleVornEngine& samplePlayer;
        std::vector<BrakkonAudioProcessor::EditSnapshot>& undoStack;
        std::vector<BrakkonAudioProcessor::EditSnapshot>& redoStack;
        std::array<std::unique_ptr<bk::Bank>, bk::Crate::numBanks>& melBackup;
        bk::LoadedSample::Ptr& editorSample;
        double& editorSampleRate;
    };
    static Live live (BrakkonAudioProcessor& p)
    {
        auto& sound = p.sampleEditorSound;
        return { p.idea, p.engine, p.synthPatch, p.synth, p.subPatch, p.sub, p.globalMix, p.inserts, p.sampleEdit, p.samplePlayer,
                 sound.undoStack, sound.redoStack, p.melBackup, sound.editorSample, sound.editorSampleRate };
    }

    // The records the audio thread plays (not the staged copies).
    const bk::IdeaState& idea() const { return proc.idea; }
    const bk::SynthPatchState& synthPatch() const { return proc.synthPatch; }
    const bk::SubPatchState& subPatch() const { return proc.subPatch; }
    const bk::SampleEditState& sampleEdit() const { return proc.sampleEdit; }

    // Whether some staged copy still waits for the audio thread.
    bool editsPending() const { return proc.staged.editsPending.load(); }

    // Makes the last block look `age` old, as when the host stopped calling
    // the render callback that long ago.
    template <typename Duration>
    void ageLastBlock (Duration age) const
    {
        const auto seconds = std::chrono::duration<double> (age).count();
        proc.staged.lastBlockTicks.store (juce::Time::getHighResolutionTicks() - juce::Time::secondsToHighResolutionTicks (seconds));
    }

    // How long without a block counts as stopped (until the next
    // preparation): a test that needs the host to count as rendering on a
    // slow machine makes it long.
    template <typename Duration>
    void countAsStoppedAfter (Duration span) const
    {
        const auto seconds = std::chrono::duration<double> (span).count();
        proc.staged.idleAfterTicks.store (juce::Time::secondsToHighResolutionTicks (seconds));
    }

    // The render callback's cleaning of a buffer before and after the mix.
    static bool scrubNonFinite (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
    {
        return bk::AudioRender::scrubNonFinite (buffer, startSample, numSamples);
    }
};

inline ProcessorInternals internals (BrakkonAudioProcessor& p) { return ProcessorInternals (p); }
inline ProcessorInternals::Live live (BrakkonAudioProcessor& p) { return ProcessorInternals::live (p); }
// For a test that only reads them.
inline ProcessorInternals::Live live (const BrakkonAudioProcessor& p)
{
    return ProcessorInternals::live (const_cast<BrakkonAudioProcessor&> (p));
}
} // namespace bk::test
