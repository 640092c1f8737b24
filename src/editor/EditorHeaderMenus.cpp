// The header's menus: SAVE/LOAD (ideas), CRATE, BANK and the gear menu.
//
// Saves are small and run here, on the message thread, through the records'
// own writers (a temporary file that then takes the document's name). Loads
// and Suggest Drums decode sounds, so they run as the processor's jobs and
// come back through a guarded call; a document that cannot be read, does not
// parse or holds another kind of record changes nothing.
#include "editor/BrakkonAudioProcessorEditor.h"

#include "base/Counted.h"
#include "base/Paths.h"
#include "editor/HeaderMenuRules.h"
#include "model/Documents.h"
#include "processor/BrakkonAudioProcessor.h"
#include "widgets/DocumentChoosers.h"

namespace
{
using Safe = juce::Component::SafePointer<BrakkonAudioProcessorEditor>;

// Shown in the status line whenever a load job finds the file unreadable, unparsable or of another
// record kind; the path and the reason are not included.
const char* const unreadableText = "Couldn't read that file";

// Forces any bank index into 0 to numBanks - 1, so a stale or out-of-range index from the
// processor or a menu callback still names a real bank: -1 becomes 0, and numBanks becomes
// numBanks - 1.
int clampBank (int b)
{
    return juce::jlimit (0, bk::Crate::numBanks - 1, b);
}

// The document kinds of the three file menus.
struct DocumentKind
{
    // The word used in the status text after a save, as in "Idea saved: name".
    const char* word;      // "Idea", "Crate", "Bank"
    // Passed to bk::presetDir to pick the folder each chooser opens in.
    const char* folder;    // child of the data folder
    // Forced onto the saved file's name and used to build the chooser's pattern.
    const char* extension; // without the dot
    // A loaded document whose root element has another type is treated as unreadable and changes
    // nothing.
    const char* rootType;  // the root element a document of this kind has
};

// Each file menu uses one of these three kinds, for its start folder, its file pattern, the
// extension forced on save and the root type checked on load.
constexpr DocumentKind ideaKind { "Idea", "Ideas", "bkidea", "BRAKKON_IDEA" };
constexpr DocumentKind crateKind { "Crate", "Crates", "bkcrate", "CRATE" };
constexpr DocumentKind bankKind { "Bank", "Banks", "bkbank", "BANK" };

juce::String pattern (const DocumentKind& kind)
{
    // For ideaKind this gives "*.bkidea", the filter the chooser shows.
    return juce::String ("*.") + kind.extension;
}

// The record tree of a document of the given kind; invalid when the file
// cannot be read, does not parse or holds something else.
juce::ValueTree readKind (const juce::File& file, const char* rootType)
{
    // Both a failed read and a wrong root type return an empty tree, so callers only need to test
    // isValid.
    auto tree = bk::readDocument (file);
    if (! tree.isValid() || ! tree.hasType (juce::Identifier (rootType)))
        return {};
    return tree;
}

// Save choosers and load choosers differ only in these flags; the Save ALL Banks chooser picks a
// folder instead.
constexpr int saveFlags = bk::chooserflags::saveDocument;
constexpr int openFlags = bk::chooserflags::loadDocument;
} // namespace

//==============================================================================
// Showing the menus
//==============================================================================
juce::PopupMenu BrakkonAudioProcessorEditor::buildIdeaMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (documentMenuSave, "Save Idea...");
    menu.addItem (documentMenuLoad, "Load Idea...");
    return menu;
}

juce::PopupMenu BrakkonAudioProcessorEditor::buildCrateMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (documentMenuSave, "Save Crate...");
    menu.addItem (documentMenuLoad, "Load Crate...");
    return menu;
}

juce::PopupMenu BrakkonAudioProcessorEditor::buildBankMenu (int bank) const
{
    // The menu counts banks from 1, so bank index 0 reads "Save Bank 1...".
    const auto n = juce::String (clampBank (bank) + 1);
    juce::PopupMenu menu;
    menu.addItem (bankMenuSave, "Save Bank " + n + "...");
    menu.addItem (bankMenuLoad, "Load into Bank " + n + "...");
    menu.addItem (bankMenuSaveAll, "Save ALL Banks (one .bkbank each)...");
    menu.addSeparator();
    menu.addItem (bankMenuSuggestDrums, "Suggest Drums (KARV kit layout)");
    return menu;
}

juce::PopupMenu BrakkonAudioProcessorEditor::buildGearMenu() const
{
    // The state is read once, when the menu is built, so ticks and channel labels show the values
    // at the moment it opened.
    const auto idea = audioProcessor.readIdea();
    // The order here (synth, sub, sample editor) is the module order that gearMenuChosen decodes
    // from a channel item's id.
    const std::array<int, bk::numChannelModules> chans { audioProcessor.readSynth().chan, audioProcessor.readSub().chan,
                                                         audioProcessor.readSampleEditor().chan };

    juce::PopupMenu menu;
    menu.addItem (gearMenuOnboarding, "Add Folders & Scan...");
    menu.addItem (gearMenuRescan, "Rescan Library Now");
    menu.addItem (gearMenuRelink, "Relink Sample Folders (fix DAW access)...");
    menu.addSeparator();
    // Focus and Multi act as a radio pair: each is ticked by the idea's midiMode.
    menu.addItem (gearMenuFocus, "MIDI: FOCUS - keys play the module you're on", true, idea.midiMode == 0);
    menu.addItem (gearMenuMulti, "MIDI: MULTI - each module on its own channel", true, idea.midiMode == 1);

    juce::PopupMenu channels;
    for (int m = 0; m < bk::numChannelModules; ++m)
    {
        juce::PopupMenu module;
        for (int n = 1; n <= 16; ++n)
        {
            // Each channel label names every other module already on that channel, so a clash can
            // be seen before it is chosen.
            auto text = "CH " + juce::String (n);
            for (int other = 0; other < bk::numChannelModules; ++other)
                if (other != m && chans[(size_t) other] == n)
                    text << "   (" << bk::moduleMenuWord (other) << ")";
            // Item ids are encoded as gearMenuChannels + 16 * module + (channel - 1): the sub
            // module (1) on CH 3 is gearMenuChannels + 18.
            module.addItem (gearMenuChannels + 16 * m + (n - 1), text, true, chans[(size_t) m] == n);
        }
        // The submenu title shows the module's current channel, so it can be read without opening
        // the submenu.
        channels.addSubMenu (bk::moduleMenuWord (m) + "  (CH " + juce::String (chans[(size_t) m]) + ")", module);
    }
    menu.addSubMenu ("MIDI Channels (MULTI mode)", channels);

    juce::PopupMenu controllers;
    // The standard map has id gearMenuStandardMap and listed controller r has that id plus 1 + r.
    // An item is ticked when its name matches the idea's ctrlName.
    controllers.addItem (gearMenuStandardMap, bk::kStandardController.name, true,
                         idea.ctrlName == bk::kStandardController.name);
    controllers.addSeparator();
    for (size_t r = 0; r < bk::kControllers.size(); ++r)
        controllers.addItem (gearMenuStandardMap + 1 + (int) r, bk::kControllers[r].name, true,
                             idea.ctrlName == bk::kControllers[r].name);
    menu.addSubMenu ("Controller Mapping  (" + idea.ctrlName + ")", controllers);

    menu.addSeparator();
    menu.addItem (gearMenuBankChannel, "Bank Mode: Channel = Bank (MULTI mode)", true, idea.bankMode == 0);
    menu.addItem (gearMenuBankOmni, "Bank Mode: Omni (UI bank)", true, idea.bankMode == 1);
    menu.addSeparator();
    menu.addItem (gearMenuAllNotesOff, "All Notes Off");
    menu.addSeparator();
    menu.addItem (gearMenuLightShow, "Light Show (pulse to tempo)", true, idea.lightShow);
    return menu;
}

void BrakkonAudioProcessorEditor::showIdeaMenu()
{
    // The SafePointer drops the choice if the editor is deleted while the menu is still open.
    bk::showMenuInLook (buildIdeaMenu(), saveLoadButton, [safe = Safe (this)] (int id) {
        if (auto* editor = safe.getComponent())
            editor->ideaMenuChosen (id);
    });
}

void BrakkonAudioProcessorEditor::showCrateMenu()
{
    bk::showMenuInLook (buildCrateMenu(), crateButton, [safe = Safe (this)] (int id) {
        if (auto* editor = safe.getComponent())
            editor->crateMenuChosen (id);
    });
}

void BrakkonAudioProcessorEditor::showBankMenu()
{
    // The bank is taken now: the choice acts on the bank the menu named.
    const int bank = clampBank (audioProcessor.shownBank());
    // The bank index is captured by value, so the choice acts on the bank named in the menu even
    // if the shown bank changes meanwhile.
    bk::showMenuInLook (buildBankMenu (bank), bankButton,
                                        [safe = Safe (this), bank] (int id) {
                                            if (auto* editor = safe.getComponent())
                                                editor->bankMenuChosen (id, bank);
                                        });
}

void BrakkonAudioProcessorEditor::showGearMenu()
{
    bk::showMenuInLook (buildGearMenu(), gearButton, [safe = Safe (this)] (int id) {
        if (auto* editor = safe.getComponent())
            editor->gearMenuChosen (id);
    });
}

//==============================================================================
// Menu choices
//==============================================================================
namespace
{
// Opens a chooser in the editor's one chooser slot; its result goes to
// `chosen` while the editor lives.
void launchChooser (BrakkonAudioProcessorEditor& editor, std::unique_ptr<juce::FileChooser>& slot, const juce::String& title,
                    const juce::File& folder, const juce::String& filePattern, int flags,
                    std::function<void (BrakkonAudioProcessorEditor&, const juce::File&)> chosen)
{
    // A new chooser replaces any earlier one in the slot. The slot keeps the chooser alive while
    // it is open asynchronously.
    slot = std::make_unique<juce::FileChooser> (title, folder, filePattern);
    // The result reaches `chosen` only while the editor still exists. A cancelled chooser yields
    // an empty File, which each save and load path ignores.
    bk::launchDocumentChooser (*slot, flags, [safe = Safe (&editor), chosen = std::move (chosen)] (const juce::FileChooser& fc) {
        if (auto* e = safe.getComponent())
            chosen (*e, fc.getResult());
    });
}
} // namespace

void BrakkonAudioProcessorEditor::ideaMenuChosen (int id)
{
    if (id == documentMenuSave)
        launchChooser (*this, fileChooser, "Save Idea", bk::presetDir (ideaKind.folder), pattern (ideaKind), saveFlags,
                       [] (BrakkonAudioProcessorEditor& e, const juce::File& f) { e.saveIdeaTo (f); });
    else if (id == documentMenuLoad)
        launchChooser (*this, fileChooser, "Load Idea", bk::presetDir (ideaKind.folder), pattern (ideaKind), openFlags,
                       [] (BrakkonAudioProcessorEditor& e, const juce::File& f) { e.loadIdeaFrom (f); });
}

void BrakkonAudioProcessorEditor::crateMenuChosen (int id)
{
    if (id == documentMenuSave)
        launchChooser (*this, fileChooser, "Save Crate", bk::presetDir (crateKind.folder), pattern (crateKind), saveFlags,
                       [] (BrakkonAudioProcessorEditor& e, const juce::File& f) { e.saveCrateTo (f); });
    else if (id == documentMenuLoad)
        launchChooser (*this, fileChooser, "Load Crate", bk::presetDir (crateKind.folder), pattern (crateKind), openFlags,
                       [] (BrakkonAudioProcessorEditor& e, const juce::File& f) { e.loadCrateFrom (f); });
}

void BrakkonAudioProcessorEditor::bankMenuChosen (int id, int bank)
{
    // The bank comes from a callback capture, so it is clamped again before it is used.
    bank = clampBank (bank);
    switch (id)
    {
        case bankMenuSave:
            launchChooser (*this, fileChooser, "Save Bank", bk::presetDir (bankKind.folder), pattern (bankKind), saveFlags,
                           [bank] (BrakkonAudioProcessorEditor& e, const juce::File& f) { e.saveBankTo (f, bank); });
            return;
        case bankMenuLoad:
            launchChooser (*this, fileChooser, "Load Bank", bk::presetDir (bankKind.folder), pattern (bankKind), openFlags,
                           [bank] (BrakkonAudioProcessorEditor& e, const juce::File& f) { e.loadBankFrom (f, bank); });
            return;
        case bankMenuSaveAll:
            // Picking a folder needs no file pattern; one file per bank is written into it.
            launchChooser (*this, fileChooser, "Save ALL Banks - pick a folder", bk::presetDir (bankKind.folder), {},
                           bk::chooserflags::pickFolder,
                           [] (BrakkonAudioProcessorEditor& e, const juce::File& f) { e.saveAllBanksTo (f); });
            return;
        case bankMenuSuggestDrums:
            suggestDrums (bank);
            return;
        default:
            return;
    }
}

void BrakkonAudioProcessorEditor::gearMenuChosen (int id)
{
    auto& proc = audioProcessor;
    switch (id)
    {
        case gearMenuOnboarding:
            showOnboarding();
            return;

        case gearMenuRescan:
        {
            // With no scan folders yet, a rescan sends the user to onboarding instead of starting
            // an empty scan.
            const auto dirs = proc.sampleLibrary().scanDirs();
            if (dirs.isEmpty())
                showOnboarding();
            else
                startLibraryScan (dirs);
            return;
        }

        case gearMenuRelink:
        {
            // Roots that were blocked are relinked first. When there are none, every scan folder
            // is offered for relinking.
            auto folders = blockedScanRoots();
            if (folders.isEmpty())
                folders = proc.sampleLibrary().scanDirs();
            relinkFolders (folders);
            return;
        }

        case gearMenuFocus:
            proc.editIdea ([] (bk::IdeaState& i) { i.midiMode = bk::IdeaState::midiModeFocus; });
            setStatus ("MIDI FOCUS: any channel plays the module you're on - switch pages to switch instruments");
            return;

        case gearMenuMulti:
        {
            proc.editIdea ([] (bk::IdeaState& i) { i.midiMode = bk::IdeaState::midiModeMulti; });
            // The channels are read after the edit, so the message shows the routing that Multi
            // mode now uses.
            setStatus ("MIDI MULTI: pads=Channel/Bank, SYNTH ch" + juce::String (proc.readSynth().chan) + ", 808 ch"
                       + juce::String (proc.readSub().chan) + ", SMP ch" + juce::String (proc.readSampleEditor().chan)
                       + " - four tracks, one instance");
            return;
        }

        case gearMenuBankChannel:
        case gearMenuBankOmni:
        {
            // Channel mode stores 0 and Omni stores 1, the same values the gear menu's ticks
            // compare against.
            const int mode = id == gearMenuBankChannel ? 0 : 1;
            proc.editIdea ([mode] (bk::IdeaState& i) { i.bankMode = mode; });
            return;
        }

        case gearMenuAllNotesOff:
            proc.allPadNotesOff();
            return;

        case gearMenuLightShow:
        {
            // The new state is the opposite of the stored one. The button is set without
            // notification, so its own handler does not toggle it back.
            const bool on = ! proc.readIdea().lightShow;
            proc.editIdea ([on] (bk::IdeaState& i) { i.lightShow = on; });
            lightButton.setToggleState (on, juce::dontSendNotification);
            setStatus (on ? "LIGHT SHOW on - stage pulses to the tempo" : "LIGHT SHOW off");
            repaint();
            return;
        }

        default:
            break;
    }

    // Ids from gearMenuStandardMap to gearMenuStandardMap + kControllers.size() are controller
    // maps: with three controllers, gearMenuStandardMap + 2 picks kControllers[1].
    if (id >= gearMenuStandardMap && id <= gearMenuStandardMap + (int) bk::kControllers.size())
    {
        const auto& map = id == gearMenuStandardMap ? bk::kStandardController
                                                    : bk::kControllers[(size_t) (id - gearMenuStandardMap - 1)];
        // The whole map and its name change in one staged edit: the audio
        // thread takes the new idea whole at a block's start, never a table
        // that is half old and half new.
        const juce::String name (map.name);
        // The name and notes are copied into locals, and only these copies are written into the
        // idea.
        const auto notes = map.notes;
        proc.editIdea ([&name, &notes] (bk::IdeaState& i) {
            i.ctrlMap = notes;
            i.ctrlName = name;
        });
        setStatus (id == gearMenuStandardMap ? juce::String ("Controller map: MPC Standard - pads on notes 36-51")
                                             : "Controller map: " + name + " - hardware pads line up with the BRAKKON pads");
        return;
    }

    // This reverses the menu's id encoding: for e = 18, module = 18 / 16 = 1 (sub) and channel =
    // 18 % 16 + 1 = 3.
    if (id >= gearMenuChannels && id < gearMenuChannels + 16 * bk::numChannelModules)
    {
        const int e = id - gearMenuChannels;
        const int module = e / 16, channel = e % 16 + 1;
        if (module == 0)
            proc.editSynth ([channel] (bk::SynthPatchState& s) { s.chan = channel; });
        else if (module == 1)
            proc.editSub ([channel] (bk::SubPatchState& s) { s.chan = channel; });
        else
            proc.editSampleEditor ([channel] (bk::SampleEditState& s) { s.chan = channel; });

        // The channels are read again after the edit, so the message can name any module that now
        // shares the chosen channel.
        const std::array<int, bk::numChannelModules> chans { proc.readSynth().chan, proc.readSub().chan,
                                                             proc.readSampleEditor().chan };
        setStatus (bk::channelChangeMessage (module, channel, chans));
    }
}

//==============================================================================
// Saving
//==============================================================================
void BrakkonAudioProcessorEditor::askThen (const juce::String& title, const juce::String& question,
                                           std::function<void()> confirmed)
{
    // The confirmed action runs only on a yes, and only if the editor still exists when the answer
    // comes.
    auto answer = [safe = Safe (this), confirmed = std::move (confirmed)] (bool yes) {
        if (yes && safe != nullptr)
            confirmed();
    };
    // When a confirmHandler is set, it is asked instead, and the alert window is not shown.
    if (confirmHandler)
    {
        confirmHandler (question, std::move (answer));
        return;
    }
    // The OK button ("Replace") gives result 1; Cancel or dismissing the box gives something else,
    // which counts as no.
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, question, "Replace", "Cancel", this,
                                        juce::ModalCallbackFunction::create ([answer] (int result) { answer (result == 1); }));
}


// Writes a document for the file the user chose: the document's extension
// is forced onto the name, and when that gives the name of a file the
// chooser never warned about, the user is asked first. `write` makes the
// document and reports whether it is on disk.
void BrakkonAudioProcessorEditor::saveDocument (const char* word, const char* extension, const juce::File& chosen,
                                                std::function<bool (const juce::File&)> write)
{
    // An empty File means the chooser was cancelled, so nothing is written.
    if (chosen == juce::File())
        return;
    const auto target = bk::withDocumentExtension (chosen, extension);
    // `write` runs only inside this call, either at once or after confirmation, and its success
    // picks the status text.
    auto run = [safe = Safe (this), target, word = juce::String (word), write = std::move (write)] {
        auto* e = safe.getComponent();
        if (e == nullptr)
            return;
        e->setStatus (write (target) ? word + " saved: " + target.getFileName() : juce::String ("Save failed"));
    };
    // Only this case goes through askThen; otherwise the write happens straight away.
    if (bk::replacesUnconfirmedFile (chosen, target))
        askThen ("Replace file?", target.getFileName() + " already exists. Replace it?", std::move (run));
    else
        run();
}

void BrakkonAudioProcessorEditor::saveIdeaTo (const juce::File& chosen)
{
    saveDocument (ideaKind.word, ideaKind.extension, chosen, [this] (const juce::File& target) {
        // The idea takes its file's name, and the bank on show is saved as
        // its selected bank (readIdea reports that bank).
        const auto name = target.getFileNameWithoutExtension();
        // The name is set before readIdea is called, so the saved document carries the file's
        // name.
        audioProcessor.editIdea ([&name] (bk::IdeaState& i) { i.name = name; });
        return audioProcessor.readIdea().saveToFile (target);
    });
}

void BrakkonAudioProcessorEditor::saveCrateTo (const juce::File& chosen)
{
    saveDocument (crateKind.word, crateKind.extension, chosen,
                  [this] (const juce::File& target) { return audioProcessor.readIdea().crate.saveToFile (target); });
}

void BrakkonAudioProcessorEditor::saveBankTo (const juce::File& chosen, int bank)
{
    bank = clampBank (bank);
    // The bank index is passed to saveToFile along with the bank's own content.
    saveDocument (bankKind.word, bankKind.extension, chosen,
                  [this, bank] (const juce::File& target) { return audioProcessor.readBank (bank).saveToFile (target, bank); });
}

void BrakkonAudioProcessorEditor::saveAllBanksTo (const juce::File& folder)
{
    // The folder must already exist; a cancelled or vanished folder does nothing.
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    struct Item
    {
        int index;
        juce::File file;
    };
    // The crate is copied here, and the write lambda holds that copy.
    const auto crate = audioProcessor.readIdea().crate;
    std::vector<Item> items;
    int existing = 0;
    // Empty banks are skipped. Files that would be overwritten are counted, so one question covers
    // all of them.
    for (int b = 0; b < bk::Crate::numBanks; ++b)
        if (bk::bankHasSound (crate.banks[(size_t) b]))
        {
            const auto file = folder.getChildFile (bk::bankFileName (b, crate.banks[(size_t) b].name));
            existing += file.exists() ? 1 : 0;
            items.push_back ({ b, file });
        }

    if (items.empty())
    {
        setStatus ("Nothing to save - every bank is empty");
        return;
    }

    // The banks are written as they were when the folder was chosen.
    auto write = [safe = Safe (this), crate, items, folder] {
        auto* e = safe.getComponent();
        if (e == nullptr)
            return;
        int written = 0, failed = 0;
        for (const auto& item : items)
            (crate.banks[(size_t) item.index].saveToFile (item.file, item.index) ? written : failed)++;

        const auto where = folder.getFileName();
        // Three outcomes: all failed, mixed, or all written. Written 3 and failed 1 reads "3 banks
        // saved to <folder> - 1 bank could not be written".
        if (written == 0)
            e->setStatus ("Save failed - " + juce::String (failed) + (failed == 1 ? " bank" : " banks") + " could not be written");
        else if (failed > 0)
            e->setStatus (bk::counted (written, "bank", "banks") + " saved to " + where + " - " + juce::String (failed)
                          + (failed == 1 ? " bank" : " banks") + " could not be written");
        else
            e->setStatus (bk::counted (written, "bank", "banks") + " saved to " + where);
    };

    // The user is asked once for the whole folder, and only when at least one bank file is already
    // there.
    if (existing > 0)
        askThen ("Replace bank files?",
                 juce::String (existing) + (existing == 1 ? " bank file already exists" : " bank files already exist") + " in "
                     + folder.getFileName() + ". Replace " + (existing == 1 ? "it?" : "them?"),
                 std::move (write));
    else
        write();
}

//==============================================================================
// Loading (processor jobs)
//==============================================================================
void BrakkonAudioProcessorEditor::loadDocumentFrom (const juce::File& file, const char* rootType,
                                                    std::function<void (const juce::ValueTree&)> apply,
                                                    const juce::String& loadedText)
{
    // A missing or empty file returns quietly; no job starts and no status is shown.
    if (file == juce::File() || ! file.existsAsFile())
        return;

    // Read and applied on a job; the outcome comes back to this window, if it
    // is still open, on the message thread.
    const bool idea = juce::String (rootType) == ideaKind.rootType;
    // The job runs away from the message thread. The editor pointer is used only inside the
    // callback posted through the lifeline road.
    audioProcessor.backgroundJobs().launch ([file, rootType, idea, loadedText, apply = std::move (apply), road = lifeline.road(), e = this] {
        const auto tree = readKind (file, rootType);
        if (tree.isValid())
            apply (tree);

        // The outcome and the file name are captured by value, so the posted callback does not
        // need the job's locals.
        road.post ([e, idea, loadedText, ok = tree.isValid(), name = file.getFileName()] {
            // documentJobsFinished counts every finished load, including failed ones.
            ++e->documentJobsFinished;
            if (! ok)
            {
                e->setStatus (unreadableText);
                return;
            }
            // A page switch while the idea loaded was overwritten by it.
            if (const int focus = pageFocus[e->getPage()]; idea && focus >= 0)
                e->audioProcessor.editIdea ([focus] (bk::IdeaState& i) { i.midiFocus = focus; });
            e->refreshAll();
            e->setStatus (loadedText + name);
        });
    });
}

void BrakkonAudioProcessorEditor::loadIdeaFrom (const juce::File& file)
{
    auto& proc = audioProcessor;
    loadDocumentFrom (file, ideaKind.rootType, [&proc] (const juce::ValueTree& tree) {
        // The tree's own midiFocus is replaced by the current one before the idea is applied.
        auto idea = bk::IdeaState::fromTree (tree);
        // The MIDI focus stays with the page on screen (the mix page leaves
        // it where it was).
        idea.midiFocus = proc.readIdea().midiFocus;
        proc.applyIdea (idea);
    }, "Idea loaded: ");
}

void BrakkonAudioProcessorEditor::loadCrateFrom (const juce::File& file)
{
    auto& proc = audioProcessor;
    loadDocumentFrom (file, crateKind.rootType, [&proc] (const juce::ValueTree& tree) { proc.applyCrate (bk::Crate::fromTree (tree)); },
                      "Crate loaded: ");
}

void BrakkonAudioProcessorEditor::loadBankFrom (const juce::File& file, int bank)
{
    // The document's own index is not looked at: it goes into the bank the
    // menu was opened on.
    bank = clampBank (bank);
    auto& proc = audioProcessor;
    // bk::Bank::fromTree builds the bank, and applyBank places it at the clamped index from the
    // menu.
    loadDocumentFrom (file, bankKind.rootType, [&proc, bank] (const juce::ValueTree& tree) { proc.applyBank (bank, bk::Bank::fromTree (tree)); },
                      "Bank loaded: ");
}

void BrakkonAudioProcessorEditor::suggestDrums (int bank)
{
    bank = clampBank (bank);
    auto& proc = audioProcessor;
    proc.backgroundJobs().launch ([&proc, bank, road = lifeline.road(), e = this] {
        // pickDrums chooses pads for the bank from the library, asking for samples by category
        // with a limit on how many come back.
        const auto picks = bk::pickDrums (proc.readBank (bank), [&proc] (const juce::String& category, int limit) {
            return proc.sampleLibrary().byCategory (category, limit);
        });

        int placed = 0;
        for (const auto& pick : picks)
        {
            // A pad filled on screen while the library was searched keeps
            // its sound.
            if (proc.readPad (bank, pick.pad).hasSound())
                continue;
            // Each sample is assigned to slot 0 of its pad. Only assignments that succeed are
            // counted as placed.
            if (proc.assignSample (bank, pick.pad, 0, pick.path, pick.name))
                ++placed;
        }

        // The count travels back by value. The status text tells apart some drums placed from
        // nothing placed.
        road.post ([e, placed] {
            ++e->documentJobsFinished;
            e->refreshAll();
            e->setStatus (placed > 0 ? juce::String (placed) + " drums placed on the KARV map - kick/snare/hat land in KARV's pocket lanes"
                                     : juce::String ("Nothing to place - pads full or library empty"));
        });
    });
}
