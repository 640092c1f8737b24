#include "engine/KnownPlugins.h"

#include "base/BoundedParse.h"
#include "model/Documents.h"
#include "base/Paths.h"
#include "base/XmlRecordReader.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace bk
{
namespace
{
// The plug-in formats, in order: Audio Unit on the Mac (LV2 takes its place
// elsewhere), then VST3.
std::vector<std::unique_ptr<juce::AudioPluginFormat>> makeFormats()
{
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> list;
#if JUCE_MAC && JUCE_PLUGINHOST_AU
    list.push_back (std::make_unique<juce::AudioUnitPluginFormat>());
#elif JUCE_PLUGINHOST_LV2
    list.push_back (std::make_unique<juce::LV2PluginFormat>());
#endif
#if JUCE_PLUGINHOST_VST3
    list.push_back (std::make_unique<juce::VST3PluginFormat>());
#endif
    return list;
}
} // namespace

//==============================================================================
// The process's plug-in formats and their one owner. Making a format object
// is not safe on two threads at once (the LV2 format's bundled library fills
// a static buffer while it loads its world), so every format object of the
// process is made here, one set at a time, on the thread that asks: the
// message thread, since slot loads and scans start there. Each set is made
// once and lives until the last rack goes.
class KnownPlugins::Formats
{
public:
    // The formats that create and run the slots' plug-ins.
    juce::AudioPluginFormatManager& forLoading()
    {
        const std::lock_guard<std::mutex> making (makeMutex);
        if (! loadingMade)
        {
            for (auto& format : makeFormats())
                loading.addFormat (format.release());
            loadingMade = true;
        }
        return loading;
    }

    // The formats a scan examines plug-ins with: a set apart, so a scan never
    // changes the plug-in world that the loaded instances use (the LV2 format
    // reloads its whole world while it searches). Only one scan of the
    // process uses them at a time (see takeScanTurn).
    const std::vector<std::unique_ptr<juce::AudioPluginFormat>>& forScanning()
    {
        const std::lock_guard<std::mutex> making (makeMutex);
        if (! scanningMade)
        {
            scanning = makeFormats();
            scanningMade = true;
        }
        return scanning;
    }

    // Waits until no other scan of the process uses the scanning set, then
    // takes it: true once taken, false when `stop` or `ending` was set
    // first. Whoever takes it gives it back through giveScanTurn().
    bool takeScanTurn (const CancelFlag& stop, const std::atomic<bool>& ending)
    {
        std::unique_lock<std::mutex> hold (turnLock);
        turnChanged.wait (hold, [&] { return ! scanRunning || stop.isCancelled() || ending.load(); });
        if (scanRunning || stop.isCancelled() || ending.load())
            return false;
        scanRunning = true;
        return true;
    }

    void giveScanTurn()
    {
        {
            const std::lock_guard<std::mutex> hold (turnLock);
            scanRunning = false;
        }
        turnChanged.notify_all();
    }

    // Wakes the scans waiting for their turn, to look at their stop flags.
    void wakeWaitingScans()
    {
        {
            // Taken so that a waiter is either still to look at its flags or
            // already waiting for this notification.
            const std::lock_guard<std::mutex> hold (turnLock);
        }
        turnChanged.notify_all();
    }

private:
    std::mutex makeMutex;
    juce::AudioPluginFormatManager loading;
    bool loadingMade = false;
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> scanning;
    bool scanningMade = false;
    std::mutex turnLock;
    std::condition_variable turnChanged;
    bool scanRunning = false; // a scan holds the scanning set; guarded by turnLock
};

//==============================================================================
KnownPlugins::KnownPlugins (std::function<void()> whenListChanged, WorkerPool& pool)
    : onListChanged (std::move (whenListChanged)), scans (pool)
{
    // A large list takes a second or more to read: never on the thread that
    // makes the instrument. The scans queue behind the read.
    scans.post ([this] (const CancelFlag& stop) { readPluginList (stop); });
}

KnownPlugins::~KnownPlugins()
{
    stop();
}

void KnownPlugins::stop()
{
    // What the read or a scan posted finds the list gone; a report running
    // on the message thread returns first when the list goes on another
    // thread (it may run the owner's onListChanged). A running scan stops
    // between files and a waiting one wakes and gives up.
    stopping = true;
    lifeline.cut();
    sharedFormats->wakeWaitingScans();
    scans.cancelAndWait();
    knownListReadEvent.signal(); // a read dropped before it started
}

void KnownPlugins::readPluginList (const CancelFlag& stop)
{
    const auto listFile = pluginListFile();
    juce::MemoryBlock bytes;
    auto problem = bk::readFileBounded (listFile, bk::documentLimits::pluginList.maxBytes, bytes);
    int held = 0;
    if (problem == bk::ReadProblem::none)
    {
        held = restoreKnownPlugins (knownPlugins, bytes.getData(), bytes.getSize(), &stop);
        if (stop.isCancelled())
        {
            // The rack is going: the list stays empty, and nothing waits on.
            knownListReadEvent.signal();
            return;
        }
        if (held < 0)
            problem = bk::ReadProblem::damaged;
    }
    if (problem == bk::ReadProblem::none)
    {
        if (held > maxKnownPluginTypes)
            juce::Logger::writeToLog ("The plug-in list " + listFile.getFullPathName() + " holds " + juce::String (held)
                                      + " plug-ins; the first " + juce::String (maxKnownPluginTypes) + " were read");
    }
    else if (problem != bk::ReadProblem::missing)
    {
        pluginListDamaged = true;
        juce::Logger::writeToLog ("The plug-in list " + listFile.getFullPathName() + " was not read: "
                                  + bk::describeReadProblem (problem, listFile));
    }

    knownListRead.store (true, std::memory_order_release);
    knownListReadEvent.signal();
    lifeline.post ([this] { knownListReadNow(); });
}

void KnownPlugins::knownListReadNow()
{
    // The owner's work first (slots restored before the list was read load
    // now), then whatever waited for the list (a menu) runs.
    onListChanged();
    auto waiting = std::move (afterKnownListRead);
    afterKnownListRead.clear();
    for (auto& function : waiting)
        function();
}

void KnownPlugins::whenKnownListRead (std::function<void()> function)
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    if (function == nullptr)
        return;
    if (isKnownListRead())
        function();
    else
        afterKnownListRead.push_back (std::move (function));
}

bool KnownPlugins::waitForKnownList (int timeoutMs) const
{
    return knownListReadEvent.wait (timeoutMs) && isKnownListRead();
}

namespace
{
// The attributes of a plug-in entry that PluginDescription::loadFromXml reads.
const std::vector<std::string_view> entryAttributes { "name",         "descriptiveName", "format",     "category",
                                                      "manufacturer", "version",         "file",       "isInstrument",
                                                      "fileTime",     "infoUpdateTime",  "numInputs",  "numOutputs",
                                                      "isShell",      "hasARAExtension", "uid",        "uniqueId" };
enum EntryAttribute
{
    aFile = 6,
    aUid = 14,
    aUniqueId = 15
};

// A tag's name compared as XmlElement::hasTagName compares it: in any
// letter case.
bool isTag (std::string_view tag, std::string_view name)
{
    if (tag.size() == name.size()
        && std::equal (tag.begin(), tag.end(), name.begin(), [] (char a, char b)
                       { return juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) (unsigned char) a) == (juce::juce_wchar) b; }))
        return true;
    // A name of other letters may still match in some case.
    return std::any_of (tag.begin(), tag.end(), [] (char c) { return (unsigned char) c >= 0x80; })
           && juce::String::fromUTF8 (tag.data(), (int) tag.size()).equalsIgnoreCase (juce::String (name.data(), name.size()));
}

juce::int32 hexValueOf (const std::string& text)
{
    return (juce::int32) juce::CharacterFunctions::HexParser<juce::uint32>::parse (juce::CharPointer_UTF8 (text.c_str()));
}
} // namespace

int KnownPlugins::restoreKnownPlugins (juce::KnownPluginList& list, const void* bytes, size_t size, const CancelFlag* stop)
{
    list.clear();
    list.clearBlacklistedFiles();

    // Every attribute is read, so the names (a plug-in's own, the excluded
    // file's "id") share one list; "id" goes last.
    static const auto names = []
    {
        auto all = entryAttributes;
        all.push_back ("id");
        return all;
    }();
    const size_t idField = names.size() - 1;

    const auto& limits = bk::documentLimits::pluginList;
    bk::XmlRecordReader reader ({ names, {}, limits.maxValueBytes, limits.maxElements, limits.maxAttributes });

    std::vector<juce::PluginDescription> types;
    // What PluginDescription::isDuplicateOf compares (file, uid, unique id),
    // read as PluginDescription::loadFromXml reads them.
    std::unordered_map<std::string, size_t> byKey;
    juce::StringArray excluded;
    std::unordered_set<std::string> excludedIds;
    std::string key;
    int held = 0;

    // An entry is made in full only when it is kept or replaces a kept one:
    // past the cap most entries need no more than their key. It is made
    // through the same XML reading JUCE's reader uses, from the attributes
    // that reading looks at.
    static const auto identifiers = []
    {
        std::vector<juce::Identifier> all;
        for (const auto name : entryAttributes)
            all.emplace_back (juce::String (name.data(), name.size()));
        return all;
    }();
    const auto entry = [&reader]
    {
        juce::XmlElement xml ("PLUGIN");
        for (size_t i = 0; i < entryAttributes.size(); ++i)
            if (reader.has (i))
                xml.setAttribute (identifiers[i], juce::String::fromUTF8 (reader.value (i).data(), (int) reader.value (i).size()));
        juce::PluginDescription info;
        info.loadFromXml (xml);
        return info;
    };

    const auto onRecord = [&]
    {
        if (stop != nullptr && stop->isCancelled())
            return false;
        const auto tag = reader.tag();
        if (isTag (tag, "BLACKLISTED") && isTag (reader.rootTag(), "KNOWNPLUGINS"))
        {
            // The list checks these one by one as well.
            const auto& id = reader.value (idField);
            if (excluded.size() < maxKnownPluginTypes && excludedIds.insert (id).second)
                excluded.add (juce::String::fromUTF8 (id.data(), (int) id.size()));
            return true;
        }
        // Only plug-in entries of a plug-in list load; anything else is
        // passed over.
        if (! isTag (tag, "PLUGIN") || ! isTag (reader.rootTag(), "KNOWNPLUGINS"))
            return true;
        key = reader.value (aFile);
        key += '\n';
        key += std::to_string (hexValueOf (reader.value (aUid)));
        key += '\n';
        key += std::to_string (hexValueOf (reader.value (aUniqueId))); // absent: "0"
        if (const auto found = byKey.find (key); found != byKey.end())
        {
            types[found->second] = entry(); // as addType: the later entry wins
            return true;
        }
        if (++held > maxKnownPluginTypes)
            return true;
        byKey.emplace (key, types.size());
        types.push_back (entry());
        return true;
    };

    if (reader.read (static_cast<const char*> (bytes), size, onRecord) != bk::XmlRecordReader::Status::read)
        return -1;
    if (! isTag (reader.rootTag(), "KNOWNPLUGINS"))
        return 0;

    // Every entry is distinct now, so each addType only confirms it; the list
    // puts each new one first, as its own reader does.
    for (const auto& type : types)
        list.addType (type);
    for (const auto& id : excluded)
        list.addToBlacklist (id);
    return held;
}

juce::AudioPluginFormatManager& KnownPlugins::getFormats()
{
    auto& formats = sharedFormats->forLoading();
    formatsMade = true;
    return formats;
}

juce::String KnownPlugins::hostedFormatNames()
{
    // The same choice of formats as makeFormats(), without making them.
    juce::StringArray names;
#if JUCE_PLUGINHOST_VST3
    names.add ("VST3");
#endif
#if JUCE_MAC && JUCE_PLUGINHOST_AU
    names.add ("AU");
#elif JUCE_PLUGINHOST_LV2
    names.add ("LV2");
#endif
    return names.joinIntoString (" + ");
}

juce::File KnownPlugins::pluginListFile() { return appDataDir().getChildFile ("PluginList.xml"); }
juce::File KnownPlugins::crashMarkerFile() { return appDataDir().getChildFile (".scan_pedal"); }

//==============================================================================
void KnownPlugins::scanAllFormats (std::function<void (const juce::String&, float)> onProgress,
                                   std::function<void (int)> onDone)
{
    if (scanning.exchange (true))
        return;

    // The scan's formats are made here, on the message thread, never on the
    // scan's worker.
    const auto& formatList = sharedFormats->forScanning();
    scans.post ([this, &formatList, onProgress = std::move (onProgress), onDone = std::move (onDone)] (const CancelFlag& stop) {
        runScan (formatList, onProgress, onDone, stop);
    });
}

void KnownPlugins::writePluginList()
{
    // A list that could not be written (a full disk) leaves the old one;
    // the next scan writes it again.
    const auto xml = knownPlugins.createXml();
    if (xml == nullptr)
        return;
    DocumentWriter out (pluginListFile());
    if (out.write (xml->toString()) && out.commit())
    {
        pluginListUnsaved.clear();
        return;
    }
    pluginListUnsaved = out.whyFailed();
    juce::Logger::writeToLog ("The plug-in list " + pluginListFile().getFullPathName() + " could not be written: " + pluginListUnsaved);
}

//==============================================================================
// The scan runs as a job of the scan strand; everything it reports goes to
// the message thread through the lifeline.
void KnownPlugins::runScan (const std::vector<std::unique_ptr<juce::AudioPluginFormat>>& formatList,
                            const std::function<void (const juce::String&, float)>& onProgress,
                            const std::function<void (int)>& onDone,
                            const CancelFlag& stop)
{
    // The scan's format objects are shared by the process's scans: one scan
    // at a time uses them. Another rack's scan may hold them; wait for it
    // unless this scan is stopped meanwhile.
    if (! sharedFormats->takeScanTurn (stop, stopping))
        return;
    const struct Turn
    {
        Formats& formats;
        ~Turn() { formats.giveScanTurn(); }
    } turn { *sharedFormats };

    for (const auto& format : formatList)
    {
        if (stop.isCancelled())
            return;

        juce::PluginDirectoryScanner scanner (knownPlugins, *format, format->getDefaultLocationsToSearch(),
                                              true, crashMarkerFile(), true);
        juce::String name;

        for (;;)
        {
            if (stop.isCancelled())
                return;

            const bool more = scanner.scanNextFile (true, name);
            if (! more)
                break;

            if (onProgress)
                lifeline.post ([cb = onProgress, name, fraction = scanner.getProgress()] { cb (name, fraction); });
        }
    }

    lifeline.post ([this, done = onDone]
                   {
                       writePluginList();
                       scanning.exchange (false);
                       onListChanged();
                       if (done)
                           done (knownPlugins.getNumTypes());
                   });
}
} // namespace bk
