#include "engine/InsertRack.h"

#include "model/BoundedParse.h"
#include "model/Documents.h"
#include "model/Paths.h"
#include "model/XmlRecordReader.h"

#include <unordered_map>
#include <unordered_set>

namespace bk
{
namespace
{
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

bool validIndex (int index) { return index >= 0 && index < InsertRack::numSlots; }

const char* const noAudioError = "This plug-in has no audio input or output: it cannot be an audio insert";

// A saved plug-in description is one element without children. Text with much
// more markup than that is not a description and is not parsed at all: the
// XML parser recurses once per nesting level, so text from a damaged or
// hostile project could exhaust the stack.
std::unique_ptr<juce::XmlElement> parseDescription (const juce::String& text)
{
    constexpr int mostMarkup = 32;
    int marks = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == '<' && ++marks > mostMarkup)
            return {};
    return bk::parseXmlBounded (text);
}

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
class InsertRack::Formats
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
    // process uses them at a time (see scanLock).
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

    std::mutex scanLock;

private:
    std::mutex makeMutex;
    juce::AudioPluginFormatManager loading;
    bool loadingMade = false;
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> scanning;
    bool scanningMade = false;
};

//==============================================================================
// The scan runs as a job of the rack's scan strand; everything it reports goes
// to the message thread through the rack's lifeline.
void InsertRack::runScan (const std::vector<std::unique_ptr<juce::AudioPluginFormat>>& formatList,
                          const std::function<void (const juce::String&, float)>& onProgress,
                          const std::function<void (int)>& onDone,
                          const CancelFlag& stop)
{
    // The scan's format objects are shared by the process's scans: one scan
    // at a time uses them. Another rack's scan may hold them; wait for it
    // unless this scan is stopped meanwhile.
    std::unique_lock<std::mutex> scanTurn (sharedFormats->scanLock, std::defer_lock);
    while (! scanTurn.try_lock())
    {
        if (stop.isCancelled())
            return;
        juce::Thread::sleep (20);
    }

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
                       retryKeptSlots();
                       if (done)
                           done (knownPlugins.getNumTypes());
                   });
}

//==============================================================================
InsertRack::InsertRack (const juce::CriticalSection& lockHeldWhileRendering, WorkerPool& pool)
    : renderLock (lockHeldWhileRendering), scans (pool)
{
    // Room for what a hosted plug-in might write into the MIDI buffer, so the
    // render never grows it.
    midi.ensureSize (2048);

    // A large list takes a second or more to read: never on the thread that
    // makes the instrument. The scans queue behind the read.
    scans.post ([this] (const CancelFlag& stop) { readPluginList (stop); });
}

void InsertRack::readPluginList (const CancelFlag& stop)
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

void InsertRack::knownListReadNow()
{
    // Slots restored before the list was read load now, then whatever
    // waited for the list (a menu) runs.
    retryKeptSlots();
    auto waiting = std::move (afterKnownListRead);
    afterKnownListRead.clear();
    for (auto& function : waiting)
        function();
}

void InsertRack::whenKnownListRead (std::function<void()> function)
{
    jassert (onMessageThread());
    if (function == nullptr)
        return;
    if (isKnownListRead())
        function();
    else
        afterKnownListRead.push_back (std::move (function));
}

void InsertRack::waitForKnownList() const
{
    knownListReadEvent.wait (-1);
}

bool InsertRack::isAudioInsert (const juce::PluginDescription& type)
{
    return type.numInputChannels > 0 || type.numOutputChannels > 0;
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

int InsertRack::restoreKnownPlugins (juce::KnownPluginList& list, const void* bytes, size_t size, const CancelFlag* stop)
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

InsertRack::~InsertRack()
{
    // A running scan stops between files; calls it or a restore posted find
    // the rack gone (its lifeline goes with it).
    scans.cancelAndWait();
    knownListReadEvent.signal(); // a read dropped before it started

    cancelPendingUpdate();

    for (auto& slot : slots)
        slot.instance.reset();
    retired.clear();
}

juce::AudioPluginFormatManager& InsertRack::getFormats()
{
    auto& formats = sharedFormats->forLoading();
    formatsMade = true;
    return formats;
}

juce::String InsertRack::hostedFormatNames()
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

juce::File InsertRack::pluginListFile() { return appDataDir().getChildFile ("PluginList.xml"); }
juce::File InsertRack::crashMarkerFile() { return appDataDir().getChildFile (".scan_pedal"); }

//==============================================================================
bool InsertRack::isKnownAndAllowed (const juce::PluginDescription& description,
                                    juce::PluginDescription& known,
                                    juce::String& error)
{
    bool formatFound = false;
    for (auto* format : getFormats().getFormats())
        if (format->getName() == description.pluginFormatName
            && format->fileMightContainThisPluginType (description.fileOrIdentifier))
        {
            formatFound = true;
            break;
        }

    if (! formatFound)
    {
        error = "No compatible plug-in format exists for this plug-in";
        return false;
    }

    if (knownPlugins.getBlacklistedFiles().contains (description.fileOrIdentifier))
    {
        error = "This plug-in crashed during a plug-in scan and is not loaded";
        return false;
    }

    for (const auto& type : knownPlugins.getTypes())
        if (type.pluginFormatName == description.pluginFormatName && type.isDuplicateOf (description))
        {
            if (! isAudioInsert (type))
            {
                error = noAudioError;
                return false;
            }
            known = type;
            return true;
        }

    error = "This plug-in is not in the scanned plug-in list";
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> InsertRack::createPrepared (const juce::PluginDescription& description,
                                                                        juce::String& error)
{
    jassert (onMessageThread());

    double rate;
    int block;
    {
        const juce::ScopedLock sl (slotLock);
        rate = sampleRate;
        block = blockSize;
    }

    auto instance = getFormats().createPluginInstance (description, rate, block, error);
    if (instance == nullptr)
    {
        if (error.isEmpty())
            error = "The plug-in could not be opened";
        return {};
    }

    // The scan's description may be older than the plug-in installed now.
    if (instance->getBusCount (true) == 0 && instance->getBusCount (false) == 0)
    {
        error = noAudioError;
        return {};
    }

    instance->setPlayConfigDetails (2, 2, rate, block);
    if (instance->getTotalNumInputChannels() > 2 || instance->getTotalNumOutputChannels() > 2)
    {
        error = "This plug-in does not run in stereo";
        return {};
    }

    instance->prepareToPlay (rate, block);
    return instance;
}

void InsertRack::install (int index,
                          std::unique_ptr<juce::AudioPluginInstance> created,
                          const juce::PluginDescription& madeFrom,
                          bool bypass,
                          juce::uint32 generation)
{
    std::shared_ptr<juce::AudioPluginInstance> incoming (std::move (created));

    for (;;)
    {
        double rate;
        int block;
        {
            const juce::ScopedLock sl (slotLock);

            if (kept[(size_t) index].generation != generation)
                break; // cleared or restored again meanwhile: the new instance is not wanted

            if (incoming->getSampleRate() == sampleRate && incoming->getBlockSize() == blockSize)
            {
                kept[(size_t) index].infoTime = madeFrom.lastInfoUpdateTime;
                const juce::ScopedLock rl (renderLock);
                std::swap (slots[(size_t) index].instance, incoming);
                slots[(size_t) index].bypass = bypass;
                break;
            }
            rate = sampleRate;
            block = blockSize;
        }

        // The host prepared the rack while the plug-in was being created.
        incoming->setPlayConfigDetails (2, 2, rate, block);
        incoming->prepareToPlay (rate, block);
    }

    retire (std::move (incoming));
}

void InsertRack::retire (std::shared_ptr<juce::AudioPluginInstance> instance)
{
    if (instance == nullptr)
        return;

    const bool destroyHere = onMessageThread();
    {
        const juce::ScopedLock sl (slotLock);
        if (! (destroyHere && instance.use_count() == 1))
            retired.push_back (std::move (instance));
    }

    if (instance != nullptr)
        instance.reset(); // on the message thread, with no lock held
    else
        triggerAsyncUpdate();
}

void InsertRack::release (std::vector<std::shared_ptr<juce::AudioPluginInstance>>& copies) const
{
    bool pending = false;
    {
        const juce::ScopedLock sl (slotLock);
        for (auto& copy : copies)
        {
            if (copy != nullptr && copy.use_count() == 1)
                retired.push_back (std::move (copy));
            copy.reset();
        }
        pending = ! retired.empty();
    }

    if (pending)
        const_cast<InsertRack*> (this)->triggerAsyncUpdate();
}

void InsertRack::handleAsyncUpdate()
{
    std::vector<std::shared_ptr<juce::AudioPluginInstance>> doomed;
    {
        const juce::ScopedLock sl (slotLock);
        for (auto it = retired.begin(); it != retired.end();)
        {
            if (it->use_count() == 1)
            {
                doomed.push_back (std::move (*it));
                it = retired.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    doomed.clear();
}

//==============================================================================
bool InsertRack::setSlot (int index, const juce::PluginDescription& description, juce::String& error)
{
    if (! validIndex (index))
        return false;

    error.clear();

    if (! onMessageThread())
    {
        error = "Plug-ins can only be loaded on the message thread";
        return false;
    }

    if (! isKnownListRead())
    {
        error = "The plug-in list is still being read";
        return false;
    }

    if (scanning.load())
    {
        error = "Wait until the plug-in scan has finished";
        return false;
    }

    juce::PluginDescription known;
    if (! isKnownAndAllowed (description, known, error))
        return false;

    auto instance = createPrepared (known, error);
    if (instance == nullptr)
        return false;

    if (beforeSlotChange)
        beforeSlotChange (index);

    juce::uint32 generation;
    {
        const juce::ScopedLock sl (slotLock);
        kept[(size_t) index].kept.reset();
        generation = ++kept[(size_t) index].generation;
    }
    install (index, std::move (instance), known, false, generation);
    return true;
}

void InsertRack::clearSlot (int index)
{
    if (! validIndex (index))
        return;

    if (onMessageThread() && beforeSlotChange)
        beforeSlotChange (index);

    std::shared_ptr<juce::AudioPluginInstance> old;
    {
        const juce::ScopedLock sl (slotLock);
        kept[(size_t) index].kept.reset();
        ++kept[(size_t) index].generation;

        const juce::ScopedLock rl (renderLock);
        std::swap (old, slots[(size_t) index].instance);
        slots[(size_t) index].bypass = false;
    }
    retire (std::move (old));
}

void InsertRack::setBypass (int index, bool shouldBypass)
{
    if (! validIndex (index))
        return;

    const juce::ScopedLock sl (slotLock);
    if (auto& k = kept[(size_t) index].kept)
        k->saved.bypass = shouldBypass;

    const juce::ScopedLock rl (renderLock);
    slots[(size_t) index].bypass = shouldBypass;
}

void InsertRack::prepare (double newSampleRate, int newBlockSize)
{
    std::vector<std::shared_ptr<juce::AudioPluginInstance>> loaded;
    {
        const juce::ScopedLock sl (slotLock);
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        for (const auto& slot : slots)
            loaded.push_back (slot.instance);
    }

    for (const auto& instance : loaded)
        if (instance != nullptr)
        {
            instance->setPlayConfigDetails (2, 2, newSampleRate, newBlockSize);
            instance->prepareToPlay (newSampleRate, newBlockSize);
        }

    release (loaded);
}

void InsertRack::process (juce::AudioBuffer<float>& mainOutput) noexcept
{
    midi.clear();

    if (mainOutput.getNumChannels() < 2)
        return;

    // Refers to the main output's first two channels; allocates nothing.
    juce::AudioBuffer<float> stereo (mainOutput.getArrayOfWritePointers(), 2, mainOutput.getNumSamples());

    for (auto& slot : slots)
        if (auto* instance = slot.instance.get(); instance != nullptr && ! slot.bypass)
            instance->processBlock (stereo, midi);
}

//==============================================================================
void InsertRack::scanAllFormats (std::function<void (const juce::String&, float)> onProgress,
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

void InsertRack::writePluginList()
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
    pluginListUnsaved = describeWriteError (out.errorNumber());
    juce::Logger::writeToLog ("The plug-in list " + pluginListFile().getFullPathName() + " could not be written: " + pluginListUnsaved);
}

//==============================================================================
std::vector<InsertRack::SavedSlot> InsertRack::saveSlots() const
{
    std::vector<std::shared_ptr<juce::AudioPluginInstance>> instances;
    std::array<bool, numSlots> bypass {};
    std::array<std::optional<SavedSlot>, numSlots> keptSlots;
    std::array<juce::Time, numSlots> infoTimes;
    {
        const juce::ScopedLock sl (slotLock);
        for (size_t i = 0; i < numSlots; ++i)
        {
            instances.push_back (slots[i].instance);
            infoTimes[i] = kept[i].infoTime;
            bypass[i] = slots[i].bypass;
            if (kept[i].kept)
                keptSlots[i] = kept[i].kept->saved;
        }
    }

    std::vector<SavedSlot> saved;
    for (size_t i = 0; i < numSlots; ++i)
    {
        if (const auto& instance = instances[i])
        {
            juce::PluginDescription description;
            instance->fillInPluginDescription (description);
            description.lastInfoUpdateTime = infoTimes[i];
            juce::MemoryBlock state;
            instance->getStateInformation (state);

            SavedSlot s;
            s.index = (int) i;
            s.bypass = bypass[i];
            if (const auto xml = description.createXml())
                s.desc = xml->toString();
            s.state = state.toBase64Encoding();
            saved.push_back (s);
        }
        else if (keptSlots[i])
        {
            auto s = *keptSlots[i];
            s.index = (int) i;
            saved.push_back (s);
        }
    }

    release (instances);
    return saved;
}

InsertRack::RestoreResult InsertRack::restoreSlot (int index,
                                                   const juce::String& descText,
                                                   const juce::String& stateText,
                                                   bool bypass,
                                                   juce::String& problem)
{
    problem.clear();
    if (! validIndex (index))
    {
        problem = "No such insert slot";
        return RestoreResult::skipped;
    }

    juce::PluginDescription description;
    const auto xml = parseDescription (descText);
    if (xml == nullptr || ! description.loadFromXml (*xml))
    {
        problem = "The saved insert does not describe a plug-in";
        return RestoreResult::skipped;
    }

    // The slot now stands for the saved plug-in, whatever it held before; the
    // saved text is kept until the plug-in actually runs.
    KeptSlot entry;
    entry.saved = { index, bypass, descText, stateText };
    const bool here = onMessageThread();
    entry.loading = ! here;
    entry.problem = here ? juce::String() : juce::String ("Loading");

    if (here && beforeSlotChange)
        beforeSlotChange (index);

    std::shared_ptr<juce::AudioPluginInstance> old;
    juce::uint32 generation;
    {
        const juce::ScopedLock sl (slotLock);
        kept[(size_t) index].kept = entry;
        generation = ++kept[(size_t) index].generation;

        const juce::ScopedLock rl (renderLock);
        std::swap (old, slots[(size_t) index].instance);
        slots[(size_t) index].bypass = false;
    }
    retire (std::move (old));

    if (! here)
    {
        // Creating a plug-in off the message thread would block on it.
        lifeline.post ([this, index, generation]
                       {
                           juce::String ignored;
                           loadKept (index, generation, ignored);
                       });
        problem = entry.problem;
        return RestoreResult::loading;
    }

    return loadKept (index, generation, problem);
}

InsertRack::RestoreResult InsertRack::loadKept (int index, juce::uint32 generation, juce::String& problem)
{
    jassert (onMessageThread());

    SavedSlot saved;
    {
        const juce::ScopedLock sl (slotLock);
        const auto& entry = kept[(size_t) index];
        if (entry.generation != generation || ! entry.kept.has_value())
            return RestoreResult::kept; // superseded by a later change of the slot
        saved = entry.kept->saved;
    }

    auto setKeptState = [this, index, generation] (const juce::String& text, bool loading)
    {
        const juce::ScopedLock sl (slotLock);
        auto& entry = kept[(size_t) index];
        if (entry.generation == generation && entry.kept.has_value())
        {
            entry.kept->problem = text;
            entry.kept->loading = loading;
        }
    };

    if (! isKnownListRead())
    {
        // Tried again when the read has ended (knownListReadNow).
        problem = "Waiting for the plug-in list to be read";
        setKeptState (problem, true);
        return RestoreResult::loading;
    }

    if (scanning.load())
    {
        problem = "Waiting for the plug-in scan to finish";
        setKeptState (problem, true);
        return RestoreResult::loading;
    }

    juce::PluginDescription description, known;
    if (const auto xml = parseDescription (saved.desc))
        description.loadFromXml (*xml);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    if (isKnownAndAllowed (description, known, problem))
        instance = createPrepared (known, problem);

    if (instance == nullptr)
    {
        setKeptState (problem, false);
        return RestoreResult::kept;
    }

    juce::MemoryBlock state;
    if (state.fromBase64Encoding (saved.state) && state.getSize() > 0)
        instance->setStateInformation (state.getData(), (int) state.getSize());

    {
        const juce::ScopedLock sl (slotLock);
        auto& entry = kept[(size_t) index];
        if (entry.generation != generation)
            return RestoreResult::kept; // the new instance goes with this scope, on the message thread
        entry.kept.reset();
    }
    install (index, std::move (instance), known, saved.bypass, generation);
    return RestoreResult::loaded;
}

void InsertRack::retryKeptSlots()
{
    // After a scan, every kept slot gets another try, not only those that
    // waited for it: a plug-in the scan has just found (and not blacklisted)
    // loads with its saved state; the others stay kept with their reason.
    for (int i = 0; i < numSlots; ++i)
    {
        juce::uint32 generation = 0;
        bool waiting = false;
        {
            const juce::ScopedLock sl (slotLock);
            const auto& entry = kept[(size_t) i];
            waiting = entry.kept.has_value();
            generation = entry.generation;
        }
        if (waiting)
        {
            juce::String ignored;
            loadKept (i, generation, ignored);
        }
    }
}

std::optional<InsertRack::KeptSlot> InsertRack::getKeptSlot (int index) const
{
    if (! validIndex (index))
        return std::nullopt;
    const juce::ScopedLock sl (slotLock);
    return kept[(size_t) index].kept;
}

std::shared_ptr<juce::AudioPluginInstance> InsertRack::getInstance (int index) const
{
    if (! validIndex (index))
        return {};
    const juce::ScopedLock sl (slotLock);
    return slots[(size_t) index].instance;
}

bool InsertRack::isBypassed (int index) const
{
    if (! validIndex (index))
        return false;
    const juce::ScopedLock sl (slotLock);
    return slots[(size_t) index].bypass;
}
} // namespace bk
