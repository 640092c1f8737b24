#pragma once

#include "engine/KnownPlugins.h"
#include "base/WorkerPool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace bk
{
// The five master insert slots that host other plug-ins on the main output.
// What they may load comes from the list of known plug-ins, its cache
// "PluginList.xml" and the background scan that finds installed plug-ins
// (see KnownPlugins, which the rack holds and whose face it passes on).
//
// Threads and locks:
// - The render lock (the processor's callback lock, given at construction) is
//   held by the audio thread around process(). Every change of a slot's
//   instance or bypass flag is a pointer or flag swap under it, or while the
//   audio thread waits in an offline block for restored slots (see
//   waitInOfflineBlock), which it does holding that lock and reading no slot;
//   plug-ins are never created, prepared, asked for state or destroyed while
//   it is held. A change never blocks on the render lock: it takes it by a
//   try, or waits (shortly, in turns) for the block that holds it to end or
//   to begin such a wait.
// - Plug-ins are created on the message thread only (the plug-in formats post
//   to it and wait when asked from elsewhere). A restore asked on another thread
//   hands the load to the message thread.
// - An instance taken out of a slot is destroyed on the message thread, never
//   on the audio thread (one taken out elsewhere goes there through the
//   lifeline).
// - Threads other than the audio thread that read the slots (saving, preparing,
//   the mix page) take slotLock for the few pointer copies they make. The
//   rack takes slotLock before the render lock, so never call the rack while
//   holding the render lock.
// - A plug-in runs off the audio thread only where no block can run it
//   meanwhile, to take in changes waiting for it (see applyPendingChanges):
//   bypassed, under slotLock; else under the render lock, taken by a try
//   while no audio runs, or while the host prepares.
// - "PluginList.xml" is read on the background pool (see KnownPlugins). Until
//   it is read, slot loads are refused and restored slots wait, without
//   blocking any thread, and load once it is read.
// - A restored slot runs nothing until its plug-in has loaded on the message
//   thread: a live block meanwhile passes the signal through that slot
//   untouched (the other slots run), and the plug-in joins in at the block
//   after its swap. A live render's audio thread never waits for a load. A
//   render that must have every insert from its first block waits: an
//   offline render's audio thread in its block (waitInOfflineBlock), the
//   headless host and an offline host's preparation and restore off it
//   (waitForRestoredSlots). A restore marks all its slots loading before any
//   of them loads, so no waiter finds none loading between two of them.
// - A running scan or list read is stopped and waited for when the rack is
//   destroyed; what it had posted finds the rack gone and does nothing.
// - The rack may be destroyed on a host's thread while the message thread
//   runs a load, a retry or a release of the rack's: the destructor first
//   waits for that to return (see MessageThreadLifeline), so never destroy
//   the rack while holding the render lock. A load that ends while the rack
//   is going leaves its plug-in out of the slot and lets it go there, on the
//   message thread. The rack's own plug-ins go on the message thread too:
//   destroyed on another thread, the rack waits until they have gone there
//   (at most instancesGoBound for the message thread to take them up).
class InsertRack
{
    // The known list, its read and scans, and the formats; first, since
    // members below refer into it.
    KnownPlugins plugins;

public:
    static constexpr int numSlots = 5;

    struct Slot
    {
        // Shared so that a save running on the host's thread can keep an
        // instance alive while it asks it for its state.
        std::shared_ptr<juce::AudioPluginInstance> instance;
        bool bypass = false;
    };

    // One slot as a state chunk keeps it: the plug-in's description as XML
    // text, its state as MemoryBlock base-64 text and the bypass flag.
    struct SavedSlot
    {
        int index = -1;
        bool bypass = false;
        juce::String desc;
        juce::String state;
    };

    enum class RestoreResult
    {
        loaded,   // the plug-in runs in the slot with its saved state
        loading,  // it is being loaded on the message thread
        kept,     // it could not be loaded: the saved slot is kept as it was
        skipped   // the description is not a plug-in description: nothing kept
    };

    // Starts reading the cached plug-in list on `pool` (the process's
    // background pool unless a test gives another) and returns at once.
    explicit InsertRack (const juce::CriticalSection& renderLock, WorkerPool& pool = WorkerPool::background());
    ~InsertRack();

    // Loads a plug-in that the known list holds and no scan has blacklisted into
    // a slot, at the rack's rate and block size, bypass off. Message thread only;
    // refused until the plug-in list is read, while a scan runs, and for a
    // plug-in that does not run with a stereo input and a stereo output (see
    // insertProblem; the instance is checked as well). False with the reason in
    // `error` when nothing changed; an index outside 0..4 leaves `error`
    // untouched.
    bool setSlot (int index, const juce::PluginDescription& description, juce::String& error);

    // Empties a slot (and forgets a plug-in kept for it).
    void clearSlot (int index);

    void setBypass (int index, bool shouldBypass);

    // Remembers the rate and block size and prepares every loaded instance for
    // two inputs and two outputs at them, once what waits for it has gone in
    // (see applyPendingChanges: preparing an LV2 plug-in makes it anew from
    // the values its ports hold).
    void prepare (double newSampleRate, int newBlockSize);

    // Lets what waits on its way into the loaded plug-ins go in: a parameter
    // set from outside (a generic editor, automation) and a value the
    // plug-in's own window wrote. JUCE's hosts hand a plug-in such changes
    // only as it processes (an LV2 window's write one block later than a
    // parameter), while its saved state and a window opened anew read what
    // the plug-in holds. So a slot that the audio thread does not run now gets
    // two short blocks of silence here: a bypassed slot's plug-in always
    // (while this holds slotLock its flag cannot change), the others only
    // while renderAtRest says no audio runs, under the render lock taken by
    // a try (a block that starts meanwhile waits for them). While audio runs,
    // its next blocks take the changes in, as they always have. The slot
    // `index`, or every slot for -1. Never the audio thread; saveSlots does
    // this first.
    void applyPendingChanges (int index = -1) const;

    // Whether no audio runs now: the render callback is not prepared, or no
    // block has started for a while. The rack's owner sets it before the rack
    // is used on other threads; unset, audio may always run.
    std::function<bool()> renderAtRest;

    // Audio thread, under the render lock: runs the loaded, unbypassed slots
    // in slot order on the first two channels of the main output. A slot
    // whose restored plug-in is still loading holds no instance yet and is
    // passed by, as an empty one is. Never allocates, locks or touches files
    // itself.
    void process (juce::AudioBuffer<float>& mainOutput) noexcept;

    // ---- the known plug-in list, as KnownPlugins gives it ---------------

    void scanAllFormats (std::function<void (const juce::String&, float)> onProgress,
                         std::function<void (int)> onDone)
    {
        plugins.scanAllFormats (std::move (onProgress), std::move (onDone));
    }
    bool isScanning() const noexcept { return plugins.isScanning(); }
    bool isKnownListRead() const noexcept { return plugins.isKnownListRead(); }
    void whenKnownListRead (std::function<void()> function) { plugins.whenKnownListRead (std::move (function)); }
    bool waitForKnownList (int timeoutMs = -1) const { return plugins.waitForKnownList (timeoutMs); }
    juce::AudioPluginFormatManager& getFormats() { return plugins.getFormats(); }
    bool haveFormats() const noexcept { return plugins.haveFormats(); }

    static juce::File pluginListFile() { return KnownPlugins::pluginListFile(); }
    static juce::File crashMarkerFile() { return KnownPlugins::crashMarkerFile(); }
    static juce::String hostedFormatNames() { return KnownPlugins::hostedFormatNames(); }
    static constexpr int maxKnownPluginTypes = KnownPlugins::maxKnownPluginTypes;
    static int restoreKnownPlugins (juce::KnownPluginList& list, const void* bytes, size_t size,
                                    const CancelFlag* stop = nullptr)
    {
        return KnownPlugins::restoreKnownPlugins (list, bytes, size, stop);
    }

    // A slot runs on the main output's left and right channels, so every
    // plug-in in it takes exactly those two in and gives two out. What the
    // scan recorded of a plug-in type must say two inputs and two outputs:
    // mono plug-ins, those without an audio input (generators, MIDI tools)
    // and those with more channels (surround, a side-chain or second input
    // pair, which the rack has no signal for) cannot be inserts. The reason
    // why not, or empty when the type can be one. The menu offers what this
    // accepts, and a load checks the same before it checks the instance.
    static juce::String insertProblem (const juce::PluginDescription&);
    static bool isAudioInsert (const juce::PluginDescription& type) { return insertProblem (type).isEmpty(); }

    // ---- what the host state chunk needs ---------------------------------

    // Every slot that holds a plug-in or keeps one that could not be loaded,
    // in slot order. Any thread but the audio thread.
    std::vector<SavedSlot> saveSlots() const;

    // Restores one saved slot. Only a plug-in of the known list that no scan has
    // blacklisted is loaded; one that cannot be loaded keeps its saved text and
    // is written back unchanged by saveSlots(). `problem` tells why.
    RestoreResult restoreSlot (int index, const juce::String& descText, const juce::String& stateText,
                               bool bypass, juce::String& problem);

    // Restores all five slots from a saved chunk at once, as restoreSlot does
    // each: a slot that no entry names (or whose entry does not describe a
    // plug-in) is emptied, a later entry for the same slot wins. Every
    // restored slot is marked loading, and the old instances are out, before
    // any of them loads. Any thread but the audio thread.
    void restoreSlots (const std::vector<SavedSlot>& saved);

    // How many restored slots are still loading (their plug-in list being
    // read, a scan running, or the load waiting for the message thread).
    // Any thread; never waits.
    int restoredSlotsLoading() const noexcept { return slotsLoading.load (std::memory_order_acquire); }

    // How long a wait for restored slots may last: while a load of one is
    // under way (on the message thread, or the plug-in list they need being
    // read), or ended less than `quietMs` ago, the wait goes on, up to
    // `limitMs` in all; once `quietMs` pass with none under way (the message
    // thread busy with other work, or the slots waiting for a scan), it
    // gives up. A plug-in can take many seconds to load on a busy machine.
    // The limit holds for all the waits for one restore together (a host may
    // wait in its restore, its preparation and its first block), counted
    // from the first of them.
    struct LoadWait
    {
        int quietMs;
        int limitMs;
    };

    // Returns once no restored slot is still loading (each runs its plug-in,
    // or is kept with the reason it could not), or when the wait gives up;
    // true when none is. Off the message thread it waits for the loads that
    // run there. On the message thread, which nothing else would free
    // meanwhile, it waits for the plug-in list to be read and loads them
    // itself. Never the audio thread, and never while holding the render
    // lock: a load puts its plug-in into the slot under it.
    bool waitForRestoredSlots (LoadWait);
    // The same for at most `timeoutMs`, whatever runs meanwhile.
    bool waitForRestoredSlots (int timeoutMs) { return waitForRestoredSlots (LoadWait { timeoutMs, timeoutMs }); }

    // The audio thread of an offline render, in its block before it renders
    // anything (holding the render lock, as hosts call it): returns once no
    // restored slot is still loading, or when the wait gives up; true when
    // none is. While it waits, the loads put their plug-ins into the slots
    // (this thread reads none meanwhile). A restore whose wait gave up is not
    // waited for again: the blocks after it pass the slots still loading by,
    // as a live block does. Never a live render's block.
    bool waitInOfflineBlock (LoadWait);

    // A slot kept without a running plug-in, with the reason; nothing for a
    // slot that is empty or runs its plug-in.
    struct KeptSlot
    {
        SavedSlot saved;
        juce::String name; // of the saved plug-in
        juce::String problem;
        bool loading = false;
        // The plug-in is there but cannot be an insert (not stereo in and
        // out): nothing but another plug-in in the slot changes that.
        bool notAnInsert = false;
    };
    std::optional<KeptSlot> getKeptSlot (int index) const;

    // Moves on each time a restored slot is kept because its plug-in cannot
    // be an insert, after getKeptSlot tells so; the window reads it to say
    // why. Any thread; never waits.
    juce::uint32 notAnInsertCount() const noexcept { return notAnInsertKept.load (std::memory_order_acquire); }

    // A copy of a slot's instance (null when empty) for readers off the audio
    // thread, such as the mix page.
    std::shared_ptr<juce::AudioPluginInstance> getInstance (int index) const;
    bool isBypassed (int index) const;

    // Called on the message thread just before a slot's instance is taken out
    // or replaced there (a load, clearing, a restore), with the slot's index:
    // whoever shows that instance's editor closes it here, before the instance
    // leaves the slot. Set and called on the message thread only; a change made
    // on another thread does not call it.
    std::function<void (int slot)> beforeSlotChange;

    // For tests that destroy the rack while a load runs: called on the
    // message thread inside a slot's load once its plug-in is made, before
    // the load looks whether the rack is going, with the road of the rack's
    // lifeline (its ownerGoing() tells when the rack has begun to go). Set
    // before the load is asked for.
    std::function<void (const MessageThreadLifeline::Road&)> pluginMadeForTests;

    // For tests of a wait for restored slots: called where the wait goes on
    // past its quiet bound only because a load is under way (on the waiting
    // thread, holding the rack's lock of waiters: it must not call the rack).
    std::function<void()> waitGoesOnForTests;

    // How long a rack destroyed off the message thread waits for the message
    // thread to take up its plug-ins before they go on the destroying thread.
    std::chrono::milliseconds instancesGoBound { 10000 };

    // ---- members ---------------------------------------------------------
    // The known list's own (see KnownPlugins::knownPlugins, pluginListDamaged and
    // pluginListUnsaved).
    juce::KnownPluginList& knownPlugins;
    std::atomic<bool>& pluginListDamaged;
    juce::String& pluginListUnsaved;
    std::array<Slot, numSlots> slots;
    juce::MidiBuffer midi;
    double sampleRate = 44100.0;
    int blockSize = 512;

private:
    // Per slot: the saved plug-in kept while it is not running, and a counter
    // that every change of the slot raises, so a load that finishes after a
    // later change is dropped.
    struct Pending
    {
        std::optional<KeptSlot> kept;
        juce::uint32 generation = 0;
        // When the known list last described the running plug-in: what a save
        // writes as the description's update time, so saving the same slot
        // again writes the same bytes.
        juce::Time infoTime;
    };

    // Both set `notAnInsert` when they refuse a plug-in that is there but does
    // not run in stereo.
    bool isKnownAndAllowed (const juce::PluginDescription&, juce::PluginDescription& known, juce::String& error,
                            bool& notAnInsert);
    std::unique_ptr<juce::AudioPluginInstance> createPrepared (const juce::PluginDescription&, juce::String& error,
                                                               bool& notAnInsert);
    void install (int index, std::unique_ptr<juce::AudioPluginInstance>, const juce::PluginDescription& madeFrom,
                  bool bypass, juce::uint32 generation);
    // Runs `change` (a few pointer or flag swaps of the slots) where no block
    // can read the slots: under the render lock, taken by a try, or while the
    // audio thread waits in an offline block. Never blocks on the render
    // lock: between tries it waits for the block that holds it to begin such
    // a wait. Caller holds slotLock.
    void writeSlots (const std::function<void()>& change);
    // The saved slot as a restore keeps it, marked loading off the message
    // thread; nothing when the index or the description is not usable (with
    // the reason in `problem`).
    std::optional<KeptSlot> restoredEntry (int index, const juce::String& descText, const juce::String& stateText,
                                           bool bypass, juce::String& problem) const;
    // Loads restored slots: here on the message thread, else handed to it.
    // The result of the last one loaded here (loading when handed over).
    RestoreResult loadRestored (const std::vector<std::pair<int, juce::uint32>>& slotsAndGenerations,
                                juce::String& problem);
    void retire (std::shared_ptr<juce::AudioPluginInstance>);
    // Caller holds prepareLock and slotLock; `audioMayRun` false when the
    // host cannot be rendering (it is preparing the rack).
    void letPendingChangesIn (int index, bool audioMayRun) const;
    void release (std::vector<std::shared_ptr<juce::AudioPluginInstance>>&) const;
    // Asks the message thread to destroy the retired instances no one else
    // holds; one request waits there at a time.
    void destroyRetiredLater() const;
    void destroyRetired() const;
    RestoreResult loadKept (int index, juce::uint32 generation, juce::String& problem);
    // Tries again every kept slot, or only those still loading.
    void retryKeptSlots (bool loadingOnly = false);
    // Counts the kept slots still loading after one has changed and wakes
    // whoever waits for them. Not under slotLock.
    void keptSlotsChanged();
    // Waits, holding settleMutex in `l`, as LoadWait tells; true once no
    // restored slot is loading.
    bool waitWhileLoading (std::unique_lock<std::mutex>& l, LoadWait);

    const juce::CriticalSection& renderLock;
    // Held while the rack prepares its plug-ins and while pending changes go
    // into them, so the two never meet on one plug-in; taken before slotLock.
    juce::CriticalSection prepareLock;
    juce::CriticalSection slotLock;
    std::array<Pending, numSlots> kept;
    std::atomic<juce::uint32> notAnInsertKept { 0 };
    // The kept slots whose loading is set, counted under slotLock; waiters
    // sleep on settled under settleMutex.
    std::atomic<int> slotsLoading { 0 };
    std::mutex settleMutex;
    std::condition_variable settled;
    // Under settleMutex: the audio thread waits in an offline block, so the
    // slots may change without the render lock (see writeSlots). Changes and
    // the audio thread's waking both notify settled.
    bool offlineBlockWaiting = false;
    // Moves on with every restore; the audio thread keeps the one whose wait
    // in an offline block timed out (its own, never shared).
    std::atomic<juce::uint32> restoreSerial { 0 };
    juce::uint32 offlineWaitGaveUpAt = 0;
    bool offlineWaitGaveUp = false;
    // The loads of restored slots running on the message thread now, and
    // when one last began or ended (steady clock, nanoseconds): what tells a
    // wait that the loads are under way.
    std::atomic<int> loadsRunning { 0 };
    std::atomic<juce::int64> lastLoadActivity { 0 };
    // Under settleMutex: the restore whose waits have begun, and when their
    // limit ends (steady clock, nanoseconds).
    juce::uint32 limitedRestore = 0;
    bool limitSet = false;
    juce::int64 restoreLimitEnds = 0;
    mutable std::vector<std::shared_ptr<juce::AudioPluginInstance>> retired;
    mutable std::atomic<bool> retiredPosted { false }; // a destroyRetired waits on the message thread
    // Loads a restore on another thread asked for, and the retired instances'
    // destruction, reach the rack through here, on the message thread, while
    // it lives; cut first when it goes.
    MessageThreadLifeline lifeline;

    JUCE_DECLARE_NON_COPYABLE (InsertRack)
};
} // namespace bk
