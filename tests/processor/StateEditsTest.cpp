#include "processor/BrakkonAudioProcessor.h"
#include "library/SoundForge.h"
#include "support/CaseNames.h"
#include "support/WavFiles.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

using bk::test::live;

using bk::test::TempFolder;
using MelChange = BrakkonAudioProcessor::MelChange;

namespace
{
// wav() converts seconds to frames at this rate. For example, 0.1 s gives 800 frames, which the
// MEL test relies on being under 2048.
constexpr double fileRate = 8000.0; // small files; lengths are what matter here

// Compares by serialising both banks to trees and checking equivalence, so every field the tree
// holds must match, not just the name or the paths.
bool sameBank (const bk::Bank& a, const bk::Bank& b)
{
    return a.toTree (0).isEquivalentTo (b.toTree (0));
}

bool samePad (const bk::PadSettings& a, const bk::PadSettings& b)
{
    return a.toTree (0).isEquivalentTo (b.toTree (0));
}

// Each test gets its own TempFolder and processor. Members are destroyed in reverse order, so the
// processor goes before the folder holding its files.
struct StateEditsTest : ::testing::Test
{
    // Returns the live record itself, so edits made through it bypass the processor's reload
    // logic; the engine only changes when a test asks it to.
    bk::PadSettings& pad (int b, int p) { return live (proc).idea.crate.banks[(size_t) b].pads[(size_t) p]; }
    bk::PadLayer& layer (int b, int p, int l) { return pad (b, p).layers[(size_t) l]; }

    // A mono WAV of the given length holding a quiet tone.
    juce::String wav (const juce::String& name, double seconds, double hz = 220.0)
    {
        auto f = tmp.file (name + ".wav");
        // An existing file is reused as is, so a second call with the same name returns the same
        // path and keeps the first call's length and pitch.
        if (! f.existsAsFile())
        {
            // Frames are rounded, e.g. 0.4 s becomes 3200 frames at 8000 Hz.
            EXPECT_TRUE (bk::test::writeSineWav (f, fileRate, (int) std::lround (seconds * fileRate), hz, 0.5f));
        }
        return f.getFullPathName();
    }

    // A stereo tone at 44.1 kHz with a clear fundamental.
    juce::String tone (const juce::String& name, double hz, double seconds = 1.0)
    {
        auto f = tmp.file (name + ".wav");
        if (! f.existsAsFile())
        {
            // The generator ignores the channel index, so both channels carry the same sample.
            // Frames are truncated, e.g. 0.2 s gives 8820.
            EXPECT_TRUE (bk::test::writeWav (f, 44100.0, 2, (int) (seconds * 44100.0), [hz] (int, int i) {
                return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 44100.0);
            }));
        }
        return f.getFullPathName();
    }

    // Fills a pad's first layer with a sound (records only, no reload).
    void put (bk::Bank& bank, int p, const juce::String& path, const juce::String& name)
    {
        // Only layer 0 is written, and only into the given Bank value, so nothing loads until that
        // bank is applied.
        bank.pads[(size_t) p].layers[0].path = path;
        bank.pads[(size_t) p].layers[0].name = name;
    }

    void strike (int bank, int p)
    {
        // The queued event is picked up by the block rendered next, which is why a test can count
        // the new voice straight after strike returns.
        ASSERT_TRUE (proc.pushPadEvent ({ bank, p, 1.0f, true }));
        renderBlocks (1);
    }

    void renderBlocks (int n)
    {
        // 441 frames at 44.1 kHz is 10 ms per block, so renderBlocks (2) covers 20 ms. The buffer
        // is reused without clearing.
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 441);
        for (int i = 0; i < n; ++i)
        {
            juce::MidiBuffer midi;
            proc.processBlock (buffer, midi);
        }
    }

    // With releasedOnly set, only voices already released are counted, which is how the tests tell
    // fading voices from ones still playing.
    int activeVoices (bool releasedOnly = false) const
    {
        int n = 0;
        for (const auto& v : live (proc).engine.voices)
            if (v.active && (! releasedOnly || v.released))
                ++n;
        return n;
    }

    TempFolder tmp;
    BrakkonAudioProcessor proc;
};

// ---------------------------------------------------------------------------
// assignSample: where the tempo comes from
// ---------------------------------------------------------------------------
struct TempoCase
{
    const char* file;
    const char* displayName;
    double seconds;
    float expected;
};

TEST_F (StateEditsTest, TempoComesFromTheNameElseFromTheLength)
{
    // Length-based tempos are beats × 60 / seconds: 4 beats in 2 s gives 120, in 1.5 s gives 160.
    // For 10 s, 4 and 8 beats give 24 and 48, both rejected, so 16 beats gives 96. For 100 s only
    // 60 s count: 64 beats gives 64.
    const TempoCase cases[] = {
        { "a", "Loop 92bpm", 2.0, 92.0f },   // the name wins over the length
        { "b", "Loop 92bpm", 0.3, 92.0f },   // whatever the length
        { "c", "Loop", 2.0, 120.0f },        // 4 beats
        { "d", "Loop", 3.0, 80.0f },         // 4 beats
        { "e", "Loop", 1.5, 160.0f },        // 4 beats
        { "f", "Loop", 10.0, 96.0f },        // 4 and 8 beats are too slow; 16 beats
        { "g", "Loop", 1.0, 0.0f },          // every beat count is above 180
        { "h", "Loop", 0.4, 0.0f },          // too short for a loop
        { "i", "Loop", 0.5, 0.0f },          // still too short
        { "j", "Loop", 100.0, 64.0f },       // only the first minute is kept: 64 beats in 60 s
        { "k_120bpm", "Loop", 2.5, 96.0f },  // the path's tempo is not read, only the display name's
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto path = wav (c.file, c.seconds);
        // Every case writes to the same slot (bank 1, pad 2, layer 0), so each assignment
        // overwrites the previous case's record.
        ASSERT_TRUE (proc.assignSample (1, 2, 0, path, c.displayName));
        EXPECT_FLOAT_EQ (layer (1, 2, 0).origBpm, c.expected);
        EXPECT_EQ (layer (1, 2, 0).path, path);
        EXPECT_EQ (layer (1, 2, 0).name, juce::String (c.displayName));
        // Besides the record, the engine's decoded sound for the layer and the cache entry under
        // the same path must both exist after the call.
        EXPECT_NE (live (proc).engine.padSamples[1][2][0], nullptr) << "the pad reloads its sound";
        EXPECT_TRUE (live (proc).engine.cache.contains (path));
    }
}

TEST_F (StateEditsTest, TheLibrarysTempoWinsOverNameAndLength)
{
    const auto known = wav ("known", 2.0);
    const auto unknownTempo = wav ("unknownTempo", 3.0);

    // The library is shared by the whole process: put back what it held.
    struct LibraryRestore
    {
        // Snapshots the shared library under its lock. The destructor puts it back even when an
        // ASSERT ends the test body early.
        explicit LibraryRestore (bk::Library& l) : library (l)
        {
            const juce::ScopedLock sl (library.lock);
            samples = library.samples;
            byPath = library.byPath;
        }
        ~LibraryRestore()
        {
            const juce::ScopedLock sl (library.lock);
            library.samples = samples;
            library.byPath = byPath;
        }
        bk::Library& library;
        std::vector<bk::SampleInfo> samples;
        bk::Library::PathMap byPath;
    } restore (proc.sampleLibrary());

    auto addRecord = [this] (const juce::String& path, float bpm)
    {
        const juce::ScopedLock sl (proc.sampleLibrary().lock);
        bk::SampleInfo info;
        info.path = path;
        info.bpm = bpm;
        // byPath maps a path to an index into samples. Taking size() before push_back makes that
        // index the new record's position.
        proc.sampleLibrary().byPath[path] = proc.sampleLibrary().samples.size();
        proc.sampleLibrary().samples.push_back (info);
    };
    addRecord (known, 98.5f);
    addRecord (unknownTempo, 0.0f);

    // The record's 98.5 wins although the name says 92 and 2 s of length would give 120.
    proc.assignSample (0, 0, 1, known, "Loop 92bpm");
    EXPECT_FLOAT_EQ (layer (0, 0, 1).origBpm, 98.5f);

    // A record without a tempo falls through to the name, then the length.
    proc.assignSample (0, 1, 0, unknownTempo, "Loop 92bpm");
    EXPECT_FLOAT_EQ (layer (0, 1, 0).origBpm, 92.0f);
    proc.assignSample (0, 1, 0, unknownTempo, "Loop");
    // With no record tempo and no tempo in the name, 3 s of length at 4 beats gives 80.
    EXPECT_FLOAT_EQ (layer (0, 1, 0).origBpm, 80.0f);

    // The look-up compares the whole path exactly.
    const auto other = wav ("KNOWN", 2.0);
    // The check runs only when the two paths differ. The differently cased path then finds no
    // record and falls back to length: 4 beats in 2 s gives 120.
    if (other != known)
    {
        proc.assignSample (0, 2, 0, other, "Loop");
        EXPECT_FLOAT_EQ (layer (0, 2, 0).origBpm, 120.0f);
    }
}

TEST_F (StateEditsTest, AssignKeepsTheLayersMixAndThePadsSettings)
{
    auto& p = pad (3, 4);
    p.attack = 12.0f;
    p.choke = 2;
    p.noteOverride = 55;
    layer (3, 4, 0).path = wav ("first", 1.0);
    layer (3, 4, 0).name = "first";
    layer (3, 4, 2).gain = -6.0f;
    layer (3, 4, 2).pitch = 3.0f;
    layer (3, 4, 2).trimStart = 0.25f;
    layer (3, 4, 2).trimEnd = 0.75f;
    // A copy of the whole pad taken before the edit, so the comparison below can prove that only
    // the target layer's path and name changed.
    const auto before = p;
    // Loads layer 0 into the engine first, so the test can show that assigning layer 2 leaves the
    // other layers' sounds in place.
    live (proc).engine.loadPadSamples (3, 4);

    // This file is never written, so the assignment records it but nothing decodes.
    const auto missing = tmp.file ("gone_92bpm.wav").getFullPathName();
    ASSERT_TRUE (proc.assignSample (3, 4, 2, missing, "gone 92bpm"));

    EXPECT_EQ (layer (3, 4, 2).path, missing) << "a file that does not decode still lands on the layer";
    EXPECT_EQ (layer (3, 4, 2).name, juce::String ("gone 92bpm"));
    EXPECT_EQ (layer (3, 4, 2).origBpm, 0.0f) << "nothing decoded, so no guess at all";
    EXPECT_EQ (layer (3, 4, 2).gain, -6.0f);
    EXPECT_EQ (layer (3, 4, 2).pitch, 3.0f);
    EXPECT_EQ (layer (3, 4, 2).trimStart, 0.25f);
    EXPECT_EQ (layer (3, 4, 2).trimEnd, 0.75f);

    auto expected = before;
    // Only path and name are changed on the copy, so samePad also requires origBpm to be unchanged
    // from before.
    expected.layers[2].path = missing;
    expected.layers[2].name = "gone 92bpm";
    EXPECT_TRUE (samePad (p, expected));

    EXPECT_NE (live (proc).engine.padSamples[3][4][0], nullptr) << "the other layers still play";
    EXPECT_EQ (live (proc).engine.padSamples[3][4][2], nullptr);

    // Outside the crate: refused, nothing touched.
    const auto crateBefore = live (proc).idea.crate.toTree();
    // Out-of-range bank, pad and layer indices are each refused. The crate tree is compared
    // afterwards to show that none of the three calls changed anything.
    EXPECT_FALSE (proc.assignSample (16, 0, 0, missing, "x"));
    EXPECT_FALSE (proc.assignSample (0, -1, 0, missing, "x"));
    EXPECT_FALSE (proc.assignSample (0, 0, 4, missing, "x"));
    EXPECT_TRUE (live (proc).idea.crate.toTree().isEquivalentTo (crateBefore));
}

// ---------------------------------------------------------------------------
// clearPad, applyBank, applyIdea
// ---------------------------------------------------------------------------
TEST_F (StateEditsTest, ClearPadLetsTheSoundFinishAndLeavesADefaultPad)
{
    // Rendering needs a prepared processor. The tone is 1 s long, so the voice outlasts the blocks
    // rendered below.
    proc.prepareToPlay (44100.0, 441);
    proc.assignSample (0, 6, 0, tone ("clear", 220.0, 1.0), "clear");
    pad (0, 6).pitch = 5.0f;
    strike (0, 6);
    ASSERT_EQ (activeVoices(), 1);

    // The pad's record becomes a default PadSettings and all four engine layers are emptied, yet
    // the voice is not released.
    ASSERT_TRUE (proc.clearPad (0, 6));
    EXPECT_TRUE (samePad (pad (0, 6), bk::PadSettings()));
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ (live (proc).engine.padSamples[0][6][l], nullptr);

    EXPECT_EQ (activeVoices(), 1);
    EXPECT_EQ (activeVoices (true), 0) << "the sounding voice is not faded";
    renderBlocks (5);
    // After five more blocks (50 ms) of a 1 s tone, the voice is still active.
    EXPECT_EQ (activeVoices(), 1) << "it plays on with its own sound";

    EXPECT_FALSE (proc.clearPad (-1, 0));
    EXPECT_FALSE (proc.clearPad (0, 16));
}

TEST_F (StateEditsTest, ApplyBankReplacesTheWholeSlotAndReloadsEveryPad)
{
    proc.prepareToPlay (44100.0, 441);
    const auto a = tone ("a", 220.0);
    const auto b = tone ("b", 330.0);
    proc.assignSample (2, 0, 0, a, "a");
    proc.assignSample (2, 9, 0, a, "a");
    // Bank 2 is shown before striking, so that the strike on (2, 0) leaves one voice sounding for
    // the check that applyBank does not release it.
    proc.showBank (2);
    strike (2, 0);
    ASSERT_EQ (activeVoices(), 1);

    bk::Bank incoming;
    incoming.name = "Loaded";
    put (incoming, 1, b, "b");
    incoming.pads[1].grit = 0.3f;

    // The whole slot is replaced by the incoming bank, including its name. Pads 0 and 9, empty in
    // the incoming bank, lose their engine sounds; pad 1 gets b.
    ASSERT_TRUE (proc.applyBank (2, incoming));
    EXPECT_TRUE (sameBank (live (proc).idea.crate.banks[2], incoming));
    EXPECT_EQ (live (proc).idea.crate.banks[2].name, juce::String ("Loaded"));
    EXPECT_EQ (activeVoices (true), 0) << "sounding voices are not faded";

    EXPECT_EQ (live (proc).engine.padSamples[2][0][0], nullptr) << "a pad emptied by the bank is emptied in the engine";
    EXPECT_EQ (live (proc).engine.padSamples[2][9][0], nullptr);
    ASSERT_NE (live (proc).engine.padSamples[2][1][0], nullptr);
    EXPECT_EQ (live (proc).engine.padSamples[2][1][0]->path, b);

    // Slot 16 and slot -1 are both refused.
    EXPECT_FALSE (proc.applyBank (16, incoming));
    EXPECT_FALSE (proc.applyBank (-1, incoming));
}

TEST_F (StateEditsTest, ApplyIdeaFadesTakesTheBankAndReloadsOnlyPadsWithSound)
{
    proc.prepareToPlay (44100.0, 441);
    proc.assignSample (0, 0, 0, tone ("old", 220.0), "old");
    // tone ("old", ...) is called twice and returns the same file both times, so both pads share
    // one sound.
    proc.assignSample (0, 1, 0, tone ("old", 220.0), "old");
    strike (0, 0);
    strike (0, 1);
    ASSERT_EQ (activeVoices(), 2);

    bk::IdeaState next;
    next.name = "Next";
    // selectedBank in the incoming idea decides which bank is shown afterwards, checked through
    // shownBank().
    next.selectedBank = 5;
    next.master = -3.0f;
    next.mixer[4].pan = 0.5f;
    next.sections[2].drive = 0.4f;
    put (next.crate.banks[5], 3, tone ("new", 440.0), "new");

    proc.applyIdea (next);
    EXPECT_EQ (proc.shownBank(), 5);
    EXPECT_TRUE (live (proc).idea.toTree().isEquivalentTo (next.toTree()));
    EXPECT_EQ (activeVoices (true), 2) << "both voices fade";
    // Two 10 ms blocks are enough for both released voices to go silent.
    renderBlocks (2); // 20 ms
    EXPECT_EQ (activeVoices(), 0) << "silent within 10 ms";

    EXPECT_NE (live (proc).engine.padSamples[5][3][0], nullptr);
    // Pads that lost their sound are not reloaded (their engine entry is not
    // consulted: a pad without sound plays nothing).
    strike (0, 0);
    EXPECT_EQ (activeVoices(), 0);
}

// ---------------------------------------------------------------------------
// MEL mode
// ---------------------------------------------------------------------------
TEST_F (StateEditsTest, MelSpreadsOnePadChromaticallyAndRestoresTheBank)
{
    proc.prepareToPlay (44100.0, 441);
    const double rootMidi = 61.3;
    // For a MIDI note of 61.3 this gives about 282 Hz. The expected pitches below use the detected
    // root, not 61.3 itself.
    const double hz = 440.0 * std::pow (2.0, (rootMidi - 69.0) / 12.0);
    const auto lead = tone ("lead", hz);
    const auto hat = tone ("hat", 3000.0, 0.2);

    bk::Bank drums;
    drums.name = "Drums";
    for (int p = 0; p < 16; ++p)
        put (drums, p, hat, "hat " + juce::String (p));
    put (drums, 2, lead, "Lead");
    drums.pads[2].layers[1].path = hat;
    drums.pads[2].layers[1].gain = -4.0f;
    drums.pads[2].noteOverride = 50;
    drums.pads[2].bpmSync = true;
    drums.pads[2].attack = 7.0f;
    proc.applyBank (4, drums);
    proc.showBank (4);
    // Striking pad 7, which holds the hat, leaves a voice sounding so the test can check that
    // switching to MEL releases it.
    strike (4, 7);
    ASSERT_EQ (activeVoices(), 1);

    const float detected = bk::SoundForge::detectRootMidi (*live (proc).engine.cache.get (lead));
    ASSERT_NEAR (detected, rootMidi, 0.1);
    // Worked through: fmod (61.3, 12) is 1.3, so the shift is -1.3. Pad k gets -1.3 + k, pad 0
    // gets -1.3 and pad 15 gets 13.7.
    const float shift = -std::fmod (detected, 12.0f);

    // Every pad becomes a copy of pad 2 with its pitch stepped by one per pad. noteOverride is
    // reset to -1 and bpmSync is cleared, while attack and layer 1's path and gain are kept. The
    // bank is renamed "MEL " plus layer 0's name.
    EXPECT_EQ (proc.applyMelMode (4, 2), MelChange::spread);
    const auto& mel = live (proc).idea.crate.banks[4];
    EXPECT_EQ (mel.name, juce::String ("MEL Lead"));
    for (int k = 0; k < 16; ++k)
    {
        SCOPED_TRACE (k);
        const auto& p = mel.pads[(size_t) k];
        EXPECT_NEAR (p.pitch, shift + (float) k, 1.0e-4f);
        EXPECT_EQ (p.noteOverride, -1);
        EXPECT_FALSE (p.bpmSync);
        EXPECT_EQ (p.attack, 7.0f);
        EXPECT_EQ (p.layers[0].path, lead);
        EXPECT_EQ (p.layers[1].path, hat);
        EXPECT_EQ (p.layers[1].gain, -4.0f);
        ASSERT_NE (live (proc).engine.padSamples[4][k][0], nullptr);
        EXPECT_EQ (live (proc).engine.padSamples[4][k][0]->path, lead);
    }
    EXPECT_NEAR (mel.pads[0].pitch, -1.3f, 0.1f);
    EXPECT_NEAR (mel.pads[15].pitch, 13.7f, 0.1f);
    EXPECT_EQ (activeVoices (true), 1) << "sounding pads fade";

    // The slot's backup holds the bank exactly as it was before the spread.
    ASSERT_NE (live (proc).melBackup[4], nullptr);
    EXPECT_TRUE (sameBank (*live (proc).melBackup[4], drums));

    strike (4, 0);
    // A second call on a slot with a backup restores the bank and empties the backup. Every
    // sounding voice fades, and the engine reloads the original pads.
    EXPECT_EQ (proc.applyMelMode (4, 0), MelChange::restored);
    EXPECT_TRUE (sameBank (live (proc).idea.crate.banks[4], drums));
    EXPECT_EQ (live (proc).melBackup[4], nullptr);
    EXPECT_EQ (activeVoices (true), activeVoices()) << "every sounding voice fades";
    EXPECT_EQ (live (proc).engine.padSamples[4][2][0]->path, lead);
    EXPECT_EQ (live (proc).engine.padSamples[4][3][0]->path, hat);
}

TEST_F (StateEditsTest, MelPitchesStopAtTwoOctavesAndNeedARootForTheShift)
{
    bk::Bank b;
    // 0.1 s at 8000 Hz is 800 frames, so no root is detected and the shift is 0. The spread starts
    // from the pad's own pitch of 20.
    put (b, 15, wav ("short", 0.1), "short"); // under 2048 frames: no root
    b.pads[15].pitch = 20.0f;
    proc.applyBank (0, b);

    // Pad 40 is taken as pad 15. Pitches then rise one per pad from 20 and stop at 24, so pads 4
    // to 15 all hold 24.
    ASSERT_EQ (proc.applyMelMode (0, 40), MelChange::spread) << "a pad beyond the bank means its last pad";
    EXPECT_EQ (live (proc).idea.crate.banks[0].name, juce::String ("MEL short"));
    const float expected[16] = { 20, 21, 22, 23, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24 };
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (pad (0, k).pitch, expected[k]) << k;
}

TEST_F (StateEditsTest, MelOnAPadWithoutAFirstLayerChangesNothing)
{
    bk::Bank b;
    b.name = "Keys";
    // Only layer 1 holds a sound, and layer 0 is empty.
    b.pads[3].layers[1].path = wav ("second", 0.5);
    proc.applyBank (1, b);

    // With no first layer, nothing is spread, the bank stays as applied and no backup is made.
    // Banks 16 and -1 also give none.
    EXPECT_EQ (proc.applyMelMode (1, 3), MelChange::none);
    EXPECT_TRUE (sameBank (live (proc).idea.crate.banks[1], b));
    EXPECT_EQ (live (proc).melBackup[1], nullptr) << "nothing is kept aside";
    EXPECT_EQ (proc.applyMelMode (16, 0), MelChange::none);
    EXPECT_EQ (proc.applyMelMode (-1, 0), MelChange::none);
}

// A bank that is only named like a MEL bank, with nothing kept aside for it,
// must never lose its pads: it is kept aside and spread like any other bank.
struct MelNameCase
{
    const char* name;
};

// GoogleTest calls this to print the parameter in failure messages, so a failing case shows its
// bank name.
void PrintTo (const MelNameCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class MelNamedBankTest : public StateEditsTest, public ::testing::WithParamInterface<MelNameCase>
{
};

TEST_P (MelNamedBankTest, KeepsThePadsAndComesBackWhole)
{
    const auto a = wav ("a", 0.5, 200.0);
    const auto b = wav ("b", 0.5, 300.0);
    bk::Bank user;
    user.name = GetParam().name;
    for (int p = 0; p < 16; ++p)
    {
        // Even pads get a and odd pads get b; pitches run 0, -1, ... -15. That way the restored
        // bank is distinguishable pad by pad.
        put (user, p, p % 2 == 0 ? a : b, "sound " + juce::String (p));
        user.pads[(size_t) p].pitch = (float) -p;
    }
    proc.applyBank (7, user);

    EXPECT_EQ (proc.applyMelMode (7, 1), MelChange::spread);
    // Pad 1 is spread, so the name comes from its layer 0's name, "sound 1", whatever the bank was
    // called.
    EXPECT_EQ (live (proc).idea.crate.banks[7].name, juce::String ("MEL sound 1"));
    ASSERT_NE (live (proc).melBackup[7], nullptr);
    EXPECT_TRUE (sameBank (*live (proc).melBackup[7], user));

    EXPECT_EQ (proc.applyMelMode (7, 1), MelChange::restored);
    EXPECT_TRUE (sameBank (live (proc).idea.crate.banks[7], user));
    EXPECT_EQ (live (proc).melBackup[7], nullptr);
    // Pad 5 is odd, so after the restore the engine must hold b again, not a from the spread.
    EXPECT_EQ (live (proc).engine.padSamples[7][5][0]->path, b);
}

// Each instance's name is built from caseName of the bank name followed by the parameter's index.
INSTANTIATE_TEST_SUITE_P (Names, MelNamedBankTest,
                          ::testing::Values (MelNameCase { "MELODY" },      // a user's bank
                                             MelNameCase { "MEL Strings" }, // a MEL bank from a document
                                             MelNameCase { "melody" }),     // not a MEL name at all
                          [] (const auto& testInfo) { return bk::test::caseName (testInfo.param.name) + "_" + std::to_string (testInfo.index); });

TEST_F (StateEditsTest, BackupsOutliveIdeasAndBanksAppliedOverThem)
{
    const auto a = wav ("a", 0.5);
    bk::Bank original;
    original.name = "Original";
    put (original, 0, a, "a");
    put (original, 9, a, "nine");
    proc.applyBank (3, original);
    // Turning MEL on here stores the bank "Original" as slot 3's backup.
    ASSERT_EQ (proc.applyMelMode (3, 0), MelChange::spread);

    // A new idea whose bank 3 happens to be a MEL bank: the slot's backup is
    // still the bank kept aside when MEL was switched on there.
    bk::IdeaState next;
    next.crate.banks[3].name = "MEL Other";
    put (next.crate.banks[3], 0, a, "other");
    // Applying an idea replaces bank 3 but not the slot's backup, so the next call restores
    // "Original", not the new bank.
    proc.applyIdea (next);
    ASSERT_NE (live (proc).melBackup[3], nullptr);

    EXPECT_EQ (proc.applyMelMode (3, 0), MelChange::restored);
    EXPECT_TRUE (sameBank (live (proc).idea.crate.banks[3], original));
}

// ---------------------------------------------------------------------------
// Edits from several threads while the host renders
// ---------------------------------------------------------------------------
TEST_F (StateEditsTest, WorkerAssignmentsEditsAndRenderingLeaveTheEngineMatchingTheRecords)
{
    proc.prepareToPlay (44100.0, 256);
    const juce::String sounds[] = { wav ("w0", 0.2, 200.0), wav ("w1", 0.3, 300.0), wav ("w2", 0.4, 400.0) };

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
        while (! done.load())
        {
            juce::MidiBuffer midi;
            // Each block carries a note-on for a note from 36 to 51, picked from the millisecond
            // counter, so voices keep starting while the edits run.
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (int) (juce::Time::getMillisecondCounter() % 16), 1.0f), 0);
            // The callback lock is taken around every block, as a host does, so edits that take
            // this lock interleave with rendering.
            const juce::ScopedLock sl (proc.getCallbackLock());
            proc.processBlock (buffer, midi);
        }
    });

    // Render-to-pad threads put sounds on bank 0 while the user edits it.
    std::thread worker ([&]
    {
        for (int round = 0; round < 6; ++round)
            for (int p = 0; p < 16; ++p)
                proc.assignSample (0, p, round % 4, sounds[(size_t) ((p + round) % 3)], "w");
    });

    bk::Bank other;
    put (other, 0, sounds[0], "x");
    for (int round = 0; round < 6; ++round)
    {
        // Pads 0, 3, 6, 9, 12 and 15 are cleared.
        for (int p = 0; p < 16; p += 3)
            proc.clearPad (0, p);
        proc.applyBank (0, other);
        // Bank 0 was just applied with a sound on pad 0's first layer, and any existing backup
        // outlives applyBank. Each call is therefore expected to either spread or restore.
        const auto change = proc.applyMelMode (0, 0);
        EXPECT_NE (change, MelChange::none);
    }

    worker.join();
    // Rendering stops only after the worker has finished, so it overlaps every edit.
    done = true;
    audio.join();

    // Whatever order the edits landed in, the engine plays what the records say.
    for (int p = 0; p < 16; ++p)
        for (int l = 0; l < 4; ++l)
        {
            SCOPED_TRACE (juce::String (p) + "/" + juce::String (l));
            const auto& path = layer (0, p, l).path;
            const auto& loaded = live (proc).engine.padSamples[0][p][l];
            // An empty path must mean no engine sound, and a set path must mean a sound loaded
            // from exactly that path.
            if (path.isEmpty())
                EXPECT_EQ (loaded, nullptr);
            else
            {
                ASSERT_NE (loaded, nullptr);
                EXPECT_EQ (loaded->path, path);
            }
        }
}

// ---------------------------------------------------------------------------
// The render lock is held only for swaps and fades, never for decoding
// ---------------------------------------------------------------------------
TEST_F (StateEditsTest, ApplyingAFullCrateHoldsTheRenderLockOnlyBriefly)
{
    proc.prepareToPlay (48000.0, 256);

    auto fullIdea = [this] (const juce::String& tag)
    {
        bk::IdeaState idea;
        // 16 banks × 16 pads × 4 layers gives 1024 files of 0.05 s (400 frames each). The tag
        // makes the second idea's files all different from the first's.
        for (int b = 0; b < 16; ++b)
            for (int p = 0; p < 16; ++p)
                for (int l = 0; l < 4; ++l)
                {
                    const auto name = tag + juce::String (b) + "_" + juce::String (p) + "_" + juce::String (l);
                    auto& layer = idea.crate.banks[(size_t) b].pads[(size_t) p].layers[(size_t) l];
                    layer.path = wav (name, 0.05, 100.0 + 10.0 * l);
                    layer.name = name;
                }
        return idea;
    };
    const auto first = fullIdea ("x");
    const auto second = fullIdea ("y");

    // Stands in for the host's audio thread: takes the lock the way the host
    // does around every block and notes the longest it had to wait for it.
    // A busy machine can stall either thread now and then, so the longest
    // wait of a run is noise-prone; a real long hold (decoding the crate's
    // new files under the lock) shows in every run. Up to three runs: the
    // best one counts, against a bound above scheduling stalls on a loaded
    // machine. The figure itself is measured in bench/ (the audio thread's
    // waits).
    const double holdBoundMs = 50.0;
    auto longestWaitWhileApplying = [&] (int& blocks)
    {
        std::atomic<bool> done { false };
        std::atomic<long long> longestNs { 0 };
        std::atomic<int> rounds { 0 };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
            juce::MidiBuffer midi;
            auto& lock = proc.getCallbackLock();
            while (! done.load())
            {
                // Only when tryEnter fails, meaning another thread holds the lock, is the wait
                // timed, so uncontended blocks add no measurement.
                if (! lock.tryEnter())
                {
                    const auto t0 = std::chrono::steady_clock::now();
                    lock.enter();
                    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds> (
                                            std::chrono::steady_clock::now() - t0).count();
                    // Only this thread writes longestNs, so the separate load and store cannot
                    // lose a larger value.
                    if (waited > longestNs.load())
                        longestNs = waited;
                }
                proc.processBlock (buffer, midi);
                lock.exit();
                ++rounds;
                std::this_thread::yield();
            }
        });

        // Each apply replaces a full crate with a full crate whose files are not yet decoded.
        proc.applyIdea (second); // a full crate replaces a full crate, new files decoded
        proc.applyIdea (first);  // and back
        done = true;
        audio.join();
        blocks = rounds.load();
        // Nanoseconds are converted to milliseconds for comparison with holdBoundMs.
        return (double) longestNs.load() / 1.0e6;
    };

    // The first idea is applied up front, so every measured run starts from a full crate.
    proc.applyIdea (first);
    std::vector<double> runs;
    int blocks = 0;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        {
            // No voice plays here, so the decoded sounds can go: every file
            // is decoded again.
            const juce::ScopedLock sl (live (proc).engine.cache.lock);
            live (proc).engine.cache.samples.clear();
        }
        runs.push_back (longestWaitWhileApplying (blocks));
        EXPECT_GT (blocks, 0);
        // Runs stop at the first one under the bound. Otherwise up to three are taken, and the
        // smallest of them is judged.
        if (runs.back() < holdBoundMs)
            break;
    }

    const double best = *std::min_element (runs.begin(), runs.end());
    std::cout << "[ lock     ] longest render-lock wait while applying two full crates: " << best << " ms"
              << " (runs: " << runs.size() << ", last run " << blocks << " blocks)" << std::endl;
    // The best wait is stored with three decimals as a property in the test report.
    RecordProperty ("longestRenderLockWaitMs", juce::String (best, 3).toStdString());

    EXPECT_LT (best, holdBoundMs) << "the render lock is held only to swap prepared records";
    // After switching back to the first idea, the last layer of the last pad of the last bank must
    // hold the first idea's file.
    ASSERT_NE (live (proc).engine.padSamples[15][15][3], nullptr);
    EXPECT_EQ (live (proc).engine.padSamples[15][15][3]->path, first.crate.banks[15].pads[15].layers[3].path);
}
} // namespace
