#pragma once

#include "model/Crate.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>

namespace bk
{
// One pad channel strip of the mixer.
struct MixerChannel
{
    float gain = 0.0f;      // dB; -100 or less is silence
    float pan = 0.0f;       // -1 left .. 1 right
    bool mute = false;
    bool solo = false;
    float eqLow = 0.0f;     // dB
    float eqMid = 0.0f;     // dB
    float eqMidHz = 1000.0f;
    float eqHigh = 0.0f;    // dB
    float cThresh = 0.0f;   // dB; the compressor runs only below -0.5
    float cRatio = 2.0f;
    float cAtk = 5.0f;      // ms
    float cRel = 120.0f;    // ms
    float cMakeup = 0.0f;   // dB
    int route = 0;          // 0 drums section, 1..8 free outputs "Out 1".."Out 8"

    static constexpr int maxRoute = 8;

    // "CHAN" element; the index becomes its "i".
    juce::ValueTree toTree (int index) const;
};

// One instrument section of the mix page.
struct MixSection
{
    float gain = 0.0f;      // dB; -100 or less is silence
    float pan = 0.0f;       // -1 left .. 1 right
    bool mute = false;
    bool solo = false;
    float eqLow = 0.0f;     // dB
    float eqHigh = 0.0f;    // dB
    float drive = 0.0f;     // 0 = off
    float space = 0.0f;     // reverb amount; 0 = dry
    int route = 0;          // 0 main, 1 own stem bus, 2..9 free outputs "Out 1".."Out 8"

    static constexpr int maxRoute = 9;

    // "MIXSEC" element; the index becomes its "i".
    juce::ValueTree toTree (int index) const;
};

// The whole pad instrument: crate, mixer, sections and play settings.
struct IdeaState
{
    static constexpr int numChannels = 16;
    static constexpr int numSections = 4;
    static constexpr int numPages = 5;

    // MIDI modes.
    static constexpr int midiModeFocus = 0;
    static constexpr int midiModeMulti = 1;

    // Modules played in FOCUS mode; also the sections' order.
    static constexpr int focusPads = 0;
    static constexpr int focusSynth = 1;
    static constexpr int focusSub = 2;
    static constexpr int focusSampleEditor = 3;

    IdeaState();

    juce::String name { "Idea" };
    Crate crate;
    std::array<MixerChannel, numChannels> mixer;
    float master = 0.0f;          // dB, before the master limiter
    int selectedBank = 0;         // 0..15
    int bankMode = 0;             // 0: in MULTI mode the MIDI channel picks the bank
    int rollRate = 1;             // index into {1/2, 1/4, 1/8, 1/3, 1/6} beats; bound where used
    int midiMode = midiModeFocus; // 0 FOCUS, 1 MULTI
    int midiFocus = focusPads;    // 0..3
    int lastPage = 0;             // 0 crate, 1 synth, 2 808, 3 mix, 4 sample editor
    std::array<int, numChannels> ctrlMap { 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51 };
    juce::String ctrlName { "MPC Standard (36-51)" };
    bool masterSync = true;
    bool lightShow = true;
    std::array<MixSection, numSections> sections;

    // "BRAKKON_IDEA" element with "CRATE", "MIXER" and "GLOBALMIX" children.
    juce::ValueTree toTree() const;

    // Reads any element as an idea; what it lacks keeps its default.
    static IdeaState fromTree (const juce::ValueTree& tree);

    // Idea documents (".bkidea"). Saving reports false when the file could
    // not be written; loading gives nothing for a missing, empty, damaged or
    // cut-off file.
    bool saveToFile (const juce::File& file) const;
    static std::optional<IdeaState> loadFromFile (const juce::File& file);
};
} // namespace bk
