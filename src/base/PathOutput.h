#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace bk
{
// Why a chain of links leads nowhere a file can be written.
struct LinkProblem
{
    int error = 0;      // ELOOP: the links lead in a circle (or more than the system follows); ENOENT: into a missing folder
    juce::File folder;  // with ENOENT: the folder that is not there
};

// The file a write of `file` goes to: `file` itself, or, when it is a
// symbolic link, the file at the end of its chain of links, followed as the
// system follows them (a relative link is read from the folder the link is
// in; the end need not exist yet, its folder must). A link the system
// itself keeps for an open file (/proc/self/fd/1, where /dev/stdout leads)
// names no file: the chain ends at it, and the system opens it. A null file
// when the chain loops, is too long or leads into a folder that is not
// there; `problem`, when given, says which.
juce::File writeTarget (const juce::File& file, LinkProblem* problem = nullptr);

// What a write of a named path goes to, by what is at the end of its links.
enum class WriteKind
{
    file,    // a regular file or a name not taken yet: gathered in a file without a name in its folder, which takes
             // its name once whole
    sharedFile, // a regular file with more than one name (hard links): written in place once whole, so every name
                // keeps showing it
    stream,  // a pipe or a FIFO with a reader, a character device, a file the system opens (/proc/self/fd/N): written
             // in place, in one go once whole; nothing is renamed over it or removed
    discard, // a null device: what is written goes nowhere, and nothing is sent to it
    refused  // nothing can be written there (see error())
};

// The one way the instrument and its tools write a file at a path someone
// named: documents, sounds, exports, renders, reports.
//
// Links stay links: the end of their chain is written (see writeTarget). A
// regular file, or a name not taken yet, is gathered in a file without a
// name in the target's folder (O_TMPFILE), which goes with the process
// whatever stops it; commit() checks that it reached the disk whole and
// gives it the target's name: a name not taken in one step, and over a file
// there by a hidden name beside it renamed over the target, which stands
// only between those two calls (a kill in that instant leaves it, and the
// next write of the same target removes it). Where the file system has no
// unnamed files, the hidden name stands from the start. Either way the file
// before stays as it was until the rename, and a write holds its hidden
// file (flock) while it is open, so that a clean-up of what stopped writes
// left, run by the next write of the target, passes by the writes under
// way. A file it replaces passes on what its user set on it, as cp -a does:
// its permission bits, its owner and group where the process may give them
// (a group it may not give takes the group's bits with it, and an owner the
// setuid bit), and its extended attributes, its ACL among them; where its
// ACL cannot be carried the new file is its owner's alone. A file this
// process may not write by its own permissions (faccessat with AT_EACCESS:
// the superuser's powers hold), and another user's file in a folder with
// the sticky bit, are refused before a byte is written.
// A file with more than one name (hard links) is not replaced but written
// in place, once the whole content is ready and room for it is taken on its
// disk, so every name keeps showing it: a kill or a power cut in the middle
// of that last step, or an error of the disk itself, can leave it part old,
// part new (a program that takes the stop signals through
// ProgramGuards waits for that step to end before it ends).
// A device or a
// FIFO is never renamed over or removed: a null device takes the write as
// gone, a character device or a pipe that a process reads from is written
// in place, and a FIFO without a reader (which would wait for ever), a disk
// device or a socket is refused, before a byte is written. What goes in
// place is gathered first in an unnamed file of the temporary folder (of the
// file's own folder for a file with several names), so the writer may seek
// (a WAV header states the length only at the end) and the reader gets the
// file in one go once it is complete; a failure there names that folder.
//
// Nothing is left behind: a write destroyed before commit(), or one that
// failed, removes its hidden file and sends nothing in place. Every call may
// wait for the disk: never on the audio thread.
class PathOutput : public juce::OutputStream
{
public:
    struct Options
    {
        // The file is created readable and writable by its owner only,
        // before a byte is written; a file it replaces keeps its owner's
        // bits, and gives none to its group or others.
        bool ownerOnly = false;
        // The folders of a path that is no link are made when missing.
        bool makeFolders = false;
        // The path must be a name not taken yet, by anything (a link that
        // leads nowhere included), and stay so until commit(), which never
        // replaces what took it meanwhile (EEXIST): a file of a name the
        // writer chose, never one a user named.
        bool newNameOnly = false;
        // A file is gathered under its hidden name from the start, as on a
        // file system without unnamed files (for the tests of that way).
        bool namedTemporary = false;
    };

    explicit PathOutput (const juce::File& path);
    PathOutput (const juce::File& path, Options options);
    ~PathOutput() override;

    WriteKind kind() const noexcept { return what; }

    // The path as it was named.
    const juce::File& path() const noexcept { return named; }
    // What the write goes to: the end of the links (a null file while
    // nothing could be resolved).
    const juce::File& target() const noexcept { return end; }
    // The hidden file a file write goes through until commit() (where the
    // file system has no unnamed files); a null file while the content has
    // no name, for every other kind, and once committed or given up.
    juce::File temporaryFile() const;
    // Whether a file write gathers its content in a file without a name.
    bool gathersUnnamed() const noexcept { return unnamed; }
    // The file the content is gathered in, by the system's link to it
    // (/proc/self/fd/N), while the write is open; a null file otherwise.
    juce::File gatheredIn() const;

    // The system's error number of the first failure, or one of the reasons
    // of Paths.h (pipeWithoutReader...); 0 while everything went through.
    int error() const noexcept { return failure; }
    bool ok() const noexcept { return failure == 0; }
    // The file or folder the failure concerns, for whyWriteFailed.
    const juce::File& failedAt() const noexcept { return failedFile; }
    // The folder that is not there, when that is why (ENOENT, ENOTDIR).
    const juce::File& missingFolder() const noexcept { return missing; }
    // Why the write failed in words for the status line (whyWriteFailed of
    // error() and failedAt()); empty while nothing failed.
    juce::String whyFailed() const;

    bool write (const void* data, size_t numBytes) override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    void flush() override {}
    // The bytes written, up to the furthest position.
    std::uint64_t size() const noexcept { return (std::uint64_t) furthest; }

    // Puts what was written in place: a file is checked to hold every byte,
    // sent to the disk and renamed over the target (then its folder is
    // synced); a stream gets the bytes in one go and is closed. Returns
    // error().
    int commit();
    bool committed() const noexcept { return done; }

    // Gives up: the target stays as it was, and nothing is left behind.
    void abandon (int why = 0);

private:
    void fail (int error, const juce::File& at) noexcept;
    void resolve (Options options);
    void openTemporary();
    void openInPlace (int type, bool sharedFile);
    void keepWhatWasSet();
    const juce::File& spoolPlace() const noexcept;
    int commitFile();
    int commitStream();

    juce::File named, end, temp, missing, failedFile;
    juce::File spoolFolder; // where the spool of a write in place is
    WriteKind what = WriteKind::refused;
    int fd = -1;     // the hidden file, or the spool of a stream
    int place = -1;  // the device or pipe, open from the start
    bool truncatePlace = false;
    bool newNameOnly = false;
    bool ownerOnly = false;
    bool replacing = false; // the hidden file takes the place of a file there now
    bool systemOpened = false; // the target is a link only the system follows
    bool tempMade = false;
    bool unnamed = false; // the content is in a file without a name until commit()
    bool namedTemporary = false;
    bool done = false;
    int failure = 0;
    juce::int64 position = 0;
    juce::int64 furthest = 0;

    JUCE_DECLARE_NON_COPYABLE (PathOutput)
};

// Hands a writer that takes its stream for its own (a juce::AudioFormatWriter)
// a stream it must not end: the caller still checks and commits (or gives
// up) the stream once the writer has finished with it.
class BorrowedStream : public juce::OutputStream
{
public:
    explicit BorrowedStream (juce::OutputStream& s) : to (s) {}
    void flush() override { to.flush(); }
    bool setPosition (juce::int64 p) override { return to.setPosition (p); }
    juce::int64 getPosition() override { return to.getPosition(); }
    bool write (const void* data, size_t n) override { return to.write (data, n); }

private:
    juce::OutputStream& to;
};

// Whether `file` leads to this process's own standard output through the
// system's link to it (/dev/stdout, /dev/fd/1, /proc/self/fd/1, or a link
// to one of them).
bool isStandardOutput (const juce::File& file);

// Whether `file` is the hidden file a PathOutput of this process is writing
// now (so that a clean-up of what interrupted writes left passes it by).
bool isBeingWritten (const juce::File& file);

// Whether a write of this process or another holds `file` (see PathOutput):
// a hidden file that is no leftover of a stopped write.
bool isHeldByAWrite (const juce::File& file);

// The moments of a write a program's own stop handling and its tests watch
// for: the first bytes written, the content whole and about to be put in
// place, half way there (a file given its hidden name and not yet renamed,
// or a file of several names with its first block copied over), in place.
enum class WriteStep
{
    writing,
    placing,
    halfPlaced,
    placed
};
using WriteStepWatcher = void (*) (WriteStep, const juce::File& target);

// Calls `watcher` at each step of every write of the process (null: none).
// For a program's own main only, never for code a host loads.
void watchWriteSteps (WriteStepWatcher watcher) noexcept;

// Has writes aimed at standard output refused as closed (see
// ProgramGuards: the program was started with it closed).
void treatStandardOutputAsClosed() noexcept;

// For a stop of the process (see ProgramGuards): lets no final step of a
// write begin (a file given its name, a file of several names copied over),
// calls `onceNoneBegins` when given, waits for those under way, and removes
// the hidden files of the writes that will not be put in place. The writes
// never finish after it: the caller ends the process.
void settleWritesForStop (void (*onceNoneBegins)() = nullptr);

// Writes `size` bytes at `path` through a PathOutput; the error number of
// what failed (0 when it went through), with the output's words in `why`
// when given.
int writeBytesAt (const juce::File& path, const void* data, size_t size, juce::String* why = nullptr,
                  PathOutput::Options options = {});
} // namespace bk
