#include "model/Documents.h"

#include "model/BoundedParse.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
juce::String documentText (const juce::ValueTree& tree)
{
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return {};

    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return xml->toString (format);
}

namespace
{
// The temporary files this process's saves are writing now, so that the
// clean-up before another save of the same document leaves them alone.
std::mutex writingLock;
std::set<juce::String> writingNow;

struct Writing
{
    explicit Writing (juce::String p) : path (std::move (p))
    {
        const std::lock_guard<std::mutex> sl (writingLock);
        writingNow.insert (path);
    }
    ~Writing()
    {
        const std::lock_guard<std::mutex> sl (writingLock);
        writingNow.erase (path);
    }
    juce::String path;
};

bool isBeingWritten (const juce::String& path)
{
    const std::lock_guard<std::mutex> sl (writingLock);
    return writingNow.count (path) > 0;
}

// Writes every byte or reports failure: a write that takes fewer bytes than
// it was given (a full disk, a file-size limit) is followed by one that
// fails, never taken for success.
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

bool writeNewFileChecked (const juce::File& file, const void* data, size_t size, bool ownerOnly)
{
    // A private file is created with its final permissions, so the text is
    // never readable by others, not even for a moment.
    const mode_t mode = ownerOnly ? (S_IRUSR | S_IWUSR) : (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;

    bool ok = ! ownerOnly || ::fchmod (fd, S_IRUSR | S_IWUSR) == 0;
    ok = ok && writeAll (fd, static_cast<const char*> (data), size);

    // What reached the file, not what the writes said.
    struct stat info {};
    ok = ok && ::fstat (fd, &info) == 0 && (std::uint64_t) info.st_size == (std::uint64_t) size;
    ok = ::close (fd) == 0 && ok;
    if (! ok)
        ::unlink (file.getFullPathName().toRawUTF8());
    return ok;
}

namespace
{
bool writeThroughTemporary (const juce::String& text, const juce::File& file, bool ownerOnly)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    if (! file.getParentDirectory().createDirectory())
        return false;

    removeLeftoverTemporaryFiles (file);

    // The temporary file is named after the document; a name near the file
    // system's limit gets a short one instead, so it can be made at all.
    std::optional<juce::TemporaryFile> temp;
    temp.emplace (file, juce::TemporaryFile::useHiddenFile);
    if (temp->getFile().getFileName().getNumBytesAsUTF8() > 255)
    {
        temp.reset();
        temp.emplace (file, file.getParentDirectory().getNonexistentChildFile (".bk-doc", ".tmp", false));
    }
    const auto tempPath = temp->getFile().getFullPathName();
    const Writing writing (tempPath);

    if (! writeNewFileChecked (temp->getFile(), text.toRawUTF8(), text.getNumBytesAsUTF8(), ownerOnly))
        return false; // the temporary file goes with `temp`

    // rename() puts the new text in place atomically: readers see the old
    // document or the new one, never a part of either.
    return ::rename (tempPath.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

bool writeTextAtomically (const juce::String& text, const juce::File& file)
{
    return writeThroughTemporary (text, file, false);
}

bool writePrivateTextAtomically (const juce::String& text, const juce::File& file)
{
    return writeThroughTemporary (text, file, true);
}

bool writeDocument (const juce::ValueTree& tree, const juce::File& file)
{
    if (! tree.isValid())
        return false;
    const auto text = documentText (tree);
    return text.isNotEmpty() && writeTextAtomically (text, file);
}

namespace
{
// ".<name>_temp<hex>[.<ext>]", as juce::TemporaryFile names a hidden file
// beside its target, or ".bk-write-<...>.part", the sound files' staging name.
bool isTemporaryName (const juce::String& name)
{
    if (! name.startsWithChar ('.'))
        return false;
    if (name.startsWith (".bk-write-") && name.endsWith (".part"))
        return true;

    const auto stem = name.upToLastOccurrenceOf (".", false, false);
    const auto base = stem.isEmpty() ? name : stem; // a name without extension is all stem
    const auto at = base.lastIndexOf ("_temp");
    if (at < 1)
        return false;
    const auto digits = base.substring (at + 5);
    return digits.isNotEmpty() && digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
}
} // namespace

int removeStaleTemporaryFiles (const juce::File& dataFolder, juce::RelativeTime untouchedFor)
{
    if (! dataFolder.isDirectory())
        return 0;

    juce::Array<juce::File> folders { dataFolder };
    for (const auto& child : dataFolder.findChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles, false))
        if (! child.isSymbolicLink())
            folders.add (child);

    const auto before = juce::Time::getCurrentTime() - untouchedFor;
    int removed = 0;
    for (const auto& folder : folders)
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, ".*"))
            if (isTemporaryName (file.getFileName()) && ! file.isSymbolicLink() && file.getLastModificationTime() < before
                && file.deleteFile())
                ++removed;
    return removed;
}

int removeLeftoverTemporaryFiles (const juce::File& document)
{
    const auto folder = document.getParentDirectory();
    if (! folder.isDirectory())
        return 0;

    // ".<name>_temp<hex><.ext>", as juce::TemporaryFile names a hidden file
    // beside its target.
    const auto prefix = "." + document.getFileNameWithoutExtension() + "_temp";
    const auto extension = document.getFileExtension();
    const auto before = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (5.0);

    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, prefix + "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();
        if (! name.startsWith (prefix) || ! name.endsWith (extension))
            continue;
        const auto digits = name.substring (prefix.length(), name.length() - extension.length());
        if (digits.isEmpty() || digits.length() > 8 || ! digits.containsOnly ("0123456789abcdef"))
            continue;
        if (file.isSymbolicLink() || isBeingWritten (file.getFullPathName()) || file.getLastModificationTime() >= before)
            continue;
        if (file.deleteFile())
            ++removed;
    }
    return removed;
}

namespace
{
std::mutex movedLock;
juce::StringArray movedAside; // guarded by movedLock
std::atomic<int> movedCount { 0 }; // raised once a move is listed
} // namespace

int damagedDocumentsMovedCount() noexcept { return movedCount.load(); }

void forgetDamagedDocumentsMovedAside()
{
    const std::lock_guard<std::mutex> sl (movedLock);
    movedAside.clear();
}

juce::StringArray damagedDocumentsMovedAside()
{
    const std::lock_guard<std::mutex> sl (movedLock);
    return movedAside;
}

juce::String damagedDocumentsMessage()
{
    const auto moved = damagedDocumentsMovedAside();
    if (moved.size() < 2)
        return {};
    const juce::File was (moved[moved.size() - 2]), now (moved[moved.size() - 1]);
    return "\"" + was.getFileName() + "\" was damaged: it was kept as \"" + now.getFileName() + "\"";
}

juce::File moveDamagedDocumentAside (const juce::File& document)
{
    if (! document.existsAsFile() && ! document.isSymbolicLink())
        return {};

    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H%M");
    const auto folder = document.getParentDirectory();
    for (int n = 1; n < 1000; ++n)
    {
        const auto name = document.getFileNameWithoutExtension() + " (damaged " + stamp
                          + (n > 1 ? " " + juce::String (n) : juce::String()) + ")" + document.getFileExtension();
        const auto aside = folder.getChildFile (name);
        if (aside.exists() || aside.isSymbolicLink())
            continue;
        if (::rename (document.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
            return {};
        {
            const std::lock_guard<std::mutex> sl (movedLock);
            movedAside.add (document.getFullPathName());
            movedAside.add (aside.getFullPathName());
        }
        ++movedCount;
        return aside;
    }
    return {};
}

juce::ValueTree parseDocument (const juce::String& text, const DocumentLimits& limits)
{
    if (text.isEmpty() || ! xmlWithinLimits (text, limits))
        return {};

    // JUCE's parser forgives a document that stops early; a cut-off file must
    // not pass for a good one, so the root element has to be closed. The
    // tail is found without copying the text.
    const auto* start = text.toRawUTF8();
    auto end = start + text.getNumBytesAsUTF8();
    while (end > start && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) end[-1]))
        --end;
    if (end == start)
        return {};
    const auto endsWith = [&] (const juce::String& word)
    {
        const auto n = (size_t) word.getNumBytesAsUTF8();
        return (size_t) (end - start) >= n && std::memcmp (end - n, word.toRawUTF8(), n) == 0;
    };

    std::unique_ptr<juce::XmlElement> xml;
    {
        juce::XmlDocument doc (text);
        xml = doc.getDocumentElement();
        if (xml == nullptr || doc.getLastParseError().isNotEmpty())
            return {};
    }
    if (! (endsWith ("</" + xml->getTagName() + ">") || (endsWith ("/>") && xml->getNumChildElements() == 0)))
        return {};
    return juce::ValueTree::fromXml (*xml);
}

juce::ValueTree readDocument (const juce::File& file, const DocumentLimits& limits, ReadProblem* problem)
{
    auto found = ReadProblem::none;
    const auto text = loadTextFile (file, limits.maxBytes, &found);
    auto tree = found == ReadProblem::none ? parseDocument (text, limits) : juce::ValueTree();
    if (found == ReadProblem::none && ! tree.isValid())
        found = ReadProblem::damaged;
    if (problem != nullptr)
        *problem = found;
    return tree;
}

namespace tree
{
void setFloat (juce::ValueTree& t, const juce::Identifier& id, float value)
{
    t.setProperty (id, static_cast<double> (value), nullptr);
}

void setInt (juce::ValueTree& t, const juce::Identifier& id, int value) { t.setProperty (id, value, nullptr); }
void setBool (juce::ValueTree& t, const juce::Identifier& id, bool value) { t.setProperty (id, value, nullptr); }

void setString (juce::ValueTree& t, const juce::Identifier& id, const juce::String& value)
{
    t.setProperty (id, value, nullptr);
}

float getFloat (const juce::ValueTree& t, const juce::Identifier& id, float def)
{
    const auto* v = t.getPropertyPointer (id);
    if (v == nullptr)
        return def;
    const auto value = static_cast<float> (static_cast<double> (*v));
    return std::isfinite (value) ? value : def;
}

int getInt (const juce::ValueTree& t, const juce::Identifier& id, int def)
{
    const auto* v = t.getPropertyPointer (id);
    return v == nullptr ? def : static_cast<int> (*v);
}

bool getBool (const juce::ValueTree& t, const juce::Identifier& id, bool def)
{
    const auto* v = t.getPropertyPointer (id);
    return v == nullptr ? def : static_cast<bool> (*v);
}

juce::String getString (const juce::ValueTree& t, const juce::Identifier& id, const juce::String& def)
{
    const auto* v = t.getPropertyPointer (id);
    return v == nullptr ? def : v->toString();
}
} // namespace tree
} // namespace bk
