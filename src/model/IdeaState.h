#pragma once

#include "model/Crate.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>

namespace bk
{
// The settings of a pad channel strip, in document order: type, member,
// attribute, default, lowest, highest, reading. Levels are in dB (-100 or
// less is silence); pan runs from -1 left to 1 right; the compressor runs
// only while cThresh is below -0.5; route 0 is the drums section and 1..8
// the free outputs "Out 1".."Out 8".
#define BK_MIXER_CHANNEL_FIELDS(X) \
    X (int, route, "route", 0, 0, MixerChannel::maxRoute, clamped, plain) \
    X (float, gain, "gain", 0.0f, -60.0, 12.0, ceiling, knob (0.1, 0.0, "dB")) \
    X (float, pan, "pan", 0.0f, -1.0, 1.0, asStored, knob (0.01)) \
    X (bool, mute, "mute", false, 0, 1, asStored, plain) \
    X (bool, solo, "solo", false, 0, 1, asStored, plain) \
    X (float, eqLow, "eqLow", 0.0f, -12.0, 12.0, clamped, knob (0.1, 0.0, "dB")) \
    X (float, eqMid, "eqMid", 0.0f, -12.0, 12.0, clamped, knob (0.1, 0.0, "dB")) \
    X (float, eqMidHz, "eqMidHz", 1000.0f, 200.0, 8000.0, asStored, knob (1.0, 1200.0, "Hz")) \
    X (float, eqHigh, "eqHigh", 0.0f, -12.0, 12.0, clamped, knob (0.1, 0.0, "dB")) \
    X (float, cThresh, "cThresh", 0.0f, -40.0, 0.0, asStored, knob (0.1, 0.0, "dB")) \
    X (float, cRatio, "cRatio", 2.0f, 1.0, 12.0, asStored, knob (0.1)) \
    X (float, cAtk, "cAtk", 5.0f, 0.1, 100.0, asStored, knob (0.1, 10.0, "ms")) \
    X (float, cRel, "cRel", 120.0f, 10.0, 800.0, asStored, knob (1.0, 150.0, "ms")) \
    X (float, cMakeup, "cMakeup", 0.0f, 0.0, 18.0, clamped, knob (0.1, 0.0, "dB"))

// One pad channel strip of the mixer.
struct MixerChannel
{
    static constexpr int maxRoute = 8;

    BK_RECORD_FIELDS (MixerChannel, BK_MIXER_CHANNEL_FIELDS)

    // "CHAN" element; the index becomes its "i".
    juce::ValueTree toTree (int index) const;
};

// The settings of an instrument section of the mix page, in document order.
// Levels in dB; drive 0 is off, space 0 is dry; route 0 is the main output,
// 1 the section's own stem bus, 2..9 the free outputs "Out 1".."Out 8".
#define BK_MIX_SECTION_FIELDS(X) \
    X (float, gain, "gain", 0.0f, -60.0, 12.0, ceiling, knob (0.1, 0.0, "dB")) \
    X (float, pan, "pan", 0.0f, -1.0, 1.0, asStored, knob (0.01)) \
    X (bool, mute, "mute", false, 0, 1, asStored, plain) \
    X (bool, solo, "solo", false, 0, 1, asStored, plain) \
    X (float, eqLow, "eqLow", 0.0f, -12.0, 12.0, clamped, knob (0.1, 0.0, "dB")) \
    X (float, eqHigh, "eqHigh", 0.0f, -12.0, 12.0, clamped, knob (0.1, 0.0, "dB")) \
    X (float, drive, "drive", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, space, "space", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (int, route, "route", 0, 0, MixSection::maxRoute, clamped, plain)

// One instrument section of the mix page.
struct MixSection
{
    static constexpr int maxRoute = 9;

    BK_RECORD_FIELDS (MixSection, BK_MIX_SECTION_FIELDS)

    // "MIXSEC" element; the index becomes its "i".
    juce::ValueTree toTree (int index) const;
};

// The idea's own settings, in document order: type, member, attribute,
// default, lowest, highest, reading. master is the main output's level in
// dB before the master limiter; in MULTI mode with bankMode 0 the MIDI
// channel picks the bank; rollRate indexes {1/2, 1/4, 1/8, 1/3, 1/6} beats
// and is bound where used; lastPage is 0 crate, 1 synth, 2 808, 3 mix,
// 4 sample editor.
#define BK_IDEA_FIELDS(X) \
    X (juce::String, name, "name", "Idea", 0.0, 0.0, asStored, plain) \
    X (float, master, "master", 0.0f, -60.0, 12.0, ceiling, knob (0.1, 0.0, "dB")) \
    X (int, selectedBank, "selectedBank", 0, 0, Crate::numBanks - 1, clamped, plain) \
    X (int, bankMode, "bankMode", 0, -fields::inf, fields::inf, asStored, plain) \
    X (int, rollRate, "rollRate", 1, 0, 4, asStored, plain) \
    X (bool, masterSync, "masterSync", true, 0, 1, asStored, plain) \
    X (bool, lightShow, "lightShow", true, 0, 1, asStored, plain) \
    X (int, midiMode, "midiMode", IdeaState::midiModeFocus, IdeaState::midiModeFocus, IdeaState::midiModeMulti, clamped, plain) \
    X (int, midiFocus, "midiFocus", IdeaState::focusPads, IdeaState::focusPads, IdeaState::focusSampleEditor, clamped, plain) \
    X (int, lastPage, "lastPage", 0, 0, IdeaState::numPages - 1, clamped, plain) \
    X (juce::String, ctrlName, "ctrlName", "MPC Standard (36-51)", 0.0, 0.0, asStored, plain)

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

    BK_RECORD_FIELDS (IdeaState, BK_IDEA_FIELDS)
    Crate crate;
    std::array<MixerChannel, numChannels> mixer;
    std::array<int, numChannels> ctrlMap { 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51 };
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

// How many note-repeat rates the idea's rollRate chooses from: one for each
// value of its range. The rate box's items and the processor's steps in
// beats are checked against it.
inline constexpr int numRollRates = (int) (fields::of<&IdeaState::rollRate>().highest
                                           - fields::of<&IdeaState::rollRate>().lowest) + 1;
} // namespace bk
