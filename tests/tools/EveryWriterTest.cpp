// Every writer of the instrument and its tools, aimed at every kind of path
// that is not a plain file: each write goes where the path leads, a link
// stays a link with its end written, a device or a FIFO stays what it was
// (written into, or refused with a reason that names it), nothing hangs and
// nothing is left beside it.
#include "editor/browser/ResultExport.h"
#include "engine/EditWav.h"
#include "library/LibraryIndexReader.h"
#include "library/SoundForge.h"
#include "model/Documents.h"
#include "model/IdeaState.h"
#include "support/AsAnyUser.h"
#include "support/PipesAndNodes.h"
#include "support/SymbolicLinks.h"
#include "support/TempFolder.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <string>

#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace
{
// What one write came to: whether it succeeded and, for a refusal, the text the writer gave. The
// default value is a failure with no words, which writeWithin returns after a hang.
struct Outcome
{
    bool ok = false;
    juce::String why; // the writer's own words for a refusal
};

// One entry of the list every test walks: a label for traces, the extension its output file needs,
// and the call that writes to a given path.
struct Writer
{
    const char* what;
    const char* extension;
    // Only when this is set does the case of a FIFO with no reader check the refusal's wording.
    bool tellsWhy; // whether the writer has words for a refusal
    std::function<Outcome (const juce::File&)> write;
};

// The kinds of path that is not a plain file, which the first test aims each writer at; each kind
// is built in its own folder, named by describe.
enum class Path
{
    linkToAFile,
    relativeLinkChain,
    linkToADeviceNode,
    deviceNode,
    fifoWithAReader,
    fifoWithNone
};

// These texts also name the folder each case is built in, so they must differ from each other and
// be valid file names.
const char* describe (Path p)
{
    switch (p)
    {
        case Path::linkToAFile: return "a link to a file";
        case Path::relativeLinkChain: return "a relative link to a relative link to a file";
        case Path::linkToADeviceNode: return "a link to a device node";
        case Path::deviceNode: return "a device node";
        case Path::fifoWithAReader: return "a FIFO with a reader";
        case Path::fifoWithNone: return "a FIFO with none";
    }
    // Reached only by a value outside the listed enumerators.
    return "";
}

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string, which
// writePlain refuses as a writer's output.
std::string contentsOf (const juce::File& f)
{
    juce::MemoryBlock block;
    if (! f.loadFileAsData (block))
        return {};
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Every file and folder below `folder`, by its path from there.
juce::StringArray namesBelow (const juce::File& folder)
{
    juce::StringArray names;
    // The search is recursive, so a file left inside the folder's sub also counts.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (folder));
    // Sorted case-sensitively so that two listings compare equal whatever order the file system
    // returns them in.
    names.sort (false);
    return names;
}

// Two channels of 3000 frames, holding sines of different frequency and amplitude (0.5 and 0.25),
// so the two channels differ in every file written.
juce::AudioBuffer<float> sound()
{
    juce::AudioBuffer<float> audio (2, 3000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, 0.5f * std::sin ((float) i * 0.05f));
        audio.setSample (1, i, 0.25f * std::sin ((float) i * 0.11f));
    }
    return audio;
}

// A one-track MIDI file for the headless host to render: key 36 on at tick 0 and off at tick 240,
// which is half a quarter note at 480 ticks per quarter.
juce::File oneNoteMidi (const juce::File& folder)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0.0);
    track.addEvent (juce::MidiMessage::noteOff (1, 36), 240.0);
    // Links each note-on to its note-off in the sequence before it is added to the file.
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    juce::MemoryOutputStream bytes;
    // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that return
    // void; the second argument selects MIDI file format 1.
    EXPECT_TRUE (midi.writeTo (bytes, 1));
    const auto file = folder.getChildFile ("one.mid");
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));
    return file;
}

// Runs the built headless host as a user would, within the time limit.
Outcome runHeadlessHost (const juce::File& midi, const juce::File& out)
{
    juce::ChildProcess process;
    // The host takes the MIDI file and the output path as its last two arguments, after the rate
    // option.
    if (! process.start (juce::StringArray { BK_HEADLESS_HOST, "--rate", "8000", midi.getFullPathName(),
                                             out.getFullPathName() },
                         juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { false, "the headless host did not start" };
    // The limit is the one used for pipes; a host that runs past it is killed, so the test moves
    // on to the next case instead of hanging.
    if (! process.waitForProcessToFinish ((int) std::chrono::milliseconds (bk::test::pipeTimeLimit).count()))
    {
        process.kill();
        return { false, "the headless host hung" };
    }
    // Standard output and standard error together become the Outcome's text, so a refusal can be
    // searched for its expected words.
    const auto output = process.readAllProcessOutput();
    return { process.getExitCode() == 0, output };
}

// The writer's call, within the time limit; a write that hangs waiting for
// a reader is let go by one, and told.
Outcome writeWithin (const Writer& w, const juce::File& path)
{
    // The write runs on its own thread so that an open of a FIFO that blocks cannot stall the
    // test. Capturing by reference holds because done.get() is reached on both paths before the
    // function returns.
    auto done = std::async (std::launch::async, [&] { return w.write (path); });
    if (done.wait_for (bk::test::pipeTimeLimit) == std::future_status::ready)
        return done.get();
    ADD_FAILURE() << w.what << " hung on " << path.getFullPathName();
    // A reader is opened on the path only after the hang is recorded, then done.get waits for the
    // released write. The default failing Outcome is returned whatever the write came to.
    bk::test::PipeReader release (path);
    done.get();
    return {};
}

// What the writer makes of a plain new name in a folder of its own, byte
// for byte.
void writePlain (const Writer& w, const juce::File& folder, std::string& expected)
{
    // A fatal assertion here returns only from this helper, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE (folder.createDirectory());
    const auto plain = folder.getChildFile (juce::String ("plain") + w.extension);
    const auto made = w.write (plain);
    ASSERT_TRUE (made.ok) << made.why;
    expected = contentsOf (plain);
    // An empty expectation would let every later comparison pass against an empty or missing file.
    ASSERT_FALSE (expected.empty());
}

// Every writer, each with what it writes: a document, a sound, a table, a
// render of the built headless host.
class EveryWriterList
{
public:
    // audio and midi are built in the initialiser list. document, row and table are ready before
    // the lambdas are made, and the lambdas capture this and read those members when they are
    // called.
    explicit EveryWriterList (const juce::File& folder) : audio (sound()), midi (oneNoteMidi (folder))
    {
        // A single library row whose CSV text is made once, so every CSV write sends the same
        // bytes.
        row.path = "/s/kick.wav";
        row.name = "kick";
        row.cat = "Kick";
        table = bk::resultExport::csvText ({ row });
        // There are seven writers. The headless host entry writes through a separate process; the
        // others call into the program directly.
        writers = {
            { "a document", ".bkidea", true, [this] (const juce::File& f)
              {
                  bk::DocumentWriter out (f);
                  // commit runs only if write succeeded, and whyFailed is taken in either case.
                  const bool ok = out.write (document) && out.commit();
                  return Outcome { ok, out.whyFailed() };
              } },
            { "the writing of a whole document", ".bkpatch", false, [this] (const juce::File& f)
              { return Outcome { bk::writeTextAtomically (document, f), {} }; } },
            { "a WAV export", ".wav", true, [this] (const juce::File& f)
              {
                  Outcome o;
                  o.ok = bk::writeEditWavReplacing (audio, 44100.0, f, &o.why);
                  return o;
              } },
            { "an edit file", ".wav", true, [this] (const juce::File& f)
              {
                  Outcome o;
                  o.ok = bk::writeExactWav (audio, 44100.0, f, &o.why);
                  return o;
              } },
            { "a bounce's WAV", ".wav", false, [this] (const juce::File& f)
              { return Outcome { bk::SoundForge::writeWav (audio, f), {} }; } },
            { "the CSV export", ".csv", true, [this] (const juce::File& f)
              {
                  Outcome o;
                  o.ok = bk::resultExport::writeCsv (f, table, &o.why);
                  return o;
              } },
            { "the headless host", ".wav", true, [this] (const juce::File& f) { return runHeadlessHost (midi, f); } },
        };
    }

    // Copying is deleted because every lambda captures this; a copy's writers would still read the
    // original's members.
    EveryWriterList (const EveryWriterList&) = delete;
    EveryWriterList& operator= (const EveryWriterList&) = delete;

    std::vector<Writer> writers;

private:
    const juce::AudioBuffer<float> audio;
    // The text of a default IdeaState's tree, used by both document writers.
    const juce::String document = bk::documentText (bk::IdeaState().toTree());
    bk::SampleInfo row;
    juce::String table;
    const juce::File midi;
};
} // namespace

TEST (EveryWriter, GoesWhereItsPathLeadsAndNeverReplacesALinkADeviceOrAPipe)
{
    // BK_HEADLESS_HOST is the host's path given by the build; without that file the host writer
    // cannot run, so the test stops here.
    ASSERT_TRUE (juce::File (BK_HEADLESS_HOST).existsAsFile()) << BK_HEADLESS_HOST;
    const bk::test::TempFolder tmp ("bk-every-writer");
    const EveryWriterList list (tmp.dir);
    const auto& writers = list.writers;
    // Every writer meets all six kinds of path.
    const Path paths[] = { Path::linkToAFile,       Path::relativeLinkChain, Path::linkToADeviceNode,
                           Path::deviceNode,        Path::fifoWithAReader,   Path::fifoWithNone };

    // Holds the reason a device node could not be made. Those cases are left out while the rest
    // still run, and the reason is reported once at the end.
    juce::String noDevices;
    int number = 0;
    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.what);
        // Each writer works in its own numbered folder, which holds its plain output and one
        // subfolder for each kind of path.
        const auto base = tmp.dir.getChildFile ("writer " + juce::String (++number));
        std::string expected;
        ASSERT_NO_FATAL_FAILURE (writePlain (w, base, expected));

        for (const auto p : paths)
        {
            SCOPED_TRACE (describe (p));
            const auto folder = base.getChildFile (describe (p));
            ASSERT_TRUE (folder.createDirectory());
            const auto path = folder.getChildFile (juce::String ("named") + w.extension);
            // end is the regular file that the link cases lead to, inside sub next to the link.
            const auto end = folder.getChildFile ("sub").getChildFile (juce::String ("ends here") + w.extension);
            const auto node = folder.getChildFile ("node");

            const bool needsNode = p == Path::linkToADeviceNode || p == Path::deviceNode;
            if (needsNode)
            {
                // makeDeviceNode returns a reason when it cannot make a node; the case is then
                // skipped and not failed.
                if (const auto why = bk::test::makeDeviceNode (node); why.isNotEmpty())
                {
                    noDevices = why;
                    continue;
                }
            }
            switch (p)
            {
                case Path::linkToAFile:
                    ASSERT_TRUE (end.getParentDirectory().createDirectory());
                    ASSERT_TRUE (end.replaceWithText ("what the file held"));
                    // An absolute link to end.
                    bk::test::makeLink (end.getFullPathName(), path);
                    break;
                case Path::relativeLinkChain:
                    ASSERT_TRUE (end.getParentDirectory().createDirectory());
                    ASSERT_TRUE (end.replaceWithText ("what the file held"));
                    // A chain of two relative links, named → hop → sub/ends here, both resolved
                    // from folder, so the writer must follow both hops from the link's own folder.
                    bk::test::makeLink ("hop", path);
                    bk::test::makeLink ("sub/" + end.getFileName(), folder.getChildFile ("hop"));
                    break;
                // A relative link to the node made beside it.
                case Path::linkToADeviceNode: bk::test::makeLink ("node", path); break;
                // The node is renamed to the writer's file name, so the path itself is the device.
                case Path::deviceNode: ASSERT_TRUE (node.moveFileTo (path)); break;
                case Path::fifoWithAReader:
                // Both FIFO cases make the same pipe with mode 0600; they differ only in whether a
                // PipeReader is opened on it below.
                case Path::fifoWithNone: ASSERT_EQ (::mkfifo (path.getFullPathName().toRawUTF8(), 0600), 0); break;
            }
            // The kind and the listing are taken before the write so that both can be compared
            // after it.
            const auto kindBefore = bk::test::kindAt (path);
            const auto namesBefore = namesBelow (folder);

            std::unique_ptr<bk::test::PipeReader> reader;
            // Made before the write, so the FIFO already has a reader when the writer gets to it.
            if (p == Path::fifoWithAReader)
                reader = std::make_unique<bk::test::PipeReader> (path);
            // Goes through writeWithin, so a writer blocked on a pipe is failed and released
            // instead of hanging the suite.
            const auto outcome = writeWithin (w, path);

            // The path is what it was: a link still says what it said, a
            // node and a FIFO are still one.
            EXPECT_EQ (bk::test::kindAt (path), kindBefore);
            switch (p)
            {
                case Path::linkToAFile:
                    EXPECT_TRUE (outcome.ok) << outcome.why;
                    // An unchanged link text shows the writer replaced the file at its end, not
                    // the link itself.
                    EXPECT_EQ (bk::test::linkText (path), end.getFullPathName());
                    EXPECT_TRUE (contentsOf (end) == expected) << "the file at the end holds " << contentsOf (end).size()
                                                               << " bytes, the plain file " << expected.size();
                    break;
                case Path::relativeLinkChain:
                    EXPECT_TRUE (outcome.ok) << outcome.why;
                    // Both links of the chain keep their relative texts, so neither hop was
                    // replaced by a file.
                    EXPECT_EQ (bk::test::linkText (path), "hop");
                    EXPECT_EQ (bk::test::linkText (folder.getChildFile ("hop")), "sub/" + end.getFileName());
                    EXPECT_TRUE (contentsOf (end) == expected) << "the file at the end holds " << contentsOf (end).size()
                                                               << " bytes, the plain file " << expected.size();
                    break;
                case Path::linkToADeviceNode:
                    EXPECT_TRUE (outcome.ok) << outcome.why;
                    EXPECT_EQ (bk::test::linkText (path), "node");
                    // The write succeeds into the device, and the node the link leads to is still
                    // a device node afterwards.
                    EXPECT_TRUE (bk::test::isDeviceNode (node));
                    break;
                case Path::deviceNode:
                    EXPECT_TRUE (outcome.ok) << outcome.why;
                    EXPECT_TRUE (bk::test::isDeviceNode (path));
                    break;
                case Path::fifoWithAReader:
                    EXPECT_TRUE (outcome.ok) << outcome.why;
                    EXPECT_FALSE (reader->timedOut());
                    // The whole file, its header written last.
                    EXPECT_TRUE (reader->bytes() == expected) << "the reader got " << reader->bytes().size()
                                                              << " bytes, the plain file holds " << expected.size();
                    break;
                case Path::fifoWithNone:
                    // With no reader the write must fail and not block; for writers that have
                    // words, the message must name the pipe by its file name.
                    EXPECT_FALSE (outcome.ok);
                    if (w.tellsWhy)
                    {
                        EXPECT_TRUE (outcome.why.contains ("nothing reads from the pipe " + path.getFileName()))
                            << outcome.why;
                    }
                    break;
            }
            // Nothing new beside it, hidden or not.
            EXPECT_TRUE (bk::test::hiddenFilesIn (folder).isEmpty()) << bk::test::hiddenFilesIn (folder).joinIntoString (", ");
            // The same sorted names as before the write, so no temporary or leftover file remains
            // in the folder or in sub.
            EXPECT_EQ (namesBelow (folder), namesBefore);
        }
    }
    // Reported only after every other case has run, with the reason the device cases were left
    // out.
    if (noDevices.isNotEmpty())
        GTEST_SKIP() << "the device nodes were left out: " << noDevices;
}

// A file a writer replaces keeps the permissions its user set (a private
// render stays private), and a file with a second name (a hard link) shows
// the new content under both.
TEST (EveryWriter, AFileItReplacesKeepsItsModeAndASecondNameShowsTheNewContent)
{
    ASSERT_TRUE (juce::File (BK_HEADLESS_HOST).existsAsFile()) << BK_HEADLESS_HOST;
    const bk::test::TempFolder tmp ("bk-every-writer-mode");
    const EveryWriterList list (tmp.dir);
    // The permission bits, including setuid, setgid and sticky; 0 when stat fails, which matches
    // neither of the modes tried.
    const auto modeOf = [] (const juce::File& f)
    {
        struct stat info {};
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0u;
    };
    int number = 0;
    for (const auto& w : list.writers)
    {
        SCOPED_TRACE (w.what);
        const auto folder = tmp.dir.getChildFile ("writer " + juce::String (++number));
        std::string expected;
        ASSERT_NO_FATAL_FAILURE (writePlain (w, folder, expected));

        // Two different modes, so a writer that always set one fixed mode could match at most one
        // of them.
        for (const auto mode : { (mode_t) 0600, (mode_t) 0640 })
        {
            SCOPED_TRACE (juce::String::formatted ("mode 0%o", (unsigned) mode));
            const auto kept = folder.getChildFile (juce::String ("kept") + w.extension);
            // The old content is plain text and not the writer's output, so the comparison after
            // the write shows the file was replaced.
            ASSERT_TRUE (kept.replaceWithText ("what the file held"));
            ASSERT_EQ (::chmod (kept.getFullPathName().toRawUTF8(), mode), 0);
            const auto outcome = w.write (kept);
            EXPECT_TRUE (outcome.ok) << outcome.why;
            EXPECT_TRUE (contentsOf (kept) == expected);
            EXPECT_EQ (modeOf (kept), mode);
            // Deleted so that the next mode starts from a new file made with that mode.
            ASSERT_TRUE (kept.deleteFile());
        }

        const auto shared = folder.getChildFile (juce::String ("shared") + w.extension);
        const auto other = folder.getChildFile ("other name");
        // Longer than some writers' output, so any old bytes left past the new end would show in
        // the content comparison.
        ASSERT_TRUE (shared.replaceWithText ("what the file held, longer than some of what replaces it"));
        // A hard link to the same file. A writer that put a new file in place of shared would
        // leave other holding the old text, and the second check would fail.
        ASSERT_EQ (::link (shared.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
        const auto outcome = w.write (shared);
        EXPECT_TRUE (outcome.ok) << outcome.why;
        EXPECT_TRUE (contentsOf (shared) == expected);
        EXPECT_TRUE (contentsOf (other) == expected) << "the second name holds " << contentsOf (other).size() << " bytes";
        EXPECT_TRUE (bk::test::hiddenFilesIn (folder).isEmpty()) << bk::test::hiddenFilesIn (folder).joinIntoString (", ");
    }
}

// A document linked to a null device on purpose is one its user wants
// forgotten: it reads as not there (never as damaged, never moved aside),
// every save goes into the device, and the link and the device stay.
TEST (EveryWriter, ADocumentLinkedToANullDeviceIsForgottenNotDamaged)
{
    const bk::test::TempFolder tmp ("bk-forgotten");
    const auto node = tmp.file ("node");
    if (const auto why = bk::test::makeDeviceNode (node); why.isNotEmpty())
        GTEST_SKIP() << why;

    // The count of documents moved aside as damaged; it must not change across the whole loop.
    const auto movedBefore = bk::damagedDocumentsMovedCount();
    // Three kinds of document, each linked to the same device node.
    for (const auto* name : { "idea.bkidea", "config.json", "index.xml" })
    {
        SCOPED_TRACE (name);
        const auto document = tmp.file (name);
        // A relative link, resolved from tmp.dir, to the node beside it.
        bk::test::makeLink ("node", document);

        juce::ValueTree tree ("BANK");
        tree.setProperty ("name", "kept nowhere", nullptr);
        EXPECT_TRUE (bk::writeDocument (tree, document));

        auto problem = bk::ReadProblem::none;
        // Reading back through the link gives nothing and reports missing, for the document
        // reader, the text reader and the library index reader alike.
        EXPECT_FALSE (bk::readDocument (document, bk::documentLimits::record, &problem).isValid());
        EXPECT_EQ (problem, bk::ReadProblem::missing);
        EXPECT_TRUE (bk::loadTextFile (document, 1 << 20, &problem).isEmpty());
        EXPECT_EQ (problem, bk::ReadProblem::missing);
        EXPECT_EQ (bk::readLibraryIndex (document).status, bk::LibraryIndexRead::Status::missing);

        EXPECT_EQ (bk::test::linkText (document), "node");
    }
    // After three writes and three reads through links, the node is still a device.
    EXPECT_TRUE (bk::test::isDeviceNode (node));
    EXPECT_EQ (bk::damagedDocumentsMovedCount(), movedBefore);
    EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty());
}

namespace
{
// The host run by bash within the time limit, `prelude` first (a redirection,
// a variable); with `asAnyUser`, without the superuser's powers over files
// (setpriv drops them for the host, as for an ordinary user). Its exit code
// and what it said.
Outcome runHostLine (const juce::StringArray& args, const juce::String& prelude, bool asAnyUser)
{
    // The prelude runs in the same shell before exec puts the host in bash's place, so a
    // redirection or an export in it applies to the host.
    juce::String line = prelude + " exec ";
    // Only when running as root does this drop, from both the inheritable and the bounding sets,
    // the capabilities that let root bypass file permissions; other users run the host as they
    // are.
    if (asAnyUser && ::geteuid() == 0)
        line << "setpriv --inh-caps=-dac_override,-dac_read_search,-fowner "
                "--bounding-set=-dac_override,-dac_read_search,-fowner -- ";
    line << juce::String (BK_HEADLESS_HOST).quoted ('\'');
    for (const auto& a : args)
        line << " " << a.quoted ('\'');
    juce::ChildProcess process;
    // The line goes to bash so that the prelude's shell syntax takes effect.
    if (! process.start (juce::StringArray { "/bin/bash", "-c", line },
                         juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { false, "bash did not start" };
    // The output is read to its end before waiting for exit, and a hang's message includes
    // whatever was read.
    const auto said = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish ((int) std::chrono::milliseconds (bk::test::pipeTimeLimit).count()))
    {
        process.kill();
        return { false, "the host hung: " + said };
    }
    return { process.getExitCode() == 0, said };
}

// A socket bound at `f`, listened on by no one; closed with the fixture.
struct BoundSocket
{
    // SOCK_CLOEXEC keeps the descriptor from passing into the host processes started later.
    explicit BoundSocket (const juce::File& f) : fd (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copying one byte less than sun_path into the zeroed address keeps the path terminated; a
        // longer path is cut short.
        std::strncpy (address.sun_path, f.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        // bound is false when either socket or bind failed, and the test asserts it before using
        // the path.
        bound = fd >= 0 && ::bind (fd, (sockaddr*) &address, sizeof (address)) == 0;
    }
    ~BoundSocket()
    {
        if (fd >= 0)
            ::close (fd);
    }
    int fd;
    bool bound = false;
};
} // namespace

// Every refusal names what it met, the file the user named and what is
// there: a file this user may not write or replace, a socket, a disk, a
// folder, a closed standard output, a FIFO nothing reads from, a temporary
// folder that is a file; and a document that is a FIFO is read as one,
// never as damaged. Nothing is written, and what is there stays.
TEST (EveryWriter, EveryRefusalNamesWhatItMet)
{
    ASSERT_TRUE (juce::File (BK_HEADLESS_HOST).existsAsFile()) << BK_HEADLESS_HOST;
    const bk::test::TempFolder tmp ("bk-refusals");
    const auto midi = oneNoteMidi (tmp.dir);
    // Root alone can make the disk node and other users' files, and the asAnyUser rows drop its
    // powers.
    const bool superuser = ::geteuid() == 0;

    const auto readOnly = tmp.file ("read-only.wav");
    ASSERT_TRUE (readOnly.replaceWithText ("what the file held"));
    // Mode 0444 makes the file unwritable even to its owner; the asAnyUser rows drop root's
    // override, so root is refused as well.
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0444), 0);
    const auto twoNames = tmp.file ("two names.wav");
    ASSERT_TRUE (twoNames.replaceWithText ("what the file held"));
    ASSERT_EQ (::chmod (twoNames.getFullPathName().toRawUTF8(), 0444), 0);
    // A second name for the same file, so the refusal must hold even when the file has two links.
    ASSERT_EQ (::link (twoNames.getFullPathName().toRawUTF8(), tmp.file ("its other name").getFullPathName().toRawUTF8()), 0);
    const auto folder = tmp.file ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto stateFolder = tmp.file ("state folder");
    ASSERT_TRUE (stateFolder.createDirectory());
    // Sockets at a .wav output path and a .bkidea state path; bind creates each socket file, and
    // nothing listens on either.
    const BoundSocket socketOut (tmp.file ("listening.wav")), socketState (tmp.file ("listening.bkidea"));
    ASSERT_TRUE (socketOut.bound && socketState.bound);
    const auto fifo = tmp.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto stateFifo = tmp.file ("pipe.bkidea");
    ASSERT_EQ (::mkfifo (stateFifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto notAFolder = tmp.file ("tmp as a file");
    // A regular file, which the TMPDIR row gives as the temporary folder.
    ASSERT_TRUE (notAFolder.replaceWithText ("a file"));
    // Made by the superuser only: a disk's node (never opened: its numbers
    // need no disk behind them), files of other users.
    const auto disk = tmp.file ("disk.wav");
    const auto others = tmp.file ("others.wav");
    const auto sticky = tmp.file ("sticky");
    const auto theirs = sticky.getChildFile ("theirs.wav");
    if (superuser)
    {
        ASSERT_EQ (::mknod (disk.getFullPathName().toRawUTF8(), S_IFBLK | 0600, makedev (7, 250)), 0);
        ASSERT_TRUE (others.replaceWithText ("what the file held"));
        ASSERT_EQ (::chmod (others.getFullPathName().toRawUTF8(), 0644), 0);
        // Owned by another user with mode 0644, so even root, with its overrides dropped, may not
        // write it.
        ASSERT_EQ (::chown (others.getFullPathName().toRawUTF8(), 12345, 12345), 0);
        ASSERT_TRUE (sticky.createDirectory());
        // Sticky and open to everyone: anyone may create files here, but only a file's owner or
        // the folder's owner may rename or remove one. theirs, at 0666, can be written in place
        // but not replaced.
        ASSERT_EQ (::chmod (sticky.getFullPathName().toRawUTF8(), 01777), 0);
        ASSERT_EQ (::chown (sticky.getFullPathName().toRawUTF8(), 12345, 12345), 0); // another's, as /tmp is
        ASSERT_TRUE (theirs.replaceWithText ("what the file held"));
        ASSERT_EQ (::chmod (theirs.getFullPathName().toRawUTF8(), 0666), 0);
        ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), 23456, 23456), 0);
    }
    // Declared outside the loop and reset after each row, so a reader lives only through the row
    // that makes it.
    std::unique_ptr<bk::test::PipeReader> reader;

    struct Row
    {
        const char* what;
        juce::StringArray args;
        juce::String prelude;
        bool asAnyUser, superuserOnly;
        juce::String line;
    };
    const auto m = midi.getFullPathName();
    // Runs the host with a state file, the MIDI file and /dev/null as output, so the refusal
    // expected comes from reading the state.
    const auto state = [&m] (const juce::File& f) { return juce::StringArray { "--state", f.getFullPathName(), m, "/dev/null" }; };
    // The prefix a write refusal starts with: the full path the user gave, then the reason.
    const auto cannotWrite = [] (const juce::File& f) { return "cannot write " + f.getFullPathName() + ": "; };
    // The prefix a read refusal starts with: the full path, then the quoted file name that the
    // reason follows.
    const auto cannotRead = [] (const juce::File& f) { return "cannot read " + f.getFullPathName() + ": \"" + f.getFileName() + "\" "; };
    // Each row's line must appear in what the host printed; rows marked superuserOnly need files
    // only root could make and are skipped otherwise.
    const Row rows[] = {
        { "a file of mode 0444", { m, readOnly.getFullPathName() }, {}, true, false, cannotWrite (readOnly) + "read-only.wav is read-only" },
        { "a file of mode 0444 with two names", { m, twoNames.getFullPathName() }, {}, true, false,
          cannotWrite (twoNames) + "two names.wav is read-only" },
        { "another user's file of mode 0644", { m, others.getFullPathName() }, {}, true, true, cannotWrite (others) + "others.wav is read-only" },
        { "another user's file in a sticky folder", { m, theirs.getFullPathName() }, {}, true, true,
          cannotWrite (theirs) + "theirs.wav is another user's file in the shared folder sticky, where only its owner may replace it" },
        { "a socket", { m, tmp.file ("listening.wav").getFullPathName() }, {}, false, false,
          cannotWrite (tmp.file ("listening.wav")) + "listening.wav is a socket" },
        { "a block device", { m, disk.getFullPathName() }, {}, false, true, cannotWrite (disk) + "disk.wav is a block device (a disk)" },
        { "a folder", { m, folder.getFullPathName() }, {}, false, false, cannotWrite (folder) + "folder.wav is a folder" },
        { "a closed standard output", { m, "/dev/stdout" }, "exec >&-;", false, false, "cannot write /dev/stdout: standard output is closed" },
        { "a FIFO nothing reads from", { m, fifo.getFullPathName() }, {}, false, false, cannotWrite (fifo) + "nothing reads from the pipe pipe.wav" },
        { "a temporary folder that is a file", { m, fifo.getFullPathName() }, "export TMPDIR=" + notAFolder.getFullPathName().quoted ('\'') + ";",
          false, false, cannotWrite (fifo) + "the temporary folder " + notAFolder.getFullPathName() + " is not a folder (it is a regular file)" },
        { "a state that is a socket", state (tmp.file ("listening.bkidea")), {}, false, false,
          cannotRead (tmp.file ("listening.bkidea")) + "is a socket and was not read" },
        { "a state that is a block device", state (disk), {}, false, true, cannotRead (disk) + "is a block device (a disk) and was not read" },
        { "a state that is a folder", state (stateFolder), {}, false, false, cannotRead (stateFolder) + "is a folder and was not read" },
        { "a state that is a FIFO", state (stateFifo), {}, false, false, cannotRead (stateFifo) + "is a FIFO (a named pipe) and was not read" },
    };
    for (const auto& row : rows)
    {
        if (row.superuserOnly && ! superuser)
            continue;
        SCOPED_TRACE (row.what);
        // The FIFO of the temporary folder's row has a reader: the write
        // gets as far as gathering what it sends.
        if (juce::String (row.what) == "a temporary folder that is a file")
            reader = std::make_unique<bk::test::PipeReader> (fifo);
        const auto ran = runHostLine (row.args, row.prelude, row.asAnyUser);
        EXPECT_FALSE (ran.ok);
        EXPECT_TRUE (ran.why.contains (row.line)) << ran.why;
        reader.reset();
    }

    // What was there stays as it was, and nothing is beside it.
    for (const auto& f : { readOnly, twoNames, others, theirs })
        if (f.existsAsFile())
        {
            EXPECT_EQ (f.loadFileAsString(), "what the file held") << f.getFullPathName();
        }
    EXPECT_EQ (bk::test::kindAt (tmp.file ("listening.wav")), (mode_t) S_IFSOCK);
    EXPECT_EQ (bk::test::kindAt (fifo), (mode_t) S_IFIFO);
    EXPECT_TRUE (bk::test::hiddenFilesIn (tmp.dir).isEmpty()) << bk::test::hiddenFilesIn (tmp.dir).joinIntoString (", ");

    // A document is refused in the same words, and a document that is a
    // FIFO is read as one, never as damaged.
    bool refused = false;
    juce::String why;
    // The in-process writer is run with the same dropped powers, so root is refused like an
    // ordinary user; runAsAnyUser must succeed for the check to mean anything.
    ASSERT_TRUE (bk::test::runAsAnyUser ([&] { refused = ! bk::writeTextAtomically ("<x/>", readOnly, &why); }));
    EXPECT_TRUE (refused);
    // The bare reason, without the "cannot write" prefix the host adds to it.
    EXPECT_EQ (why, "read-only.wav is read-only");
    for (const auto* name : { "config.json", "index.xml" })
    {
        SCOPED_TRACE (name);
        const auto document = tmp.file (name);
        // A new FIFO with no reader under each document's name.
        ASSERT_EQ (::mkfifo (document.getFullPathName().toRawUTF8(), 0600), 0);
        auto problem = bk::ReadProblem::none;
        // Reading returns nothing for the FIFO; a read that blocked on it would hang here.
        EXPECT_TRUE (bk::loadTextFile (document, 1 << 20, &problem).isEmpty());
        EXPECT_EQ (bk::describeReadProblem (problem, document), "\"" + juce::String (name) + "\" is a FIFO (a named pipe) and was not read");
        // The index reader reports notAFile here, where for the null device it reported missing.
        EXPECT_EQ (bk::readLibraryIndex (document).status, bk::LibraryIndexRead::Status::notAFile);
        EXPECT_FALSE (bk::writeTextAtomically ("{}", document, &why));
        // Writing is refused in the same words the host uses for a pipe with no reader.
        EXPECT_EQ (why, "nothing reads from the pipe " + juce::String (name));
        // The FIFO is still a FIFO after the refused write.
        EXPECT_EQ (bk::test::kindAt (document), (mode_t) S_IFIFO);
    }
}
