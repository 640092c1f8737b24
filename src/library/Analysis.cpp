#include "library/Library.h"

#include "model/TempoFromName.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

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
constexpr int decodeBlockFloats = 1 << 16;

constexpr int fftOrder = 12;
constexpr int fftSize = 1 << fftOrder;
constexpr int rmsFrame = 256;

struct KeywordGroup
{
    const char* category;
    std::initializer_list<const char*> keywords;
};

const KeywordGroup keywordGroups[] = {
    { "808/Bass", { "808", "sub bass", "subbass", "reese", "bassline", " bass", "bass_", "bass-", "bass." } },
    { "Kick", { "kick", "kik ", "kick_", "bd_", "_bd", "bassdrum", "bass drum" } },
    { "Snare", { "snare", "snr", "rimshot", "rim " } },
    { "Clap", { "clap", "clp" } },
    { "Hat", { "hat", "hihat", "hi-hat", "hh_", "_hh", "cymbal", "crash", "ride", "shaker" } },
    { "Tom", { "tom ", "tom_", "toms", "floortom" } },
    { "Perc", { "perc", "conga", "bongo", "tamb", "cowbell", "clave", "woodblock", "timbale", "cabasa", "guiro" } },
    { "Fills", { "fill", "turnaround", "transition roll" } },
    { "Loop/Sample", { "loop", "break", "groove", "bpm", "drumloop", "full mix" } },
    { "Vocal", { "vocal", "vox", "acap", "chant", "adlib", "phrase", "hook", "choir" } },
    { "Horn", { "horn", "brass", "trumpet", "sax", "trombone", "flute", "clarinet" } },
    { "String", { "string", "violin", "cello", "viola", "orchestra", "orch " } },
    { "Keys", { "piano", "keys", "rhodes", "organ", "wurli", "epiano", "e-piano", "keyboard", "chord" } },
    { "Synth", { "synth", "lead", "pluck", "arp ", "arp_", "saw ", "moog", "juno" } },
    { "FX", { "fx", "riser", "sweep", "impact", "whoosh", "downlifter", "texture", "foley", "sfx", "transition" } },
};

bool headerIsSane (const juce::AudioFormatReader& reader)
{
    return reader.lengthInSamples >= 1 && std::isfinite (reader.sampleRate) && reader.sampleRate > 0.0
           && reader.sampleRate <= maxSampleRate && reader.numChannels <= maxChannels
           && reader.bitsPerSample <= maxBitsPerSample;
}

bool stopRequested (const juce::Thread* stopper) { return stopper != nullptr && stopper->threadShouldExit(); }

// Working memory of the analysis, one set per thread: a scan analyses file
// after file, and the FFT's tables, the window and the buffers stay the same
// from one file to the next.
struct Scratch
{
    juce::dsp::FFT fft { fftOrder };
    std::vector<float> work = std::vector<float> ((size_t) fftSize * 2);
    juce::AudioBuffer<float> block;
    std::vector<float> mono;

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
            std::vector<float>().swap (mono);
    }

private:
    std::vector<double> hann;
};

Scratch& threadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

// Reads the first `numFrames` frames and mixes them down to the mean of the
// channels, one bounded block at a time. False when asked to stop or when
// the reader fails.
bool readMono (juce::AudioFormatReader& reader, std::vector<float>& mono, juce::AudioBuffer<float>& block,
               juce::int64 numFrames, const juce::Thread* stopper)
{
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
        if (stopRequested (stopper))
            return false;

        // The first channel is decoded straight into the mono buffer.
        const int count = (int) std::min<juce::int64> (blockFrames, numFrames - pos);
        float* out = mono.data() + pos;
        destinations[0] = out;
        if (! reader.read (destinations.data(), channels, pos, count))
            return false;
        if (channels == 1)
            continue; // the mean of one channel is that channel

        const float* second = block.getReadPointer (1);
        for (int i = 0; i < count; ++i)
            out[i] = out[i] * gain + second[i] * gain;
        for (int ch = 2; ch < channels; ++ch)
        {
            const float* in = block.getReadPointer (ch);
            for (int i = 0; i < count; ++i)
                out[i] += in[i] * gain;
        }
    }
    return true;
}

// The largest magnitude among `count` samples, 0 for none; samples that are
// not numbers are passed over. Eight running maxima side by side, so the
// comparisons do not wait on each other; the result does not depend on the
// order in which the samples are compared.
float peakOf (const float* x, juce::int64 count)
{
    constexpr int lanes = 8;
    float lane[lanes] = {};
    juce::int64 i = 0;
#if JUCE_USE_SSE_INTRINSICS
    // _mm_max_ps (a, b) gives b when a is not a number, as std::max (b, a).
    const __m128 sign = _mm_set1_ps (-0.0f);
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (; i + lanes <= count; i += lanes)
    {
        low = _mm_max_ps (_mm_andnot_ps (sign, _mm_loadu_ps (x + i)), low);
        high = _mm_max_ps (_mm_andnot_ps (sign, _mm_loadu_ps (x + i + 4)), high);
    }
    _mm_storeu_ps (lane, low);
    _mm_storeu_ps (lane + 4, high);
#else
    for (; i + lanes <= count; i += lanes)
        for (int k = 0; k < lanes; ++k)
            lane[k] = std::max (lane[k], std::abs (x[i + k]));
#endif

    float peak = 0.0f;
    for (; i < count; ++i)
        peak = std::max (peak, std::abs (x[i]));
    for (const float m : lane)
        peak = std::max (peak, m);
    return peak;
}

float onsetTempo (const std::vector<float>& mono, double sampleRate)
{
    const size_t frames = mono.size() / rmsFrame;
    std::vector<double> rms (frames);

    // Four frames side by side: each frame's sum still adds its samples in
    // order, but the four sums do not wait on each other.
    constexpr size_t together = 4;
    size_t frame = 0;
    for (; frame + together <= frames; frame += together)
    {
        double sums[together] = {};
        const float* x = mono.data() + frame * rmsFrame;
        for (int i = 0; i < rmsFrame; ++i)
            for (size_t k = 0; k < together; ++k)
            {
                const double v = x[k * rmsFrame + (size_t) i];
                sums[k] += v * v;
            }
        for (size_t k = 0; k < together; ++k)
            rms[frame + k] = std::sqrt (sums[k] / rmsFrame);
    }
    for (; frame < frames; ++frame)
    {
        double sum = 0.0;
        const float* x = mono.data() + frame * rmsFrame;
        for (int i = 0; i < rmsFrame; ++i)
            sum += (double) x[i] * (double) x[i];
        rms[frame] = std::sqrt (sum / rmsFrame);
    }

    double maxRms = 0.0;
    for (const double r : rms)
        maxRms = std::max (maxRms, r);

    if (maxRms <= 0.0001 || frames < 2)
        return 0.0f;

    const double threshold = 0.22 * maxRms;
    const auto minGap = (juce::int64) (0.07 * sampleRate / rmsFrame);
    juce::int64 last = -minGap;

    std::vector<double> onsets;
    for (size_t j = 1; j < frames; ++j)
    {
        if (rms[j] > threshold && rms[j] > 1.6 * rms[j - 1] && (juce::int64) j - last >= minGap)
        {
            onsets.push_back ((double) j * rmsFrame / sampleRate);
            last = (juce::int64) j;
        }
    }

    if (onsets.size() < 4)
        return 0.0f;

    std::vector<double> intervals;
    for (size_t i = 1; i < onsets.size(); ++i)
    {
        const double gap = onsets[i] - onsets[i - 1];
        if (gap >= 0.08 && gap <= 2.0)
            intervals.push_back (gap);
    }

    if (intervals.size() < 3)
        return 0.0f;

    std::sort (intervals.begin(), intervals.end());
    const double median = intervals[intervals.size() / 2];
    if (median <= 0.0)
        return 0.0f;

    double tempo = 60.0 / median;
    while (tempo > 180.0)
        tempo *= 0.5;
    while (tempo < 70.0)
        tempo *= 2.0;
    return (float) tempo;
}

float tempoFromLength (double durMs)
{
    const double secs = durMs / 1000.0;
    if (secs <= 0.5)
        return 0.0f;

    for (const double beats : { 240.0, 480.0, 960.0, 1920.0, 3840.0 })
    {
        const double tempo = beats / secs;
        if (tempo >= 60.0 && tempo <= 180.0)
            return (float) tempo;
    }
    return 0.0f;
}

void addNameWords (juce::StringArray& tags, const juce::String& name, const juce::String& folder)
{
    const auto text = (name + " " + folder).toLowerCase().replaceCharacters ("_-.", "   ");

    juce::StringArray words;
    int start = 0;
    for (;;)
    {
        const int blank = text.indexOfChar (start, ' ');
        const auto piece = blank < 0 ? text.substring (start) : text.substring (start, blank);
        if (piece.trim().isNotEmpty() && ! words.contains (piece, true))
            words.add (piece);
        if (blank < 0)
            break;
        start = blank + 1;
    }

    for (const auto& word : words)
        if (word.length() >= 3 && ! word.containsOnly ("0123456789"))
            tags.add (word);
}
} // namespace

juce::String Library::classify (const juce::String& name, const juce::String& folder, double durMs, float centroid,
                                float sub, float trans, bool pitched)
{
    const auto text = (name + " " + folder).toLowerCase();
    for (const auto& group : keywordGroups)
        for (const auto* keyword : group.keywords)
            if (text.contains (keyword))
                return group.category;

    if (durMs > 2500.0)
        return "Loop/Sample";
    if (durMs < 1500.0 && sub > 0.45f && trans > 0.5f)
        return "Kick";
    if (durMs < 1200.0 && centroid > 4500.0f && ! pitched)
        return "Hat";
    if (durMs < 1200.0 && centroid > 1200.0f && trans > 0.75f && ! pitched)
        return "Snare";
    if (pitched && sub > 0.4f)
        return "808/Bass";
    if (pitched)
        return "Synth";
    return "Misc";
}

SampleInfo Library::analyzeFile (const juce::File& file, juce::AudioFormatManager& formats, const juce::Thread* stopper)
{
    SampleInfo info;
    info.path = file.getFullPathName();
    info.name = file.getFileNameWithoutExtension();

    SampleInfo unreadable = info;
    unreadable.cat = "Misc";

    // Only plain files are opened: a device or a pipe that happens to carry
    // an audio extension could block the reader for ever.
    std::error_code error;
    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return unreadable;

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || ! headerIsSane (*reader))
        return unreadable;

    const double sampleRate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;

    info.dur = (double) length * 1000.0 / sampleRate;
    const juce::int64 n = std::min (length, (juce::int64) (sampleRate * analysedSeconds));

    auto& scratch = threadScratch();
    const struct Trim
    {
        Scratch& s;
        ~Trim() { s.trim(); }
    } trimAfterwards { scratch };

    auto& mono = scratch.mono;
    if (! readMono (*reader, mono, scratch.block, n, stopper))
    {
        if (stopRequested (stopper))
            return info;
        return unreadable;
    }
    reader.reset();

    // Transient share: the peak of the first 15 ms against the overall peak.
    const auto early = std::min (n, (juce::int64) (sampleRate * 0.015));
    const float peakEarly = peakOf (mono.data(), early);
    const float peakAll = std::max (peakEarly, peakOf (mono.data() + early, n - early));
    info.trans = peakAll > 0.0f ? peakEarly / peakAll : 0.0f;

    // Spectrum of one 4096-point window, 5 ms in.
    if (n >= 256)
    {
        const juce::int64 start = std::min ((juce::int64) (sampleRate * 0.005), std::max<juce::int64> (n, fftSize) - fftSize);
        const int count = (int) std::min<juce::int64> (n - start, fftSize);

        auto& work = scratch.work;
        std::fill (work.begin(), work.end(), 0.0f);
        const auto& window = scratch.window (count);
        for (int i = 0; i < count; ++i)
            work[(size_t) i] = (float) (mono[(size_t) (start + i)] * window[(size_t) i]);

        scratch.fft.performRealOnlyForwardTransform (work.data(), false);

        double sumMag = 0.0, sumWeighted = 0.0, sumSub = 0.0, peakMag = -1.0;
        int peakBin = 0;
        for (int k = 1; k < fftSize / 2; ++k)
        {
            const double re = work[(size_t) (2 * k)];
            const double im = work[(size_t) (2 * k + 1)];
            const double mag = std::sqrt (re * re + im * im);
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
        }
    }

    const auto folder = file.getParentDirectory().getFileName();
    info.cat = classify (info.name, folder, info.dur, info.centroid, info.sub, info.trans, info.pitched);

    if (info.cat == "Fills" || info.cat == "Loop/Sample")
    {
        info.bpm = detectBpmFromName (info.name);
        if (info.bpm <= 0.0f && n >= (juce::int64) ((int) sampleRate / 2))
            info.bpm = onsetTempo (mono, sampleRate);
        if (info.bpm <= 0.0f)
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
