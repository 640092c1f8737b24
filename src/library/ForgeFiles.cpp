#include "library/ForgeFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace bk::forgefiles
{
namespace
{
// Characters that change how the text around them is shown without showing
// themselves: direction marks, embeddings, overrides and isolates, line and
// paragraph separators and the byte-order mark. A right-to-left override can
// make "kick\u202Evaw.exe" read as "kickexe.wav".
bool isInvisibleFormatChar (juce::juce_wchar c) noexcept
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)
           || c == 0x2028 || c == 0x2029 || c == 0xfeff;
}

bool isUnsafeChar (juce::juce_wchar c) noexcept
{
    return c == '/' || c == '\\' || c < 0x20 || (c >= 0x7f && c <= 0x9f) || isInvisibleFormatChar (c);
}

enum class Publish
{
    done,
    nameTaken,
    failed
};

// Gives `source` the name `target` unless something already has that name.
// A hard link does it in one step where the file system has them; elsewhere
// the name is claimed with an exclusive create and the data moved over the
// claim.
Publish linkWithoutReplacing (const juce::File& source, const juce::File& target)
{
    const auto src = source.getFullPathName();
    const auto dst = target.getFullPathName();

    if (::link (src.toRawUTF8(), dst.toRawUTF8()) == 0)
    {
        ::unlink (src.toRawUTF8());
        return Publish::done;
    }

    if (errno == EEXIST)
        return Publish::nameTaken;

    const int fd = ::open (dst.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? Publish::nameTaken : Publish::failed;
    ::close (fd);

    if (std::rename (src.toRawUTF8(), dst.toRawUTF8()) == 0)
        return Publish::done;

    ::unlink (dst.toRawUTF8());
    return Publish::failed;
}

juce::String numberedName (const juce::String& stem, const juce::String& extension, const juce::String& numberOpen,
                           int number)
{
    return number == 1 ? stem + extension : stem + numberOpen + juce::String (number) + ")" + extension;
}

// The name is one plain component: it stays inside the folder.
bool isPlainNameIn (const juce::File& target, const juce::File& folder, const juce::String& name)
{
    return target.getParentDirectory() == folder && target.getFileName() == name;
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto done = ::write (fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= (size_t) done;
    }
    return true;
}

// An output stream straight onto an open file, buffered, that remembers
// whether any write or seek failed (the writer that owns it cannot say).
class FileDescriptorStream final : public juce::OutputStream
{
public:
    FileDescriptorStream (int fdToUse, bool& failedFlag) : fd (fdToUse), failed (failedFlag) {}
    ~FileDescriptorStream() override { flushBuffer(); }

    void flush() override { flushBuffer(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        flushBuffer();
        if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        {
            failed = true;
            return false;
        }
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t size) override
    {
        if (used + size > sizeof (buffer))
            flushBuffer();
        if (size >= sizeof (buffer))
        {
            if (! writeAll (fd, data, size))
                failed = true;
        }
        else
        {
            std::memcpy (buffer + used, data, size);
            used += size;
        }
        position += (juce::int64) size;
        return ! failed;
    }

private:
    void flushBuffer()
    {
        if (used > 0 && ! writeAll (fd, buffer, used))
            failed = true;
        used = 0;
    }

    int fd;
    bool& failed;
    char buffer[1 << 16];
    size_t used = 0;
    juce::int64 position = 0;
};

// The buffer as a 44100 Hz, stereo, 24-bit WAV file onto `stream`, which the
// writer owns and closes.
bool writeWavTo (const juce::AudioBuffer<float>& buffer, std::unique_ptr<juce::OutputStream> stream)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), 44100.0, juce::AudioChannelSet::stereo(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    bool ok = true;
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    if (channels > 0 && frames > 0)
    {
        const float* sides[3] = { buffer.getReadPointer (0), buffer.getReadPointer (channels > 1 ? 1 : 0), nullptr };
        ok = writer->writeFromFloatArrays (sides, 2, frames);
    }

    writer.reset(); // completes the header and closes the stream
    return ok;
}

juce::File stagingNameIn (const juce::File& folder)
{
    // Hidden and without an audio extension, so a folder scan passing by
    // never takes a half-written file for a sound. The process and a
    // counter keep names apart however close two writes come; the random
    // part keeps them apart across restarts.
    static std::atomic<juce::uint32> counter { 0 };
    return folder.getChildFile (".bk-write-" + juce::String ((int) ::getpid()) + "-" + juce::String (++counter) + "-"
                                + juce::Uuid().toString() + ".part");
}
} // namespace

juce::String safeNamePart (const juce::String& text, int maxBytes)
{
    juce::String cleaned;
    cleaned.preallocateBytes ((size_t) juce::jmax (0, maxBytes) + 8);

    int bytes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if (isUnsafeChar (c))
            c = '_';

        const int size = (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);
        if (bytes + size > maxBytes)
            break;

        bytes += size;
        cleaned += c;
    }

    // Each ".." becomes "._"; one pass leaves no two dots side by side.
    return cleaned.replace ("..", "._");
}

juce::String safeFileName (const juce::String& text, const juce::String& fallback, int maxBytes)
{
    auto name = safeNamePart (text.trim(), maxBytes).trim();
    // A leading "." hides the file; a leading "~" reads as a home folder in
    // shells and some file dialogs.
    while (name.startsWithChar ('.') || name.startsWithChar ('~'))
        name = name.substring (1).trimStart();
    if (name.isEmpty())
        return fallback;
    return name;
}

bool encodeWav (const juce::AudioBuffer<float>& buffer, juce::MemoryBlock& out)
{
    out.reset();
    // Room for the whole file up front (24-bit stereo frames and the
    // header), so the block is not grown and copied as the writer fills it;
    // the stream trims it to the bytes written.
    out.setSize ((size_t) buffer.getNumSamples() * 6 + 4096, false);
    return writeWavTo (buffer, std::make_unique<juce::MemoryOutputStream> (out, false));
}

StagedFile::StagedFile (const juce::File& folderToUse, const juce::MemoryBlock& data)
    : folder (folderToUse),
      temp (folderToUse.getChildFile ("unnamed"), stagingNameIn (folderToUse))
{
    if (! folder.isDirectory())
        return;

    juce::FileOutputStream out (temp.getFile(), 32768);
    if (! out.openedOk())
        return;

    bool ok = out.write (data.getData(), data.getSize());
    out.flush();
    ok = ok && out.getStatus().wasOk();
    written = ok && temp.getFile().getSize() == (juce::int64) data.getSize();
}

juce::File StagedFile::publishUnique (const juce::File& targetFolder, const juce::String& stem,
                                      const juce::String& extension, const juce::String& numberOpen)
{
    return publishNumbered (targetFolder, [&] (int number) { return numberedName (stem, extension, numberOpen, number); });
}

juce::File StagedFile::publishNumbered (const juce::File& targetFolder, const std::function<juce::String (int)>& nameFor)
{
    if (! written)
        return {};

    for (int number = 1; number < 100000; ++number)
    {
        const auto name = nameFor (number);
        const auto target = targetFolder.getChildFile (name);
        if (! isPlainNameIn (target, targetFolder, name))
            return {};

        switch (linkWithoutReplacing (temp.getFile(), target))
        {
            case Publish::done: written = false; return target;
            case Publish::failed: return {};
            case Publish::nameTaken: break;
        }
    }
    return {};
}

juce::File writeWavUnique (const juce::AudioBuffer<float>& buffer, const juce::File& folder, const juce::String& stem)
{
    juce::MemoryBlock data;
    if (! encodeWav (buffer, data))
        return {};

    StagedFile staged (folder, data);
    return staged.publishUnique (folder, stem, ".wav");
}

juce::File writePreviewWav (const juce::AudioBuffer<float>& buffer, const juce::File& folder, const juce::String& stem)
{
    if (! folder.isDirectory())
        return {};

    for (int number = 1; number < 100000; ++number)
    {
        const auto name = numberedName (stem, ".wav", " (", number);
        const auto target = folder.getChildFile (name);
        if (! isPlainNameIn (target, folder, name))
            return {};

        const auto path = target.getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return {};
        }

        bool failed = false;
        const bool written = writeWavTo (buffer, std::make_unique<FileDescriptorStream> (fd, failed)) && ! failed;
        if (::close (fd) == 0 && written)
            return target;
        ::unlink (path.toRawUTF8());
        return {};
    }
    return {};
}

juce::int64 uniqueStamp()
{
    static std::atomic<juce::int64> last { 0 };
    const auto now = juce::Time::currentTimeMillis();
    auto previous = last.load();
    juce::int64 next;
    do
        next = juce::jmax (now, previous + 1);
    while (! last.compare_exchange_weak (previous, next));
    return next;
}
} // namespace bk::forgefiles
