#include "editor/PagePlaceholders.h"

#include "editor/look/Look.h"
#include "processor/BrakkonAudioProcessor.h"

PagePlaceholder::PagePlaceholder (BrakkonAudioProcessor& processor, const juce::String& pageTitle)
    : proc (processor), title (pageTitle)
{
}

void PagePlaceholder::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (bk::colours::panel.withAlpha (0.55f));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (bk::colours::panelEdge);
    g.drawRoundedRectangle (r, 10.0f, 1.0f);
    g.setColour (bk::colours::textDim);
    g.setFont (bk::bkFont (16.0f, true));
    g.drawText (title, getLocalBounds(), juce::Justification::centred, true);
}

PadEditPlaceholder::PadEditPlaceholder (BrakkonAudioProcessor& processor) : PagePlaceholder (processor, "PAD EDIT")
{
}

void PadEditPlaceholder::showPad (int bank, int pad)
{
    shownBank = juce::jlimit (0, 15, bank);
    shownPad = juce::jlimit (0, 15, pad);
    refresh();
}
