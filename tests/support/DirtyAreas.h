#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk::test
{
// Collects the areas a component asks to have repainted, as the window's
// peer does, so a paint can cover only those. Set it as the component's
// cached image; the component owns it then.
class DirtyAreas : public juce::CachedComponentImage
{
public:
    explicit DirtyAreas (juce::Component& c) : component (c) {}
    void paint (juce::Graphics& g) override { component.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        areas.add (component.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    juce::Component& component;
    juce::RectangleList<int> areas;
};
} // namespace bk::test
