/*
 * Builds the 808 page: a fixed table of twelve knobs, a header strip of name box, patch arrows,
 * SAVE, LOAD, RESAMPLE, GATE and channel box, and an on-screen keyboard. Every control is bound
 * through `fields`, which reads the patch with `processor.readSub` and writes it with
 * `processor.editSub`; `refresh` pushes the newest patch back into all of them. Patch files go
 * through `patchFiles`, whose callbacks `bindPatchFiles` sets before the buttons are wired. A
 * loaded patch lands in `install`, which releases the sounding note first. RESAMPLE takes bank,
 * pad and patch at the click and hands the print to `launchSubPrint`, whose answer returns through
 * `lifeline`.
 */
#include "pages/SubPanel.h"

#include "look/BKLookAndFeel.h"
#include "look/Colours.h"
#include "look/Look.h"
#include "widgets/Knobs.h"
#include "model/Crate.h"
#include "pages/SubPrint.h"
#include "processor/BrakkonAudioProcessor.h"

#include <cmath>

// The knobs' fill colours step round the hue circle by the golden ratio from
// 0.05 (saturation 0.72, full brightness), fixed here as numbers.
const std::array<SubPanel::KnobSpec, SubPanel::numKnobs> SubPanel::knobSpecs { {
    { "TUNE", &bk::SubPatchState::tune, 0xFFFF7E47 },
    { "GLIDE", &bk::SubPatchState::glide, 0xFF4947FF },
    { "DROP", &bk::SubPatchState::drop, 0xFF7BFF47 },
    { "DROP TIME", &bk::SubPatchState::dropMs, 0xFFFF47B1 },
    { "ATTACK", &bk::SubPatchState::atk, 0xFF47E7FF },
    { "DECAY", &bk::SubPatchState::dec, 0xFFFFE247 },
    { "RELEASE", &bk::SubPatchState::rel, 0xFFAC47FF },
    { "CLICK", &bk::SubPatchState::click, 0xFF47FF77 },
    { "HARMONICS", &bk::SubPatchState::harm, 0xFFFF474E },
    { "DRIVE", &bk::SubPatchState::drive, 0xFF4783FF },
    { "TONE", &bk::SubPatchState::tone, 0xFFB9FF47 },
    { "VOL", &bk::SubPatchState::vol, 0xFFFF47EE },
} };

namespace
{
// The keyboard shows these notes inclusive; `resized` divides the width by `whiteKeys` so that
// exactly this range fills it.
constexpr int lowestKey = 24;
constexpr int highestKey = 60;
constexpr int whiteKeys = 22; // of notes 24 to 60
} // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
SubPanel::SubPanel (BrakkonAudioProcessor& p)
    : processor (p),
      prevButton ("prev", 0.75f, bk::kSubColour),
      nextButton ("next", 0.25f, bk::kSubColour),
      keyboard (p.subKeyboardState(), juce::MidiKeyboardComponent::horizontalKeyboard),
      patchFiles (patchKind()),
      fields ([this] { return processor.readSub(); }, [this] (const auto& change) { processor.editSub (change); })
{
    // The patch-file callbacks are set before any button that could step, load or save is wired
    // below.
    bindPatchFiles();

    nameBox.setFont (bk::bkFont (16.0f, true));
    // `fields.text` binds the editor to the name field and returns it, so it can be added in the
    // same call.
    addAndMakeVisible (fields.text (nameBox, &bk::SubPatchState::name));

    saveButton.onClick = [this] { savePatch(); };
    loadButton.onClick = [this] { loadPatch(); };
    prevButton.onClick = [this] { stepPatch (-1); };
    nextButton.onClick = [this] { stepPatch (1); };
    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);

    resampleButton.getProperties().set ("goldEdge", true);
    resampleButton.onClick = [this] { resampleToPad(); };
    addAndMakeVisible (saveButton);
    addAndMakeVisible (loadButton);
    addAndMakeVisible (resampleButton);

    gateButton.setTooltip ("GATE: 808 stops on release. Off = rings out on its own");
    addAndMakeVisible (fields.toggle (gateButton, &bk::SubPatchState::gate));

    // Each item's id is its channel number, 1 to 16, so `getSelectedId` is the MIDI channel
    // itself.
    for (int n = 1; n <= 16; ++n)
        chanBox.addItem ("CH " + juce::String (n), n);
    // A choice in the box writes `chan` to the patch, then moves the keyboard to that channel.
    addAndMakeVisible (fields.box (chanBox, &bk::SubPatchState::chan, {}, [this] { chooseChannel (chanBox.getSelectedId()); }));
    // Showing a patch also moves the keyboard to the patch's channel, so a loaded patch on another
    // channel plays there without a pick in the box.
    fields.alsoShow ([this] (const bk::SubPatchState& patch) { chooseChannel (patch.chan); });

    // Knob i is bound to `knobSpecs[i].field`, so the table's order is both the binding and the
    // layout order.
    for (int i = 0; i < numKnobs; ++i)
        addAndMakeVisible (fields.knob (knobs[(size_t) i], knobSpecs[(size_t) i].field));
    for (int i = 0; i < numKnobs; ++i)
        knobs[(size_t) i].setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (knobSpecs[(size_t) i].colour));

    keyboard.setAvailableRange (lowestKey, highestKey);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, bk::colours::text);
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, bk::colours::bgBottom);
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, bk::colours::panelEdge);
    // The hover overlay is the SUBVORN colour at alpha 0x66; a held key uses 0xCC, so pressed keys
    // stand out from hovered ones.
    keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, bk::kSubColour.withAlpha ((juce::uint8) 0x66));
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, bk::kSubColour.withAlpha ((juce::uint8) 0xCC));
    addAndMakeVisible (keyboard);

    // Controls show the processor's current patch from the moment the page opens.
    refresh();
}

SubPanel::~SubPanel() = default;

void SubPanel::chooseChannel (int channel)
{
    // The keyboard lets go of its held keys (note-offs on the old channel)
    // only when the channel really changes.
    const int clamped = juce::jlimit (1, 16, channel);
    if (clamped != keyboard.getMidiChannel())
        keyboard.setMidiChannel (clamped);
}

// ---------------------------------------------------------------------------
// Refresh, painting and layout
// ---------------------------------------------------------------------------
void SubPanel::refresh()
{
    fields.refresh();
    repaint();
}

void SubPanel::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto subColour = bk::kSubColour;

    g.setColour (bk::colours::panel.withAlpha ((juce::uint8) 0x99));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 10.0f);
    g.setColour (subColour.withAlpha ((juce::uint8) 0x66));
    // `jmax` keeps the outline's size at zero or more when the page is narrower or shorter than 1
    // px.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) w - 1.0f), juce::jmax (0.0f, (float) h - 1.0f), 10.0f, 1.2f);

    for (const auto& text : paintedTexts())
        bk::drawPaintedText (g, text);

    const float level = processor.readouts().subPeak.load();
    // The dot stays dark below 0.01 peak; above, its alpha is 1.5 × level, capped at 1: a peak of
    // 0.4 gives 0.6 (alpha 153), while 0.7 gives 1.05 and is capped at 255.
    if (level > 0.01f)
    {
        const float alpha = juce::jmin (1.0f, 1.5f * level);
        g.setColour (subColour.withAlpha ((juce::uint8) juce::roundToInt (255.0f * alpha)));
        // The dot sits at x 118, just right of the title box, which ends at 114.
        g.fillEllipse (118.0f, 14.0f, 12.0f, 12.0f);
    }

    g.setColour (bk::colours::textDim);
    g.setFont (bk::bkFont (12.5f, true));
    for (int i = 0; i < numKnobs; ++i)
    {
        const auto b = knobs[(size_t) i].getBounds().toFloat();
        // Captions go in the 16 px band below each knob that `resized` leaves free by making the
        // knob 18 px shorter than its row.
        g.drawText (knobSpecs[(size_t) i].caption, captionBox (b.toNearestInt()).toFloat(), juce::Justification::centred, true);
    }

    {
        // The saved state puts the clip back after the ghost, so nothing painted later is cut by
        // the area cleared around the controls.
        const juce::Graphics::ScopedSaveState beneath (g);
        bk::clipAwayControls (g, *this);
        // The ghost covers the page above the keyboard and its 6 px gap, never the keys.
        bk::drawQmmGhost (g, { 0, 0, w, juce::jmax (0, h - keyboard.getHeight() - 6) }, 130.0f, 0.13f);
    }
}

juce::Rectangle<int> SubPanel::captionBox (juce::Rectangle<int> knob)
{
    return { knob.getX(), knob.getBottom(), knob.getWidth(), 16 };
}

std::vector<bk::PaintedText> SubPanel::paintedTexts() const
{
    return { { "SUBVORN", { 14, 8, 100, 24 }, 19.0f, true, bk::kSubColour } };
}

void SubPanel::resized()
{
    // The content is inset 10 px left and right and 6 px top and bottom; `jmax` keeps W and H at
    // zero or more on a tiny page.
    const int W = juce::jmax (0, getWidth() - 20);
    const int H = juce::jmax (0, getHeight() - 12);
    juce::Rectangle<int> content (10, 6, W, H);

    auto strip = content.removeFromTop (30);
    const int t = strip.getHeight();
    content.removeFromTop (10);

    // Each `take` cuts n px off the strip's left edge, so the order of these calls is the
    // left-to-right order of the header.
    auto take = [&strip] (int n) { return strip.removeFromLeft (n); };
    auto arrow = [t] (juce::Rectangle<int> slice) {
        // An arrow is the slice inset 2 px on each side, from y 12 to the strip's bottom: 18 px
        // high for the 30 px strip.
        return juce::Rectangle<int> (slice.getX() + 2, 12, juce::jmax (0, slice.getWidth() - 4), juce::jmax (0, t - 12));
    };
    // The first 110 px stay free for the painted title and level dot.
    take (110);
    nameBox.setBounds (take (152));
    take (4);
    prevButton.setBounds (arrow (take (20)));
    take (2);
    nextButton.setBounds (arrow (take (20)));
    take (4);
    saveButton.setBounds (take (60));
    take (5);
    loadButton.setBounds (take (60));
    take (10);
    resampleButton.setBounds (take (140));
    take (10);
    gateButton.setBounds (take (64));
    take (8);
    // The header needs 749 px in all; on a narrower strip, `removeFromLeft` gives the last
    // controls what is left, down to nothing.
    chanBox.setBounds (take (80));

    const int rest = content.getHeight();
    // The keyboard gets a quarter of the rest but at least 96 px and never more than the rest: 500
    // gives 125, 300 gives 96 and 80 gives 80.
    keyboard.setBounds (content.removeFromBottom (juce::jmin (rest, juce::jmax (96, rest / 4))));
    if (W > 0)
        keyboard.setKeyWidth ((float) W / (float) whiteKeys);
    keyboard.setLowestVisibleKey (lowestKey);

    content.removeFromBottom (8);
    const int area = content.getHeight();
    // The two rows split the area, with any odd pixel going to the lower row: 301 gives 150 and
    // 151.
    const int rowHeights[2] { area / 2, area - area / 2 };
    const int cw = W / 6;
    int y = content.getY();
    for (int row = 0; row < 2; ++row)
    {
        for (int col = 0; col < 6; ++col)
        {
            const int x = 10 + col * cw;
            // The last column takes what the division leaves: W = 700 gives cw = 116, so five
            // columns of 116 and a last one of 120.
            const int width = col < 5 ? cw : W - 5 * cw;
            knobs[(size_t) (row * 6 + col)].setBounds (x, y, width, juce::jmax (0, rowHeights[row] - 18));
        }
        y += rowHeights[row];
    }
}

// ---------------------------------------------------------------------------
// Print to a pad
// ---------------------------------------------------------------------------
void SubPanel::status (const juce::String& text)
{
    if (onStatus)
        onStatus (text);
}

void SubPanel::resampleToPad()
{
    // Everything the print needs is taken now, at the click: the bank on
    // screen, its first empty pad and a copy of the patch.
    const int bank = juce::jlimit (0, bk::Crate::numBanks - 1, processor.shownBank());
    // A negative pad means the bank has no empty pad, and nothing is launched.
    const int pad = bk::padprint::firstEmptyPad (processor.readBank (bank));
    if (pad < 0)
    {
        status ("No empty pad in this bank");
        return;
    }

    status ("Printing the 808...");
    // The print works on a copy of the patch taken now, so edits made while it runs do not reach
    // it.
    bk::launchSubPrint (processor, bank, pad, processor.readSub(), lifeline, [this, bank] (const bk::padprint::Result& result) {
        // An empty file means the print could not be written at all.
        if (result.file == juce::File())
            status ("808 print failed: couldn't write to Customs");
        else if (result.pad < 0)
            status ("808 printed to Customs as " + result.file.getFileName() + " - no empty pad left in this bank");
        else
        {
            if (onPadPrinted)
                onPadPrinted (bank, result.pad);
            // Pads are shown counted from 1: pad 0 reads "PAD 1".
            status ("808 printed -> PAD " + juce::String (result.pad + 1) + " + Customs");
        }
    });
}

// ---------------------------------------------------------------------------
// Patch files
// ---------------------------------------------------------------------------
bk::PatchKind SubPanel::patchKind()
{
    return { "bksub", "SUBVORN", "Load SUBVORN patch", "Save SUBVORN patch",
             "808 loaded: ", "808 saved: ", "808 ", "No 808 patches saved yet" };
}

void SubPanel::bindPatchFiles()
{
    patchFiles.currentName = [this] { return processor.readSub().name; };
    patchFiles.renameAndGetTree = [this] (const juce::String& newName) {
        // The rename and the copy happen in one edit, so the tree that is saved is exactly the
        // patch the processor holds after the rename.
        bk::SubPatchState copy;
        processor.editSub ([&] (bk::SubPatchState& s) {
            s.name = newName;
            copy = s;
        });
        // The name box is only updated to show the new name, since `showText` shows without
        // notifying.
        bk::showText (nameBox, newName);
        return copy.toTree();
    };
    // A loaded or stepped-to patch goes through `install`, which releases the held note first.
    patchFiles.apply = [this] (const juce::ValueTree& tree) { install (bk::SubPatchState::fromTree (tree)); };
    patchFiles.onStatus = [this] (const juce::String& text) { status (text); };
}

void SubPanel::stepPatch (int direction) { patchFiles.step (direction); }
void SubPanel::savePatch() { patchFiles.openSaveChooser(); }
void SubPanel::loadPatch() { patchFiles.openLoadChooser(); }

void SubPanel::install (const bk::SubPatchState& patch)
{
    // The sounding note goes into its release, as on a note-off, before the
    // patch it plays is exchanged.
    processor.releaseSubNote();
    // The whole patch is swapped in one edit, so the engine never sees half of the old patch and
    // half of the new.
    processor.editSub ([&patch] (bk::SubPatchState& s) { s = patch; });
    refresh();
}
