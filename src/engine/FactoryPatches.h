#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

// Factory patches: the instrument carries a synth set and an 808 set as
// embedded documents and puts every patch into the user's "Patches" folder as a
// file of its own, so factory and user patches are browsed alike.

// What one set's install came to.
struct FactorySetOutcome
{
    // The set is whole in the folder and its marker written (or it was
    // there already).
    bool installed = true;
    // The install was asked to stop between two patches.
    bool stopped = false;
    // Patch files the set puts in the folder, and those of them that could
    // not be written.
    int files = 0;
    int notWritten = 0;
    // Why the first write failed, in words for the status line ("the disk
    // is full").
    juce::String why;
};

// Installs one factory set into appDataDir()/"Patches" unless it is already
// there. A set counts as installed when its marker file exists and the folder
// holds at least one file with the set's extension. Otherwise the numbered
// files that an earlier factory set wrote are removed, the older marker is
// removed, every patch of the document is written as "<file><extension>" and
// the marker receives the number of files the set now has there.
//
// The marker is written only when every file went in: a set cut short (a
// full disk) has none, and the next start writes what is missing. A file
// an earlier install wrote whole, byte for byte what it would write now, is
// kept as it is rather than written again.
//
// Files the user made are never removed or overwritten: a numbered file is only
// removed when its patch carries the factory name (its file name without the
// number), and an existing file whose patch name differs from the factory
// patch's is left alone. A "file" value that would lead outside the folder is
// skipped. `stop`, when given and set, ends the install between two patches
// (the marker is then not written).
FactorySetOutcome installFactorySet (const juce::String& documentText,
                                     const juce::String& extension,
                                     const juce::String& markerName,
                                     const juce::String& olderMarkerName,
                                     const juce::String& patchTag,
                                     const std::atomic<bool>* stop = nullptr);

// The embedded synth set, then the 808 set. One install runs at a time in
// the process: a second one waits, then finds the sets there. Returns the
// status line's sentence when a set could not be finished (also written to
// the log), empty when both are there or the install was stopped.
juce::String installFactoryPatches (const std::atomic<bool>* stop = nullptr);

// The processor's start-up step, run as a job of the background pool: a
// first start writes several hundred files, and creating the instrument must
// not wait for the disk. The destructor stops the install between two
// patches and waits for it; a set left unfinished is installed at the next
// start.
class FactoryPatchInstall
{
public:
    FactoryPatchInstall();
    ~FactoryPatchInstall();

    // Returns once the install has ended. Called by the owner's thread.
    void wait();

    // Whether the install has ended. Any thread.
    bool hasEnded() const;
    // Once the install has ended: the sentence saying it could not finish
    // (see installFactoryPatches); empty while it runs and when all went in.
    // Any thread.
    juce::String problem() const;

private:
    struct Outcome
    {
        std::mutex mutex;
        juce::String problem; // guarded by mutex
    };
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    // Shared with the job, which may still be returning when the owner goes.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>> (false);
    // Ready when the job has returned, or when the pool dropped it unrun
    // (the job alone holds the promise, so dropping it breaks the promise).
    std::shared_future<void> finished;

    FactoryPatchInstall (const FactoryPatchInstall&) = delete;
    FactoryPatchInstall& operator= (const FactoryPatchInstall&) = delete;
};
