#include "library/LibraryIndexReader.h"

#include "model/BoundedParse.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstring>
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

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar (char c)
{
    return ! (isSpace (c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' || c == '&');
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    char buffer[8] = {};
    const auto n = juce::CharPointer_UTF8 (buffer).getBytesRequiredFor (c);
    juce::CharPointer_UTF8 (buffer).write (c);
    out.append (buffer, n);
}

class Reader
{
public:
    Reader (const char* bytes, size_t size, const std::atomic<bool>* stopFlag) : p (bytes), end (bytes + size), stop (stopFlag) {}

    LibraryIndexRead::Status run (LibraryIndexRead& out)
    {
        using Status = LibraryIndexRead::Status;
        if (! misc (true))
            return Status::damaged;
        if (p >= end || *p != '<')
            return Status::damaged;
        ++p;
        std::string_view root;
        if (! name (root))
            return Status::damaged;
        bool empty = false;
        if (! attributes (nullptr, empty))
            return Status::damaged;
        if (! empty)
        {
            std::vector<std::string_view> open { root };
            while (! open.empty())
            {
                if (stop != nullptr && stop->load (std::memory_order_relaxed))
                    return Status::stopped;
                if (! element (open, out))
                    return Status::damaged;
            }
        }
        // A cut-off file must not pass for a good one: after the root's end
        // only white space may follow.
        while (p < end && isSpace (*p))
            ++p;
        return p == end ? Status::read : Status::damaged;
    }

private:
    const char* p;
    const char* end;
    const std::atomic<bool>* stop;

    std::array<std::string, fieldCount> values;
    std::array<bool, fieldCount> present {};
    bool tooLong = false;
    std::unordered_map<std::string, juce::String> shared; // categories and tags, one copy each

    bool startsWith (std::string_view s) const
    {
        return (size_t) (end - p) >= s.size() && std::memcmp (p, s.data(), s.size()) == 0;
    }

    bool skipPast (std::string_view s)
    {
        const auto* found = std::search (p, end, s.begin(), s.end());
        if (found == end)
            return false;
        p = found + s.size();
        return true;
    }

    // White space, comments and (before the root only) declarations.
    bool misc (bool beforeRoot)
    {
        for (;;)
        {
            while (p < end && isSpace (*p))
                ++p;
            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (beforeRoot && startsWith ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else if (startsWith ("<!") || startsWith ("<?"))
                return false; // document types (whose entities could expand to anything), instructions inside the root
            else
                return true;
        }
    }

    bool name (std::string_view& out)
    {
        const char* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        out = std::string_view (start, (size_t) (p - start));
        return p > start;
    }

    // An attribute value up to `quote`, entities decoded; false on damage.
    bool value (char quote, std::string* into, size_t cap)
    {
        if (into != nullptr)
            into->clear();
        bool over = false;
        while (p < end && *p != quote)
        {
            const char c = *p;
            if (c == '<')
                return false;
            if (c != '&')
            {
                const char* run = p;
                while (p < end && *p != quote && *p != '<' && *p != '&')
                    ++p;
                if (into != nullptr && ! over)
                {
                    if (into->size() + (size_t) (p - run) > cap)
                        over = true;
                    else
                        into->append (run, (size_t) (p - run));
                }
                continue;
            }

            const char* semi = static_cast<const char*> (std::memchr (p, ';', (size_t) std::min<std::ptrdiff_t> (end - p, 12)));
            if (semi == nullptr)
                return false;
            const std::string_view entity (p + 1, (size_t) (semi - p - 1));
            juce::juce_wchar decoded = 0;
            if (entity == "lt")
                decoded = '<';
            else if (entity == "gt")
                decoded = '>';
            else if (entity == "amp")
                decoded = '&';
            else if (entity == "quot")
                decoded = '"';
            else if (entity == "apos")
                decoded = '\'';
            else if (entity.size() > 1 && entity[0] == '#')
            {
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                const auto digits = entity.substr (hex ? 2 : 1);
                if (digits.empty())
                    return false;
                std::uint32_t code = 0;
                for (const char d : digits)
                {
                    int v = -1;
                    if (d >= '0' && d <= '9')
                        v = d - '0';
                    else if (hex && d >= 'a' && d <= 'f')
                        v = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F')
                        v = d - 'A' + 10;
                    if (v < 0)
                        return false;
                    code = code * (hex ? 16u : 10u) + (std::uint32_t) v;
                    if (code > 0x10ffff)
                        return false;
                }
                if (code == 0 || (code >= 0xd800 && code <= 0xdfff))
                    return false;
                decoded = (juce::juce_wchar) code;
            }
            else
                return false;
            p = semi + 1;
            if (into != nullptr && ! over)
            {
                appendUtf8 (*into, decoded);
                over = into->size() > cap;
            }
        }
        if (p >= end)
            return false;
        ++p; // the closing quote
        if (over || (into != nullptr && into->size() > cap))
            tooLong = true;
        return true;
    }

    // The attributes of a start tag up to its end; `fields` (when given)
    // receives the record's. `empty` tells "/>" from ">".
    bool attributes (bool* fields, bool& empty)
    {
        for (;;)
        {
            const char* before = p;
            while (p < end && isSpace (*p))
                ++p;
            if (p >= end)
                return false;
            if (*p == '>')
            {
                ++p;
                empty = false;
                return true;
            }
            if (*p == '/')
            {
                if (end - p < 2 || p[1] != '>')
                    return false;
                p += 2;
                empty = true;
                return true;
            }
            if (p == before)
                return false; // attributes are separated by white space
            std::string_view attribute;
            if (! name (attribute))
                return false;
            while (p < end && isSpace (*p))
                ++p;
            if (p >= end || *p != '=')
                return false;
            ++p;
            while (p < end && isSpace (*p))
                ++p;
            if (p >= end || (*p != '"' && *p != '\''))
                return false;
            const char quote = *p++;

            std::string* into = nullptr;
            size_t cap = 0;
            if (fields != nullptr)
            {
                const auto at = std::find (fieldNames.begin(), fieldNames.end(), attribute);
                if (at != fieldNames.end())
                {
                    const auto field = (size_t) (at - fieldNames.begin());
                    if (! fields[field])
                    {
                        fields[field] = true;
                        into = &values[field];
                        cap = capOf ((int) field);
                    }
                }
            }
            if (! value (quote, into, cap))
                return false;
        }
    }

    // One piece of the root's content: text, a comment, a start or an end tag.
    bool element (std::vector<std::string_view>& open, LibraryIndexRead& out)
    {
        while (p < end && *p != '<')
            ++p;
        if (p >= end)
            return false;
        if (startsWith ("<!--"))
            return skipPast ("-->");
        if (startsWith ("<![CDATA["))
            return skipPast ("]]>");
        if (startsWith ("<!") || startsWith ("<?"))
            return false;
        if (startsWith ("</"))
        {
            p += 2;
            std::string_view closing;
            if (! name (closing))
                return false;
            while (p < end && isSpace (*p))
                ++p;
            if (p >= end || *p != '>' || closing != open.back())
                return false;
            ++p;
            open.pop_back();
            return true;
        }

        ++p;
        std::string_view tag;
        if (! name (tag))
            return false;
        const bool isRecord = open.size() == 1 && tag == "SAMPLE";
        bool empty = false;
        if (isRecord)
        {
            present.fill (false);
            tooLong = false;
            if (! attributes (present.data(), empty))
                return false;
            addRecord (out);
        }
        else if (! attributes (nullptr, empty))
            return false;

        if (! empty)
        {
            if ((int) open.size() >= maxMarkupNesting)
                return false;
            open.push_back (tag);
        }
        return true;
    }

    juce::String text (int field) const
    {
        const auto& v = values[(size_t) field];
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

    // The conversions a value tree read from the document would give.
    juce::var number (int field) const { return juce::var (text (field)); }

    float floatOf (int field, float def) const
    {
        if (! present[(size_t) field])
            return def;
        const auto v = static_cast<float> (static_cast<double> (number (field)));
        return std::isfinite (v) ? v : def;
    }

    bool boolOf (int field) const { return present[(size_t) field] && static_cast<bool> (number (field)); }

    void addRecord (LibraryIndexRead& out)
    {
        if (tooLong || out.records.size() >= indexcaps::maxRecords)
        {
            ++out.refused;
            return;
        }

        SampleInfo info;
        if (present[fPath])
            info.path = text (fPath);
        if (present[fName])
            info.name = text (fName);
        info.cat = present[fCat] ? sharedText (values[fCat].data(), values[fCat].size()) : juce::String ("Misc");
        if (present[fTags] && ! values[fTags].empty())
        {
            // Joined by "," without escaping; empty pieces stay as empty tags.
            const auto& all = values[fTags];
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
        if (present[fDur])
            info.dur = static_cast<double> (number (fDur));
        info.centroid = floatOf (fCentroid, 0.0f);
        info.sub = floatOf (fSub, 0.0f);
        info.trans = floatOf (fTrans, 0.0f);
        info.bpm = floatOf (fBpm, 0.0f);
        info.pitched = boolOf (fPitched);
        info.fav = boolOf (fFav);
        info.rating = present[fRating] ? static_cast<int> (number (fRating)) : 0;
        info.custom = boolOf (fCustom);
        if (present[fRequest])
            info.request = text (fRequest);
        info.unreadable = boolOf (fUnreadable); // absent in older indexes: readable
        out.records.push_back (std::move (info));
    }
};
} // namespace

LibraryIndexRead parseLibraryIndex (const char* bytes, size_t size, const std::atomic<bool>* stop)
{
    LibraryIndexRead result;
    result.status = LibraryIndexRead::Status::damaged;

    if (size >= 3 && (unsigned char) bytes[0] == 0xef && (unsigned char) bytes[1] == 0xbb && (unsigned char) bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    // A zero byte ends the text.
    size = ::strnlen (bytes, size);
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        return result;

    Reader reader (bytes, size, stop);
    result.status = reader.run (result);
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
