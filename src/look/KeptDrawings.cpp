#include "look/KeptDrawings.h"

#include <algorithm>

namespace bk
{
juce::Image KeptImages::find (const juce::String& key)
{
    const auto found = entries.find (key);
    if (found == entries.end())
        return {};
    found->second.used = ++clock;
    return found->second.image;
}

void KeptImages::add (const juce::String& key, const juce::Image& image)
{
    const size_t size = bytesOf (image);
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

size_t KeptImages::bytesOf (const juce::Image& image)
{
    return (size_t) image.getWidth() * (size_t) image.getHeight() * 4;
}

KeptDrawings& keptDrawings()
{
    static KeptDrawings k;
    return k;
}

void forgetKeptDrawings()
{
    keptDrawings() = {};
}

int keptDrawingsMade()
{
    return keptDrawings().made;
}
} // namespace bk
