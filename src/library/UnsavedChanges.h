#pragma once

#include "library/SampleInfo.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace bk
{
// What one library could not write into a document it shares with other
// processes because another one held the document's lock: kept in a small
// file of its own beside the document (beside the file its links lead to),
// written whole and sent to the disk, without the lock. Whoever next holds
// the lock, a save or a start of any process, takes such files into the
// document and then removes them.
//
// A file is named ".<document's name>.unsaved-<pid>-<id>-<n><extension>":
// its writer is one library of one process (`pid`, and `id` drawn when the
// library is made), and `n` counts the writer's files. Each holds all that
// its writer had not saved when it was written, so a writer's newest file
// is the one to take in, and its older ones go with it.
namespace unsaved
{
// "<pid>-<8 hex digits>", a new one on every call.
juce::String newWriterId();

struct KeptFile
{
    juce::File file;
    juce::String writer; // "<pid>-<id>"
    std::uint64_t number = 0;
    int pid = 0;
};

// The file a writer's `number`th keeps the changes of `document` in.
juce::File fileFor (const juce::File& document, const juce::String& writer, std::uint64_t number);

// The kept files beside `document` (the file itself, not a link to it).
std::vector<KeptFile> listBeside (const juce::File& document);

// Each writer's newest file, oldest first (by the time of its last change,
// then by name), but those of `except`; `older` holds their older files.
// Their changes are taken in together, in the order they were made (their
// own times), so this order only settles changes made in one millisecond.
struct ByWriter
{
    std::vector<KeptFile> newest, older;
};
ByWriter newestOfEachWriter (const std::vector<KeptFile>& files, const juce::String& except = {});

// Moves a kept file that could not be read out of the way, as a damaged
// document is (see moveDamagedDocumentAside), and says so in the log.
void keepDamagedAside (const juce::File& kept);

// Removes the temporary files that writes of kept files beside `document`
// left when their process ended before the write did (the process named in
// the name is gone). Returns how many were removed.
int removeTemporaryFilesOfEndedWriters (const juce::File& document);

// What a library changed of the index: records it added or replaced, and
// favourite marks of records it changed nothing else of, each with the time
// it was made (milliseconds since 1970), so that where several libraries'
// changes of one record meet, the one made last wins.
struct IndexChanges
{
    enum class Status
    {
        missing, // gone meanwhile (taken in by another process)
        read,
        damaged,
        stopped
    };
    Status status = Status::missing;
    std::vector<SampleInfo> records;
    std::vector<std::pair<juce::String, bool>> favourites;
    // When each path's change was made; a change the file gives no time
    // counts as made when the file was last written.
    std::map<juce::String, std::int64_t> made;
    std::int64_t madeAt (const juce::String& path) const;
    std::int64_t fileWrittenMs = 0;
};
// Written as an index document: "SAMPLE" elements for the records, "FAV"
// elements ("path", "fav") for the marks, "MADE" elements ("path", "at") for
// the times. `why` says why it failed.
bool writeIndexChanges (const juce::File& file, const std::vector<SampleInfo>& records,
                        const std::vector<std::pair<juce::String, bool>>& favourites, juce::String& why,
                        const std::map<juce::String, std::int64_t>& made = {});
IndexChanges readIndexChanges (const juce::File& file, const std::atomic<bool>* stop = nullptr);

// What a library changed of the settings: its scan folders as it has them
// and as the file held them when it last read, wrote or took in what others
// kept (what it showed then: so what it took out and added can be told from
// what others did), when it added or took out each folder, and the
// onboarding flag.
struct SettingsChanges
{
    enum class Status
    {
        missing,
        read,
        damaged
    };
    Status status = Status::missing;
    bool hasDirs = false;
    juce::StringArray dirs, dirsBefore;
    // When each folder was added or taken out (milliseconds since 1970); a
    // folder the file gives no time counts as changed when it was written.
    std::map<juce::String, std::int64_t> dirsMade;
    std::int64_t fileWrittenMs = 0;
    std::int64_t madeAt (const juce::String& dir) const;
    bool hasOnboarded = false;
    bool onboarded = false;
};
// Written as a JSON object: "dirs", "dirsBefore", "dirsMade" (a list of
// {"dir", "at"}, one for each changed folder) and "onboarded".
bool writeSettingsChanges (const juce::File& file, const SettingsChanges& changes, juce::String& why);
SettingsChanges readSettingsChanges (const juce::File& file);

// A list of texts as the documents hold it (a JSON array), and back: none
// when the value is no list.
juce::var listOf (const juce::StringArray& texts);
std::optional<juce::StringArray> listIn (const juce::var& value);

// The scan folders after the changes of several writers (those with
// `hasDirs`): each folder a writer added (in `dirs`, not in `dirsBefore`)
// or took out (the other way round) is added to or taken out of
// `inFile`, all writers' changes together in the order they were made, so
// where two changed one folder the change made last stays. The folders of
// `order` come first, in its order (a writer's own list), then the rest in
// the order of `inFile` and of their adding.
juce::StringArray applyDirChanges (const juce::StringArray& inFile, const std::vector<const SettingsChanges*>& writers,
                                   const juce::StringArray& order = {});
} // namespace unsaved
} // namespace bk
