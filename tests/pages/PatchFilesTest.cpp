/*
 * Checks the file actions a page uses to save, load and step through patches, and the naming and
 * listing helpers under them. PatchPage wires the actions' callbacks to a SynthPatchState record,
 * a count of applied loads and a list of status lines. Each test drives an action and reads what
 * it changed. The fixture wipes the Patches folder before and after each test, and write() saves
 * patches into it.
 */
#include "model/Documents.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"
#include "pages/PatchFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The status lines the tests expect are built from these strings. "Patch saved: " plus the file
// name gives "Patch saved: Deep.bkpatch". "Patch " plus place, count and name gives "Patch 2/3: b
// Lead". An empty folder gives the last string.
bk::PatchKind synthKind()
{
    return { "bkpatch", "ZEDAZIROV", "Load ZEDAZIROV patch", "Save ZEDAZIROV patch",
             "Patch loaded: ", "Patch saved: ", "Patch ", "No patches in the Patches folder yet" };
}

// A page's record and status line around the actions, without the page.
struct PatchPage
{
    // The callbacks capture this, so a PatchPage must stay where it was built. actions is declared
    // last, so it is made after the record and status it reports into and is destroyed first.
    explicit PatchPage (bk::PatchKind kind = synthKind()) : actions (std::move (kind))
    {
        actions.currentName = [this] { return patch.name; };
        // Renames the record before taking the tree, so the saved tree carries the name taken from
        // the file name. A save that then fails still leaves the record renamed.
        actions.renameAndGetTree = [this] (const juce::String& n) {
            patch.name = n;
            return patch.toTree();
        };
        actions.apply = [this] (const juce::ValueTree& t) {
            // A load replaces the whole record and counts one; the tests read applied to see that
            // a bad file never gets this far.
            patch = bk::SynthPatchState::fromTree (t);
            ++applied;
        };
        actions.onStatus = [this] (const juce::String& s) { status.add (s); };
    }

    bk::SynthPatchState patch;
    int applied = 0;
    juce::StringArray status;
    bk::PatchFileActions actions;
};

struct PatchFiles : ::testing::Test
{
    void SetUp() override
    {
        dir = bk::patchfiles::folder();
        dir.deleteRecursively();
        dir = bk::patchfiles::folder();
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File write (const juce::String& fileName, const juce::String& patchName, float cut = 1000.0f)
    {
        bk::SynthPatchState p;
        p.name = patchName;
        p.cut = cut;
        const auto f = dir.getChildFile (fileName);
        EXPECT_TRUE (p.saveToFile (f));
        return f;
    }

    juce::File dir;
};

// Only the last extension is swapped, so a.b.c becomes a.b.bkpatch. An extension already present
// in any letter case is kept as written, so Lead.BKPATCH stays.
TEST (PatchFileNames, ForcedExtensionReplacesOnlyTheLastOne)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const struct { const char* chosen; const char* expected; } cases[] = {
        { "Deep.Bass", "Deep.bkpatch" },
        { "Lead", "Lead.bkpatch" },
        { "Lead.bkpatch", "Lead.bkpatch" },
        { "Lead.BKPATCH", "Lead.BKPATCH" },
        { "a.b.c", "a.b.bkpatch" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bk::patchfiles::withForcedExtension (base.getChildFile (c.chosen), "bkpatch").getFileName(),
                   juce::String (c.expected)) << c.chosen;
}

TEST_F (PatchFiles, SaveWritesTheRecordUnderTheFileNameAndNamesThePatch)
{
    PatchPage page;
    page.patch.cut = 777.0f;
    // The chosen Deep.Bass is written as Deep.bkpatch, and the record is renamed Deep from that
    // file name.
    page.actions.saveChosen (dir.getChildFile ("Deep.Bass"));

    const auto saved = dir.getChildFile ("Deep.bkpatch");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (page.patch.name, "Deep");
    EXPECT_EQ (page.status.joinIntoString ("|"), "Patch saved: Deep.bkpatch");
    const auto back = bk::SynthPatchState::loadFromFile (saved);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->name, "Deep");
    EXPECT_FLOAT_EQ (back->cut, 777.0f);
    EXPECT_TRUE (saved.loadFileAsString().startsWith ("<?xml"));

    // A cancelled dialog does nothing.
    page.actions.saveChosen ({});
    EXPECT_EQ (page.status.size(), 1);
}

TEST_F (PatchFiles, AForcedNameThatExistsIsAskedAboutAgain)
{
    const auto existing = write ("Deep.bkpatch", "Deep", 123.0f);
    const auto before = existing.loadFileAsString();

    PatchPage page;
    page.patch.cut = 999.0f;
    std::vector<std::function<void (bool)>> questions;
    juce::File askedAbout;
    page.actions.askToReplace = [&] (const juce::File& f, std::function<void (bool)> answer) {
        askedAbout = f;
        questions.push_back (std::move (answer));
    };

    // Deep.Bass becomes Deep.bkpatch, which exists and is not the name chosen, so the actions ask
    // first. Until the answer comes, the file and the status stay as they were.
    page.actions.saveChosen (dir.getChildFile ("Deep.Bass"));
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_EQ (askedAbout, existing);
    EXPECT_EQ (existing.loadFileAsString(), before);
    EXPECT_TRUE (page.status.isEmpty());

    questions[0] (false);
    EXPECT_EQ (existing.loadFileAsString(), before);
    EXPECT_TRUE (page.status.isEmpty());

    page.actions.saveChosen (dir.getChildFile ("Deep.Bass"));
    ASSERT_EQ (questions.size(), 2u);
    // A yes writes the page's record over the old file, so its cut goes from 123 to 999 and one
    // saved line appears.
    questions[1] (true);
    EXPECT_FLOAT_EQ (bk::SynthPatchState::loadFromFile (existing)->cut, 999.0f);
    EXPECT_EQ (page.status.joinIntoString ("|"), "Patch saved: Deep.bkpatch");

    // The name the user confirmed in the dialog itself is not asked again.
    questions.clear();
    // The chosen file already has the forced extension, so it is written without a question and
    // the status count rises to 2.
    page.actions.saveChosen (existing);
    EXPECT_TRUE (questions.empty());
    EXPECT_EQ (page.status.size(), 2);

    // An answer that comes after the page has gone does nothing.
    {
        PatchPage gone;
        gone.actions.askToReplace = page.actions.askToReplace;
        // Deep.x also maps to the existing Deep.bkpatch, so the one stored question is gone's. It
        // is answered below, after gone has been destroyed.
        gone.actions.saveChosen (dir.getChildFile ("Deep.x"));
    }
    ASSERT_EQ (questions.size(), 1u);
    questions[0] (true);
}

TEST_F (PatchFiles, AFailedWriteSaysSoAndLeavesNoFile)
{
    PatchPage page;
    const auto notAFolder = write ("plain.bkpatch", "plain");
    const auto target = notAFolder.getChildFile ("Sub.bkpatch"); // a file where the folder should be
    // Writing under a plain file fails and the status says so. The record is already renamed Sub,
    // because renameAndGetTree runs before the write.
    page.actions.saveChosen (target);
    EXPECT_EQ (page.status.joinIntoString ("|"), "Save failed");
    EXPECT_EQ (page.patch.name, "Sub");
    EXPECT_FALSE (target.exists());

    page.status.clear();
    const auto folderTarget = dir.getChildFile ("Taken.bkpatch");
    ASSERT_TRUE (folderTarget.createDirectory());
    page.actions.saveTo (folderTarget);
    EXPECT_EQ (page.status.joinIntoString ("|"), "Save failed");
    EXPECT_TRUE (folderTarget.isDirectory());
}

TEST_F (PatchFiles, LoadReplacesTheRecordAndADamagedFileChangesNothing)
{
    const auto good = write ("Good.bkpatch", "Good", 4321.0f);
    const auto notXml = dir.getChildFile ("Broken.bkpatch");
    ASSERT_TRUE (notXml.replaceWithText ("<ZEDAZIROV name=\"x\" cut="));
    const auto otherKind = dir.getChildFile ("Other.bkpatch");
    bk::SubPatchState sub;
    ASSERT_TRUE (sub.saveToFile (otherKind));
    const auto empty = dir.getChildFile ("Empty.bkpatch");
    ASSERT_TRUE (empty.replaceWithText (""));

    PatchPage page;
    page.patch.name = "Mine";
    page.patch.cut = 55.0f;
    // Unparseable XML, a sub-kind record and an empty file each give the same message. Each leaves
    // the record at Mine with cut 55, and apply is never called.
    for (const auto& bad : { notXml, otherKind, empty })
    {
        page.status.clear();
        page.actions.loadChosen (bad);
        EXPECT_EQ (page.status.joinIntoString ("|"), "Couldn't read that file") << bad.getFileName();
        EXPECT_EQ (page.applied, 0);
        EXPECT_EQ (page.patch.name, "Mine");
        EXPECT_FLOAT_EQ (page.patch.cut, 55.0f);
    }

    // Cancelled, a folder, a missing file: nothing at all.
    page.status.clear();
    for (const auto& nothing : { juce::File(), dir, dir.getChildFile ("Gone.bkpatch") })
        page.actions.loadChosen (nothing);
    EXPECT_TRUE (page.status.isEmpty());

    page.actions.loadChosen (good);
    EXPECT_EQ (page.applied, 1);
    EXPECT_EQ (page.patch.name, "Good");
    EXPECT_FLOAT_EQ (page.patch.cut, 4321.0f);
    EXPECT_EQ (page.status.joinIntoString ("|"), "Patch loaded: Good.bkpatch");
    EXPECT_EQ (page.actions.lastFile, good);
}

TEST_F (PatchFiles, SteppingSortsWrapsAndFindsItsPlace)
{
    PatchPage page;
    page.actions.step (1);
    EXPECT_EQ (page.status.joinIntoString ("|"), "No patches in the Patches folder yet");
    EXPECT_EQ (page.applied, 0);

    write ("c Bass.bkpatch", "c Bass");
    write ("A Bass.BKPATCH", "A Bass");
    write ("b Lead.bkpatch", "b Lead");
    bk::SubPatchState sub;
    ASSERT_TRUE (sub.saveToFile (dir.getChildFile ("Kick.bksub")));
    dir.getChildFile ("sub").createDirectory();
    write ("sub/z.bkpatch", "z");

    const auto names = [] (const juce::Array<juce::File>& files) {
        juce::StringArray out;
        for (const auto& f : files)
            out.add (f.getFileName());
        return out.joinIntoString (",");
    };
    // Listing keeps only files directly in the folder whose extension matches in any case, sorted
    // ignoring case: A, then b, then c. Kick.bksub and sub/z.bkpatch are left out.
    EXPECT_EQ (names (bk::patchfiles::list (dir, "bkpatch")), "A Bass.BKPATCH,b Lead.bkpatch,c Bass.bkpatch");
    EXPECT_EQ (names (bk::patchfiles::list (dir, "bksub")), "Kick.bksub");

    // Fresh page: the name "bass" is in two files, the first in order is the place.
    const struct { const char* name; int direction; const char* expected; } fresh[] = {
        { "bass", 1, "Patch 2/3: b Lead" },
        { "bass", -1, "Patch 3/3: c Bass" },
        { "nothing like it", 1, "Patch 1/3: A Bass" },
        { "nothing like it", -1, "Patch 3/3: c Bass" },
        { "", 1, "Patch 2/3: b Lead" },
    };
    // With no last file, bass is found in A Bass, which sits at 1 of 3. Forward gives 2/3 b Lead,
    // and back wraps to 3/3 c Bass. A name with no match steps to 1/3 going forward and 3/3 going
    // back.
    for (const auto& c : fresh)
    {
        PatchPage p;
        p.patch.name = c.name;
        p.actions.step (c.direction);
        EXPECT_EQ (p.status.joinIntoString ("|"), juce::String (c.expected)) << c.name << " " << c.direction;
        EXPECT_EQ (p.applied, 1);
    }

    // From the last file loaded, forward with wrap-around; a file whose name
    // changed only in letter case is still the place.
    page.status.clear();
    page.actions.loadChosen (dir.getChildFile ("c Bass.bkpatch"));
    page.patch.name = "b Lead"; // a save under another name does not move the place
    // The place is c Bass from lastFile, not the record's new name b Lead. Forward from the last
    // of three wraps to 1/3 A Bass; status[0] is the load line.
    page.actions.step (1);
    EXPECT_EQ (page.status[1], "Patch 1/3: A Bass");
    EXPECT_EQ (page.patch.name, "A Bass");
    page.actions.lastFile = dir.getChildFile ("a bass.bkpatch");
    page.actions.step (-1);
    EXPECT_EQ (page.status[2], "Patch 3/3: c Bass");

    // A damaged file on the way is reported, changes nothing and is stepped past.
    ASSERT_TRUE (dir.getChildFile ("b Lead.bkpatch").replaceWithText ("not xml"));
    page.actions.lastFile = dir.getChildFile ("A Bass.BKPATCH");
    const auto before = page.patch.name;
    // From A Bass the next file is the damaged b Lead. Stepping there adds one error line and
    // leaves the record unchanged.
    page.actions.step (1);
    EXPECT_EQ (page.status[3], "Couldn't read that file");
    EXPECT_EQ (page.patch.name, before);
    // Landing on c Bass, rather than on the damaged file again, shows that the place moved onto b
    // Lead despite the failed read.
    page.actions.step (1);
    EXPECT_EQ (page.status[4], "Patch 3/3: c Bass");
}

TEST_F (PatchFiles, OnePatchStepsOntoItself)
{
    write ("Solo.bkpatch", "Solo");
    for (int direction : { -1, 1 })
    {
        PatchPage page;
        page.patch.name = "Solo";
        // A lone file is reached from either direction, and the count reads 1/1 both times.
        page.actions.step (direction);
        page.actions.step (direction);
        EXPECT_EQ (page.status.joinIntoString ("|"), "Patch 1/1: Solo|Patch 1/1: Solo");
    }
}
} // namespace
