/*
 * Paints an onboarding card button. Its fill brightens when hovered or pressed, a gold icon sits
 * at the left and a chevron at the right, with the title above the subtitle in the space between.
 */
#include "editor/browser/ActionRow.h"

#include "look/Look.h"

namespace bk
{
namespace
{
juce::Colour brighter (juce::Colour c, float amount)
{
    // Moves each channel toward 255 by dividing its distance from white by 1 + amount, keeping
    // alpha; e.g. channel 55 with amount 0.12 gives 255 - 200/1.12 ≈ 76.
    const auto up = [amount] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) / (1.0f + amount)); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}
} // namespace

ActionRow::ActionRow (const juce::String& title, juce::String subtitleText, Icon rowIcon)
    : juce::Button (title), subtitle (std::move (subtitleText)), icon (rowIcon)
{
}

void ActionRow::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    // Pressed lifts more than hovered; with amount 0 the card colour comes back unchanged, since
    // the distance is divided by 1.
    const float lift = down ? 0.12f : (highlighted ? 0.05f : 0.0f);
    g.setColour (brighter (colours::card, lift));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (highlighted ? colours::gold.withAlpha ((juce::uint8) 128) : colours::panelEdge);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);

    auto inner = r.reduced (12.0f, 8.0f);
    g.setColour (colours::gold);
    // Each removal is capped at the width left, so a narrow row never yields a negative-width
    // area.
    const auto iconArea = inner.removeFromLeft (juce::jmin (inner.getWidth(), 22.0f));
    drawIcon (g, icon, juce::Rectangle<float> (18.0f, 18.0f).withCentre (iconArea.getCentre()), 1.6f);
    inner.removeFromLeft (juce::jmin (10.0f, inner.getWidth()));

    const auto chevron = inner.removeFromRight (juce::jmin (14.0f, inner.getWidth()));
    {
        const auto c = chevron.getCentre();
        juce::Path p;
        p.startNewSubPath (c.x - 3.0f, c.y - 5.0f);
        p.lineTo (c.x + 3.0f, c.y);
        p.lineTo (c.x - 3.0f, c.y + 5.0f);
        g.strokePath (p, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // The title takes the top 55% of the remaining height, bottom-aligned so it sits just above
    // the subtitle.
    const auto titleArea = inner.removeFromTop (juce::jmin (inner.getHeight(), 0.55f * inner.getHeight()));
    g.setColour (colours::text);
    g.setFont (bkFont (12.5f, true));
    g.drawText (getButtonText(), titleArea, juce::Justification::bottomLeft, true);
    g.setColour (colours::textDim);
    g.setFont (bkFont (10.5f, false));
    g.drawText (subtitle, inner, juce::Justification::topLeft, true);
}
} // namespace bk
