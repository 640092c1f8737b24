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
    // A device or a pipe that takes no write is named, with what it is.
    if (error < 0 || error == EPIPE)
        return out != nullptr ? out->whyFailed() : whyWriteFailed (error, {});
    const auto missingFolder = out != nullptr ? out->missingFolder() : juce::File();
    if ((error == ENOENT || error == ENOTDIR) && missingFolder != juce::File() && ! missingFolder.isDirectory())
        return "its folder " + missingFolder.getFullPathName() + " does not exist";
    return describeWriteError (error);
}

DocumentWriter::DocumentWriter (const juce::File& file, bool ownerOnly)
{
    PathOutput::Options options;
    options.ownerOnly = ownerOnly;
    options.makeFolders = true; // a link's target must be somewhere that exists
    out = std::make_unique<PathOutput> (file, options);
    if (! out->ok())
    {
        error = out->error();
        return;
    }
    if (out->kind() == WriteKind::file)
        removeLeftoverTemporaryFiles (out->target());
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
    out->abandon (error);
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
        if (! out->write (data, size))
        {
            abandon (out->error());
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
    if (! out->write (buffer.data(), buffer.size()))
    {
        abandon (out->error());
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
    if (out->commit() != 0)
    {
        abandon (out->error());
        return false;
    }
    committed = true;
    return true;
}

namespace
{
bool writeThroughTemporary (const juce::String& text, const juce::File& file, bool ownerOnly, juce::String* why = nullptr)
{
    // What is at the path (a folder, a socket...) is the writer's to name.
    DocumentWriter out (file, ownerOnly);
    if (out.write (text) && out.commit())
        return true;
    if (why != nullptr)
        *why = out.whyFailed();
    return false;
}
} // namespace

bool writeTextAtomically (const juce::String& text, const juce::File& file, juce::String* why)
{
    return writeThroughTemporary (text, file, false, why);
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
                && ! isHeldByAWrite (file) && file.deleteFile())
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
        if (file.isSymbolicLink() || isBeingWritten (file) || isHeldByAWrite (file)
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
// link the user made stays as it is. A link to a folder, or one that leads
// nowhere, is itself what is moved (one to a device or a pipe never is).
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
    // A device or a pipe (or a link to one) holds no document to keep, and
    // is never moved: the next save writes into it or is refused.
    if ((! document.existsAsFile() && ! document.isSymbolicLink()) || isNeitherFileNorFolder (document))
        return {};
    const auto holding = fileHolding (document);
    return putAside (document, holding, [&holding] (const juce::File& aside)
    { return ::rename (holding.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0; });
}

juce::File keepDocumentCopyAside (const juce::File& document)
{
    if (! document.existsAsFile() || isNeitherFileNorFolder (document))
        return {};
    const auto holding = fileHolding (document);
    return putAside (document, holding, [&document] (const juce::File& aside)
    {
        // A copy of the bytes, never a second name for them: a file of two
        // names is written in place by the next save (see PathOutput), which
        // would change the copy with it. Read as every document is, never
        // waiting on what is no regular file; the copy is its owner's until
        // it is whole, then takes the document's permissions.
        const int in = ::open (document.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (in < 0)
            return false;
        struct Closer
        {
            int fd;
            ~Closer() { ::close (fd); }
        } closer { in };
        struct stat info {};
        if (::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode))
            return false;

        PathOutput::Options options;
        options.newNameOnly = true;
        options.ownerOnly = true;
        PathOutput out (aside, options);
        constexpr size_t chunkBytes = 1 << 20;
        juce::HeapBlock<char> chunk (chunkBytes);
        while (out.ok())
        {
            const auto n = ::read (in, chunk.get(), chunkBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            out.write (chunk.get(), (size_t) n);
        }
        if (out.commit() != 0)
            return false;
        ::chmod (aside.getFullPathName().toRawUTF8(), info.st_mode & 0777);
        return true;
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
