#pragma once

namespace bk
{
class LoadedSample;

// Sound analysis and generation for pads and the synth.
class SoundForge
{
public:
    // The sound's fundamental as a MIDI note number with a fraction
    // (69 = 440 Hz), or -1 when no pitch is found. Reads the sample only;
    // safe on any thread except the audio thread (it allocates).
    static float detectRootMidi (const LoadedSample& sample);
};
} // namespace bk
