#pragma once

#include "base/WorkerPool.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace bk
{
// The operating system's advisory lock on the folder of a document that
// several processes share (the library's index and settings), held while
// the document is read again and written, so two writers never interleave.
// The folder itself is locked, so no lock file is left in it. It is a lock
// of the open folder (flock), not of the process: two holders in one
// process exclude each other as two processes do, and a holder that dies
// lets go with its open files.
class DocumentLock
{
public:
    // Waits for the lock up to `timeoutMs` (0: only when it is free now), or
    // until `stop` is raised.
    DocumentLock (const juce::File& folder, int timeoutMs, const CancelFlag* stop = nullptr);
    ~DocumentLock();

    bool isHeld() const noexcept { return fd >= 0 && held; }
    // Another holder kept it for the whole wait (or `stop` was raised).
    // When the folder cannot be opened at all (it is not there, or may not
    // be read), the lock is neither held nor busy: the caller goes on as
    // one writer would, and its write meets the same trouble.
    bool wasBusy() const noexcept { return busy; }

private:
    int fd = -1;
    bool held = false;
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE (DocumentLock)
};

// Which file a path leads to on disk and in which state: the file's device,
// number, size and time of the last change of its bytes, at the end of its
// links. A document replaced by another process's save (a new file renamed
// into place) or written in place differs from the one remembered.
struct DocumentStamp
{
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = -1; // -1: no file there
    std::int64_t modifiedNs = 0;

    static DocumentStamp of (const juce::File& file);
    bool operator== (const DocumentStamp& o) const noexcept
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!= (const DocumentStamp& o) const noexcept { return ! (*this == o); }
};
} // namespace bk
