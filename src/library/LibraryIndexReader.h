#pragma once

#include "library/SampleInfo.h"
#include "base/BoundedParse.h"

#include <atomic>
#include <vector>

namespace bk
{
// Reads the library's index document record by record in one pass over its
// bytes, without building a tree of the whole document: the file's bytes and
// the records are all it holds, so memory stays within a small multiple of
// the file. What it accepts and how it reads each attribute is what the
// bounded document reader and the value-tree conversions would give; a
// document it cannot vouch for (cut off, not UTF-8, an unknown entity,
// nested past the readers' limit, a document type declaration, anything
// after the root element) counts as damaged.
struct LibraryIndexRead
{
    enum class Status
    {
        missing, // no file (nothing to read, nothing to keep)
        read,
        damaged, // there but unreadable: permissions, a folder, too large, not the document
        notAFile, // a FIFO, a device or a socket: never read, and nothing to keep aside (saves go into it or are refused)
        linkLoop, // a symbolic link whose links lead in a circle: nothing there to read or keep
        stopped  // the caller asked to stop
    };

    Status status = Status::missing;
    SampleList records;
    int refused = 0; // records over the caps below, left out
    // What was read before the reading stopped or the document turned out
    // damaged: left to the caller to free where freeing takes no one's time.
    SampleList discarded;
    // The document was read in pieces side by side (see parseLibraryIndex).
    bool inPieces = false;
};

namespace indexcaps
{
// The documents' own limit for the index: far above any real library (a
// million sounds take a few hundred megabytes), far below what would
// exhaust memory.
constexpr std::int64_t maxFileBytes = documentLimits::index.maxBytes;
constexpr size_t maxRecords = 20'000'000;
// No file system gives a longer path.
constexpr size_t maxPathBytes = 4096;
// Names, categories and tags: far above what the analysis writes.
constexpr size_t maxTextBytes = 4096;
// What made a sound: a user's request.
constexpr size_t maxRequestBytes = 65536;
} // namespace indexcaps

// `stop` is checked every few megabytes while the file is read and measured
// and every thousand elements while it is parsed.
LibraryIndexRead readLibraryIndex (const juce::File& file, const std::atomic<bool>* stop = nullptr);

// The same on the document's bytes. A large document whose records are all
// plain elements under the root, as the library writes them, is read in
// `pieces` pieces side by side on the background pool (0: as many as suit
// its size and the machine; 1: whole, on the calling thread); a piece that
// meets anything else (comments, CDATA, instructions, a document type, text,
// nested or damaged elements) has the whole document read on the calling
// thread instead, so what is read, refused or taken as damaged never
// depends on the way.
LibraryIndexRead parseLibraryIndex (const char* bytes, size_t size, const std::atomic<bool>* stop = nullptr, int pieces = 0);
} // namespace bk
