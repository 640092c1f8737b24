// Reading the cached plug-in list when the instrument is created: the file
// read and turned into the known-plug-in list, as the rack does. A host
// creates the instrument once per process, so the figure that counts is the
// first load in a fresh process: each repetition of that runs in a child
// process of its own (this program, started with --load-once), with the file
// in the page cache ("warm") or dropped from it first ("cold"). Repeated
// loads in one process are reported apart. JUCE's own reader (its XML
// document parser and KnownPluginList::recreateFromXml, which checks each
// entry against every earlier one) on the same file is the reference, run
// on the smaller lists only. Last, creating the instrument with a large list
// and a large library index, which are read off the creating thread.
#include "engine/InsertRack.h"
#include "base/BoundedParse.h"
#include "base/Paths.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
namespace
{
// A list as scans write it: VST3 and LV2 entries from a few dozen makers,
// each maker's bundles in its own folder, a few excluded files.
juce::File listFile (int count)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("bk-bench-plugins-" + juce::String (count) + ".xml");
    if (file.existsAsFile())
        return file;

    // Written element by element: appending a child to an XmlElement walks
    // its list, which would take minutes for the largest list.
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<KNOWNPLUGINS>\n";
    const auto element = juce::XmlElement::TextFormat().withoutHeader().singleLine();
    juce::Random random (count);
    for (int i = 0; i < count; ++i)
    {
        juce::PluginDescription d;
        const bool lv2 = i % 3 == 0;
        const auto maker = "Maker " + juce::String (random.nextInt (40));
        d.name = maker + " " + juce::String (i) + (lv2 ? " Filter" : " Compressor");
        d.descriptiveName = d.name;
        d.pluginFormatName = lv2 ? "LV2" : "VST3";
        d.category = lv2 ? "Filter" : "Fx|Dynamics";
        d.manufacturerName = maker;
        d.version = "1." + juce::String (i % 10);
        d.fileOrIdentifier = lv2 ? "http://" + maker.replace (" ", "").toLowerCase() + ".example/lv2/plugin" + juce::String (i)
                                 : "/usr/lib/vst3/" + maker + "/" + d.name + ".vst3";
        d.uniqueId = d.deprecatedUid = 0x10000 + i;
        d.numInputChannels = d.numOutputChannels = 2;
        d.lastFileModTime = d.lastInfoUpdateTime = juce::Time (1700000000000 + i);
        out << "  " << d.createXml()->toString (element) << "\n";
        if (i % 500 == 0)
        {
            juce::XmlElement excluded ("BLACKLISTED");
            excluded.setAttribute ("id", "/usr/lib/vst3/Broken " + juce::String (i) + ".vst3");
            out << "  " << excluded.toString (element) << "\n";
        }
    }
    out << "</KNOWNPLUGINS>\n";
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

enum Reader
{
    ours,
    juces
};

// One load as the rack does it (ours) or as JUCE's reader does it; returns
// the number of types kept, or -1 when the file was refused.
int loadOnce (const juce::File& file, Reader reader)
{
    juce::KnownPluginList list;
    if (reader == juces)
    {
        const auto xml = juce::parseXML (file);
        if (xml == nullptr)
            return -1;
        list.recreateFromXml (*xml);
        return list.getNumTypes();
    }
    juce::MemoryBlock bytes;
    if (bk::readFileBounded (file, bk::documentLimits::pluginList.maxBytes, bytes) != bk::ReadProblem::none)
        return -1;
    if (bk::InsertRack::restoreKnownPlugins (list, bytes.getData(), bytes.getSize()) < 0)
        return -1;
    return list.getNumTypes();
}

// Drops the file's pages from the page cache (written back first, so none
// is kept as dirty).
void dropFromCache (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync (fd);
    ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close (fd);
}

// In the child: one load, its time printed in milliseconds.
int loadOnceAndReport (const juce::File& file, Reader reader, bool cold)
{
    if (cold)
        dropFromCache (file);
    const auto start = std::chrono::steady_clock::now();
    const int kept = loadOnce (file, reader);
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    std::printf ("%.3f %d\n", ms, kept);
    return kept >= 0 ? 0 : 1;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[(size_t) std::lround (p * (double) (values.size() - 1))];
}

void report (benchmark::State& state, const char* prefix, const std::vector<double>& ms)
{
    const juce::String p (prefix);
    state.counters[(p + "min_ms").toStdString()] = percentile (ms, 0.0);
    state.counters[(p + "median_ms").toStdString()] = percentile (ms, 0.5);
    state.counters[(p + "max_ms").toStdString()] = percentile (ms, 1.0);
}

// The first load in a fresh process: args are the entries, the reader and
// whether the file is dropped from the page cache first.
void BM_PluginListFirstLoad (benchmark::State& state)
{
    const auto file = listFile ((int) state.range (0));
    const auto reader = (Reader) state.range (1);
    const bool cold = state.range (2) != 0;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    std::vector<double> times;
    for (auto _ : state)
    {
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { self.getFullPathName(), "--load-once", file.getFullPathName(),
                                               reader == ours ? "ours" : "juce", cold ? "cold" : "warm" }))
        {
            state.SkipWithError ("the child process did not start");
            return;
        }
        const auto out = juce::StringArray::fromTokens (child.readAllProcessOutput(), " \n", "");
        if (child.getExitCode() != 0 || out.size() < 2)
        {
            state.SkipWithError ("the list was refused");
            return;
        }
        const double ms = out[0].getDoubleValue();
        state.SetIterationTime (ms / 1e3);
        times.push_back (ms);
    }
    report (state, "first_", times);
    state.counters["entries"] = (double) state.range (0);
    state.counters["file_mb"] = (double) file.getSize() / 1e6;
    state.counters["goal_ms"] = 1000.0;
}
BENCHMARK (BM_PluginListFirstLoad)
    ->ArgNames ({ "entries", "juce", "cold" })
    ->ArgsProduct ({ { 2000, 20000, 100000 }, { ours }, { 0, 1 } })
    ->ArgsProduct ({ { 2000, bk::InsertRack::maxKnownPluginTypes }, { juces }, { 0, 1 } })
    ->Iterations (12)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

// Repeated loads in one process (code, heap and file warm).
void BM_PluginListRepeatedLoad (benchmark::State& state)
{
    const auto file = listFile ((int) state.range (0));
    const auto reader = (Reader) state.range (1);
    std::vector<double> times;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const int kept = loadOnce (file, reader);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        if (kept < 0)
        {
            state.SkipWithError ("the list was refused");
            return;
        }
        state.SetIterationTime (ms / 1e3);
        times.push_back (ms);
    }
    report (state, "", times);
    state.counters["entries"] = (double) state.range (0);
}
BENCHMARK (BM_PluginListRepeatedLoad)
    ->ArgNames ({ "entries", "juce" })
    ->ArgsProduct ({ { 2000, 20000, 100000 }, { ours } })
    ->ArgsProduct ({ { 2000, bk::InsertRack::maxKnownPluginTypes }, { juces } })
    ->Iterations (12)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Creating the instrument with a 100,000-entry plug-in list and a
// 100,000-record library index in its data folder: neither may be read on
// the thread that creates it. Each run is a child process of its own (this
// program, started with --construct-once) in a fresh home holding only the
// two files, as a host's first instance in a process. Reported: the
// constructor's time; anchors from the same runs: the constructor followed
// by the waits for the list and the index (what creating the instrument cost
// when both were read on the host's thread), and the constructor in a fresh
// home without the two files.
// ---------------------------------------------------------------------------

// An index as the library writes it: `count` sound records with paths,
// names, categories and tags of the lengths a sample collection has.
juce::File indexFile (int count)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("bk-bench-index-" + juce::String (count) + ".xml");
    if (file.existsAsFile())
        return file;
    const char* const cats[] = { "Kick", "Snare", "Hat", "Clap", "Perc", "808", "Loop/Sample", "Fills", "Vox", "FX" };
    const char* const packs[] = { "Dusty Crates Vol 2", "Boom Bap Essentials", "Trap Drums 2024", "Soul Chops",
                                  "Lofi Tape Kit", "Drill Season", "Jazz Breaks", "Analog Machines" };
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n";
    const auto element = juce::XmlElement::TextFormat().withoutHeader().singleLine();
    juce::Random random (count);
    for (int i = 0; i < count; ++i)
    {
        const juce::String cat = cats[random.nextInt (10)];
        const auto tempo = 70 + random.nextInt (100);
        const auto name = cat.replace ("/", " ") + " " + juce::String (i % 100).paddedLeft ('0', 2) + " dusty warm " + juce::String (tempo) + "bpm";
        juce::XmlElement e ("SAMPLE");
        e.setAttribute ("path", "/home/producer/Samples/" + juce::String (packs[random.nextInt (8)]) + "/" + cat + "s/" + name
                                    + " " + juce::String (i) + ".wav");
        e.setAttribute ("name", name);
        e.setAttribute ("cat", cat);
        e.setAttribute ("tags", juce::String (tempo) + "bpm,warm," + (random.nextBool() ? "bright" : "dark") + ",short");
        e.setAttribute ("dur", 80.0 + 7000.0 * random.nextDouble() * random.nextDouble());
        e.setAttribute ("centroid", 200.0 + 7000.0 * random.nextDouble());
        e.setAttribute ("sub", random.nextDouble());
        e.setAttribute ("trans", random.nextDouble());
        e.setAttribute ("bpm", (double) tempo);
        e.setAttribute ("pitched", 0);
        e.setAttribute ("fav", random.nextInt (20) == 0 ? 1 : 0);
        e.setAttribute ("rating", 0);
        e.setAttribute ("custom", 0);
        out << "  " << e.toString (element) << "\r\n";
    }
    out << "</BRAKKON_LIBRARY>\r\n";
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

// In the child: HOME points at `home`, whose data folder gets `list` and
// `index` (linked, not copied) unless they are "none"; one construction's
// times are printed: the constructor, then until the list is read, then
// until the index is loaded, in milliseconds, and what was read.
int constructOnce (const juce::File& home, const juce::String& list, const juce::String& index)
{
    const auto config = home.getChildFile (".config");
    config.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    const auto place = [] (const juce::String& from, const juce::File& to)
    {
        if (from == "none")
            return true;
        to.getParentDirectory().createDirectory();
        return ::link (from.toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0 || juce::File (from).copyFileTo (to);
    };
    if (! place (list, bk::InsertRack::pluginListFile())
        || ! place (index, bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml")))
        return 1;

    using clock = std::chrono::steady_clock;
    const auto ms = [] (clock::time_point from) { return std::chrono::duration<double, std::milli> (clock::now() - from).count(); };
    const auto start = clock::now();
    auto processor = std::make_unique<BrakkonAudioProcessor>();
    const double made = ms (start);
    auto& rack = bk::test::live (*processor).inserts;
    rack.waitForKnownList();
    const double listed = ms (start);
    processor->sampleLibrary().waitUntilLoaded();
    const double loaded = ms (start);
    std::printf ("%.3f %.3f %.3f %d %zu\n", made, listed, loaded, rack.knownPlugins.getNumTypes(),
                 processor->sampleLibrary().samples.size());
    return 0;
}

void BM_ProcessorConstructorWithPluginListAndIndex (benchmark::State& state)
{
    constexpr int entries = 100000, records = 100000;
    const auto list = listFile (entries);
    const auto index = indexFile (records);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bk-bench-homes");

    // One child: its printed figures, or nothing when it failed.
    const auto runChild = [&] (const juce::String& listPath, const juce::String& indexPath) -> juce::StringArray
    {
        const auto home = root.getNonexistentChildFile ("home", "", false);
        juce::ChildProcess child;
        // Its figures only: what the instrument logs goes to its error output.
        if (! child.start (juce::StringArray { self.getFullPathName(), "--construct-once", home.getFullPathName(), listPath, indexPath },
                           juce::ChildProcess::wantStdOut))
            return {};
        auto out = juce::StringArray::fromTokens (child.readAllProcessOutput(), " \n", "");
        out.removeEmptyStrings();
        home.deleteRecursively();
        return child.getExitCode() == 0 && out.size() >= 5 ? out : juce::StringArray();
    };

    std::vector<double> made, withReads, bare;
    for (auto _ : state)
    {
        const auto full = runChild (list.getFullPathName(), index.getFullPathName());
        if (full.isEmpty() || full[3].getIntValue() != bk::InsertRack::maxKnownPluginTypes || full[4].getIntValue() != records)
        {
            state.SkipWithError ("the plug-in list or the index was not read");
            return;
        }
        const auto empty = runChild ("none", "none");
        if (empty.isEmpty())
        {
            state.SkipWithError ("the child process failed");
            return;
        }
        state.SetIterationTime (full[0].getDoubleValue() / 1e3);
        made.push_back (full[0].getDoubleValue());
        withReads.push_back (std::max (full[1].getDoubleValue(), full[2].getDoubleValue()));
        bare.push_back (empty[0].getDoubleValue());
    }
    report (state, "", made);
    report (state, "anchor_with_reads_", withReads);
    report (state, "anchor_no_files_", bare);
    state.counters["list_mb"] = (double) list.getSize() / 1e6;
    state.counters["index_mb"] = (double) index.getSize() / 1e6;
    state.counters["goal_ms"] = 50.0;
}
BENCHMARK (BM_ProcessorConstructorWithPluginListAndIndex)->Iterations (12)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && std::strcmp (argv[1], "--construct-once") == 0)
        return constructOnce (juce::File (argv[2]), argv[3], argv[4]);
    if (argc == 5 && std::strcmp (argv[1], "--load-once") == 0)
        return loadOnceAndReport (juce::File (argv[2]), std::strcmp (argv[3], "juce") == 0 ? juces : ours,
                                  std::strcmp (argv[4], "cold") == 0);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
