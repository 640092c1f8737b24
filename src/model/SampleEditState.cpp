/*
 * Converts sample-editor state to and from a "SAMPLEVORN" value tree. The described fields go
 * through the shared field reader and writer. The chop markers travel as one space-separated text
 * that is parsed leniently, token by token, into sorted positive frame numbers. The source path is
 * normalised on reading.
 */
#include "model/SampleEditState.h"

#include "model/Documents.h"
#include "base/Paths.h"

#include <limits>

namespace bk
{
namespace
{
bool isCSpace (juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number a token starts with: optional blanks, an optional sign, then
// digits; 0 when it starts with no number. Values beyond the int range stop
// at its ends instead of overflowing.
int leadingInt (const juce::String& token) noexcept
{
    auto p = token.getCharPointer();
    while (isCSpace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    // The limit is INT_MAX + 1, so a negated value can reach INT_MIN exactly. Saturating there
    // also stops the running value from overflowing long long.
    constexpr long long limit = static_cast<long long> (std::numeric_limits<int>::max()) + 1;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        value = value * 10 + (*p - '0');
        if (value > limit)
            value = limit;
    }

    if (negative)
        return static_cast<int> (-value);
    // A positive value at the limit comes back as INT_MAX. For example, "99999999999" gives
    // 2147483647.
    return static_cast<int> (value >= limit ? limit - 1 : value);
}

juce::String chopsText (const juce::Array<int>& chops)
{
    juce::String text;
    for (int k = 0; k < chops.size(); ++k)
    {
        if (k > 0)
            text << ' ';
        text << chops.getUnchecked (k);
    }
    return text;
}

juce::Array<int> readChops (const juce::String& text)
{
    juce::Array<int> chops;
    int start = 0;
    for (;;)
    {
        const int space = text.indexOfChar (start, ' ');
        // Each token runs up to the next single space. Empty tokens from doubled spaces read as 0
        // and, like negatives, are dropped.
        const int value = leadingInt (text.substring (start, space < 0 ? text.length() : space));
        if (value > 0)
            chops.add (value);
        if (space < 0)
            break;
        start = space + 1;
    }
    chops.sort();
    return chops;
}
} // namespace

juce::ValueTree SampleEditState::toTree() const
{
    using namespace tree;
    juce::ValueTree t ("SAMPLEVORN");
    fields::write (t, *this);
    setString (t, "chops", chopsText (chops));
    return t;
}

SampleEditState SampleEditState::fromTree (const juce::ValueTree& t)
{
    using namespace tree;
    SampleEditState s;
    if (! t.isValid())
        return s;

    fields::read (t, s);
    s.src = storedPath (s.src);
    s.chops = readChops (getString (t, "chops"));
    return s;
}
} // namespace bk
