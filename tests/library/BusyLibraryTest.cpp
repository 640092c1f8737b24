// A library whose documents another holder keeps locked: another instance
// stopped in a debugger or hung in the middle of a save, played here by a
// child process that takes the folders' locks (as `flock <folder> sleep 60`
// does) until it is let go. Nothing this library changes meanwhile is lost,
// neither while it lives nor when it closes, and the close waits for no one.
// Last, instruments of two data folders whose documents are links to one
// pair of files, saving at once.
#include "SharedLibrarySupport.h"

#include "base/DocumentLock.h"
#include "library/UnsavedChanges.h"
#include "model/Documents.h"
#include "support/SymbolicLinks.h"
#include "support/TempFolder.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bk::test
{
namespace
{
// A child process holding the locks of `folders` until letGo(). Made before
// any library of the test, so it shares no lock of theirs.
class HoldingProcess
{
public:
    explicit HoldingProcess (const juce::StringArray& folders)
    {
        std::vector<std::string> paths;
        for (const auto& folder : folders)
            paths.push_back (folder.toStdString());
        int held[2], release[2];
        if (::pipe (held) != 0 || ::pipe (release) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            // Only system calls here: the child of a threaded process.
            ::close (held[0]);
            ::close (release[1]);
            char ok = 'y';
            for (const auto& path : paths)
            {
                const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY);
                if (fd < 0 || ::flock (fd, LOCK_EX) != 0)
                    ok = 'n';
            }
            (void) ::write (held[1], &ok, 1);
            char never;
            (void) ::read (release[0], &never, 1); // until let go
            ::_exit (0);
        }
        ::close (held[1]);
        ::close (release[0]);
        letGoPipe = release[1];
        char ok = 'n';
        holding = pid > 0 && ::read (held[0], &ok, 1) == 1 && ok == 'y';
        ::close (held[0]);
    }

    ~HoldingProcess() { letGo(); }

    bool holds() const { return holding; }

    void letGo()
    {
        if (letGoPipe >= 0)
            ::close (letGoPipe);
        letGoPipe = -1;
        if (pid > 0)
        {
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
        pid = -1;
    }

private:
    pid_t pid = -1;
    int letGoPipe = -1;
    bool holding = false;
};

class BusyLibrary : public ::testing::Test
{
protected:
    void SetUp() override { clearLibraryDocuments(); }
    void TearDown() override { clearLibraryDocuments(); }

    static juce::StringArray documentFolders()
    {
        return { appDataDir().getFullPathName(), indexFile().getParentDirectory().getFullPathName() };
    }

    static SampleInfo sound (const juce::String& prefix, int i)
    {
        auto info = record ("/sounds/" + prefix + "-" + juce::String (i) + ".wav", "Kick");
        info.dur = 100.0 + i;
        return info;
    }

    static std::map<juce::String, bool> indexOnDisk (const juce::File& file = indexFile())
    {
        return favouriteMarks (file);
    }
    static juce::StringArray dirsOnDisk (const juce::File& file = configFile()) { return dirsIn (file); }
    static std::set<juce::String> favourites (const std::map<juce::String, bool>& records)
    {
        return favouritesOf (records);
    }

    static size_t keptFiles()
    {
        return unsaved::listBeside (indexFile()).size() + unsaved::listBeside (configFile()).size();
    }

    // What the tests change while the documents are held, as a user would:
    // a folder added, its 47 sounds scanned (and saved), two of the sounds
    // that were there starred.
    static void change (Library& library, const juce::String& folder)
    {
        auto dirs = library.scanDirs();
        dirs.add (folder);
        EXPECT_TRUE (library.setScanDirs (dirs));
        for (int i = 0; i < 47; ++i)
            EXPECT_TRUE (library.addRecord (sound ("scanned", i)));
        library.save();
        library.setFavorite (sound ("kit", 1).path, true);
        library.setFavorite (sound ("kit", 3).path, true);
    }

    // Everything `change` made, and what was there before, is in `records`
    // and `dirs`.
    static void expectAllChanges (const std::map<juce::String, bool>& records, const juce::StringArray& dirs,
                                  const juce::String& folder)
    {
        EXPECT_EQ (records.size(), 5u + 47u);
        for (int i = 0; i < 47; ++i)
            EXPECT_EQ (records.count (sound ("scanned", i).path), 1u) << i;
        EXPECT_EQ (favourites (records), (std::set<juce::String> { sound ("kit", 1).path, sound ("kit", 3).path }));
        EXPECT_EQ (dirs, juce::StringArray (juce::String ("/music/old"), folder));
    }

    // Five sounds and one folder, saved before the holder comes.
    static void seed()
    {
        LoadedLibrary library;
        for (int i = 0; i < 5; ++i)
            library.addRecord (sound ("kit", i));
        library.save();
        ASSERT_TRUE (library.setScanDirs ({ "/music/old" }));
    }
};

TEST_F (BusyLibrary, ChangesMadeWhileAnotherHoldsTheDocumentsGoInWhenItLetsGoAndStayAfterTheNextStart)
{
    seed();
    const auto folder = scratchFolder ("drums").getFullPathName();
    const auto indexBefore = indexOnDisk();

    HoldingProcess holder (documentFolders());
    ASSERT_TRUE (holder.holds());
    {
        LoadedLibrary library;
        change (library, folder);
        library.flushSaves();

        // Nothing is written into the held documents; all of it is on disk
        // beside them, and the window is told that the library waits once
        // the wait is long enough to notice.
        EXPECT_EQ (indexOnDisk(), indexBefore);
        EXPECT_EQ (dirsOnDisk(), juce::StringArray ("/music/old"));
        EXPECT_EQ (keptFiles(), 2u);
        EXPECT_TRUE (waitUntil (
            [&] { return library.unsavedReport().startsWith ("Library not saved yet: in use by another instance"); }))
            << library.unsavedReport();

        holder.letGo();
        ASSERT_TRUE (
            pumpUntil ([&] { return indexOnDisk().size() == 52u && dirsOnDisk().size() == 2 && keptFiles() == 0; }));
        library.flushSaves();
        expectAllChanges (indexOnDisk(), dirsOnDisk(), folder);
        ASSERT_TRUE (pumpUntil ([&] { return library.unsavedReport().isEmpty(); })) << library.unsavedReport();
    }

    LoadedLibrary restarted;
    expectAllChanges (favouriteMarks (restarted), restarted.scanDirs(), folder);
}

// The close under a held lock: it returns as soon as what the instrument
// changed is kept beside the documents, well before closeSaveMs (the host
// waits for it), and all of it is there at the next start of any instance,
// which then puts it into the documents.
TEST_F (BusyLibrary, ACloseUnderAHeldLockWaitsForNoOneAndLosesNothing)
{
    seed();
    const auto folder = scratchFolder ("drums").getFullPathName();
    const auto indexBefore = indexOnDisk();
    {
        HoldingProcess holder (documentFolders());
        ASSERT_TRUE (holder.holds());
        auto library = std::make_unique<LoadedLibrary>();
        change (*library, folder);
        // A star taken off and set again just before the close.
        library->setFavorite (sound ("kit", 3).path, false);
        library->setFavorite (sound ("kit", 3).path, true);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        library.reset();
        const auto closeMs = juce::Time::getMillisecondCounterHiRes() - start;
        std::cout << "[          ] the close took " << closeMs << " ms (closeSaveMs " << Library::closeSaveMs << ")"
                  << std::endl;
        EXPECT_LT (closeMs, Library::closeSaveMs / 2.0) << "the close waited for the lock";

        EXPECT_EQ (indexOnDisk(), indexBefore);
        EXPECT_GE (keptFiles(), 2u);
    }

    // The next start of another instance has it all, and puts it into the
    // documents.
    LoadedLibrary next;
    expectAllChanges (favouriteMarks (next), next.scanDirs(), folder);
    ASSERT_TRUE (pumpUntil ([&] { return keptFiles() == 0 && indexOnDisk().size() == 52u; }));
    next.flushSaves();
    expectAllChanges (indexOnDisk(), dirsOnDisk(), folder);
}

// Two instances change one record while another holds the documents: P
// stars a sound (kept beside the index), Q starts (its load takes P's star
// in) and takes the star off (kept too). Then the holder lets go. Whatever
// the order in which their saves get the lock, and whether one of them
// closed before, Q's change, made last, is what stays: a kept change that
// another instance took in is not applied again.
TEST_F (BusyLibrary, TheChangeMadeLastStaysWhateverTheOrderTheSavesGetTheLock)
{
    const auto starred = sound ("kit", 2).path;
    struct Case
    {
        const char* name;
        bool closeP, closeQ;
    };
    const Case cases[] = {
        { "P closes before the holder lets go", true, false },  { "Q closes before the holder lets go", false, true },
        { "both save when it lets go, round 1", false, false }, { "both save when it lets go, round 2", false, false },
        { "both save when it lets go, round 3", false, false }, { "both save when it lets go, round 4", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearLibraryDocuments();
        seed();
        HoldingProcess holder (documentFolders());
        ASSERT_TRUE (holder.holds());
        auto p = std::make_unique<LoadedLibrary>();
        p->setFavorite (starred, true);
        p->flushSaves();
        auto q = std::make_unique<LoadedLibrary>();
        EXPECT_TRUE (favouriteMarks (*q)[starred]) << "Q's start takes P's kept star in";
        q->setFavorite (starred, false);
        q->flushSaves();
        EXPECT_EQ (unsaved::listBeside (indexFile()).size(), 2u);
        if (c.closeP)
            p.reset();
        if (c.closeQ)
            q.reset();

        holder.letGo();
        // Each that lives has written the index by the end of the second
        // save asked for now (the first may be answered by a last keep of
        // a save that found the lock held just before it was let go).
        for (auto* library : { p.get(), q.get() })
            if (library != nullptr)
            {
                library->save();
                library->save();
                EXPECT_FALSE (favouriteMarks (*library)[starred]);
            }
        EXPECT_EQ (indexOnDisk().size(), 5u);
        EXPECT_FALSE (indexOnDisk()[starred]);
        EXPECT_EQ (unsaved::listBeside (indexFile()).size(), 0u);
        p.reset();
        q.reset();
        LoadedLibrary next;
        EXPECT_FALSE (favouriteMarks (next)[starred]);
    }
}

// A scan folder another instance took out stays out: P's folder, kept
// beside the settings while another held them, went into the file by P's
// background write once it let go; Q then took it out. P's next change
// starts from what P's write left in the file, and does not bring it back.
TEST_F (BusyLibrary, AFolderAnotherInstanceTookOutStaysOutAfterAKeptChangeWentIn)
{
    LoadedLibrary p;
    {
        HoldingProcess holder (documentFolders());
        ASSERT_TRUE (holder.holds());
        ASSERT_TRUE (p.setScanDirs ({ "/m/d" }));
        EXPECT_EQ (keptFiles(), 1u);
        holder.letGo();
        ASSERT_TRUE (pumpUntil ([&] { return dirsOnDisk() == juce::StringArray ("/m/d") && keptFiles() == 0; }));
        // P's background write has let go of the settings' lock too.
        ASSERT_TRUE (waitUntil ([] { return DocumentLock (appDataDir(), 0).isHeld(); }));
    }
    {
        // Its start's clean-up, which takes the lock for a moment, is over.
        LoadedLibrary q;
        EXPECT_EQ (q.scanDirs(), juce::StringArray ("/m/d"));
        ASSERT_TRUE (q.setScanDirs ({}));
        EXPECT_TRUE (dirsOnDisk().isEmpty());
    }
    auto dirs = p.scanDirs();
    dirs.add ("/m/e");
    ASSERT_TRUE (p.setScanDirs (dirs));
    EXPECT_EQ (dirsOnDisk(), juce::StringArray ("/m/e"));
    EXPECT_EQ (p.scanDirs(), juce::StringArray ("/m/e"));
}

// Two writers' kept changes of one record, written in the same second (as
// two instances closing while another holds the index write them; the
// files' times tell them apart no better than that): a star made 60 s ago
// and an un-star made 30 s ago. The start takes both in, the un-star last,
// and the save that follows keeps what the start showed, whichever file's
// name sorts last.
TEST_F (BusyLibrary, KeptChangesOfTwoWritersGoInInTheOrderTheyWereMade)
{
    const auto path = sound ("kit", 2).path;
    struct Case
    {
        const char* name;
        const char* starredBy;
        const char* unstarredBy;
    };
    const Case cases[] = {
        { "the older change's file sorts last", "900002-0000aaaa", "900001-0000aaaa" },
        { "the older change's file sorts first", "900001-0000aaaa", "900002-0000aaaa" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearLibraryDocuments();
        seed();
        const auto now = juce::Time::currentTimeMillis();
        const auto starred = unsaved::fileFor (indexFile(), c.starredBy, 1);
        const auto unstarred = unsaved::fileFor (indexFile(), c.unstarredBy, 1);
        juce::String why;
        ASSERT_TRUE (unsaved::writeIndexChanges (starred, {}, { { path, true } }, why, { { path, now - 60000 } }))
            << why;
        ASSERT_TRUE (unsaved::writeIndexChanges (unstarred, {}, { { path, false } }, why, { { path, now - 30000 } }))
            << why;
        const juce::Time second ((now / 1000 - 5) * 1000);
        ASSERT_TRUE (starred.setLastModificationTime (second));
        ASSERT_TRUE (unstarred.setLastModificationTime (second));
        {
            LoadedLibrary library;
            EXPECT_FALSE (favouriteMarks (library)[path]) << "the start shows the change made last";
            library.flushSaves(); // the start's save, which takes them into the index
            EXPECT_EQ (keptFiles(), 0u);
            EXPECT_EQ (indexOnDisk().size(), 5u);
            EXPECT_FALSE (indexOnDisk()[path]);
            EXPECT_FALSE (favouriteMarks (library)[path]);
        }
        LoadedLibrary next;
        EXPECT_FALSE (favouriteMarks (next)[path]);
    }
}

// Two instances change one scan folder while another holds the settings: P
// changes it (kept beside the file), Q starts, shows P's change and changes
// it back (kept too). Whether the holder lets go while both run (their
// background writes take the kept changes in) or after both closed (the
// next start does), the file ends as Q's change, made last, says, and so
// does every start after.
TEST_F (BusyLibrary, AFolderTwoInstancesChangedEndsAsTheChangeMadeLastSays)
{
    const juce::String folder = "/m/d";
    const auto shown = [] (const juce::StringArray& dirs)
    { return "[" + dirs.joinIntoString (", ").toStdString() + "]"; };
    struct Case
    {
        const char* name;
        bool thereBefore; // P takes it out and Q adds it back, else P adds it and Q takes it out
        bool bothClosed;  // before the holder lets go
    };
    const Case cases[] = {
        { "P adds it, Q takes it out, the holder lets go while both run", false, false },
        { "P adds it, Q takes it out, the holder lets go after both closed", false, true },
        { "P takes it out, Q adds it back, the holder lets go while both run", true, false },
        { "P takes it out, Q adds it back, the holder lets go after both closed", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearLibraryDocuments();
        const auto with = juce::StringArray (folder), without = juce::StringArray();
        const auto& atStart = c.thereBefore ? with : without;
        const auto& byP = c.thereBefore ? without : with;
        if (c.thereBefore)
        {
            LoadedLibrary seed;
            ASSERT_TRUE (seed.setScanDirs (with));
        }
        ASSERT_TRUE (indexFile().getParentDirectory().createDirectory());

        HoldingProcess holder (documentFolders());
        ASSERT_TRUE (holder.holds());
        auto p = std::make_unique<LoadedLibrary>();
        ASSERT_TRUE (p->setScanDirs (byP));
        auto q = std::make_unique<LoadedLibrary>();
        EXPECT_EQ (shown (q->scanDirs()), shown (byP)) << "Q's start shows P's kept change";
        ASSERT_TRUE (q->setScanDirs (atStart));
        EXPECT_EQ (shown (dirsOnDisk()), shown (atStart));
        EXPECT_EQ (unsaved::listBeside (configFile()).size(), 2u);
        if (c.bothClosed)
        {
            p.reset();
            q.reset();
        }

        holder.letGo();
        if (! c.bothClosed)
        {
            ASSERT_TRUE (pumpUntil ([] { return unsaved::listBeside (configFile()).empty(); }));
            // Their background writes have let go of the settings' lock.
            ASSERT_TRUE (waitUntil ([] { return DocumentLock (appDataDir(), 0).isHeld(); }));
            EXPECT_EQ (shown (dirsOnDisk()), shown (atStart));
            p.reset();
            q.reset();
        }
        {
            LoadedLibrary next;
            EXPECT_EQ (shown (next.scanDirs()), shown (atStart));
            ASSERT_TRUE (pumpUntil ([] { return unsaved::listBeside (configFile()).empty(); }));
            EXPECT_EQ (shown (dirsOnDisk()), shown (atStart));
        }
        LoadedLibrary after;
        EXPECT_EQ (shown (after.scanDirs()), shown (atStart));
    }
}

// Kept changes that cannot be read are kept aside under a name that says so,
// as a damaged document is, and told; the start goes on without them.
TEST_F (BusyLibrary, DamagedKeptChangesAreKeptAsideAndTold)
{
    seed();
    forgetDamagedDocumentsMovedAside();
    const auto damaged = unsaved::fileFor (indexFile(), "4242-0badf00d", 1);
    const std::string bytes = "<?xml version=\"1.0\"?>\r\n<BRAKKON_LIBRARY>\r\n  <SAMPLE path=\"/sounds/x.wav\"";
    ASSERT_TRUE (damaged.replaceWithData (bytes.data(), bytes.size()));
    {
        LoadedLibrary library;
        EXPECT_EQ (library.samples.size(), 5u);
    }
    EXPECT_FALSE (damaged.exists());
    const auto aside = indexFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*damaged*");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (aside[0].loadFileAsString().toStdString(), bytes);
    EXPECT_TRUE (damagedDocumentsMessage().contains (aside[0].getFileName())) << damagedDocumentsMessage();
    forgetDamagedDocumentsMovedAside();
}

// Two data folders (two users' homes, two sandboxes) whose index.xml and
// config.json are links to one pair of files, with two instruments saving
// at once in each: every record, star and folder of all four is kept.
constexpr const char* linkedPeerVariable = "BK_LINKED_LIBRARY_PEER";
constexpr int linkedPeerSounds = 100;

void runLinkedPeer (const juce::String& setting)
{
    // "<home>|<name>": the data folder is the one below that home.
    const OtherHome other (setting.upToFirstOccurrenceOf ("|", false, false));
    const auto name = setting.fromFirstOccurrenceOf ("|", false, false);
    alarm (300); // a peer that hangs ends; the parent sees how

    LoadedLibrary library;
    for (int i = 0; i < linkedPeerSounds; ++i)
    {
        const auto path = "/sounds/" + name + "-" + juce::String (i) + ".wav";
        ASSERT_TRUE (library.addRecord (record (path, "Snare")));
        library.save();
        library.setFavorite (path, true);
        if (i % 3 != 0)
            library.setFavorite (path, false);
        library.save();
        if (i % 20 == 0)
        {
            auto dirs = library.scanDirs();
            dirs.add ("/music/" + name + "/" + juce::String (i));
            ASSERT_TRUE (library.setScanDirs (dirs));
        }
    }
}

pid_t startLinkedPeer (const juce::File& home, const juce::String& name, const juce::File& log)
{
    return startOwnProcess ("BusyLibrary.TwoDataFoldersLinkedToOneLibraryKeepEverythingOfAllWriters",
                            { { linkedPeerVariable, (home.getFullPathName() + "|" + name).toStdString() } }, log);
}

TEST_F (BusyLibrary, TwoDataFoldersLinkedToOneLibraryKeepEverythingOfAllWriters)
{
    if (const auto* setting = std::getenv (linkedPeerVariable))
    {
        runLinkedPeer (juce::String::fromUTF8 (setting));
        return;
    }

    const auto scratch = scratchFolder ("linked-data");
    const auto shared = scratch.getChildFile ("shared");
    ASSERT_TRUE (shared.createDirectory());
    const auto sharedIndex = shared.getChildFile ("library.xml"), sharedConfig = shared.getChildFile ("settings.json");
    const juce::File homes[] = { scratch.getChildFile ("home-a"), scratch.getChildFile ("home-b") };
    for (const auto& home : homes)
    {
        const auto data = home.getChildFile (".config/Quorvel/BRAKKON");
        makeLink (sharedIndex.getFullPathName(), data.getChildFile ("Library/index.xml"));
        makeLink (sharedConfig.getFullPathName(), data.getChildFile ("config.json"));
    }

    const TempFolder logs;
    struct Peer
    {
        juce::File home;
        juce::String name;
        pid_t pid = -1;
    };
    std::vector<Peer> peers { { homes[0], "a1" }, { homes[0], "a2" }, { homes[1], "b1" }, { homes[1], "b2" } };
    for (auto& peer : peers)
    {
        peer.pid = startLinkedPeer (peer.home, peer.name, logs.file (peer.name + ".log"));
        ASSERT_GT (peer.pid, 0);
    }
    for (const auto& peer : peers)
    {
        int status = 0;
        ASSERT_EQ (waitpid (peer.pid, &status, 0), peer.pid);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << peer.name << " ended with status " << status << ":\n"
            << logs.file (peer.name + ".log").loadFileAsString();
    }

    // What a close left beside the files (a save that met another's lock
    // as the instrument closed) goes in at the next start of either.
    {
        const OtherHome other (homes[1].getFullPathName());
        LoadedLibrary next;
        next.save();
        EXPECT_TRUE (unsaved::listBeside (sharedIndex).empty());
    }

    const auto disk = indexOnDisk (sharedIndex);
    EXPECT_EQ (disk.size(), peers.size() * linkedPeerSounds);
    std::set<juce::String> expected;
    for (const auto& peer : peers)
        for (int i = 0; i < linkedPeerSounds; ++i)
        {
            const auto path = "/sounds/" + peer.name + "-" + juce::String (i) + ".wav";
            EXPECT_EQ (disk.count (path), 1u) << path;
            if (i % 3 == 0)
                expected.insert (path);
        }
    EXPECT_EQ (favourites (disk), expected);
    EXPECT_EQ (dirsOnDisk (sharedConfig).size(), (int) peers.size() * linkedPeerSounds / 20);
    for (const auto& home : homes)
    {
        EXPECT_EQ (linkText (home.getChildFile (".config/Quorvel/BRAKKON/Library/index.xml")),
                   sharedIndex.getFullPathName());
        EXPECT_EQ (linkText (home.getChildFile (".config/Quorvel/BRAKKON/config.json")),
                   sharedConfig.getFullPathName());
    }
}
} // namespace
} // namespace bk::test
