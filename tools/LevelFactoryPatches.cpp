// Levels the factory synth and 808 patches: renders each patch of the two
// factory documents through its engine (one note at velocity 0.8) and sets its
// "vol" so that the note's loudness comes to a common target, or lower where
// the peak would otherwise pass the ceiling. Only the "vol" values of the
// documents change; everything else stays byte for byte.
//
// Usage: bk_level_factory_patches [--check] <FactoryPatches.xml> <FactorySubs.xml>
// With --check nothing is written; the figures are printed and the exit code
// is 1 when any patch peaks above the ceiling.

#include "base/ProgramGuards.h"
#include "engine/PatchLevel.h"
#include "model/Documents.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
constexpr float targetLoudnessDb = -16.0f; // loudness every patch aims at
constexpr float peakCeilingDb = -1.0f;     // what no patch may pass
constexpr float peakMarginDb = 1.0f;       // room for random draws beyond the measured ones
constexpr int numSeeds = 4;                // random draws measured per patch

// A float written as the double that holds its exact value, the way the
// instrument and the patch generator store floats.
std::string formatFloat (float value)
{
    const double exact = value;
    if (exact == std::floor (exact) && std::abs (exact) < 1e15)
        return std::to_string ((long long) exact);
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), exact);
    return std::string (text, result.ptr);
}

struct Figures
{
    std::vector<float> peaks, loudness;

    void add (bk::patchlevel::Level level)
    {
        peaks.push_back (bk::patchlevel::toDb (level.peak));
        loudness.push_back (bk::patchlevel::toDb (level.loudness));
    }

    void print (const char* label) const
    {
        const auto [pLo, pHi] = std::minmax_element (peaks.begin(), peaks.end());
        const auto [lLo, lHi] = std::minmax_element (loudness.begin(), loudness.end());
        std::printf ("  %-6s peak %7.2f .. %6.2f dBFS   loudness %7.2f .. %6.2f dBFS (spread %.2f dB)\n",
                     label, *pLo, *pHi, *lLo, *lHi, *lHi - *lLo);
    }
};

// The new volume in dB, rounded down to a tenth.
float levelledVolume (float vol, bk::patchlevel::Level level)
{
    const float peakAtZero = bk::patchlevel::toDb (level.peak) - vol;
    const float loudAtZero = bk::patchlevel::toDb (level.loudness) - vol;
    const float wanted = juce::jmin (targetLoudnessDb - loudAtZero, peakCeilingDb - peakMarginDb - peakAtZero);
    return juce::jmin (12.0f, std::floor (wanted * 10.0f) / 10.0f);
}

// Replaces the vol="..." attribute of the n-th patch element line.
bool replaceVolume (juce::StringArray& lines, const juce::String& tag, int index, float vol)
{
    int seen = 0;
    for (auto& line : lines)
    {
        if (! line.trimStart().startsWith ("<" + tag + " "))
            continue;
        if (seen++ != index)
            continue;
        const auto start = line.indexOf (" vol=\"");
        if (start < 0)
            return false;
        const auto valueStart = start + 6;
        const auto valueEnd = line.indexOfChar (valueStart, '"');
        if (valueEnd < 0)
            return false;
        line = line.substring (0, valueStart) + juce::String (formatFloat (vol)) + line.substring (valueEnd);
        return true;
    }
    return false;
}

template <typename State>
bool levelDocument (const juce::File& file, const juce::String& tag, bool write, bool& anyOver)
{
    // Read as every document is: never a device or a pipe to wait on.
    auto problem = bk::ReadProblem::none;
    const auto text = bk::loadTextFile (file, bk::documentLimits::record.maxBytes, &problem);
    const auto xml = bk::parseXmlBounded (text);
    if (xml == nullptr)
    {
        const auto why = bk::describeReadProblem (problem != bk::ReadProblem::none ? problem : bk::ReadProblem::damaged, file);
        std::fprintf (stderr, "cannot read %s: %s\n", file.getFullPathName().toRawUTF8(), why.toRawUTF8());
        return false;
    }

    juce::StringArray lines;
    lines.addLines (text);

    std::vector<State> patches;
    for (const auto* entry : xml->getChildWithTagNameIterator ("PATCH"))
        if (const auto* element = entry->getChildByName (tag))
            patches.push_back (State::fromTree (juce::ValueTree::fromXml (*element)));
    const int index = (int) patches.size();

    // Each patch is measured with several random draws: the worst peak and
    // the mean loudness count. The patches are shared out to a few threads.
    std::vector<bk::patchlevel::Level> levels (patches.size());
    const auto threads = (size_t) juce::jlimit (1, 4, (int) std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] {
            for (size_t i = t; i < patches.size(); i += threads)
            {
                double power = 0.0;
                for (int seed = 1; seed <= numSeeds; ++seed)
                {
                    const auto level = bk::patchlevel::measure (patches[i], seed);
                    levels[i].peak = juce::jmax (levels[i].peak, level.peak);
                    power += (double) level.loudness * level.loudness / numSeeds;
                }
                levels[i].loudness = (float) std::sqrt (power);
            }
        });
    for (auto& w : workers)
        w.join();

    Figures before, after;
    for (size_t i = 0; i < patches.size(); ++i)
    {
        const auto level = levels[i];
        before.add (level);
        if (bk::patchlevel::toDb (level.peak) > peakCeilingDb)
            anyOver = true;

        const float vol = levelledVolume (patches[i].vol, level);
        const float change = std::pow (10.0f, (vol - patches[i].vol) / 20.0f);
        after.add ({ level.peak * change, level.loudness * change });

        if (write && ! replaceVolume (lines, tag, (int) i, vol))
        {
            std::fprintf (stderr, "no vol for patch %d in %s\n", (int) i, file.getFullPathName().toRawUTF8());
            return false;
        }
    }

    std::printf ("%s: %d patches\n", file.getFileName().toRawUTF8(), index);
    before.print ("as is");
    after.print ("levelled");

    if (write)
    {
        while (! lines.isEmpty() && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);
        auto out = lines.joinIntoString ("\n");
        if (text.endsWithChar ('\n'))
            out << "\n";
        // Checked to the last byte, through a temporary file.
        bk::DocumentWriter writer (file);
        if (! writer.write (out) || ! writer.commit())
        {
            std::fprintf (stderr, "cannot write %s: %s\n", file.getFullPathName().toRawUTF8(),
                          writer.whyFailed().toRawUTF8());
            return false;
        }
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    bk::guardStandardStreams();
    bk::endWritesWholeOnStop();
    const juce::ScopedJuceInitialiser_GUI juceInit;
    bool write = true;
    std::vector<juce::File> files;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--check")
            write = false;
        else
            files.push_back (juce::File::getCurrentWorkingDirectory().getChildFile (arg));
    }
    if (files.size() != 2)
    {
        std::fprintf (stderr, "usage: bk_level_factory_patches [--check] <FactoryPatches.xml> <FactorySubs.xml>\n");
        return 2;
    }

    bool anyOver = false;
    if (! levelDocument<bk::SynthPatchState> (files[0], "ZEDAZIROV", write, anyOver)
        || ! levelDocument<bk::SubPatchState> (files[1], "SUBVORN", write, anyOver))
        return 2;
    return (! write && anyOver) ? 1 : 0;
}
