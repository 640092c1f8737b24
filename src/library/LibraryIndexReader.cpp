#include "library/LibraryIndexReader.h"

#include "model/XmlRecordReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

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
        info.cat = has (fCat) ? sharedText (raw (fCat).data(), raw (fCat).size()) : juce::String ("Misc");
        if (has (fTags) && ! raw (fTags).empty())
        {
            // Joined by "," without escaping; empty pieces stay as empty tags.
            const auto& all = raw (fTags);
            size_t from = 0;
            for (;;)
            {
                const auto comma = all.find (',', from);
                const auto to = comma == std::string::npos ? all.size() : comma;
                info.tags.add (sharedText (all.data() + from, to - from));
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        }
        if (has (fDur))
            info.dur = static_cast<double> (number (fDur));
        info.centroid = floatOf (fCentroid, 0.0f);
        info.sub = floatOf (fSub, 0.0f);
        info.trans = floatOf (fTrans, 0.0f);
        info.bpm = floatOf (fBpm, 0.0f);
        info.pitched = boolOf (fPitched);
        info.fav = boolOf (fFav);
        info.rating = has (fRating) ? static_cast<int> (number (fRating)) : 0;
        info.custom = boolOf (fCustom);
        if (has (fRequest))
            info.request = text (fRequest);
        info.unreadable = boolOf (fUnreadable); // absent in older indexes: readable
        out.records.push_back (std::move (info));
    }

private:
    const XmlRecordReader& reader;
    std::unordered_map<std::string, juce::String> shared; // categories and tags, one copy each

    bool has (Field field) const { return reader.has ((size_t) field); }
    const std::string& raw (Field field) const { return reader.value ((size_t) field); }

    juce::String text (Field field) const
    {
        const auto& v = raw (field);
        return juce::String::fromUTF8 (v.data(), (int) v.size());
    }

    juce::String sharedText (const char* data, size_t size)
    {
        std::string key (data, size);
        const auto found = shared.find (key);
        if (found != shared.end())
            return found->second;
        auto text = juce::String::fromUTF8 (data, (int) size);
        shared.emplace (std::move (key), text);
        return text;
    }

    juce::var number (Field field) const { return juce::var (text (field)); }

    float floatOf (Field field, float def) const
    {
        if (! has (field))
            return def;
        const auto v = static_cast<float> (static_cast<double> (number (field)));
        return std::isfinite (v) ? v : def;
    }

    bool boolOf (Field field) const { return has (field) && static_cast<bool> (number (field)); }
};

XmlRecordReader::Limits indexLimits()
{
    XmlRecordReader::Limits limits;
    limits.names.assign (fieldNames.begin(), fieldNames.end());
    for (int field = 0; field < fieldCount; ++field)
        limits.valueCaps.push_back (capOf (field));
    limits.onlySpaceAfterRoot = true;
    return limits;
}
} // namespace

LibraryIndexRead parseLibraryIndex (const char* bytes, size_t size, const std::atomic<bool>* stop)
{
    LibraryIndexRead result;
    XmlRecordReader reader (indexLimits());
    Records records (reader);
    const auto status = reader.read (bytes, size, [&] {
        records.add (result);
        return true;
    }, stop);
    switch (status)
    {
        case XmlRecordReader::Status::read: result.status = LibraryIndexRead::Status::read; break;
        case XmlRecordReader::Status::damaged: result.status = LibraryIndexRead::Status::damaged; break;
        case XmlRecordReader::Status::stopped: result.status = LibraryIndexRead::Status::stopped; break;
    }
    if (result.status != LibraryIndexRead::Status::read)
        result.records = {};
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
    // a device that never ends.
    if (::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > indexcaps::maxFileBytes)
        return result;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return result;

    // A document starts with its declaration or root element: a file that
    // does not (a large file of zeros) is damaged without reading the rest.
    {
        char head[256] {};
        const auto n = in.read (head, (int) sizeof (head));
        size_t first = n >= 3 && (unsigned char) head[0] == 0xef && (unsigned char) head[1] == 0xbb
                               && (unsigned char) head[2] == 0xbf
                           ? 3
                           : 0;
        while (first < (size_t) juce::jmax (0, n) && (head[first] == ' ' || head[first] == '\t' || head[first] == '\r' || head[first] == '\n'))
            ++first;
        if (first < (size_t) juce::jmax (0, n) && head[first] != '<')
            return result;
        if (! in.setPosition (0))
            return result;
    }

    std::string bytes;
    bytes.resize ((size_t) info.st_size + 1);
    size_t got = 0;
    while (got < bytes.size())
    {
        if (stop != nullptr && stop->load())
        {
            result.status = LibraryIndexRead::Status::stopped;
            return result;
        }
        const auto n = in.read (bytes.data() + got, (int) std::min<size_t> (bytes.size() - got, 1 << 24));
        if (n <= 0)
            break;
        got += (size_t) n;
    }
    if (got > (size_t) info.st_size)
        return result; // grew while being read
    bytes.resize (got);
    return parseLibraryIndex (bytes.data(), bytes.size(), stop);
}
} // namespace bk
