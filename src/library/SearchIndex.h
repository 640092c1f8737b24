#pragma once

#include "library/SampleInfo.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bk
{
// What search and ranking need of each record, worked out once per record
// instead of once per query word: the lower-cased name cut into its words,
// the tags and the category as numbers into tables of distinct texts, and
// the rating, favourite mark and filter bounds, so a search touches the
// records themselves only to copy its results. Entry i belongs to the
// library's record i. Records are only appended, and little of them changes:
// the favourite mark, and a whole record another process changed, both of
// which the library passes on (setFavourite, replace). Otherwise the index
// only catches up with new records: the library does so when it loads or
// adds records, and every search for records appended from outside.
//
// A name's words are its longest runs of letters, digits and bytes beyond
// ASCII. A query word made of such bytes alone can only occur inside one of
// those runs, so the names that hold it are the records listed under the
// distinct words that hold it: a search looks for those among the distinct
// words (through the lists of the words holding each pair of bytes, see
// PairLists), never through every name. About
// 45 bytes per record plus the names' text, 4 bytes per distinct word of a
// name, 8 per tag and 4 per record in the lists, and the tables. Guarded by
// the library's lock.
struct SearchIndex
{
    // Bits of the single bytes and byte pairs a text holds. A text can only
    // contain a word when it has every bit of the word's fingerprint.
    static std::uint64_t fingerprint (std::string_view bytes);

    // Letters, digits and every byte of a character beyond ASCII: what a
    // name's words are made of. Everything else separates them.
    static bool isWordByte (unsigned char b) noexcept
    {
        return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    }

    // Where a record's lower-cased name and tags are.
    struct Record
    {
        std::uint64_t nameBits = 0;                  // fingerprint of the lower-cased name
        std::uint32_t nameStart = 0, nameLength = 0; // lower-cased name in `names`
        std::uint32_t tagStart = 0, tagCount = 0;    // tag numbers in `tagList`
    };

    // The record's favourite mark and its place against the filters' bounds.
    enum Flag : std::uint8_t
    {
        favourite = 1,
        tooBrightForDark = 2,   // centroid above 2000 Hz
        tooDarkForBright = 4,   // centroid below 1500 Hz
        tooLongForShort = 8,    // duration above 1500 ms
        tooShortForLong = 16,   // duration below 1500 ms
        unreadable = 32,        // a file that could not be decoded: never listed
    };
    static std::uint8_t flagsOf (const SampleInfo& info);

    // Follows a favourite change of record `index`.
    void setFavourite (size_t index, bool fav);
    // Follows record `index` replaced by `info` (another process's version
    // of it taken in): only its own entries are worked out again.
    void replace (size_t index, const SampleInfo& info);

    // A distinct text with its fingerprint: tags as stored, categories both
    // as stored and lower-cased.
    struct Text
    {
        std::string bytes;
        std::uint64_t bits = 0;
        std::string lowered;
        std::uint64_t loweredBits = 0;
    };

    // Per record, side by side so a search reads only what it needs: where
    // the name and tags are, the category's number, the flags, 0.3 x rating
    // and the name's first 8 bytes (for ordering equal scores). Lists that
    // grow in pieces, as the records do: adding a record never copies them.
    ChunkedVector<Record> records;
    ChunkedVector<std::uint32_t> recordCat;
    ChunkedVector<std::uint8_t> recordFlags;
    ChunkedVector<float> recordRating;
    ChunkedVector<std::uint64_t> recordHead;
    float highestRating = 0.0f; // the largest of `recordRating` (ratings only come with new records)

    ChunkedVector<char> names; // the lower-cased names, end to end, each within one piece
    ChunkedVector<std::uint32_t> tagList;
    std::vector<Text> tags, cats;
    std::unordered_map<std::string, std::uint32_t> tagNumbers, catNumbers;

    // The distinct words of the lower-cased names, with the records whose
    // name holds each (ascending, once per record).
    struct NameWord
    {
        std::uint32_t start = 0, length = 0; // in `wordText`
        std::uint64_t bits = 0;
    };
    std::vector<NameWord> nameWords;
    std::string wordText;
    std::vector<std::vector<std::uint32_t>> wordRecords;

    // The records holding a tag, the records of a category, ascending.
    std::vector<std::vector<std::uint32_t>> tagRecords, catRecords;

    // Distinct texts by the pairs of neighbouring bytes they hold. A text
    // can only hold a word of two bytes or more when it holds every pair of
    // the word, so the texts listed under the word's rarest pair are the only
    // ones to look at: a search looks through a few hundred distinct words or
    // tags, not through all of them. Texts are only ever added, so the lists
    // only grow (each ascending, a text once per pair).
    struct PairLists
    {
        void add (std::string_view text, std::uint32_t number);
        // The shortest list among the pairs of `word` (of two bytes or more);
        // empty when some pair of it is in no text.
        const std::vector<std::uint32_t>& rarest (std::string_view word) const;
        void clear() { lists.clear(); }
        void compact();

    private:
        static std::uint32_t key (unsigned char a, unsigned char b) noexcept { return (std::uint32_t) a << 8 | b; }
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> lists;
    };
    PairLists wordPairs; // the distinct name words by number
    PairLists tagPairs;  // the distinct tags (as stored) by number

    std::string_view lowerName (std::uint32_t i) const { return nameOf (records[i]); }
    std::string_view nameOf (const Record& r) const
    {
        return r.nameLength == 0 ? std::string_view() : std::string_view (&names[r.nameStart], r.nameLength);
    }

    // Walks through all records a stretch at a time: within one, each of
    // the per-record lists (and the library's records) holds its entries
    // side by side, since every list's pieces are whole stretches.
    static constexpr size_t stretch = SampleList::piece;
    std::string_view nameWord (std::uint32_t w) const { return { wordText.data() + nameWords[w].start, nameWords[w].length }; }

    // A search's scratch, kept to spare the allocations: per record, which
    // of the query words reached it; the best results found so far.
    struct Scored
    {
        float score;
        std::uint32_t index;
    };
    std::vector<Scored> scored;
    std::vector<std::uint16_t> wordHits; // all 0 between searches
    std::vector<std::uint32_t> hitRecords; // the records whose wordHits a search set
    std::vector<std::uint32_t> halfPoints;
    std::vector<std::uint32_t> matchingWords;

    // Gives the lists back the room their growth left (after a load).
    void compact();

    // Indexes the records that are not indexed yet; starts again when the
    // records were replaced by fewer. With `stop`, looks at it every few
    // thousand records and returns false when it is set (the index then
    // holds some of the records: clear it or drop it).
    bool catchUp (const SampleList& samples, const std::atomic<bool>* stop = nullptr);
    void clear();

    // A large load indexed in parts side by side: each part indexes records
    // [from, to) of `samples` by themselves (their entries start at 0, the
    // record numbers in its lists are the library's); appending the parts in
    // order then gives exactly the index catchUp would have built. With
    // `stop`, false when it was set (the part is then incomplete).
    // A part that is not the first needs no pair lists of its own (the
    // appending makes the whole index's): `keepPairs` false spares them.
    bool indexPart (const SampleList& samples, size_t from, size_t to, const std::atomic<bool>* stop = nullptr,
                    bool keepPairs = true);
    // Appends the parts, in order (leaves them empty). With `stop`, looks at
    // it between parts and returns false when it was set.
    bool append (std::vector<SearchIndex>& parts, const std::atomic<bool>* stop = nullptr);

private:
    // The distinct name words by their text: open addressing over word
    // numbers, the texts in `wordText`, so a look-up makes no key.
    std::vector<std::uint32_t> wordSlots;
    static constexpr std::uint32_t freeSlot = 0xffffffffu;
    // The pair lists follow the words and tags added (false in a part built
    // without them).
    bool pairsKept = true;
    static std::uint64_t hashOf (std::string_view bytes) noexcept;
    std::uint32_t wordNumberOf (std::string_view word);

    // Categories and tags: a load's records share one string per distinct
    // text, so the string's storage finds its number before its bytes are
    // looked up (during one catch-up, while those strings live).
    struct Recent
    {
        std::vector<std::pair<const void*, std::uint32_t>> slots;
        size_t used = 0;
        std::uint32_t find (const void* key) const noexcept;
        void put (const void* key, std::uint32_t number);
    };
    static std::uint32_t numberOf (const juce::String& text, std::vector<Text>& table,
                                   std::unordered_map<std::string, std::uint32_t>& numbers, Recent& recent);

    // What indexing a run of records keeps from one record to the next.
    struct Adding
    {
        Adding();
        unsigned char lowerAscii[128];
        Recent recentTags, recentCats;
        std::string lowerBytes;
    };
    void reserveFor (const SampleList& samples, size_t from, size_t to);
    // Room for `more` records, their lowered names' bytes and their tags.
    void reserveRoom (size_t more, size_t nameBytes, size_t tagCount);
    // Appends record `id`, or, `inPlace`, puts it in its place again (its
    // old entries left already).
    void add (const SampleInfo& info, std::uint32_t id, Adding& adding, bool inPlace = false);
    void appendPart (SearchIndex& part);
};
} // namespace bk
