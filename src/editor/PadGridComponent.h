#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class BrakkonAudioProcessorEditor;

namespace bk
{
// The role label drawn on an empty pad (0..15); empty outside.
juce::String padRoleName (int pad);

// Hue of pad or bank i: a golden-ratio walk around the colour wheel.
float indexHue (int i);
} // namespace bk

// The 4 x 4 pads of the current bank, pad 1 at the bottom left. A click plays
// the pad through the processor's pad-event ring (velocity by height in the
// cell) and selects it; a popup click opens the pad menu; browser rows and
// audio files dropped on a pad are assigned to it.
class PadGridComponent : public juce::Component,
                         public juce::DragAndDropTarget,
                         public juce::FileDragAndDropTarget
{
public:
    explicit PadGridComponent (BrakkonAudioProcessorEditor& owner);
    ~PadGridComponent() override;

    // The pad under a point, -1 for none (whole cells of the centred square).
    int padAt (juce::Point<float> p) const;
    // The cell of pad i and the pad square painted inside it.
    juce::Rectangle<float> cellOf (int pad) const;
    juce::Rectangle<float> padSquare (int pad) const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Repaints pad i and the glow and shadow around it (a flash).
    void repaintPad (int pad);
    // The area pad i paints into, its shadows and glow included.
    juce::Rectangle<int> padPaintArea (int pad) const;

    // Velocity of a click at a height in its cell (0 top .. 1 bottom).
    static float velocityFor (float relativeHeight);

    float flash[16] {};
    int dragOverPad = -1;
    BrakkonAudioProcessorEditor& owner;
    int heldPad = -1;
    int heldBank = -1;
    juce::Image ghost;

private:
    void paintPad (juce::Graphics& g, int i, int bank);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PadGridComponent)
};
