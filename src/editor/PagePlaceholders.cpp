#include "editor/PagePlaceholders.h"

#include "editor/look/Look.h"
#include "processor/BrakkonAudioProcessor.h"

PagePlaceholder::PagePlaceholder (BrakkonAudioProcessor& processor, const juce::String& pageTitle)
    : proc (processor), title (pageTitle)
{
}

void PagePlaceholder::paint (juce::Graphics& g)
{
    // Inset by one pixel so the edge stroke stays inside the component's bounds.
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (bk::colours::panel.withAlpha (0.55f));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (bk::colours::panelEdge);
    g.drawRoundedRectangle (r, 10.0f, 1.0f);
    g.setColour (bk::colours::textDim);
    g.setFont (bk::bkFont (16.0f, true));
    g.drawText (title, getLocalBounds(), juce::Justification::centred, true);
}
