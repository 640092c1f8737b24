/*
 * Mixes each block's four section buses. process reads the live idea's section settings and makes
 * them playable, runs each section's shelves, drive and reverb in place through
 * processSectionEffects, then adds the section with its fader and pan into the bus that target
 * picks. After every section it applies master gain and the limiter to "Main" and stores the
 * meters. prepare must come first: it gives the rate the shelf coefficients are computed from and
 * marks every section unprimed, so the first block recomputes them.
 */
#include "engine/GlobalMixEngine.h"

#include "base/Numbers.h"

namespace bk
{
namespace
{
    // Caps the master gain: a saved 20 dB plays as 12 dB, a gain of about 3.98.
    constexpr float maxLevelDb = 12.0f;

    // Settings come from documents and saved projects, which can hold "nan"
    // or "inf": such a value plays as the section's default, and a value
    // beyond what the mix page offers plays at the page's limit.
    MixSection playable (MixSection m) noexcept
    {
        fields::makeFinite (m);
        fields::limitToRanges (m);
        m.pan = fields::limit<&MixSection::pan> (m.pan);
        return m;
    }
} // namespace

GlobalMixEngine::GlobalMixEngine (IdeaState& liveIdea) : idea (&liveIdea) {}

void GlobalMixEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    // The block size is at least 1, so a host size of 0 still gives a valid spec; two channels
    // because every section is processed as a stereo pair.
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 };

    for (auto& f : sections)
    {
        f.lowShelf.prepare (spec);
        f.highShelf.prepare (spec);
        f.reverb.prepare (spec);
        // Unprimed sections recompute their shelf coefficients at the new rate on the next block.
        f.primed = false;
        f.flatLow = {};
        f.flatHigh = {};
        // The idle state starts afresh because the shelves and reverb have just been prepared
        // again.
        f.asleep = false;
        f.quietSamples = 0;
        f.reverbEmpty = true;
    }

    limiter.prepare (newSampleRate);
    limiter.setCeilingDb (limiterThresholdDb);
    limiter.setReleaseMs (limiterReleaseMs);
}

juce::AudioBuffer<float>* GlobalMixEngine::target (int section, int route, const OutputBuses& outputs) noexcept
{
    juce::AudioBuffer<float>* bus = nullptr;

    // Route 1 is the section's own stem, and routes 2 to numFree + 1 map onto the free buses in
    // order, so route 3 goes to firstFree + 1. Any other route, or a bus that is not usable, falls
    // back to "Main".
    if (route == 1)
        bus = outputs[(size_t) (outputBus::firstStem + section)];
    else if (route >= 2 && route <= outputBus::numFree + 1)
        bus = outputs[(size_t) (outputBus::firstFree + route - 2)];

    if (isUsableBus (bus))
        return bus;

    auto* main = outputs[(size_t) outputBus::main];
    return isUsableBus (main) ? main : nullptr;
}

float GlobalMixEngine::processSectionEffects (int s, const MixSection& m,
                                              juce::AudioBuffer<float>& bus, int numSamples) noexcept
{
    auto& f = sections[(size_t) s];

    // Exact float comparison: any change of an EQ gain, or a new prepare, recomputes both shelves.
    if (! f.primed || m.eqLow != f.lastLow || m.eqHigh != f.lastHigh)
    {
        // A shelf at 0 dB passes the sound unchanged, exactly.
        static const Biquad identity { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        setCoefficients (f.lowShelf, m.eqLow == 0.0f ? identity : eq::lowShelf (sampleRate, lowShelfHz, shelfQ, gainFromDb (m.eqLow)));
        setCoefficients (f.highShelf, m.eqHigh == 0.0f ? identity : eq::highShelf (sampleRate, highShelfHz, shelfQ, gainFromDb (m.eqHigh)));
        f.lastLow = m.eqLow;
        f.lastHigh = m.eqHigh;
        f.primed = true;
    }

    // Silence is judged on the input, before any effect runs.
    const bool silentInput = skipIdle && idle::isSilent (bus, numSamples);

    // The -1 tells process the bus was left silent and untouched, so nothing is added.
    if (silentInput && f.asleep)
        return -1.0f;

    f.asleep = false;

    juce::dsp::AudioBlock<float> block (bus.getArrayOfWritePointers(), 2, 0, (size_t) numSamples);
    juce::dsp::ProcessContextReplacing<float> context (block);
    f.flatLow.process (f.lowShelf, context, m.eqLow == 0.0f, skipIdle);
    f.flatHigh.process (f.highShelf, context, m.eqHigh == 0.0f, skipIdle);

    if (m.drive > effectFloor)
    {
        // Drive 0.5 gives k = 4 and norm = 1/tanh(4), about 1.0007, so an input of 1.0 still comes
        // out at 1.0 while lower levels are pushed up.
        const float k = 1.0f + 6.0f * m.drive;
        const float norm = 1.0f / std::tanh (k);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = bus.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
                x[i] = std::tanh (k * x[i]) * norm;
        }
    }

    const bool reverbOn = m.space > effectFloor;

    if (reverbOn)
    {
        // Silence into an empty reverb leaves it empty, exactly.
        if (f.reverbEmpty)
            f.reverbEmpty = idle::isSilent (bus, numSamples);

        juce::dsp::Reverb::Parameters p;
        // Room size rises with space and the dry signal always passes at 1, so space only adds wet
        // level.
        p.roomSize = 0.5f + 0.4f * m.space;
        p.damping = 0.45f;
        p.wetLevel = 0.45f * m.space;
        p.dryLevel = 1.0f;
        p.width = 1.0f;
        p.freezeMode = 0.0f;
        f.reverb.setParameters (p);
        f.reverb.process (context);
    }
    else if (! f.reverbEmpty)
    {
        // A skipped reverb keeps no tail to bring back later.
        f.reverb.reset();
        f.reverbEmpty = true;
    }

    const float peak = stereoPeak (bus.getReadPointer (0), bus.getReadPointer (1), numSamples);

    if (skipIdle)
    {
        // Any sound in or out resets the count; with 512-sample blocks a section sleeps after 8
        // quiet blocks (4096 samples).
        f.quietSamples = silentInput && peak < idle::quietLevel ? f.quietSamples + numSamples : 0;

        if (f.quietSamples >= quietSamplesToSleep)
        {
            f.asleep = true;
            f.quietSamples = 0;
            // Clearing the filter and reverb state means a waking section starts from zero.
            f.lowShelf.reset();
            f.highShelf.reset();
            f.reverb.reset();
            f.reverbEmpty = true;
        }
    }

    return peak;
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

        const float effectsPeak = processSectionEffects (s, m, *bus, n);

        if (effectsPeak < 0.0f) // asleep: nothing to add
        {
            sectionPeaks[(size_t) s].store (0.0f, std::memory_order_relaxed);
            continue;
        }

        // Mute always wins; once any section is soloed, only soloed sections are heard.
        const bool audible = ! m.mute && (m.solo || ! anySolo);
        const float g = audible ? gainFromDb (m.gain) : 0.0f;
        // The meter shows the level after the fader, before pan.
        const float peak = g > 0.0f ? g * effectsPeak : 0.0f;
        sectionPeaks[(size_t) s].store (peak, std::memory_order_relaxed);

        // A silenced section's effects have already run, so its filters and tail keep their state.
        if (g <= 0.0f)
            continue;

        auto* out = target (s, m.route, outputs);

        if (out == nullptr)
            continue;

        // The section law: equal power, lifted by 1.41 x 0.7071 (just under
        // unity at the centre).
        const float t = (m.pan + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
        const float lift = 1.41f * 0.7071f;
        // Hard left (pan -1) gives t = 0: left gain g × 0.997, right 0. Centre gives t = π/4: g ×
        // 0.705 on each side. The length added is capped at the output bus's length.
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

    // Silence through the limiter stays silence; and while its envelope is
    // at or under the ceiling it limits nothing until a louder peak comes,
    // which sets the envelope afresh: skipping such a block changes nothing.
    if (skipIdle && idle::isSilent (*main, n) && limiter.limitsNothing())
    {
        masterPeak.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // A non-finite master plays as 0 dB; anything above 12 dB is capped.
    const float master = gainFromDb (juce::jmin (finiteOr (idea->master, 0.0f), maxLevelDb));

    // Master gain scales every channel of "Main", but the limiter works on the first two only.
    for (int ch = 0; ch < main->getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (main->getWritePointer (ch), master, n);

    limiter.process (main->getArrayOfWritePointers(), 2, n);

    // The master meter reads after the limiter.
    masterPeak.store (stereoPeak (main->getReadPointer (0), main->getReadPointer (1), n),
                      std::memory_order_relaxed);
}
} // namespace bk
