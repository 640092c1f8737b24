// MAKE IT's candidates: a sound synthesized from The Vexa's oscillator
// layers, library sounds re-rendered through its pad recipe, and library
// files offered as they are.
#include "engine/ChannelStrip.h"
#include "engine/InlineSvf.h"
#include "engine/PadSteps.h"
#include "engine/SampleCache.h"
#include "engine/SynthDsp.h"
#include "library/ForgeDsp.h"
#include "library/ForgeFiles.h"
#include "library/Library.h"
#include "library/SoundForge.h"
#include "library/VexaResponse.h"
#include "model/IdeaState.h"
#include "base/Paths.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>

namespace bk
{
namespace
{
using forgedsp::finiteOr;

constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double rate = SoundForge::renderRate;

// The position within one cycle, 0 <= x < 1, for any phase, negative ones
// included (frequency modulation can push the phase below zero).
double cyclePosition (double phase)
{
    const double cycles = phase * (1.0 / twoPi);
    // floor without a library call; phases stay far inside 64-bit integers.
    double whole = (double) (long long) cycles;
    if (whole > cycles)
        whole -= 1.0;
    const double x = cycles - whole;
    return x < 1.0 ? x : 0.0;
}

// Adds one oscillator layer to both channels. `noise` is the generator state
// shared by all layers of the sound.
void addLayer (const SynthLayer& layer, juce::AudioBuffer<float>& out, std::uint64_t& noise)
{
    const int n = out.getNumSamples();
    float* left = out.getWritePointer (0);
    float* right = out.getWritePointer (1);

    const double g = forgedsp::gainFromDb (layer.gainDb);
    int a = (int) (layer.attackMs / 1000.0 * rate);
    if (a < 2)
        a = 1;
    const double d = juce::jmax ((double) layer.decayMs / 1000.0, 0.01);
    const double r = 5.0 / d;
    const double q = (double) layer.freqEndHz / juce::jmax ((double) layer.freqStartHz, 1.0);
    const double c = 1.0 - std::exp (-twoPi * layer.noiseFilterHz / rate);
    const bool fm = layer.fmRatio > 0.01f && layer.fmDepth > 0.01f;

    double smoothed = 0.0;
    double phase = 0.0, modPhase = 0.0;

    // The glide and the decay are geometric: each sample's frequency and
    // level follow from the last by one factor.
    const double glide = std::pow (q, 1.0 / n);
    const double fall = std::exp (-r / rate);
    double f = layer.freqStartHz;
    constexpr double radiansPerHz = twoPi / rate;
    double e = 0.0;

    for (int i = 0; i < n; ++i)
    {
        double v;
        if (layer.wave == 4)
        {
            noise = noise * 25214903917ull + 11ull;
            const double u = (double) (std::uint32_t) (noise >> 16) * (1.0 / 4294967296.0);
            const double w = 2.0 * juce::jmin (u, 0.99999988) - 1.0;
            smoothed += c * (w - smoothed);
            v = 2.2 * smoothed;
        }
        else
        {
            const double step = f * radiansPerHz;
            f *= glide;

            // Phases are kept within one turn; every use below is periodic.
            phase += step;
            if (phase >= twoPi)
                phase = std::fmod (phase, twoPi);
            double t = phase;
            if (fm)
            {
                modPhase += step * layer.fmRatio;
                if (modPhase >= twoPi)
                    modPhase = std::fmod (modPhase, twoPi);
                t = phase + layer.fmDepth * synthdsp::sineOfPhase (modPhase * (1.0 / twoPi));
            }

            const double x = cyclePosition (t);
            switch (layer.wave)
            {
                case 3: v = x < 0.5 ? 4.0 * x - 1.0 : 3.0 - 4.0 * x; break;
                case 2: v = x < 0.5 ? 1.0 : -1.0; break;
                case 1: v = 2.0 * x - 1.0; break;
                default: v = synthdsp::sineOfPhase (x); break;
            }
        }

        if (i < a)
            e = (double) i / a;
        else
            e = i == a ? 1.0 : e * fall;
        const auto s = (float) (g * v * e);
        left[i] += s;
        right[i] += s;
    }
}

MixerChannel recipeChannel (const VexaResponse::Recipe& recipe)
{
    MixerChannel channel;
    channel.gain = 0.0f;
    channel.pan = 0.0f;
    channel.mute = false;
    channel.solo = false;
    channel.eqLow = recipe.eqLowDb;
    channel.eqMid = recipe.eqMidDb;
    channel.eqMidHz = recipe.eqMidHz;
    channel.eqHigh = recipe.eqHighDb;
    channel.cThresh = recipe.compThreshDb;
    channel.cRatio = recipe.compRatio;
    channel.cAtk = 5.0f;
    channel.cRel = 120.0f;
    channel.cMakeup = recipe.compThreshDb < -0.5f ? 3.0f : 0.0f;
    channel.route = 0;
    return channel;
}

// The sound synthesized from the answer's layers, shaped by its recipe.
juce::AudioBuffer<float> synthesize (const VexaResponse& answer)
{
    const auto& recipe = answer.recipe;
    const float durationMs = answer.heldDurationMs();
    const int n = juce::jmax (64, (int) (durationMs / 1000.0 * rate));

    juce::AudioBuffer<float> buffer (2, n);
    buffer.clear();

    std::uint64_t noise = 1234;
    for (const auto& layer : answer.layers)
        addLayer (layer.withinRanges(), buffer, noise); // a hand-made answer cannot ask for an endless or broken render

    SoundForge::normalize (buffer);

    // The pad's own filter and grit (no punch), as a pad with the recipe
    // would shape the sound.
    const float grit = finiteOr (recipe.grit, 0.0f);
    const padsteps::Chain chain (recipe.filterType, grit, 0.0f, 0.0f, 0.0f);
    if (chain.useFilter || chain.useGrit)
    {
        InlineSvf filter;
        filter.setup (rate, padsteps::filterCutoff (finiteOr (recipe.filterHz, 1000.0f), rate), 0.70710677f);
        float fast = 0.0f, slow = 0.0f;
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        for (int done = 0; done < n; done += padsteps::maxStretch)
        {
            const int m = juce::jmin (padsteps::maxStretch, n - done);
            chain.run (filter, fast, slow, left + done, right + done, m);
        }
    }

    // The recipe's channel strip, its compressor at its own attack and
    // release rather than the pad renders' 5 ms and 120 ms.
    auto channel = recipeChannel (recipe);
    channel.cAtk = 1.0f;
    channel.cRel = 100.0f;
    processThroughStrip (channel, rate, buffer);

    SoundForge::normalize (buffer);
    return buffer;
}

// Everything one makeCandidates call shares between its renders.
struct CandidateRun
{
    const VexaResponse& answer;
    SampleCache& cache;
    MixerChannel channel;
    juce::File folder;
    juce::String stamp;
    std::vector<MakeCandidate> list;

    // A library sound (and, for a blend, its partner) rendered as a pad
    // through the recipe; appended when its file could be written.
    void renderCandidate (const SampleInfo& sound, const juce::String& label, bool blend, const SampleInfo* partner)
    {
        const auto& recipe = answer.recipe;

        PadSettings pad;
        pad.attack = recipe.attackMs;
        pad.decay = recipe.decayMs;
        pad.sustain = 0.0f;
        pad.release = recipe.releaseMs;
        pad.pitch = recipe.pitchSemi;
        pad.filterType = recipe.filterType;
        pad.filterHz = recipe.filterHz;
        pad.grit = recipe.grit;
        pad.reverse = recipe.reverse;
        pad.layers[0].path = sound.path;
        pad.layers[0].name = sound.name;
        if (blend && partner != nullptr)
        {
            pad.layers[1].path = partner->path;
            pad.layers[1].name = partner->name;
            pad.layers[1].gain = recipe.layer.gainDb;
            pad.layers[1].pitch = recipe.layer.pitchSemi;
        }

        const auto audio = SoundForge::renderPad (pad, &channel, cache);
        const auto stem = "make_" + stamp + "_" + juce::String ((int) list.size());
        const auto file = forgefiles::writePreviewWav (audio, folder, stem);
        if (file != juce::File())
            list.push_back ({ label, sound.name, file, false });
    }
};

bool isExistingFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}
} // namespace

std::vector<MakeCandidate> SoundForge::makeCandidates (const VexaResponse& answer, SampleCache& cache, Library& library)
{
    const auto& profile = answer.profile;
    const auto& words = answer.filters.words;
    const auto category = answer.filters.categories.isEmpty() ? juce::String() : answer.filters.categories[0];

    auto ranked = library.rankForProfile (category, profile.brightness01, profile.sub01, profile.short01, words, 6);
    if (ranked.empty())
        ranked = library.rankForProfile ({}, profile.brightness01, profile.sub01, profile.short01, words, 6);

    CandidateRun run { answer, cache, recipeChannel (answer.recipe), appDataDir().getChildFile ("Temp"),
                       juce::String (forgefiles::uniqueStamp()), {} };
    (void) run.folder.createDirectory();

    if (answer.hasSynth)
    {
        const auto audio = synthesize (answer);
        const auto file = forgefiles::writePreviewWav (audio, run.folder, "make_" + run.stamp + "_gen");
        if (file != juce::File())
            run.list.push_back ({ "GENERATED - synthesized from your words", "The Vexa", file, false });
    }

    if (! ranked.empty())
    {
        const auto& best = ranked.front();
        run.renderCandidate (best, "LIBRARY FLIP - " + best.name, false, nullptr);

        const auto& blendCategory = answer.recipe.layer.category;
        if (blendCategory.isNotEmpty())
        {
            const auto partners = library.rankForProfile (blendCategory, profile.brightness01 * 0.5f, 0.7f,
                                                          profile.short01, {}, 1);
            if (! partners.empty())
                run.renderCandidate (best, "BLEND - " + best.name + " + " + partners.front().name, true,
                                     &partners.front());
        }
    }

    for (size_t i = 0; i < juce::jmin ((size_t) 3, ranked.size()); ++i)
        if (isExistingFile (ranked[i].path))
            run.list.push_back ({ "FROM THE CRATE - " + ranked[i].name, ranked[i].name, juce::File (ranked[i].path), true });

    return run.list;
}
} // namespace bk
