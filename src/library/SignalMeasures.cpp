/*
 * Takes the measures of a decoded mono float sound: its peak, a mix with its peak, and the RMS of
 * 256-sample frames. appendFrameRms tries an AVX2/FMA path, then an SSE path, then a four-frame
 * scalar loop, then a single-frame loop, and each one starts at the frame where the one before
 * stopped. The RMS vector it fills is what findOnsets and measureEnvelope read. findOnsets turns
 * it into onset times in seconds, which onsetTempo and onsetsAreRegular take. tempoFromLength
 * works from the duration alone.
 */
#include "library/SignalMeasures.h"

#include "library/Library.h"

#include <juce_audio_basics/juce_audio_basics.h> // JUCE_USE_SSE_INTRINSICS and the SSE intrinsics

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// The target attribute and __builtin_cpu_supports used below exist only with GCC-compatible
// compilers, so the AVX2 path is built only there and only for x86-64.
#define BK_FRAME_RMS_AVX2 1
#else
#define BK_FRAME_RMS_AVX2 0
#endif

namespace bk::measures
{
float peakOf (const float* x, juce::int64 count)
{
    constexpr int lanes = 8;
    // Starts at zero, so lanes that see no samples (count below 8) fold in harmlessly and an empty
    // input gives 0.
    float lane[lanes] = {};
    juce::int64 i = 0;
#if JUCE_USE_SSE_INTRINSICS
    // _mm_max_ps (a, b) gives b when a is not a number, as std::max (b, a).
    const __m128 sign = _mm_set1_ps (-0.0f);
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (; i + lanes <= count; i += lanes)
    {
        // Clearing the sign bit with andnot gives each sample's magnitude without a branch; the
        // old maximum is the second operand, so a sample that is not a number leaves it unchanged.
        low = _mm_max_ps (_mm_andnot_ps (sign, _mm_loadu_ps (x + i)), low);
        high = _mm_max_ps (_mm_andnot_ps (sign, _mm_loadu_ps (x + i + 4)), high);
    }
    _mm_storeu_ps (lane, low);
    _mm_storeu_ps (lane + 4, high);
#else
    // std::max (lane, NaN) returns the lane, because the comparison with NaN is false, so a NaN is
    // passed over here as in the SSE path.
    for (; i + lanes <= count; i += lanes)
        for (int k = 0; k < lanes; ++k)
            lane[k] = std::max (lane[k], std::abs (x[i + k]));
#endif

    float peak = 0.0f;
    // The tail uses std::max with the running peak first, which passes over NaN in the same way.
    for (; i < count; ++i)
        peak = std::max (peak, std::abs (x[i]));
    for (const float m : lane)
        peak = std::max (peak, m);
    return peak;
}

// Writes the scaled sum back into `out` and takes the peak from the written values, so the result
// equals peakOf (out, count) after the call.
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
    // The lane maxima seed the scalar peak, so the tail loop below only has to extend it.
    float peak = 0.0f;
    for (const float m : lane)
        peak = std::max (peak, m);
#else
    // Without SSE, i stays 0 and the whole range goes through the scalar loop.
    float peak = 0.0f;
#endif
    for (; i < count; ++i)
    {
        out[i] = out[i] * gain + second[i] * gain;
        peak = std::max (peak, std::abs (out[i]));
    }
    return peak;
}

#if BK_FRAME_RMS_AVX2
namespace
{
// Sixteen frames at a time on processors with AVX2 and FMA, four to a
// register: four samples of four frames are loaded and turned so that one
// register holds the same sample of four frames. A float's square is exact
// in a double, so the fused multiply-add rounds each step just as adding the
// square does. Gives the frame after the last one done.
__attribute__ ((target ("avx2,fma"))) size_t appendFrameRmsAvx2 (const float* x, size_t frame, size_t to,
                                                                  std::vector<double>& rms)
{
    // Sixteen frames form four groups of four, and each group has one register of four double
    // sums, one lane per frame.
    constexpr size_t sixteen = 16;
    for (; frame + sixteen <= to; frame += sixteen)
    {
        // Frame numbers count from the start of `x`, so a frame's samples start at frame ×
        // rmsFrame.
        const float* in = x + frame * rmsFrame;
        __m256d sums[4] = { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd() };
        // rmsFrame (256) is a multiple of 4, so the four-sample steps cover each frame with no
        // remainder.
        for (int i = 0; i < rmsFrame; i += 4)
        {
            for (size_t group = 0; group < 4; ++group)
            {
                // Points at sample i of frame 4 × group; the four loads take the same four sample
                // positions from four consecutive frames.
                const float* first = in + 4 * group * rmsFrame + i;
                __m128 s0 = _mm_loadu_ps (first), s1 = _mm_loadu_ps (first + rmsFrame),
                       s2 = _mm_loadu_ps (first + 2 * rmsFrame), s3 = _mm_loadu_ps (first + 3 * rmsFrame);
                _MM_TRANSPOSE4_PS (s0, s1, s2, s3); // s0: sample i of the four frames, s1: sample i + 1, ...
                // Each float is widened to double before it is squared, so the sum of squares is
                // kept in double as in the other paths.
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
        // Groups are stored in order and lanes in frame order, so the values are pushed as frames
        // frame, frame + 1, …, frame + 15.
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
    // A function-local static, so the CPU query runs once and its initialisation is thread-safe.
    static const bool has = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return has;
}
} // namespace
#endif

// Frames go through the paths in turn, each taking whole blocks. For example, frames 0..28 with
// AVX2 available: 0..15 by AVX2, 16..23 by SSE, 24..27 by the four-frame loop and 28 alone. The
// results are appended in frame order.
void appendFrameRms (const float* x, size_t from, size_t to, std::vector<double>& rms)
{
    // Several frames side by side: each frame's sum still adds its samples in
    // order, but the sums do not wait on each other.
    size_t frame = from;
#if BK_FRAME_RMS_AVX2
    // Checked at run time, because the same binary may run on processors without AVX2 or FMA.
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
                // unpacklo gives a0 b0 a1 b1 and unpackhi gives a2 b2 a3 b3. movehl brings the
                // upper pair down for the conversion, so v0..v3 hold samples i..i + 3, with frame
                // 2 × pair in lane 0 and frame 2 × pair + 1 in lane 1.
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
            // Lane 0 is pushed before lane 1, which keeps frame order.
            rms.push_back (std::sqrt (pairSums[0] / rmsFrame));
            rms.push_back (std::sqrt (pairSums[1] / rmsFrame));
        }
    }
#endif
    constexpr size_t together = 4;
    for (; frame + together <= to; frame += together)
    {
        // Four independent sums over four adjacent frames, filled sample by sample.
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
    // The last zero to three frames, one at a time.
    for (; frame < to; ++frame)
    {
        double sum = 0.0;
        const float* in = x + frame * rmsFrame;
        for (int i = 0; i < rmsFrame; ++i)
            sum += (double) in[i] * (double) in[i];
        rms.push_back (std::sqrt (sum / rmsFrame));
    }
}

std::vector<double> findOnsets (const std::vector<double>& rms, double sampleRate)
{
    // With no frames, or a loudest frame at or below 0.0001, there is nothing to detect.
    const double maxRms = rms.empty() ? 0.0 : *std::max_element (rms.begin(), rms.end());
    if (maxRms <= 0.0001 || rms.size() < 2)
        return {};

    const double threshold = 0.22 * maxRms;
    // The gap is 0.07 s in frames. At 44100 Hz that is 0.07 × 44100 / 256 = 12.06, truncated to
    // 12.
    const auto minGap = (juce::int64) (0.07 * sampleRate / rmsFrame);
    // Starting at -minGap lets frame 1 pass the gap test: 1 - (-12) = 13 ≥ 12.
    juce::int64 last = -minGap;

    std::vector<double> onsets;
    for (size_t j = 1; j < rms.size(); ++j)
    {
        // Frame 0 has no frame before it and is never an onset. With maxRms 1.0 the threshold is
        // 0.22, so a frame of 0.3 after one of 0.1 qualifies (0.3 > 0.22 and 0.3 > 0.16).
        if (rms[j] > threshold && rms[j] > 1.6 * rms[j - 1] && (juce::int64) j - last >= minGap)
        {
            // The frame's start in seconds. At 44100 Hz, frame 100 gives 100 × 256 / 44100 ≈ 0.580
            // s.
            onsets.push_back ((double) j * rmsFrame / sampleRate);
            last = (juce::int64) j;
        }
    }
    return onsets;
}

float onsetTempo (const std::vector<double>& onsets)
{
    if (onsets.size() < 4)
        return 0.0f;

    std::vector<double> intervals;
    for (size_t i = 1; i < onsets.size(); ++i)
    {
        const double gap = onsets[i] - onsets[i - 1];
        // Gaps shorter than 0.08 s or longer than 2 s are dropped, but the remaining ones still
        // count toward the three needed.
        if (gap >= 0.08 && gap <= 2.0)
            intervals.push_back (gap);
    }

    if (intervals.size() < 3)
        return 0.0f;

    std::sort (intervals.begin(), intervals.end());
    // For an even count this takes the upper middle value. With four gaps it takes index 2.
    const double median = intervals[intervals.size() / 2];
    if (median <= 0.0)
        return 0.0f;

    // A median of 0.25 s gives 240, which is halved to 120. A median of 1.5 s gives 40, which is
    // doubled to 80. Because 180 / 70 is more than 2, the folding always lands inside the range.
    double tempo = 60.0 / median;
    while (tempo > 180.0)
        tempo *= 0.5;
    while (tempo < 70.0)
        tempo *= 2.0;
    return (float) tempo;
}

bool onsetsAreRegular (const std::vector<double>& onsets, double lengthSeconds)
{
    // The onsets must span at least 40% of the sound. A 10 s sound needs 4 s from the first onset
    // to the last.
    if (onsets.size() < 4 || onsets.back() - onsets.front() < 0.4 * lengthSeconds)
        return false;

    std::vector<double> gaps;
    for (size_t i = 1; i < onsets.size(); ++i)
        gaps.push_back (onsets[i] - onsets[i - 1]);

    auto sorted = gaps;
    std::sort (sorted.begin(), sorted.end());
    // The upper median of all gaps, unfiltered here, unlike in onsetTempo.
    const double typical = sorted[sorted.size() / 2];
    if (typical < 0.08 || typical > 2.0 || sorted.back() > 4.0 * typical)
        return false;

    // The grid is half the typical gap, so gaps of ½, 1, 1½, 2… typical gaps all count as on the
    // grid.
    const double half = typical / 2.0;
    size_t onGrid = 0;
    for (const double gap : gaps)
    {
        // With typical 0.5 and half 0.25, a gap of 0.74 rounds to 3 steps and misses 0.75 by 0.01
        // ≤ 0.05, so it is on the grid. A gap of 0.1 rounds to 0 steps and is rejected.
        const double steps = std::round (gap / half);
        if (steps >= 1.0 && std::abs (gap - steps * half) <= 0.1 * typical)
            ++onGrid;
    }
    // With 9 gaps, 7.2 are needed, so at least 8 must be on the grid.
    return (double) onGrid >= 0.8 * (double) gaps.size();
}

void measureEnvelope (const std::vector<double>& rms, double sampleRate, SoundShape& shape)
{
    // An empty or near-silent input leaves `shape` as it was.
    if (rms.empty())
        return;
    // max_element returns the first of equal maxima, so the attack runs to the earliest loudest
    // frame.
    const auto loudest = (size_t) std::distance (rms.begin(), std::max_element (rms.begin(), rms.end()));
    if (rms[loudest] <= 0.0001)
        return;

    // At 44100 Hz a frame lasts 1000 × 256 / 44100 ≈ 5.805 ms. A loudest frame of 10 gives an
    // attack of about 58 ms.
    const double msPerFrame = 1000.0 * rmsFrame / sampleRate;
    shape.attackMs = (float) ((double) loudest * msPerFrame);
    for (size_t j = loudest + 1; j < rms.size(); ++j)
    {
        // A tenth of the RMS is 20 dB down. When no later frame falls that far, decayMs is not set
        // here.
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

    // Each value is 60 × the beats in 1, 2, 4, 8 or 16 bars of 4/4, so tempo = 60 × beats / secs.
    // For example, 2 s gives 120 on the first try, and 8 s gives 30 and then 60. The values rise,
    // so the fewest bars that fit win.
    for (const double beats : { 240.0, 480.0, 960.0, 1920.0, 3840.0 })
    {
        const double tempo = beats / secs;
        if (tempo >= 60.0 && tempo <= 180.0)
            return (float) tempo;
    }
    return 0.0f;
}
} // namespace bk::measures
