#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace bk
{
// A complete 808 patch. Plain value record, copied whole.
struct SubPatchState
{
    juce::String name { "808 Silk" };
    float tune = 0.0f;      // semitones
    float glide = 60.0f;    // ms
    float drop = 24.0f;     // pitch drop at note start, semitones
    float dropMs = 60.0f;   // time of the drop, ms
    float atk = 1.0f;       // ms
    float dec = 1200.0f;    // ms
    float rel = 300.0f;     // ms
    bool gate = false;      // hold the note while its key is down
    float click = 0.35f;
    float harm = 0.25f;
    float drive = 0.3f;
    float tone = 4000.0f;   // low-pass frequency, Hz
    float vol = 0.0f;       // dB
    int chan = 15;          // MIDI channel, 1..16

    // The "SUBVORN" tree: every setting as a property, no children.
    juce::ValueTree toTree() const;

    // Reads a tree of any type as an 808 patch; missing values take the
    // defaults and the channel is limited to 1..16.
    static SubPatchState fromTree (const juce::ValueTree& tree);

    // Reads an 808 patch document. Empty when the file is missing, empty, not
    // XML or cut off, so a damaged file is never taken for the default patch.
    static std::optional<SubPatchState> loadFromFile (const juce::File& file);

    // Writes the patch document; false when the file could not be written.
    bool saveToFile (const juce::File& file) const;
};
} // namespace bk
