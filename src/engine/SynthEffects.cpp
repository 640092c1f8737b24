/*
 * Runs the synth's effect chain in place on a stereo block. Samples that are not finite are zeroed
 * first. Grit, crush, chorus, echo, wobble and the reverb then run in that order, each only when
 * its amount is above skipThreshold, and the output volume comes last. prepare must run before
 * process: it sets the rate that every coefficient comes from, and it ends in reset. The
 * hand-written stages keep their state in members across blocks (DC blocker, crusher hold and
 * phase, echo tone filters, wobble phase), alongside the library chorus, reverb, delay lines and
 * filter.
 */
#include "engine/SynthEffects.h"

#include "engine/SynthDsp.h"
#include "base/Numbers.h"
#include "model/SynthPatchState.h"

#include <cmath>

namespace bk
{
// Each delay line is built with room for echoMaxDelay samples. The reverb starts from the
// library's default parameters and the wobble filter as a low-pass, but process does nothing until
// prepare has set maxBlock above 0.
SynthEffects::SynthEffects()
    : echoLines { juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> (echoMaxDelay),
                  juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> (echoMaxDelay) }
{
    juce::dsp::Reverb::Parameters p;
    reverb.setParameters (p);
    wobbleFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
}

void SynthEffects::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    // A block size of 0 or less still prepares for one sample, so a maxBlock above 0 is what marks
    // the instance as prepared.
    maxBlock = juce::jmax (1, maximumBlockSize);

    const juce::dsp::ProcessSpec stereo { sampleRate, (juce::uint32) maxBlock, 2 };
    const juce::dsp::ProcessSpec mono { sampleRate, (juce::uint32) maxBlock, 1 };

    // The chorus settings are fixed; only its mix changes, once per block in process.
    chorus.prepare (stereo);
    chorus.setRate (0.6f);
    chorus.setDepth (0.4f);
    chorus.setCentreDelay (9.0f);
    chorus.setFeedback (0.05f);

    reverb.prepare (stereo);

    for (auto& line : echoLines)
    {
        line.prepare (mono);
        line.setMaximumDelayInSamples (echoMaxDelay);
    }

    wobbleFilter.prepare (stereo);
    wobbleFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);

    // Pole of the one-pole DC blocker at dcBlockerHz: at 48 kHz, exp(-2 pi 10 / 48000) is about
    // 0.99869.
    dcCoeff = (float) std::exp (-juce::MathConstants<double>::twoPi * dcBlockerHz / sampleRate);
    // Clears every stage, so nothing left from a previous rate plays at the new one.
    reset();
}

void SynthEffects::reset() noexcept
{
    chorus.reset();
    reverb.reset();
    for (auto& line : echoLines)
        line.reset();
    echoTone[0] = echoTone[1] = 0.0f;
    wobbleFilter.reset();
    crushHold[0] = crushHold[1] = 0.0f;
    dcIn[0] = dcIn[1] = 0.0f;
    dcOut[0] = dcOut[1] = 0.0f;
}

namespace
{
// True when every sample of both channels is a finite number: x * 0 is 0
// for every finite x and not a number otherwise.
bool allFinite (const float* l, const float* r, int n) noexcept
{
    // A single comparison after the loop replaces a test per sample, because a NaN in the sum
    // stays NaN to the end.
    float probe = 0.0f;
    for (int i = 0; i < n; ++i)
        probe += l[i] * 0.0f + r[i] * 0.0f;
    return probe == 0.0f;
}

void zeroNonFinite (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
}
} // namespace

void SynthEffects::process (juce::AudioBuffer<float>& buffer, int n, double tempoBpm,
                            const SynthEffectSettings& s, juce::Random& random) noexcept
{
    // An empty block, an unprepared instance or a buffer with fewer than two channels is left
    // untouched; n is then cut to both the prepared block size and the buffer's length.
    if (n <= 0 || maxBlock == 0 || buffer.getNumChannels() < 2)
        return;
    n = juce::jmin (n, maxBlock, buffer.getNumSamples());

    const double tempo = synthdsp::effectiveTempo (tempoBpm);
    float* l = buffer.getWritePointer (0);
    float* r = buffer.getWritePointer (1);

    // Nothing that is not a number enters the stages' state.
    if (! allFinite (l, r, n))
    {
        zeroNonFinite (l, n);
        zeroNonFinite (r, n);
    }

    // vorn adds to grit (0.35 of it) and to chorus (0.5 of it), and it also widens the reverb. For
    // example, grit 0.3 with vorn 0.4 gives 0.44; sums above 1 are held at 1.
    const float gritAmount = juce::jlimit (0.0f, 1.0f, s.grit + 0.35f * s.vorn);
    const float chorusAmount = juce::jlimit (0.0f, 1.0f, s.chorus + 0.5f * s.vorn);

    if (gritAmount > skipThreshold)
        grit (l, r, n, gritAmount, s.gritMode, random);

    // The sp12 switch runs the crusher even when the crush amount is 0, using its own fixed
    // settings.
    if (s.crush > skipThreshold || s.sp12)
        crush (l, r, n, s.crush, s.sp12);

    // The library stages work on a two-channel view of the same samples that l and r point into.
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) n);

    if (chorusAmount > skipThreshold)
    {
        chorus.setMix (0.6f * chorusAmount);
        chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    if (s.echo > skipThreshold)
        echo (l, r, n, tempo, s);

    if (s.wob > skipThreshold)
        wobble (l, r, n, tempo, s.wob, s.wobDiv);

    if (s.velvet > skipThreshold)
    {
        // Parameters are rebuilt each block from velvet: at velvet 1 the room size is 0.9 and the
        // wet level 0.5, while the dry signal always stays at full level.
        juce::dsp::Reverb::Parameters p;
        p.roomSize = 0.55f + 0.35f * s.velvet;
        p.damping = 0.4f;
        p.wetLevel = 0.5f * s.velvet;
        p.dryLevel = 1.0f;
        p.width = juce::jlimit (0.0f, 1.0f, 0.8f + 0.2f * s.vorn);
        p.freezeMode = 0.0f;
        reverb.setParameters (p);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // A stage that overflowed (a level far beyond what a page offers)
    // would keep the result in its state for good: everything starts
    // afresh and this block is silent.
    if (! allFinite (l, r, n))
    {
        reset();
        juce::FloatVectorOperations::clear (l, n);
        juce::FloatVectorOperations::clear (r, n);
        return;
    }

    // The volume is held to at most +12 dB before conversion, and a gain of exactly 1 skips the
    // multiply.
    const float gain = gainFromDb (juce::jmin (finiteOr (s.volumeDb, 0.0f), 12.0f));
    if (gain != 1.0f)
    {
        juce::FloatVectorOperations::multiply (l, gain, n);
        juce::FloatVectorOperations::multiply (r, gain, n);
    }
}

void SynthEffects::grit (float* l, float* r, int n, float amount, int mode, juce::Random& random) noexcept
{
    // drive runs from 1 to 9 as amount goes from 0 to 1, and norm = 1 / tanh(drive) maps a
    // full-scale input of 1 back to 1. At amount 0.5, drive is 5 and norm is about 1.0001.
    const float drive = 1.0f + 8.0f * amount;
    const float norm = 1.0f / std::tanh (drive);

    if (mode == 1)
    {
        // Vinyl: a biased curve, offset so silence stays silent, with the
        // odd crackle where there is signal.
        const float bias = 0.08f * amount;
        // The biased curve's output for a silent input, subtracted so that 0 in gives 0 out.
        const float offset = -std::tanh (bias * drive) * norm;
        // A crackle goes equally into both channels, and only while either channel is above
        // 0.0005.
        const float crackleChance = 0.0004f * amount;

        for (int i = 0; i < n; ++i)
        {
            l[i] = std::tanh ((l[i] + bias) * drive) * norm + offset;
            r[i] = std::tanh ((r[i] + bias) * drive) * norm + offset;

            if (random.nextFloat() < crackleChance
                && (std::abs (l[i]) > 0.0005f || std::abs (r[i]) > 0.0005f))
            {
                const float crackle = (random.nextFloat() - 0.5f) * 0.4f * amount;
                l[i] += crackle;
                r[i] += crackle;
            }

            // The biased curve leaves a DC offset wherever there is signal.
            const float xl = l[i];
            const float xr = r[i];
            // One-pole DC blocker, y = x - previous x + dcCoeff * previous y, with its state kept
            // across blocks.
            dcOut[0] = xl - dcIn[0] + dcCoeff * dcOut[0];
            dcOut[1] = xr - dcIn[1] + dcCoeff * dcOut[1];
            dcIn[0] = xl;
            dcIn[1] = xr;
            l[i] = dcOut[0];
            r[i] = dcOut[1];
        }
        return;
    }

    // Any mode but 1 uses a symmetric curve with no bias and no DC blocker.
    for (int i = 0; i < n; ++i)
    {
        l[i] = std::tanh (l[i] * drive) * norm;
        r[i] = std::tanh (r[i] * drive) * norm;
    }
}

void SynthEffects::crush (float* l, float* r, int n, float amount, bool sp12) noexcept
{
    double steps, holdRate;
    if (sp12)
    {
        steps = 2048.0;
        holdRate = 26040.0;
    }
    else
    {
        // Amounts beyond the knob's range would give no steps at all or a
        // hold rate that never advances.
        const double c = juce::jlimit (0.0, 1.0, (double) amount);
        // At amount 0 there are 2^15 steps per unit and the hold rate equals the output rate, so
        // every sample is taken. At amount 1 there are 16 steps and samples are held at 4000 Hz,
        // about 12 output samples each at 48 kHz.
        steps = std::pow (2.0, 15.0 - 11.0 * c);
        holdRate = sampleRate + (4000.0 - sampleRate) * c;
    }

    // A new quantised value is taken each time crushPhase passes 1, and crushPhase carries its
    // remainder across blocks.
    const double inc = holdRate / sampleRate;
    for (int i = 0; i < n; ++i)
    {
        crushPhase += inc;
        if (crushPhase >= 1.0)
        {
            crushPhase -= std::floor (crushPhase);
            crushHold[0] = (float) (std::round ((double) l[i] * steps) / steps);
            crushHold[1] = (float) (std::round ((double) r[i] * steps) / steps);
        }
        l[i] = crushHold[0];
        r[i] = crushHold[1];
    }
}

void SynthEffects::echo (float* l, float* r, int n, double tempo, const SynthEffectSettings& s) noexcept
{
    // The delay is the division's length in beats at the tempo: 0.5 beats at 120 BPM and 48 kHz
    // gives 12000 samples. It is held within 32..95000, which is inside the lines' capacity.
    const double delay = juce::jlimit (32.0, 95000.0, bk::divisionBeats (s.echoDiv) * 60.0 / tempo * sampleRate);
    const float feedback = fields::limit<&SynthPatchState::echoFb> (s.echoFb);
    const float wet = 0.8f * s.echo;

    for (auto& line : echoLines)
        line.setDelay ((float) delay);

    for (int i = 0; i < n; ++i)
    {
        const float dryL = l[i];
        const float dryR = r[i];

        // Each line is read before it is written, so the sample pushed now comes back one delay
        // later.
        const float a = echoLines[0].popSample (0);
        const float b = echoLines[1].popSample (0);

        // Only the feedback path is darkened.
        echoTone[0] += (a - echoTone[0]) * 0.35f;
        echoTone[1] += (b - echoTone[1]) * 0.35f;

        // In ping-pong only the left input enters, into the left line, and each line is fed the
        // other line's darkened output, so repeats alternate between the sides.
        if (s.pingPong)
        {
            echoLines[0].pushSample (0, dryL + feedback * echoTone[1]);
            echoLines[1].pushSample (0, feedback * echoTone[0]);
        }
        else
        {
            echoLines[0].pushSample (0, dryL + feedback * echoTone[0]);
            echoLines[1].pushSample (0, dryR + feedback * echoTone[1]);
        }

        l[i] = dryL + wet * a;
        r[i] = dryR + wet * b;
    }
}

void SynthEffects::wobble (float* l, float* r, int n, double tempo, float depth, int division) noexcept
{
    const double inc = (tempo / 60.0) / bk::divisionBeats (division) / sampleRate;
    const float maxCutoff = (float) juce::jmin (18000.0, 0.49 * sampleRate);

    for (int i = 0; i < n; ++i)
    {
        if (i % 32 == 0)
        {
            const double sweep = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * wobblePhase);
            // At depth 1 the sweep runs from 16000 Hz down to 250 Hz. The cutoff is recomputed
            // only every 32 samples and held to 150 Hz..maxCutoff.
            const float cutoff = (float) (16000.0 - 15750.0 * depth * sweep);
            wobbleFilter.setCutoffFrequency (juce::jlimit (150.0f, maxCutoff, cutoff));
        }
        l[i] = wobbleFilter.processSample (0, l[i]);
        r[i] = wobbleFilter.processSample (1, r[i]);
        wobblePhase += inc;
    }
    // The phase wraps once per block rather than once per sample.
    wobblePhase -= std::floor (wobblePhase);
}
} // namespace bk
