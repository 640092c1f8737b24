// The list that holds the library's records and their search entries: it
// grows in pieces, and behaves as a vector does for what the library and its
// tests do with it. Small pieces here, so a few dozen elements cross several.
#include "library/ChunkedVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bk::test
{
namespace
{
using Texts = ChunkedVector<juce::String, 8 * sizeof (juce::String)>; // 8 a piece
static_assert (Texts::piece == 8);

std::vector<juce::String> numbers (int from, int to)
{
    std::vector<juce::String> out;
    for (int i = from; i < to; ++i)
        out.push_back (juce::String (i));
    return out;
}

TEST (ChunkedVector, HoldsWhatAVectorHoldsThroughAppendsErasesCopiesAndMoves)
{
    Texts list;
    std::vector<juce::String> same;
    for (int i = 0; i < 61; ++i)
    {
        // An element of the list itself appended while the room grows.
        list.push_back (i % 10 == 9 ? juce::String (list[(size_t) i / 2]) : juce::String (i));
        same.push_back (i % 10 == 9 ? same[(size_t) i / 2] : juce::String (i));
    }
    EXPECT_EQ ((std::vector<juce::String>) list, same);
    EXPECT_EQ (list.size(), 61u);
    EXPECT_EQ (list.back(), same.back());

    // As a test takes its records back out: remove_if, then erase to the end.
    const auto odd = [] (const juce::String& s) { return s.getIntValue() % 2 == 1; };
    list.erase (std::remove_if (list.begin(), list.end(), odd), list.end());
    same.erase (std::remove_if (same.begin(), same.end(), odd), same.end());
    EXPECT_EQ ((std::vector<juce::String>) list, same);
    list.erase (list.begin() + 3);
    same.erase (same.begin() + 3);
    EXPECT_EQ ((std::vector<juce::String>) list, same);

    const auto copy = list;
    EXPECT_EQ (copy, list);
    auto moved = std::move (list);
    EXPECT_EQ (moved, copy);
    EXPECT_TRUE (list.empty());
    list = copy;
    list.push_back ("one more");
    EXPECT_NE (list, copy);
    list = same; // from a vector
    EXPECT_EQ ((std::vector<juce::String>) list, same);
    list.clear();
    EXPECT_TRUE (list.empty());
    list.push_back ("again");
    EXPECT_EQ (list.front(), "again");
}

TEST (ChunkedVector, PastTheFirstPieceAnElementKeepsItsPlace)
{
    Texts list;
    for (const auto& s : numbers (0, 9))
        list.push_back (s);
    const auto* ninth = &list[8];
    for (const auto& s : numbers (9, 200))
        list.push_back (s);
    EXPECT_EQ (&list[8], ninth);
    EXPECT_EQ (*ninth, "8");

    // A first fill takes exactly its room; a list that outgrows a piece takes
    // whole pieces.
    Texts filled;
    filled.reserve (5);
    EXPECT_EQ (filled.capacity(), 5u);
    filled.reserve (20);
    EXPECT_EQ (filled.capacity(), 24u);
}

TEST (ChunkedVector, ARunStaysInOnePieceWhereverItStarts)
{
    ChunkedVector<char, 16> bytes;
    static_assert (decltype (bytes)::piece == 16);
    std::vector<std::pair<size_t, std::string>> runs;
    for (const auto* text : { "abcde", "fghijkl", "mnopqrstu", "0123456789abcdef", "z", "", "qwertyuiopasdfg" })
    {
        const std::string run (text);
        runs.emplace_back (bytes.appendRun (run.data(), run.size()), run);
    }
    for (const auto& [start, run] : runs)
    {
        SCOPED_TRACE (run);
        if (run.empty())
            continue;
        EXPECT_EQ (start / 16, (start + run.size() - 1) / 16) << "the run crosses a piece";
        EXPECT_EQ (std::string (&bytes[start], run.size()), run);
    }
}
} // namespace
} // namespace bk::test
