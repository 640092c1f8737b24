#pragma once

#include "model/RecordFields.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>

namespace bk
{
// Tempo divisions shared by the synth's LFO sync, echo, wobble and arpeggiator:
// index 0..8 = 1/1, 1/2, 1/4, 1/8, dotted 1/8, 1/8 triplet, 1/16, 1/16 triplet,
// 1/32, as lengths in beats.
inline constexpr int numDivisions = 9;
inline constexpr std::array<double, numDivisions> divBeats { 4.0, 2.0, 1.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125 };

// The length in beats of a stored division index. Patches keep whatever index
// they were given, so an index outside 0..8 is limited to the nearest division
// here rather than read past the table.
constexpr double divisionBeats (int index) noexcept
{
    return divBeats[static_cast<size_t> (index < 0 ? 0 : (index >= numDivisions ? numDivisions - 1 : index))];
}

// The settings of a synth oscillator slot, in document order: type,
// member, attribute, default, lowest, highest, reading. wave 0 saw,
// 1 square, 2 sine, 3 triangle, 4 noise, 5 sample; a sample oscillator
// plays `path` (shown as `sname`) with its root pitch as a MIDI note and
// its loop as fractions of the sample's length; det is in cents. A slot
// written without a level reads as silent (see the reader).
#define BK_SYNTH_OSC_FIELDS(X) \
    X (int, wave, "wave", 0, 0, 5, asStored, plain) \
    X (juce::String, path, "path", "", 0.0, 0.0, asStored, plain) \
    X (juce::String, sname, "sname", "", 0.0, 0.0, asStored, plain) \
    X (float, root, "root", 60.0f, 0.0, 127.0, asStored, plain) \
    X (float, loopS, "loopS", 0.25f, 0.0, 1.0, asStored, plain) \
    X (float, loopE, "loopE", 0.9f, 0.0, 1.0, asStored, plain) \
    X (int, oct, "oct", 0, -3, 3, asStored, plain) \
    X (float, det, "det", 0.0f, -100.0, 100.0, asStored, knob (0.1, 0.0, "ct")) \
    X (float, lvl, "lvl", 0.8f, 0.0, 1.0, clamped, knob (0.01))

// One oscillator slot of the synth: a waveform, or a sample file.
struct SynthOsc
{
    BK_RECORD_FIELDS (SynthOsc, BK_SYNTH_OSC_FIELDS)

    // One "OSC" child tree whose "i" is the given slot index.
    juce::ValueTree toTree (int index) const;
};

// The settings of a synth LFO, in document order. target 0 off, 1 pitch,
// 2 filter, 3 amplitude, 4 pan; shape 0 sine, 1 triangle, 2 square,
// 3 sample and hold; rate in Hz when free-running; sync -1 free, 0..8 a
// tempo division.
#define BK_SYNTH_LFO_FIELDS(X) \
    X (int, target, "target", 0, 0, 4, asStored, plain) \
    X (int, shape, "shape", 0, 0, 3, asStored, plain) \
    X (float, rate, "rate", 2.0f, 0.05, 20.0, asStored, knob (0.01, 2.0, "Hz")) \
    X (int, sync, "sync", -1, -1, numDivisions - 1, asStored, plain) \
    X (float, depth, "depth", 0.0f, 0.0, 1.0, asStored, knob (0.01))

// One LFO of the synth.
struct SynthLfoState
{
    BK_RECORD_FIELDS (SynthLfoState, BK_SYNTH_LFO_FIELDS)

    // One "LFO" child tree whose "i" is the given LFO index.
    juce::ValueTree toTree (int index) const;
};

// The settings of a synth patch, in document order: type, member,
// attribute, default, lowest, highest, reading. fType 0 low-pass,
// 1 high-pass, 2 band-pass; cut in Hz; the amplitude (aA..aR) and filter
// (fA..fR) envelopes in ms and level; glide in ms; uni voices per note with
// uniSpread cents apart; gritMode 0 tape, 1 vinyl; the *Div settings are
// tempo divisions; vol in dB; arpMode 0 up, 1 down, 2 up-down, 3 random.
#define BK_SYNTH_PATCH_FIELDS(X) \
    X (juce::String, name, "name", "Init Patch", 0.0, 0.0, asStored, plain) \
    X (int, fType, "fType", 0, 0, 2, asStored, plain) \
    X (float, cut, "cut", 9000.0f, 30.0, 18000.0, asStored, knob (1.0, 1200.0, "Hz")) \
    X (float, res, "res", 0.25f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, fEnv, "fEnv", 0.0f, -1.0, 1.0, asStored, knob (0.01)) \
    X (float, ktrk, "ktrk", 0.3f, 0.0, 1.0, asStored, knob (0.01)) \
    X (float, drive, "drive", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, aA, "aA", 4.0f, 0.0, 2000.0, times, knob (1.0, 100.0, "ms")) \
    X (float, aD, "aD", 250.0f, 1.0, 4000.0, times, knob (1.0, 350.0, "ms")) \
    X (float, aS, "aS", 0.8f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, aR, "aR", 180.0f, 1.0, 6000.0, times, knob (1.0, 300.0, "ms")) \
    X (float, fA, "fA", 1.0f, 0.0, 2000.0, times, knob (1.0, 100.0, "ms")) \
    X (float, fD, "fD", 300.0f, 1.0, 4000.0, times, knob (1.0, 350.0, "ms")) \
    X (float, fS, "fS", 0.2f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, fR, "fR", 200.0f, 1.0, 6000.0, times, knob (1.0, 300.0, "ms")) \
    X (float, glide, "glide", 0.0f, 0.0, 500.0, times, knob (1.0, 80.0, "ms")) \
    X (int, uni, "uni", 1, 1, 7, clamped, knob (1.0)) \
    X (float, uniSpread, "uniSpread", 14.0f, 0.0, 50.0, asStored, knob (0.1, 0.0, "ct")) \
    X (float, grit, "grit", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (int, gritMode, "gritMode", 0, 0, 1, asStored, plain) \
    X (float, crush, "crush", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (bool, sp12, "sp12", false, 0, 1, asStored, plain) \
    X (float, chorus, "chorus", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, velvet, "velvet", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, echo, "echo", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (int, echoDiv, "echoDiv", 4, 0, numDivisions - 1, asStored, plain) \
    X (float, echoFb, "echoFb", 0.35f, 0.0, 0.85, clamped, knob (0.01)) \
    X (bool, pp, "pp", true, 0, 1, asStored, plain) \
    X (float, wob, "wob", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (int, wobDiv, "wobDiv", 3, 0, numDivisions - 1, asStored, plain) \
    X (float, vorn, "vorn", 0.0f, 0.0, 1.0, clamped, knob (0.01)) \
    X (float, vol, "vol", 0.0f, -24.0, 12.0, ceiling, knob (0.1, 0.0, "dB")) \
    X (int, chan, "chan", 16, 1, 16, clamped, plain) \
    X (bool, arp, "arp", false, 0, 1, asStored, plain) \
    X (int, arpMode, "arpMode", 0, 0, 3, asStored, plain) \
    X (int, arpDiv, "arpDiv", 6, 0, numDivisions - 1, asStored, plain) \
    X (int, arpOct, "arpOct", 1, 1, 4, clamped, plain)

// A complete synth patch. Plain value record, copied whole.
struct SynthPatchState
{
    static constexpr int numOscs = 4;
    static constexpr int numLfos = 2;

    BK_RECORD_FIELDS (SynthPatchState, BK_SYNTH_PATCH_FIELDS)
    std::array<SynthOsc, numOscs> osc {};
    std::array<SynthLfoState, numLfos> lfo {};

    SynthPatchState() = default;

    // The "ZEDAZIROV" tree: the patch's settings as properties, then four "OSC"
    // and two "LFO" children.
    juce::ValueTree toTree() const;

    // Reads a tree of any type as a patch. Missing values take the defaults
    // (an "OSC" child without "lvl" is silent); unison, channel and arpeggio
    // octaves are limited to their ranges.
    static SynthPatchState fromTree (const juce::ValueTree& tree);

    // Reads a patch document. Empty when the file is missing, empty, not XML
    // or cut off, so a damaged file is never taken for the default patch.
    static std::optional<SynthPatchState> loadFromFile (const juce::File& file);

    // Writes the patch document; false when the file could not be written.
    bool saveToFile (const juce::File& file) const;
};
} // namespace bk
