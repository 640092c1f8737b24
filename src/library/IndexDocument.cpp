/*
 * Turns one SampleInfo into the index document's "SAMPLE" element, either as a ValueTree
 * (recordTree) or as text appended to a string (appendRecord). Both write the same attributes in
 * the same order, and leave out the optional ones (bpm, request, unreadable, changed) under the
 * same conditions. keepToCaps is meant to run before either, so that the reader's limits in
 * indexcaps take the record back whole. cutToBytes does its text trimming without splitting a
 * UTF-8 character.
 */
#include "library/IndexDocument.h"

#include "library/LibraryIndexReader.h"
#include "model/Documents.h"

namespace bk::indexdoc
{
const char* const rootTag = "BRAKKON_LIBRARY";

namespace
{
namespace ids
{
// appendRecord spells these attribute names again as literals, so a renamed attribute must be
// changed in both places.
const juce::Identifier sample ("SAMPLE");
const juce::Identifier path ("path");
const juce::Identifier name ("name");
const juce::Identifier cat ("cat");
const juce::Identifier tags ("tags");
const juce::Identifier dur ("dur");
const juce::Identifier centroid ("centroid");
const juce::Identifier sub ("sub");
const juce::Identifier trans ("trans");
const juce::Identifier bpm ("bpm");
const juce::Identifier pitched ("pitched");
const juce::Identifier fav ("fav");
const juce::Identifier rating ("rating");
const juce::Identifier custom ("custom");
const juce::Identifier request ("request");
const juce::Identifier unreadable ("unreadable");
const juce::Identifier changed ("changed");
} // namespace ids

// The text cut to at most `bytes` bytes of UTF-8, between two characters.
juce::String cutToBytes (const juce::String& text, size_t bytes)
{
    if (text.getNumBytesAsUTF8() <= bytes)
        return text;
    const auto* raw = text.toRawUTF8();
    auto end = bytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands before a character's
    // lead byte. For "aé" (61 C3 A9) and bytes = 2, raw[2] is A9, so end becomes 1 and "a" is
    // returned. raw[end] is in range because the text is longer than `bytes`.
    while (end > 0 && (static_cast<unsigned char> (raw[end]) & 0xc0) == 0x80)
        --end;
    return juce::String::fromUTF8 (raw, (int) end);
}
} // namespace

juce::ValueTree recordTree (const SampleInfo& info)
{
    juce::ValueTree t (ids::sample);
    tree::setString (t, ids::path, info.path);
    tree::setString (t, ids::name, info.name);
    tree::setString (t, ids::cat, info.cat);
    tree::setString (t, ids::tags, info.tags.joinIntoString (","));
    t.setProperty (ids::dur, info.dur, nullptr);
    tree::setFloat (t, ids::centroid, info.centroid);
    tree::setFloat (t, ids::sub, info.sub);
    tree::setFloat (t, ids::trans, info.trans);
    // A bpm of zero or below is left out, so a record without a tempo has no "bpm" attribute.
    if (info.bpm > 0.0f)
        tree::setFloat (t, ids::bpm, info.bpm);
    tree::setBool (t, ids::pitched, info.pitched);
    tree::setBool (t, ids::fav, info.fav);
    tree::setInt (t, ids::rating, info.rating);
    tree::setBool (t, ids::custom, info.custom);
    if (info.request.isNotEmpty())
        tree::setString (t, ids::request, info.request);
    if (info.unreadable)
        tree::setBool (t, ids::unreadable, true); // absent: readable, as older indexes have it
    if (info.changed > 0)                         // absent: not known, as older indexes have it
        t.setProperty (ids::changed, (juce::int64) info.changed, nullptr);
    return t;
}

void appendRecord (std::string& out, const SampleInfo& info)
{
    // The attributes of recordTree, in its order, each turned into text as
    // the tree's own values are.
    flatxml::Element e (out, "SAMPLE");
    e.attribute ("path", info.path);
    e.attribute ("name", info.name);
    e.attribute ("cat", info.cat);
    e.attribute ("tags", info.tags.joinIntoString (","));
    // Each value goes through juce::var of the same type the tree stores, so the text matches what
    // a document of recordTree's tree would hold.
    e.attribute ("dur", juce::var (info.dur));
    e.attribute ("centroid", juce::var ((double) info.centroid));
    e.attribute ("sub", juce::var ((double) info.sub));
    e.attribute ("trans", juce::var ((double) info.trans));
    if (info.bpm > 0.0f)
        e.attribute ("bpm", juce::var ((double) info.bpm));
    e.attribute ("pitched", juce::var (info.pitched));
    e.attribute ("fav", juce::var (info.fav));
    e.attribute ("rating", juce::var (info.rating));
    e.attribute ("custom", juce::var (info.custom));
    if (info.request.isNotEmpty())
        e.attribute ("request", info.request);
    if (info.unreadable)
        e.attribute ("unreadable", juce::var (true));
    if (info.changed > 0)
        e.attribute ("changed", juce::var ((juce::int64) info.changed));
    e.end();
}

bool keepToCaps (SampleInfo& info)
{
    // The path is refused rather than cut, because a shortened path would name a different file.
    if ((size_t) info.path.getNumBytesAsUTF8() > indexcaps::maxPathBytes)
        return false;
    info.name = cutToBytes (info.name, indexcaps::maxTextBytes);
    info.cat = cutToBytes (info.cat, indexcaps::maxTextBytes);
    info.request = cutToBytes (info.request, indexcaps::maxRequestBytes);
    // The tags are one attribute, joined by ",".
    size_t joined = 0;
    for (int i = 0; i < info.tags.size(); ++i)
    {
        // Counts the "," joining each tag to the one before. For "ab" and "cd" the total is 2 and
        // then 5; with a cap of 4, "cd" and every tag after it are removed.
        joined += (i > 0 ? 1 : 0) + info.tags[i].getNumBytesAsUTF8();
        if (joined > indexcaps::maxTextBytes)
        {
            info.tags.removeRange (i, info.tags.size() - i);
            break;
        }
    }
    return true;
}

// A UTF-8 character takes at most 4 bytes, so this many characters always fit within the byte cap.
int maxRequestChars() { return (int) (indexcaps::maxRequestBytes / 4); }
} // namespace bk::indexdoc
