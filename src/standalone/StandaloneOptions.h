#pragma once

namespace juce
{
class StandaloneFilterWindow;
}

namespace bk
{
// The Standalone window's Options menu, as JUCE's own: the audio and MIDI
// settings, the state saved to a file and loaded from one, the default
// state. Its two state choosers open where they can (stateChooserStart):
// on the state file used last while it is there, else on a folder that is
// there, and a save proposes a file name, never a folder's. Message thread.
void showStandaloneOptions (juce::StandaloneFilterWindow& window);
} // namespace bk
