#include "library/Library.h"
#include "library/SearchIndex.h"
#include "base/LargePages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace bk
{
static_assert (decltype (SearchIndex::records)::piece % SearchIndex::stretch == 0
               && decltype (SearchIndex::recordCat)::piece % SearchIndex::stretch == 0
               && decltype (SearchIndex::recordFlags)::piece % SearchIndex::stretch == 0
               && decltype (SearchIndex::recordRating)::piece % SearchIndex::stretch == 0
               && decltype (SearchIndex::recordHead)::piece % SearchIndex::stretch == 0);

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

void SearchIndex::PairLists::add (std::string_view text, std::uint32_t number)
{
    for (size_t i = 0; i + 1 < text.size(); ++i)
    {
        auto& list = lists[key ((unsigned char) text[i], (unsigned char) text[i + 1])];
        if (list.empty() || list.back() != number) // a pair the text holds twice
            list.push_back (number);
    }
}

const std::vector<std::uint32_t>& SearchIndex::PairLists::rarest (std::string_view word) const
{
    static const std::vector<std::uint32_t> none;
    const std::vector<std::uint32_t>* best = nullptr;
    for (size_t i = 0; i + 1 < word.size(); ++i)
    {
        const auto found = lists.find (key ((unsigned char) word[i], (unsigned char) word[i + 1]));
        if (found == lists.end())
            return none;
        if (best == nullptr || found->second.size() < best->size())
            best = &found->second;
    }
    jassert (best != nullptr); // words of two bytes or more only
    return best != nullptr ? *best : none;
}

void SearchIndex::PairLists::compact()
{
    for (auto& entry : lists)
        entry.second.shrink_to_fit();
}

std::uint32_t SearchIndex::Recent::find (const void* key) const noexcept
{
    if (slots.empty())
        return freeSlot;
    const auto mask = slots.size() - 1;
    for (auto i = (size_t) ((reinterpret_cast<std::uintptr_t> (key) >> 4) * 0x9E3779B97F4A7C15ull) & mask;; i = (i + 1) & mask)
    {
        if (slots[i].first == key)
            return slots[i].second;
        if (slots[i].first == nullptr)
            return freeSlot;
    }
}

void SearchIndex::Recent::put (const void* key, std::uint32_t number)
{
    // At most a quarter full; past that it starts again, larger, since it
    // only saves look-ups.
    if (slots.empty() || (used + 1) * 4 > slots.size())
    {
        slots.assign (std::max<size_t> (64, slots.size() * 2), { nullptr, 0 });
        used = 0;
    }
    ++used;
    const auto mask = slots.size() - 1;
    auto i = (size_t) ((reinterpret_cast<std::uintptr_t> (key) >> 4) * 0x9E3779B97F4A7C15ull) & mask;
    while (slots[i].first != nullptr)
        i = (i + 1) & mask;
    slots[i] = { key, number };
}

std::uint32_t SearchIndex::numberOf (const juce::String& text, std::vector<Text>& table,
                                     std::unordered_map<std::string, std::uint32_t>& numbers, Recent& recent)
{
    const void* storage = text.getCharPointer().getAddress();
    if (const auto known = recent.find (storage); known != freeSlot)
        return known;

    auto bytes = text.toStdString();
    if (const auto found = numbers.find (bytes); found != numbers.end())
    {
        recent.put (storage, found->second);
        return found->second;
    }

    Text entry;
    entry.bits = fingerprint (bytes);
    entry.lowered = text.toLowerCase().toStdString();
    entry.loweredBits = fingerprint (entry.lowered);
    entry.bytes = bytes;
    const auto number = (std::uint32_t) table.size();
    table.push_back (std::move (entry));
    numbers.emplace (std::move (bytes), number);
    recent.put (storage, number);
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
    if (index < recordFlags.size())
        recordFlags[index] = (std::uint8_t) ((recordFlags[index] & ~favourite) | (fav ? favourite : 0));
}

void SearchIndex::clear()
{
    records.clear();
    recordCat.clear();
    recordFlags.clear();
    recordRating.clear();
    recordHead.clear();
    highestRating = 0.0f;
    names.clear();
    tagList.clear();
    tags.clear();
    cats.clear();
    tagNumbers.clear();
    catNumbers.clear();
    nameWords.clear();
    wordText.clear();
    wordSlots.clear();
    wordRecords.clear();
    tagRecords.clear();
    catRecords.clear();
    wordPairs.clear();
    tagPairs.clear();
    pairsKept = true;
    scored.clear();
    wordHits.clear();
    hitRecords.clear();
    halfPoints.clear();
    matchingWords.clear();
}

void SearchIndex::compact()
{
    for (auto& list : wordRecords)
        list.shrink_to_fit();
    for (auto& list : tagRecords)
        list.shrink_to_fit();
    for (auto& list : catRecords)
        list.shrink_to_fit();
    wordPairs.compact();
    tagPairs.compact();
}

std::uint64_t SearchIndex::hashOf (std::string_view bytes) noexcept
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes)
        h = (h ^ (unsigned char) c) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

std::uint32_t SearchIndex::wordNumberOf (std::string_view word)
{
    if (wordSlots.size() < 2 * (nameWords.size() + 1))
    {
        // Kept at most half full.
        wordSlots.assign (std::max<size_t> (1024, wordSlots.size() * 4), freeSlot);
        const auto mask = wordSlots.size() - 1;
        for (std::uint32_t w = 0; w < (std::uint32_t) nameWords.size(); ++w)
        {
            auto i = (size_t) hashOf (nameWord (w)) & mask;
            while (wordSlots[i] != freeSlot)
                i = (i + 1) & mask;
            wordSlots[i] = w;
        }
    }
    const auto mask = wordSlots.size() - 1;
    auto i = (size_t) hashOf (word) & mask;
    for (; wordSlots[i] != freeSlot; i = (i + 1) & mask)
        if (nameWord (wordSlots[i]) == word)
            return wordSlots[i];

    NameWord entry;
    entry.start = (std::uint32_t) wordText.size();
    entry.length = (std::uint32_t) word.size();
    entry.bits = fingerprint (word);
    wordText.append (word);
    const auto number = (std::uint32_t) nameWords.size();
    nameWords.push_back (entry);
    wordRecords.emplace_back();
    wordSlots[i] = number;
    if (pairsKept)
        wordPairs.add (word, number);
    return number;
}

void SearchIndex::reserveFor (const SampleList& samples, size_t from, size_t to)
{
    // A first fill (a load adds a whole library at once) takes exactly the
    // room it needs; later adds let the lists grow by themselves, in pieces
    // that never move what is there.
    if (! records.empty())
        return;
    const auto more = to - from;
    size_t nameBytes = 0, tagCount = 0;
    for (auto i = from; i < to; ++i)
    {
        nameBytes += samples[i].name.getNumBytesAsUTF8();
        tagCount += (size_t) samples[i].tags.size();
    }
    reserveRoom (more, nameBytes, tagCount);
}

void SearchIndex::reserveRoom (size_t more, size_t nameBytes, size_t tagCount)
{
    records.reserve (more);
    recordCat.reserve (more);
    recordFlags.reserve (more);
    recordRating.reserve (more);
    recordHead.reserve (more);
    names.reserve (nameBytes);
    tagList.reserve (tagCount);
}

SearchIndex::Adding::Adding()
{
    // Lower case as JUCE's strings make it (the C library's, which a locale
    // can change even for ASCII): a name of ASCII characters that stay ASCII
    // is lowered byte by byte, any other through the string.
    for (int c = 0; c < 128; ++c)
    {
        const auto lowered = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) c);
        lowerAscii[c] = lowered >= 0 && lowered < 128 ? (unsigned char) lowered : 0xff;
    }
}

namespace
{
// Calls `each` with every word of a lower-cased text (see isWordByte), each a
// view into `lowered`.
template <typename Each>
void forEachWord (std::string_view lowered, Each&& each)
{
    for (size_t at = 0; at < lowered.size();)
    {
        if (! SearchIndex::isWordByte ((unsigned char) lowered[at]))
        {
            ++at;
            continue;
        }
        auto end = at + 1;
        while (end < lowered.size() && SearchIndex::isWordByte ((unsigned char) lowered[end]))
            ++end;
        each (lowered.substr (at, end - at));
        at = end;
    }
}

// A record's number joins or leaves one of the ascending lists of records.
void insertSorted (std::vector<std::uint32_t>& list, std::uint32_t id)
{
    const auto at = std::lower_bound (list.begin(), list.end(), id);
    if (at == list.end() || *at != id)
        list.insert (at, id);
}

void eraseSorted (std::vector<std::uint32_t>& list, std::uint32_t id)
{
    const auto at = std::lower_bound (list.begin(), list.end(), id);
    if (at != list.end() && *at == id)
        list.erase (at);
}
} // namespace

void SearchIndex::replace (size_t index, const SampleInfo& info)
{
    if (index >= records.size())
        return; // not indexed yet: the next catch-up indexes it as it is now
    const auto id = (std::uint32_t) index;
    // The record leaves the lists of its old words, tags and category...
    const auto old = records[index];
    forEachWord (lowerName (id), [this, id] (std::string_view word) { eraseSorted (wordRecords[wordNumberOf (word)], id); });
    for (std::uint32_t t = 0; t < old.tagCount; ++t)
        eraseSorted (tagRecords[tagList[old.tagStart + t]], id);
    eraseSorted (catRecords[recordCat[index]], id);
    // ...and joins those of the new ones. Its old name and tags stay unused
    // in the texts, which only grow.
    Adding adding;
    add (info, id, adding, true);
}

void SearchIndex::add (const SampleInfo& info, std::uint32_t id, Adding& adding, bool inPlace)
{
    Record r;

    const char* nameText = info.name.toRawUTF8();
    const auto nameLength = info.name.getNumBytesAsUTF8();
    auto& lowerBytes = adding.lowerBytes;
    lowerBytes.resize (nameLength);
    bool plain = true;
    for (size_t b = 0; b < nameLength; ++b)
    {
        const auto c = (unsigned char) nameText[b];
        if (c >= 0x80 || adding.lowerAscii[c] == 0xff)
        {
            plain = false;
            break;
        }
        lowerBytes[b] = (char) adding.lowerAscii[c];
    }
    if (! plain)
    {
        const auto lower = info.name.toLowerCase();
        lowerBytes.assign (lower.toRawUTF8(), lower.getNumBytesAsUTF8());
    }
    const std::string_view lowered (lowerBytes);
    r.nameBits = fingerprint (lowered);
    r.nameStart = (std::uint32_t) names.appendRun (lowered.data(), lowered.size());
    r.nameLength = (std::uint32_t) lowered.size();

    forEachWord (lowered, [&] (std::string_view word) {
        auto& holders = wordRecords[wordNumberOf (word)];
        if (inPlace)
            insertSorted (holders, id);
        else if (holders.empty() || holders.back() != id) // a word the name holds twice
            holders.push_back (id);
    });

    std::uint64_t head = 0;
    const char* text = nameText;
    for (int b = 0; b < 8; ++b)
    {
        head = (head << 8) | (unsigned char) *text;
        if (*text != 0)
            ++text;
    }

    r.tagStart = (std::uint32_t) tagList.size();
    r.tagCount = (std::uint32_t) info.tags.size();
    for (const auto& tag : info.tags)
    {
        const auto known = tags.size();
        const auto number = numberOf (tag, tags, tagNumbers, adding.recentTags);
        if (tags.size() > known && pairsKept)
            tagPairs.add (tags[number].bytes, number);
        tagList.push_back (number);
        if (tagRecords.size() <= number)
            tagRecords.resize (number + 1);
        auto& holders = tagRecords[number];
        if (inPlace)
            insertSorted (holders, id);
        else if (holders.empty() || holders.back() != id) // a tag listed twice
            holders.push_back (id);
    }

    const auto cat = numberOf (info.cat, cats, catNumbers, adding.recentCats);
    if (catRecords.size() <= cat)
        catRecords.resize (cat + 1);
    const auto rating = 0.3f * (float) info.rating;
    if (inPlace)
    {
        // The highest rating only rises: a bound searches may rely on.
        insertSorted (catRecords[cat], id);
        records[id] = r;
        recordCat[id] = cat;
        recordFlags[id] = flagsOf (info);
        recordRating[id] = rating;
        highestRating = std::max (highestRating, rating);
        recordHead[id] = head;
        return;
    }
    catRecords[cat].push_back (id);

    records.push_back (r);
    recordCat.push_back (cat);
    recordFlags.push_back (flagsOf (info));
    recordRating.push_back (rating);
    highestRating = records.size() == 1 ? recordRating.back() : std::max (highestRating, recordRating.back());
    recordHead.push_back (head);
}

bool SearchIndex::catchUp (const SampleList& samples, const std::atomic<bool>* stop)
{
    if (records.size() > samples.size())
        clear();
    if (records.size() == samples.size())
        return true;

    const auto first = records.size();
    reserveFor (samples, first, samples.size());
    Adding adding;
    for (auto i = first; i < samples.size(); ++i)
    {
        if (stop != nullptr && ((i - first) & 4095) == 4095 && stop->load (std::memory_order_relaxed))
            return false;
        add (samples[i], (std::uint32_t) i, adding);
    }
    return true;
}

bool SearchIndex::indexPart (const SampleList& samples, size_t from, size_t to, const std::atomic<bool>* stop,
                             bool keepPairs)
{
    clear();
    pairsKept = keepPairs;
    reserveFor (samples, from, to);
    Adding adding;
    for (auto i = from; i < to; ++i)
    {
        if (stop != nullptr && ((i - from) & 4095) == 4095 && stop->load (std::memory_order_relaxed))
            return false;
        add (samples[i], (std::uint32_t) i, adding);
    }
    return true;
}

bool SearchIndex::append (std::vector<SearchIndex>& parts, const std::atomic<bool>* stop)
{
    size_t more = 0, nameBytes = 0, tagCount = 0;
    for (const auto& part : parts)
    {
        more += part.records.size();
        nameBytes += part.names.size();
        tagCount += part.tagList.size();
    }
    for (auto& part : parts)
    {
        if (part.records.empty())
            continue;
        if (records.empty())
        {
            // The first part's numbers are the whole index's: taken as it is.
            *this = std::move (part);
            part.clear();
            if (! pairsKept)
            {
                for (std::uint32_t w = 0; w < (std::uint32_t) nameWords.size(); ++w)
                    wordPairs.add (nameWord (w), w);
                for (std::uint32_t t = 0; t < (std::uint32_t) tags.size(); ++t)
                    tagPairs.add (tags[t].bytes, t);
                pairsKept = true;
            }
            reserveRoom (more, nameBytes, tagCount);
            continue;
        }
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
            return false;
        appendPart (part);
    }
    return true;
}

void SearchIndex::appendPart (SearchIndex& part)
{

    // The part's distinct texts, in the order the part met them, take the
    // numbers the whole index gives them: new ones get the next numbers, as
    // if the part's records had been indexed here one by one.
    std::vector<std::uint32_t> wordOf (part.nameWords.size());
    for (std::uint32_t w = 0; w < (std::uint32_t) part.nameWords.size(); ++w)
    {
        wordOf[w] = wordNumberOf (part.nameWord (w));
        auto& holders = wordRecords[wordOf[w]];
        const auto& more = part.wordRecords[w];
        holders.insert (holders.end(), more.begin(), more.end());
    }
    const auto mapTexts = [] (std::vector<Text>& from, std::vector<std::vector<std::uint32_t>>& fromRecords, std::vector<Text>& table,
                              std::unordered_map<std::string, std::uint32_t>& numbers,
                              std::vector<std::vector<std::uint32_t>>& holdersOf, PairLists* pairs)
    {
        std::vector<std::uint32_t> numberOf (from.size());
        for (std::uint32_t t = 0; t < (std::uint32_t) from.size(); ++t)
        {
            const auto found = numbers.find (from[t].bytes);
            if (found != numbers.end())
                numberOf[t] = found->second;
            else
            {
                numberOf[t] = (std::uint32_t) table.size();
                numbers.emplace (from[t].bytes, numberOf[t]);
                if (pairs != nullptr)
                    pairs->add (from[t].bytes, numberOf[t]);
                table.push_back (std::move (from[t]));
            }
            if (holdersOf.size() <= numberOf[t])
                holdersOf.resize (numberOf[t] + 1);
            if (t < fromRecords.size())
            {
                auto& holders = holdersOf[numberOf[t]];
                holders.insert (holders.end(), fromRecords[t].begin(), fromRecords[t].end());
            }
        }
        return numberOf;
    };
    const auto tagOf = mapTexts (part.tags, part.tagRecords, tags, tagNumbers, tagRecords, &tagPairs);
    const auto catOf = mapTexts (part.cats, part.catRecords, cats, catNumbers, catRecords, nullptr);

    const auto tagOffset = (std::uint32_t) tagList.size();
    for (std::uint32_t k = 0; k < (std::uint32_t) part.records.size(); ++k)
    {
        auto r = part.records[k];
        const auto name = part.lowerName (k);
        r.nameStart = (std::uint32_t) names.appendRun (name.data(), name.size());
        r.tagStart += tagOffset;
        records.push_back (r);
    }
    for (const auto t : part.tagList)
        tagList.push_back (tagOf[t]);
    for (const auto c : part.recordCat)
        recordCat.push_back (catOf[c]);
    recordFlags.append (part.recordFlags.begin(), part.recordFlags.end());
    recordRating.append (part.recordRating.begin(), part.recordRating.end());
    recordHead.append (part.recordHead.begin(), part.recordHead.end());
    if (! part.records.empty())
        highestRating = std::max (highestRating, part.highestRating);
    part.clear();
}

namespace
{
using Scored = SearchIndex::Scored;

// The best `limit` results seen so far, kept as a heap whose top is the
// worst of them, so most candidates are turned away by one comparison.
// Best first; equal scores in the order of the names, then of the paths
// (plain code-point order), then of the records: the order is total, so
// what is kept is what a full sort would put first.
class Best
{
public:
    Best (SearchIndex& searchIndex, const SampleList& records, int limit)
        : index (searchIndex), samples (records), heap (searchIndex.scored),
          capacity (limit <= 0 ? 0 : std::min ((size_t) limit, records.size()))
    {
        heap.clear();
    }

    void offer (float score, std::uint32_t i)
    {
        // A score that is not a number (from a damaged record) sorts last,
        // so the ordering stays well defined.
        if (std::isnan (score))
            score = -std::numeric_limits<float>::infinity();
        if (heap.size() < capacity)
        {
            heap.push_back ({ score, i });
            std::push_heap (heap.begin(), heap.end(), Better { *this });
            if (heap.size() == capacity)
                worst = heap.front().score;
            return;
        }
        if (capacity == 0 || score < worst)
            return;
        const Scored candidate { score, i };
        if (! better (candidate, heap.front()))
            return;
        std::pop_heap (heap.begin(), heap.end(), Better { *this });
        heap.back() = candidate;
        std::push_heap (heap.begin(), heap.end(), Better { *this });
        worst = heap.front().score;
    }

    bool wantsAny() const { return capacity > 0; }
    // Once `limit` results are kept, a candidate must score at least this.
    bool full() const { return capacity > 0 && heap.size() == capacity; }
    float lowestKept() const { return worst; }

    std::vector<SampleInfo> take()
    {
        std::sort_heap (heap.begin(), heap.end(), Better { *this });
        std::vector<SampleInfo> result;
        result.reserve (heap.size());
        for (const auto& s : heap)
            result.push_back (samples[s.index]);
        return result;
    }

private:
    bool better (const Scored& a, const Scored& b) const
    {
        if (a.score != b.score)
            return a.score > b.score;
        const auto headA = index.recordHead[a.index], headB = index.recordHead[b.index];
        if (headA != headB)
            return headA < headB;
        // UTF-8 bytes compare in the order of their code points.
        if (const int c = std::strcmp (samples[a.index].name.toRawUTF8(), samples[b.index].name.toRawUTF8()); c != 0)
            return c < 0;
        if (const int c = std::strcmp (samples[a.index].path.toRawUTF8(), samples[b.index].path.toRawUTF8()); c != 0)
            return c < 0;
        return a.index < b.index;
    }

    struct Better
    {
        const Best& best;
        bool operator() (const Scored& a, const Scored& b) const { return best.better (a, b); }
    };

    const SearchIndex& index;
    const SampleList& samples;
    std::vector<Scored>& heap;
    size_t capacity;
    float worst = 0.0f;
};

// A query word, lower-cased once per call, with what it matches among the
// library's distinct tags and categories.
struct Word
{
    std::string bytes; // lower-cased
    std::uint64_t bits = 0;
    std::vector<std::uint32_t> tagsHolding; // tag numbers, ascending; tags are matched as stored
    std::vector<std::uint8_t> catHit;       // by category number, lower-cased
};

// Texts here are short, so a plain loop beats the library's general search,
// which pays a call for every candidate position.
bool containsBytes (std::string_view text, std::string_view word)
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

bool contains (std::string_view text, std::uint64_t textBits, std::string_view word, std::uint64_t wordBits)
{
    return (textBits & wordBits) == wordBits && containsBytes (text, word);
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
            const auto holds = [&] (std::uint32_t t) {
                if (contains (index.tags[t].bytes, index.tags[t].bits, w.bytes, w.bits))
                    w.tagsHolding.push_back (t);
            };
            if (w.bytes.size() >= 2)
                for (const auto t : index.tagPairs.rarest (w.bytes))
                    holds (t);
            else
                for (std::uint32_t t = 0; t < (std::uint32_t) index.tags.size(); ++t)
                    holds (t);
            w.catHit.resize (index.cats.size());
            for (size_t c = 0; c < index.cats.size(); ++c)
                w.catHit[c] = contains (index.cats[c].lowered, index.cats[c].loweredBits, w.bytes, w.bits) ? 1 : 0;
        }
        out.push_back (std::move (w));
    }
    return out;
}

// Where a run of word bytes of a query word must lie in a name word that
// holds it: a run that the query word continues past with a separator ends
// where the name word ends (the name has the separator there too), one that
// a separator comes before starts where it starts.
struct RunPlace
{
    bool atStart = false, atEnd = false;

    bool fits (std::string_view word, std::string_view piece) const
    {
        if (atStart && atEnd)
            return word == piece;
        if (atStart)
            return word.substr (0, piece.size()) == piece;
        if (atEnd)
            return word.size() >= piece.size() && word.substr (word.size() - piece.size()) == piece;
        return true;
    }
};

// The distinct name words that hold `piece` (where `place` says) into
// `out`; returns how many records they list together.
size_t nameWordsHolding (const SearchIndex& index, std::string_view piece, std::vector<std::uint32_t>& out,
                         RunPlace place = {})
{
    const auto bits = SearchIndex::fingerprint (piece);
    out.clear();
    size_t listed = 0;
    const auto holds = [&] (std::uint32_t w) {
        const auto word = index.nameWord (w);
        if (contains (word, index.nameWords[w].bits, piece, bits) && place.fits (word, piece))
        {
            out.push_back (w);
            listed += index.wordRecords[w].size();
        }
    };
    if (piece.size() >= 2)
        for (const auto w : index.wordPairs.rarest (piece))
            holds (w);
    else
        for (std::uint32_t w = 0; w < (std::uint32_t) index.nameWords.size(); ++w)
            holds (w);
    return listed;
}

// The word hits of one search: per record, which of the query words reached
// it (see HalfPoints), and the records that any word reached, in the order
// they were first reached.
struct Hits
{
    std::uint16_t* bits;
    std::vector<std::uint32_t>& reached;

    void mark (std::uint32_t i, std::uint16_t bit)
    {
        if (bits[i] == 0)
            reached.push_back (i);
        bits[i] = (std::uint16_t) (bits[i] | bit);
    }
    bool has (std::uint32_t i, std::uint16_t bit) const { return (bits[i] & bit) != 0; }
};

// Marks `bit` for every record whose lower-cased name holds `word`.
void markNames (SearchIndex& index, const Word& word, std::uint16_t bit, Hits& hits)
{
    const std::string_view bytes (word.bytes);
    if (std::all_of (bytes.begin(), bytes.end(), [] (char c) { return SearchIndex::isWordByte ((unsigned char) c); }))
    {
        // Inside one of the name's words: the records of the distinct words
        // that hold it are exactly the names that do.
        nameWordsHolding (index, bytes, index.matchingWords);
        for (const auto w : index.matchingWords)
            for (const auto i : index.wordRecords[w])
                hits.mark (i, bit);
        return;
    }

    // A word with spaces or punctuation: every run of letters in it lies
    // inside a word of the names that hold it, at that word's end when a
    // separator follows the run and at its start when one comes before it.
    // The records of the run listed least often are the candidates; their
    // names decide.
    std::vector<std::uint32_t> fewest, current;
    size_t fewestCount = std::numeric_limits<size_t>::max();
    forEachWord (bytes, [&] (std::string_view run) {
        const auto at = (size_t) (run.data() - bytes.data());
        const RunPlace place { at > 0, at + run.size() < bytes.size() };
        const auto count = nameWordsHolding (index, run, current, place);
        if (count < fewestCount)
        {
            fewestCount = count;
            fewest.swap (current);
        }
    });

    if (fewestCount == std::numeric_limits<size_t>::max())
    {
        // Nothing but separators: every name is looked at.
        for (std::uint32_t i = 0; i < (std::uint32_t) index.records.size(); ++i)
            if (contains (index.lowerName (i), index.records[i].nameBits, bytes, word.bits))
                hits.mark (i, bit);
        return;
    }
    for (const auto w : fewest)
        for (const auto i : index.wordRecords[w])
            if (! hits.has (i, bit) && containsBytes (index.lowerName (i), bytes))
                hits.mark (i, bit);
}

// Half points of the words a record's hits stand for: bit 2k is word k in
// the name (3 points), bit 2k + 1 word k in a tag (1.5 points).
struct HalfPoints
{
    std::uint8_t ofByte[256] {};
    HalfPoints()
    {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 4; ++k)
                ofByte[b] = (std::uint8_t) (ofByte[b] + ((b >> (2 * k)) & 1) * 6 + ((b >> (2 * k + 1)) & 1) * 3);
    }
    std::uint32_t operator() (std::uint16_t hits) const { return (std::uint32_t) ofByte[hits & 0xff] + ofByte[hits >> 8]; }
};
const HalfPoints halfPointsOf;
constexpr size_t wordsPerPass = 8; // two bits each in a 16-bit hit mask
} // namespace

std::vector<SampleInfo> Library::search (const SearchFilters& filters, int limit) const
{
    waitUntilLoaded();
    const juce::ScopedLock sl (lock);
    if (samples.empty())
        return {};

    searchIndex->catchUp (samples);
    auto& index = *searchIndex;
    const auto count = (std::uint32_t) samples.size();

    Best best (index, samples, limit);
    if (! best.wantsAny())
        return {};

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
                                         | (isLong ? SearchIndex::tooShortForLong : 0) | SearchIndex::unreadable);
    const auto& flags = index.recordFlags;
    const auto& cats = index.recordCat;
    const auto& ratings = index.recordRating;
    const auto passes = [&] (std::uint32_t i) {
        if ((flags[i] & failing) != 0 || (filters.favoritesOnly && (flags[i] & SearchIndex::favourite) == 0))
            return false;
        return catAllowed.empty() || catAllowed[cats[i]] != 0;
    };
    // The score as the sum of the word points, the favourite and the rating,
    // added in that order.
    const auto offer = [&] (std::uint32_t i, float wordScore) {
        float score = wordScore + ((flags[i] & SearchIndex::favourite) != 0 ? 1.0f : 0.0f);
        score += ratings[i];
        best.offer (score, i);
    };

    if (filters.words.isEmpty())
    {
        // Every record, a stretch at a time (as passes and offer, on the
        // stretch's own entries).
        const bool favouritesOnly = filters.favoritesOnly;
        for (std::uint32_t from = 0; from < count; from += (std::uint32_t) SearchIndex::stretch)
        {
            const auto n = std::min ((std::uint32_t) SearchIndex::stretch, count - from);
            const auto* flag = &flags[from];
            const auto* cat = &cats[from];
            const auto* rating = &ratings[from];
            for (std::uint32_t k = 0; k < n; ++k)
            {
                if ((flag[k] & failing) != 0 || (favouritesOnly && (flag[k] & SearchIndex::favourite) == 0)
                    || (! catAllowed.empty() && catAllowed[cat[k]] == 0))
                    continue;
                float score = 0.0f + ((flag[k] & SearchIndex::favourite) != 0 ? 1.0f : 0.0f);
                score += rating[k];
                best.offer (score, from + k);
            }
        }
        return best.take();
    }

    // Each word adds 3 to the records whose name holds it, 1.5 to those with
    // a tag that holds it and 2 to those whose category holds it. The sums
    // are counted in half points, which are exact, and only turned into a
    // score for the records that pass the filters.
    const auto words = queryWords (filters.words, index, true);
    std::vector<const Word*> used;
    for (const auto& word : words)
        if (! word.bytes.empty())
            used.push_back (&word);
    std::vector<std::uint32_t> catHalfPoints (index.cats.size(), 0);

    // Up to eight words leave their marks in one pass; more words add their
    // points up pass by pass. Afterwards only the records a word or a
    // category reached are looked at, and their marks are cleared behind
    // them: the marks (and the points) are all 0 when a search begins.
    const bool onePass = used.size() <= wordsPerPass;
    auto& bits = index.wordHits;
    auto& reached = index.hitRecords;
    auto& points = index.halfPoints;
    bits.resize (count);
    if (! onePass)
        points.resize (count);
    reached.clear();
    Hits hits { bits.data(), reached };
    std::vector<std::uint32_t> pointed; // records with points, when the words take several passes
    for (size_t first = 0; first < used.size(); first += wordsPerPass)
    {
        for (size_t k = 0; k < wordsPerPass && first + k < used.size(); ++k)
        {
            const auto& word = *used[first + k];
            markNames (index, word, (std::uint16_t) (1u << (2 * k)), hits);

            // A record counts once per word, however many of its tags hold it.
            const auto tagBit = (std::uint16_t) (2u << (2 * k));
            for (const auto t : word.tagsHolding)
                if (t < index.tagRecords.size())
                    for (const auto i : index.tagRecords[t])
                        hits.mark (i, tagBit);

            for (size_t c = 0; c < word.catHit.size(); ++c)
                if (word.catHit[c] != 0)
                    catHalfPoints[c] += 4;
        }
        if (! onePass)
        {
            for (const auto i : reached)
            {
                if (points[i] == 0)
                    pointed.push_back (i);
                points[i] += halfPointsOf (bits[i]);
                bits[i] = 0;
            }
            reached.clear();
        }
    }

    // Once the best `limit` are found, a record whose word points, with a
    // favourite and the highest rating on top, stay below the lowest of
    // them cannot enter: only its half points are looked at. The bound
    // keeps a margin for the rounding of the rating's sum.
    const double mostExtra = 1.0 + (double) index.highestRating;
    std::uint32_t leastHalf = 1;
    float boundFor = -std::numeric_limits<float>::infinity();
    const auto raiseBound = [&] {
        boundFor = best.lowestKept();
        const double needed = 2.0 * ((double) boundFor - mostExtra - 1.0e-3 * (1.0 + std::abs ((double) boundFor)));
        leastHalf = needed <= 1.0 ? 1u : needed >= 4.0e9 ? 4000000000u : (std::uint32_t) std::ceil (needed);
    };
    const auto consider = [&] (std::uint32_t i, std::uint32_t half) {
        if (half < leastHalf || ! passes (i))
            return;
        offer (i, (float) half * 0.5f);
        if (best.full() && best.lowestKept() != boundFor)
            raiseBound();
    };

    // The best kept do not depend on the order records are offered in.
    const std::uint32_t* catPoints = catHalfPoints.data();
    if (onePass)
        for (const auto i : reached)
            consider (i, halfPointsOf (bits[i]) + catPoints[cats[i]]);
    else
        for (const auto i : pointed)
            consider (i, points[i] + catPoints[cats[i]]);

    // The records that only their category reached.
    for (size_t c = 0; c < catHalfPoints.size() && c < index.catRecords.size(); ++c)
        if (catPoints[c] > 0)
            for (const auto i : index.catRecords[c])
                if (onePass ? bits[i] == 0 : points[i] == 0)
                    consider (i, catPoints[c]);

    for (const auto i : reached)
        bits[i] = 0;
    reached.clear();
    for (const auto i : pointed)
        points[i] = 0;
    return best.take();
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
    auto& index = *searchIndex;

    Best best (index, samples, limit);
    if (! best.wantsAny())
        return {};

    const auto lowerWords = queryWords (words, index, false);

    std::vector<std::uint8_t> catAllowed;
    if (category.isNotEmpty())
    {
        const auto wanted = category.toStdString();
        for (const auto& cat : index.cats)
            catAllowed.push_back (cat.bytes == wanted ? 1 : 0);
    }

    // Every record, a stretch at a time (see SearchIndex::stretch).
    const auto count = (std::uint32_t) samples.size();
    for (std::uint32_t from = 0; from < count; from += (std::uint32_t) SearchIndex::stretch)
    {
        const auto n = std::min ((std::uint32_t) SearchIndex::stretch, count - from);
        const auto* record = &samples[from];
        const auto* entry = &index.records[from];
        const auto* flag = &index.recordFlags[from];
        const auto* cat = &index.recordCat[from];
        for (std::uint32_t k = 0; k < n; ++k)
        {
            const auto& info = record[k];
            if ((flag[k] & SearchIndex::unreadable) != 0 || (! catAllowed.empty() && catAllowed[cat[k]] == 0))
                continue;

            const float b = juce::jlimit (0.0f, 1.0f, info.centroid / 8000.0f);
            const float s =
                info.dur < 1500.0 ? 1.0f : juce::jlimit (0.0f, 1.0f, (4000.0f - (float) info.dur) / 2500.0f);

            float w = 0.0f;
            for (const auto& word : lowerWords)
                if (contains (index.nameOf (entry[k]), entry[k].nameBits, word.bytes, word.bits))
                    w += 0.35f;

            float score =
                w - (0.6f * std::abs (s - short01) + 1.2f * std::abs (b - brightness01) + std::abs (info.sub - sub01));
            if (info.fav)
                score += 0.15f;
            best.offer (score, from + k);
        }
    }
    return best.take();
}
} // namespace bk
