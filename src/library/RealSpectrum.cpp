#include "library/RealSpectrum.h"

#include <cassert>
#include <cmath>
#include <complex>
#include <utility>

// Every product and sum is rounded on its own, as in JUCE's engine: never
// fused into one multiply-add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BK_SPECTRUM_SSE 1
#else
#define BK_SPECTRUM_SSE 0
#endif

namespace bk
{
namespace
{
// Four floats side by side. Every operation is the plain IEEE one on each
// lane, so a lane holds exactly what the same scalar operation would give.
#if BK_SPECTRUM_SSE
struct Lanes
{
    __m128 v;
};
inline Lanes load (const float* p) { return { _mm_loadu_ps (p) }; }
inline void store (float* p, Lanes x) { _mm_storeu_ps (p, x.v); }
inline Lanes operator+ (Lanes a, Lanes b) { return { _mm_add_ps (a.v, b.v) }; }
inline Lanes operator- (Lanes a, Lanes b) { return { _mm_sub_ps (a.v, b.v) }; }
inline Lanes operator* (Lanes a, Lanes b) { return { _mm_mul_ps (a.v, b.v) }; }
inline void transpose (Lanes& a, Lanes& b, Lanes& c, Lanes& d) { _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v); }
#else
struct Lanes
{
    float x[4];
};
inline Lanes load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
inline void store (float* p, Lanes v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = v.x[k];
}
template <typename Op>
inline Lanes each (Lanes a, Lanes b, Op op)
{
    return { { op (a.x[0], b.x[0]), op (a.x[1], b.x[1]), op (a.x[2], b.x[2]), op (a.x[3], b.x[3]) } };
}
inline Lanes operator+ (Lanes a, Lanes b) { return each (a, b, [] (float x, float y) { return x + y; }); }
inline Lanes operator- (Lanes a, Lanes b) { return each (a, b, [] (float x, float y) { return x - y; }); }
inline Lanes operator* (Lanes a, Lanes b) { return each (a, b, [] (float x, float y) { return x * y; }); }
inline void transpose (Lanes& a, Lanes& b, Lanes& c, Lanes& d)
{
    Lanes* rows[] = { &a, &b, &c, &d };
    for (int r = 0; r < 4; ++r)
        for (int k = r + 1; k < 4; ++k)
            std::swap (rows[r]->x[k], rows[k]->x[r]);
}
#endif

// Four radix-4 butterflies, one per lane: JUCE's forward butterfly with its
// operations in its order. A complex product (a + bi)(c + di) is
// (ac - bd) + (ad + bc)i, as the compiler expands std::complex<float>'s.
// `w` holds w1, w2 and w3 as real and imaginary lanes (24 floats).
inline void butterfly (Lanes& d0r, Lanes& d0i, Lanes& d1r, Lanes& d1i, Lanes& d2r, Lanes& d2i, Lanes& d3r, Lanes& d3i,
                       const float* w)
{
    const Lanes w1r = load (w), w1i = load (w + 4);
    const Lanes w2r = load (w + 8), w2i = load (w + 12);
    const Lanes w3r = load (w + 16), w3i = load (w + 20);

    const Lanes s0r = d1r * w1r - d1i * w1i, s0i = d1r * w1i + d1i * w1r;
    const Lanes s1r = d2r * w2r - d2i * w2i, s1i = d2r * w2i + d2i * w2r;
    const Lanes s2r = d3r * w3r - d3i * w3i, s2i = d3r * w3i + d3i * w3r;
    const Lanes s3r = s0r + s2r, s3i = s0i + s2i;
    const Lanes s4r = s0r - s2r, s4i = s0i - s2i;
    const Lanes s5r = d0r - s1r, s5i = d0i - s1i;

    const Lanes e0r = d0r + s1r, e0i = d0i + s1i;
    d2r = e0r - s3r;
    d2i = e0i - s3i;
    d0r = e0r + s3r;
    d0i = e0i + s3i;
    d1r = s5r + s4i;
    d1i = s5i - s4r;
    d3r = s5r - s4i;
    d3i = s5i + s4r;
}

// JUCE's twiddle table for a forward transform of `size` points.
std::vector<std::complex<float>> twiddleTable (int size)
{
    std::vector<std::complex<float>> table ((size_t) size);
    const auto factor = -2.0 * 3.141592653589793238 / (double) size;
    if (size <= 4)
    {
        for (int i = 0; i < size; ++i)
        {
            const auto phase = i * factor;
            table[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
        }
        return table;
    }
    for (int i = 0; i < size / 4; ++i)
    {
        const auto phase = i * factor;
        table[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
    }
    for (int i = size / 4; i < size / 2; ++i)
    {
        const auto other = table[(size_t) (i - size / 4)];
        table[(size_t) i] = { other.imag(), -other.real() };
    }
    table[(size_t) size / 2].real (-1.0f);
    table[(size_t) size / 2].imag (0.0f);
    for (int i = size / 2; i < size; ++i)
        table[(size_t) i] = std::conj (table[(size_t) (size - i)]);
    return table;
}

// Where each input sample lands before the butterflies: the order JUCE's
// recursion copies them in (base-4 digits reversed).
void placeInputs (std::vector<int>& order, int from, int stride, int to, int length)
{
    if (length == 1)
    {
        for (int j = 0; j < 4; ++j)
            order[(size_t) (to + j)] = from + j * stride;
        return;
    }
    for (int j = 0; j < 4; ++j)
        placeInputs (order, from + j * stride, stride * 4, to + j * length, length / 4);
}
} // namespace

RealSpectrum::RealSpectrum (int fftOrder) : n (1 << fftOrder)
{
    assert (fftOrder >= 4 && fftOrder % 2 == 0);
    order.resize ((size_t) n);
    placeInputs (order, 0, 1, 0, n / 4);

    const auto table = twiddleTable (n);
    for (int length = 1; length < n; length *= 4)
    {
        Level level;
        level.length = length;
        const int stride = n / (4 * length);
        const int groups = (length + 3) / 4;
        level.twiddles.resize ((size_t) groups * 24);
        for (int i = 0; i < groups * 4; ++i)
        {
            // Blocks of one butterfly are taken four blocks at a time, each
            // with the first butterfly's twiddles.
            const int b = length == 1 ? 0 : i;
            float* group = level.twiddles.data() + (i / 4) * 24 + (i % 4);
            for (int w = 1; w <= 3; ++w)
            {
                const auto t = table[(size_t) (w * b * stride)];
                group[(w - 1) * 8] = t.real();
                group[(w - 1) * 8 + 4] = t.imag();
            }
        }
        levels.push_back (std::move (level));
    }
}

bool RealSpectrum::perform (const float* input, float* re, float* im) const
{
    bool usable = true;
    for (int i = 0; i < n; ++i)
        usable &= std::abs (input[i]) <= 1.0e30f; // false for a sample that is not a number
    if (! usable)
        return false;

    for (int p = 0; p < n; ++p)
    {
        re[p] = input[order[(size_t) p]];
        im[p] = 0.0f;
    }

    for (const auto& level : levels)
    {
        const int length = level.length;
        if (length == 1)
        {
            // Four blocks of four at a time: lane k works on block k.
            for (int b = 0; b < n; b += 16)
            {
                Lanes d0r = load (re + b), d1r = load (re + b + 4), d2r = load (re + b + 8), d3r = load (re + b + 12);
                Lanes d0i = load (im + b), d1i = load (im + b + 4), d2i = load (im + b + 8), d3i = load (im + b + 12);
                transpose (d0r, d1r, d2r, d3r);
                transpose (d0i, d1i, d2i, d3i);
                butterfly (d0r, d0i, d1r, d1i, d2r, d2i, d3r, d3i, level.twiddles.data());
                transpose (d0r, d1r, d2r, d3r);
                transpose (d0i, d1i, d2i, d3i);
                store (re + b, d0r);
                store (re + b + 4, d1r);
                store (re + b + 8, d2r);
                store (re + b + 12, d3r);
                store (im + b, d0i);
                store (im + b + 4, d1i);
                store (im + b + 8, d2i);
                store (im + b + 12, d3i);
            }
            continue;
        }

        for (int block = 0; block < n; block += 4 * length)
        {
            float* r = re + block;
            float* m = im + block;
            for (int i = 0; i < length; i += 4)
            {
                Lanes d0r = load (r + i), d1r = load (r + length + i), d2r = load (r + 2 * length + i),
                      d3r = load (r + 3 * length + i);
                Lanes d0i = load (m + i), d1i = load (m + length + i), d2i = load (m + 2 * length + i),
                      d3i = load (m + 3 * length + i);
                butterfly (d0r, d0i, d1r, d1i, d2r, d2i, d3r, d3i, level.twiddles.data() + (i / 4) * 24);
                store (r + i, d0r);
                store (r + length + i, d1r);
                store (r + 2 * length + i, d2r);
                store (r + 3 * length + i, d3r);
                store (m + i, d0i);
                store (m + length + i, d1i);
                store (m + 2 * length + i, d2i);
                store (m + 3 * length + i, d3i);
            }
        }
    }
    return true;
}
} // namespace bk
