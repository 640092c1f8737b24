#include "library/LibraryIndexReader.h"

#include "base/XmlRecordReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fcntl.h>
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
    fieldCount
};

constexpr std::array<std::string_view, fieldCount> fieldNames { "path",  "name",    "cat", "tags",   "dur",
                                                                "centroid", "sub", "trans", "bpm", "pitched",
                                                                "fav",   "rating",  "custom", "request",
                                                                "unreadable" };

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
} // namespace

LibraryIndexRead parseLibraryIndex (const char* bytes, size_t size, const std::atomic<bool>* stop)
{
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
        result.records = {};
    }
    return result;
}

LibraryIndexRead readLibraryIndex (const juce::File& file, const std::atomic<bool>* stop)
{
    LibraryIndexRead result;
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0 && errno == ENOENT)
        return result; // missing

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
    std::unique_ptr<char[]> bytes (new char[expected + 1]);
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
