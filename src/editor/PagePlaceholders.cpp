#include "editor/PagePlaceholders.h"

#include "editor/look/Look.h"
#include "engine/BrakkonAudioProcessor.h"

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

BrowserPlaceholder::BrowserPlaceholder (BrakkonAudioProcessor& processor) : proc (processor)
{
    statusLabel.setFont (bk::bkFont (12.0f, false));
    statusLabel.setColour (juce::Label::textColourId, bk::colours::textDim);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (statusLabel);
    refreshResults();
}

void BrowserPlaceholder::refreshResults()
{
    ++refreshCount;
    int count = 0;
    {
        const juce::ScopedLock sl (proc.library->lock);
        count = (int) proc.library->samples.size();
    }
    statusLabel.setText (juce::String (count) + " sounds in your library", juce::dontSendNotification);
}

void BrowserPlaceholder::resized()
{
    statusLabel.setBounds (getLocalBounds().reduced (10, 0).removeFromBottom (34).reduced (0, 6));
}

void BrowserPlaceholder::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (bk::colours::panel.withAlpha (0.8f));
    g.fillRoundedRectangle (r, 12.0f);
    g.setColour (bk::colours::panelEdge);
    g.drawRoundedRectangle (r, 12.0f, 1.0f);
    g.setColour (bk::colours::textDim);
    g.setFont (bk::bkFont (15.0f, true));
    g.drawText ("BROWSER", getLocalBounds().withTrimmedBottom (40), juce::Justification::centred, true);
}
