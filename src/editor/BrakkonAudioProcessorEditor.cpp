#include "editor/BrakkonAudioProcessorEditor.h"

#include "processor/BrakkonAudioProcessor.h"

BrakkonAudioProcessorEditor::PadLoadThread::PadLoadThread (BrakkonAudioProcessor& processor)
    : juce::Thread ("Pad loader"), proc (processor)
{
}

BrakkonAudioProcessorEditor::PadLoadThread::~PadLoadThread()
{
    stopThread (10000);
}

void BrakkonAudioProcessorEditor::PadLoadThread::run()
{
    proc.engine.loadAllPads (this);
}

BrakkonAudioProcessorEditor::BrakkonAudioProcessorEditor (BrakkonAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), proc (owner), padLoader (owner)
{
    setResizable (true, true);
    setResizeLimits (defaultWidth / 2, defaultHeight / 2, defaultWidth * 2, defaultHeight * 2);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio ((double) defaultWidth / (double) defaultHeight);
    setSize (defaultWidth, defaultHeight);

    padLoader.startThread();
    startTimer (timerIntervalMs);
}

BrakkonAudioProcessorEditor::~BrakkonAudioProcessorEditor()
{
    stopTimer();
    padLoader.stopThread (10000);
}

void BrakkonAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff14141a));

    const auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (area.getHeight() * 0.06f, juce::Font::bold));
    g.drawText (proc.getName(), area, juce::Justification::centred);

    // The sixteen pads as a strip along the bottom; the ones struck since the
    // last tick light up.
    const float padSize = area.getWidth() / 16.0f;
    for (int p = 0; p < 16; ++p)
    {
        const bool lit = (lastHits >> p) & 1u;
        g.setColour (lit ? juce::Colour (0xffff8a3d) : juce::Colour (0xff2a2a34));
        g.fillRect (juce::Rectangle<float> (p * padSize + 2.0f, area.getBottom() - padSize + 2.0f,
                                            padSize - 4.0f, padSize - 4.0f));
    }
}

void BrakkonAudioProcessorEditor::timerCallback()
{
    const auto hits = proc.padHitMask.exchange (0);
    if (hits != lastHits)
    {
        lastHits = hits;
        repaint();
    }
}
