#include "base/AudioFileReading.h"

#include "base/Mp3Version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
// Reads a file through a descriptor that was checked to be a regular file
// after it was opened. Counts the bytes that reads asked for but the file did
// not hold, so a decoder that pads a cut-off file with silence is caught.
//
// With a buffer, reads are served from blocks of `bufferBytes` read at once:
// the uncompressed readers ask for a few kilobytes at a time, and each system
// call costs more than copying what it brings. Reads at least as large as the
// buffer go straight to the caller.
class CheckedFileStream final : public juce::InputStream
{
public:
    static std::unique_ptr<CheckedFileStream> open (const juce::File& file, int bufferBytes = 0)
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

        return std::unique_ptr<CheckedFileStream> (new CheckedFileStream (fd, (juce::int64) st.st_size, bufferBytes));
    }

    ~CheckedFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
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
        if (passBuffer)
        {
            const auto got = readAt (out, (size_t) numBytes, position);
            done = (int) got;
            position += got;
        }
        while (done < numBytes && ! passBuffer)
        {
            const int wanted = numBytes - done;
            if (position >= bufferStart && position < bufferStart + bufferFilled)
            {
                const auto offset = (size_t) (position - bufferStart);
                const int count = (int) std::min<juce::int64> (wanted, bufferFilled - (juce::int64) offset);
                std::memcpy (out + done, buffer.get() + offset, (size_t) count);
                done += count;
                position += count;
                continue;
            }

            const bool direct = (size_t) wanted >= bufferSize;
            const auto got = readAt (direct ? out + done : buffer.get(), direct ? (size_t) wanted : bufferSize, position);
            if (got <= 0)
                break;
            if (direct)
            {
                done += (int) got;
                position += got;
            }
            else
            {
                bufferStart = position;
                bufferFilled = got;
            }
        }
        missing += numBytes - done;
        return done;
    }

    // Bytes asked for but not there since the last reset.
    juce::int64 missing = 0;

    // While set, reads go straight to the file and leave the buffer as it
    // is: a look far from where decoding goes on (the length check at the
    // end of the file) does not make the buffer read the start again.
    bool passBuffer = false;

private:
    CheckedFileStream (int f, juce::int64 len, int bufferBytes)
        : fd (f), length (len), bufferSize ((size_t) std::max (0, bufferBytes))
    {
        if (bufferSize > 0)
            buffer.reset (new char[bufferSize]); // left unset: only bytes read into it are used
    }

    // Up to `count` bytes from `offset` on; fewer only where the file ends
    // (or fails), 0 for none.
    juce::int64 readAt (char* to, size_t count, juce::int64 offset)
    {
        size_t got = 0;
        while (got < count)
        {
            const auto n = ::pread (fd, to + got, count - got, (off_t) (offset + (juce::int64) got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t) n;
        }
        return (juce::int64) got;
    }

    int fd;
    juce::int64 length;
    juce::int64 position = 0;
    size_t bufferSize;
    std::unique_ptr<char[]> buffer;
    juce::int64 bufferStart = 0, bufferFilled = 0;
};

// What a decoder reads its file through. Notes when the decoder, wanting
// more, found the file used up (it asked whether the data has ended and it
// had, or asked for bytes and got none): from then on it has nothing left to
// decode and pads whatever it is asked for with silence.
class DecoderInput final : public juce::InputStream
{
public:
    explicit DecoderInput (juce::InputStream* s) : source (s) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }

    bool isExhausted() override
    {
        ++touches;
        const bool exhausted = source->isExhausted();
        if (exhausted)
            ranDry = true;
        return exhausted;
    }

    juce::int64 getPosition() override { return source->getPosition(); }

    bool setPosition (juce::int64 p) override
    {
        ++touches;
        ++seeks;
        return source->setPosition (p);
    }

    int read (void* dest, int numBytes) override
    {
        ++touches;
        const int got = source->read (dest, numBytes);
        if (numBytes > 0 && got <= 0)
            ranDry = true;
        return got;
    }

    bool ranDry = false;
    // How often the decoder asked for data or looked for its end, and how
    // often it moved its place in the file.
    juce::int64 touches = 0, seeks = 0;

private:
    std::unique_ptr<juce::InputStream> source;
};

namespace
{
constexpr juce::int64 maxFrameBytes = 4096;
constexpr int pcmBufferBytes = 1 << 16;

bool isUncompressed (juce::AudioFormat& format)
{
    return dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr
           || dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr;
}

// MPEG decoders resynchronise on anything that looks like a frame header, so
// they would "decode" almost any file. Unless the extension says MP3, the
// file has to start like one: an ID3 tag or a frame sync.
bool looksLikeMpeg (const juce::File& file)
{
    auto in = CheckedFileStream::open (file);
    unsigned char head[3] = {};
    if (in == nullptr || in->read (head, 3) != 3)
        return false;
    return (head[0] == 'I' && head[1] == 'D' && head[2] == '3') || (head[0] == 0xff && (head[1] & 0xe0) == 0xe0);
}

// True when frame `frame` of an uncompressed reader is wholly in the file.
bool frameIsPresent (juce::AudioFormatReader& reader, CheckedFileStream& stream, juce::int64 frame)
{
    int sample = 0;
    int* dest[] = { &sample };
    stream.missing = 0;
    const bool ok = reader.read (dest, 1, frame, 1, false);
    const bool present = ok && stream.missing == 0;
    stream.missing = 0;
    return present;
}

// Trims an uncompressed reader's claimed length to the frames the file holds.
void trimToData (juce::AudioFormatReader& reader, CheckedFileStream& stream)
{
    stream.passBuffer = true;
    const struct Buffered
    {
        CheckedFileStream& s;
        ~Buffered() { s.passBuffer = false; }
    } bufferedAfterwards { stream };

    const auto claimed = reader.lengthInSamples;
    if (claimed <= 0 || reader.numChannels < 1 || frameIsPresent (reader, stream, claimed - 1))
        return;

    // Frames [0, lo) are present, frame hi - 1 is not.
    juce::int64 lo = 0, hi = claimed;
    while (hi - lo > 1)
    {
        const auto mid = lo + (hi - lo) / 2;
        if (frameIsPresent (reader, stream, mid - 1))
            lo = mid;
        else
            hi = mid;
    }
    if (lo == 0 && frameIsPresent (reader, stream, 0))
        lo = 1;
    reader.lengthInSamples = lo;
}
} // namespace

AudioFileReader::AudioFileReader() = default;
AudioFileReader::AudioFileReader (AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator= (AudioFileReader&&) noexcept = default;
AudioFileReader::~AudioFileReader() = default;

bool AudioFileReader::dataWentMissing() const noexcept
{
    return pcmStream != nullptr && pcmStream->missing > 0;
}

bool AudioFileReader::read (float* const* dest, int numDestChannels, juce::int64 start, int numFrames)
{
    if (reader == nullptr || stalled)
        return false;
    if (decoderInput == nullptr)
        return reader->read (dest, numDestChannels, start, numFrames) && ! dataWentMissing();

    const bool wasDry = decoderInput->ranDry;
    const auto touchesBefore = decoderInput->touches, seeksBefore = decoderInput->seeks;
    const bool following = start == nextFrame;
    if (! reader->read (dest, numDestChannels, start, numFrames))
        return false;
    nextFrame = start + numFrames;
    if (! wasDry && decoderInput->ranDry)
    {
        dryReadStart = start;
        dryReadEnd = start + numFrames;
    }
    if (wasDry || decoderInput->ranDry || ! watchForStall)
        return true;

    // A decoder that stops producing audio before its data has run out (a
    // damaged stream header can leave it so) hands back silence for every
    // read and, unchecked, the length its header claims would be filled with
    // it. Reading on from the end of the last read, a FLAC decoder never
    // needs to move its place in the file, and while it produces anything it
    // takes in data.
    if (following && decoderInput->seeks != seeksBefore)
        stalled = true;
    else if (decoderInput->touches != touchesBefore || ! allSilent (dest, numDestChannels, numFrames))
        silentWithoutInput = 0;
    else if ((silentWithoutInput += numFrames) > maxSilentFramesWithoutInput)
        stalled = true;
    return ! stalled;
}

bool AudioFileReader::allSilent (const float* const* dest, int numDestChannels, int numFrames)
{
    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (dest[ch] == nullptr || numFrames <= 0)
            continue;
        const auto range = juce::FloatVectorOperations::findMinAndMax (dest[ch], numFrames);
        if (range.getStart() != 0.0f || range.getEnd() != 0.0f)
            return false;
    }
    return true;
}

juce::int64 AudioFileReader::audioEnd() const noexcept
{
    if (reader == nullptr)
        return 0;
    if (dryReadEnd < 0)
        return reader->lengthInSamples;
    return juce::jmin (reader->lengthInSamples, dryReadEnd + decoderLookAhead);
}

AudioFileReader AudioFileReader::open (juce::AudioFormatManager& formats, const juce::File& file)
{
    AudioFileReader result;

    const auto tryFormat = [&] (juce::AudioFormat& format)
    {
        // Uncompressed data is read in large blocks straight from the file
        // (and checked); decoders that ask for a few bytes at a time read
        // through a buffer.
        const bool uncompressed = isUncompressed (format);
        auto stream = CheckedFileStream::open (file, uncompressed ? pcmBufferBytes : 0);
        if (stream == nullptr)
            return false;

        auto* raw = stream.get();
        juce::InputStream* input = stream.release();
        DecoderInput* decoding = nullptr;
        if (! uncompressed)
            input = decoding = new DecoderInput (new juce::BufferedInputStream (input, 1 << 16, true));

        std::unique_ptr<juce::AudioFormatReader> opened (format.createReaderFor (input, true));
        if (opened == nullptr)
            return false;

        if (uncompressed)
        {
            // The decoders copy whole frames through a small fixed buffer and
            // make no progress when one frame is larger than it.
            const auto frameBytes = (juce::int64) opened->numChannels * (((juce::int64) opened->bitsPerSample + 7) / 8);
            if (frameBytes < 1 || frameBytes > maxFrameBytes)
                return false;
            result.claimedLength = opened->lengthInSamples;
            trimToData (*opened, *raw);
            if (opened->lengthInSamples < 1)
                return false;
            raw->missing = 0;
            result.pcmStream = raw;
        }
        else
        {
            // Opening may read to the end of the file (to find its length);
            // only what decoding meets counts.
            decoding->ranDry = false;
            result.claimedLength = opened->lengthInSamples;
            result.decoderInput = decoding;
            result.watchForStall = dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr;
        }
        result.reader = std::move (opened);
        return true;
    };

    // The format the extension names first, then every other one. An MPEG
    // decoder is only tried early on what starts like MPEG data; on anything
    // else it comes last, and only when the extension names it.
    // The file's first bytes are only looked at when an MPEG decoder's turn
    // depends on them: most files open with the format they are named for.
    int mpegHead = -1;
    const auto mpegData = [&] {
        if (mpegHead < 0)
            mpegHead = looksLikeMpeg (file) ? 1 : 0;
        return mpegHead == 1;
    };
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            const bool named = format->canHandleFile (file);
            const bool mpeg = format->getFileExtensions().contains (".mp3", true);
            if (! named && pass == 0)
                continue; // never in the first pass, whatever the file holds
            const int passOfFormat = named ? (mpeg && ! mpegData() ? 2 : 0) : (mpeg && ! mpegData() ? -1 : 1);
            if (passOfFormat == pass && tryFormat (*format))
                return result;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Why a sound did not decode
// ---------------------------------------------------------------------------
namespace
{
// True when the bytes start as one of the audio files the instrument reads:
// RIFF, RIFX, RF64 or BW64 WAVE, AIFF or AIFC, FLAC, Ogg, or MPEG audio.
bool startsLikeAudio (const unsigned char* head, size_t n)
{
    const auto is = [head, n] (size_t at, const char* text)
    {
        const auto len = std::strlen (text);
        return n >= at + len && std::memcmp (head + at, text, len) == 0;
    };
    if ((is (0, "RIFF") || is (0, "RIFX") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
        return true;
    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return true;
    if (is (0, "fLaC") || is (0, "OggS") || is (0, "ID3"))
        return true;
    return n >= 2 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0;
}
} // namespace

SoundReadFailure whyUnreadable (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return { SoundReadProblem::missing, {} };

    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return { SoundReadProblem::missing, {} };
        if (error == EACCES || error == EPERM)
            return { SoundReadProblem::permissionDenied, {} };
        return { SoundReadProblem::cannotOpen, juce::String (std::strerror (error)) };
    }
    if (S_ISDIR (info.st_mode))
        return { SoundReadProblem::folder, {} };
    if (! S_ISREG (info.st_mode))
        return { SoundReadProblem::notAFile, {} };

    // Non-blocking, as the decoders open it: a file swapped for a pipe since
    // the look above does not hold the open.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return { SoundReadProblem::permissionDenied, {} };
        return { SoundReadProblem::cannotOpen, juce::String (std::strerror (error)) };
    }
    unsigned char head[12] = {};
    ssize_t got = 0;
    do
        got = ::read (fd, head, sizeof (head));
    while (got < 0 && errno == EINTR);
    const int readError = got < 0 ? errno : 0;
    ::close (fd);

    if (got < 0)
        return readError == EACCES || readError == EPERM
                   ? SoundReadFailure { SoundReadProblem::permissionDenied, {} }
                   : SoundReadFailure { SoundReadProblem::cannotOpen, juce::String (std::strerror (readError)) };
    if (got == 0)
        return { SoundReadProblem::empty, {} };
    if (mp3VersionOf (file) == 2)
        return { SoundReadProblem::mpeg2, {} };
    if (startsLikeAudio (head, (size_t) got))
        return { SoundReadProblem::damaged, {} };
    return { SoundReadProblem::notAudio, {} };
}

juce::String describeSoundReadProblem (const SoundReadFailure& failure)
{
    switch (failure.problem)
    {
        case SoundReadProblem::missing: return "the file is not there (moved or deleted?)";
        case SoundReadProblem::folder: return "it is a folder, not a sound file";
        case SoundReadProblem::notAFile: return "it is not a file (a device or a pipe)";
        case SoundReadProblem::permissionDenied: return "permission denied - this user may not read it";
        case SoundReadProblem::cannotOpen: return "the system would not open it (" + failure.systemError + ")";
        case SoundReadProblem::empty: return "the file is empty";
        case SoundReadProblem::mpeg2: return mpeg2Reason (1);
        case SoundReadProblem::damaged: return "it is damaged - its audio does not decode";
        case SoundReadProblem::notAudio: return "it is not an audio file";
    }
    return {};
}

juce::String unreadableSoundMessage (const juce::File& file)
{
    return "Couldn't read " + file.getFileName() + ": " + describeSoundReadProblem (whyUnreadable (file));
}
} // namespace bk
