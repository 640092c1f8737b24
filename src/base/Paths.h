#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// The per-user data folder that holds every file the instrument keeps for the
// user (ideas, crates, banks, patches, the library index, renders...).
// Built anew on every call; the folder and its parents are created when
// missing. The path is returned even when the creation fails: the caller that
// then reads or writes there reports the failure.
juce::File appDataDir();

// A named child of the data folder ("Ideas", "Crates", "Banks", ...), created
// the same way as the data folder itself.
juce::File presetDir (const juce::String& childName);

// A sample path as a record keeps it, read from a document or a host's
// state: runs of separators become one (JUCE's own clean-up takes them away
// one at a time, which a path of a million "/" makes take minutes), and a
// path longer than any file system accepts (4096 bytes) is no path at all.
juce::String storedPath (const juce::String& path);

// Where a file chooser starts: the user's folder of the given kind (desktop,
// music...) when it exists, else the home folder. A fresh home often lacks
// the desktop and music folders, and a chooser started in a missing folder
// offers a place nothing can be saved in.
juce::File existingUserFolder (juce::File::SpecialLocationType kind);

// A target that is there but is neither a file nor a folder (a device, a
// pipe): no write goes to it. Passed to whyWriteFailed like an error number.
inline constexpr int notARegularFile = -1;
// Why a write into a device or a pipe was refused, passed the same way: a
// pipe (a FIFO) that no process reads from, which a write would wait on for
// ever; a disk (a block device), which a file would overwrite; a socket,
// which takes no file.
inline constexpr int pipeWithoutReader = -2;
inline constexpr int diskDevice = -3;
inline constexpr int socketFile = -4;
// A file this process may not write by its own permissions (its mode or its
// ACL), whatever its folder allows: refused before a byte is written, as
// cp refuses it.
inline constexpr int readOnlyFile = -5;
// Another user's file in a folder with the sticky bit (/tmp): only its
// owner, or the folder's, may replace it there.
inline constexpr int othersFileInSharedFolder = -6;
// A descriptor of the process's own (standard output, /dev/fd/N) that is
// closed: nothing is there to write into.
inline constexpr int closedDescriptor = -7;

// What is at `file`, at the end of its links, in a few words: "a folder",
// "a FIFO (a named pipe)", "a socket", "a block device (a disk)", "a
// character device", "a regular file"; empty when nothing is there.
juce::String whatIsThere (const juce::File& file);

// Whether a folder is at `file`, at the end of its links. juce::File's
// isDirectory() says so of a socket and of a block device too (it tests a
// single bit of the file's type).
bool isFolder (const juce::File& file);

// True for a path that is there (at the end of its links) and is neither a
// regular file nor a folder: a device, a pipe, a socket.
bool isNeitherFileNorFolder (const juce::File& file);

// True for a null device (the kind /dev/null is), told by what stat gave:
// it takes every write and keeps nothing, and reads as empty. A document
// linked to one on purpose is one its user wants forgotten.
bool isNullDevice (unsigned mode, unsigned long long device) noexcept;

// Why a write of `target` failed, in a few words for the status line, from
// the error number the failing call gave (errno): "the disk is full",
// "the disk is read-only", "no permission to write in Desktop", "the folder
// Desktop doesn't exist", "notes is not a folder", "kept.wav is a folder",
// "x.wav is not a regular file", "nothing reads from the pipe x.wav"... The
// process's own output, reached through the system's link to it, is
// "standard output" ("nothing reads from standard output"), and a failure
// in the temporary folder itself (where a write into a pipe or a device
// gathers what it sends) names that folder: "the disk of the temporary
// folder /tmp is full", "the temporary folder /tmp is not a folder". A file
// the process may not write is "x.wav is read-only". The file system is
// looked at only to name the right file or folder.
juce::String whyWriteFailed (int error, const juce::File& target);

// Why nothing can be written into `folder`, the same way.
juce::String whyNotWritableFolder (const juce::File& folder);
} // namespace bk
