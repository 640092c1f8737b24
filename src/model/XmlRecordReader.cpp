/*
 * Reads a record document in one forward pass over the caller's bytes, with a cursor (p, end) that
 * every helper advances and a stack of open tag names instead of a tree. read() checks the bytes,
 * skips the prolog with misc(), reads the root's start tag, then calls piece() until the root's
 * end tag empties the stack. For each start tag at depth one, attributes() keeps the asked-for
 * values in values and present before onRecord runs. A helper returning false ends the read as
 * damaged; counts of elements, attributes and value lengths are checked against Limits across the
 * whole document.
 */
#include "model/XmlRecordReader.h"

#include "model/BoundedParse.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace bk
{
namespace
{
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar (char c)
{
    // Any byte but these delimiters counts, so digits and multi-byte UTF-8 bytes are accepted in
    // names.
    return ! (isSpace (c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' || c == '&');
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    // A UTF-8 character takes at most 4 bytes, so 8 is enough.
    char buffer[8] = {};
    const auto n = juce::CharPointer_UTF8 (buffer).getBytesRequiredFor (c);
    juce::CharPointer_UTF8 (buffer).write (c);
    out.append (buffer, n);
}

// The character an entity's name ("amp", "#x41") stands for, or 0 when it
// is not one the reader can vouch for.
juce::juce_wchar entityValue (std::string_view entity)
{
    if (entity == "lt")
        return '<';
    if (entity == "gt")
        return '>';
    if (entity == "amp")
        return '&';
    if (entity == "quot")
        return '"';
    if (entity == "apos")
        return '\'';
    // Beyond the five named entities only numeric references are taken.
    if (entity.size() < 2 || entity[0] != '#')
        return 0;
    const bool hex = entity[1] == 'x' || entity[1] == 'X';
    const auto digits = entity.substr (hex ? 2 : 1);
    if (digits.empty())
        return 0;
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
            return 0;
        code = code * (hex ? 16u : 10u) + (std::uint32_t) v;
        // Checked after each digit, so code never overflows: "#1114112" passes 0x10ffff at its
        // seventh digit and returns 0.
        if (code > 0x10ffff)
            return 0;
    }
    // Surrogate halves are not characters. "#0" also gives 0 and so counts as unknown.
    if (code >= 0xd800 && code <= 0xdfff)
        return 0;
    return (juce::juce_wchar) code;
}
} // namespace

XmlRecordReader::XmlRecordReader (Limits l) : limits (std::move (l))
{
    // A name without a cap keeps values of any length.
    limits.valueCaps.resize (limits.names.size(), std::numeric_limits<size_t>::max());
    values.resize (limits.names.size());
    present.resize (limits.names.size());
}

XmlRecordReader::Status XmlRecordReader::read (const char* bytes, size_t size, const std::function<bool()>& onRecord,
                                               const std::atomic<bool>* stopFlag)
{
    // Cleared each read; rootTag() and tag() are views into the caller's bytes and are valid only
    // while those bytes are.
    root = recordTag = {};
    elements = attributeCount = 0;

    if (bytes == nullptr || size == 0)
        return Status::damaged;
    if (size >= 3 && (unsigned char) bytes[0] == 0xef && (unsigned char) bytes[1] == 0xbb && (unsigned char) bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    // A zero byte ends the text.
    size = ::strnlen (bytes, size);
    // Limited to int because the UTF-8 check takes its length as int.
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        return Status::damaged;

    p = bytes;
    end = bytes + size;
    stop = stopFlag;

    if (! misc (true))
        return Status::damaged;
    if (p >= end || *p != '<')
        return Status::damaged;
    ++p;
    if (! name (root))
        return Status::damaged;
    ++elements;
    bool empty = false;
    // The root's attributes are not kept but still count toward maxAttributes.
    if (! attributes (false, empty))
        return Status::damaged;
    if (! empty)
    {
        // Starts with the root; the loop ends when the root's end tag pops it.
        std::vector<std::string_view> open { root };
        while (! open.empty())
        {
            if (stop != nullptr && stop->load (std::memory_order_relaxed))
                return Status::stopped;
            bool refused = false;
            // A refusal from onRecord reads as damage too.
            if (! piece (open, onRecord, refused) || refused)
                return Status::damaged;
        }
    }
    // A cut-off file must not pass for a good one: after the root's end only
    // white space and (unless refused) comments may follow.
    if (limits.onlySpaceAfterRoot)
    {
        while (p < end && isSpace (*p))
            ++p;
    }
    else if (! misc (false))
        return Status::damaged;
    // Anything left, such as a second root element, makes the document damaged.
    return p == end ? Status::read : Status::damaged;
}

bool XmlRecordReader::overValueCap (size_t bytes) const
{
    // Zero means no bound.
    return limits.maxValueBytes > 0 && (std::int64_t) bytes > limits.maxValueBytes;
}

bool XmlRecordReader::startsWith (std::string_view s) const
{
    // The length check keeps memcmp from reading past end.
    return (size_t) (end - p) >= s.size() && std::memcmp (p, s.data(), s.size()) == 0;
}

bool XmlRecordReader::skipPast (std::string_view s)
{
    // On a miss p is left where it was and the caller gives up.
    const auto* found = std::search (p, end, s.begin(), s.end());
    if (found == end)
        return false;
    p = found + s.size();
    return true;
}

// White space, comments and (before the root only) declarations.
bool XmlRecordReader::misc (bool beforeRoot)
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
            return false; // document types (whose entities could expand to anything), instructions after the root began
        else
            return true;
    }
}

bool XmlRecordReader::name (std::string_view& out)
{
    const char* start = p;
    while (p < end && isNameChar (*p))
        ++p;
    out = std::string_view (start, (size_t) (p - start));
    // An empty name is damage, such as "<>" or "< a".
    return p > start;
}

// An attribute value up to `quote`, entities decoded, kept in `into` (when
// given) up to `cap` bytes; false on damage.
bool XmlRecordReader::value (char quote, std::string* into, size_t cap)
{
    if (into != nullptr)
        into->clear();
    size_t length = 0;
    bool over = false;
    // A raw run counts its bytes toward length and an entity counts one.
    while (p < end && *p != quote)
    {
        if (*p == '<')
            return false;
        if (*p != '&')
        {
            const char* run = p;
            while (p < end && *p != quote && *p != '<' && *p != '&')
                ++p;
            const auto n = (size_t) (p - run);
            length += n;
            if (into != nullptr && ! over)
            {
                // A run that would pass the cap is not appended at all: with cap 4 and "ab" kept,
                // a run "cdef" leaves "ab" and marks the value over.
                if (into->size() + n > cap)
                    over = true;
                else
                    into->append (run, n);
            }
            continue;
        }

        // The semicolon must be within 12 bytes of the '&', which bounds the entity name read.
        const char* semi = static_cast<const char*> (std::memchr (p, ';', (size_t) std::min<std::ptrdiff_t> (end - p, 12)));
        if (semi == nullptr)
            return false;
        const auto decoded = entityValue (std::string_view (p + 1, (size_t) (semi - p - 1)));
        if (decoded == 0)
            return false;
        p = semi + 1;
        length += 1;
        if (into != nullptr && ! over)
        {
            appendUtf8 (*into, decoded);
            over = into->size() > cap;
        }
    }
    // Reaching end means no closing quote. The length bound holds for values not kept as well.
    if (p >= end || overValueCap (length))
        return false;
    ++p; // the closing quote
    if (over)
    {
        into->resize (std::min (into->size(), cap));
        // Set only for a kept value that passed its cap; reset per record in piece().
        cut = true;
    }
    return true;
}

// The attributes of a start tag up to its end, the record's asked-for ones
// kept. `empty` tells "/>" from ">".
bool XmlRecordReader::attributes (bool isRecord, bool& empty)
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
        // Only reached after a name or a value, so `a="1"b="2"` is damaged.
        if (p == before)
            return false; // attributes are separated by white space
        std::string_view attribute;
        if (! name (attribute))
            return false;
        // Every attribute in the document counts, asked for or not.
        if (limits.maxAttributes > 0 && ++attributeCount > limits.maxAttributes)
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
        if (isRecord)
        {
            const auto at = std::find (limits.names.begin(), limits.names.end(), attribute);
            if (at != limits.names.end())
            {
                const auto field = (size_t) (at - limits.names.begin());
                // A repeated name is still read and checked, but the first value stays.
                if (! present[field])
                {
                    present[field] = true;
                    into = &values[field];
                    cap = limits.valueCaps[field];
                }
            }
        }
        if (! value (quote, into, cap))
            return false;
    }
}

// One piece of the root's content: text, a comment, a start or an end tag.
bool XmlRecordReader::piece (std::vector<std::string_view>& open, const std::function<bool()>& onRecord, bool& refused)
{
    const char* text = p;
    while (p < end && *p != '<')
        ++p;
    // Text between tags is skipped; only its length is checked.
    if (p >= end || overValueCap ((size_t) (p - text)))
        return false;
    if (startsWith ("<!--"))
        return skipPast ("-->");
    if (startsWith ("<![CDATA["))
    {
        const char* start = p;
        // The length runs from "<![CDATA[" through "]]>".
        return skipPast ("]]>") && ! overValueCap ((size_t) (p - start));
    }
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
        // An end tag must match the innermost open name exactly.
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
    // Every element counts; the root was counted in read().
    if (limits.maxElements > 0 && ++elements > limits.maxElements)
        return false;
    // Only a child of the root, with just the root open, is a record.
    const bool isRecord = open.size() == 1;
    bool empty = false;
    if (isRecord)
    {
        // Cleared before its attributes, so no field of the last record shows in this one.
        std::fill (present.begin(), present.end(), false);
        for (auto& v : values)
            v.clear();
        cut = false;
        recordTag = tag;
    }
    if (! attributes (isRecord, empty))
        return false;
    // Called once the start tag is read, before the record's content.
    if (isRecord && onRecord != nullptr && ! onRecord())
    {
        refused = true;
        return false;
    }

    if (! empty)
    {
        // The stack of open names, root included, is bounded by maxMarkupNesting.
        if ((int) open.size() >= maxMarkupNesting)
            return false;
        open.push_back (tag);
    }
    return true;
}
} // namespace bk
