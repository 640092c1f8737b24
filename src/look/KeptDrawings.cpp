/*
 * Keeps images by key within a byte budget, evicting those stamped with the oldest clock value,
 * and holds the process's one set of kept sheens, shadow masks and tinted shadows; forgetting
 * clears the sheens, then the masks and tints under shadowsLock, and resets the made count.
 */
#include "look/KeptDrawings.h"

#include <algorithm>

namespace bk
{
juce::Image KeptImages::find (const juce::String& key)
{
    const auto found = entries.find (key);
    if (found == entries.end())
        return {};
    // Stamping a fresh clock value keeps this image from being evicted ahead of ones found
    // earlier.
    found->second.used = ++clock;
    return found->second.image;
}

void KeptImages::add (const juce::String& key, const juce::Image& image)
{
    // Two threads may have made the same picture: the later one replaces it.
    if (const auto found = entries.find (key); found != entries.end())
    {
        bytes -= bytesOf (found->second.image);
        entries.erase (found);
    }
    const size_t size = bytesOf (image);
    // Only an empty map stops eviction, so an image larger than the whole budget is still kept,
    // alone.
    while (! entries.empty() && bytes + size > budgetBytes)
    {
        const auto oldest = std::min_element (entries.begin(), entries.end(),
                                              [] (const auto& a, const auto& b) { return a.second.used < b.second.used; });
        bytes -= bytesOf (oldest->second.image);
        entries.erase (oldest);
    }
    bytes += size;
    entries[key] = { image, ++clock };
}

void KeptImages::clear()
{
    entries.clear();
    bytes = 0;
}

size_t KeptImages::bytesOf (const juce::Image& image)
{
    // Counts four bytes per pixel whatever the format: a 100 x 50 image counts as 20000 bytes.
    return (size_t) image.getWidth() * (size_t) image.getHeight() * 4;
}

KeptDrawings& keptDrawings()
{
    static KeptDrawings k;
    return k;
}

void forgetKeptDrawings()
{
    auto& k = keptDrawings();
    k.sheens.clear();
    {
        const std::lock_guard<std::mutex> hold (k.shadowsLock);
        k.masks.clear();
        k.tinted.clear();
    }
    k.made = 0;
}

int keptDrawingsMade()
{
    return keptDrawings().made;
}
} // namespace bk
