// One library shared by instruments in several processes: each save takes
// in what the others saved, and puts its own changes on top.
//
// Two bk::Library objects in one test process have the state of two
// processes (each its records, settings and changes since its last save);
// the lock files are locks of open files, which two objects in one process
// take apart as two processes do. The loop at the end runs real processes.
#include "SharedLibrarySupport.h"

#include "base/DocumentLock.h"
#include "library/LibraryIndexReader.h"
#include "library/UnsavedChanges.h"
#include "support/TempFolder.h"
#include "model/Documents.h"

#include <map>
#include <optional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace bk::test
{
namespace
{
class SharedLibrary : public ::testing::Test
{
protected:
    void SetUp() override { clearLibraryDocuments(); }
    void TearDown() override { clearLibraryDocuments(); }

    // An index of `count` sounds "<prefix>-<n>.wav", saved and closed.
    static void seedIndex (const juce::String& prefix, int count)
    {
        LoadedLibrary seed;
        for (int i = 0; i < count; ++i)
            seed.addRecord (sound (prefix, i));
        seed.save();
    }

    static SampleInfo sound (const juce::String& prefix, int i)
    {
        auto info = record ("/sounds/" + prefix + "-" + juce::String (i) + ".wav", "Kick");
        info.dur = 100.0 + i;
        return info;
    }

    // The index on disk: each path with its favourite mark.
    static std::map<juce::String, bool> indexOnDisk()
    {
        const auto read = readLibraryIndex (indexFile());
        EXPECT_EQ (read.status, LibraryIndexRead::Status::read);
        std::map<juce::String, bool> records;
        for (const auto& r : read.records)
            records[r.path] = r.fav;
        EXPECT_EQ (records.size(), read.records.size()) << "a path is in the index twice";
        return records;
    }

    static std::map<juce::String, bool> inMemory (Library& library) { return favouriteMarks (library); }

    static std::set<juce::String> favourites (const std::map<juce::String, bool>& records) { return favouritesOf (records); }

    // The files a library kept beside `document` while another held it.
    static std::vector<unsaved::KeptFile> keptBeside (const juce::File& document) { return unsaved::listBeside (document); }

    static juce::StringArray dirsOnDisk() { return dirsIn (configFile()); }
};

TEST_F (SharedLibrary, SoundsAnotherProcessAddedSurviveAFavouriteSetHere)
{
    seedIndex ("kit", 10);
    LoadedLibrary b;
    {
        LoadedLibrary a;
        for (int i = 0; i < 14; ++i)
            ASSERT_TRUE (a.addRecord (sound ("scan", i)));
        a.save();
        ASSERT_EQ (indexOnDisk().size(), 24u);
    }

    b.setFavorite ("/sounds/kit-3.wav", true);
    b.flushSaves();

    const auto disk = indexOnDisk();
    EXPECT_EQ (disk.size(), 24u);
    EXPECT_EQ (favourites (disk), std::set<juce::String> { "/sounds/kit-3.wav" });
    // The window of B lists A's sounds from its save on.
    EXPECT_EQ (inMemory (b), disk);
    EXPECT_EQ (b.search ({}, 100).size(), 24u);
    EXPECT_TRUE (b.saveReport().isEmpty()) << b.saveReport();

    LoadedLibrary restarted;
    EXPECT_EQ (inMemory (restarted), disk);
}

// Favourites set and cleared by two processes, each saving after its own
// changes; the second process saves last.
TEST_F (SharedLibrary, FavouritesOfBothProcessesAreKept)
{
    struct Change
    {
        int sound;
        bool fav;
    };
    struct Case
    {
        const char* name;
        std::vector<int> favouriteAtStart;
        std::vector<Change> first, second;
        std::set<int> expected;
    };
    const Case cases[] = {
        { "each stars one", {}, { { 1, true } }, { { 2, true } }, { 1, 2 } },
        { "the first clears a star the second never touched", { 1, 4 }, { { 1, false } }, { { 2, true } }, { 2, 4 } },
        { "the second clears a star the first set before", {}, { { 1, true }, { 3, true } }, { { 3, false } }, { 1 } },
        { "the second's own change goes on top", { 5 }, { { 5, false } }, { { 5, true }, { 6, true } }, { 5, 6 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearLibraryDocuments();
        {
            LoadedLibrary seed;
            for (int i = 0; i < 8; ++i)
            {
                auto info = sound ("kit", i);
                info.fav = std::find (c.favouriteAtStart.begin(), c.favouriteAtStart.end(), i) != c.favouriteAtStart.end();
                seed.addRecord (info);
            }
            seed.save();
        }
        LoadedLibrary first, second;
        for (const auto& change : c.first)
            first.setFavorite (sound ("kit", change.sound).path, change.fav);
        first.flushSaves();
        for (const auto& change : c.second)
            second.setFavorite (sound ("kit", change.sound).path, change.fav);
        second.flushSaves();

        std::set<juce::String> expected;
        for (const auto i : c.expected)
            expected.insert (sound ("kit", i).path);
        const auto disk = indexOnDisk();
        EXPECT_EQ (disk.size(), 8u);
        EXPECT_EQ (favourites (disk), expected);
        EXPECT_EQ (favourites (inMemory (second)), expected);
        const auto shown = second.search ({}, 100);
        EXPECT_EQ (std::count_if (shown.begin(), shown.end(), [] (const SampleInfo& s) { return s.fav; }),
                   (std::ptrdiff_t) expected.size());
    }
}

// A record both processes hold: the version this process changed last goes
// on top; one it only starred takes the other's version with its star, and
// the searches here find it as it now is.
TEST_F (SharedLibrary, ARecordChangedElsewhereIsTakenInUnlessChangedHere)
{
    LoadedLibrary a, b;
    auto kick = sound ("one", 1);
    ASSERT_TRUE (a.addRecord (kick));
    a.save();

    auto snare = kick;
    snare.cat = "Snare";
    snare.tags = juce::StringArray ("snappy");
    ASSERT_TRUE (b.addRecord (snare));
    b.save();
    auto read = readLibraryIndex (indexFile());
    ASSERT_EQ (read.records.size(), 1u);
    EXPECT_EQ (read.records[0].cat, "Snare");

    a.setFavorite (kick.path, true);
    a.flushSaves();
    read = readLibraryIndex (indexFile());
    ASSERT_EQ (read.records.size(), 1u);
    EXPECT_EQ (read.records[0].cat, "Snare");
    EXPECT_EQ (read.records[0].tags, juce::StringArray ("snappy"));
    EXPECT_TRUE (read.records[0].fav);
    EXPECT_TRUE (a.byCategory ("Kick", 10).empty());
    const auto found = a.byCategory ("Snare", 10);
    ASSERT_EQ (found.size(), 1u);
    EXPECT_TRUE (found[0].fav);
}

// Where another instance's version of a record meets this one's, each part
// of the record goes to the version changed last: the favourite mark to
// the one whose mark was set last, the body (what the analysis or the
// maker wrote) to the one added or replaced last. The other's version comes
// in the index it saved (with the time its mark was set, or without one as
// an older instrument writes it) or kept beside the index (a mark alone, or
// a whole record), made 30 s before or after this instance's own change,
// which is a star set or the record added by a scan. Each case names the
// winner of each part; a later start shows the same.
TEST_F (SharedLibrary, EachPartOfARecordGoesToTheVersionChangedLast)
{
    enum class Via
    {
        index,
        indexOfAnOlderInstrument,
        keptMark,
        keptRecord
    };
    enum class Own
    {
        star,
        scanAdd,
        nothing
    };
    struct Case
    {
        const char* name;
        Via via;
        int theirsMadeAfterOwnS; // seconds; negative: before
        Own own;
        bool starWins;
        const char* catWins;
    };
    // Theirs: "Kick" and, as the case says, starred or not; this instance's
    // own version starred, or added as "Snare" without a star.
    const Case cases[] = {
        { "an older instrument's index against a star here: the star", Via::indexOfAnOlderInstrument, 0, Own::star,
          true, "Kick" },
        { "the index's un-star made before the star here: the star", Via::index, -30, Own::star, true, "Kick" },
        { "the index's un-star made after the star here: the un-star", Via::index, 30, Own::star, false, "Kick" },
        { "the index's star, nothing changed here: the star", Via::index, -30, Own::nothing, true, "Kick" },
        { "a kept un-star made before the star here: the star", Via::keptMark, -30, Own::star, true, "Kick" },
        { "a kept un-star made after the star here: the un-star", Via::keptMark, 30, Own::star, false, "Kick" },
        { "a kept record made before the star here: its body and the star", Via::keptRecord, -30, Own::star, true,
          "Snare" },
        { "a kept record made after the star here: all of it", Via::keptRecord, 30, Own::star, false, "Snare" },
        { "a kept un-star made before the index's star: the star", Via::keptMark, -30, Own::nothing, true, "Kick" },
        { "the index's star set before the scan here added the sound: the star and the scan's body", Via::index, -30,
          Own::scanAdd, true, "Snare" },
        { "an older instrument's star against the scan here: the star and the scan's body",
          Via::indexOfAnOlderInstrument, 0, Own::scanAdd, true, "Snare" },
    };
    const auto path = sound ("kit", 1).path;
    const auto markOnDisk = [&]
    {
        const auto read = readLibraryIndex (indexFile());
        for (const auto& r : read.records)
            if (r.path == path)
                return std::make_pair (r.fav, r.cat);
        return std::make_pair (false, juce::String ("(missing)"));
    };
    const auto markIn = [&] (Library& library)
    {
        const juce::ScopedLock sl (library.lock);
        const auto& r = library.samples[library.byPath.at (path)];
        return std::make_pair (r.fav, r.cat);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearLibraryDocuments();
        const bool theirStar = c.via == Via::keptMark || c.via == Via::keptRecord ? false : true;
        auto theirs = sound ("kit", 1);
        theirs.cat = c.via == Via::keptRecord ? "Snare" : "Kick";
        theirs.fav = c.theirsMadeAfterOwnS > 0 ? false : theirStar;
        // The record as both started from: in the index unless the scan
        // here adds it. Where the index's star is older than a kept
        // un-star's, the index carries it (and its time) from the start.
        {
            LoadedLibrary seed;
            for (int i = 0; i < 3; ++i)
                if (i != 1 || c.own != Own::scanAdd)
                    seed.addRecord (sound ("kit", i));
            if (c.via == Via::keptMark && c.own == Own::nothing)
            {
                seed.setFavorite (path, true);
            }
            seed.save();
        }
        LoadedLibrary library;
        const auto now = juce::Time::currentTimeMillis();
        const auto theirsMade = now + 1000 * (std::int64_t) c.theirsMadeAfterOwnS;
        juce::String why;
        switch (c.via)
        {
            case Via::index:
            case Via::indexOfAnOlderInstrument:
            {
                // Another instance's save: every record as the seed wrote
                // it, this one as the other has it.
                std::vector<SampleInfo> records;
                for (int i = 0; i < 3; ++i)
                    records.push_back (i == 1 ? theirs : sound ("kit", i));
                if (c.via == Via::index)
                    records[1].changed = theirsMade;
                ASSERT_TRUE (unsaved::writeIndexChanges (indexFile(), records, {}, why)) << why;
                break;
            }
            case Via::keptMark:
                ASSERT_TRUE (unsaved::writeIndexChanges (unsaved::fileFor (indexFile(), "4242-0000beef", 1), {},
                                                         { { path, false } }, why, { { path, theirsMade } }))
                    << why;
                break;
            case Via::keptRecord:
                ASSERT_TRUE (unsaved::writeIndexChanges (unsaved::fileFor (indexFile(), "4242-0000beef", 1), { theirs },
                                                         {}, why, { { path, theirsMade } }))
                    << why;
                break;
        }
        switch (c.own)
        {
            case Own::star:
                library.setFavorite (path, true);
                break;
            case Own::scanAdd:
            {
                auto mine = sound ("kit", 1);
                mine.cat = "Snare";
                ASSERT_TRUE (library.addRecord (mine));
                library.saveLater();
                break;
            }
            case Own::nothing:
                library.saveLater();
                break;
        }
        library.flushSaves();

        const auto expected = std::make_pair (c.starWins, juce::String (c.catWins));
        EXPECT_EQ (markOnDisk(), expected);
        EXPECT_EQ (markIn (library), expected);
        EXPECT_TRUE (keptBeside (indexFile()).empty());
        LoadedLibrary next;
        EXPECT_EQ (markIn (next), expected);
    }
}

TEST_F (SharedLibrary, ScanFoldersAndTheOnboardingFlagOfBothProcessesAreKept)
{
    const auto kits = scratchFolder ("kits").getFullPathName(), loops = scratchFolder ("loops").getFullPathName();
    LoadedLibrary a, b;

    ASSERT_TRUE (b.setScanDirs ({ kits }));
    ASSERT_TRUE (b.setOnboarded (true));
    auto dirs = a.scanDirs();
    dirs.add (loops);
    ASSERT_TRUE (a.setScanDirs (dirs));

    EXPECT_EQ (dirsOnDisk(), juce::StringArray (loops, kits));
    EXPECT_EQ (a.scanDirs(), juce::StringArray (loops, kits)); // taken in by the window that saved
    EXPECT_TRUE ((bool) juce::JSON::parse (configFile().loadFileAsString()).getProperty ("onboarded", false));
    EXPECT_TRUE ((bool) a.config.getProperty ("onboarded", false));

    // A folder taken out stays out: A takes out "kits" although B put it
    // in the file; B's next save does not bring it back, and keeps "loops",
    // which B never had.
    ASSERT_TRUE (a.setScanDirs ({ loops }));
    EXPECT_EQ (dirsOnDisk(), juce::StringArray (loops));
    const auto drums = scratchFolder ("drums").getFullPathName();
    dirs = b.scanDirs();
    dirs.add (drums);
    ASSERT_TRUE (b.setScanDirs (dirs));
    EXPECT_EQ (dirsOnDisk(), juce::StringArray (drums, loops));
    EXPECT_EQ (b.scanDirs(), juce::StringArray (drums, loops));
}

TEST_F (SharedLibrary, AnIndexDamagedSinceTheLastSaveIsKeptAsideAndNothingIsTakenFromIt)
{
    seedIndex ("kit", 5);
    LoadedLibrary a;
    const std::string damaged = "<?xml version=\"1.0\"?>\r\n<BRAKKON_LIBRARY>\r\n  <SAMPLE path=\"/sounds/other.wav\"";
    ASSERT_TRUE (indexFile().replaceWithData (damaged.data(), damaged.size()));

    a.setFavorite ("/sounds/kit-1.wav", true);
    a.flushSaves();

    const auto disk = indexOnDisk();
    EXPECT_EQ (disk.size(), 5u);
    EXPECT_EQ (favourites (disk), std::set<juce::String> { "/sounds/kit-1.wav" });
    const auto kept = indexFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "index (damaged*).xml");
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (kept[0].loadFileAsString().toStdString(), damaged);
    EXPECT_EQ (inMemory (a).size(), 5u);
}

// A settings change while another writer holds the file returns at once (the
// message thread never waits for the lock): the change is kept beside the
// file, the window is told that the save waits, and the file takes it as
// soon as the other lets go.
TEST_F (SharedLibrary, ASettingsChangeWhileAnotherHoldsTheFileReturnsAtOnceAndGoesInWhenItIsFree)
{
    Library library;
    const auto folder = scratchFolder ("kits").getFullPathName();
    // The start's clean-up of cut-off saves takes the lock for a moment.
    ASSERT_TRUE (library.waitUntilLoaded());
    std::optional<DocumentLock> other;
    other.emplace (appDataDir(), 0); // the settings' folder
    ASSERT_TRUE (other->isHeld());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (library.setScanDirs ({ folder }));
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "[          ] the settings change returned after " << tookMs << " ms" << std::endl;
    EXPECT_LT (tookMs, 1000.0) << "the change waited for the lock";
    EXPECT_EQ (library.scanDirs(), juce::StringArray (folder));
    EXPECT_FALSE (configFile().exists());
    EXPECT_EQ (keptBeside (configFile()).size(), 1u) << "the change is on disk beside the file";
    ASSERT_TRUE (pumpUntil ([&] { return library.saveReport().startsWith ("Settings not saved yet: in use by another instance"); }))
        << library.saveReport();
    EXPECT_EQ (library.unsavedReport(), library.saveReport());

    other.reset();
    ASSERT_TRUE (pumpUntil ([&] { return dirsOnDisk() == juce::StringArray (folder); }));
    ASSERT_TRUE (pumpUntil ([&] { return library.saveReport() == "Settings saved again"; })) << library.saveReport();
    EXPECT_TRUE (library.unsavedReport().isEmpty());
    EXPECT_TRUE (keptBeside (configFile()).empty());

    // The next change takes the file as the other left it.
    EXPECT_TRUE (library.setOnboarded (true));
    EXPECT_EQ (dirsOnDisk(), juce::StringArray (folder));
}

// A save that only queues behind another's for a moment (a large index
// takes a second or two to write) keeps its change beside the index and
// tells the window nothing; one that waits long enough to notice says that
// it waits, and that the library is saved again once it is.
TEST_F (SharedLibrary, OnlyASaveThatWaitsLongEnoughToNoticeSaysItWaits)
{
    seedIndex ("kit", 5);
    LoadedLibrary library;
    const auto reportsBefore = library.saveReportCount();
    const auto heldFrom = juce::Time::getMillisecondCounterHiRes();
    {
        const DocumentLock other (indexFile().getParentDirectory(), 0);
        ASSERT_TRUE (other.isHeld());
        library.setFavorite (sound ("kit", 1).path, true);
        library.flushSaves(); // kept beside the index
        EXPECT_EQ (keptBeside (indexFile()).size(), 1u);
    }
    const auto heldFor = juce::Time::getMillisecondCounterHiRes() - heldFrom;
    // Written by the second save at the latest (the first may be answered
    // by a last keep of the save that found the lock held).
    library.save();
    library.save();
    EXPECT_EQ (favourites (indexOnDisk()), std::set<juce::String> { sound ("kit", 1).path });
    // A machine busy enough to hold the lock that long makes it a wait worth
    // telling.
    if (heldFor < (double) LibrarySaves::tellWaitingAfterMs)
    {
        EXPECT_EQ (library.saveReportCount(), reportsBefore) << library.saveReport();
    }

    std::optional<DocumentLock> other;
    other.emplace (indexFile().getParentDirectory(), 0);
    ASSERT_TRUE (other->isHeld());
    const auto start = juce::Time::getMillisecondCounterHiRes();
    library.setFavorite (sound ("kit", 2).path, true);
    ASSERT_TRUE (waitUntil (
        [&] { return library.unsavedReport().startsWith ("Library not saved yet: in use by another instance"); }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, (double) LibrarySaves::tellWaitingAfterMs);
    other.reset();
    library.save();
    library.save();
    EXPECT_EQ (library.saveReport(), "Library saved again");
    EXPECT_EQ (favourites (indexOnDisk()), (std::set<juce::String> { sound ("kit", 1).path, sound ("kit", 2).path }));
}

// Two processes, each adding its own sounds and starring and unstarring
// them, one save after another, while the other does the same. Run as the
// parent, the test starts two copies of this program that run it as
// peers on the parent's data folder.
constexpr const char* peerVariable = "BK_LIBRARY_PEER";
constexpr int peerSounds = 200;

void runPeer (const juce::String& setting)
{
    // "<home>|<name>": the parent's home, whose data folder the peers
    // share, for this test alone (the fixture's clean-up runs on this
    // process's own).
    const OtherHome shared (setting.upToFirstOccurrenceOf ("|", false, false));
    const auto name = setting.fromFirstOccurrenceOf ("|", false, false);
    alarm (300); // a peer that hangs ends; the parent sees how

    LoadedLibrary library;
    const auto folder = scratchFolder ("peer-" + name).getFullPathName();
    for (int i = 0; i < peerSounds; ++i)
    {
        auto info = record ("/sounds/" + name + "-" + juce::String (i) + ".wav", "Snare");
        ASSERT_TRUE (library.addRecord (info));
        library.save();
        library.setFavorite (info.path, true);
        if (i % 3 != 0)
            library.setFavorite (info.path, false);
        library.save();
        if (i % 20 == 0)
        {
            auto dirs = library.scanDirs();
            dirs.add (folder + "/" + juce::String (i));
            ASSERT_TRUE (library.setScanDirs (dirs));
        }
        // A save may wait for the other's (and say so): none fails.
        const auto unsaved = library.unsavedReport();
        ASSERT_FALSE (unsaved.startsWith ("Library not saved:") || unsaved.startsWith ("Settings not saved:")) << unsaved;
    }
}

pid_t startPeer (const juce::String& name, const juce::File& log)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    return bk::test::startOwnProcess ("SharedLibrary.TwoProcessesSavingAtOnceKeepEverythingOfBoth",
                                      { { peerVariable, (home + "|" + name).toStdString() } }, log);
}

TEST_F (SharedLibrary, TwoProcessesSavingAtOnceKeepEverythingOfBoth)
{
    if (const auto* setting = std::getenv (peerVariable))
    {
        runPeer (juce::String::fromUTF8 (setting));
        return;
    }

    const TempFolder logs;
    const juce::StringArray names { "left", "right" };
    std::vector<pid_t> peers;
    for (const auto& name : names)
    {
        peers.push_back (startPeer (name, logs.file (name + ".log")));
        ASSERT_GT (peers.back(), 0);
    }
    for (size_t k = 0; k < peers.size(); ++k)
    {
        int status = 0;
        ASSERT_EQ (waitpid (peers[k], &status, 0), peers[k]);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << names[(int) k] << " ended with status " << status << ":\n"
            << logs.file (names[(int) k] + ".log").loadFileAsString();
    }

    const auto disk = indexOnDisk();
    EXPECT_EQ (disk.size(), 2u * peerSounds);
    std::set<juce::String> expected;
    for (const auto& name : names)
        for (int i = 0; i < peerSounds; i += 3)
            expected.insert ("/sounds/" + name + "-" + juce::String (i) + ".wav");
    EXPECT_EQ (favourites (disk), expected);
    for (const auto& name : names)
        for (int i = 0; i < peerSounds; ++i)
            EXPECT_EQ (disk.count ("/sounds/" + name + "-" + juce::String (i) + ".wav"), 1u) << name << " " << i;

    EXPECT_EQ (dirsOnDisk().size(), 2 * peerSounds / 20);
    const auto leftOver = appDataDir().findChildFiles (juce::File::findFiles, true, "*damaged*");
    EXPECT_TRUE (leftOver.isEmpty()) << leftOver[0].getFullPathName();
    EXPECT_EQ (appDataDir().getChildFile ("Library").findChildFiles (juce::File::findFiles, false, ".index_temp*").size(), 0);
}
} // namespace
} // namespace bk::test
