// Runs the built headless host as a user would and checks its results and
// its refusals.
#include "processor/BrakkonAudioProcessor.h"
#include "support/CaseNames.h"
#include "support/KeptEditStates.h"
#include "support/PipesAndNodes.h"
#include "support/SymbolicLinks.h"
#include "support/WavFiles.h"
#include "support/ProcessorInternals.h"
#include "model/Documents.h"
#include "model/IdeaState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <csignal>
#include <spawn.h>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using bk::test::live;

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

void PrintTo (const BadArguments& c, std::ostream* os)
{
    *os << c.what;
}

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
                       BadArguments { "demo with files", { "--demo", "somewhere", "MIDI" } }),
    bk::test::NamedByWhat());

struct BadFiles
{
    const char* what;
    const char* midiText;  // nullptr: no MIDI file at all; "GOOD": a real one
    const char* stateText; // nullptr: no --state option; "ABSENT": a path that does not exist
    bool outputInMissingFolder;
    const char* expected;
};

void PrintTo (const BadFiles& c, std::ostream* os)
{
    *os << c.what;
}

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
        {
            ASSERT_TRUE (state.replaceWithText (c.stateText));
        }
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
                       BadFiles { "output folder missing", "GOOD", nullptr, true, "no such folder" }),
    bk::test::NamedByWhat());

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
        ASSERT_TRUE (bk::test::writeWav (sound, audio, 44100.0, 24));
    }
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor saved;
        live (saved).idea.crate.banks[0].pads[0].layers[0].path = sound.getFullPathName();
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

namespace
{
// A format-0 MIDI file holding one track of raw event bytes.
juce::File writeRawMidi (const juce::File& file, const juce::MemoryBlock& track)
{
    juce::MemoryOutputStream out;
    out.write ("MThd", 4);
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (0);
    out.writeShortBigEndian (1);
    out.writeShortBigEndian (480);
    out.write ("MTrk", 4);
    out.writeIntBigEndian ((int) track.getSize() + 4);
    out.write (track.getData(), track.getSize());
    const unsigned char end[] = { 0x00, 0xff, 0x2f, 0x00 };
    out.write (end, sizeof end);
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}

// `count` note-ons at tick 0 (running status after the first).
juce::MemoryBlock notesAtOneInstant (int count)
{
    juce::MemoryOutputStream track;
    const unsigned char first[] = { 0x00, 0x90, 36, 100 };
    track.write (first, sizeof first);
    for (int i = 1; i < count; ++i)
    {
        const unsigned char next[] = { 0x00, (unsigned char) (36 + i % 40), 100 };
        track.write (next, sizeof next);
    }
    return track.getMemoryBlock();
}

// One note at tick 0x0fffffff: about 70 hours at the default tempo.
juce::MemoryBlock oneVeryLateNote()
{
    const unsigned char bytes[] = { 0xff, 0xff, 0xff, 0x7f, 0x90, 36, 100 };
    return juce::MemoryBlock (bytes, sizeof bytes);
}

int64_t wavLength (const juce::File& file)
{
    juce::WavAudioFormat wav;
    auto in = file.createInputStream();
    if (in == nullptr)
        return -1;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (in.release(), true));
    return reader == nullptr ? -1 : reader->lengthInSamples;
}

TEST_F (HeadlessHostTest, AMidiFileCannotAskForEndlessAudio)
{
    const auto midi = writeRawMidi (dir.getChildFile ("late.mid"), oneVeryLateNote());
    const auto out = dir.getChildFile ("late.wav");
    const auto r = run ({ "--rate", "8000", "--block", "16384", midi.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("only the first 600 s are rendered")) << r.output;
    EXPECT_EQ (wavLength (out), 600 * 8000);
    EXPECT_TRUE (run ({ "--help" }).output.contains ("at most 600 seconds"));
}

TEST_F (HeadlessHostTest, AMillionNotesAtOneInstantAreReadAndPlayedInLinearTime)
{
    const auto midi = writeRawMidi (dir.getChildFile ("dense.mid"), notesAtOneInstant (1000000));
    const auto out = dir.getChildFile ("dense.wav");
    const auto r = run ({ "--rate", "8000", midi.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("1000000 MIDI events")) << r.output;
    EXPECT_GT (wavLength (out), 0);

    // Past the event limit the file is refused with a reason.
    const auto tooMany = writeRawMidi (dir.getChildFile ("too-many.mid"), notesAtOneInstant (2000001));
    const auto refused = run ({ tooMany.getFullPathName(), out.getFullPathName() });
    EXPECT_EQ (refused.code, 1);
    EXPECT_TRUE (refused.output.contains ("holds 2000002 events; the host plays at most 2000000")) << refused.output;
}

TEST_F (HeadlessHostTest, TempoChangesGiveTheEventsTheirTimes)
{
    // 480 ticks at 120 BPM (0.5 s), a change to 60 BPM, 480 ticks more (1 s),
    // then the last note: at 1.5 s.
    const unsigned char bytes[] = { 0x00, 0x90, 36, 100,
                                    0x83, 0x60, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40,
                                    0x83, 0x60, 0x90, 37, 100 };
    const auto midi = writeRawMidi (dir.getChildFile ("tempo.mid"), juce::MemoryBlock (bytes, sizeof bytes));
    const auto out = dir.getChildFile ("tempo.wav");
    const auto r = run ({ "--rate", "8000", midi.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("60.0 BPM")) << r.output; // the file's first tempo
    // The last event at 1.5 s, then a second of tail and the instrument's 0.1 s.
    EXPECT_EQ (wavLength (out), (int64_t) std::ceil ((1.5 + 1.0 + 0.1) * 8000));
}

TEST_F (HeadlessHostTest, EverySampleThatCannotBeLoadedIsNamed)
{
    const auto demo = dir.getChildFile ("demo");
    ASSERT_EQ (run ({ "--demo", demo.getFullPathName() }).code, 0);
    auto idea = bk::IdeaState::fromTree (bk::readDocument (demo.getChildFile ("demo.bkidea")));
    idea.crate.banks[0].pads[5].layers[0].path = dir.getChildFile ("gone.wav").getFullPathName();
    idea.crate.banks[2].pads[0].layers[3].path = "relative/hat.wav";
    ASSERT_TRUE (dir.getChildFile ("text.wav").replaceWithText ("not a sound"));
    idea.crate.banks[1].pads[1].layers[1].path = dir.getChildFile ("text.wav").getFullPathName();
    const auto state = dir.getChildFile ("missing.bkidea");
    ASSERT_TRUE (bk::writeDocument (idea.toTree(), state));

    const auto r = run ({ "--state", state.getFullPathName(), writeMidi ("one.mid", { 36 }).getFullPathName(),
                          dir.getChildFile ("out.wav").getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;
    for (const char* name : { "gone.wav", "relative/hat.wav", "text.wav" })
        EXPECT_TRUE (r.output.contains (juce::String ("cannot load the sample ")) && r.output.contains (name)) << name << ": " << r.output;
    EXPECT_FALSE (r.output.contains ("kick.wav")) << r.output;
}
} // namespace

namespace
{
juce::MemoryBlock textBlock (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

// A saved state that the instrument cannot restore whole is refused with the
// instrument's own reason, and nothing is rendered; a file that is neither
// form is refused by its first bytes, before the rest is read.
TEST_F (HeadlessHostTest, AStateThatDoesNotRestoreWholeIsRefusedWithTheReason)
{
    juce::MemoryBlock saved;
    {
        BrakkonAudioProcessor proc;
        for (int b = 0; b < bk::Crate::numBanks; ++b)
            for (int p = 0; p < 16; ++p)
                for (int l = 0; l < 4; ++l)
                    live (proc).idea.crate.banks[(size_t) b].pads[(size_t) p].layers[(size_t) l].path =
                        "/Users/someone/Music/Sample Packs/Bank " + juce::String (b) + "/Pad " + juce::String (p) + " Layer "
                        + juce::String (l) + ".wav";
        proc.getStateInformation (saved);
    }
    ASSERT_GT (saved.getSize(), (size_t) 100000);
    ASSERT_EQ (std::memcmp (saved.getData(), "BRAKKON_STATE\0\x00\x01\x05", 17), 0);

    auto joined = [] (std::initializer_list<juce::MemoryBlock> parts)
    {
        juce::MemoryBlock all;
        for (const auto& part : parts)
            all.append (part.getData(), part.getSize());
        return all;
    };
    const juce::MemoryBlock afterHeader (static_cast<const char*> (saved.getData()) + 17, saved.getSize() - 17);
    juce::MemoryBlock foreign (4096);
    juce::Random (7).fillBitsRandomly (foreign.getData(), foreign.getSize());
    foreign[0] = 'Q';

    // The same state whose sample editor holds an edit kept in a file that
    // is gone.
    const auto goneEdit = dir.getChildFile ("Edits").getChildFile ("Loop 0123456789abcdef.wav");
    juce::MemoryBlock withGoneEdit;
    {
        auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        auto editor = tree.getChildWithName ("SAMPLEVORN");
        editor.setProperty ("src", goneEdit.getFullPathName(), nullptr);
        editor.setProperty ("editOf", "", nullptr);
        juce::MemoryOutputStream out (withGoneEdit, false);
        tree.writeToStream (out);
    }

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::String says;
    };
    const Case cases[] = {
        { "an edit whose own file is gone", withGoneEdit,
          "SAMPLEVORN's edited sound is missing: its file is neither where it was saved nor in Edits - copy its file "
          "into Edits, then load the project again (looked for "
              + goneEdit.getFullPathName() + " and "
              + bk::KeptEdit::folder().getChildFile (goneEdit.getFileName()).getFullPathName() + ")" },
        { "cut to its first 1000 bytes", juce::MemoryBlock (saved.getData(), 1000),
          "incomplete (cut short by the host): nothing was restored" },
        { "cut inside its type", juce::MemoryBlock (saved.getData(), 9),
          "too short to be this instrument's (9 bytes)" },
        { "a root with no children while the state follows it",
          joined ({ juce::MemoryBlock ("BRAKKON_STATE\0\0\0", 16), afterHeader }),
          "holds none of this instrument's settings" },
        { "a whole state with bytes after it", joined ({ saved, juce::MemoryBlock ("tail", 4) }),
          "(4 bytes after its end): the rest was restored" },
        { "someone else's bytes", foreign, "is neither an idea document nor a saved instrument state" },
        { "XML of another kind", textBlock ("<?xml version=\"1.0\"?>\n<CRATE name=\"x\"/>\n"),
          "is neither an idea document nor a saved instrument state" },
    };

    const auto midi = writeMidi ("one.mid", { 36 });
    const auto out = dir.getChildFile ("out.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto state = dir.getChildFile ("project.state");
        ASSERT_TRUE (state.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto r = run ({ "--state", state.getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (r.code, 1) << r.output;
        EXPECT_TRUE (r.output.contains (c.says)) << r.output;
        EXPECT_TRUE (r.output.contains (state.getFullPathName())) << r.output;
        EXPECT_FALSE (out.exists()) << "nothing is rendered";
    }

    // The same state whole renders, without a word about it.
    const auto state = dir.getChildFile ("project.state");
    ASSERT_TRUE (state.replaceWithData (saved.getData(), saved.getSize()));
    const auto r = run ({ "--state", state.getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
    EXPECT_EQ (r.code, 0) << r.output;
    EXPECT_FALSE (r.output.contains ("restored")) << r.output;
}

// A project made in another home, whose kept edit was copied into this
// user's Edits folder with other audio in it: refused, naming the damaged
// file found here and the folder the right one goes into, never the other
// home's file, which is not here.
TEST_F (HeadlessHostTest, AMovedProjectWhoseCopiedEditIsDamagedNamesTheFileFoundHere)
{
    const auto source = dir.getChildFile ("Loop.wav");
    ASSERT_TRUE (bk::test::writeWav (source, 44100.0, 2, 30000,
                                     [] (int, int i) { return 0.4f * std::sin (0.02f * (float) i); }));
    const auto saved = bk::test::saveKeptEditOf (source, "Loop", 20000);
    ASSERT_TRUE (saved.kept.existsAsFile());
    ASSERT_EQ (saved.kept.getParentDirectory(), bk::KeptEdit::folder());

    // The state names the edit where the other home kept it.
    const auto otherHome =
        juce::File ("/home/someone-else/.local/share/BRAKKON/Edits").getChildFile (saved.kept.getFileName());
    juce::MemoryBlock moved;
    {
        auto tree = juce::ValueTree::readFromData (saved.chunk.getData(), saved.chunk.getSize());
        tree.getChildWithName ("SAMPLEVORN").setProperty ("src", otherHome.getFullPathName(), nullptr);
        juce::MemoryOutputStream out (moved, false);
        tree.writeToStream (out);
    }
    const auto state = dir.getChildFile ("moved.state");
    ASSERT_TRUE (state.replaceWithData (moved.getData(), moved.getSize()));
    const auto midi = writeMidi ("one.mid", { 36 });
    const auto out = dir.getChildFile ("out.wav");

    // The copy found here holds other audio: a shorter sound, then the same
    // length reversed.
    struct Case
    {
        const char* what;
        int frames;
        bool reversed;
    };
    for (const auto& c : { Case { "shorter", 12000, false }, Case { "reversed", 20000, true } })
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (bk::test::writeWav (saved.kept, 44100.0, 2, c.frames, [&] (int, int i) {
            const int at = c.reversed ? c.frames - 1 - i : i;
            return 0.4f * std::sin (0.02f * (float) at);
        }));
        const auto r = run ({ "--state", state.getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (r.code, 1) << r.output;
        EXPECT_TRUE (
            r.output.contains ("SAMPLEVORN's edited sound was not restored: the one in Edits holds other audio"))
            << r.output;
        EXPECT_TRUE (r.output.contains ("(" + saved.kept.getFullPathName()
                                        + " holds other audio; put the right one into "
                                        + bk::KeptEdit::folder().getFullPathName() + ")"))
            << r.output;
        EXPECT_FALSE (r.output.contains (otherHome.getFullPathName())) << r.output;
        EXPECT_FALSE (out.exists());
    }
    saved.kept.deleteFile();
}

// A project from another home names its edit where that home kept it, and
// this user's Edits folder may hold a file of the same name: the host
// renders from whichever of the two holds the audio the project recorded,
// exactly what it renders of a project whose named file is the right one.
// When neither does it refuses, naming both files and what is wrong with
// each; the right file put into Edits, as the refusal says, then renders.
TEST_F (HeadlessHostTest, AMovedProjectsEditRendersFromWhicheverPlaceHoldsItsAudio)
{
    constexpr int frames = 20000;
    const auto loop = [] (int, int i) { return 0.4f * std::sin (0.02f * (float) i); };
    const auto source = dir.getChildFile ("Loop.wav");
    ASSERT_TRUE (bk::test::writeWav (source, 44100.0, 2, 30000, loop));
    // One slice over nearly all the edit, played by the first note.
    const auto saved = bk::test::saveKeptEditOf (source, "Loop", frames, { frames - 1000 });
    ASSERT_TRUE (saved.kept.existsAsFile());
    ASSERT_EQ (saved.kept.getParentDirectory(), bk::KeptEdit::folder());
    juce::MemoryBlock right;
    ASSERT_TRUE (saved.kept.loadFileAsData (right));

    // The state as user A saved it, the sample editor played by the MIDI.
    const auto named = dir.getChildFile ("A/.config/Quorvel/BRAKKON/Edits").getChildFile (saved.kept.getFileName());
    const auto edits = saved.kept;
    juce::MemoryBlock moved;
    {
        auto tree = juce::ValueTree::readFromData (saved.chunk.getData(), saved.chunk.getSize());
        tree.getChildWithName ("SAMPLEVORN").setProperty ("src", named.getFullPathName(), nullptr);
        tree.getChildWithName ("BRAKKON_IDEA").setProperty ("midiFocus", bk::IdeaState::focusSampleEditor, nullptr);
        juce::MemoryOutputStream out (moved, false);
        tree.writeToStream (out);
    }
    const auto state = dir.getChildFile ("moved.state");
    ASSERT_TRUE (state.replaceWithData (moved.getData(), moved.getSize()));
    const auto midi = writeMidi ("one.mid", { 36 });

    enum class Holds
    {
        nothing,
        theEdit,
        theEditReversed,
        itsFirstThird, // the file's bytes cut short
    };
    const auto put = [&] (const juce::File& f, Holds holds)
    {
        f.deleteFile();
        if (holds == Holds::nothing)
            return true;
        f.getParentDirectory().createDirectory();
        if (holds == Holds::theEditReversed)
            return bk::test::writeWav (f, 44100.0, 2, frames, [&] (int c, int i) { return loop (c, frames - 1 - i); });
        return f.replaceWithData (right.getData(),
                                  holds == Holds::itsFirstThird ? right.getSize() / 3 : right.getSize());
    };
    const auto render = [&] (const juce::File& out) {
        return run ({ "--state", state.getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
    };

    // What a project whose named file is right renders: the edit, heard.
    const auto reference = dir.getChildFile ("reference.wav");
    ASSERT_TRUE (put (named, Holds::theEdit) && put (edits, Holds::nothing));
    {
        const auto r = render (reference);
        ASSERT_EQ (r.code, 0) << r.output;
        auto reader = openWav (reference);
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.1f);
    }

    struct Case
    {
        const char* what;
        Holds atNamed, inEdits;
        const char* says; // nullptr: renders; else the refusal's end ({named}, {edits}, {folder})
    };
    const Case cases[] {
        { "the named file reversed, the right one in Edits", Holds::theEditReversed, Holds::theEdit, nullptr },
        { "the named file right, a reversed one in Edits", Holds::theEdit, Holds::theEditReversed, nullptr },
        { "the named file cut short, the right one in Edits", Holds::itsFirstThird, Holds::theEdit, nullptr },
        { "neither right", Holds::theEditReversed, Holds::itsFirstThird,
          "SAMPLEVORN's edited sound was not restored: the saved file holds other audio, the one in Edits is cut "
          "short - put the right one into Edits, then load the project again "
          "({named} holds other audio; {edits} is cut short; put the right one into {folder})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (put (named, c.atNamed) && put (edits, c.inEdits));
        const auto out = dir.getChildFile ("out.wav");
        out.deleteFile();
        const auto r = render (out);
        if (c.says == nullptr)
        {
            EXPECT_EQ (r.code, 0) << r.output;
            EXPECT_TRUE (out.hasIdenticalContentTo (reference)) << "renders the edit itself";
            continue;
        }
        EXPECT_EQ (r.code, 1) << r.output;
        const auto says = juce::String (c.says)
                              .replace ("{named}", named.getFullPathName())
                              .replace ("{edits}", edits.getFullPathName())
                              .replace ("{folder}", bk::KeptEdit::folder().getFullPathName());
        EXPECT_TRUE (r.output.contains (says)) << r.output;
        EXPECT_FALSE (out.exists());

        // As the refusal says: the right file into this user's Edits.
        ASSERT_TRUE (put (edits, Holds::theEdit));
        const auto again = render (out);
        EXPECT_EQ (again.code, 0) << again.output;
        EXPECT_TRUE (out.hasIdenticalContentTo (reference));
    }
    edits.deleteFile();
}

// An idea document is known by its first element, after a byte-order mark,
// white space, the XML declaration and comments.
TEST_F (HeadlessHostTest, AnIdeaDocumentIsKnownBehindItsPrologue)
{
    bk::IdeaState idea;
    idea.name = "Behind a comment";
    juce::MemoryOutputStream text;
    text.write ("\xef\xbb\xbf", 3); // the byte-order mark
    text << " \r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved by hand <BRAKKON_STATE> -->\r\n"
         << idea.toTree().toXmlString (juce::XmlElement::TextFormat().withoutHeader());
    const auto state = dir.getChildFile ("commented.bkidea");
    ASSERT_TRUE (state.replaceWithData (text.getData(), text.getDataSize()));
    const auto r = run ({ "--state", state.getFullPathName(), writeMidi ("one.mid", { 36 }).getFullPathName(),
                          dir.getChildFile ("out.wav").getFullPathName() });
    EXPECT_EQ (r.code, 0) << r.output;
}

// A file that is not a state is refused by its first bytes: one larger than
// any state may be is named as not a state, not as too large, since the rest
// of it is never looked at.
TEST_F (HeadlessHostTest, AFileThatIsNotAStateIsRefusedByItsFirstBytes)
{
    const auto midi = writeMidi ("one.mid", { 36 });
    const auto out = dir.getChildFile ("out.wav");
    for (const juce::int64 megabytes : { 200, 300 })
    {
        SCOPED_TRACE (megabytes);
        const auto big = dir.getChildFile ("big.state");
        {
            juce::FileOutputStream stream (big);
            ASSERT_TRUE (stream.openedOk());
            stream.write ("MThd", 4);
        }
        // Sparse: no disk is filled.
        ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) (megabytes * 1024 * 1024)), 0);
        const auto r = run ({ "--state", big.getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (r.code, 1) << r.output;
        EXPECT_TRUE (r.output.contains ("is neither an idea document nor a saved instrument state")) << r.output;
        big.deleteFile();
    }
}
} // namespace

namespace
{
// The level the host reports for its render, in dBFS.
double reportedRms (const juce::String& output)
{
    return output.fromLastOccurrenceOf ("RMS ", false, false)
        .upToFirstOccurrenceOf (" dBFS", false, false)
        .getDoubleValue();
}
} // namespace

// A project with x42's equaliser in an insert slot (its gain raised) renders
// with it every time: the host waits for the insert, whose plug-in list takes
// a while to read, before the first block. A project whose insert cannot be
// loaded (a plug-in the list does not hold) is refused with the reason, as
// any state the instrument cannot restore whole.
TEST_F (HeadlessHostTest, AStateWithAnInsertRendersWithItEveryTimeAndOneThatCannotLoadIsRefused)
{
    const juce::String eqUri ("http://gareus.org/oss/lv2/fil4#stereo");
    if (! juce::File ("/usr/lib/lv2/fil4.lv2/fil4.so").existsAsFile())
        GTEST_SKIP() << "x42's equaliser (Debian's x42-plugins) is not installed";
    const juce::ScopedJuceInitialiser_GUI gui;

    // The list a scan would have made, long enough that reading it takes
    // longer than making the instrument and restoring the project.
    juce::OwnedArray<juce::PluginDescription> found;
    juce::LV2PluginFormat().findAllTypesForFile (found, eqUri);
    ASSERT_EQ (found.size(), 1);
    const auto eq = *found[0];
    {
        juce::XmlElement list ("KNOWNPLUGINS");
        for (int i = 0; i < bk::InsertRack::maxKnownPluginTypes - 1; ++i)
        {
            auto other = eq;
            other.name = "Other " + juce::String (i);
            other.fileOrIdentifier = "urn:bk-test:other-" + juce::String (i);
            other.uniqueId = other.deprecatedUid = 1000 + i;
            list.addChildElement (other.createXml().release());
        }
        list.addChildElement (eq.createXml().release());
        ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (list.toString()));
    }

    const auto sound = dir.getChildFile ("tone.wav");
    ASSERT_TRUE (
        bk::test::writeWav (sound, 44100.0, 2, 44100, [] (int, int i) { return 0.1f * std::sin (0.06f * (float) i); }));

    // The project, and the same with the insert bypassed (the pad alone) and
    // with a plug-in the list does not hold in slot 2.
    juce::MemoryBlock withEq, bypassed, missing;
    {
        BrakkonAudioProcessor proc;
        live (proc).inserts.waitForKnownList();
        live (proc).idea.crate.banks[0].pads[0].layers[0].path = sound.getFullPathName();
        juce::String error;
        ASSERT_TRUE (live (proc).inserts.setSlot (0, eq, error)) << error;
        for (auto* p : live (proc).inserts.getInstance (0)->getParameters())
            if (p->getName (32) == "Gain")
                p->setValueNotifyingHost ((12.0f + 18.0f) / 36.0f); // +12 dB
        proc.getStateInformation (withEq);
        live (proc).inserts.setBypass (0, true);
        proc.getStateInformation (bypassed);
        live (proc).inserts.clearSlot (0);

        auto tree = juce::ValueTree::readFromData (withEq.getData(), withEq.getSize());
        auto slot = tree.getChildWithName ("INSERTS").getChild (0).createCopy();
        auto gone = eq;
        gone.name = "Gone EQ";
        gone.fileOrIdentifier = "urn:bk-test:not-installed";
        slot.setProperty ("i", 1, nullptr);
        slot.setProperty ("desc", gone.createXml()->toString(), nullptr);
        tree.getChildWithName ("INSERTS").appendChild (slot, nullptr);
        juce::MemoryOutputStream out (missing, false);
        tree.writeToStream (out);
    }
    const auto write = [this] (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto file = dir.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };
    const auto midi = writeMidi ("one.mid", { 36 });
    const auto out = dir.getChildFile ("out.wav");

    const auto dry = run (
        { "--state", write ("dry.state", bypassed).getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (dry.code, 0) << dry.output;

    const auto state = write ("project.state", withEq);
    for (int round = 0; round < 16; ++round)
    {
        const auto r = run ({ "--state", state.getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (r.code, 0) << r.output;
        EXPECT_GT (reportedRms (r.output), reportedRms (dry.output) + 6.0)
            << "round " << round << ": " << r.output << "the pad alone: " << dry.output;
    }

    // The first hit sounds as a later one does: the equaliser, which eases
    // into its saved gain once prepared, has reached it by the first sample.
    {
        const auto twice = writeMidi ("twice.mid", { 36, 36 }, 30.0); // two hits 2 s apart
        const auto r = run ({ "--state", state.getFullPathName(), twice.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (r.code, 0) << r.output;
        const auto reader = openWav (out);
        ASSERT_NE (reader, nullptr);
        const int span = 22050, apart = 88200;
        juce::AudioBuffer<float> rendered (1, apart + span);
        ASSERT_TRUE (reader->read (&rendered, 0, apart + span, 0, true, false));
        const auto* x = rendered.getReadPointer (0);
        float peak = 0.0f, worst = 0.0f;
        for (int i = 0; i < span; ++i)
        {
            peak = juce::jmax (peak, std::abs (x[apart + i]));
            worst = juce::jmax (worst, std::abs (x[i] - x[apart + i]));
        }
        ASSERT_GT (peak, 0.01f);
        EXPECT_LT (worst, 1.0e-3f * peak) << "the first hit differs from the second by up to " << worst
                                          << " (the second peaks at " << peak << ")";
    }

    out.deleteFile();
    const auto notThere = write ("missing.state", missing);
    const auto r = run ({ "--state", notThere.getFullPathName(), midi.getFullPathName(), out.getFullPathName() });
    EXPECT_EQ (r.code, 1) << r.output;
    EXPECT_TRUE (r.output.contains (
        notThere.getFullPathName()
        + ": INSERT 2 (Gone EQ) could not be loaded: This plug-in is not in the scanned plug-in list"))
        << r.output;
    EXPECT_FALSE (out.exists()) << "nothing is rendered";
    bk::InsertRack::pluginListFile().deleteFile();
}

namespace
{
// Runs the host with its standard output into `out` (a pipe's write end) and
// its errors into `errors`, as a shell pipeline does; the child's pid.
pid_t startIntoPipe (const juce::StringArray& args, int out, const juce::File& errors)
{
    const int err = ::open (errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, err, STDERR_FILENO);
    std::vector<std::string> words { BK_HEADLESS_HOST };
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);
    pid_t pid = -1;
    if (posix_spawn (&pid, BK_HEADLESS_HOST, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    ::close (err);
    return pid;
}

// bk_headless_host ... /dev/stdout | sox -t wav - out.flac: the reader of
// the pipe gets the whole WAV, its header stating its real length, and the
// closing line goes to the errors, clear of the sound. The test's own link
// to /proc/self/fd/1 is the link /dev/stdout is.
TEST_F (HeadlessHostTest, IntoAPipeTheReaderGetsTheWholeWavOfTheRenderedLength)
{
    const auto demo = dir.getChildFile ("demo");
    ASSERT_EQ (run ({ "--demo", demo.getFullPathName() }).code, 0);
    const auto midi = writeMidi ("kick.mid", { 36, 38 });
    const auto state = demo.getChildFile ("demo.bkidea").getFullPathName();

    const auto asFile = dir.getChildFile ("as file.wav");
    ASSERT_EQ (run ({ "--state", state, "--rate", "8000", midi.getFullPathName(), asFile.getFullPathName() }).code, 0);
    juce::MemoryBlock expected;
    ASSERT_TRUE (asFile.loadFileAsData (expected));

    const auto standardOutput = dir.getChildFile ("stdout.wav");
    bk::test::makeLink ("/proc/self/fd/1", standardOutput);
    int ends[2];
    ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
    const auto errors = dir.getChildFile ("errors.txt");
    const pid_t pid = startIntoPipe ({ "--state", state, "--rate", "8000", midi.getFullPathName(),
                                       standardOutput.getFullPathName() },
                                     ends[1], errors);
    ::close (ends[1]);
    ASSERT_GT (pid, 0);
    bk::test::PipeReader reader (ends[0]);
    const bool hung = reader.timedOut();
    if (hung)
        ::kill (pid, SIGKILL);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_FALSE (hung);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << errors.loadFileAsString();

    const auto& got = reader.bytes();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> wavReader (
        wav.createReaderFor (new juce::MemoryInputStream (got.data(), got.size(), false), true));
    ASSERT_NE (wavReader, nullptr);
    // Two notes half a second apart, each a quarter of a second, then the
    // second of tail and the instrument's own tail of 0.1 s.
    EXPECT_EQ (wavReader->lengthInSamples, (juce::int64) std::ceil ((0.75 + 1.0 + 0.1) * 8000));
    EXPECT_EQ (got.size(), expected.getSize());
    EXPECT_TRUE (std::memcmp (got.data(), expected.getData(), juce::jmin (got.size(), expected.getSize())) == 0)
        << "the same bytes as the file of the same render";

    const auto told = errors.loadFileAsString();
    EXPECT_TRUE (told.contains ("real time; written into the pipe " + standardOutput.getFullPathName())) << told;
    EXPECT_TRUE (bk::test::isLink (standardOutput));
    EXPECT_TRUE (bk::test::hiddenFilesIn (dir).isEmpty());
}

// Into a null device (one the test makes): rendered, nothing written, the
// node still a device; into a FIFO nobody reads: refused before the render.
TEST_F (HeadlessHostTest, IntoANullDeviceItRendersAndDiscardsAndAFifoWithoutAReaderIsRefused)
{
    const auto midi = writeMidi ("one.mid", { 36 });
    const auto fifo = dir.getChildFile ("nobody reads.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto refused = run ({ midi.getFullPathName(), fifo.getFullPathName() });
    EXPECT_EQ (refused.code, 1) << refused.output;
    EXPECT_TRUE (refused.output.contains ("cannot write " + fifo.getFullPathName()
                                          + ": nothing reads from the pipe nobody reads.wav"))
        << refused.output;
    EXPECT_EQ (bk::test::kindAt (fifo), (mode_t) S_IFIFO);

    const auto node = dir.getChildFile ("null");
    if (const auto why = bk::test::makeDeviceNode (node); why.isNotEmpty())
        GTEST_SKIP() << why;
    const auto r = run ({ "--rate", "8000", midi.getFullPathName(), node.getFullPathName() });
    EXPECT_EQ (r.code, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("real time; rendered and discarded (" + node.getFullPathName() + " is a null device)"))
        << r.output;
    EXPECT_TRUE (bk::test::isDeviceNode (node));

    // The other buses have no place beside a pipe or a device.
    const auto buses = run ({ "--all-buses", midi.getFullPathName(), node.getFullPathName() });
    EXPECT_EQ (buses.code, 1) << buses.output;
    EXPECT_TRUE (buses.output.contains ("is not a file")) << buses.output;
    EXPECT_TRUE (bk::test::isDeviceNode (node));
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "*"), 3); // the MIDI file, the FIFO, the node
}
} // namespace

namespace
{
// The host within the tests' time limit for what could wait on a pipe,
// started by bash with `prelude` run first (a limit it sets holds for the
// host too); one that does not end is killed and told.
Result runWithin (const juce::StringArray& args, const juce::String& prelude = {})
{
    juce::String line = prelude + " exec " + juce::String (BK_HEADLESS_HOST).quoted ('\'');
    for (const auto& a : args)
        line << " " << a.quoted ('\'');
    juce::ChildProcess process;
    Result r;
    if (! process.start (juce::StringArray { "/bin/bash", "-c", line },
                         juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    if (! process.waitForProcessToFinish ((int) std::chrono::milliseconds (bk::test::pipeTimeLimit).count()))
    {
        process.kill();
        r.output = "the host hung: " + process.readAllProcessOutput();
        return r;
    }
    r.output = process.readAllProcessOutput();
    r.code = (int) process.getExitCode();
    return r;
}

// A MIDI file or a state that is a FIFO nothing writes to is read as every
// document is: refused at once with a line that says why, never waited on.
TEST_F (HeadlessHostTest, AFifoForTheMidiFileOrTheStateIsRefusedWithoutWaiting)
{
    const auto fifo = dir.getChildFile ("beat.mid");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto midi = writeMidi ("one.mid", { 36 });
    const auto out = dir.getChildFile ("out.wav");
    for (const auto& args : { juce::StringArray { fifo.getFullPathName(), out.getFullPathName() },
                              juce::StringArray { "--state", fifo.getFullPathName(), midi.getFullPathName(),
                                                  out.getFullPathName() } })
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto r = runWithin (args);
        EXPECT_EQ (r.code, 1) << r.output;
        EXPECT_TRUE (r.output.contains ("cannot read " + fifo.getFullPathName()
                                        + ": \"beat.mid\" is a FIFO (a named pipe) and was not read"))
            << r.output;
    }
    EXPECT_EQ (bk::test::kindAt (fifo), (mode_t) S_IFIFO);
    EXPECT_FALSE (out.exists());
}

// A WAV for a FIFO is gathered in the temporary folder first: when that
// folder's disk is full (here: a limit on the size of the files the host may
// write), the line names it, not the FIFO, whose own disk has room.
TEST_F (HeadlessHostTest, AFullTemporaryFolderIsNamedWhenItStopsAWriteIntoAFifo)
{
    const auto midi = writeMidi ("one.mid", { 36 });
    const auto fifo = dir.getChildFile ("out.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    bk::test::PipeReader reader (fifo);
    // 1.35 s at 8 kHz in 24-bit stereo is about 65 KB; the limit is 32 KB.
    const auto r = runWithin ({ "--rate", "8000", midi.getFullPathName(), fifo.getFullPathName() },
                              "trap '' XFSZ; ulimit -f 32;");
    EXPECT_EQ (r.code, 1) << r.output;
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    EXPECT_TRUE (r.output.contains ("cannot write " + fifo.getFullPathName() + ": the disk of the temporary folder "
                                    + temporary.getFullPathName() + " is full"))
        << r.output;
    EXPECT_FALSE (reader.timedOut());
    EXPECT_TRUE (reader.bytes().empty()) << "nothing is sent of a WAV that is not whole";
    EXPECT_EQ (bk::test::kindAt (fifo), (mode_t) S_IFIFO);
}
} // namespace
