// Offline pad renders, normalisation, WAV output and the pad bounce.
#include "engine/InlineSvf.h"
#include "engine/PadEngine.h"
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

struct LayerSource
{
    LoadedSample::Ptr sample;
    const PadLayer* layer = nullptr;
    double rate = SoundForge::renderRate;
    float semitones = 0.0f;
};

// The render runs the pad voice in blocks of this size, as a host would.
constexpr int renderBlock = 512;

// Adds one layer's hit into the buffer: the pad's own voice, started at full
// velocity and played until it ends or the buffer does.
void renderLayer (const LayerSource& source, const PadSettings& pad, juce::AudioBuffer<float>& out)
{
    auto& sound = *source.sample;
    if (sound.getLength() < 2 || sound.buffer.getNumChannels() < 1 || ! (sound.sampleRate > 0.0))
        return;

    Voice voice;
    voice.prepare ({ SoundForge::renderRate, (juce::uint32) renderBlock, 2 });
    voice.start (PadNote::of (pad, 1.0f, false), *source.layer, sound, 0.0);

    float* left = out.getWritePointer (0);
    float* right = out.getWritePointer (1);
    const int frames = out.getNumSamples();
    for (int done = 0; done < frames && voice.active; done += renderBlock)
        voice.render (left + done, right + done, juce::jmin (renderBlock, frames - done));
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
