#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk
{
// A component's drawing kept in an image, as juce's buffered-to-image cache
// keeps it (the areas asked to repaint are drawn again, the rest is
// blitted), with one addition: its storage can be made ready ahead, a few
// rows at a time, while the component is hidden. A fresh window-sized image
// is paid for in page faults where it is first written, which would fall on
// the component's first show. Message thread only.
class KeptComponentImage : public juce::CachedComponentImage
{
public:
    explicit KeptComponentImage (juce::Component& c) noexcept : owner (c) {}

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    // Makes the storage for the owner's present size (unscaled) and writes
    // up to maxRows more of its rows; true once all are written.
    bool prepare (int maxRows);

private:
    // Storage for a size: reused when it has it, else made anew without
    // writing it (prepare writes it).
    void storageFor (juce::Rectangle<int> bounds);

    juce::Component& owner;
    juce::Image image;
    juce::RectangleList<int> validArea;
    int writtenRows = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeptComponentImage)
};
} // namespace bk
