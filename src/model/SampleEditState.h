#pragma once

#include "model/RecordFields.h"

#include <juce_data_structures/juce_data_structures.h>

namespace bk
{
// The settings of the sample editor, in document order: type, member,
// attribute, default, lowest, highest, reading. name is the display name and
// the base of exported file names; src the file the sound came from (empty
// for a capture); bpm the source tempo, 0 when unknown; levels and
// thresholds in dB (gate is off at -89 or below, cThresh and ceil at 0);
// times in ms; keyMode 0 plays one slice per key from note 36, 1 plays
// chromatically around root; choke lets a new slice cut the sounding ones;
// psync keeps the length when the pitch changes.
#define BK_SAMPLE_EDIT_FIELDS(X) \
    X (juce::String, name, "name", "New Flip", 0.0, 0.0, asStored, plain) \
    X (juce::String, src, "src", "", 0.0, 0.0, asStored, plain) \
    X (float, bpm, "bpm", 0.0f, 0.0, fields::inf, asStored, plain) \
    X (float, eqLow, "eqLow", 0.0f, -15.0, 15.0, asStored, knob (0.1, 0.0, "dB")) \
    X (float, eqMid, "eqMid", 0.0f, -15.0, 15.0, asStored, knob (0.1, 0.0, "dB")) \
    X (float, eqMidHz, "eqMidHz", 1000.0f, 150.0, 9000.0, asStored, knob (1.0, 1000.0, "Hz")) \
    X (float, eqHigh, "eqHigh", 0.0f, -15.0, 15.0, asStored, knob (0.1, 0.0, "dB")) \
    X (float, gate, "gate", -90.0f, -90.0, -20.0, asStored, knob (0.5, 0.0, "dB")) \
    X (float, cThresh, "cThresh", 0.0f, -40.0, 0.0, asStored, knob (0.5, 0.0, "dB")) \
    X (float, cRatio, "cRatio", 3.0f, 1.0, 12.0, asStored, knob (0.1)) \
    X (float, cAtk, "cAtk", 5.0f, 0.1, 100.0, asStored, knob (0.1, 10.0, "ms")) \
    X (float, cRel, "cRel", 120.0f, 10.0, 800.0, asStored, knob (1.0, 150.0, "ms")) \
    X (float, drive, "drive", 0.0f, 0.0, 1.0, asStored, knob (0.01)) \
    X (float, ceil, "ceil", 0.0f, -12.0, 0.0, asStored, knob (0.1, 0.0, "dB")) \
    X (float, gain, "gain", 0.0f, -24.0, 24.0, asStored, knob (0.1, 0.0, "dB")) \
    X (int, keyMode, "keyMode", 0, 0, 1, asStored, plain) \
    X (bool, choke, "choke", true, 0, 1, asStored, plain) \
    X (bool, psync, "psync", false, 0, 1, asStored, plain) \
    X (int, chan, "chan", 14, 1, 16, clamped, plain) /* MIDI channel */ \
    X (float, root, "root", 60.0f, 0.0, 127.0, asStored, plain) /* MIDI note of the sound's own pitch */

// What the sample editor keeps besides the audio itself: its settings and
// the chop markers. Plain value record, copied whole.
struct SampleEditState
{
    BK_RECORD_FIELDS (SampleEditState, BK_SAMPLE_EDIT_FIELDS)

    juce::Array<int> chops;           // chop markers in frames, ascending

    // The "SAMPLEVORN" tree: every setting as a property, the chops as one
    // text of space-separated numbers.
    juce::ValueTree toTree() const;

    // Reads a tree of any type as a sample-editor state; missing values take
    // the defaults, the channel is limited to 1..16 and only positive chop
    // markers are kept, sorted.
    static SampleEditState fromTree (const juce::ValueTree& tree);
};
} // namespace bk
