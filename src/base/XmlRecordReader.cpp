#include "base/XmlRecordReader.h"

#include "base/BoundedParse.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace bk
{
namespace
{
// The characters JUCE's XML parser takes into a name, below 160 (its own
// table: letters, digits, '_', '-', ':' and '.'); above, letters and digits
// as the C library classifies them.
constexpr std::uint32_t nameCharTable[5] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

bool isAsciiNameChar (unsigned char c) { return c < 160 && (nameCharTable[c >> 5] & (1u << (c & 31))) != 0; }

// The character at `at` (well-formed UTF-8 of at least two bytes) and the
// position after it.
juce::juce_wchar decode (const char* at, const char** after)
{
    const auto* b = reinterpret_cast<const unsigned char*> (at);
    if (b[0] < 0xe0)
    {
        *after = at + 2;
        return (juce::juce_wchar) (((b[0] & 0x1fu) << 6) | (b[1] & 0x3fu));
    }
    if (b[0] < 0xf0)
    {
        *after = at + 3;
        return (juce::juce_wchar) (((b[0] & 0x0fu) << 12) | ((b[1] & 0x3fu) << 6) | (b[2] & 0x3fu));
    }
    *after = at + 4;
    return (juce::juce_wchar) (((b[0] & 0x07u) << 18) | ((b[1] & 0x3fu) << 12) | ((b[2] & 0x3fu) << 6) | (b[3] & 0x3fu));
}

// The bytes JUCE's strings hold for a character appended to them.
void appendCharacter (std::string& out, juce::juce_wchar c)
{
    char buffer[8] = {};
    juce::CharPointer_UTF8 writer (buffer);
    writer.write (c);
    out.append (buffer, (size_t) (writer.getAddress() - buffer));
}

bool startsWithIgnoringAsciiCase (const char* at, const char* end, std::string_view word)
{
    if ((size_t) (end - at) < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
    {
        auto c = (unsigned char) at[i];
        if (c >= 'A' && c <= 'Z')
            c = (unsigned char) (c - 'A' + 'a');
        if (c != (unsigned char) word[i])
            return false;
    }
    return true;
}

// ASCII name characters without ':' (which a value tree may read as a
// memory block's marker): a name a piece of a document can read by itself.
bool isPlainName (std::string_view name)
{
    for (const char c : name)
        if (! isAsciiNameChar ((unsigned char) c) || c == ':' || (unsigned char) c >= 0x80)
            return false;
    return ! name.empty();
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A stop request is looked at after this many elements, and after this many
// bytes of text between markup.
constexpr unsigned elementsBetweenStopChecks = 1024;
} // namespace

XmlRecordReader::XmlRecordReader (Limits l) : limits (std::move (l))
{
    limits.valueCaps.resize (limits.names.size(), std::numeric_limits<size_t>::max());
    values.resize (limits.names.size());
    present.resize (limits.names.size());
    binary.resize (limits.names.size());
}

bool XmlRecordReader::isSpaceAt (const char* at, const char** after) const
{
    const auto c = (unsigned char) *at;
    if (c < 0x80)
    {
        *after = at + 1;
        return space[c];
    }
    return juce::CharacterFunctions::isWhitespace (decode (at, after));
}

bool XmlRecordReader::isNameCharAt (const char* at, const char** after) const
{
    const auto c = (unsigned char) *at;
    if (c < 0x80)
    {
        *after = at + 1;
        return isAsciiNameChar (c);
    }
    const auto wide = decode (at, after);
    return wide >= 160 && juce::CharacterFunctions::isLetterOrDigit (wide);
}

const char* XmlRecordReader::nameEnd (const char* at) const
{
    const char* next = at;
    while (at < end && isNameCharAt (at, &next))
        at = next;
    return at;
}

const char* XmlRecordReader::find (const char* from, std::string_view what) const
{
    if (from >= end)
        return nullptr;
    return static_cast<const char*> (::memmem (from, (size_t) (end - from), what.data(), what.size()));
}

// White space, comments and processing instructions, as the parser skips
// them between pieces of markup; one left open ends the text.
void XmlRecordReader::skipSpace()
{
    if (piece)
    {
        // ASCII white space only; a comment, an instruction or a character
        // beyond ASCII is for read() to judge.
        while (p < end && (unsigned char) *p < 0x80 && space[(unsigned char) *p])
            ++p;
        if (p < end && (*p == '<' || (unsigned char) *p >= 0x80))
            unsure = true;
        if (p >= end || unsure)
            outOfData = true;
        return;
    }
    for (;;)
    {
        const char* next = p;
        while (p < end && isSpaceAt (p, &next))
            p = next;
        if (p >= end)
        {
            outOfData = true;
            return;
        }
        if (*p != '<')
            return;
        if (end - p >= 4 && p[1] == '!' && p[2] == '-' && p[3] == '-')
        {
            const char* close = find (p + 4, "-->");
            if (close == nullptr)
            {
                outOfData = true;
                return;
            }
            p = close + 3;
            continue;
        }
        if (end - p >= 2 && p[1] == '?')
        {
            const char* close = find (p + 2, "?>");
            if (close == nullptr)
            {
                outOfData = true;
                return;
            }
            p = close + 2;
            continue;
        }
        return;
    }
}

// The entity at p ('&'), its character appended to `into` when given;
// false when the parser would report it.
bool XmlRecordReader::entity (std::string* into)
{
    ++p;
    static constexpr std::pair<std::string_view, char> named[] = { { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' },
                                                                   { "lt;", '<' },  { "gt;", '>' } };
    for (const auto& [word, c] : named)
        if (startsWithIgnoringAsciiCase (p, end, word))
        {
            p += word.size();
            if (into != nullptr)
                into->push_back (c);
            return true;
        }
    if (p >= end || *p != '#')
        return false; // any other name is unknown without a document type
    ++p;
    std::int64_t code = 0;
    if (p < end && (*p == 'x' || *p == 'X'))
    {
        ++p;
        for (int digits = 0;; ++p)
        {
            if (p >= end)
                return false;
            if (*p == ';')
                break;
            const int v = hexValue (*p);
            if (v < 0 || ++digits > 8)
                return false;
            code = (code << 4) | v;
        }
    }
    else if (p < end && *p >= '0' && *p <= '9')
    {
        for (int digits = 0;; ++p)
        {
            if (p >= end)
                return false;
            if (*p == ';')
                break;
            if (*p < '0' || *p > '9' || ++digits > 12)
                return false;
            code = code * 10 + (*p - '0');
        }
    }
    else
        return false;
    ++p; // the ';'
    // The parser appends the code as a character of its own width; a zero
    // appends nothing.
    const auto c = (juce::juce_wchar) code;
    if (into != nullptr && c != 0)
        appendCharacter (*into, c);
    return true;
}

// A quoted value at p, entities decoded, kept in `into` (when given) up to
// `cap` bytes; false when the parser would report it.
bool XmlRecordReader::quotedValue (std::string* into, size_t cap)
{
    const char quote = *p++;
    const char* const opened = p;
    if (into != nullptr)
        into->clear();
    bool over = false;
    for (;;)
    {
        if (p >= end)
            return false; // unmatched quotes
        if (*p == quote)
        {
            ++p;
            break;
        }
        if (*p == '&')
        {
            if (! entity (into != nullptr && ! over ? into : nullptr))
                return false;
            if (into != nullptr && into->size() > cap)
                over = true;
            continue;
        }
        const char* run = p;
        while (p < end && *p != quote && *p != '&' && *p != '<')
            ++p;
        if (p >= end)
            return false;
        if (*p == '<')
        {
            // Damage the measure refuses; read() judges the whole document.
            if (piece)
            {
                unsure = true;
                return false;
            }
            ++p;
        }
        if (into != nullptr && ! over)
        {
            const auto n = (size_t) (p - run);
            if (into->size() + n > cap)
            {
                into->append (run, cap - into->size());
                over = true;
            }
            else
                into->append (run, n);
        }
    }
    if (over)
    {
        into->resize (std::min (into->size(), cap));
        cut = true;
    }
    if (piece && limits.maxValueBytes > 0 && p - 1 - opened > limits.maxValueBytes)
    {
        unsure = true;
        return false;
    }
    return true;
}

int XmlRecordReader::fieldOf (std::string_view name)
{
    // Attributes mostly come in the order of the names asked for.
    const auto count = limits.names.size();
    for (size_t k = 0; k < count; ++k)
    {
        const auto field = (nextField + k) % count;
        if (limits.names[field] == name)
        {
            nextField = field + 1;
            return (int) field;
        }
    }
    return -1;
}

// One attribute's value at p (a quote), kept when the record asks for it.
bool XmlRecordReader::attribute (bool isRecord, std::string_view name)
{
    if (! isRecord)
        return quotedValue (nullptr, 0);
    if (const int field = fieldOf (name); field >= 0)
    {
        if (present[(size_t) field])
            return quotedValue (nullptr, 0); // the first one counts
        present[(size_t) field] = 1;
        return quotedValue (&values[(size_t) field], limits.valueCaps[(size_t) field]);
    }

    // The value tree turns "base64:NAME" into NAME when its value is the
    // base-64 text of a memory block (the measure has checked that the size
    // it gives is no larger than its text).
    constexpr std::string_view prefix = "base64:";
    if (limits.asValueTree && name.size() > prefix.size() && name.substr (0, prefix.size()) == prefix)
        if (const int field = fieldOf (name.substr (prefix.size())); field >= 0 && ! present[(size_t) field])
        {
            if (! quotedValue (&scratch, std::numeric_limits<size_t>::max()))
                return false;
            juce::MemoryBlock block;
            if (block.fromBase64Encoding (juce::String::fromUTF8 (scratch.data(), (int) scratch.size())))
            {
                const auto f = (size_t) field;
                present[f] = binary[f] = 1;
                const auto text = block.toBase64Encoding();
                values[f].assign (text.toRawUTF8(), text.getNumBytesAsUTF8());
                if (values[f].size() > limits.valueCaps[f])
                {
                    values[f].resize (limits.valueCaps[f]);
                    cut = true;
                }
            }
            return true;
        }
    return quotedValue (nullptr, 0);
}

// A start tag at p ('<') and its attributes, as the parser reads them.
bool XmlRecordReader::startTag (int depth, TagEnd& how, const std::function<bool()>& onRecord, bool& refused)
{
    ++p;
    const char* tagEnd = nameEnd (p);
    if (tagEnd == p)
    {
        // The parser allows a gap after '<' (white space, comments).
        skipSpace();
        tagEnd = nameEnd (p);
        if (tagEnd == p)
            return false; // tag name missing
    }
    const std::string_view tag (p, (size_t) (tagEnd - p));
    p = tagEnd;
    if (piece && ! isPlainName (tag))
    {
        unsure = true;
        return false;
    }

    const bool isRecord = depth == 1;
    if (depth == 0)
        root = tag;
    if (isRecord)
    {
        std::fill (present.begin(), present.end(), 0);
        std::fill (binary.begin(), binary.end(), 0);
        for (auto& v : values)
            v.clear();
        cut = false;
        nextField = 0;
        recordTag = tag;
    }

    for (;;)
    {
        skipSpace();
        if (p < end && *p == '/' && end - p >= 2 && p[1] == '>')
        {
            p += 2;
            how = TagEnd::closed;
            break;
        }
        if (p < end && *p == '>')
        {
            ++p;
            how = TagEnd::opened;
            break;
        }
        if (unsure)
            return false;
        const char* next = p;
        if (p < end && isNameCharAt (p, &next))
        {
            const char* attributeEnd = nameEnd (p);
            const std::string_view name (p, (size_t) (attributeEnd - p));
            p = attributeEnd;
            if (piece && ! isPlainName (name))
            {
                unsure = true;
                return false;
            }
            skipSpace();
            if (unsure)
                return false;
            if (p >= end || *p != '=')
                return false; // expected '='
            ++p;
            skipSpace();
            if (unsure)
                return false;
            if (p < end && (*p == '"' || *p == '\''))
            {
                if (! attribute (isRecord, name))
                    return false;
                continue;
            }
            // Anything else after '=' ends the element there, without an
            // error; what follows is read as the parent's content.
            how = TagEnd::cutShort;
            break;
        }
        if (! outOfData)
            return false; // an illegal character
        how = TagEnd::cutShort;
        break;
    }

    if (isRecord && onRecord != nullptr && ! onRecord())
    {
        refused = true;
        return false;
    }
    return true;
}

// A run of text content at p, up to the next markup that is not a comment;
// false when the parser would report it.
bool XmlRecordReader::text()
{
    for (;;)
    {
        if (p >= end)
            return false; // unmatched tags
        if (*p == '<')
        {
            if (end - p >= 4 && p[1] == '!' && p[2] == '-' && p[3] == '-')
            {
                const char* close = find (p + 4, "-->");
                if (close == nullptr)
                    return false;
                p = close + 3;
                continue;
            }
            return true;
        }
        if (*p == '&')
        {
            if (! entity (nullptr))
                return false;
            continue;
        }
        const char* next = static_cast<const char*> (std::memchr (p, '<', (size_t) (end - p)));
        const char* amp = static_cast<const char*> (std::memchr (p, '&', (size_t) ((next != nullptr ? next : end) - p)));
        if (amp != nullptr)
            next = amp;
        if (next == nullptr)
            return false;
        p = next;
    }
}

XmlRecordReader::Status XmlRecordReader::read (const char* bytes, size_t size, const std::function<bool()>& onRecord,
                                               const std::atomic<bool>* stop,
                                               const std::function<void (std::int64_t elements)>& onCount)
{
    root = recordTag = {};
    outOfData = false;
    piece = unsure = false;

    if (bytes == nullptr || size == 0)
        return Status::damaged;
    if (size >= 3 && (unsigned char) bytes[0] == 0xef && (unsigned char) bytes[1] == 0xbb && (unsigned char) bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    // A zero byte ends the text.
    size = ::strnlen (bytes, size);
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return Status::damaged;

    // What the bounded document reader measures before it lets JUCE's
    // parser near the text.
    const DocumentLimits bounds { 0, limits.maxElements, limits.maxValueBytes, limits.maxAttributes };
    std::int64_t elements = 0;
    switch (measureXml (bytes, size, bounds, maxMarkupNesting, stop, &elements))
    {
        case XmlMeasure::within: break;
        case XmlMeasure::beyond: return Status::damaged;
        case XmlMeasure::stopped: return Status::stopped;
    }
    if (onCount != nullptr)
        onCount (elements);

    for (int c = 0; c < 128; ++c)
        space[c] = juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) c);

    p = bytes;
    end = bytes + size;

    // The declaration, comments and instructions before the root; one left
    // open ends the text.
    skipSpace();
    if (outOfData || (size_t) (end - p) < 2 || *p != '<')
        return Status::damaged;
    if (std::string_view (p, std::min<size_t> (9, (size_t) (end - p))) == "<!DOCTYPE")
        return Status::damaged;

    TagEnd how = TagEnd::closed;
    bool refused = false;
    if (! startTag (0, how, onRecord, refused) || how == TagEnd::cutShort)
        return Status::damaged;

    bool closedByItsName = how == TagEnd::closed;
    if (how == TagEnd::opened)
    {
        int depth = 1;
        unsigned steps = 0;
        while (depth > 0)
        {
            if (stop != nullptr && (++steps % elementsBetweenStopChecks) == 0 && stop->load (std::memory_order_relaxed))
                return Status::stopped;

            const char* before = p;
            skipSpace();
            if (outOfData)
                return Status::damaged; // unmatched tags
            if (*p == '<')
            {
                if (end - p >= 2 && p[1] == '/')
                {
                    // An end tag closes the element whatever its name.
                    const char* tagStart = p;
                    if (const auto* close = static_cast<const char*> (std::memchr (p, '>', (size_t) (end - p))))
                        p = close + 1;
                    if (--depth == 0)
                        closedByItsName = (size_t) (p - tagStart) == root.size() + 3 && tagStart[p - tagStart - 1] == '>'
                                          && std::memcmp (tagStart + 2, root.data(), root.size()) == 0;
                    continue;
                }
                if (end - p >= 9 && std::memcmp (p, "<![CDATA[", 9) == 0)
                {
                    const char* close = find (p + 9, "]]>");
                    if (close == nullptr)
                        return Status::damaged;
                    p = close + 3;
                    continue;
                }
                if (! startTag (depth, how, onRecord, refused))
                    return Status::damaged;
                if (how == TagEnd::opened)
                {
                    if (depth >= maxMarkupNesting)
                        return Status::damaged;
                    ++depth;
                }
                continue;
            }
            p = before; // text keeps the white space before it
            if (! text())
                return Status::damaged;
        }
    }

    // Nothing but white space may follow the root element, and the root ends
    // with its own end tag or "/>": a file cut off, or one holding more than
    // one document, is not read as if it were whole.
    for (; p < end; ++p)
        if (! juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) *p))
            return Status::damaged;
    return closedByItsName ? Status::read : Status::damaged;
}

bool XmlRecordReader::findFlatBody (const char* bytes, size_t size, const Limits& limits, FlatBody& body)
{
    if (bytes == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max() || limits.maxAttributes > 0)
        return false;
    bool white[128] {};
    for (int c = 0; c < 128; ++c)
        white[c] = juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) c);
    const auto isWhite = [&white] (char c) { return (unsigned char) c < 0x80 && white[(unsigned char) c]; };
    const auto withinRun = [&limits] (size_t length) { return limits.maxValueBytes <= 0 || length <= (size_t) limits.maxValueBytes; };

    // White space and XML declarations (no byte-order mark), then the root's
    // start tag: a plain name, no attributes.
    size_t i = 0;
    for (;;)
    {
        while (i < size && isWhite (bytes[i]))
            ++i;
        if (size - i >= 2 && bytes[i] == '<' && bytes[i + 1] == '?')
        {
            const auto* close = static_cast<const char*> (::memmem (bytes + i + 2, size - i - 2, "?>", 2));
            if (close == nullptr)
                return false;
            i = (size_t) (close - bytes) + 2;
            continue;
        }
        break;
    }
    if (! withinRun (i) || std::memchr (bytes, 0, i) != nullptr || ! isWellFormedUtf8 (bytes, i))
        return false;
    if (size - i < 2 || bytes[i] != '<')
        return false;
    size_t nameFrom = ++i;
    while (i < size && (unsigned char) bytes[i] < 0x80 && isAsciiNameChar ((unsigned char) bytes[i]))
        ++i;
    const std::string_view rootName (bytes + nameFrom, i - nameFrom);
    if (! isPlainName (rootName))
        return false;
    while (i < size && isWhite (bytes[i]))
        ++i;
    if (i >= size || bytes[i] != '>')
        return false;
    body.from = i + 1;

    // The root's own end tag, then white space only.
    size_t j = size;
    while (j > body.from && isWhite (bytes[j - 1]))
        --j;
    if (! withinRun (size - j))
        return false;
    const auto endTagLength = rootName.size() + 3;
    if (j - body.from < endTagLength || bytes[j - endTagLength] != '<' || bytes[j - endTagLength + 1] != '/' || bytes[j - 1] != '>'
        || std::memcmp (bytes + j - endTagLength + 2, rootName.data(), rootName.size()) != 0)
        return false;
    body.to = j - endTagLength;
    return true;
}

XmlRecordReader::Piece XmlRecordReader::readPiece (const char* from, const char* to, const std::function<bool()>& onRecord,
                                                  const std::atomic<bool>* stop, std::int64_t& elements)
{
    root = recordTag = {};
    piece = true;
    unsure = outOfData = false;
    for (int c = 0; c < 128; ++c)
        space[c] = juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) c);

    // What the measure looks at in the whole document: no zero byte (which
    // would end the text), well-formed UTF-8 (a piece starts and ends
    // between characters, at markup).
    const auto size = (size_t) (to - from);
    if (std::memchr (from, 0, size) != nullptr || ! isWellFormedUtf8 (from, size))
        return Piece::unsure;

    p = from;
    end = to;
    unsigned steps = 0;
    for (;;)
    {
        const char* gap = p;
        while (p < end && (unsigned char) *p < 0x80 && space[(unsigned char) *p])
            ++p;
        if (limits.maxValueBytes > 0 && p - gap > limits.maxValueBytes)
            return Piece::unsure;
        if (p >= end)
            return Piece::read;
        // An element's start: a name right after the '<'. Text, end tags,
        // comments, instructions and CDATA are for read() to judge.
        if (*p != '<' || end - p < 2 || (unsigned char) p[1] >= 0x80 || ! isAsciiNameChar ((unsigned char) p[1]))
            return Piece::unsure;
        if (stop != nullptr && (++steps % elementsBetweenStopChecks) == 0 && stop->load (std::memory_order_relaxed))
            return Piece::stopped;
        TagEnd how = TagEnd::closed;
        bool refused = false;
        if (! startTag (1, how, onRecord, refused) || unsure || how != TagEnd::closed)
            return Piece::unsure;
        ++elements;
    }
}
} // namespace bk
