#include "engine/SampleRack.h"

#include "engine/MixBuses.h"

#include "model/SampleEditState.h"

#include <cmath>

namespace bk
{
namespace
{
bool movedBy (float a, float b, float step) noexcept
{
    // A value that turned NaN counts as moved, so the stages follow it.
    return ! (std::abs (a - b) < step);
}

// x * 0 is 0 for every finite x and not a number otherwise.
bool stereoFinite (const juce::AudioBuffer<float>& buffer, int numFrames) noexcept
{
    float probe = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        for (int i = 0; i < numFrames; ++i)
            probe += x[i] * 0.0f;
    }
    return probe == 0.0f;
}

template <typename Stage>
void runOnStereo (Stage& stage, juce::AudioBuffer<float>& buffer, int numFrames) noexcept
{
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) numFrames);
    juce::dsp::ProcessContextReplacing<float> context (block);
    stage.process (context);
}
} // namespace

SampleRack::SampleRack()
{
    // Stages that have never been prepared must not run, so the rack starts
    // prepared for a common rate; the owner prepares it again for the real one.
    prepare (sampleRate, 512);
}

SampleRack::Settings SampleRack::Settings::from (const SampleEditState& state) noexcept
{
    Settings s;
    s.eqLow = state.eqLow;
    s.eqMid = state.eqMid;
    s.eqMidHz = state.eqMidHz;
    s.eqHigh = state.eqHigh;
    s.gate = state.gate;
    s.cThresh = state.cThresh;
    s.cRatio = state.cRatio;
    s.cAtk = state.cAtk;
    s.cRel = state.cRel;
    s.drive = state.drive;
    s.ceil = state.ceil;
    s.gain = state.gain;
    return s;
}

void SampleRack::process (juce::AudioBuffer<float>& buffer, int numFrames, const SampleEditState& s) noexcept
{
    process (buffer, numFrames, Settings::from (s));
}

float SampleRack::dbToGain (float db) noexcept
{
    return gainFromDb (db);
}

void SampleRack::prepare (double newSampleRate, int maximumBlockSize)
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 };
    noiseGate.prepare (spec);
    lowShelf.prepare (spec);
    midPeak.prepare (spec);
    highShelf.prepare (spec);
    compressor.prepare (spec);
    limiter.prepare (sampleRate);
    configured = false;
}

bool SampleRack::needsDesign (const Settings& s) const noexcept
{
    if (! configured)
        return true;

    const auto& a = applied;
    return movedBy (a.eqLow, s.eqLow, 0.01f) || movedBy (a.eqMid, s.eqMid, 0.01f)
        || movedBy (a.eqHigh, s.eqHigh, 0.01f) || movedBy (a.gate, s.gate, 0.01f)
        || movedBy (a.cThresh, s.cThresh, 0.01f) || movedBy (a.cRatio, s.cRatio, 0.01f)
        || movedBy (a.cAtk, s.cAtk, 0.01f) || movedBy (a.cRel, s.cRel, 0.01f)
        || movedBy (a.ceil, s.ceil, 0.01f) || movedBy (a.eqMidHz, s.eqMidHz, 0.5f);
}

float SampleRack::limitToRate (float hz) const noexcept
{
    // A filter designed at or above half the rate turns unstable; sounds at
    // low rates (an 11 kHz sample printed at its own rate) get their bands
    // pulled just under the top of their range.
    return juce::jmin (hz, (float) (sampleRate * 0.49));
}

void SampleRack::design (const Settings& s) noexcept
{
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;

    // Assigning into the existing coefficient objects keeps their storage,
    // and both channels of each filter share that one object.
    *lowShelf.state = Design::makeLowShelf (sampleRate, limitToRate (lowShelfHz), filterQ, dbToGain (s.eqLow));
    *midPeak.state = Design::makePeakFilter (sampleRate, limitToRate (fields::limit<&SampleEditState::eqMidHz> (s.eqMidHz)),
                                             filterQ, dbToGain (s.eqMid));
    *highShelf.state = Design::makeHighShelf (sampleRate, limitToRate (highShelfHz), filterQ, dbToGain (s.eqHigh));

    noiseGate.setThreshold (s.gate);
    noiseGate.setRatio (6.0f);
    noiseGate.setAttack (2.0f);
    noiseGate.setRelease (60.0f);

    compressor.setThreshold (s.cThresh);
    compressor.setRatio (fields::limit<&SampleEditState::cRatio> (s.cRatio));
    compressor.setAttack (s.cAtk);
    compressor.setRelease (s.cRel);

    limiter.setCeilingDb (s.ceil);
    limiter.setReleaseMs (80.0f);

    applied = s;
    configured = true;
    ++designCount;
}

void SampleRack::process (juce::AudioBuffer<float>& buffer, int numFrames, const Settings& s) noexcept
{
    numFrames = juce::jmin (numFrames, buffer.getNumSamples());
    if (buffer.getNumChannels() < 2)
        return;

    if (needsDesign (s))
        design (s);

    if (numFrames <= 0)
        return;

    // Nothing that is not a number enters the stages' state.
    if (! stereoFinite (buffer, numFrames))
        for (int ch = 0; ch < 2; ++ch)
            for (auto* x = buffer.getWritePointer (ch), *end = x + numFrames; x != end; ++x)
                if (! std::isfinite (*x))
                    *x = 0.0f;

    if (gateOn (s))
        runOnStereo (noiseGate, buffer, numFrames);
    if (lowOn (s))
        runOnStereo (lowShelf, buffer, numFrames);
    if (midOn (s))
        runOnStereo (midPeak, buffer, numFrames);
    if (highOn (s))
        runOnStereo (highShelf, buffer, numFrames);
    if (compressorOn (s))
        runOnStereo (compressor, buffer, numFrames);

    if (driveOn (s))
    {
        const float k = 1.0f + 6.0f * s.drive;
        const float top = std::tanh (k);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            for (int i = 0; i < numFrames; ++i)
                x[i] = std::tanh (k * x[i]) / top;
        }
    }

    // A stage that overflowed would keep the result in its state for good:
    // the stages start afresh and this block is silent.
    if (! stereoFinite (buffer, numFrames))
    {
        noiseGate.reset();
        lowShelf.reset();
        midPeak.reset();
        highShelf.reset();
        compressor.reset();
        limiter.reset();
        buffer.clear (0, 0, numFrames);
        buffer.clear (1, 0, numFrames);
    }

    if (limiterOn (s))
        limiter.process (buffer.getArrayOfWritePointers(), 2, numFrames);

    if (gainOn (s))
    {
        const float g = dbToGain (s.gain);
        if (! buffer.hasBeenCleared())
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), g, numFrames);
    }
}
} // namespace bk
