/*
 * Composes rows of the window backdrop: a flat base colour, a glow and a flare laid over it
 * through per-pixel coverage masks, and optionally a premultiplied ARGB page blended on top. It
 * writes either three-byte RGB pixels or opaque four-byte ARGB pixels. One templated loop,
 * composeLoop, does every variant, and its template flags choose which stages run and how pixels
 * are read and written. A macro stamps out five row functions from that loop: once plain and, on
 * x86-64 GCC or Clang, once more built for AVX2. rows() picks one of these sets the first time any
 * public row function runs, and the public functions only forward to it.
 */
#include "look/BackdropCompose.h"

namespace bk::backdrop
{
namespace
{
using Argb = juce::PixelARGB;
using Rgb = juce::PixelRGB;
// Rows are walked as raw bytes, 4 per page pixel and 3 per RGB pixel, so the loop's strides of 4
// and 3 rely on these sizes.
static_assert (sizeof (Argb) == 4 && sizeof (Rgb) == 3);
// A page pixel's channel sits at the same byte of its pixel as the
// channel of the pixel it is written to.
static_assert ((int) Argb::indexR == (int) Rgb::indexR && (int) Argb::indexG == (int) Rgb::indexG
               && (int) Argb::indexB == (int) Rgb::indexB);
// Only alpha-first and alpha-last layouts are accepted, so the three colour bytes of an ARGB pixel
// form one run starting at colourAt.
static_assert ((int) Argb::indexA == 3 || (int) Argb::indexA == 0);
constexpr int alphaAt = (int) Argb::indexA;
// The three colour bytes of an ARGB pixel, in memory order.
constexpr int colourAt = alphaAt == 0 ? 1 : 0;

// The whole pixel in plain integer arithmetic on values that fit 16 bits,
// with no branch, so the compiler can run it on many pixels at once.
template <bool withBackdrop, bool withPage, bool inPlace = false, bool withFlare = true, bool argbOut = false>
inline void composeLoop (std::uint8_t* __restrict out, const std::uint8_t* __restrict under, const std::uint8_t* __restrict glowMask,
                         const std::uint8_t* __restrict flareMask, const std::uint8_t* __restrict page, int width,
                         const Base& base, const Tint& glow, const Tint& flare) noexcept
{
    // Opacities run from 1 to 256 (alpha + 1, see tintOf), so a shift by 8 acts as division by 256
    // and full opacity leaves a mask byte unchanged.
    const std::uint16_t go = glow.opacity, fo = flare.opacity;
    const std::uint16_t g0 = glow.channel[0], g1 = glow.channel[1], g2 = glow.channel[2];
    const std::uint16_t f0 = flare.channel[0], f1 = flare.channel[1], f2 = flare.channel[2];
    const std::uint16_t b0 = base.channel[0], b1 = base.channel[1], b2 = base.channel[2];
    for (int x = 0; x < width; ++x)
    {
        std::uint16_t v0, v1, v2;
        if constexpr (withBackdrop)
        {
            const std::uint16_t gm = glowMask[x], fm = withFlare ? flareMask[x] : 0;
            // gi and fi are 256 minus the covered alpha, the share of the layer beneath that
            // survives. With no flare, fm is 0, so fi is 256 and the flare stage passes the glow
            // result through untouched.
            const std::uint16_t gi = (std::uint16_t) (256 - (std::uint16_t) ((gm * go) >> 8));
            const std::uint16_t fi = (std::uint16_t) (256 - (std::uint16_t) ((fm * fo) >> 8));
            // tint gives the premultiplied channel the renderer would write, and over lays it on
            // the value below. Worked: alpha 127 gives go 128; with gm 255, gi = 256 - 127 = 129;
            // glow channel 200 tints to (((200*255+127)>>8 = 199) * 128) >> 8 = 99; over base 20
            // gives 99 + ((20*129)>>8 = 10) = 109.
            const auto tint = [] (std::uint16_t c, std::uint16_t m, std::uint16_t opacity)
            { return (std::uint16_t) (((std::uint16_t) ((std::uint16_t) (c * m + 0x7f) >> 8)) * opacity >> 8); };
            const auto over = [] (std::uint16_t premultiplied, std::uint16_t below, std::uint16_t inverse)
            { return (std::uint16_t) (premultiplied + (std::uint16_t) ((std::uint16_t) (below * inverse) >> 8)); };
            // The glow goes over the base first and the flare over that result, the order in which
            // the layers are painted.
            v0 = over (tint (f0, fm, fo), over (tint (g0, gm, go), b0, gi), fi);
            v1 = over (tint (f1, fm, fo), over (tint (g1, gm, go), b1, gi), fi);
            v2 = over (tint (f2, fm, fo), over (tint (g2, gm, go), b2, gi), fi);
            // As the backdrop's bytes hold it.
            v0 &= 0xff;
            v1 &= 0xff;
            v2 &= 0xff;
        }
        else
        {
            // In place, out is both source and destination, and under is null in that build, so
            // the row must already hold RGB pixels.
            const auto* from = inPlace ? out : under;
            v0 = from[3 * x];
            v1 = from[3 * x + 1];
            v2 = from[3 * x + 2];
        }
        if constexpr (withPage)
        {
            // Page pixels are premultiplied, so only the destination is scaled. Alpha 0 gives pi
            // 256 and keeps dst whole; alpha 255 gives pi 1 and leaves (dst*1)>>8, which is 0.
            const std::uint16_t pi = (std::uint16_t) (256 - page[4 * x + alphaAt]);
            const auto blend = [pi] (std::uint16_t src, std::uint16_t dst)
            {
                const auto v = (std::uint16_t) (src + (std::uint16_t) ((std::uint16_t) (dst * pi) >> 8));
                // A premultiplied source plus the scaled destination can pass 255, so the sum is
                // capped to fit the output byte.
                return v > 255 ? (std::uint16_t) 255 : v;
            };
            v0 = blend (page[4 * x + colourAt], v0);
            v1 = blend (page[4 * x + colourAt + 1], v1);
            v2 = blend (page[4 * x + colourAt + 2], v2);
        }
        // ARGB output writes the colour run at colourAt and sets alpha to 255, since the window's
        // pixels are opaque.
        if constexpr (argbOut)
        {
            out[4 * x + colourAt] = (std::uint8_t) v0;
            out[4 * x + colourAt + 1] = (std::uint8_t) v1;
            out[4 * x + colourAt + 2] = (std::uint8_t) v2;
            out[4 * x + alphaAt] = 0xff;
        }
        else
        {
            // RGB output is three packed bytes per pixel, in the same byte order as the Base and
            // Tint channels.
            out[3 * x] = (std::uint8_t) v0;
            out[3 * x + 1] = (std::uint8_t) v1;
            out[3 * x + 2] = (std::uint8_t) v2;
        }
    }
}
} // namespace

// The row functions come in a build for processors with 256-bit integer
// vectors, where the three-byte pixels are shuffled in vector registers, and
// a plain one for the others, picked on first use. (Not by load-time
// clones: their resolvers run before a sanitizer's runtime is up, and the
// plug-ins would export them.)
#if defined(__GNUC__) && defined(__x86_64__)
#define BK_WIDE_ROWS 1
// The target attribute lets only the functions it marks use AVX2 instructions; rows() calls those
// only after checking the running processor.
#define BK_WIDE __attribute__ ((target ("avx2")))
#else
#define BK_WIDE_ROWS 0
#define BK_WIDE
#endif

// Adding 1 maps alpha 0..255 onto opacity 1..256. An opaque colour then covers a mask byte m fully
// ((m*256)>>8 = m), and a transparent one covers nothing ((255*1)>>8 = 0).
Tint tintOf (juce::Colour c) noexcept
{
    Tint t;
    t.opacity = (std::uint16_t) (c.getAlpha() + 1);
    // Each channel goes to its byte position in an RGB pixel, so channel[k] lines up with byte k
    // of every output pixel.
    t.channel[Rgb::indexR] = c.getRed();
    t.channel[Rgb::indexG] = c.getGreen();
    t.channel[Rgb::indexB] = c.getBlue();
    return t;
}

// Base carries no opacity because each backdrop row starts from it as an opaque colour.
Base baseOf (juce::Colour c) noexcept
{
    Base b;
    b.channel[Rgb::indexR] = c.getRed();
    b.channel[Rgb::indexG] = c.getGreen();
    b.channel[Rgb::indexB] = c.getBlue();
    return b;
}

namespace
{
// Each build of the row functions: the same loops, compiled for the
// instructions named by `attributes`.
#define BK_ROW_FUNCTIONS(suffix, attributes)                                                                                     \
    attributes void backdrop##suffix (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask, int width, \
                                      const Base& base, const Tint& glow, const Tint& flare) noexcept                           \
    {                                                                                                                            \
        if (flareMask == nullptr)                                                                                                \
            composeLoop<true, false, false, false> (out, nullptr, glowMask, nullptr, nullptr, width, base, glow, {});            \
        else                                                                                                                     \
            composeLoop<true, false> (out, nullptr, glowMask, flareMask, nullptr, width, base, glow, flare);                     \
    }                                                                                                                            \
    attributes void backdropArgb##suffix (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask,         \
                                          int width, const Base& base, const Tint& glow, const Tint& flare) noexcept            \
    {                                                                                                                            \
        if (flareMask == nullptr)                                                                                                \
            composeLoop<true, false, false, false, true> (out, nullptr, glowMask, nullptr, nullptr, width, base, glow, {});      \
        else                                                                                                                     \
            composeLoop<true, false, false, true, true> (out, nullptr, glowMask, flareMask, nullptr, width, base, glow, flare);  \
    }                                                                                                                            \
    attributes void composeArgb##suffix (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask,          \
                                         const std::uint8_t* page, int width, const Base& base, const Tint& glow,               \
                                         const Tint& flare) noexcept                                                             \
    {                                                                                                                            \
        if (flareMask == nullptr)                                                                                                \
            composeLoop<true, true, false, false, true> (out, nullptr, glowMask, nullptr, page, width, base, glow, {});          \
        else                                                                                                                     \
            composeLoop<true, true, false, true, true> (out, nullptr, glowMask, flareMask, page, width, base, glow, flare);      \
    }                                                                                                                            \
    attributes void overInPlace##suffix (std::uint8_t* out, const std::uint8_t* page, int width) noexcept                       \
    {                                                                                                                            \
        composeLoop<false, true, true> (out, nullptr, nullptr, nullptr, page, width, {}, {}, {});                                \
    }                                                                                                                            \
    attributes void over##suffix (std::uint8_t* out, const std::uint8_t* under, const std::uint8_t* page, int width) noexcept   \
    {                                                                                                                            \
        composeLoop<false, true> (out, under, nullptr, nullptr, page, width, {}, {}, {});                                        \
    }

// The plain build gets an empty attribute list and is the fallback whenever the wide build is
// absent or unsupported.
BK_ROW_FUNCTIONS (Plain, )
#if BK_WIDE_ROWS
BK_ROW_FUNCTIONS (Wide, BK_WIDE)
#endif
#undef BK_ROW_FUNCTIONS

struct Rows
{
    // One function pointer per row operation, all filled from the same build.
    void (*backdrop) (std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int, const Base&, const Tint&, const Tint&) noexcept;
    void (*backdropArgb) (std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int, const Base&, const Tint&, const Tint&) noexcept;
    void (*composeArgb) (std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int, const Base&, const Tint&,
                         const Tint&) noexcept;
    void (*overInPlace) (std::uint8_t*, const std::uint8_t*, int) noexcept;
    void (*over) (std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int) noexcept;
};

const Rows& rows() noexcept
{
    // A function-local static is initialised once and thread-safely, so the processor is checked
    // on the first call only and every later call returns the same set.
    static const Rows picked = []
    {
#if BK_WIDE_ROWS
        // This GCC and Clang builtin reports the features of the processor running the code, not
        // those of the build machine.
        if (__builtin_cpu_supports ("avx2"))
            return Rows { backdropWide, backdropArgbWide, composeArgbWide, overInPlaceWide, overWide };
#endif
        return Rows { backdropPlain, backdropArgbPlain, composeArgbPlain, overInPlacePlain, overPlain };
    }();
    return picked;
}
} // namespace

// Each public row function forwards to the set picked by rows().
void backdropRow (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask, int width, const Base& base,
                  const Tint& glow, const Tint& flare) noexcept
{
    rows().backdrop (out, glowMask, flareMask, width, base, glow, flare);
}

void backdropArgbRow (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask, int width, const Base& base,
                      const Tint& glow, const Tint& flare) noexcept
{
    rows().backdropArgb (out, glowMask, flareMask, width, base, glow, flare);
}

void composeArgbRow (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask, const std::uint8_t* page, int width,
                     const Base& base, const Tint& glow, const Tint& flare) noexcept
{
    rows().composeArgb (out, glowMask, flareMask, page, width, base, glow, flare);
}

// This overload always blends in place: out is read as the RGB row beneath and then overwritten.
void overRow (std::uint8_t* out, const std::uint8_t* page, int width) noexcept
{
    rows().overInPlace (out, page, width);
}

void overRow (std::uint8_t* out, const std::uint8_t* under, const std::uint8_t* page, int width) noexcept
{
    // The loop's pointers are marked __restrict, a promise that out and under do not overlap. A
    // caller passing the same row for both is therefore routed to the in-place build, which reads
    // only out.
    if (under == out)
        rows().overInPlace (out, page, width);
    else
        rows().over (out, under, page, width);
}

} // namespace bk::backdrop
