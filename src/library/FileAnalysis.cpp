#include "library/Library.h"
#include "library/RealSpectrum.h"

#include "engine/SampleCache.h"
#include "model/AudioFileReading.h"
#include "model/TempoFromName.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define BK_FRAME_RMS_AVX2 1
#else
#define BK_FRAME_RMS_AVX2 0
#endif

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

// Whole words (after a name is split into words, see nameWords) that sample
// packs and drum kits use for each category: abbreviations, plurals and
// spellings the keywords above miss. Tried group by group together with the
// keywords, so the order of precedence stays the keywords' own.
const KeywordGroup wordGroups[] = {
    { "808/Bass", { "808", "808s", "subbass", "reese", "bassline", "basslines", "sub808", "bass808" } },
    { "Kick", { "kick", "kicks", "kik", "kiks", "kck", "bd", "bds", "kd", "bassdrum", "bassdrums", "kickdrum" } },
    { "Snare", { "snare", "snares", "snr", "sn", "sd", "sds", "rimshot", "rimshots", "sidestick",
                 "crossstick", "xstick", "snaredrum" } },
    { "Clap", { "clap", "claps", "clp", "snap", "snaps", "fingersnap", "handclap", "handclaps" } },
    { "Hat", { "hat", "hats", "hihat", "hihats", "hh", "hhs", "hho", "hhc", "ohh", "chh", "hhat", "openhat", "closedhat",
               "cymbal", "cymbals", "cym", "cymb", "crash", "crashes", "ride", "rides", "ridebell", "china", "chinas",
               "splash", "splashes", "shaker", "shakers" } },
    { "Tom", { "tom", "toms", "floortom", "racktom", "hitom", "midtom", "lotom", "lowtom", "hightom", "tomtom" } },
    { "Perc", { "perc", "percs", "percussion", "conga", "congas", "bongo", "bongos", "tamb", "tambo", "tambourine",
                "tambourines", "cowbell", "cowbells", "clave", "claves", "woodblock", "woodblocks", "timbale",
                "timbales", "cabasa", "guiro", "cajon", "djembe", "triangle", "agogo", "maraca", "maracas", "cuica",
                "tabla", "udu", "darbuka", "doumbek", "block", "blocks", "bell", "bells", "chime", "chimes", "gong",
                "stick", "sticks", "rattle", "vibraslap", "whistle" } },
    { "Fills", { "fill", "fills", "drumfill", "turnaround" } },
    { "Loop/Sample", { "loop", "loops", "break", "breaks", "breakbeat", "breakbeats", "groove", "grooves", "drumloop",
                       "drumloops" } },
    { "Vocal", { "vocal", "vocals", "vox", "acapella", "acappella", "chant", "chants", "adlib", "adlibs", "phrase",
                 "hook", "choir", "voice", "voices", "shout", "shouts" } },
    { "Horn", { "horn", "horns", "brass", "trumpet", "trumpets", "sax", "saxophone", "trombone", "flute", "clarinet",
                "tuba" } },
    { "String", { "string", "strings", "violin", "violins", "cello", "cellos", "viola", "orchestra", "orch", "pizz",
                  "pizzicato", "harp" } },
    { "Keys", { "piano", "keys", "rhodes", "organ", "wurli", "epiano", "keyboard", "chord", "chords", "clav" } },
    { "Synth", { "synth", "synths", "lead", "leads", "pluck", "plucks", "arp", "saw", "moog", "juno", "stab", "stabs" } },
    { "FX", { "fx", "sfx", "riser", "risers", "sweep", "sweeps", "impact", "impacts", "whoosh", "downlifter",
              "uplifter", "texture", "foley", "transition", "noise", "reverse", "reversed", "glitch", "zap", "zaps",
              "laser", "scratch", "vinyl" } },
};

static_assert (std::size (wordGroups) == std::size (keywordGroups), "one word group per keyword group, in the same order");

// Words that name a category only when nothing else in the name or folder
// does: they also stand for other things ("OH" is an overhead microphone as
// often as an open hat, "Sub" a layer of a kick).
const KeywordGroup weakWordGroups[] = {
    { "808/Bass", { "bass", "sub", "subs" } },
    { "Snare", { "rim", "rims" } },
    { "Hat", { "oh", "ch", "ph" } },
};

// A loop or a fill of one drum ("KickLoop_120bpm", "Tom Fill 3") is filed as a
// loop or a fill: the instrument's word would otherwise win.
const KeywordGroup nameFirstGroups[] = {
    { "Fills", { "fill", "fills", "drumfill" } },
    { "Loop/Sample", { "loop", "loops", "drumloop", "drumloops" } },
};

bool isLetter (juce::juce_wchar c) { return juce::CharacterFunctions::isLetter (c); }
bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool isUpper (juce::juce_wchar c) { return juce::CharacterFunctions::isUpperCase (c); }
bool isLower (juce::juce_wchar c) { return juce::CharacterFunctions::isLowerCase (c); }

// Splits a name into lower-case words: at every character that is neither a
// letter nor a digit, between letters and digits, before an upper-case letter
// that follows a lower-case one ("TomHigh") and before the last capital of a
// run that a lower-case letter follows ("HHOpen" -> "hh", "open"). Each pair
// of neighbouring words is added joined as well ("Bass Drum" -> "bassdrum").
juce::StringArray nameWords (const juce::String& text)
{
    juce::StringArray words;
    juce::Array<juce::juce_wchar> chars;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        chars.add (p.getAndAdvance());

    juce::String current;
    const auto flush = [&]
    {
        if (current.isNotEmpty())
            words.add (current.toLowerCase());
        current.clear();
    };

    for (int i = 0; i < chars.size(); ++i)
    {
        const auto c = chars[i];
        if (! isLetter (c) && ! isDigit (c))
        {
            flush();
            continue;
        }
        if (current.isNotEmpty())
        {
            const auto prev = chars[i - 1];
            const bool next = i + 1 < chars.size() && isLower (chars[i + 1]);
            if (isDigit (c) != isDigit (prev) || (isUpper (c) && isLower (prev)) || (isUpper (c) && isUpper (prev) && next))
                flush();
        }
        current += juce::String::charToString (c);
    }
    flush();

    const int single = words.size();
    for (int i = 0; i + 1 < single; ++i)
        if (! isDigit (words[i][0]) && ! isDigit (words[i + 1][0]))
            words.add (words[i] + words[i + 1]);
    return words;
}

bool hasWord (const juce::StringArray& words, const KeywordGroup& group)
{
    for (const auto* word : group.keywords)
        if (words.contains (word))
            return true;
    return false;
}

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

// out[i] = out[i] x gain + second[i] x gain for `count` samples; returns
// their peak as peakOf gives it, found on the way.
float mixTwo (float* out, const float* second, int count, float gain)
{
    int i = 0;
#if JUCE_USE_SSE_INTRINSICS
    constexpr int lanes = 8;
    const __m128 sign = _mm_set1_ps (-0.0f), g = _mm_set1_ps (gain);
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (; i + lanes <= count; i += lanes)
    {
        const __m128 a = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (out + i), g), _mm_mul_ps (_mm_loadu_ps (second + i), g));
        const __m128 b = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (out + i + 4), g), _mm_mul_ps (_mm_loadu_ps (second + i + 4), g));
        _mm_storeu_ps (out + i, a);
        _mm_storeu_ps (out + i + 4, b);
        // As in peakOf: a sample that is no number is passed over.
        low = _mm_max_ps (_mm_andnot_ps (sign, a), low);
        high = _mm_max_ps (_mm_andnot_ps (sign, b), high);
    }
    float lane[lanes];
    _mm_storeu_ps (lane, low);
    _mm_storeu_ps (lane + 4, high);
    float peak = 0.0f;
    for (const float m : lane)
        peak = std::max (peak, m);
#else
    float peak = 0.0f;
#endif
    for (; i < count; ++i)
    {
        out[i] = out[i] * gain + second[i] * gain;
        peak = std::max (peak, std::abs (out[i]));
    }
    return peak;
}

// Appends the RMS of the whole 256-sample frames [from, to) of `x` (frame
// numbers counted from the start of `x`) to `rms`.
#if BK_FRAME_RMS_AVX2
// Sixteen frames at a time on processors with AVX2 and FMA, four to a
// register: four samples of four frames are loaded and turned so that one
// register holds the same sample of four frames. A float's square is exact
// in a double, so the fused multiply-add rounds each step just as adding the
// square does. Gives the frame after the last one done.
__attribute__ ((target ("avx2,fma"))) size_t appendFrameRmsAvx2 (const float* x, size_t frame, size_t to,
                                                                  std::vector<double>& rms)
{
    constexpr size_t sixteen = 16;
    for (; frame + sixteen <= to; frame += sixteen)
    {
        const float* in = x + frame * rmsFrame;
        __m256d sums[4] = { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd() };
        for (int i = 0; i < rmsFrame; i += 4)
        {
            for (size_t group = 0; group < 4; ++group)
            {
                const float* first = in + 4 * group * rmsFrame + i;
                __m128 s0 = _mm_loadu_ps (first), s1 = _mm_loadu_ps (first + rmsFrame),
                       s2 = _mm_loadu_ps (first + 2 * rmsFrame), s3 = _mm_loadu_ps (first + 3 * rmsFrame);
                _MM_TRANSPOSE4_PS (s0, s1, s2, s3); // s0: sample i of the four frames, s1: sample i + 1, ...
                const __m256d v0 = _mm256_cvtps_pd (s0), v1 = _mm256_cvtps_pd (s1);
                const __m256d v2 = _mm256_cvtps_pd (s2), v3 = _mm256_cvtps_pd (s3);
                auto sum = sums[group];
                sum = _mm256_fmadd_pd (v0, v0, sum);
                sum = _mm256_fmadd_pd (v1, v1, sum);
                sum = _mm256_fmadd_pd (v2, v2, sum);
                sum = _mm256_fmadd_pd (v3, v3, sum);
                sums[group] = sum;
            }
        }
        for (const auto& sum : sums)
        {
            double four[4];
            _mm256_storeu_pd (four, sum);
            for (const double frameSum : four)
                rms.push_back (std::sqrt (frameSum / rmsFrame));
        }
    }
    return frame;
}

bool hasAvx2AndFma()
{
    static const bool has = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return has;
}
#endif

void appendFrameRms (const float* x, size_t from, size_t to, std::vector<double>& rms)
{
    // Several frames side by side: each frame's sum still adds its samples in
    // order, but the sums do not wait on each other.
    size_t frame = from;
#if BK_FRAME_RMS_AVX2
    if (hasAvx2AndFma())
        frame = appendFrameRmsAvx2 (x, frame, to, rms);
#endif
#if JUCE_USE_SSE_INTRINSICS
    // Eight frames, two to a register: sample i of frames k and k + 1 sit
    // in one register's two lanes.
    constexpr size_t eight = 8;
    for (; frame + eight <= to; frame += eight)
    {
        const float* in = x + frame * rmsFrame;
        __m128d sums[eight / 2] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };
        for (int i = 0; i < rmsFrame; i += 4)
        {
            for (size_t pair = 0; pair < eight / 2; ++pair)
            {
                const __m128 a = _mm_loadu_ps (in + (2 * pair) * rmsFrame + i);
                const __m128 b = _mm_loadu_ps (in + (2 * pair + 1) * rmsFrame + i);
                const __m128 low = _mm_unpacklo_ps (a, b), high = _mm_unpackhi_ps (a, b);
                const __m128d v0 = _mm_cvtps_pd (low), v1 = _mm_cvtps_pd (_mm_movehl_ps (low, low));
                const __m128d v2 = _mm_cvtps_pd (high), v3 = _mm_cvtps_pd (_mm_movehl_ps (high, high));
                auto sum = sums[pair];
                sum = _mm_add_pd (sum, _mm_mul_pd (v0, v0));
                sum = _mm_add_pd (sum, _mm_mul_pd (v1, v1));
                sum = _mm_add_pd (sum, _mm_mul_pd (v2, v2));
                sum = _mm_add_pd (sum, _mm_mul_pd (v3, v3));
                sums[pair] = sum;
            }
        }
        for (const auto& sum : sums)
        {
            double pairSums[2];
            _mm_storeu_pd (pairSums, sum);
            rms.push_back (std::sqrt (pairSums[0] / rmsFrame));
            rms.push_back (std::sqrt (pairSums[1] / rmsFrame));
        }
    }
#endif
    constexpr size_t together = 4;
    for (; frame + together <= to; frame += together)
    {
        double sums[together] = {};
        const float* in = x + frame * rmsFrame;
        for (int i = 0; i < rmsFrame; ++i)
            for (size_t k = 0; k < together; ++k)
            {
                const double v = in[k * rmsFrame + (size_t) i];
                sums[k] += v * v;
            }
        for (size_t k = 0; k < together; ++k)
            rms.push_back (std::sqrt (sums[k] / rmsFrame));
    }
    for (; frame < to; ++frame)
    {
        double sum = 0.0;
        const float* in = x + frame * rmsFrame;
        for (int i = 0; i < rmsFrame; ++i)
            sum += (double) in[i] * (double) in[i];
        rms.push_back (std::sqrt (sum / rmsFrame));
    }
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

// Onset times in seconds: frames that jump well above the one before.
std::vector<double> findOnsets (const std::vector<double>& rms, double sampleRate)
{
    const double maxRms = rms.empty() ? 0.0 : *std::max_element (rms.begin(), rms.end());
    if (maxRms <= 0.0001 || rms.size() < 2)
        return {};

    const double threshold = 0.22 * maxRms;
    const auto minGap = (juce::int64) (0.07 * sampleRate / rmsFrame);
    juce::int64 last = -minGap;

    std::vector<double> onsets;
    for (size_t j = 1; j < rms.size(); ++j)
    {
        if (rms[j] > threshold && rms[j] > 1.6 * rms[j - 1] && (juce::int64) j - last >= minGap)
        {
            onsets.push_back ((double) j * rmsFrame / sampleRate);
            last = (juce::int64) j;
        }
    }
    return onsets;
}

// A tempo written into a name with a gap before or after "bpm", as in
// "funk 124 bpm" or "Loop_bpm_92": the gap is blanks, underscores or
// hyphens. The number must still be the whole run of digits next to the gap,
// a whole tempo from 40 to 220; anything else gives 0.
float tempoNamedWithGap (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    const int at = lower.indexOf ("bpm");
    if (at < 0)
        return 0.0f;

    const auto isGap = [] (juce::juce_wchar c) { return c == ' ' || c == '_' || c == '-'; };
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    const auto tempoOf = [] (const juce::String& digits)
    {
        if (digits.isEmpty() || digits.length() > 3)
            return 0.0f;
        const int value = digits.getIntValue();
        return value >= 40 && value <= 220 ? (float) value : 0.0f;
    };

    int end = at;
    while (end > 0 && isGap (lower[end - 1]))
        --end;
    if (end < at)
    {
        int start = end;
        while (start > 0 && isDigit (lower[start - 1]))
            --start;
        if (start < end)
            return tempoOf (lower.substring (start, end));
    }

    int start = at + 3;
    while (start < lower.length() && isGap (lower[start]))
        ++start;
    if (start == at + 3)
        return 0.0f;
    int stop = start;
    while (stop < lower.length() && isDigit (lower[stop]))
        ++stop;
    return tempoOf (lower.substring (start, stop));
}

float onsetTempo (const std::vector<double>& onsets)
{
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

// A beat: at least four onsets spread over much of the sound, nearly every
// gap between them a whole number of half steps of the typical gap (within a
// tenth of that gap), and no gap longer than four typical ones.
bool onsetsAreRegular (const std::vector<double>& onsets, double lengthSeconds)
{
    if (onsets.size() < 4 || onsets.back() - onsets.front() < 0.4 * lengthSeconds)
        return false;

    std::vector<double> gaps;
    for (size_t i = 1; i < onsets.size(); ++i)
        gaps.push_back (onsets[i] - onsets[i - 1]);

    auto sorted = gaps;
    std::sort (sorted.begin(), sorted.end());
    const double typical = sorted[sorted.size() / 2];
    if (typical < 0.08 || typical > 2.0 || sorted.back() > 4.0 * typical)
        return false;

    const double half = typical / 2.0;
    size_t onGrid = 0;
    for (const double gap : gaps)
    {
        const double steps = std::round (gap / half);
        if (steps >= 1.0 && std::abs (gap - steps * half) <= 0.1 * typical)
            ++onGrid;
    }
    return (double) onGrid >= 0.8 * (double) gaps.size();
}

// Where the loudest frame is and how long the sound takes to fall 20 dB below
// it (-1 when it does not within the frames given).
void measureEnvelope (const std::vector<double>& rms, double sampleRate, SoundShape& shape)
{
    if (rms.empty())
        return;
    const auto loudest = (size_t) std::distance (rms.begin(), std::max_element (rms.begin(), rms.end()));
    if (rms[loudest] <= 0.0001)
        return;

    const double msPerFrame = 1000.0 * rmsFrame / sampleRate;
    shape.attackMs = (float) ((double) loudest * msPerFrame);
    for (size_t j = loudest + 1; j < rms.size(); ++j)
    {
        if (rms[j] < 0.1 * rms[loudest])
        {
            shape.decayMs = (float) ((double) (j - loudest) * msPerFrame);
            return;
        }
    }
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

juce::String Library::keywordCategory (const juce::String& name, const juce::String& folder)
{
    const auto ownWords = nameWords (name);
    for (const auto& group : nameFirstGroups)
        if (hasWord (ownWords, group))
            return group.category;

    auto words = ownWords;
    words.addArray (nameWords (folder));

    const auto text = (name + " " + folder).toLowerCase();
    for (size_t g = 0; g < std::size (keywordGroups); ++g)
    {
        for (const auto* keyword : keywordGroups[g].keywords)
            if (text.contains (keyword))
                return keywordGroups[g].category;
        if (hasWord (words, wordGroups[g]))
            return wordGroups[g].category;
    }

    for (const auto& group : weakWordGroups)
        if (hasWord (words, group))
            return group.category;
    return {};
}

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
