#include "model/Documents.h"

#include "model/BoundedParse.h"

#include <cmath>

#include <fcntl.h>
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
bool writeThroughTemporary (const juce::String& text, const juce::File& file, bool ownerOnly)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    if (! file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    if (ownerOnly)
    {
        // Created with its final permissions, so the text is never readable
        // by others, not even for a moment; the rename keeps them.
        const int fd = ::open (temp.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                               S_IRUSR | S_IWUSR);
        if (fd < 0)
            return false;
        const bool modeSet = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0;
        ::close (fd);
        if (! modeSet)
            return false;
    }
    {
        juce::FileOutputStream out (temp.getFile());
        if (out.failedToOpen())
            return false;
        if (! out.writeText (text, false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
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

juce::ValueTree parseDocument (const juce::String& text)
{
    if (text.trim().isEmpty() || ! xmlNestingWithinLimit (text))
        return {};
    juce::XmlDocument doc (text);
    const auto xml = doc.getDocumentElement();
    if (xml == nullptr || doc.getLastParseError().isNotEmpty())
        return {};

    // JUCE's parser forgives a document that stops early; a cut-off file must
    // not pass for a good one, so the root element has to be closed.
    const auto tail = text.trimEnd();
    if (! (tail.endsWith ("</" + xml->getTagName() + ">") || (tail.endsWith ("/>") && xml->getNumChildElements() == 0)))
        return {};
    return juce::ValueTree::fromXml (*xml);
}

juce::ValueTree readDocument (const juce::File& file)
{
    return parseDocument (loadTextFile (file));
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
