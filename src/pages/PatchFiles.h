#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace bk
{
// What tells one page's patch files apart from another's in the shared
// "Patches" folder, and the texts the page shows about them.
struct PatchKind
{
    juce::String extension;     // without the point: "bkpatch"
    juce::Identifier rootType;  // the document's root element: "ZEDAZIROV"
    juce::String loadTitle;     // "Load ZEDAZIROV patch"
    juce::String saveTitle;     // "Save ZEDAZIROV patch"
    juce::String loadedPrefix;  // "Patch loaded: "
    juce::String savedPrefix;   // "Patch saved: "
    juce::String stepPrefix;    // "Patch "
    juce::String nothingToStep; // "No patches in the Patches folder yet"

    juce::String pattern() const { return "*." + extension; }
};

namespace patchfiles
{
inline const juce::String couldNotRead { "Couldn't read that file" };
inline const juce::String saveFailed { "Save failed" };

// appDataDir/"Patches", created when missing.
juce::File folder();

// The chosen file with its last extension (from its last point on) replaced
// by the page's; a name without a point gets the extension appended. A name
// that already ends in the extension (in any letter case) stays as it is.
juce::File withForcedExtension (const juce::File& chosen, const juce::String& extension);

// The page's files directly in the folder (not in subfolders), matched
// without regard to letter case, sorted by full path ignoring letter case.
juce::Array<juce::File> list (const juce::File& folder, const juce::String& extension);

// Where a step from the current file lands.
struct Step
{
    juce::File file;
    int index = 0; // 0-based
    int count = 0;
};

// The file to step to in a sorted list: the current file is the one whose
// full path equals `last` (ignoring letter case), else the first whose name
// without extension contains `name` (ignoring letter case). From there one
// place in `direction`, wrapping at both ends; with no current file, the
// first file going forward and the last going back. Empty for an empty list.
std::optional<Step> step (const juce::Array<juce::File>& files, const juce::File& last,
                          const juce::String& name, int direction);

// Reads a patch document whose root element is `rootType`. Invalid when the
// file is missing, not XML, cut off or a document of another kind, so that
// such a file never replaces a live patch.
juce::ValueTree read (const juce::File& file, const juce::Identifier& rootType);
} // namespace patchfiles

// SAVE, LOAD and the prev and next arrows of a page whose patches are files
// in the "Patches" folder. The page says what its record is through the
// hooks; this class does the choosers, the names, stepping and the
// messages. Message thread only; owned by the page, and every asynchronous
// answer (chooser, confirmation) does nothing once it is gone.
class PatchFileActions
{
public:
    explicit PatchFileActions (PatchKind kind);
    ~PatchFileActions();

    // The live record's name.
    std::function<juce::String()> currentName;
    // Renames the live record (and shows the name without notifying), then
    // returns the record's document tree to write.
    std::function<juce::ValueTree (const juce::String& newName)> renameAndGetTree;
    // Silences the page's sound and replaces the live record by the one read
    // from this (already checked) tree, then does the page's follow-up.
    std::function<void (const juce::ValueTree&)> apply;
    // The status line; may be empty.
    std::function<void (const juce::String&)> onStatus;
    // Asks whether an existing file may be replaced; answer(true) replaces.
    // The default shows an asynchronous box.
    std::function<void (const juce::File&, std::function<void (bool)> answer)> askToReplace;

    // The buttons: open the asynchronous choosers on the folder.
    void openSaveChooser();
    void openLoadChooser();

    // What the choosers call with their result (an empty file when cancelled).
    void saveChosen (const juce::File& chosen);
    void loadChosen (const juce::File& chosen);

    // Writes the live record to exactly this file (no question asked).
    bool saveTo (const juce::File& target);

    // The arrows: -1 back, +1 forward.
    void step (int direction);

    // The file last loaded or stepped to; empty until then.
    juce::File lastFile;

    const PatchKind& getKind() const noexcept { return kind; }

private:
    // Reads and applies a file; false (with the message posted) when it
    // could not be read, changing nothing.
    bool loadFile (const juce::File& file);
    void post (const juce::String& text) const;
    // Opens a chooser on the folder whose answer goes to `chosen` while this
    // is alive.
    void openChooser (const juce::String& title, int flags, void (PatchFileActions::*chosen) (const juce::File&));

    PatchKind kind;
    std::unique_ptr<juce::FileChooser> chooser;
    // Asynchronous answers hold a weak reference and do nothing once it is gone.
    std::shared_ptr<PatchFileActions*> self;

    JUCE_DECLARE_NON_COPYABLE (PatchFileActions)
};
} // namespace bk
