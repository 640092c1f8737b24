// The sample editor's sound in the host's state: an edited sound (or a
// capture) comes back from a saved state as it was left, sample for sample,
// with its markers and settings, in a new instance; its own file is written
// ahead of the save, once, and removed only while no saved state names it.
#include "processor/BrakkonAudioProcessor.h"

#include "engine/EditWav.h"
#include "engine/SampleOps.h"
#include "processor/KeptEdit.h"

#include "support/ProcessorInternals.h"
#include "support/SymbolicLinks.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using bk::test::internals;
using bk::test::live;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kFrames = 78498; // 1.78 s

juce::MemoryBlock saveState (BrakkonAudioProcessor& proc)
{
    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);
    return chunk;
}

void restore (BrakkonAudioProcessor& proc, const juce::MemoryBlock& chunk)
{
    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

juce::ValueTree editorPartOf (const juce::MemoryBlock& chunk)
{
    return juce::ValueTree::readFromData (chunk.getData(), chunk.getSize()).getChildWithName ("SAMPLEVORN");
}

// A sound no two frames of which are alike, left and right apart.
float hat (int channel, int frame)
{
    return 0.4f * std::sin (0.0123f * (float) frame * (1.0f + 0.3f * (float) channel))
           * std::exp (-(float) frame / 40000.0f);
}

juce::AudioBuffer<float> currentSound (const BrakkonAudioProcessor& p)
{
    const auto sound = p.readEditorSound();
    return sound ? sound->buffer : juce::AudioBuffer<float>();
}

// Both empty, or the same frames bit for bit.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples()
        || juce::jmin (a.getNumChannels(), 2) != juce::jmin (b.getNumChannels(), 2))
        return false;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), 2); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

void expectSameSound (const BrakkonAudioProcessor& a, const BrakkonAudioProcessor& b, const char* what)
{
    const auto x = a.readEditorSound();
    const auto y = b.readEditorSound();
    ASSERT_TRUE (x && y) << what;
    ASSERT_EQ (x.length(), y.length()) << what;
    EXPECT_EQ (x.sampleRate(), y.sampleRate()) << what;
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (x->buffer.getReadPointer (c), y->buffer.getReadPointer (c),
                                sizeof (float) * (size_t) x.length()),
                   0)
            << what << ", channel " << c;
}

// Files in the folder of kept edits.
juce::StringArray keptFiles()
{
    juce::StringArray names;
    for (const auto& f : bk::KeptEdit::folder().findChildFiles (juce::File::findFiles, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

class KeptEdits : public ::testing::Test
{
protected:
    KeptEdits()
    {
        bk::KeptEdit::folder().deleteRecursively();
        EXPECT_TRUE (bk::test::writeWav (source, kRate, 2, kFrames, hat));
    }
    ~KeptEdits() override { bk::KeptEdit::folder().deleteRecursively(); }

    // The hi-hat loaded into a new instance's editor, its settings moved off
    // their defaults.
    void loadHat (BrakkonAudioProcessor& p)
    {
        ASSERT_TRUE (p.loadSampleIntoEditor (source.getFullPathName(), "Hat"));
        p.editSampleEditor (
            [] (bk::SampleEditState& s)
            {
                s.gain = 3.5f;
                s.keyMode = 1;
                s.bpm = 97.0f;
            });
    }

    // An edit of the current sound as the page's buttons make it: the new
    // sound installed with one undo entry.
    static void edit (BrakkonAudioProcessor& p,
                      const std::function<juce::AudioBuffer<float> (const juce::AudioBuffer<float>&)>& f)
    {
        const auto s = p.readSampleEditor();
        p.setEditorAudio (f (currentSound (p)), p.readEditorSound().sampleRate(), s.name, s.src, true);
    }

    // A capture of the main output, landed as CAPTURE does.
    static void captureInto (BrakkonAudioProcessor& p, int frames)
    {
        p.prepareToPlay (kRate, 256);
        p.startCapture();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                internals (p).captureBuffer.setSample (c, i, hat (1 - c, i + 999));
        internals (p).capturePos.store (frames);
        ASSERT_TRUE (p.stopCaptureIntoEditor());
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    bk::test::TempFolder folder;
    const juce::File source = folder.file ("Hat.wav");
};

// TRIM, CUT, FADE IN, REVERSE, STRETCH, NORM and a capture: a new instance
// given the saved state has the very sound, markers, name, tempo and settings,
// and names the user's own file as the edit's source again.
TEST_F (KeptEdits, AnEditedSoundComesBackSampleForSampleWithItsMarkers)
{
    using Ops = bk::SampleOps;
    struct Case
    {
        const char* what;
        std::function<void (BrakkonAudioProcessor&)> make;
        bool fromTheHat; // the record names the hi-hat as the edit's source
    };
    const Case cases[] {
        { "trim", [] (auto& p) { edit (p, [] (const auto& x) { return Ops::trimKeep (x, 2000, 13466); }); }, true },
        { "cut", [] (auto& p) { edit (p, [] (const auto& x) { return Ops::cut (x, 30000, 40000); }); }, true },
        { "fade in", [] (auto& p) { edit (p, [] (const auto& x) { return Ops::fadeIn (x, 0, x.getNumSamples()); }); },
          true },
        { "reverse", [] (auto& p) { edit (p, [] (const auto& x) { return Ops::reverse (x); }); }, true },
        { "stretch", [] (auto& p) { edit (p, [] (const auto& x) { return Ops::stretch (x, 0.61); }); }, true },
        { "normalize", [] (auto& p) { edit (p, [] (const auto& x) { return Ops::normalize (x); }); }, true },
        { "capture", [] (auto& p) { captureInto (p, 30000); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrakkonAudioProcessor proc;
        loadHat (proc);
        c.make (proc);
        // Markers of the user's own, inside the edited sound.
        const int n = proc.readEditorSound().length();
        proc.editSampleEditor ([n] (bk::SampleEditState& s) { s.chops = { n / 5, n / 3, n / 2 + 7 }; });
        proc.backgroundJobs().waitForAll();

        const auto chunk = saveState (proc);
        const auto part = editorPartOf (chunk);
        EXPECT_EQ (part["editOf"].toString(), c.fromTheHat ? source.getFullPathName() : juce::String());
        EXPECT_TRUE (juce::File (part["src"].toString()).isAChildOf (bk::KeptEdit::folder()));
        EXPECT_FALSE (part.hasProperty ("audio")) << "the file was written ahead of the save";

        BrakkonAudioProcessor reopened;
        restore (reopened, chunk);
        expectSameSound (proc, reopened, c.what);
        EXPECT_EQ (reopened.readSampleEditor().chops, proc.readSampleEditor().chops);
        EXPECT_TRUE (reopened.readSampleEditor().toTree().isEquivalentTo (proc.readSampleEditor().toTree()));
        // Saved again unchanged, it names the same file and writes nothing new.
        EXPECT_EQ (saveState (reopened), chunk);
        reopened.backgroundJobs().waitForAll();
        EXPECT_EQ (keptFiles().size(), 1);
        bk::KeptEdit::folder().deleteRecursively();
    }
}

// An unedited sound names its own file, as before; a state of that form (as
// every state saved before edits were kept) restores it from there.
TEST_F (KeptEdits, AnUneditedSoundNamesItsOwnFile)
{
    BrakkonAudioProcessor proc;
    loadHat (proc);
    proc.backgroundJobs().waitForAll();
    const auto chunk = saveState (proc);
    const auto part = editorPartOf (chunk);
    EXPECT_EQ (part["src"].toString(), source.getFullPathName());
    EXPECT_FALSE (part.hasProperty ("editOf"));
    EXPECT_TRUE (keptFiles().isEmpty());

    BrakkonAudioProcessor reopened;
    restore (reopened, chunk);
    expectSameSound (proc, reopened, "unedited");

    // UNDO back to the file's own sound names the file again.
    edit (proc, [] (const auto& x) { return bk::SampleOps::reverse (x); });
    ASSERT_TRUE (proc.undoEdit());
    EXPECT_EQ (editorPartOf (saveState (proc))["src"].toString(), source.getFullPathName());
}

// A save that comes before the edit's file is there (its write failed, or
// has not ended yet) carries the sound itself, so nothing is lost; the write
// is tried again, and once the file is there a save names it alone.
TEST_F (KeptEdits, ASaveBeforeTheFileIsThereCarriesTheSound)
{
    // A file where the folder of kept edits should be: no write can succeed.
    ASSERT_TRUE (bk::KeptEdit::folder().replaceWithText ("in the way"));

    BrakkonAudioProcessor proc;
    loadHat (proc);
    edit (proc, [] (const auto& x) { return bk::SampleOps::trimKeep (x, 100, 9100); });
    proc.backgroundJobs().waitForAll();

    const auto carried = saveState (proc);
    EXPECT_TRUE (editorPartOf (carried).hasProperty ("audio"));
    BrakkonAudioProcessor reopened;
    restore (reopened, carried);
    expectSameSound (proc, reopened, "carried in the state");
    EXPECT_EQ (reopened.readSampleEditor().src, source.getFullPathName());

    // Room again: the next save starts the write, the one after names the file.
    proc.backgroundJobs().waitForAll();
    reopened.backgroundJobs().waitForAll();
    ASSERT_TRUE (bk::KeptEdit::folder().deleteFile());
    (void) saveState (proc);
    proc.backgroundJobs().waitForAll();
    const auto named = saveState (proc);
    EXPECT_FALSE (editorPartOf (named).hasProperty ("audio"));
    EXPECT_TRUE (juce::File (editorPartOf (named)["src"].toString()).existsAsFile());
    BrakkonAudioProcessor again;
    restore (again, named);
    expectSameSound (proc, again, "from the file");
}

// A kept edit whose file is gone, is garbage, was cut short or holds another
// sound (of another length, or of the same length) when a state naming it is
// restored: the restore says so and names the file; the instance plays no
// sound under the edit's name and chops (not the one it held, not what is in
// the file) and tells the page what is missing; its next state names the
// same file, source and audio; and once the file is back, that state brings
// the edit back.
TEST_F (KeptEdits, AnEditWhoseFileIsGoneOrDamagedIsToldAndKeptByName)
{
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File&)> spoil;
        const char* says;
    };
    const Case cases[] {
        { "moved away", [] (const juce::File& f) { return f.moveFileTo (f.getSiblingFile ("elsewhere.wav")); },
          "is missing" },
        { "garbage",
          [] (const juce::File& f) { return f.replaceWithText (juce::String::repeatedString ("junk", 5000)); },
          "was not restored" },
        { "cut short",
          [] (const juce::File& f)
          {
              juce::MemoryBlock bytes;
              return f.loadFileAsData (bytes) && f.replaceWithData (bytes.getData(), bytes.getSize() / 3);
          },
          "was not restored" },
        { "another sound of another length",
          [] (const juce::File& f)
          { return bk::test::writeWav (f, kRate, 2, 30000, [] (int c, int i) { return hat (c, i); }); },
          "was not restored" },
        { "another sound of the same length",
          [] (const juce::File& f)
          { return bk::test::writeWav (f, kRate, 2, 60000, [] (int c, int i) { return hat (c, i + 1); }); },
          "was not restored" },
    };
    const auto other = folder.file ("Other.wav");
    ASSERT_TRUE (bk::test::writeWav (other, kRate, 2, 50000, [] (int c, int i) { return hat (c, i + 7); }));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrakkonAudioProcessor proc;
        loadHat (proc);
        edit (proc, [] (const auto& x) { return bk::SampleOps::trimKeep (x, 2000, 62000); });
        proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chops = { 10000, 20000, 29000, 50000 }; });
        proc.backgroundJobs().waitForAll();
        const auto chunk = saveState (proc);
        const juce::File kept (editorPartOf (chunk)["src"].toString());
        juce::MemoryBlock whole;
        ASSERT_TRUE (kept.loadFileAsData (whole));
        ASSERT_TRUE (c.spoil (kept));

        BrakkonAudioProcessor reopened;
        ASSERT_TRUE (reopened.loadSampleIntoEditor (other.getFullPathName(), "Other"));
        restore (reopened, chunk);
        const auto problem = reopened.getRestoreProblem();
        EXPECT_TRUE (problem.startsWith (juce::String ("SAMPLEVORN's edited sound ") + c.says)) << problem;
        EXPECT_FALSE (reopened.readEditorSound()) << "no sound plays under the edit's name and chops";
        EXPECT_TRUE (reopened.readSampleEditor().toTree().isEquivalentTo (proc.readSampleEditor().toTree()));
        const auto missing = reopened.missingEditorSound();
        ASSERT_TRUE (missing.has_value());
        EXPECT_EQ (missing->file, kept);
        EXPECT_EQ (missing->frames, 60000);
        EXPECT_EQ (missing->why == bk::KeptEdit::Unusable::missing, juce::String (c.says) == "is missing");

        const auto next = saveState (reopened);
        const auto part = editorPartOf (next);
        EXPECT_EQ (part["src"].toString(), kept.getFullPathName());
        EXPECT_EQ (part["editOf"].toString(), source.getFullPathName());
        EXPECT_FALSE (part.hasProperty ("audio"));
        for (const auto* property : { "editFrames", "editDigest" })
            EXPECT_EQ (part[property], editorPartOf (chunk)[property]) << property;

        // The file back, in the same instance (as a host reopening the
        // project does) and in a new one.
        ASSERT_TRUE (kept.replaceWithData (whole.getData(), whole.getSize()));
        BrakkonAudioProcessor fileBack;
        for (auto* p : { &reopened, &fileBack })
        {
            restore (*p, next);
            EXPECT_EQ (p->getRestoreProblem(), juce::String());
            expectSameSound (proc, *p, c.what);
            EXPECT_EQ (p->readSampleEditor().chops, proc.readSampleEditor().chops);
        }
        bk::KeptEdit::folder().deleteRecursively();
    }
}

// A state that carries the edited sound itself (saved before its file was
// there), restored again and again and asked for its state right after, as
// some hosts do: one file in Edits holds the sound, however many restores.
TEST_F (KeptEdits, RestoringACarriedSoundAgainAndAgainLeavesOneFile)
{
    ASSERT_TRUE (bk::KeptEdit::folder().replaceWithText ("in the way"));
    BrakkonAudioProcessor proc;
    loadHat (proc);
    edit (proc, [] (const auto& x) { return bk::SampleOps::reverse (x); });
    proc.backgroundJobs().waitForAll();
    const auto carried = saveState (proc);
    ASSERT_TRUE (editorPartOf (carried).hasProperty ("audio"));
    proc.backgroundJobs().waitForAll();
    ASSERT_TRUE (bk::KeptEdit::folder().deleteFile());

    BrakkonAudioProcessor oneInstance;
    for (int k = 0; k < 5; ++k)
    {
        BrakkonAudioProcessor reopened;
        for (auto* p : { &reopened, &oneInstance })
        {
            restore (*p, carried);
            EXPECT_EQ (p->getRestoreProblem(), juce::String());
            (void) saveState (*p);
            p->backgroundJobs().waitForAll();
            expectSameSound (proc, *p, "carried");
            EXPECT_FALSE (editorPartOf (saveState (*p)).hasProperty ("audio")) << "restore " << k;
        }
        EXPECT_EQ (keptFiles().size(), 1) << "restore " << k;
    }
}

// Files no saved state names go when their sound has left the editor and
// its histories; a file a save named stays for the project.
TEST_F (KeptEdits, OnlyFilesASavedStateNamedOutliveTheInstrument)
{
    juce::String namedFile;
    {
        BrakkonAudioProcessor proc;
        loadHat (proc);
        edit (proc, [] (const auto& x) { return bk::SampleOps::reverse (x); });
        proc.backgroundJobs().waitForAll();
        namedFile = editorPartOf (saveState (proc))["src"].toString();
        edit (proc, [] (const auto& x) { return bk::SampleOps::fadeIn (x, 0, 5000); });
        edit (proc, [] (const auto& x) { return bk::SampleOps::trimKeep (x, 0, 20000); });
        proc.backgroundJobs().waitForAll();
        EXPECT_GE (keptFiles().size(), 2);
    }
    EXPECT_EQ (keptFiles(), juce::StringArray (juce::File (namedFile).getFileName()));
}
// The host saves on its own thread while the window edits and the jobs
// write: every state it got restores a whole sound, and the last one the
// very sound the editor holds.
TEST_F (KeptEdits, SavesOnTheHostsThreadWhileTheWindowEdits)
{
    BrakkonAudioProcessor proc;
    loadHat (proc);
    std::vector<juce::MemoryBlock> states;
    std::atomic<bool> editing { true };
    std::thread host (
        [&]
        {
            while (editing.load())
                states.push_back (saveState (proc));
        });
    for (int k = 0; k < 30; ++k)
        edit (proc, [k] (const auto& x) { return bk::SampleOps::trimKeep (x, k, x.getNumSamples() - 100); });
    editing = false;
    host.join();
    ASSERT_FALSE (states.empty());

    for (size_t i = 0; i < states.size(); i += juce::jmax<size_t> (1, states.size() / 8))
    {
        BrakkonAudioProcessor reopened;
        restore (reopened, states[i]);
        ASSERT_TRUE (reopened.readEditorSound()) << "state " << i;
        EXPECT_GE (reopened.readEditorSound().length(), kFrames - 30 * 100 - 29 * 30 / 2);
    }
    proc.backgroundJobs().waitForAll();
    BrakkonAudioProcessor reopened;
    restore (reopened, saveState (proc));
    expectSameSound (proc, reopened, "the last save");
}
} // namespace

namespace
{
// A project from another machine names its edit where that machine kept it:
// the file is looked for under its name in this user's Edits folder, and
// taken when it holds the audio the state recorded. Copied there as it was,
// the edit comes back whole, with no problem, and the next state names where
// it is now; another sound under that name is told as damaged and the record
// with its chops stays as saved; nothing there, it is missing.
TEST_F (KeptEdits, AnEditCopiedIntoThisUsersEditsFolderIsTakenWhenItHoldsTheSavedSound)
{
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File&)> place; // given the file in this user's Edits
        const char* says;                              // nullptr: restored whole
    };
    const Case cases[] {
        { "copied as it was", [] (const juce::File&) { return true; }, nullptr },
        { "another sound under its name",
          [] (const juce::File& f)
          { return bk::test::writeWav (f, kRate, 2, 40000, [] (int c, int i) { return hat (c, i + 3); }); },
          "was not restored" },
        { "not there either", [] (const juce::File& f) { return f.deleteFile(); }, "is missing" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrakkonAudioProcessor proc;
        loadHat (proc);
        edit (proc, [] (const auto& x) { return bk::SampleOps::trimKeep (x, 1000, 41000); });
        proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chops = { 5000, 12000, 39000 }; });
        proc.backgroundJobs().waitForAll();

        // The state as the other machine saved it: the same file, in its
        // user's folder.
        auto tree = juce::ValueTree::readFromData (saveState (proc).getData(), saveState (proc).getSize());
        auto part = tree.getChildWithName ("SAMPLEVORN");
        const juce::File here (part["src"].toString());
        ASSERT_TRUE (here.isAChildOf (bk::KeptEdit::folder()));
        const auto there =
            folder.file ("other-home").getChildFile (".config/Quorvel/BRAKKON/Edits").getChildFile (here.getFileName());
        part.setProperty ("src", there.getFullPathName(), nullptr);
        juce::MemoryBlock chunk;
        {
            juce::MemoryOutputStream out (chunk, false);
            tree.writeToStream (out);
        }
        ASSERT_TRUE (c.place (here));

        BrakkonAudioProcessor reopened;
        restore (reopened, chunk);
        const auto problem = reopened.getRestoreProblem();
        EXPECT_TRUE (reopened.readSampleEditor().toTree().isEquivalentTo (proc.readSampleEditor().toTree()))
            << "the record and its chops as saved";
        if (c.says == nullptr)
        {
            EXPECT_EQ (problem, juce::String());
            expectSameSound (proc, reopened, c.what);
            EXPECT_EQ (editorPartOf (saveState (reopened))["src"].toString(), here.getFullPathName());
        }
        else
        {
            EXPECT_TRUE (problem.startsWith (juce::String ("SAMPLEVORN's edited sound ") + c.says)) << problem;
            ASSERT_TRUE (reopened.missingEditorSound().has_value());
            EXPECT_EQ (reopened.missingEditorSound()->file, there);
            EXPECT_FALSE (reopened.readEditorSound());
            EXPECT_EQ (editorPartOf (saveState (reopened))["src"].toString(), there.getFullPathName());
        }
        bk::KeptEdit::folder().deleteRecursively();
    }
}

// The file at the path a project names and the one of its name in this
// user's Edits folder are both looked at, and the first that holds the audio
// the project recorded is taken: a damaged file at one place never hides the
// right one at the other. When neither holds it, the restore says so, and
// the line that refuses the state names each file found with what is wrong
// with it (a place that is one file, however reached, once) and where the
// right one goes; the right file put there as told brings the edit back.
TEST_F (KeptEdits, AnEditIsTakenFromWhicheverPlaceHoldsItsAudio)
{
    enum class Holds
    {
        nothing,
        theEdit,
        theEditReversed,
        itsFirstThird, // the file's bytes cut short
        text,
        aFolder,
        aLinkToNothing,
    };
    enum class Named
    {
        inAnotherHome,       // another user's data folder
        inThisUsersEdits,    // the same file as the one looked for in Edits
        throughALinkToEdits, // the same file, by another path
    };
    struct Case
    {
        const char* what;
        Named named;
        Holds atNamed, inEdits;
        // nullptr: restored whole, nothing told; else what the refusal's
        // line says after the problem ({named}: the named path, {edits}: the
        // file in this user's Edits, {folder}: this user's Edits folder).
        const char* says;
    };
    using H = Holds;
    using N = Named;
    const Case cases[] {
        { "the named file reversed, the right one in Edits", N::inAnotherHome, H::theEditReversed, H::theEdit,
          nullptr },
        { "the named file cut short, the right one in Edits", N::inAnotherHome, H::itsFirstThird, H::theEdit, nullptr },
        { "the named file not a sound, the right one in Edits", N::inAnotherHome, H::text, H::theEdit, nullptr },
        { "the right named file, a reversed one in Edits", N::inAnotherHome, H::theEdit, H::theEditReversed, nullptr },
        { "the right named file, one cut short in Edits", N::inAnotherHome, H::theEdit, H::itsFirstThird, nullptr },
        { "the right file in Edits only", N::inAnotherHome, H::nothing, H::theEdit, nullptr },
        { "neither right", N::inAnotherHome, H::theEditReversed, H::itsFirstThird,
          "{named} holds other audio; {edits} is cut short; put the right one into {folder}" },
        { "neither a sound", N::inAnotherHome, H::text, H::text,
          "{named} is unreadable; {edits} is unreadable; put the right one into {folder}" },
        { "the named file reversed, none in Edits", N::inAnotherHome, H::theEditReversed, H::nothing,
          "{named} holds other audio; put the right one into {folder}" },
        { "none named, one reversed in Edits", N::inAnotherHome, H::nothing, H::theEditReversed,
          "{edits} holds other audio; put the right one into {folder}" },
        { "none anywhere", N::inAnotherHome, H::nothing, H::nothing, "looked for {named} and {edits}" },
        { "a folder where the named file was", N::inAnotherHome, H::aFolder, H::nothing,
          "{named} is a folder; put the right one into {folder}" },
        { "a link to nothing where the named file was", N::inAnotherHome, H::aLinkToNothing, H::nothing,
          "{named} is a link to {gone}, which is not there; put the right one into {folder}" },
        { "named in Edits and right", N::inThisUsersEdits, H::theEdit, H::theEdit, nullptr },
        { "named in Edits and reversed", N::inThisUsersEdits, H::theEditReversed, H::theEditReversed,
          "{named} holds other audio; put the right one into {folder}" },
        { "named in Edits and gone", N::inThisUsersEdits, H::nothing, H::nothing, "looked for {named}" },
        { "named through a link to Edits and cut short", N::throughALinkToEdits, H::itsFirstThird, H::itsFirstThird,
          "{named} is cut short; put the right one into {folder}" },
    };

    // The edit as its project recorded it, and the same frames reversed.
    BrakkonAudioProcessor proc;
    loadHat (proc);
    edit (proc, [] (const auto& x) { return bk::SampleOps::trimKeep (x, 1000, 41000); });
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chops = { 5000, 12000, 39000 }; });
    proc.backgroundJobs().waitForAll();
    const auto saved = saveState (proc);
    const juce::File made (editorPartOf (saved)["src"].toString());
    ASSERT_TRUE (made.isAChildOf (bk::KeptEdit::folder()));
    juce::MemoryBlock right, reversed;
    ASSERT_TRUE (made.loadFileAsData (right));
    {
        const auto other = folder.file ("reversed.wav");
        ASSERT_TRUE (bk::writeExactWav (bk::SampleOps::reverse (currentSound (proc)), kRate, other));
        ASSERT_TRUE (other.loadFileAsData (reversed));
    }

    const auto edits = bk::KeptEdit::folder().getChildFile (made.getFileName());
    const auto link = folder.file ("linked Edits");
    bk::test::makeLink (bk::KeptEdit::folder().getFullPathName(), link);
    const auto gone = folder.file ("gone.wav");
    const auto put = [&] (const juce::File& f, Holds holds)
    {
        f.deleteFile();
        if (holds == Holds::nothing)
            return true;
        f.getParentDirectory().createDirectory();
        if (holds == Holds::aFolder)
            return f.createDirectory().wasOk();
        if (holds == Holds::aLinkToNothing)
        {
            bk::test::makeLink (gone.getFullPathName(), f);
            return f.isSymbolicLink() && ! f.exists();
        }
        if (holds == Holds::text)
            return f.replaceWithText (juce::String::repeatedString ("not a sound ", 3000));
        const auto& bytes = holds == Holds::theEditReversed ? reversed : right;
        return f.replaceWithData (bytes.getData(),
                                  holds == Holds::itsFirstThird ? bytes.getSize() / 3 : bytes.getSize());
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bk::KeptEdit::folder().deleteRecursively();
        const auto named =
            c.named == Named::inAnotherHome
                ? folder.file ("A").getChildFile (".config/Quorvel/BRAKKON/Edits").getChildFile (made.getFileName())
            : c.named == Named::inThisUsersEdits ? edits
                                                 : link.getChildFile (made.getFileName());
        ASSERT_TRUE (put (edits, c.inEdits));
        if (c.named == Named::inAnotherHome)
        {
            ASSERT_TRUE (put (named, c.atNamed));
        }
        auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        tree.getChildWithName ("SAMPLEVORN").setProperty ("src", named.getFullPathName(), nullptr);
        juce::MemoryBlock chunk;
        {
            juce::MemoryOutputStream out (chunk, false);
            tree.writeToStream (out);
        }

        BrakkonAudioProcessor reopened;
        restore (reopened, chunk);
        const auto problem = reopened.getRestoreProblem();
        EXPECT_TRUE (reopened.readSampleEditor().toTree().isEquivalentTo (proc.readSampleEditor().toTree()))
            << "the record and its chops as saved";
        const auto missing = reopened.missingEditorSound();
        if (c.says == nullptr)
        {
            EXPECT_EQ (problem, juce::String());
            EXPECT_FALSE (missing.has_value());
            expectSameSound (proc, reopened, c.what);
            continue;
        }

        const auto says = juce::String (c.says)
                              .replace ("{named}", named.getFullPathName())
                              .replace ("{edits}", edits.getFullPathName())
                              .replace ("{folder}", bk::KeptEdit::folder().getFullPathName())
                              .replace ("{gone}", gone.getFullPathName());
        EXPECT_TRUE (problem.startsWith (juce::String ("SAMPLEVORN's edited sound ")
                                         + (says.startsWith ("looked for") ? "is missing" : "was not restored")))
            << problem;
        EXPECT_FALSE (reopened.readEditorSound());
        ASSERT_TRUE (missing.has_value());
        EXPECT_EQ (missing->file, named);
        EXPECT_EQ (bk::KeptEdit::whereLooked (missing->why, missing->lookedAt), says);
        EXPECT_TRUE (bk::KeptEdit::folder().isDirectory()) << "the folder the line names is there";

        // The right file put into this user's Edits folder, as told.
        ASSERT_TRUE (put (edits, Holds::theEdit));
        BrakkonAudioProcessor told;
        restore (told, chunk);
        EXPECT_EQ (told.getRestoreProblem(), juce::String());
        expectSameSound (proc, told, "the right file put into Edits");
    }
}

// An edit longer than a minute (a stretch makes one of a long sound) comes
// back from its file whole.
TEST_F (KeptEdits, AnEditLongerThanAMinuteComesBackWhole)
{
    const auto longer = folder.file ("Long.wav");
    ASSERT_TRUE (bk::test::writeWav (longer, kRate, 2, (int) kRate * 20, hat));
    BrakkonAudioProcessor proc;
    ASSERT_TRUE (proc.loadSampleIntoEditor (longer.getFullPathName(), "Long"));
    edit (proc, [] (const auto& x) { return bk::SampleOps::stretch (x, 4.0); });
    ASSERT_GT (proc.readEditorSound().length(), (int) kRate * 60);
    proc.backgroundJobs().waitForAll();

    BrakkonAudioProcessor reopened;
    restore (reopened, saveState (proc));
    EXPECT_EQ (reopened.getRestoreProblem(), juce::String());
    expectSameSound (proc, reopened, "eighty seconds");
}

// UNDO right after a restore gives back what the editor held before it: the
// sound with its own name, source, chops and settings, whether the restored
// state's sound is an edit (its file there or gone) or a plain file; the
// next state names it, and reopens as it. REDO brings the restored sound
// back whole.
TEST_F (KeptEdits, UndoAfterARestoreGivesBackTheSoundItTook)
{
    const auto kick = folder.file ("kick.wav");
    const auto tone = folder.file ("tone.wav");
    ASSERT_TRUE (bk::test::writeWav (kick, kRate, 2, 20000, [] (int c, int i) { return hat (c, i * 3); }));
    ASSERT_TRUE (bk::test::writeWav (tone, kRate, 2, 48000,
                                     [] (int c, int i) { return 0.3f * std::sin (0.01f * (float) (i + c)); }));

    struct Case
    {
        const char* what;
        bool edited, fileGone;
    };
    const Case cases[] { { "an edit, its file there", true, false },
                         { "an edit, its file gone", true, true },
                         { "a plain file", false, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock project;
        bk::SampleEditState saved;
        {
            BrakkonAudioProcessor other;
            ASSERT_TRUE (other.loadSampleIntoEditor (tone.getFullPathName(), "tone"));
            if (c.edited)
                edit (other, [] (const auto& x) { return bk::SampleOps::trimKeep (x, 500, 40500); });
            other.editSampleEditor (
                [] (bk::SampleEditState& s)
                {
                    s.chops = { 3000, 9000, 21000, 30000 };
                    s.eqLow = -6.0f;
                    s.keyMode = 1;
                });
            other.backgroundJobs().waitForAll();
            project = saveState (other);
            saved = other.readSampleEditor();
            if (c.fileGone)
            {
                ASSERT_TRUE (juce::File (editorPartOf (project)["src"].toString()).deleteFile());
            }
        }

        BrakkonAudioProcessor proc;
        ASSERT_TRUE (proc.loadSampleIntoEditor (kick.getFullPathName(), "kick"));
        proc.editSampleEditor (
            [] (bk::SampleEditState& s)
            {
                s.chops = { 5000, 10000, 15000 };
                s.gain = 3.5f;
            });
        const auto before = proc.readSampleEditor();
        const auto kickSound = currentSound (proc);

        restore (proc, project);
        const auto restoredRecord = proc.readSampleEditor();
        const auto restoredSound = currentSound (proc);
        EXPECT_EQ (restoredRecord.name, juce::String ("tone"));
        EXPECT_EQ (restoredRecord.chops, saved.chops);

        ASSERT_TRUE (proc.undoEdit());
        EXPECT_TRUE (proc.readSampleEditor().toTree().isEquivalentTo (before.toTree()))
            << proc.readSampleEditor().toTree().toXmlString();
        EXPECT_TRUE (sameAudio (currentSound (proc), kickSound)) << "the kick plays";
        const auto next = saveState (proc);
        EXPECT_EQ (editorPartOf (next)["src"].toString(), kick.getFullPathName());
        EXPECT_FALSE (editorPartOf (next).hasProperty ("editOf"));
        BrakkonAudioProcessor reopened;
        restore (reopened, next);
        EXPECT_EQ (reopened.readEditorSound().length(), 20000);
        EXPECT_TRUE (reopened.readSampleEditor().toTree().isEquivalentTo (before.toTree()));

        ASSERT_TRUE (proc.redoEdit());
        EXPECT_TRUE (proc.readSampleEditor().toTree().isEquivalentTo (restoredRecord.toTree()))
            << proc.readSampleEditor().toTree().toXmlString();
        EXPECT_TRUE (sameAudio (currentSound (proc), restoredSound)) << "the restored sound plays again";
        EXPECT_EQ (proc.missingEditorSound().has_value(), c.fileGone);
        EXPECT_EQ (editorPartOf (saveState (proc))["src"].toString(), editorPartOf (project)["src"].toString());
        bk::KeptEdit::folder().deleteRecursively();
    }
}
} // namespace
