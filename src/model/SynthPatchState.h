#pragma once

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

// One oscillator slot of the synth: a waveform, or a sample file.
struct SynthOsc
{
    int wave = 0;          // 0 saw, 1 square, 2 sine, 3 triangle, 4 noise, 5 sample
    juce::String path;     // sample file of a sample oscillator
    juce::String sname;    // display name of that sample
    float root = 60.0f;    // the sample's root pitch as a MIDI note (fractions allowed)
    float loopS = 0.25f;   // loop start, fraction of the sample's length
    float loopE = 0.9f;    // loop end, fraction of the sample's length
    int oct = 0;           // octave shift, -3..3
    float det = 0.0f;      // detune in cents
    float lvl = 0.8f;      // level, 0..1

    // One "OSC" child tree whose "i" is the given slot index.
    juce::ValueTree toTree (int index) const;
};

// One LFO of the synth.
struct SynthLfoState
{
    int target = 0;       // 0 off, 1 pitch, 2 filter, 3 amplitude, 4 pan
    int shape = 0;        // 0 sine, 1 triangle, 2 square, 3 sample and hold
    float rate = 2.0f;    // free-running rate in Hz
    int sync = -1;        // -1 free; 0..8 a tempo division
    float depth = 0.0f;   // 0..1

    // One "LFO" child tree whose "i" is the given LFO index.
    juce::ValueTree toTree (int index) const;
};

// A complete synth patch. Plain value record, copied whole.
struct SynthPatchState
{
    static constexpr int numOscs = 4;
    static constexpr int numLfos = 2;

    juce::String name { "Init Patch" };
    std::array<SynthOsc, numOscs> osc {};

    int fType = 0;            // 0 low-pass, 1 high-pass, 2 band-pass
    float cut = 9000.0f;      // Hz
    float res = 0.25f;
    float fEnv = 0.0f;        // -1..1
    float ktrk = 0.3f;
    float drive = 0.0f;

    float aA = 4.0f;          // amplitude envelope, ms / level
    float aD = 250.0f;
    float aS = 0.8f;
    float aR = 180.0f;

    float fA = 1.0f;          // filter envelope, ms / level
    float fD = 300.0f;
    float fS = 0.2f;
    float fR = 200.0f;

    float glide = 0.0f;       // ms
    int uni = 1;              // unison voices per note, 1..7
    float uniSpread = 14.0f;  // cents

    std::array<SynthLfoState, numLfos> lfo {};

    float grit = 0.0f;
    int gritMode = 0;         // 0 tape, 1 vinyl
    float crush = 0.0f;
    bool sp12 = false;
    float chorus = 0.0f;
    float velvet = 0.0f;
    float echo = 0.0f;
    int echoDiv = 4;          // tempo division
    float echoFb = 0.35f;
    bool pp = true;
    float wob = 0.0f;
    int wobDiv = 3;           // tempo division
    float vorn = 0.0f;
    float vol = 0.0f;         // dB
    int chan = 16;            // MIDI channel, 1..16

    bool arp = false;
    int arpMode = 0;          // 0 up, 1 down, 2 up-down, 3 random
    int arpDiv = 6;           // tempo division
    int arpOct = 1;           // 1..4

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
