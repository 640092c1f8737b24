#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <future>
#include <memory>

// Factory patches: the instrument carries a synth set and an 808 set as
// embedded documents and puts every patch into the user's "Patches" folder as a
// file of its own, so factory and user patches are browsed alike.

// Installs one factory set into appDataDir()/"Patches" unless it is already
// there. A set counts as installed when its marker file exists and the folder
// holds at least one file with the set's extension. Otherwise the numbered
// files that an earlier factory set wrote are removed, the older marker is
// removed, every patch of the document is written as "<file><extension>" and
// the marker receives the number of files written.
//
// Files the user made are never removed or overwritten: a numbered file is only
// removed when its patch carries the factory name (its file name without the
// number), and an existing file whose patch name differs from the factory
// patch's is left alone. A "file" value that would lead outside the folder is
// skipped. Reports nothing; every failure leaves the set to the next start.
// `stop`, when given and set, ends the install between two patches (the
// marker is then not written).
void installFactorySet (const juce::String& documentText,
                        const juce::String& extension,
                        const juce::String& markerName,
                        const juce::String& olderMarkerName,
                        const juce::String& patchTag,
                        const std::atomic<bool>* stop = nullptr);

// The embedded synth set, then the 808 set. One install runs at a time in
// the process: a second one waits, then finds the sets there.
void installFactoryPatches (const std::atomic<bool>* stop = nullptr);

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

private:
    // Shared with the job, which may still be returning when the owner goes.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>> (false);
    // Ready when the job has returned, or when the pool dropped it unrun
    // (the job alone holds the promise, so dropping it breaks the promise).
    std::shared_future<void> finished;

    FactoryPatchInstall (const FactoryPatchInstall&) = delete;
    FactoryPatchInstall& operator= (const FactoryPatchInstall&) = delete;
};
