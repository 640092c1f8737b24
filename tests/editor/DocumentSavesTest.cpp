// Every document the instrument saves, through the road a user takes to save
// it: what the status line says and which files are left when the disk is
// full, and when the document is a symbolic link.
#include "EditorTestSupport.h"

#include "library/IndexDocument.h"
#include "library/Library.h"
#include "library/LibraryIndexReader.h"
#include "model/Documents.h"
#include "base/Paths.h"
#include "pages/PageInternals.h"
#include "pages/SynthInternals.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;
using Editor = BrakkonAudioProcessorEditor;

bool isLink (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// The hidden files in a folder: what a save would leave behind.
juce::StringArray hiddenFiles (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*"))
        names.add (f.getFileName());
    return names;
}

std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block.toString().toStdString();
}

// One kind of document: how the user saves version v of it into a file
// (the window's own road), how the version is read back, and what the
// status line says when the save goes through.
struct Kind
{
    const char* name;
    // The document's file: where the user keeps it (the instrument's own
    // documents have fixed places).
    std::function<juce::File (const juce::File& folder)> place;
    std::function<void (Editor&, BrakkonAudioProcessor&, const juce::File&, int v)> save;
    std::function<int (const juce::File&)> version;
    std::function<juce::String (const juce::File&)> saved;
    juce::String failed;
};

juce::File indexFile() { return bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml"); }
juce::File configFile() { return bk::appDataDir().getChildFile ("config.json"); }

std::vector<Kind> kinds (const juce::File& scratch)
{
    const auto savedAs = [] (const char* word) {
        return [word] (const juce::File& f) { return juce::String (word) + f.getFileName(); };
    };
    const auto userFile = [] (const char* name) { return [name] (const juce::File& folder) { return folder.getChildFile (name); }; };
    return {
        { "idea", userFile ("Song.bkidea"),
          [] (Editor& e, BrakkonAudioProcessor& p, const juce::File& f, int v)
          {
              auto in = bk::test::internals (e);
              p.editIdea ([v] (bk::IdeaState& i) { i.master = (float) -v; });
              in.saveIdeaTo (f);
          },
          [] (const juce::File& f)
          {
              const auto idea = bk::IdeaState::loadFromFile (f);
              return idea ? (int) -idea->master : -1;
          },
          savedAs ("Idea saved: "), "Save failed" },
        { "crate", userFile ("Set.bkcrate"),
          [] (Editor& e, BrakkonAudioProcessor& p, const juce::File& f, int v)
          {
              auto in = bk::test::internals (e);
              p.editIdea ([v] (bk::IdeaState& i) { i.crate.name = "v" + juce::String (v); });
              in.saveCrateTo (f);
          },
          [] (const juce::File& f)
          {
              const auto c = bk::Crate::loadFromFile (f);
              return c ? c->name.substring (1).getIntValue() : -1;
          },
          savedAs ("Crate saved: "), "Save failed" },
        { "bank", userFile ("Kit.bkbank"),
          [] (Editor& e, BrakkonAudioProcessor& p, const juce::File& f, int v)
          {
              auto in = bk::test::internals (e);
              p.editIdea ([v] (bk::IdeaState& i) { i.crate.banks[0].name = "v" + juce::String (v); });
              in.saveBankTo (f, 0);
          },
          [] (const juce::File& f)
          {
              const auto b = bk::Bank::loadFromFile (f);
              return b ? b->name.substring (1).getIntValue() : -1;
          },
          savedAs ("Bank saved: "), "Save failed" },
        { "synth patch", userFile ("Lead.bkpatch"),
          [] (Editor& e, BrakkonAudioProcessor& p, const juce::File& f, int v)
          {
              auto in = bk::test::internals (e);
              p.editSynth ([v] (bk::SynthPatchState& s) { s.cut = 1000.0f + (float) v; });
              bk::test::SynthPanelInternals (in.synthPanel()).patchFiles.saveTo (f);
          },
          [] (const juce::File& f)
          {
              const auto s = bk::SynthPatchState::loadFromFile (f);
              return s ? (int) s->cut - 1000 : -1;
          },
          savedAs ("Patch saved: "), "Save failed" },
        { "808 patch", userFile ("Boom.bksub"),
          [] (Editor& e, BrakkonAudioProcessor& p, const juce::File& f, int v)
          {
              auto in = bk::test::internals (e);
              p.editSub ([v] (bk::SubPatchState& s) { s.tone = 1000.0f + (float) v; });
              bk::test::SubPanelInternals (in.subPanel()).patchFiles.saveTo (f);
          },
          [] (const juce::File& f)
          {
              const auto s = bk::SubPatchState::loadFromFile (f);
              return s ? (int) s->tone - 1000 : -1;
          },
          savedAs ("808 saved: "), "Save failed" },
        { "results CSV", userFile ("results.csv"),
          [] (Editor& e, BrakkonAudioProcessor&, const juce::File& f, int v)
          {
              auto in = bk::test::internals (e);
              // The header and the rows the browser lists: v rows.
              std::vector<bk::SampleInfo> rows ((size_t) v);
              for (int i = 0; i < v; ++i)
                  rows[(size_t) i].path = "/s/" + juce::String (i) + ".wav";
              in.browser.results = rows;
              in.setStatus ({});
              in.browser.csvFileChosen (f);
              EXPECT_TRUE (pumpUntil ([&] { return in.getStatus().isNotEmpty(); }));
          },
          [] (const juce::File& f) { return f.existsAsFile() ? juce::StringArray::fromLines (f.loadFileAsString().trim()).size() - 1 : -1; },
          // A write cut short: the cause the write met, whatever room the
          // volume has.
          savedAs ("CSV saved: "), "Save failed - the disk is full" },
        // The library's own documents are saved when the user changes what
        // they hold; the window tells their result.
        { "library index", [] (const juce::File&) { return indexFile(); },
          [] (Editor& e, BrakkonAudioProcessor& p, const juce::File&, int v)
          {
              auto& library = p.sampleLibrary();
              bk::SampleInfo info;
              info.path = "/s/v" + juce::String (v) + ".wav";
              info.cat = "Kick";
              library.addRecord (info);
              library.setFavorite ("/s/v" + juce::String (v) + ".wav", true);
              library.flushSaves();
              juce::ignoreUnused (e);
          },
          [] (const juce::File& f)
          {
              // The newest of the records this test adds.
              const auto t = bk::readDocument (f, bk::documentLimits::index);
              int newest = t.isValid() ? 0 : -1;
              for (const auto& child : t)
                  if (const auto path = child.getProperty ("path").toString(); path.startsWith ("/s/v"))
                      newest = juce::jmax (newest, path.fromFirstOccurrenceOf ("/s/v", false, false).getIntValue());
              return newest;
          },
          [] (const juce::File&) { return juce::String ("Library saved again"); },
          "Library not saved: the disk is full. It is saved again with the next change" },
        { "library settings", [] (const juce::File&) { return configFile(); },
          [scratch] (Editor& e, BrakkonAudioProcessor&, const juce::File&, int v)
          {
              auto in = bk::test::internals (e);
              const auto folder = scratch.getChildFile ("sounds " + juce::String (v));
              folder.createDirectory();
              in.addScanFolder (folder.getFullPathName());
          },
          [] (const juce::File& f)
          {
              const auto v = bk::parseJsonBounded (bk::loadTextFile (f));
              const auto* dirs = v.getProperty ("dirs", {}).getArray();
              return dirs != nullptr ? dirs->size() : -1;
          },
          [] (const juce::File&) { return juce::String ("Added sounds 2 - now hit SCAN MY SOUNDS"); },
          "Settings not saved: the disk is full. They are saved again with the next change" },
    };
}

class DocumentSaves : public EditorFixture
{
protected:
    void SetUp() override
    {
        clearLibrary();
        openEditor();
        waitForPadLoad();
    }
    void TearDown() override
    {
        EditorFixture::TearDown();
        clearLibrary();
    }
    static void clearLibrary()
    {
        indexFile().deleteFile();
        indexFile().getParentDirectory().deleteRecursively();
        configFile().deleteFile();
    }

    // What the status line says after a save: the library's reports come at
    // the window's next tick, the others at once.
    juce::String statusAfter (const Kind& kind, const juce::File& file, int v)
    {
        const auto told = proc.sampleLibrary().saveReportCount();
        ui().setStatus ("before");
        kind.save (*editor, proc, file, v);
        // A report of the library comes at the window's next tick, unless
        // the road that saved told it at once.
        if (proc.sampleLibrary().saveReportCount() != told)
        {
            EXPECT_TRUE (pumpUntil ([this] { return ui().getStatus() != "before"; }));
        }
        return ui().getStatus();
    }

    bk::test::TempFolder tmp { "bk-document-saves" };
};

// On a full disk every kind says its save failed, keeps the document it
// had byte for byte and leaves no temporary file; the next save with room
// writes the newer version and says so.
TEST_F (DocumentSaves, OnAFullDiskEveryDocumentKeepsItsOldVersionAndSaysSo)
{
    for (const auto& kind : kinds (tmp.dir))
    {
        SCOPED_TRACE (kind.name);
        const auto file = kind.place (tmp.dir.getChildFile (kind.name));
        file.getParentDirectory().createDirectory();
        statusAfter (kind, file, 1);
        ASSERT_EQ (kind.version (file), 1) << ui().getStatus();
        const auto old = bytesOf (file);

        juce::String said;
        {
            // Room for about half of the document: the write is cut short.
            const bk::test::FileSizeLimit full ((rlim_t) file.getSize() / 2);
            said = statusAfter (kind, file, 2);
        }
        EXPECT_EQ (said, kind.failed);
        EXPECT_EQ (bytesOf (file), old);
        EXPECT_EQ (hiddenFiles (file.getParentDirectory()), juce::StringArray());
        std::cout << "[          ] " << kind.name << " on a full disk: \"" << said << "\"; the file keeps version "
                  << kind.version (file) << std::endl;

        said = statusAfter (kind, file, 2);
        EXPECT_EQ (said, kind.saved (file));
        EXPECT_EQ (kind.version (file), 2);
        EXPECT_EQ (hiddenFiles (file.getParentDirectory()), juce::StringArray());
    }
}

// A document kept as a symbolic link stays a link: the save says it went
// through, and the file the link leads to holds the new version.
TEST_F (DocumentSaves, ADocumentThatIsALinkStaysOneAndItsTargetIsWritten)
{
    const auto store = tmp.dir.getChildFile ("store");
    ASSERT_TRUE (store.createDirectory());
    for (const auto& kind : kinds (tmp.dir))
    {
        SCOPED_TRACE (kind.name);
        const auto file = kind.place (tmp.dir.getChildFile (kind.name));
        file.getParentDirectory().createDirectory();
        // The document saved where the user keeps it, then moved to the
        // store and linked from there.
        const auto real = store.getChildFile (juce::String (kind.name) + "-" + file.getFileName());
        statusAfter (kind, file, 1);
        ASSERT_EQ (kind.version (file), 1);
        ASSERT_TRUE (file.moveFileTo (real));
        ASSERT_EQ (::symlink (real.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

        const auto said = statusAfter (kind, file, 2);
        EXPECT_TRUE (isLink (file)) << "the link was replaced by a file";
        EXPECT_EQ (kind.version (real), 2);
        EXPECT_EQ (hiddenFiles (file.getParentDirectory()), juce::StringArray());
        EXPECT_EQ (hiddenFiles (store), juce::StringArray());
        // The library's documents say nothing when their save simply works.
        if (proc.sampleLibrary().unsavedReport().isEmpty() && juce::String (kind.name).startsWith ("library index"))
            EXPECT_EQ (said, "before");
        else
            EXPECT_EQ (said, kind.saved (file));
        std::cout << "[          ] " << kind.name << " through a link: \"" << (said == "before" ? juce::String ("(no message)") : said) << "\"; the link stays, its target holds version "
                  << kind.version (real) << std::endl;
        file.deleteFile();
    }
}

// A document kept as a link that leads nowhere a file can be written: the
// save is refused and the link stays. Documents whose saves name a reason
// name the right one: a circle is a circle, a missing folder is named.
TEST_F (DocumentSaves, ALinkThatLeadsNowhereIsRefusedWithItsOwnReason)
{
    const auto gone = tmp.dir.getChildFile ("gone");
    for (const bool loop : { true, false })
        for (const auto& kind : kinds (tmp.dir))
        {
            SCOPED_TRACE (juce::String (kind.name) + (loop ? " behind a loop of links" : " behind a link into a missing folder"));
            const auto file = kind.place (tmp.dir.getChildFile (kind.name));
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            const auto other = file.getParentDirectory().getChildFile ("other-" + file.getFileName());
            if (loop)
            {
                ASSERT_EQ (::symlink (other.getFileName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
                ASSERT_EQ (::symlink (file.getFileName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
            }
            else
            {
                ASSERT_EQ (::symlink (gone.getChildFile (file.getFileName()).getFullPathName().toRawUTF8(),
                                      file.getFullPathName().toRawUTF8()),
                           0);
            }

            const juce::String why = loop ? "its links lead in a circle" : "its folder " + gone.getFullPathName() + " does not exist";
            juce::String expected = kind.failed;
            if (expected.startsWith ("Library not saved: "))
                expected = "Library not saved: " + why + ". It is saved again with the next change";
            else if (expected.startsWith ("Settings not saved: "))
                expected = "Settings not saved: " + why + ". They are saved again with the next change";
            else if (expected.startsWith ("Save failed - "))
                expected = "Save failed - " + why;

            const auto said = statusAfter (kind, file, 3);
            EXPECT_EQ (said, expected);
            EXPECT_TRUE (isLink (file)) << "the link was replaced";
            EXPECT_EQ (hiddenFiles (file.getParentDirectory()), juce::StringArray());
            EXPECT_FALSE (gone.exists());
            std::cout << "[          ] " << kind.name << (loop ? " behind a loop: \"" : " into a missing folder: \"") << said << "\"" << std::endl;
            file.deleteFile();
            other.deleteFile();
        }

    // The library's documents saved again, so its close owes nothing.
    EXPECT_TRUE (proc.sampleLibrary().setScanDirs ({}));
    proc.sampleLibrary().save();
    EXPECT_TRUE (proc.sampleLibrary().unsavedReport().isEmpty());
}

// The request box takes no more than a made sound's record keeps: a text
// pasted into it, however long, is cut there, so a request never outgrows
// what the index reads back (the record is cut again when it is added).
TEST_F (DocumentSaves, TheRequestBoxTakesNoMoreThanTheIndexReadsBack)
{
    auto& box = ui().browser.queryBox;
    box.setText ({});
    box.insertTextAtCaret (juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x98\x80"), 40000));
    EXPECT_EQ (box.getText().length(), bk::indexdoc::maxRequestChars());
    EXPECT_LE ((size_t) box.getText().getNumBytesAsUTF8(), bk::indexcaps::maxRequestBytes);
}
} // namespace
