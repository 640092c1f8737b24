// The library's index read when a project opens: a search typed the moment
// the instrument is created, timed from the start of the creation to its
// first answer (the wait for the index included), at 100,000 and 1,000,000
// records; the peak memory of that load against the file's size; and how
// long destroying the library takes while such an index is being read; and
// a scan's adds, one record at a time, with searches beside them.
// Anchors from the same run: reading the same file into memory, and (at
// 100,000 records) JUCE's XmlDocument parse of it.
// Runs with its own temporary home folder, so the user's library is never
// read or written.
#include "base/Paths.h"
#include "library/Library.h"
#include "library/LibraryIndexReader.h"
#include "processor/BrakkonAudioProcessor.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

double millisSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double percentile (std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (size_t) ((double) values.size() * share))];
}

using bk::bench::loadAverage;

using bk::bench::kilobytesOf;

juce::File benchRoot()
{
    static const juce::File root = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("bk-bench-library-load", "", false);
        dir.createDirectory();
        return dir;
    }();
    return root;
}

juce::File indexFileOnDisk() { return bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml"); }

// ---------------------------------------------------------------------------
// Records as a grown library holds them: names of three to six words drawn
// from a vocabulary of tens of thousands (made of syllables, some with
// letters beyond ASCII), a number and often a tempo; paths through packs and
// folders; four or five analysis tags and the category; the analysis'
// numbers at full precision.
// ---------------------------------------------------------------------------
class Vocabulary
{
public:
    explicit Vocabulary (std::mt19937& random)
    {
        const char* onsets[] = { "b", "d", "g", "k", "p", "t", "m", "n", "s", "z", "v", "f", "r", "l", "br", "dr", "kr",
                                 "tr", "st", "sk", "sn", "ch", "sh", "th", "w", "y", "h", "j", "gl", "pl" };
        const char* vowels[] = { "a", "e", "i", "o", "u", "oo", "ee", "ai", "ou", "y", "\xc3\xa9", "\xc3\xb6", "\xc3\xa5" };
        const char* codas[] = { "", "", "n", "m", "k", "t", "p", "s", "x", "r", "l", "ng", "ck", "st", "ff" };
        std::map<std::string, bool> seen;
        while (words.size() < 30000)
        {
            std::string w;
            const int syllables = 1 + (int) (random() % 3);
            for (int s = 0; s < syllables; ++s)
            {
                w += onsets[random() % (sizeof (onsets) / sizeof (onsets[0]))];
                // Letters beyond ASCII in about one word in twenty.
                w += vowels[random() % 20 == 0 ? 10 + random() % 3 : random() % 10];
                w += codas[random() % (sizeof (codas) / sizeof (codas[0]))];
            }
            if (seen.emplace (w, true).second)
                words.push_back (w);
        }
    }

    // Zipf-like: a few words are common, most are rare.
    const std::string& pick (std::mt19937& random) const
    {
        const double u = std::uniform_real_distribution<double> (0.0, 1.0) (random);
        return words[std::min (words.size() - 1, (size_t) (std::pow ((double) words.size(), u)) - 1)];
    }

    std::vector<std::string> words;
};

std::string escapeForXml (const std::string& text)
{
    // As the document writer escapes: markup characters by name, everything
    // beyond ASCII and below a space by number.
    std::string out;
    const auto s = juce::String::fromUTF8 (text.data(), (int) text.size());
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c < 32 || c > 126)
            out += "&#" + std::to_string ((int) c) + ";";
        else
            out += (char) c;
    }
    return out;
}

std::string number (double value) { return juce::var (value).toString().toStdString(); }

// One record as the index writer lays it out: one element, its attributes
// in the writer's order, wrapped onto further lines past 60 characters.
std::string recordText (std::mt19937& random, const Vocabulary& vocabulary, int serial)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::string name;
    const int words = 3 + (int) (random() % 4);
    const char* separators[] = { " ", "_", "-" };
    const auto* separator = separators[random() % 3];
    for (int i = 0; i < words; ++i)
    {
        auto w = vocabulary.pick (random);
        if (random() % 3 == 0)
            w[0] = (char) std::toupper ((unsigned char) w[0]);
        name += w + separator;
    }
    name += std::to_string (serial % 100);
    const bool loop = random() % 4 == 0;
    const int tempo = 70 + (int) (random() % 110);
    if (loop)
        name += std::string (separator) + std::to_string (tempo) + "bpm";

    const std::string pack = vocabulary.pick (random) + " " + vocabulary.pick (random) + " Vol " + std::to_string (1 + random() % 5);
    const std::string folder = vocabulary.pick (random) + "s";
    const std::string path = "/home/producer/Samples/" + pack + "/" + folder + "/" + name + ".wav";
    const auto& cat = bk::Library::kCategories[(int) (random() % 16)];

    std::string tags = unit (random) > 0.5f ? "dark" : "bright";
    tags += unit (random) > 0.5f ? ",short" : ",long";
    tags += "," + vocabulary.pick (random);
    tags += unit (random) > 0.7f ? ",punchy" : ",smooth";
    if (loop)
        tags += "," + std::to_string (tempo) + "bpm";

    const double dur = 80.0 + 7000.0 * (double) unit (random) * (double) unit (random);
    std::vector<std::pair<const char*, std::string>> attributes {
        { "path", escapeForXml (path) },
        { "name", escapeForXml (name) },
        { "cat", escapeForXml (cat.toStdString()) },
        { "tags", escapeForXml (tags) },
        { "dur", number (dur) },
        { "centroid", number ((double) (200.0f + 7000.0f * unit (random))) },
        { "sub", number ((double) unit (random)) },
        { "trans", number ((double) unit (random)) },
    };
    if (loop)
        attributes.push_back ({ "bpm", number ((double) (float) tempo) });
    attributes.push_back ({ "pitched", random() % 5 == 0 ? "1" : "0" });
    attributes.push_back ({ "fav", unit (random) > 0.95f ? "1" : "0" });
    attributes.push_back ({ "rating", std::to_string (unit (random) > 0.9f ? 1 + (int) (random() % 5) : 0) });
    attributes.push_back ({ "custom", "0" });

    std::string out = "  <SAMPLE";
    size_t lineLength = out.size();
    for (const auto& [key, value] : attributes)
    {
        if (lineLength > 60)
        {
            out += "\r\n          ";
            lineLength = 10;
        }
        const auto piece = std::string (" ") + key + "=\"" + value + "\"";
        out += piece;
        lineLength += piece.size();
    }
    out += "/>\r\n";
    return out;
}

// Writes the index of `count` records into the data folder (once per count
// and process: later calls reuse the file). Returns its size in bytes.
juce::int64 writeIndex (int count)
{
    static std::map<int, juce::File> written;
    const auto target = indexFileOnDisk();
    target.getParentDirectory().createDirectory();
    auto& kept = written[count];
    if (kept == juce::File())
    {
        kept = benchRoot().getChildFile ("index-" + juce::String (count) + ".xml");
        std::mt19937 random ((unsigned) count);
        const Vocabulary vocabulary (random);
        std::ofstream out (kept.getFullPathName().toStdString(), std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n";
        for (int i = 0; i < count; ++i)
            out << recordText (random, vocabulary, i);
        out << "</BRAKKON_LIBRARY>\r\n";
    }
    target.deleteFile();
    kept.copyFileTo (target);
    return target.getSize();
}

// The anchor: the same file read into memory with plain reads.
double readWholeFileMillis (const juce::File& file)
{
    const auto start = Clock::now();
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0.0;
    std::vector<char> bytes ((size_t) file.getSize());
    size_t got = 0;
    while (got < bytes.size())
    {
        const auto n = ::read (fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += (size_t) n;
    }
    ::close (fd);
    benchmark::DoNotOptimize (bytes.data());
    return millisSince (start);
}

// The other anchor: JUCE's own parser over the same file.
double juceParseMillis (const juce::File& file)
{
    const auto start = Clock::now();
    auto xml = juce::XmlDocument::parse (file);
    const double ms = millisSince (start);
    benchmark::DoNotOptimize (xml.get());
    return ms;
}

// CPU time of the whole process, every thread, in milliseconds.
double processCpuMillis()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    const auto ms = [] (const timeval& t) { return 1e3 * (double) t.tv_sec + 1e-3 * (double) t.tv_usec; };
    return ms (u.ru_utime) + ms (u.ru_stime);
}

bk::SearchFilters typedQuery()
{
    bk::SearchFilters filters;
    filters.words.add ("kick");
    filters.words.add ("dark");
    return filters;
}

// A search typed the moment the instrument exists: from the start of the
// processor's construction until the first search has answered, whatever
// it waited for. No other holder keeps the library, so every creation reads
// the index anew.
void BM_SearchTypedAtCreation (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto bytes = writeIndex (count);
    const auto file = indexFileOnDisk();
    const double loadBefore = loadAverage();
    std::vector<double> answers, answerCpu, constructions, reads, parses, parseCpu;
    size_t found = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const double cpuStart = processCpuMillis();
        auto processor = std::make_unique<BrakkonAudioProcessor>();
        const double made = millisSince (start);
        const auto results = processor->sampleLibrary().search (typedQuery(), 200);
        const double answered = millisSince (start);
        // Every thread's CPU time meanwhile: what the creation and the
        // index's read cost the machine, whatever its load.
        answerCpu.push_back (processCpuMillis() - cpuStart);
        state.SetIterationTime (answered / 1e3);
        answers.push_back (answered);
        constructions.push_back (made);
        found = results.size();
        {
            const juce::ScopedLock sl (processor->sampleLibrary().lock);
            if (processor->sampleLibrary().samples.size() != (size_t) count)
                state.SkipWithError ("the index did not load whole");
        }
        processor.reset();
    }
    // The anchors after the timed creations, as many times: freeing JUCE's
    // tree of 100,000 elements leaves the heap's small free blocks to be
    // gathered by the next large allocation, which would add ~90 ms to the
    // next creation (the processor's first large buffer) that no host's
    // creation pays.
    for (size_t i = 0; i < answers.size(); ++i)
    {
        reads.push_back (readWholeFileMillis (file));
        if (count <= 100000)
        {
            const double cpuBefore = processCpuMillis();
            parses.push_back (juceParseMillis (file));
            parseCpu.push_back (processCpuMillis() - cpuBefore);
        }
    }
    state.counters["answer_cpu_min_ms"] = percentile (answerCpu, 0.0);
    state.counters["answer_cpu_median_ms"] = percentile (answerCpu, 0.5);
    state.counters["answer_cpu_max_ms"] = percentile (answerCpu, 1.0);
    if (! parseCpu.empty())
        state.counters["anchor_juce_parse_cpu_median_ms"] = percentile (parseCpu, 0.5);
    state.counters["answer_min_ms"] = percentile (answers, 0.0);
    state.counters["answer_median_ms"] = percentile (answers, 0.5);
    state.counters["answer_max_ms"] = percentile (answers, 1.0);
    state.counters["construct_median_ms"] = percentile (constructions, 0.5);
    state.counters["anchor_read_min_ms"] = percentile (reads, 0.0);
    state.counters["anchor_read_median_ms"] = percentile (reads, 0.5);
    state.counters["anchor_read_max_ms"] = percentile (reads, 1.0);
    if (! parses.empty())
    {
        state.counters["anchor_juce_parse_min_ms"] = percentile (parses, 0.0);
        state.counters["anchor_juce_parse_median_ms"] = percentile (parses, 0.5);
        state.counters["anchor_juce_parse_max_ms"] = percentile (parses, 1.0);
    }
    state.counters["answer_over_read_median"] = percentile (answers, 0.5) / std::max (1e-9, percentile (reads, 0.5));
    state.counters["results"] = (double) found;
    state.counters["file_mb"] = (double) bytes / 1e6;
    state.counters["goal_ms"] = count <= 100000 ? 300.0 : 3000.0;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}

// The peak memory of reading the index: the rise of the process's peak
// resident size from the library's creation until it is loaded, against the
// file's size.
void BM_LoadPeakMemory (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto bytes = writeIndex (count);
    for (auto _ : state)
    {
        { std::ofstream ("/proc/self/clear_refs") << "5"; } // the peak starts again from here
        const long before = kilobytesOf ("VmRSS:");
        const auto start = Clock::now();
        long peak = 0, held = 0;
        double seconds = 0.0;
        {
            bk::Library library;
            library.waitUntilLoaded();
            seconds = millisSince (start) / 1e3;
            peak = kilobytesOf ("VmHWM:");
            held = kilobytesOf ("VmRSS:");
            const juce::ScopedLock sl (library.lock);
            if (library.samples.size() != (size_t) count)
                state.SkipWithError ("the index did not load whole");
        }
        state.SetIterationTime (seconds);
        state.counters["file_mb"] = (double) bytes / 1e6;
        state.counters["peak_rise_mb"] = (double) (peak - before) / 1024.0;
        state.counters["held_mb"] = (double) (held - before) / 1024.0;
        state.counters["peak_over_file"] = (double) (peak - before) * 1024.0 / (double) bytes;
        state.counters["goal_peak_over_file"] = 3.0;
        state.counters["load"] = loadAverage();
    }
}

// The library destroyed while its index is being read, at several moments
// of the read: how long the destructor takes (goal: 100 ms whatever is being
// read). The anchor is the whole load's time in the same run.
void BM_DestroyWhileReading (benchmark::State& state)
{
    const int count = (int) state.range (0);
    writeIndex (count);
    std::vector<double> destroys, loads;
    for (auto _ : state)
    {
        {
            const auto start = Clock::now();
            bk::Library library;
            library.waitUntilLoaded();
            loads.push_back (millisSince (start));
        }
        for (const double after : { 0.0, 20.0, 100.0, 400.0, 1000.0, 2000.0 })
        {
            auto library = std::make_unique<bk::Library>();
            const auto created = Clock::now();
            while (millisSince (created) < after && ! library->isLoaded())
                std::this_thread::yield();
            const auto start = Clock::now();
            library.reset();
            destroys.push_back (millisSince (start));
        }
        state.SetIterationTime (percentile (destroys, 1.0) / 1e3);
    }
    state.counters["destroy_min_ms"] = percentile (destroys, 0.0);
    state.counters["destroy_median_ms"] = percentile (destroys, 0.5);
    state.counters["destroy_max_ms"] = percentile (destroys, 1.0);
    state.counters["anchor_load_median_ms"] = percentile (loads, 0.5);
    state.counters["goal_ms"] = 100.0;
    state.counters["load"] = loadAverage();
}

// A scan's adds: the records of an index added one at a time through
// addRecord (each takes the library's lock, appends the record and indexes
// it for search) into an empty library, at 100,000 and 1,000,000 records,
// against the reference of the same run: loading those records from the
// index (the library's creation until the index is read). An add costs the
// same at any size of the library, so the time per add stays as the
// library grows tenfold; the longest single add is how long one add held
// the lock at most (when the room doubles).
void BM_AddOneAtATime (benchmark::State& state)
{
    const int count = (int) state.range (0);
    writeIndex (count);
    const auto read = bk::readLibraryIndex (indexFileOnDisk());
    if (read.records.size() != (size_t) count)
    {
        state.SkipWithError ("the index did not read whole");
        return;
    }
    const double loadBefore = loadAverage();
    std::vector<double> adds, loads, longest, first50k, first200k, cpu50k, cpu200k, perAddFirst, perAddLast;
    for (auto _ : state)
    {
        writeIndex (count);
        {
            const auto start = Clock::now();
            bk::Library loaded;
            if (! loaded.waitUntilLoaded())
                state.SkipWithError ("the index did not load");
            loads.push_back (millisSince (start));
        }
        indexFileOnDisk().deleteFile();

        auto records = read.records;
        bk::Library library;
        library.waitUntilLoaded();
        double worst = 0.0;
        const auto start = Clock::now();
        const double cpuStart = bk::bench::threadCpuSeconds();
        size_t added = 0;
        double windowStart = 0.0;
        for (auto& info : records)
        {
            const auto before = Clock::now();
            if (! library.addRecord (std::move (info)))
                state.SkipWithError ("a record was not added");
            worst = std::max (worst, millisSince (before));
            ++added;
            if (added == 50000)
            {
                first50k.push_back (millisSince (start));
                cpu50k.push_back (bk::bench::threadCpuSeconds() - cpuStart);
                perAddFirst.push_back (1e3 * first50k.back() / 50000.0);
            }
            else if (added == 200000)
            {
                first200k.push_back (millisSince (start));
                cpu200k.push_back (bk::bench::threadCpuSeconds() - cpuStart);
            }
            if (added == records.size() - 50000)
                windowStart = millisSince (start);
            else if (added == records.size() && records.size() > 100000)
                perAddLast.push_back (1e3 * (millisSince (start) - windowStart) / 50000.0);
        }
        const double ms = millisSince (start);
        adds.push_back (ms);
        longest.push_back (worst);
        state.SetIterationTime (ms / 1e3);
    }
    if (! first200k.empty())
    {
        // Linear adds take four times as long for four times the records, in
        // time and in the adding thread's CPU time (which the machine's other
        // work leaves alone).
        state.counters["first_200k_over_first_50k_median"] = percentile (first200k, 0.5) / percentile (first50k, 0.5);
        state.counters["first_200k_over_first_50k_cpu_median"] = percentile (cpu200k, 0.5) / percentile (cpu50k, 0.5);
        state.counters["goal_200k_over_50k"] = 5.5;
        state.counters["per_add_first_50k_us"] = percentile (perAddFirst, 0.5);
        state.counters["per_add_last_50k_us"] = percentile (perAddLast, 0.5);
    }
    state.counters["add_median_ms"] = percentile (adds, 0.5);
    state.counters["add_per_record_us"] = 1e3 * percentile (adds, 0.5) / count;
    state.counters["longest_add_median_ms"] = percentile (longest, 0.5);
    state.counters["anchor_load_median_ms"] = percentile (loads, 0.5);
    state.counters["add_over_load_median"] = percentile (adds, 0.5) / std::max (1e-9, percentile (loads, 0.5));
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}

// A scan's adds with the window searching beside them: the records of an
// index added one at a time through addRecord into an empty library while
// another thread asks for the browser's list or a typed search every 5 ms,
// as a window open during a scan of a large collection does. What the
// searches waited for the library's lock (the adds hold it), at most and
// at the 99th percentile, against the reference of the same run: how long
// the searches themselves held it. Adding stays linear while they run: the
// first 200,000 adds take about four times the first 50,000.
void BM_SearchBesideAdds (benchmark::State& state)
{
    const int count = (int) state.range (0);
    writeIndex (count);
    const auto read = bk::readLibraryIndex (indexFileOnDisk());
    indexFileOnDisk().deleteFile();
    if (read.records.size() != (size_t) count)
    {
        state.SkipWithError ("the index did not read whole");
        return;
    }
    const double loadBefore = loadAverage();
    std::vector<double> waitsMax, waits99, runsMax, addsMax, ratios, cpuRatios, totals;
    size_t searchCount = 0;
    for (auto _ : state)
    {
        auto records = read.records;
        bk::Library library;
        library.waitUntilLoaded();

        std::atomic<bool> done { false };
        std::vector<double> waits, runs;
        std::thread searcher (
            [&]
            {
                bk::SearchFilters typed;
                typed.words.add ("kick");
                typed.words.add ("dark");
                for (int k = 0; ! done.load(); ++k)
                {
                    const auto asked = Clock::now();
                    {
                        // The search takes the same (recursive) lock at once.
                        const juce::ScopedLock sl (library.lock);
                        const auto got = Clock::now();
                        waits.push_back (std::chrono::duration<double, std::milli> (got - asked).count());
                        const auto results = k % 2 == 0 ? library.byCategory ("All", 400) : library.search (typed, 200);
                        benchmark::DoNotOptimize (results.data());
                        runs.push_back (millisSince (got));
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                }
            });

        double worst = 0.0, at50k = 0.0, at200k = 0.0, cpu50k = 0.0, cpu200k = 0.0;
        const auto start = Clock::now();
        const double cpuStart = bk::bench::threadCpuSeconds();
        size_t added = 0;
        for (auto& info : records)
        {
            const auto before = Clock::now();
            if (! library.addRecord (std::move (info)))
                state.SkipWithError ("a record was not added");
            worst = std::max (worst, millisSince (before));
            if (++added == 50000)
            {
                at50k = millisSince (start);
                cpu50k = bk::bench::threadCpuSeconds() - cpuStart;
            }
            else if (added == 200000)
            {
                at200k = millisSince (start);
                cpu200k = bk::bench::threadCpuSeconds() - cpuStart;
            }
        }
        const double ms = millisSince (start);
        done = true;
        searcher.join();

        waitsMax.push_back (percentile (waits, 1.0));
        waits99.push_back (percentile (waits, 0.99));
        runsMax.push_back (percentile (runs, 1.0));
        addsMax.push_back (worst);
        totals.push_back (ms);
        if (at50k > 0.0 && at200k > 0.0)
        {
            ratios.push_back (at200k / at50k);
            cpuRatios.push_back (cpu200k / cpu50k);
        }
        searchCount += waits.size();
        state.SetIterationTime (ms / 1e3);
    }
    state.counters["search_wait_max_ms"] = percentile (waitsMax, 1.0);
    state.counters["search_wait_p99_ms"] = percentile (waits99, 0.5);
    state.counters["goal_search_wait_max_ms"] = 100.0;
    state.counters["anchor_search_run_max_ms"] = percentile (runsMax, 1.0);
    state.counters["longest_add_max_ms"] = percentile (addsMax, 1.0);
    state.counters["add_median_ms"] = percentile (totals, 0.5);
    if (! ratios.empty())
    {
        // In time the adds wait for the searches, which take longer as the
        // library grows; in the adding thread's CPU time, only the adds count.
        state.counters["first_200k_over_first_50k_median"] = percentile (ratios, 0.5);
        state.counters["first_200k_over_first_50k_cpu_median"] = percentile (cpuRatios, 0.5);
    }
    state.counters["searches"] = (double) searchCount;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}

BENCHMARK (BM_SearchTypedAtCreation)->Arg (100000)->Iterations (9)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SearchTypedAtCreation)->Arg (1000000)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadPeakMemory)->Arg (1000000)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DestroyWhileReading)->Arg (1000000)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AddOneAtATime)->Arg (100000)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AddOneAtATime)->Arg (1000000)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SearchBesideAdds)->Arg (1000000)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const int result = bk::bench::runWithPrivateHome (argc, argv, benchRoot().getChildFile ("home"));
    benchRoot().deleteRecursively();
    return result;
}
