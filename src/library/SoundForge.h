#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace bk
{
class LoadedSample;
class SampleCache;
class Library;
struct PadSettings;
struct MixerChannel;
struct IdeaState;
struct VexaResponse;

// One sound offered by MAKE IT: rendered into the "Temp" folder, or a
// library file offered as it is.
struct MakeCandidate
{
    juce::String label;      // the line the candidate list shows
    juce::String sourceName; // the library sound it comes from; "The Vexa" when synthesized
    juce::File file;         // the rendered WAV, or the library file itself
    bool fromCrate = false;  // true only for an untouched library file
};

// Offline sound work for pads, the synth and MAKE IT: every function is
// static and keeps no state.
//
// Everything here blocks, allocates and may touch files: call it from a
// worker thread (or the message thread for short jobs), never from the audio
// thread. The functions read only the records they are handed, so a caller
// on a worker thread hands them a copy taken when the job was asked for (a
// pad, a channel, a whole idea, an answer), never the processor's live
// records, and keeps the cache and the library alive until the call returns.
//
// Rendering is always at 44100 Hz in two channels, whatever the host and
// the files run at; every rendered sound is peak-normalised to -1 dBFS and
// written as a 24-bit stereo WAV file.
class SoundForge
{
public:
    static constexpr double renderRate = 44100.0;
    static constexpr float normalPeak = 0.8912509f; // -1 dBFS
    static constexpr double maxPadSeconds = 30.0;

    // One hit of the pad at full level, through the channel's EQ and
    // compressor when a channel is given (its gain, pan, mute, solo and route
    // are not applied), normalised. Layers whose file cannot be read are left
    // out; with none readable the result is silence as long as the release
    // plus 50 ms (at least 64 frames). At most 30 seconds long.
    static juce::AudioBuffer<float> renderPad (const PadSettings& pad, const MixerChannel* channel, SampleCache& cache);

    // Scales the buffer so that its peak is -1 dBFS. A buffer whose peak is
    // at most 0.0001 (or that has not been written since it was cleared) is
    // left as it is.
    static void normalize (juce::AudioBuffer<float>& buffer);

    // Writes the buffer as a 44100 Hz, stereo, 24-bit WAV file (a mono
    // buffer goes to both sides) where `file` leads (see bk::PathOutput),
    // replacing the file when it exists. The sound is written beside the
    // target first and moved in place once it is complete: on failure the
    // result is false, no partial file is left and an earlier file of that
    // name is kept. A link stays a link; a device or a pipe with a reader
    // takes the file in place, one without a reader is refused.
    static bool writeWav (const juce::AudioBuffer<float>& buffer, const juce::File& file);

    // Renders a pad of the idea through its mixer channel, writes it into the
    // "Customs" folder as "BK_<layer 0's name>_bounce.wav" (a free numbered
    // name when that exists; characters that could leave the folder are
    // replaced) and adds it to the library as a custom sound tagged
    // "bounce". Returns the file, or an empty File when the pad has no sound,
    // the indexes are out of range or the file could not be written.
    static juce::File bouncePad (const IdeaState& idea, int bank, int pad, SampleCache& cache, Library& library);

    // The candidates of a MAKE IT answer, in presentation order: the sound
    // synthesized from its layers, the best-ranked library sound re-rendered
    // through its recipe, a blend of that sound with a partner, and up to
    // three library files offered untouched. Rendered candidates are written
    // into the "Temp" folder under names no other render uses. A candidate
    // whose file cannot be written is left out; the list may be empty.
    static std::vector<MakeCandidate> makeCandidates (const VexaResponse& answer, SampleCache& cache, Library& library);

    // The sound's fundamental as a MIDI note number with a fraction
    // (69 = 440 Hz), or -1 when no pitch is found. Reads the sample only;
    // safe on any thread except the audio thread (it allocates).
    static float detectRootMidi (const LoadedSample& sample);
};
} // namespace bk
