#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace bk
{
// The instrument's XML documents: an XML header, a line-wrap length of 60 and
// "\r\n" line ends.
juce::String documentText (const juce::ValueTree& tree);

// Writes the document through a temporary file beside the target, which then
// replaces the target, so a failed write never leaves a partial document.
// Returns false when anything failed (the target is then unchanged).
bool writeDocument (const juce::ValueTree& tree, const juce::File& file);

// Writes raw text the same safe way (temporary file, then replace).
bool writeTextAtomically (const juce::String& text, const juce::File& file);

// The same for a file that holds a secret (a client token): the file is
// created readable and writable by its owner only, before a byte is written.
bool writePrivateTextAtomically (const juce::String& text, const juce::File& file);

// Removes what interrupted saves left in the data folder and its folders
// one level down: the hidden temporary files that documents, lists and
// sounds are written to before they take their names. Only files untouched
// for a good while go, so a save under way in another instance keeps its
// file. Returns how many were removed.
int removeStaleTemporaryFiles (const juce::File& dataFolder, juce::RelativeTime untouchedFor = juce::RelativeTime::minutes (15));

// Reads a document into a value tree. A missing file, an empty file, text
// that is not XML or XML nested past the readers' limit (see BoundedParse.h)
// gives an invalid tree, never an empty "good" one.
juce::ValueTree readDocument (const juce::File& file);
juce::ValueTree parseDocument (const juce::String& text);

// Reads a record's document: empty when the document could not be read.
template <typename Record>
std::optional<Record> loadRecord (const juce::File& file)
{
    const auto t = readDocument (file);
    if (! t.isValid())
        return std::nullopt;
    return Record::fromTree (t);
}

// Value-tree attribute helpers. Floats are stored as double properties
// holding the float's exact value; reading narrows back to float.
namespace tree
{
void setFloat (juce::ValueTree& t, const juce::Identifier& id, float value);
void setInt (juce::ValueTree& t, const juce::Identifier& id, int value);
void setBool (juce::ValueTree& t, const juce::Identifier& id, bool value);
void setString (juce::ValueTree& t, const juce::Identifier& id, const juce::String& value);

// A stored value that is not a finite number (documents accept "nan" and
// "inf") reads as the default.
float getFloat (const juce::ValueTree& t, const juce::Identifier& id, float def);
int getInt (const juce::ValueTree& t, const juce::Identifier& id, int def);
bool getBool (const juce::ValueTree& t, const juce::Identifier& id, bool def);
juce::String getString (const juce::ValueTree& t, const juce::Identifier& id, const juce::String& def = {});
} // namespace tree
} // namespace bk
