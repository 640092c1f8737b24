#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace bk
{
// What the sample editor keeps besides the audio itself: the sound's name,
// source and tempo, the effect rack's settings, how the keys play the sound,
// its MIDI channel and the chop markers. Plain value record, copied whole.
struct SampleEditState
{
    juce::String name { "New Flip" }; // display name, also the base of exported file names
    juce::String src;                 // file the sound was loaded from; empty for a capture
    float bpm = 0.0f;                 // source tempo, 0 when unknown

    float eqLow = 0.0f;               // dB
    float eqMid = 0.0f;               // dB
    float eqMidHz = 1000.0f;          // Hz
    float eqHigh = 0.0f;              // dB
    float gate = -90.0f;              // gate threshold, dB (off at -89 or below)
    float cThresh = 0.0f;             // compressor threshold, dB (0 is off)
    float cRatio = 3.0f;
    float cAtk = 5.0f;                // ms
    float cRel = 120.0f;              // ms
    float drive = 0.0f;
    float ceil = 0.0f;                // limiter threshold, dB (0 is off)
    float gain = 0.0f;                // output gain, dB

    int keyMode = 0;                  // 0 one slice per key from note 36, 1 chromatic around root
    bool choke = true;                // a new slice cuts the sounding ones
    bool psync = false;               // chromatic pitch keeps the length
    int chan = 14;                    // MIDI channel, 1..16
    float root = 60.0f;               // MIDI note that plays the sound at its own pitch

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
