#include "base/TempoFromName.h"

#include <vector>

namespace bk
{
namespace
{
constexpr int minBpm = 40;
constexpr int maxBpm = 220;

bool isAsciiDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

// Reads a run of digits as a decimal number. Once the value is past the
// highest accepted tempo it stops growing, so any length of run is safe.
int readDigits (const juce::juce_wchar* first, const juce::juce_wchar* last) noexcept
{
    int value = 0;
    for (auto* p = first; p != last; ++p)
    {
        value = value * 10 + static_cast<int> (*p - '0');
        if (value > maxBpm)
            return maxBpm + 1;
    }
    return value;
}
} // namespace

float detectBpmFromName (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    const int at = lower.indexOf ("bpm"); // a character index
    if (at < 0)
        return 0.0f;

    // Work on whole characters so that positions never split a multi-byte one.
    std::vector<juce::juce_wchar> chars;
    chars.reserve (static_cast<size_t> (lower.length()));
    for (auto p = lower.getCharPointer(); ! p.isEmpty(); ++p)
        chars.push_back (*p);

    const auto* begin = chars.data();
    const auto* end = begin + chars.size();
    const auto* tag = begin + at;

    const auto* first = tag;
    while (first != begin && isAsciiDigit (*(first - 1)))
        --first;

    const juce::juce_wchar* digitsBegin = first;
    const juce::juce_wchar* digitsEnd = tag;

    if (digitsBegin == digitsEnd)
    {
        digitsBegin = tag + 3;
        digitsEnd = digitsBegin;
        while (digitsEnd != end && isAsciiDigit (*digitsEnd))
            ++digitsEnd;
    }

    const int bpm = readDigits (digitsBegin, digitsEnd);
    return (bpm >= minBpm && bpm <= maxBpm) ? static_cast<float> (bpm) : 0.0f;
}
} // namespace bk
