#pragma once

#include "editor/OnboardingOverlay.h"

namespace bk::test
{
// The first-run card's own controls and state, for tests. Only tests use
// this; the card names it as a friend.
struct OnboardingInternals
{
    explicit OnboardingInternals (OnboardingOverlay& c)
        : card (c), mascot (c.mascot), addButton (c.addButton), scanButton (c.scanButton), startButton (c.startButton),
          folderTitle (c.folderTitle), messageLabel (c.messageLabel), messageBand (c.messageBand),
          folderRows (c.folderRows), folderList (c.folderList), scanning (c.scanning), progress (c.progress),
          scanStartMs (c.scanStartMs)
    {
    }

    void scanCheckedFolders() { card.scanCheckedFolders(); }
    void folderChosen (const juce::File& folder) { card.folderChosen (folder); }
    juce::Rectangle<float> progressBar() const { return card.progressBar(); }
    juce::Rectangle<float> markBox() const { return card.markBox(); }
    juce::RectangleList<int> controlsDrawnArea() const { return card.controlsDrawnArea(); }

    // The card as a component.
    juce::Rectangle<int> getBounds() const { return card.getBounds(); }
    juce::Rectangle<int> getLocalBounds() const { return card.getLocalBounds(); }
    bool isVisible() const { return card.isVisible(); }
    juce::Component* getParentComponent() const { return card.getParentComponent(); }
    juce::Image createComponentSnapshot (juce::Rectangle<int> area, bool clipImageToComponentBounds = true, float scaleFactor = 1.0f)
    {
        return card.createComponentSnapshot (area, clipImageToComponentBounds, scaleFactor);
    }

    OnboardingOverlay& card;
    const juce::Image& mascot;
    bk::IconButton& addButton;
    bk::IconButton& scanButton;
    bk::IconButton& startButton;
    juce::Label& folderTitle;
    juce::Label& messageLabel;
    // Where the message line goes (it grows over the progress bar's band
    // while no bar shows and the message needs more lines).
    juce::Rectangle<int>& messageBand;
    juce::OwnedArray<juce::ToggleButton>& folderRows;
    juce::StringArray& folderList;
    bool& scanning;
    float& progress;
    juce::uint32& scanStartMs;
};

inline OnboardingInternals internals (OnboardingOverlay& c) { return OnboardingInternals (c); }
} // namespace bk::test
