/*
 * Measures a patch's level by rendering one note offline through a private copy of the patch and
 * its engine, then scanning the recording. Each measure overload builds its engine, seeds it and
 * starts the note. It then hands render two callbacks: one fills a block and one releases the
 * note. render collects the stereo output into a Recording, and analyse reduces it to a peak and a
 * windowed RMS. Calls share no state, since each one owns its copy, engine and cache.
 */
#include "engine/PatchLevel.h"

#include "engine/SampleCache.h"
#include "engine/SubVornEngine.h"
#include "engine/ZedazIrovEngine.h"

#include <vector>

namespace bk::patchlevel
{
namespace
{
constexpr int blockSize = 512;

struct Recording
{
    std::vector<float> l, r;
};

// Loudness uses windows of 0.4 s × 48000 = 19200 frames, hopped by 4800. Each window's mean square
// covers both channels, hence the divisor 2 * window, and the root of the loudest window is kept.
// A recording shorter than one window leaves loudness at zero.
Level analyse (const Recording& rec)
{
    Level level;
    for (size_t i = 0; i < rec.l.size(); ++i)
        level.peak = juce::jmax (level.peak, std::abs (rec.l[i]), std::abs (rec.r[i]));

    const auto window = (size_t) (loudnessWindowSeconds * sampleRate);
    const auto hop = window / 4;
    double best = 0.0;
    // The condition keeps every window whole: with 144000 recorded frames, the last window starts
    // at 124800.
    for (size_t start = 0; start + window <= rec.l.size(); start += hop)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + window; ++i)
            sum += (double) rec.l[i] * rec.l[i] + (double) rec.r[i] * rec.r[i];
        best = juce::jmax (best, sum / (double) (2 * window));
    }
    level.loudness = (float) std::sqrt (best);
    return level;
}

// Holds the note for holdSeconds, releases it and renders the tail.
template <typename Process, typename NoteOff>
Recording render (Process&& process, NoteOff&& noteOff)
{
    Recording rec;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto hold = (int) (holdSeconds * sampleRate);
    const auto total = hold + (int) (tailSeconds * sampleRate);
    rec.l.reserve ((size_t) total);
    rec.r.reserve ((size_t) total);
    for (int done = 0; done < total;)
    {
        if (done == hold)
            noteOff();
        // Blocks are cut short so one ends exactly at hold. With hold = 72000, 140 blocks of 512
        // reach 71680, so the 141st block is 320 frames, and noteOff runs at the top of the next
        // pass, when done == hold.
        const int n = juce::jmin (blockSize, total - done, done < hold ? hold - done : total - done);
        // Clearing before each call means a callback that adds into the buffer never accumulates
        // earlier blocks; only the first n frames are copied out.
        buffer.clear();
        process (buffer, n);
        rec.l.insert (rec.l.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        rec.r.insert (rec.r.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        done += n;
    }
    return rec;
}
} // namespace

Level measure (const SynthPatchState& patch, juce::int64 seed)
{
    // The engine is given a local copy, so the render never reaches the caller's patch, which the
    // signature keeps const.
    auto copy = patch;
    SampleCache cache;
    ZedazIrovEngine engine (copy, cache);
    engine.prepare (sampleRate, blockSize);
    engine.loadSamples();
    // The seed is set before noteOn, so the new note's random draw follows it.
    engine.setRandomSeed (seed);
    engine.noteOn (synthNote, velocity);
    // The synth engine's tempo is fixed at 120 for the measurement.
    return analyse (render ([&] (juce::AudioBuffer<float>& b, int n) { engine.process (b, n, 120.0); },
                            [&] { engine.noteOff (synthNote); }));
}

Level measure (const SubPatchState& patch, juce::int64 seed)
{
    auto copy = patch;
    SubVornEngine engine (copy);
    engine.prepare (sampleRate, blockSize);
    engine.setRandomSeed (seed);
    engine.noteOn (subNote, velocity);
    return analyse (render ([&] (juce::AudioBuffer<float>& b, int n) { engine.process (b, n); },
                            [&] { engine.noteOff (subNote); }));
}
} // namespace bk::patchlevel
