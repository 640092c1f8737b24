// The folder scan over temporary folder trees.
#include "LibraryTestSupport.h"

#include "library/IndexDocument.h"
#include "library/LibraryIndexReader.h"
#include "model/Documents.h"
#include "support/Mp3Files.h"

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace bk::test
{
namespace
{
juce::AudioBuffer<float> blip (double hz)
{
    juce::AudioBuffer<float> buffer (1, 2205);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, (float) (0.5 * std::sin (6.283185307179586 * hz * i / 44100.0)));
    return buffer;
}

// A WAV header claiming `channels` channels and `dataBytes` of data, with
// only a little data behind it.
void writeLyingWav (const juce::File& file, int channels, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + 256);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * 2);
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < 256; ++i)
        out.writeByte ((char) i);
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

struct ScanResult
{
    std::vector<std::pair<int, int>> progress;
    int added = -1;
    Library::Scan::Unreadable unreadable;
    bool finished = false;
    bool offMessageThread = false;
};

class Scan : public ::testing::Test
{
protected:
    void SetUp() override { clearLibraryDocuments(); }
    void TearDown() override { clearLibraryDocuments(); }

    // Builds a tree of 60 listed audio files (plus files the scan must pass
    // over) with a symbolic link back to one of its own folders.
    void buildTree()
    {
        auto a = root.getChildFile ("a");
        auto sub = a.getChildFile ("sub");
        auto b = root.getChildFile ("b");
        sub.createDirectory();
        b.createDirectory();

        for (int i = 0; i < 39; ++i)
            writeSound (a, "tone " + juce::String (i), SoundFormat::wav, blip (200.0 + i * 10));
        for (int i = 0; i < 12; ++i)
            writeSound (sub, "sub tone " + juce::String (i), SoundFormat::aiff, blip (100.0 + i * 10));
        for (int i = 0; i < 3; ++i)
            writeSound (b, "flac " + juce::String (i), SoundFormat::flac, blip (300.0 + i * 10));
        writeSound (b, "vorbis", SoundFormat::ogg, blip (440.0));
        writeSound (b, ".hidden", SoundFormat::wav, blip (500.0));
        writeSound (b, "LOUD", SoundFormat::wav, blip (600.0));
        ASSERT_TRUE (b.getChildFile ("LOUD.wav").moveFileTo (b.getChildFile ("LOUD.WAV")));
        ASSERT_TRUE (b.getChildFile ("snare broken.wav").replaceWithText ("not a wave at all"));
        writeLyingWav (b.getChildFile ("kick many channels.wav"), 5000, 5000u * 2u * 100000u);
        writeLyingWav (b.getChildFile ("long claim.wav"), 1, 2000000000u);

        // Passed over: other extensions, a pipe named like audio, a cycle.
        ASSERT_TRUE (b.getChildFile ("notes.txt").replaceWithText ("x"));
        ASSERT_TRUE (b.getChildFile ("tone.wav.bak").replaceWithText ("x"));
        ASSERT_EQ (::mkfifo (b.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_TRUE (a.createSymbolicLink (sub.getChildFile ("back to a"), true));
    }

    ScanResult runScan (Library& library, const juce::StringArray& dirs, bool withProgress = true)
    {
        auto result = std::make_shared<ScanResult>();
        std::function<void (int, int)> onProgress;
        if (withProgress)
            onProgress = [result] (int done, int total) {
                result->offMessageThread |= ! juce::MessageManager::existsAndIsCurrentThread();
                result->progress.emplace_back (done, total);
            };

        library.scan = std::make_unique<Library::Scan> (library, dirs, onProgress, [result] (int added, const Library::Scan::Unreadable& unreadable) {
            result->offMessageThread |= ! juce::MessageManager::existsAndIsCurrentThread();
            result->added = added;
            result->unreadable = unreadable;
            result->finished = true;
        });
        library.scan->start();
        EXPECT_TRUE (pumpUntil ([result] { return result->finished; }));
        EXPECT_FALSE (result->offMessageThread);
        EXPECT_TRUE (pumpUntil ([&library] { return ! library.scan->isRunning(); }));
        return *result;
    }

    static bool has (Library& library, const juce::File& file)
    {
        const juce::ScopedLock sl (library.lock);
        return library.byPath.count (file.getFullPathName()) > 0;
    }

    static SampleInfo recordOf (Library& library, const juce::File& file)
    {
        const juce::ScopedLock sl (library.lock);
        return library.samples.at (library.byPath.at (file.getFullPathName()));
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::File root = scratchFolder ("scan");
};

using Progress = std::vector<std::pair<int, int>>;
std::atomic<size_t> resultsSeen { 0 };
} // namespace

TEST_F (Scan, AddsEveryAudioFileOnceWithProgressThenSavesAndARescanAddsNothing)
{
    buildTree();
    LoadedLibrary library;

    const auto first = runScan (library, { root.getFullPathName() });
    EXPECT_EQ (first.progress, Progress ({ { 25, 60 }, { 50, 60 }, { 60, 60 } }));
    // Every file is kept; the two that cannot be read are not listed, so
    // they are not counted among the sounds the scan brought.
    EXPECT_EQ (first.added, 58);
    EXPECT_EQ (library.samples.size(), 60u);
    EXPECT_EQ (library.byPath.size(), 60u);

    const auto b = root.getChildFile ("b");
    EXPECT_TRUE (has (library, b.getChildFile (".hidden.wav")));
    EXPECT_TRUE (has (library, b.getChildFile ("LOUD.WAV")));
    EXPECT_FALSE (has (library, b.getChildFile ("pipe.wav")));
    EXPECT_FALSE (has (library, b.getChildFile ("notes.txt")));
    EXPECT_FALSE (has (library, b.getChildFile ("tone.wav.bak")));
    EXPECT_FALSE (has (library, root.getChildFile ("a/sub/back to a/tone 0.wav")));

    // Unreadable and lying files are added as "Misc" without features, so
    // later scans do not try them again.
    for (const auto* name : { "snare broken.wav", "kick many channels.wav" })
    {
        const auto info = recordOf (library, b.getChildFile (name));
        EXPECT_EQ (info.cat, "Misc") << name;
        EXPECT_EQ (info.dur, 0.0) << name;
        EXPECT_TRUE (info.unreadable) << name;
    }
    EXPECT_GT (recordOf (library, b.getChildFile ("long claim.wav")).dur, 0.0);
    EXPECT_FALSE (recordOf (library, b.getChildFile ("long claim.wav")).unreadable);
    EXPECT_EQ (recordOf (library, root.getChildFile ("a/tone 3.wav")).cat, "Synth");

    const auto saved = readDocument (indexFile(), documentLimits::index);
    ASSERT_TRUE (saved.isValid());
    EXPECT_EQ (saved.getNumChildren(), 60);

    ASSERT_TRUE (indexFile().deleteFile());
    const auto second = runScan (library, { root.getFullPathName() });
    EXPECT_EQ (second.progress, Progress ({ { 25, 60 }, { 50, 60 }, { 60, 60 } }));
    EXPECT_EQ (second.added, 0);
    EXPECT_EQ (library.samples.size(), 60u);
    EXPECT_TRUE (indexFile().existsAsFile()); // rewritten all the same
}

TEST_F (Scan, SkipsMissingAndEmptyEntriesAndCountsASubfolderListedTwice)
{
    auto drums = root.getChildFile ("drums");
    auto kicks = drums.getChildFile ("kicks");
    kicks.createDirectory();
    for (int i = 0; i < 3; ++i)
        writeSound (drums, "top " + juce::String (i), SoundFormat::wav, blip (300.0));
    for (int i = 0; i < 2; ++i)
        writeSound (kicks, "kick " + juce::String (i), SoundFormat::wav, blip (60.0));

    LoadedLibrary library;
    const auto result = runScan (library, { "", root.getChildFile ("missing").getFullPathName(), drums.getFullPathName(),
                                            kicks.getFullPathName(), "relative/folder" });
    EXPECT_EQ (result.progress, Progress ({ { 7, 7 } }));
    EXPECT_EQ (result.added, 5);
    EXPECT_EQ (library.samples.size(), 5u);
}

TEST_F (Scan, WithNoFoldersTheIndexIsStillWrittenAndNothingReported)
{
    LoadedLibrary library;
    const auto result = runScan (library, {});
    EXPECT_TRUE (result.progress.empty());
    EXPECT_EQ (result.added, 0);
    const auto saved = readDocument (indexFile(), documentLimits::index);
    ASSERT_TRUE (saved.isValid());
    EXPECT_EQ (saved.getNumChildren(), 0);

    const auto withoutProgress = runScan (library, { root.getFullPathName() }, false);
    EXPECT_EQ (withoutProgress.added, 0);
}

// Made sounds may arrive under paths the scan is about to add: every path
// still ends up in the library once, and favourites, searches and saves
// from other threads run alongside.
TEST_F (Scan, OtherThreadsAddingTheSamePathsNeverMakeDuplicates)
{
    juce::Array<juce::File> files;
    for (int i = 0; i < 40; ++i)
        files.add (writeSound (root, "race " + juce::String (i), SoundFormat::wav, blip (200.0 + i)));

    LoadedLibrary library;
    std::thread other ([&] {
        for (int i = 39; i >= 0; --i)
        {
            library.addCustom (record (files[i].getFullPathName(), "Kick"));
            library.setFavorite (files[(i * 7) % 40].getFullPathName(), true);
            SearchFilters filters;
            filters.words.add ("race");
            resultsSeen += library.search (filters, 50).size();
        }
    });

    const auto result = runScan (library, { root.getFullPathName() });
    other.join();

    EXPECT_EQ (library.samples.size(), 40u);
    EXPECT_EQ (library.byPath.size(), 40u);
    int customs = 0;
    for (const auto& info : library.samples)
        customs += info.custom ? 1 : 0;
    EXPECT_EQ (result.added + customs, 40);

    LoadedLibrary reloaded; // the last save holds everything, whichever thread made it
    EXPECT_EQ (reloaded.samples.size(), 40u);
}

TEST_F (Scan, KnownPathsAreNotAnalysedAgain)
{
    const auto file = writeSound (root, "tone", SoundFormat::wav, blip (440.0));
    LoadedLibrary library;
    auto known = record (file.getFullPathName(), "Kick");
    known.rating = 3;
    append (library, known);

    const auto result = runScan (library, { root.getFullPathName() });
    EXPECT_EQ (result.added, 0);
    ASSERT_EQ (library.samples.size(), 1u);
    EXPECT_EQ (library.samples[0].cat, "Kick");
    EXPECT_EQ (library.samples[0].rating, 3);
}

// Destroying the library stops its scan: no done call, no save, and the
// scan's job is waited for rather than abandoned.
// A scan cut short before it filed anything: it reports nothing, writes no
// index, and is kept as unfinished for the next start.
TEST_F (Scan, DestroyingTheLibraryStopsTheScanWithoutReportingAndKeepsItAsUnfinished)
{
    buildTree();
    auto library = std::make_unique<Library>();
    auto finished = std::make_shared<bool> (false);

    {
        // The scan cannot get past its first look-up while this is held.
        const juce::ScopedLock sl (library->lock);
        library->scan = std::make_unique<Library::Scan> (*library, juce::StringArray (root.getFullPathName()), nullptr,
                                                         [finished] (int, const Library::Scan::Unreadable&) { *finished = true; });
        library->scan->start();
        library->scan->cancel();
    }
    library.reset();

    // Everything posted before this marker arrives before it.
    auto marker = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([marker] { *marker = true; });
    ASSERT_TRUE (pumpUntil ([marker] { return *marker; }));
    EXPECT_FALSE (*finished);
    EXPECT_FALSE (indexFile().exists());

    const LoadedLibrary next;
    const auto unfinished = next.unfinishedScan();
    ASSERT_TRUE (unfinished.has_value());
    EXPECT_EQ (unfinished->dirs, juce::StringArray (root.getFullPathName()));
    EXPECT_EQ (unfinished->done, 0);
}

// A library destroyed at once after a scan was started, at every moment a
// round can meet: the scan's job not started yet, waiting for the index to
// be read, listing or analysing. The destructor stops the load, then the
// scan, then the saves, and returns every time; what the scan reported
// never reaches a callback once the library is gone.
TEST_F (Scan, ALibraryDestroyedRightAfterStartingAScanNeverWaitsForAJobThatCannotRun)
{
    buildTree();
    // An index to read, so the load takes a moment the scan must wait for.
    {
        LoadedLibrary library;
        for (int i = 0; i < 2000; ++i)
            append (library, record (root.getChildFile ("known " + juce::String (i) + ".wav").getFullPathName(), "Kick"));
        library.save();
    }

    juce::MemoryBlock knownIndex;
    ASSERT_TRUE (indexFile().loadFileAsData (knownIndex));

    auto reports = std::make_shared<int> (0);
    for (int round = 0; round < 24; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (indexFile().replaceWithData (knownIndex.getData(), knownIndex.getSize()));
        auto library = std::make_unique<Library>();
        library->scan = std::make_unique<Library::Scan> (
            *library, juce::StringArray (root.getFullPathName()), [reports] (int, int) { ++*reports; },
            [reports] (int, const Library::Scan::Unreadable&) { ++*reports; });
        library->scan->workers = 1 + round % 8;
        library->scan->start();
        if (round % 3 == 1)
        {
            ASSERT_TRUE (pumpUntil ([&] { return library->isLoaded(); }));
        }
        else if (round % 3 == 2)
        {
            ASSERT_TRUE (pumpUntil ([&] { return *reports > 0; }));
        }

        const int before = *reports;
        library.reset();
        auto marker = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([marker] { *marker = true; });
        ASSERT_TRUE (pumpUntil ([marker] { return *marker; }));
        EXPECT_EQ (*reports, before);
        *reports = 0;
    }
}

// A folder like a user's: hits and loops in four formats, at two rates,
// mono and stereo, some files that cannot be decoded, and a subfolder
// that is also listed on its own.
juce::StringArray buildMixedLibrary (const juce::File& root, int count)
{
    const SoundFormat formats[] = { SoundFormat::wav, SoundFormat::flac, SoundFormat::aiff, SoundFormat::wav,
                                    SoundFormat::flac, SoundFormat::ogg };
    const char* names[] = { "kick", "snare", "hat", "perc", "thing", "loop" };
    for (int i = 0; i < count; ++i)
    {
        const auto folder = root.getChildFile ("kit " + juce::String (i % 4)).getChildFile (i % 3 == 0 ? "deep" : "top");
        folder.createDirectory();
        const auto name = juce::String (names[i % 6]) + " " + juce::String (i);
        if (i % 37 == 5)
        {
            EXPECT_TRUE (folder.getChildFile (name + ".wav").replaceWithText ("not audio"));
            continue;
        }
        const double rate = i % 5 == 0 ? 48000.0 : 44100.0;
        const int frames = (int) (rate * (i % 6 == 5 ? 2.5 : 0.05 + 0.01 * (i % 40)));
        juce::AudioBuffer<float> buffer (1 + i % 2, frames);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int n = 0; n < frames; ++n)
            {
                const double t = n / rate;
                const double beat = std::fmod (t, 0.25);
                buffer.setSample (ch, n, (float) (0.6 * std::sin (6.283185307179586 * (50.0 + 30.0 * (i % 17)) * t)
                                                  * std::exp (-beat / (0.02 + 0.01 * (i % 7)))));
            }
        writeSound (folder, name, formats[i % 6], buffer, rate);
    }
    return { root.getFullPathName(), root.getChildFile ("kit 1").getFullPathName() };
}

juce::String indexText() { return indexFile().loadFileAsString(); }

// A record as the index holds it: written as the index writes its records
// and read back by the index's reader (a duration keeps the digits the
// index's text gives it, not every bit of the analysis's number).
SampleInfo asTheIndexHoldsIt (const SampleInfo& info)
{
    std::string text = std::string ("<") + indexdoc::rootTag + ">";
    indexdoc::appendRecord (text, info);
    text += std::string ("</") + indexdoc::rootTag + ">";
    auto read = parseLibraryIndex (text.data(), text.size(), nullptr, 1);
    EXPECT_EQ (read.status, LibraryIndexRead::Status::read) << text;
    if (read.records.size() != 1)
    {
        ADD_FAILURE() << "the index's reader does not take back " << text;
        return {};
    }
    return read.records[0];
}

// A library closed during a scan of a few hundred files, as a user closes
// the instrument at 73 % of a big folder: every record the scan analysed
// is in the index the close saved, the next library says the scan did not
// finish and how far it got, and a scan then analyses only the rest and
// ends the unfinished one.
TEST_F (Scan, ALibraryClosedDuringAScanSavesWhatItAnalysedAndTheNextScanDoesTheRest)
{
    const juce::StringArray dirs { buildMixedLibrary (root, 300)[0] };
    juce::Array<juce::File> listed;
    ASSERT_TRUE (Library::Scan::listAudioFiles (root, listed));

    auto library = std::make_unique<Library>();
    auto lastDone = std::make_shared<int> (0);
    auto finished = std::make_shared<bool> (false);
    library->scan = std::make_unique<Library::Scan> (
        *library, dirs, [lastDone] (int done, int) { *lastDone = done; },
        [finished] (int, const Library::Scan::Unreadable&) { *finished = true; });
    library->scan->workers = 4;
    library->scan->start();
    ASSERT_TRUE (pumpUntil ([&] { return *lastDone >= 50; }, 120000));

    // The scan is held at its next filing while the close begins, so the
    // close meets it midway however fast the machine is.
    std::atomic<bool> holding { false }, letGo { false };
    std::thread holder (
        [&]
        {
            const juce::ScopedLock sl (library->lock);
            holding = true;
            waitUntil ([&] { return letGo.load(); }, 120000);
        });
    ASSERT_TRUE (waitUntil ([&] { return holding.load(); }));
    const int reported = *lastDone;
    letGo = true;
    library.reset(); // the close
    holder.join();
    ASSERT_TRUE (drainMessages());
    EXPECT_FALSE (*finished) << "a scan cut short reports no end";

    {
        const LoadedLibrary next;
        const auto unfinished = next.unfinishedScan();
        ASSERT_TRUE (unfinished.has_value()) << "the next start knows the scan did not finish";
        EXPECT_EQ (unfinished->dirs, dirs);
        EXPECT_EQ (unfinished->total, listed.size());
        EXPECT_GE (unfinished->done, reported);
        EXPECT_LT (unfinished->done, listed.size()) << "closed midway";
        {
            // Every file it handled is a new path it analysed and filed:
            // each one is in the index, whole.
            const juce::ScopedLock sl (next.lock);
            EXPECT_EQ ((int) next.samples.size(), unfinished->done);
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            for (size_t i = 0; i < next.samples.size(); i += 7)
            {
                const auto& info = next.samples[i];
                const auto fresh = asTheIndexHoldsIt (Library::analyzeFile (juce::File (info.path), formats));
                EXPECT_EQ (info.cat, fresh.cat) << info.path;
                EXPECT_EQ (info.dur, fresh.dur) << info.path;
            }
        }
    }

    // The next scan analyses the rest only, and the scan is finished.
    {
        LoadedLibrary next;
        const auto counts = [&next]
        {
            const juce::ScopedLock sl (next.lock);
            int unreadable = 0;
            for (const auto& info : next.samples)
                unreadable += info.unreadable ? 1 : 0;
            return std::make_pair ((int) next.samples.size(), unreadable);
        };
        const auto before = counts();
        const auto result = runScan (next, dirs, false);
        EXPECT_TRUE (result.finished);
        const auto after = counts();
        EXPECT_EQ (after.first, listed.size());
        EXPECT_EQ (result.added, (after.first - before.first) - (after.second - before.second))
            << "the files analysed before the close are not analysed again";
        EXPECT_FALSE (next.unfinishedScan().has_value());
        EXPECT_FALSE (Library::unfinishedScanFile().exists());
    }
    EXPECT_FALSE (LoadedLibrary().unfinishedScan().has_value());
}

TEST_F (Scan, AParallelScanFilesTheSameIndexAsOneThreadDoes)
{
    const auto dirs = buildMixedLibrary (root, 200);

    const auto scanWith = [&] (int workers, juce::String& saved) {
        clearLibraryDocuments();
        Library library;
        auto result = std::make_shared<ScanResult>();
        library.scan = std::make_unique<Library::Scan> (
            library, dirs, [result] (int done, int total) { result->progress.emplace_back (done, total); },
            [result] (int added, const Library::Scan::Unreadable&) {
                result->added = added;
                result->finished = true;
            });
        library.scan->workers = workers;
        library.scan->start();
        EXPECT_TRUE (pumpUntil ([result] { return result->finished; }));
        saved = indexText();
        return *result;
    };

    juce::String serialIndex, parallelIndex;
    const auto serial = scanWith (1, serialIndex);
    const auto parallel = scanWith (8, parallelIndex);

    EXPECT_GT (serial.added, 150);
    EXPECT_EQ (parallel.added, serial.added);
    EXPECT_EQ (parallel.progress, serial.progress);
    ASSERT_TRUE (serialIndex.contains ("SAMPLE"));
    EXPECT_EQ (parallelIndex, serialIndex); // same records, same order, same figures
}

// A scan asked to stop files the records it had analysed whole, those
// behind one still in analysis too, in list order; it neither saves nor
// reports (the library's close saves what it filed).
TEST_F (Scan, CancellingAParallelScanKeepsWholeRecordsInListOrderAndNeitherSavesNorReports)
{
    const juce::StringArray dirs { buildMixedLibrary (root, 200)[0] };
    juce::Array<juce::File> listed;
    for (const auto& dir : dirs)
        ASSERT_TRUE (Library::Scan::listAudioFiles (juce::File (dir), listed));

    Library library;
    auto progressCalls = std::make_shared<int> (0);
    auto finished = std::make_shared<bool> (false);
    library.scan = std::make_unique<Library::Scan> (
        library, dirs,
        [progressCalls, &library] (int, int) {
            // Stop at the first report, while later files are being analysed.
            if ((*progressCalls)++ == 0)
                library.scan->cancel();
        },
        [finished] (int, const Library::Scan::Unreadable&) { *finished = true; });
    library.scan->workers = 4;
    library.scan->start();
    ASSERT_TRUE (pumpUntil ([&] { return *progressCalls > 0 && ! library.scan->isRunning(); }));
    library.scan.reset();

    auto marker = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([marker] { *marker = true; });
    ASSERT_TRUE (pumpUntil ([marker] { return *marker; }));
    EXPECT_FALSE (*finished);
    EXPECT_FALSE (indexFile().exists());

    const juce::ScopedLock sl (library.lock);
    EXPECT_GE (library.samples.size(), 25u);
    EXPECT_LT (library.samples.size(), (size_t) listed.size());
    // What was filed is in list order, each record whole.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    int at = 0;
    for (size_t i = 0; i < library.samples.size(); ++i)
    {
        const auto& info = library.samples[i];
        while (at < listed.size() && listed[at].getFullPathName() != info.path)
            ++at;
        ASSERT_LT (at, listed.size()) << info.path << " out of list order";
        const auto fresh = Library::analyzeFile (listed[at], formats);
        EXPECT_EQ (info.cat, fresh.cat) << info.path;
        EXPECT_EQ (info.dur, fresh.dur) << info.path;
    }
}

// A file that cannot be decoded is kept as unreadable, so scans skip it,
// and no listing or search shows it. Records an older index kept for such
// files ("Misc", no duration, not marked) are tried again by the next scan:
// a file that decodes now gets its real record in place (favourite and
// rating kept), one that still does not is marked.
TEST_F (Scan, UnreadableFilesAreMarkedAndNeverListedAndOldFailuresAreTriedAgain)
{
    for (const int workers : { 1, 8 })
    {
        SCOPED_TRACE (workers);
        clearLibraryDocuments();
        const auto folder = root.getChildFile ("with " + juce::String (workers));
        folder.createDirectory();
        const auto broken = folder.getChildFile ("snare broken.wav");
        const auto stillBroken = folder.getChildFile ("hat still broken.wav");
        const auto empty = folder.getChildFile ("kick empty.wav");
        ASSERT_TRUE (broken.replaceWithText ("not a wave"));
        ASSERT_TRUE (stillBroken.replaceWithText ("still not a wave"));
        ASSERT_TRUE (empty.create());
        const auto mended = writeSound (folder, "kick mended", SoundFormat::wav, blip (60.0));
        const auto good = writeSound (folder, "snare good", SoundFormat::flac, blip (300.0));

        int added = -1;
        {
            LoadedLibrary library;
            for (const auto& f : { mended, stillBroken })
            {
                auto old = record (f.getFullPathName(), "Misc");
                old.fav = true;
                old.rating = 4;
                append (library, old);
            }

            auto scan = std::make_unique<Library::Scan> (library, juce::StringArray (folder.getFullPathName()), nullptr,
                                                         [&added] (int n, const Library::Scan::Unreadable&) { added = n; });
            scan->workers = workers;
            scan->run();
            ASSERT_TRUE (pumpUntil ([&added] { return added >= 0; }));
            // The sounds listed from now on: good, and mended, which reads now;
            // broken and empty are kept unlisted and not counted.
            EXPECT_EQ (added, 2);
            ASSERT_EQ (library.samples.size(), 5u);
            {
                const juce::ScopedLock sl (library.lock);
                EXPECT_EQ (library.listedCount(), 2);
            }

            for (const auto& f : { broken, stillBroken, empty })
            {
                const auto info = recordOf (library, f);
                EXPECT_TRUE (info.unreadable) << f.getFileName();
                EXPECT_EQ (info.cat, "Misc") << f.getFileName();
                EXPECT_EQ (info.dur, 0.0) << f.getFileName();
            }
            const auto now = recordOf (library, mended);
            EXPECT_FALSE (now.unreadable);
            EXPECT_GT (now.dur, 0.0);
            EXPECT_NE (now.cat, "Misc");
            EXPECT_TRUE (now.fav);
            EXPECT_EQ (now.rating, 4);
            EXPECT_TRUE (recordOf (library, stillBroken).fav);

            // Listings and searches show the readable sounds only.
            const auto pathsOf = [] (const std::vector<SampleInfo>& found) {
                juce::StringArray paths;
                for (const auto& info : found)
                    paths.add (info.path);
                paths.sort (false);
                return paths;
            };
            juce::StringArray readable;
            readable.add (mended.getFullPathName());
            readable.add (good.getFullPathName());
            readable.sort (false);
            EXPECT_EQ (pathsOf (library.byCategory ("All", 100)), readable);
            EXPECT_TRUE (library.byCategory ("Misc", 100).empty());
            EXPECT_EQ (pathsOf (library.byCategory ("Favorites", 100)), juce::StringArray (mended.getFullPathName()));
            SearchFilters words;
            words.words = juce::StringArray ("broken", "snare", "kick", "hat");
            EXPECT_EQ (pathsOf (library.search (words, 100)), readable);
            EXPECT_EQ (pathsOf (library.rankForProfile ({}, 0.5f, 0.5f, 0.5f, {}, 100)), readable);
        }

        // The mark is kept in the index; a reloaded library and a rescan
        // leave the unreadable files alone.
        const auto saved = indexText();
        int marks = 0;
        for (int at = saved.indexOf ("unreadable=\"1\""); at >= 0; at = saved.indexOf (at + 1, "unreadable=\"1\""))
            ++marks;
        EXPECT_EQ (marks, 3);
        LoadedLibrary reloaded;
        ASSERT_EQ (reloaded.samples.size(), 5u);
        EXPECT_TRUE (recordOf (reloaded, broken).unreadable);
        EXPECT_FALSE (recordOf (reloaded, good).unreadable);
        ASSERT_TRUE (broken.deleteFile());
        writeSound (folder, "snare broken", SoundFormat::wav, blip (200.0)); // not looked at again
        added = -1;
        Library::Scan again (reloaded, juce::StringArray (folder.getFullPathName()), nullptr,
                             [&added] (int n, const Library::Scan::Unreadable&) { added = n; });
        again.workers = workers;
        again.run();
        ASSERT_TRUE (pumpUntil ([&added] { return added >= 0; }));
        EXPECT_EQ (added, 0);
        EXPECT_TRUE (recordOf (reloaded, broken).unreadable);
    }
}

TEST (ScanListing, FollowsLinksIntoOtherFoldersButNeverRoundACycle)
{
    auto root = scratchFolder ("listing");
    auto inside = root.getChildFile ("inside");
    auto outside = scratchFolder ("listing outside");
    inside.createDirectory();
    ASSERT_TRUE (inside.getChildFile ("a.wav").replaceWithText ("x"));
    ASSERT_TRUE (outside.getChildFile ("b.FLAC").replaceWithText ("x"));
    ASSERT_TRUE (outside.getChildFile ("c.Mp3").replaceWithText ("x"));
    ASSERT_TRUE (outside.createSymbolicLink (inside.getChildFile ("to outside"), true));
    ASSERT_TRUE (root.createSymbolicLink (outside.getChildFile ("to root"), true));
    ASSERT_TRUE (root.createSymbolicLink (inside.getChildFile ("loop"), true));

    juce::Array<juce::File> files;
    ASSERT_TRUE (Library::Scan::listAudioFiles (root, files));
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "a.wav", "b.FLAC", "c.Mp3" }));
}

TEST (ScanListing, ListsWhatEntriesLeadToNotWhatTheyAreNamed)
{
    auto root = scratchFolder ("listing kinds");
    auto sounds = root.getChildFile ("kit.wav"); // a folder with an audio name
    ASSERT_TRUE (sounds.createDirectory());
    ASSERT_TRUE (sounds.getChildFile ("kick.wav").replaceWithText ("x"));
    ASSERT_TRUE (sounds.getChildFile ("kick.wav").createSymbolicLink (root.getChildFile ("linked kick.aif"), true));
    ASSERT_TRUE (root.getChildFile ("gone.flac").createSymbolicLink (root.getChildFile ("dangling.wav"), true));
    ASSERT_EQ (::mkfifo (root.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (root.getChildFile ("notes.txt").replaceWithText ("x"));

    juce::Array<juce::File> files;
    ASSERT_TRUE (Library::Scan::listAudioFiles (root, files));
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "kick.wav", "linked kick.aif" }));
}
} // namespace bk::test

namespace bk::test
{
// What a scan says of the files it could not read: how many, and why when
// one reason covers them all.
TEST (ScanUnreadable, TheEndSaysHowManyCouldNotBeReadAndWhyWhereOneReasonCoversThem)
{
    struct Case
    {
        Library::Scan::Unreadable unreadable;
        const char* advice;
        const char* shortForm;
    };
    const Case cases[] = {
        { { 0, 0 }, "", "" },
        { { 1, 0 }, "1 file could not be read", "1 file could not be read" },
        { { 2, 1 }, "2 files could not be read", "2 files could not be read" },
        { { 1, 1 }, "1 file could not be read: MPEG-2 MP3s (24 kHz and lower) can't be played - convert it to WAV or a 44.1 kHz MP3",
          "1 file could not be read (an MPEG-2 MP3)" },
        { { 3, 3 }, "3 files could not be read: MPEG-2 MP3s (24 kHz and lower) can't be played - convert them to WAV or 44.1 kHz MP3s",
          "3 files could not be read (MPEG-2 MP3s)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.unreadable.files) + " files, " + juce::String (c.unreadable.mpeg2) + " MPEG-2");
        EXPECT_EQ (Library::Scan::unreadableText (c.unreadable, true), juce::String (c.advice));
        EXPECT_EQ (Library::Scan::unreadableText (c.unreadable, false), juce::String (c.shortForm));
    }
}

// The files a scan cannot read reach its end: those it tried now and, on
// the next scan of the same folders, those kept as unreadable before, with
// the MPEG-2 MP3s among them counted.
TEST_F (Scan, TheEndCountsTheFilesThatCouldNotBeReadAndTheMpeg2Mp3sAmongThem)
{
    const auto mixed = root.getChildFile ("mixed");
    const auto onlyMp3s = root.getChildFile ("only mp3s");
    mixed.createDirectory();
    onlyMp3s.createDirectory();
    for (int i = 0; i < 19; ++i)
        writeSound (mixed, "tone " + juce::String (i), SoundFormat::wav, blip (200.0 + i * 10));
    ASSERT_TRUE (mixed.getChildFile ("broken.wav").replaceWithText ("not a wave at all"));
    if (! writeMp3Sine (mixed.getChildFile ("low rate.mp3"), 22050, 0.5, 440.0, 0.5f)
        || ! writeMp3Sine (onlyMp3s.getChildFile ("a.mp3"), 16000, 0.5, 440.0, 0.5f)
        || ! writeMp3Sine (onlyMp3s.getChildFile ("b.mp3"), 24000, 0.5, 440.0, 0.5f))
        GTEST_SKIP() << "libsndfile with its MP3 encoder is needed to write the test files";

    LoadedLibrary library;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "the first scan" : "the same folders again");
        const auto result = runScan (library, { mixed.getFullPathName() });
        EXPECT_EQ (result.added, round == 0 ? 19 : 0);
        EXPECT_EQ (result.unreadable, (Library::Scan::Unreadable { 2, 1 }));

        const auto mp3s = runScan (library, { onlyMp3s.getFullPathName() });
        EXPECT_EQ (mp3s.added, 0);
        EXPECT_EQ (mp3s.unreadable, (Library::Scan::Unreadable { 2, 2 }));
    }

    // A folder of good sounds only says nothing of unreadable files.
    const auto good = root.getChildFile ("good");
    good.createDirectory();
    writeSound (good, "fine", SoundFormat::wav, blip (300.0));
    EXPECT_EQ (runScan (library, { good.getFullPathName() }).unreadable, (Library::Scan::Unreadable { 0, 0 }));
}
} // namespace bk::test
