/*
 * Builds the EQ coefficients and the per-channel strip that runs a mixer channel through three EQ
 * bands and a compressor, then pans it onto its output. The coefficient helpers design each band
 * in double through JUCE, clamp the frequency and gain and normalise the result; setCoefficients
 * copies it into a running filter in place. The idle helpers skip a band that is flat and detect
 * silent input; with skipIdle set, a strip that has been quiet long enough goes to sleep until
 * sound arrives. mixPadChannels works out solo across all channels before it drives each strip and
 * stores its peak.
 */
#include "engine/ChannelStrip.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace bk
{
namespace
{
    // The smallest linear gain an EQ band takes: -100 dB. A band turned down
    // to silence would otherwise divide by zero in the peaking shape.
    constexpr double minBandGain = 1.0e-5;

    using Design = juce::dsp::IIR::ArrayCoefficients<double>;

    // Kept below the Nyquist frequency so low host rates still give a stable
    // filter.
    double bandFrequency (double sampleRate, float frequency) noexcept
    {
        // Between 2 Hz and just under half the rate: at 44100 Hz the limit is about 22006 Hz. The
        // inner jmax keeps the range valid at very low rates.
        return juce::jlimit (2.0, juce::jmax (2.0, sampleRate * 0.499), (double) frequency);
    }

    // Gains at or below zero become the floor, so the shapes never see a zero gain.
    double bandGain (float gain) noexcept { return juce::jmax (minBandGain, (double) gain); }

    // JUCE's shapes computed in double, normalised so that a0 is 1.
    Biquad normalise (const std::array<double, 6>& c) noexcept
    {
        // The designs come as b0, b1, b2, a0, a1, a2; everything is divided by a0, which is then
        // dropped, leaving five floats.
        const double inv = 1.0 / c[3];
        return { (float) (c[0] * inv), (float) (c[1] * inv), (float) (c[2] * inv), (float) (c[4] * inv), (float) (c[5] * inv) };
    }
} // namespace

namespace eq
{
    Biquad lowShelf (double sampleRate, float frequency, float q, float gain) noexcept
    {
        return normalise (Design::makeLowShelf (sampleRate, bandFrequency (sampleRate, frequency), q, bandGain (gain)));
    }

    Biquad highShelf (double sampleRate, float frequency, float q, float gain) noexcept
    {
        return normalise (Design::makeHighShelf (sampleRate, bandFrequency (sampleRate, frequency), q, bandGain (gain)));
    }

    Biquad peak (double sampleRate, float frequency, float q, float gain) noexcept
    {
        return normalise (Design::makePeakFilter (sampleRate, bandFrequency (sampleRate, frequency), q, bandGain (gain)));
    }
} // namespace eq

void setCoefficients (StereoIIR& filter, const Biquad& coefficients) noexcept
{
    // Same size as the stored array, whose storage holds at least eight
    // values from construction on: the copy reuses it.
    auto& stored = filter.state->coefficients;
    // A size mismatch asserts in debug builds and leaves the filter's coefficients unchanged.
    jassert (stored.size() == (int) coefficients.size());

    if (stored.size() != (int) coefficients.size())
        return;

    for (int i = 0; i < stored.size(); ++i)
        stored.getReference (i) = coefficients[(size_t) i];
}

namespace idle
{
    void FlatBand::process (StereoIIR& band, const juce::dsp::ProcessContextReplacing<float>& context, bool flat,
                            bool allowSkip) noexcept
    {
        if (! flat)
        {
            flatSamples = 0;
            band.process (context);
            return;
        }

        // A flat band passes sound unchanged, but the filter still runs for two samples after the
        // last change so its stored history settles; after that it is skipped while allowSkip
        // holds.
        if (flatSamples >= 2 && allowSkip)
            return;

        band.process (context);
        // The count stops at 2: it only has to record that two samples have passed.
        flatSamples = juce::jmin (2, flatSamples + (int) context.getOutputBlock().getNumSamples());
    }

    bool isSilent (const juce::AudioBuffer<float>& audio, int numSamples) noexcept
    {
        // A buffer marked as cleared is silent without a look at its samples.
        if (audio.hasBeenCleared())
            return true;

        // Only the first two channels are checked.
        for (int ch = 0; ch < juce::jmin (2, audio.getNumChannels()); ++ch)
        {
            const auto* x = audio.getReadPointer (ch);
            // Eight running ORs of the bit patterns: vectorises, and -0 and
            // denormal leftovers count as sound, which is only careful.
            std::uint32_t bits[8] {};
            int i = 0;
            for (; i + 8 <= numSamples; i += 8)
                for (int j = 0; j < 8; ++j)
                {
                    std::uint32_t b;
                    std::memcpy (&b, x + i + j, sizeof (b));
                    bits[j] |= b;
                }
            std::uint32_t any = 0;
            for (; i < numSamples; ++i)
            {
                std::uint32_t b;
                std::memcpy (&b, x + i, sizeof (b));
                any |= b;
            }
            for (auto b : bits)
                any |= b;
            // Any set bit, even just the sign bit of -0, means the channel is not silent.
            if (any != 0)
                return false;
        }
        return true;
    }
} // namespace idle

namespace
{
    const Biquad identityBiquad { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    // How far the compressor's envelope falls on silent input over n samples,
    // as its ballistics filter computes its release.
    float releaseFall (double sampleRate, float releaseMs, int n) noexcept
    {
        // A release under a thousandth of a millisecond gives 0, an envelope that drops at once.
        if (releaseMs < 1.0e-3f)
            return 0.0f;
        // At 48000 Hz with a 100 ms release over 480 samples the exponent is -2 pi times 0.1, so
        // the envelope falls to about 0.53 of its value.
        return (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate / (double) releaseMs * n);
    }
} // namespace

//==============================================================================
ChannelStrip::ChannelStrip() = default;

void ChannelStrip::prepare (const juce::dsp::ProcessSpec& spec)
{
    lowShelf.prepare (spec);
    midPeak.prepare (spec);
    highShelf.prepare (spec);
    comp.prepare (spec);
    // Clearing primed makes the next block set every EQ and compressor value again for the new
    // rate.
    primed = false;
    asleep = false;
    quietSamples = 0;
    envelopeBound = 0.0f;
    for (auto& b : flatBands)
        b = {};
}

void ChannelStrip::setEq (double sampleRate, float lowDb, float midDb, float midHz, float highDb) noexcept
{
    // A band at 0 dB passes the sound unchanged, exactly.
    setCoefficients (lowShelf, lowDb == 0.0f ? identityBiquad : eq::lowShelf (sampleRate, lowShelfHz, shelfQ, gainFromDb (lowDb)));
    // The mid frequency is clamped into the range between minMidHz and maxMidHz before the design.
    setCoefficients (midPeak, midDb == 0.0f ? identityBiquad
                                             : eq::peak (sampleRate, juce::jlimit (minMidHz, maxMidHz, midHz), midQ, gainFromDb (midDb)));
    setCoefficients (highShelf, highDb == 0.0f ? identityBiquad : eq::highShelf (sampleRate, highShelfHz, shelfQ, gainFromDb (highDb)));
}

float ChannelStrip::processInPlace (const MixerChannel& c, double sampleRate,
                                    juce::AudioBuffer<float>& audio, int numSamples) noexcept
{
    // Coefficients are designed again only on the first block after prepare or when an EQ value
    // changes.
    if (! primed || c.eqLow != applied.eqLow || c.eqMid != applied.eqMid
        || c.eqMidHz != applied.eqMidHz || c.eqHigh != applied.eqHigh)
        setEq (sampleRate, c.eqLow, c.eqMid, c.eqMidHz, c.eqHigh);

    // The compressor works its curves out again on every change.
    if (! primed || c.cThresh != applied.cThresh)
        comp.setThreshold (c.cThresh);
    if (! primed || c.cRatio != applied.cRatio)
        comp.setRatio (juce::jmax (c.cRatio, 1.0f));
    if (! primed || c.cAtk != applied.cAtk)
        comp.setAttack (c.cAtk);
    if (! primed || c.cRel != applied.cRel)
        comp.setRelease (c.cRel);

    // applied is updated before the early returns below, so a change is not applied twice.
    applied = c;
    primed = true;

    numSamples = juce::jmin (numSamples, audio.getNumSamples());

    // Without two channels, or with nothing to process, the strip reports a peak of 0 and leaves
    // the audio alone.
    if (numSamples <= 0 || audio.getNumChannels() < 2)
        return 0.0f;

    const bool silentInput = skipIdle && idle::isSilent (audio, numSamples);

    // A sleeping strip stays asleep on silent input, skipping all processing; any sound wakes it.
    if (silentInput && asleep)
        return 0.0f;

    asleep = false;

    juce::dsp::AudioBlock<float> block (audio.getArrayOfWritePointers(), 2, 0, (size_t) numSamples);
    juce::dsp::ProcessContextReplacing<float> context (block);
    // Each band may skip itself while flat, but only when the strip is allowed to idle.
    flatBands[0].process (lowShelf, context, c.eqLow == 0.0f, skipIdle);
    flatBands[1].process (midPeak, context, c.eqMid == 0.0f, skipIdle);
    flatBands[2].process (highShelf, context, c.eqHigh == 0.0f, skipIdle);

    // A threshold at or above compressorOffThreshold leaves the compressor and makeup gain out
    // entirely.
    const bool compressing = c.cThresh < compressorOffThreshold;
    if (compressing)
    {
        // The envelope never exceeds the largest input it has seen and falls
        // by its release on silence.
        if (skipIdle)
            envelopeBound = juce::jmax (envelopeBound * releaseFall (sampleRate, c.cRel, numSamples),
                                        stereoPeak (audio.getReadPointer (0), audio.getReadPointer (1), numSamples));
        comp.process (context);
        block.multiplyBy (gainFromDb (c.cMakeup));
    }

    // The returned peak is measured after EQ, compression and makeup.
    const float peak = stereoPeak (audio.getReadPointer (0), audio.getReadPointer (1), numSamples);

    if (skipIdle)
    {
        // The count grows only while the input is silent and the output stays below the quiet
        // level; any other block starts it over.
        quietSamples = silentInput && peak < idle::quietLevel ? quietSamples + numSamples : 0;

        // Asleep once a whole prepared block has stayed quiet on silent
        // input; a stopped compressor keeps its envelope either way.
        if (quietSamples >= quietSamplesToSleep && (! compressing || envelopeBound < idle::quietLevel))
        {
            asleep = true;
            quietSamples = 0;
            // The EQ filters are reset on sleep, so waking starts them from a clean state.
            lowShelf.reset();
            midPeak.reset();
            highShelf.reset();
        }
    }

    return peak;
}

// Values that are not finite are replaced and each field limited to its range, with pan held to
// -1..1.
MixerChannel ChannelStrip::playable (MixerChannel c) noexcept
{
    fields::makeFinite (c);
    fields::limitToRanges (c);
    c.pan = juce::jlimit (-1.0f, 1.0f, c.pan);
    return c;
}

bool ChannelStrip::isAudible (const MixerChannel& c, bool anySolo) noexcept
{
    // Mute wins over solo; once any channel is soloed, only soloed channels are heard.
    return ! c.mute && (c.solo || ! anySolo);
}

std::pair<float, float> ChannelStrip::panGains (float gain, float pan) noexcept
{
    // Constant-power pan over a quarter circle: pan 0 gives both sides about 0.707 times the gain,
    // pan -1 the full gain left and none right.
    const float t = (pan + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
    return { gain * std::cos (t), gain * std::sin (t) };
}

juce::AudioBuffer<float>& ChannelStrip::target (const MixerChannel& c, juce::AudioBuffer<float>& drumBus,
                                                const OutputBuses& outputs) noexcept
{
    // Route 1 picks the first free output, route 2 the next, and so on; route 0, a value out of
    // range or an unusable bus sends the channel to the drum bus.
    if (c.route >= 1 && c.route <= outputBus::numFree)
    {
        auto* bus = outputs[(size_t) (outputBus::firstFree + c.route - 1)];

        if (isUsableBus (bus))
            return *bus;
    }

    return drumBus;
}

float ChannelStrip::process (const MixerChannel& c, bool anySolo, double sampleRate,
                             juce::AudioBuffer<float>& audio, int numSamples,
                             juce::AudioBuffer<float>& drumBus, const OutputBuses& outputs) noexcept
{
    const float peak = processInPlace (c, sampleRate, audio, numSamples);

    // The strip still processes while muted, keeping its state current, but nothing is added and
    // its meter reads 0.
    if (asleep || ! isAudible (c, anySolo))
        return 0.0f;

    auto& out = target (c, drumBus, outputs);
    // Mixes no more samples than the channel audio and the target both hold.
    const int n = juce::jmin (numSamples, audio.getNumSamples(), out.getNumSamples());

    if (n > 0 && audio.getNumChannels() >= 2 && out.getNumChannels() >= 2)
    {
        const auto [left, right] = panGains (gainFromDb (c.gain), c.pan);
        addStereo (out, audio.getReadPointer (0), audio.getReadPointer (1), left, right, n);
    }

    return peak;
}

void processThroughStrip (const MixerChannel& channel, double sampleRate, juce::AudioBuffer<float>& buffer)
{
    const int frames = buffer.getNumSamples();
    if (frames <= 0 || buffer.getNumChannels() < 2)
        return;

    // Its filters and compressor hold a few hundred bytes of state each.
    auto strip = std::make_unique<ChannelStrip>();
    // With skipIdle off the strip never sleeps and no flat band is skipped, so the whole buffer is
    // processed.
    strip->skipIdle = false;
    strip->prepare ({ sampleRate, (juce::uint32) frames, 2 });
    strip->processInPlace (ChannelStrip::playable (channel), sampleRate, buffer, frames);
}

void mixPadChannels (std::array<ChannelStrip, IdeaState::numChannels>& strips,
                     const std::array<MixerChannel, IdeaState::numChannels>& mixer,
                     std::array<juce::AudioBuffer<float>, IdeaState::numChannels>& channelBuffers,
                     int numSamples, double sampleRate,
                     juce::AudioBuffer<float>& drumBus, const OutputBuses& outputs,
                     std::atomic<float>* peaks) noexcept
{
    // Solo is worked out over every channel before any strip runs, so a solo on a later channel
    // silences earlier ones in the same block.
    bool anySolo = false;

    for (const auto& c : mixer)
        anySolo = anySolo || c.solo;

    for (size_t i = 0; i < strips.size(); ++i)
    {
        const MixerChannel c = mixer[i];
        const float peak = strips[i].process (c, anySolo, sampleRate, channelBuffers[i], numSamples, drumBus, outputs);

        // The peaks array, when given, needs one entry per strip; each store is relaxed, for
        // meters that read it from another thread.
        if (peaks != nullptr)
            peaks[i].store (peak, std::memory_order_relaxed);
    }
}
} // namespace bk
