#pragma once

#include "engine/ChannelStrip.h"
#include "engine/PeakLimiter.h"

namespace bk
{
// The four instrument sections of the mix page (drums, synth, 808, sample
// player), the master gain, the master limiter and their meters.
class GlobalMixEngine
{
public:
    static constexpr int numSections = IdeaState::numSections;

    static constexpr float lowShelfHz = 120.0f;
    static constexpr float highShelfHz = 8000.0f;
    static constexpr float shelfQ = 0.707f;
    // Drive and reverb do nothing at or below this amount.
    static constexpr float effectFloor = 0.005f;
    static constexpr float limiterThresholdDb = -0.5f;
    static constexpr float limiterReleaseMs = 60.0f;

    // One section's effects and the EQ settings its coefficients were
    // computed for.
    struct SectionFx
    {
        StereoIIR lowShelf, highShelf;
        juce::dsp::Reverb reverb;
        float lastLow = 0.0f;
        float lastHigh = 0.0f;
        bool primed = false;

        // A section that got no sound and whose shelves and reverb tail have
        // died away sleeps, its reverb cleared, until sound arrives again.
        idle::FlatBand flatLow, flatHigh;
        bool asleep = false;
        int quietSamples = 0;     // silent-input samples whose output was quiet
        bool reverbEmpty = true;  // the reverb holds nothing: it has only had silence since it was cleared
    };

    // Quiet samples on silent input after which a section sleeps: longer
    // than the reverb's longest delay, so a tail on its way is not missed.
    static constexpr int quietSamplesToSleep = 4096;

    // The sections' buses for one block: drums, synth, 808, sample player.
    using SectionBuses = std::array<juce::AudioBuffer<float>*, numSections>;

    explicit GlobalMixEngine (IdeaState& liveIdea);

    // Takes the host's rate: shelves, reverbs and limiter are prepared for
    // two channels and the sections' settings are marked stale.
    void prepare (double newSampleRate, int maximumBlockSize);

    // One block: every section through its effects, fader and pan into
    // "Main", its stem or a free output (falling back to "Main" when that
    // bus is not usable); then master gain and limiter on "Main" and the
    // meters. Section buses hold two channels of at least numSamples frames
    // and are processed in place. Audio thread; allocates nothing.
    void process (const SectionBuses& sectionBuses, const OutputBuses& outputs, int numSamples) noexcept;

    // Where section s with the given route goes.
    static juce::AudioBuffer<float>* target (int section, int route, const OutputBuses& outputs) noexcept;

    // One section's effects in place: shelves (recomputed only when their
    // gains changed), drive, reverb.
    // Returns the peak of the result, or -1 when the section slept and left
    // its silent bus untouched.
    float processSectionEffects (int section, const MixSection& settings,
                                 juce::AudioBuffer<float>& bus, int numSamples) noexcept;

    IdeaState* idea;
    std::array<SectionFx, numSections> sections;
    PeakLimiter limiter;
    double sampleRate = 44100.0;
    // Idle skipping; cleared only for comparisons that want every stage run.
    bool skipIdle = true;
    // Meters, written once per block and read by the pages without a lock.
    std::array<std::atomic<float>, numSections> sectionPeaks {};
    std::atomic<float> masterPeak { 0.0f };
};
} // namespace bk
