#include "look/Blit.h"
#include "look/PixelMemory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Premultiplied pixels of every kind: clear, opaque, and partly clear with
// any colour, so that every blend case and the channel overflow are met.
void fillNoise (juce::Image& image, int seed)
{
    juce::Random rng (seed);
    const juce::Image::BitmapData d (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const int kind = rng.nextInt (6);
            const auto alpha = kind == 0 ? 0 : kind == 1 ? 255 : rng.nextInt (256);
            d.setPixelColour (x, y, juce::Colour ((juce::uint32) rng.nextInt()).withAlpha ((juce::uint8) alpha));
        }
}

juce::Image noise (juce::Image::PixelFormat format, int w, int h, int seed, bool ours = false)
{
    auto image = ours ? bk::makeImage (format, w, h, true) : juce::Image (format, w, h, true);
    fillNoise (image, seed);
    return image;
}

// Where two images differ, as "x,y: a vs b" for the first few.
std::string differences (const juce::Image& a, const juce::Image& b)
{
    std::string out;
    int count = 0;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y) && count++ < 5)
                out += std::to_string (x) + "," + std::to_string (y) + ": " + da.getPixelColour (x, y).toString().toStdString()
                       + " vs " + db.getPixelColour (x, y).toString().toStdString() + "\n";
    return count == 0 ? std::string() : std::to_string (count) + " pixels differ\n" + out;
}

struct Case
{
    const char* name;
    std::function<void (juce::Graphics&)> setUp;
    int x, y;
};

class BlitTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// The direct rows and the renderer give the same pixels in every state the
// window draws in, and the states the direct road leaves to the renderer
// (a scaled context, an opacity, a clip along a path, a destination without
// alpha) are drawn by it.
TEST_F (BlitTest, DrawsWhatTheRendererDrawsInEveryState)
{
    const Case cases[] = {
        { "whole", [] (juce::Graphics&) {}, 3, 5 },
        { "origin moved", [] (juce::Graphics& g) { g.setOrigin (17, -4); }, 3, 5 },
        { "partly outside", [] (juce::Graphics&) {}, -21, 60 },
        { "clip of several rectangles",
          [] (juce::Graphics& g)
          {
              g.reduceClipRegion (10, 8, 90, 70);
              g.excludeClipRegion ({ 30, 20, 13, 29 });
              g.excludeClipRegion ({ 61, 1, 7, 200 });
          },
          2, 1 },
        { "clip and origin",
          [] (juce::Graphics& g)
          {
              g.reduceClipRegion (5, 5, 40, 40);
              g.setOrigin (9, 11);
              g.excludeClipRegion ({ 3, 3, 5, 5 });
          },
          -2, 0 },
        { "clip outside the image", [] (juce::Graphics& g) { g.reduceClipRegion (100, 80, 10, 10); }, 0, 0 },
        { "empty clip", [] (juce::Graphics& g) { g.reduceClipRegion (0, 0, 0, 0); }, 0, 0 },
        { "opacity", [] (juce::Graphics& g) { g.setOpacity (0.6f); }, 4, 4 },
        { "scaled", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (1.5f)); }, 4, 4 },
        { "clip along a path",
          [] (juce::Graphics& g)
          {
              juce::Path p;
              p.addEllipse (10.3f, 7.0f, 70.0f, 50.5f);
              g.reduceClipRegion (p);
          },
          1, 2 },
        { "transparency layer",
          [] (juce::Graphics& g)
          {
              g.beginTransparencyLayer (0.7f);
              g.setOrigin (2, 3);
          },
          0, 0 },
    };

    struct Pair
    {
        const char* name;
        juce::Image::PixelFormat dest, source;
        int width, height; // of the source; odd widths meet the rows' tails
        bool ours;
    };
    const Pair pairs[] = {
        { "ARGB over ARGB", juce::Image::ARGB, juce::Image::ARGB, 77, 61, false },
        { "RGB onto ARGB", juce::Image::ARGB, juce::Image::RGB, 73, 64, false },
        { "ARGB onto RGB", juce::Image::RGB, juce::Image::ARGB, 70, 50, false },
        { "single channel onto ARGB", juce::Image::ARGB, juce::Image::SingleChannel, 30, 30, false },
        { "the window's own pixel memory", juce::Image::ARGB, juce::Image::ARGB, 301, 250, true },
    };

    for (const auto& pair : pairs)
        for (const auto& c : cases)
        {
            const auto source = noise (pair.source, pair.width, pair.height, 11, pair.ours);
            const auto start = noise (pair.dest, 120, 90, 5);
            auto expected = start.createCopy();
            auto actual = pair.ours ? bk::makeImage (pair.dest, 120, 90, true) : start.createCopy();
            if (pair.ours)
                juce::Graphics (actual).drawImageAt (start, 0, 0); // a copy: its alpha over clear
            {
                juce::Graphics g (expected);
                c.setUp (g);
                g.drawImageAt (source, c.x, c.y);
                if (juce::String (c.name) == "transparency layer")
                    g.endTransparencyLayer();
            }
            {
                juce::Graphics g (actual);
                c.setUp (g);
                bk::blit (g, source, c.x, c.y);
                if (juce::String (c.name) == "transparency layer")
                    g.endTransparencyLayer();
            }
            EXPECT_EQ (differences (actual, expected), "") << pair.name << ", " << c.name;
        }

    // A part of a larger image (the kept pictures are drawn in parts).
    const auto big = noise (juce::Image::ARGB, 200, 150, 3);
    const auto part = big.getClippedImage ({ 13, 17, 81, 55 });
    const auto start = noise (juce::Image::ARGB, 120, 90, 9);
    auto expected = start.createCopy(), actual = start.createCopy();
    juce::Graphics (expected).drawImageAt (part, 7, 9);
    {
        juce::Graphics g (actual);
        bk::blit (g, part, 7, 9);
    }
    EXPECT_EQ (differences (actual, expected), "") << "a part of an image";
}

// A picture drawn through a transform with the clip narrowed to it gives
// the renderer's pixels for the same draw over the whole clip: scaled down
// and up, placed at fractions of a pixel, rotated, faded, under clips of
// several rectangles and along a path, in a scaled context, partly outside.
TEST_F (BlitTest, APlacedPictureIsDrawnAsTheRendererDrawsItOverTheWholeClip)
{
    struct Placed
    {
        const char* name;
        juce::AffineTransform transform;
    };
    const Placed placements[] = {
        { "scaled down at a fraction of a pixel", juce::AffineTransform::scale (0.23f).translated (31.37f, 12.81f) },
        { "scaled down far from the origin", juce::AffineTransform::scale (0.31f).translated (250.6f, 190.2f) },
        { "scaled up", juce::AffineTransform::scale (1.7f, 1.3f).translated (-9.5f, 4.25f) },
        { "moved only, by a fraction", juce::AffineTransform::translation (5.5f, 7.25f) },
        { "rotated", juce::AffineTransform::rotation (0.4f).scaled (0.5f).translated (60.0f, 10.0f) },
        { "wholly outside", juce::AffineTransform::scale (0.2f).translated (900.0f, 900.0f) },
    };
    const Case states[] = {
        { "whole", [] (juce::Graphics&) {}, 0, 0 },
        { "origin moved", [] (juce::Graphics& g) { g.setOrigin (-17, 9); }, 0, 0 },
        { "faded", [] (juce::Graphics& g) { g.setOpacity (0.13f); }, 0, 0 },
        { "clip of several rectangles",
          [] (juce::Graphics& g)
          {
              g.reduceClipRegion (10, 8, 190, 170);
              g.excludeClipRegion ({ 30, 20, 13, 29 });
              g.excludeClipRegion ({ 61, 1, 7, 200 });
          },
          0, 0 },
        { "clip along a path",
          [] (juce::Graphics& g)
          {
              juce::Path p;
              p.addEllipse (10.3f, 7.0f, 170.0f, 150.5f);
              g.reduceClipRegion (p);
          },
          0, 0 },
        { "scaled context", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (1.5f)); }, 0, 0 },
    };
    // A mark with clear parts and a soft rim, as the window's marks are.
    const auto picture = noise (juce::Image::ARGB, 257, 241, 21);
    for (const auto& placed : placements)
        for (const auto& state : states)
        {
            const auto start = noise (juce::Image::ARGB, 320, 260, 4);
            auto expected = start.createCopy(), actual = start.createCopy();
            {
                juce::Graphics g (expected);
                state.setUp (g);
                g.drawImageTransformed (picture, placed.transform, false);
            }
            {
                juce::Graphics g (actual);
                state.setUp (g);
                bk::drawImagePlaced (g, picture, placed.transform);
            }
            EXPECT_EQ (differences (actual, expected), "") << placed.name << ", " << state.name;
        }

    // Fitted into a box, as g.drawImage places it.
    const auto start = noise (juce::Image::ARGB, 200, 160, 8);
    auto expected = start.createCopy(), actual = start.createCopy();
    const juce::Rectangle<float> box (40.3f, 22.6f, 111.0f, 73.0f);
    juce::Graphics (expected).drawImage (picture, box, juce::RectanglePlacement::centred);
    {
        juce::Graphics g (actual);
        bk::drawImagePlaced (g, picture, box, juce::RectanglePlacement::centred);
    }
    EXPECT_EQ (differences (actual, expected), "") << "fitted into a box";
}

// The rows against PixelARGB's own arithmetic for every source alpha over
// every destination channel value.
TEST (BlitRows, BlendEveryAlphaOverEveryChannelValueAsThePixelDoes)
{
    std::vector<juce::PixelARGB> source, dest, expected;
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v)
        {
            juce::PixelARGB s;
            const auto c = (juce::uint8) ((a * 37 + v) % (a + 1)); // premultiplied: at most the alpha
            s.setARGB ((juce::uint8) a, c, (juce::uint8) (a - c), (juce::uint8) (a / 2));
            juce::PixelARGB d;
            d.setARGB ((juce::uint8) v, (juce::uint8) v, (juce::uint8) (255 - v), (juce::uint8) (v * 3));
            source.push_back (s);
            dest.push_back (d);
            expected.push_back (d);
            expected.back().blend (s);
        }
    // Rows starting at every offset, so the wide steps and the tails both run.
    for (int offset = 0; offset < 4; ++offset)
    {
        auto actual = dest;
        bk::blendRow (actual.data() + offset, source.data() + offset, (int) source.size() - offset);
        for (size_t i = (size_t) offset; i < actual.size(); ++i)
            ASSERT_EQ (actual[i].getNativeARGB(), expected[i].getNativeARGB()) << "pixel " << i << ", offset " << offset;
    }
}
} // namespace
