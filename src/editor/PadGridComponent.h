#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace bk
{
struct IdeaState;
struct PadSettings;
namespace test
{
struct PadGridInternals;
}
} // namespace bk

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
// audio files dropped on a pad are assigned to it. The grid reads what it
// draws and reports what the user did through the functions its owner sets.
class PadGridComponent : public juce::Component,
                         public juce::DragAndDropTarget,
                         public juce::FileDragAndDropTarget
{
public:
    PadGridComponent();
    ~PadGridComponent() override;

    // What the grid draws: the idea as the window shows it, the bank on
    // screen (clamped to 0..15 here) and the selected pad.
    std::function<const bk::IdeaState&()> shownIdea;
    std::function<int()> currentBank;
    std::function<int()> selectedPad;

    // What the user did: selected (bank, pad); pressed or released a pad
    // (velocity 0 on release); asked for the pad menu; dropped a browser
    // row or audio files on a pad.
    std::function<void (int bank, int pad)> onSelect;
    std::function<void (int bank, int pad, float velocity, bool noteOn)> onPlay;
    std::function<void (int pad)> onMenu;
    std::function<void (int pad, const juce::String& path, const juce::String& name)> onSampleDropped;
    std::function<void (int firstPad, const juce::StringArray& files)> onFilesDropped;

    // The pad under a point, -1 for none (whole cells of the centred square).
    int padAt (juce::Point<float> p) const;
    // The cell of pad i and the pad square painted inside it.
    juce::Rectangle<float> cellOf (int pad) const;
    juce::Rectangle<float> padSquare (int pad) const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    // A new size has the pads' layers below their flashes drawn ahead on
    // the worker pool (see drawPadsAhead).
    void resized() override;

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

    // The text on pad i of the bank shown: the role name of an empty pad,
    // the first layer's name on a loaded one. It lies on a plate of the
    // face's darkest tone, so it reads over the face, its sheen and the
    // mascot alike. No text: no glyphs and an empty plate.
    struct Label
    {
        juce::GlyphArrangement glyphs; // placed in the grid's coordinates
        juce::Colour colour;           // opaque
        juce::Rectangle<float> plate;
    };
    Label labelOf (int pad) const;

    // Each pad's flash, 1 when hit, fading with the editor's tick.
    float flash[16] {};

private:
    friend struct bk::test::PadGridInternals;

    // The pad a drag hovers over (-1 for none), and the pad and bank a held
    // click pressed (-1 when no button is held).
    int dragOverPad = -1;
    int heldPad = -1;
    int heldBank = -1;

    int bankShown() const;
    void paintPad (juce::Graphics& g, int i, int bank);
    // The label of pad i with these settings, drawn on the square at
    // (x, y) of side size.
    static Label makeLabel (int i, const bk::PadSettings& pad, float x, float y, float size);

    // A pad is drawn in three parts: below its flash (shadows, face, sheen,
    // tints), the flash, and above it (edge, icons, texts). The parts below
    // and above are kept per pad while what they show stays the same, so a
    // flash's fade blits them around one fill; a pad keeps them both
    // pressed and released, so a hit's press and release blit too.
    enum class PadPart
    {
        under,
        flash,
        over
    };
    void paintPadPart (juce::Graphics& g, int i, int bank, PadPart part);
    // All that a pad's layer below its flash is drawn from: its square
    // (moved down when pressed), its index (its hue), whether it has sound,
    // is selected and is pressed.
    struct UnderLook
    {
        juce::Rectangle<float> square;
        int index = 0;
        bool loaded = false, selected = false, pressed = false;
    };
    UnderLook underLookOf (int i, int bank, bool pressed) const;
    // Draws that layer: its shadows, face, sheen, mascot and tints. Touches
    // no component, so a worker may draw it into an image of its own.
    static void paintUnder (juce::Graphics& g, const UnderLook& look);
    // What keeps pad i's drawing for the state it shows (the key) and
    // where it draws.
    juce::String keptKeyOf (int i, int bank) const;

    // The released pads' layers below their flashes for the grid's size,
    // drawn ahead on the worker pool from copies of what they show, so a
    // window's first paint (or its drawing ahead) finds them made. Each pad
    // is drawn once, by whoever takes it first: a worker, or a paint that
    // needs it before a worker took it; a paint that needs a pad a worker
    // is drawing waits for that pad alone. Shared with the workers: a
    // grid that goes away lets them stop between pads.
    struct PadsAhead;
    std::shared_ptr<PadsAhead> padsAhead;
    // Sets given up while a worker may still be drawing one of their pads:
    // the grid waits for those workers when it goes (see ~PadGridComponent).
    std::vector<std::shared_ptr<PadsAhead>> givenUpAhead;
    void drawPadsAhead();
    // Lets the workers stop and forgets what they drew.
    void stopPadsAhead();
    // The layer drawn ahead for pad i with this key, waiting for a worker
    // that is drawing it; null when none was (then the paint draws it).
    juce::Image takeDrawnAhead (int i, const juce::String& key, juce::Rectangle<int> area);
    // Whether no pad drawn ahead is waiting for a worker or being drawn.
    bool padsAheadSettled() const;
    int padsTakenAhead = 0;
    struct KeptPad
    {
        juce::String key;
        juce::Rectangle<int> area;
        juce::Image under, over;
    };
    std::array<std::array<KeptPad, 2>, 16> keptPads; // [pad][pressed]

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PadGridComponent)
};
