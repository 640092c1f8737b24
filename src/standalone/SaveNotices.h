#pragma once

#include "standalone/SettingsSaves.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace bk
{
// What the Standalone's window says when its settings (its pads, mixer and
// audio device) could not be saved.

// The line for a save that failed: why, and where it went.
juce::String notSavedLine (const SettingsWritten& failed, const juce::File& file);

// A band across the window's title bar while a save does not go through;
// a click shows the whole of what it says.
class NotSavedBand final : public juce::Component
{
public:
    NotSavedBand();

    // Shows the line of a failed save (hidden for one that went through).
    void show (const SettingsWritten& outcome, const juce::File& file);
    const juce::String& line() const noexcept { return text; }

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    juce::String text;
};

// What the question a close that could not save asks returns.
enum class CloseAnswer
{
    keepOpen = 0, // Cancel (or Escape): the window stays open
    tryAgain = 1,
    quitWithoutSaving = 2
};

// The question: why the settings could not be written, and whether to try
// again (once the user has freed some space or put the cause right), to
// quit without saving or to keep the window open. Its title is
// closeQuestionTitle (appName).
std::unique_ptr<juce::AlertWindow> makeCloseQuestion (const juce::String& appName, const SettingsWritten& failed,
                                                      const juce::File& file);
juce::String closeQuestionTitle (const juce::String& appName);
} // namespace bk
