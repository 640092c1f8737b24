#include "processor/BrakkonAudioProcessor.h"

#include "engine/SampleOscillator.h"
#include "engine/SynthDsp.h"
#include "library/SoundForge.h"
#include "base/TempoFromName.h"

#include <bitset>
#include <cmath>
#include <optional>
#include <utility>

// ---------------------------------------------------------------------------
// Structural edits
//
// The render callback holds the render lock for every block, so whatever is
// done under it here delays the host's audio. The rule is therefore: decode,
// analyse and build new records first with no lock held; under the lock only
// fade voices and swap the prepared records in; then, with the lock released,
// let the pad engine reload the changed pads. Swapping (rather than copying)
// also means the records that are replaced are freed after the lock is gone.
// ---------------------------------------------------------------------------
namespace
{
bool isBankIndex (int b) noexcept { return juce::isPositiveAndBelow (b, bk::Crate::numBanks); }
bool isPadIndex (int p) noexcept { return juce::isPositiveAndBelow (p, bk::Bank::numPads); }

bool hasMelName (const bk::Bank& b) { return bk::isMelName (b.name); }

// The tempo a sound of the given length most likely has: the first of 4, 8,
// 16, 32 or 64 beats that gives 60..180 BPM; 0 when none fits or the sound
// is too short to be a loop.
float tempoFromLength (double seconds)
{
    if (! (seconds > 0.5))
        return 0.0f;

    for (const int beats : { 4, 8, 16, 32, 64 })
    {
        const double bpm = 60.0 * beats / seconds;
        if (bpm >= 60.0 && bpm <= 180.0)
            return (float) bpm;
    }
    return 0.0f;
}
} // namespace

namespace
{
// Which pads of a crate have sound, and every file their layers name: taken
// from the incoming records before they go live.
struct CrateSounds
{
    std::bitset<(size_t) (bk::Crate::numBanks * bk::Bank::numPads)> withSound;
    juce::StringArray files;

    explicit CrateSounds (const bk::Crate& crate)
    {
        for (int b = 0; b < bk::Crate::numBanks; ++b)
            for (int p = 0; p < bk::Bank::numPads; ++p)
            {
                const auto& pad = crate.banks[(size_t) b].pads[(size_t) p];
                withSound[(size_t) (b * bk::Bank::numPads + p)] = pad.hasSound();
                for (const auto& layer : pad.layers)
                    if (layer.path.isNotEmpty())
                        files.add (layer.path);
            }
    }

    // The files are decoded side by side first; the pads then take them
    // from the cache one by one.
    void load (bk::Engine& engine) const
    {
        const auto decoded = engine.decodeIntoCache (files);
        for (int b = 0; b < bk::Crate::numBanks; ++b)
            for (int p = 0; p < bk::Bank::numPads; ++p)
                if (withSound[(size_t) (b * bk::Bank::numPads + p)])
                    engine.loadPadSamples (b, p);
    }
};
} // namespace

void BrakkonAudioProcessor::applyIdea (const bk::IdeaState& newIdea)
{
    // The copy (and with it every string the crate holds) is made here; the
    // lock below only exchanges it with the live idea.
    bk::IdeaState incoming (newIdea);
    const CrateSounds sounds (incoming.crate);

    changeLive ([&]
    {
        render.fadeAllPadVoices();
        std::swap (idea, incoming);
        currentBank.store (juce::jlimit (0, bk::Crate::numBanks - 1, idea.selectedBank));
        // Loads still running for the old idea are dropped.
        for (int b = 0; b < bk::Crate::numBanks; ++b)
            for (int p = 0; p < bk::Bank::numPads; ++p)
                engine.bumpPadGeneration (b, p);
    });

    // `incoming` now holds the old idea; it goes when this function returns,
    // outside the lock.
    sounds.load (engine);
}

void BrakkonAudioProcessor::applyCrate (const bk::Crate& newCrate)
{
    bk::Crate incoming (newCrate);
    const CrateSounds sounds (incoming);

    changeLive ([&]
    {
        render.fadeAllPadVoices();
        std::swap (idea.crate, incoming);
        for (int b = 0; b < bk::Crate::numBanks; ++b)
            for (int p = 0; p < bk::Bank::numPads; ++p)
                engine.bumpPadGeneration (b, p);
    });

    // The old crate goes with `incoming`, outside the lock.
    sounds.load (engine);
}

void BrakkonAudioProcessor::allPadNotesOff()
{
    changeLive ([this] { render.fadeAllPadVoices(); });
}

bool BrakkonAudioProcessor::assignSample (int bank, int pad, int layer, const juce::String& path,
                                          const juce::String& name)
{
    if (! isBankIndex (bank) || ! isPadIndex (pad) || ! juce::isPositiveAndBelow (layer, bk::PadSettings::numLayers))
        return false;

    // While the library's index is still being read the path is not known
    // yet; the tempo then comes from the name or the length, as for any
    // sound the library does not know.
    float tempo = 0.0f;
    {
        const juce::ScopedLock libraryLock (library->lock);
        const auto found = library->byPath.find (path);
        if (found != library->byPath.end() && found->second < library->samples.size())
            tempo = library->samples[found->second].bpm;
    }

    if (! (tempo > 0.0f))
    {
        tempo = 0.0f;
        // Decoded into the shared cache, so the reload below finds it there.
        if (auto decoded = engine.cache.get (path); decoded != nullptr)
        {
            const double seconds = decoded->sampleRate > 0.0 ? decoded->getLength() / decoded->sampleRate : 0.0;
            tempo = bk::detectBpmFromName (name);
            if (! (tempo > 0.0f))
                tempo = tempoFromLength (seconds);
        }
    }

    // The new strings are made here so that the lock only exchanges them.
    juce::String newPath (path), newName (name);
    changeLive ([&]
    {
        auto& l = idea.crate.banks[(size_t) bank].pads[(size_t) pad].layers[(size_t) layer];
        std::swap (l.path, newPath);
        std::swap (l.name, newName);
        l.origBpm = tempo;
        engine.bumpPadGeneration (bank, pad);
    });

    engine.loadPadSamples (bank, pad);
    return true;
}

bool BrakkonAudioProcessor::clearPad (int bank, int pad)
{
    if (! isBankIndex (bank) || ! isPadIndex (pad))
        return false;

    bk::PadSettings empty;
    changeLive ([&]
    {
        std::swap (idea.crate.banks[(size_t) bank].pads[(size_t) pad], empty);
        engine.bumpPadGeneration (bank, pad);
    });

    engine.loadPadSamples (bank, pad);
    return true;
}

bool BrakkonAudioProcessor::applyBank (int bank, const bk::Bank& newBank)
{
    if (! isBankIndex (bank))
        return false;

    bk::Bank incoming (newBank);
    changeLive ([&]
    {
        std::swap (idea.crate.banks[(size_t) bank], incoming);
        for (int p = 0; p < bk::Bank::numPads; ++p)
            engine.bumpPadGeneration (bank, p);
    });

    for (int p = 0; p < bk::Bank::numPads; ++p)
        engine.loadPadSamples (bank, p);
    return true;
}

BrakkonAudioProcessor::MelChange BrakkonAudioProcessor::applyMelMode (int bank, int pad)
{
    if (! isBankIndex (bank))
        return MelChange::none;

    auto& backup = melBackup[(size_t) bank];
    const int source = juce::jlimit (0, bk::Bank::numPads - 1, pad);

    bool melNamed = false;
    juce::String sourcePath, sourceName;
    {
        // Worker threads may be assigning sounds: a copy, taken under the
        // edit lock.
        const auto live = readBank (bank);
        melNamed = hasMelName (live);
        sourcePath = live.pads[(size_t) source].layers[0].path;
        sourceName = live.pads[(size_t) source].layers[0].name;
    }

    if (melNamed && backup != nullptr)
    {
        changeLive ([&]
        {
            render.fadeAllPadVoices();
            std::swap (idea.crate.banks[(size_t) bank], *backup);
            for (int p = 0; p < bk::Bank::numPads; ++p)
                engine.bumpPadGeneration (bank, p);
        });
        // The MEL bank, now in the backup's place, goes with it, unlocked.
        backup.reset();

        for (int p = 0; p < bk::Bank::numPads; ++p)
            engine.loadPadSamples (bank, p);
        return MelChange::restored;
    }

    // Switching on, also for a bank that is only named "MEL..." with nothing
    // kept aside for it: it is kept aside whole like any other, so nothing
    // the user made is lost and the next press brings it back.
    if (sourcePath.isEmpty())
        return MelChange::none;

    float shift = 0.0f;
    if (auto decoded = engine.cache.get (sourcePath); decoded != nullptr)
    {
        const float root = bk::SoundForge::detectRootMidi (*decoded);
        if (root > 0.0f)
            shift = -std::fmod (root, 12.0f);
    }

    auto kept = std::make_unique<bk::Bank>();
    juce::String melName ("MEL " + sourceName);
    bool spread = false;
    changeLive ([&]
    {
        auto& live = idea.crate.banks[(size_t) bank];
        const bk::PadSettings src = live.pads[(size_t) source];

        // A worker cleared or replaced the sound while it was analysed.
        if (src.layers[0].path.isEmpty())
            return;
        const bool sameSound = src.layers[0].path == sourcePath;
        const float rootShift = sameSound ? shift : 0.0f;
        if (! sameSound || src.layers[0].name != sourceName)
            melName = "MEL " + src.layers[0].name;

        render.fadeAllPadVoices();
        *kept = live;

        for (int k = 0; k < bk::Bank::numPads; ++k)
        {
            auto& p = live.pads[(size_t) k];
            p = src;
            p.pitch = juce::jlimit (-24.0f, 24.0f, src.pitch + rootShift + (float) k);
            p.noteOverride = -1;
            p.bpmSync = false;
        }
        std::swap (live.name, melName);
        std::swap (backup, kept);
        for (int p = 0; p < bk::Bank::numPads; ++p)
            engine.bumpPadGeneration (bank, p);
        spread = true;
    });
    // A backup held before is freed here, outside the lock.
    kept.reset();
    if (! spread)
        return MelChange::none;

    for (int p = 0; p < bk::Bank::numPads; ++p)
        engine.loadPadSamples (bank, p);
    return MelChange::spread;
}

// ---------------------------------------------------------------------------
// A sound onto a synth oscillator
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::sendSampleToSynth (int oscillator, const juce::String& path, const juce::String& name)
{
    const int slot = bk::sampleOscillatorSlot (oscillator);

    // Decoded and analysed before the edit, so the edit lock is held only
    // for the change itself. A file that does not decode still lands.
    std::optional<float> root;
    if (const auto decoded = engine.cache.get (path))
        root = bk::sampleRootNote (*decoded);

    changeLive ([&] { bk::loadSampleIntoOscillator (synthPatch.osc[(size_t) slot], path, name, root); });
    synth.loadSamples (readSynth());
}
