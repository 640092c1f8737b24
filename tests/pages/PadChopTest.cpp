/*
 * Checks the pad chopping helpers and PeakOverview on generated data. findSliceStarts gives a
 * sound's slice start frames, or reports it too quiet. boundsFromStarts and boundsFromMarkers turn
 * starts or user markers into ascending fractions of the sound. toggleMarker adds or removes a
 * marker in a sorted list. PeakOverview reduces a sound to a min and max per drawing column.
 */
#include "pages/PadChop.h"
#include "pages/PeakOverview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace bk::padchop;

// Decaying tone bursts starting at the given frames, in a sound of n frames.
std::vector<float> hits (int n, std::vector<int> starts, float level = 0.8f)
{
    // Each burst decays by a factor e every 120 frames, and overlapping bursts add.
    std::vector<float> s ((size_t) n, 0.0f);
    for (const int start : starts)
        for (int i = start; i < n; ++i)
            s[(size_t) i] += level * std::exp (-(float) (i - start) / 120.0f) * std::sin (0.3f * (float) (i - start) + 0.5f);
    return s;
}

struct OnsetCase
{
    const char* what;
    std::vector<float> sound;
    bool tooQuiet;
    std::vector<int> starts;
};

TEST (PadChop, SliceStartsOfGeneratedSounds)
{
    // Under 256 frames, or silence, counts as too quiet with no starts, while a steady 0.0002 does
    // not. In these cases starts fall on 256-frame blocks (11008 = 43 × 256). A first hit at 1280
    // gets frame 0 added in front, one at 768 does not.
    const OnsetCase cases[] = {
        { "255 frames", std::vector<float> (255, 0.5f), true, {} },
        { "silence", std::vector<float> (44100, 0.0f), true, {} },
        { "just above the quiet limit is not quiet", std::vector<float> (512, 0.0002f), false, { 0 } },
        { "one hit at frame 0", hits (44100, { 0 }), false, { 0 } },
        { "three hits on block starts", hits (33000, { 0, 11008, 22016 }), false, { 0, 11008, 22016 } },
        { "hits nine blocks apart", hits (20000, { 20 * 256, 25 * 256 }), false, { 0, 20 * 256 } },
        { "hits ten blocks apart", hits (20000, { 20 * 256, 30 * 256 }), false, { 0, 20 * 256, 30 * 256 } },
        { "a first onset within 1025 frames stays first", hits (20000, { 768, 40 * 256 }), false, { 768, 40 * 256 } },
        { "a first onset at 1280 gets frame 0 in front", hits (20000, { 1280, 40 * 256 }), false, { 0, 1280, 40 * 256 } },
    };

    for (const auto& c : cases)
    {
        const auto r = findSliceStarts (c.sound.data(), (int) c.sound.size());
        EXPECT_EQ (r.tooQuiet, c.tooQuiet) << c.what;
        EXPECT_EQ (r.frames, c.starts) << c.what;
    }
}

TEST (PadChop, BlockLevelsAreTheRmsOfWholeBlocks)
{
    std::vector<float> s (256 * 2 + 100, 0.5f);
    s[300] = 1.0f;
    const auto levels = blockLevels (s.data(), (int) s.size());
    // 612 frames hold two whole 256-frame blocks.
    ASSERT_EQ (levels.size(), 2u) << "the tail shorter than a block is dropped";
    EXPECT_FLOAT_EQ (levels[0], 0.5f);
    // Block 1 spans frames 256..511, so frame 300's 1.0 replaces one 0.25 square in the mean.
    EXPECT_NEAR (levels[1], std::sqrt ((255.0f * 0.25f + 1.0f) / 256.0f), 1e-6f);
}

TEST (PadChop, BoundsFromStartsEndAtOne)
{
    // Each start is divided by the length and 1 is appended; a first start above 0 stays, as 768 /
    // 2048 = 0.375.
    EXPECT_EQ (boundsFromStarts ({ 0, 11008, 22016 }, 33000),
               (std::vector<float> { 0.0f, 11008.0f / 33000.0f, 22016.0f / 33000.0f, 1.0f }));
    EXPECT_EQ (boundsFromStarts ({ 768, 1024 }, 2048), (std::vector<float> { 0.375f, 0.5f, 1.0f }));
}

TEST (PadChop, MarkerBoundsKeepTheTrimmedPart)
{
    struct Case
    {
        const char* what;
        float ts, te;
        std::vector<float> markers, bounds;
    };
    // Bounds run from ts to te with the inside markers between. A marker 0.004 or less after the
    // start, or at 0.997 before the end, is dropped.
    const Case cases[] = {
        { "three markers, whole sound", 0.0f, 1.0f, { 0.25f, 0.5f, 0.75f }, { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f } },
        { "markers outside the trims", 0.2f, 0.8f, { 0.1f, 0.9f }, { 0.2f, 0.8f } },
        { "exactly the guard after the start", 0.0f, 1.0f, { 0.004f }, { 0.0f, 1.0f } },
        { "just past the guard", 0.0f, 1.0f, { 0.0041f }, { 0.0f, 0.0041f, 1.0f } },
        { "within the guard before the end", 0.0f, 1.0f, { 0.997f }, { 0.0f, 1.0f } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (boundsFromMarkers (c.ts, c.te, c.markers), c.bounds) << c.what;
}

TEST (PadChop, ShiftClickAddsOrRemovesTheFirstNearMarker)
{
    std::vector<float> m;
    EXPECT_TRUE (toggleMarker (m, 0.5f));
    EXPECT_FALSE (toggleMarker (m, 0.5f)) << "the same spot again removes it";
    EXPECT_TRUE (m.empty());

    m = { 0.300f, 0.320f };
    // 0.310 is near both markers; the lower one, 0.300, goes and false is returned.
    EXPECT_FALSE (toggleMarker (m, 0.310f));
    EXPECT_EQ (m, (std::vector<float> { 0.320f })) << "the first near marker in ascending order goes";

    EXPECT_TRUE (toggleMarker (m, 0.1f));
    EXPECT_TRUE (toggleMarker (m, 0.9f));
    EXPECT_EQ (m, (std::vector<float> { 0.1f, 0.320f, 0.9f })) << "kept ascending";
}

TEST (PeakOverview, ColumnsMatchAScanOfTheWholeSound)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> s (10007);
    for (auto& v : s)
        v = d (rng);

    // 20000 columns is more columns than samples, so columns overlap.
    for (const int columns : { 1, 7, 412, 20000 })
    {
        const auto o = bk::PeakOverview::build (s.data(), (juce::int64) s.size(), columns);
        ASSERT_EQ ((int) o.peaks.size(), columns);
        const juce::int64 n = (juce::int64) s.size();
        for (juce::int64 k = 0; k < columns; ++k)
        {
            // Column k spans k·n/columns up to one frame past the next column's start, clamped to
            // n. lo and hi start at 0, so each column includes the centre line.
            const auto from = k * n / columns;
            const auto to = std::min ((k + 1) * n / columns + 1, n);
            float lo = 0.0f, hi = 0.0f;
            for (auto i = from; i < to; ++i)
            {
                lo = std::min (lo, s[(size_t) i]);
                hi = std::max (hi, s[(size_t) i]);
            }
            ASSERT_EQ (o.peaks[(size_t) k].lo, lo) << columns << " columns, column " << k;
            ASSERT_EQ (o.peaks[(size_t) k].hi, hi) << columns << " columns, column " << k;
        }
    }
}

TEST (PeakOverview, EveryColumnTouchesTheCentreAndReachesIntoTheNext)
{
    const std::vector<float> rising { 0.1f, 0.2f, 0.3f, 0.4f };
    // Two columns of 4 samples: column 0 covers frames 0..2, so hi is 0.3 and lo stays at its
    // starting 0.
    const auto o = bk::PeakOverview::build (rising.data(), 4, 2);
    ASSERT_EQ (o.peaks.size(), 2u);
    EXPECT_EQ (o.peaks[0].lo, 0.0f);
    EXPECT_FLOAT_EQ (o.peaks[0].hi, 0.3f) << "one sample into the next column";
    EXPECT_FLOAT_EQ (o.peaks[1].hi, 0.4f);

    const std::vector<float> silent (100, 0.0f);
    for (const auto& c : bk::PeakOverview::build (silent.data(), 100, 10).peaks)
        EXPECT_TRUE (c.lo == 0.0f && c.hi == 0.0f);
}
} // namespace
