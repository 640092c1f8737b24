#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// A new file written through the system's own calls, remembering the error
// number of the first call that failed, so a failed write can say why
// (bk::whyWriteFailed) from what the write met rather than from a guess
// made afterwards. Unbuffered: callers write in blocks.
//
// The file must not exist yet (it is created exclusively). Writes that the
// disk takes only in part count as a full disk. finish() sends the data to
// the disk and closes the file; a stream destroyed unfinished closes it and
// leaves it where it is (the caller removes it).
class CheckedFileOutput : public juce::OutputStream
{
public:
    explicit CheckedFileOutput (const juce::File& file);
    ~CheckedFileOutput() override;

    // The error number of the first failure; 0 while everything went through.
    int error() const noexcept { return failure; }
    bool ok() const noexcept { return failure == 0; }

    // Checks that the file holds as many bytes as were written up to the
    // furthest position, syncs it and closes it. Returns error().
    int finish();

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    void fail (int error) noexcept;

    int fd = -1;
    int failure = 0;
    juce::int64 position = 0;
    juce::int64 furthest = 0;

    JUCE_DECLARE_NON_COPYABLE (CheckedFileOutput)
};
} // namespace bk
