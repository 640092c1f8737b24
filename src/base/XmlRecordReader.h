#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bk
{
// Reads a document of records (elements directly under the root element,
// each saying what it holds in its attributes) straight from its bytes in
// one pass, without building a tree of the document: the bytes and the
// values of one record at a time are all it holds.
//
// It reads what the bounded document reader reads (the measure of
// BoundedParse in front of JUCE's XML parser, the root closed by its own end
// tag) and reads it the same way: the elements JUCE's parser finds (its
// tolerance of a gap after '<', of attributes written without a space
// between them, of an end tag of another name, and its refusals: a name
// character it does not know, a missing '='), and each asked-for attribute
// value decoded as it decodes it (entity names in any letter case, numeric
// references as JUCE turns them into characters); where a name repeats, the
// first one counts, as JUCE's look-ups take it. A document the measure
// refuses (nested past the readers' limit, an unknown entity, a document
// type declaration, more elements or attributes or a longer value than
// allowed, not well-formed UTF-8), one JUCE's parser reports an error on,
// and one with anything but white space after its root element count as
// damaged.
class XmlRecordReader
{
public:
    enum class Status
    {
        read,
        damaged,
        stopped // the caller asked to stop
    };

    struct Limits
    {
        // The attributes a record's reader asks for, and the longest value
        // of each it keeps (a longer one marks the record `tooLong()`).
        std::vector<std::string_view> names;
        std::vector<size_t> valueCaps;
        // Bounds on the whole document (0: none): a document over them is
        // damaged. Values are counted in bytes, elements and attributes at
        // every level.
        std::int64_t maxValueBytes = 0;
        std::int64_t maxElements = 0;
        std::int64_t maxAttributes = 0;
        // The records are read as a value tree made from the document reads
        // them: an attribute "base64:NAME" whose value is JUCE's base-64
        // text of a memory block stands for NAME (see isBinary).
        bool asValueTree = false;
    };

    explicit XmlRecordReader (Limits limits);

    // Reads the document's bytes (after an optional byte-order mark, up to a
    // zero byte, which ends the text). Calls `onRecord` for each element
    // directly under the root, in document order; it reads the record through
    // the calls below, and returns false to refuse the document (it then
    // counts as damaged). `stop` is checked every thousand elements and
    // every few megabytes. `onCount`, when given, learns the number of
    // elements of the document before the first record is read (a bound on
    // the records, for reserving room).
    Status read (const char* bytes, size_t size, const std::function<bool()>& onRecord,
                 const std::atomic<bool>* stop = nullptr, const std::function<void (std::int64_t elements)>& onCount = {});

    // A document whose root holds nothing but empty elements between white
    // space, with nothing before the root but white space and the XML
    // declaration: its records can be read in pieces, each starting at the
    // '<' of an element, and read alike whichever way it is cut. `body` is
    // what lies between the root's start and end tags. False for any other
    // document (comments, instructions, CDATA, a document type, attributes
    // on the root, a byte-order mark, ...), and for one whose prolog or end
    // would be damage: those are read whole by read().
    struct FlatBody
    {
        size_t from = 0, to = 0;
    };
    static bool findFlatBody (const char* bytes, size_t size, const Limits& limits, FlatBody& body);

    // Reads one piece of a flat document's body (see findFlatBody), calling
    // `onRecord` for each element as read() does. `unsure` for anything but
    // plain empty elements between white space, or anything read() might
    // refuse (it then reads the whole document to decide); `elements`
    // counts the elements read.
    enum class Piece
    {
        read,
        unsure,
        stopped
    };
    Piece readPiece (const char* from, const char* to, const std::function<bool()>& onRecord,
                     const std::atomic<bool>* stop, std::int64_t& elements);

    // The root element's name, once read.
    std::string_view rootTag() const { return root; }

    // The record at hand.
    std::string_view tag() const { return recordTag; }
    bool has (size_t field) const { return present[field] != 0; }
    // UTF-8 (as JUCE's parser makes the value's text), empty when absent.
    const std::string& value (size_t field) const { return values[field]; }
    // The field came as a memory block (asValueTree only): `value` holds the
    // block's base-64 text, which is what the value tree gives as its text;
    // as a number it reads as 0 and as a flag as false.
    bool isBinary (size_t field) const { return binary[field] != 0; }
    // A value asked for was longer than its cap (and was cut).
    bool tooLong() const { return cut; }

private:
    Limits limits;
    const char* p = nullptr;
    const char* end = nullptr;
    bool outOfData = false;
    std::string_view root, recordTag;
    std::vector<std::string> values;
    std::vector<char> present, binary;
    std::string scratch;
    size_t nextField = 0; // where the look-up of the next attribute name starts
    bool cut = false;
    bool space[128] {}; // JUCE's white space among the ASCII characters
    // Reading a piece (readPiece): anything unusual sets `unsure` and ends
    // the element as if the text had run out.
    bool piece = false;
    bool unsure = false;

    bool isSpaceAt (const char* at, const char** after) const;
    bool isNameCharAt (const char* at, const char** after) const;
    const char* nameEnd (const char* at) const;
    void skipSpace();
    const char* find (const char* from, std::string_view what) const;
    bool entity (std::string* into);
    bool quotedValue (std::string* into, size_t cap);
    enum class TagEnd
    {
        closed,  // "/>"
        opened,  // ">": children follow
        cutShort // JUCE's parser ends the element early ('=' without a quoted value) or ran out of text
    };
    bool startTag (int depth, TagEnd& how, const std::function<bool()>& onRecord, bool& refused);
    bool attribute (bool isRecord, std::string_view name);
    int fieldOf (std::string_view name);
    bool text();
};

} // namespace bk
