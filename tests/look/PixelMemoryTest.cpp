#include "look/FontChoice.h"
#include "look/PixelMemory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressesChecked = true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
constexpr bool addressesChecked = true;
 #else
constexpr bool addressesChecked = false;
 #endif
#else
constexpr bool addressesChecked = false;
#endif

// Bytes of blocks in use (images kept elsewhere in the process included).
size_t inUse()
{
    const auto f = bk::pixelMemoryFigures();
    return f.mappedBytes - f.spareBytes;
}

class PixelMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override { bk::releaseSparePixelMemory(); }
    void TearDown() override { bk::releaseSparePixelMemory(); }

    juce::ScopedJuceInitialiser_GUI gui;
};

// A drawing with edges, text and a gradient: every pixel format path of the
// renderer.
void drawSomething (juce::Image& image)
{
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colours::orange.withAlpha (0.7f), 0.0f, 0.0f, juce::Colours::blue, 300.0f, 200.0f, false));
    g.fillEllipse (10.5f, 7.25f, 420.0f, 310.0f);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.setFont (bk::bkFont (40.0f, true));
    g.drawText ("BRAKKON", juce::Rectangle<int> (40, 40, 300, 60), juce::Justification::centred);
    g.drawLine (0.0f, 0.0f, (float) image.getWidth(), (float) image.getHeight(), 3.0f);
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

TEST_F (PixelMemoryTest, LargeImagesDrawAndCopyExactlyAsTheRenderersOwn)
{
    for (const auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        SCOPED_TRACE ((int) format);
        // Large enough for a block of its own, with a row length that is no
        // multiple of four bytes.
        auto ours = bk::makeImage (format, 901, 677, true);
        juce::Image theirs (format, 901, 677, true);
        EXPECT_TRUE (samePixels (ours, theirs));
        drawSomething (ours);
        drawSomething (theirs);
        EXPECT_TRUE (samePixels (ours, theirs));

        // A copy has storage of its own.
        auto copy = ours.createCopy();
        EXPECT_TRUE (samePixels (copy, theirs));
        copy.clear (copy.getBounds(), juce::Colours::red);
        EXPECT_TRUE (samePixels (ours, theirs));

        // A part of it, and the whole drawn onto a plain image.
        const juce::Rectangle<int> part (33, 17, 400, 300);
        EXPECT_TRUE (samePixels (ours.getClippedImage (part).createCopy(), theirs.getClippedImage (part).createCopy()));
        juce::Image onto (juce::Image::ARGB, 901, 677, true), ontoTheirs (juce::Image::ARGB, 901, 677, true);
        juce::Graphics (onto).drawImageAt (ours, 0, 0);
        juce::Graphics (ontoTheirs).drawImageAt (theirs, 0, 0);
        EXPECT_TRUE (samePixels (onto, ontoTheirs));
    }
}

TEST_F (PixelMemoryTest, AReusedBlockIsClearedWhenAClearImageIsAskedFor)
{
    {
        auto dirty = bk::makeImage (juce::Image::ARGB, 800, 600, false);
        dirty.clear (dirty.getBounds(), juce::Colours::red);
    }
    // The same size again (the released block, where blocks are reused).
    const auto fresh = bk::makeImage (juce::Image::ARGB, 800, 600, true);
    const juce::Image::BitmapData d (fresh, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < fresh.getHeight(); ++y)
    {
        const auto* row = d.getLinePointer (y);
        for (int x = 0; x < d.lineStride; ++x)
            ASSERT_EQ (row[x], 0) << x << ", " << y;
    }
}

TEST_F (PixelMemoryTest, ReleasedBlocksServeTheNextBuffersOfTheirSizeUpToABound)
{
    const auto before = bk::pixelMemoryFigures();
    const auto used = inUse();
    {
        auto first = bk::makeImage (juce::Image::RGB, 1736, 1092, false);
        EXPECT_EQ (bk::pixelMemoryFigures().mappings, before.mappings + 1);
    }
    EXPECT_GT (bk::pixelMemoryFigures().spareBytes, (size_t) 1736 * 1092 * 3 - 1);
    {
        // A window made again at the same size takes the kept block.
        auto again = bk::makeImage (juce::Image::RGB, 1736, 1092, false);
        EXPECT_EQ (bk::pixelMemoryFigures().mappings, before.mappings + 1);
        EXPECT_EQ (bk::pixelMemoryFigures().spareBytes, (size_t) 0);
    }
    {
        // A small buffer does not take a kept block several times its size.
        bk::PixelBlock small ((size_t) 1 << 20, false);
        EXPECT_EQ (bk::pixelMemoryFigures().mappings, before.mappings + 2);
    }

    // Many released buffers: the kept ones stay within the bound, and what
    // is mapped is what is in use plus what is kept.
    {
        std::vector<bk::PixelBlock> blocks;
        for (int i = 0; i < 12; ++i)
            blocks.emplace_back ((size_t) 6 << 20, false);
    }
    EXPECT_LE (bk::pixelMemoryFigures().spareBytes, (size_t) 32 << 20);
    EXPECT_EQ (inUse(), used);
    bk::releaseSparePixelMemory();
    EXPECT_EQ (bk::pixelMemoryFigures().mappedBytes, used);
}

TEST_F (PixelMemoryTest, WarmedSizesAreServedWithoutNewMappings)
{
    // A window at one size, then at another before its first paint: the
    // blocks readied for the first size that nothing took are let go.
    const auto used = inUse();
    bk::warmPixelMemory ({ (size_t) 1240 * 780 * 4, (size_t) 1240 * 780 * 3 });
    bk::warmPixelMemory ({ (size_t) 1736 * 1092 * 4, (size_t) 1736 * 1092 * 3, (size_t) 900 * 700 });
    const auto warmed = bk::pixelMemoryFigures();
    EXPECT_EQ (inUse(), used);
    EXPECT_LT (warmed.spareBytes, (size_t) (1736 * 1092 * 7 + 900 * 700) + ((size_t) 6 << 20));
    {
        auto kept = bk::makeImage (juce::Image::ARGB, 1736, 1092, true);
        auto background = bk::makeImage (juce::Image::RGB, 1736, 1092, false);
        bk::PixelBlock coverage ((size_t) 900 * 700, false);
        EXPECT_EQ (bk::pixelMemoryFigures().mappings, warmed.mappings);
        EXPECT_EQ (bk::pixelMemoryFigures().spareBytes, (size_t) 0);
        // A warmed block asked for clear is clear.
        const juce::Image::BitmapData d (kept, juce::Image::BitmapData::readOnly);
        EXPECT_EQ (d.getLinePointer (1091)[4 * 1735 + 3], 0);
    }
    // Sizes the kept blocks serve map nothing more.
    bk::warmPixelMemory ({ (size_t) 1736 * 1092 * 4 });
    EXPECT_EQ (bk::pixelMemoryFigures().mappings, warmed.mappings);
}
TEST_F (PixelMemoryTest, ABytePastABufferOrInAReleasedOneIsReportedUnderTheAddressSanitizer)
{
    if (! addressesChecked)
        GTEST_SKIP() << "built without the address sanitizer";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // A buffer whose block is larger than it: the byte after it lies inside
    // the mapping.
    EXPECT_DEATH (
        {
            bk::PixelBlock block ((size_t) 3 << 20, false);
            volatile std::uint8_t* past = block.data() + block.size();
            *past = 1;
        },
        "");
    EXPECT_DEATH (
        {
            volatile std::uint8_t* released = nullptr;
            {
                bk::PixelBlock block ((size_t) 3 << 20, true);
                released = block.data();
            }
            *released = 1;
        },
        "");
}
} // namespace
