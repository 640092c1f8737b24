#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace bk
{
// The synth's effect section as the engine reads it from the patch once per
// block.
struct SynthEffectSettings
{
    float grit = 0.0f;
    int gritMode = 0;       // 1 vinyl, anything else tape
    float crush = 0.0f;
    bool sp12 = false;
    float chorus = 0.0f;
    float velvet = 0.0f;
    float echo = 0.0f;
    int echoDiv = 4;
    float echoFb = 0.35f;
    bool pingPong = true;
    float wob = 0.0f;
    int wobDiv = 3;
    float vorn = 0.0f;
    float volumeDb = 0.0f;
};

// The synth's effect chain, run in place on the engine's stereo mix:
// GRIT, CRUSH, CHORUS, ECHO, WOBBLE and VELVET, then the output volume. A
// stage whose amount is 0.005 or less is skipped and its state left alone.
class SynthEffects
{
public:
    // Amounts at or below this leave a stage out.
    static constexpr float skipThreshold = 0.005f;
    static constexpr int echoMaxDelay = 96000;

    SynthEffects();

    // Allocates every buffer for the rate and the largest block; clears the
    // chorus, reverb, echo lines and wobble filter.
    void prepare (double sampleRate, int maximumBlockSize);

    // Processes the first numSamples samples of channels 0 and 1 of buffer
    // in place. numSamples must not exceed the prepared block size.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, double tempoBpm,
                  const SynthEffectSettings& settings, juce::Random& random) noexcept;

    bool isPrepared() const noexcept { return maxBlock > 0; }

    // Clears every stage's state: chorus, reverb, echo lines, wobble
    // filter, crusher hold and the vinyl stage's DC blocker.
    void reset() noexcept;

    // The vinyl stage's DC blocker: a one-pole high-pass at this frequency.
    static constexpr double dcBlockerHz = 10.0;

private:
    void grit (float* l, float* r, int n, float amount, int mode, juce::Random& random) noexcept;
    void crush (float* l, float* r, int n, float amount, bool sp12) noexcept;
    void echo (float* l, float* r, int n, double tempo, const SynthEffectSettings& s) noexcept;
    void wobble (float* l, float* r, int n, double tempo, float depth, int division) noexcept;

    double sampleRate = 44100.0;
    int maxBlock = 0;

    juce::dsp::Chorus<float> chorus;
    juce::dsp::Reverb reverb;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> echoLines[2];
    float echoTone[2] = { 0.0f, 0.0f };
    juce::dsp::StateVariableTPTFilter<float> wobbleFilter;
    double wobblePhase = 0.0;
    float crushHold[2] = { 0.0f, 0.0f };
    float dcIn[2] = { 0.0f, 0.0f };
    float dcOut[2] = { 0.0f, 0.0f };
    float dcCoeff = 0.999f;
    double crushPhase = 0.0;
};
} // namespace bk
