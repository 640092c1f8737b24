#include "model/BoundedParse.h"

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
    beyond
};

struct Bounds
{
    size_t elements;   // 0: any number
    size_t valueBytes; // 0: any length
    size_t attributes; // 0: any number
};

Nesting measureXml (const Text& t, int limit, Bounds bounds = { 0, 0, 0 })
{
    int depth = 0;
    bool rootBegun = false;
    size_t i = 0;
    size_t elements = 0;
    size_t attributes = 0;
    size_t runStart = 0; // where the current run of text began

    const auto tooLong = [&] (size_t length) { return bounds.valueBytes > 0 && length > bounds.valueBytes; };

    while (i < t.n)
    {
        const char c = t[i];

        if (c == '<')
        {
            if (tooLong (i - runStart))
                return Nesting::beyond;
        }

        if (c == '&')
        {
            const auto len = entityLength (t, i);
            if (len == 0)
                return Nesting::beyond;
            i += len;
            continue;
        }

        if (c != '<')
        {
            ++i;
            continue;
        }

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
        while (j < t.n)
        {
            const char d = t[j];
            if (d == '"' || d == '\'')
            {
                size_t k = j + 1;
                while (k < t.n && t[k] != d)
                {
                    if (t[k] == '<')
                        return Nesting::beyond;
                    if (t[k] == '&')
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
        i = j;
        runStart = std::min (i, t.n);
    }
    return tooLong (t.n - runStart) ? Nesting::beyond : Nesting::within;
}
} // namespace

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
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (bytes, (int) size))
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
        case ReadProblem::notAFile: return name + " is not a file and was not read";
        case ReadProblem::tooLarge: return name + " is too large to be read";
        case ReadProblem::unreadable: return name + " could not be opened";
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
        return errno == ENOENT || errno == ENOTDIR ? ReadProblem::missing : ReadProblem::unreadable;

    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return ReadProblem::unreadable;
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
