#pragma once

#include "look/Icons.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace bk
{
// One onboarding step of the browser: an icon, a bold title (the button
// text) over a dim subtitle, and a chevron, on a card.
class ActionRow : public juce::Button
{
public:
    ActionRow (const juce::String& title, juce::String subtitleText, Icon rowIcon);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::String subtitle;
    Icon icon;
};
} // namespace bk
