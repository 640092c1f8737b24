#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Where a staged edit lands: at the next block while the host renders, at
// once while nothing renders (not prepared, released, suspended, or no block
// for a while), so the window, a save and the next block all see it. Never
// lost, never applied twice.

namespace
{
void renderOneBlock (BrakkonAudioProcessor& proc)
{
    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    const juce::ScopedLock renderLock (proc.getCallbackLock());
    proc.processBlock (buffer, midi);
}

const bk::IdeaState& liveIdea (BrakkonAudioProcessor& proc) { return bk::test::internals (proc).idea(); }

juce::ValueTree savedIdea (BrakkonAudioProcessor& proc)
{
    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);
    const auto root = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    return root.getChildWithName ("BRAKKON_IDEA");
}

enum class Quiet
{
    neverPrepared,
    released,
    suspended,
    noBlockForAWhile,
};

struct QuietCase
{
    const char* what;
    Quiet how;
};
} // namespace

TEST (EditLandingTest, WithNoAudioRunningAnEditIsInTheLiveRecordAtOnce)
{
    const QuietCase cases[] = {
        { "never prepared", Quiet::neverPrepared },
        { "released", Quiet::released },
        { "suspended", Quiet::suspended },
        { "no block for a while", Quiet::noBlockForAWhile },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrakkonAudioProcessor proc;
        if (c.how != Quiet::neverPrepared)
        {
            proc.prepareToPlay (44100.0, 256);
            renderOneBlock (proc);
        }
        if (c.how == Quiet::released)
            proc.releaseResources();
        if (c.how == Quiet::suspended)
            proc.suspendProcessing (true);
        if (c.how == Quiet::noBlockForAWhile || c.how == Quiet::suspended)
            bk::test::internals (proc).ageLastBlock (std::chrono::seconds (1));

        proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = false; });
        proc.editBank (2, [] (bk::Bank& b) { b.name = "Kicks"; });
        proc.editSynth ([] (bk::SynthPatchState& s) { s.chan = 3; });
        proc.editSub ([] (bk::SubPatchState& s) { s.chan = 5; });
        proc.editSampleEditor ([] (bk::SampleEditState& s) { s.bpm = 97.0f; });

        EXPECT_FALSE (liveIdea (proc).lightShow);
        EXPECT_EQ (liveIdea (proc).crate.banks[2].name, "Kicks");
        EXPECT_EQ (bk::test::internals (proc).synthPatch().chan, 3);
        EXPECT_EQ (bk::test::internals (proc).subPatch().chan, 5);
        EXPECT_FLOAT_EQ (bk::test::internals (proc).sampleEdit().bpm, 97.0f);
        EXPECT_FALSE (bk::test::internals (proc).editsPending());
        EXPECT_FALSE (bk::IdeaState::fromTree (savedIdea (proc)).lightShow);

        // The next block (when the host comes back) has nothing left to
        // take, and takes nothing twice.
        if (c.how == Quiet::suspended)
            proc.suspendProcessing (false);
        if (c.how != Quiet::neverPrepared)
        {
            proc.prepareToPlay (44100.0, 256);
            renderOneBlock (proc);
            EXPECT_FALSE (liveIdea (proc).lightShow);
            EXPECT_EQ (liveIdea (proc).crate.banks[2].name, "Kicks");
        }
    }
}

TEST (EditLandingTest, WhileTheHostRendersAnEditWaitsForTheNextBlock)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 256);
    bk::test::internals (proc).countAsStoppedAfter (std::chrono::minutes (10)); // however slow this machine is
    renderOneBlock (proc);

    proc.editIdea ([] (bk::IdeaState& i) { i.lightShow = false; });
    // Not in the played record before the block; the reading functions and a
    // save already hold it.
    EXPECT_TRUE (liveIdea (proc).lightShow);
    EXPECT_TRUE (bk::test::internals (proc).editsPending());
    EXPECT_FALSE (proc.readIdea().lightShow);
    EXPECT_FALSE (bk::IdeaState::fromTree (savedIdea (proc)).lightShow);

    renderOneBlock (proc);
    EXPECT_FALSE (liveIdea (proc).lightShow);
    EXPECT_FALSE (bk::test::internals (proc).editsPending());
}

TEST (EditLandingTest, AnEditLeftWaitingWhenTheHostStoppedLandsWithTheNextSave)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 256);
    bk::test::internals (proc).countAsStoppedAfter (std::chrono::minutes (10));
    renderOneBlock (proc);
    proc.editIdea ([] (bk::IdeaState& i) { i.name = "Late"; });
    ASSERT_TRUE (bk::test::internals (proc).editsPending());

    // The host stops calling the render callback right after that block.
    bk::test::internals (proc).ageLastBlock (std::chrono::minutes (11));
    EXPECT_EQ (bk::IdeaState::fromTree (savedIdea (proc)).name, "Late");
    EXPECT_EQ (liveIdea (proc).name, "Late");
    EXPECT_FALSE (bk::test::internals (proc).editsPending());
}

// A host that starts and stops its audio thread again and again while a
// page keeps editing: every edit arrives exactly once, in order, whether a
// block or the editing thread landed it.
TEST (EditLandingTest, NoEditIsLostOrAppliedTwiceWhileTheHostStartsAndStops)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 64);

    constexpr int edits = 4000;
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    std::thread host ([&]
    {
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 64);
        for (int round = 0; ! done.load(); ++round)
        {
            // A burst of blocks, then a pause long enough to count as stopped
            // (and now and then a release and a new preparation).
            for (int b = 0; b < 20 && ! done.load(); ++b)
            {
                juce::MidiBuffer midi;
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                proc.processBlock (buffer, midi);
                ++blocks;
            }
            if (round % 3 == 2)
            {
                // As hosts do it: between blocks, without the render lock.
                proc.releaseResources();
                proc.prepareToPlay (44100.0, 64);
            }
            else
            {
                bk::test::internals (proc).ageLastBlock (std::chrono::seconds (1));
            }
            std::this_thread::yield();
        }
    });

    // Each edit adds one to a counter held in the records; a lost edit or
    // one applied twice shows in the final count.
    for (int k = 0; k < edits; ++k)
    {
        proc.editPad (0, k % 16, [] (bk::PadSettings& s) { s.noteOverride = (s.noteOverride + 1) % 100000; });
        proc.editMixer (k % 16, [] (bk::MixerChannel& c) { c.route = (c.route + 1) % 9; });
        proc.editSub ([] (bk::SubPatchState& s) { s.chan = s.chan % 16 + 1; });
    }
    done.store (true);
    host.join();
    EXPECT_GT (blocks.load(), 0);

    renderOneBlock (proc); // whatever still waited goes in
    int noteSum = 0;
    for (int p = 0; p < 16; ++p)
        noteSum += liveIdea (proc).crate.banks[0].pads[(size_t) p].noteOverride + 1; // from -1
    EXPECT_EQ (noteSum, edits);
    int routeSum = 0;
    for (int c = 0; c < 16; ++c)
        routeSum += liveIdea (proc).mixer[(size_t) c].route;
    EXPECT_EQ (routeSum, 16 * ((edits / 16) % 9)); // 4000 / 16 = 250 steps each
    EXPECT_EQ (bk::test::internals (proc).subPatch().chan, (15 - 1 + edits) % 16 + 1);
    EXPECT_TRUE (proc.readIdea().toTree().isEquivalentTo (liveIdea (proc).toTree()));
}
