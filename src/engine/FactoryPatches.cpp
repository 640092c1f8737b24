#include "engine/FactoryPatches.h"

#include "base/WorkerPool.h"

#include "base/BoundedParse.h"
#include "model/Documents.h"
#include "base/Paths.h"

#include <BinaryData.h>

#include <mutex>
#include <optional>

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

bool writePatchElement (const juce::XmlElement& patch, const juce::File& target)
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return bk::writeTextAtomically (patch.toString (format), target);
}
} // namespace

void installFactorySet (const juce::String& documentText,
                        const juce::String& extension,
                        const juce::String& markerName,
                        const juce::String& olderMarkerName,
                        const juce::String& patchTag,
                        const std::atomic<bool>* stop)
{
    const auto folder = bk::presetDir ("Patches");
    const auto pattern = "*" + extension;
    const auto marker = folder.getChildFile (markerName);

    if (marker.existsAsFile() && folder.getNumberOfChildFiles (juce::File::findFiles, pattern) > 0)
        return;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, pattern))
        if (isNumberedFactoryName (file.getFileName()) && wasWrittenByFactory (file, patchTag))
            file.deleteFile();

    if (olderMarkerName.isNotEmpty())
    {
        const auto older = folder.getChildFile (olderMarkerName);
        if (older.existsAsFile() && older.getParentDirectory() == folder)
            older.deleteFile();
    }

    if (! bk::xmlNestingWithinLimit (documentText))
        return;
    juce::XmlDocument parser (documentText);
    const auto document = parser.getDocumentElement();
    if (document == nullptr || parser.getLastParseError().isNotEmpty())
        return;

    int written = 0;
    for (const auto* entry : document->getChildIterator())
    {
        if (stop != nullptr && stop->load())
            return; // unfinished: no marker, so the next start installs the set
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

        if (writePatchElement (*patch, *target))
            ++written;
    }

    bk::writeTextAtomically (juce::String (written), marker);
}

void installFactoryPatches (const std::atomic<bool>* stop)
{
    static std::mutex installing;
    const std::lock_guard<std::mutex> one (installing);
    installFactorySet (juce::String::fromUTF8 (BinaryData::FactoryPatches_xml, BinaryData::FactoryPatches_xmlSize),
                       ".bkpatch", ".factory_v2", ".factory_v1", "ZEDAZIROV", stop);
    installFactorySet (juce::String::fromUTF8 (BinaryData::FactorySubs_xml, BinaryData::FactorySubs_xmlSize),
                       ".bksub", ".factory_subs_v3", ".factory_subs_v1", "SUBVORN", stop);
}

FactoryPatchInstall::FactoryPatchInstall()
{
    auto done = std::make_shared<std::promise<void>>();
    finished = done->get_future().share();
    bk::WorkerPool::background().submit ([done, stop = stop] (const bk::CancelFlag&)
    {
        installFactoryPatches (stop.get());
        done->set_value();
    });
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
