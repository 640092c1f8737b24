// Saving onto a full disk, leftovers of interrupted saves, and documents
// that are not what they claim to be: a device, a pipe, a huge file, a
// document with far too many elements or far too long values.
#include "model/Crate.h"
#include "model/Documents.h"
#include "model/IdeaState.h"
#include "base/Paths.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include "support/AllocationCounter.h"
#include "support/FileSizeLimit.h"
#include "support/PipesAndNodes.h"
#include "support/SymbolicLinks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
using bk::test::FileSizeLimit;

juce::String repeated (const juce::String& piece, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << piece;
    return out.toString();
}

// A record of every document kind, with enough in it to take several
// kilobytes, in an old and a new version.
struct Kind
{
    const char* name;
    const char* fileName;
    std::function<bool (const juce::File&, int version)> save;
    std::function<int (const juce::File&)> versionRead; // -1: unreadable
};

bk::Bank bankVersion (int version)
{
    bk::Bank b;
    b.name = "Bank v" + juce::String (version);
    for (int p = 0; p < bk::Bank::numPads; ++p)
        for (int l = 0; l < 4; ++l)
            b.pads[(size_t) p].layers[(size_t) l].path = "/home/user/Samples/Kit " + juce::String (p) + "/layer " + juce::String (l) + ".wav";
    return b;
}

std::vector<Kind> documentKinds()
{
    const auto versionIn = [] (const juce::String& name) { return name.fromLastOccurrenceOf (" v", false, false).getIntValue(); };
    return {
        { "bank", "Kit.bkbank",
          [] (const juce::File& f, int v) { return bankVersion (v).saveToFile (f, 3); },
          [versionIn] (const juce::File& f)
          {
              const auto b = bk::Bank::loadFromFile (f);
              return b ? versionIn (b->name) : -1;
          } },
        { "crate", "Set.bkcrate",
          [] (const juce::File& f, int v)
          {
              bk::Crate c;
              c.name = "Crate v" + juce::String (v);
              c.banks[0] = bankVersion (v);
              return c.saveToFile (f);
          },
          [versionIn] (const juce::File& f)
          {
              const auto c = bk::Crate::loadFromFile (f);
              return c ? versionIn (c->name) : -1;
          } },
        { "idea", "Song.bkidea",
          [] (const juce::File& f, int v)
          {
              bk::IdeaState idea;
              idea.name = "Idea v" + juce::String (v);
              idea.crate.banks[1] = bankVersion (v);
              return idea.saveToFile (f);
          },
          [versionIn] (const juce::File& f)
          {
              const auto idea = bk::IdeaState::loadFromFile (f);
              return idea ? versionIn (idea->name) : -1;
          } },
        { "synth patch", "Lead.bkpatch",
          [] (const juce::File& f, int v)
          {
              bk::SynthPatchState patch;
              patch.name = "Lead v" + juce::String (v);
              return patch.saveToFile (f);
          },
          [versionIn] (const juce::File& f)
          {
              const auto patch = bk::SynthPatchState::loadFromFile (f);
              return patch ? versionIn (patch->name) : -1;
          } },
        { "808 patch", "Boom.bksub",
          [] (const juce::File& f, int v)
          {
              bk::SubPatchState patch;
              patch.name = "Boom v" + juce::String (v);
              return patch.saveToFile (f);
          },
          [versionIn] (const juce::File& f)
          {
              const auto patch = bk::SubPatchState::loadFromFile (f);
              return patch ? versionIn (patch->name) : -1;
          } },
        // The settings, the plug-in list and the index are written as text
        // by the same writers.
        { "settings", "config.json",
          [] (const juce::File& f, int v)
          {
              return bk::writePrivateTextAtomically ("{\r\n  \"version\": " + juce::String (v) + ",\r\n  \"dirs\": [\""
                                                         + repeated ("/home/user/Samples/", 300) + "\"]\r\n}",
                                                     f);
          },
          [] (const juce::File& f)
          {
              const auto v = bk::parseJsonBounded (bk::loadTextFile (f));
              return v.isObject() ? (int) v.getProperty ("version", -1) : -1;
          } },
        { "plug-in list", "PluginList.xml",
          [] (const juce::File& f, int v)
          {
              juce::XmlElement list ("KNOWNPLUGINS");
              list.setAttribute ("version", v);
              for (int i = 0; i < 60; ++i)
                  list.createNewChildElement ("PLUGIN")->setAttribute ("file", "/usr/lib/lv2/plugin-" + juce::String (i) + ".lv2");
              return bk::writeTextAtomically (list.toString(), f);
          },
          [] (const juce::File& f)
          {
              const auto xml = bk::parseXmlBounded (f, bk::documentLimits::pluginList);
              return xml != nullptr ? xml->getIntAttribute ("version", -1) : -1;
          } },
        { "library index", "index.xml",
          [] (const juce::File& f, int v)
          {
              juce::ValueTree index ("BRAKKON_LIBRARY");
              index.setProperty ("version", v, nullptr);
              for (int i = 0; i < 80; ++i)
              {
                  juce::ValueTree sample ("SAMPLE");
                  sample.setProperty ("path", "/home/user/Samples/Drums/kick " + juce::String (i) + ".wav", nullptr);
                  index.appendChild (sample, nullptr);
              }
              return bk::writeDocument (index, f);
          },
          [] (const juce::File& f)
          {
              const auto t = bk::readDocument (f, bk::documentLimits::index);
              return t.isValid() ? (int) t.getProperty ("version", -1) : -1;
          } },
    };
}

int filesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
           + folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*");
}
} // namespace

// A save onto a disk that fills up is cut short at the file system's block
// size; the write that follows the cut fails. Every document kind reports
// the failure and keeps the document that was there, and no temporary file
// is left behind.
TEST (DocumentSafety, ASaveOntoAFullDiskFailsAndKeepsTheOldDocument)
{
    for (const auto& kind : documentKinds())
    {
        SCOPED_TRACE (kind.name);
        const bk::test::TempFolder tmp ("bk-full");
        const auto file = tmp.file (kind.fileName);
        ASSERT_TRUE (kind.save (file, 1));
        ASSERT_EQ (kind.versionRead (file), 1);
        const auto oldBytes = file.loadFileAsString();

        // The new version, as large as a save would make it.
        const auto probe = tmp.file ("probe").getChildFile (kind.fileName);
        ASSERT_TRUE (kind.save (probe, 2));
        const auto size = probe.getSize();
        ASSERT_GT (size, 100) << "too small to be cut";
        probe.getParentDirectory().deleteRecursively();

        // Room for whole blocks of 4 KB where there are any, else half the file.
        const auto room = size > 4096 ? (size - 1) / 4096 * 4096 : size / 2;
        {
            const FileSizeLimit full ((rlim_t) room);
            EXPECT_FALSE (kind.save (file, 2)) << "room for " << room << " of " << size << " bytes";
        }
        EXPECT_EQ (file.loadFileAsString(), oldBytes);
        EXPECT_EQ (kind.versionRead (file), 1);
        EXPECT_EQ (filesIn (tmp.dir), 1) << "a temporary file was left";

        // With room again the save goes through.
        EXPECT_TRUE (kind.save (file, 2));
        EXPECT_EQ (kind.versionRead (file), 2);
        EXPECT_EQ (filesIn (tmp.dir), 1);
    }
}

// Saves that were interrupted (the host killed, the power gone) left their
// hidden temporary files beside the document, in whatever folder the user
// saved into. The next save of that document removes them; another
// document's, other hidden files and a save under way elsewhere (a file
// touched moments ago) are left alone.
TEST (DocumentSafety, TheNextSaveRemovesWhatInterruptedSavesOfTheDocumentLeft)
{
    const bk::test::TempFolder tmp ("bk-leftovers");
    const auto file = tmp.file ("Kit.bkbank");
    ASSERT_TRUE (bankVersion (1).saveToFile (file));

    const auto make = [&] (const juce::String& name, bool old)
    {
        const auto f = tmp.file (name);
        EXPECT_TRUE (f.replaceWithText ("<BANK"));
        if (old)
        {
            EXPECT_TRUE (f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2)));
        }
        return f;
    };
    juce::Array<juce::File> leftovers;
    for (int i = 0; i < 39; ++i)
        leftovers.add (make (".Kit_temp" + juce::String::toHexString (0x1a2b3c + i * 7919) + ".bkbank", true));
    const juce::File kept[] = {
        make (".Kit_temp5e5e5e.bkbank", false),     // a save under way
        make (".Other_temp1a2b3c.bkbank", true),    // another document's
        make (".Kit_tempnothex.bkbank", true),      // not a temporary name
        make (".Kit_temp1a2b3c.bkcrate", true),     // another kind's
        make ("Kit_temp1a2b3c.bkbank", true),       // not hidden
    };

    ASSERT_TRUE (bankVersion (2).saveToFile (file));
    for (const auto& f : leftovers)
        EXPECT_FALSE (f.exists()) << f.getFileName();
    for (const auto& f : kept)
        EXPECT_TRUE (f.exists()) << f.getFileName();
    EXPECT_EQ (bk::Bank::loadFromFile (file)->name, "Bank v2");
}

namespace
{
// The processor time the calling thread has used, in seconds. A read's cost
// is judged by it: a machine busy with other work stretches the wall clock,
// not this.
double threadSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// Runs `read` on its own thread. A read that has not returned within the
// wall bound counts as hung (and is left running: the process goes on).
// Returns the most bytes the read held at once, as the allocation counter
// saw them, and the processor time it took.
struct Bounded
{
    bool finished = false;
    std::size_t mostBytes = 0;
    double seconds = 0;
};

// A read may use two seconds of processor time; a build without
// optimisation or with a sanitizer runs byte loops twenty times slower or
// more, and is given a minute. The wall bound that tells a hang is wider, so
// a loaded machine does not look like one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || ! defined(__OPTIMIZE__)
constexpr double readSeconds = 60.0;
constexpr auto hangBound = std::chrono::seconds (180);
#else
constexpr double readSeconds = 2.0;
constexpr auto hangBound = std::chrono::seconds (30);
#endif

Bounded boundedRead (const std::function<void()>& read)
{
    auto result = std::make_shared<Bounded>();
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread ([read, result, done]
    {
        const auto start = threadSeconds();
        {
            const bk::test::AllocationScope scope;
            read();
            result->mostBytes = scope.mostBytesHeld();
        }
        result->seconds = threadSeconds() - start;
        done->set_value();
    }).detach();
    if (future.wait_for (hangBound) != std::future_status::ready)
        return {};
    auto copy = *result;
    copy.finished = true;
    return copy;
}
} // namespace

namespace
{
// A plain read of a file: JUCE's own loading of its bytes as text, with no
// bound and no check, on its own thread like the reads it is set against.
// Returns the processor time it took.
double plainReadSeconds (const juce::File& file)
{
    double seconds = 0;
    std::thread ([&]
    {
        const auto start = threadSeconds();
        const auto text = file.loadFileAsString();
        seconds = threadSeconds() - start;
        juce::ignoreUnused (text);
    }).join();
    return seconds;
}

// How many plain reads of the same bytes a refusal may cost. A refusal reads
// the bytes once, checks them and measures the markup without parsing it:
// about one and a half plain reads in an optimised build and four in the
// checked one (printed with each case), on an idle machine and on one whose
// every core is busy alike. A read that went over its bytes again and
// again would cost many more.
constexpr double plainReadsAllowed = 40.0;
} // namespace

// Documents that are not what they claim: each is refused with the reason,
// at the cost of a few plain reads of its bytes (of a megabyte for those
// that are not read at all), holding less than three times the file's size
// in memory (a small fixed amount for those that are not read at all), and
// the file stays as it was. The time is the reading thread's processor time
// set against a plain read in the same run, so a slow build or a busy
// machine, which slow both alike, does not change the outcome.
TEST (DocumentSafety, HostileDocumentsAreRefusedQuicklyWithinTheirMemory)
{
    const bk::test::TempFolder tmp ("bk-hostile");
    // The least a read is set against: a plain read of a megabyte.
    const auto megabyte = tmp.file ("megabyte.bkidea");
    ASSERT_TRUE (megabyte.replaceWithText (repeated ("m", 1024 * 1024), false, false, nullptr));
    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");

    struct Case
    {
        juce::String name;
        std::function<juce::File()> make;
        bk::ReadProblem expected;
    };

    const auto textFile = [&] (const juce::String& name, const juce::String& text)
    {
        return [&tmp, name, text]
        {
            const auto f = tmp.file (name);
            EXPECT_TRUE (f.replaceWithText (text, false, false, nullptr));
            return f;
        };
    };

    const Case cases[] = {
        { "a link to /dev/zero", [&]
          {
              const auto f = tmp.file ("zero.bkidea");
              EXPECT_EQ (::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()), 0);
              return f;
          },
          bk::ReadProblem::notAFile },
        { "a named pipe without a writer", [&]
          {
              const auto f = tmp.file ("pipe.bkidea");
              EXPECT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0);
              return f;
          },
          bk::ReadProblem::notAFile },
        { "a file larger than its kind may be", [&]
          {
              // Sparse: its size is there without its bytes.
              const auto f = tmp.file ("huge.bkidea");
              EXPECT_TRUE (f.create());
              EXPECT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) bk::documentLimits::record.maxBytes + 1), 0);
              return f;
          },
          bk::ReadProblem::tooLarge },
        { "an idea of 500,000 pads",
          textFile ("pads.bkidea", header + "<BRAKKON_IDEA name=\"x\"><CRATE>" + repeated ("<PAD i=\"3\"/>", 500000)
                                       + "</CRATE></BRAKKON_IDEA>"),
          bk::ReadProblem::damaged },
        { "a 50 MB name",
          textFile ("name.bkidea", header + "<BRAKKON_IDEA name=\"" + repeated ("nnnnnnnnnn", 5 * 1024 * 1024) + "\"/>"),
          bk::ReadProblem::damaged },
        { "50 MB of text in an element",
          textFile ("text.bkbank", header + "<BANK>" + repeated ("tttttttttt", 5 * 1024 * 1024) + "</BANK>"),
          bk::ReadProblem::damaged },
        { "not UTF-8", textFile ("latin.bkbank", header + "<BANK name=\"caf\xe9\"/>"), bk::ReadProblem::damaged },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = c.make();
        struct stat before {};
        ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &before), 0);
        const auto size = (std::size_t) juce::jmax ((juce::int64) 0, file.isSymbolicLink() ? (juce::int64) 0 : file.getSize());

        // Set against a plain read of the same bytes, when they can be read
        // at all, and of a megabyte at least.
        const bool plainFile = ! file.isSymbolicLink() && size > 0 && size <= bk::documentLimits::record.maxBytes;
        const auto plain = juce::jmax (plainReadSeconds (megabyte), plainFile ? plainReadSeconds (file) : 0.0);

        auto problem = bk::ReadProblem::none;
        bool valid = true;
        const auto run = boundedRead ([&] { valid = bk::readDocument (file, bk::documentLimits::record, &problem).isValid(); });
        ASSERT_TRUE (run.finished) << "the read did not return: it hangs";
        EXPECT_LT (run.seconds, plainReadsAllowed * plain)
            << "the read took " << run.seconds << " s, " << run.seconds / plain << " plain reads";
        EXPECT_FALSE (valid);
        EXPECT_EQ (problem, c.expected);
        EXPECT_TRUE (bk::describeReadProblem (problem, file).startsWith ("\"" + file.getFileName() + "\""));

        // Files that are not read at all cost next to nothing; a read one
        // less than three times its size.
        const std::size_t bound = (size > bk::documentLimits::record.maxBytes ? 0 : 3 * size) + 64 * 1024;
        EXPECT_LT (run.mostBytes, bound) << "held " << run.mostBytes << " bytes for a file of " << size;
        std::cout << "[          ] " << c.name << ": " << size << " bytes, held " << run.mostBytes << " at most, "
                  << juce::String (run.seconds, 3) << " s, " << juce::String (run.seconds / plain, 2) << " plain reads of "
                  << juce::String (plain, 3) << " s" << std::endl;

        struct stat after {};
        ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_EQ (after.st_size, before.st_size);
        EXPECT_EQ (after.st_mtime, before.st_mtime);
    }
}

// The bounds refuse only what no save writes: the largest idea a save makes
// (every layer of every pad holding a sound) reads whole. What it holds in
// memory on the way is printed beside its size.
TEST (DocumentSafety, TheBoundsLeaveRoomForTheLargestIdeaASaveWrites)
{
    const bk::test::TempFolder tmp ("bk-full-idea");
    bk::IdeaState idea;
    for (auto& bank : idea.crate.banks)
        bank = bankVersion (1);
    const auto file = tmp.file ("Full.bkidea");
    ASSERT_TRUE (idea.saveToFile (file));

    std::optional<bk::IdeaState> back;
    const auto run = boundedRead ([&] { back = bk::IdeaState::loadFromFile (file); });
    ASSERT_TRUE (run.finished);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->crate.banks[15].pads[15].layers[3].path, idea.crate.banks[15].pads[15].layers[3].path);
    std::cout << "[          ] a full idea of " << file.getSize() << " bytes held " << run.mostBytes << " bytes at most ("
              << juce::String ((double) run.mostBytes / (double) file.getSize(), 2) << " times)" << std::endl;
}

// Paths made of long runs of "/" (from a damaged or hostile project) are
// read in a moment as the one separator they mean; a path longer than any
// file system accepts is no path at all.
TEST (DocumentSafety, LongSeparatorRunsAndOverlongPathsAreReadCheaply)
{
    const auto slashes = [] (int n) { return juce::String::repeatedString ("/", n); };
    const struct
    {
        juce::String stored;
        juce::String read;
    } cases[] = {
        { slashes (256 * 1024) + "kick.wav", "/kick.wav" },
        { "/home" + slashes (2 * 1024 * 1024) + "user//kick.wav", "/home/user/kick.wav" },
        { slashes (3 * 1024 * 1024), "/" },
        { "/" + repeated ("a", 4095), "/" + repeated ("a", 4095) },
        { "/" + repeated ("a", 4096), "" },
        { "/" + repeated ("\xc3\xa9", 2048), "" }, // 4097 bytes
        { "/home/user/kick.wav", "/home/user/kick.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.substring (0, 40) + "... (" + juce::String (c.stored.getNumBytesAsUTF8()) + " bytes)");
        bk::Crate crate;
        crate.banks[2].pads[5].layers[1].path = c.stored;
        bk::SynthPatchState patch;
        patch.osc[0].path = c.stored;
        bk::SampleEditState edit;
        edit.src = c.stored;

        const auto start = threadSeconds();
        const auto crateBack = bk::Crate::fromTree (crate.toTree());
        const auto patchBack = bk::SynthPatchState::fromTree (patch.toTree());
        const auto editBack = bk::SampleEditState::fromTree (edit.toTree());
        if (c.read.isNotEmpty())
            (void) juce::File (crateBack.banks[2].pads[5].layers[1].path).getFileName();
        const auto seconds = threadSeconds() - start;

        EXPECT_EQ (crateBack.banks[2].pads[5].layers[1].path, c.read);
        EXPECT_EQ (patchBack.osc[0].path, c.read);
        EXPECT_EQ (editBack.src, c.read);
        EXPECT_LT (seconds, readSeconds);
    }
}

// A damaged document is moved out of the way under a visible name that says
// so, beside where it was; a second one the same minute gets a number.
TEST (DocumentSafety, ADamagedDocumentIsMovedAsideUnderAVisibleName)
{
    const bk::test::TempFolder tmp ("bk-aside");
    const auto file = tmp.file ("config.json");

    juce::File first;
    for (int round = 1; round <= 2; ++round)
    {
        const auto text = "{\"dirs\": [\"/round " + juce::String (round) + "\"]";
        ASSERT_TRUE (file.replaceWithText (text));
        const auto aside = bk::moveDamagedDocumentAside (file);
        ASSERT_NE (aside, juce::File());
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (aside.getParentDirectory(), tmp.dir);
        EXPECT_TRUE (aside.getFileName().startsWith ("config (damaged "));
        EXPECT_TRUE (aside.getFileName().endsWith (").json")) << aside.getFileName();
        EXPECT_EQ (aside.loadFileAsString(), text);
        if (round == 1)
        {
            first = aside;
        }
        else
        {
            EXPECT_NE (aside, first); // the first one is kept: the second gets a number or a later time
        }
        EXPECT_TRUE (bk::damagedDocumentsMessage().contains (aside.getFileName()));
    }
    EXPECT_EQ (bk::moveDamagedDocumentAside (file), juce::File()); // nothing left to move
}

namespace
{
using bk::test::isLink;
using bk::test::linkText;
using bk::test::makeLink;
} // namespace

// A damaged document kept as a link to a file elsewhere stays a link: the
// file at the end of its links is what is moved aside, in its own folder
// and under its own name, the message names that folder, and the next save
// writes through the link. A copy kept of a document read in part goes
// there too. A link to what is no file (a device) is itself moved, as a
// plain damaged document is.
TEST (DocumentSafety, ADamagedDocumentBehindALinkIsKeptWhereTheLinkLeads)
{
    const bk::test::TempFolder tmp ("bk-aside-link");
    const auto data = tmp.dir.getChildFile ("data");
    const auto store = tmp.dir.getChildFile ("store");
    ASSERT_TRUE (store.createDirectory());
    const auto real = store.getChildFile ("settings.json");
    const auto doc = data.getChildFile ("config.json");

    struct Case
    {
        const char* name;
        std::function<void()> link; // makes `doc` lead to `real`
    };
    const Case cases[] = {
        { "an absolute link", [&] { makeLink (real.getFullPathName(), doc); } },
        { "a relative link", [&] { makeLink ("../store/settings.json", doc); } },
        { "a chain of two links", [&]
          {
              makeLink ("hop.json", doc);
              makeLink (real.getFullPathName(), data.getChildFile ("hop.json"));
          } },
    };
    const juce::String damaged = "{\"dirs\": [\"/music\"";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        data.deleteRecursively();
        for (const auto& f : store.findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
        c.link();
        const auto linkSays = linkText (doc);
        ASSERT_TRUE (real.replaceWithText (damaged));

        // A copy of a document read in part lies beside the file it copies.
        const auto copy = bk::keepDocumentCopyAside (doc);
        ASSERT_NE (copy, juce::File());
        EXPECT_EQ (copy.getParentDirectory(), store);
        EXPECT_TRUE (copy.getFileName().startsWith ("settings (damaged ")) << copy.getFileName();
        EXPECT_EQ (copy.loadFileAsString(), damaged);
        EXPECT_EQ (real.loadFileAsString(), damaged);
        ASSERT_TRUE (copy.deleteFile());

        const auto aside = bk::moveDamagedDocumentAside (doc);
        ASSERT_NE (aside, juce::File());
        EXPECT_EQ (aside.getParentDirectory(), store);
        EXPECT_TRUE (aside.getFileName().startsWith ("settings (damaged ")) << aside.getFileName();
        EXPECT_TRUE (aside.getFileName().endsWith (").json")) << aside.getFileName();
        EXPECT_EQ (aside.loadFileAsString(), damaged);
        EXPECT_FALSE (real.exists());
        EXPECT_TRUE (isLink (doc));
        EXPECT_EQ (linkText (doc), linkSays);
        EXPECT_EQ (bk::damagedDocumentsMessage(), "\"config.json\" was damaged: it was kept as \"" + aside.getFileName() + "\" in "
                                                      + store.getFullPathName());

        // The next save goes through the link, which stays.
        ASSERT_TRUE (bk::writeTextAtomically ("{}", doc));
        EXPECT_TRUE (isLink (doc));
        EXPECT_EQ (linkText (doc), linkSays);
        EXPECT_EQ (real.loadFileAsString(), "{}");
        EXPECT_EQ (data.findChildFiles (juce::File::findFiles, false, "*damaged*").size(), 0);
    }

    // A link to a pipe (or a device), or a pipe itself: it holds no
    // document, and nothing is moved.
    data.deleteRecursively();
    ASSERT_TRUE (data.createDirectory());
    const auto pipe = data.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    makeLink ("pipe", doc);
    const auto before = bk::damagedDocumentsMovedCount();
    EXPECT_EQ (bk::moveDamagedDocumentAside (doc), juce::File());
    EXPECT_EQ (bk::moveDamagedDocumentAside (pipe), juce::File());
    EXPECT_EQ (bk::keepDocumentCopyAside (doc), juce::File());
    EXPECT_EQ (linkText (doc), "pipe");
    EXPECT_EQ (bk::test::kindAt (pipe), (mode_t) S_IFIFO);
    EXPECT_EQ (bk::damagedDocumentsMovedCount(), before);
    EXPECT_EQ (data.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

// A document the user keeps as a symbolic link (to a synced folder, another
// disk) stays a link through every save: the file at the end of its links
// is written, its temporary file is made beside that file, and neither
// folder keeps anything else. Every document kind, over links of every
// shape; links that lead nowhere a file can be written fail and change
// nothing.
TEST (DocumentSafety, ASaveThroughSymbolicLinksWritesTheFileTheyLeadTo)
{
    struct Shape
    {
        const char* name;
        // Makes the document `doc` as a link (or links) and returns the file
        // a save must write; a null file: the save must fail.
        std::function<juce::File (const juce::File& root, const juce::File& doc, const juce::String& fileName)> make;
    };
    const Shape shapes[] = {
        { "an absolute link", [] (const juce::File& root, const juce::File& doc, const juce::String& fileName)
          {
              const auto real = root.getChildFile ("store").getChildFile (fileName);
              makeLink (real.getFullPathName(), doc);
              return real;
          } },
        { "a relative link", [] (const juce::File& root, const juce::File& doc, const juce::String& fileName)
          {
              makeLink ("../store/" + fileName, doc);
              return root.getChildFile ("store").getChildFile (fileName);
          } },
        { "a chain of three links", [] (const juce::File& root, const juce::File& doc, const juce::String& fileName)
          {
              const auto real = root.getChildFile ("store").getChildFile (fileName);
              makeLink ("middle-" + fileName, doc);
              makeLink ("../store/last-" + fileName, doc.getParentDirectory().getChildFile ("middle-" + fileName));
              makeLink (real.getFullPathName(), root.getChildFile ("store").getChildFile ("last-" + fileName));
              return real;
          } },
        { "a relative link in a linked folder", [] (const juce::File& root, const juce::File& doc, const juce::String& fileName)
          {
              // docs/deep -> store/inner; "../" from there is store, not docs.
              root.getChildFile ("store").getChildFile ("inner").createDirectory();
              makeLink (root.getChildFile ("store").getChildFile ("inner").getFullPathName(), doc.getParentDirectory());
              makeLink ("../" + fileName, doc);
              return root.getChildFile ("store").getChildFile (fileName);
          } },
        { "a link to a file not made yet", [] (const juce::File& root, const juce::File& doc, const juce::String& fileName)
          {
              const auto real = root.getChildFile ("store").getChildFile ("new " + fileName);
              makeLink (real.getFullPathName(), doc);
              return real;
          } },
        { "a loop of links", [] (const juce::File&, const juce::File& doc, const juce::String& fileName)
          {
              makeLink ("other-" + fileName, doc);
              makeLink (doc.getFileName(), doc.getParentDirectory().getChildFile ("other-" + fileName));
              return juce::File();
          } },
        { "a link into a missing folder", [] (const juce::File& root, const juce::File& doc, const juce::String& fileName)
          {
              makeLink (root.getChildFile ("gone").getChildFile (fileName).getFullPathName(), doc);
              return juce::File();
          } },
        { "a link to a folder", [] (const juce::File& root, const juce::File& doc, const juce::String&)
          {
              makeLink (root.getChildFile ("store").getFullPathName(), doc);
              return juce::File();
          } },
    };

    for (const auto& kind : documentKinds())
        for (const auto& shape : shapes)
        {
            SCOPED_TRACE (juce::String (kind.name) + " through " + shape.name);
            const bk::test::TempFolder tmp ("bk-links");
            const auto store = tmp.dir.getChildFile ("store");
            ASSERT_TRUE (store.createDirectory());
            const auto docs = tmp.dir.getChildFile ("docs");
            ASSERT_TRUE (docs.createDirectory());

            // The document as the user saved it before, where the links lead.
            const bool deep = juce::String (shape.name).contains ("linked folder");
            const auto doc = (deep ? docs.getChildFile ("deep") : docs).getChildFile (kind.fileName);
            const auto expected = shape.make (tmp.dir, doc, kind.fileName);
            if (expected != juce::File() && ! juce::String (shape.name).contains ("not made"))
            {
                ASSERT_TRUE (kind.save (expected, 1));
            }
            const auto before = linkText (doc);
            ASSERT_TRUE (isLink (doc));
            if (expected != juce::File())
            {
                ASSERT_EQ (bk::writeTarget (doc), expected);
            }

            const bool saved = kind.save (doc, 2);
            EXPECT_EQ (saved, expected != juce::File());
            EXPECT_TRUE (isLink (doc)) << "the link was replaced";
            EXPECT_EQ (linkText (doc), before);
            if (expected != juce::File())
            {
                EXPECT_FALSE (isLink (expected));
                EXPECT_EQ (kind.versionRead (expected), 2);
                EXPECT_EQ (kind.versionRead (doc), 2);
            }

            // Nothing but the links and the documents: no temporary file in
            // either folder, nothing made where a failed save would have gone.
            for (const auto& folder : { docs, store, store.getChildFile ("inner") })
                for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*"))
                    ADD_FAILURE() << "left behind: " << f.getFullPathName();
            EXPECT_FALSE (tmp.dir.getChildFile ("gone").exists());
        }
}

// The bytes of a document written element by element are the bytes the
// whole-tree writer gives, whatever the values hold: characters JUCE
// escapes, text beyond ASCII, values that push attributes past the wrap.
TEST (DocumentSafety, AFlatDocumentWrittenPieceByPieceHasTheTreeWritersBytes)
{
    const juce::String values[] = {
        "",
        "plain",
        "a & b < c > d \"quoted\" 'single'",
        "tab\there, line\nbreak, return\r, nul-free",
        juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad"),
        "`^{}|~\\ all the punctuation !#$%()*+,-./:;=?@[]_",
        repeated ("x", 59),
        repeated ("y", 61),
        repeated ("long value ", 40),
    };

    for (int children : { 0, 1, 7 })
    {
        SCOPED_TRACE (children);
        juce::ValueTree root ("ROOT");
        std::string text;
        bk::flatxml::beginDocument (text, "ROOT", children > 0);
        for (int c = 0; c < children; ++c)
        {
            juce::ValueTree child ("ITEM");
            bk::flatxml::Element e (text, "ITEM");
            int a = 0;
            for (const auto& v : values)
            {
                const auto name = "a" + juce::String (a++);
                child.setProperty (name, v + juce::String (c), nullptr);
                e.attribute (name.toRawUTF8(), v + juce::String (c));
            }
            child.setProperty ("n", 0.1 * c, nullptr);
            e.attribute ("n", juce::var (0.1 * c));
            child.setProperty ("b", c % 2 == 0, nullptr);
            e.attribute ("b", juce::var (c % 2 == 0));
            e.end();
            root.appendChild (child, nullptr);
        }
        bk::flatxml::endDocument (text, "ROOT", children > 0);

        const auto expected = bk::documentText (root);
        EXPECT_EQ (text, std::string (expected.toRawUTF8(), expected.getNumBytesAsUTF8()));
    }
}

// Links that lead nowhere a file can be written are refused, and the reason
// names what is wrong: a circle (however it is made) is not taken for a
// missing folder, nor a missing folder for a circle. Every writer of
// documents gives the same reason (see the library's and the window's
// tests for what they say of it).
TEST (DocumentSafety, ALinkThatLeadsNowhereIsRefusedWithItsOwnReason)
{
    struct Case
    {
        const char* name;
        // Makes `doc` and returns the folder a missing-folder reason must
        // name (a null file: the reason is a circle or another one).
        std::function<juce::File (const juce::File& root, const juce::File& doc)> make;
        int error;
        juce::String (*why) (const juce::File& missing);
    };
    const auto circle = [] (const juce::File&) { return juce::String ("its links lead in a circle"); };
    const auto missingFolder = [] (const juce::File& folder) { return "its folder " + folder.getFullPathName() + " does not exist"; };
    const Case cases[] = {
        { "a link to itself", [] (const juce::File&, const juce::File& doc)
          {
              makeLink (doc.getFileName(), doc);
              return juce::File();
          },
          ELOOP, circle },
        { "a loop of two links", [] (const juce::File&, const juce::File& doc)
          {
              makeLink ("other", doc);
              makeLink (doc.getFileName(), doc.getParentDirectory().getChildFile ("other"));
              return juce::File();
          },
          ELOOP, circle },
        { "a chain longer than the system follows", [] (const juce::File&, const juce::File& doc)
          {
              makeLink ("link1", doc);
              for (int i = 1; i <= 45; ++i)
                  makeLink ("link" + juce::String (i + 1), doc.getParentDirectory().getChildFile ("link" + juce::String (i)));
              return juce::File();
          },
          ELOOP, circle },
        { "a link into a folder whose own links loop", [] (const juce::File& root, const juce::File& doc)
          {
              // loopA -> loopB -> loopA
              makeLink ("../loopA/doc.xml", doc);
              makeLink (root.getChildFile ("loopB").getFullPathName(), root.getChildFile ("loopA"));
              makeLink (root.getChildFile ("loopA").getFullPathName(), root.getChildFile ("loopB"));
              return juce::File();
          },
          ELOOP, circle },
        { "an absolute link into a missing folder", [] (const juce::File& root, const juce::File& doc)
          {
              const auto gone = root.getChildFile ("gone").getChildFile ("deeper");
              makeLink (gone.getChildFile ("doc.xml").getFullPathName(), doc);
              return gone;
          },
          ENOENT, missingFolder },
        { "a relative link into a missing folder", [] (const juce::File& root, const juce::File& doc)
          {
              makeLink ("../gone/doc.xml", doc);
              return root.getChildFile ("gone");
          },
          ENOENT, missingFolder },
        { "a chain whose last link leads into a missing folder", [] (const juce::File& root, const juce::File& doc)
          {
              makeLink ("middle", doc);
              makeLink (root.getChildFile ("gone").getChildFile ("doc.xml").getFullPathName(), doc.getParentDirectory().getChildFile ("middle"));
              return root.getChildFile ("gone");
          },
          ENOENT, missingFolder },
        { "a link to a folder", [] (const juce::File& root, const juce::File& doc)
          {
              root.getChildFile ("store").createDirectory();
              makeLink (root.getChildFile ("store").getFullPathName(), doc);
              return juce::File();
          },
          EISDIR, [] (const juce::File&) { return juce::String ("a folder has its name"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const bk::test::TempFolder tmp ("bk-link-reasons");
        const auto docs = tmp.dir.getChildFile ("docs");
        ASSERT_TRUE (docs.createDirectory());
        const auto doc = docs.getChildFile ("doc.xml");
        const auto missing = c.make (tmp.dir, doc);
        const auto before = linkText (doc);

        bk::LinkProblem problem;
        const auto target = bk::writeTarget (doc, &problem);
        if (c.error != EISDIR)
        {
            EXPECT_EQ (target, juce::File());
            EXPECT_EQ (problem.error, c.error);
            EXPECT_EQ (problem.folder, missing);
        }

        bk::DocumentWriter out (doc);
        EXPECT_FALSE (out.write (juce::String ("<DOC/>")) && out.commit());
        EXPECT_EQ (out.errorNumber(), c.error);
        EXPECT_EQ (out.whyFailed(), c.why (missing));
        std::cout << "[          ] " << c.name << ": \"" << out.whyFailed() << "\"" << std::endl;

        // Left as it was: the link, nothing made where it leads.
        EXPECT_EQ (linkText (doc), before);
        EXPECT_FALSE (tmp.dir.getChildFile ("gone").exists());
        for (const auto& f : docs.findChildFiles (juce::File::findFiles, false, ".*"))
            ADD_FAILURE() << "left behind: " << f.getFullPathName();
    }
}

// Data files kept as links that lead in a circle are no damage: a read says
// so, and nothing moves them aside.
TEST (DocumentSafety, AReadOfALinkLoopSaysSoAndIsNotDamage)
{
    const bk::test::TempFolder tmp ("bk-loop-read");
    const auto doc = tmp.file ("config.json");
    makeLink ("other.json", doc);
    makeLink ("config.json", tmp.file ("other.json"));

    auto problem = bk::ReadProblem::none;
    EXPECT_TRUE (bk::loadTextFile (doc, 1 << 20, &problem).isEmpty());
    EXPECT_EQ (problem, bk::ReadProblem::linkLoop);
    EXPECT_EQ (bk::describeReadProblem (problem, doc), "\"config.json\" was not read: its links lead in a circle");
    EXPECT_FALSE (bk::readDocument (doc, bk::documentLimits::record, &problem).isValid());
    EXPECT_EQ (problem, bk::ReadProblem::linkLoop);

    // A dangling link is a missing file, as before.
    makeLink (tmp.file ("nowhere.json").getFullPathName(), tmp.file ("dangling.json"));
    EXPECT_TRUE (bk::loadTextFile (tmp.file ("dangling.json"), 1 << 20, &problem).isEmpty());
    EXPECT_EQ (problem, bk::ReadProblem::missing);
}
