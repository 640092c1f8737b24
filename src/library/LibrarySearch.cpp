#include "library/Library.h"
#include "library/SearchIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace bk
{
std::uint64_t SearchIndex::fingerprint (std::string_view bytes)
{
    const auto bit = [] (std::uint32_t key) { return std::uint64_t (1) << ((key * 0x9E3779B1u) >> 26); };

    std::uint64_t bits = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const auto a = (std::uint32_t) (unsigned char) bytes[i];
        bits |= bit (a);
        if (i + 1 < bytes.size())
            bits |= bit (0x10000u + (a << 8) + (std::uint32_t) (unsigned char) bytes[i + 1]);
    }
    return bits;
}

std::uint32_t SearchIndex::numberOf (const juce::String& text, std::vector<Text>& table,
                                     std::unordered_map<std::string, std::uint32_t>& numbers)
{
    auto bytes = text.toStdString();
    const auto found = numbers.find (bytes);
    if (found != numbers.end())
        return found->second;

    Text entry;
    entry.bits = fingerprint (bytes);
    entry.lowered = text.toLowerCase().toStdString();
    entry.loweredBits = fingerprint (entry.lowered);
    entry.bytes = bytes;
    const auto number = (std::uint32_t) table.size();
    table.push_back (std::move (entry));
    numbers.emplace (std::move (bytes), number);
    return number;
}

std::uint8_t SearchIndex::flagsOf (const SampleInfo& info)
{
    return (std::uint8_t) ((info.fav ? favourite : 0) | (info.centroid > 2000.0f ? tooBrightForDark : 0)
                           | (info.centroid < 1500.0f ? tooDarkForBright : 0) | (info.dur > 1500.0 ? tooLongForShort : 0)
                           | (info.dur < 1500.0 ? tooShortForLong : 0)
                           | (info.unreadable || info.isUncheckedFailure() ? unreadable : 0));
}

void SearchIndex::setFavourite (size_t index, bool fav)
{
    if (index < records.size())
        records[index].flags = (std::uint8_t) ((records[index].flags & ~favourite) | (fav ? favourite : 0));
}

void SearchIndex::clear()
{
    records.clear();
    scored.clear();
    names.clear();
    tagList.clear();
    tags.clear();
    cats.clear();
    tagNumbers.clear();
    catNumbers.clear();
    grams.clear();
    tagRecords.clear();
    catRecords.clear();
    wordScores.clear();
    tagCountedFor.clear();
    touched.clear();
    matches.clear();
    narrowed.clear();
    wordSerial = 0;
}

void SearchIndex::compact()
{
    for (auto& entry : grams)
        entry.second.shrink_to_fit();
    for (auto& list : tagRecords)
        list.shrink_to_fit();
    for (auto& list : catRecords)
        list.shrink_to_fit();
}

void SearchIndex::catchUp (const std::vector<SampleInfo>& samples)
{
    if (records.size() > samples.size())
        clear();
    if (records.size() == samples.size())
        return;

    if (records.empty())
        records.reserve (samples.size());
    for (auto i = records.size(); i < samples.size(); ++i)
    {
        const auto& info = samples[i];
        Record r;

        const auto lower = info.name.toLowerCase();
        const std::string_view lowerBytes (lower.toRawUTF8());
        r.nameBits = fingerprint (lowerBytes);
        r.nameStart = (std::uint32_t) names.size();
        r.nameLength = (std::uint32_t) lowerBytes.size();
        names.append (lowerBytes);

        const char* head = info.name.toRawUTF8();
        for (int b = 0; b < 8; ++b)
        {
            r.nameHead = (r.nameHead << 8) | (unsigned char) *head;
            if (*head != 0)
                ++head;
        }

        const auto id = (std::uint32_t) i;
        if (lowerBytes.size() >= 2)
        {
            // The sequences of the name with a zero byte after its end (no
            // text holds one), so two-byte words at the end are found too.
            gramScratch.clear();
            for (size_t at = 0; at + 3 <= lowerBytes.size(); ++at)
                gramScratch.push_back (gramAt (lowerBytes.data() + at));
            const auto n = lowerBytes.size();
            gramScratch.push_back (((std::uint32_t) (unsigned char) lowerBytes[n - 2] << 16)
                                   | ((std::uint32_t) (unsigned char) lowerBytes[n - 1] << 8));
            std::sort (gramScratch.begin(), gramScratch.end());
            gramScratch.erase (std::unique (gramScratch.begin(), gramScratch.end()), gramScratch.end());
            for (const auto gram : gramScratch)
                grams[gram].push_back (id);
        }

        r.tagStart = (std::uint32_t) tagList.size();
        r.tagCount = (std::uint32_t) info.tags.size();
        for (const auto& tag : info.tags)
        {
            const auto number = numberOf (tag, tags, tagNumbers);
            tagList.push_back (number);
            r.tagBits |= tags[number].bits;
            if (tagRecords.size() <= number)
                tagRecords.resize (number + 1);
            auto& holders = tagRecords[number];
            if (holders.empty() || holders.back() != id) // a tag listed twice
                holders.push_back (id);
        }

        r.cat = numberOf (info.cat, cats, catNumbers);
        if (catRecords.size() <= r.cat)
            catRecords.resize (r.cat + 1);
        catRecords[r.cat].push_back (id);
        r.ratingScore = 0.3f * (float) info.rating;
        r.flags = flagsOf (info);
        records.push_back (r);
    }
}

namespace
{
using Scored = SearchIndex::Scored;

// Best first; equal scores in the order of the names, then of the paths
// (plain code-point order), then of the records. Only the first `limit`
// are copied out, so only those need sorting.
std::vector<SampleInfo> bestOf (Scored* scored, size_t kept, int limit, const std::vector<SampleInfo>& samples,
                                const SearchIndex& index)
{
    std::vector<SampleInfo> result;
    if (limit <= 0 || kept == 0)
        return result;

    const auto count = std::min (kept, (size_t) limit);
    // A score that is not a number (from a damaged record) sorts last, so the
    // ordering stays well defined.
    for (size_t i = 0; i < kept; ++i)
        if (std::isnan (scored[i].score))
            scored[i].score = -std::numeric_limits<float>::infinity();

    const auto better = [&] (const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        const auto headA = index.records[a.index].nameHead, headB = index.records[b.index].nameHead;
        if (headA != headB)
            return headA < headB;
        // UTF-8 bytes compare in the order of their code points.
        if (const int c = std::strcmp (samples[a.index].name.toRawUTF8(), samples[b.index].name.toRawUTF8()); c != 0)
            return c < 0;
        if (const int c = std::strcmp (samples[a.index].path.toRawUTF8(), samples[b.index].path.toRawUTF8()); c != 0)
            return c < 0;
        return a.index < b.index;
    };
    // The order is total (the record decides last), so picking the best
    // `count` first and sorting only those gives what a full sort would.
    if (kept > count)
        std::nth_element (scored, scored + count, scored + kept, better);
    std::sort (scored, scored + count, better);

    result.reserve (count);
    for (size_t i = 0; i < count; ++i)
        result.push_back (samples[scored[i].index]);
    return result;
}

// A query word, lower-cased once per call, with what it matches among the
// library's distinct tags and categories.
struct Word
{
    std::string bytes; // lower-cased
    std::uint64_t bits = 0;
    bool anyTag = false;
    std::vector<std::uint8_t> tagHit; // by tag number; tags are matched as stored
    std::vector<std::uint8_t> catHit; // by category number, lower-cased
};

// Texts here are short, so a plain loop beats the library's general search,
// which pays a call for every candidate position.
bool containsBytes (std::string_view text, const std::string& word)
{
    const size_t m = word.size();
    if (m == 0)
        return true;
    if (m > text.size())
        return false;
    const char* h = text.data();
    const char* w = word.data();
    for (size_t p = 0, last = text.size() - m; p <= last; ++p)
    {
        if (h[p] != w[0])
            continue;
        size_t k = 1;
        while (k < m && h[p + k] == w[k])
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

bool contains (std::string_view text, std::uint64_t textBits, const Word& word)
{
    return (textBits & word.bits) == word.bits && containsBytes (text, word.bytes);
}

std::vector<Word> queryWords (const juce::StringArray& words, const SearchIndex& index, bool withTagsAndCategories)
{
    std::vector<Word> out;
    out.reserve ((size_t) words.size());
    for (const auto& text : words)
    {
        Word w;
        w.bytes = text.toLowerCase().toStdString();
        w.bits = SearchIndex::fingerprint (w.bytes);
        if (withTagsAndCategories && ! w.bytes.empty())
        {
            w.tagHit.resize (index.tags.size());
            for (size_t t = 0; t < index.tags.size(); ++t)
            {
                w.tagHit[t] = contains (index.tags[t].bytes, index.tags[t].bits, w) ? 1 : 0;
                w.anyTag = w.anyTag || w.tagHit[t] != 0;
            }
            w.catHit.resize (index.cats.size());
            for (size_t c = 0; c < index.cats.size(); ++c)
                w.catHit[c] = contains (index.cats[c].lowered, index.cats[c].loweredBits, w) ? 1 : 0;
        }
        out.push_back (std::move (w));
    }
    return out;
}
} // namespace

void SearchIndex::recordsWithNameContaining (const std::string& word, std::vector<std::uint32_t>& out) const
{
    out.clear();
    const Word w { word, fingerprint (word), false, {}, {} };
    if (word.size() == 2)
    {
        // A name holds two bytes when it holds a sequence that starts with
        // them, its end counting as a zero byte.
        const auto head = ((std::uint32_t) (unsigned char) word[0] << 16) | ((std::uint32_t) (unsigned char) word[1] << 8);
        for (std::uint32_t next = 0; next < 256; ++next)
        {
            const auto found = grams.find (head | next);
            if (found != grams.end())
                out.insert (out.end(), found->second.begin(), found->second.end());
        }
        std::sort (out.begin(), out.end());
        out.erase (std::unique (out.begin(), out.end()), out.end());
        return;
    }
    if (word.size() < 2)
    {
        // Too short for the lists: every name is looked at.
        for (std::uint32_t i = 0; i < (std::uint32_t) records.size(); ++i)
            if (contains (lowerName (records[i]), records[i].nameBits, w))
                out.push_back (i);
        return;
    }

    // The word's sequences, the rarest first; a sequence no name holds
    // means no name holds the word.
    std::vector<const std::vector<std::uint32_t>*> lists;
    for (size_t at = 0; at + 3 <= word.size(); ++at)
    {
        const auto found = grams.find (gramAt (word.data() + at));
        if (found == grams.end())
            return;
        lists.push_back (&found->second);
    }
    std::sort (lists.begin(), lists.end(), [] (const auto* a, const auto* b) { return a->size() < b->size(); });
    lists.erase (std::unique (lists.begin(), lists.end()), lists.end());

    // Only the records of the rarest list can hold the word; the next lists
    // narrow them down while that pays, the text decides the rest.
    const auto& first = *lists.front();
    std::vector<std::uint32_t> candidates;
    const std::vector<std::uint32_t>* current = &first;
    for (size_t l = 1; l < lists.size() && l < 4; ++l)
    {
        const auto& other = *lists[l];
        std::vector<std::uint32_t> kept;
        kept.reserve (current->size());
        auto from = other.begin();
        for (const auto id : *current)
        {
            from = std::lower_bound (from, other.end(), id);
            if (from == other.end())
                break;
            if (*from == id)
                kept.push_back (id);
        }
        candidates.swap (kept);
        current = &candidates;
    }

    for (const auto id : *current)
        if (containsBytes (lowerName (records[id]), word))
            out.push_back (id);
}

std::vector<SampleInfo> Library::search (const SearchFilters& filters, int limit) const
{
    waitUntilLoaded();
    const juce::ScopedLock sl (lock);
    if (samples.empty())
        return {};

    searchIndex->catchUp (samples);
    const auto& index = *searchIndex;

    const auto words = queryWords (filters.words, index, true);
    const bool dark = filters.brightness == "dark";
    const bool bright = filters.brightness == "bright";
    const bool isShort = filters.length == "short";
    const bool isLong = filters.length == "long";

    std::vector<std::uint8_t> catAllowed;
    if (! filters.categories.isEmpty())
        for (const auto& cat : index.cats)
            catAllowed.push_back (filters.categories.contains (juce::String::fromUTF8 (cat.bytes.data(), (int) cat.bytes.size())) ? 1 : 0);

    // A record fails the filters when it has any of these bits.
    const auto failing = (std::uint8_t) ((dark ? SearchIndex::tooBrightForDark : 0)
                                         | (bright ? SearchIndex::tooDarkForBright : 0)
                                         | (isShort ? SearchIndex::tooLongForShort : 0)
                                         | (isLong ? SearchIndex::tooShortForLong : 0));

    // Written by position: the buffer only grows, and is reused by the next call.
    auto& buffer = searchIndex->scored;
    if (buffer.size() < samples.size())
        buffer.resize (samples.size());
    Scored* scored = buffer.data();
    size_t kept = 0;

    const auto passes = [&] (const SearchIndex::Record& r) {
        if ((r.flags & (failing | SearchIndex::unreadable)) != 0 || (filters.favoritesOnly && (r.flags & SearchIndex::favourite) == 0))
            return false;
        return catAllowed.empty() || catAllowed[r.cat] != 0;
    };
    const auto keep = [&] (std::uint32_t i, float wordScore) {
        const auto& r = index.records[i];
        float score = wordScore + ((r.flags & SearchIndex::favourite) != 0 ? 1.0f : 0.0f);
        score += r.ratingScore;
        scored[kept].score = score;
        scored[kept].index = i;
        ++kept;
    };

    if (words.empty())
    {
        for (std::uint32_t i = 0; i < (std::uint32_t) samples.size(); ++i)
            if (passes (index.records[i]))
                keep (i, 0.0f);
        return bestOf (scored, kept, limit, samples, index);
    }

    // Each word adds 3 to the records whose name holds it, 1.5 to those with
    // a tag that holds it and 2 to those whose category holds it. The sums
    // are exact in any order (halves of small whole numbers), so they are
    // gathered list by list: only records some word reaches are looked at.
    auto& idx = *searchIndex;
    idx.wordScores.resize (samples.size(), 0.0f);
    idx.tagCountedFor.resize (samples.size(), 0);
    idx.touched.clear();
    std::vector<float> catScore (index.cats.size(), 0.0f);
    float* wordScores = idx.wordScores.data();
    const auto add = [&] (std::uint32_t i, float amount) {
        if (wordScores[i] == 0.0f)
            idx.touched.push_back (i);
        wordScores[i] += amount;
    };

    for (const auto& word : words)
    {
        if (word.bytes.empty())
            continue;
        idx.recordsWithNameContaining (word.bytes, idx.matches);
        for (const auto i : idx.matches)
            add (i, 3.0f);

        if (word.anyTag)
        {
            // A record counts once per word, however many of its tags hold it.
            if (++idx.wordSerial == 0)
            {
                std::fill (idx.tagCountedFor.begin(), idx.tagCountedFor.end(), 0u);
                idx.wordSerial = 1;
            }
            for (size_t t = 0; t < word.tagHit.size(); ++t)
                if (word.tagHit[t] != 0 && t < index.tagRecords.size())
                    for (const auto i : index.tagRecords[t])
                        if (idx.tagCountedFor[i] != idx.wordSerial)
                        {
                            idx.tagCountedFor[i] = idx.wordSerial;
                            add (i, 1.5f);
                        }
        }

        for (size_t c = 0; c < word.catHit.size(); ++c)
            if (word.catHit[c] != 0)
                catScore[c] += 2.0f;
    }

    // Every record of a category some word holds, with what else it scored.
    for (size_t c = 0; c < catScore.size(); ++c)
        if (catScore[c] > 0.0f && c < index.catRecords.size() && (catAllowed.empty() || catAllowed[c] != 0))
            for (const auto i : index.catRecords[c])
                if (passes (index.records[i]))
                    keep (i, wordScores[i] + catScore[c]);
    // The records reached by their names or tags alone.
    for (const auto i : idx.touched)
    {
        const auto& r = index.records[i];
        if (catScore[r.cat] == 0.0f && passes (r))
            keep (i, wordScores[i]);
        wordScores[i] = 0.0f;
    }

    return bestOf (scored, kept, limit, samples, index);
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
    waitUntilLoaded();
    const juce::ScopedLock sl (lock);
    if (samples.empty())
        return {};

    searchIndex->catchUp (samples);
    const auto& index = *searchIndex;

    const auto lowerWords = queryWords (words, index, false);

    std::vector<std::uint8_t> catAllowed;
    if (category.isNotEmpty())
    {
        const auto wanted = category.toStdString();
        for (const auto& cat : index.cats)
            catAllowed.push_back (cat.bytes == wanted ? 1 : 0);
    }

    // Written by position: the buffer only grows, and is reused by the next call.
    auto& buffer = searchIndex->scored;
    if (buffer.size() < samples.size())
        buffer.resize (samples.size());
    Scored* scored = buffer.data();
    size_t kept = 0;

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto& info = samples[i];
        const auto& r = index.records[i];
        if ((r.flags & SearchIndex::unreadable) != 0 || (! catAllowed.empty() && catAllowed[r.cat] == 0))
            continue;

        const float b = juce::jlimit (0.0f, 1.0f, info.centroid / 8000.0f);
        const float s = info.dur < 1500.0 ? 1.0f : juce::jlimit (0.0f, 1.0f, (4000.0f - (float) info.dur) / 2500.0f);

        float w = 0.0f;
        for (const auto& word : lowerWords)
            if (contains (index.lowerName (r), r.nameBits, word))
                w += 0.35f;

        float score = w - (0.6f * std::abs (s - short01) + 1.2f * std::abs (b - brightness01) + std::abs (info.sub - sub01));
        if (info.fav)
            score += 0.15f;
        scored[kept].score = score;
        scored[kept].index = (std::uint32_t) i;
        ++kept;
    }

    return bestOf (scored, kept, limit, samples, index);
}
} // namespace bk
