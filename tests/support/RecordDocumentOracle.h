// The reading the record reader must agree with, built from JUCE's own
// parser: the bounded document reader (the measure in front of
// juce::XmlDocument, no parse error, the root closed by its own end tag) and,
// for the documents of records, nothing but white space after the root
// element. Then the library index's records as the value tree and its text
// conversions give them, and the plug-in list as JUCE's KnownPluginList
// reads it. Shared by the tests and the fuzz target that compare the two.
#pragma once

#include "engine/InsertRack.h"
#include "library/LibraryIndexReader.h"
#include "base/BoundedParse.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bk::oracle
{
inline bool parsesCleanly (const juce::String& text)
{
    juce::XmlDocument doc (text);
    const auto xml = doc.getDocumentElement();
    return xml != nullptr && doc.getLastParseError().isEmpty();
}

// The root element of the text as the bounded document reader reads it, or
// null when it refuses the text or when anything but white space follows the
// root element.
inline std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text, const DocumentLimits& limits)
{
    if (text.isEmpty() || ! xmlWithinLimits (text, limits))
        return {};
    std::unique_ptr<juce::XmlElement> xml;
    {
        juce::XmlDocument doc (text);
        xml = doc.getDocumentElement();
        if (xml == nullptr || doc.getLastParseError().isNotEmpty())
            return {};
    }

    // The text without the white space that ends it (as the document reader
    // trims it) must end with the root's end tag, or with "/>" when the root
    // has no children.
    const auto* start = text.toRawUTF8();
    auto size = text.getNumBytesAsUTF8();
    while (size > 0 && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) start[size - 1]))
        --size;
    const auto endTag = "</" + xml->getTagName() + ">";
    const auto endTagSize = endTag.getNumBytesAsUTF8();
    const bool byEndTag = size >= endTagSize && std::memcmp (start + size - endTagSize, endTag.toRawUTF8(), endTagSize) == 0;
    const bool byItself = size >= 2 && std::memcmp (start + size - 2, "/>", 2) == 0 && xml->getNumChildElements() == 0;
    if (! byEndTag && ! byItself)
        return {};

    // That end must be the root's own: JUCE's parser stops reading after
    // the root element, so with it cut away (or "/>" turned into ">") the
    // text must no longer parse. When it still does, the root ended earlier
    // and something follows it.
    const auto cut = byEndTag ? juce::String::fromUTF8 (start, (int) (size - endTagSize))
                              : juce::String::fromUTF8 (start, (int) (size - 2)) + ">";
    if (parsesCleanly (cut))
        return {};
    return xml;
}

// One record as the value tree made from the document gives it.
struct Record
{
    SampleInfo info;
    bool refused = false; // a field over its cap
};

namespace detail
{
inline const juce::var* property (const juce::NamedValueSet& set, const char* name)
{
    return set.getVarPointer (juce::Identifier (name));
}

inline float floatOf (const juce::NamedValueSet& set, const char* name)
{
    const auto* v = property (set, name);
    if (v == nullptr)
        return 0.0f;
    const auto value = static_cast<float> (static_cast<double> (*v));
    return std::isfinite (value) ? value : 0.0f;
}

inline bool flagOf (const juce::NamedValueSet& set, const char* name)
{
    const auto* v = property (set, name);
    return v != nullptr && static_cast<bool> (*v);
}

inline juce::String textOf (const juce::NamedValueSet& set, const char* name, const juce::String& def = {})
{
    const auto* v = property (set, name);
    return v == nullptr ? def : v->toString();
}
} // namespace detail

// The records of an index document, or nothing when it is refused.
inline std::optional<std::vector<Record>> readIndex (const juce::String& text)
{
    const auto xml = parseDocument (text, documentLimits::index);
    if (xml == nullptr)
        return std::nullopt;
    std::vector<Record> records;
    for (const auto* child : xml->getChildIterator())
    {
        if (child->isTextElement() || child->getTagName() != "SAMPLE")
            continue;
        juce::NamedValueSet set;
        set.setFromXmlAttributes (*child);
        Record r;
        const std::pair<const char*, size_t> caps[] = {
            { "path", indexcaps::maxPathBytes },       { "name", indexcaps::maxTextBytes },
            { "cat", indexcaps::maxTextBytes },        { "tags", indexcaps::maxTextBytes },
            { "dur", indexcaps::maxTextBytes },        { "centroid", indexcaps::maxTextBytes },
            { "sub", indexcaps::maxTextBytes },        { "trans", indexcaps::maxTextBytes },
            { "bpm", indexcaps::maxTextBytes },        { "pitched", indexcaps::maxTextBytes },
            { "fav", indexcaps::maxTextBytes },        { "rating", indexcaps::maxTextBytes },
            { "custom", indexcaps::maxTextBytes },     { "request", indexcaps::maxRequestBytes },
            { "unreadable", indexcaps::maxTextBytes }, { "changed", indexcaps::maxTextBytes },
        };
        for (const auto& [name, cap] : caps)
            if (const auto* v = detail::property (set, name); v != nullptr && v->toString().getNumBytesAsUTF8() > cap)
                r.refused = true;
        auto& info = r.info;
        info.path = detail::textOf (set, "path");
        info.name = detail::textOf (set, "name");
        info.cat = detail::textOf (set, "cat", "Misc");
        if (const auto tags = detail::textOf (set, "tags"); tags.isNotEmpty())
            info.tags = juce::StringArray::fromTokens (tags, ",", "");
        if (const auto* v = detail::property (set, "dur"))
            info.dur = static_cast<double> (*v);
        info.centroid = detail::floatOf (set, "centroid");
        info.sub = detail::floatOf (set, "sub");
        info.trans = detail::floatOf (set, "trans");
        info.bpm = detail::floatOf (set, "bpm");
        info.pitched = detail::flagOf (set, "pitched");
        info.fav = detail::flagOf (set, "fav");
        if (const auto* v = detail::property (set, "rating"))
            info.rating = static_cast<int> (*v);
        info.custom = detail::flagOf (set, "custom");
        info.request = detail::textOf (set, "request");
        info.unreadable = detail::flagOf (set, "unreadable");
        if (const auto* v = detail::property (set, "changed"))
            info.changed = std::max<std::int64_t> (0, static_cast<juce::int64> (*v));
        records.push_back (std::move (r));
    }
    return records;
}

inline bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (a)) == 0; }
inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (a)) == 0; }

// The fields in which two records differ, or an empty text.
inline juce::String differences (const SampleInfo& a, const SampleInfo& b)
{
    juce::StringArray fields;
    const auto note = [&fields] (bool same, const char* name, const juce::String& ours, const juce::String& theirs)
    {
        if (! same)
            fields.add (juce::String (name) + " " + ours.quoted() + " against " + theirs.quoted());
    };
    note (a.path == b.path, "path", a.path, b.path);
    note (a.name == b.name, "name", a.name, b.name);
    note (a.cat == b.cat, "cat", a.cat, b.cat);
    note (a.tags == b.tags, "tags", a.tags.joinIntoString ("|"), b.tags.joinIntoString ("|"));
    note (sameBits (a.dur, b.dur), "dur", juce::String (a.dur, 17), juce::String (b.dur, 17));
    note (sameBits (a.centroid, b.centroid), "centroid", juce::String (a.centroid, 9), juce::String (b.centroid, 9));
    note (sameBits (a.sub, b.sub), "sub", juce::String (a.sub, 9), juce::String (b.sub, 9));
    note (sameBits (a.trans, b.trans), "trans", juce::String (a.trans, 9), juce::String (b.trans, 9));
    note (sameBits (a.bpm, b.bpm), "bpm", juce::String (a.bpm, 9), juce::String (b.bpm, 9));
    note (a.pitched == b.pitched, "pitched", juce::String ((int) a.pitched), juce::String ((int) b.pitched));
    note (a.fav == b.fav, "fav", juce::String ((int) a.fav), juce::String ((int) b.fav));
    note (a.rating == b.rating, "rating", juce::String (a.rating), juce::String (b.rating));
    note (a.custom == b.custom, "custom", juce::String ((int) a.custom), juce::String ((int) b.custom));
    note (a.request == b.request, "request", a.request, b.request);
    note (a.unreadable == b.unreadable, "unreadable", juce::String ((int) a.unreadable), juce::String ((int) b.unreadable));
    note (a.changed == b.changed, "changed", juce::String (a.changed), juce::String (b.changed));
    return fields.joinIntoString ("; ");
}

// Empty when the record reader reads the index bytes as the oracle does
// (the same records and the same count of records over the caps, or both
// refuse it); otherwise what differs.
inline juce::String compareIndex (const void* bytes, size_t size)
{
    const auto ours = parseLibraryIndex (static_cast<const char*> (bytes), size);
    const auto theirs = readIndex (textFromUtf8 (bytes, size));
    const bool oursRead = ours.status == LibraryIndexRead::Status::read;
    if (oursRead != theirs.has_value())
        return oursRead ? "the record reader read what the document reader refuses" : "the record reader refused what the document reader reads";
    if (! oursRead)
        return {};
    int refused = 0;
    size_t at = 0;
    for (const auto& r : *theirs)
    {
        if (r.refused)
        {
            ++refused;
            continue;
        }
        if (at >= ours.records.size())
            return "the record reader has fewer records";
        if (const auto differ = differences (ours.records[at], r.info); differ.isNotEmpty())
            return "record " + juce::String ((int) at) + " differs: " + differ;
        ++at;
    }
    if (at != ours.records.size())
        return "the record reader has more records";
    if (refused != ours.refused)
        return "the records over the caps differ: " + juce::String (ours.refused) + " against " + juce::String (refused);
    return {};
}

// Empty when reading the index bytes in `pieces` pieces side by side gives
// what reading them whole gives (the same verdict, records and count over
// the caps); otherwise what differs.
inline juce::String comparePieces (const void* bytes, size_t size, int pieces)
{
    const auto* text = static_cast<const char*> (bytes);
    const auto whole = parseLibraryIndex (text, size, nullptr, 1);
    const auto inPieces = parseLibraryIndex (text, size, nullptr, pieces);
    if (whole.inPieces)
        return "the whole document was read in pieces";
    if (whole.status != inPieces.status)
        return "read in pieces the document's verdict differs";
    if (whole.refused != inPieces.refused)
        return "read in pieces the records over the caps differ";
    if (whole.records.size() != inPieces.records.size())
        return "read in pieces " + juce::String ((int) inPieces.records.size()) + " records against "
               + juce::String ((int) whole.records.size());
    for (size_t i = 0; i < whole.records.size(); ++i)
        if (const auto differ = differences (inPieces.records[i], whole.records[i]); differ.isNotEmpty())
            return "read in pieces record " + juce::String ((int) i) + " differs: " + differ;
    return {};
}

// Every field of every entry, as the list would write it, and the excluded
// files, each once (the instrument's list keeps an excluded file listed twice
// once, where JUCE's reader adds it again).
inline juce::String describe (const juce::KnownPluginList& list)
{
    juce::String all;
    for (const auto& type : list.getTypes())
        all << type.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) << "\n";
    auto excluded = list.getBlacklistedFiles();
    excluded.removeDuplicates (false);
    all << "excluded: " << excluded.joinIntoString ("|");
    return all;
}

// The same for the plug-in list, against JUCE's KnownPluginList reading the
// oracle's document.
inline juce::String comparePluginList (const void* bytes, size_t size)
{
    juce::KnownPluginList ours, theirs;
    const int held = InsertRack::restoreKnownPlugins (ours, bytes, size);
    const auto xml = parseDocument (textFromUtf8 (bytes, size), documentLimits::pluginList);
    if ((held >= 0) != (xml != nullptr))
        return held >= 0 ? "the record reader read a plug-in list the document reader refuses"
                         : "the record reader refused a plug-in list the document reader reads";
    if (xml == nullptr)
        return {};
    theirs.recreateFromXml (*xml);
    const auto a = describe (ours), b = describe (theirs);
    return a == b ? juce::String() : "the plug-in lists differ:\n" + a + "\nagainst\n" + b;
}
} // namespace bk::oracle
