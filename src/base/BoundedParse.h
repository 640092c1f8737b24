#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace bk
{
// Readers for XML and JSON that come from outside (documents, settings, lists,
// answers from the network). JUCE's parsers recurse once per nesting level,
// so text nested tens of thousands of levels deep would exhaust the stack and
// take the whole host down. These readers measure the nesting first and refuse
// anything deeper than any real file nests, as they refuse any other damage.

// Far deeper than any file the instrument writes or reads (a few levels).
constexpr int maxMarkupNesting = 256;

// The longest path a record keeps: the longest the file systems accept. A
// longer one cannot name a file; it is read as no path at all.
constexpr int maxPathBytes = 4096;

// What a document of one kind may hold before it is refused unread: the
// file's size, and, for XML, how many elements and attributes it has and
// how long one attribute value or run of text may be (0: no bound). Every
// bound is far above what the instrument writes. A parsed element or
// attribute takes tens of times the bytes of its text, so the counts are
// what keeps a read's memory bounded: within a few times the file for a
// large one, within a few megabytes for a small one, whatever it holds.
struct DocumentLimits
{
    std::int64_t maxBytes;
    std::int64_t maxElements;
    std::int64_t maxValueBytes;
    std::int64_t maxAttributes = 0;
};

namespace documentLimits
{
constexpr std::int64_t megabyte = 1024 * 1024;

// "config.json": a few keys and a list of folders.
constexpr DocumentLimits settings { 16 * megabyte, 0, 16 * megabyte };
// Ideas, crates, banks, synth and 808 patches and the sample-editor state: an
// idea, the largest, has about 1,400 elements, 20,000 attributes and names
// and paths of at most a few kilobytes.
constexpr DocumentLimits record { 64 * megabyte, 16384, 1 * megabyte, 262144 };
// "PluginList.xml": one element of about 16 attributes per plug-in type the
// scans found.
constexpr DocumentLimits pluginList { 128 * megabyte, 1 << 20, 1 * megabyte, 16 << 20 };
// The library index: one element per sound (a million sounds take 61 MB).
constexpr DocumentLimits index { 512 * megabyte, 8 << 20, 1 * megabyte };
// A project's state handed in on the command line: an idea document or a
// saved state.
constexpr DocumentLimits state { 256 * megabyte, 1 << 20, 64 * megabyte, 16 << 20 };
} // namespace documentLimits

// Why a file could not be read.
enum class ReadProblem
{
    none,
    missing,     // no file of that name
    notAFile,    // a folder, a device, a pipe or a socket: never read
    tooLarge,    // larger than its kind may be
    unreadable,  // the system refused to open or read it
    linkLoop,    // a symbolic link whose links lead in a circle (or further than the system follows)
    damaged      // read, but not valid text or not a document of its kind
};

// A line for the status line or a log: "<file name> is too large to be read".
juce::String describeReadProblem (ReadProblem problem, const juce::File& file);

// Reads the bytes of a regular file of at most maxBytes: links are followed,
// but devices, pipes and sockets are refused without a byte read (and
// without waiting for a writer), and a file larger than the bound is
// refused, reading at most maxBytes + 1 bytes of it even when it grows.
ReadProblem readFileBounded (const juce::File& file, std::int64_t maxBytes, juce::MemoryBlock& bytes);

// True when the bytes, up to a zero byte (which ends a text), are UTF-8 in its
// shortest form: no character written with more bytes than it needs, none
// above U+10FFFF, no lead byte without its continuation bytes. JUCE's
// strings decode a longer form of '<' or '"' as that character, and a lead
// byte of five or six bytes as a shorter character followed by a stray byte
// that reads as markup or as the end of the text; the byte-wise measures
// below would not see that markup.
bool isWellFormedUtf8 (const char* bytes, size_t size);

// True when the XML text nests no deeper than the limit. The measure never
// reads less nesting than JUCE's parser would enter; text it cannot vouch for
// (a document type declaration, whose entities could expand to markup, an
// unknown entity, a raw '<' inside a quoted value, a processing instruction
// after the root element has begun, on which JUCE's parser can loop for
// ever) counts as too deep.
bool xmlNestingWithinLimit (const juce::String& text, int limit = maxMarkupNesting);

// The same, and the text has no more elements or attributes and no longer
// attribute value or text run than the limits allow.
bool xmlWithinLimits (const juce::String& text, const DocumentLimits& limits, int nesting = maxMarkupNesting);

// The same measure on the bytes of a text (UTF-8 without a byte-order mark,
// ending at its first zero byte), checked against `stop` as it goes. Text
// that is not well-formed UTF-8 is beyond the limits. `elements`, when
// given, receives how many elements the text has once it is within them.
enum class XmlMeasure
{
    within,
    beyond,
    stopped
};
XmlMeasure measureXml (const char* bytes, size_t size, const DocumentLimits& limits, int nesting = maxMarkupNesting,
                       const std::atomic<bool>* stop = nullptr, std::int64_t* elements = nullptr);

// True when the JSON text nests no deeper than the limit (brackets inside
// strings do not count).
bool jsonNestingWithinLimit (const juce::String& text, int limit = maxMarkupNesting);

// The text of a file, or an empty text when it is missing, unreadable or not
// well-formed UTF-8 (after an optional byte-order mark; see
// isWellFormedUtf8): JUCE's strings read past their end on a multi-byte
// character cut short, so such bytes never become a juce::String.
// The file is read through readFileBounded with the given bound; problem,
// when given, says why the text is empty.
juce::String loadTextFile (const juce::File& file, std::int64_t maxBytes = documentLimits::record.maxBytes,
                           ReadProblem* problem = nullptr);

// The same check for bytes from elsewhere: their text, or an empty text.
juce::String textFromUtf8 (const void* data, size_t size);

// The outermost element of an XML text, as juce::parseXML gives it, or null
// when the text is empty, not XML or nested past the limit.
std::unique_ptr<juce::XmlElement> parseXmlBounded (const juce::String& text);

// The same for a file of the given kind: null when it is missing,
// unreadable or beyond the limits as well.
std::unique_ptr<juce::XmlElement> parseXmlBounded (const juce::File& file,
                                                   const DocumentLimits& limits = documentLimits::record,
                                                   ReadProblem* problem = nullptr);

// Parses JSON text into result. Fails (leaving result void) when the text is
// not JSON or nests past the limit.
juce::Result parseJsonBounded (const juce::String& text, juce::var& result);

// The parsed value, or a void var when the text is damaged.
juce::var parseJsonBounded (const juce::String& text);
} // namespace bk
