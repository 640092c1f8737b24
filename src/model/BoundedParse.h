#pragma once

#include <juce_core/juce_core.h>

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

// True when the XML text nests no deeper than the limit. The measure never
// reads less nesting than JUCE's parser would enter; text it cannot vouch for
// (a document type declaration, whose entities could expand to markup, an
// unknown entity, a raw '<' inside a quoted value, a processing instruction
// after the root element has begun, on which JUCE's parser can loop for
// ever) counts as too deep.
bool xmlNestingWithinLimit (const juce::String& text, int limit = maxMarkupNesting);

// True when the JSON text nests no deeper than the limit (brackets inside
// strings do not count).
bool jsonNestingWithinLimit (const juce::String& text, int limit = maxMarkupNesting);

// The text of a file, or an empty text when it is missing, unreadable or not
// valid UTF-8 (after an optional byte-order mark): JUCE's strings read past
// their end on a multi-byte character cut short, so such bytes never become
// a juce::String.
juce::String loadTextFile (const juce::File& file);

// The same check for bytes from elsewhere: their text, or an empty text.
juce::String textFromUtf8 (const void* data, size_t size);

// The outermost element of an XML text, as juce::parseXML gives it, or null
// when the text is empty, not XML or nested past the limit.
std::unique_ptr<juce::XmlElement> parseXmlBounded (const juce::String& text);

// The same for a file: null when it is missing or unreadable as well.
std::unique_ptr<juce::XmlElement> parseXmlBounded (const juce::File& file);

// Parses JSON text into result. Fails (leaving result void) when the text is
// not JSON or nests past the limit.
juce::Result parseJsonBounded (const juce::String& text, juce::var& result);

// The parsed value, or a void var when the text is damaged.
juce::var parseJsonBounded (const juce::String& text);
} // namespace bk
