#include "engine/GlobalMixEngine.h"

namespace bk
{
namespace
{
    constexpr float maxLevelDb = 12.0f;

    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    // Settings come from documents and saved projects, which can hold "nan"
    // or "inf": such a value plays as the section's default, and a value
    // beyond what the mix page offers plays at the page's limit.
    MixSection playable (MixSection m) noexcept
    {
        static const MixSection defaults;
        m.gain = juce::jmin (finiteOr (m.gain, defaults.gain), maxLevelDb);
        m.pan = juce::jlimit (-1.0f, 1.0f, finiteOr (m.pan, defaults.pan));
        m.eqLow = juce::jlimit (-12.0f, 12.0f, finiteOr (m.eqLow, defaults.eqLow));
        m.eqHigh = juce::jlimit (-12.0f, 12.0f, finiteOr (m.eqHigh, defaults.eqHigh));
        m.drive = juce::jlimit (0.0f, 1.0f, finiteOr (m.drive, defaults.drive));
        m.space = juce::jlimit (0.0f, 1.0f, finiteOr (m.space, defaults.space));
        return m;
    }
} // namespace

GlobalMixEngine::GlobalMixEngine (IdeaState& liveIdea) : idea (&liveIdea) {}

void GlobalMixEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 };

    for (auto& f : sections)
    {
        f.lowShelf.prepare (spec);
        f.highShelf.prepare (spec);
        f.reverb.prepare (spec);
        f.primed = false;
    }

    limiter.prepare (newSampleRate);
    limiter.setCeilingDb (limiterThresholdDb);
    limiter.setReleaseMs (limiterReleaseMs);
}

juce::AudioBuffer<float>* GlobalMixEngine::target (int section, int route, const OutputBuses& outputs) noexcept
{
    juce::AudioBuffer<float>* bus = nullptr;

    if (route == 1)
        bus = outputs[(size_t) (outputBus::firstStem + section)];
    else if (route >= 2 && route <= outputBus::numFree + 1)
        bus = outputs[(size_t) (outputBus::firstFree + route - 2)];

    if (isUsableBus (bus))
        return bus;

    auto* main = outputs[(size_t) outputBus::main];
    return isUsableBus (main) ? main : nullptr;
}

void GlobalMixEngine::processSectionEffects (int s, const MixSection& m,
                                             juce::AudioBuffer<float>& bus, int numSamples) noexcept
{
    auto& f = sections[(size_t) s];

    if (! f.primed || m.eqLow != f.lastLow || m.eqHigh != f.lastHigh)
    {
        setCoefficients (f.lowShelf, eq::lowShelf (sampleRate, lowShelfHz, shelfQ, gainFromDb (m.eqLow)));
        setCoefficients (f.highShelf, eq::highShelf (sampleRate, highShelfHz, shelfQ, gainFromDb (m.eqHigh)));
        f.lastLow = m.eqLow;
        f.lastHigh = m.eqHigh;
        f.primed = true;
    }

    juce::dsp::AudioBlock<float> block (bus.getArrayOfWritePointers(), 2, 0, (size_t) numSamples);
    juce::dsp::ProcessContextReplacing<float> context (block);
    f.lowShelf.process (context);
    f.highShelf.process (context);

    if (m.drive > effectFloor)
    {
        const float k = 1.0f + 6.0f * m.drive;
        const float norm = 1.0f / std::tanh (k);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = bus.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
                x[i] = std::tanh (k * x[i]) * norm;
        }
    }

    if (m.space > effectFloor)
    {
        juce::dsp::Reverb::Parameters p;
        p.roomSize = 0.5f + 0.4f * m.space;
        p.damping = 0.45f;
        p.wetLevel = 0.45f * m.space;
        p.dryLevel = 1.0f;
        p.width = 1.0f;
        p.freezeMode = 0.0f;
        f.reverb.setParameters (p);
        f.reverb.process (context);
        f.reverbRunning = true;
    }
    else if (f.reverbRunning)
    {
        // A skipped reverb keeps no tail to bring back later.
        f.reverb.reset();
        f.reverbRunning = false;
    }
}

void GlobalMixEngine::process (const SectionBuses& sectionBuses, const OutputBuses& outputs, int numSamples) noexcept
{
    bool anySolo = false;

    for (const auto& m : idea->sections)
        anySolo = anySolo || m.solo;

    for (int s = 0; s < numSections; ++s)
    {
        const MixSection m = playable (idea->sections[(size_t) s]);
        auto* bus = sectionBuses[(size_t) s];

        if (bus == nullptr || bus->getNumChannels() < 2)
        {
            sectionPeaks[(size_t) s].store (0.0f, std::memory_order_relaxed);
            continue;
        }

        const int n = juce::jmin (numSamples, bus->getNumSamples());

        if (n <= 0)
        {
            sectionPeaks[(size_t) s].store (0.0f, std::memory_order_relaxed);
            continue;
        }

        processSectionEffects (s, m, *bus, n);

        const bool audible = ! m.mute && (m.solo || ! anySolo);
        const float g = audible ? gainFromDb (m.gain) : 0.0f;
        const float peak = g > 0.0f ? g * stereoPeak (bus->getReadPointer (0), bus->getReadPointer (1), n) : 0.0f;
        sectionPeaks[(size_t) s].store (peak, std::memory_order_relaxed);

        if (g <= 0.0f)
            continue;

        auto* out = target (s, m.route, outputs);

        if (out == nullptr)
            continue;

        // The section law: equal power, lifted by 1.41 x 0.7071 (just under
        // unity at the centre).
        const float t = (m.pan + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
        const float lift = 1.41f * 0.7071f;
        addStereo (*out, bus->getReadPointer (0), bus->getReadPointer (1),
                   std::cos (t) * g * lift, std::sin (t) * g * lift,
                   juce::jmin (n, out->getNumSamples()));
    }

    auto* main = outputs[(size_t) outputBus::main];

    if (! isUsableBus (main))
    {
        masterPeak.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const int n = juce::jmin (numSamples, main->getNumSamples());

    if (n <= 0)
    {
        masterPeak.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const float master = gainFromDb (juce::jmin (finiteOr (idea->master, 0.0f), maxLevelDb));

    for (int ch = 0; ch < main->getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (main->getWritePointer (ch), master, n);

    limiter.process (main->getArrayOfWritePointers(), 2, n);

    masterPeak.store (stereoPeak (main->getReadPointer (0), main->getReadPointer (1), n),
                      std::memory_order_relaxed);
}
} // namespace bk
