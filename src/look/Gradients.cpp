#include "look/Gradients.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace bk
{
namespace
{
// The renderer's radial gradient over a clear image: its colour table, its
// half-pixel shift, and the table entry it picks for a squared distance.
struct RadialFill
{
    RadialFill (juce::Point<float> centre, juce::Point<float> edge)
    {
        const auto white = juce::Colours::white;
        juce::ColourGradient gradient (white, centre, white.withAlpha (0.0f), edge, true);
        gradient.point1 += juce::Point<float> (-0.5f, -0.5f);
        gradient.point2 += juce::Point<float> (-0.5f, -0.5f);
        juce::HeapBlock<juce::PixelARGB> colours;
        last = gradient.createLookupTable ({}, colours) - 1;
        // White fading to clear: the coverage is each entry's alpha.
        table.resize ((size_t) last + 1);
        for (int k = 0; k <= last; ++k)
            table[(size_t) k] = colours[k].getAlpha();
        const auto diff = gradient.point1 - gradient.point2;
        maxDist = diff.x * diff.x + diff.y * diff.y;
        invScale = last / std::sqrt (maxDist);
        gx = gradient.point1.x;
        gy = gradient.point1.y;
    }

    int entryAt (double squaredDistance) const noexcept
    {
        return squaredDistance >= maxDist ? last : juce::roundToInt (std::sqrt (squaredDistance) * invScale);
    }

    std::vector<std::uint8_t> table;
    int last = 0;
    double maxDist = 0.0, invScale = 0.0, gx = 0.0, gy = 0.0;
};

// Each pixel computed on its own, for a centre off the half-pixel grid.
void fillRadialPlain (const RadialFill& fill, std::uint8_t* plane, int width, int fromRow, int toRow)
{
    for (int y = fromRow; y < toRow; ++y)
    {
        auto* dst = plane + (size_t) y * (size_t) width;
        const double dy = (y - fill.gy) * (y - fill.gy);
        for (int x = 0; x < width; ++x)
            dst[x] = fill.table[(size_t) fill.entryAt ((x - fill.gx) * (x - fill.gx) + dy)];
    }
}

// The smallest r >= 0 with r * r >= n.
int64_t ceilSqrt (int64_t n) noexcept
{
    if (n <= 0)
        return 0;
    auto r = (int64_t) std::ceil (std::sqrt ((double) n));
    while (r * r < n)
        ++r;
    while (r > 0 && (r - 1) * (r - 1) >= n)
        --r;
    return r;
}

int64_t floorDiv2 (int64_t v) noexcept
{
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}
} // namespace

void fillRadialCoverage (std::uint8_t* plane, int width, int height, juce::Point<float> centre, juce::Point<float> edge, int fromRow,
                         int toRow)
{
    fromRow = juce::jmax (0, fromRow);
    toRow = juce::jmin (height, toRow);
    if (fromRow >= toRow || width <= 0 || plane == nullptr)
        return;
    const RadialFill fill (centre, edge);
    const int w = width;
    const auto rowOf = [plane, w] (int64_t y) { return plane + (size_t) y * (size_t) w; };

    // In half pixels the centre is cx2 / 2, cy2 / 2: where both are whole,
    // 4 x the squared distance of pixel (x, y) is the whole number
    // D = (2x - cx2)^2 + (2y - cy2)^2, and the entry a pixel takes grows
    // with D. So each entry k starts at a threshold start[k] (the least D
    // that takes k or more), found once, and a row is a run of spans, each
    // one entry, from the centre column outwards.
    const double cx2d = 2.0 * fill.gx, cy2d = 2.0 * fill.gy;
    if (cx2d != std::floor (cx2d) || cy2d != std::floor (cy2d) || std::abs (cx2d) > 1.0e6 || std::abs (cy2d) > 1.0e6)
    {
        fillRadialPlain (fill, plane, w, fromRow, toRow);
        return;
    }
    const auto cx2 = (int64_t) cx2d, cy2 = (int64_t) cy2d;
    const int last = fill.last;
    const auto entryOf = [&fill] (int64_t D) { return fill.entryAt ((double) D * 0.25); };
    std::vector<int64_t> start ((size_t) last + 2);
    start[0] = 0;
    // Beyond 4 x maxDist every pixel takes the last entry.
    const auto beyond = (int64_t) std::ceil (4.0 * fill.maxDist) + 1;
    for (int k = 1; k <= last; ++k)
    {
        int64_t lo = start[(size_t) k - 1], hi = beyond;
        while (lo < hi)
        {
            const int64_t mid = lo + (hi - lo) / 2;
            if (entryOf (mid) >= k)
                hi = mid;
            else
                lo = mid + 1;
        }
        start[(size_t) k] = lo;
    }
    start[(size_t) last + 1] = std::numeric_limits<int64_t>::max();
    const auto entryFor = [&start, last] (int64_t D)
    {
        return (int) (std::upper_bound (start.begin() + 1, start.begin() + last + 1, D) - (start.begin() + 1));
    };

    // The first column right of (or on) the centre.
    const int middle = (int) juce::jlimit ((int64_t) 0, (int64_t) w, floorDiv2 (cx2 + 1));
    for (int y = fromRow; y < toRow; ++y)
    {
        auto* dst = rowOf (y);
        // A row as far below the centre as one above it is the same.
        if (const int64_t mirror = cy2 - y; mirror >= 0 && mirror < y)
        {
            std::memcpy (dst, rowOf (mirror), (size_t) w);
            continue;
        }
        const int64_t u = 2 * (int64_t) y - cy2;
        const int64_t dy = u * u;

        // Rightwards: pixel x has D = (2x - cx2)^2 + dy, growing with x.
        int x = middle;
        if (x < w)
        {
            int k = entryFor ((2 * (int64_t) x - cx2) * (2 * (int64_t) x - cx2) + dy);
            while (x < w)
            {
                int end = w;
                if (k < last)
                {
                    // The first column whose D reaches the next entry.
                    const int64_t r = ceilSqrt (start[(size_t) k + 1] - dy);
                    end = (int) juce::jlimit ((int64_t) x, (int64_t) w, floorDiv2 (r + cx2 + 1));
                }
                std::fill (dst + x, dst + end, fill.table[(size_t) k]);
                x = end;
                ++k;
            }
        }
        // Leftwards: pixel x has D = (cx2 - 2x)^2 + dy, growing as x falls.
        x = middle - 1;
        if (x >= 0)
        {
            int k = entryFor ((cx2 - 2 * (int64_t) x) * (cx2 - 2 * (int64_t) x) + dy);
            while (x >= 0)
            {
                int end = -1;
                if (k < last)
                {
                    // The first column leftwards whose D reaches the next entry.
                    const int64_t r = ceilSqrt (start[(size_t) k + 1] - dy);
                    end = (int) juce::jlimit ((int64_t) -1, (int64_t) x, floorDiv2 (cx2 - r));
                }
                std::fill (dst + end + 1, dst + x + 1, fill.table[(size_t) k]);
                x = end;
                ++k;
            }
        }
    }
}

void fillVerticalGradient (juce::Image& image, juce::Colour top, juce::Colour bottom)
{
    const int w = image.getWidth(), h = image.getHeight();
    if (w <= 0 || h <= 0)
        return;
    // The renderer gives a vertical gradient one colour per row whatever the
    // width: it fills a one-pixel column, and each row repeats its pixel.
    juce::Image column (juce::Image::ARGB, 1, h, true);
    {
        juce::Graphics g (column);
        g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) h, false));
        g.fillAll();
    }
    const juce::Image::BitmapData in (column, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    const size_t rowBytes = (size_t) w * (size_t) out.pixelStride;
    juce::uint32 previous = 0;
    for (int y = 0; y < h; ++y)
    {
        const auto colour = *reinterpret_cast<const juce::PixelARGB*> (in.getLinePointer (y));
        auto* row = out.getLinePointer (y);
        if (y > 0 && colour.getNativeARGB() == previous)
        {
            std::memcpy (row, out.getLinePointer (y - 1), rowBytes);
            continue;
        }
        previous = colour.getNativeARGB();
        if (image.getFormat() == juce::Image::RGB)
        {
            auto* p = reinterpret_cast<juce::PixelRGB*> (row);
            for (int x = 0; x < w; ++x)
                p[x].set (colour);
        }
        else if (image.getFormat() == juce::Image::ARGB)
        {
            std::fill_n (reinterpret_cast<juce::PixelARGB*> (row), w, colour);
        }
        else
        {
            std::memset (row, colour.getAlpha(), rowBytes);
        }
    }
}
} // namespace bk
