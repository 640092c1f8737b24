#pragma once

#include "base/WorkerPool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace bk
{
// The plug-ins an insert rack may load: the list of known plug-ins with its
// cache "PluginList.xml", the background scan that finds installed plug-ins
// behind the crash marker ".scan_pedal" (both files in appDataDir()), and the
// process's plug-in formats. The insert rack holds one.
//
// Threads:
// - "PluginList.xml" is read on the background pool, never on the thread that
//   makes the list (a host's thread): the read fills knownPlugins there and
//   then sets knownListRead. Until then nothing else touches knownPlugins;
//   a scan queues behind the read.
// - The scanning formats are the process's: one scan at a time uses them.
//   A scan started while another rack's runs waits on a condition for its
//   turn, and gives up waiting when it is stopped.
// - What the read and the scans report runs on the message thread, through
//   a lifeline: once the list is read, and at the end of every scan,
//   `onListChanged` (given at construction) runs first, then whoever waits.
// - A running scan or list read is stopped and waited for by stop() and by
//   the destructor; what it had posted finds the list gone and does nothing,
//   and a report running on the message thread is waited for when they run
//   on another thread (see MessageThreadLifeline).
class KnownPlugins
{
public:
    // Starts reading the cached plug-in list on `pool` and returns at once.
    // The plug-in formats are made on first use (a scan, a slot load or a
    // restore), since making them can take seconds.
    KnownPlugins (std::function<void()> onListChanged, WorkerPool& pool);
    ~KnownPlugins();

    // Stops a running scan or list read and waits for it to return; what
    // they posted no longer runs, and one running on the message thread is
    // waited for (off that thread). For the owner's destructor: nothing is
    // read, scanned or reported afterwards.
    void stop();

    // Starts a scan of every format on a background thread and returns at once.
    // onProgress (name of the last plug-in examined, fraction of the current
    // format) and onDone (number of known plug-in types) run on the message
    // thread; either may be empty. Does nothing while a scan runs.
    void scanAllFormats (std::function<void (const juce::String&, float)> onProgress,
                         std::function<void (int)> onDone);

    bool isScanning() const noexcept { return scanning.load(); }

    // True once "PluginList.xml" has been read (or found missing or damaged)
    // and knownPlugins holds what it listed. Any thread.
    bool isKnownListRead() const noexcept { return knownListRead.load (std::memory_order_acquire); }

    // Calls `function` on the message thread once the list is read: at once
    // when it already is, otherwise from the message the read posts when it
    // ends (never when the list goes first). Message thread.
    void whenKnownListRead (std::function<void()> function);

    // Blocks the calling thread until the list is read, for at most
    // `timeoutMs` (-1: no limit); true when it is. For tools and tests, and
    // for an offline render that must not start before its restored inserts
    // run (see InsertRack::waitForRestoredSlots); a live host's threads never
    // wait for it.
    bool waitForKnownList (int timeoutMs = -1) const;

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

    // Written by the list read (before knownListRead) and by scans; read on
    // the message thread once isKnownListRead(). The types are guarded by the
    // list's own lock.
    juce::KnownPluginList knownPlugins;
    // Set by the list read when "PluginList.xml" was there but could not be
    // read (damaged or nested past the readers' limit): the rack starts with
    // no known plug-ins and the log says so. The next scan writes a good list.
    std::atomic<bool> pluginListDamaged { false };
    // Why the list could not be written after the last scan (see
    // bk::DocumentWriter::whyFailed); empty when it was. Message thread.
    juce::String pluginListUnsaved;

private:
    class Formats;

    void readPluginList (const CancelFlag& stop);
    void knownListReadNow();
    void writePluginList();
    void runScan (const std::vector<std::unique_ptr<juce::AudioPluginFormat>>& formatList,
                  const std::function<void (const juce::String&, float)>& onProgress,
                  const std::function<void (int)>& onDone,
                  const CancelFlag& stop);

    const std::function<void()> onListChanged;
    juce::SharedResourcePointer<Formats> sharedFormats; // the process's formats, made on first use
    std::atomic<bool> formatsMade { false };             // this list has asked for them
    std::atomic<bool> scanning { false };
    // Set by stop(): a scan waiting for its turn gives up.
    std::atomic<bool> stopping { false };
    // Calls posted to the message thread (the read's end, scan reports) reach
    // the list through here while it lives.
    MessageThreadLifeline lifeline;
    // Set (release) by the list read once knownPlugins holds the list; the event
    // lets tools and tests wait for it.
    std::atomic<bool> knownListRead { false };
    juce::WaitableEvent knownListReadEvent { true };
    // What waits on the message thread for the list read; message thread only.
    std::vector<std::function<void()>> afterKnownListRead;
    // The list read first, then the plug-in scans, one at a time, on the
    // background pool; stopped and waited for when the list goes.
    Strand scans;

    JUCE_DECLARE_NON_COPYABLE (KnownPlugins)
};
} // namespace bk
