// A sound file that cannot be read is named with its cause, the same words
// on every way a sound is loaded: dropped on the pad grid (a file or a
// browser row), chosen or dropped in PAD EDIT, loaded or dropped in the
// sample editor, dropped on a synth oscillator or named by a synth patch
// loaded.
#include "EditorTestSupport.h"
#include "model/Documents.h"
#include "pages/SampleInternals.h"
#include "pages/SynthInternals.h"
#include "pages/SynthPanel.h"
#include "support/Mp3Files.h"
#include "support/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

class ReadFailuresTest : public EditorFixture
{
protected:
    // Runs a load and waits for the line that tells it could not read the
    // file (the load's own lines, "Loading ..." or a patch's name, come
    // first).
    juce::String lineAfter (const std::function<void()>& load)
    {
        ui().setStatus ({});
        load();
        pumpUntil ([this] { return ui().getStatus().startsWith ("Couldn't read"); });
        proc.backgroundJobs().waitForAll();
        bk::test::drainMessages();
        return ui().getStatus();
    }

    bk::test::TempFolder temp { "bk-unreadable" };
};

TEST_F (ReadFailuresTest, EveryLoadPathNamesTheFileAndItsCause)
{
    openEditor();
    waitForPadLoad();

    const auto junk = temp.file ("junk.wav");
    ASSERT_TRUE (junk.replaceWithText ("a shopping list, not a sound"));
    const auto empty = temp.file ("empty.wav");
    ASSERT_TRUE (empty.create());
    const auto folder = temp.file ("a folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto locked = temp.file ("locked.wav");
    ASSERT_TRUE (bk::test::writeClick (locked, 4000).existsAsFile());
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    const auto mp3 = temp.file ("low rate.mp3");
    const bool haveMp3 = bk::test::writeMp3Sine (mp3, 22050, 1.0, 440.0, 0.5f);
    const auto gone = temp.file ("gone.wav");

    struct Cause
    {
        juce::File file;
        const char* says;
        bool runs;
        bool exists; // a file a chooser or a file drop can hand over
    };
    const Cause causes[] {
        { junk, "it is not an audio file", true, true },
        { empty, "the file is empty", true, true },
        { folder, "it is a folder, not a sound file", true, false },
        // The superuser reads any file: this row holds for everyone else.
        { locked, "permission denied - this user may not read it", ::geteuid() != 0, true },
        { mp3, "MPEG-2 MP3s (24 kHz and lower) can't be played - convert it to WAV or a 44.1 kHz MP3", haveMp3, true },
        { gone, "the file is not there (moved or deleted?)", true, false },
    };

    auto& padEdit = *ui().padEditPanel;
    const auto oscBefore = proc.readSynth().osc[0];
    struct Path
    {
        const char* what;
        bool takesAnyPath; // false: only a file that is there reaches it
        std::function<void (const juce::File&)> load;
        juce::String after; // what the line adds after the cause
    };
    const auto cell = ui().padGrid.cellOf (4).getCentre().toInt();
    const Path paths[] {
        { "dropped on the pad grid",
          false,
          [&] (const juce::File& f) { ui().padGrid.filesDropped ({ f.getFullPathName() }, cell.x, cell.y); },
          {} },
        { "a browser row dropped on a pad", true,
          [&] (const juce::File& f)
          { ui().padGrid.onSampleDropped (4, f.getFullPathName(), f.getFileNameWithoutExtension()); },
          " - PAD 5 stays silent" },
        { "chosen in PAD EDIT", false, [&] (const juce::File& f) { padEdit.soundChosen (0, 0, f); }, {} },
        { "dropped on PAD EDIT",
          false,
          [&] (const juce::File& f) { padEdit.filesDropped ({ f.getFullPathName() }, 20, 30); },
          {} },
        { "loaded in the sample editor",
          true,
          [&] (const juce::File& f)
          { ui().samplePanel().loadPath (f.getFullPathName(), f.getFileNameWithoutExtension()); },
          {} },
        { "dropped on the sample editor",
          false,
          [&] (const juce::File& f)
          { bk::test::internals (ui().samplePanel()).waveform.filesDropped ({ f.getFullPathName() }, 10, 10); },
          {} },
        { "named by a synth patch loaded", true,
          [&] (const juce::File& f)
          {
              auto patch = proc.readSynth();
              patch.name = "Patch of " + f.getFileNameWithoutExtension();
              patch.osc[2].wave = 5; // SAMPLE
              patch.osc[2].path = f.getFullPathName();
              patch.osc[2].sname = f.getFileNameWithoutExtension();
              const auto document = temp.file ("with a sample.bkpatch");
              ASSERT_TRUE (bk::writeDocument (patch.toTree(), document));
              bk::test::internals (ui().synthPanel()).patchFiles.loadChosen (document);
          },
          " - OSC 3 stays silent" },
        { "dropped on a synth oscillator", false,
          [&] (const juce::File& f) { ui().synthPanel().filesDropped ({ f.getFullPathName() }, 20, 100); },
          " - OSC 1 is unchanged" },
    };

    for (const auto& cause : causes)
    {
        if (! cause.runs)
            continue;
        for (const auto& path : paths)
        {
            // A folder is handed over by a drop of it, never by a chooser.
            const bool reaches = path.takesAnyPath || cause.exists
                                 || (cause.file == folder && juce::String (path.what).startsWith ("dropped"));
            if (! reaches)
                continue;
            SCOPED_TRACE (cause.file.getFileName() + " " + path.what);
            const auto line = lineAfter ([&] { path.load (cause.file); });
            EXPECT_EQ (line, "Couldn't read " + cause.file.getFileName() + ": " + cause.says + path.after);
        }
    }

    // Nothing was taken on but the browser row's path, which the pad keeps.
    EXPECT_TRUE (proc.readPad (0, 0).layers[0].path.isEmpty());
    EXPECT_EQ (proc.readEditorSound().get(), nullptr);
    EXPECT_EQ (proc.readSynth().osc[0].wave, oscBefore.wave) << "a drop that fails leaves OSC 1";
    EXPECT_EQ (proc.readSynth().osc[0].path, oscBefore.path);
    ::chmod (locked.getFullPathName().toRawUTF8(), 0600);
}
} // namespace
