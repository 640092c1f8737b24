#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class BrakkonAudioProcessor;

// Stand-ins that hold the editor's page slots until each page's own component
// replaces them. Each keeps the calls the editor makes on its page, so the
// shell's wiring is the one the real page gets.
class PagePlaceholder : public juce::Component
{
public:
    PagePlaceholder (BrakkonAudioProcessor& processor, const juce::String& title);

    void refresh() { ++refreshCount; repaint(); }
    // The sample editor's request to open a sound; kept for the page that
    // takes this slot.
    void loadPath (const juce::String& path, const juce::String& name)
    {
        loadedPath = path;
        loadedName = name;
    }
    void paint (juce::Graphics& g) override;

    std::function<void (const juce::String&)> onStatus;
    std::function<void()> onPadsChanged;
    std::function<void()> onChanged;
    std::function<int()> getSelectedPad;
    int refreshCount = 0;
    juce::String loadedPath, loadedName;

protected:
    BrakkonAudioProcessor& proc;
    juce::String title;
};

