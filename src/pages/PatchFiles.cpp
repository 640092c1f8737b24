/*
 * Finds, reads and writes a page's patch files in the shared Patches folder and drives the page's
 * save, load and step buttons. The free functions in patchfiles work on plain files: list gives
 * the sorted folder contents that step walks, and read turns away any document whose root is not
 * the page's. PatchFileActions sits on top: openChooser launches an asynchronous chooser whose
 * result reaches saveChosen or loadChosen; saving goes through saveTo, loading through loadFile,
 * and both report through post. The shared self pointer is the state every asynchronous answer
 * holds weakly, so answers arriving after destruction call nothing.
 */
#include "pages/PatchFiles.h"

#include "widgets/DocumentChoosers.h"
#include "widgets/ReplaceQuestion.h"
#include "model/Documents.h"
#include "base/Paths.h"

namespace bk
{
namespace patchfiles
{
juce::File folder()
{
    return presetDir ("Patches");
}

juce::File withForcedExtension (const juce::File& chosen, const juce::String& extension)
{
    // An empty File, which is what a cancelled chooser gives, comes back empty so callers can test
    // it with == juce::File().
    if (chosen == juce::File())
        return {};
    // getFileExtension includes the point, so with extension "ext" a name such as "a.EXT" is
    // returned unchanged.
    if (chosen.getFileExtension().equalsIgnoreCase ("." + extension))
        return chosen;

    const auto fileName = chosen.getFileName();
    // Only the part from the last point is replaced: "beat.v1.txt" with extension "ext" becomes
    // "beat.v1.ext", and ".x" becomes ".ext"; a name with no point keeps its whole name as the
    // stem.
    const int point = fileName.lastIndexOfChar ('.');
    const auto stem = point >= 0 ? fileName.substring (0, point) : fileName;
    // getSiblingFile keeps the chosen folder, so only the file name changes.
    return chosen.getSiblingFile (stem + "." + extension);
}

juce::Array<juce::File> list (const juce::File& dir, const juce::String& extension)
{
    juce::Array<juce::File> files;
    const auto wanted = "." + extension;
    // false means no descent into subfolders; the "*" wildcard takes every file and the extension
    // test below keeps the page's.
    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFiles))
    {
        const auto f = entry.getFile();
        if (f.getFileExtension().equalsIgnoreCase (wanted))
            files.add (f);
    }

    // Sorting by full path with compareIgnoreCase fixes the order that step walks and that the
    // "index/count" message numbers, whatever order the directory iterator yields.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
    return files;
}

std::optional<Step> step (const juce::Array<juce::File>& files, const juce::File& last,
                          const juce::String& name, int direction)
{
    const int n = files.size();
    if (n == 0)
        return std::nullopt;

    // The loop conditions stop at the first match, and a path match on last wins over a name
    // match, so two files whose names both contain the live name are told apart by the file last
    // loaded or stepped to.
    int current = -1;
    if (last != juce::File())
        for (int i = 0; i < n && current < 0; ++i)
            if (files[i].getFullPathName().equalsIgnoreCase (last.getFullPathName()))
                current = i;
    // The name search runs only when last matched nothing, as before any load or after that file
    // left the folder.
    for (int i = 0; i < n && current < 0; ++i)
        if (files[i].getFileNameWithoutExtension().containsIgnoreCase (name))
            current = i;

    // direction is reduced to its sign, so any positive value moves one place forward and 0 gives
    // the current file again.
    const int dir = direction > 0 ? 1 : (direction < 0 ? -1 : 0);
    int next = 0;
    if (current >= 0)
        next = ((current + dir) % n + n) % n;
    else
        next = direction > 0 ? 0 : n - 1;
    return Step { files[next], next, n };
}

juce::ValueTree read (const juce::File& file, const juce::Identifier& rootType)
{
    auto t = readDocument (file);
    // Both tests are needed: an unreadable file gives an invalid tree, while a readable document
    // of another page has a different root type.
    if (! t.isValid() || ! t.hasType (rootType))
        return {};
    return t;
}
} // namespace patchfiles

//==============================================================================
PatchFileActions::PatchFileActions (PatchKind k)
    : kind (std::move (k)), self (std::make_shared<PatchFileActions*> (this))
{
    // The default shows the question with a null parent; the member can be reassigned after
    // construction.
    askToReplace = [] (const juce::File& target, std::function<void (bool)> answer) {
        bk::askToReplace (nullptr, target, std::move (answer));
    };
}

PatchFileActions::~PatchFileActions()
{
    // self is reset before chooser, so any chooser answer arriving during teardown finds the weak
    // pointer expired and does not reach this object.
    self.reset();
    chooser.reset();
}

void PatchFileActions::post (const juce::String& text) const
{
    if (onStatus)
        onStatus (text);
}

void PatchFileActions::openChooser (const juce::String& title, int flags, void (PatchFileActions::*chosen) (const juce::File&))
{
    // Resetting first destroys any earlier chooser before the new one is built, so at most one
    // exists at a time.
    chooser.reset();
    // The final true asks JUCE for the operating system's native dialog, opened on the Patches
    // folder and filtered by the page's pattern.
    chooser = std::make_unique<juce::FileChooser> (title, patchfiles::folder(), kind.pattern(), true);
    std::weak_ptr<PatchFileActions*> weak = self;
    // The member-function pointer lets save and load share this launcher; the callback goes
    // through the weak copy of self, so a result that arrives after the destructor does nothing.
    bk::launchDocumentChooser (*chooser, flags, [weak, chosen] (const juce::FileChooser& fc) {
        if (auto alive = weak.lock())
            ((*alive)->*chosen) (fc.getResult());
    });
}

void PatchFileActions::openSaveChooser()
{
    openChooser (kind.saveTitle, chooserflags::saveDocument, &PatchFileActions::saveChosen);
}

void PatchFileActions::openLoadChooser()
{
    openChooser (kind.loadTitle, chooserflags::loadDocument, &PatchFileActions::loadChosen);
}

void PatchFileActions::saveChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    const auto target = patchfiles::withForcedExtension (chosen, kind.extension);
    // The dialog asked about the name the user typed; a different file that
    // the forced extension lands on is asked about again.
    if (target != chosen && target.exists())
    {
        // With no way to ask, an existing file other than the chosen one is never overwritten and
        // the save stops without a message.
        if (! askToReplace)
            return;
        std::weak_ptr<PatchFileActions*> weak = self;
        askToReplace (target, [weak, target] (bool replace) {
            // A "no" answer, or an answer that comes after this object is gone, writes nothing and
            // posts nothing.
            if (auto alive = weak.lock(); alive != nullptr && replace)
                (*alive)->saveTo (target);
        });
        return;
    }
    // Reached when the forced name equals the chosen one, which the dialog already asked about, or
    // when the target does not exist yet.
    saveTo (target);
}

bool PatchFileActions::saveTo (const juce::File& target)
{
    // A directory cannot be written as a document, so this fails before renameAndGetTree gets a
    // chance to rename the live record.
    if (target.isDirectory())
    {
        post (patchfiles::saveFailed);
        return false;
    }

    // The live record takes the file's name without extension before its tree is taken, so the
    // saved document and the page carry the same name; with no hook the tree is invalid and the
    // save is reported as failed.
    const auto tree = renameAndGetTree ? renameAndGetTree (target.getFileNameWithoutExtension()) : juce::ValueTree();
    const bool written = tree.isValid() && writeDocument (tree, target);
    post (written ? kind.savedPrefix + target.getFileName() : patchfiles::saveFailed);
    return written;
}

bool PatchFileActions::loadFile (const juce::File& file)
{
    const auto tree = patchfiles::read (file, kind.rootType);
    // A failed read leaves the live patch untouched: apply is not called.
    if (! tree.isValid())
    {
        post (patchfiles::couldNotRead);
        return false;
    }
    // With no apply hook the file still counts as loaded and true is returned.
    if (apply)
        apply (tree);
    return true;
}

void PatchFileActions::loadChosen (const juce::File& chosen)
{
    // A cancelled chooser or a path that is not an existing file returns without a message.
    if (chosen == juce::File() || ! chosen.existsAsFile())
        return;

    // lastFile is set before loading, so a failed load still moves the stepping place to this
    // file.
    lastFile = chosen;
    if (loadFile (chosen))
        post (kind.loadedPrefix + chosen.getFileName());
}

void PatchFileActions::step (int direction)
{
    // The folder is listed again on every step, so files added or removed since the last press are
    // counted.
    const auto files = patchfiles::list (patchfiles::folder(), kind.extension);
    const auto to = patchfiles::step (files, lastFile, currentName ? currentName() : juce::String(), direction);
    if (! to.has_value())
    {
        post (kind.nothingToStep);
        return;
    }

    // The place moves on even past a file that cannot be read, so the next
    // step goes beyond it.
    lastFile = to->file;
    if (loadFile (to->file))
        post (kind.stepPrefix + juce::String (to->index + 1) + "/" + juce::String (to->count) + ": "
              + to->file.getFileNameWithoutExtension());
}
} // namespace bk
