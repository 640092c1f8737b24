#pragma once

#include "base/WorkerPool.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace bk
{
// The settings as the settings object writes them: a value that holds XML
// is kept as an element, any other as text.
juce::String standaloneSettingsText (const juce::StringPairArray& all);

// How a write of the settings file ended.
struct SettingsWritten
{
    int error = 0;    // the system's error number (or a reason of Paths.h); 0 when it went through
    juce::String why; // in words ("the disk is full"); empty when it went through

    bool ok() const noexcept { return error == 0; }
};

// Writes the settings at `file` as every document of the instrument is
// written: through a link to where it leads, into a device or a pipe in
// place, a file through a hidden one renamed into place once it is whole on
// the disk. Any thread but the audio thread: it waits for the disk.
SettingsWritten writeStandaloneSettings (const juce::StringPairArray& all, const juce::File& file);

// The Standalone's writes of its settings file while its window is open:
// what changed goes to the disk in the background, one write at a time, so
// neither the window nor the audio waits for the disk; the close writes
// what is left on the message thread. A write that fails leaves the file as
// it was and the settings to be written again. Message thread only.
class SettingsSaves
{
public:
    // `told` hears, on the message thread, how each background write ended.
    SettingsSaves (juce::File file, juce::PropertiesFile& settings, std::function<void (const SettingsWritten&)> told);
    ~SettingsSaves();

    // Hands what changed since the last write to a write in the background;
    // nothing while one is under way (what changed meanwhile goes with the
    // next one) or when nothing changed and the last write went through.
    void saveInBackground();

    // Waits for a write under way, then writes now whatever is not on the
    // disk yet: the outcome (ok when there was nothing to write).
    SettingsWritten saveNow();

    // Whether everything the settings hold is on the disk.
    bool allWritten() const;

private:
    void backgroundWritten (int number, const SettingsWritten& outcome);
    SettingsWritten lastOutcome;

    const juce::File file;
    juce::PropertiesFile& settings;
    std::function<void (const SettingsWritten&)> told;
    // The writes' number: a background write's outcome counts only while no
    // later write has begun.
    int writesBegun = 0;
    bool writing = false;
    bk::Strand strand;
    bk::MessageThreadLifeline lifeline;

    JUCE_DECLARE_NON_COPYABLE (SettingsSaves)
};
} // namespace bk
