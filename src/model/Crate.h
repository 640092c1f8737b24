#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>

namespace bk
{
// One sample layer of a pad.
struct PadLayer
{
    juce::String path;     // absolute path of the sample file; empty = no sound
    juce::String name;     // display name of the layer's sound
    float gain = 0.0f;     // dB; -100 or less is silence
    float pitch = 0.0f;    // semitones, added to the pad's pitch
    float trimStart = 0.0f; // fraction of the sample length
    float trimEnd = 1.0f;   // fraction of the sample length
    float origBpm = 0.0f;  // tempo of the sound; not above 1 keeps it out of tempo sync

    // "LAYER" element; the index becomes its "i".
    juce::ValueTree toTree (int index) const;
};

// One pad: four stacked layers under one set of sound settings.
struct PadSettings
{
    static constexpr int numLayers = 4;

    std::array<PadLayer, numLayers> layers;
    float attack = 0.5f;    // ms
    float decay = 500.0f;   // ms
    float sustain = 1.0f;   // linear level 0..1
    float release = 40.0f;  // ms
    float pitch = 0.0f;     // semitones
    int filterType = 0;     // 0 off, 1 low-pass, anything else high-pass
    float filterHz = 1000.0f;
    float grit = 0.0f;
    int choke = 0;          // choke group; 0 = none
    bool reverse = false;
    float velToVol = 1.0f;
    int noteOverride = -1;  // -1 = the controller map's note for the pad's slot
    bool bpmSync = false;
    float punch = 0.0f;
    bool gate = false;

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
