/*
 * Renames an unreadable document within its own folder to a timestamped name, numbered if needed,
 * and returns the new file, or a default File when that fails.
 */
#include "model/MoveAside.h"

namespace bk
{
juce::File moveDamagedAside (const juce::File& document, juce::Time when)
{
    if (! document.exists() || document.isDirectory())
        return {};

    const auto folder = document.getParentDirectory();
    const auto stem = document.getFileNameWithoutExtension() + " (damaged " + when.formatted ("%Y-%m-%d %H-%M-%S") + ")";
    const auto extension = document.getFileExtension();
    auto target = folder.getChildFile (stem + extension);
    // This gives up after suffix 999. A target that is still taken then fails the check below.
    for (int n = 2; target.exists() && n < 1000; ++n)
        target = folder.getChildFile (stem + " " + juce::String (n) + extension);
    if (target.exists() || ! document.moveFileTo (target))
        return {};
    return target;
}
} // namespace bk
