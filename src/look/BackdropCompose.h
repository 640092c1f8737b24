#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace bk::backdrop
{
// A colour laid over the window's backdrop through a coverage mask, as the
// renderer blits a white mask filled with it at the colour's opacity: for a
// mask byte m the covered alpha is (m * opacity) >> 8 and each premultiplied
// channel is ((((c * m + 0x7f) >> 8)) * opacity) >> 8.
struct Tint
{
    // The colour's alpha + 1.
    std::uint16_t opacity = 1;
    // Red, green and blue at the byte positions of a juce::PixelRGB.
    std::uint16_t channel[3] {};
};
Tint tintOf (juce::Colour c) noexcept;

// The opaque base colour of a row at the byte positions of a juce::PixelRGB.
struct Base
{
    std::uint16_t channel[3] {};
};
Base baseOf (juce::Colour c) noexcept;

// One row of width pixels. glowMask and flareMask are rows of coverage
// bytes (see fillRadialCoverage), page a row of premultiplied
// juce::PixelARGB, out and under rows of juce::PixelRGB.
//  - backdropRow: out = base, the glow over it, the flare over that (a
//    null flareMask stands for no flare: a transparent flare's tint leaves
//    every pixel as it is, so it needs no coverage);
//  - overRow: out = page over under (or over out), as the renderer blends an
//    ARGB pixel over an opaque one (src + ((dst * (256 - srcAlpha)) >> 8)).
void backdropRow (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask, int width, const Base& base,
                  const Tint& glow, const Tint& flare) noexcept;
void overRow (std::uint8_t* out, const std::uint8_t* page, int width) noexcept;
// The same rows written straight into a window's opaque juce::PixelARGB
// pixels (alpha 255): backdropArgbRow as backdropRow, composeArgbRow as
// backdropRow followed by overRow, in one pass.
void backdropArgbRow (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask, int width, const Base& base,
                      const Tint& glow, const Tint& flare) noexcept;
void composeArgbRow (std::uint8_t* out, const std::uint8_t* glowMask, const std::uint8_t* flareMask, const std::uint8_t* page, int width,
                     const Base& base, const Tint& glow, const Tint& flare) noexcept;
void overRow (std::uint8_t* out, const std::uint8_t* under, const std::uint8_t* page, int width) noexcept;
} // namespace bk::backdrop
