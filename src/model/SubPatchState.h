#pragma once

#include "model/RecordFields.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace bk
{
// The settings of an 808 patch, in document order: type, member, attribute,
// default, lowest, highest, reading. Pitches in semitones, times in ms,
// tone is the low-pass frequency in Hz, vol in dB; gate holds the note
// while its key is down.
#define BK_SUB_PATCH_FIELDS(X) \
    X (juce::String, name, "name", "808 Silk", 0.0, 0.0, asStored, plain) \
    X (float, tune, "tune", 0.0f, -12.0, 12.0, asStored, knob (0.1, 0.0, "st")) \
    X (float, glide, "glide", 60.0f, 0.0, 500.0, times, knob (1.0, 80.0, "ms")) \
    X (float, drop, "drop", 24.0f, 0.0, 48.0, asStored, knob (0.1, 0.0, "st")) /* pitch drop at note start */ \
    X (float, dropMs, "dropMs", 60.0f, 5.0, 500.0, times, knob (1.0, 80.0, "ms")) /* time of the drop */ \
    X (float, atk, "atk", 1.0f, 0.0, 100.0, times, knob (0.1, 10.0, "ms")) \
    X (float, dec, "dec", 1200.0f, 50.0, 8000.0, times, knob (1.0, 1500.0, "ms")) \
    X (float, rel, "rel", 300.0f, 10.0, 4000.0, times, knob (1.0, 400.0, "ms")) \
    X (bool, gate, "gate", false, 0, 1, asStored, plain) \
    X (float, click, "click", 0.35f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, harm, "harm", 0.25f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, drive, "drive", 0.3f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, tone, "tone", 4000.0f, 200.0, 12000.0, asStored, knob (1.0, 2500.0, "Hz")) \
    X (float, vol, "vol", 0.0f, -24.0, 12.0, ceiling, knob (0.1, 0.0, "dB")) \
    X (int, chan, "chan", 15, 1, 16, clamped, plain) /* MIDI channel */

// A complete 808 patch. Plain value record, copied whole.
struct SubPatchState
{
    BK_RECORD_FIELDS (SubPatchState, BK_SUB_PATCH_FIELDS)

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
