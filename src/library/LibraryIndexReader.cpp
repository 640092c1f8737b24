#include "library/LibraryIndexReader.h"

#include "base/Paths.h"
#include "base/XmlRecordReader.h"
#include "base/WorkerPool.h"
#include "base/LargePages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
namespace
{
// The record's attributes, in the order of `fieldNames`.
enum Field
{
    fPath,
    fName,
    fCat,
    fTags,
    fDur,
    fCentroid,
    fSub,
    fTrans,
    fBpm,
    fPitched,
    fFav,
    fRating,
    fCustom,
    fRequest,
    fUnreadable,
    fChanged,
    fieldCount
};

constexpr std::array<std::string_view, fieldCount> fieldNames { "path",   "name",     "cat",        "tags",
                                                                "dur",    "centroid", "sub",        "trans",
                                                                "bpm",    "pitched",  "fav",        "rating",
                                                                "custom", "request",  "unreadable", "changed" };

size_t capOf (int field)
{
    switch (field)
    {
        case fPath: return indexcaps::maxPathBytes;
        case fRequest: return indexcaps::maxRequestBytes;
        default: return indexcaps::maxTextBytes;
    }
}

// A number as the value tree's text conversion reads it (the same routine
// of JUCE's strings), without making a string: a plain decimal of at most
// 18 digits, which that routine hands whole to the C library's correctly
// rounded conversion, is converted here the same way; anything else (signs,
// exponents, spaces, long numbers, zero) goes through JUCE's own routine.
double doubleOf (const std::string& text)
{
    const char* s = text.c_str();
    const char* const end = s + text.size();
    const char* d = s + (s < end && *s == '-' ? 1 : 0);
    int digits = 0;
    bool point = false, any = false, significant = false;
    for (const char* q = d; q < end; ++q)
    {
        if (*q >= '0' && *q <= '9')
        {
            any = true;
            // JUCE's routine drops the zeros before the first significant
            // digit of the whole part and counts every other digit.
            if (*q != '0' || significant || point)
                ++digits;
            significant = significant || *q != '0';
        }
        else if (*q == '.' && ! point && q > d && q + 1 < end)
            point = true;
        else
        {
            any = false;
            break;
        }
    }
    if (any && digits <= 18)
    {
        double value = 0.0;
        const auto [at, error] = std::from_chars (s, end, value);
        if (error == std::errc() && at == end && value != 0.0)
            return value;
    }
    juce::CharPointer_UTF8 p (s);
    return juce::CharacterFunctions::readDoubleValue (p);
}

// An integer as JUCE's strings read one: the C library's atoi.
int intOf (const std::string& text) { return std::atoi (text.c_str()); }

// A time in milliseconds since 1970, as the value tree reads a 64-bit
// number from text (JUCE's strings' own routine); one not after 1970 is not
// known (0). Only records whose mark a user set carry one.
std::int64_t timeOf (const std::string& text)
{
    return std::max<std::int64_t> (0, juce::String::fromUTF8 (text.data(), (int) text.size()).getLargeIntValue());
}

// A flag as the value tree reads text: a number other than 0, or "true" or
// "yes" in any letter case with white space around it.
bool boolOf (const std::string& text)
{
    if (intOf (text) != 0)
        return true;
    if (text.empty() || text == "0")
        return false;
    const auto trimmed = juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
    return trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
}

// One copy of each distinct category and tag text, looked up by its bytes
// without making a key: open addressing over the texts kept so far.
class SharedTexts
{
public:
    const juce::String& of (const char* data, size_t size)
    {
        const std::string_view key (data, size);
        if (slots.size() < 2 * (texts.size() + 1))
            grow();
        const auto mask = slots.size() - 1;
        auto i = std::hash<std::string_view>() (key) & mask;
        for (; slots[i] != 0; i = (i + 1) & mask)
            if (texts[slots[i] - 1].first == key)
                return texts[slots[i] - 1].second;
        texts.emplace_back (std::string (key), juce::String::fromUTF8 (data, (int) size));
        slots[i] = (std::uint32_t) texts.size();
        return texts.back().second;
    }

private:
    std::deque<std::pair<std::string, juce::String>> texts; // stays where it is as it grows
    std::vector<std::uint32_t> slots;                       // 1 + the text's place, 0 for none

    void grow()
    {
        slots.assign (std::max<size_t> (256, slots.size() * 4), 0);
        const auto mask = slots.size() - 1;
        for (size_t t = 0; t < texts.size(); ++t)
        {
            auto i = std::hash<std::string_view>() (texts[t].first) & mask;
            while (slots[i] != 0)
                i = (i + 1) & mask;
            slots[i] = (std::uint32_t) (t + 1);
        }
    }
};

// Turns the reader's records into samples: the conversions a value tree
// read from the document would give.
class Records
{
public:
    explicit Records (const XmlRecordReader& r) : reader (r) {}

    // Only SAMPLE elements directly under the root are records; a record
    // over the caps is left out and counted.
    void add (LibraryIndexRead& out)
    {
        if (reader.tag() != "SAMPLE")
            return;
        if (reader.tooLong() || out.records.size() >= indexcaps::maxRecords)
        {
            ++out.refused;
            return;
        }

        SampleInfo info;
        if (has (fPath))
            info.path = text (fPath);
        if (has (fName))
            info.name = text (fName);
        info.cat = has (fCat) ? shared.of (raw (fCat).data(), raw (fCat).size()) : misc;
        if (has (fTags) && ! raw (fTags).empty())
        {
            // Joined by "," without escaping; empty pieces stay as empty tags.
            const auto& all = raw (fTags);
            const auto count = 1 + (int) std::count (all.begin(), all.end(), ',');
            info.tags.ensureStorageAllocated (count);
            size_t from = 0;
            for (;;)
            {
                const auto comma = all.find (',', from);
                const auto to = comma == std::string::npos ? all.size() : comma;
                info.tags.add (shared.of (all.data() + from, to - from));
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        }
        if (has (fDur))
            info.dur = number (fDur);
        info.centroid = floatOf (fCentroid);
        info.sub = floatOf (fSub);
        info.trans = floatOf (fTrans);
        info.bpm = floatOf (fBpm);
        info.pitched = flag (fPitched);
        info.fav = flag (fFav);
        info.rating = has (fRating) && ! reader.isBinary (fRating) ? intOf (raw (fRating)) : 0;
        info.custom = flag (fCustom);
        if (has (fRequest))
            info.request = text (fRequest);
        info.unreadable = flag (fUnreadable); // absent in older indexes: readable
        // Absent in older indexes, and for a mark no user set: not known.
        info.changed = has (fChanged) && ! reader.isBinary (fChanged) ? timeOf (raw (fChanged)) : 0;
        out.records.push_back (std::move (info));
    }

private:
    const XmlRecordReader& reader;
    SharedTexts shared;
    const juce::String misc { "Misc" };

    bool has (Field field) const { return reader.has ((size_t) field); }
    const std::string& raw (Field field) const { return reader.value ((size_t) field); }

    juce::String text (Field field) const
    {
        const auto& v = raw (field);
        return juce::String::fromUTF8 (v.data(), (int) v.size());
    }

    // A memory block reads as 0 and false.
    double number (Field field) const { return reader.isBinary ((size_t) field) ? 0.0 : doubleOf (raw (field)); }

    float floatOf (Field field) const
    {
        if (! has (field))
            return 0.0f;
        const auto v = static_cast<float> (number (field));
        return std::isfinite (v) ? v : 0.0f;
    }

    bool flag (Field field) const { return has (field) && ! reader.isBinary ((size_t) field) && boolOf (raw (field)); }
};

XmlRecordReader::Limits indexLimits()
{
    XmlRecordReader::Limits limits;
    limits.names.assign (fieldNames.begin(), fieldNames.end());
    for (int field = 0; field < fieldCount; ++field)
        limits.valueCaps.push_back (capOf (field));
    limits.maxElements = documentLimits::index.maxElements;
    limits.maxValueBytes = documentLimits::index.maxValueBytes;
    limits.asValueTree = true;
    return limits;
}

// Every record is an element, so counting records per piece finds the
// readers' cap before the whole count does.
static_assert (indexcaps::maxRecords >= (size_t) documentLimits::index.maxElements);

// A flat document's body cut into pieces at the '<' of elements, read side by
// side; false when a piece was unsure (the caller then reads the whole
// document), with `result` holding the records or the stop.
bool readInPieces (const char* bytes, size_t size, int pieces, const std::atomic<bool>* stop, LibraryIndexRead& result)
{
    const auto limits = indexLimits();
    XmlRecordReader::FlatBody body;
    if (! XmlRecordReader::findFlatBody (bytes, size, limits, body))
        return false;

    std::vector<const char*> starts { bytes + body.from };
    const auto length = body.to - body.from;
    for (int k = 1; k < pieces; ++k)
    {
        const char* target = bytes + body.from + length * (size_t) k / (size_t) pieces;
        if (target <= starts.back())
            continue;
        const auto* at = static_cast<const char*> (std::memchr (target, '<', (size_t) (bytes + body.to - target)));
        if (at == nullptr)
            break;
        if (at > starts.back())
            starts.push_back (at);
    }
    starts.push_back (bytes + body.to);

    struct Part
    {
        LibraryIndexRead read;
        XmlRecordReader::Piece outcome = XmlRecordReader::Piece::unsure;
        std::int64_t elements = 0;
    };
    const auto count = starts.size() - 1;
    std::vector<Part> parts (count);
    std::atomic<size_t> next { 0 };
    std::atomic<bool> giveUp { false }; // a piece was unsure or stopped: the rest need not be read
    WorkerPool::background().runWithHelpers ((int) std::min<size_t> (count, (size_t) WorkerPool::coreCount()) - 1, [&]
    {
        XmlRecordReader reader (limits);
        for (size_t k; ! giveUp.load (std::memory_order_relaxed) && (k = next.fetch_add (1)) < count;)
        {
            auto& part = parts[k];
            Records records (reader);
            part.read.records.reserve ((size_t) (starts[k + 1] - starts[k]) / 256 + 16);
            part.outcome = reader.readPiece (
                starts[k], starts[k + 1],
                [&]
                {
                    records.add (part.read);
                    return true;
                },
                stop, part.elements);
            if (part.outcome != XmlRecordReader::Piece::read)
                giveUp = true;
        }
    });

    std::int64_t elements = 1; // the root
    size_t total = 0;
    for (auto& part : parts)
    {
        if (part.outcome == XmlRecordReader::Piece::stopped || (stop != nullptr && stop->load (std::memory_order_relaxed)))
        {
            result.status = LibraryIndexRead::Status::stopped; // what was read goes with `parts`, here
            return true;
        }
        if (part.outcome != XmlRecordReader::Piece::read)
            return false;
        elements += part.elements;
        total += part.read.records.size();
    }
    if (limits.maxElements > 0 && elements > limits.maxElements)
        return false;

    // In document order; each piece's room is given back as it is moved.
    result.records.reserve (total + 256);
    for (auto& part : parts)
    {
        for (auto& record : part.read.records)
            result.records.push_back (std::move (record));
        result.refused += part.read.refused;
        part.read.records.clear();
    }
    result.status = LibraryIndexRead::Status::read;
    result.inPieces = true;
    return true;
}
} // namespace

LibraryIndexRead parseLibraryIndex (const char* bytes, size_t size, const std::atomic<bool>* stop, int pieces)
{
    // A piece of about a megabyte reads in a few milliseconds; smaller
    // documents are read whole.
    constexpr size_t bytesPerPiece = 1 << 20;
    if (pieces == 0)
        pieces = (int) std::min<size_t> (size / bytesPerPiece, (size_t) WorkerPool::coreCount() * 4);
    if (pieces > 1)
    {
        LibraryIndexRead result;
        if (readInPieces (bytes, size, pieces, stop, result))
            return result;
    }

    LibraryIndexRead result;
    XmlRecordReader reader (indexLimits());
    Records records (reader);
    const auto status = reader.read (
        bytes, size,
        [&]
        {
            records.add (result);
            return true;
        },
        stop,
        [&] (std::int64_t elements)
        {
            // Every element but the root may be a record; a few more make
            // room for the sounds added while the index was read.
            result.records.reserve ((size_t) std::clamp<std::int64_t> (elements - 1, 0, (std::int64_t) indexcaps::maxRecords) + 256);
        });
    switch (status)
    {
        case XmlRecordReader::Status::read: result.status = LibraryIndexRead::Status::read; break;
        case XmlRecordReader::Status::damaged: result.status = LibraryIndexRead::Status::damaged; break;
        case XmlRecordReader::Status::stopped: result.status = LibraryIndexRead::Status::stopped; break;
    }
    if (result.status != LibraryIndexRead::Status::read)
    {
        result.discarded = std::move (result.records);
        result.records.clear();
    }
    return result;
}

namespace
{
// Room for a file's bytes. A large file goes into memory of its own mapped
// in large pages where the system has them: the copy from the file cache
// then costs a few hundred page faults instead of one per 4 KB, which on
// some machines costs more than the copy itself.
class FileBuffer
{
public:
    explicit FileBuffer (size_t size)
    {
        constexpr size_t largePage = 2 << 20;
        if (size >= 4 * largePage)
        {
            mappedSize = (size + largePage - 1) / largePage * largePage;
            void* at = ::mmap (nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (at != MAP_FAILED)
            {
                preferLargePages (at, mappedSize);
                data = static_cast<char*> (at);
                return;
            }
            mappedSize = 0;
        }
        data = new char[size];
    }

    ~FileBuffer()
    {
        if (mappedSize > 0)
            ::munmap (data, mappedSize);
        else
            delete[] data;
    }

    char* get() const noexcept { return data; }
    char& operator[] (size_t i) const noexcept { return data[i]; }

private:
    char* data = nullptr;
    size_t mappedSize = 0;

    JUCE_DECLARE_NON_COPYABLE (FileBuffer)
};
} // namespace

LibraryIndexRead readLibraryIndex (const juce::File& file, const std::atomic<bool>* stop)
{
    LibraryIndexRead result;
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
    {
        if (errno == ENOENT)
            return result; // missing
        if (errno == ELOOP)
        {
            result.status = LibraryIndexRead::Status::linkLoop;
            return result;
        }
    }
    else if (isNullDevice (info.st_mode, info.st_rdev))
        return result; // an index linked to a null device on purpose: read as missing
    else if (! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode))
    {
        result.status = LibraryIndexRead::Status::notAFile;
        return result;
    }

    result.status = LibraryIndexRead::Status::damaged;
    // Regular files only (a link to one is fine): never a pipe that blocks or
    // a device that never ends. Opened without waiting for a writer.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return result;
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > indexcaps::maxFileBytes)
        return result;

    // The bytes are read into room that is not cleared first, a few
    // megabytes at a time, looking at `stop` in between; one byte more than
    // the file's size tells a file that grew while it was read.
    const auto expected = (size_t) info.st_size;
    FileBuffer bytes (expected + 1);
    size_t got = 0;
    while (got <= expected)
    {
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
        {
            result.status = LibraryIndexRead::Status::stopped;
            return result;
        }
        const auto n = ::read (fd, bytes.get() + got, std::min<size_t> (expected + 1 - got, (size_t) 4 << 20));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return result;
        if (n == 0)
            break;
        got += (size_t) n;

        // A document starts with its declaration or root element: a file
        // that does not (a large file of zeros) is damaged without reading
        // the rest.
        if (got == (size_t) n)
        {
            size_t first = got >= 3 && (unsigned char) bytes[0] == 0xef && (unsigned char) bytes[1] == 0xbb
                                   && (unsigned char) bytes[2] == 0xbf
                               ? 3
                               : 0;
            while (first < got && (bytes[first] == ' ' || bytes[first] == '\t' || bytes[first] == '\r' || bytes[first] == '\n'))
                ++first;
            if (first < got && bytes[first] != '<')
                return result;
        }
    }
    if (got > expected)
        return result; // grew while being read
    return parseLibraryIndex (bytes.get(), got, stop);
}
} // namespace bk
