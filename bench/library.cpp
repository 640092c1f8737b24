// Sample library speed: a rescan of known files, search, listing and
// profile ranking over growing libraries, and saves that take in what
// another process saved (analysis and the folder scan of new files are in
// analysis.cpp).
// Runs with its own temporary home folder, so the user's library is never
// read or written.
#include "library/IndexDocument.h"
#include "library/Library.h"
#include "library/SearchIndex.h"
#include "library/UnsavedChanges.h"
#include "processor/BrakkonAudioProcessor.h"
#include "model/Documents.h"
#include "base/Paths.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <iterator>
#include <functional>
#include <atomic>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <unistd.h>

namespace
{
juce::File benchRoot()
{
    static const juce::File root = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("bk-bench-library", "", false);
        dir.createDirectory();
        return dir;
    }();
    return root;
}

// A library that starts empty whatever an earlier benchmark saved.
std::unique_ptr<bk::Library> emptyLibrary()
{
    bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml").deleteFile();
    return std::make_unique<bk::Library>();
}

// A rescan over 10,000 files that the library already knows: listing, one
// look-up per file and the index save at the end; nothing is decoded.
void BM_RescanKnownFiles (benchmark::State& state)
{
    const int count = 10000;
    auto folder = benchRoot().getChildFile ("known");
    folder.createDirectory();
    auto owner = emptyLibrary();
    auto& library = *owner;
    for (int i = 0; i < count; ++i)
    {
        const auto file = folder.getChildFile ("d" + juce::String (i / 500)).getChildFile ("known " + juce::String (i) + ".wav");
        file.getParentDirectory().createDirectory();
        file.create();
        bk::SampleInfo info;
        info.path = file.getFullPathName();
        info.name = file.getFileNameWithoutExtension();
        info.cat = "Kick";
        info.tags = juce::StringArray ("known", "dark", "short");
        info.dur = 300.0;
        const juce::ScopedLock sl (library.lock);
        library.samples.push_back (info);
        library.byPath[info.path] = library.samples.size() - 1;
    }

    int added = -1;
    for (auto _ : state)
    {
        bk::Library::Scan scan (library, juce::StringArray (folder.getFullPathName()), nullptr,
                                [&added] (int n, const bk::Library::Scan::Unreadable&) { added = n; });
        scan.run(); // on this thread: the same work without queueing it
    }
    if (library.samples.size() != (size_t) count)
        state.SkipWithError ("the rescan added records");
    state.SetItemsProcessed (state.iterations() * count);
}
BENCHMARK (BM_RescanKnownFiles)->Unit (benchmark::kMillisecond)->Iterations (5);

// ---------------------------------------------------------------------------
// Search over realistic records. A collection of a hundred thousand sounds
// from hundreds of packs holds tens of thousands of distinct words in its
// names: pack and artist names, titles, descriptors, instruments, serial
// numbers, keys and tempos. The names here draw their words from a
// vocabulary of 60,000 (the descriptors and extras packs use, then made-up
// words, a few of them beyond ASCII), each as often as its rank says: a few
// words are everywhere and most are rare (the first thousand make up about
// two thirds of the draws), so 100,000 names hold about 27,000 distinct
// words and a million about 58,000 (the counter distinct_name_words). Around them: an instrument, serial numbers, keys ("F#min", "Am")
// and tempos ("92bpm", "140"), spelled with blanks, underscores or dashes in
// lower, title or upper case. Tags and categories are what the analysis
// gives such names. Queries are whole words, typed beginnings of words,
// instruments, tempos, tags, keys and numbers, a different query on every
// call.
// ---------------------------------------------------------------------------
const char* const descriptors[] = { "dusty", "vinyl", "crispy", "punchy", "deep", "dark", "bright", "warm", "lofi",
                                    "tape", "analog", "gritty", "boom", "bap", "trap", "drill", "soul", "funk", "jazz",
                                    "crunchy", "clean", "dirty", "hard", "soft", "tight", "fat", "wide", "retro",
                                    "vintage", "heavy", "live", "room", "saturated", "muted", "open", "closed", "layered",
                                    "caf\xc3\xa9", "stra\xc3\x9f" "e", "\xc3\x91" "and\xc3\xba", "d\xc3\xa9j\xc3\xa0" };
const char* const instruments[] = { "kick", "snare", "clap", "hat", "hihat", "openhat", "tom", "rim", "shaker",
                                    "cymbal", "crash", "ride", "perc", "conga", "bongo", "cowbell", "808", "bass",
                                    "sub", "vox", "vocal", "chop", "horn", "brass", "strings", "pad", "keys", "piano",
                                    "rhodes", "synth", "lead", "pluck", "fx", "riser", "impact", "sweep", "loop",
                                    "break", "fill", "snap" };
const char* const extras[] = { "one", "shot", "oneshot", "hit", "layer", "stem", "wet", "dry", "v2", "alt", "take",
                               "main", "top", "full", "kit", "mix" };
const int tempos[] = { 70, 80, 85, 88, 90, 92, 95, 100, 110, 120, 128, 130, 140, 145, 150, 160, 170, 174 };
const char* const keyRoots[] = { "C", "C#", "Db", "D", "D#", "Eb", "E", "F", "F#", "Gb", "G", "G#", "Ab", "A", "A#", "Bb", "B" };
const char* const keyModes[] = { "", "m", "min", "maj", "minor", "major" };

// A word of a table, as text (the tables are UTF-8).
template <typename Table>
juce::String pick (std::mt19937& random, const Table& table)
{
    return juce::String::fromUTF8 (table[random() % (sizeof (table) / sizeof (table[0]))]);
}

constexpr int vocabularySize = 60000;

// The words of the names, most common first, drawn by rank (Zipf's law).
struct Vocabulary
{
    std::vector<juce::String> words;
    std::vector<double> cumulative; // share of the draws up to each rank

    Vocabulary()
    {
        std::mt19937 random (20000);
        std::unordered_set<std::string> seen;
        const auto add = [&] (const juce::String& w) {
            if (seen.insert (w.toStdString()).second)
                words.push_back (w);
        };
        for (const auto* w : descriptors)
            add (juce::String::fromUTF8 (w));
        for (const auto* w : extras)
            add (juce::String::fromUTF8 (w));
        std::shuffle (words.begin(), words.end(), random);

        const char* onsets[] = { "", "b", "br", "d", "dr", "f", "g", "gr", "k", "kr", "l", "m", "n", "p", "pl",
                                 "r", "s", "sk", "st", "t", "tr", "v", "z", "sh", "ch", "th", "j", "w" };
        const char* vowels[] = { "a", "e", "i", "o", "u", "y", "ai", "ou", "ee", "ia", "o", "a", "e" };
        const char* accented[] = { "\xc3\xa9", "\xc3\xb6", "\xc3\xa1", "\xc3\xbc" }; // é ö á ü
        const char* codas[] = { "", "", "", "n", "r", "l", "s", "k", "x", "m", "nd", "st", "ck" };
        while ((int) words.size() < vocabularySize)
        {
            const unsigned syllables = 1 + (random() % 10 < 3 ? 0u : random() % 10 < 6 ? 1u : 2u);
            std::string w;
            for (unsigned s = 0; s < syllables; ++s)
            {
                w += onsets[random() % std::size (onsets)];
                w += random() % 50 == 0 ? accented[random() % std::size (accented)] : vowels[random() % std::size (vowels)];
                w += codas[random() % std::size (codas)];
            }
            if (w.size() >= 3)
                add (juce::String::fromUTF8 (w.c_str()));
        }

        double sum = 0.0;
        for (int r = 1; r <= vocabularySize; ++r)
            cumulative.push_back (sum += 1.0 / r);
        for (auto& c : cumulative)
            c /= sum;
    }

    const juce::String& draw (std::mt19937& random) const
    {
        const double u = std::uniform_real_distribution<double> (0.0, 1.0) (random);
        const auto at = (size_t) (std::lower_bound (cumulative.begin(), cumulative.end(), u) - cumulative.begin());
        return words[std::min (at, words.size() - 1)];
    }

    // Any word, common or rare alike.
    const juce::String& any (std::mt19937& random) const { return words[random() % words.size()]; }
};

const Vocabulary& vocabulary()
{
    static const Vocabulary v;
    return v;
}

juce::String keyToken (std::mt19937& random) { return pick (random, keyRoots) + pick (random, keyModes); }

// The tags the analysis gives a sound: its tempo (loops and fills), the words
// of its name and folder of three characters or more that are not only
// digits, then brightness, sub, punch and length.
juce::StringArray analysisTags (const bk::SampleInfo& info, const juce::String& folder)
{
    juce::StringArray tags;
    if (info.bpm > 0.0f && (info.cat == "Loop/Sample" || info.cat == "Fills"))
        tags.add (juce::String ((int) std::lround (info.bpm)) + "bpm");
    const auto text = (info.name + " " + folder).toLowerCase().replaceCharacters ("_-.", "   ");
    juce::StringArray words;
    for (const auto& piece : juce::StringArray::fromTokens (text, " ", ""))
        if (piece.trim().isNotEmpty() && ! words.contains (piece, true))
            words.add (piece);
    for (const auto& w : words)
        if (w.length() >= 3 && ! w.containsOnly ("0123456789"))
            tags.add (w);
    tags.add (info.centroid > 3500.0f ? "bright" : info.centroid < 900.0f ? "dark" : "mid");
    if (info.sub > 0.45f)
        tags.add ("subby");
    if (info.trans > 0.85f)
        tags.add ("punchy");
    if (info.dur < 700.0)
        tags.add ("short");
    else if (info.dur > 2500.0)
        tags.add ("long");
    return tags;
}

bk::SampleInfo realisticRecord (std::mt19937& random, int serial)
{
    const auto& vocab = vocabulary();
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::StringArray words;
    if (unit (random) < 0.35f) // a pack's or an artist's word
        words.add (vocab.draw (random));
    for (int d = (int) (random() % 3); d > 0; --d)
        words.add (vocab.draw (random));
    words.add (pick (random, instruments));
    if (unit (random) < 0.3f)
        words.add (unit (random) < 0.5f ? pick (random, extras) : vocab.draw (random));
    if (unit (random) < 0.5f)
        words.add (juce::String (serial % 100).paddedLeft ('0', 2));
    if (unit (random) < 0.2f)
        words.add (keyToken (random));
    int tempo = 0;
    if (unit (random) < 0.45f)
    {
        tempo = tempos[random() % std::size (tempos)];
        words.add (random() % 2 == 0 ? juce::String (tempo) + "bpm" : juce::String (tempo));
    }

    // The spellings packs use: spaces, underscores or dashes; lower, title or upper case.
    const char* separators[] = { " ", "_", "-" };
    const auto separator = pick (random, separators);
    const int casing = (int) (random() % 4);
    for (auto& w : words)
        w = casing == 0 ? w.toLowerCase() : casing == 1 ? w.substring (0, 1).toUpperCase() + w.substring (1) : casing == 2 ? w.toUpperCase() : w;

    bk::SampleInfo info;
    info.name = words.joinIntoString (separator);
    const auto pack = vocab.draw (random).substring (0, 1).toUpperCase() + vocab.draw (random).substring (1) + " "
                      + pick (random, extras) + " Vol " + juce::String (1 + (int) (random() % 4));
    const juce::String folder = pick (random, instruments) + "s";
    info.path = "/home/producer/Samples/" + pack + "/" + folder + "/" + info.name + ".wav";
    info.cat = bk::Library::keywordCategory (info.name, folder);
    if (info.cat.isEmpty())
        info.cat = unit (random) > 0.5f ? "Misc" : "Perc";
    info.dur = 80.0 + 7000.0 * unit (random) * unit (random);
    info.centroid = 200.0f + 7000.0f * unit (random);
    info.sub = unit (random);
    info.trans = unit (random);
    info.bpm = (float) tempo;
    info.tags = analysisTags (info, folder);
    info.fav = unit (random) > 0.95f;
    info.rating = unit (random) > 0.9f ? (int) (random() % 5) + 1 : 0;
    return info;
}

std::vector<bk::SampleInfo> realisticRecords (int count, unsigned seed)
{
    std::mt19937 random (seed);
    std::vector<bk::SampleInfo> out;
    out.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
        out.push_back (realisticRecord (random, i));
    return out;
}

// What people type: whole words common and rare, the first two to five
// letters of a word as it is being typed, instruments, tempos, tags, keys and
// numbers; a rotating set of 256 queries.
std::vector<bk::SearchFilters> queriesOf (int wordsPerQuery)
{
    const auto& vocab = vocabulary();
    std::mt19937 random ((unsigned) (1000 + wordsPerQuery));
    const char* tagWords[] = { "dark", "bright", "punchy", "short", "long", "mid", "subby" };
    std::vector<bk::SearchFilters> out;
    for (int q = 0; q < 256; ++q)
    {
        bk::SearchFilters filters;
        for (int w = 0; w < wordsPerQuery; ++w)
        {
            juce::String word;
            const auto kind = random() % 20;
            if (kind < 6)
                word = vocab.draw (random);
            else if (kind < 11)
                word = vocab.draw (random).substring (0, 2 + (int) (random() % 4));
            else if (kind < 14)
                word = random() % 2 == 0 ? pick (random, instruments) : pick (random, instruments).substring (0, 3);
            else if (kind < 16)
                word = juce::String (tempos[random() % std::size (tempos)]) + (random() % 2 ? "bpm" : "");
            else if (kind < 17)
                word = pick (random, tagWords);
            else if (kind < 18)
                word = keyToken (random);
            else if (kind < 19)
                word = juce::String (random() % 100).paddedLeft ('0', 2);
            else
                word = vocab.any (random);
            filters.words.add (random() % 3 == 0 ? word.toUpperCase() : word);
        }
        out.push_back (filters);
    }
    return out;
}

// The reference: an inverted index as one would write it for this search,
// over the same records. The lower-cased names are cut into their words
// (runs of letters, digits and bytes beyond ASCII); every distinct word and
// every distinct tag has a posting list of the records that hold it, and a
// table of all the suffixes of the distinct words (and one of the tags),
// sorted, so that the words holding a query word are the range of suffixes
// it begins (a binary search), not a pass over the words. A query word made
// of word bytes adds its points to the records of those words; one with
// blanks or punctuation takes the records of its rarest run and checks their
// names. Categories (a handful) are matched directly. Points are summed in a
// dense array with a list of the records touched; the best `limit` are
// picked by partial sort (equal scores by record order) and copied out.
// Filters other than the words are not supported (the queries have none).
class ReferenceIndex
{
public:
    explicit ReferenceIndex (const bk::SampleList& records) : samples (records)
    {
        const auto n = (std::uint32_t) records.size();
        names.reserve (n);
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const auto& info = records[i];
            names.push_back (info.name.toLowerCase().toStdString());
            const std::string_view name (names.back());
            for (size_t at = 0; at < name.size();)
            {
                if (! bk::SearchIndex::isWordByte ((unsigned char) name[at]))
                {
                    ++at;
                    continue;
                }
                auto end = at + 1;
                while (end < name.size() && bk::SearchIndex::isWordByte ((unsigned char) name[end]))
                    ++end;
                words.add (name.substr (at, end - at), i);
                at = end;
            }
            for (const auto& tag : info.tags)
                tags.add (tag.toStdString(), i);
            const auto cat = info.cat.toLowerCase().toStdString();
            auto found = catNumbers.find (cat);
            if (found == catNumbers.end())
            {
                found = catNumbers.emplace (cat, (std::uint32_t) cats.size()).first;
                cats.push_back (cat);
                catRecords.emplace_back();
            }
            catRecords[found->second].push_back (i);
            bonus.push_back ((info.fav ? 1.0f : 0.0f));
            rating.push_back (0.3f * (float) info.rating);
        }
        words.finish();
        tags.finish();
        half.assign (n, 0);
        nameSeen.assign (n, 0);
        tagSeen.assign (n, 0);
    }

    size_t distinctWords() const { return words.size(); }
    bool wasFavourite (std::uint32_t i) const { return bonus[i] > 0.0f; }
    size_t distinctTags() const { return tags.size(); }

    std::vector<bk::SampleInfo> search (const bk::SearchFilters& filters, int limit)
    {
        touched.clear();
        bool anyWord = false;
        for (const auto& text : filters.words)
        {
            anyWord = true;
            const auto word = text.toLowerCase().toStdString();
            if (word.empty())
                continue;
            ++serial;
            markNames (word);
            tags.forEachHolding (word, [&] (std::uint32_t i) {
                if (tagSeen[i] != serial)
                {
                    tagSeen[i] = serial;
                    addPoints (i, 3);
                }
            });
            for (size_t c = 0; c < cats.size(); ++c)
                if (cats[c].find (word) != std::string::npos)
                    for (const auto i : catRecords[c])
                        addPoints (i, 4);
        }

        scored.clear();
        if (anyWord)
        {
            for (const auto i : touched)
                scored.push_back ({ (float) half[i] * 0.5f + bonus[i] + rating[i], i });
        }
        else
        {
            for (std::uint32_t i = 0; i < (std::uint32_t) samples.size(); ++i)
                scored.push_back ({ bonus[i] + rating[i], i });
        }
        for (const auto i : touched)
            half[i] = 0;

        const auto count = std::min (scored.size(), (size_t) std::max (0, limit));
        std::partial_sort (scored.begin(), scored.begin() + (std::ptrdiff_t) count, scored.end(),
                           [] (const Scored& a, const Scored& b) { return a.score > b.score || (a.score == b.score && a.index < b.index); });
        std::vector<bk::SampleInfo> result;
        result.reserve (count);
        lastScores.clear();
        for (size_t k = 0; k < count; ++k)
        {
            result.push_back (samples[scored[k].index]);
            lastScores.push_back (scored[k].score);
        }
        return result;
    }

    // The scores of the last search's results, best first.
    std::vector<float> lastScores;

    // A record's score for a query, worked out plainly from its texts: to
    // check that the library's results and the reference's score alike.
    float scoreOf (std::uint32_t i, const bk::SearchFilters& filters) const
    {
        const auto& info = samples[i];
        float wordScore = 0.0f;
        for (const auto& text : filters.words)
        {
            const auto w = text.toLowerCase();
            if (w.isEmpty())
                continue;
            if (info.name.toLowerCase().contains (w))
                wordScore += 3.0f;
            for (const auto& t : info.tags)
                if (t.contains (w))
                {
                    wordScore += 1.5f;
                    break;
                }
            if (info.cat.toLowerCase().contains (w))
                wordScore += 2.0f;
        }
        float score = wordScore + (info.fav ? 1.0f : 0.0f);
        return score + 0.3f * (float) info.rating;
    }

private:
    // Distinct texts with their posting lists and sorted suffixes.
    class Table
    {
    public:
        void add (std::string_view view, std::uint32_t record)
        {
            const std::string entry (view);
            auto found = ids.find (entry);
            if (found == ids.end())
            {
                found = ids.emplace (entry, (std::uint32_t) starts.size()).first;
                starts.push_back ((std::uint32_t) text.size());
                text.append (entry);
                text.push_back ('\0');
                postings.emplace_back();
                stamp.push_back (0);
            }
            auto& list = postings[found->second];
            if (list.empty() || list.back() != record)
                list.push_back (record);
        }

        void finish()
        {
            for (std::uint32_t e = 0; e < (std::uint32_t) starts.size(); ++e)
                for (auto at = starts[e]; text[at] != '\0'; ++at)
                {
                    suffixes.push_back (at);
                    owners.push_back (e);
                }
            std::vector<std::uint32_t> order (suffixes.size());
            for (std::uint32_t k = 0; k < (std::uint32_t) order.size(); ++k)
                order[k] = k;
            const char* base = text.data();
            std::sort (order.begin(), order.end(), [&] (std::uint32_t a, std::uint32_t b) {
                return std::strcmp (base + suffixes[a], base + suffixes[b]) < 0;
            });
            std::vector<std::uint32_t> sortedSuffixes, sortedOwners;
            for (const auto k : order)
            {
                sortedSuffixes.push_back (suffixes[k]);
                sortedOwners.push_back (owners[k]);
            }
            suffixes.swap (sortedSuffixes);
            owners.swap (sortedOwners);
            for (auto& list : postings)
                list.shrink_to_fit();
        }

        size_t size() const { return starts.size(); }

        // The distinct entries holding `piece`, each once.
        template <typename Fn>
        void forEachEntry (std::string_view piece, Fn&& fn)
        {
            ++serial;
            const char* base = text.data();
            const auto startsWith = [&] (std::uint32_t at) { return std::strncmp (base + at, piece.data(), piece.size()) == 0; };
            auto it = std::lower_bound (suffixes.begin(), suffixes.end(), piece, [&] (std::uint32_t at, std::string_view p) {
                return std::strncmp (base + at, p.data(), p.size()) < 0;
            });
            for (; it != suffixes.end() && startsWith (*it); ++it)
            {
                const auto e = owners[(size_t) (it - suffixes.begin())];
                if (stamp[e] != serial)
                {
                    stamp[e] = serial;
                    fn (e);
                }
            }
        }

        // The records of the entries holding `piece` (a record may come once
        // per entry).
        template <typename Fn>
        void forEachHolding (std::string_view piece, Fn&& fn)
        {
            forEachEntry (piece, [&] (std::uint32_t e) {
                for (const auto i : postings[e])
                    fn (i);
            });
        }

        std::vector<std::vector<std::uint32_t>> postings;

    private:
        std::string text;
        std::vector<std::uint32_t> starts, suffixes, owners, stamp;
        std::unordered_map<std::string, std::uint32_t> ids;
        std::uint32_t serial = 0;
    };

    struct Scored
    {
        float score;
        std::uint32_t index;
    };

    void addPoints (std::uint32_t i, std::uint32_t points)
    {
        if (half[i] == 0)
            touched.push_back (i);
        half[i] += points;
    }

    void markNames (const std::string& word)
    {
        const auto isWordByte = [] (char c) { return bk::SearchIndex::isWordByte ((unsigned char) c); };
        const auto mark = [&] (std::uint32_t i) {
            if (nameSeen[i] != serial)
            {
                nameSeen[i] = serial;
                addPoints (i, 6);
            }
        };
        if (std::all_of (word.begin(), word.end(), isWordByte))
        {
            words.forEachHolding (word, mark);
            return;
        }

        // The rarest run of word bytes gives the candidates.
        std::vector<std::uint32_t> best, current;
        bool anyRun = false;
        for (size_t at = 0; at < word.size();)
        {
            if (! isWordByte (word[at]))
            {
                ++at;
                continue;
            }
            auto end = at + 1;
            while (end < word.size() && isWordByte (word[end]))
                ++end;
            current.clear();
            words.forEachEntry (std::string_view (word).substr (at, end - at), [&] (std::uint32_t e) {
                current.insert (current.end(), words.postings[e].begin(), words.postings[e].end());
            });
            if (! anyRun || current.size() < best.size())
                best.swap (current);
            anyRun = true;
            at = end;
        }
        if (! anyRun)
        {
            for (std::uint32_t i = 0; i < (std::uint32_t) names.size(); ++i)
                if (names[i].find (word) != std::string::npos)
                    mark (i);
            return;
        }
        for (const auto i : best)
            if (nameSeen[i] != serial && names[i].find (word) != std::string::npos)
                mark (i);
    }

    const bk::SampleList& samples;
    std::vector<std::string> names;
    Table words, tags;
    std::vector<std::string> cats;
    std::unordered_map<std::string, std::uint32_t> catNumbers;
    std::vector<std::vector<std::uint32_t>> catRecords;
    std::vector<float> bonus, rating;
    std::vector<std::uint32_t> half, nameSeen, tagSeen, touched;
    std::vector<Scored> scored;
    std::uint32_t serial = 0;
};

// Libraries of realistic records, built once per size through the add path,
// with the reference index over the same records.
struct BenchLibrary
{
    std::unique_ptr<bk::Library> library;
    std::unique_ptr<ReferenceIndex> reference;
    std::unordered_map<std::string, std::uint32_t> recordOfPath;
};

BenchLibrary& libraryOf (int size)
{
    static std::map<int, BenchLibrary> libraries;
    auto& slot = libraries[size];
    if (slot.library == nullptr)
    {
        // One large library at a time: the machine is shared.
        for (auto& [other, lib] : libraries)
            if (other != size)
                lib = {};
        slot.library = emptyLibrary();
        slot.library->waitUntilLoaded();
        for (auto& info : realisticRecords (size, (unsigned) size))
            slot.library->addRecord (std::move (info));
        slot.reference = std::make_unique<ReferenceIndex> (slot.library->samples);
        for (std::uint32_t i = 0; i < (std::uint32_t) slot.library->samples.size(); ++i)
            slot.recordOfPath.emplace (slot.library->samples[i].path.toStdString(), i);
    }
    return slot;
}

double percentile (std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (size_t) ((double) values.size() * share))];
}

// Milliseconds of one call of `call`.
template <typename Call>
double millisOf (Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize (call());
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// Milliseconds of CPU time this thread has used.
double threadCpuMillis()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e3 + (double) t.tv_nsec / 1e6;
}

// The scores of `results` as the reference works them out, best first.
std::vector<float> scoresOf (const BenchLibrary& bench, const std::vector<bk::SampleInfo>& results,
                             const bk::SearchFilters& filters)
{
    std::vector<float> scores;
    for (const auto& r : results)
    {
        const auto found = bench.recordOfPath.find (r.path.toStdString());
        scores.push_back (found == bench.recordOfPath.end() ? -1.0f : bench.reference->scoreOf (found->second, filters));
    }
    std::sort (scores.begin(), scores.end(), std::greater<float>());
    return scores;
}

// One iteration is one query of the rotating set, run by the library and by
// the reference index in turns (which goes first alternates); p50, p95 and
// the largest of both over every query, and the ratio of the medians. The
// search's CPU time is given beside its wall time: on a shared machine the
// wall time's tail is mostly the waits for a core. Every result list is
// checked against the reference's: the same scores, best first.
void BM_Search (benchmark::State& state)
{
    const int size = (int) state.range (0);
    const int wordCount = (int) state.range (1);
    auto& bench = libraryOf (size);
    const auto queries = queriesOf (wordCount);
    std::vector<double> indexed, reference, cpu, referenceCpu;
    size_t q = 0, found = 0, mismatches = 0;
    for (auto _ : state)
    {
        const auto& filters = queries[q % queries.size()];
        std::vector<bk::SampleInfo> ours, theirs;
        const auto runOurs = [&] {
            const double cpuBefore = threadCpuMillis();
            const double a = millisOf ([&] { ours = bench.library->search (filters, 200); return ours.size(); });
            cpu.push_back (threadCpuMillis() - cpuBefore);
            indexed.push_back (a);
            return a;
        };
        const auto runReference = [&] {
            const double cpuBefore = threadCpuMillis();
            reference.push_back (millisOf ([&] { theirs = bench.reference->search (filters, 200); return theirs.size(); }));
            referenceCpu.push_back (threadCpuMillis() - cpuBefore);
        };
        double a = 0.0;
        if (q % 2 == 0)
        {
            a = runOurs();
            state.PauseTiming();
            runReference();
        }
        else
        {
            state.PauseTiming();
            runReference();
            state.ResumeTiming();
            a = runOurs();
            state.PauseTiming();
        }
        state.SetIterationTime (a / 1e3);
        found += ours.size();
        if (ours.size() != theirs.size() || scoresOf (bench, ours, filters) != bench.reference->lastScores)
            ++mismatches;
        ++q;
        state.ResumeTiming();
    }
    if (mismatches > 0)
        state.SkipWithError (("results differ from the reference's in " + std::to_string (mismatches) + " queries").c_str());
    state.counters["p50_ms"] = percentile (indexed, 0.5);
    state.counters["p95_ms"] = percentile (indexed, 0.95);
    state.counters["max_ms"] = percentile (indexed, 1.0);
    state.counters["cpu_p50_ms"] = percentile (cpu, 0.5);
    state.counters["cpu_p95_ms"] = percentile (cpu, 0.95);
    state.counters["cpu_max_ms"] = percentile (cpu, 1.0);
    state.counters["anchor_p50_ms"] = percentile (reference, 0.5);
    state.counters["anchor_p95_ms"] = percentile (reference, 0.95);
    state.counters["anchor_max_ms"] = percentile (reference, 1.0);
    state.counters["anchor_cpu_p50_ms"] = percentile (referenceCpu, 0.5);
    state.counters["anchor_cpu_p95_ms"] = percentile (referenceCpu, 0.95);
    state.counters["p50_x_anchor"] = percentile (indexed, 0.5) / std::max (1e-9, percentile (reference, 0.5));
    state.counters["results_per_query"] = (double) found / (double) std::max<size_t> (1, indexed.size());
    state.counters["distinct_name_words"] = (double) bench.reference->distinctWords();
    state.counters["distinct_tags"] = (double) bench.reference->distinctTags();
    const double goals[] = { 0.0, 2.0, 0.0, 3.0, 0.0, 0.0, 5.0 };
    state.counters["goal_p95_ms"] = size >= 1000000 ? (wordCount == 6 ? 30.0 : 0.0) : (size == 100000 ? goals[wordCount] : 0.0);
}

void BM_ListCategory (benchmark::State& state)
{
    auto& bench = libraryOf ((int) state.range (0));
    std::vector<double> calls;
    for (auto _ : state)
    {
        const double ms = millisOf ([&] { return bench.library->byCategory ("All", 400).size(); });
        state.SetIterationTime (ms / 1e3);
        calls.push_back (ms);
    }
    state.counters["p95_ms"] = percentile (calls, 0.95);
}

void BM_RankForProfile (benchmark::State& state)
{
    auto& bench = libraryOf ((int) state.range (0));
    const juce::StringArray words ("deep", "tape");
    std::vector<double> calls;
    for (auto _ : state)
    {
        const double ms = millisOf ([&] { return bench.library->rankForProfile ("Kick", 0.3f, 0.7f, 0.9f, words, 200).size(); });
        state.SetIterationTime (ms / 1e3);
        calls.push_back (ms);
    }
    state.counters["p95_ms"] = percentile (calls, 0.95);
}

// Favourite toggles with 100,000 records, as the browser's click makes them
// (on its library worker), each on another record; the anchor is the bare
// look-up and flag change under the lock, without the save request.
void BM_ToggleFavourite (benchmark::State& state)
{
    auto& bench = libraryOf (100000);
    auto& library = *bench.library;
    std::vector<juce::String> paths;
    {
        const juce::ScopedLock sl (library.lock);
        for (size_t i = 0; i < library.samples.size(); i += 997)
            paths.push_back (library.samples[i].path);
    }
    std::vector<double> toggles, bare;
    size_t n = 0;
    for (auto _ : state)
    {
        const auto& path = paths[n++ % paths.size()];
        const bool fav = (n / paths.size()) % 2 == 0;
        const double ms = millisOf ([&] { library.setFavorite (path, fav); return fav; });
        state.SetIterationTime (ms / 1e3);
        toggles.push_back (ms);
        state.PauseTiming();
        bare.push_back (millisOf ([&] {
            const juce::ScopedLock sl (library.lock);
            const auto found = library.byPath.find (path);
            return found != library.byPath.end() ? library.samples[found->second].fav : false;
        }));
        state.ResumeTiming();
    }
    // The marks go back as they were, so later searches meet the records
    // the reference indexed.
    for (const auto& path : paths)
        if (const auto found = bench.recordOfPath.find (path.toStdString()); found != bench.recordOfPath.end())
            library.setFavorite (path, bench.reference->wasFavourite (found->second));
    library.flushSaves();
    state.counters["p95_ms"] = percentile (toggles, 0.95);
    state.counters["median_ms"] = percentile (toggles, 0.5);
    state.counters["anchor_p95_ms"] = percentile (bare, 0.95);
    state.counters["toggles"] = (double) toggles.size();
    state.counters["goal_p95_ms"] = 20.0;
}

// How long another thread waits for the library lock while the index of
// 100,000 records is saved, next to the time of the whole save.
void BM_LockWaitDuringSave (benchmark::State& state)
{
    auto& library = *libraryOf (100000).library;
    double worstWait = 0.0, saveTime = 0.0;
    std::vector<double> waits;
    for (auto _ : state)
    {
        std::atomic<bool> saving { true };
        const auto start = std::chrono::steady_clock::now();
        std::thread saver ([&] {
            library.save();
            saving = false;
        });
        while (saving)
        {
            const auto before = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock sl (library.lock);
                benchmark::DoNotOptimize (library.samples.size());
            }
            const double wait = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - before).count();
            worstWait = std::max (worstWait, wait);
            waits.push_back (wait);
            std::this_thread::yield();
        }
        saver.join();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        saveTime = std::max (saveTime, seconds * 1e6);
        state.SetIterationTime (seconds);
    }
    state.counters["worst_lock_wait_us"] = worstWait;
    state.counters["p99_lock_wait_us"] = percentile (waits, 0.99);
    state.counters["save_us"] = saveTime;
}

// ---------------------------------------------------------------------------
// Loading: an index of realistic records written to the data folder.
// ---------------------------------------------------------------------------
juce::File indexFileOnDisk() { return bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml"); }

// Writes the index of `count` realistic records as the library saves it,
// record by record so the benchmark itself stays small. Returns its size.
juce::int64 writeRealisticIndex (int count)
{
    auto file = indexFileOnDisk();
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n";
    std::mt19937 random ((unsigned) count);
    for (int i = 0; i < count; ++i)
    {
        const auto info = realisticRecord (random, i);
        juce::XmlElement e ("SAMPLE");
        e.setAttribute ("path", info.path);
        e.setAttribute ("name", info.name);
        e.setAttribute ("cat", info.cat);
        e.setAttribute ("tags", info.tags.joinIntoString (","));
        e.setAttribute ("dur", info.dur);
        e.setAttribute ("centroid", (double) info.centroid);
        e.setAttribute ("sub", (double) info.sub);
        e.setAttribute ("trans", (double) info.trans);
        e.setAttribute ("bpm", (double) info.bpm);
        e.setAttribute ("pitched", 0);
        e.setAttribute ("fav", info.fav ? 1 : 0);
        e.setAttribute ("rating", info.rating);
        e.setAttribute ("custom", 0);
        out << "  " << e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) << "\r\n";
    }
    out << "</BRAKKON_LIBRARY>\r\n";
    out.flush();
    return file.getSize();
}

// The processor's constructor with a 100,000-record index on disk: it must
// not wait for the index. A host creates the instrument in a process that
// has not made one before, often on a first start (no data folder yet), so
// each run is a child process of its own (this program, started with
// --construct-once) in a fresh home holding only the index; the same
// constructor repeated in one process is reported apart. The anchor is the
// constructor followed by the wait for the index, which is what creating
// the instrument cost when the index was read on the host's thread.
struct Construction
{
    double made = 0.0, loaded = 0.0;
    size_t records = 0;
};

Construction constructAndLoad()
{
    Construction c;
    const auto start = std::chrono::steady_clock::now();
    auto processor = std::make_unique<BrakkonAudioProcessor>();
    c.made = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    processor->sampleLibrary().waitUntilLoaded();
    c.loaded = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    c.records = processor->sampleLibrary().samples.size();
    return c;
}

// In the child: HOME and XDG_CONFIG_HOME point at a new folder whose data
// folder holds only `index` (linked, not copied, so no write is pending);
// one construction's times are printed.
int constructOnce (const juce::File& home, const juce::File& index)
{
    const auto config = home.getChildFile (".config");
    config.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    const auto target = indexFileOnDisk();
    target.getParentDirectory().createDirectory();
    if (::link (index.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0 && ! index.copyFileTo (target))
        return 1;
    const auto c = constructAndLoad();
    std::printf ("%.3f %.3f %zu\n", c.made, c.loaded, c.records);
    return 0;
}

void BM_ProcessorConstructorFreshProcess (benchmark::State& state)
{
    const auto bytes = writeRealisticIndex (100000);
    const auto index = indexFileOnDisk();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    std::vector<double> constructing, withLoad;
    for (auto _ : state)
    {
        const auto home = benchRoot().getNonexistentChildFile ("fresh-home", "", false);
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { self.getFullPathName(), "--construct-once", home.getFullPathName(),
                                               index.getFullPathName() }))
        {
            state.SkipWithError ("the child process did not start");
            return;
        }
        const auto out = juce::StringArray::fromTokens (child.readAllProcessOutput(), " \n", "");
        home.deleteRecursively();
        if (child.getExitCode() != 0 || out.size() < 3 || out[2].getIntValue() != 100000)
        {
            state.SkipWithError ("the index did not load");
            return;
        }
        state.SetIterationTime (out[0].getDoubleValue() / 1e3);
        constructing.push_back (out[0].getDoubleValue());
        withLoad.push_back (out[1].getDoubleValue());
    }
    state.counters["min_ms"] = percentile (constructing, 0.0);
    state.counters["median_ms"] = percentile (constructing, 0.5);
    state.counters["max_ms"] = percentile (constructing, 1.0);
    state.counters["anchor_with_load_median_ms"] = percentile (withLoad, 0.5);
    state.counters["anchor_with_load_max_ms"] = percentile (withLoad, 1.0);
    state.counters["index_mb"] = (double) bytes / 1e6;
    state.counters["goal_ms"] = 50.0;
}

void BM_ProcessorConstructorRepeated (benchmark::State& state)
{
    const auto bytes = writeRealisticIndex (100000);
    std::vector<double> constructing, withLoad;
    for (auto _ : state)
    {
        const auto c = constructAndLoad();
        state.SetIterationTime (c.made / 1e3);
        constructing.push_back (c.made);
        withLoad.push_back (c.loaded);
        if (c.records != 100000)
            state.SkipWithError ("the index did not load");
    }
    state.counters["min_ms"] = percentile (constructing, 0.0);
    state.counters["median_ms"] = percentile (constructing, 0.5);
    state.counters["max_ms"] = percentile (constructing, 1.0);
    state.counters["anchor_with_load_median_ms"] = percentile (withLoad, 0.5);
    state.counters["index_mb"] = (double) bytes / 1e6;
    state.counters["goal_ms"] = 50.0;
}

// The first search after loading 100,000 records: what the asking thread
// waits for the library lock while the index is read and filed, and the
// first search's time against a later one's (nothing is built on the
// first). The anchor is building the search index of those records, which
// the first search used to do under the lock.
void BM_FirstSearchAfterLoad (benchmark::State& state)
{
    writeRealisticIndex (100000);
    const auto queries = queriesOf (3);
    std::vector<double> lockWaits, firsts, seconds, builds;
    for (auto _ : state)
    {
        double worstWait = 0.0;
        bk::Library library;
        while (! library.isLoaded())
        {
            const auto before = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock sl (library.lock);
                benchmark::DoNotOptimize (library.samples.size());
            }
            worstWait = std::max (worstWait, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count());
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        const double first = millisOf ([&] { return library.search (queries[0], 200).size(); });
        const double second = millisOf ([&] { return library.search (queries[0], 200).size(); });
        state.SetIterationTime (first / 1e3);
        lockWaits.push_back (worstWait);
        firsts.push_back (first);
        seconds.push_back (second);
        state.PauseTiming();
        bk::SampleList copy;
        {
            const juce::ScopedLock sl (library.lock);
            copy = library.samples;
        }
        builds.push_back (millisOf ([&] {
            bk::SearchIndex fresh;
            fresh.catchUp (copy);
            return fresh.records.size();
        }));
        state.ResumeTiming();
    }
    state.counters["worst_lock_wait_while_loading_ms"] = percentile (lockWaits, 1.0);
    state.counters["first_search_median_ms"] = percentile (firsts, 0.5);
    state.counters["next_search_median_ms"] = percentile (seconds, 0.5);
    state.counters["anchor_index_build_median_ms"] = percentile (builds, 0.5);
}

using bk::bench::kilobytesOf;

// The memory of loading one million realistic records: the rise of the
// process's peak resident size while the index is read and filed, against
// the file's size. The anchor is the same records built in memory through
// the add path (what they cost without any reading).
void BM_LoadMemory (benchmark::State& state)
{
    const int count = (int) state.range (0);
    libraryOf (0); // frees the search benchmarks' libraries
    const auto bytes = writeRealisticIndex (count);
    for (auto _ : state)
    {
        { std::ofstream ("/proc/self/clear_refs") << "5"; } // the peak starts again from here
        const long before = kilobytesOf ("VmRSS:");
        double seconds = 0.0;
        long peak = 0, held = 0;
        {
            const auto start = std::chrono::steady_clock::now();
            bk::Library library;
            library.waitUntilLoaded();
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            peak = kilobytesOf ("VmHWM:");
            held = kilobytesOf ("VmRSS:");
            if (library.samples.size() != (size_t) count)
                state.SkipWithError ("the index did not load");
        }
        state.SetIterationTime (seconds);
        state.counters["file_mb"] = (double) bytes / 1e6;
        state.counters["peak_rise_mb"] = (double) (peak - before) / 1024.0;
        state.counters["held_mb"] = (double) (held - before) / 1024.0;
        state.counters["peak_over_file"] = (double) (peak - before) * 1024.0 / (double) bytes;
        state.counters["load_s"] = seconds;
        state.counters["goal_peak_over_file"] = 3.0;
    }
    indexFileOnDisk().deleteFile();
}

// The memory of saving the one-million-record index: the rise of the
// process's peak resident size during Library::save, against the size of
// the file it writes. The anchor, in the same run and over the same
// records, is the writer the index had before: a value tree of every
// record, turned into one text, then written. Freed memory is handed back
// to the system before each measure, so neither is measured on pages the
// other left resident.
// A library that has read an index of `count` realistic records, alone in
// memory (the search benchmarks' libraries are freed first).
std::unique_ptr<bk::Library> loadedRealisticLibrary (int count, benchmark::State& state)
{
    libraryOf (0);
    writeRealisticIndex (count);
    auto library = std::make_unique<bk::Library>();
    library->waitUntilLoaded();
    if (library->samples.size() != (size_t) count)
        state.SkipWithError ("the index did not load");
    return library;
}

void BM_SaveMemory (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto loaded = loadedRealisticLibrary (count, state);
    auto& library = *loaded;
    const auto anchorFile = indexFileOnDisk().getSiblingFile ("anchor.xml");

    const auto peakRiseDuring = [] (const std::function<void()>& work, double& seconds) {
        ::malloc_trim (0);
        { std::ofstream ("/proc/self/clear_refs") << "5"; } // the peak starts again from here
        const long before = kilobytesOf ("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        return (double) (kilobytesOf ("VmHWM:") - before) * 1024.0;
    };

    std::vector<double> rises, anchorRises, times, anchorTimes;
    juce::int64 bytes = 0;
    for (auto _ : state)
    {
        double seconds = 0.0, anchorSeconds = 0.0;
        rises.push_back (peakRiseDuring ([&] { library.save(); }, seconds));
        bytes = indexFileOnDisk().getSize();
        anchorRises.push_back (peakRiseDuring ([&] {
            juce::ValueTree snapshot (bk::indexdoc::rootTag);
            {
                const juce::ScopedLock sl (library.lock);
                for (const auto& info : library.samples)
                    snapshot.appendChild (bk::indexdoc::recordTree (info), nullptr);
            }
            bk::writeDocument (snapshot, anchorFile);
        }, anchorSeconds));
        if (anchorFile.getSize() != bytes)
            state.SkipWithError ("the two writers wrote different files");
        times.push_back (seconds);
        anchorTimes.push_back (anchorSeconds);
        state.SetIterationTime (seconds);
    }
    const auto mb = [] (double b) { return b / 1e6; };
    state.counters["file_mb"] = mb ((double) bytes);
    state.counters["rise_min_mb"] = mb (percentile (rises, 0.0));
    state.counters["rise_median_mb"] = mb (percentile (rises, 0.5));
    state.counters["rise_max_mb"] = mb (percentile (rises, 1.0));
    state.counters["rise_max_over_file"] = percentile (rises, 1.0) / (double) bytes;
    state.counters["anchor_rise_min_mb"] = mb (percentile (anchorRises, 0.0));
    state.counters["anchor_rise_median_mb"] = mb (percentile (anchorRises, 0.5));
    state.counters["anchor_rise_max_mb"] = mb (percentile (anchorRises, 1.0));
    state.counters["anchor_over_file"] = percentile (anchorRises, 0.5) / (double) bytes;
    state.counters["save_median_s"] = percentile (times, 0.5);
    state.counters["anchor_median_s"] = percentile (anchorTimes, 0.5);
    state.counters["goal_rise_over_file"] = 2.0;
    anchorFile.deleteFile();
    indexFileOnDisk().deleteFile();
}

// ---------------------------------------------------------------------------
// A save that takes in what another process saved. Another instance of the
// instrument saved the index since this one last read it (it added 5 sounds,
// starred or unstarred 5 and changed the category of 5), so this save reads
// the whole index, takes the changes in (the 5 changed records are worked
// out again for search in place, the rest of the search index stays) and
// writes it. A second kind: the other instance could not take the index's
// lock and kept the same kind of changes in a small file beside it, which
// this save reads, takes in and removes. The reference is a save of this
// process's own star with nothing to take in, in the same rounds. The other
// process's index is written between the timed saves, from the records it
// holds (its own copy, edited each round).
// ---------------------------------------------------------------------------
void writeIndexOf (const std::vector<bk::SampleInfo>& records)
{
    bk::DocumentWriter out (indexFileOnDisk());
    std::string text;
    bk::flatxml::beginDocument (text, bk::indexdoc::rootTag, ! records.empty());
    for (const auto& info : records)
    {
        bk::indexdoc::appendRecord (text, info);
        if (text.size() > (1u << 20))
        {
            out.write (text);
            text.clear();
        }
    }
    bk::flatxml::endDocument (text, bk::indexdoc::rootTag, ! records.empty());
    if (! (out.write (text) && out.commit()))
        std::abort();
}

void BM_SaveTakingInAnothersChanges (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto loaded = loadedRealisticLibrary (count, state);
    auto& library = *loaded;
    std::vector<bk::SampleInfo> others;
    {
        const juce::ScopedLock sl (library.lock);
        others = library.samples;
        state.counters["paths_held_twice"] = (double) (library.samples.size() - library.byPath.size());
    }
    const auto own = others[0].path;
    const auto pick = [count] (int k) { return (size_t) ((std::int64_t) count * (k + 1) / 17); };

    std::vector<double> reference, afterIndex, afterKept;
    int round = 0;
    const auto timedSave = [&] (std::vector<double>& into) {
        library.setFavorite (own, round % 2 == 0);
        const auto start = std::chrono::steady_clock::now();
        library.save();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        into.push_back (seconds);
        return seconds;
    };
    for (auto _ : state)
    {
        ++round;
        // Nothing to take in.
        double seconds = timedSave (reference);

        // The other process's index: its records as this save left them,
        // with its own changes.
        {
            const juce::ScopedLock sl (library.lock);
            others = library.samples;
        }
        for (int k = 0; k < 5; ++k)
        {
            others[pick (k)].fav = ! others[pick (k)].fav;
            others[pick (k + 5)].cat = others[pick (k + 5)].cat == "Snare" ? "Clap" : "Snare";
            auto added = others[pick (k + 10)];
            added.path = "/bench/other/" + juce::String (round) + "-" + juce::String (k) + ".wav";
            others.push_back (added);
        }
        writeIndexOf (others);
        seconds += timedSave (afterIndex);

        // The same kind of changes kept beside the index.
        std::vector<bk::SampleInfo> kept;
        std::vector<std::pair<juce::String, bool>> marks;
        {
            const juce::ScopedLock sl (library.lock);
            for (int k = 0; k < 5; ++k)
            {
                marks.emplace_back (library.samples[pick (k)].path, ! library.samples[pick (k)].fav);
                auto changed = library.samples[pick (k + 5)];
                changed.cat = changed.cat == "Snare" ? "Clap" : "Snare";
                kept.push_back (changed);
                auto added = library.samples[pick (k + 10)];
                added.path = "/bench/kept/" + juce::String (round) + "-" + juce::String (k) + ".wav";
                kept.push_back (added);
            }
        }
        juce::String why;
        if (! bk::unsaved::writeIndexChanges (bk::unsaved::fileFor (indexFileOnDisk(), "1-0bec0000", (std::uint64_t) round), kept,
                                              marks, why))
            state.SkipWithError ("the kept changes could not be written");
        seconds += timedSave (afterKept);
        if (! bk::unsaved::listBeside (indexFileOnDisk()).empty())
            state.SkipWithError ("the kept changes were not taken in");
        state.SetIterationTime (seconds);
    }
    {
        const juce::ScopedLock sl (library.lock);
        if (library.samples.size() != (size_t) count + 10u * (size_t) round)
            state.SkipWithError ("the other process's sounds were not all taken in");
    }
    state.counters["reference_median_s"] = percentile (reference, 0.5);
    state.counters["after_index_median_s"] = percentile (afterIndex, 0.5);
    state.counters["after_kept_median_s"] = percentile (afterKept, 0.5);
    state.counters["index_over_reference"] = percentile (afterIndex, 0.5) / percentile (reference, 0.5);
    state.counters["kept_over_reference"] = percentile (afterKept, 0.5) / percentile (reference, 0.5);
    indexFileOnDisk().deleteFile();
}

BENCHMARK (BM_ProcessorConstructorFreshProcess)->Iterations (12)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessorConstructorRepeated)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FirstSearchAfterLoad)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadMemory)->Arg (1000000)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveMemory)->Arg (1000000)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveTakingInAnothersChanges)->Arg (100000)->Iterations (15)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveTakingInAnothersChanges)->Arg (1000000)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Search)->ArgsProduct ({ { 10000, 100000 }, { 1, 3, 6 } })->Iterations (512)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ToggleFavourite)->Iterations (200)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LockWaitDuringSave)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ListCategory)->Arg (10000)->Arg (100000)->Iterations (200)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RankForProfile)->Arg (10000)->Arg (100000)->Iterations (200)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Search)->ArgsProduct ({ { 1000000 }, { 1, 3, 6 } })->Iterations (256)->UseManualTime()->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "--construct-once") == 0)
        return constructOnce (juce::File (argv[2]), juce::File (argv[3]));
    const int result = bk::bench::runWithPrivateHome (argc, argv, benchRoot().getChildFile ("home"));
    benchRoot().deleteRecursively();
    return result;
}
