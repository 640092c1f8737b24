#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <atomic>
#include <map>
#include <mutex>

namespace bk
{
// Images kept by key within a budget of bytes: when a new one does not fit,
// those used longest ago make room (a page's shadows stay while another
// page's come and go). Not locked: its owner says which threads use it.
class KeptImages
{
public:
    explicit KeptImages (size_t budget) : budgetBytes (budget) {}

    // The image kept under key (marked as used now), or a null image.
    juce::Image find (const juce::String& key);
    // Keeps image under key, in place of one kept under it before.
    void add (const juce::String& key, const juce::Image& image);
    // Lets every image go.
    void clear();

private:
    static size_t bytesOf (const juce::Image& image);

    struct Entry
    {
        juce::Image image;
        juce::uint64 used = 0;
    };
    std::map<juce::String, Entry> entries;
    size_t budgetBytes, bytes = 0;
    juce::uint64 clock = 0;
};

// The drawings glassSheen and roundedShadow keep: each kind within a few
// window sizes' worth of bytes, and how many were made. The sheens are the
// message thread's; the shadows' masks and tints are taken and kept under
// shadowsLock, since pictures drawn ahead on the worker pool have shadows
// too (their blur is made outside the lock).
struct KeptDrawings
{
    std::map<juce::String, juce::Image> sheens;
    KeptImages masks { (size_t) 64 << 20 }, tinted { (size_t) 64 << 20 };
    std::mutex shadowsLock;
    std::atomic<int> made { 0 };
};

// The process's one set (see KeptDrawings for the threads).
KeptDrawings& keptDrawings();

// Drops every sheen and shadow kept so far, as in a process that has drawn
// none yet (the benchmarks measure a first show from there; the last
// instrument in the process lets them go). The message thread, or any thread
// while nothing draws.
void forgetKeptDrawings();
// How many sheens, shadow masks and tinted shadows have been drawn into kept
// images since the process started (or they were last forgotten).
int keptDrawingsMade();
} // namespace bk
