#include "library/Library.h"
#include "library/NameKeywords.h"
#include "library/RealSpectrum.h"
#include "library/SignalMeasures.h"

#include "engine/SampleCache.h"
#include "base/AudioFileReading.h"
#include "base/TempoFromName.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace bk
{
namespace
{
// At most this much audio is decoded per file.
constexpr double analysedSeconds = 8.0;

// Limits on what a file header may claim. Beyond them the file is treated as
// unreadable, so a damaged or hostile header can never make the analysis
// allocate more than a fixed amount: the mono buffer holds at most
// 8 s x maxSampleRate floats, and decoding goes through a block of at most
// decodeBlockFloats floats whatever the channel count.
constexpr double maxSampleRate = 768000.0;
constexpr unsigned int maxChannels = 256;
constexpr unsigned int maxBitsPerSample = 64;
constexpr int decodeBlockFloats = 1 << 14;

constexpr int fftOrder = 12;
constexpr int fftSize = 1 << fftOrder;
using keywords::addNameWords;
using keywords::tempoNamedWithGap;
using measures::appendFrameRms;
using measures::findOnsets;
using measures::measureEnvelope;
using measures::mixTwo;
using measures::onsetsAreRegular;
using measures::onsetTempo;
using measures::peakOf;
using measures::rmsFrame;
using measures::tempoFromLength;

bool headerIsSane (const juce::AudioFormatReader& reader)
{
    return reader.lengthInSamples >= 1 && std::isfinite (reader.sampleRate) && reader.sampleRate > 0.0
           && reader.sampleRate <= maxSampleRate && reader.numChannels <= maxChannels
           && reader.bitsPerSample <= maxBitsPerSample;
}

// Leaves new elements of a vector unset when it grows: the mono buffer is
// written whole by the decoder before it is read, and zeroing it first would
// cost as much again as folding the channels.
template <typename T>
struct NoFillAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = NoFillAllocator<U>;
    };
    NoFillAllocator() = default;
    template <typename U>
    NoFillAllocator (const NoFillAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct (U* p) noexcept
    {
        ::new (static_cast<void*> (p)) U;
    }
    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        ::new (static_cast<void*> (p)) U (std::forward<Args> (args)...);
    }
};
using MonoSamples = std::vector<float, NoFillAllocator<float>>;

bool stopRequested (const CancelFlag* stop) { return stop != nullptr && stop->isCancelled(); }

// Working memory of the analysis, one set per thread: a scan analyses file
// after file, and the FFT's tables, the window and the buffers stay the same
// from one file to the next.
struct Scratch
{
    RealSpectrum spectrum { fftOrder };
    juce::dsp::FFT fft { fftOrder }; // for what the spectrum above refuses
    std::vector<float> work = std::vector<float> ((size_t) fftSize * 2);
    std::vector<float> re = std::vector<float> ((size_t) fftSize), im = std::vector<float> ((size_t) fftSize);
    std::vector<double> mags = std::vector<double> ((size_t) fftSize / 2);
    juce::AudioBuffer<float> block;
    MonoSamples mono;

    // Hann window whose cosine period is `count` points.
    const std::vector<double>& window (int count)
    {
        if ((int) hann.size() != count)
        {
            hann.resize ((size_t) count);
            for (int i = 0; i < count; ++i)
                hann[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / count);
        }
        return hann;
    }

    // A very long or high-rate file's mono buffer is not kept for the next.
    void trim()
    {
        constexpr size_t keptFloats = (size_t) (analysedSeconds * 48000.0);
        if (mono.capacity() > keptFloats)
            MonoSamples().swap (mono);
    }

private:
    std::vector<double> hann;
};

std::unique_ptr<Scratch>& threadScratchSlot()
{
    thread_local std::unique_ptr<Scratch> scratch;
    return scratch;
}

Scratch& threadScratch()
{
    auto& scratch = threadScratchSlot();
    if (scratch == nullptr)
        scratch = std::make_unique<Scratch>();
    return *scratch;
}

// RMS of whole 256-sample frames from the start of the buffer.
std::vector<double> frameRms (const MonoSamples& mono)
{
    std::vector<double> rms;
    rms.reserve (mono.size() / rmsFrame);
    appendFrameRms (mono.data(), 0, mono.size() / rmsFrame, rms);
    return rms;
}

// What the analysis measures of the whole mono sound while it is decoded,
// block by block while each block is still in the cache: the peak and the
// frame RMS, the same figures peakOf and frameRms give over the finished
// buffer.
struct Levels
{
    float peak = 0.0f;
    std::vector<double> rms;
};

// Reads the first `numFrames` frames and mixes them down to the mean of the
// channels, one bounded block at a time. False when asked to stop or when
// the reader fails. A compressed file whose data ends before `numFrames`
// leaves `mono` holding only the audio it decoded. `levels` gets the peak
// and frame RMS of every frame decoded; they hold for `mono` unless the
// header overstated the length (then `mono` was cut back afterwards).
bool readMono (AudioFileReader& file, MonoSamples& mono, juce::AudioBuffer<float>& block,
               juce::int64 numFrames, const CancelFlag* stop, Levels& levels)
{
    levels.peak = 0.0f;
    levels.rms.clear();
    levels.rms.reserve ((size_t) std::max<juce::int64> (numFrames, 0) / rmsFrame);
    // The peak of [from, from + count) comes with the block when the mix-down
    // found it on the way (a negative `peak`: not found yet).
    const auto measure = [&] (juce::int64 from, int count, float peak = -1.0f) {
        levels.peak = std::max (levels.peak, peak >= 0.0f ? peak : peakOf (mono.data() + from, count));
        appendFrameRms (mono.data(), levels.rms.size(), (size_t) (from + count) / rmsFrame, levels.rms);
    };

    auto& reader = *file.get();
    const int channels = (int) reader.numChannels;
    if (channels <= 0 || numFrames <= 0)
    {
        mono.assign ((size_t) std::max<juce::int64> (numFrames, 0), 0.0f);
        return true;
    }
    // Every sample is written below; the first channel sets it (the mean of
    // one channel is that channel), the others add to it.
    mono.resize ((size_t) numFrames);

    const int blockFrames = std::max (1, decodeBlockFloats / channels);
    block.setSize (channels, blockFrames, false, false, true);
    std::vector<float*> destinations ((size_t) channels);
    for (int ch = 1; ch < channels; ++ch)
        destinations[(size_t) ch] = block.getWritePointer (ch);
    const float gain = 1.0f / (float) channels;

    for (juce::int64 pos = 0; pos < numFrames; pos += blockFrames)
    {
        if (stopRequested (stop))
            return false;

        // The first channel is decoded straight into the mono buffer.
        const int count = (int) std::min<juce::int64> (blockFrames, numFrames - pos);
        float* out = mono.data() + pos;
        destinations[0] = out;
        if (pos >= file.audioEnd())
        {
            // Nothing of the file lies here (it is cut away below).
            std::fill (mono.begin() + pos, mono.end(), 0.0f);
            break;
        }
        if (! file.read (destinations.data(), channels, pos, count))
            return false;
        if (channels == 1)
        {
            measure (pos, count); // the mean of one channel is that channel
            continue;
        }

        const float* second = block.getReadPointer (1);
        if (channels == 2)
        {
            measure (pos, count, mixTwo (out, second, count, gain));
            continue;
        }
        for (int i = 0; i < count; ++i)
            out[i] = out[i] * gain + second[i] * gain;
        for (int ch = 2; ch < channels; ++ch)
        {
            const float* in = block.getReadPointer (ch);
            for (int i = 0; i < count; ++i)
                out[i] += in[i] * gain;
        }
        measure (pos, count);
    }

    // Past where the data ran out the decoder gave silence: the audio ends at
    // the last sound after the read that met the end.
    if (file.headerOverstated())
    {
        auto end = std::min (numFrames, file.audioEnd());
        const auto dryFrom = std::min (end, file.ranDryFrom());
        while (end > dryFrom && mono[(size_t) (end - 1)] == 0.0f)
            --end;
        mono.resize ((size_t) std::max<juce::int64> (end, 1));
    }
    return true;
}

// Decodes a compressed file on from frame `from` to `limit` without keeping
// the audio, to learn whether its data lasts that long. Gives where its audio
// ends when the data ran out first (the last sound after the read that met
// the end), -1 when the data lasted, and nothing when the reader failed or
// stopping was asked.
std::optional<juce::int64> decodedEnd (AudioFileReader& file, juce::AudioBuffer<float>& block,
                                       juce::int64 from, juce::int64 limit, const CancelFlag* stop)
{
    const int channels = (int) file->numChannels;
    if (channels <= 0)
        return juce::int64 (-1);
    const int blockFrames = std::max (1, decodeBlockFloats / channels);
    block.setSize (channels, blockFrames, false, false, true);

    juce::int64 pos = from, lastSound = from;
    while (pos < limit && pos < file.audioEnd())
    {
        if (stopRequested (stop))
            return std::nullopt;
        const int count = (int) std::min ({ (juce::int64) blockFrames, limit - pos, file.audioEnd() - pos });
        if (! file.read (block.getArrayOfWritePointers(), channels, pos, count))
            return std::nullopt;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = block.getReadPointer (ch);
            for (int i = count; i > 0 && pos + i > lastSound; --i)
                if (x[i - 1] != 0.0f)
                    lastSound = pos + i;
        }
        pos += count;
    }
    if (! file.headerOverstated())
        return juce::int64 (-1);
    return std::min (pos, std::max (file.ranDryFrom(), lastSound));
}
} // namespace

juce::String Library::classify (const juce::String& name, const juce::String& folder, double durMs, float centroid,
                                float sub, float trans, bool pitched, const SoundShape& shape)
{
    const auto named = keywordCategory (name, folder);
    if (named.isNotEmpty())
        return named;

    // A one-shot: the loudest moment comes early and the sound dies away
    // (by 20 dB) within what was analysed.
    const bool percussive = shape.decayMs >= 0.0f && shape.attackMs <= 100.0f;

    // Long sounds are loops when they keep a beat; other long sounds that do
    // not die away like a struck one are samples. A long cymbal or tom goes on
    // to the one-shot rules.
    if (durMs > 2500.0 && (shape.regularOnsets || ! percussive))
        return "Loop/Sample";

    // A struck drum with a clear pitch in the low-mids that rings out: toms and
    // their kin. Kicks sit lower, snares spread over the whole spectrum, plucked
    // and synthesised tones carry harmonic overtones.
    if (percussive && trans > 0.5f && shape.toneHz >= 75.0f && shape.toneHz <= 450.0f && shape.toneShare >= 0.15f
        && shape.toneHarmonics < 0.3f && shape.decayMs >= 60.0f && shape.decayMs <= 1500.0f)
        return "Tom";

    if (durMs < 1500.0 && sub > 0.45f && trans > 0.5f)
        return "Kick";
    // Noise over a drum body is a snare however bright its wires; a hat has
    // no body.
    if (durMs < 1200.0 && centroid > 1200.0f && trans > 0.75f && ! pitched && shape.toneHz >= 120.0f
        && shape.toneHz <= 400.0f && shape.toneShare >= 0.05f)
        return "Snare";
    if (durMs < 1200.0 && centroid > 4500.0f && ! pitched)
        return "Hat";
    // Crashes, rides and chinas: long, bright and struck.
    if (durMs >= 1200.0 && percussive && (centroid > 4500.0f || (centroid > 3000.0f && ! pitched)))
        return "Hat";
    if (durMs < 1200.0 && centroid > 1200.0f && trans > 0.75f && ! pitched)
        return "Snare";
    if (pitched && sub > 0.4f)
        return "808/Bass";
    if (pitched)
        return "Synth";
    return "Misc";
}

void Library::releaseAnalysisMemory() { threadScratchSlot().reset(); }

SampleInfo Library::analyzeFile (const juce::File& file, juce::AudioFormatManager& formats, const CancelFlag* stop)
{
    SampleInfo info;
    info.path = file.getFullPathName();
    info.name = file.getFileNameWithoutExtension();

    SampleInfo unreadable = info;
    unreadable.cat = "Misc";
    unreadable.unreadable = true;

    // Opened the same way as the sample cache opens it, so what is analysed
    // here is what a pad will play.
    auto reader = AudioFileReader::open (formats, file);
    if (! reader.isOpen() || ! headerIsSane (*reader.get()))
        return unreadable;

    const double sampleRate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;

    info.dur = (double) length * 1000.0 / sampleRate;
    juce::int64 n = std::min (length, (juce::int64) (sampleRate * analysedSeconds));

    auto& scratch = threadScratch();
    const struct Trim
    {
        Scratch& s;
        ~Trim() { s.trim(); }
    } trimAfterwards { scratch };

    auto& mono = scratch.mono;
    Levels levels;
    if (! readMono (reader, mono, scratch.block, n, stop, levels))
    {
        if (stopRequested (stop))
            return info;
        return unreadable;
    }
    // The peak and frame levels of the whole sound were taken while decoding,
    // unless the audio was cut back to where the data ended.
    const bool measuredWhole = ! reader.headerOverstated() && (juce::int64) mono.size() == n
                               && levels.rms.size() == mono.size() / rmsFrame;
    // A compressed file's header may claim more than its data holds; what
    // was decoded is then all there is.
    if (reader.headerOverstated())
    {
        n = (juce::int64) mono.size();
        info.dur = (double) n * 1000.0 / sampleRate;
    }
    else if (reader.isCompressed() && length > n)
    {
        // Past the analysed part the header is believed only as far as the
        // data bears it out, up to what a pad would play of the sound.
        const auto limit = std::min (length, (juce::int64) std::floor (sampleRate * SampleCache::maxSeconds));
        const auto end = decodedEnd (reader, scratch.block, n, limit, stop);
        if (! end.has_value())
            return stopRequested (stop) ? info : unreadable;
        if (*end >= 0)
            info.dur = (double) *end * 1000.0 / sampleRate;
    }
    reader = {};

    // Transient share: the peak of the first 15 ms against the overall peak.
    const auto early = std::min (n, (juce::int64) (sampleRate * 0.015));
    const float peakEarly = peakOf (mono.data(), early);
    const float peakAll = measuredWhole ? std::max (peakEarly, levels.peak)
                                        : std::max (peakEarly, peakOf (mono.data() + early, n - early));
    info.trans = peakAll > 0.0f ? peakEarly / peakAll : 0.0f;

    SoundShape shape;

    // Spectrum of one 4096-point window, 5 ms in.
    if (n >= 256)
    {
        const juce::int64 start = std::min ((juce::int64) (sampleRate * 0.005), std::max<juce::int64> (n, fftSize) - fftSize);
        const int count = (int) std::min<juce::int64> (n - start, fftSize);

        // Both transforms read the first fftSize values only.
        auto& work = scratch.work;
        std::fill (work.begin() + count, work.begin() + fftSize, 0.0f);
        const auto& window = scratch.window (count);
        for (int i = 0; i < count; ++i)
            work[(size_t) i] = (float) (mono[(size_t) (start + i)] * window[(size_t) i]);

        // Bins as JUCE's built-in FFT engine gives them, bit for bit (the
        // engine it uses where no platform FFT is linked, as on Linux).
        const float* binRe = scratch.re.data();
        const float* binIm = scratch.im.data();
        if (! scratch.spectrum.perform (work.data(), scratch.re.data(), scratch.im.data()))
        {
            scratch.fft.performRealOnlyForwardTransform (work.data(), false);
            for (int k = 0; k < fftSize / 2; ++k)
            {
                scratch.re[(size_t) k] = work[(size_t) (2 * k)];
                scratch.im[(size_t) k] = work[(size_t) (2 * k + 1)];
            }
        }

        double sumMag = 0.0, sumWeighted = 0.0, sumSub = 0.0, peakMag = -1.0;
        int peakBin = 0;
        auto& mags = scratch.mags; // every bin from 1 up is written below
        for (int k = 1; k < fftSize / 2; ++k)
        {
            const double re = binRe[k];
            const double im = binIm[k];
            const double mag = std::sqrt (re * re + im * im);
            mags[(size_t) k] = mag;
            const double freq = k * sampleRate / fftSize;
            sumMag += mag;
            sumWeighted += mag * freq;
            if (freq < 120.0)
                sumSub += mag;
            if (mag > peakMag)
            {
                peakMag = mag;
                peakBin = k;
            }
        }

        if (sumMag > 0.0)
        {
            info.centroid = (float) (sumWeighted / sumMag);
            info.sub = (float) (sumSub / sumMag);
            info.pitched = peakMag / sumMag > 0.08 && peakBin * sampleRate / fftSize < 4000.0;

            // The peak's main lobe (the window spreads a steady tone over a
            // few bins; a slightly gliding drum pitch over a few more).
            const auto lobeAt = [&mags] (int bin)
            {
                double sum = 0.0;
                for (int k = std::max (1, bin - 3); k <= std::min (fftSize / 2 - 1, bin + 3); ++k)
                    sum += mags[(size_t) k];
                return sum;
            };
            const double lobe = lobeAt (peakBin);
            shape.toneHz = (float) (peakBin * sampleRate / fftSize);
            shape.toneShare = (float) (lobe / sumMag);
            // Strings, reeds and synth waves carry whole-number overtones; a
            // drum head's overtones fall between them.
            if (lobe > 0.0)
                shape.toneHarmonics = (float) ((lobeAt (2 * peakBin) + lobeAt (3 * peakBin)) / lobe);
        }
    }

    const auto rms = measuredWhole ? std::move (levels.rms) : frameRms (mono);
    const auto onsets = findOnsets (rms, sampleRate);
    measureEnvelope (rms, sampleRate, shape);
    shape.regularOnsets = onsetsAreRegular (onsets, (double) n / sampleRate);

    const auto folder = file.getParentDirectory().getFileName();
    info.cat = classify (info.name, folder, info.dur, info.centroid, info.sub, info.trans, info.pitched, shape);

    if (info.cat == "Fills" || info.cat == "Loop/Sample")
    {
        // A sound that is a loop by its name may take its tempo from its
        // length (loops are cut to whole bars); one that is a loop only by
        // its features has a tempo only when its onsets keep a beat.
        const bool named = keywordCategory (info.name, folder).isNotEmpty();
        info.bpm = detectBpmFromName (info.name);
        // A name that states its tempo is believed over any estimate, also
        // when a blank stands between the number and "bpm".
        if (info.bpm <= 0.0f)
            info.bpm = tempoNamedWithGap (info.name);
        if (info.bpm <= 0.0f && n >= (juce::int64) ((int) sampleRate / 2) && (named || shape.regularOnsets))
            info.bpm = onsetTempo (onsets);
        if (info.bpm <= 0.0f && named)
            info.bpm = tempoFromLength (info.dur);
        if (info.bpm > 0.0f)
            info.tags.add (juce::String ((long long) std::llround (info.bpm)) + "bpm");
    }

    addNameWords (info.tags, info.name, folder);

    if (info.centroid > 3500.0f)
        info.tags.add ("bright");
    else if (info.centroid < 900.0f)
        info.tags.add ("dark");
    else
        info.tags.add ("mid");

    if (info.sub > 0.45f)
        info.tags.add ("subby");
    if (info.trans > 0.85f)
        info.tags.add ("punchy");
    if (info.dur < 700.0)
        info.tags.add ("short");
    else if (info.dur > 2500.0)
        info.tags.add ("long");

    return info;
}
} // namespace bk
