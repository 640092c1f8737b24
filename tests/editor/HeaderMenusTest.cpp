// The header's SAVE/LOAD, CRATE, BANK and gear menus: what they show, what
// their choices and choosers' files do to the processor, and what they say.
#include "EditorTestSupport.h"

#include "editor/HeaderMenuRules.h"
#include "model/Documents.h"
#include "support/MenuLines.h"
#include "support/TempFolder.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <cmath>
#include <set>

using bk::test::live;

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;
using Editor = BrakkonAudioProcessorEditor;

using bk::test::linesOf;

// The status every failed read of an idea, crate or bank file is expected to show.
const juce::String unreadable ("Couldn't read that file");

// An editor on the shared processor, with a one-second tone file in a temp folder. Confirm
// questions are recorded and answered at once, with no dialog.
class HeaderMenusTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        // 44100 Hz, two channels and 44100 frames: one second of a 220 Hz sine at half amplitude.
        ASSERT_TRUE (bk::test::writeWav (folder.file ("tone.wav"), 44100.0, 2, 44100, [] (int, int i) {
            return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 44100.0);
        }));
        tone = folder.file ("tone.wav").getFullPathName();
        openEditor();
        waitForPadLoad();
        // Each question is recorded in questions and answered right away with answerYes, so tests
        // can count questions and refuse or accept.
        ui().confirmHandler = [this] (const juce::String& question, std::function<void (bool)> answer) {
            questions.add (question);
            answer (answerYes);
        };
    }

    void TearDown() override
    {
        // The background jobs are waited for before the library is pruned, so none of them is
        // still working on it.
        closeEditor();
        proc.backgroundJobs().waitForAll();
        // The library is shared by the process: take out what this test put in.
        auto& lib = proc.sampleLibrary();
        const juce::ScopedLock sl (lib.lock);
        const auto mine = folder.dir.getFullPathName();
        // Removes only the sounds whose paths lie under this test's temp folder.
        lib.samples.erase (std::remove_if (lib.samples.begin(), lib.samples.end(),
                                           [&mine] (const bk::SampleInfo& s) { return s.path.startsWith (mine); }),
                           lib.samples.end());
        // Erasing shifts positions in samples, so the path-to-index map is rebuilt from scratch.
        lib.byPath.clear();
        for (size_t i = 0; i < lib.samples.size(); ++i)
            lib.byPath[lib.samples[i].path] = i;
        // A search now lets the search index see the shorter list and start
        // over, before another test adds sounds.
        lib.byCategory ("All", 1);
    }

    // Puts the tone on layer 0 of the pad, under the given name.
    void fill (int bank, int pad, const juce::String& name = "tone")
    {
        ASSERT_TRUE (proc.assignSample (bank, pad, 0, tone, name));
    }

    juce::String padPath (int bank, int pad) { return proc.readPad (bank, pad).layers[0].path; }

    // Runs a load or Suggest Drums and waits until its result is back.
    void runJob (const std::function<void()>& start)
    {
        const int before = ui().documentJobsFinished;
        start();
        ASSERT_TRUE (pumpUntil ([&] { return ui().documentJobsFinished > before; }));
    }

    // The paths lie under the temp folder, so TearDown removes them. The files are never created;
    // byPath gets each sound's position right after its push_back.
    void addToLibrary (const juce::String& category, int count)
    {
        auto& lib = proc.sampleLibrary();
        const juce::ScopedLock sl (lib.lock);
        for (int i = 0; i < count; ++i)
        {
            bk::SampleInfo s;
            s.path = folder.file (category + juce::String (i) + ".wav").getFullPathName();
            s.name = category + juce::String (i);
            s.cat = category;
            lib.samples.push_back (s);
            lib.byPath[s.path] = lib.samples.size() - 1;
        }
    }

    bk::test::TempFolder folder { "bk-headermenus" };
    juce::String tone;
    juce::StringArray questions;
    // The answer the confirm handler gives; tests set it to false to refuse a replace.
    bool answerYes = true;
};

//==============================================================================
TEST_F (HeaderMenusTest, DocumentMenusShowTheirItemsAndTheBankMenuNamesItsBank)
{
    // Renders each line as "id:text", with "*" when ticked, joined by "|"; a separator shows as
    // "-1:".
    auto texts = [] (const juce::PopupMenu& m) {
        juce::StringArray out;
        for (const auto& l : linesOf (m))
            out.add (juce::String (l.id) + ":" + l.text + (l.ticked ? "*" : ""));
        return out.joinIntoString ("|");
    };
    EXPECT_EQ (texts (ui().buildIdeaMenu()), "1:Save Idea...|2:Load Idea...");
    EXPECT_EQ (texts (ui().buildCrateMenu()), "1:Save Crate...|2:Load Crate...");
    // Index 2 shows as "Bank 3". The ids do not follow screen order: 4 comes before the separator
    // and 3 after it.
    EXPECT_EQ (texts (ui().buildBankMenu (2)), "1:Save Bank 3...|2:Load into Bank 3...|4:Save ALL Banks (one .bkbank each)...|-1:|"
                                                  "3:Suggest Drums (KARV kit layout)");
    EXPECT_EQ (texts (ui().buildBankMenu (15)).upToFirstOccurrenceOf ("|", false, false), "1:Save Bank 16...");
}

TEST_F (HeaderMenusTest, GearMenuShowsEverySettingTicked)
{
    // midiMode 1 should tick MULTI, bankMode 1 should tick Omni, and a false lightShow leaves its
    // item unticked. The controller name matches kControllers row 7.
    proc.editIdea ([] (bk::IdeaState& i) {
        i.midiMode = 1;
        i.bankMode = 1;
        i.lightShow = false;
        i.ctrlName = "Akai APC Key 25 (bottom 2 grid rows)";
    });
    proc.editSynth ([] (bk::SynthPatchState& s) { s.chan = 3; });
    proc.editSub ([] (bk::SubPatchState& s) { s.chan = 7; });
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chan = 3; });

    const auto menu = ui().buildGearMenu();
    const auto lines = linesOf (menu);
    // Id 0 marks a line that opens a submenu, and -1 marks a separator.
    const std::vector<std::tuple<int, const char*, bool>> expected {
        { 1, "Add Folders & Scan...", false },
        { 2, "Rescan Library Now", false },
        { 12, "Relink Sample Folders (fix DAW access)...", false },
        { -1, "", false },
        { 7, "MIDI: FOCUS - keys play the module you're on", false },
        { 8, "MIDI: MULTI - each module on its own channel", true },
        { 0, "MIDI Channels (MULTI mode)", false },
        { 0, "Controller Mapping  (Akai APC Key 25 (bottom 2 grid rows))", false },
        { -1, "", false },
        { 3, "Bank Mode: Channel = Bank (MULTI mode)", false },
        { 4, "Bank Mode: Omni (UI bank)", true },
        { -1, "", false },
        { 5, "All Notes Off", false },
        { -1, "", false },
        { 6, "Light Show (pulse to tempo)", false },
    };
    ASSERT_EQ (lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (lines[i].id, std::get<0> (expected[i]));
        EXPECT_EQ (lines[i].text, std::get<1> (expected[i]));
        EXPECT_EQ (lines[i].ticked, std::get<2> (expected[i]));
    }

    // Channels: one submenu per module, each channel tagged with the others on it.
    ASSERT_NE (lines[6].sub, nullptr);
    const auto modules = linesOf (*lines[6].sub);
    ASSERT_EQ (modules.size(), 3u);
    EXPECT_EQ (modules[0].text, "ZEDAZIROV  (CH 3)");
    EXPECT_EQ (modules[1].text, "SUBVORN (808)  (CH 7)");
    EXPECT_EQ (modules[2].text, "SAMPLEVORN  (CH 3)");
    // Each module gets 16 consecutive ids from its first one, so channel n has id first + n - 1;
    // for example, SUBVORN channel 3 is 318.
    const int firstIds[] { 300, 316, 332 };
    for (int m = 0; m < 3; ++m)
    {
        const auto items = linesOf (*modules[(size_t) m].sub);
        ASSERT_EQ (items.size(), 16u);
        for (int n = 1; n <= 16; ++n)
            EXPECT_EQ (items[(size_t) n - 1].id, firstIds[m] + n - 1);
        for (const auto& item : items)
            EXPECT_FALSE (item.text.contains (bk::moduleMenuWord (m))) << "a module is never tagged with its own name";
    }
    const auto synth = linesOf (*modules[0].sub), sub = linesOf (*modules[1].sub);
    // The synth is on 3, so its CH 3 is ticked and tagged with SAMPLEVORN, the other module on 3.
    EXPECT_EQ (synth[2].text, "CH 3   (SAMPLEVORN)");
    EXPECT_TRUE (synth[2].ticked);
    EXPECT_EQ (synth[6].text, "CH 7   (SUBVORN (808))");
    EXPECT_FALSE (synth[6].ticked);
    // Both other modules sit on channel 3, so both tags show, in module order. SUBVORN's own
    // channel, 7, is the one ticked.
    EXPECT_EQ (sub[2].text, "CH 3   (ZEDAZIROV)   (SAMPLEVORN)");
    EXPECT_TRUE (sub[6].ticked);

    // Controllers: the standard map, a separator, the 20 hardware maps.
    ASSERT_NE (lines[7].sub, nullptr);
    const auto maps = linesOf (*lines[7].sub);
    // 22 lines: the standard map, a separator and 20 hardware maps.
    ASSERT_EQ (maps.size(), 22u);
    EXPECT_EQ (maps[0].id, 100);
    EXPECT_EQ (maps[0].text, "MPC Standard (36-51)");
    EXPECT_EQ (maps[1].id, -1);
    for (int r = 0; r < 20; ++r)
    {
        EXPECT_EQ (maps[(size_t) r + 2].id, 101 + r);
        EXPECT_EQ (maps[(size_t) r + 2].text, bk::kControllers[(size_t) r].name);
        // Hardware row r has id 101 + r. Only row 7 is ticked, because its name is the one stored
        // in the idea.
        EXPECT_EQ (maps[(size_t) r + 2].ticked, r == 7);
    }
    EXPECT_FALSE (maps[0].ticked);

    // A map name from elsewhere ticks nothing and still shows in the title.
    proc.editIdea ([] (bk::IdeaState& i) { i.ctrlName = "My Pads"; });
    // The lines' submenu pointers point into the menu: it must outlive them.
    const auto otherMenu = ui().buildGearMenu();
    const auto other = linesOf (otherMenu);
    ASSERT_EQ (other.size(), lines.size());
    EXPECT_EQ (other[7].text, "Controller Mapping  (My Pads)");
    ASSERT_NE (other[7].sub, nullptr);
    const auto otherMaps = linesOf (*other[7].sub);
    EXPECT_EQ (otherMaps.size(), maps.size());
    for (const auto& m : otherMaps)
        EXPECT_FALSE (m.ticked) << m.text;
}

TEST_F (HeaderMenusTest, GearChoicesReachTheProcessor)
{
    ui().gearMenuChosen (Editor::gearMenuMulti);
    EXPECT_EQ (proc.readIdea().midiMode, 1);
    EXPECT_EQ (ui().getStatus(), "MIDI MULTI: pads=Channel/Bank, SYNTH ch16, 808 ch15, SMP ch14 - four tracks, one instance");
    ui().gearMenuChosen (Editor::gearMenuFocus);
    EXPECT_EQ (proc.readIdea().midiMode, 0);
    EXPECT_EQ (ui().getStatus(), "MIDI FOCUS: any channel plays the module you're on - switch pages to switch instruments");

    ui().setStatus ("before");
    ui().gearMenuChosen (Editor::gearMenuBankOmni);
    EXPECT_EQ (proc.readIdea().bankMode, 1);
    ui().gearMenuChosen (Editor::gearMenuBankChannel);
    EXPECT_EQ (proc.readIdea().bankMode, 0);
    EXPECT_EQ (ui().getStatus(), "before") << "bank modes say nothing";

    // The 808 joins the synth and the sample editor on channel 3.
    proc.editSynth ([] (bk::SynthPatchState& s) { s.chan = 3; });
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chan = 3; });
    // SUBVORN channel 3 (316 + 2). The synth and the sample editor are on 3 too, but the expected
    // warning names only SAMPLEVORN.
    ui().gearMenuChosen (316 + 2);
    EXPECT_EQ (proc.readSub().chan, 3);
    EXPECT_EQ (ui().getStatus(), "SUBVORN -> CH 3 - HEADS UP: SAMPLEVORN is on CH 3 too, both will play in MULTI mode");
    // Offset 15 is channel 16 of the synth.
    ui().gearMenuChosen (300 + 15);
    EXPECT_EQ (proc.readSynth().chan, 16);
    ui().gearMenuChosen (332 + 0);
    EXPECT_EQ (proc.readSampleEditor().chan, 1);
    EXPECT_EQ (ui().getStatus(), "SAMPLEVORN -> CH 1");

    const auto idea = proc.readIdea();
    // Ids that fall outside every range: 121 is one past the last map (101 + 19), 299 is just
    // below the channel ids, and 348 is just past SAMPLEVORN's (332 + 15).
    for (int id : { 0, 9, 99, 121, 299, 348, 1000 })
        ui().gearMenuChosen (id);
    EXPECT_EQ (proc.readIdea().toTree().toXmlString(), idea.toTree().toXmlString()) << "ids without meaning do nothing";
}

TEST_F (HeaderMenusTest, AControllerMapReachesTheAudioThreadWhole)
{
    proc.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
    // Clears the hit mask, plays one note-on on channel 1 through a block and returns the mask;
    // bit p set means pad p was struck.
    auto hitFor = [&] (int note) {
        bk::test::internals (proc).padHitMask.store (0);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        proc.processBlock (buffer, midi);
        return bk::test::internals (proc).padHitMask.load();
    };

    // Id 108 is hardware row 7, whose notes start at 0.
    ui().gearMenuChosen (108); // Akai APC Key 25: notes 0..15
    const std::array<int, 16> apc { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    EXPECT_EQ (proc.readIdea().ctrlMap, apc);
    EXPECT_EQ (proc.readIdea().ctrlName, "Akai APC Key 25 (bottom 2 grid rows)");
    EXPECT_EQ (ui().getStatus(), "Controller map: Akai APC Key 25 (bottom 2 grid rows) - hardware pads line up with the BRAKKON pads");
    // Under this map note 3 is pad 3, so only bit 3 (value 8) is set.
    EXPECT_EQ (hitFor (3), 1u << 3);
    EXPECT_EQ (live (proc).idea.ctrlMap, apc) << "the audio thread plays the whole new map";

    ui().gearMenuChosen (100);
    EXPECT_EQ (proc.readIdea().ctrlMap, bk::IdeaState().ctrlMap);
    EXPECT_EQ (proc.readIdea().ctrlName, "MPC Standard (36-51)");
    EXPECT_EQ (ui().getStatus(), "Controller map: MPC Standard - pads on notes 36-51");
    // The standard map starts at 36: note 3 strikes nothing, and 39 (36 + 3) strikes pad 3.
    EXPECT_EQ (hitFor (3), 0u);
    EXPECT_EQ (hitFor (39), 1u << 3);
    proc.releaseResources();
}

TEST_F (HeaderMenusTest, AllNotesOffFadesThePadsWithinTenMillisecondsAndTheSynthPlaysOn)
{
    fill (0, 0);
    fill (0, 1);
    proc.editIdea ([] (bk::IdeaState& i) { i.midiMode = 1; });
    // 441 samples at 44100 Hz make each block 10 ms, so two blocks cover 20 ms.
    proc.prepareToPlay (44100.0, 441); // 10 ms blocks
    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 441);
    auto block = [&] (juce::MidiBuffer midi = {}) { proc.processBlock (buffer, midi); };
    auto padVoices = [&] {
        int n = 0;
        for (const auto& v : live (proc).engine.voices)
            n += v.active ? 1 : 0;
        return n;
    };
    auto synthPlays = [&] {
        for (int v = 0; v < bk::ZedazIrovEngine::numVoices; ++v)
            if (live (proc).synth.getVoice (v).active && ! live (proc).synth.getVoice (v).released)
                return true;
        return false;
    };

    ui().gearMenuChosen (Editor::gearMenuAllNotesOff);
    block();
    EXPECT_EQ (padVoices(), 0) << "nothing sounding: nothing changes";

    juce::MidiBuffer notes;
    // In MULTI mode channel 16 reaches the synth. Channel 1, notes 36 and 37, strike the filled
    // pads 0 and 1.
    notes.addEvent (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 127), 0); // synth
    notes.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 127), 0);
    block (notes);
    ASSERT_GT (padVoices(), 0);
    ASSERT_TRUE (synthPlays());

    ui().setStatus ("before");
    ui().gearMenuChosen (Editor::gearMenuAllNotesOff);
    // This is checked straight after the choice, before any block runs: each pad voice must be
    // released or already idle.
    for (const auto& v : live (proc).engine.voices)
        EXPECT_TRUE (! v.active || v.released) << "every pad voice is fading";
    EXPECT_EQ (ui().getStatus(), "before");
    block();
    block();
    EXPECT_EQ (padVoices(), 0) << "the pads are silent within the fade";
    EXPECT_TRUE (synthPlays()) << "the synth keeps sounding";
    // A non-zero level over the last 10 ms block shows the synth is still audible, not merely
    // marked active.
    EXPECT_GT (buffer.getMagnitude (0, 0, 441), 0.0f);
    proc.releaseResources();
}

TEST_F (HeaderMenusTest, LightShowTogglesTheIdeaAndTheButton)
{
    const bool first = proc.readIdea().lightShow;
    ui().gearMenuChosen (Editor::gearMenuLightShow);
    EXPECT_EQ (proc.readIdea().lightShow, ! first);
    EXPECT_EQ (ui().lightButton.getToggleState(), ! first);
    // The status follows the new state: turning it on describes the pulse, turning it off says
    // "off".
    EXPECT_EQ (ui().getStatus(), first ? "LIGHT SHOW off" : "LIGHT SHOW on - stage pulses to the tempo");
    ui().gearMenuChosen (Editor::gearMenuLightShow);
    EXPECT_EQ (proc.readIdea().lightShow, first);
    EXPECT_EQ (ui().lightButton.getToggleState(), first);
    EXPECT_EQ (ui().getStatus(), first ? "LIGHT SHOW on - stage pulses to the tempo" : "LIGHT SHOW off");
}

TEST_F (HeaderMenusTest, LibraryItemsOpenTheCardRescanOrRelink)
{
    auto& lib = proc.sampleLibrary();
    // The scan folders belong to the library shared by the process, so they are saved here and
    // restored at the end.
    const auto dirs = lib.scanDirs();
    lib.setScanDirs ({});

    const int cards = ui().onboardingRequests;
    ui().gearMenuChosen (Editor::gearMenuOnboarding);
    EXPECT_EQ (ui().onboardingRequests, cards + 1);
    ui().gearMenuChosen (Editor::gearMenuRescan);
    EXPECT_EQ (ui().onboardingRequests, cards + 2) << "a rescan without folders opens the card";

    // No folder at all: the relink goes straight to reloading the pads.
    const int loads = ui().padLoadsFinished;
    ui().gearMenuChosen (Editor::gearMenuRelink);
    EXPECT_TRUE (pumpUntil ([&] { return ui().padLoadsFinished > loads; }));

    // With a folder, a rescan scans it and leaves the card shut.
    const auto sounds = folder.file ("sounds");
    ASSERT_TRUE (sounds.createDirectory());
    lib.setScanDirs (juce::StringArray (sounds.getFullPathName()));
    ui().gearMenuChosen (Editor::gearMenuRescan);
    EXPECT_EQ (ui().onboardingRequests, cards + 2);
    // The rescan must have started a scan job; the test waits for it to stop before restoring the
    // folders.
    ASSERT_NE (lib.scan, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return ! lib.scan->isRunning(); }));
    lib.setScanDirs (dirs);
}

//==============================================================================
// Banks
//==============================================================================
TEST_F (HeaderMenusTest, ABankRoundTripsIntoTheBankTheMenuWasOpenedOn)
{
    fill (6, 0, "Kick");
    proc.editBank (6, [] (bk::Bank& b) { b.name = "Kit"; });

    // The chooser's "kit.xml" becomes "kit.bkbank". No file of that name exists yet, so no
    // question is asked.
    ui().saveBankTo (folder.file ("kit.xml"), 6);
    const auto saved = folder.file ("kit.bkbank");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_FALSE (folder.file ("kit.xml").exists());
    EXPECT_EQ (ui().getStatus(), "Bank saved: kit.bkbank");
    EXPECT_TRUE (questions.isEmpty());

    // The menu was opened on bank 2; the bank on show changed since.
    proc.showBank (5);
    fill (5, 3);
    // Index 1 is the bank the menu was opened on, even though bank 5 is on show.
    runJob ([&] { ui().loadBankFrom (saved, 1); });
    EXPECT_EQ (ui().getStatus(), "Bank loaded: kit.bkbank");
    EXPECT_EQ (proc.readBank (1).name, "Kit");
    EXPECT_EQ (padPath (1, 0), tone);
    EXPECT_EQ (proc.readPad (1, 0).layers[0].name, "Kick");
    EXPECT_EQ (padPath (5, 3), tone) << "the bank on show is not touched";

    // Ids 0 and 99 mean nothing in the bank menu, so the status from the load stays.
    ui().bankMenuChosen (0, 1);
    ui().bankMenuChosen (99, 1);
    EXPECT_EQ (ui().getStatus(), "Bank loaded: kit.bkbank");
}

TEST_F (HeaderMenusTest, SavingAllBanksWritesOneFilePerBankWithSoundAndCountsFailures)
{
    const auto out = folder.file ("all");
    ASSERT_TRUE (out.createDirectory());
    ui().saveAllBanksTo (out);
    EXPECT_EQ (ui().getStatus(), "Nothing to save - every bank is empty");

    fill (0, 4);
    proc.editBank (0, [] (bk::Bank& b) { b.name = "Kick Kit!"; });
    fill (2, 0);
    proc.editBank (2, [] (bk::Bank& b) { b.name = ""; });
    // Bank 5 has a name but no sound, so it is not expected to get a file.
    proc.editBank (5, [] (bk::Bank& b) { b.name = "Named but empty"; });

    auto names = [&] {
        juce::StringArray list;
        // Hidden entries are listed too, through the ".*" pattern, so a leftover temp file would
        // show up. The list is sorted case-sensitively.
        for (const auto& f : out.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
            list.add (f.getFileName());
        for (const auto& f : out.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            list.add (f.getFileName());
        list.sort (false);
        return list.joinIntoString ("|");
    };

    ui().saveAllBanksTo (out);
    EXPECT_EQ (names(), "BANK 01 - Kick Kit.bkbank|BANK 03.bkbank");
    EXPECT_EQ (ui().getStatus(), "2 banks saved to all");
    EXPECT_TRUE (questions.isEmpty());
    const auto first = bk::Bank::loadFromFile (out.getChildFile ("BANK 01 - Kick Kit.bkbank"));
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->pads[4].layers[0].path, tone);

    // Files of those names are there now: nothing is replaced unasked.
    fill (0, 5);
    answerYes = false;
    ui().setStatus ("before");
    ui().saveAllBanksTo (out);
    EXPECT_EQ (questions.size(), 1);
    // The question counts only the files that already exist, here both of them.
    EXPECT_EQ (questions[0], "2 bank files already exist in all. Replace them?");
    EXPECT_EQ (ui().getStatus(), "before");
    EXPECT_TRUE (bk::Bank::loadFromFile (out.getChildFile ("BANK 01 - Kick Kit.bkbank"))->pads[5].layers[0].path.isEmpty());

    // A bank whose file cannot be written is counted, and leaves nothing behind.
    answerYes = true;
    ASSERT_TRUE (out.getChildFile ("BANK 03.bkbank").deleteFile());
    // A folder holding a file, placed at the bank file's path, makes that bank's write fail.
    ASSERT_TRUE (out.getChildFile ("BANK 03.bkbank").getChildFile ("keep").create().wasOk());
    ui().saveAllBanksTo (out);
    EXPECT_EQ (ui().getStatus(), "1 bank saved to all - 1 bank could not be written");
    // The failed write leaves no extra file beside the folder.
    EXPECT_EQ (names(), "BANK 01 - Kick Kit.bkbank|BANK 03.bkbank");
    EXPECT_EQ (bk::Bank::loadFromFile (out.getChildFile ("BANK 01 - Kick Kit.bkbank"))->pads[5].layers[0].path, tone);

    ASSERT_TRUE (out.getChildFile ("BANK 01 - Kick Kit.bkbank").deleteFile());
    ASSERT_TRUE (out.getChildFile ("BANK 01 - Kick Kit.bkbank").getChildFile ("keep").create().wasOk());
    ui().saveAllBanksTo (out);
    // With no bank written at all, the status changes to "Save failed" and gives the count.
    EXPECT_EQ (ui().getStatus(), "Save failed - 2 banks could not be written");
}

TEST_F (HeaderMenusTest, SuggestDrumsFillsTheMenusBankByRoleWithoutRepeats)
{
    // The library offers 2 kicks, 4 snares, 5 hats and 6 percs.
    addToLibrary ("Kick", 2);
    addToLibrary ("Snare", 4);
    addToLibrary ("Hat", 5);
    addToLibrary ("Perc", 6); // no toms, no claps

    fill (3, 0, "Mine");
    ASSERT_TRUE (proc.assignSample (3, 1, 0, folder.file ("Snare0.wav").getFullPathName(), "Snare0"));
    proc.showBank (0);

    // Bank 3 is named while bank 0 is on show. Pads 0 and 1 are already taken, so 14 pads are left
    // to fill.
    runJob ([&] { ui().suggestDrums (3); });
    EXPECT_EQ (padPath (3, 0), tone) << "filled pads are never changed";
    std::set<juce::String> paths;
    int filled = 0;
    for (int p = 0; p < 16; ++p)
        if (padPath (3, p).isNotEmpty())
        {
            ++filled;
            paths.insert (padPath (3, p));
        }
    EXPECT_EQ (filled, 16);
    EXPECT_EQ (paths.size(), 16u) << "no sound twice on the bank";
    EXPECT_TRUE (padPath (3, 3).contains ("Snare")) << "the clap pad takes a snare";
    EXPECT_TRUE (padPath (3, 5).contains ("Perc")) << "a tom pad takes a perc";
    EXPECT_EQ (ui().getStatus(), "14 drums placed on the KARV map - kick/snare/hat land in KARV's pocket lanes");
    for (int p = 0; p < 16; ++p)
        EXPECT_TRUE (padPath (0, p).isEmpty()) << "the bank on show is not the one the menu named";

    // Every pad is now full, so a second run places nothing.
    runJob ([&] { ui().suggestDrums (3); });
    EXPECT_EQ (ui().getStatus(), "Nothing to place - pads full or library empty");
}

//==============================================================================
// Ideas and crates
//==============================================================================
TEST_F (HeaderMenusTest, AnIdeaRoundTripsAndTheMidiFocusFollowsThePageOnScreen)
{
    fill (4, 2);
    proc.showBank (4);
    proc.editMixer (2, [] (bk::MixerChannel& c) { c.gain = -6.0f; });
    // The chooser's name has no extension, so ".bkidea" is added, and the idea takes the name
    // without it.
    ui().saveIdeaTo (folder.file ("Night Drive"));
    const auto saved = folder.file ("Night Drive.bkidea");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (ui().getStatus(), "Idea saved: Night Drive.bkidea");
    EXPECT_EQ (proc.readIdea().name, "Night Drive");
    EXPECT_EQ (bk::IdeaState::loadFromFile (saved)->selectedBank, 4);
    EXPECT_EQ (bk::IdeaState::loadFromFile (saved)->midiFocus, 0);

    proc.clearPad (4, 2);
    proc.showBank (0);
    proc.editMixer (2, [] (bk::MixerChannel& c) { c.gain = 0.0f; });
    proc.editIdea ([] (bk::IdeaState& i) { i.name = "Other"; });
    // The editor moves to the synth page, which sets the MIDI focus to 1 before the load.
    ui().setPage (1); // the synth: MIDI focus 1

    runJob ([&] { ui().loadIdeaFrom (saved); });
    EXPECT_EQ (ui().getStatus(), "Idea loaded: Night Drive.bkidea");
    const auto idea = proc.readIdea();
    EXPECT_EQ (idea.name, "Night Drive");
    EXPECT_EQ (proc.shownBank(), 4) << "the bank saved with the idea is on show";
    EXPECT_EQ (padPath (4, 2), tone);
    EXPECT_EQ (idea.mixer[2].gain, -6.0f);
    EXPECT_EQ (ui().getPage(), 1) << "the editor stays on its page";
    EXPECT_EQ (idea.midiFocus, 1) << "keys keep playing the page on screen";
    EXPECT_EQ (idea.lastPage, 0) << "the loaded idea's page is kept for the next opening";

    // On the mix page the focus stays where it was.
    ui().setPage (2);
    ui().setPage (3);
    runJob ([&] { ui().loadIdeaFrom (saved); });
    // The file holds focus 0, but the load keeps the 2 left by page 2, shown before the mix page.
    EXPECT_EQ (proc.readIdea().midiFocus, 2);
}

TEST_F (HeaderMenusTest, ALoadThatLandsAfterTheEditorClosedOnlyChangesTheProcessor)
{
    fill (2, 2);
    ui().saveIdeaTo (folder.file ("late"));
    proc.clearPad (2, 2);

    // Both jobs are started and the editor closes before they finish. The restored pad shows that
    // the idea load still reached the processor.
    ui().loadIdeaFrom (folder.file ("late.bkidea"));
    ui().suggestDrums (0);
    closeEditor();
    proc.backgroundJobs().waitForAll();
    bk::test::drainMessages(); // the results' calls find no editor
    EXPECT_EQ (padPath (2, 2), tone);
}

TEST_F (HeaderMenusTest, LoadsAndSuggestionsRunOffTheMessageThread)
{
    fill (1, 1);
    ui().saveIdeaTo (folder.file ("i"));
    ui().saveCrateTo (folder.file ("c"));
    ui().saveBankTo (folder.file ("b"), 1);
    proc.clearPad (1, 1);
    addToLibrary ("Kick", 1);

    // Each step covers one kind of load or suggestion: the idea and crate loads restore bank 1 pad
    // 1, the bank load fills bank 2 pad 1, and the drums fill bank 4 pad 0.
    const std::pair<const char*, std::function<void()>> steps[] {
        { "idea", [&] { ui().loadIdeaFrom (folder.file ("i.bkidea")); } },
        { "crate", [&] { ui().loadCrateFrom (folder.file ("c.bkcrate")); } },
        { "bank", [&] { ui().loadBankFrom (folder.file ("b.bkbank"), 2); } },
        { "drums", [&] { ui().suggestDrums (4); } },
    };
    for (const auto& [what, step] : steps)
    {
        SCOPED_TRACE (what);
        const int before = ui().documentJobsFinished;
        {
            // The render lock is held here as a long block would hold it. A
            // load made on this thread would go through (the lock is
            // recursive); on a worker it waits, so nothing has changed yet.
            const juce::ScopedLock render (proc.getCallbackLock());
            step();
            // While the lock is held, none of the pads these steps could fill may have changed on
            // the audio side.
            EXPECT_TRUE (live (proc).idea.crate.banks[1].pads[1].layers[0].path.isEmpty());
            EXPECT_TRUE (live (proc).idea.crate.banks[2].pads[1].layers[0].path.isEmpty());
            EXPECT_TRUE (live (proc).idea.crate.banks[4].pads[0].layers[0].path.isEmpty());
        }
        ASSERT_TRUE (pumpUntil ([&] { return ui().documentJobsFinished > before; }));
        // The pads are cleared after each step, so the next step's checks start from empty pads.
        proc.clearPad (1, 1);
        proc.clearPad (2, 1);
    }
    // Bank 4 pad 0 is never cleared, so the kick the suggestion placed is still there at the end.
    EXPECT_FALSE (proc.readPad (4, 0).layers[0].path.isEmpty()) << "the suggestion landed once the lock was free";
}

TEST_F (HeaderMenusTest, ACrateLoadReplacesOnlyTheCrate)
{
    fill (3, 2);
    proc.editBank (3, [] (bk::Bank& b) { b.name = "Keys"; });
    // "set.txt" is saved as "set.bkcrate".
    ui().saveCrateTo (folder.file ("set.txt"));
    const auto saved = folder.file ("set.bkcrate");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (ui().getStatus(), "Crate saved: set.bkcrate");

    proc.clearPad (3, 2);
    proc.editBank (3, [] (bk::Bank& b) { b.name = "Bank"; });
    proc.showBank (7);
    proc.editMixer (0, [] (bk::MixerChannel& c) { c.gain = -3.0f; });
    proc.editIdea ([] (bk::IdeaState& i) {
        i.midiMode = 1;
        i.name = "Live";
    });

    // The load restores the bank's pad and name. The bank on show, the mixer, the MIDI mode and
    // the idea name keep their values from after the save.
    runJob ([&] { ui().loadCrateFrom (saved); });
    EXPECT_EQ (ui().getStatus(), "Crate loaded: set.bkcrate");
    EXPECT_EQ (padPath (3, 2), tone);
    EXPECT_EQ (proc.readBank (3).name, "Keys");
    const auto idea = proc.readIdea();
    EXPECT_EQ (proc.shownBank(), 7);
    EXPECT_EQ (idea.mixer[0].gain, -3.0f);
    EXPECT_EQ (idea.midiMode, 1);
    EXPECT_EQ (idea.name, "Live");
}

TEST_F (HeaderMenusTest, ACrateLoadFadesSoundingPadsAndLeavesTheSynth)
{
    // The crate is saved before any pad is filled, so loading it later empties pad 0 of bank 0.
    ui().saveCrateTo (folder.file ("empty"));
    fill (0, 0);
    proc.editIdea ([] (bk::IdeaState& i) { i.midiMode = 1; });
    proc.prepareToPlay (44100.0, 441);
    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 441);
    juce::MidiBuffer notes;
    // Channel 16 starts a synth voice and channel 1, note 36, starts a pad voice on the filled
    // pad.
    notes.addEvent (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 127), 0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    proc.processBlock (buffer, notes);
    ASSERT_TRUE (std::any_of (live (proc).engine.voices.begin(), live (proc).engine.voices.end(), [] (const bk::Voice& v) { return v.active; }));

    runJob ([&] { ui().loadCrateFrom (folder.file ("empty.bkcrate")); });
    // Two 10 ms blocks give the pad fade time to finish.
    for (int b = 0; b < 2; ++b)
    {
        juce::MidiBuffer none;
        proc.processBlock (buffer, none);
    }
    EXPECT_TRUE (std::none_of (live (proc).engine.voices.begin(), live (proc).engine.voices.end(), [] (const bk::Voice& v) { return v.active; }));
    bool synth = false;
    for (int v = 0; v < bk::ZedazIrovEngine::numVoices; ++v)
        synth = synth || live (proc).synth.getVoice (v).active;
    EXPECT_TRUE (synth);
    EXPECT_TRUE (padPath (0, 0).isEmpty());
    proc.releaseResources();
}

//==============================================================================
// What every document menu shares
//==============================================================================
struct Kind
{
    // The extension each save of this kind is forced to.
    const char* extension;
    const char* word;
    // save and load call the editor's internals directly; the file stands in for the chooser's
    // result.
    std::function<void (Editor&, const juce::File&)> save;
    std::function<void (Editor&, const juce::File&)> load;
    // The root of a different kind of document; for a bank it is a crate root.
    const char* otherRoot; // a document of another kind
};

std::vector<Kind> kinds()
{
    return {
        { "bkidea", "Idea", [] (Editor& e, const juce::File& f) { bk::test::internals (e).saveIdeaTo (f); },
          [] (Editor& e, const juce::File& f) { bk::test::internals (e).loadIdeaFrom (f); }, "<CRATE name=\"x\"/>" },
        { "bkcrate", "Crate", [] (Editor& e, const juce::File& f) { bk::test::internals (e).saveCrateTo (f); },
          [] (Editor& e, const juce::File& f) { bk::test::internals (e).loadCrateFrom (f); }, "<BRAKKON_IDEA name=\"x\"/>" },
        { "bkbank", "Bank", [] (Editor& e, const juce::File& f) { bk::test::internals (e).saveBankTo (f, 0); },
          [] (Editor& e, const juce::File& f) { bk::test::internals (e).loadBankFrom (f, 0); }, "<CRATE name=\"x\"/>" },
    };
}

TEST_F (HeaderMenusTest, AForcedExtensionNeverReplacesAFileUnasked)
{
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE (kind.word);
        // The chooser is given "take.txt", but the save writes "take.<extension>", a file that
        // already holds "old".
        const auto typed = folder.file ("take.txt");
        const auto forced = folder.file (juce::String ("take.") + kind.extension);
        ASSERT_TRUE (forced.replaceWithText ("old"));

        questions.clear();
        answerYes = false;
        ui().setStatus ("before");
        const auto ideaName = proc.readIdea().name;
        kind.save (*editor, typed);
        ASSERT_EQ (questions.size(), 1);
        EXPECT_EQ (questions[0], forced.getFileName() + " already exists. Replace it?");
        EXPECT_EQ (forced.loadFileAsString(), "old") << "refused: the file stays";
        EXPECT_FALSE (typed.exists());
        EXPECT_EQ (ui().getStatus(), "before");
        EXPECT_EQ (proc.readIdea().name, ideaName) << "a refused save renames nothing";

        answerYes = true;
        kind.save (*editor, typed);
        EXPECT_EQ (questions.size(), 2);
        // The replaced file must now read as a valid document, not as the text "old".
        EXPECT_TRUE (bk::readDocument (forced).isValid()) << "confirmed: replaced";
        EXPECT_EQ (ui().getStatus(), juce::String (kind.word) + " saved: " + forced.getFileName());

        // The chooser itself warned about this very name: no second question.
        kind.save (*editor, forced);
        EXPECT_EQ (questions.size(), 2);

        // A save that cannot be written says so and leaves nothing behind.
        const auto blocked = folder.file ("blocked");
        // A folder named like the document, holding a file, blocks the write.
        ASSERT_TRUE (blocked.getChildFile (forced.getFileName()).getChildFile ("keep").create().wasOk());
        kind.save (*editor, blocked.getChildFile (forced.getFileName()));
        EXPECT_EQ (ui().getStatus(), "Save failed");
        // Counting both visible and hidden entries, the blocked folder must hold only that one
        // folder, so the failed save left no temp file.
        EXPECT_EQ (blocked.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
                       + blocked.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"),
                   1);
        blocked.deleteRecursively();

        // A cancelled chooser does nothing.
        ui().setStatus ("before");
        // An empty File is what a cancelled chooser gives.
        kind.save (*editor, juce::File());
        kind.load (*editor, juce::File());
        EXPECT_EQ (ui().getStatus(), "before");
    }
}

TEST_F (HeaderMenusTest, ADocumentThatCannotBeReadChangesNothing)
{
    fill (0, 1);
    proc.editBank (0, [] (bk::Bank& b) { b.name = "Live bank"; });
    proc.editIdea ([] (bk::IdeaState& i) { i.name = "Live idea"; });
    proc.editMixer (1, [] (bk::MixerChannel& c) { c.gain = -9.0f; });
    proc.showBank (0);
    const auto before = proc.readIdea().toTree().toXmlString();

    for (const auto& kind : kinds())
    {
        // Four broken contents are tried: plain text, an empty file, XML cut off mid-tag, and a
        // well-formed document of another kind.
        const std::pair<const char*, juce::String> contents[] {
            { "not XML", "this is not a document" },
            { "empty", "" },
            { "cut off", "<?xml version=\"1.0\"?>\r\n<BRAKKON_IDEA name=\"x\"><CRATE" },
            { "another kind", kind.otherRoot },
        };
        for (const auto& [what, text] : contents)
        {
            SCOPED_TRACE (juce::String (kind.word) + ": " + what);
            const auto file = folder.file (juce::String ("bad.") + kind.extension);
            ASSERT_TRUE (file.replaceWithText (text));
            ui().setStatus ("before");
            runJob ([&] { kind.load (*editor, file); });
            EXPECT_EQ (ui().getStatus(), unreadable);
            // The whole idea, read back as XML, must match its state from before the loop, and the
            // pad keeps its tone.
            EXPECT_EQ (proc.readIdea().toTree().toXmlString(), before);
            EXPECT_EQ (padPath (0, 1), tone);
        }

        // A missing file or a folder is not loaded and says nothing.
        ui().setStatus ("before");
        // Every kind is given the same ".bkidea" name, which does not exist; then it is given the
        // folder itself.
        kind.load (*editor, folder.file ("missing.bkidea"));
        kind.load (*editor, folder.dir);
        // No background job may be running afterwards, meaning neither call started a load.
        EXPECT_EQ (proc.backgroundJobs().running(), 0);
        EXPECT_EQ (ui().getStatus(), "before");
    }
}
} // namespace
