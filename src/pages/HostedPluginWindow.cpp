#include "pages/HostedPluginWindow.h"

#include "editor/look/Colours.h"

HostedPluginWindow::HostedPluginWindow (std::shared_ptr<juce::AudioPluginInstance> plugin)
    : juce::DocumentWindow (plugin != nullptr ? plugin->getPluginDescription().name : juce::String(),
                            bk::colours::card, juce::DocumentWindow::closeButton, true),
      instance (std::move (plugin))
{
    setUsingNativeTitleBar (true);

    if (instance != nullptr)
    {
        juce::AudioProcessorEditor* editor = instance->hasEditor() ? instance->createEditorIfNeeded() : nullptr;
        if (editor == nullptr)
        {
            // A plug-in's own window can fail to start (an LV2 UI that refuses
            // its host): its controls are still there.
            if (instance->hasEditor())
                problem = getName() + "'s own window did not open: showing its controls instead";
            editor = new juce::GenericAudioProcessorEditor (*instance);
        }
        setContentOwned (editor, true);
    }

    setResizable (true, false);
    centreWithSize (juce::jmax (getWidth(), minWidth), juce::jmax (getHeight(), minHeight));
    setVisible (true);
    toFront (true);
}

HostedPluginWindow::~HostedPluginWindow()
{
    // The editor refers to its instance: it goes while the instance is alive.
    clearContentComponent();
    instance.reset();
}

void HostedPluginWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}
