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
    file,    // a regular file or a name not taken yet: written under a hidden name beside it, then renamed into place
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
// regular file, or a name not taken yet, is written into a hidden file
// beside it, checked to have reached the disk whole, and renamed into place
// by commit(); the file before it stays as it was until then. A file it
// replaces passes on what its user set on it, as editors do: its permission
// bits, and its owner and group where the process may give them (a group it
// may not give takes the group's bits with it, and an owner the setuid bit).
// A file with more than one name (hard links) is not replaced but written
// in place, once the whole content is ready and room for it is taken on its
// disk, so every name keeps showing it; a failure in the middle of that
// last step (an error of the disk itself) can leave it part old, part new.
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
    // The hidden file a file write goes through until commit(); a null file
    // for every other kind, and once committed or given up.
    juce::File temporaryFile() const;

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

// Writes `size` bytes at `path` through a PathOutput; the error number of
// what failed (0 when it went through), with the output's words in `why`
// when given.
int writeBytesAt (const juce::File& path, const void* data, size_t size, juce::String* why = nullptr,
                  PathOutput::Options options = {});
} // namespace bk
