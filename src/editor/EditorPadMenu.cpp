// The pad menu, putting sounds on pads, MEL, and the browser's folder and
// scan requests.
#include "editor/BrakkonAudioProcessorEditor.h"

#include "widgets/SampleDrop.h"
#include "base/AudioFileReading.h"
#include "base/Paths.h"
#include "processor/BrakkonAudioProcessor.h"

#include <memory>
#include <vector>

namespace
{
// Outputs beyond the DRUMS mix: routes run from 0 (DRUMS) to 8, and the menu ids from
// padMenuRouteDrums to padMenuRouteDrums + 8.
constexpr int numOutputs = 8;
// Status line shown when an action needs a sound and the pad's first layer has none.
const char* const emptyPadText = "This pad is empty - load a sound first";

// Banks and pads are both 0..15: -3 becomes 0 and 20 becomes 15, so a bad index reaches a real pad
// rather than reading past the arrays.
int clampIndex (int i)
{
    return juce::jlimit (0, 15, i);
}

// Menu and status label for a route: 0 gives "DRUMS" and 3 gives "OUT 3".
juce::String routeName (int route)
{
    return route == 0 ? juce::String ("DRUMS") : "OUT " + juce::String (route);
}
} // namespace

// MEL state is not stored apart from the bank: it is read from the bank's name through
// bk::isMelName.
bool BrakkonAudioProcessorEditor::bankIsMel (int bank) const
{
    return bk::isMelName (audioProcessor.readBank (clampIndex (bank)).name);
}

// The processor's answer decides the outcome: restored and spread redraw everything, while none
// leaves the bank as it was and shows emptyText.
void BrakkonAudioProcessorEditor::applyMel (int bank, int pad, const juce::String& emptyText)
{
    bank = clampIndex (bank);
    pad = clampIndex (pad);
    // The name is taken before the spread renames the pads.
    const auto name = audioProcessor.readPad (bank, pad).layers[0].name;
    // applyMelMode both toggles and reports, so it runs once and the name read above is the only
    // state kept from before it.
    switch (audioProcessor.applyMelMode (bank, pad))
    {
        case BrakkonAudioProcessor::MelChange::restored:
            refreshAll();
            setStatus ("MEL MODE off - bank restored");
            break;
        case BrakkonAudioProcessor::MelChange::spread:
            refreshAll();
            setStatus ("MEL MODE: " + name + " root snapped to C, chromatic across 16 pads");
            break;
        case BrakkonAudioProcessor::MelChange::none:
            // A click on the MEL button may already have flipped it; without notification it is
            // set back to what the shown bank's name says, so no second toggle fires.
            melButton.setToggleState (bankIsMel (audioProcessor.shownBank()), juce::dontSendNotification);
            setStatus (emptyText);
            break;
    }
}

juce::PopupMenu BrakkonAudioProcessorEditor::buildPadMenu (int bank, int pad) const
{
    bank = clampIndex (bank);
    pad = clampIndex (pad);

    juce::PopupMenu menu;
    menu.addItem (padMenuClear, "Clear Pad");
    menu.addItem (padMenuLearn, "MIDI Learn");
    menu.addItem (padMenuBounce, "Bounce Pad to Customs");
    menu.addSeparator();
    menu.addItem (padMenuLayerHint, "Add browser selection as next layer");
    menu.addItem (padMenuMel, bankIsMel (bank) ? "MEL Mode OFF (restore bank)" : "MEL Mode: split chromatically from this pad");
    menu.addItem (padMenuToSynth, "Send to ZEDAZIROV (OSC 1 patch)");
    menu.addItem (padMenuToSampleEditor, "Edit in SAMPLEVORN");

    // A stored route outside 0..8 is clamped, so the menu still ticks one entry and names it: 12
    // shows as OUT 8.
    const int route = juce::jlimit (0, numOutputs, audioProcessor.readMixer (pad).route);
    juce::PopupMenu outputs;
    outputs.addItem (padMenuRouteDrums, "DRUMS mix (default)", true, route == 0);
    for (int n = 1; n <= numOutputs; ++n)
        outputs.addItem (padMenuRouteDrums + n, "OUT " + juce::String (n), true, route == n);
    menu.addSubMenu ("Output  (" + routeName (route) + ")", outputs);
    return menu;
}

void BrakkonAudioProcessorEditor::padMenu (int pad)
{
    // A set handler takes over the whole menu; the editor's own menu is then never built.
    if (padMenuHandler)
    {
        padMenuHandler (pad);
        return;
    }

    // Bank and pad are fixed when the menu opens, so a choice made after the shown bank changes
    // still acts on the pad that was clicked.
    const int bank = clampIndex (audioProcessor.shownBank());
    pad = clampIndex (pad);
    bk::showMenuInLook (buildPadMenu (bank, pad), padGrid,
                        [safe = juce::Component::SafePointer<BrakkonAudioProcessorEditor> (this), bank, pad] (int id) {
                            // If the editor is deleted while the menu is open, the SafePointer is
                            // empty and the choice is dropped.
                            if (auto* editor = safe.getComponent())
                                editor->padMenuChosen (id, bank, pad);
                        });
}

void BrakkonAudioProcessorEditor::padMenuChosen (int id, int bank, int pad)
{
    bank = clampIndex (bank);
    pad = clampIndex (pad);
    // The first layer is copied before the switch; only the synth and sample editor cases use its
    // path and name.
    const auto sound = audioProcessor.readPad (bank, pad).layers[0];

    switch (id)
    {
        case padMenuClear:
            audioProcessor.clearPad (bank, pad);
            refreshAll();
            return;

        case padMenuLearn:
            // The prompt shows only when the processor accepts the learn request.
            if (audioProcessor.armLearn (bank, pad))
                setStatus ("Hit a pad on your controller...");
            return;

        case padMenuBounce:
            padEditPanel->showPad (bank, pad);
            setStatus ("Bouncing...");
            // The list shows the new sound with every other add (see
            // listLibraryChanges).
            bk::launchPadBounce (audioProcessor, bank, pad, lifeline,
                                 [this] (const juce::File& file) { setStatus (bk::bounceReport (file)); });
            return;

        case padMenuLayerHint:
            setStatus ("Drag a sound onto a PAIR slot in PAD EDIT to stack it");
            return;

        case padMenuMel:
            applyMel (bank, pad, emptyPadText);
            return;

        case padMenuToSynth:
            // An empty path means the pad holds no sound; nothing is sent and the page is not
            // changed.
            if (sound.path.isEmpty())
            {
                setStatus (emptyPadText);
                return;
            }
            audioProcessor.sendSampleToSynth (0, sound.path, sound.name);
            setPage (1);
            setStatus (sound.name + " -> ZEDAZIROV OSC 1, root auto-detected. Play it!");
            return;

        case padMenuToSampleEditor:
            if (sound.path.isEmpty())
            {
                setStatus (emptyPadText);
                return;
            }
            samplePanel().loadPath (sound.path, sound.name);
            setPage (4);
            return;

        default:
            break;
    }

    // Any id outside the cases above and outside this range does nothing. Example:
    // padMenuRouteDrums + 3 sets route 3 and reports OUT 3.
    if (id >= padMenuRouteDrums && id <= padMenuRouteDrums + numOutputs)
    {
        // The channel of this pad position serves it in every bank.
        const int route = id - padMenuRouteDrums;
        audioProcessor.editMixer (pad, [route] (bk::MixerChannel& c) { c.route = route; });
        const auto prefix = "PAD " + juce::String (pad + 1) + " -> ";
        setStatus (route == 0 ? prefix + "DRUMS mix"
                              : prefix + "OUT " + juce::String (route) + " (enable the bus in your DAW to hear it there)");
    }
}

void BrakkonAudioProcessorEditor::chooseScanFolder()
{
    // The chooser is kept as a member so it outlives this call while the dialog is open; a new
    // call replaces the old one.
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a sample folder",
                                                       bk::existingUserFolder (juce::File::userMusicDirectory));
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [safe = juce::Component::SafePointer<BrakkonAudioProcessorEditor> (this)] (const juce::FileChooser& fc) {
                                  if (auto* editor = safe.getComponent())
                                      editor->addScanFolder (fc.getResult().getFullPathName());
                              });
}

void BrakkonAudioProcessorEditor::addScanFolder (const juce::String& path)
{
    // A cancelled dialog gives an empty path, which ends here; relative paths and anything that is
    // not a directory end here too.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;
    const juce::File folder (path);
    if (! folder.isDirectory())
        return;

    // The list is read again now: another window may have changed it.
    // Saved even when the folder is listed already: a list an earlier save
    // could not write is written now.
    auto dirs = audioProcessor.sampleLibrary().scanDirs();
    // A folder already listed is not added twice, but the list is still saved.
    dirs.addIfNotAlreadyThere (path);
    const bool saved = audioProcessor.sampleLibrary().setScanDirs (dirs);
    // The save's report is told here, not again by the timer.
    saveReportsTold = audioProcessor.sampleLibrary().saveReportCount();
    if (! saved)
    {
        // The folder is in the list until the instrument closes; the next
        // settings save tries to keep it again.
        setStatus (audioProcessor.sampleLibrary().saveReport());
        return;
    }
    setStatus ("Added " + folder.getFileName() + " - now hit SCAN MY SOUNDS");
    // The empty list's hint may name the folder that was missing.
    browser.updateEmptyLine();
}

void BrakkonAudioProcessorEditor::scanSavedFolders()
{
    const auto dirs = audioProcessor.sampleLibrary().scanDirs();
    // With no folders saved, no scan is started.
    if (dirs.isEmpty())
    {
        setStatus ("Add a folder first");
        return;
    }
    startLibraryScan (dirs);
}

void BrakkonAudioProcessorEditor::assignFilesToPads (int firstPad, const juce::StringArray& files)
{
    // The first pad must be 0..15; anything else drops the whole request.
    if (! juce::isPositiveAndBelow (firstPad, 16))
        return;

    juce::StringArray playable;
    for (const auto& f : files)
        if (bk::hasAudioFile (juce::StringArray (f)))
            playable.add (f);
    if (playable.isEmpty())
        return;

    // Taken at the drop: the files land in the bank shown now.
    const int bank = clampIndex (audioProcessor.shownBank());
    auto& proc = audioProcessor;
    // Loading runs as a background job; it captures copies of the bank, pad and file list, and
    // reaches the editor only through the callback it posts.
    proc.backgroundJobs().launch ([&proc, bank, firstPad, playable, road = lifeline.road(), editor = this] {
        // The pad advances only when a file is assigned, so a failed file leaves its pad for the
        // next one. Example: firstPad 14 with three readable files fills pads 14 and 15 and drops
        // the third.
        int pad = firstPad, lastPad = -1;
        juce::String lastName;
        juce::StringArray unreadable;
        juce::String why; // the line for the first unreadable file
        for (const auto& path : playable)
        {
            if (pad > 15)
                break;
            const juce::File file (path);
            // A file the cache cannot give back is counted as unreadable and skipped.
            if (proc.sampleCache().get (file.getFullPathName()) == nullptr)
            {
                // Only the first unreadable file gives the explaining line.
                if (unreadable.isEmpty())
                    why = bk::unreadableSoundMessage (file);
                unreadable.add (file.getFileName());
                continue;
            }
            if (proc.assignSample (bank, pad, 0, file.getFullPathName(), file.getFileNameWithoutExtension()))
            {
                lastPad = pad;
                lastName = file.getFileNameWithoutExtension();
                ++pad;
            }
        }

        road.post ([editor, bank, lastPad, lastName, unreadable, why] {
            // Counted for every drop, even one that filled no pad.
            ++editor->fileDropsFinished;
            juce::String message;
            // lastPad stays -1 when no file was assigned; the status is then the first unreadable
            // file's line, and it is empty if every file was readable but none was assigned.
            if (lastPad >= 0)
            {
                // The selection moves to the last pad filled, and PAD EDIT shows that pad in the
                // bank the drop was made in.
                editor->selectedPad = lastPad;
                editor->padEditPanel->showPad (bank, lastPad);
                message = lastName + "  ->  PAD " + juce::String (lastPad + 1);
                if (! unreadable.isEmpty())
                    message << " - couldn't read " << unreadable.size() << (unreadable.size() == 1 ? " file" : " files");
            }
            else
            {
                message = why;
            }
            editor->padGrid.repaint();
            editor->bankStrip.repaint();
            editor->setStatus (message);
        });
    });
}
