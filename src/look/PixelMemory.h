#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bk
{
// Storage for the window's large pixel buffers, mapped in large pages and
// reused (why: look/DRAWING.md). Any thread but the audio thread may take and
// release blocks.
class PixelBlock
{
public:
    PixelBlock() = default;
    // At least `bytes` bytes, zeroed if asked.
    PixelBlock (std::size_t bytes, bool zeroed);
    ~PixelBlock();

    PixelBlock (PixelBlock&& other) noexcept;
    PixelBlock& operator= (PixelBlock&& other) noexcept;
    PixelBlock (const PixelBlock&) = delete;
    PixelBlock& operator= (const PixelBlock&) = delete;

    std::uint8_t* data() const noexcept { return bytes; }
    std::size_t size() const noexcept { return used; }
    // Holds `count` bytes (what it held is lost when it grows).
    void resize (std::size_t count);

private:
    void release() noexcept;

    std::uint8_t* bytes = nullptr;
    std::size_t used = 0, capacity = 0;
};

// An image of the renderer's software kind whose pixels live in a
// PixelBlock when it is large enough to gain from one; a small image is an
// ordinary image.
juce::Image makeImage (juce::Image::PixelFormat format, int width, int height, bool clear);

// What the blocks hold now: mapped (in use and kept), kept for reuse, and
// how many mappings were made since the process began.
struct PixelMemoryFigures
{
    std::size_t mappedBytes = 0, spareBytes = 0;
    int mappings = 0;
};
PixelMemoryFigures pixelMemoryFigures();

// Readies blocks for buffers of these sizes, about to be made (a window's
// first paint): what the kept blocks cannot serve is mapped now and kept,
// and a background thread has the system make its pages, so that the paint
// writes to memory that is there. Without effect where the system cannot.
void warmPixelMemory (const std::vector<std::size_t>& sizes);

// Gives the blocks kept for reuse back to the system.
void releaseSparePixelMemory();
} // namespace bk
