// Runs the built headless host as a user would and checks its results and
// its refusals.
#include "processor/BrakkonAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Result
{
    int code = -1;
    juce::String output;
};

class HeadlessHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("bk-host", "", false);
        ASSERT_TRUE (dir.createDirectory());
        ASSERT_TRUE (juce::File (BK_HEADLESS_HOST).existsAsFile()) << BK_HEADLESS_HOST;
    }

    void TearDown() override { dir.deleteRecursively(); }

    static Result run (const juce::StringArray& args)
    {
        juce::StringArray command;
        command.add (BK_HEADLESS_HOST);
        command.addArray (args);

        juce::ChildProcess process;
        Result r;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return r;
        r.output = process.readAllProcessOutput();
        if (process.waitForProcessToFinish (120000))
            r.code = (int) process.getExitCode();
        return r;
    }

    juce::File writeMidi (const juce::String& name, std::initializer_list<int> notes, double bpm = 120.0)
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / bpm)), 0.0);
        double at = 0.0;
        for (int note : notes)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), at);
            track.addEvent (juce::MidiMessage::noteOff (1, note), at + 240.0);
            at += 480.0;
        }
        track.updateMatchedPairs();
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        const auto file = dir.getChildFile (name);
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && midi.writeTo (out, 1));
        return file;
    }

    static std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        auto in = file.createInputStream();
        if (in == nullptr)
            return {};
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (in.release(), true));
    }

    juce::File dir;
};

TEST_F (HeadlessHostTest, RendersAMidiFileIntoAWavFile)
{
    const auto midi = writeMidi ("beat.mid", { 36, 37, 38, 39 }); // four quarter notes at 120 BPM
    const auto out = dir.getChildFile ("out.wav");

    const auto r = run ({ "--rate", "48000", "--block", "250", midi.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("48000 Hz")) << r.output;
    EXPECT_TRUE (r.output.contains ("blocks of 250")) << r.output;
    EXPECT_TRUE (r.output.contains ("real time")) << r.output;
    EXPECT_TRUE (r.output.contains ("peak")) << r.output;

    auto reader = openWav (out);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    // The last note ends at 1.75 s; then a second of tail and the
    // instrument's own tail of 0.1 s.
    EXPECT_NEAR ((double) reader->lengthInSamples / 48000.0, 1.75 + 1.0 + 0.1, 0.01);
}

TEST_F (HeadlessHostTest, WritesEveryOtherBusWhenAsked)
{
    const auto midi = writeMidi ("one.mid", { 36 });
    const auto out = dir.getChildFile ("mix.wav");
    const auto r = run ({ "--all-buses", midi.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;

    EXPECT_TRUE (out.existsAsFile());
    for (const char* bus : { "Drums", "Synth", "Sub", "Sample", "Out_1", "Out_8" })
    {
        const auto file = dir.getChildFile (juce::String ("mix-") + bus + ".wav");
        auto reader = openWav (file);
        ASSERT_NE (reader, nullptr) << file.getFullPathName();
        EXPECT_EQ (reader->numChannels, 2u);
    }
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "mix*.wav"), 13);
}

TEST_F (HeadlessHostTest, PrintsItsUsageOnRequest)
{
    const auto r = run ({ "--help" });
    EXPECT_EQ (r.code, 0);
    EXPECT_TRUE (r.output.contains ("usage")) << r.output;
}

struct BadArguments
{
    const char* what;
    std::vector<const char*> args; // "MIDI" and "OUT" stand for good files
};

class HeadlessHostArgumentsTest : public HeadlessHostTest,
                                  public ::testing::WithParamInterface<BadArguments>
{
};

TEST_P (HeadlessHostArgumentsTest, RefusesBadArguments)
{
    const auto midi = writeMidi ("ok.mid", { 36 });
    const auto out = dir.getChildFile ("never.wav");
    juce::StringArray args;
    for (const char* a : GetParam().args)
        args.add (juce::String (a) == "MIDI" ? midi.getFullPathName()
                  : juce::String (a) == "OUT" ? out.getFullPathName()
                                              : juce::String (a));

    const auto r = run (args);
    EXPECT_EQ (r.code, 2) << GetParam().what << ": " << r.output;
    EXPECT_TRUE (r.output.contains ("bk_headless_host:")) << r.output;
    EXPECT_FALSE (out.exists()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, HeadlessHostArgumentsTest,
    ::testing::Values (BadArguments { "nothing", {} },
                       BadArguments { "only a MIDI file", { "MIDI" } },
                       BadArguments { "three files", { "MIDI", "OUT", "extra.wav" } },
                       BadArguments { "rate not a number", { "--rate", "fast", "MIDI", "OUT" } },
                       BadArguments { "rate zero", { "--rate", "0", "MIDI", "OUT" } },
                       BadArguments { "rate with trailing text", { "--rate", "44100hz", "MIDI", "OUT" } },
                       BadArguments { "rate missing its value", { "MIDI", "OUT", "--rate" } },
                       BadArguments { "block zero", { "--block", "0", "MIDI", "OUT" } },
                       BadArguments { "block fractional", { "--block", "64.5", "MIDI", "OUT" } },
                       BadArguments { "block huge", { "--block", "1000000", "MIDI", "OUT" } },
                       BadArguments { "tempo too slow", { "--tempo", "5", "MIDI", "OUT" } },
                       BadArguments { "unknown option", { "--loud", "MIDI", "OUT" } },
                       BadArguments { "demo with files", { "--demo", "somewhere", "MIDI" } }));

struct BadFiles
{
    const char* what;
    const char* midiText;  // nullptr: no MIDI file at all; "GOOD": a real one
    const char* stateText; // nullptr: no --state option; "ABSENT": a path that does not exist
    bool outputInMissingFolder;
    const char* expected;
};

class HeadlessHostFilesTest : public HeadlessHostTest,
                              public ::testing::WithParamInterface<BadFiles>
{
};

TEST_P (HeadlessHostFilesTest, ReportsUnusableFiles)
{
    const auto& c = GetParam();
    juce::File midi = dir.getChildFile ("input.mid");
    if (c.midiText != nullptr)
    {
        if (juce::String (c.midiText) == "GOOD")
            midi = writeMidi ("input.mid", { 36 });
        else
            ASSERT_TRUE (midi.replaceWithText (c.midiText));
    }

    const auto out = c.outputInMissingFolder ? dir.getChildFile ("missing/out.wav") : dir.getChildFile ("out.wav");
    juce::StringArray args;
    if (c.stateText != nullptr)
    {
        const auto state = dir.getChildFile ("state.bkidea");
        if (juce::String (c.stateText) != "ABSENT")
            ASSERT_TRUE (state.replaceWithText (c.stateText));
        args.addArray ({ "--state", state.getFullPathName() });
    }
    args.addArray ({ midi.getFullPathName(), out.getFullPathName() });

    const auto r = run (args);
    EXPECT_EQ (r.code, 1) << c.what << ": " << r.output;
    EXPECT_TRUE (r.output.contains (c.expected)) << c.what << ": " << r.output;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, HeadlessHostFilesTest,
    ::testing::Values (BadFiles { "MIDI file missing", nullptr, nullptr, false, "no such file" },
                       BadFiles { "MIDI file is text", "not midi at all", nullptr, false, "not a Standard MIDI File" },
                       BadFiles { "MIDI file empty", "", nullptr, false, "not a Standard MIDI File" },
                       BadFiles { "MIDI file cut short", "MThd", nullptr, false, "not a Standard MIDI File" },
                       BadFiles { "state missing", "GOOD", "ABSENT", false, "no such file" },
                       BadFiles { "state empty", "GOOD", "", false, "is empty" },
                       BadFiles { "state neither XML nor a saved state", "GOOD", "just some words", false, "neither an idea document nor" },
                       BadFiles { "state truncated XML", "GOOD", "<?xml version=\"1.0\"?>\n<BRAKKON_IDEA name=\"x\">\n<CRATE", false, "neither an idea document nor" },
                       BadFiles { "output folder missing", "GOOD", nullptr, true, "no such folder" }));

TEST_F (HeadlessHostTest, OutputThatIsAFolderIsRefused)
{
    const auto midi = writeMidi ("in.mid", { 36 });
    const auto folder = dir.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto r = run ({ midi.getFullPathName(), folder.getFullPathName() });
    EXPECT_EQ (r.code, 1) << r.output;
    EXPECT_TRUE (r.output.contains ("is a folder")) << r.output;
}
} // namespace

namespace
{
TEST_F (HeadlessHostTest, DemoWritesItsSoundsIdeaAndBeatAndRendersThem)
{
    const auto demo = dir.getChildFile ("demo");
    const auto r = run ({ "--demo", demo.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;

    for (const char* name : { "kick.wav", "snare.wav", "hat.wav", "demo.bkidea", "demo.mid", "demo.wav" })
        EXPECT_TRUE (demo.getChildFile (name).existsAsFile()) << name;

    auto reader = openWav (demo.getChildFile ("demo.wav"));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
    const float peak = audio.getMagnitude (0, audio.getNumSamples());
    EXPECT_GT (peak, 0.1f) << "the demo beat is audible";
    EXPECT_LT (peak, 1.0f) << "and does not clip";
}

TEST_F (HeadlessHostTest, AnIdeaDocumentGivesThePadsTheirSounds)
{
    const auto demo = dir.getChildFile ("demo");
    ASSERT_EQ (run ({ "--demo", demo.getFullPathName() }).code, 0);

    const auto midi = writeMidi ("kick.mid", { 36 });
    const auto withIdea = dir.getChildFile ("with.wav");
    const auto without = dir.getChildFile ("without.wav");
    ASSERT_EQ (run ({ "--state", demo.getChildFile ("demo.bkidea").getFullPathName(), midi.getFullPathName(), withIdea.getFullPathName() }).code, 0);
    ASSERT_EQ (run ({ midi.getFullPathName(), without.getFullPathName() }).code, 0);

    auto peakOf = [] (const juce::File& f)
    {
        auto reader = openWav (f);
        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio.getMagnitude (0, audio.getNumSamples());
    };
    EXPECT_GT (peakOf (withIdea), 0.1f);
    EXPECT_EQ (peakOf (without), 0.0f);
}
} // namespace

namespace
{
TEST_F (HeadlessHostTest, ASavedInstrumentStateGivesThePadsTheirSounds)
{
    // A tone saved on pad 1 the way a host project keeps it.
    const auto sound = dir.getChildFile ("tone.wav");
    {
        juce::AudioBuffer<float> audio (2, 22050);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.5f * (float) std::sin (0.03 * i));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (sound), 44100.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor saved;
        saved.idea.crate.banks[0].pads[0].layers[0].path = sound.getFullPathName();
        saved.getStateInformation (chunk);
    }
    const auto state = dir.getChildFile ("project.state");
    ASSERT_TRUE (state.replaceWithData (chunk.getData(), chunk.getSize()));

    const auto midi = writeMidi ("kick.mid", { 36 });
    const auto out = dir.getChildFile ("out.wav");
    const auto r = run ({ "--state", state.getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;

    auto reader = openWav (out);
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.2f);
}
} // namespace
