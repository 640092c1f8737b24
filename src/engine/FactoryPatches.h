#pragma once

#include <juce_core/juce_core.h>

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
void installFactorySet (const juce::String& documentText,
                        const juce::String& extension,
                        const juce::String& markerName,
                        const juce::String& olderMarkerName,
                        const juce::String& patchTag);

// The processor's start-up step: the embedded synth set, then the 808 set.
void installFactoryPatches();
