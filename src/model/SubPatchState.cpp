/*
 * Reads and writes 808 patches as flat "SUBVORN" value trees through the shared field list,
 * handing file loading and saving to the document helpers.
 */
#include "model/SubPatchState.h"

#include <limits>

#include "model/Documents.h"

namespace bk
{
juce::ValueTree SubPatchState::toTree() const
{
    juce::ValueTree t ("SUBVORN");
    fields::write (t, *this);
    return t;
}

SubPatchState SubPatchState::fromTree (const juce::ValueTree& t)
{
    SubPatchState p;
    // An invalid tree yields the default patch.
    if (! t.isValid())
        return p;

    fields::read (t, p);
    return p;
}

std::optional<SubPatchState> SubPatchState::loadFromFile (const juce::File& file)
{
    return loadRecord<SubPatchState> (file);
}

bool SubPatchState::saveToFile (const juce::File& file) const
{
    return writeDocument (toTree(), file);
}
} // namespace bk
