#pragma once

#include "engine/MixBuses.h"
#include "model/IdeaState.h"

#include <juce_dsp/juce_dsp.h>

#include <utility>

namespace bk
{
// Second-order filter coefficients, normalised so that a0 is 1:
// { b0, b1, b2, a1, a2 } as juce::dsp::IIR::Coefficients stores them.
using Biquad = std::array<float, 5>;

// The shelving and peaking shapes of the mixer's equalisers, as JUCE's IIR
// coefficient factory computes them. Pure arithmetic: they allocate nothing.
namespace eq
{
    Biquad lowShelf (double sampleRate, float frequency, float q, float gain) noexcept;
    Biquad highShelf (double sampleRate, float frequency, float q, float gain) noexcept;
    Biquad peak (double sampleRate, float frequency, float q, float gain) noexcept;
} // namespace eq

// Stereo IIR filter whose two channels share one coefficient object.
using StereoIIR = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>,
                                                 juce::dsp::IIR::Coefficients<float>>;

// Writes new coefficients into a filter's existing coefficient object. The
// object keeps its storage, so this never allocates.
void setCoefficients (StereoIIR& filter, const Biquad& coefficients) noexcept;

// Idle work skipping shared by the strips and the sections.
namespace idle
{
    // Below this a block counts as quiet: -140 dB.
    constexpr float quietLevel = 1.0e-7f;

    // An EQ band at exactly 0 dB is given exactly the identity coefficients.
    // After two samples at them its state is exactly zero, and from then on
    // it passes every sample unchanged, so it can be left out.
    struct FlatBand
    {
        // Runs the band over the block unless it is flat and settled.
        void process (StereoIIR& band, const juce::dsp::ProcessContextReplacing<float>& context, bool flat,
                      bool allowSkip) noexcept;

        // Samples run since the band turned flat, up to 2.
        int flatSamples = 0;
    };

    // Whether the first numSamples frames of two channels are all zero; a
    // buffer that says it was cleared is not read at all.
    bool isSilent (const juce::AudioBuffer<float>& audio, int numSamples) noexcept;
} // namespace idle

// One pad channel strip of the mixer: three-band EQ, compressor with makeup,
// fader, equal-power pan, mute and solo, and the route into the drum bus or
// a free output.
struct ChannelStrip
{
    static constexpr float lowShelfHz = 100.0f;
    static constexpr float highShelfHz = 8000.0f;
    static constexpr float shelfQ = 0.707f;
    static constexpr float midQ = 0.8f;
    static constexpr float minMidHz = (float) fields::of<&MixerChannel::eqMidHz>().lowest;
    static constexpr float maxMidHz = (float) fields::of<&MixerChannel::eqMidHz>().highest;
    // The compressor and its makeup run only below this threshold.
    static constexpr float compressorOffThreshold = -0.5f;
    // Quiet samples on silent input after which an idle strip sleeps.
    static constexpr int quietSamplesToSleep = 256;

    using StereoIIR = bk::StereoIIR;

    ChannelStrip();

    // Prepares filters and compressor and marks the settings stale, so the
    // next block computes every coefficient.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Low shelf at 100 Hz, peak at midHz (limited to 200..8000 Hz), high
    // shelf at 8 kHz; gains in dB. Allocates nothing.
    void setEq (double sampleRate, float lowDb, float midDb, float midHz, float highDb) noexcept;

    // One block of the strip, in place on the first numSamples frames of the
    // two channels of audio: EQ (recomputed only when its settings changed),
    // then compressor and makeup when the threshold is below -0.5 dB. Runs
    // whatever mute and solo say, so the filters keep their state; only a
    // strip that got silence after its tails died sleeps. Returns the peak
    // of the result. Audio thread; allocates nothing.
    float processInPlace (const MixerChannel& channel, double sampleRate,
                          juce::AudioBuffer<float>& audio, int numSamples) noexcept;

    // The settings a strip plays: a value that is no number takes its
    // default, and the levels stay within the mixer's ranges (beyond them a
    // filter or a level runs away). Settings come from documents and saved
    // projects, which can hold "nan" or "inf". Allocates nothing.
    static MixerChannel playable (MixerChannel channel) noexcept;

    // Whether a channel sounds, given whether any channel is soloed.
    static bool isAudible (const MixerChannel& channel, bool anySolo) noexcept;

    // Equal-power pan of a fader gain: { left, right }.
    static std::pair<float, float> panGains (float gain, float pan) noexcept;

    // Where the channel goes: a usable free output for routes 1..8, else
    // the drum bus.
    static juce::AudioBuffer<float>& target (const MixerChannel& channel, juce::AudioBuffer<float>& drumBus,
                                             const OutputBuses& outputs) noexcept;

    // The whole strip for one block: processInPlace, then, when audible,
    // fader and pan into the target. Returns the channel's meter (0 when
    // silent).
    float process (const MixerChannel& channel, bool anySolo, double sampleRate,
                   juce::AudioBuffer<float>& audio, int numSamples,
                   juce::AudioBuffer<float>& drumBus, const OutputBuses& outputs) noexcept;

    StereoIIR lowShelf, midPeak, highShelf;
    juce::dsp::Compressor<float> comp;
    MixerChannel applied;   // the settings of the last block
    bool primed = false;    // false until the EQ coefficients have been computed

    // A strip that got no sound and whose filters and compressor have
    // settled sleeps: it reads its silent input and does nothing else.
    // Cleared only for comparisons that want every stage run.
    bool skipIdle = true;
    bool asleep = false;
    int quietSamples = 0;     // silent-input samples whose output was quiet
    float envelopeBound = 0;  // at least the compressor's envelope on either channel
    idle::FlatBand flatBands[3];
};

// A whole offline render through a pad channel's EQ and compressor, as
// the live strip plays it block by block: the playable settings, every
// stage run. The buffer's first two channels, in place; its rate is
// sampleRate. Worker threads; allocates.
void processThroughStrip (const MixerChannel& channel, double sampleRate, juce::AudioBuffer<float>& buffer);

// Every pad channel for one block, channel i through strip i with the idea's
// mixer channel i: the solo state is read once, each channel is copied
// before use, and peaks[i] gets channel i's meter. peaks holds at least
// IdeaState::numChannels entries. Audio thread; allocates nothing.
void mixPadChannels (std::array<ChannelStrip, IdeaState::numChannels>& strips,
                     const std::array<MixerChannel, IdeaState::numChannels>& mixer,
                     std::array<juce::AudioBuffer<float>, IdeaState::numChannels>& channelBuffers,
                     int numSamples, double sampleRate,
                     juce::AudioBuffer<float>& drumBus, const OutputBuses& outputs,
                     std::atomic<float>* peaks) noexcept;
} // namespace bk
