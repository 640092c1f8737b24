// Runs the built bk_insert_project as a user would, into a folder whose
// outputs are links, a device node and a FIFO: it writes where each path
// leads, as the instrument does, and never puts a file in place of any.
#include "engine/InsertRack.h"
#include "support/PipesAndNodes.h"
#include "support/SymbolicLinks.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
struct Run
{
    bool ended = false;
    int code = -1;
    juce::String output;
};

// The tool, within the tests' time limit for anything that could wait on a
// pipe; one that does not end is killed and told.
Run runInsertProject (const juce::File& dir)
{
    juce::ChildProcess process;
    Run r;
    if (! process.start (juce::StringArray { BK_INSERT_PROJECT, dir.getFullPathName(), "--inserts", "1" },
                         juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    r.ended = process.waitForProcessToFinish ((int) std::chrono::milliseconds (bk::test::pipeTimeLimit).count());
    if (! r.ended)
        process.kill();
    r.output = process.readAllProcessOutput();
    if (r.ended)
        r.code = (int) process.getExitCode();
    return r;
}

bool holdsAWav (const std::string& bytes)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    return reader != nullptr && reader->lengthInSamples > 1000;
}

std::string contentsOf (const juce::File& f)
{
    juce::MemoryBlock block;
    if (! f.loadFileAsData (block))
        return {};
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}
} // namespace

TEST (InsertProject, WritesWhereItsOutputsLeadAndKeepsLinksDevicesAndFifos)
{
    ASSERT_TRUE (juce::File (BK_INSERT_PROJECT).existsAsFile()) << BK_INSERT_PROJECT;
    const bk::test::TempFolder tmp ("bk-insert-project");
    const auto dir = tmp.file ("project");
    const auto kept = tmp.file ("kept");
    ASSERT_TRUE (dir.createDirectory());
    ASSERT_TRUE (kept.createDirectory());

    // kick.wav and the plug-in list are links to files; snare.wav a device
    // node (the superuser's only); hat.wav a FIFO.
    const auto kick = dir.getChildFile ("kick.wav"), snare = dir.getChildFile ("snare.wav"),
               hat = dir.getChildFile ("hat.wav");
    ASSERT_TRUE (kept.getChildFile ("kick.wav").replaceWithText ("what the file held"));
    bk::test::makeLink ("../kept/kick.wav", kick);
    const auto list = bk::InsertRack::pluginListFile();
    const auto listKept = kept.getChildFile ("plug-ins.xml");
    ASSERT_TRUE (listKept.replaceWithText ("<old/>"));
    ASSERT_TRUE (list.getParentDirectory().createDirectory());
    list.deleteFile();
    bk::test::makeLink (listKept.getFullPathName(), list);
    const auto noNode = bk::test::makeDeviceNode (snare);
    ASSERT_EQ (::mkfifo (hat.getFullPathName().toRawUTF8(), 0600), 0);

    {
        bk::test::PipeReader reader (hat);
        const auto r = runInsertProject (dir);
        ASSERT_TRUE (r.ended) << "the tool hung: " << r.output;
        EXPECT_EQ (r.code, 0) << r.output;
        EXPECT_FALSE (reader.timedOut());
        EXPECT_TRUE (holdsAWav (reader.bytes())) << "the FIFO's reader got " << reader.bytes().size() << " bytes";
    }
    EXPECT_EQ (bk::test::linkText (kick), "../kept/kick.wav");
    EXPECT_TRUE (holdsAWav (contentsOf (kept.getChildFile ("kick.wav"))));
    EXPECT_EQ (bk::test::linkText (list), listKept.getFullPathName());
    EXPECT_TRUE (contentsOf (listKept).find ("KNOWNPLUGINS") != std::string::npos) << contentsOf (listKept);
    EXPECT_EQ (bk::test::kindAt (hat), (mode_t) S_IFIFO);
    if (noNode.isEmpty())
    {
        EXPECT_TRUE (bk::test::isDeviceNode (snare));
    }
    EXPECT_TRUE (dir.getChildFile ("state.bin").existsAsFile());
    EXPECT_TRUE (bk::test::hiddenFilesIn (dir).isEmpty()) << bk::test::hiddenFilesIn (dir).joinIntoString (", ");
    EXPECT_TRUE (bk::test::hiddenFilesIn (kept).isEmpty()) << bk::test::hiddenFilesIn (kept).joinIntoString (", ");

    // A FIFO nothing reads from is refused, with a line that names it, and
    // stays one.
    {
        const auto r = runInsertProject (dir);
        ASSERT_TRUE (r.ended) << "the tool hung: " << r.output;
        EXPECT_EQ (r.code, 1) << r.output;
        EXPECT_TRUE (r.output.contains ("cannot write " + hat.getFullPathName() + ": nothing reads from the pipe hat.wav"))
            << r.output;
    }
    EXPECT_EQ (bk::test::kindAt (hat), (mode_t) S_IFIFO);
    if (noNode.isEmpty())
    {
        EXPECT_TRUE (bk::test::isDeviceNode (snare));
    }
    list.deleteFile();
    if (noNode.isNotEmpty())
        GTEST_SKIP() << "the device node was left out: " << noNode;
}
