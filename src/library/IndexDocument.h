#pragma once

#include "library/SampleInfo.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace bk
{
// The library's index document "index.xml": a root "BRAKKON_LIBRARY" holding
// one "SAMPLE" element per record, attributes in a fixed order. A record
// whose favourite mark a user changed carries the time of that change last,
// as "changed" (milliseconds since 1970), which readers that do not know it
// pass over.
namespace indexdoc
{
extern const char* const rootTag;

// One record as a "SAMPLE" tree.
juce::ValueTree recordTree (const SampleInfo& info);

// The same record as the text a document of that tree holds (one child
// element of the root, see flatxml), appended to `out`.
void appendRecord (std::string& out, const SampleInfo& info);

// Makes the record one that the index's reader takes back whole: a name,
// category, tag list or request longer than the reader keeps is cut
// (whole tags are dropped from the end, text is cut between characters).
// A path longer than any file system accepts cannot be cut: false then,
// and the record must not be kept.
bool keepToCaps (SampleInfo& info);

// The longest request a made sound keeps, in characters: the reader's cap in
// bytes holds this many characters of any kind.
int maxRequestChars();
} // namespace indexdoc
} // namespace bk
