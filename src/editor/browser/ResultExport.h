#pragma once

#include "library/SampleInfo.h"
#include "base/WorkerPool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace bk::resultExport
{
// The header line of the results table.
inline constexpr const char* csvHeader = "name,category,duration_ms,favorite,rating,tags,path";

// A whole number of milliseconds, truncated toward zero; 0 for a value that
// is not finite, limited to what 53 bits hold.
juce::int64 wholeMs (double ms);

// One text field: always quoted, each double quote doubled. A field that a
// spreadsheet would run as a formula (one starting with "=", "+", "-", "@",
// a tab or a carriage return) gets a leading apostrophe inside the quotes,
// so it stays text. Text that is not valid UTF-8 (a file name from a disk
// written in another encoding) is re-encoded first, each byte that is not
// part of a valid character becoming U+FFFD, and `reencoded` is set.
juce::String csvField (const juce::String& text, bool* reencoded = nullptr);

// The table as built: the header and one line per result, each ending in a
// line feed. `reencodedRows`, when given, is set to how many results had a
// field that was not valid UTF-8.
juce::String csvText (const std::vector<SampleInfo>& results, int* reencodedRows = nullptr);

// The file a chosen CSV name is written to: its extension set to ".csv".
juce::File csvTarget (const juce::File& chosen);

// Writes the table with CR LF line ends, UTF-8 without a byte-order mark,
// where the target leads (see bk::PathOutput): through a hidden temporary
// file beside the file that is renamed over it once it is complete, through
// a link that stays one, or in place into a device or a pipe with a reader.
// Returns false, and leaves the target as it was and no temporary behind,
// when anything fails; `why`, when given, then says why for the status line,
// from the error the failing step met (see bk::whyWriteFailed; a link that
// leads nowhere names the folder it leads into, or says its links lead in a
// circle; a FIFO nothing reads from is named).
bool writeCsv (const juce::File& target, const juce::String& text, juce::String* why = nullptr);

// What a copy of the listed sound files did.
struct CopyReport
{
    int copied = 0;  // files now in the folder
    int failed = 0;  // sources that exist but could not be copied
    int skipped = 0; // sources that are gone or are folders
    // Why the failed ones failed, each cause once, in the order met: the
    // words the CSV export gives for a file it could not write, from the
    // error the copy met (see bk::whyWriteFailed), or "couldn't read <name>"
    // for a source that could not be read whole.
    juce::StringArray causes;
};

// The status line's summary of a copy into `folder`: "N sounds copied to
// <folder name>", and when some could not be copied, how many and why
// (" (3 could not be copied - the disk is full)"; the first cause met,
// followed by ", among others" when there were more).
juce::String copySummary (const CopyReport& report, const juce::File& folder);

// Copies the files byte for byte into `folder`, in order, under their own
// names; a name already taken gets the next free one with a number in
// brackets (kick.wav, kick(2).wav, ...). Stops once `maxCopies` have been
// copied or when `stop` is raised. Each copy is written to a hidden
// temporary file first and takes its name only when complete: a failed copy
// leaves nothing behind, and no existing file is ever replaced.
CopyReport copyFiles (const std::vector<juce::File>& sources, const juce::File& folder, int maxCopies,
                      const CancelFlag* stop = nullptr);
} // namespace bk::resultExport
