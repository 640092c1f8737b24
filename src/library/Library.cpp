#include "library/Library.h"
#include "library/SearchIndex.h"

#include "model/BoundedParse.h"
#include "model/Documents.h"
#include "model/Paths.h"

#include <algorithm>

namespace bk
{
namespace
{
const char* const categoryNames[] = { "Kick", "Snare", "Clap",  "Hat",  "Tom",   "Perc", "808/Bass", "Loop/Sample", "Fills",
                                      "Vocal", "Horn", "String", "Synth", "Keys", "FX", "Misc", "Customs" };

juce::File configFile() { return appDataDir().getChildFile ("config.json"); }

juce::File indexFile()
{
    auto folder = appDataDir().getChildFile ("Library");
    folder.createDirectory();
    return folder.getChildFile ("index.xml");
}

namespace ids
{
const juce::Identifier root ("BRAKKON_LIBRARY");
const juce::Identifier sample ("SAMPLE");
const juce::Identifier path ("path");
const juce::Identifier name ("name");
const juce::Identifier cat ("cat");
const juce::Identifier tags ("tags");
const juce::Identifier dur ("dur");
const juce::Identifier centroid ("centroid");
const juce::Identifier sub ("sub");
const juce::Identifier trans ("trans");
const juce::Identifier bpm ("bpm");
const juce::Identifier pitched ("pitched");
const juce::Identifier fav ("fav");
const juce::Identifier rating ("rating");
const juce::Identifier custom ("custom");
const juce::Identifier request ("request");
} // namespace ids

// Tags are stored joined by "," without escaping; every "," splits, empty
// pieces between two commas stay as empty tags, empty text gives none.
juce::StringArray splitTags (const juce::String& text)
{
    juce::StringArray tags;
    if (text.isEmpty())
        return tags;

    auto rest = text;
    for (;;)
    {
        const int comma = rest.indexOfChar (',');
        if (comma < 0)
        {
            tags.add (rest);
            break;
        }
        tags.add (rest.substring (0, comma));
        rest = rest.substring (comma + 1);
    }
    return tags;
}

juce::ValueTree recordToTree (const SampleInfo& info)
{
    juce::ValueTree t (ids::sample);
    tree::setString (t, ids::path, info.path);
    tree::setString (t, ids::name, info.name);
    tree::setString (t, ids::cat, info.cat);
    tree::setString (t, ids::tags, info.tags.joinIntoString (","));
    t.setProperty (ids::dur, info.dur, nullptr);
    tree::setFloat (t, ids::centroid, info.centroid);
    tree::setFloat (t, ids::sub, info.sub);
    tree::setFloat (t, ids::trans, info.trans);
    if (info.bpm > 0.0f)
        tree::setFloat (t, ids::bpm, info.bpm);
    tree::setBool (t, ids::pitched, info.pitched);
    tree::setBool (t, ids::fav, info.fav);
    tree::setInt (t, ids::rating, info.rating);
    tree::setBool (t, ids::custom, info.custom);
    if (info.request.isNotEmpty())
        tree::setString (t, ids::request, info.request);
    return t;
}

SampleInfo recordFromTree (const juce::ValueTree& t)
{
    SampleInfo info;
    info.path = tree::getString (t, ids::path);
    info.name = tree::getString (t, ids::name);
    info.cat = tree::getString (t, ids::cat, "Misc");
    info.tags = splitTags (tree::getString (t, ids::tags));
    if (const auto* v = t.getPropertyPointer (ids::dur))
        info.dur = static_cast<double> (*v);
    info.centroid = tree::getFloat (t, ids::centroid, 0.0f);
    info.sub = tree::getFloat (t, ids::sub, 0.0f);
    info.trans = tree::getFloat (t, ids::trans, 0.0f);
    info.bpm = tree::getFloat (t, ids::bpm, 0.0f);
    info.pitched = tree::getBool (t, ids::pitched, false);
    info.fav = tree::getBool (t, ids::fav, false);
    info.rating = tree::getInt (t, ids::rating, 0);
    info.custom = tree::getBool (t, ids::custom, false);
    info.request = tree::getString (t, ids::request);
    return info;
}

// The settings as they are on disk: a JSON object, or a new empty object when
// the file is missing, unreadable or holds anything else.
// `damaged` tells whether a file was there but could not be read.
juce::var readConfigObject (bool& damaged)
{
    const auto file = configFile();
    auto problem = ReadProblem::none;
    const auto text = loadTextFile (file, documentLimits::settings.maxBytes, &problem);
    damaged = false;
    juce::var parsed;
    // Only a JSON object counts (a var that holds an array also says isObject).
    if (text.isNotEmpty() && parseJsonBounded (text, parsed).wasOk() && parsed.getDynamicObject() != nullptr)
        return parsed;
    damaged = problem != ReadProblem::missing;
    return juce::var (new juce::DynamicObject());
}

// The keys the library itself writes; everything else in the file belongs to
// other parts of the program.
bool isLibraryKey (const juce::Identifier& key) { return key == juce::Identifier ("dirs") || key == juce::Identifier ("onboarded"); }

// The settings document: JSON in the multi-line layout with "\r\n" line ends.
juce::String configText (const juce::var& config)
{
    const auto text = juce::JSON::toString (config, false, 15);
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}
} // namespace

const juce::StringArray Library::kCategories (categoryNames, (int) (sizeof (categoryNames) / sizeof (categoryNames[0])));

Library::Library() : searchIndex (std::make_unique<SearchIndex>())
{
    // Saves that were cut off (the host killed, the power gone) left their
    // temporary files behind; the index's can be hundreds of megabytes.
    removeStaleTemporaryFiles (appDataDir());
    readConfig();
    load();
}

Library::~Library()
{
    scanThread.reset();

    {
        const std::lock_guard<std::mutex> sl (saveMutex);
        writerStopping = true;
    }
    saveWanted.notify_all();
    if (writer.joinable())
        writer.join();
}

void Library::readConfig()
{
    config = readConfigObject (configDamaged);
    if (configDamaged)
        juce::Logger::writeToLog ("The settings file " + configFile().getFullPathName() + " is damaged and was not read");
}

void Library::load()
{
    const auto doc = readDocument (indexFile(), documentLimits::index);

    const juce::ScopedLock sl (lock);
    if (! doc.isValid())
    {
        indexDamaged = indexFile().existsAsFile();
        if (indexDamaged)
            juce::Logger::writeToLog ("The library index " + indexFile().getFullPathName() + " is damaged and was not read");
        return;
    }
    indexDamaged = false;

    samples.clear();
    byPath.clear();
    searchIndex->clear();
    samples.reserve ((size_t) doc.getNumChildren());

    for (const auto& child : doc)
    {
        if (child.getType() != ids::sample)
            continue;
        samples.push_back (recordFromTree (child));
        byPath[samples.back().path] = samples.size() - 1;
    }
    searchIndex->catchUp (samples);
}

void Library::save()
{
    const auto request = requestSave();
    std::unique_lock<std::mutex> sl (saveMutex);
    saveDone.wait (sl, [this, request] { return savesWritten >= request; });
}

void Library::saveLater() { requestSave(); }

void Library::flushSaves()
{
    std::unique_lock<std::mutex> sl (saveMutex);
    const auto request = savesAsked;
    saveDone.wait (sl, [this, request] { return savesWritten >= request; });
}

std::uint64_t Library::requestSave()
{
    std::uint64_t request = 0;
    {
        const std::lock_guard<std::mutex> sl (saveMutex);
        request = ++savesAsked;
        if (! writer.joinable())
            writer = std::thread ([this] { writeSavesUntilStopped(); });
    }
    saveWanted.notify_one();
    return request;
}

void Library::writeSavesUntilStopped()
{
    std::unique_lock<std::mutex> sl (saveMutex);
    for (;;)
    {
        saveWanted.wait (sl, [this] { return writerStopping || savesAsked > savesWritten; });
        if (savesAsked == savesWritten)
            return; // stopping, and nothing is left to write

        // Every request made so far is answered by one save that starts now.
        const auto answered = savesAsked;
        sl.unlock();
        writeIndexNow();
        sl.lock();
        savesWritten = answered;
        saveDone.notify_all();
    }
}

void Library::writeIndexNow()
{
    // The records are copied a few at a time, so other threads never wait
    // long for `lock`. Records are only appended and only their favourite
    // flag changes in place; a change made during the copy asks for another
    // save, which will carry it.
    constexpr size_t recordsPerLock = 256;
    std::vector<SampleInfo> records;
    for (size_t next = 0;;)
    {
        const juce::ScopedLock sl (lock);
        if (next == 0)
            records.reserve (samples.size());
        const auto end = std::min (samples.size(), next + recordsPerLock);
        for (; next < end; ++next)
            records.push_back (samples[next]);
        if (next >= samples.size())
            break;
    }

    juce::ValueTree snapshot (ids::root);
    for (const auto& info : records)
        snapshot.appendChild (recordToTree (info), nullptr);
    records.clear();

    // A failed write leaves the records in memory as they are; the next save
    // tries again.
    writeDocument (snapshot, indexFile());
}

void Library::saveConfig()
{
    const std::lock_guard<std::mutex> writing (configWriteMutex);

    // Other parts of the program keep their own keys in this file and write
    // it themselves. Start from the file as it is now, so that their latest
    // values survive, and put the library's own keys (and any key the file
    // has lost since it was read) over it.
    bool damagedNow = false;
    auto merged = readConfigObject (damagedNow);
    if (damagedNow && ! keepDamagedConfig())
        return; // never written over: what it holds could not be kept
    auto* target = merged.getDynamicObject();
    if (auto* own = config.getDynamicObject())
        for (const auto& entry : own->getProperties())
            if (isLibraryKey (entry.name) || ! target->hasProperty (entry.name))
                target->setProperty (entry.name, entry.value);

    config = merged;
    // The file may hold The Vexa's client token.
    writePrivateTextAtomically (configText (config), configFile());
}

bool Library::keepDamagedConfig()
{
    const auto file = configFile();
    const auto aside = moveDamagedDocumentAside (file);
    if (aside == juce::File() && (file.existsAsFile() || file.isSymbolicLink() || file.exists()))
    {
        juce::Logger::writeToLog ("The damaged settings file " + file.getFullPathName() + " could not be moved aside");
        return false;
    }
    if (aside != juce::File())
        juce::Logger::writeToLog ("The damaged settings file was kept as " + aside.getFullPathName());
    configDamaged = false;
    return true;
}

juce::StringArray Library::scanDirs() const
{
    juce::StringArray dirs;
    if (auto* object = config.getDynamicObject())
        if (const auto* list = object->getProperty ("dirs").getArray())
            for (const auto& entry : *list)
                dirs.add (entry.toString());
    return dirs;
}

void Library::setScanDirs (const juce::StringArray& dirs)
{
    if (config.getDynamicObject() == nullptr)
        config = juce::var (new juce::DynamicObject());

    juce::Array<juce::var> list;
    for (const auto& dir : dirs)
        list.add (dir);
    config.getDynamicObject()->setProperty ("dirs", list);
    saveConfig();
}

void Library::setOnboarded (bool)
{
    if (config.getDynamicObject() == nullptr)
        config = juce::var (new juce::DynamicObject());

    config.getDynamicObject()->setProperty ("onboarded", true);
    saveConfig();
}

void Library::setFavorite (const juce::String& path, bool fav)
{
    {
        const juce::ScopedLock sl (lock);
        const auto found = byPath.find (path);
        if (found != byPath.end())
        {
            samples[found->second].fav = fav;
            searchIndex->setFavourite (found->second, fav);
        }
    }
    saveLater();
}

void Library::addCustom (const SampleInfo& info)
{
    {
        const juce::ScopedLock sl (lock);
        if (byPath.find (info.path) == byPath.end())
        {
            samples.push_back (info);
            samples.back().cat = "Customs";
            samples.back().custom = true;
            byPath[info.path] = samples.size() - 1;
            searchIndex->catchUp (samples);
        }
    }
    saveLater();
}
} // namespace bk
