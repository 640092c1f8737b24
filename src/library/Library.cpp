#include "library/Library.h"

#include "model/Documents.h"
#include "model/Paths.h"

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

// The settings document: JSON in the multi-line layout with "\r\n" line ends.
juce::String configText (const juce::var& config)
{
    const auto text = juce::JSON::toString (config, false, 15);
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}
} // namespace

const juce::StringArray Library::kCategories (categoryNames, (int) (sizeof (categoryNames) / sizeof (categoryNames[0])));

Library::Library()
{
    readConfig();
    load();
}

Library::~Library()
{
    scanThread.reset();
}

void Library::readConfig()
{
    const auto file = configFile();
    const auto text = file.existsAsFile() ? file.loadFileAsString() : juce::String();
    juce::var parsed;
    // Only a JSON object counts (a var that holds an array also says isObject).
    if (text.isNotEmpty() && juce::JSON::parse (text, parsed).wasOk() && parsed.getDynamicObject() != nullptr)
        config = parsed;
    else
        config = juce::var (new juce::DynamicObject());
}

void Library::load()
{
    const auto doc = readDocument (indexFile());

    const juce::ScopedLock sl (lock);
    if (! doc.isValid())
        return;

    samples.clear();
    byPath.clear();
    samples.reserve ((size_t) doc.getNumChildren());

    for (const auto& child : doc)
    {
        if (child.getType() != ids::sample)
            continue;
        samples.push_back (recordFromTree (child));
        byPath[samples.back().path] = samples.size() - 1;
    }
}

void Library::save()
{
    juce::ValueTree snapshot (ids::root);
    std::uint64_t number = 0;
    {
        const juce::ScopedLock sl (lock);
        for (const auto& info : samples)
            snapshot.appendChild (recordToTree (info), nullptr);
        number = ++indexSnapshots;
    }

    // Saves from different threads may overlap. They are written one at a
    // time, and a snapshot older than the one on disk is dropped: the newer
    // one already holds everything it had.
    const std::lock_guard<std::mutex> writing (indexWriteMutex);
    if (number <= indexOnDisk)
        return;
    if (writeDocument (snapshot, indexFile()))
        indexOnDisk = number;
}

void Library::saveConfig()
{
    const auto text = configText (config);
    const std::lock_guard<std::mutex> writing (configWriteMutex);
    writeTextAtomically (text, configFile());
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
            samples[found->second].fav = fav;
    }
    save();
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
        }
    }
    save();
}
} // namespace bk
