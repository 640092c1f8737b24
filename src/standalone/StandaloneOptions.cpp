#include "standalone/StandaloneOptions.h"

#include "widgets/DocumentChoosers.h"

// What JUCE's own Standalone application includes before its window, in
// its order.
// clang-format off
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
// clang-format on

namespace bk
{
namespace
{
enum MenuItem
{
    audioSettings = 1,
    saveState,
    loadState,
    defaultState,
};

// JUCE's holder opens its state choosers on the state file it remembers
// (the documents folder when none is), which may be a folder or a path
// that is no longer there. The start is put in its place while the chooser
// is made, and what was remembered back at once: the holder remembers the
// file chosen, as before.
void openStateChooser (juce::StandalonePluginHolder& holder, bool save)
{
    auto* settings = holder.settings.get();
    if (settings == nullptr)
    {
        save ? holder.askUserToSaveState() : holder.askUserToLoadState();
        return;
    }
    static constexpr const char* key = "lastStateFile";
    const bool hadOne = settings->containsKey (key);
    const auto text = settings->getValue (key);
    const auto remembered = juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
    const auto start = stateChooserStart (remembered, save, juce::String (JucePlugin_Name) + ".state");
    settings->setValue (key, start.getFullPathName());
    save ? holder.askUserToSaveState() : holder.askUserToLoadState();
    if (hadOne)
        settings->setValue (key, text);
    else
        settings->removeValue (key);
}
} // namespace

void showStandaloneOptions (juce::StandaloneFilterWindow& window)
{
    juce::PopupMenu m;
    m.addItem (audioSettings, TRANS ("Audio/MIDI Settings..."));
    m.addSeparator();
    m.addItem (saveState, TRANS ("Save current state..."));
    m.addItem (loadState, TRANS ("Load a saved state..."));
    m.addSeparator();
    m.addItem (defaultState, TRANS ("Reset to default state"));

    // (JUCE's plug-in headers define Component as juce::Component.)
    m.showMenuAsync (juce::PopupMenu::Options(),
                     [safe = Component::SafePointer<juce::StandaloneFilterWindow> (&window)] (int result)
                     {
                         auto* w = safe.getComponent();
                         if (w == nullptr || result == 0)
                             return;
                         auto* holder = w->getPluginHolder();
                         if ((result == saveState || result == loadState) && holder != nullptr)
                             openStateChooser (*holder, result == saveState);
                         else
                             w->handleMenuResult (result);
                     });
}
} // namespace bk
