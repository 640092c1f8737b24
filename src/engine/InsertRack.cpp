#include "engine/InsertRack.h"

#include "engine/KeptLibraries.h"

#include "base/BoundedParse.h"

#include <algorithm>
#include <chrono>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/utsname.h>
#endif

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

juce::int64 steadyNow()
{
    return (juce::int64) std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using Instances = std::vector<std::shared_ptr<juce::AudioPluginInstance>>;

// Lets the instances go on the message thread, where their formats expect
// them to go: a hosted plug-in's timers run there, and one destroyed on
// another thread while such a timer fires frees what the timer reads. Off the
// message thread this waits until they have gone there. They go on the
// calling thread where waiting is not needed or could never end: with no
// message manager, on the message thread, and with the message manager's lock
// held here (the message thread is stopped where it is, between messages).
// A message thread that does not take them up within the bound (stopped, or
// stuck on a call of its own) leaves them to go here as well.
void letGoOnMessageThread (Instances instances, std::chrono::milliseconds bound)
{
    instances.erase (std::remove (instances.begin(), instances.end(), nullptr), instances.end());
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (instances.empty() || mm == nullptr || mm->isThisTheMessageThread()
        || mm->currentThreadHasLockedMessageManager())
        return;

    struct Handover
    {
        std::mutex lock;
        std::condition_variable changed;
        Instances instances;
        bool taken = false, gone = false; // guarded by lock
    };
    auto handover = std::make_shared<Handover>();
    handover->instances = std::move (instances);

    const bool posted = juce::MessageManager::callAsync (
        [handover]
        {
            Instances doomed;
            {
                const std::lock_guard<std::mutex> l (handover->lock);
                if (handover->taken)
                    return;
                handover->taken = true;
                doomed.swap (handover->instances);
            }
            handover->changed.notify_all();
            doomed.clear();
            {
                const std::lock_guard<std::mutex> l (handover->lock);
                handover->gone = true;
            }
            handover->changed.notify_all();
        });

    std::unique_lock<std::mutex> l (handover->lock);
    if (! posted || ! handover->changed.wait_for (l, bound, [&] { return handover->taken; }))
    {
        handover->taken = true;
        instances.swap (handover->instances);
        l.unlock();
        return; // they go here
    }
    handover->changed.wait (l, [&] { return handover->gone; });
}

#if JUCE_LINUX || JUCE_BSD
// The library inside a VST3 bundle, where JUCE's VST3 format opens it.
juce::File vst3ModuleLibrary (const juce::String& bundlePath)
{
    utsname machine {};
    if (uname (&machine) != 0)
        return {};
    const juce::File bundle (bundlePath);
    return bundle.getChildFile ("Contents")
        .getChildFile (juce::String (machine.machine) + "-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}
#endif

// Why a plug-in with these channels cannot be an insert, or empty when it
// can: two in and two out.
juce::String stereoProblem (int ins, int outs)
{
    if (ins == 2 && outs == 2)
        return {};

    const auto side = [] (int channels, const char* name) -> juce::String
    {
        if (channels <= 0)
            return juce::String ("no audio ") + name;
        if (channels == 1)
            return juce::String ("a mono ") + name;
        return juce::String (channels) + " " + name + " channels";
    };

    juce::String has;
    if (ins <= 0 && outs <= 0)
        has = "no audio input or output";
    else if (ins != 2)
        has = side (ins, "input");
    else
        has = side (outs, "output");
    return "This plug-in has " + has + ": an insert needs stereo in and out";
}

// The channels an instance runs with on one side: its main bus's when that is
// not a pair, else all it has enabled on that side (a bus that could not be
// turned off adds its own).
int channelsOn (const juce::AudioPluginInstance& instance, bool input)
{
    const auto* main = instance.getBus (input, 0);
    const int onMain = main != nullptr ? main->getNumberOfChannels() : 0;
    if (onMain != 2)
        return onMain;
    return input ? instance.getTotalNumInputChannels() : instance.getTotalNumOutputChannels();
}

// Asks the instance for a stereo pair on its main input and output buses and
// turns its other buses off. Empty when it now runs with exactly two channels
// in and two out, else why not. A main bus of two channels is left with the
// channel set it declares (a plug-in may not name them left and right).
juce::String configureStereo (juce::AudioPluginInstance& instance)
{
    if (instance.getBusCount (true) == 0 || instance.getBusCount (false) == 0)
        return stereoProblem (instance.getBusCount (true) == 0 ? 0 : 2, instance.getBusCount (false) == 0 ? 0 : 2);

    auto wanted = instance.getBusesLayout();
    for (const bool input : { true, false })
    {
        auto& buses = input ? wanted.inputBuses : wanted.outputBuses;
        for (int i = 0; i < buses.size(); ++i)
            if (i > 0)
                buses.getReference (i) = juce::AudioChannelSet::disabled();
            else if (buses.getReference (i).size() != 2)
                buses.getReference (i) = juce::AudioChannelSet::stereo();
    }

    // The whole layout at once; failing that, bus by bus, each as close as
    // the plug-in allows.
    if (wanted != instance.getBusesLayout() && ! instance.setBusesLayout (wanted))
    {
        for (const bool input : { true, false })
        {
            if (instance.getChannelCountOfBus (input, 0) != 2)
                instance.setChannelLayoutOfBus (input, 0, juce::AudioChannelSet::stereo());
            for (int i = 1; i < instance.getBusCount (input); ++i)
                if (auto* bus = instance.getBus (input, i); bus != nullptr && bus->isEnabled())
                    bus->enable (false);
        }
    }

    return stereoProblem (channelsOn (instance, true), channelsOn (instance, false));
}

// Two short blocks of silence through a plug-in, without MIDI: what its host
// holds for it goes in as each block starts (a parameter set from outside in
// the first, a value its LV2 window wrote in the second).
void processSilence (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> silence (2, juce::jlimit (1, 64, instance.getBlockSize()));
    juce::MidiBuffer midi;
    for (int block = 0; block < 2; ++block)
    {
        silence.clear();
        midi.clear();
        instance.processBlock (silence, midi);
    }
}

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
} // namespace

//==============================================================================
InsertRack::InsertRack (const juce::CriticalSection& lockHeldWhileRendering, WorkerPool& pool)
    : plugins ([this] { retryKeptSlots(); }, pool),
      knownPlugins (plugins.knownPlugins),
      pluginListDamaged (plugins.pluginListDamaged),
      pluginListUnsaved (plugins.pluginListUnsaved),
      renderLock (lockHeldWhileRendering)
{
    // Room for what a hosted plug-in might write into the MIDI buffer, so the
    // render never grows it.
    midi.ensureSize (2048);
}

juce::String InsertRack::insertProblem (const juce::PluginDescription& type)
{
    return stereoProblem (type.numInputChannels, type.numOutputChannels);
}

InsertRack::~InsertRack()
{
    // A load or release running on the message thread returns first (when
    // the rack goes on another thread); what a restore or release posted
    // finds the rack gone. Then a running scan stops between files, and what
    // it or the list read posted finds the list gone (a report running on
    // the message thread returns first as well).
    lifeline.cut();
    plugins.stop();

    Instances instances;
    for (auto& slot : slots)
        instances.push_back (std::move (slot.instance));
    for (auto& instance : retired)
        instances.push_back (std::move (instance));
    retired.clear();
    letGoOnMessageThread (std::move (instances), instancesGoBound);
}

//==============================================================================
bool InsertRack::isKnownAndAllowed (const juce::PluginDescription& description,
                                    juce::PluginDescription& known,
                                    juce::String& error,
                                    bool& notAnInsert)
{
    notAnInsert = false;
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
            if (const auto problem = insertProblem (type); problem.isNotEmpty())
            {
                error = problem;
                notAnInsert = true;
                return false;
            }
            known = type;
            return true;
        }

    error = "This plug-in is not in the scanned plug-in list";
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> InsertRack::createPrepared (const juce::PluginDescription& description,
                                                                        juce::String& error,
                                                                        bool& notAnInsert)
{
    jassert (onMessageThread());
    notAnInsert = false;

    double rate;
    int block;
    {
        const juce::ScopedLock sl (slotLock);
        rate = sampleRate;
        block = blockSize;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    {
        // The plug-in's library stays loaded once it has been (see KeptLibraries.h).
        const KeepLoadedLibraries keep;
        instance = getFormats().createPluginInstance (description, rate, block, error);
#if JUCE_LINUX || JUCE_BSD
        // A VST3 module that a scan opened first is no new library here.
        if (instance != nullptr && description.pluginFormatName == "VST3")
            KeepLoadedLibraries::keep (vst3ModuleLibrary (description.fileOrIdentifier).getFullPathName().toStdString());
#endif
    }
    if (instance == nullptr)
    {
        if (error.isEmpty())
            error = "The plug-in could not be opened";
        return {};
    }

    // The list's description may be older than the plug-in installed now, or
    // not the scan's at all: the instance must describe itself as two in and
    // two out, and its buses must then run a stereo pair in and out. Both
    // count: a plug-in's buses can show one pair where it has more ports
    // (two input pairs with the same left and right), which would then run
    // on silence.
    auto problem = insertProblem (instance->getPluginDescription());
    if (problem.isEmpty())
        problem = configureStereo (*instance);
    if (problem.isNotEmpty())
    {
        error = problem;
        notAnInsert = true;
        return {};
    }

    // Changes no bus now: it only sets the rate and block size.
    instance->setPlayConfigDetails (2, 2, rate, block);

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
                // A restored slot's saved entry goes as its plug-in comes in:
                // a save meanwhile finds one or the other.
                kept[(size_t) index].kept.reset();
                kept[(size_t) index].infoTime = madeFrom.lastInfoUpdateTime;
                writeSlots ([&]
                            {
                                std::swap (slots[(size_t) index].instance, incoming);
                                slots[(size_t) index].bypass = bypass;
                            });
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

void InsertRack::writeSlots (const std::function<void()>& change)
{
    for (;;)
    {
        {
            const juce::ScopedTryLock rl (renderLock);
            if (rl.isLocked())
            {
                change();
                return;
            }
        }

        // A block runs. One that waits for restored slots reads none until it
        // wakes, which it cannot do while this holds settleMutex: the change
        // goes in now. Any other block ends soon; try again then, or as soon
        // as it begins to wait.
        std::unique_lock<std::mutex> l (settleMutex);
        if (settled.wait_for (l, std::chrono::milliseconds (1), [this] { return offlineBlockWaiting; }))
        {
            change();
            return;
        }
    }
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
        destroyRetiredLater();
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
        destroyRetiredLater();
}

void InsertRack::destroyRetiredLater() const
{
    if (! retiredPosted.exchange (true))
        lifeline.post ([this] { destroyRetired(); });
}

void InsertRack::destroyRetired() const
{
    // Instances retired from now on ask again.
    retiredPosted = false;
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

    if (plugins.isScanning())
    {
        error = "Wait until the plug-in scan has finished";
        return false;
    }

    juce::PluginDescription known;
    bool notAnInsert = false;
    if (! isKnownAndAllowed (description, known, error, notAnInsert))
        return false;

    auto instance = createPrepared (known, error, notAnInsert);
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
    keptSlotsChanged();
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

        writeSlots ([&]
                    {
                        std::swap (old, slots[(size_t) index].instance);
                        slots[(size_t) index].bypass = false;
                    });
    }
    keptSlotsChanged();
    retire (std::move (old));
}

void InsertRack::setBypass (int index, bool shouldBypass)
{
    if (! validIndex (index))
        return;

    const juce::ScopedLock sl (slotLock);
    if (auto& k = kept[(size_t) index].kept)
        k->saved.bypass = shouldBypass;

    writeSlots ([&] { slots[(size_t) index].bypass = shouldBypass; });
}

void InsertRack::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock pl (prepareLock);
    std::vector<std::shared_ptr<juce::AudioPluginInstance>> loaded;
    {
        const juce::ScopedLock sl (slotLock);
        // The host renders nothing while it prepares.
        letPendingChangesIn (-1, false);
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

void InsertRack::applyPendingChanges (int index) const
{
    if (index != -1 && ! validIndex (index))
        return;
    const juce::ScopedLock pl (prepareLock);
    const juce::ScopedLock sl (slotLock);
    letPendingChangesIn (index, true);
}

void InsertRack::letPendingChangesIn (int index, bool audioMayRun) const
{
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& slot = slots[(size_t) i];
        if ((index != -1 && i != index) || slot.instance == nullptr)
            continue;

        // The audio thread passes a bypassed slot by, and its flag changes
        // only under slotLock.
        if (slot.bypass)
        {
            processSilence (*slot.instance);
            continue;
        }

        if (! audioMayRun)
        {
            const juce::ScopedLock rl (renderLock);
            processSilence (*slot.instance);
            continue;
        }

        // Never waits for a block: one that runs now takes the changes in
        // itself.
        const juce::ScopedTryLock rl (renderLock);
        if (rl.isLocked() && renderAtRest != nullptr && renderAtRest())
            processSilence (*slot.instance);
    }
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
std::vector<InsertRack::SavedSlot> InsertRack::saveSlots() const
{
    // The state each plug-in gives is what it holds.
    applyPendingChanges();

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

std::optional<InsertRack::KeptSlot> InsertRack::restoredEntry (int index,
                                                               const juce::String& descText,
                                                               const juce::String& stateText,
                                                               bool bypass,
                                                               juce::String& problem) const
{
    problem.clear();
    if (! validIndex (index))
    {
        problem = "No such insert slot";
        return std::nullopt;
    }

    juce::PluginDescription description;
    const auto xml = parseDescription (descText);
    if (xml == nullptr || ! description.loadFromXml (*xml))
    {
        problem = "The saved insert does not describe a plug-in";
        return std::nullopt;
    }

    // The slot now stands for the saved plug-in, whatever it held before; the
    // saved text is kept until the plug-in actually runs. It counts as
    // loading until its load has ended, here or on the message thread.
    KeptSlot entry;
    entry.saved = { index, bypass, descText, stateText };
    entry.name = description.name;
    entry.loading = true;
    entry.problem = "Loading";
    return entry;
}

InsertRack::RestoreResult InsertRack::restoreSlot (int index,
                                                   const juce::String& descText,
                                                   const juce::String& stateText,
                                                   bool bypass,
                                                   juce::String& problem)
{
    const auto entry = restoredEntry (index, descText, stateText, bypass, problem);
    if (! entry.has_value())
        return RestoreResult::skipped;

    if (onMessageThread() && beforeSlotChange)
        beforeSlotChange (index);

    std::shared_ptr<juce::AudioPluginInstance> old;
    juce::uint32 generation;
    {
        const juce::ScopedLock sl (slotLock);
        kept[(size_t) index].kept = entry;
        generation = ++kept[(size_t) index].generation;
        restoreSerial.fetch_add (1, std::memory_order_acq_rel);

        writeSlots ([&]
                    {
                        std::swap (old, slots[(size_t) index].instance);
                        slots[(size_t) index].bypass = false;
                    });
    }
    keptSlotsChanged();
    retire (std::move (old));
    return loadRestored ({ { index, generation } }, problem);
}

void InsertRack::restoreSlots (const std::vector<SavedSlot>& saved)
{
    std::array<std::optional<KeptSlot>, numSlots> entries;
    for (const auto& s : saved)
    {
        juce::String problem;
        if (auto entry = restoredEntry (s.index, s.desc, s.state, s.bypass, problem))
            entries[(size_t) s.index] = std::move (entry);
    }

    if (onMessageThread() && beforeSlotChange)
        for (int i = 0; i < numSlots; ++i)
            beforeSlotChange (i);

    // All five slots change in one step: the old instances go out and every
    // restored slot is loading before the first load can end.
    std::array<std::shared_ptr<juce::AudioPluginInstance>, numSlots> old;
    std::vector<std::pair<int, juce::uint32>> toLoad;
    {
        const juce::ScopedLock sl (slotLock);
        for (size_t i = 0; i < numSlots; ++i)
        {
            kept[i].kept = entries[i];
            const auto generation = ++kept[i].generation;
            if (entries[i].has_value())
                toLoad.emplace_back ((int) i, generation);
        }
        restoreSerial.fetch_add (1, std::memory_order_acq_rel);

        writeSlots ([&]
                    {
                        for (size_t i = 0; i < numSlots; ++i)
                        {
                            std::swap (old[i], slots[i].instance);
                            slots[i].bypass = false;
                        }
                    });
    }
    keptSlotsChanged();
    for (auto& instance : old)
        retire (std::move (instance));

    juce::String problem;
    loadRestored (toLoad, problem);
}

InsertRack::RestoreResult InsertRack::loadRestored (const std::vector<std::pair<int, juce::uint32>>& toLoad,
                                                    juce::String& problem)
{
    if (! onMessageThread())
    {
        // Creating a plug-in off the message thread would block on it.
        for (const auto& [index, generation] : toLoad)
            lifeline.post ([this, index = index, generation = generation]
                           {
                               juce::String ignored;
                               loadKept (index, generation, ignored);
                           });
        problem = "Loading";
        return RestoreResult::loading;
    }

    auto result = RestoreResult::skipped;
    for (const auto& [index, generation] : toLoad)
        result = loadKept (index, generation, problem);
    return result;
}

InsertRack::RestoreResult InsertRack::loadKept (int index, juce::uint32 generation, juce::String& problem)
{
    jassert (onMessageThread());

    // What tells a waiter that the loads are under way (see waitWhileLoading).
    struct UnderWay
    {
        InsertRack& rack;
        explicit UnderWay (InsertRack& r) : rack (r)
        {
            rack.lastLoadActivity.store (steadyNow(), std::memory_order_release);
            rack.loadsRunning.fetch_add (1, std::memory_order_acq_rel);
        }
        ~UnderWay()
        {
            rack.lastLoadActivity.store (steadyNow(), std::memory_order_release);
            rack.loadsRunning.fetch_sub (1, std::memory_order_acq_rel);
        }
    } underWay (*this);

    SavedSlot saved;
    {
        const juce::ScopedLock sl (slotLock);
        const auto& entry = kept[(size_t) index];
        if (entry.generation != generation || ! entry.kept.has_value())
            return RestoreResult::kept; // superseded by a later change of the slot
        saved = entry.kept->saved;
    }

    auto setKeptState = [this, index, generation] (const juce::String& text, bool loading, bool notAnInsert = false)
    {
        bool news = false;
        {
            const juce::ScopedLock sl (slotLock);
            auto& entry = kept[(size_t) index];
            if (entry.generation != generation || ! entry.kept.has_value())
                return;
            // A slot tried again after a scan, with the same answer, is not
            // told twice.
            news = notAnInsert && ! (entry.kept->notAnInsert && entry.kept->problem == text);
            entry.kept->problem = text;
            entry.kept->loading = loading;
            entry.kept->notAnInsert = notAnInsert;
        }
        if (news)
            notAnInsertKept.fetch_add (1, std::memory_order_release);
        keptSlotsChanged();
    };

    if (! isKnownListRead())
    {
        // Tried again when the read has ended (knownListReadNow).
        problem = "Waiting for the plug-in list to be read";
        setKeptState (problem, true);
        return RestoreResult::loading;
    }

    if (plugins.isScanning())
    {
        problem = "Waiting for the plug-in scan to finish";
        setKeptState (problem, true);
        return RestoreResult::loading;
    }

    juce::PluginDescription description, known;
    if (const auto xml = parseDescription (saved.desc))
        description.loadFromXml (*xml);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    bool notAnInsert = false;
    if (isKnownAndAllowed (description, known, problem, notAnInsert))
        instance = createPrepared (known, problem, notAnInsert);

    if (instance == nullptr)
    {
        setKeptState (problem, false, notAnInsert);
        return RestoreResult::kept;
    }

    if (pluginMadeForTests)
        pluginMadeForTests (lifeline.road());
    // The rack is going on another thread, which waits for this load: the
    // plug-in goes here, on the message thread, and stays out of the slot.
    if (lifeline.road().ownerGoing())
        return RestoreResult::kept;

    juce::MemoryBlock state;
    if (state.fromBase64Encoding (saved.state) && state.getSize() > 0)
        instance->setStateInformation (state.getData(), (int) state.getSize());

    {
        const juce::ScopedLock sl (slotLock);
        if (kept[(size_t) index].generation != generation)
            return RestoreResult::kept; // the new instance goes with this scope, on the message thread
    }
    // The saved entry goes with the swap; whoever waits for the slot wakes
    // once the plug-in is in it.
    install (index, std::move (instance), known, saved.bypass, generation);
    keptSlotsChanged();
    return RestoreResult::loaded;
}

void InsertRack::keptSlotsChanged()
{
    {
        const juce::ScopedLock sl (slotLock);
        int loading = 0;
        for (const auto& entry : kept)
            loading += entry.kept.has_value() && entry.kept->loading ? 1 : 0;
        slotsLoading.store (loading, std::memory_order_release);
    }
    {
        // A waiter between its look at the count and its sleep holds this.
        const std::lock_guard<std::mutex> l (settleMutex);
    }
    settled.notify_all();
}

bool InsertRack::waitWhileLoading (std::unique_lock<std::mutex>& l, LoadWait wait)
{
    using std::chrono::nanoseconds;
    const auto start = steadyNow();
    const auto ownLimit = start + std::chrono::duration_cast<nanoseconds> (std::chrono::milliseconds (juce::jmax (0, wait.limitMs))).count();
    // The first wait for a restore sets the limit of all of them.
    const auto serial = restoreSerial.load (std::memory_order_acquire);
    if (! limitSet || limitedRestore != serial)
    {
        limitSet = true;
        limitedRestore = serial;
        restoreLimitEnds = ownLimit;
    }
    const auto limit = juce::jmin (ownLimit, restoreLimitEnds);
    const auto quiet = std::chrono::duration_cast<nanoseconds> (std::chrono::milliseconds (juce::jmax (0, wait.quietMs))).count();
    for (;;)
    {
        if (restoredSlotsLoading() == 0)
            return true;

        // Quiet since the last load began or ended (or since the wait began),
        // unless one runs now or the list the loads need is being read.
        const auto now = steadyNow();
        const bool underWay = loadsRunning.load (std::memory_order_acquire) > 0 || ! isKnownListRead();
        const auto lastActive = juce::jmax (start, lastLoadActivity.load (std::memory_order_acquire));
        const auto until = juce::jmin (limit, (underWay ? now : lastActive) + quiet);
        if (now >= until)
            return false;
        if (underWay && now >= lastActive + quiet && waitGoesOnForTests != nullptr)
            waitGoesOnForTests();
        settled.wait_for (l, nanoseconds (until - now));
    }
}

bool InsertRack::waitForRestoredSlots (LoadWait wait)
{
    if (restoredSlotsLoading() == 0)
        return true;

    if (onMessageThread())
    {
        // The loads would run here, after this returns: they run now
        // instead, once the list they need is read (a scan still running
        // keeps its slots waiting).
        if (! waitForKnownList (wait.limitMs))
            return false;
        retryKeptSlots (true);
        return restoredSlotsLoading() == 0;
    }

    std::unique_lock<std::mutex> l (settleMutex);
    return waitWhileLoading (l, wait);
}

bool InsertRack::waitInOfflineBlock (LoadWait wait)
{
    if (restoredSlotsLoading() == 0)
        return true;

    // A restore whose wait gave up is not waited for again: the blocks after
    // it go on without the slots still loading.
    const auto serial = restoreSerial.load (std::memory_order_acquire);
    if (offlineWaitGaveUp && offlineWaitGaveUpAt == serial)
        return false;

    std::unique_lock<std::mutex> l (settleMutex);
    // From here until this thread wakes, the loads' swaps go in without the
    // render lock, which this thread holds (see writeSlots).
    offlineBlockWaiting = true;
    settled.notify_all();
    const bool none = waitWhileLoading (l, wait);
    offlineBlockWaiting = false;
    if (! none)
    {
        offlineWaitGaveUp = true;
        offlineWaitGaveUpAt = serial;
    }
    return none;
}

void InsertRack::retryKeptSlots (bool loadingOnly)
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
            waiting = entry.kept.has_value() && (entry.kept->loading || ! loadingOnly);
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
