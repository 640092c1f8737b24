#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class BrakkonAudioProcessorEditor;

// The row of 16 bank cells above the pad grid: shows the current bank and
// which banks hold sounds, and switches the current bank on a click.
class BankStripComponent : public juce::Component
{
public:
    explicit BankStripComponent (BrakkonAudioProcessorEditor& owner);
    ~BankStripComponent() override;

    // The bank whose hit area holds a point, -1 for none.
    int bankAt (juce::Point<float> p) const;
    // The painted cell of bank b.
    juce::Rectangle<float> cellOf (int bank) const;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    BrakkonAudioProcessorEditor& owner;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankStripComponent)
};
