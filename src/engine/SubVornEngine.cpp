/*
 * Renders a single monophonic sub-bass voice, added into the buffer on the audio thread. noteOn
 * either retargets the frequency for legato or restarts the pitch, phase, envelope and click,
 * handing a still-ringing note to the declick ramp. process derives per-block coefficients from
 * the patch, then works sample by sample: glide, pitch drop, sine with harmonics, drive, click
 * noise, tone low-pass and envelope. The voice ends once the envelope falls below endLevel after
 * the attack. noteOff only sets the atomic released flag, which process reads.
 */
#include "engine/SubVornEngine.h"

#include "base/Numbers.h"
#include "model/SubPatchState.h"

#include <cmath>

namespace bk
{
namespace
{
// One-pole factor for a time constant in samples. A time constant of zero or
// below (a damaged patch file) gives an immediate step instead of growth.
double poleFor (double timeConstantSamples) noexcept
{
    // Written as not-greater-than so that NaN also gives 0, which makes the smoothed value jump
    // straight to its target.
    if (! (timeConstantSamples > 0.0))
        return 0.0;
    return std::exp (-1.0 / timeConstantSamples);
}
} // namespace

SubVornEngine::SubVornEngine (SubPatchState& patchToPlay) : patch (&patchToPlay)
{
}

void SubVornEngine::prepare (double newSampleRate, int)
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
    active = false;
    toneState = 0.0f;
    lastOut = 0.0f;
    declick.reset();
}

void SubVornEngine::noteOn (int midiNote, float noteVelocity)
{
    // Note 33 with a tune of 0 gives 440 · 2^(-3) = 55 Hz, and a non-finite tune counts as 0.
    const float f = 440.0f * std::pow (2.0f, ((float) midiNote + finiteOr (patch->tune, 0.0f) - 69.0f) / 12.0f);

    // Legato only applies while a note is held; once the note is released, a new note retriggers.
    if (active && ! released.load (std::memory_order_relaxed))
    {
        // Legato: only the target moves; pitch, phase, drop time and level
        // run on. An attack that is still rising finishes rising, so a note
        // struck together with the previous one still sounds.
        targetFreq = f;
    }
    else
    {
        // The envelope restarts from 0 below, so the released note's last output is ramped out to
        // avoid a step.
        if (active)
            declick.start (lastOut, lastOut, Declick::lengthFor (sampleRate));
        lastOut = 0.0f;
        targetFreq = freq = f;
        env = 0.0f;
        phase = 0.0;
        time = 0.0;
        // At 44100 Hz the click lasts 176 samples.
        clickLeft = (int) (sampleRate * clickSeconds);
        attacking = true;
    }

    velocity = noteVelocity;
    note = midiNote;
    active = true;
    released.store (false, std::memory_order_relaxed);
}

void SubVornEngine::noteOff (int midiNote)
{
    if (midiNote == note)
        released.store (true, std::memory_order_relaxed);
}

void SubVornEngine::process (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (! active || numSamples < 1 || buffer.getNumChannels() < 1)
    {
        peak.store (0.0f);
        return;
    }

    numSamples = juce::jmin (numSamples, buffer.getNumSamples());
    const auto& p = *patch;
    const double rate = sampleRate;

    const float glideMs = p.glide;
    // A glide of 1 ms or less jumps straight to the target. A glide of 50 ms at 44100 Hz gives a
    // time constant of 2205 samples.
    const double g = glideMs > 1.0f ? 1.0 - poleFor (glideMs * rate / 1000.0) : 1.0;
    const double a = poleFor (juce::jmax (finiteOr (p.atk, 0.5f), 0.5f) * rate / 1000.0);
    // The time constants are a quarter of the set times, so after the set time the envelope has
    // fallen to e^-4, about 1.8%.
    const double d = poleFor (p.dec * rate / 1000.0 * 0.25);
    const double r = poleFor (p.rel * rate / 1000.0 * 0.25);
    const double c = std::exp (-2.0 * juce::MathConstants<double>::pi * fields::limit<&SubPatchState::tone> (finiteOr (p.tone, 12000.0f)) / rate);
    const float k = 1.0f + 7.0f * juce::jmax (0.0f, finiteOr (p.drive, 0.0f));
    // The normalisation maps an input of 1 to 1 for any drive; k runs from 1 at no drive to 8 at a
    // drive of 1.
    const float driveNorm = 1.0f / std::tanh (k);
    const float vol = p.vol;
    float level = gainFromDb (vol) * velocity;
    if (! std::isfinite (level))
        level = 0.0f;

    const double clickSamples = clickSeconds * rate;
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    float runningPeak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        freq += (float) ((targetFreq - freq) * g);

        // Pitch drop: starts `drop` semitones up and falls away with a time
        // constant of dropMs. A drop time of zero or below means no drop
        // (it would otherwise divide by zero or grow without bound).
        const float dropMs = p.dropMs;
        // q falls from 1 at the note start towards 0. A drop of 12 semitones starts at twice the
        // frequency, and the pitch approaches the note as q decays.
        const double q = dropMs > 0.0f ? std::exp (-time * 1000.0 / dropMs) : 0.0;
        const double bend = std::exp2 (q * finiteOr (p.drop, 0.0f) / 12.0);
        const double step = bend * freq / rate;
        if (std::isfinite (step))
            phase += step;
        // Subtracting the floor keeps the phase in [0, 1) even when one step spans more than a
        // cycle.
        if (phase >= 1.0)
            phase -= std::floor (phase);

        const double w = twoPi * phase;
        float x = (float) std::sin (w);

        const float harm = finiteOr (p.harm, 0.0f);
        if (harm > 0.005f)
            x += harm * (0.35f * (float) std::sin (2.0 * w) + 0.15f * (float) std::sin (3.0 * w));

        if (p.drive > 0.005f)
            x = std::tanh (k * x) * driveNorm;

        if (clickLeft > 0)
        {
            const float u = random.nextFloat();
            // The noise gain falls linearly from full at the note start to zero when clickLeft
            // runs out.
            x += (float) (clickLeft / clickSamples) * (2.0f * u - 1.0f) * finiteOr (p.click, 0.0f) * 0.9f;
            --clickLeft;
        }

        toneState += (float) ((x - toneState) * (1.0 - c));
        const float y = toneState;

        // Once the attack has passed 0.995, a gated note holds its level until release and then
        // decays with the release factor; without gate, the level decays at once.
        if (attacking)
        {
            env += (float) ((1.0f - env) * (1.0 - a));
            if (env > 0.995f)
                attacking = false;
        }
        else if (p.gate)
        {
            if (released.load (std::memory_order_relaxed))
                env = (float) (env * r);
        }
        else
        {
            env = (float) (env * d);
        }

        time += 1.0 / rate;

        // Once the level has faded out, the voice stops and the rest of the block is left
        // untouched.
        if (env < endLevel && ! attacking)
        {
            active = false;
            break;
        }

        const float out = y * env * level * 0.85f;
        lastOut = out;
        left[i] += out;
        if (right != nullptr)
            right[i] += out;
        runningPeak = juce::jmax (runningPeak, std::abs (out));
    }

    if (declick.isActive())
    {
        // With a mono buffer, both arguments point at the left channel, so the right ramp is
        // zeroed to keep it from being added to the left channel a second time.
        if (right == nullptr)
            declick.levelR = 0.0f;
        declick.addTo (left, right != nullptr ? right : left, 0, numSamples);
    }

    peak.store (runningPeak);
}
} // namespace bk
