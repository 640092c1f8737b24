#include "base/BoundedParse.h"

#include "base/Paths.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
namespace
{
// Works on the UTF-8 bytes: every character that shapes the markup is ASCII,
// and no byte of a multi-byte character is.
struct Text
{
    const char* s;
    size_t n;

    bool at (size_t i, const char* word) const
    {
        const auto len = std::strlen (word);
        return i + len <= n && std::memcmp (s + i, word, len) == 0;
    }

    // Position of word at or after i, or n when there is none.
    size_t find (size_t i, const char* word) const
    {
        const auto len = std::strlen (word);
        for (; i + len <= n; ++i)
            if (std::memcmp (s + i, word, len) == 0)
                return i;
        return n;
    }

    char operator[] (size_t i) const { return i < n ? s[i] : 0; }
};

bool isHex (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit (char c) { return c >= '0' && c <= '9'; }

bool atIgnoringCase (const Text& t, size_t i, const char* word)
{
    for (size_t k = 0; word[k] != 0; ++k)
        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) t[i + k]) != (juce::juce_wchar) word[k])
            return false;
    return true;
}

// The length of the entity at i (which holds '&'), or 0 when it is not one of
// the entities the writer produces: the named five and numeric references.
// The parser would read an unknown one up to the next ';', markup included.
size_t entityLength (const Text& t, size_t i)
{
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (atIgnoringCase (t, i + 1, name))
            return 1 + std::strlen (name);

    if (t[i + 1] != '#')
        return 0;

    size_t k = i + 2;
    const bool hex = t[k] == 'x' || t[k] == 'X';
    if (hex)
        ++k;
    const auto digitsStart = k;
    while (k < t.n && (hex ? isHex (t[k]) : isDigit (t[k])) && k - digitsStart < 12)
        ++k;
    if (k == digitsStart || t[k] != ';')
        return 0;
    return k + 1 - i;
}

enum class Nesting
{
    within,
    beyond,
    stopped
};

struct Bounds
{
    size_t elements;   // 0: any number
    size_t valueBytes; // 0: any length
    size_t attributes; // 0: any number
};

// Bytes that can belong to a name in JUCE's parser: ASCII letters, digits,
// '_', '-', ':' and '.', and every byte of a character beyond ASCII (some of
// which are letters).
bool isNameByte (unsigned char c)
{
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

// A value tree made from the document turns an attribute "base64:NAME" into a
// memory block of the size its value starts with ("<size>.<text>"), before
// it reads the text: a size larger than its text allocates gigabytes, and a
// negative one throws. Such a value is damage (the writer only ever writes
// the size its text holds, with nothing but digits before the '.').
bool isSafeBlockValue (const char* value, size_t length)
{
    if (std::memchr (value, '&', length) != nullptr)
        return false;
    const auto* dot = static_cast<const char*> (std::memchr (value, '.', length));
    if (dot == nullptr)
        return true; // not a block: the value tree keeps the text
    std::uint64_t size = 0;
    for (const char* d = value; d < dot; ++d)
    {
        if (*d < '0' || *d > '9')
            return false;
        size = std::min<std::uint64_t> (size * 10 + (std::uint64_t) (*d - '0'), 1ull << 40);
    }
    const auto text = (std::uint64_t) (value + length - dot - 1);
    return size <= text * 3 / 4 + 3;
}

// The first position at or after i that holds '<' or '&', or n.
size_t nextMarkup (const Text& t, size_t i)
{
    while (i < t.n && t.s[i] != '<' && t.s[i] != '&')
        ++i;
    return i;
}

Nesting measureXml (const Text& t, int limit, Bounds bounds = { 0, 0, 0 }, const std::atomic<bool>* stop = nullptr,
                    size_t* elementCount = nullptr)
{
    // A longer form of an ASCII character would be markup to JUCE's parser
    // and text to this measure. Checked a few megabytes at a time, each piece
    // ending on a character's first byte.
    for (size_t from = 0; from < t.n;)
    {
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
            return Nesting::stopped;
        size_t to = std::min (t.n, from + ((size_t) 4 << 20));
        for (int back = 0; back < 3 && to < t.n && to > from && ((unsigned char) t.s[to] & 0xc0) == 0x80; ++back)
            --to;
        if (! isWellFormedUtf8 (t.s + from, to - from))
            return Nesting::beyond;
        from = to;
    }

    int depth = 0;
    bool rootBegun = false;
    size_t i = 0;
    size_t elements = 0;
    size_t attributes = 0;
    size_t runStart = 0; // where the current run of text began
    unsigned steps = 0;

    const auto tooLong = [&] (size_t length) { return bounds.valueBytes > 0 && length > bounds.valueBytes; };

    while (i < t.n)
    {
        if (stop != nullptr && (++steps & 0xfffu) == 0 && stop->load (std::memory_order_relaxed))
            return Nesting::stopped;

        // Text up to the next markup or entity.
        i = nextMarkup (t, i);
        if (i >= t.n)
            break;
        const char c = t[i];

        if (c == '&')
        {
            const auto len = entityLength (t, i);
            if (len == 0)
                return Nesting::beyond;
            i += len;
            continue;
        }

        if (tooLong (i - runStart))
            return Nesting::beyond;

        // Sections whose contents are not markup. One left open ends the
        // parse there, so nothing after it counts.
        if (t.at (i, "<!--"))
        {
            i = t.find (i + 4, "-->") + 3;
            continue;
        }
        if (t.at (i, "<?"))
        {
            // Before the root element (the XML declaration) only: the parser
            // loops for ever on one followed by text inside an element.
            if (rootBegun)
                return Nesting::beyond;
            i = t.find (i + 2, "?>") + 2;
            continue;
        }
        if (t.at (i, "<![CDATA["))
        {
            i = t.find (i + 9, "]]>") + 3;
            continue;
        }
        if (t[i + 1] == '!')
            return Nesting::beyond; // a document type and its entities

        if (t[i + 1] == '/')
        {
            depth = juce::jmax (0, depth - 1);
            i = t.find (i + 2, ">") + 1;
            runStart = std::min (i, t.n);
            continue;
        }

        // Once the root element has begun, an instruction anywhere after it
        // is damage: the parser loops for ever on one followed by text, and
        // after a broken tag it reads comments, CDATA sections and quoted
        // values as text and markup, so none of them hides one. The writer
        // never puts one there.
        if (! rootBegun && t.find (i, "<?") < t.n)
            return Nesting::beyond;
        rootBegun = true;

        // A start tag: it opens a level unless it closes itself with "/>".
        // A quoted value may hold '>' but never a raw '<'; comments may sit
        // between attributes; any other '<' ends the tag unopened.
        size_t j = i + 1;
        bool opened = false;
        size_t nameFrom = j, nameTo = j; // the last run of name bytes
        while (j < t.n)
        {
            const char d = t[j];
            if (isNameByte ((unsigned char) d))
            {
                if (nameTo != j)
                    nameFrom = j;
                nameTo = ++j;
                continue;
            }
            if (d == '"' || d == '\'')
            {
                size_t k = j + 1;
                while (k < t.n && t.s[k] != d)
                {
                    if (t.s[k] == '<')
                        return Nesting::beyond;
                    if (t.s[k] == '&')
                    {
                        const auto len = entityLength (t, k);
                        if (len == 0)
                            return Nesting::beyond;
                        k += len;
                        continue;
                    }
                    ++k;
                }
                if (tooLong (k - j - 1))
                    return Nesting::beyond;
                if (nameTo > nameFrom && ::memmem (t.s + nameFrom, nameTo - nameFrom, "base64:", 7) != nullptr
                    && ! isSafeBlockValue (t.s + j + 1, std::min (k, t.n) - j - 1))
                    return Nesting::beyond;
                if (bounds.attributes > 0 && ++attributes > bounds.attributes)
                    return Nesting::beyond;
                j = k + 1;
                continue;
            }
            if (d == '<')
            {
                if (t.at (j, "<!--"))
                {
                    j = t.find (j + 4, "-->") + 3;
                    continue;
                }
                if (t.at (j, "<?"))
                    return Nesting::beyond;
                break;
            }
            if (d == '/' && t[j + 1] == '>')
            {
                j += 2;
                break;
            }
            if (d == '>')
            {
                opened = true;
                ++j;
                break;
            }
            ++j;
        }

        if (opened && ++depth > limit)
            return Nesting::beyond;
        if (bounds.elements > 0 && ++elements > bounds.elements)
            return Nesting::beyond;
        if (bounds.elements == 0)
            ++elements;
        i = j;
        runStart = std::min (i, t.n);
    }
    if (tooLong (t.n - std::min (runStart, t.n)))
        return Nesting::beyond;
    // A hexadecimal reference that the end of the text cuts off: after an
    // error JUCE's parser goes on reading, and it steps past the end of the
    // text over such a reference wherever it sits (inside a tag, where this
    // measure does not look for references).
    {
        size_t digits = 0;
        while (digits < 8 && digits < t.n && isHex (t.s[t.n - 1 - digits]))
            ++digits;
        const size_t at = t.n - digits;
        if (at >= 3 && t.s[at - 3] == '&' && t.s[at - 2] == '#' && (t.s[at - 1] == 'x' || t.s[at - 1] == 'X'))
            return Nesting::beyond;
    }
    if (elementCount != nullptr)
        *elementCount = elements;
    return Nesting::within;
}
} // namespace

bool isWellFormedUtf8 (const char* bytes, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* const end = p + size;
    while (p < end)
    {
        // Plain ASCII eight bytes at a time, up to a zero byte.
        while (end - p >= 8)
        {
            std::uint64_t word;
            std::memcpy (&word, p, 8);
            const bool zero = ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
            if (zero || (word & 0x8080808080808080ull) != 0)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned c = *p;
        if (c == 0)
            return true; // the text ends here
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        size_t follow = 0;
        unsigned lowest = 0x80, highest = 0xbf;
        if (c >= 0xc2 && c <= 0xdf)
            follow = 1;
        else if (c == 0xe0)
        {
            follow = 2;
            lowest = 0xa0;
        }
        else if (c >= 0xe1 && c <= 0xef)
            follow = 2; // surrogates pass, as JUCE's own check lets them: they hide no markup
        else if (c == 0xf0)
        {
            follow = 3;
            lowest = 0x90;
        }
        else if (c >= 0xf1 && c <= 0xf3)
            follow = 3;
        else if (c == 0xf4)
        {
            follow = 3;
            highest = 0x8f;
        }
        else
            return false; // a stray continuation byte, a longer form of ASCII, or a lead byte beyond U+10FFFF
        if ((size_t) (end - p) <= follow || p[1] < lowest || p[1] > highest)
            return false;
        for (size_t k = 2; k <= follow; ++k)
            if ((p[k] & 0xc0) != 0x80)
                return false;
        p += follow + 1;
    }
    return true;
}

XmlMeasure measureXml (const char* bytes, size_t size, const DocumentLimits& limits, int nesting,
                       const std::atomic<bool>* stop, std::int64_t* elements)
{
    size_t count = 0;
    const Text t { bytes, bytes == nullptr ? 0 : ::strnlen (bytes, size) };
    const auto result = measureXml (t, nesting, { (size_t) limits.maxElements, (size_t) limits.maxValueBytes, (size_t) limits.maxAttributes },
                                    stop, &count);
    if (result == Nesting::within && elements != nullptr)
        *elements = (std::int64_t) count;
    return result == Nesting::within ? XmlMeasure::within : result == Nesting::stopped ? XmlMeasure::stopped : XmlMeasure::beyond;
}

bool xmlNestingWithinLimit (const juce::String& text, int limit)
{
    const Text t { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    return measureXml (t, limit) == Nesting::within;
}

bool xmlWithinLimits (const juce::String& text, const DocumentLimits& limits, int nesting)
{
    const Text t { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    return measureXml (t, nesting, { (size_t) limits.maxElements, (size_t) limits.maxValueBytes, (size_t) limits.maxAttributes })
           == Nesting::within;
}

bool jsonNestingWithinLimit (const juce::String& text, int limit)
{
    // Strings open with either quote and end at the same quote; a backslash
    // takes the next character whatever it is, as the parser reads them.
    int depth = 0;
    bool inString = false, escaped = false;
    char quote = 0;

    const auto* s = text.toRawUTF8();
    for (size_t i = 0, n = text.getNumBytesAsUTF8(); i < n; ++i)
    {
        const char c = s[i];
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                inString = false;
            continue;
        }
        if (c == '"' || c == '\'')
        {
            inString = true;
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            depth = juce::jmax (0, depth - 1);
        }
    }
    return true;
}

juce::String textFromUtf8 (const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    if (size >= 3 && (unsigned char) bytes[0] == 0xef && (unsigned char) bytes[1] == 0xbb && (unsigned char) bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max() || ! isWellFormedUtf8 (bytes, size))
        return {};
    // A zero byte ends the text, as it would in the string.
    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + ::strnlen (bytes, size)));
}

juce::String describeReadProblem (ReadProblem problem, const juce::File& file)
{
    const auto name = "\"" + file.getFileName() + "\"";
    switch (problem)
    {
        case ReadProblem::none: return {};
        case ReadProblem::missing: return name + " is missing";
        case ReadProblem::notAFile:
        {
            // What is there, by its kind: a folder, a FIFO, a socket, a device.
            const auto what = whatIsThere (file);
            return name + " is " + (what.isNotEmpty() && what != "a regular file" ? what : juce::String ("not a file"))
                   + " and was not read";
        }
        case ReadProblem::tooLarge: return name + " is too large to be read";
        case ReadProblem::unreadable: return name + " could not be opened";
        case ReadProblem::linkLoop: return name + " was not read: its links lead in a circle";
        case ReadProblem::damaged: return name + " is damaged and was not read";
    }
    return {};
}

ReadProblem readFileBounded (const juce::File& file, std::int64_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return ReadProblem::missing;

    // Non-blocking, so a named pipe without a writer does not hold the
    // open; the type is checked on what was opened, not on the name.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        // A socket opens for no one, a disk for few: they are named by what
        // they are, not "could not be opened".
        const int error = errno;
        struct stat there {};
        if (::stat (path.toRawUTF8(), &there) == 0 && ! S_ISREG (there.st_mode) && ! isNullDevice (there.st_mode, there.st_rdev))
            return ReadProblem::notAFile;
        return error == ENOENT || error == ENOTDIR ? ReadProblem::missing
               : error == ELOOP                    ? ReadProblem::linkLoop
                                                   : ReadProblem::unreadable;
    }

    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return ReadProblem::unreadable;
    // A document linked to a null device is one its user has chosen to
    // forget: it reads as not there, not as one that is damaged.
    if (isNullDevice (info.st_mode, info.st_rdev))
        return ReadProblem::missing;
    if (! S_ISREG (info.st_mode))
        return ReadProblem::notAFile;
    if (maxBytes < 0 || (std::int64_t) info.st_size > maxBytes)
        return ReadProblem::tooLarge;

    // The file may grow while it is read: never more than one byte past the
    // bound is read, and that byte refuses it.
    const auto limit = (size_t) maxBytes + 1;
    size_t capacity = juce::jmin (limit, (size_t) info.st_size + 1);
    bytes.setSize (capacity, false);
    size_t got = 0;
    for (;;)
    {
        if (got == capacity)
        {
            if (capacity >= limit)
                break;
            capacity = juce::jmin (limit, capacity * 2);
            bytes.setSize (capacity, false);
        }
        const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + got, capacity - got);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            bytes.reset();
            return ReadProblem::unreadable;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    if (got > (size_t) maxBytes)
    {
        bytes.reset();
        return ReadProblem::tooLarge;
    }
    bytes.setSize (got, false);
    return ReadProblem::none;
}

juce::String loadTextFile (const juce::File& file, std::int64_t maxBytes, ReadProblem* problem)
{
    juce::String text;
    auto found = ReadProblem::none;
    {
        juce::MemoryBlock bytes;
        found = readFileBounded (file, maxBytes, bytes);
        if (found == ReadProblem::none)
        {
            text = textFromUtf8 (bytes.getData(), bytes.getSize());
            if (text.isEmpty())
                found = ReadProblem::damaged;
        }
    } // the bytes go before the caller parses the text
    if (problem != nullptr)
        *problem = found;
    return text;
}

std::unique_ptr<juce::XmlElement> parseXmlBounded (const juce::String& text)
{
    if (text.isEmpty() || ! xmlNestingWithinLimit (text))
        return {};
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parseXmlBounded (const juce::File& file, const DocumentLimits& limits,
                                                   ReadProblem* problem)
{
    auto found = ReadProblem::none;
    auto text = loadTextFile (file, limits.maxBytes, &found);
    std::unique_ptr<juce::XmlElement> xml;
    if (found == ReadProblem::none)
    {
        if (xmlWithinLimits (text, limits))
            xml = juce::parseXML (text);
        if (xml == nullptr)
            found = ReadProblem::damaged;
    }
    if (problem != nullptr)
        *problem = found;
    return xml;
}

juce::Result parseJsonBounded (const juce::String& text, juce::var& result)
{
    result = juce::var();
    if (! jsonNestingWithinLimit (text))
        return juce::Result::fail ("The text nests too deeply to be read");
    const auto parsed = juce::JSON::parse (text, result);
    if (parsed.failed())
        result = juce::var();
    return parsed;
}

juce::var parseJsonBounded (const juce::String& text)
{
    juce::var result;
    (void) parseJsonBounded (text, result);
    return result;
}
} // namespace bk
