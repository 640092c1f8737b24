/*
 * Draws a row of 16 bank cells, each a sixteenth of the component's width, and turns a click into
 * a bank index passed to onBankChosen. paint reads the idea through shownIdea and the lit bank
 * through currentBank, and draws nothing until shownIdea is set. The current bank is drawn bright
 * with black digits. Other banks are drawn dim, with a fainter shadow, border and number when none
 * of their pads has a layer with a path.
 */
#include "editor/BankStripComponent.h"

#include "editor/PadGridComponent.h"
#include "look/Look.h"
#include "model/IdeaState.h"

BankStripComponent::BankStripComponent() = default;

BankStripComponent::~BankStripComponent() = default;

int BankStripComponent::bankAt (juce::Point<float> p) const
{
    // Cell width is width / 16. For example, with a width of 320 each cell is 20 wide and x = 45
    // falls in bank 2. A point at x equal to the width, or outside the height, gives -1.
    const float cw = (float) getWidth() * 0.0625f;
    if (p.y < 0.0f || p.y >= (float) getHeight())
        return -1;
    for (int b = 0; b < 16; ++b)
        if (p.x >= (float) b * cw && p.x < (float) (b + 1) * cw)
            return b;
    return -1;
}

juce::Rectangle<float> BankStripComponent::cellOf (int b) const
{
    const float cw = (float) getWidth() * 0.0625f;
    // Insets the hit column by 2.5 on each side. jmax keeps the size at zero or above when the
    // strip is narrower than the insets.
    return { (float) b * cw + 2.5f, 2.5f, juce::jmax (cw - 5.0f, 0.0f), juce::jmax ((float) getHeight() - 5.0f, 0.0f) };
}

void BankStripComponent::mouseDown (const juce::MouseEvent& e)
{
    const int b = bankAt (e.position);
    if (b < 0)
        return;
    if (onBankChosen)
        onBankChosen (b);
    // Repaints so the lit cell follows whatever currentBank reports after the owner handled the
    // click.
    repaint();
}

void BankStripComponent::paint (juce::Graphics& g)
{
    if (! shownIdea)
        return;
    const auto& crate = shownIdea().crate;
    g.setFont (bk::bkFont ((float) getHeight() * 0.42f, true));
    // Without currentBank, bank 0 is drawn as current.
    const int current = currentBank ? currentBank() : 0;

    for (int b = 0; b < 16; ++b)
    {
        const auto cell = cellOf (b);
        const float hue = bk::indexHue (b);
        const auto bright = juce::Colour::fromHSV (hue, 0.72f, 1.0f, 1.0f);
        const auto dim = juce::Colour::fromHSV (hue, 0.68f, 0.45f, 1.0f);

        // A bank stays empty only if every layer of every pad has an empty path.
        bool empty = true;
        for (const auto& pad : crate.banks[(size_t) b].pads)
            for (const auto& layer : pad.layers)
                empty = empty && layer.path.isEmpty();

        juce::Path path;
        path.addRoundedRectangle (cell, 5.0f);
        // The outline sits half a pixel inside the cell, so the 1.2-wide stroke stays within the
        // filled shape.
        const juce::Rectangle<float> outline (cell.getX() + 0.5f, 3.0f, juce::jmax (cell.getWidth() - 1.0f, 0.0f),
                                              juce::jmax (cell.getHeight() - 1.0f, 0.0f));
        juce::Colour numberColour;
        if (b == current)
        {
            bk::roundedShadow (g, cell, 5.0f, bright.withAlpha ((juce::uint8) 0xd9), 14, {});
            g.setGradientFill (juce::ColourGradient (bright.brighter (0.35f), cell.getX(), 2.5f, bright.darker (0.2f),
                                                     cell.getX(), 2.5f + cell.getHeight(), false));
            g.fillPath (path);
            bk::glassSheen (g, cell, 5.0f, 0.35f);
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
            g.drawRoundedRectangle (outline, 5.0f, 1.2f);
            numberColour = juce::Colours::black;
        }
        else
        {
            bk::roundedShadow (g, cell, 5.0f, bright.withAlpha ((juce::uint8) (empty ? 0x40 : 0x73)), 8, {});
            g.setGradientFill (juce::ColourGradient (dim.brighter (0.25f), cell.getX(), 2.5f, dim.darker (0.35f), cell.getX(),
                                                     2.5f + cell.getHeight(), false));
            g.fillPath (path);
            bk::glassSheen (g, cell, 5.0f, 0.16f);
            g.setColour (bright.withAlpha ((juce::uint8) (empty ? 0x99 : 0xf2)));
            g.drawRoundedRectangle (outline, 5.0f, 1.2f);
            numberColour = empty ? bright : bright.brighter (0.5f);
            // A dark edge under the number lifts the darker hues off the
            // dim cell.
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xb3));
            // Drawn one pixel lower, before the coloured number goes on top.
            g.drawText (juce::String (b + 1), cell.translated (0.0f, 1.0f), juce::Justification::centred, true);
        }
        g.setColour (numberColour);
        g.drawText (juce::String (b + 1), cell, juce::Justification::centred, true);
    }
}
