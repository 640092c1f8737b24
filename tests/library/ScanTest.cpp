// The folder scan thread over temporary folder trees.
#include "LibraryTestSupport.h"

#include "model/Documents.h"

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

        library.scanThread = std::make_unique<Library::ScanThread> (library, dirs, onProgress, [result] (int added) {
            result->offMessageThread |= ! juce::MessageManager::existsAndIsCurrentThread();
            result->added = added;
            result->finished = true;
        });
        library.scanThread->startThread();
        EXPECT_TRUE (pumpUntil ([result] { return result->finished; }));
        EXPECT_FALSE (result->offMessageThread);
        EXPECT_EQ (library.scanThread->getThreadName(), "BrakkonScan");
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
    EXPECT_EQ (first.added, 60);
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
    }
    EXPECT_GT (recordOf (library, b.getChildFile ("long claim.wav")).dur, 0.0);
    EXPECT_EQ (recordOf (library, root.getChildFile ("a/tone 3.wav")).cat, "Synth");

    const auto saved = readDocument (indexFile());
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
    const auto saved = readDocument (indexFile());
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
// thread is waited for rather than killed.
TEST_F (Scan, DestroyingTheLibraryStopsTheScanWithoutSavingOrReporting)
{
    buildTree();
    auto library = std::make_unique<Library>();
    auto finished = std::make_shared<bool> (false);

    {
        // The scan cannot get past its first look-up while this is held.
        const juce::ScopedLock sl (library->lock);
        library->scanThread = std::make_unique<Library::ScanThread> (*library, juce::StringArray (root.getFullPathName()),
                                                                     nullptr, [finished] (int) { *finished = true; });
        library->scanThread->startThread();
        library->scanThread->signalThreadShouldExit();
    }
    library.reset();

    // Everything posted before this marker arrives before it.
    auto marker = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([marker] { *marker = true; });
    ASSERT_TRUE (pumpUntil ([marker] { return *marker; }));
    EXPECT_FALSE (*finished);
    EXPECT_FALSE (indexFile().exists());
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
    ASSERT_TRUE (Library::ScanThread::listAudioFiles (root, files));
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "a.wav", "b.FLAC", "c.Mp3" }));
}
} // namespace bk::test
