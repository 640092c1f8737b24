#include "base/TempoFromName.h"

#include <gtest/gtest.h>

namespace
{
struct NameCase
{
    const char* name;
    float bpm;
};

const NameCase nameCases[] = {
    // The number touching "bpm", in any letter case, before or after it.
    { "Loop_92bpm", 92.0f },
    { "loop 92BPM", 92.0f },
    { "92Bpm.wav", 92.0f },
    { "BPM128_loop", 128.0f },
    { "bpm128", 128.0f },
    { "Drums_bpm95.aif", 95.0f },
    // Anything between the number and "bpm" hides it.
    { "120 bpm", 0.0f },
    { "120_bpm", 0.0f },
    { "bpm 120", 0.0f },
    { "bpm-120", 0.0f },
    // Edges of the accepted range.
    { "40bpm", 40.0f },
    { "220bpm", 220.0f },
    { "39bpm", 0.0f },
    { "221bpm", 0.0f },
    { "0bpm", 0.0f },
    { "bpm40", 40.0f },
    { "bpm220", 220.0f },
    { "bpm221", 0.0f },
    // No digits at all, or no "bpm" at all.
    { "", 0.0f },
    { "bpm", 0.0f },
    { "Loop_bpm", 0.0f },
    { "Loop_bpm.wav", 0.0f },
    { "drum loop 120", 0.0f },
    { "b p m 120", 0.0f },
    // Leading zeros and long runs of digits.
    { "0120bpm", 120.0f },
    { "000000000000000000000000000000000000090bpm", 90.0f },
    { "99999999999999999999999999999999999999999bpm", 0.0f },
    { "bpm99999999999999999999999999999999999999999", 0.0f },
    { "2147483647bpm", 0.0f },
    { "2147483648bpm", 0.0f },
    { "4294967386bpm", 0.0f }, // wraps to 90 in 32 bits
    { "bpm4294967386", 0.0f },
    { "10000000000000000000000000000000000000120bpm", 0.0f },
    // The digits before "bpm" win even when they give no tempo.
    { "x0bpm140", 0.0f },
    { "300bpm140", 0.0f },
    { "90bpm140", 90.0f },
    // Only the first "bpm" counts.
    { "90bpm_then_140bpm", 90.0f },
    { "bpm_then_140bpm", 0.0f },
    { "bpmbpm120", 0.0f },
    { "120bpmbpm", 120.0f },
    // Overlapping letters: the first "bpm" starts after the first "b".
    { "bbpm120", 120.0f },
    { "1bbpm", 0.0f },
    // Digits are ASCII only; other numerals stop the walk.
    { "\xd9\xa1\xd9\xa2\xd9\xa0" "bpm", 0.0f },  // Arabic-Indic 120
    { "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x90" "bpm", 0.0f }, // full-width 120
    { "\xc3\xa9" "92bpm", 92.0f },
    { "\xe6\x97\x8b\xe5\xbe\x8b" "_88BPM_" "\xe2\x99\xaa", 88.0f },
    { "\xc3\xa9\xc3\xa9\xc3\xa9" "bpm" "105", 105.0f },
};
} // namespace

TEST (TempoFromName, ReadsTheNumberTouchingTheFirstBpm)
{
    for (const auto& c : nameCases)
    {
        const auto name = juce::String::fromUTF8 (c.name);
        EXPECT_EQ (bk::detectBpmFromName (name), c.bpm) << c.name;
    }
}

TEST (TempoFromName, EveryAcceptedTempoIsAWholeNumberInRange)
{
    for (int n = 0; n <= 400; ++n)
    {
        const float before = bk::detectBpmFromName (juce::String (n) + "bpm");
        const float after = bk::detectBpmFromName ("bpm" + juce::String (n));
        const float expected = (n >= 40 && n <= 220) ? static_cast<float> (n) : 0.0f;
        EXPECT_EQ (before, expected) << n;
        EXPECT_EQ (after, expected) << n;
    }
}

TEST (TempoFromName, VeryLongDigitRunIsRejected)
{
    const auto run = juce::String::repeatedString ("9", 100000);
    EXPECT_EQ (bk::detectBpmFromName (run + "bpm"), 0.0f);
    EXPECT_EQ (bk::detectBpmFromName ("bpm" + run), 0.0f);
    EXPECT_EQ (bk::detectBpmFromName (juce::String::repeatedString ("0", 100000) + "128bpm"), 128.0f);
}
