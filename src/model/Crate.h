#pragma once

#include "model/RecordFields.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>

namespace bk
{
// The settings of a pad layer, in document order: type, member, attribute,
// default, lowest, highest, reading. Gain is in dB (-100 or less is
// silence), pitch in semitones added to the pad's, trims are fractions of
// the sample length, and a tempo not above 1 keeps the layer out of tempo
// sync.
#define BK_PAD_LAYER_FIELDS(X) \
    X (juce::String, path, "path", "", 0.0, 0.0, asStored, plain) /* sample file; empty = no sound */ \
    X (juce::String, name, "name", "", 0.0, 0.0, asStored, plain) /* display name of the sound */ \
    X (float, gain, "gain", 0.0f, -fields::inf, 24.0, clamped, plain) \
    X (float, pitch, "pitch", 0.0f, -48.0, 48.0, clamped, plain) \
    X (float, trimStart, "trimStart", 0.0f, 0.0, 1.0, asStored, plain) \
    X (float, trimEnd, "trimEnd", 1.0f, 0.0, 1.0, asStored, plain) \
    X (float, origBpm, "origBpm", 0.0f, 0.0, fields::inf, asStored, plain)

// One sample layer of a pad.
struct PadLayer
{
    BK_RECORD_FIELDS (PadLayer, BK_PAD_LAYER_FIELDS)

    // "LAYER" element; the index becomes its "i".
    juce::ValueTree toTree (int index) const;
};

// The sound settings of a pad, in document order: type, member, attribute,
// default, lowest, highest, reading. Envelope times are in ms, pitch in
// semitones; filterType 0 is off, 1 low-pass, anything else high-pass (the
// engine limits filterHz to 40..18000 where it uses it); choke 0 is none;
// noteOverride -1 plays the controller map's note for the pad's slot.
#define BK_PAD_FIELDS(X) \
    X (float, attack, "attack", 0.5f, 0.0, 500.0, times, knob (0.1, 40.0, "ms")) \
    X (float, decay, "decay", 500.0f, 1.0, 4000.0, times, knob (1.0, 400.0, "ms")) \
    X (float, sustain, "sustain", 1.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, release, "release", 40.0f, 1.0, 4000.0, times, knob (1.0, 200.0, "ms")) \
    X (float, pitch, "pitch", 0.0f, -24.0, 24.0, clamped, knob (0.1, 0.0, "st")) \
    X (int, filterType, "filterType", 0, 0, 2, asStored, plain) \
    X (float, filterHz, "filterHz", 1000.0f, 40.0, 18000.0, asStored, knob (1.0, 1200.0, "Hz")) \
    X (float, grit, "grit", 0.0f, 0.0, 1.0, asStored, knob (0.01)) \
    X (int, choke, "choke", 0, 0, 8, asStored, plain) \
    X (bool, reverse, "reverse", false, 0, 1, asStored, plain) \
    X (float, velToVol, "velToVol", 1.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (int, noteOverride, "noteOverride", -1, -1, 127, asStored, plain) \
    X (bool, bpmSync, "bpmSync", false, 0, 1, asStored, plain) \
    X (float, punch, "punch", 0.0f, -1.0, 1.0, asStored, knob (0.01)) \
    X (bool, gate, "gate", false, 0, 1, asStored, plain)

// One pad: four stacked layers under one set of sound settings.
struct PadSettings
{
    static constexpr int numLayers = 4;

    std::array<PadLayer, numLayers> layers;
    BK_RECORD_FIELDS (PadSettings, BK_PAD_FIELDS)

    // True when at least one layer has a sample path.
    bool hasSound() const;

    // "PAD" element with one "LAYER" child per layer that has a path.
    juce::ValueTree toTree (int index) const;

    // Reads any element as a pad; missing attributes take the defaults above.
    static PadSettings fromTree (const juce::ValueTree& tree);
};

// A bank of 16 pads.
struct Bank
{
    static constexpr int numPads = 16;

    juce::String name { "Bank" };
    std::array<PadSettings, numPads> pads;

    // "BANK" element; the index becomes its "i" (the reader ignores it).
    juce::ValueTree toTree (int index) const;
    static Bank fromTree (const juce::ValueTree& tree);

    // Bank documents (".bkbank"). Saving reports false when the file could
    // not be written; loading gives nothing for a missing, empty, damaged or
    // cut-off file.
    // The index is written as the document's "i" (the bank it was saved from).
    bool saveToFile (const juce::File& file, int index = 0) const;
    static std::optional<Bank> loadFromFile (const juce::File& file);
};

// A bank is in MEL mode (one sound spread chromatically over its pads) when
// its name starts with "MEL", in that case.
inline bool isMelName (const juce::String& bankName)
{
    return bankName.startsWith ("MEL");
}

// A crate of 16 banks.
struct Crate
{
    static constexpr int numBanks = 16;

    Crate();

    juce::String name { "Crate" };
    std::array<Bank, numBanks> banks;

    // "CRATE" element with all 16 "BANK" children.
    juce::ValueTree toTree() const;
    static Crate fromTree (const juce::ValueTree& tree);

    // Crate documents (".bkcrate"), same failure rules as bank documents.
    bool saveToFile (const juce::File& file) const;
    static std::optional<Crate> loadFromFile (const juce::File& file);
};
} // namespace bk
