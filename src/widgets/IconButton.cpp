/*
 * Paints a rounded button in its own colours and layout. coloursFor picks the gradient, border,
 * content colour and sheen from the toggle state and from which marker properties the button
 * carries, then brightens the top when pressed or hovered. layoutFor places the icon and the text
 * inside a padded interior. paintButton draws, in order, an optional shadow, the gradient body,
 * the sheen, the border, and then the icon and text over them. Both helpers are static and depend
 * only on their arguments, so each can be checked without painting.
 */
#include "widgets/IconButton.h"

#include "look/Look.h"

namespace bk
{
namespace
{
constexpr float corner = 7.0f;

// Only whether the property name is present counts; its value is never read.
bool has (const juce::Button& b, const char* property)
{
    return b.getProperties().contains (juce::Identifier (property));
}
} // namespace

IconButton::IconButton (const juce::String& buttonText, Icon iconToDraw) : juce::TextButton (buttonText), icon (iconToDraw)
{
}

IconButton::~IconButton() = default;

IconButton::Colours IconButton::coloursFor (const juce::Button& button, bool highlighted, bool down)
{
    Colours c;
    const bool on = button.getToggleState();
    // Off, a "purple" button gets the accent look and any other button gets the card look, both
    // with a faint sheen.
    if (! on)
    {
        if (has (button, "purple"))
        {
            c.top = colours::accentDim;
            c.bottom = colours::accentDim.darker (0.45f);
            c.border = colours::accent.withAlpha ((juce::uint8) (highlighted ? 230 : 153));
            c.content = colours::text;
        }
        else
        {
            c.top = colours::cardHi;
            c.bottom = colours::card;
            c.border = highlighted ? colours::gold.withAlpha ((juce::uint8) 0x8c) : colours::panelEdge;
            c.content = colours::gold;
        }
        c.sheen = 0.12f;
    }
    else
    {
        // The on-look properties are checked in a fixed order: greenOn wins over cyanOn, which
        // wins over flameOn, which wins over magentaOn. A button carrying none of the four gets
        // gold.
        if (has (button, "greenOn"))
        {
            c.top = colours::green.brighter (0.15f);
            c.bottom = colours::green.darker (0.5f);
            c.border = colours::green.brighter (0.4f);
        }
        else if (has (button, "cyanOn"))
        {
            c.top = juce::Colour (0xff58dbe4);
            c.bottom = juce::Colour (0xff2a8e95);
            c.border = juce::Colour (0xff75e1e8);
        }
        else if (! has (button, "flameOn") && ! has (button, "magentaOn"))
        {
            c.top = colours::goldHi;
            c.bottom = colours::goldLo;
            c.border = colours::goldHi;
        }
        else if (has (button, "flameOn"))
        {
            c.top = juce::Colour (0xffff8b64);
            c.bottom = juce::Colour (0xffaa5133);
            c.border = juce::Colour (0xffffa07f);
        }
        else
        {
            c.top = juce::Colour (0xffff65dd);
            c.bottom = juce::Colour (0xffaa3490);
            c.border = juce::Colour (0xffff81e3);
        }
        // Every on look draws its icon and text in black, whichever colour the body has.
        c.content = juce::Colours::black;
        c.sheen = 0.3f;
    }

    // Pressing wins over hovering, and only the top of the gradient is lightened, so the bottom
    // colour stays as chosen.
    if (down)
        c.top = c.top.brighter (0.15f);
    else if (highlighted)
        c.top = c.top.brighter (0.06f);
    return c;
}

IconButton::Layout IconButton::layoutFor (int width, int height, bool hasIcon, bool hasText)
{
    Layout l;
    const float w = (float) width, h = (float) height;
    // The interior is inset 10 on the left and right and 7 on the top and bottom, clamped at zero.
    // For example, a 100×30 button gives aw 80 and ah 16.
    const float aw = juce::jmax (0.0f, w - 20.0f), ah = juce::jmax (0.0f, h - 14.0f);
    juce::Rectangle<float> text (10.0f, 7.0f, aw, ah);

    if (hasIcon)
    {
        // The icon is square, up to 15 high. For the 100×30 example, s is 15, the icon box is {10,
        // 7.5, 15, 15}, the gap is 6, and the text area is {31, 7, 59, 16}.
        const float s = juce::jmin (ah, 15.0f);
        if (hasText)
        {
            // When the interior is narrower than the icon, the icon is centred over it and
            // overhangs both sides equally. For example, with aw 5 and s 15, x is 5.
            const float x = aw < s ? 10.0f + (aw - s) / 2.0f : 10.0f;
            l.iconBox = { x, 7.0f + (ah - s) / 2.0f, s, s };
            const float used = juce::jmin (aw, s);
            // The gap shrinks to whatever width is left, so the text area is never pushed outside
            // the interior.
            const float gap = juce::jmin (aw - used, 6.0f);
            text = { 10.0f + used + gap, 7.0f, juce::jmax (0.0f, aw - used - gap), ah };
        }
        else
        {
            // An icon without text is centred on the whole button, not only on the interior.
            l.iconBox = { w / 2.0f - s / 2.0f, h / 2.0f - s / 2.0f, s, s };
            text = {};
        }
    }

    if (hasText)
    {
        l.textArea = text;
        // The font is 80% of the interior height, capped at 13. For example, ah 16 gives 12.8.
        l.fontHeight = juce::jmin (0.8f * ah, 13.0f);
    }
    return l;
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const int w = getWidth(), h = getHeight();
    // Offsetting the body by half a pixel puts the 1-pixel border on pixel centres.
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1));
    const auto c = coloursFor (*this, highlighted, down);

    juce::Path outline;
    outline.addRoundedRectangle (body, corner);
    // The shadow is drawn only while the button is not pressed.
    if (! down)
        roundedShadow (g, body, corner, juce::Colours::black.withAlpha ((juce::uint8) 0x59), 5, { 0, 2 });

    // The gradient runs vertically, from the body's top edge to its bottom edge, with the same x
    // at both ends.
    g.setGradientFill (juce::ColourGradient (c.top, 0.5f, 0.5f, c.bottom, 0.5f, (float) h - 0.5f, false));
    g.fillPath (outline);
    glassSheen (g, body, corner, c.sheen);

    g.setColour (c.border);
    g.drawRoundedRectangle (body, corner, 1.0f);

    const auto label = getButtonText();
    const bool hasIcon = icon != Icon::none;
    const auto layout = layoutFor (w, h, hasIcon, label.isNotEmpty());
    g.setColour (c.content);
    if (hasIcon)
        drawIcon (g, icon, layout.iconBox, 1.5f);
    // The icon is drawn regardless of width, but text is skipped when layoutFor left it no area.
    // The text is limited to one line and may be squeezed to 60% of its width.
    if (label.isNotEmpty() && ! layout.textArea.isEmpty())
    {
        g.setFont (bkFont (layout.fontHeight, true));
        // Narrow header buttons squeeze their text a little before it is cut.
        g.drawFittedText (label, layout.textArea.toNearestInt(), juce::Justification::centred, 1, 0.6f);
    }
}
} // namespace bk
