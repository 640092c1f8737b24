#pragma once

#include "library/SampleInfo.h"
#include "base/BoundedParse.h"

#include <atomic>
#include <functional>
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
        damaged, // there but unreadable: permissions, not a regular file, too large, not the document
        stopped  // the caller asked to stop
    };

    Status status = Status::missing;
    std::vector<SampleInfo> records;
    int refused = 0; // records over the caps below, left out
    // What was read before the reading stopped or the document turned out
    // damaged: left to the caller to free where freeing takes no one's time.
    std::vector<SampleInfo> discarded;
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

// Records handed over while the document is read, so its reader's caller can
// use them before the end. The document is measured beside the reading
// rather than before it, so the first batch comes at once. `onCount` learns
// a reckoning of the records of the whole document (from the bytes of the
// first batch) before the first batch, `onBatch` takes every `size` records
// in document order (moving them out of the vector it is given) and the
// last few when the document has been read whole. The records handed over
// are not in `LibraryIndexRead::records`; a document that turns out damaged
// or a stop request after some were handed over leaves it to the caller to
// drop them.
struct LibraryIndexBatches
{
    size_t size = 2048;
    std::function<void (std::int64_t elements)> onCount;
    std::function<void (std::vector<SampleInfo>& records)> onBatch;
};

// `stop` is checked every few megabytes while the file is read and measured
// and every thousand elements while it is parsed.
LibraryIndexRead readLibraryIndex (const juce::File& file, const std::atomic<bool>* stop = nullptr,
                                   const LibraryIndexBatches* batches = nullptr);

// The same on the document's bytes.
LibraryIndexRead parseLibraryIndex (const char* bytes, size_t size, const std::atomic<bool>* stop = nullptr,
                                    const LibraryIndexBatches* batches = nullptr);
} // namespace bk
