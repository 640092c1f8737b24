#include "library/Library.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace bk
{
namespace
{
struct Scored
{
    const SampleInfo* info;
    float score;
};

// Best first; records with equal scores come in no particular order. Only
// the first `limit` are copied out, so only those need sorting.
std::vector<SampleInfo> bestOf (std::vector<Scored>& scored, int limit)
{
    std::vector<SampleInfo> result;
    if (limit <= 0 || scored.empty())
        return result;

    const auto count = std::min (scored.size(), (size_t) limit);
    // A score that is not a number (from a damaged record) sorts last, so the
    // ordering stays well defined.
    for (auto& entry : scored)
        if (std::isnan (entry.score))
            entry.score = -std::numeric_limits<float>::infinity();

    const auto byScore = [] (const Scored& a, const Scored& b) { return a.score > b.score; };
    std::partial_sort (scored.begin(), scored.begin() + (std::ptrdiff_t) count, scored.end(), byScore);

    result.reserve (count);
    for (size_t i = 0; i < count; ++i)
        result.push_back (*scored[i].info);
    return result;
}

// A query word, lower-cased once per call.
struct Word
{
    juce::String text; // lower-cased
    std::string utf8;  // the same text's bytes
    bool ascii = true;
};

bool isAscii (std::string_view bytes)
{
    for (const char c : bytes)
        if ((unsigned char) c >= 0x80)
            return false;
    return true;
}

std::vector<Word> lowerCased (const juce::StringArray& words)
{
    std::vector<Word> lower;
    lower.reserve ((size_t) words.size());
    for (const auto& word : words)
    {
        Word w;
        w.text = word.toLowerCase();
        w.utf8 = w.text.toStdString();
        w.ascii = isAscii (w.utf8);
        lower.push_back (w);
    }
    return lower;
}

char asciiLower (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

// Whether `text`, lower-cased, contains the word. Plain ASCII text is
// searched in place; anything else goes through the full lower-casing.
bool lowerContains (const juce::String& text, const Word& word)
{
    const std::string_view bytes (text.toRawUTF8());
    if (word.ascii && isAscii (bytes))
    {
        const auto found = std::search (bytes.begin(), bytes.end(), word.utf8.begin(), word.utf8.end(),
                                        [] (char a, char b) { return asciiLower (a) == b; });
        return found != bytes.end() || word.utf8.empty();
    }
    return text.toLowerCase().contains (word.text);
}

// Tags are matched as stored. Substrings of valid UTF-8 text are found byte
// for byte.
bool containsExactly (const juce::String& text, const Word& word)
{
    return std::string_view (text.toRawUTF8()).find (word.utf8) != std::string_view::npos;
}
} // namespace

std::vector<SampleInfo> Library::search (const SearchFilters& filters, int limit) const
{
    const juce::ScopedLock sl (lock);
    if (samples.empty())
        return {};

    const auto words = lowerCased (filters.words);
    const bool dark = filters.brightness == "dark";
    const bool bright = filters.brightness == "bright";
    const bool isShort = filters.length == "short";
    const bool isLong = filters.length == "long";

    std::vector<Scored> scored;
    scored.reserve (samples.size());

    for (const auto& info : samples)
    {
        if (filters.favoritesOnly && ! info.fav)
            continue;
        if (! filters.categories.isEmpty() && ! filters.categories.contains (info.cat))
            continue;
        if ((dark && info.centroid > 2000.0f) || (bright && info.centroid < 1500.0f))
            continue;
        if ((isShort && info.dur > 1500.0) || (isLong && info.dur < 1500.0))
            continue;

        float wordScore = 0.0f;
        if (! words.empty())
        {
            for (const auto& word : words)
            {
                if (word.utf8.empty())
                    continue;
                if (lowerContains (info.name, word))
                    wordScore += 3.0f;
                for (const auto& tag : info.tags)
                {
                    if (containsExactly (tag, word))
                    {
                        wordScore += 1.5f;
                        break;
                    }
                }
                if (lowerContains (info.cat, word))
                    wordScore += 2.0f;
            }

            if (wordScore <= 0.0f)
                continue;
        }

        float score = wordScore + (info.fav ? 1.0f : 0.0f);
        score += 0.3f * (float) info.rating;
        scored.push_back ({ &info, score });
    }

    return bestOf (scored, limit);
}

std::vector<SampleInfo> Library::byCategory (const juce::String& category, int limit) const
{
    SearchFilters filters;
    if (category == "Favorites")
        filters.favoritesOnly = true;
    else if (category.isNotEmpty() && category != "All")
        filters.categories.add (category);
    return search (filters, limit);
}

std::vector<SampleInfo> Library::rankForProfile (const juce::String& category, float brightness01, float sub01,
                                                 float short01, const juce::StringArray& words, int limit) const
{
    const juce::ScopedLock sl (lock);
    if (samples.empty())
        return {};

    const auto lowerWords = lowerCased (words);

    std::vector<Scored> scored;
    scored.reserve (samples.size());

    for (const auto& info : samples)
    {
        if (category.isNotEmpty() && info.cat != category)
            continue;

        const float b = juce::jlimit (0.0f, 1.0f, info.centroid / 8000.0f);
        const float s = info.dur < 1500.0 ? 1.0f : juce::jlimit (0.0f, 1.0f, (4000.0f - (float) info.dur) / 2500.0f);

        float w = 0.0f;
        for (const auto& word : lowerWords)
            if (lowerContains (info.name, word))
                w += 0.35f;

        float score = w - (0.6f * std::abs (s - short01) + 1.2f * std::abs (b - brightness01) + std::abs (info.sub - sub01));
        if (info.fav)
            score += 0.15f;
        scored.push_back ({ &info, score });
    }

    return bestOf (scored, limit);
}
} // namespace bk
