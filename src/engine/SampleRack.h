#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/PeakLimiter.h"

namespace bk
{
struct SampleEditState;

// The sample editor's effect chain: noise gate, low shelf, mid peak, high
// shelf, compressor, drive, limiter and output gain, in that order. Every
// stage is skipped while its setting sits at its neutral value, so a rack at
// the default settings passes audio through untouched.
//
// The stages are designed from the settings only when a compared setting has
// moved; designing reuses the filters' existing coefficient objects, so a
// rack that has been prepared never allocates while processing.
class SampleRack
{
public:
    // The rack's own settings, all scalars: what the stages were last designed
    // from. Defaults match a fresh sample-editor record.
    struct Settings
    {
        float eqLow = 0.0f;      // dB
        float eqMid = 0.0f;      // dB
        float eqMidHz = 1000.0f; // Hz
        float eqHigh = 0.0f;     // dB
        float gate = -90.0f;     // dB, at -89 or below the gate is off
        float cThresh = 0.0f;    // dB, 0 is off
        float cRatio = 3.0f;
        float cAtk = 5.0f;       // ms
        float cRel = 120.0f;     // ms
        float drive = 0.0f;      // 0..1
        float ceil = 0.0f;       // dB, 0 is off
        float gain = 0.0f;       // dB

        // Reads the rack fields of a record, one plain load per field.
        static Settings from (const SampleEditState& state) noexcept;
    };

    using StereoFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>,
                                                        juce::dsp::IIR::Coefficients<float>>;

    SampleRack();

    // Sets the rate, prepares every stage for two channels and the given
    // block size (clearing their state), and makes the next process design
    // everything anew.
    void prepare (double newSampleRate, int maximumBlockSize);

    // Processes the first numFrames frames of channels 0 and 1 in place (the
    // output gain applies to every channel). The buffer needs two channels.
    void process (juce::AudioBuffer<float>& buffer, int numFrames, const Settings& s) noexcept;
    void process (juce::AudioBuffer<float>& buffer, int numFrames, const SampleEditState& s) noexcept;

    // Gain of a level in dB; -100 dB or below is silence.
    static float dbToGain (float db) noexcept;

    // Skip rules, shared by the rack and its callers' meters.
    static bool gateOn (const Settings& s) noexcept { return s.gate > -89.0f; }
    static bool lowOn (const Settings& s) noexcept { return std::abs (s.eqLow) > 0.01f; }
    static bool midOn (const Settings& s) noexcept { return std::abs (s.eqMid) > 0.01f; }
    static bool highOn (const Settings& s) noexcept { return std::abs (s.eqHigh) > 0.01f; }
    static bool compressorOn (const Settings& s) noexcept { return s.cThresh < -0.01f; }
    static bool driveOn (const Settings& s) noexcept { return s.drive > 0.005f; }
    static bool limiterOn (const Settings& s) noexcept { return s.ceil < -0.01f; }
    static bool gainOn (const Settings& s) noexcept { return std::abs (s.gain) > 0.01f; }

    static constexpr float lowShelfHz = 120.0f;
    static constexpr float highShelfHz = 8000.0f;
    static constexpr float filterQ = 0.8f;

    juce::dsp::NoiseGate<float> noiseGate;
    StereoFilter lowShelf;
    StereoFilter midPeak;
    StereoFilter highShelf;
    juce::dsp::Compressor<float> compressor;
    PeakLimiter limiter;
    Settings applied;
    bool configured = false;
    double sampleRate = 44100.0;

    // Number of times the stages have been designed; lets callers and tests
    // see whether a settings change caused a redesign.
    int designCount = 0;

private:
    bool needsDesign (const Settings& s) const noexcept;
    void design (const Settings& s) noexcept;
    float limitToRate (float hz) const noexcept;
};
} // namespace bk
