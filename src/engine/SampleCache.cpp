#include "engine/SampleCache.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
namespace
{
// Reads a file through a descriptor that was checked to be a regular file
// after it was opened, so a pipe, a device or a folder put where a sound
// used to be can neither block the loader nor feed it endless data.
class RegularFileStream final : public juce::InputStream
{
public:
    static std::unique_ptr<RegularFileStream> open (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;

        struct stat st {};
        if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
        {
            ::close (fd);
            return nullptr;
        }

        return std::unique_ptr<RegularFileStream> (new RegularFileStream (fd, (juce::int64) st.st_size));
    }

    ~RegularFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read (void* dest, int numBytes) override
    {
        if (numBytes <= 0)
            return 0;

        auto* out = static_cast<char*> (dest);
        int done = 0;
        while (done < numBytes)
        {
            const auto got = ::read (fd, out + done, (size_t) (numBytes - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (int) got;
        }
        position += done;
        return done;
    }

private:
    RegularFileStream (int f, juce::int64 len) : fd (f), length (len) {}

    int fd;
    juce::int64 length;
    juce::int64 position = 0;
};
} // namespace

SampleCache::SampleCache()
{
    formatManager.registerBasicFormats();
}

SampleCache::~SampleCache() = default;

bool SampleCache::contains (const juce::String& path) const
{
    const juce::ScopedLock sl (lock);
    return samples.find (path) != samples.end();
}

juce::AudioFormatReader* SampleCache::openReader (const juce::File& file)
{
    // Same choice of decoder as the format manager makes for a file (by its
    // extension), but every attempt reads through a checked regular file.
    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
    {
        auto* format = formatManager.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        auto stream = RegularFileStream::open (file);
        if (stream == nullptr)
            return nullptr;

        if (auto* reader = format->createReaderFor (stream.release(), true))
            return reader;
    }
    return nullptr;
}

LoadedSample::Ptr SampleCache::get (const juce::String& path)
{
    {
        const juce::ScopedLock sl (lock);
        auto found = samples.find (path);
        if (found != samples.end())
            return found->second;
    }

    // A relative path would resolve against whatever the working folder
    // happens to be; only full paths name a file.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return nullptr;

    const juce::File file (path);
    if (! file.existsAsFile())
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> reader (openReader (file));
    if (reader == nullptr)
        return nullptr;

    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    // A rate of zero gives nothing to play; an absurd one comes from a damaged
    // or hostile header and would ask for gigabytes for the first minute.
    if (length <= 0 || ! (rate > 0.0) || rate > maxSampleRate || reader->numChannels < 1)
        return nullptr;

    const double capFrames = std::floor (rate * maxSeconds);
    const double wanted = juce::jmin ((double) length, capFrames, (double) std::numeric_limits<int>::max());
    const int numFrames = (int) wanted;
    if (numFrames <= 0)
        return nullptr;

    LoadedSample::Ptr sample (new LoadedSample());
    sample->path = path;
    sample->sampleRate = rate;

    try
    {
        sample->buffer.setSize (2, numFrames, false, false, false);
    }
    catch (const std::bad_alloc&)
    {
        // A damaged header can claim more audio than memory can hold.
        return nullptr;
    }

    float* const dest[] = { sample->buffer.getWritePointer (0), sample->buffer.getWritePointer (1) };
    const int fileChannels = (int) reader->numChannels;
    reader->read (dest, juce::jmin (2, fileChannels), 0, numFrames);

    if (fileChannels == 1)
        sample->buffer.copyFrom (1, 0, sample->buffer, 0, 0, numFrames);

    {
        const juce::ScopedLock sl (lock);
        auto& slot = samples[path];
        if (slot != nullptr && slot != sample)
            retired.push_back (slot);
        slot = sample;
    }
    return sample;
}
} // namespace bk
