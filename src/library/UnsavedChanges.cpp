#include "library/UnsavedChanges.h"

#include "base/BoundedParse.h"
#include "base/XmlRecordReader.h"
#include "library/IndexDocument.h"
#include "library/LibraryIndexReader.h"
#include "model/Documents.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace bk::unsaved
{
namespace
{
constexpr const char* infix = ".unsaved-";

// For "Index.xml" this gives ".Index.unsaved-".
juce::String prefixOf (const juce::File& document)
{
    return "." + document.getFileNameWithoutExtension() + infix;
}

// Caps each part at 20 characters before it is turned into a number.
bool allOf (const juce::String& text, const char* characters)
{
    return text.isNotEmpty() && text.length() <= 20 && text.containsOnly (characters);
}

// "<pid>-<id>-<n>" as fileFor writes it; false for anything else (a kept
// copy of a damaged one among them, whose name says so).
bool parseMiddle (const juce::String& middle, KeptFile& kept)
{
    const auto parts = juce::StringArray::fromTokens (middle, "-", {});
    // A middle with extra dashes splits into more than three parts and is refused. For example,
    // "1234-0a1b2c3d-7" gives pid 1234, writer "1234-0a1b2c3d" and number 7.
    if (parts.size() != 3 || ! allOf (parts[0], "0123456789") || ! allOf (parts[1], "0123456789abcdef")
        || ! allOf (parts[2], "0123456789"))
        return false;
    kept.pid = parts[0].getIntValue();
    kept.writer = parts[0] + "-" + parts[1];
    kept.number = (std::uint64_t) parts[2].getLargeIntValue();
    // A pid of 0 is refused even when the digits parse.
    return kept.pid > 0;
}

bool processEnded (int pid)
{
    // Signal 0 delivers nothing and only checks whether the process exists. Only ESRCH counts as
    // ended, so a process that exists but may not be signalled (EPERM) is treated as running. The
    // && order makes errno be read only after kill has failed.
    return pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH;
}
} // namespace

juce::String newWriterId()
{
    // 64 random bits as 16 hex digits, of which the first 8 are kept. The writer is "<pid>-<8 hex
    // digits>", which parseMiddle accepts back.
    auto id =
        juce::String::toHexString ((juce::int64) juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
    return juce::String ((int) ::getpid()) + "-" + id.substring (0, 8);
}

juce::File fileFor (const juce::File& document, const juce::String& writer, std::uint64_t number)
{
    // For "Index.xml", writer "1234-0a1b2c3d" and number 7, this is the sibling
    // ".Index.unsaved-1234-0a1b2c3d-7.xml".
    return document.getSiblingFile (prefixOf (document) + writer + "-" + juce::String ((juce::int64) number)
                                    + document.getFileExtension());
}

std::vector<KeptFile> listBeside (const juce::File& document)
{
    std::vector<KeptFile> files;
    const auto folder = document.getParentDirectory();
    if (! folder.isDirectory())
        return files;
    const auto prefix = prefixOf (document);
    const auto extension = document.getFileExtension();
    // The wildcard narrows the listing only by prefix, so the prefix and extension are checked
    // again. Links, and names whose middle does not parse, are skipped.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, prefix + "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        if (! name.startsWith (prefix) || ! name.endsWith (extension) || entry.getFile().isSymbolicLink())
            continue;
        KeptFile kept;
        kept.file = entry.getFile();
        if (parseMiddle (name.substring (prefix.length(), name.length() - extension.length()), kept))
            files.push_back (kept);
    }
    return files;
}

// Files of the writer `except` are left out of both lists. For a writer with files numbered 3 and
// 5, 5 goes to newest and 3 to older. With equal numbers, the one seen first stays newest.
ByWriter newestOfEachWriter (const std::vector<KeptFile>& files, const juce::String& except)
{
    ByWriter split;
    for (const auto& kept : files)
    {
        if (kept.writer == except)
            continue;
        auto same = std::find_if (split.newest.begin(), split.newest.end(),
                                  [&] (const KeptFile& k) { return k.writer == kept.writer; });
        if (same == split.newest.end())
            split.newest.push_back (kept);
        else if (same->number < kept.number)
        {
            // The displaced file joins the older list before being replaced.
            split.older.push_back (*same);
            *same = kept;
        }
        else
            split.older.push_back (kept);
    }
    // The writers' changes in the order they were kept: a later one goes on
    // top of an earlier one of the same record.
    std::vector<std::pair<juce::Time, KeptFile>> timed;
    for (const auto& kept : split.newest)
        timed.emplace_back (kept.file.getLastModificationTime(), kept);
    // Ties in modification time are broken by file name, so the order does not depend on the order
    // the directory was listed in.
    std::stable_sort (timed.begin(), timed.end(),
                      [] (const auto& a, const auto& b) {
                          return a.first != b.first ? a.first < b.first
                                                    : a.second.file.getFileName() < b.second.file.getFileName();
                      });
    split.newest.clear();
    for (auto& [time, kept] : timed)
        split.newest.push_back (std::move (kept));
    return split;
}

void keepDamagedAside (const juce::File& kept)
{
    const auto aside = moveDamagedDocumentAside (kept);
    // An empty File from moveDamagedDocumentAside means the move failed, and the log says so.
    juce::Logger::writeToLog ("The changes another instance kept in " + kept.getFullPathName() + " are damaged; "
                              + (aside != juce::File() ? "they were kept as " + aside.getFullPathName()
                                                       : juce::String ("they could not be moved aside")));
}

// Returns how many temporary files were deleted. A file is deleted only when the pid in its name
// belongs to no running process, and failed deletions are not counted.
int removeTemporaryFilesOfEndedWriters (const juce::File& document)
{
    // A kept file is written through ".<its name>_temp<hex><extension>"
    // beside it (see DocumentWriter).
    const auto folder = document.getParentDirectory();
    if (! folder.isDirectory())
        return 0;
    // The extra leading "." matches the temporary name built on top of a kept file's name, which
    // already starts with ".".
    const auto prefix = "." + prefixOf (document);
    const auto extension = document.getFileExtension();
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, prefix + "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();
        if (! name.startsWith (prefix) || ! name.endsWith (extension) || file.isSymbolicLink())
            continue;
        const auto stem = name.substring (prefix.length(), name.length() - extension.length());
        const auto at = stem.lastIndexOf ("_temp");
        KeptFile kept;
        // Five is the length of "_temp". The tail must be hex and the part before it a valid
        // kept-file middle.
        if (at < 0 || ! allOf (stem.substring (at + 5), "0123456789abcdef")
            || ! parseMiddle (stem.substring (0, at), kept))
            continue;
        if (processEnded (kept.pid) && file.deleteFile())
            ++removed;
    }
    return removed;
}

// A path with no MADE entry falls back to the time the file was written.
std::int64_t IndexChanges::madeAt (const juce::String& path) const
{
    const auto found = made.find (path);
    return found != made.end() ? found->second : fileWrittenMs;
}

bool writeIndexChanges (const juce::File& file, const std::vector<SampleInfo>& records,
                        const std::vector<std::pair<juce::String, bool>>& favourites, juce::String& why,
                        const std::map<juce::String, std::int64_t>& made)
{
    const bool any = ! records.empty() || ! favourites.empty() || ! made.empty();
    std::string text;
    flatxml::beginDocument (text, indexdoc::rootTag, any);
    // Each record is copied so that keepToCaps works on the copy; a record for which it returns
    // false is not written.
    for (auto info : records)
        if (indexdoc::keepToCaps (info))
            indexdoc::appendRecord (text, info);
    for (const auto& [path, fav] : favourites)
    {
        flatxml::Element e (text, "FAV");
        e.attribute ("path", path);
        e.attribute ("fav", juce::var (fav));
        e.end();
    }
    for (const auto& [path, at] : made)
    {
        flatxml::Element e (text, "MADE");
        e.attribute ("path", path);
        e.attribute ("at", juce::var ((juce::int64) at));
        e.end();
    }
    flatxml::endDocument (text, indexdoc::rootTag, any);

    DocumentWriter out (file);
    // commit is attempted only when write succeeded, and `why` is set from the writer either way.
    const bool written = out.write (text) && out.commit();
    why = out.whyFailed();
    return written;
}

IndexChanges readIndexChanges (const juce::File& file, const std::atomic<bool>* stop)
{
    // A missing file returns the record as constructed. From here on, every early return reports
    // damaged unless a later step changes the status.
    IndexChanges changes;
    juce::MemoryBlock bytes;
    const auto problem = readFileBounded (file, documentLimits::index.maxBytes, bytes);
    if (problem == ReadProblem::missing)
        return changes;
    changes.status = IndexChanges::Status::damaged;
    if (problem != ReadProblem::none)
        return changes;

    const auto* data = static_cast<const char*> (bytes.getData());
    auto read = parseLibraryIndex (data, bytes.getSize(), stop, 1);
    if (read.status == LibraryIndexRead::Status::stopped)
    {
        changes.status = IndexChanges::Status::stopped;
        return changes;
    }
    if (read.status != LibraryIndexRead::Status::read)
        return changes;

    // The marks and times: a second look at the same bytes, for the "FAV"
    // and "MADE" elements.
    changes.fileWrittenMs = file.getLastModificationTime().toMilliseconds();
    // Attribute indexes 0, 1 and 2 are path, fav and at, each with its own value cap.
    // fileWrittenMs, set just above, is what madeAt falls back to.
    XmlRecordReader::Limits limits;
    limits.names = { "path", "fav", "at" };
    limits.valueCaps = { indexcaps::maxPathBytes, 16, 24 };
    limits.maxElements = documentLimits::index.maxElements;
    limits.maxValueBytes = documentLimits::index.maxValueBytes;
    XmlRecordReader reader (limits);
    std::vector<std::pair<juce::String, bool>> favourites;
    const auto status = reader.read (
        data, bytes.getSize(),
        [&]
        {
            // Returning true continues the read, so an element with no path or an over-long value
            // is skipped rather than failing the file. Elements other than FAV and MADE are
            // ignored.
            if (! reader.has (0) || reader.tooLong())
                return true;
            const auto text = [&] (size_t k)
            { return juce::String::fromUTF8 (reader.value (k).data(), (int) reader.value (k).size()); };
            // The fav value is read as an integer, and nonzero means marked. A later MADE entry
            // for the same path overwrites an earlier one.
            if (reader.tag() == "FAV")
                favourites.emplace_back (text (0), text (1).getIntValue() != 0);
            else if (reader.tag() == "MADE" && reader.has (2))
                changes.made[text (0)] = text (2).getLargeIntValue();
            return true;
        },
        stop);
    if (status == XmlRecordReader::Status::stopped)
    {
        changes.status = IndexChanges::Status::stopped;
        return changes;
    }
    if (status != XmlRecordReader::Status::read)
        return changes;
    // Records and marks are handed over only after both passes have read the whole file.
    changes.status = IndexChanges::Status::read;
    changes.records.reserve (read.records.size());
    for (auto& record : read.records)
        changes.records.push_back (std::move (record));
    changes.favourites = std::move (favourites);
    return changes;
}

juce::var listOf (const juce::StringArray& texts)
{
    juce::Array<juce::var> list;
    for (const auto& text : texts)
        list.add (text);
    return list;
}

// A value that is not an array gives nullopt. Entries are turned into text, so a number becomes
// its digits.
std::optional<juce::StringArray> listIn (const juce::var& value)
{
    const auto* list = value.getArray();
    if (list == nullptr)
        return std::nullopt;
    juce::StringArray texts;
    for (const auto& entry : *list)
        texts.add (entry.toString());
    return texts;
}

std::int64_t SettingsChanges::madeAt (const juce::String& dir) const
{
    const auto found = dirsMade.find (dir);
    return found != dirsMade.end() ? found->second : fileWrittenMs;
}

bool writeSettingsChanges (const juce::File& file, const SettingsChanges& changes, juce::String& why)
{
    auto* object = new juce::DynamicObject();
    // The var holds the DynamicObject by reference count and owns it from here on.
    const juce::var root (object);
    // Folder keys are written only when the changes carry folders, and "onboarded" only when it is
    // set, so a reader can tell absence from a value.
    if (changes.hasDirs)
    {
        object->setProperty ("dirs", listOf (changes.dirs));
        object->setProperty ("dirsBefore", listOf (changes.dirsBefore));
        // Pairs rather than an object: a folder's text may be no key.
        juce::Array<juce::var> made;
        for (const auto& [dir, at] : changes.dirsMade)
        {
            auto* pair = new juce::DynamicObject();
            const juce::var entry (pair);
            pair->setProperty ("dir", dir);
            pair->setProperty ("at", (juce::int64) at);
            made.add (entry);
        }
        object->setProperty ("dirsMade", made);
    }
    if (changes.hasOnboarded)
        object->setProperty ("onboarded", changes.onboarded);
    DocumentWriter out (file);
    const bool written = out.write (juce::JSON::toString (root, false, 15)) && out.commit();
    why = out.whyFailed();
    return written;
}

// A missing file returns the record as constructed. After that the status stays damaged until
// every required part has parsed.
SettingsChanges readSettingsChanges (const juce::File& file)
{
    SettingsChanges changes;
    auto problem = ReadProblem::none;
    const auto text = loadTextFile (file, documentLimits::settings.maxBytes, &problem);
    if (problem == ReadProblem::missing)
        return changes;
    changes.status = SettingsChanges::Status::damaged;
    juce::var parsed;
    if (problem != ReadProblem::none || ! parseJsonBounded (text, parsed).wasOk()
        || parsed.getDynamicObject() == nullptr)
        return changes;
    const auto* object = parsed.getDynamicObject();
    if (object->hasProperty ("dirs"))
    {
        const auto dirs = listIn (object->getProperty ("dirs"));
        const auto dirsBefore = listIn (object->getProperty ("dirsBefore"));
        // "dirs" without an array "dirsBefore" (or either one not an array) makes the whole file
        // damaged.
        if (! dirs || ! dirsBefore)
            return changes;
        changes.dirs = *dirs;
        changes.dirsBefore = *dirsBefore;
        changes.hasDirs = true;
        // Absent in files of instruments that kept no times.
        if (const auto* made = object->getProperty ("dirsMade").getArray())
            for (const auto& entry : *made)
            {
                const auto at = entry.getProperty ("at", {});
                // Entries whose dir is not text or whose time is not a number are skipped. A
                // double time is truncated through juce::int64.
                if (entry.getProperty ("dir", {}).isString() && (at.isInt() || at.isInt64() || at.isDouble()))
                    changes.dirsMade[entry.getProperty ("dir", {}).toString()] = (std::int64_t) (juce::int64) at;
            }
    }
    if (object->hasProperty ("onboarded"))
    {
        changes.hasOnboarded = true;
        // "onboarded" is converted with var's bool conversion, whatever type it was written as.
        changes.onboarded = (bool) object->getProperty ("onboarded");
    }
    changes.fileWrittenMs = file.getLastModificationTime().toMilliseconds();
    changes.status = SettingsChanges::Status::read;
    return changes;
}

// Each writer's additions are folders in dirs but not in dirsBefore, and its removals the reverse,
// each timed by madeAt. For example, with inFile [A, B], one writer removing B at 50 and another
// adding C at 100, the result is [A, C]; with order [C, A] it becomes [C, A].
juce::StringArray applyDirChanges (const juce::StringArray& inFile, const std::vector<const SettingsChanges*>& writers,
                                   const juce::StringArray& order)
{
    struct Change
    {
        std::int64_t made;
        bool add;
        juce::String dir;
    };
    std::vector<Change> all;
    for (const auto* writer : writers)
    {
        // Null writers and writers that kept no folder lists contribute nothing.
        if (writer == nullptr || ! writer->hasDirs)
            continue;
        for (const auto& dir : writer->dirs)
            if (! writer->dirsBefore.contains (dir))
                all.push_back ({ writer->madeAt (dir), true, dir });
        for (const auto& dir : writer->dirsBefore)
            if (! writer->dirs.contains (dir))
                all.push_back ({ writer->madeAt (dir), false, dir });
    }
    // The stable sort keeps writer order, and within a writer additions before removals, for
    // changes made at the same time.
    std::stable_sort (all.begin(), all.end(), [] (const Change& a, const Change& b) { return a.made < b.made; });

    auto dirs = inFile;
    for (const auto& change : all)
    {
        // Two writers adding the same folder leave one copy. removeString drops every copy of the
        // folder.
        if (change.add)
            dirs.addIfNotAlreadyThere (change.dir);
        else
            dirs.removeString (change.dir);
    }

    // A list's own repeats stay (the user's list is kept as it was given).
    juce::StringArray ordered;
    // Folders still present come first in the order of `order`, then the rest in the order of
    // `dirs`.
    for (const auto& dir : order)
        if (dirs.contains (dir))
            ordered.add (dir);
    for (const auto& dir : dirs)
        if (! order.contains (dir))
            ordered.add (dir);
    return ordered;
}
} // namespace bk::unsaved
