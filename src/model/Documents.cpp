#include "model/Documents.h"

#include "base/BoundedParse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <functional>
#include <set>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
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
    ok = ok && ::fsync (fd) == 0;
    ok = ::close (fd) == 0 && ok;
    if (! ok)
        ::unlink (file.getFullPathName().toRawUTF8());
    return ok;
}

juce::File writeTarget (const juce::File& file, LinkProblem* problem)
{
    const auto fail = [problem] (int error, const juce::File& folder = {})
    {
        if (problem != nullptr)
        {
            problem->error = error;
            problem->folder = folder;
        }
        return juce::File();
    };
    if (problem != nullptr)
        *problem = {};

    // As the system follows links: a relative link is read from the folder
    // the link is in, with that folder's own links resolved first.
    auto at = file;
    for (int hops = 0; hops <= 40; ++hops)
    {
        struct stat info {};
        const auto path = at.getFullPathName();
        if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
        {
            if (hops == 0)
                return at;
            // The end of the chain: its folder must be there, and must not
            // be reached through links that loop.
            struct stat folder {};
            errno = 0;
            if (::stat (at.getParentDirectory().getFullPathName().toRawUTF8(), &folder) == 0 && S_ISDIR (folder.st_mode))
                return at;
            return errno == ELOOP ? fail (ELOOP) : fail (ENOENT, at.getParentDirectory());
        }

        char link[PATH_MAX + 1];
        const auto n = ::readlink (path.toRawUTF8(), link, PATH_MAX);
        if (n <= 0)
            return fail (errno != 0 ? errno : EIO);
        const auto to = juce::String::fromUTF8 (link, (int) n);
        if (juce::File::isAbsolutePath (to))
        {
            at = juce::File (to);
            continue;
        }
        char folder[PATH_MAX + 1];
        errno = 0;
        if (::realpath (at.getParentDirectory().getFullPathName().toRawUTF8(), folder) == nullptr)
        {
            // The link's own folder leads nowhere: a loop of folder links,
            // or a folder link into a folder that is not there.
            const int error = errno == ELOOP ? ELOOP : ENOENT;
            return fail (error, error == ENOENT ? at.getParentDirectory() : juce::File());
        }
        at = juce::File (juce::String::fromUTF8 (folder)).getChildFile (to);
    }
    return fail (ELOOP); // a loop, or more links than the system follows
}

juce::String describeWriteError (int error)
{
    switch (error)
    {
        case 0: return {};
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return "the disk is full";
        case EROFS: return "the disk is read-only";
        case EACCES:
        case EPERM: return "writing there is not allowed";
        case ENOENT:
        case ENOTDIR: return "its folder is missing";
        case ELOOP: return "its links lead in a circle";
        case EISDIR: return "a folder has its name";
        case EIO: return "the disk reported an error";
        default: return "the system refused it (" + juce::String (std::strerror (error)) + ")";
    }
}

juce::String DocumentWriter::whyFailed() const
{
    if ((error == ENOENT || error == ENOTDIR) && missingFolder != juce::File() && ! missingFolder.isDirectory())
        return "its folder " + missingFolder.getFullPathName() + " does not exist";
    return describeWriteError (error);
}

struct DocumentWriter::Writing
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

DocumentWriter::DocumentWriter (const juce::File& file, bool ownerOnly)
{
    if (file == juce::File())
    {
        error = ENOENT;
        return;
    }
    // A link is kept: its target is written. The folder is made for a plain
    // document only; a link's target must be somewhere that exists.
    if (! file.isSymbolicLink() && ! file.getParentDirectory().createDirectory())
    {
        error = errno != 0 ? errno : EACCES;
        return;
    }
    LinkProblem problem;
    target = writeTarget (file, &problem);
    if (target == juce::File())
    {
        error = problem.error != 0 ? problem.error : ELOOP;
        missingFolder = problem.folder;
        return;
    }
    if (target.isDirectory())
    {
        error = EISDIR;
        return;
    }
    if (! target.getParentDirectory().isDirectory())
    {
        error = ENOENT;
        missingFolder = target.getParentDirectory();
        return;
    }

    removeLeftoverTemporaryFiles (target);

    // The temporary file is named after the document; a name near the file
    // system's limit gets a short one instead, so it can be made at all.
    temp.emplace (target, juce::TemporaryFile::useHiddenFile);
    if (temp->getFile().getFileName().getNumBytesAsUTF8() > 255)
    {
        temp.reset();
        temp.emplace (target, target.getParentDirectory().getNonexistentChildFile (".bk-doc", ".tmp", false));
    }
    writing = std::make_unique<Writing> (temp->getFile().getFullPathName());

    // A private file is created with its final permissions, so the text is
    // never readable by others, not even for a moment.
    const mode_t mode = ownerOnly ? (S_IRUSR | S_IWUSR) : (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    fd = ::open (temp->getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    created = fd >= 0;
    if (fd < 0 || (ownerOnly && ::fchmod (fd, S_IRUSR | S_IWUSR) != 0))
        abandon (errno != 0 ? errno : EIO);
}

DocumentWriter::~DocumentWriter()
{
    if (! committed)
        abandon (ECANCELED);
}

void DocumentWriter::abandon (int why)
{
    if (error == 0)
        error = why != 0 ? why : ECANCELED;
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
    if (created && ! committed)
        ::unlink (temp->getFile().getFullPathName().toRawUTF8());
    created = false;
    buffer.clear();
    buffer.shrink_to_fit();
}

bool DocumentWriter::write (const void* data, size_t size)
{
    if (error != 0 || committed)
        return false;
    constexpr size_t bufferBytes = 256 * 1024;
    if (buffer.capacity() < bufferBytes)
        buffer.reserve (bufferBytes);
    if (buffer.size() + size > bufferBytes && ! flushBuffer())
        return false;
    if (size >= bufferBytes)
    {
        errno = 0;
        if (! writeAll (fd, static_cast<const char*> (data), size))
        {
            abandon (errno != 0 ? errno : ENOSPC);
            return false;
        }
        written += size;
        return true;
    }
    buffer.append (static_cast<const char*> (data), size);
    return true;
}

bool DocumentWriter::flushBuffer()
{
    if (buffer.empty())
        return true;
    errno = 0;
    if (! writeAll (fd, buffer.data(), buffer.size()))
    {
        // A write the disk took in part returns short with no error; the
        // one after it says why.
        abandon (errno != 0 ? errno : ENOSPC);
        return false;
    }
    written += buffer.size();
    buffer.clear();
    return true;
}

bool DocumentWriter::commit()
{
    if (error != 0 || committed || ! flushBuffer())
        return false;

    // What reached the file, not what the writes said; then the bytes are
    // sent to the disk before the name points at them, so a power cut
    // leaves the old document or the new one, never an empty one.
    struct stat info {};
    if (::fstat (fd, &info) != 0 || (std::uint64_t) info.st_size != written)
    {
        abandon (ENOSPC);
        return false;
    }
    if (::fsync (fd) != 0)
    {
        abandon (errno);
        return false;
    }
    const int closed = ::close (fd);
    fd = -1;
    if (closed != 0)
    {
        abandon (errno);
        return false;
    }

    // rename() puts the new text in place atomically: readers see the old
    // document or the new one, never a part of either.
    if (::rename (temp->getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        abandon (errno);
        return false;
    }
    committed = true;

    // The new name itself reaches the disk with its folder. The document is
    // in place whatever this says: a folder some file systems cannot sync
    // is no failed save.
    const int folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return true;
}

namespace
{
bool writeThroughTemporary (const juce::String& text, const juce::File& file, bool ownerOnly)
{
    if (file == juce::File() || file.isDirectory())
        return false;
    DocumentWriter out (file, ownerOnly);
    return out.write (text) && out.commit();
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

int removeLeftoverTemporaryFiles (const juce::File& document, juce::RelativeTime untouchedFor)
{
    const auto folder = document.getParentDirectory();
    if (! folder.isDirectory())
        return 0;

    // ".<name>_temp<hex><.ext>", as juce::TemporaryFile names a hidden file
    // beside its target.
    const auto prefix = "." + document.getFileNameWithoutExtension() + "_temp";
    const auto extension = document.getFileExtension();
    const auto before = juce::Time::getCurrentTime() - untouchedFor;
    const bool anyAge = untouchedFor <= juce::RelativeTime();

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
        if (file.isSymbolicLink() || isBeingWritten (file.getFullPathName())
            || (! anyAge && file.getLastModificationTime() >= before))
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

juce::StringArray damagedDocumentsMessages (int count)
{
    const auto moved = damagedDocumentsMovedAside();
    juce::StringArray messages;
    const int pairs = moved.size() / 2;
    for (int i = count < 0 ? 0 : std::max (0, pairs - count); i < pairs; ++i)
    {
        const juce::File was (moved[2 * i]), now (moved[2 * i + 1]);
        // A document kept as a link was kept where the link led: that folder
        // is named, since it is not the one the user looks in.
        const auto where = now.getParentDirectory() == was.getParentDirectory()
                               ? juce::String()
                               : " in " + now.getParentDirectory().getFullPathName();
        messages.add ("\"" + was.getFileName() + "\" was damaged: it was kept as \"" + now.getFileName() + "\"" + where);
    }
    return messages;
}

juce::String damagedDocumentsMessage() { return damagedDocumentsMessages (1).joinIntoString ({}); }

namespace
{
void listMovedAside (const juce::File& document, const juce::File& aside)
{
    {
        const std::lock_guard<std::mutex> sl (movedLock);
        movedAside.add (document.getFullPathName());
        movedAside.add (aside.getFullPathName());
    }
    ++movedCount;
}

// The file that holds a document's bytes: the document itself, or, when it
// is a symbolic link, the regular file at the end of its links, so that the
// link the user made stays as it is. A link to anything else (a device, a
// folder) or that leads nowhere is itself what is moved.
juce::File fileHolding (const juce::File& document)
{
    if (! document.isSymbolicLink())
        return document;
    const auto target = writeTarget (document);
    struct stat info {};
    if (target != juce::File() && ::lstat (target.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
        return target;
    return document;
}

// Puts `holding` (the document, or the file its links lead to) under the
// first free name in its own folder that says it was damaged, through
// `place` (which fails with EEXIST when the name was taken meanwhile).
// Returns that file, or a null file.
juce::File putAside (const juce::File& document, const juce::File& holding,
                     const std::function<bool (const juce::File&)>& place)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H%M");
    const auto folder = holding.getParentDirectory();
    for (int n = 1; n < 1000; ++n)
    {
        const auto name = holding.getFileNameWithoutExtension() + " (damaged " + stamp
                          + (n > 1 ? " " + juce::String (n) : juce::String()) + ")" + holding.getFileExtension();
        const auto aside = folder.getChildFile (name);
        if (aside.exists() || aside.isSymbolicLink())
            continue;
        if (! place (aside))
            return {};
        listMovedAside (document, aside);
        return aside;
    }
    return {};
}
} // namespace

juce::File moveDamagedDocumentAside (const juce::File& document)
{
    if (! document.existsAsFile() && ! document.isSymbolicLink())
        return {};
    const auto holding = fileHolding (document);
    return putAside (document, holding, [&holding] (const juce::File& aside)
    { return ::rename (holding.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0; });
}

juce::File keepDocumentCopyAside (const juce::File& document)
{
    if (! document.existsAsFile())
        return {};
    const auto holding = fileHolding (document);
    return putAside (document, holding, [&document] (const juce::File& aside)
    {
        // A second name for the same bytes costs no room on the disk, and
        // the next save replaces the document's name, never its bytes. A
        // file system without such names gets a copy.
        if (::linkat (AT_FDCWD, document.getFullPathName().toRawUTF8(), AT_FDCWD, aside.getFullPathName().toRawUTF8(),
                      AT_SYMLINK_FOLLOW)
            == 0)
            return true;
        if (errno == EEXIST)
            return false;

        juce::FileInputStream in (document);
        if (! in.openedOk())
            return false;
        DocumentWriter out (aside);
        juce::HeapBlock<char> chunk (1 << 20);
        for (;;)
        {
            const auto n = in.read (chunk.get(), 1 << 20);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            if (! out.write (chunk.get(), (size_t) n))
                return false;
        }
        return in.isExhausted() && out.commit();
    });
}

namespace flatxml
{
namespace
{
// The characters JUCE's XML writer puts as they are; every other one it
// writes as an entity.
constexpr bool plainChar (unsigned c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == ','
           || c == ';' || c == ':' || c == '-' || c == '(' || c == ')' || c == '_' || c == '+' || c == '=' || c == '?'
           || c == '!' || c == '$' || c == '#' || c == '@' || c == '[' || c == ']' || c == '/' || c == '|' || c == '*'
           || c == '%' || c == '~' || c == '{' || c == '}' || c == '\'' || c == '\\';
}

struct PlainTable
{
    bool plain[128] {};
    constexpr PlainTable()
    {
        for (unsigned c = 0; c < 128; ++c)
            plain[c] = plainChar (c);
    }
};
constexpr PlainTable plainTable;

void appendEscaped (std::string& out, const juce::String& text)
{
    auto t = text.getCharPointer();
    for (;;)
    {
        const auto c = (std::uint32_t) t.getAndAdvance();
        if (c == 0)
            break;
        if (c < 128 && plainTable.plain[c])
        {
            out += (char) c;
            continue;
        }
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '>': out += "&gt;"; break;
            case '<': out += "&lt;"; break;
            default:
                out += "&#";
                out += std::to_string ((int) c);
                out += ';';
                break;
        }
    }
}

constexpr const char* newLine = "\r\n";
constexpr int lineWrapLength = 60;
constexpr size_t childIndent = 2;
} // namespace

void beginDocument (std::string& out, const char* rootTag, bool hasChildren)
{
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    out += newLine;
    out += newLine;
    out += '<';
    out += rootTag;
    out += hasChildren ? ">" : "/>";
}

void endDocument (std::string& out, const char* rootTag, bool hadChildren)
{
    if (hadChildren)
    {
        out += newLine;
        out += "</";
        out += rootTag;
        out += '>';
    }
    out += newLine;
}

Element::Element (std::string& o, const char* tag) : out (o), indent (childIndent + std::strlen (tag) + 1)
{
    out += newLine;
    out.append (childIndent, ' ');
    out += '<';
    out += tag;
}

void Element::attribute (const char* name, const juce::String& value)
{
    if (lineLength > lineWrapLength)
    {
        out += newLine;
        out.append (indent, ' ');
        lineLength = 0;
    }
    const auto before = out.size();
    out += ' ';
    out += name;
    out += "=\"";
    appendEscaped (out, value);
    out += '"';
    lineLength += (int) (out.size() - before);
}

void Element::end() { out += "/>"; }
} // namespace flatxml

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
