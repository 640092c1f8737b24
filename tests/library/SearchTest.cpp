// Search, category listing and profile ranking over tables of records.
#include "LibraryTestSupport.h"
#include "library/SearchIndex.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>
#include <random>
#include <thread>
#include <tuple>

namespace bk::test
{
namespace
{
SampleInfo make (const char* name, const char* cat, std::initializer_list<const char*> tags = {}, double dur = 500.0,
                 float centroid = 1000.0f, bool fav = false, int rating = 0, float sub = 0.0f)
{
    SampleInfo info;
    info.name = juce::String::fromUTF8 (name);
    info.path = "/s/" + info.name + ".wav";
    info.cat = cat;
    for (const auto* tag : tags)
        info.tags.add (juce::String::fromUTF8 (tag));
    info.dur = dur;
    info.centroid = centroid;
    info.fav = fav;
    info.rating = rating;
    info.sub = sub;
    return info;
}

juce::StringArray names (const std::vector<SampleInfo>& list)
{
    juce::StringArray out;
    for (const auto& info : list)
        out.add (info.name);
    return out;
}

// Results as groups of equal score, each compared as a sorted list (the
// order inside a group has its own test).
juce::String grouped (const std::vector<juce::StringArray>& groups)
{
    juce::StringArray parts;
    for (auto group : groups)
    {
        group.sort (false);
        parts.add (group.joinIntoString (","));
    }
    return parts.joinIntoString (" | ");
}

class Search : public ::testing::Test
{
protected:
    void SetUp() override { clearLibraryDocuments(); }
    void TearDown() override
    {
        library.flushSaves(); // nothing may reach the disk after the clean-up
        clearLibraryDocuments();
    }

    void add (const SampleInfo& info) { append (library, info); }

    // Splits a result into its score groups as given by `sizes`.
    static juce::String groupsOf (const std::vector<SampleInfo>& result, std::initializer_list<int> sizes)
    {
        std::vector<juce::StringArray> groups;
        size_t at = 0;
        for (const int size : sizes)
        {
            juce::StringArray group;
            for (int i = 0; i < size && at < result.size(); ++i)
                group.add (result[at++].name);
            groups.push_back (group);
        }
        EXPECT_EQ (at, result.size());
        return grouped (groups);
    }

    static SearchFilters words (std::initializer_list<const char*> list)
    {
        SearchFilters filters;
        for (const auto* w : list)
            filters.words.add (w);
        return filters;
    }

    LoadedLibrary library;
};
} // namespace

TEST_F (Search, EmptyLibraryGivesNothing)
{
    EXPECT_TRUE (library.search ({}, 10).empty());
    EXPECT_TRUE (library.byCategory ("All", 10).empty());
    EXPECT_TRUE (library.rankForProfile ({}, 0.5f, 0.5f, 0.5f, {}, 10).empty());
}

TEST_F (Search, WordScoresCountNameTagsAndCategory)
{
    add (make ("Kick Hard", "Kick"));                   // 3 + 2 = 5
    add (make ("Kick Tagged", "Kick", { "kick" }));     // 3 + 1.5 + 2 = 6.5
    add (make ("Kick Capital", "Kick", { "Kick" }));    // tags are not lower-cased: 5
    add (make ("Boom", "Kick", { "kicky", "kick" }));   // 1.5 once + 2 = 3.5
    add (make ("Snare", "Snare"));                      // no match: dropped
    add (make ("kickfav", "Misc", {}, 500, 1000, true)); // 3 + 1 = 4

    const auto result = library.search (words ({ "KICK" }), 10);
    EXPECT_EQ (groupsOf (result, { 1, 2, 1, 1 }), grouped ({ { "Kick Tagged" }, { "Kick Hard", "Kick Capital" }, { "kickfav" }, { "Boom" } }));
}

// Letter case of ASCII letters never matters, also in names that hold other
// characters; how those other characters fold is the platform's business.
TEST_F (Search, WordsMatchNamesInAnyCaseAlsoBeyondAscii)
{
    add (make ("\xc3\x89" "cho Kick", "Kick"));
    add (make ("caf\xc3\xa9 VOX", "Vocal", { "\xc3\xa9t\xc3\xa9" }));
    add (make ("plain", "Snare"));

    auto byWord = [this] (const char* utf8) {
        SearchFilters filters;
        filters.words.add (juce::String::fromUTF8 (utf8));
        return names (library.search (filters, 10)).joinIntoString ("|");
    };
    const auto echo = juce::String::fromUTF8 ("\xc3\x89" "cho Kick");
    const auto cafe = juce::String::fromUTF8 ("caf\xc3\xa9 VOX");
    EXPECT_EQ (byWord ("\xc3\x89" "cho"), echo);
    EXPECT_EQ (byWord ("CHO k"), echo);
    EXPECT_EQ (byWord ("caf\xc3\xa9 vox"), cafe);
    EXPECT_EQ (byWord ("\xc3\xa9t\xc3\xa9"), cafe); // tag as stored
    EXPECT_EQ (byWord ("VOCAL"), cafe);
    EXPECT_EQ (byWord ("\xc3\xa9x"), juce::String());

    const auto ranked = library.rankForProfile ({}, 0.0f, 0.0f, 1.0f, { "ChO" }, 1);
    EXPECT_EQ (names (ranked).joinIntoString ("|"), echo);
}

// Word matching against a plain reference: lower-case both, then look for
// the word inside the name, the tags as stored and the category.
TEST_F (Search, WordMatchingAgreesWithLowerCasingEverything)
{
    std::mt19937 random (11);
    const auto chars = juce::String::fromUTF8 ("abcABC _-xyZ\xc3\xa9");
    auto randomText = [&] (int maxLength) {
        juce::String text;
        const int length = (int) (random() % (unsigned) maxLength);
        for (int i = 0; i < length; ++i)
            text += juce::String::charToString (chars[(int) (random() % (unsigned) chars.length())]);
        return text;
    };

    for (int i = 0; i < 300; ++i)
    {
        SampleInfo info;
        info.name = randomText (10) + juce::String (i);
        info.path = "/r/" + info.name;
        info.cat = i % 2 == 0 ? "Kick" : "Hat";
        info.tags.add (randomText (5));
        add (info);
    }

    for (int q = 0; q < 40; ++q)
    {
        const auto word = randomText (3);
        SearchFilters filters;
        filters.words.add (word);
        juce::StringArray found = names (library.search (filters, 1000));
        found.sort (false);

        const auto lower = word.toLowerCase();
        juce::StringArray expected;
        for (const auto& info : library.samples)
        {
            bool tagHit = false;
            for (const auto& tag : info.tags)
                tagHit = tagHit || tag.contains (lower);
            if (lower.isNotEmpty() && (info.name.toLowerCase().contains (lower) || tagHit || info.cat.toLowerCase().contains (lower)))
                expected.add (info.name);
        }
        expected.sort (false);
        EXPECT_EQ (found, expected) << word;
    }
}

TEST_F (Search, HatFindsTheCategoryAndTheLettersInNames)
{
    add (make ("Closed 1", "Hat"));
    add (make ("WhatNot", "Misc"));
    add (make ("HiHat Loop 90", "Loop/Sample"));
    add (make ("Snare", "Snare"));

    const auto result = library.search (words ({ "hat" }), 10);
    EXPECT_EQ (groupsOf (result, { 2, 1 }), grouped ({ { "WhatNot", "HiHat Loop 90" }, { "Closed 1" } }));
}

TEST_F (Search, WordsThatMatchNothingDropEvenFavouritesAndEmptyWordsDropAll)
{
    add (make ("Star", "Kick", {}, 500, 1000, true, 5));
    add (make ("Other", "Snare"));

    EXPECT_TRUE (library.search (words ({ "zzz" }), 10).empty());
    EXPECT_TRUE (library.search (words ({ "" }), 10).empty());
    // An empty word next to a matching one adds nothing and drops nothing.
    EXPECT_EQ (names (library.search (words ({ "", "star" }), 10)), juce::StringArray ({ "Star" }));
}

TEST_F (Search, FiltersUseTheirExactBoundsAndExactTexts)
{
    add (make ("c2000", "Kick", {}, 500, 2000.0f));
    add (make ("c2000.5", "Kick", {}, 500, 2000.5f));
    add (make ("c1500", "Kick", {}, 500, 1500.0f));
    add (make ("c1499", "Kick", {}, 500, 1499.0f));

    SearchFilters dark;
    dark.brightness = "dark";
    EXPECT_EQ (names (library.search (dark, 10)).size(), 3);
    EXPECT_FALSE (names (library.search (dark, 10)).contains ("c2000.5"));

    SearchFilters bright;
    bright.brightness = "bright";
    EXPECT_EQ (names (library.search (bright, 10)).size(), 3);
    EXPECT_FALSE (names (library.search (bright, 10)).contains ("c1499"));

    SearchFilters capital;
    capital.brightness = "Dark";
    EXPECT_EQ (library.search (capital, 10).size(), 4u);

    Library lengths;
    append (lengths, make ("d1500", "Kick", {}, 1500.0));
    append (lengths, make ("d1501", "Kick", {}, 1501.0));
    append (lengths, make ("d1499", "Kick", {}, 1499.0));

    SearchFilters shortOnes;
    shortOnes.length = "short";
    auto shortNames = names (lengths.search (shortOnes, 10));
    shortNames.sort (false);
    EXPECT_EQ (shortNames, juce::StringArray ({ "d1499", "d1500" }));

    SearchFilters longOnes;
    longOnes.length = "long";
    auto longNames = names (lengths.search (longOnes, 10));
    longNames.sort (false);
    EXPECT_EQ (longNames, juce::StringArray ({ "d1500", "d1501" }));

    SearchFilters someCategories;
    someCategories.categories = { "Snare", "kick" };
    EXPECT_TRUE (lengths.search (someCategories, 10).empty()); // category names are case-sensitive
}

TEST_F (Search, ByCategoryListsAllFavouritesOrOneCategory)
{
    add (make ("k1", "Kick"));
    add (make ("k2", "Kick", {}, 500, 1000, true));
    add (make ("s1", "Snare", {}, 500, 1000, false, 5));
    add (make ("h1", "Hat"));

    EXPECT_EQ (library.byCategory ("All", 10).size(), 4u);
    EXPECT_EQ (library.byCategory ({}, 10).size(), 4u);
    EXPECT_EQ (names (library.byCategory ("Favorites", 10)), juce::StringArray ({ "k2" }));
    EXPECT_EQ (groupsOf (library.byCategory ("Kick", 10), { 1, 1 }), grouped ({ { "k2" }, { "k1" } }));
    EXPECT_TRUE (library.byCategory ("kick", 10).empty());

    // Without words: rating 5 (1.5) comes before a favourite of rating 0 (1).
    EXPECT_EQ (groupsOf (library.byCategory ("All", 10), { 1, 1, 2 }), grouped ({ { "s1" }, { "k2" }, { "k1", "h1" } }));
    EXPECT_EQ (library.byCategory ("All", 2).size(), 2u);
    EXPECT_EQ (names (library.byCategory ("All", 1)), juce::StringArray ({ "s1" }));
    EXPECT_TRUE (library.byCategory ("All", 0).empty());
}

TEST_F (Search, ResultsAreCopiesUnaffectedByLaterChanges)
{
    add (make ("k1", "Kick"));
    const auto result = library.byCategory ("All", 10);
    library.setFavorite ("/s/k1.wav", true);
    add (make ("k2", "Kick"));
    ASSERT_EQ (result.size(), 1u);
    EXPECT_FALSE (result[0].fav);
    EXPECT_EQ (library.byCategory ("All", 10).size(), 2u);
}

TEST_F (Search, ProfileRankingScoresShortnessBrightnessSubAndWords)
{
    // Targets: bright 1, no sub, long (short01 = 0).
    add (make ("glass", "Synth", {}, 5000.0, 9000.0f));                   // b 1, s 0: score 0
    add (make ("mid", "Synth", {}, 2750.0, 4000.0f));                     // b .5, s .5: -(0.3 + 0.6) = -0.9
    add (make ("dull short", "Synth", {}, 1499.0, 0.0f, false, 0, 1.0f)); // -(0.6 + 1.2 + 1) = -2.8
    add (make ("glass fav", "Synth", {}, 4000.0, 8000.0f, true));         // 0 + 0.15
    add (make ("Shiny Glass", "Keys", {}, 5000.0, 9000.0f));              // other category

    const auto synths = library.rankForProfile ("Synth", 1.0f, 0.0f, 0.0f, {}, 10);
    EXPECT_EQ (names (synths), juce::StringArray ({ "glass fav", "glass", "mid", "dull short" }));

    // Words add 0.35 each on the name only; the empty category ranks all.
    const auto all = library.rankForProfile ({}, 1.0f, 0.0f, 0.0f, { "GLASS", "shiny" }, 10);
    EXPECT_EQ (names (all), juce::StringArray ({ "Shiny Glass", "glass fav", "glass", "mid", "dull short" }));
    EXPECT_EQ (library.rankForProfile ({}, 1.0f, 0.0f, 0.0f, {}, 2).size(), 2u);
    EXPECT_TRUE (library.rankForProfile ("Nope", 1.0f, 0.0f, 0.0f, {}, 10).empty());
}

TEST_F (Search, ProfileRankingToleratesNonsenseTargetsAndRecords)
{
    for (int i = 0; i < 200; ++i)
        add (make (("r" + juce::String (i)).toRawUTF8(), "Kick", {}, i * 50.0, (float) (i * 97 % 9000), i % 7 == 0, 0,
                   std::numeric_limits<float>::quiet_NaN()));

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto result = library.rankForProfile ("Kick", nan, 2.0f, -3.0f, {}, 1000);
    EXPECT_EQ (result.size(), 200u);
}

TEST_F (Search, SearchesRunWhileRecordsAreAdded)
{
    for (int i = 0; i < 500; ++i)
        add (make (("kick " + juce::String (i)).toRawUTF8(), "Kick"));

    std::thread adder ([this] {
        for (int i = 0; i < 100; ++i)
            library.addCustom (make (("made kick " + juce::String (i)).toRawUTF8(), "Kick"));
    });

    size_t last = 0;
    for (int i = 0; i < 50; ++i)
    {
        const auto found = library.search (words ({ "kick" }), 100000);
        EXPECT_GE (found.size(), last);
        last = found.size();
    }
    adder.join();
    EXPECT_EQ (library.search (words ({ "kick" }), 100000).size(), 600u);
}

// A scan adds its sounds one at a time into a library that may hold a
// million of them, with the library's lock held for each add: an add
// appends, and never moves (copies) the records already there nor what the
// search keeps of them. Past the first stretch of room, a record, its entry
// and its lower-cased name keep their places however many records follow.
TEST_F (Search, AnAddMovesNoRecordAndNoSearchEntryAlreadyThere)
{
    decltype (Library::samples) records;
    SearchIndex index;
    const auto sound = [] (int i)
    {
        // Names of 64 bytes, so the names' text outgrows its first stretch too.
        const auto name = "kick " + juce::String (i).paddedLeft ('0', 7) + " " + juce::String::repeatedString ("x", 51);
        return make (name.toRawUTF8(), "Kick", { "punchy" });
    };
    constexpr int watched = 70000, first = 90000, total = 150000;
    const SampleInfo* record = nullptr;
    const SearchIndex::Record* entry = nullptr;
    const char* name = nullptr;
    for (int i = 0; i < total; ++i)
    {
        records.push_back (sound (i));
        ASSERT_TRUE (index.catchUp (records));
        if (i + 1 == first)
        {
            record = &records[watched];
            entry = &index.records[watched];
            name = index.lowerName (watched).data();
        }
    }
    EXPECT_EQ (&records[watched], record);
    EXPECT_EQ (&index.records[watched], entry);
    EXPECT_EQ (index.lowerName (watched).data(), name);
    EXPECT_EQ (index.lowerName (watched), sound (watched).name.toLowerCase().toStdString());
}

// A scan adds its sounds one at a time: an add costs the same at any size of
// the library, so four times the sounds take about four times as long, not
// sixteen. Measured in the processor time of this thread, which the other
// programs on the machine leave alone but for the caches and memory they
// share: the larger library suffers more from them, so each size's cost is
// its cheapest of a few tries, taken in turn, until the two agree or the
// tries run out.
TEST_F (Search, AddingRecordsOneAtATimeCostsTheSameAtAnySize)
{
    const auto cpuMs = []
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
    };
    const auto addingMs = [&] (int count)
    {
        std::vector<SampleInfo> sounds;
        sounds.reserve ((size_t) count);
        const char* const cats[] = { "Kick", "Snare", "Hat", "Loop/Sample" };
        for (int i = 0; i < count; ++i)
        {
            const auto word = juce::String::toHexString ((juce::int64) ((unsigned) i * 2654435761u));
            auto info = make ((cats[i % 4] + juce::String (" ") + word + " take " + juce::String (i % 97)).toRawUTF8(),
                              cats[i % 4], { "punchy", i % 3 == 0 ? "dark" : "bright" });
            info.path = "/sounds/" + word + "/" + juce::String (i) + ".wav";
            sounds.push_back (std::move (info));
        }
        LoadedLibrary fresh;
        const auto start = cpuMs();
        for (auto& info : sounds)
            EXPECT_TRUE (fresh.addRecord (std::move (info)));
        return cpuMs() - start;
    };
    // Four times the records cost about four times as much (each add's
    // look-up of its path grows with the log of the size, and misses the
    // cache more); an add whose cost grows with the size makes it sixteen.
    // The bound lies between the two, clear of what a loaded machine adds to
    // the larger run (the library bench measures the ratio itself).
    constexpr double bound = 8.0;
    double small = addingMs (50000), large = addingMs (200000);
    for (int tries = 1; tries < 4 && large >= bound * small; ++tries)
    {
        small = std::min (small, addingMs (50000));
        large = std::min (large, addingMs (200000));
    }
    std::cout << "[          ] 50,000 adds took " << small << " ms, 200,000 took " << large << " ms: " << large / small
              << " times" << std::endl;
    EXPECT_LT (large, bound * small);
}
} // namespace bk::test

namespace bk::test
{
namespace
{
// The scoring written out plainly: every text lower-cased anew for every
// word, every record scored, the whole list sorted. Equal scores come in the
// order of the names, then of the paths, then of the records.
struct Reference
{
    struct Entry
    {
        float score;
        size_t index;
    };

    static std::vector<SampleInfo> best (std::vector<Entry> entries, const std::vector<SampleInfo>& samples, int limit)
    {
        for (auto& e : entries)
            if (std::isnan (e.score))
                e.score = -std::numeric_limits<float>::infinity();
        std::stable_sort (entries.begin(), entries.end(), [&] (const Entry& a, const Entry& b) {
            if (a.score != b.score)
                return a.score > b.score;
            if (const int c = samples[a.index].name.compare (samples[b.index].name); c != 0)
                return c < 0;
            return samples[a.index].path.compare (samples[b.index].path) < 0;
        });
        std::vector<SampleInfo> out;
        for (size_t i = 0; i < entries.size() && (int) i < limit; ++i)
            out.push_back (samples[entries[i].index]);
        return out;
    }

    static std::vector<SampleInfo> search (const std::vector<SampleInfo>& samples, const SearchFilters& f, int limit)
    {
        std::vector<Entry> entries;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto& info = samples[i];
            if ((f.favoritesOnly && ! info.fav) || (! f.categories.isEmpty() && ! f.categories.contains (info.cat)))
                continue;
            if ((f.brightness == "dark" && info.centroid > 2000.0f) || (f.brightness == "bright" && info.centroid < 1500.0f))
                continue;
            if ((f.length == "short" && info.dur > 1500.0) || (f.length == "long" && info.dur < 1500.0))
                continue;

            float wordScore = 0.0f;
            for (const auto& word : f.words)
            {
                const auto lower = word.toLowerCase();
                if (lower.isEmpty())
                    continue;
                if (info.name.toLowerCase().contains (lower))
                    wordScore += 3.0f;
                for (const auto& tag : info.tags)
                    if (tag.contains (lower))
                    {
                        wordScore += 1.5f;
                        break;
                    }
                if (info.cat.toLowerCase().contains (lower))
                    wordScore += 2.0f;
            }
            if (! f.words.isEmpty() && wordScore <= 0.0f)
                continue;

            float score = wordScore + (info.fav ? 1.0f : 0.0f);
            score += 0.3f * (float) info.rating;
            entries.push_back ({ score, i });
        }
        return best (entries, samples, limit);
    }

    static std::vector<SampleInfo> rank (const std::vector<SampleInfo>& samples, const juce::String& category, float bright,
                                         float sub, float shortness, const juce::StringArray& words, int limit)
    {
        std::vector<Entry> entries;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto& info = samples[i];
            if (category.isNotEmpty() && info.cat != category)
                continue;
            const float b = juce::jlimit (0.0f, 1.0f, info.centroid / 8000.0f);
            const float s = info.dur < 1500.0 ? 1.0f : juce::jlimit (0.0f, 1.0f, (4000.0f - (float) info.dur) / 2500.0f);
            float w = 0.0f;
            for (const auto& word : words)
                if (info.name.toLowerCase().contains (word.toLowerCase()))
                    w += 0.35f;
            float score = w - (0.6f * std::abs (s - shortness) + 1.2f * std::abs (b - bright) + std::abs (info.sub - sub));
            if (info.fav)
                score += 0.15f;
            entries.push_back ({ score, i });
        }
        return best (entries, samples, limit);
    }
};

juce::String describe (const std::vector<SampleInfo>& list)
{
    juce::StringArray out;
    for (const auto& info : list)
        out.add (info.path + "|" + info.name + "|" + info.tags.joinIntoString (","));
    return out.joinIntoString ("\n");
}

juce::StringArray utf8Words (std::initializer_list<const char*> list)
{
    juce::StringArray out;
    for (const auto* w : list)
        out.add (juce::String::fromUTF8 (w));
    return out;
}

class SearchReference : public ::testing::Test
{
protected:
    void SetUp() override { clearLibraryDocuments(); }
    void TearDown() override
    {
        library.flushSaves();
        clearLibraryDocuments();
    }

    // Records made to collide: few distinct names and tags in mixed case and
    // beyond ASCII, categories outside the list, repeated names under other
    // paths, repeated paths, values on the filters' bounds.
    void addRecords (int count, unsigned seed)
    {
        std::mt19937 random (seed);
        const char* vocabulary[] = { "kick", "KICK", "Snare", "hat", "dusty", "Vinyl", "808", "loop", "\xc3\x89" "cho",
                                     "caf\xc3\xa9", "stra\xc3\x9f" "e", "\xc3\x91" "and\xc3\xba", "x", "", "a,b", "Loop" };
        const char* categories[] = { "Kick", "Snare", "Hat", "Loop/Sample", "808/Bass", "kick", "Weird Cat", "", "Customs" };
        const double durations[] = { 100.0, 1499.0, 1500.0, 1501.0, 4000.0 };
        const float centroids[] = { 0.0f, 1499.0f, 1500.0f, 2000.0f, 2000.5f, 9000.0f };
        auto pick = [&random] (const auto& table) { return table[random() % (sizeof (table) / sizeof (table[0]))]; };

        for (int i = 0; i < count; ++i)
        {
            SampleInfo info;
            info.name = juce::String::fromUTF8 (pick (vocabulary));
            if (random() % 3 != 0)
                info.name += " " + juce::String::fromUTF8 (pick (vocabulary));
            if (random() % 4 == 0)
                info.name += " " + juce::String ((int) (random() % 7));
            info.path = "/lib/" + juce::String ((int) (random() % 5)) + "/" + info.name + ".wav";
            info.cat = pick (categories);
            const int tags = (int) (random() % 4);
            for (int t = 0; t < tags; ++t)
                info.tags.add (juce::String::fromUTF8 (pick (vocabulary)));
            info.dur = pick (durations);
            info.centroid = pick (centroids);
            info.sub = (float) (random() % 100) / 100.0f;
            info.fav = random() % 5 == 0;
            info.rating = (int) (random() % 6) * (random() % 3 == 0 ? 1 : 0);
            append (library, info);
        }
    }

    void expectSameAsReference()
    {
        struct Query
        {
            juce::StringArray words, categories;
            const char* brightness;
            const char* length;
            bool favourites;
            int limit;
        };
        const Query queries[] = {
            { {}, {}, "", "", false, 100000 },
            { {}, {}, "", "", false, 10 },
            { {}, { "Kick" }, "", "", false, 400 },
            { {}, { "kick", "Weird Cat" }, "", "", false, 400 },
            { {}, { "" }, "", "", false, 400 },
            { {}, {}, "", "", true, 400 },
            { utf8Words ({ "kick" }), {}, "", "", false, 200 },
            { utf8Words ({ "KICK" }), {}, "dark", "", false, 200 },
            { utf8Words ({ "k" }), {}, "", "short", false, 200 },
            { utf8Words ({ "a" }), {}, "bright", "long", false, 7 },
            { utf8Words ({ "ick 3" }), {}, "", "", false, 200 },
            { utf8Words ({ "\xc3\xa9" }), {}, "", "", false, 200 },
            { utf8Words ({ "\xc3\x89" "CHO" }), {}, "", "", false, 200 },
            { utf8Words ({ "STRASSE", "stra\xc3\x9f" }), {}, "", "", false, 200 },
            { utf8Words ({ "," }), {}, "", "", false, 200 },
            { utf8Words ({ "" }), {}, "", "", false, 200 },
            { utf8Words ({ "", "hat" }), {}, "", "", false, 200 },
            { utf8Words ({ "loop", "sample", "/" }), { "Loop/Sample", "Kick" }, "", "", false, 200 },
            { utf8Words ({ "dusty", "kick", "dark" }), {}, "Dark", "Short", false, 200 },
            { utf8Words ({ "dusty", "vinyl", "808", "loop", "snare", "hat" }), {}, "", "", false, 200 },
            { utf8Words ({ "dusty", "vinyl", "808", "loop", "snare", "hat" }), {}, "", "", true, 100000 },
            { utf8Words ({ "nothing at all" }), {}, "", "", false, 200 },
            // Beginnings and insides of words, tempo words, three-byte
            // sequences across spaces and beyond ASCII, words longer than
            // any name.
            { utf8Words ({ "kic" }), {}, "", "", false, 200 },
            { utf8Words ({ "ick" }), {}, "", "", false, 200 },
            { utf8Words ({ "sna", "du" }), {}, "", "", false, 200 },
            { utf8Words ({ "808" }), {}, "", "", false, 200 },
            { utf8Words ({ "80", "8" }), {}, "", "short", false, 200 },
            { utf8Words ({ "k 3" }), {}, "", "", false, 200 },
            { utf8Words ({ "caf\xc3\xa9" }), {}, "", "", false, 200 },
            { utf8Words ({ "\xc3\xa9" "cho", "STRA\xc3\x9f" }), {}, "", "", false, 200 },
            { utf8Words ({ "\xc3\xb1" "and\xc3\xba" }), {}, "", "", false, 200 },
            { utf8Words ({ "a,b" }), {}, "", "", false, 200 },
            { utf8Words ({ "vinyl", "vinyl" }), {}, "", "", false, 200 },
            { utf8Words ({ "kick", "snare", "hat", "loop", "808", "dusty" }), { "Kick", "Hat" }, "dark", "", false, 50 },
            { utf8Words ({ "dusty vinyl snare and a very long word no name holds" }), {}, "", "", false, 200 },
            { utf8Words ({ "weird", "cat" }), {}, "", "", false, 200 },
            { utf8Words ({ "OOP", "x" }), {}, "bright", "", true, 200 },
            // More words than one pass over the records marks, repeated
            // words, words that only separators or letters across a
            // separator make up.
            { utf8Words ({ "kick", "snare", "hat", "loop", "808", "dusty", "vinyl", "cho", "a" }), {}, "", "", false, 25 },
            { utf8Words ({ "kick", "KICK", "kick", "x", "", "k 3", " ", "\xc3\xa9", "loop", "oop", "sample", "cat", "weird",
                           "a,b", "8", "80", "808", "sna" }),
              {}, "", "", false, 40 },
            { utf8Words ({ "hat", "hat", "hat", "hat", "hat", "hat", "hat", "hat", "hat" }), { "Hat", "kick" }, "", "long", false, 15 },
            { utf8Words ({ " " }), {}, "", "", false, 200 },
            { utf8Words ({ "e 3", "o k", "k k" }), {}, "", "", false, 200 },
            // Letters next to a separator lie at the end or the start of a
            // name's word, between two separators they are one whole.
            { utf8Words ({ "dusty kick 3", " snare", "kick " }), {}, "", "", false, 200 },
            { utf8Words ({ "ck lo", "y v", "a,b," }), {}, "", "", false, 200 },
            { utf8Words ({ "vinyl kick", "x 8", "Ã©" "cho caf" }), {}, "", "", false, 200 },
        };

        for (const auto& q : queries)
        {
            SearchFilters filters;
            filters.words = q.words;
            filters.categories = q.categories;
            filters.brightness = q.brightness;
            filters.length = q.length;
            filters.favoritesOnly = q.favourites;
            SCOPED_TRACE (q.words.joinIntoString ("+") + " in " + q.categories.joinIntoString ("+"));
            EXPECT_EQ (describe (library.search (filters, q.limit)), describe (Reference::search (library.samples, filters, q.limit)));
        }

        for (const auto* category : { "", "All", "Favorites", "Kick", "kick", "Weird Cat" })
        {
            SCOPED_TRACE (category);
            SearchFilters filters;
            if (juce::String (category) == "Favorites")
                filters.favoritesOnly = true;
            else if (juce::String (category).isNotEmpty() && juce::String (category) != "All")
                filters.categories.add (category);
            EXPECT_EQ (describe (library.byCategory (category, 400)), describe (Reference::search (library.samples, filters, 400)));
        }

        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const std::tuple<const char*, float, float, float, juce::StringArray> profiles[] = {
            { "", 0.5f, 0.5f, 0.5f, {} },
            { "Kick", 1.0f, 0.0f, 0.0f, utf8Words ({ "KICK", "dusty" }) },
            { "Weird Cat", 0.2f, 0.9f, 1.0f, utf8Words ({ "", "\xc3\xa9" }) },
            { "", nan, 2.0f, -3.0f, utf8Words ({ "loop" }) },
        };
        for (const auto& [category, bright, sub, shortness, words] : profiles)
        {
            SCOPED_TRACE (juce::String (category) + " " + words.joinIntoString ("+"));
            EXPECT_EQ (describe (library.rankForProfile (category, bright, sub, shortness, words, 300)),
                       describe (Reference::rank (library.samples, category, bright, sub, shortness, words, 300)));
        }
    }

    LoadedLibrary library;
};
} // namespace

// The prepared search gives exactly the plain scoring's results, also after
// records were added between two searches.
TEST_F (SearchReference, ResultsEqualThePlainScoringOnATableOfQueries)
{
    addRecords (1500, 5);
    {
        SCOPED_TRACE ("first half");
        expectSameAsReference();
    }
    addRecords (1500, 6);
    library.setFavorite (library.samples[10].path, true);
    {
        SCOPED_TRACE ("all");
        expectSameAsReference();
    }
}

// A large load indexes its records in parts side by side and appends them:
// the index is the one a single pass builds, number for number, wherever
// the parts are cut (a part with no records included).
TEST_F (SearchReference, AnIndexBuiltInPartsIsTheIndexOfOnePass)
{
    addRecords (3000, 31);
    const juce::ScopedLock sl (library.lock);
    const auto& records = library.samples;
    SearchIndex whole;
    ASSERT_TRUE (whole.catchUp (records));

    const auto sameTexts = [] (const std::vector<SearchIndex::Text>& a, const std::vector<SearchIndex::Text>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].bytes != b[i].bytes || a[i].bits != b[i].bits || a[i].lowered != b[i].lowered || a[i].loweredBits != b[i].loweredBits)
                return false;
        return true;
    };
    const std::vector<std::vector<size_t>> cuts { { 3000 }, { 1500, 3000 }, { 0, 1, 999, 2998, 3000 }, { 7, 7, 400, 1200, 2100, 2900, 3000 } };
    for (const auto& ends : cuts)
    {
        SCOPED_TRACE (ends.size());
        std::vector<SearchIndex> parts (ends.size());
        size_t from = 0;
        for (size_t k = 0; k < ends.size(); ++k)
        {
            // As a load builds them: pair lists only in the first part.
            ASSERT_TRUE (parts[k].indexPart (records, from, ends[k], nullptr, k == 0));
            from = ends[k];
        }
        SearchIndex joined;
        ASSERT_TRUE (joined.append (parts));

        ASSERT_EQ (joined.records.size(), whole.records.size());
        for (size_t i = 0; i < whole.records.size(); ++i)
        {
            const auto &a = joined.records[i], &b = whole.records[i];
            ASSERT_TRUE (a.nameBits == b.nameBits && a.nameStart == b.nameStart && a.nameLength == b.nameLength
                         && a.tagStart == b.tagStart && a.tagCount == b.tagCount)
                << "record " << i;
        }
        EXPECT_EQ (joined.recordCat, whole.recordCat);
        EXPECT_EQ (joined.recordFlags, whole.recordFlags);
        EXPECT_EQ (joined.recordRating, whole.recordRating);
        EXPECT_EQ (joined.recordHead, whole.recordHead);
        EXPECT_EQ (joined.highestRating, whole.highestRating);
        EXPECT_EQ (joined.names, whole.names);
        EXPECT_EQ (joined.tagList, whole.tagList);
        EXPECT_TRUE (sameTexts (joined.tags, whole.tags));
        EXPECT_TRUE (sameTexts (joined.cats, whole.cats));
        EXPECT_EQ (joined.tagNumbers, whole.tagNumbers);
        EXPECT_EQ (joined.catNumbers, whole.catNumbers);
        EXPECT_EQ (joined.wordText, whole.wordText);
        ASSERT_EQ (joined.nameWords.size(), whole.nameWords.size());
        for (size_t w = 0; w < whole.nameWords.size(); ++w)
            ASSERT_TRUE (joined.nameWords[w].start == whole.nameWords[w].start && joined.nameWords[w].length == whole.nameWords[w].length
                         && joined.nameWords[w].bits == whole.nameWords[w].bits)
                << "word " << w;
        EXPECT_EQ (joined.wordRecords, whole.wordRecords);
        EXPECT_EQ (joined.tagRecords, whole.tagRecords);
        EXPECT_EQ (joined.catRecords, whole.catRecords);
        for (const auto* word : { "ki", "ck", "\xc3\xa9", "du", "zz" })
            EXPECT_EQ (joined.wordPairs.rarest (word), whole.wordPairs.rarest (word)) << word;
        for (const auto* tag : { "da", "ki", "sh" })
            EXPECT_EQ (joined.tagPairs.rarest (tag), whole.tagPairs.rarest (tag)) << tag;
    }
}

// Records added through the library's own paths (the scan's add, made
// sounds) and favourites changed between searches reach the search index at
// once: its results stay those of the plain scoring.
TEST_F (SearchReference, TheIndexFollowsAddsAndFavourites)
{
    addRecords (800, 11);
    std::mt19937 random (12);
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        for (int i = 0; i < 300; ++i)
        {
            auto info = library.samples[random() % library.samples.size()];
            info.path = "/added/" + juce::String (round) + "/" + juce::String (i) + ".wav";
            info.name = info.name + juce::String::fromUTF8 (i % 2 == 0 ? " 90bpm" : " caf\xc3\xa9");
            if (i % 3 == 0)
                library.addCustom (info);
            else
                EXPECT_TRUE (library.addRecord (info));
        }
        EXPECT_FALSE (library.addRecord (library.samples.front()));
        for (int i = 0; i < 200; ++i)
        {
            const auto& info = library.samples[random() % library.samples.size()];
            library.setFavorite (info.path, random() % 2 == 0);
        }
        expectSameAsReference();
    }
}

// Ratings far outside their range (from damaged or edited indexes) make the
// best few results come from any score tier: the search keeps exactly the
// plain scoring's best, however few are asked for.
TEST_F (SearchReference, OutlyingRatingsKeepThePlainScoringsBest)
{
    addRecords (1200, 21);
    std::mt19937 random (22);
    const int ratings[] = { 1000, -40, 7, -1, 2000000000, -2000000000, 33 };
    for (int i = 0; i < 60; ++i)
    {
        auto info = library.samples[random() % library.samples.size()];
        info.path = "/rated/" + juce::String (i) + ".wav";
        info.rating = ratings[i % 7];
        EXPECT_TRUE (library.addRecord (info));
    }
    expectSameAsReference();
}

// Equal scores come by name, then by path, whatever order the records were
// added in: identical velocity layers list together.
TEST_F (SearchReference, TiesAreOrderedByNameThenPath)
{
    SampleInfo layer;
    layer.cat = "Kick";
    for (const auto* entry : { "b|/z/b.wav", "a|/y/a.wav", "B|/a/B.wav", "a|/x/a.wav", "\xc3\xa4|/a/x.wav", "a|/x/a 2.wav" })
    {
        const auto text = juce::String::fromUTF8 (entry);
        layer.name = text.upToFirstOccurrenceOf ("|", false, false);
        layer.path = text.fromFirstOccurrenceOf ("|", false, false);
        append (library, layer);
    }

    const juce::String expected = juce::String::fromUTF8 ("/a/B.wav /x/a 2.wav /x/a.wav /y/a.wav /z/b.wav /a/x.wav");
    auto paths = [] (const std::vector<SampleInfo>& list) {
        juce::StringArray out;
        for (const auto& info : list)
            out.add (info.path);
        return out.joinIntoString (" ");
    };
    EXPECT_EQ (paths (library.byCategory ("Kick", 10)), expected);
    SearchFilters kick;
    kick.words.add ("kick");
    EXPECT_EQ (paths (library.search (kick, 10)), expected);
    EXPECT_EQ (paths (library.rankForProfile ("Kick", 0.0f, 0.0f, 1.0f, {}, 10)), expected);
    EXPECT_EQ (paths (library.byCategory ("Kick", 3)), "/a/B.wav /x/a 2.wav /x/a.wav");
}
} // namespace bk::test
