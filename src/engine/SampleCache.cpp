#include "engine/SampleCache.h"

#include "base/AudioFileReading.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace bk
{
namespace
{
// Compressed files are decoded this many frames at a time, into a buffer
// first sized for about ten seconds at 48 kHz.
constexpr int decodeBlockFrames = 1 << 15;
constexpr int firstCompressedFrames = 1 << 19;

// NaN and infinite samples become silence. Tested on the exponent bits, which
// compiles to a vector pass; std::isfinite per sample does not.
void zeroNonFinite (float* data, int count) noexcept
{
    constexpr std::uint32_t exponent = 0x7f800000u;
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, data + i, sizeof (bits));
        data[i] = (bits & exponent) == exponent ? 0.0f : data[i];
    }
}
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

int SampleCache::releaseUnused()
{
    // Moved out under the lock, freed after it.
    std::vector<LoadedSample::Ptr> going;
    {
        const juce::ScopedLock sl (lock);
        // A count of one is the cache's own reference: nobody else can take
        // a new one without the lock, which this holds.
        for (auto it = samples.begin(); it != samples.end();)
        {
            if (it->second == nullptr || it->second->getReferenceCount() == 1)
            {
                going.push_back (std::move (it->second));
                it = samples.erase (it);
            }
            else
            {
                ++it;
            }
        }
        for (auto it = retired.begin(); it != retired.end();)
        {
            if (*it == nullptr || (*it)->getReferenceCount() == 1)
            {
                going.push_back (std::move (*it));
                it = retired.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    return (int) going.size();
}

std::int64_t SampleCache::heldBytes() const
{
    const juce::ScopedLock sl (lock);
    std::int64_t bytes = 0;
    auto add = [&bytes] (const LoadedSample::Ptr& s)
    {
        if (s != nullptr)
            bytes += (std::int64_t) s->buffer.getNumChannels() * s->buffer.getNumSamples() * (std::int64_t) sizeof (float);
    };
    for (const auto& [path, s] : samples)
        add (s);
    for (const auto& s : retired)
        add (s);
    return bytes;
}

LoadedSample::Ptr SampleCache::get (const juce::String& path)
{
    {
        const juce::ScopedLock sl (lock);
        auto found = samples.find (path);
        if (found != samples.end())
            return found->second;
    }

    auto sample = decode (path);
    if (sample == nullptr)
        return nullptr;

    {
        const juce::ScopedLock sl (lock);
        storeLocked (path, sample);
    }
    // Each new decode lets go of what nobody uses any more (this one is
    // held by the caller's reference).
    releaseUnused();
    return sample;
}

void SampleCache::store (const juce::StringArray& paths, const std::vector<LoadedSample::Ptr>& sounds)
{
    {
        const juce::ScopedLock sl (lock);
        for (int i = 0; i < juce::jmin (paths.size(), (int) sounds.size()); ++i)
            if (sounds[(size_t) i] != nullptr)
                storeLocked (paths[i], sounds[(size_t) i]);
    }
    releaseUnused();
}

void SampleCache::storeLocked (const juce::String& path, const LoadedSample::Ptr& sample)
{
    auto& slot = samples[path];
    if (slot != nullptr && slot != sample)
        retired.push_back (slot);
    slot = sample;
}

LoadedSample::Ptr SampleCache::decode (const juce::String& path, int mostFrames)
{
    // A relative path would resolve against whatever the working folder
    // happens to be; only full paths name a file.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return nullptr;

    const juce::File file (path);
    if (! file.existsAsFile())
        return nullptr;

    auto reader = AudioFileReader::open (formatManager, file);
    if (! reader.isOpen())
        return nullptr;

    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    // A rate of zero gives nothing to play; an absurd one comes from a damaged
    // or hostile header and would ask for gigabytes for the first minute.
    if (length <= 0 || ! (rate > 0.0) || rate > maxSampleRate || reader->numChannels < 1)
        return nullptr;

    const double capFrames = mostFrames > 0 ? (double) mostFrames : std::floor (rate * maxSeconds);
    const int wanted = (int) std::floor (juce::jmin ((double) length, capFrames, (double) std::numeric_limits<int>::max()));
    if (wanted <= 0)
        return nullptr;

    LoadedSample::Ptr sample (new LoadedSample());
    sample->path = path;
    sample->sampleRate = rate;

    const int fileChannels = (int) reader->numChannels;
    const int readChannels = juce::jmin (2, fileChannels);
    int numFrames = 0;

    try
    {
        if (! reader.isCompressed())
        {
            sample->buffer.setSize (2, wanted, false, false, false);
            float* const dest[] = { sample->buffer.getWritePointer (0), sample->buffer.getWritePointer (1) };
            // A failed read, or one the file could not fill, is not a sound: the
            // decoder would have handed back silence in place of the missing audio.
            if (! reader.read (dest, readChannels, 0, wanted))
                return nullptr;
            numFrames = wanted;
        }
        else
        {
            // A compressed file's header may claim far more than its data
            // holds, and the decoder pads the difference with silence. It is
            // decoded a block at a time into a buffer that grows as audio
            // comes, up to where the data really ends.
            sample->buffer.setSize (2, juce::jmin (wanted, firstCompressedFrames), false, false, false);
            int pos = 0;
            while (pos < wanted && pos < reader.audioEnd())
            {
                const int count = (int) juce::jmin ((juce::int64) decodeBlockFrames, (juce::int64) (wanted - pos), reader.audioEnd() - pos);
                if (pos + count > sample->buffer.getNumSamples())
                {
                    const auto grown = juce::jmin ((juce::int64) wanted, juce::jmax ((juce::int64) pos + count, (juce::int64) sample->buffer.getNumSamples() * 2));
                    sample->buffer.setSize (2, (int) grown, true, false, false);
                }
                float* const dest[] = { sample->buffer.getWritePointer (0, pos), sample->buffer.getWritePointer (1, pos) };
                if (! reader.read (dest, readChannels, pos, count))
                    return nullptr;
                pos += count;
            }
            numFrames = pos;

            // Past where the data ran out, the decoder gave silence: what it
            // decoded ends at the last sound after the read that met the end.
            if (reader.headerOverstated())
            {
                const int dryFrom = (int) juce::jmin ((juce::int64) numFrames, reader.ranDryFrom());
                int end = numFrames;
                while (end > dryFrom && sample->buffer.getSample (0, end - 1) == 0.0f
                       && (readChannels < 2 || sample->buffer.getSample (1, end - 1) == 0.0f))
                    --end;
                numFrames = juce::jmax (1, end);
            }
            if (numFrames != sample->buffer.getNumSamples())
                sample->buffer.setSize (2, numFrames, true, false, false);
        }
    }
    catch (const std::bad_alloc&)
    {
        // A damaged header can claim more audio than memory can hold.
        return nullptr;
    }

    // Float files can hold NaN or infinite samples; each plays as silence
    // rather than as a burst at full scale.
    for (int ch = 0; ch < juce::jmin (2, fileChannels); ++ch)
        zeroNonFinite (sample->buffer.getWritePointer (ch), numFrames);

    if (fileChannels == 1)
        sample->buffer.copyFrom (1, 0, sample->buffer, 0, 0, numFrames);

    sample->firstMinuteOnly = mostFrames <= 0 && (double) reader.audioEnd() > capFrames;
    sample->cutShort = reader.cutShort();
    return sample;
}
} // namespace bk
