#include "look/RoundedShadow.h"

#include "look/Blit.h"
#include "look/KeptDrawings.h"
#include "look/PixelMemory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bk
{
namespace
{
// Rows of a tall shadow's middle band, blitted as often as its height needs.
constexpr int middleBandRows = 64;

// The drop shadow's blur, as juce::DropShadow does it: `repetitions` passes
// of a rounded three-pixel mean ((left + centre + right + 1) / 3, the ends
// of a line without the missing neighbour) along every row, then as many
// down every column, each pass reading what the one before wrote. The same
// arithmetic on whole lines of 16-bit values, which the compiler runs on
// many pixels at once (the renderer's own walks one pixel after another,
// down the columns a row's stride apart).
void blurLikeDropShadow (juce::Image& image, int repetitions)
{
    const juce::Image::BitmapData bm (image, juce::Image::BitmapData::readWrite);
    const int w = bm.width, h = bm.height;
    jassert (bm.pixelStride == 1 && w > 2 && h > 2);
    std::vector<std::uint16_t> a ((size_t) w * (size_t) h), b (a.size());
    for (int y = 0; y < h; ++y)
        std::copy (bm.getLinePointer (y), bm.getLinePointer (y) + w, a.begin() + (std::ptrdiff_t) y * w);

    const auto pass = [] (const std::uint16_t* __restrict left, const std::uint16_t* __restrict centre,
                          const std::uint16_t* __restrict right, std::uint16_t* __restrict out, int n)
    {
        for (int i = 0; i < n; ++i)
            out[i] = (std::uint16_t) ((std::uint16_t) (left[i] + centre[i] + right[i] + 1) / 3);
    };
    const auto ends = [] (std::uint16_t p, std::uint16_t q) { return (std::uint16_t) ((p + q + 1) / 3); };

    for (int r = 0; r < repetitions; ++r)
    {
        for (int y = 0; y < h; ++y)
        {
            const auto* in = a.data() + (size_t) y * (size_t) w;
            auto* out = b.data() + (size_t) y * (size_t) w;
            out[0] = ends (in[0], in[1]);
            pass (in, in + 1, in + 2, out + 1, w - 2);
            out[w - 1] = ends (in[w - 2], in[w - 1]);
        }
        a.swap (b);
    }
    for (int r = 0; r < repetitions; ++r)
    {
        const auto row = [w] (std::vector<std::uint16_t>& v, int y) { return v.data() + (size_t) y * (size_t) w; };
        for (int x = 0; x < w; ++x)
            row (b, 0)[x] = ends (row (a, 0)[x], row (a, 1)[x]);
        for (int y = 1; y < h - 1; ++y)
            pass (row (a, y - 1), row (a, y), row (a, y + 1), row (b, y), w);
        for (int x = 0; x < w; ++x)
            row (b, h - 1)[x] = ends (row (a, h - 2)[x], row (a, h - 1)[x]);
        a.swap (b);
    }
    for (int y = 0; y < h; ++y)
        std::copy (a.begin() + (std::ptrdiff_t) y * w, a.begin() + (std::ptrdiff_t) (y + 1) * w, bm.getLinePointer (y));
}

// The white mask juce::DropShadow draws for a w x h rounded rectangle set
// radius + 1 pixels in from each side of the image: the path filled into a
// one-channel image of the mask's size (the area the drop shadow takes),
// blurred, then drawn in white through its alpha.
juce::Image blurredRoundedMaskDirect (int w, int h, float corner, int radius)
{
    const int pad = radius + 1;
    auto mask = bk::makeImage (juce::Image::ARGB, w + 2 * pad, h + 2 * pad, true);
    juce::Path shape;
    shape.addRoundedRectangle ((float) pad, (float) pad, (float) w, (float) h, corner);
    juce::Image rendered (juce::Image::SingleChannel, mask.getWidth(), mask.getHeight(), true);
    {
        juce::Graphics rg (rendered);
        rg.setColour (juce::Colours::white);
        rg.fillPath (shape);
    }
    blurLikeDropShadow (rendered, 2 * radius);
    juce::Graphics mg (mask);
    mg.setColour (juce::Colours::white);
    mg.drawImageAt (rendered, 0, 0, true);
    return mask;
}

// The same mask for a large box, made from the mask of a smaller one. The
// blur runs along rows, then along columns, each pixel reaching 2 * radius
// pixels either way; the box's straight part gives identical rows (and
// columns), so every pixel farther than that reach from the corners' rows
// (columns) equals the small box's middle one: the big mask is the small
// mask's corners and edges with its middle row and column stretched. Only
// the distinct rows are made: the mask's whole width, and its height up to
// 2 * edge + 1 rows, where row `edge` stands for every middle row.
int shadowEdge (float corner, int radius)
{
    const int pad = radius + 1;
    const int c = (int) std::ceil (juce::jmax (0.0f, corner));
    return pad + c + 2 + 2 * radius; // rows (columns) taken as they are
}

juce::Image blurredRoundedMaskRows (int w, int h, float corner, int radius)
{
    const int pad = radius + 1;
    const int edge = shadowEdge (corner, radius);
    const int smallSide = 2 * edge + 1 - 2 * pad;
    const int sw = juce::jmin (w, smallSide), sh = juce::jmin (h, smallSide);
    const int W = w + 2 * pad, SW = sw + 2 * pad, SH = sh + 2 * pad;
    if (sw == w && sh == h)
        return blurredRoundedMaskDirect (w, h, corner, radius);

    const auto small = blurredRoundedMaskDirect (sw, sh, corner, radius);
    if (SW == W)
        return small;
    auto mask = bk::makeImage (juce::Image::ARGB, W, SH, false);
    const juce::Image::BitmapData in (small, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (mask, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < SH; ++y)
    {
        const auto* src = reinterpret_cast<const juce::PixelARGB*> (in.getLinePointer (y));
        auto* dst = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (y));
        std::memcpy (dst, src, (size_t) edge * sizeof (juce::PixelARGB));
        std::fill (dst + edge, dst + W - edge, src[edge]);
        std::memcpy (dst + W - edge, src + SW - edge, (size_t) edge * sizeof (juce::PixelARGB));
    }
    return mask;
}

// The mask filled with an opaque colour over a clear image, pixel for pixel
// as the renderer fills through an image's alpha. The renderer blends the
// first pixel of a run of equal mask bytes on its own and the rest of the
// run as a line, which round differently: a pixel's result depends on its
// mask byte and on whether it starts a run. So the renderer fills a row
// holding each byte twice once, and each pixel is a look-up in that row.
juce::Image tintedMask (const juce::Image& mask, juce::Colour opaque)
{
    jassert (mask.getFormat() == juce::Image::ARGB);
    juce::Image bytes (juce::Image::ARGB, 512, 1, true), filled (juce::Image::ARGB, 512, 1, true);
    {
        const juce::Image::BitmapData out (bytes, juce::Image::BitmapData::writeOnly);
        auto* row = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (0));
        for (int a = 0; a < 256; ++a)
            for (int i : { 2 * a, 2 * a + 1 })
                row[i].setARGB ((juce::uint8) a, (juce::uint8) a, (juce::uint8) a, (juce::uint8) a);
    }
    {
        juce::Graphics g (filled);
        g.setColour (opaque);
        g.drawImageAt (bytes, 0, 0, true);
    }
    std::array<juce::PixelARGB, 256> startsRun {}, inRun {};
    {
        const juce::Image::BitmapData in (filled, juce::Image::BitmapData::readOnly);
        const auto* row = reinterpret_cast<const juce::PixelARGB*> (in.getLinePointer (0));
        for (size_t a = 0; a < 256; ++a)
        {
            startsRun[a] = row[2 * a];
            inRun[a] = row[2 * a + 1];
        }
    }
    auto tint = bk::makeImage (juce::Image::ARGB, mask.getWidth(), mask.getHeight(), false);
    const juce::Image::BitmapData in (mask, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (tint, juce::Image::BitmapData::writeOnly);
    const size_t rowBytes = (size_t) tint.getWidth() * sizeof (juce::PixelARGB);
    for (int y = 0; y < tint.getHeight(); ++y)
    {
        const auto* src = reinterpret_cast<const juce::PixelARGB*> (in.getLinePointer (y));
        auto* dst = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (y));
        // A row equal to the one above (a box's straight sides) fills the same.
        if (y > 0 && std::memcmp (src, in.getLinePointer (y - 1), rowBytes) == 0)
        {
            std::memcpy (dst, out.getLinePointer (y - 1), rowBytes);
            continue;
        }
        int previous = -1;
        for (int x = 0; x < tint.getWidth(); ++x)
        {
            const int a = src[x].getAlpha();
            dst[x] = a == previous ? inRun[(size_t) a] : startsRun[(size_t) a];
            previous = a;
        }
    }
    return tint;
}
} // namespace

void roundedShadow (juce::Graphics& g, juce::Rectangle<float> box, float corner, juce::Colour colour, int radius,
                    juce::Point<int> offset)
{
    if (radius < 1 || box.isEmpty() || colour.getAlpha() == 0)
        return;

    // The mask of a box at a whole-pixel position: the blur hides the
    // fraction of a pixel this moves the shadow by.
    const int w = juce::roundToInt (box.getWidth()), h = juce::roundToInt (box.getHeight());
    const juce::String key = juce::String (w) + "x" + juce::String (h) + "r" + juce::String (juce::roundToInt (corner * 8.0f))
                             + "b" + juce::String (radius);
    auto& kept = keptDrawings();
    const auto find = [&kept] (KeptImages& images, const juce::String& k)
    {
        const std::lock_guard<std::mutex> hold (kept.shadowsLock);
        return images.find (k);
    };
    const auto keep = [&kept] (KeptImages& images, const juce::String& k, const juce::Image& image)
    {
        {
            const std::lock_guard<std::mutex> hold (kept.shadowsLock);
            images.add (k, image);
        }
        ++kept.made;
    };
    auto mask = find (kept.masks, key);
    if (! mask.isValid())
    {
        mask = blurredRoundedMaskRows (w, h, corner, radius);
        keep (kept.masks, key, mask);
    }

    // The mask filled once with the shadow's opaque colour: each paint is a
    // plain blend at the colour's opacity, not a fill through the mask. A
    // pixel's fill depends only on its row, so the rows the mask keeps fill
    // the same as the whole mask's.
    const auto opaque = colour.withAlpha ((juce::uint8) 0xff);
    const auto tintKey = key + "c" + juce::String::toHexString ((int) opaque.getARGB());
    auto tint = find (kept.tinted, tintKey);
    if (! tint.isValid())
    {
        tint = tintedMask (mask, opaque);
        keep (kept.tinted, tintKey, tint);
    }

    const int pad = radius + 1;
    const int x = juce::roundToInt (box.getX()) + offset.x - pad, y = juce::roundToInt (box.getY()) + offset.y - pad;
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (colour.getFloatAlpha());
    const int H = h + 2 * pad;
    if (tint.getHeight() == H)
    {
        bk::blit (g, tint, x, y);
        return;
    }

    // A tall box: its top and bottom rows as kept, and its middle row
    // repeated between them, a band of rows a blit. Each pixel is blended
    // once, with the same colour and opacity as from the whole image.
    const int edge = shadowEdge (corner, radius), W = tint.getWidth();
    const int middleRows = H - 2 * edge;
    const auto bandKey = tintKey + "m";
    auto band = find (kept.tinted, bandKey);
    if (! band.isValid())
    {
        band = bk::makeImage (juce::Image::ARGB, W, juce::jmin (middleRows, middleBandRows), false);
        const juce::Image::BitmapData in (tint, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData out (band, juce::Image::BitmapData::writeOnly);
        for (int row = 0; row < band.getHeight(); ++row)
            std::memcpy (out.getLinePointer (row), in.getLinePointer (edge), (size_t) W * sizeof (juce::PixelARGB));
        keep (kept.tinted, bandKey, band);
    }
    bk::blit (g, tint.getClippedImage ({ 0, 0, W, edge }), x, y);
    for (int row = edge; row < H - edge; row += band.getHeight())
    {
        const int rows = juce::jmin (band.getHeight(), H - edge - row);
        bk::blit (g, rows == band.getHeight() ? band : band.getClippedImage ({ 0, 0, W, rows }), x, y + row);
    }
    bk::blit (g, tint.getClippedImage ({ 0, edge + 1, W, edge }), x, y + H - edge);
}
} // namespace bk
