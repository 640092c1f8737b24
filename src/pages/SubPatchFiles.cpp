/*
 * Handles the 808's patch files: it forces the ".bksub" extension onto a chosen file, reads a
 * document back as a patch only when its root is "SUBVORN", lists a folder's patches in a stable
 * case-blind order and finds where stepping stands in that list. It also asks the asynchronous
 * replace question. The page's patch-file actions use these pieces: `list` and `indexOf` together
 * drive prev and next.
 */
#include "pages/SubPatchFiles.h"

#include "model/Documents.h"

namespace bk::subpatchfiles
{
namespace
{
const juce::String extension (".bksub");
} // namespace

juce::File withPatchExtension (const juce::File& chosen)
{
    // The extension check ignores case, so "Kick.BKSUB" is kept as it is, not renamed.
    if (chosen.getFileExtension().equalsIgnoreCase (extension))
        return chosen;
    return chosen.withFileExtension (extension);
}

std::optional<SubPatchState> read (const juce::File& file)
{
    const auto tree = readDocument (file);
    // The root's type is checked, so another kind of document, even valid XML, gives no patch.
    if (! tree.isValid() || ! tree.hasType ("SUBVORN"))
        return std::nullopt;
    return SubPatchState::fromTree (tree);
}

juce::Array<juce::File> list (const juce::File& folder)
{
    juce::Array<juce::File> files;
    // Only the folder's own files are searched; the extension test ignores case.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (f.getFileExtension().equalsIgnoreCase (extension))
            files.add (f);

    struct ByPathIgnoringCase
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
        }
    };
    ByPathIgnoringCase order;
    // The sort is ascending by full path, ignoring case, so prev and next step in the same order
    // every time.
    files.sort (order, true);
    return files;
}

int indexOf (const juce::Array<juce::File>& files, const juce::File& last, const juce::String& patchName)
{
    // The remembered file wins. Otherwise the first name containing `patchName` is used: "Boom"
    // finds "Big Boom.bksub".
    if (last != juce::File())
        for (int i = 0; i < files.size(); ++i)
            if (files.getReference (i).getFullPathName().equalsIgnoreCase (last.getFullPathName()))
                return i;

    for (int i = 0; i < files.size(); ++i)
        if (files.getReference (i).getFileNameWithoutExtension().containsIgnoreCase (patchName))
            return i;
    return -1;
}

void askToReplace (const juce::File& file, juce::Component* parent, std::function<void (bool)> answer)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace " + file.getFileName() + "?",
                                        "A patch with this name already exists in " + file.getParentDirectory().getFileName()
                                            + ". Replace it?",
                                        "Replace", "Cancel", parent,
                                        juce::ModalCallbackFunction::create ([answer = std::move (answer)] (int result) {
                                            if (answer)
                                                answer (result != 0);
                                        }));
}
} // namespace bk::subpatchfiles
