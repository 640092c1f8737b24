#include "library/Library.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

juce::StringArray lowerCased (const juce::StringArray& words)
{
    juce::StringArray lower;
    lower.ensureStorageAllocated (words.size());
    for (const auto& word : words)
        lower.add (word.toLowerCase());
    return lower;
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
        if (! words.isEmpty())
        {
            const auto name = info.name.toLowerCase();
            const auto cat = info.cat.toLowerCase();
            for (const auto& word : words)
            {
                if (word.isEmpty())
                    continue;
                if (name.contains (word))
                    wordScore += 3.0f;
                for (const auto& tag : info.tags)
                {
                    if (tag.contains (word))
                    {
                        wordScore += 1.5f;
                        break;
                    }
                }
                if (cat.contains (word))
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
        if (! lowerWords.isEmpty())
        {
            const auto name = info.name.toLowerCase();
            for (const auto& word : lowerWords)
                if (name.contains (word))
                    w += 0.35f;
        }

        float score = w - (0.6f * std::abs (s - short01) + 1.2f * std::abs (b - brightness01) + std::abs (info.sub - sub01));
        if (info.fav)
            score += 0.15f;
        scored.push_back ({ &info, score });
    }

    return bestOf (scored, limit);
}
} // namespace bk
