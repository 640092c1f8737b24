#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

// Eight lanes at a time where the machine has them, chosen when the program
// starts; the code for them is built whatever the compiler's default target.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    #define BK_EIGHT_LANES 1
    #include <immintrin.h>
#else
    #define BK_EIGHT_LANES 0
#endif

// Small building blocks of the synth engine: waveforms, the looping sample
// oscillator, LFO shapes, unison spread and the arpeggiator's note order. They keep no state of their own, so the engine's voices
// and the tests can use them directly.
namespace bk::synthdsp
{
enum Wave
{
    waveSaw = 0,
    waveSquare = 1,
    waveSine = 2,
    waveTriangle = 3,
    waveNoise = 4,
    waveSample = 5
};

// The tempo every synced length is computed from: at least 20 BPM (a tempo
// that is not a number counts as 20 too).
inline double effectiveTempo (double bpm) noexcept
{
    return bpm > 20.0 ? bpm : 20.0;
}

// Advances a phase in cycles by inc and drops its integer part once it
// reaches 1; returns the new phase.
inline double advancePhase (double& phase, double inc) noexcept
{
    phase += inc;
    if (phase >= 1.0)
        phase -= std::floor (phase);
    return phase;
}

// sin(2 pi p) for a phase p in 0..1, folded onto a quarter cycle and taken
// from its Taylor series to the 11th power: within 1e-7 of the library sine
// and several times cheaper, which matters with 448 oscillators running.
inline double sineOfPhase (double p) noexcept
{
    double x = 0.5 - p; // sin(2 pi p) = sin(2 pi (0.5 - p)), x in -0.5..0.5
    if (x > 0.25)
        x = 0.5 - x;
    else if (x < -0.25)
        x = -0.5 - x;
    const double t = juce::MathConstants<double>::twoPi * x;
    const double t2 = t * t;
    return t * (1.0 + t2 * (-1.0 / 6.0 + t2 * (1.0 / 120.0 + t2 * (-1.0 / 5040.0
           + t2 * (1.0 / 362880.0 + t2 * (-1.0 / 39916800.0))))));
}

// tanh for the saturation stages: a cubic per segment of a table over
// 0..9 (odd symmetry for negative inputs), each cubic matching tanh and its
// slope at both ends of its segment. Within 1e-7 of the library's tanh, with
// no exponential and no division, which matters with 64 voices and whole
// offline renders running it per sample.
struct SaturationTable
{
    static constexpr int segments = 512;
    static constexpr float range = 9.0f;
    static constexpr float scale = (float) segments / range;

    SaturationTable() noexcept;

    // { c0, c1, c2, c3 } of segment k, in the position t = 0..1 inside it.
    alignas (64) float cubic[segments][4];
};

extern const SaturationTable saturationTable;

inline float saturate (float x) noexcept
{
    const float a = std::abs (x);
    if (! (a < SaturationTable::range))
        return a >= SaturationTable::range ? std::copysign (1.0f, x) : x; // NaN stays NaN
    const float s = a * SaturationTable::scale;
    const int k = juce::jmin ((int) s, SaturationTable::segments - 1);
    const float t = s - (float) k;
    const float* c = saturationTable.cubic[k];
    return std::copysign (c[0] + t * (c[1] + t * (c[2] + t * c[3])), x);
}

// x[i] = scale * tanh (drive * x[i]) for n samples, four at a time: a
// rational fit of tanh (odd numerator to the 13th power over an even
// denominator to the 6th) on inputs held to +-7.9, exact to 3.5e-7 over the
// whole range and to 3e-8 of the value near 0. No exponential, and one
// division for four samples.
namespace detail
{
    template <typename T>
    inline T rationalTanh (T c) noexcept
    {
        const T c2 = c * c;
        T p = c2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
        p = p * c2 - 8.60467152213735e-11f;
        p = p * c2 + 5.12229709037114e-08f;
        p = p * c2 + 1.48572235717979e-05f;
        p = p * c2 + 6.37261928875436e-04f;
        p = p * c2 + 4.89352455891786e-03f;
        T q = c2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
        q = q * c2 + 2.26843463243900e-03f;
        q = q * c2 + 4.89352518554385e-03f;
        return c * p / q;
    }
} // namespace detail

constexpr float saturateEdge = 7.90531110763549805f;

// One sample of saturateBlock.
inline float saturateOne (float x, float drive, float scale) noexcept
{
    float v = drive * x;
    v = v > saturateEdge ? saturateEdge : (v < -saturateEdge ? -saturateEdge : v);
    return scale * detail::rationalTanh (v);
}

#if defined(__SSE2__)
// Four samples of saturateBlock, with the same operations in the same order
// as saturateOne: the results are the same to the bit.
inline __m128 saturateFour (__m128 x, __m128 drive, __m128 scale) noexcept
{
    const __m128 edge = _mm_set1_ps (saturateEdge);
    __m128 v = _mm_mul_ps (x, drive);
    // min (edge, v) is "v > edge ? edge : v" and max (-edge, v) is
    // "v < -edge ? -edge : v", a value that is no number included.
    v = _mm_min_ps (edge, v);
    v = _mm_max_ps (_mm_set1_ps (-saturateEdge), v);
    const __m128 c2 = _mm_mul_ps (v, v);
    const auto term = [c2] (__m128 sum, float k) noexcept { return _mm_add_ps (_mm_mul_ps (sum, c2), _mm_set1_ps (k)); };
    __m128 p = _mm_add_ps (_mm_mul_ps (c2, _mm_set1_ps (-2.76076847742355e-16f)), _mm_set1_ps (2.00018790482477e-13f));
    p = term (p, -8.60467152213735e-11f);
    p = term (p, 5.12229709037114e-08f);
    p = term (p, 1.48572235717979e-05f);
    p = term (p, 6.37261928875436e-04f);
    p = term (p, 4.89352455891786e-03f);
    __m128 q = _mm_add_ps (_mm_mul_ps (c2, _mm_set1_ps (1.19825839466702e-06f)), _mm_set1_ps (1.18534705686654e-04f));
    q = term (q, 2.26843463243900e-03f);
    q = term (q, 4.89352518554385e-03f);
    return _mm_mul_ps (_mm_div_ps (_mm_mul_ps (v, p), q), scale);
}
#endif

#if BK_EIGHT_LANES
namespace detail
{
    // Whether the machine and its system run eight-lane instructions.
    inline const bool eightLanes = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();

    // Eight samples of saturateBlock, the same operations in the same order
    // as saturateOne (the target has no fused multiply-add, so every product
    // is rounded as there).
    __attribute__ ((target ("avx"))) inline __m256 saturateEight (__m256 x, __m256 drive, __m256 scale) noexcept
    {
        const __m256 edge = _mm256_set1_ps (saturateEdge);
        __m256 v = _mm256_mul_ps (x, drive);
        v = _mm256_min_ps (edge, v);
        v = _mm256_max_ps (_mm256_set1_ps (-saturateEdge), v);
        const __m256 c2 = _mm256_mul_ps (v, v);
        __m256 p = _mm256_add_ps (_mm256_mul_ps (c2, _mm256_set1_ps (-2.76076847742355e-16f)),
                                  _mm256_set1_ps (2.00018790482477e-13f));
        p = _mm256_add_ps (_mm256_mul_ps (p, c2), _mm256_set1_ps (-8.60467152213735e-11f));
        p = _mm256_add_ps (_mm256_mul_ps (p, c2), _mm256_set1_ps (5.12229709037114e-08f));
        p = _mm256_add_ps (_mm256_mul_ps (p, c2), _mm256_set1_ps (1.48572235717979e-05f));
        p = _mm256_add_ps (_mm256_mul_ps (p, c2), _mm256_set1_ps (6.37261928875436e-04f));
        p = _mm256_add_ps (_mm256_mul_ps (p, c2), _mm256_set1_ps (4.89352455891786e-03f));
        __m256 q = _mm256_add_ps (_mm256_mul_ps (c2, _mm256_set1_ps (1.19825839466702e-06f)),
                                  _mm256_set1_ps (1.18534705686654e-04f));
        q = _mm256_add_ps (_mm256_mul_ps (q, c2), _mm256_set1_ps (2.26843463243900e-03f));
        q = _mm256_add_ps (_mm256_mul_ps (q, c2), _mm256_set1_ps (4.89352518554385e-03f));
        return _mm256_mul_ps (_mm256_div_ps (_mm256_mul_ps (v, p), q), scale);
    }

    // The whole multiples of eight of saturateBlock; returns how many it did.
    __attribute__ ((target ("avx"))) inline int saturateEights (float* x, int n, float drive, float scale) noexcept
    {
        const __m256 driveV = _mm256_set1_ps (drive), scaleV = _mm256_set1_ps (scale);
        int i = 0;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps (x + i, saturateEight (_mm256_loadu_ps (x + i), driveV, scaleV));
        return i;
    }
} // namespace detail
#endif

inline void saturateBlock (float* x, int n, float drive, float scale) noexcept
{
    int i = 0;

#if BK_EIGHT_LANES
    if (detail::eightLanes)
        i = detail::saturateEights (x, n, drive, scale);
#endif

#if defined(__SSE2__)
    const __m128 driveV = _mm_set1_ps (drive), scaleV = _mm_set1_ps (scale);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (x + i, saturateFour (_mm_loadu_ps (x + i), driveV, scaleV));
#endif

    for (; i < n; ++i)
        x[i] = saturateOne (x[i], drive, scale);
}

// One sample of a basic waveform at phase p (0..1). Waves outside 0..3 are
// white noise drawn from the generator.
inline float waveValue (int wave, double p, juce::Random& random) noexcept
{
    switch (wave)
    {
        case waveSaw:      return (float) (2.0 * p - 1.0);
        case waveSquare:   return p < 0.5 ? 1.0f : -1.0f;
        case waveSine:     return (float) sineOfPhase (p);
        case waveTriangle: return (float) (p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p);
        default:           return 2.0f * random.nextFloat() - 1.0f;
    }
}

// The correction that takes the step out of a naive waveform where it jumps
// by 2 at phase 0 (polynomial band-limited step over one sample either side
// of the jump), for a phase p in 0..1 advancing by dt per sample.
inline double polyBlep (double p, double dt) noexcept
{
    if (! (dt > 0.0) || dt >= 0.5)
        return 0.0;
    if (p < dt)
    {
        const double t = p / dt;
        return t + t - t * t - 1.0;
    }
    if (p > 1.0 - dt)
    {
        const double t = (p - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// The same correction over two samples either side of the jump: the step
// smoothed by a cubic B-spline, whose spectrum falls as the fourth power of
// a sinc where the two-sample one falls as the square, so the harmonics that
// fold back past half the rate come out far weaker. It needs four samples
// per cycle; faster waves (above a quarter of the rate) take the two-sample
// step.
inline double bsplineBlep (double p, double dt) noexcept
{
    if (! (dt > 0.0) || dt >= 0.5)
        return 0.0;
    if (dt >= 0.25)
        return polyBlep (p, dt);

    // Twice the area of the spline from distance a (0..2 samples) to its
    // end: what is left of the step a samples away from it.
    auto tail = [] (double a) noexcept
    {
        if (a >= 1.0)
        {
            const double b = 2.0 - a;
            const double b2 = b * b;
            return b2 * b2 * (1.0 / 12.0);
        }
        const double a2 = a * a;
        return 1.0 - a * (4.0 - a2 * (2.0 - 0.75 * a)) * (1.0 / 3.0);
    };

    const double reach = dt + dt;
    if (p < reach)
        return -tail (p / dt); // after the jump
    if (p > 1.0 - reach)
        return tail ((1.0 - p) / dt); // before it
    return 0.0;
}

// waveValue with the saw's and the square's jumps band-limited; dt is the
// phase step per sample. Same pitch and level as the naive waves.
inline float bandLimitedWaveValue (int wave, double p, double dt, juce::Random& random) noexcept
{
    switch (wave)
    {
        case waveSaw:
            return (float) (2.0 * p - 1.0 - bsplineBlep (p, dt));
        case waveSquare:
        {
            const double half = p < 0.5 ? p + 0.5 : p - 0.5;
            return (float) ((p < 0.5 ? 1.0 : -1.0) + bsplineBlep (p, dt) - bsplineBlep (half, dt));
        }
        default:
            return waveValue (wave, p, random);
    }
}

// Detune in cents of unison voice u out of uni voices spread over
// -spread..+spread cents.
inline double unisonSpreadCents (int u, int uni, float spread) noexcept
{
    if (uni < 2)
        return 0.0;
    return 2.0 * ((double) u / (double) (uni - 1) - 0.5) * (double) spread;
}

// Frequency of a MIDI note (fractions allowed) in Hz.
inline double noteHz (double note) noexcept
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

// LFO shape at phase p (its fractional part is used): 0 sine, 1 triangle,
// 2 square, 3 the held random value; other shapes are sine.
inline float lfoShapeValue (int shape, double p, float hold) noexcept
{
    const double f = p - std::floor (p);
    switch (shape)
    {
        case 1:  return (float) (f < 0.5 ? 4.0 * f - 1.0 : 3.0 - 4.0 * f);
        case 2:  return f < 0.5 ? 1.0f : -1.0f;
        case 3:  return hold;
        default: return (float) std::sin (juce::MathConstants<double>::twoPi * f);
    }
}

//==============================================================================
// Decoded audio a sample oscillator reads: the left channel of a stereo
// sound, its length in frames and its own sample rate. The data is owned
// elsewhere and must outlive the reads.
struct SampleSource
{
    const float* left = nullptr;
    int length = 0;
    double sampleRate = 44100.0;

    bool playable() const noexcept { return left != nullptr && length >= 8; }
};

// The loop of a sample oscillator in frames: start limited to 0..len - 4,
// end at least start + 2 and at most len - 1. Over the last `fade` frames
// before the end the sound crossfades into what precedes the loop start, so
// it arrives at the end already playing the start and the wrap has no step.
struct SampleLoop
{
    int start = 0;
    int end = 2;
    int fade = 0;
};

// Crossfade of a loop: 4 ms of the sound at its own rate, at most half the
// loop.
constexpr double loopFadeSeconds = 0.004;

SampleLoop sampleLoop (int length, float loopStart, float loopEnd) noexcept;
// The same with the crossfade set for a sound at the given rate.
SampleLoop sampleLoop (int length, float loopStart, float loopEnd, double soundRate) noexcept;

// Advances pos by step frames, wrapping into the loop once it passes the
// loop end (however large the step), and returns the interpolated left
// sample at the new position, doubled, crossfaded near the loop end. A
// negative pos means "not started" and counts as 0. Unplayable sources and
// steps that are not finite give silence and leave pos as it is.
float sampleOscValue (const SampleSource& source, double& pos, double step, const SampleLoop& loop) noexcept;

//==============================================================================
// Position in the arpeggio pattern of n entries for step r: 1 down,
// 2 up-down (ends not repeated), 3 random, anything else up.
int arpPatternIndex (int mode, long long step, int n, juce::Random& random) noexcept;

// The note of arpeggiator step r over the held notes (ascending, count of
// them) spread over octaves octaves. octaves below 1 count as 1 and above 4
// as 4. Returns -1 when nothing is held.
int arpNote (const int* heldAscending, int count, int octaves, int mode, long long step, juce::Random& random) noexcept;
} // namespace bk::synthdsp
