#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace bk
{
// Asks whether `target`, a file that exists, may be replaced: "Replace
// <name>?" with Replace and Cancel, shown over `owner` when one is given.
// `answer` hears true for Replace; it is not called at all when `owner` was
// given and has gone by the time the question is answered.
void askToReplace (juce::Component* owner, const juce::File& target, std::function<void (bool)> answer);
} // namespace bk
