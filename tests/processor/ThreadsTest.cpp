#include "processor/BrakkonAudioProcessor.h"
#include "support/WavFiles.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using bk::test::live;

// The processor as a host and an open editor drive it at once: the host's
// audio thread rendering under the render lock, a worker assigning and
// clearing sounds and loading pads, a page writing every editable field of
// every record and playing the keyboards, and the host saving and restoring.
// Run under AddressSanitizer and ThreadSanitizer builds, this is where data
// races, use-after-free and lost edits show.

namespace
{
using bk::test::TempFolder;

// Nudges every number and flag of a record's tree: doubles move a little,
// ints flip their lowest bit, bools toggle. Texts stay.
juce::ValueTree nudged (juce::ValueTree tree, int round)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto value = tree.getProperty (name);
        if (value.isBool())
            tree.setProperty (name, ! (bool) value, nullptr);
        else if (value.isInt())
            tree.setProperty (name, (int) value ^ 1, nullptr);
        else if (value.isDouble())
            tree.setProperty (name, (double) value * 0.97 + 0.01 * (round % 5), nullptr);
    }
    for (auto child : tree)
        nudged (child, round);
    return tree;
}

struct Chunk
{
    juce::MemoryBlock bytes;
    juce::ValueTree tree;
};

Chunk save (BrakkonAudioProcessor& proc)
{
    Chunk c;
    proc.getStateInformation (c.bytes);
    c.tree = juce::ValueTree::readFromData (c.bytes.getData(), c.bytes.getSize());
    return c;
}

// What restoring a record's saved tree must give back.
template <typename Record>
bool restoresAs (const Record& restored, const juce::ValueTree& saved)
{
    return restored.toTree().isEquivalentTo (Record::fromTree (saved).toTree());
}
} // namespace

TEST (ThreadsTest, RenderingWorkersPagesAndHostSavesRunTogether)
{
    TempFolder tmp;
    std::vector<juce::String> sounds;
    for (int i = 0; i < 6; ++i)
    {
        const auto f = tmp.file ("sound" + juce::String (i) + ".wav");
        const double hz = 110.0 * (i + 1);
        ASSERT_TRUE (bk::test::writeWav (f, 44100.0, 1 + i % 2, 2000 + 700 * i,
                                         [hz] (int, int n) { return 0.5f * (float) std::sin (6.2831853 * hz * n / 44100.0); }));
        sounds.push_back (f.getFullPathName());
    }

    BrakkonAudioProcessor proc;
    proc.prepareToPlay (44100.0, 256);
    proc.editIdea ([] (bk::IdeaState& i) { i.midiMode = 1; });
    for (int p = 0; p < 16; ++p)
        proc.assignSample (0, p, 0, sounds[(size_t) p % sounds.size()], "Sound");

    // Three seconds together, and on a loaded machine on until the host has
    // saved and rendered a few times (within a bound).
    std::atomic<int> renders { 0 }, nonFinite { 0 }, saves { 0 }, badRestores { 0 };
    const auto start = juce::Time::getMillisecondCounter();
    auto running = [&]
    {
        const auto elapsed = juce::Time::getMillisecondCounter() - start;
        return elapsed < 3000 || ((saves.load() <= 2 || renders.load() <= 10) && elapsed < 60000);
    };

    // The host's audio thread.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int b = 0; running(); ++b)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1 + b % 2, 36 + b % 16, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOn (16, 48 + b % 12, (juce::uint8) 90), 3);
            midi.addEvent (juce::MidiMessage::noteOn (15, 36, (juce::uint8) 90), 5);
            if (b % 5 == 4)
                midi.addEvent (juce::MidiMessage::noteOff (16, 48 + (b - 4) % 12), 7);
            if (b % 97 == 0)
                midi.addEvent (juce::MidiMessage::programChange (1, b % 16), 9);
            {
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                proc.processBlock (buffer, midi);
            }
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        ++nonFinite;
            ++renders;
        }
    });

    // A worker assigning sounds (as the browser's drops and the forge do),
    // and the pad-load thread's job.
    std::thread worker ([&]
    {
        for (int k = 0; running(); ++k)
        {
            const int bank = k % 3, pad = (k * 7) % 16, layer = k % 4;
            if (k % 11 == 10)
                proc.clearPad (bank, pad);
            else
                proc.assignSample (bank, pad, layer, sounds[(size_t) k % sounds.size()], "Sound " + juce::String (k));
            if (k % 40 == 39)
                live (proc).engine.loadAllPads (nullptr);
            if (k % 53 == 52)
                proc.applyMelMode (2, pad);
        }
    });

    // A page writing every editable field of every record, and playing.
    std::thread page ([&]
    {
        for (int round = 0; running(); ++round)
        {
            for (int b = 0; b < 3; ++b)
            {
                for (int p = 0; p < 16; ++p)
                {
                    proc.editPad (b, p, [&] (bk::PadSettings& s)
                    {
                        auto edited = bk::PadSettings::fromTree (nudged (s.toTree (p), round));
                        for (size_t l = 0; l < s.layers.size(); ++l)
                        {
                            edited.layers[l].path = s.layers[l].path; // sounds change through assignSample
                            edited.layers[l].name = s.layers[l].name;
                        }
                        s = edited;
                    });
                }
                proc.editBank (b, [&] (bk::Bank& bank) { bank.name = "Bank " + juce::String (round % 10); });
            }
            for (int c = 0; c < bk::IdeaState::numChannels; ++c)
            {
                proc.editMixer (c, [&] (bk::MixerChannel& m)
                {
                    m.gain = -3.0f + (float) (round % 4);
                    m.pan = -0.5f + 0.1f * (float) (round % 10);
                    m.mute = round % 17 == 0;
                    m.solo = false;
                    m.eqLow = (float) (round % 5);
                    m.eqMid = -(float) (round % 3);
                    m.eqMidHz = 500.0f + 10.0f * (float) (round % 50);
                    m.eqHigh = 1.0f;
                    m.cThresh = -10.0f - (float) (round % 10);
                    m.cRatio = 2.0f + (float) (round % 3);
                    m.cAtk = 3.0f;
                    m.cRel = 80.0f + (float) (round % 40);
                    m.cMakeup = 1.0f;
                    m.route = (round + c) % 3;
                });
            }
            for (int s = 0; s < bk::IdeaState::numSections; ++s)
            {
                proc.editSection (s, [&] (bk::MixSection& m)
                {
                    m.gain = -1.0f;
                    m.pan = 0.1f * (float) (round % 5);
                    m.mute = false;
                    m.solo = false;
                    m.eqLow = (float) (round % 3);
                    m.eqHigh = -(float) (round % 3);
                    m.drive = 0.1f * (float) (round % 4);
                    m.space = 0.1f * (float) (round % 6);
                    m.route = round % 2;
                });
            }
            proc.editIdea ([&] (bk::IdeaState& i)
            {
                i.name = "Idea " + juce::String (round % 7);
                i.master = -(float) (round % 6);
                i.bankMode = round % 2;
                i.rollRate = round % 5;
                i.midiMode = 1;
                i.midiFocus = round % 4;
                i.lastPage = round % 5;
                i.ctrlMap[(size_t) (round % 16)] = 36 + round % 16;
                i.ctrlName = "Map " + juce::String (round % 3);
                i.masterSync = round % 2 == 0;
                i.lightShow = round % 3 == 0;
            });
            proc.editSynth ([&] (bk::SynthPatchState& s)
            {
                auto edited = bk::SynthPatchState::fromTree (nudged (s.toTree(), round));
                edited.chan = 16;
                for (size_t k = 0; k < s.osc.size(); ++k)
                {
                    edited.osc[k].wave = s.osc[k].wave;
                    edited.osc[k].path = s.osc[k].path;
                }
                s = edited;
            });
            proc.editSub ([&] (bk::SubPatchState& s)
            {
                auto edited = bk::SubPatchState::fromTree (nudged (s.toTree(), round));
                edited.chan = 15;
                s = edited;
            });
            proc.editSampleEditor ([&] (bk::SampleEditState& s)
            {
                auto edited = bk::SampleEditState::fromTree (nudged (s.toTree(), round));
                edited.chan = 14;
                edited.chops.clearQuick();
                for (int c = 1; c < 1 + round % 12; ++c)
                    edited.chops.add (c * 150);
                s = edited;
            });

            proc.pushPadEvent ({ 0, round % 16, 0.9f, true });
            proc.pushPadEvent ({ 0, round % 16, 0.0f, false });
            proc.synthKeyboardState().noteOn (16, 60 + round % 12, 0.8f);
            proc.subKeyboardState().noteOn (15, 40, 0.8f);
            proc.sampleKeyboardState().noteOn (14, 36 + round % 12, 0.8f);
            proc.synthKeyboardState().noteOff (16, 60 + round % 12, 0.0f);
            proc.subKeyboardState().noteOff (15, 40, 0.0f);
            proc.sampleKeyboardState().noteOff (14, 36 + round % 12, 0.0f);

            // What the pages show comes from the reading functions, whole:
            // a name this thread gave, or the default of a state the host
            // saved before the first rename and has restored since.
            const auto name = proc.readBank (1).name;
            EXPECT_TRUE (name.startsWith ("Bank ") || name == bk::Bank().name) << name;
        }
    });

    // The host saving (and now and then restoring into this instance) from
    // its own thread; every chunk restores whole into another instance.
    BrakkonAudioProcessor other;
    for (int round = 0; running(); ++round)
    {
        const auto chunk = save (proc);
        ++saves;
        other.setStateInformation (chunk.bytes.getData(), (int) chunk.bytes.getSize());
        const bool whole = other.getRestoreProblem().isEmpty()
                        && restoresAs (other.readIdea(), chunk.tree.getChildWithName ("BRAKKON_IDEA"))
                        && restoresAs (other.readSynth(), chunk.tree.getChildWithName ("ZEDAZIROV"))
                        && restoresAs (other.readSub(), chunk.tree.getChildWithName ("SUBVORN"))
                        && restoresAs (other.readSampleEditor(), chunk.tree.getChildWithName ("SAMPLEVORN"));
        if (! whole)
            ++badRestores;
        if (round % 4 == 3)
            proc.setStateInformation (chunk.bytes.getData(), (int) chunk.bytes.getSize());
    }

    audio.join();
    worker.join();
    page.join();

    EXPECT_GT (renders.load(), 10);
    EXPECT_GT (saves.load(), 2);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (badRestores.load(), 0);

    // Once the threads are done, the played records are the newest ones:
    // nothing was lost between the staged copies and the audio thread.
    const auto newest = save (proc);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer none;
    proc.processBlock (buffer, none);
    EXPECT_TRUE (live (proc).idea.toTree().isEquivalentTo (bk::IdeaState::fromTree (newest.tree.getChildWithName ("BRAKKON_IDEA"))
                                                        .toTree().setProperty ("selectedBank", live (proc).idea.selectedBank, nullptr)));
    EXPECT_TRUE (restoresAs (live (proc).synthPatch, newest.tree.getChildWithName ("ZEDAZIROV")));

    // And every pad plays what its layers name.
    for (int b = 0; b < 3; ++b)
    {
        for (int p = 0; p < 16; ++p)
        {
            const auto pad = proc.readPad (b, p);
            for (int l = 0; l < 4; ++l)
            {
                const auto& loaded = live (proc).engine.padSamples[b][p][l];
                const auto& path = pad.layers[(size_t) l].path;
                if (path.isNotEmpty())
                {
                    ASSERT_NE (loaded, nullptr) << b << "/" << p << "/" << l;
                    EXPECT_EQ (loaded->path, path) << b << "/" << p << "/" << l;
                }
            }
        }
    }
}

// The capture's landing reads the prepared rate on the message thread while
// the host prepares again on its own: 2,300 frames are short of 50 ms at the
// prepared 48 kHz (though not at 44.1 kHz), so every landing is refused.
TEST (ThreadsTest, TheCaptureReadsThePreparedRateWhileTheHostPrepares)
{
    BrakkonAudioProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    auto in = bk::test::internals (proc);

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int i = 0; i < 40; ++i)
            proc.prepareToPlay (48000.0, 512);
        done.store (true);
    });

    int landings = 0, tries = 0;
    do
    {
        proc.startCapture();
        in.capturePos.store (2300);
        landings += proc.stopCaptureIntoEditor() ? 1 : 0;
        ++tries;
    } while (! done.load());
    host.join();

    EXPECT_GT (tries, 0);
    EXPECT_EQ (landings, 0);
    EXPECT_FALSE (proc.readEditorSound());
    EXPECT_DOUBLE_EQ (in.sampleRate(), 48000.0);
}
