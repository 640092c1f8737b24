#pragma once

#include "library/SampleInfo.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bk
{
// What search and ranking need of each record, worked out once per record
// instead of once per query word: the lower-cased name, the tags and the
// category as numbers into tables of distinct texts, small fingerprints that
// rule most records out of a word without looking at their text, and the
// rating, favourite mark and filter bounds, so a search touches the records
// themselves only to copy its results. Entry i belongs to the library's
// record i. Records are only appended, and nothing of them but the favourite
// mark (which the library passes on) changes, so the index only ever catches
// up with new records: the library does so when it loads or adds records,
// and every search for records appended from outside. About 60 bytes per
// record plus the names' text, the distinct tags and the inverted lists
// (4 bytes per distinct three-byte sequence of a name, per tag and per
// record). Guarded by the library's lock.
struct SearchIndex
{
    // Bits of the single bytes and byte pairs a text holds. A text can only
    // contain a word when it has every bit of the word's fingerprint.
    static std::uint64_t fingerprint (std::string_view bytes);

    struct Record
    {
        std::uint64_t nameBits = 0; // fingerprint of the lower-cased name
        std::uint64_t tagBits = 0;  // every tag's fingerprint together
        std::uint64_t nameHead = 0; // the name's first 8 bytes, for ordering ties
        std::uint32_t nameStart = 0, nameLength = 0; // lower-cased name in `names`
        std::uint32_t tagStart = 0, tagCount = 0;    // tag numbers in `tagList`
        std::uint32_t cat = 0;                       // number of the category text
        float ratingScore = 0.0f;                    // 0.3 x rating
        std::uint8_t flags = 0;                      // the Flag bits below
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

    // Scores of one search or ranking, kept to spare the allocation.
    struct Scored
    {
        float score;
        std::uint32_t index;
    };
    std::vector<Scored> scored;

    // A distinct text with its fingerprint: tags as stored, categories both
    // as stored and lower-cased.
    struct Text
    {
        std::string bytes;
        std::uint64_t bits = 0;
        std::string lowered;
        std::uint64_t loweredBits = 0;
    };

    std::vector<Record> records;
    std::string names; // the lower-cased names, end to end
    std::vector<std::uint32_t> tagList;
    std::vector<Text> tags, cats;
    std::unordered_map<std::string, std::uint32_t> tagNumbers, catNumbers;

    // The inverted lists, each in ascending record order: the records whose
    // lower-cased name holds a three-byte sequence (the name's end counting
    // as a zero byte), the records holding a tag, the records of a category.
    // A word of three bytes or more is only looked for in the records that
    // hold all its sequences; a two-byte word is the union of the sequences
    // it begins; a one-byte word looks at every name.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> grams;
    std::vector<std::vector<std::uint32_t>> tagRecords, catRecords;
    static std::uint32_t gramAt (const char* bytes)
    {
        return ((std::uint32_t) (unsigned char) bytes[0] << 16) | ((std::uint32_t) (unsigned char) bytes[1] << 8)
               | (std::uint32_t) (unsigned char) bytes[2];
    }

    // The records whose lower-cased name contains `word` (lower-cased), in
    // ascending order, into `out`.
    void recordsWithNameContaining (const std::string& word, std::vector<std::uint32_t>& out) const;

    // A search's scratch, one entry per record, kept to spare the
    // allocation: word scores, and which word last counted a record's tags.
    std::vector<float> wordScores;
    std::vector<std::uint32_t> tagCountedFor;
    std::vector<std::uint32_t> touched, matches, narrowed;
    std::uint32_t wordSerial = 0;

    // Gives the lists back the room their growth left (after a load).
    void compact();

    // Indexes the records that are not indexed yet; starts again when the
    // records were replaced by fewer.
    void catchUp (const std::vector<SampleInfo>& samples);
    void clear();

    std::string_view lowerName (const Record& r) const { return { names.data() + r.nameStart, r.nameLength }; }

private:
    std::vector<std::uint32_t> gramScratch;
    static std::uint32_t numberOf (const juce::String& text, std::vector<Text>& table,
                                   std::unordered_map<std::string, std::uint32_t>& numbers);
};
} // namespace bk
