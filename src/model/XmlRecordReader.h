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
// each saying what it holds in its attributes) straight from its bytes,
// without building a tree of the document: the bytes and the values of one
// record at a time are all it holds. A record's attribute values are decoded
// as JUCE's XML reader decodes them, and where a name repeats the first one
// counts, as JUCE's lookups take it. A document it cannot vouch for (cut off,
// not UTF-8, an unknown entity, a document type declaration, nested past the
// readers' limit, more elements or attributes or a longer value than allowed)
// counts as damaged.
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
        // After the root's end only white space may follow (no comments).
        bool onlySpaceAfterRoot = false;
    };

    explicit XmlRecordReader (Limits limits);

    // Reads the document's bytes (after an optional byte-order mark, up to a
    // zero byte, which ends the text). Calls `onRecord` for each element
    // directly under the root, in document order; it reads the record through the calls below, and
    // returns false to refuse the document (it then counts as damaged).
    // `stop` is checked between pieces of the document.
    Status read (const char* bytes, size_t size, const std::function<bool()>& onRecord,
                 const std::atomic<bool>* stop = nullptr);

    // The root element's name, once read.
    std::string_view rootTag() const { return root; }

    // The record at hand.
    std::string_view tag() const { return recordTag; }
    bool has (size_t field) const { return present[field]; }
    // UTF-8, empty when absent.
    const std::string& value (size_t field) const { return values[field]; }
    // A value asked for was longer than its cap (and was cut).
    bool tooLong() const { return cut; }

private:
    Limits limits;
    const char* p = nullptr;
    const char* end = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::string_view root, recordTag;
    std::vector<std::string> values;
    std::vector<char> present;
    bool cut = false;
    std::int64_t elements = 0, attributeCount = 0;

    bool startsWith (std::string_view s) const;
    bool skipPast (std::string_view s);
    bool misc (bool beforeRoot);
    bool name (std::string_view& out);
    bool value (char quote, std::string* into, size_t cap);
    bool attributes (bool isRecord, bool& empty);
    bool piece (std::vector<std::string_view>& open, const std::function<bool()>& onRecord, bool& refused);
    bool overValueCap (size_t bytes) const;
};

} // namespace bk
