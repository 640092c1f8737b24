// Offline pad renders, normalisation, WAV output and the pad bounce.
#include "engine/ChannelStrip.h"
#include "engine/PadEngine.h"
#include "engine/RootDetection.h"
#include "engine/SampleCache.h"
#include "engine/SynthDsp.h"
#include "library/ForgeDsp.h"
#include "library/ForgeFiles.h"
#include "library/Library.h"
#include "library/SoundForge.h"
#include "model/IdeaState.h"
#include "base/PathOutput.h"
#include "base/Paths.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

namespace bk
{
namespace forgedsp
{
// Any non-finite dB value, including NaN and +infinity, gives a gain of 0 and never reaches
// bk::gainFromDb.
float gainFromDb (float db) noexcept
{
    return std::isfinite (db) ? bk::gainFromDb (db) : 0.0f;
}
} // namespace forgedsp

namespace
{
using forgedsp::finiteOr;

// One pad layer ready to render. A slot whose `sample` stays null marks a layer that renderPad
// skipped, and renderLayer is never called for it.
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
    // A sample under two frames long, with no channel, or with a zero, negative or NaN rate adds
    // nothing. The negated `>` also catches NaN.
    if (sound.getLength() < 2 || sound.buffer.getNumChannels() < 1 || ! (sound.sampleRate > 0.0))
        return;

    Voice voice;
    voice.prepare ({ SoundForge::renderRate, (juce::uint32) renderBlock, 2 });
    voice.start (PadNote::of (pad, 1.0f, false), *source.layer, sound, 0.0);

    float* left = out.getWritePointer (0);
    float* right = out.getWritePointer (1);
    const int frames = out.getNumSamples();
    // The loop stops as soon as the voice goes inactive, so the rest of the buffer stays silent.
    // The last block is shortened: 1000 frames are rendered as 512 then 488.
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

        // Pitch sets the playback speed: +12 semitones gives speed 2, which halves the length. The
        // 0.05 floor limits the stretch to 20x, so -60 semitones (2^-5, about 0.031) counts as
        // 0.05.
        const double speed = juce::jmax (std::pow (2.0, source.semitones / 12.0), 0.05);
        const double span = (double) finiteOr (layer.trimEnd, 1.0f) - (double) finiteOr (layer.trimStart, 0.0f);
        // The played length of the trimmed span. For example, 48000 frames, the full span, 48 kHz
        // and speed 1 give 1 s.
        const double seconds = sample->getLength() * span / source.rate / speed;
        if (seconds > longest)
            longest = seconds;
    }

    // The longest layer plus the release (in ms) plus a 50 ms margin, capped at maxPadSeconds. A 1
    // s layer with the default 40 ms release gives 1.09 s.
    const double total = juce::jmin (maxPadSeconds, finiteOr (pad.release, 40.0f) / 1000.0 + longest + 0.05);
    // The buffer is at least 64 frames long. A total of zero or less, for example when a trim end
    // lies before its start, also gives 64.
    const int frames = total > 0.0 ? juce::jmax (64, (int) (total * renderRate)) : 64;

    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();

    for (const auto& source : sources)
        if (source.sample != nullptr)
            renderLayer (source, pad, buffer);

    // The strip runs on the summed layers before normalisation, so the peak that is measured
    // includes its processing.
    if (channel != nullptr)
        processThroughStrip (*channel, renderRate, buffer);

    normalize (buffer);
    return buffer;
}

void SoundForge::normalize (juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    // A buffer only cleared, for example a pad with no playable layer, is left as it is. Writing
    // to it through renderLayer clears that mark.
    if (channels == 0 || frames == 0 || buffer.hasBeenCleared())
        return;

    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, frames));

    // A peak at or below 0.0001, or a NaN or infinite peak, leaves the buffer unscaled.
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
    // An empty path or a directory is refused before any encoding.
    if (file == juce::File() || file.isDirectory())
        return false;

    juce::MemoryBlock data;
    if (! forgefiles::encodeWav (buffer, data))
        return false;

    // Where the path leads: a file replaced whole, a link kept, a device or
    // a pipe written in place or refused.
    return writeBytesAt (file, data.getData(), data.getSize()) == 0;
}

juce::File SoundForge::bouncePad (const IdeaState& idea, int bank, int pad, SampleCache& cache, Library& library)
{
    if (! juce::isPositiveAndBelow (bank, Crate::numBanks) || ! juce::isPositiveAndBelow (pad, Bank::numPads))
        return {};

    // Copies, so the render reads one consistent pad and channel.
    const PadSettings settings = idea.crate.banks[(size_t) bank].pads[(size_t) pad];
    // The mixer channel is picked by pad number alone, so pad i of every bank renders through
    // channel i.
    const MixerChannel channel = idea.mixer[(size_t) pad];

    if (! settings.hasSound())
        return {};

    const auto audio = renderPad (settings, &channel, cache);

    // The file name comes from the first layer's name, or "Pad" when that is empty.
    auto name = settings.layers[0].name;
    if (name.isEmpty())
        name = "Pad";

    const auto folder = Library::customsFolder();
    (void) folder.createDirectory();

    const auto file = forgefiles::writeWavUnique (audio, folder, "BK_" + forgefiles::safeNamePart (name) + "_bounce");
    if (file == juce::File())
        return {};

    // The analysis result is marked as custom, in the Customs category and tagged "bounce" before
    // the library takes it.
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
