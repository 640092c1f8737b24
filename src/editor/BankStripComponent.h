#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace bk
{
struct IdeaState;
}

// The row of 16 bank cells above the pad grid: shows the current bank and
// which banks hold sounds, and reports a click on a bank through onBankChosen
// (its owner switches the bank). It reads what it draws through the functions
// its owner sets.
class BankStripComponent : public juce::Component
{
public:
    BankStripComponent();
    ~BankStripComponent() override;

    // The idea as the window shows it and the current bank.
    std::function<const bk::IdeaState&()> shownIdea;
    std::function<int()> currentBank;
    // A click on bank b (0..15).
    std::function<void (int bank)> onBankChosen;

    // The bank whose hit area holds a point, -1 for none.
    int bankAt (juce::Point<float> p) const;
    // The painted cell of bank b.
    juce::Rectangle<float> cellOf (int bank) const;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankStripComponent)
};
