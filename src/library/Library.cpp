#include "library/Library.h"
#include "library/IndexDocument.h"
#include "library/LibraryIndexReader.h"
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
    readConfig();
    indexWork.post ([this] (const CancelFlag&) { load(); });
}

Library::~Library()
{
    // The load stops early; waiting for it releases whoever waits for the
    // index (the scan among them) before the scan is stopped and waited for.
    stopLoading = true;
    {
        std::unique_lock<std::mutex> sl (loadMutex);
        loadDone.wait (sl, [this] { return loadState.load() != LoadState::loading; });
    }
    scan.reset();

    // The saves asked for so far are written (after the load, which stops
    // early); then nothing more runs.
    flushSaves();
    indexWork.cancelAndWait();
}

void Library::readConfig()
{
    config = readConfigObject (configDamaged);
    if (configDamaged)
        juce::Logger::writeToLog ("The settings file " + configFile().getFullPathName() + " is damaged and was not read");
}

bool Library::isLoaded() const noexcept { return loadState.load() == LoadState::loaded; }

bool Library::waitUntilLoaded() const
{
    if (loadState.load() != LoadState::loading)
        return loadState.load() == LoadState::loaded;
    std::unique_lock<std::mutex> sl (loadMutex);
    loadDone.wait (sl, [this] { return loadState.load() != LoadState::loading; });
    return loadState.load() == LoadState::loaded;
}

void Library::finishLoading (LoadState state)
{
    {
        const std::lock_guard<std::mutex> sl (loadMutex);
        loadState = state;
    }
    loadDone.notify_all();
}

void Library::load()
{
    // Saves that were cut off (the host killed, the power gone) left their
    // temporary files behind; the index's can be hundreds of megabytes.
    removeStaleTemporaryFiles (appDataDir());

    const auto file = indexFile();
    auto read = readLibraryIndex (file, &stopLoading);
    if (read.status == LibraryIndexRead::Status::stopped || stopLoading)
    {
        finishLoading (LoadState::abandoned);
        return;
    }

    const bool damaged = read.status == LibraryIndexRead::Status::damaged;
    juce::File keptAs;
    if (damaged)
    {
        // Kept under another name before anything can be written over it.
        keptAs = moveDamagedDocumentAside (file);
        juce::Logger::writeToLog ("The library index " + file.getFullPathName() + " is damaged and was not read; "
                                  + (keptAs != juce::File() ? "it was kept as " + keptAs.getFullPathName()
                                                            : juce::String ("it could not be moved aside and will not be written")));
    }
    // Records the reader left out stay on disk: the index as it is is kept
    // aside (and told) before a save can write over it.
    juce::File refusedKeptAs;
    if (read.refused > 0 && ! damaged)
    {
        refusedKeptAs = keepDocumentCopyAside (file);
        juce::Logger::writeToLog ("The library index held " + juce::String (read.refused)
                                  + " records too large to be read; they were left out, "
                                  + (refusedKeptAs != juce::File() ? "and the index was kept as " + refusedKeptAs.getFullPathName()
                                                                   : juce::String ("and the index is kept aside before the next save")));
    }

    // Paths and the search index of the records read, worked out here and
    // not under the lock. A path listed twice leads to its last record.
    std::map<juce::String, size_t> paths;
    for (size_t i = 0; i < read.records.size(); ++i)
        paths[read.records[i].path] = i;
    auto index = std::make_unique<SearchIndex>();
    index->catchUp (read.records);
    index->compact();

    {
        const juce::ScopedLock sl (lock);
        if (! read.records.empty())
        {
            // Sounds added while the index was read follow its records,
            // unless the index knows their paths already.
            const auto loadedCount = read.records.size();
            for (auto& info : samples)
            {
                const auto known = paths.find (info.path);
                if (known != paths.end() && known->second < loadedCount)
                    continue;
                read.records.push_back (std::move (info));
                paths[read.records.back().path] = read.records.size() - 1;
            }
            samples.swap (read.records);
            byPath.swap (paths);
            searchIndex.swap (index);
            searchIndex->catchUp (samples);
        }
        for (const auto& [path, fav] : favouritesWhileLoading)
        {
            const auto found = byPath.find (path);
            if (found != byPath.end())
            {
                samples[found->second].fav = fav;
                searchIndex->setFavourite (found->second, fav);
            }
        }
        favouritesWhileLoading.clear();
        indexKeptAs = keptAs;
        indexWritable = ! damaged || keptAs != juce::File();
        keepIndexBeforeWriting = read.refused > 0 && ! damaged && refusedKeptAs == juce::File();
        indexDamaged = damaged;
    }
    // Once a copy holds what the reader left out, the index is written
    // without it at once (the write follows this load on its strand), so
    // the next start does not keep another copy.
    if (refusedKeptAs != juce::File())
        saveLater();
    finishLoading (LoadState::loaded);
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
        if (writeQueued)
            return request;
        writeQueued = true;
    }
    indexWork.post ([this] (const CancelFlag&) { writeSavesAsked(); });
    return request;
}

void Library::writeSavesAsked()
{
    std::unique_lock<std::mutex> sl (saveMutex);
    for (;;)
    {
        if (savesAsked == savesWritten)
        {
            writeQueued = false; // the next request queues a new write
            return;
        }

        // Every request made so far is answered by one save that starts now.
        const auto answered = savesAsked;
        sl.unlock();
        writeIndexNow();
        sl.lock();
        savesWritten = answered;
        saveDone.notify_all();
    }
}

bool Library::writeIndexNow()
{
    // Until the index is read, the records in memory are not the library.
    if (! waitUntilLoaded())
        return false;
    const auto file = indexFile();
    bool keepFirst = false;
    {
        const juce::ScopedLock sl (lock);
        if (! indexWritable)
        {
            noteSave (Document::index, false, "the damaged index could not be moved aside");
            return false;
        }
        keepFirst = keepIndexBeforeWriting;
    }
    if (keepFirst)
    {
        // The copy the load could not make, made before the records the
        // reader left out are written over.
        if (keepDocumentCopyAside (file) == juce::File() && file.existsAsFile())
        {
            noteSave (Document::index, false, "the records it could not read could not be kept aside");
            return false;
        }
        const juce::ScopedLock sl (lock);
        keepIndexBeforeWriting = false;
    }

    // The records go to the file as they are copied, a few at a time under
    // `lock`, so other threads never wait long for it and the save holds no
    // more than a few records and a buffer, whatever the size of the
    // library. Records are only appended and only their favourite flag
    // changes in place; a change made during the save asks for another
    // save, which will carry it.
    constexpr size_t recordsPerLock = 256;
    DocumentWriter out (file);
    std::string text;
    std::vector<SampleInfo> records;
    records.reserve (recordsPerLock);
    bool any = false;
    for (size_t next = 0; ! out.failed();)
    {
        {
            const juce::ScopedLock sl (lock);
            const auto end = std::min (samples.size(), next + recordsPerLock);
            for (; next < end; ++next)
                records.push_back (samples[next]);
            if (next == 0)
                break;
        }
        if (! any)
            flatxml::beginDocument (text, indexdoc::rootTag, true);
        any = true;
        for (auto& info : records)
            if (indexdoc::keepToCaps (info))
                indexdoc::appendRecord (text, info);
        const bool last = records.size() < recordsPerLock;
        records.clear();
        if (last)
            break;
        out.write (text);
        text.clear();

        // A file the reader would refuse is not written over the one it
        // takes: what is on disk stays readable.
        if (out.bytesWritten() > (std::uint64_t) documentLimits::index.maxBytes)
        {
            out.abandon();
            noteSave (Document::index, false, "the library is too large for its index file");
            return false;
        }
    }
    if (! any)
        flatxml::beginDocument (text, indexdoc::rootTag, false);
    flatxml::endDocument (text, indexdoc::rootTag, any);
    const bool written = out.write (text) && out.bytesWritten() <= (std::uint64_t) documentLimits::index.maxBytes
                         && out.commit();

    // A failed write leaves the records in memory as they are; the next save
    // writes them all again.
    if (! written && out.errorNumber() == 0)
    {
        noteSave (Document::index, false, "the library is too large for its index file");
        return false;
    }
    noteSave (Document::index, written, describeWriteError (out.errorNumber()));
    return written;
}

bool Library::saveConfig()
{
    const std::lock_guard<std::mutex> writing (configWriteMutex);

    // Other parts of the program keep their own keys in this file and write
    // it themselves. Start from the file as it is now, so that their latest
    // values survive, and put the library's own keys (and any key the file
    // has lost since it was read) over it.
    bool damagedNow = false;
    auto merged = readConfigObject (damagedNow);
    if (damagedNow && ! keepDamagedConfig())
    {
        // Never written over: what it holds could not be kept.
        noteSave (Document::settings, false, "the damaged settings file could not be moved aside");
        return false;
    }
    auto* target = merged.getDynamicObject();
    if (auto* own = config.getDynamicObject())
        for (const auto& entry : own->getProperties())
            if (isLibraryKey (entry.name) || ! target->hasProperty (entry.name))
                target->setProperty (entry.name, entry.value);

    config = merged;
    // The file may hold The Vexa's client token.
    DocumentWriter out (configFile(), true);
    const bool written = out.write (configText (config)) && out.commit();
    noteSave (Document::settings, written, describeWriteError (out.errorNumber()));
    return written;
}

void Library::noteSave (Document which, bool ok, const juce::String& why)
{
    const bool index = which == Document::index;
    juce::String report;
    {
        const std::lock_guard<std::mutex> sl (reportMutex);
        auto& unsaved = index ? indexUnsaved : settingsUnsaved;
        if (ok)
        {
            if (unsaved.isEmpty())
                return;
            unsaved.clear();
            report = index ? "Library saved again" : "Settings saved again";
        }
        else
        {
            unsaved = index ? "Library not saved: " + why + ". It is saved again with the next change"
                            : "Settings not saved: " + why + ". They are saved again with the next change";
            report = unsaved;
        }
        lastReport = report;
        ++saveReports;
    }
    juce::Logger::writeToLog (report + " (" + (index ? indexFile() : configFile()).getFullPathName() + ")");
}

juce::String Library::saveReport() const
{
    const std::lock_guard<std::mutex> sl (reportMutex);
    return lastReport;
}

juce::String Library::unsavedReport() const
{
    const std::lock_guard<std::mutex> sl (reportMutex);
    return indexUnsaved.isNotEmpty() ? indexUnsaved : settingsUnsaved;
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

bool Library::setScanDirs (const juce::StringArray& dirs)
{
    if (config.getDynamicObject() == nullptr)
        config = juce::var (new juce::DynamicObject());

    juce::Array<juce::var> list;
    for (const auto& dir : dirs)
        list.add (dir);
    config.getDynamicObject()->setProperty ("dirs", list);
    return saveConfig();
}

bool Library::setOnboarded (bool)
{
    if (config.getDynamicObject() == nullptr)
        config = juce::var (new juce::DynamicObject());

    config.getDynamicObject()->setProperty ("onboarded", true);
    return saveConfig();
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
        else if (! isLoaded())
        {
            favouritesWhileLoading[path] = fav;
        }
    }
    saveLater();
}

bool Library::addRecord (SampleInfo info)
{
    if (! indexdoc::keepToCaps (info))
        return false;
    const juce::ScopedLock sl (lock);
    if (byPath.find (info.path) != byPath.end())
        return false;
    auto path = info.path;
    samples.push_back (std::move (info));
    byPath[path] = samples.size() - 1;
    searchIndex->catchUp (samples);
    return true;
}

void Library::addCustom (const SampleInfo& info)
{
    auto made = info;
    made.cat = "Customs";
    made.custom = true;
    addRecord (std::move (made));
    saveLater();
}
} // namespace bk
