#pragma once

#include "model/WorkerPool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace bk
{
// The five master insert slots that host other plug-ins on the main output,
// the list of known plug-ins with its cache "PluginList.xml", and the
// background scan that finds installed plug-ins behind the crash marker
// ".scan_pedal" (both files in appDataDir()).
//
// Threads and locks:
// - The render lock (the processor's callback lock, given at construction) is
//   held by the audio thread around process(). Every change of a slot's
//   instance or bypass flag is a pointer or flag swap under it; plug-ins are
//   never created, prepared, asked for state or destroyed while it is held.
// - Plug-ins are created on the message thread only (the plug-in formats post
//   to it and wait when asked from elsewhere). A restore asked on another thread
//   hands the load to the message thread.
// - An instance taken out of a slot is destroyed on the message thread, never
//   on the audio thread.
// - Threads other than the audio thread that read the slots (saving, preparing,
//   the mix page) take slotLock for the few pointer copies they make. The
//   rack takes slotLock before the render lock, so never call the rack while
//   holding the render lock.
// - "PluginList.xml" is read on the background pool, never on the thread that
//   makes the rack (a host's thread): the read fills knownPlugins there and
//   then sets knownListRead. Until then nothing else touches knownPlugins; a
//   scan queues behind the read, slot loads are refused and restored slots
//   wait, without blocking any thread, and load once it is read.
// - A running scan or list read is stopped and waited for when the rack is
//   destroyed; what it had posted finds the rack gone and does nothing.
class InsertRack : private juce::AsyncUpdater
{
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
    // background pool unless a test gives another) and returns at once. The
    // plug-in formats are made on first use (a scan, a slot load or a
    // restore), since making them can take seconds.
    explicit InsertRack (const juce::CriticalSection& renderLock, WorkerPool& pool = WorkerPool::background());
    ~InsertRack() override;

    // Loads a plug-in that the known list holds and no scan has blacklisted into
    // a slot, at the rack's rate and block size, bypass off. Message thread only;
    // refused until the plug-in list is read, while a scan runs, for a plug-in
    // without audio input and output (MIDI only) and for one that needs more
    // than two channels. False with the reason in `error` when nothing changed;
    // an index outside 0..4 leaves `error` untouched.
    bool setSlot (int index, const juce::PluginDescription& description, juce::String& error);

    // Empties a slot (and forgets a plug-in kept for it).
    void clearSlot (int index);

    void setBypass (int index, bool shouldBypass);

    // Remembers the rate and block size and prepares every loaded instance for
    // two inputs and two outputs at them.
    void prepare (double newSampleRate, int newBlockSize);

    // Audio thread, under the render lock: runs the loaded, unbypassed slots
    // in slot order on the first two channels of the main output. Never
    // allocates, locks or touches files itself.
    void process (juce::AudioBuffer<float>& mainOutput) noexcept;

    // Starts a scan of every format on a background thread and returns at once.
    // onProgress (name of the last plug-in examined, fraction of the current
    // format) and onDone (number of known plug-in types) run on the message
    // thread; either may be empty. Does nothing while a scan runs.
    void scanAllFormats (std::function<void (const juce::String&, float)> onProgress,
                         std::function<void (int)> onDone);

    bool isScanning() const noexcept { return scanning.load(); }

    // ---- the cached plug-in list -----------------------------------------

    // True once "PluginList.xml" has been read (or found missing or damaged)
    // and knownPlugins holds what it listed. Any thread.
    bool isKnownListRead() const noexcept { return knownListRead.load (std::memory_order_acquire); }

    // Calls `function` on the message thread once the list is read: at once
    // when it already is, otherwise from the message the read posts when it
    // ends (never when the rack goes first). Message thread.
    void whenKnownListRead (std::function<void()> function);

    // Blocks the calling thread until the list is read. For tools and tests
    // only: a host's thread and the message thread never wait for it.
    void waitForKnownList() const;

    // Whether a plug-in type can run as an audio insert: one with no audio
    // input and no audio output (a MIDI tool) cannot.
    static bool isAudioInsert (const juce::PluginDescription&);

    // ---- what the host state chunk needs ---------------------------------

    // Every slot that holds a plug-in or keeps one that could not be loaded,
    // in slot order. Any thread but the audio thread.
    std::vector<SavedSlot> saveSlots() const;

    // Restores one saved slot. Only a plug-in of the known list that no scan has
    // blacklisted is loaded; one that cannot be loaded keeps its saved text and
    // is written back unchanged by saveSlots(). `problem` tells why.
    RestoreResult restoreSlot (int index, const juce::String& descText, const juce::String& stateText,
                               bool bypass, juce::String& problem);

    // A slot kept without a running plug-in, with the reason; nothing for a
    // slot that is empty or runs its plug-in.
    struct KeptSlot
    {
        SavedSlot saved;
        juce::String problem;
        bool loading = false;
    };
    std::optional<KeptSlot> getKeptSlot (int index) const;

    // A copy of a slot's instance (null when empty) for readers off the audio
    // thread, such as the mix page.
    std::shared_ptr<juce::AudioPluginInstance> getInstance (int index) const;
    bool isBypassed (int index) const;

    // The plug-in formats, in order: Audio Unit on macOS (LV2 elsewhere), then
    // VST3. One set for the whole process, made on the first call of any rack;
    // message thread.
    juce::AudioPluginFormatManager& getFormats();
    bool haveFormats() const noexcept { return formatsMade.load(); }

    static juce::File pluginListFile();

    // The most plug-in types a list keeps: far more than any machine has
    // installed. JUCE's list checks each new entry against all it holds and
    // takes entries only one at a time, so filling it costs the square of
    // the entries kept; at this many that stays well under the time a very
    // large list file takes to parse. A list file with more is read up to
    // this many.
    static constexpr int maxKnownPluginTypes = 2048;

    // Fills `list` from the bytes of a plug-in list document as JUCE's own
    // reader does with the parsed document (the same entries in the same
    // order, a later duplicate replacing an earlier one, the excluded files),
    // but in time linear in the document's size and without a tree of it:
    // the bytes are read record by record, duplicates are found through a
    // set and only the first maxKnownPluginTypes distinct types are kept.
    // Returns how many distinct types the document held, or -1 when the
    // bytes are not a document that can be read (the list is left empty).
    // `stop`, when given, is asked between records; a read it stops leaves
    // the list empty and returns -1.
    static int restoreKnownPlugins (juce::KnownPluginList& list, const void* bytes, size_t size,
                                    const CancelFlag* stop = nullptr);

    // The plug-in formats this build hosts, as the user names them ("VST3 + LV2").
    static juce::String hostedFormatNames();
    static juce::File crashMarkerFile();

    // Called on the message thread just before a slot's instance is taken out
    // or replaced there (a load, clearing, a restore), with the slot's index:
    // whoever shows that instance's editor closes it here, before the instance
    // leaves the slot. Set and called on the message thread only; a change made
    // on another thread does not call it.
    std::function<void (int slot)> beforeSlotChange;

    // ---- members ---------------------------------------------------------
    // Written by the list read (before knownListRead) and by scans; read on
    // the message thread once isKnownListRead(). The types are guarded by the
    // list's own lock.
    juce::KnownPluginList knownPlugins;
    std::array<Slot, numSlots> slots;
    juce::MidiBuffer midi;
    std::atomic<bool> scanning { false };
    // Set by the list read when "PluginList.xml" was there but could not be
    // read (damaged or nested past the readers' limit): the rack starts with
    // no known plug-ins and the log says so. The next scan writes a good list.
    std::atomic<bool> pluginListDamaged { false };
    // Why the list could not be written after the last scan (see
    // bk::describeWriteError); empty when it was. Message thread.
    juce::String pluginListUnsaved;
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

    bool isKnownAndAllowed (const juce::PluginDescription&, juce::PluginDescription& known, juce::String& error);
    std::unique_ptr<juce::AudioPluginInstance> createPrepared (const juce::PluginDescription&, juce::String& error);
    void install (int index, std::unique_ptr<juce::AudioPluginInstance>, const juce::PluginDescription& madeFrom,
                  bool bypass, juce::uint32 generation);
    void retire (std::shared_ptr<juce::AudioPluginInstance>);
    void release (std::vector<std::shared_ptr<juce::AudioPluginInstance>>&) const;
    RestoreResult loadKept (int index, juce::uint32 generation, juce::String& problem);
    void retryKeptSlots();
    void readPluginList (const CancelFlag& stop);
    void knownListReadNow();
    void writePluginList();
    void runScan (const std::vector<std::unique_ptr<juce::AudioPluginFormat>>& formatList,
                  const std::function<void (const juce::String&, float)>& onProgress,
                  const std::function<void (int)>& onDone,
                  const CancelFlag& stop);
    void handleAsyncUpdate() override;

    const juce::CriticalSection& renderLock;
    juce::CriticalSection slotLock;
    class Formats;
    juce::SharedResourcePointer<Formats> sharedFormats; // the process's formats, made on first use
    std::atomic<bool> formatsMade { false };             // this rack has asked for them
    std::array<Pending, numSlots> kept;
    mutable std::vector<std::shared_ptr<juce::AudioPluginInstance>> retired;
    // Calls posted to the message thread (scan reports, loads a restore on
    // another thread asked for) reach the rack through here while it lives.
    MessageThreadLifeline lifeline;
    // Set (release) by the list read once knownPlugins holds the list; the
    // event lets tools and tests wait for it.
    std::atomic<bool> knownListRead { false };
    juce::WaitableEvent knownListReadEvent { true };
    // What waits on the message thread for the list read; message thread only.
    std::vector<std::function<void()>> afterKnownListRead;
    // The list read first, then the plug-in scans, one at a time, on the
    // background pool; stopped and waited for when the rack goes.
    Strand scans;

    JUCE_DECLARE_NON_COPYABLE (InsertRack)
};
} // namespace bk
