#include "engine/FactoryPatches.h"

#include "base/WorkerPool.h"

#include "base/BoundedParse.h"
#include "model/Documents.h"
#include "base/Paths.h"

#include <BinaryData.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace
{
// "NN rest": at least four characters, two digits, then a space.
bool isNumberedFactoryName (const juce::String& fileName)
{
    return fileName.length() >= 4
        && juce::CharacterFunctions::isDigit (fileName[0])
        && juce::CharacterFunctions::isDigit (fileName[1])
        && fileName[2] == ' ';
}

// The "name" of the patch element in a patch file, when the file is a patch
// document of the given element type.
std::optional<juce::String> patchNameInFile (const juce::File& file, const juce::String& patchTag)
{
    const auto xml = bk::parseXmlBounded (file);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (patchTag) || ! xml->hasAttribute ("name"))
        return std::nullopt;
    return xml->getStringAttribute ("name");
}

// A numbered file that a factory set wrote: its patch carries the file's name
// with the number taken out, which a patch the user saved under a numbered
// name does not (the pages name a patch after its whole file name).
bool wasWrittenByFactory (const juce::File& file, const juce::String& patchTag)
{
    const auto name = patchNameInFile (file, patchTag);
    return name.has_value() && *name == file.getFileNameWithoutExtension().substring (3);
}

// The target file of a "PATCH" entry, or nothing when its name would reach
// outside the folder or is not a plain file name.
std::optional<juce::File> targetFor (const juce::File& folder, const juce::String& stem, const juce::String& extension)
{
    if (stem.containsAnyOf ("/\\:") || stem.containsAnyOf (juce::String::charToString (juce::juce_wchar (127))))
        return std::nullopt;
    for (auto c : stem)
        if (c < 32)
            return std::nullopt;

    const auto fileName = stem + extension;
    if (fileName == "." || fileName == "..")
        return std::nullopt;

    const auto target = folder.getChildFile (fileName);
    if (target.getParentDirectory() != folder || target.getFileName() != fileName)
        return std::nullopt;
    return target;
}

juce::String patchText (const juce::XmlElement& patch)
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return patch.toString (format);
}

// Writes a file of the set the safe way (a temporary file, then the name);
// empty when it went through, else why not, in words for the status line.
juce::String writeSetFile (const juce::String& text, const juce::File& target)
{
    bk::DocumentWriter out (target);
    if (out.write (text) && out.commit())
        return {};
    const auto why = out.whyFailed();
    return why.isNotEmpty() ? why : juce::String ("it could not be written");
}

// Whether the file holds exactly these bytes: a patch an earlier, unfinished
// install wrote whole is not written again.
bool holdsExactly (const juce::File& file, const juce::String& text)
{
    const auto size = (juce::int64) text.getNumBytesAsUTF8();
    if (! file.existsAsFile() || file.getSize() != size)
        return false;
    juce::MemoryBlock bytes;
    return file.loadFileAsData (bytes) && bytes.getSize() == (size_t) size
           && std::memcmp (bytes.getData(), text.toRawUTF8(), (size_t) size) == 0;
}
} // namespace

FactorySetOutcome installFactorySet (const juce::String& documentText,
                                     const juce::String& extension,
                                     const juce::String& markerName,
                                     const juce::String& olderMarkerName,
                                     const juce::String& patchTag,
                                     const std::atomic<bool>* stop)
{
    FactorySetOutcome outcome;
    const auto folder = bk::presetDir ("Patches");
    const auto pattern = "*" + extension;
    const auto marker = folder.getChildFile (markerName);

    if (marker.existsAsFile() && folder.getNumberOfChildFiles (juce::File::findFiles, pattern) > 0)
        return outcome;

    // The set's own file names: a file of this set that an unfinished
    // install left is looked at below rather than removed.
    std::unique_ptr<juce::XmlElement> document;
    if (bk::xmlNestingWithinLimit (documentText))
    {
        juce::XmlDocument parser (documentText);
        document = parser.getDocumentElement();
        if (parser.getLastParseError().isNotEmpty())
            document.reset();
    }
    std::set<juce::String> setFiles;
    if (document != nullptr)
        for (const auto* entry : document->getChildIterator())
            if (entry->getTagName().equalsIgnoreCase ("PATCH"))
                setFiles.insert (entry->getStringAttribute ("file") + extension);

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, pattern))
        if (isNumberedFactoryName (file.getFileName()) && setFiles.count (file.getFileName()) == 0
            && wasWrittenByFactory (file, patchTag))
            file.deleteFile();

    if (olderMarkerName.isNotEmpty())
    {
        const auto older = folder.getChildFile (olderMarkerName);
        if (older.existsAsFile() && older.getParentDirectory() == folder)
            older.deleteFile();
    }

    if (document == nullptr)
    {
        outcome.installed = false;
        outcome.why = "the factory document could not be read";
        return outcome;
    }

    int written = 0;
    for (const auto* entry : document->getChildIterator())
    {
        if (stop != nullptr && stop->load())
        {
            // Unfinished: no marker, so the next start installs the set.
            outcome.installed = false;
            outcome.stopped = true;
            return outcome;
        }
        if (! entry->getTagName().equalsIgnoreCase ("PATCH"))
            continue;

        const juce::XmlElement* patch = nullptr;
        for (const auto* child : entry->getChildIterator())
            if (child->getTagName().equalsIgnoreCase (patchTag))
            {
                patch = child;
                break;
            }
        if (patch == nullptr)
            continue;

        const auto target = targetFor (folder, entry->getStringAttribute ("file"), extension);
        if (! target.has_value())
            continue;

        // A patch the user saved under this name stays theirs.
        if (target->exists())
        {
            if (target->isDirectory())
                continue;
            const auto existing = patchNameInFile (*target, patchTag);
            if (existing.has_value() && *existing != patch->getStringAttribute ("name"))
                continue;
        }

        ++outcome.files;
        const auto text = patchText (*patch);
        if (holdsExactly (*target, text))
        {
            ++written;
            continue;
        }
        const auto why = writeSetFile (text, *target);
        if (why.isEmpty())
        {
            ++written;
            continue;
        }
        ++outcome.notWritten;
        if (outcome.why.isEmpty())
            outcome.why = why;
    }

    // The marker says the set is whole: a set with files missing has none,
    // so the next start writes what is missing.
    if (outcome.notWritten > 0)
    {
        outcome.installed = false;
        return outcome;
    }
    if (const auto why = writeSetFile (juce::String (written), marker); why.isNotEmpty())
    {
        outcome.installed = false;
        outcome.why = why;
    }
    return outcome;
}

juce::String installFactoryPatches (const std::atomic<bool>* stop)
{
    static std::mutex installing;
    const std::lock_guard<std::mutex> one (installing);
    const FactorySetOutcome sets[] = {
        installFactorySet (juce::String::fromUTF8 (BinaryData::FactoryPatches_xml, BinaryData::FactoryPatches_xmlSize),
                           ".bkpatch", ".factory_v2", ".factory_v1", "ZEDAZIROV", stop),
        installFactorySet (juce::String::fromUTF8 (BinaryData::FactorySubs_xml, BinaryData::FactorySubs_xmlSize),
                           ".bksub", ".factory_subs_v3", ".factory_subs_v1", "SUBVORN", stop),
    };

    int files = 0, notWritten = 0;
    juce::String why;
    bool unfinished = false;
    for (const auto& set : sets)
    {
        // An install stopped because the instrument is going says nothing:
        // the next start goes on with it.
        if (set.installed || set.stopped)
            continue;
        unfinished = true;
        files += set.files;
        notWritten += set.notWritten;
        if (why.isEmpty())
            why = set.why;
    }
    if (! unfinished)
        return {};

    const auto problem = "Factory patches not all installed: " + why
                         + (notWritten > 0 ? " (" + juce::String (notWritten) + " of " + juce::String (files) + " not written)"
                                           : juce::String())
                         + ". The rest are installed at the next start";
    juce::Logger::writeToLog (problem + " (" + bk::appDataDir().getChildFile ("Patches").getFullPathName() + ")");
    return problem;
}

FactoryPatchInstall::FactoryPatchInstall()
{
    auto done = std::make_shared<std::promise<void>>();
    finished = done->get_future().share();
    bk::WorkerPool::background().submit ([done, stop = stop, outcome = outcome] (const bk::CancelFlag&)
    {
        const auto problem = installFactoryPatches (stop.get());
        {
            const std::lock_guard<std::mutex> sl (outcome->mutex);
            outcome->problem = problem;
        }
        done->set_value();
    });
}

bool FactoryPatchInstall::hasEnded() const
{
    return finished.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
}

juce::String FactoryPatchInstall::problem() const
{
    if (! hasEnded())
        return {};
    const std::lock_guard<std::mutex> sl (outcome->mutex);
    return outcome->problem;
}

FactoryPatchInstall::~FactoryPatchInstall()
{
    stop->store (true);
    wait();
}

void FactoryPatchInstall::wait()
{
    finished.wait();
}
