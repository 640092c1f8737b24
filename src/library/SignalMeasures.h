#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace bk
{
struct SoundShape;

// The measures the analysis takes of a decoded mono sound: peaks, the RMS of
// short frames, onsets and the tempo and envelope they give.
namespace measures
{
// The frames the RMS is taken over, in samples.
constexpr int rmsFrame = 256;

// The largest magnitude among `count` samples, 0 for none; samples that are
// not numbers are passed over. Eight running maxima side by side, so the
// comparisons do not wait on each other; the result does not depend on the
// order in which the samples are compared.
float peakOf (const float* x, juce::int64 count);

// out[i] = out[i] x gain + second[i] x gain for `count` samples; returns
// their peak as peakOf gives it, found on the way.
float mixTwo (float* out, const float* second, int count, float gain);

// Appends the RMS of the whole 256-sample frames [from, to) of `x` (frame
// numbers counted from the start of `x`) to `rms`.
void appendFrameRms (const float* x, size_t from, size_t to, std::vector<double>& rms);

// Onset times in seconds: frames that jump well above the one before.
std::vector<double> findOnsets (const std::vector<double>& rms, double sampleRate);

// The tempo the typical gap between onsets gives, folded into 70..180 BPM;
// 0 when there are too few onsets or gaps to tell.
float onsetTempo (const std::vector<double>& onsets);

// A beat: at least four onsets spread over much of the sound, nearly every
// gap between them a whole number of half steps of the typical gap (within a
// tenth of that gap), and no gap longer than four typical ones.
bool onsetsAreRegular (const std::vector<double>& onsets, double lengthSeconds);

// Where the loudest frame is and how long the sound takes to fall 20 dB below
// it (-1 when it does not within the frames given).
void measureEnvelope (const std::vector<double>& rms, double sampleRate, SoundShape& shape);

// The tempo at which a sound of this length is 1, 2, 4, 8 or 16 bars of
// 4/4 (the first that falls within 60..180 BPM); 0 for none or a sound of
// half a second or less.
float tempoFromLength (double durMs);
} // namespace measures
} // namespace bk
