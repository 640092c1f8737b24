// Offline pad renders, normalisation, WAV output and the pad bounce.
#include "engine/InlineSvf.h"
#include "engine/PadSteps.h"
#include "engine/RootDetection.h"
#include "engine/SampleCache.h"
#include "engine/SynthDsp.h"
#include "library/ForgeDsp.h"
#include "library/ForgeFiles.h"
#include "library/Library.h"
#include "library/SoundForge.h"
#include "model/IdeaState.h"
#include "model/Paths.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

namespace bk
{
namespace forgedsp
{
float gainFromDb (float db) noexcept
{
    return std::isfinite (db) ? bk::gainFromDb (db) : 0.0f;
}

void applyEq (juce::AudioBuffer<float>& buffer, float lowDb, float midDb, float midHz, float highDb)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    // A band turned fully down still gets a tiny gain: the peak filter's
    // formula divides by the square root of it.
    const auto factor = [] (float db) { return juce::jmax (gainFromDb (db), 1.0e-15f); };
    const float mid = fields::limit<&MixerChannel::eqMidHz> (finiteOr (midHz, 1000.0f));

    const auto low = Coefficients::makeLowShelf (SoundForge::renderRate, 100.0f, 0.707f, factor (lowDb));
    const auto peak = Coefficients::makePeakFilter (SoundForge::renderRate, mid, 0.8f, factor (midDb));
    const auto high = Coefficients::makeHighShelf (SoundForge::renderRate, 8000.0f, 0.707f, factor (highDb));

    const int frames = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (channels == 0)
        return;

    // Both channels in one loop, so that their chains overlap.
    InlineBiquad bands[2][3];
    for (auto& b : bands)
    {
        b[0].setCoefficients (low->getRawCoefficients());
        b[1].setCoefficients (peak->getRawCoefficients());
        b[2].setCoefficients (high->getRawCoefficients());
    }
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (channels - 1);
    if (channels == 2)
    {
        for (int i = 0; i < frames; ++i)
        {
            left[i] = bands[0][2].process (bands[0][1].process (bands[0][0].process (left[i])));
            right[i] = bands[1][2].process (bands[1][1].process (bands[1][0].process (right[i])));
        }
    }
    else
    {
        for (int i = 0; i < frames; ++i)
            left[i] = bands[0][2].process (bands[0][1].process (bands[0][0].process (left[i])));
    }
}

void applyCompressor (juce::AudioBuffer<float>& buffer, float thresholdDb, float ratio, float attackMs,
                      float releaseMs, float makeupDb)
{
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int frames = buffer.getNumSamples();
    if (channels == 0 || frames == 0)
        return;

    // juce::dsp::Compressor's arithmetic, written out so that it inlines: a
    // peak follower per channel with its attack and release constants, and
    // its gain curve above the threshold.
    const float threshold = juce::Decibels::decibelsToGain (finiteOr (thresholdDb, 0.0f), -200.0f);
    const float thresholdInverse = 1.0f / threshold;
    const float ratioInverse = 1.0f / juce::jmax (1.0f, finiteOr (ratio, 1.0f));
    const double expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / SoundForge::renderRate;
    const auto constant = [expFactor] (float ms)
    {
        return ms < 1.0e-3f ? 0.0f : (float) std::exp (expFactor / ms);
    };
    const float attack = constant (juce::jmax (0.0f, finiteOr (attackMs, 1.0f)));
    const float release = constant (juce::jmax (0.0f, finiteOr (releaseMs, 100.0f)));

    const float makeup = gainFromDb (makeupDb);
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        float env = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            const float x = data[i];
            const float a = std::abs (x);
            env = a + (a > env ? attack : release) * (env - a);
            const float g = env < threshold ? 1.0f : std::pow (env * thresholdInverse, ratioInverse - 1.0f);
            data[i] = g * x * makeup;
        }
    }
}
} // namespace forgedsp

namespace
{
using forgedsp::finiteOr;

constexpr float punchSlowCoeff = 0.00056672096f; // 40 ms at 44100 Hz
constexpr float punchFastCoeff = 0.018719018f;   // 1.2 ms at 44100 Hz

struct LayerSource
{
    LoadedSample::Ptr sample;
    const PadLayer* layer = nullptr;
    double rate = SoundForge::renderRate;
    float semitones = 0.0f;
};

// Adds one layer's hit into the buffer, shaped by the pad's settings.
void renderLayer (const LayerSource& source, const PadSettings& pad, juce::AudioBuffer<float>& out)
{
    const auto& audio = source.sample->buffer;
    const int n = audio.getNumSamples();
    if (n < 2 || audio.getNumChannels() < 1)
        return;

    const auto& layer = *source.layer;
    const float trimStart = fields::limit<&PadLayer::trimStart> (finiteOr (layer.trimStart, 0.0f));
    const float trimEnd = fields::limit<&PadLayer::trimEnd> (finiteOr (layer.trimEnd, 1.0f));

    const int start = juce::jlimit (0, n - 2, (int) (trimStart * (float) n));
    const int endRaw = (int) (trimEnd * (float) n);
    const int end = start < endRaw ? juce::jmin (n - 1, endRaw) : start + 1;

    double step = (source.rate / SoundForge::renderRate) * std::pow (2.0, source.semitones / 12.0);
    if (! std::isfinite (step))
        return;

    double position = start;
    if (pad.reverse)
    {
        position = end - 1;
        step = -step;
    }

    const float gain = forgedsp::gainFromDb (finiteOr (layer.gain, 0.0f));

    const float attack = finiteOr (pad.attack, 0.5f);
    const float decay = finiteOr (pad.decay, 500.0f);
    const float sustain = finiteOr (pad.sustain, 1.0f);
    const float attackInc = attack > 0.0f ? 1.0f / (attack / 1000.0f * 44100.0f) : -1.0f;
    const float decayDec = decay > 0.0f ? (1.0f - sustain) / (decay / 1000.0f * 44100.0f) : -1.0f;

    int stage = 3;
    float level = sustain;
    if (attack > 0.0f)
    {
        stage = 1;
        level = 0.0f;
    }
    else if (decay > 0.0f)
    {
        stage = 2;
        level = 1.0f;
    }

    const bool filterOn = pad.filterType != 0;
    const bool lowPass = pad.filterType == 1;
    InlineSvf filter;
    filter.setup (SoundForge::renderRate, fields::limit<&PadSettings::filterHz> (finiteOr (pad.filterHz, 1000.0f)), 0.70710677f);

    const float grit = finiteOr (pad.grit, 0.0f);
    const bool gritOn = padsteps::gritOn (grit);
    const float drive = padsteps::gritDrive (grit);
    const float driveNorm = 1.0f / std::tanh (drive);

    const float punch = finiteOr (pad.punch, 0.0f);
    const bool punchOn = padsteps::punchOn (punch);
    float slow = 0.0f, fast = 0.0f;

    const float* srcL = audio.getReadPointer (0);
    const float* srcR = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    float* outL = out.getWritePointer (0);
    float* outR = out.getWritePointer (1);
    const int frames = out.getNumSamples();

    // The chain runs stage by stage over short stretches: reading and
    // envelope, filter, drive, punch, then the sum into the output.
    constexpr int chunk = padsteps::maxStretch;
    float l[chunk], r[chunk], lev[chunk];

    bool ended = false;
    for (int done = 0; done < frames && ! ended;)
    {
        const int todo = juce::jmin (chunk, frames - done);
        int m = 0;
        for (; m < todo; ++m)
        {
            if (pad.reverse ? position <= start : position >= end - 1)
            {
                ended = true;
                break;
            }

            const int k = (int) position;
            const int k1 = juce::jmin (n - 1, k + 1);
            const float frac = (float) (position - k);
            l[m] = srcL[k] + (srcL[k1] - srcL[k]) * frac;
            r[m] = srcR[k] + (srcR[k1] - srcR[k]) * frac;

            if (stage == 1)
            {
                level += attackInc;
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    stage = decayDec > 0.0f ? 2 : 3;
                }
            }
            else if (stage == 2)
            {
                level -= decayDec;
                if (level <= sustain)
                {
                    level = sustain;
                    stage = 3;
                }
            }
            else
            {
                level = sustain;
            }
            lev[m] = level;
            position += step;
        }

        if (filterOn)
        {
            if (lowPass)
                filter.run<true> (l, r, m);
            else
                filter.run<false> (l, r, m);
        }

        if (gritOn)
        {
            padsteps::gritBlock (l, r, m, drive, driveNorm);
        }

        if (punchOn)
        {
            padsteps::punchBlock (l, r, m, punch, fast, slow, punchFastCoeff, punchSlowCoeff);
        }

        for (int i = 0; i < m; ++i)
        {
            outL[done + i] += l[i] * gain * lev[i];
            outR[done + i] += r[i] * gain * lev[i];
        }
        done += m;
    }
}
} // namespace

juce::AudioBuffer<float> SoundForge::renderPad (const PadSettings& pad, const MixerChannel* channel, SampleCache& cache)
{
    const float padPitch = finiteOr (pad.pitch, 0.0f);

    std::array<LayerSource, PadSettings::numLayers> sources;
    double longest = 0.0;

    for (size_t l = 0; l < sources.size(); ++l)
    {
        const auto& layer = pad.layers[l];
        if (layer.path.isEmpty())
            continue;

        auto sample = cache.get (layer.path);
        if (sample == nullptr || sample->getLength() < 1 || sample->buffer.getNumChannels() < 1)
            continue;

        auto& source = sources[l];
        source.sample = sample;
        source.layer = &layer;
        source.rate = std::isfinite (sample->sampleRate) && sample->sampleRate > 0.0 ? sample->sampleRate : renderRate;
        source.semitones = padPitch + finiteOr (layer.pitch, 0.0f);

        const double speed = juce::jmax (std::pow (2.0, source.semitones / 12.0), 0.05);
        const double span = (double) finiteOr (layer.trimEnd, 1.0f) - (double) finiteOr (layer.trimStart, 0.0f);
        const double seconds = sample->getLength() * span / source.rate / speed;
        if (seconds > longest)
            longest = seconds;
    }

    const double total = juce::jmin (maxPadSeconds, finiteOr (pad.release, 40.0f) / 1000.0 + longest + 0.05);
    const int frames = total > 0.0 ? juce::jmax (64, (int) (total * renderRate)) : 64;

    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();

    for (const auto& source : sources)
        if (source.sample != nullptr)
            renderLayer (source, pad, buffer);

    if (channel != nullptr)
    {
        forgedsp::applyEq (buffer, channel->eqLow, channel->eqMid, channel->eqMidHz, channel->eqHigh);
        if (channel->cThresh < -0.5f)
            forgedsp::applyCompressor (buffer, channel->cThresh, channel->cRatio, channel->cAtk, channel->cRel,
                                       channel->cMakeup);
    }

    normalize (buffer);
    return buffer;
}

void SoundForge::normalize (juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    if (channels == 0 || frames == 0 || buffer.hasBeenCleared())
        return;

    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, frames));

    if (! (peak > 0.0001f) || ! std::isfinite (peak))
        return;

    // Worked in double so that the loudest sample lands exactly on the target.
    const double target = normalPeak;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
            data[i] = (float) ((double) data[i] * target / peak);
    }
}

bool SoundForge::writeWav (const juce::AudioBuffer<float>& buffer, const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    juce::MemoryBlock data;
    if (! forgefiles::encodeWav (buffer, data))
        return false;

    forgefiles::StagedFile staged (file.getParentDirectory(), data);
    return staged.replace (file);
}

juce::File SoundForge::bouncePad (const IdeaState& idea, int bank, int pad, SampleCache& cache, Library& library)
{
    if (! juce::isPositiveAndBelow (bank, Crate::numBanks) || ! juce::isPositiveAndBelow (pad, Bank::numPads))
        return {};

    // Copies, so the render reads one consistent pad and channel.
    const PadSettings settings = idea.crate.banks[(size_t) bank].pads[(size_t) pad];
    const MixerChannel channel = idea.mixer[(size_t) pad];

    if (! settings.hasSound())
        return {};

    const auto audio = renderPad (settings, &channel, cache);

    auto name = settings.layers[0].name;
    if (name.isEmpty())
        name = "Pad";

    const auto folder = appDataDir().getChildFile ("Customs");
    (void) folder.createDirectory();

    const auto file = forgefiles::writeWavUnique (audio, folder, "BK_" + forgefiles::safeNamePart (name) + "_bounce");
    if (file == juce::File())
        return {};

    auto info = Library::analyzeFile (file, cache.formatManager);
    info.custom = true;
    info.cat = "Customs";
    info.tags.add ("bounce");
    library.addCustom (info);
    return file;
}

float SoundForge::detectRootMidi (const LoadedSample& sample)
{
    return bk::detectRootMidi (sample.buffer, sample.sampleRate);
}
} // namespace bk
