// Sample library speed: a rescan of known files, and search, listing and
// profile ranking over growing libraries (analysis and the folder scan of
// new files are in analysis.cpp).
// Runs with its own temporary home folder, so the user's library is never
// read or written.
#include "library/IndexDocument.h"
#include "library/Library.h"
#include "library/SearchIndex.h"
#include "processor/BrakkonAudioProcessor.h"
#include "model/Documents.h"
#include "model/Paths.h"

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
                                [&added] (int n) { added = n; });
        scan.run(); // on this thread: the same work without queueing it
    }
    if (library.samples.size() != (size_t) count)
        state.SkipWithError ("the rescan added records");
    state.SetItemsProcessed (state.iterations() * count);
}
BENCHMARK (BM_RescanKnownFiles)->Unit (benchmark::kMillisecond)->Iterations (5);

// ---------------------------------------------------------------------------
// Search over realistic records: names built from the words sample packs
// use (3 to 7 words and a tempo, in the packs' spellings), four tags and the
// category as the analysis gives them, and a different query on every call.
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
const char* const packs[] = { "Dusty Crates Vol 2", "Boom Bap Essentials", "Trap Drums 2024", "Soul Chops",
                              "Lofi Tape Kit", "Drill Season", "Jazz Breaks", "Analog Machines" };
const int tempos[] = { 70, 80, 85, 88, 90, 92, 95, 100, 110, 120, 128, 130, 140, 145, 150, 160, 170, 174 };

// A word of a table, as text (the tables are UTF-8).
template <typename Table>
juce::String pick (std::mt19937& random, const Table& table)
{
    return juce::String::fromUTF8 (table[random() % (sizeof (table) / sizeof (table[0]))]);
}

bk::SampleInfo realisticRecord (std::mt19937& random, int serial)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::StringArray words;
    const int total = 3 + (int) (random() % 5); // 3 to 7 words with the tempo
    const int before = (int) (random() % (unsigned) (total - 1));
    for (int i = 0; i < before; ++i)
        words.add (pick (random, descriptors));
    words.add (pick (random, instruments));
    while (words.size() < total - 2)
        words.add (random() % 2 == 0 ? pick (random, extras) : pick (random, descriptors));
    words.add (juce::String (serial % 100).paddedLeft ('0', 2));
    const int tempo = tempos[random() % (sizeof (tempos) / sizeof (tempos[0]))];
    words.add (random() % 2 == 0 ? juce::String (tempo) + "bpm" : juce::String (tempo));

    // The spellings packs use: spaces, underscores or dashes; lower, title or upper case.
    const char* separators[] = { " ", "_", "-" };
    const auto separator = pick (random, separators);
    const int casing = (int) (random() % 4);
    for (auto& w : words)
        w = casing == 0 ? w.toLowerCase() : casing == 1 ? w.substring (0, 1).toUpperCase() + w.substring (1) : casing == 2 ? w.toUpperCase() : w;

    bk::SampleInfo info;
    info.name = words.joinIntoString (separator);
    const juce::String pack = pick (random, packs);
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
    info.tags.add (juce::String (tempo) + "bpm");
    info.tags.add (words[words.size() / 2].toLowerCase());
    info.tags.add (info.centroid > 3500.0f ? "bright" : info.centroid < 900.0f ? "dark" : "mid");
    info.tags.add (info.dur < 700.0 ? "short" : info.dur > 2500.0 ? "long" : info.trans > 0.5f ? "punchy" : "subby");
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

// What people type: instruments, descriptors, tempos, tags, beginnings of
// words, now and then a word beyond ASCII; a rotating set of 256.
std::vector<bk::SearchFilters> queriesOf (int wordsPerQuery)
{
    std::mt19937 random ((unsigned) (1000 + wordsPerQuery));
    const char* tagWords[] = { "dark", "bright", "punchy", "short", "long", "mid", "subby" };
    std::vector<bk::SearchFilters> out;
    for (int q = 0; q < 256; ++q)
    {
        bk::SearchFilters filters;
        for (int w = 0; w < wordsPerQuery; ++w)
        {
            juce::String word;
            switch (random() % 6)
            {
                case 0: word = pick (random, instruments); break;
                case 1: word = pick (random, descriptors); break;
                case 2: word = juce::String (tempos[random() % (sizeof (tempos) / sizeof (tempos[0]))]) + (random() % 2 ? "bpm" : ""); break;
                case 3: word = pick (random, tagWords); break;
                case 4: word = pick (random, instruments).substring (0, 3); break;
                default: word = pick (random, descriptors).substring (0, 4); break;
            }
            filters.words.add (random() % 3 == 0 ? word.toUpperCase() : word);
        }
        out.push_back (filters);
    }
    return out;
}

// The reference: the plain scan this search replaced, over the same records
// and queries. Every record's lower-cased name, tags and category, with
// their byte fingerprints, are prepared once; each query looks at every
// record for every word.
struct PlainScan
{
    struct Entry
    {
        std::string name, cat;
        std::uint64_t nameBits = 0;
        std::vector<std::string> tags;
        float ratingScore = 0.0f;
        bool fav = false;
    };
    std::vector<Entry> entries;

    static std::uint64_t bits (std::string_view bytes)
    {
        const auto bit = [] (std::uint32_t key) { return std::uint64_t (1) << ((key * 0x9E3779B1u) >> 26); };
        std::uint64_t b = 0;
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            const auto a = (std::uint32_t) (unsigned char) bytes[i];
            b |= bit (a);
            if (i + 1 < bytes.size())
                b |= bit (0x10000u + (a << 8) + (std::uint32_t) (unsigned char) bytes[i + 1]);
        }
        return b;
    }

    explicit PlainScan (const std::vector<bk::SampleInfo>& samples)
    {
        entries.reserve (samples.size());
        for (const auto& info : samples)
        {
            Entry e;
            e.name = info.name.toLowerCase().toStdString();
            e.nameBits = bits (e.name);
            e.cat = info.cat.toLowerCase().toStdString();
            for (const auto& t : info.tags)
                e.tags.push_back (t.toStdString());
            e.ratingScore = 0.3f * (float) info.rating;
            e.fav = info.fav;
            entries.push_back (std::move (e));
        }
    }

    size_t search (const bk::SearchFilters& filters, int limit) const
    {
        std::vector<std::pair<std::string, std::uint64_t>> words;
        for (const auto& w : filters.words)
        {
            auto lower = w.toLowerCase().toStdString();
            const auto b = bits (lower);
            words.emplace_back (std::move (lower), b);
        }
        std::vector<std::pair<float, std::uint32_t>> scored;
        for (std::uint32_t i = 0; i < (std::uint32_t) entries.size(); ++i)
        {
            const auto& e = entries[i];
            float wordScore = 0.0f;
            for (const auto& [word, wordBits] : words)
            {
                if (word.empty())
                    continue;
                if ((e.nameBits & wordBits) == wordBits && e.name.find (word) != std::string::npos)
                    wordScore += 3.0f;
                for (const auto& t : e.tags)
                    if (t.find (word) != std::string::npos)
                    {
                        wordScore += 1.5f;
                        break;
                    }
                if (e.cat.find (word) != std::string::npos)
                    wordScore += 2.0f;
            }
            if (! words.empty() && wordScore <= 0.0f)
                continue;
            scored.emplace_back (wordScore + (e.fav ? 1.0f : 0.0f) + e.ratingScore, i);
        }
        const auto count = std::min (scored.size(), (size_t) limit);
        std::partial_sort (scored.begin(), scored.begin() + (std::ptrdiff_t) count, scored.end(),
                           [] (const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
        return count;
    }
};

// Libraries of realistic records, built once per size through the add path.
struct BenchLibrary
{
    std::unique_ptr<bk::Library> library;
    std::unique_ptr<PlainScan> plain;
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
        auto records = realisticRecords (size, (unsigned) size);
        slot.plain = std::make_unique<PlainScan> (records);
        for (auto& info : records)
            slot.library->addRecord (std::move (info));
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

// One iteration is one query of the rotating set, run by the library and by
// the plain scan in turns; p95 and median of both over every query. The
// search's CPU time is given beside its wall time: on a shared machine the
// wall time's tail is mostly the waits for a core.
void BM_Search (benchmark::State& state)
{
    const int size = (int) state.range (0);
    const int wordCount = (int) state.range (1);
    auto& bench = libraryOf (size);
    const auto queries = queriesOf (wordCount);
    std::vector<double> indexed, plain, cpu;
    size_t q = 0, found = 0;
    for (auto _ : state)
    {
        const auto& filters = queries[q++ % queries.size()];
        const double cpuBefore = threadCpuMillis();
        const double a = millisOf ([&] { auto r = bench.library->search (filters, 200); found += r.size(); return r.size(); });
        cpu.push_back (threadCpuMillis() - cpuBefore);
        state.SetIterationTime (a / 1e3);
        indexed.push_back (a);
        state.PauseTiming();
        plain.push_back (millisOf ([&] { return bench.plain->search (filters, 200); }));
        state.ResumeTiming();
    }
    state.counters["p95_ms"] = percentile (indexed, 0.95);
    state.counters["median_ms"] = percentile (indexed, 0.5);
    state.counters["cpu_p95_ms"] = percentile (cpu, 0.95);
    state.counters["cpu_median_ms"] = percentile (cpu, 0.5);
    state.counters["anchor_p95_ms"] = percentile (plain, 0.95);
    state.counters["anchor_median_ms"] = percentile (plain, 0.5);
    state.counters["results_per_query"] = (double) found / (double) std::max<size_t> (1, indexed.size());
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
    processor->library->waitUntilLoaded();
    c.loaded = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    c.records = processor->library->samples.size();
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
        std::vector<bk::SampleInfo> copy;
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

long kilobytesOf (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::atol (line.c_str() + std::strlen (field));
    return 0;
}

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
void BM_SaveMemory (benchmark::State& state)
{
    const int count = (int) state.range (0);
    libraryOf (0); // frees the search benchmarks' libraries
    writeRealisticIndex (count);
    bk::Library library;
    library.waitUntilLoaded();
    if (library.samples.size() != (size_t) count)
        state.SkipWithError ("the index did not load");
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

BENCHMARK (BM_ProcessorConstructorFreshProcess)->Iterations (12)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessorConstructorRepeated)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FirstSearchAfterLoad)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadMemory)->Arg (1000000)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveMemory)->Arg (1000000)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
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
