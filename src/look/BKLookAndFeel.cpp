/*
 * Gives the application's widgets their look. The constructor sets the palette's colours, and the
 * overrides draw buttons, combo boxes, vertical sliders, knobs and tooltips with gradients, sheens
 * and shadows, falling back to JUCE's LookAndFeel_V4 for other slider styles. Fonts come from
 * bkFont, and a component can cap its font height through the fontHeight property. layOutRowToFit
 * sets that property, lowering it until a row's texts fit, and it measures each control through
 * widthForWholeText with the same fonts and indents the drawing uses. The constructor also points
 * JUCE's sans-serif placeholder at the window's family when no installed family qualifies.
 */
#include "look/BKLookAndFeel.h"

#include "look/Look.h"

#include <algorithm>
#include <cmath>

namespace bk
{
namespace
{
// JUCE draws a font named by its sans-serif placeholder (its own widgets'
// text where the look names no font, a toggle button's) in an installed
// family it takes for a sans face by its name alone, one with "Sans",
// "Verdana", "Arial" or "Ubuntu" in it: where the machine has none, the
// placeholder draws no letter. The default look, which JUCE asks for every
// font's face, then draws it in the window's family.
void drawJucesSansPlaceholderInTheWindowsFamily()
{
    // Every installed family is tested with juceTakesForSans, so a machine that has Arial keeps
    // JUCE's own choice.
    const auto families = juce::Font::findAllTypefaceNames();
    const bool juceFindsASans = std::any_of (families.begin(), families.end(), juceTakesForSans);
    // This changes the process's default look, so it outlasts this object, and each later
    // construction sets the same family again.
    if (! juceFindsASans && families.contains (bkFontChoice().family))
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName (bkFontChoice().family);
}
} // namespace

BKLookAndFeel::BKLookAndFeel()
{
    drawJucesSansPlaceholderInTheWindowsFamily();

    using namespace colours;
    // A slider's own colour overrides these, since findColour looks at the component first;
    // drawRotarySlider reads rotarySliderFillColourId back this way.
    setColour (juce::Slider::thumbColourId, gold);
    setColour (juce::Slider::rotarySliderFillColourId, gold);
    setColour (juce::Slider::trackColourId, goldLo);
    setColour (juce::Slider::backgroundColourId, chromeLo.darker (0.4f));
    setColour (juce::TextButton::buttonColourId, card);
    setColour (juce::TextButton::buttonOnColourId, gold);
    setColour (juce::TextButton::textColourOffId, gold);
    setColour (juce::TextButton::textColourOnId, juce::Colours::black);
    setColour (juce::ComboBox::backgroundColourId, card);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::ComboBox::outlineColourId, panelEdge);
    setColour (juce::ComboBox::arrowColourId, gold);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, goldLo);
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::black);
    setColour (juce::TextEditor::backgroundColourId, inset);
    setColour (juce::TextEditor::textColourId, text);
    setColour (juce::TextEditor::outlineColourId, panelEdge);
    setColour (juce::TextEditor::focusedOutlineColourId, gold);
    setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ScrollBar::thumbColourId, chromeLo);
    setColour (juce::Label::textColourId, text);
    setColour (juce::ToggleButton::textColourId, text);
    setColour (juce::ToggleButton::tickColourId, gold);
    setColour (juce::ProgressBar::foregroundColourId, gold);
    setColour (juce::ProgressBar::backgroundColourId, padFaceLo);
    setColour (juce::TabbedComponent::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TabbedComponent::outlineColourId, panelEdge);
    setColour (juce::TabbedButtonBar::tabTextColourId, textDim);
    setColour (juce::TabbedButtonBar::frontTextColourId, gold);
}

BKLookAndFeel::~BKLookAndFeel() = default;

void BKLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool hovered,
                                          bool pressed)
{
    const auto bounds = button.getLocalBounds();
    // Inset by half a pixel so the 1 px border lands on pixel centres; the size never goes
    // negative for a zero-size button.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (bounds.getWidth() - 1, 0),
                                    (float) juce::jmax (bounds.getHeight() - 1, 0));
    // A 20 px tall button gives 0.3 * 19 = 5.7; from 25 px tall the radius stays at 7.
    const float radius = juce::jmin (0.3f * r.getHeight(), 7.0f);

    const bool toggled = button.getToggleState();
    const auto& props = button.getProperties();
    // Only the presence of these properties is tested, so any value, even false, turns them on; a
    // toggled button ignores both for its fill.
    const bool purple = props.contains ("purple");
    const bool goldEdge = props.contains ("goldEdge");

    juce::Colour top, bottom;
    float sheen = 0.1f;
    if (toggled)
    {
        top = colours::goldHi;
        bottom = colours::goldLo;
        sheen = 0.28f;
    }
    else if (purple)
    {
        // Brightening is strongest when pressed, weaker when hovered, and absent otherwise.
        top = colours::accentDim.brighter (pressed ? 0.2f : hovered ? 0.1f : 0.0f);
        bottom = colours::accentDim.darker (0.45f);
    }
    else
    {
        top = colours::cardHi.brighter (pressed ? 0.18f : hovered ? 0.08f : 0.0f);
        bottom = colours::card;
    }

    // A vertical gradient from the top edge to the bottom of the rounded rectangle.
    g.setGradientFill (juce::ColourGradient (top, 0.5f, 0.5f, bottom, 0.5f, 0.5f + r.getHeight(), false));
    g.fillRoundedRectangle (r, radius);
    glassSheen (g, r, radius, sheen);

    juce::Colour border;
    // The border is chosen in this order: toggled, goldEdge, purple (more opaque when hovered),
    // hovered, and otherwise the panel edge.
    if (toggled)
        border = colours::goldHi.brighter (0.4f);
    else if (goldEdge)
        border = colours::gold;
    else if (purple)
        border = colours::accent.withAlpha ((juce::uint8) (hovered ? 0xe6 : 0x99));
    else if (hovered)
        border = colours::accent.withAlpha ((juce::uint8) 0x99);
    else
        border = colours::panelEdge;

    g.setColour (border);
    g.drawRoundedRectangle (r, radius, goldEdge ? 1.3f : 1.0f);
}

// A component sets this to cap its text height; layOutRowToFit writes it and removes it again at
// full size.
const juce::Identifier BKLookAndFeel::fontHeightProperty ("fontHeight");

namespace
{
float fontHeightOf (const juce::Component& c, float natural)
{
    const auto& v = c.getProperties()[BKLookAndFeel::fontHeightProperty];
    // A set value can only lower the font: a natural height of 13 with the property at 20 stays
    // 13.
    return v.isVoid() ? natural : juce::jmin (natural, (float) v);
}
} // namespace

juce::Font BKLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // 55% of the button height, at most 13: a 20 px button gives 11 and a 30 px button gives 13.
    return bkFont (fontHeightOf (button, juce::jmin (0.55f * (float) buttonHeight, 13.0f)), true);
}

juce::Font BKLookAndFeel::getPopupMenuFont()
{
    return bkFont (15.0f, false);
}

void BKLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                  juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    g.setGradientFill (juce::ColourGradient (colours::cardHi, 0.5f, 0.5f, colours::card, 0.5f, 0.5f + r.getHeight(), false));
    g.fillRoundedRectangle (r, 7.0f);

    // Gold while the box or any of its children, such as its editable label, has keyboard focus.
    g.setColour (box.hasKeyboardFocus (true) ? colours::gold : colours::panelEdge);
    g.drawRoundedRectangle (r, 7.0f, 1.0f);

    juce::Path arrow;
    const float w = (float) width, mid = (float) height / 2.0f;
    // A chevron from 17 to 9 px left of the right edge, centred vertically.
    arrow.startNewSubPath (w - 17.0f, mid - 2.0f);
    arrow.lineTo (w - 13.0f, mid + 2.5f);
    arrow.lineTo (w - 9.0f, mid - 2.0f);
    g.setColour (colours::gold);
    g.strokePath (arrow, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font BKLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // 60% of the box height, at most 16: a 22 px box gives 13.2.
    return bkFont (fontHeightOf (box, juce::jmin (0.6f * (float) box.getHeight(), 16.0f)), false);
}

void BKLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text runs up to the arrow, which is drawn 9..17 px from the right.
    label.setBorderSize ({ 1, 6, 1, 1 });
    // The label starts 1 px in and ends comboArrowRoom - 2 px short of the right edge; its width
    // is clamped to zero on a narrow box.
    label.setBounds (1, 1, juce::jmax (0, box.getWidth() - comboArrowRoom + 1), juce::jmax (0, box.getHeight() - 2));
    // Set here too, so the label draws in the same capped font that widthForWholeText measures.
    label.setFont (getComboBoxFont (box));
}

bool BKLookAndFeel::styleIsBold (const juce::String& styleName)
{
    // Splits at spaces, hyphens and underscores and matches "bold" ignoring case, so "semi-bold"
    // is bold but "Semibold" is not.
    const auto words = juce::StringArray::fromTokens (styleName, " -_", "");
    return words.contains ("bold", true);
}

juce::Font BKLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto own = label.getFont();
    // Keeps the label's own height and whether it is bold, but draws it in bkFont's family.
    return bkFont (own.getHeight(), styleIsBold (own.getTypefaceStyle()));
}

void BKLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                      juce::Slider& slider)
{
    if (style != juce::Slider::LinearVertical)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const float cx = (float) x + (float) width / 2.0f;
    const float top = (float) y, h = (float) height;

    // A groove 7 px wide, centred on cx, over the slider's full height.
    g.setColour (colours::inset);
    g.fillRoundedRectangle (cx - 3.5f, top, 7.0f, h, 3.5f);
    g.setColour (colours::panelEdge.withAlpha ((juce::uint8) 0x66));
    g.drawRoundedRectangle (cx - 3.5f, top + 0.5f, 7.0f, h - 1.0f, 3.5f, 1.0f);

    g.setGradientFill (juce::ColourGradient (colours::goldHi, cx, top, colours::goldLo, cx, top + h, false));
    // The lit part runs from the thumb down to the bottom; a position below the bottom gives a
    // height of 0.
    g.fillRoundedRectangle (cx - 2.5f, sliderPos, 5.0f, juce::jmax (0.0f, top + h - sliderPos), 2.5f);

    const float tw = juce::jmin ((float) width - 2.0f, 26.0f);
    const float tx = cx - tw / 2.0f, ty = sliderPos - 8.0f;
    // The thumb is 16 px tall, centred on sliderPos, and up to 26 px wide.
    const juce::Rectangle<float> thumb (tx, ty, juce::jmax (0.0f, tw), 16.0f);
    juce::Path thumbPath;
    thumbPath.addRoundedRectangle (thumb, 4.0f);
    // Drawn before the thumb fill so it lies beneath it, 2 px lower.
    roundedShadow (g, thumb, 4.0f, juce::Colours::black.withAlpha ((juce::uint8) 0x80), 5, { 0, 2 });
    g.setGradientFill (juce::ColourGradient (colours::padFaceHi.brighter (0.2f), tx, ty, colours::padFaceLo, tx, ty + 16.0f, false));
    g.fillPath (thumbPath);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x26));
    g.drawRoundedRectangle (tx + 0.8f, ty + 0.8f, juce::jmax (tw - 1.6f, 0.0f), 6.4f, 3.0f, 1.0f);
    g.setColour (colours::gold);
    // A gold bar across the thumb exactly at sliderPos marks the value.
    g.fillRoundedRectangle (tx + 4.0f, sliderPos - 1.2f, juce::jmax (0.0f, tw - 8.0f), 2.4f, 1.2f);
}

BKLookAndFeel::KnobGeometry BKLookAndFeel::knobGeometry (int x, int y, int width, int height)
{
    KnobGeometry k;
    // For a 60x80 area: side 52, radius 26, line width 3.9, arc radius 24.05, body radius 17.68.
    const juce::Rectangle<float> area ((float) x + 4.0f, (float) y + 4.0f, (float) juce::jmax (width - 8, 0),
                                       (float) juce::jmax (height - 8, 0));
    const float side = juce::jmin (area.getWidth(), area.getHeight());
    k.square = juce::Rectangle<float> (side, side).withCentre (area.getCentre());
    k.centre = k.square.getCentre();
    k.radius = side / 2.0f;
    // Never thinner than 3 px, so on small knobs the arc takes a larger share of the radius.
    k.lineWidth = juce::jmax (0.075f * side, 3.0f);
    // The stroke's outer edge then touches the square.
    k.arcRadius = k.radius - k.lineWidth / 2.0f;
    k.bodyRadius = 0.68f * k.radius;
    return k;
}

void BKLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const auto k = knobGeometry (x, y, width, height);
    const float cx = k.centre.x, cy = k.centre.y;
    // Clamped because the 3 px minimum line width can exceed a tiny knob's diameter, which gives a
    // negative arc radius.
    const float arcR = juce::jmax (0.0f, k.arcRadius);
    const juce::PathStrokeType arcStroke (k.lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcR, arcR, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (colours::chromeLo.darker (0.55f));
    g.strokePath (track, arcStroke);

    // sliderPos is 0..1 of the rotary range: with -2.4 and 2.4 rad, 0.25 gives -1.2 rad.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // At position 0 only the dark track is drawn.
    if (sliderPos > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, arcR, arcR, 0.0f, rotaryStartAngle, angle, true);
        // Brighter at the top of the knob and the fill colour at the bottom; the brightened colour
        // keeps the fill's alpha.
        g.setGradientFill (juce::ColourGradient (fill.brighter (0.35f).withAlpha (fill.getAlpha()), cx, k.square.getY(),
                                                 fill, cx, k.square.getBottom(), false));
        g.strokePath (value, arcStroke);
    }

    g.setColour (colours::accent.withAlpha ((juce::uint8) 0xcc));
    // A 2.8 px accent dot at the top of the knob's square.
    g.fillEllipse (cx - 1.4f, k.square.getY() + 0.4f - 1.4f, 2.8f, 2.8f);

    const float B = k.bodyRadius;
    const juce::Rectangle<float> body (cx - B, cy - B, 2.0f * B, 2.0f * B);
    juce::Path bodyPath;
    bodyPath.addEllipse (body);
    // A circle is a rounded square with its radius as the corner: the kept
    // blurred mask serves every knob of the same size.
    roundedShadow (g, body, B, juce::Colours::black.withAlpha ((juce::uint8) 0x8c), (int) (0.35f * B), { 1, 2 });
    g.setGradientFill (juce::ColourGradient (colours::chromeHi.withAlpha ((juce::uint8) 0xe6), body.getX(), body.getY(),
                                             colours::chromeLo, body.getRight(), body.getBottom(), false));
    g.fillPath (bodyPath);

    // The face is the body inset by 18% of its radius on each side; d, its diameter, is never
    // negative.
    const float o = 0.18f * B;
    const float d = juce::jmax (2.0f * B - 2.0f * o, 0.0f);
    const juce::Rectangle<float> face (body.getX() + o, body.getY() + o, d, d);
    g.setGradientFill (juce::ColourGradient (colours::padFaceHi.brighter (0.25f), face.getX() + 0.3f * d,
                                             face.getY() + 0.25f * d, colours::padFaceLo, face.getRight(),
                                             face.getBottom(), true));
    g.fillEllipse (face);

    const auto hi = face.reduced (0.16f * d).translated (-0.1f * d, -0.12f * d);
    const float hs = 0.68f * d;
    // A radial white glow centred up and to the left of the face's middle, fading out toward the
    // highlight box's lower right.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x61),
                                             hi.getCentreX() - 0.15f * hs, hi.getCentreY() - 0.15f * hs,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0), hi.getRight(),
                                             hi.getBottom(), true));
    // The fill covers the whole face less 1 px, so it is the fade that bounds the glow.
    g.fillEllipse (face.reduced (juce::jmin (1.0f, d / 2.0f)));
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x38));
    g.drawEllipse (face.getX() + 0.6f, face.getY() + 0.6f, juce::jmax (0.7f * d - 2.0f, 0.0f),
                   juce::jmax (0.45f * d - 2.0f, 0.0f), 1.2f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.drawEllipse (face, 1.0f);

    // Angle 0 points straight up: sin gives x and -cos gives y because screen y grows downward.
    const float sx = std::sin (angle), sy = -std::cos (angle);
    g.setColour (fill.brighter (0.5f));
    // The pointer runs from 22% to 72% of the body radius.
    g.drawLine (cx + 0.22f * B * sx, cy + 0.22f * B * sy, cx + 0.72f * B * sx, cy + 0.72f * B * sy, 2.6f);
}
//==============================================================================
// Tooltips: a panel card with a thin edge and the interface's font, wrapped
// at a readable width.
namespace
{
constexpr float tooltipFontHeight = 13.0f;
// Lines are balanced within 360 px of width, with 6 px of padding on every side.
constexpr int tooltipMaxWidth = 360;
constexpr int tooltipPad = 6;

juce::TextLayout tooltipLayout (const juce::String& text, float width)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    s.append (text, bkFont (tooltipFontHeight, false), colours::text);
    juce::TextLayout layout;
    // Balancing gives wrapped lines of similar length instead of a full line followed by a short
    // one.
    layout.createLayoutWithBalancedLineLengths (s, width);
    return layout;
}
} // namespace

juce::Rectangle<int> BKLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                      juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout (tipText, (float) tooltipMaxWidth);
    // Rounded up so that no glyph is cut: a layout 200.3 px wide gives 201 + 12 = 213.
    const int w = (int) std::ceil (layout.getWidth()) + 2 * tooltipPad;
    const int h = (int) std::ceil (layout.getHeight()) + 2 * tooltipPad;
    // Below and right of the pointer, or above / left of it near an edge.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;
    // Moves the box back inside the area when it would stick out.
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void BKLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto box = juce::Rectangle<int> (width, height).toFloat();
    g.setColour (colours::panel);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (colours::goldLo);
    g.drawRoundedRectangle (box.reduced (0.5f), 4.0f, 1.0f);
    // Laid out at the same maximum width as in getTooltipBounds, so the text wraps as it was
    // measured.
    tooltipLayout (text, (float) tooltipMaxWidth).draw (g, box.reduced ((float) tooltipPad));
}

// Returns the width a control needs to show its whole text in the font this look would draw it
// with, any fontHeight cap included, or 0 when there is nothing to measure.
int widthForWholeText (juce::Component& control)
{
    auto& look = control.getLookAndFeel();
    const auto textWidth = [] (const juce::Font& font, const juce::String& text)
    { return (int) std::ceil (font.getStringWidthFloat (text)); };

    if (auto* button = dynamic_cast<juce::TextButton*> (&control))
    {
        if (button->getButtonText().isEmpty())
            return 0;
        // As the look-and-feel's button text is placed: indented from both
        // ends by the smaller of 0.6 of the font height and 2 + a quarter of
        // the height.
        const int h = button->getHeight();
        const auto font = look.getTextButtonFont (*button, h);
        // A 24 px button: font min(13.2, 13) = 13, indent min(round(7.8), 2 + 6) = 8, so the text
        // width plus 16.
        const int indent = juce::jmin (juce::roundToInt (font.getHeight() * 0.6f), 2 + h / 4);
        return textWidth (font, button->getButtonText()) + 2 * indent;
    }
    if (auto* box = dynamic_cast<juce::ComboBox*> (&control))
    {
        const auto font = look.getComboBoxFont (*box);
        // The current text and every item are measured, so no item is clipped when picked.
        int widest = textWidth (font, box->getText());
        for (int i = 0; i < box->getNumItems(); ++i)
            widest = juce::jmax (widest, textWidth (font, box->getItemText (i)));
        return widest + BKLookAndFeel::comboArrowRoom + 6; // the label's text area is 28 px narrower
    }
    if (auto* label = dynamic_cast<juce::Label*> (&control))
    {
        // A label inside a ComboBox shows the box's text, which is already measured with the box.
        if (label->getText().isEmpty() || dynamic_cast<juce::ComboBox*> (label->getParentComponent()) != nullptr)
            return 0;
        const auto font = look.getLabelFont (*label);
        // The text is drawn inside the label's left and right borders, so they are added.
        return textWidth (font, label->getText()) + label->getBorderSize().getLeftAndRight();
    }
    return 0;
}

// Each entry is a control and a number: for nullptr the number is a fixed empty width; for a
// control it is the width kept when nothing can be measured, and also its weight in sharing spare
// room.
void layOutRowToFit (juce::Rectangle<int> row, const std::vector<std::pair<juce::Component*, int>>& controls, int gap)
{
    if (controls.empty())
        return;
    const int n = (int) controls.size();
    std::vector<int> needed ((size_t) n, 0);
    int total = gap * (n - 1);
    // Tries font heights from 16 down in steps of 0.5 and stops at the first one whose total fits
    // the row.
    for (float size = 16.0f;; size -= 0.5f)
    {
        total = gap * (n - 1);
        for (int i = 0; i < n; ++i)
        {
            auto* c = controls[(size_t) i].first;
            if (c == nullptr)
            {
                needed[(size_t) i] = controls[(size_t) i].second;
            }
            else
            {
                // At 16 the cap is removed, so the first pass measures each control at its natural
                // font; smaller sizes only lower it through fontHeightOf.
                if (size < 16.0f)
                    c->getProperties().set (BKLookAndFeel::fontHeightProperty, size);
                else
                    c->getProperties().remove (BKLookAndFeel::fontHeightProperty);
                // Measured at the height the control will have.
                c->setSize (c->getWidth(), row.getHeight());
                // A control without a text to measure keeps its drawn width.
                const int text = widthForWholeText (*c);
                needed[(size_t) i] = text > 0 ? text : controls[(size_t) i].second;
            }
            total += needed[(size_t) i];
        }
        // At 9 the loop stops even when the row is still too wide; the spare room is then 0.
        if (total <= row.getWidth() || size <= 9.0f)
            break;
    }

    int weights = 0;
    for (int i = 0; i < n; ++i)
        if (controls[(size_t) i].first != nullptr)
            weights += juce::jmax (1, controls[(size_t) i].second);
    const int spare = juce::jmax (0, row.getWidth() - total);
    for (int i = 0; i < n; ++i)
    {
        auto* c = controls[(size_t) i].first;
        int w = needed[(size_t) i];
        if (c != nullptr && weights > 0)
            w += spare * juce::jmax (1, controls[(size_t) i].second) / weights;
        // The last entry takes all that is left of the row. Other slots are never wider than what
        // remains, so an overfull row squeezes the controls at its end.
        const auto slot = i == n - 1 ? row : row.removeFromLeft (juce::jmin (w, row.getWidth()));
        if (c != nullptr)
            c->setBounds (slot);
        row.removeFromLeft (juce::jmin (gap, row.getWidth()));
    }
}

void clipAwayControls (juce::Graphics& g, const juce::Component& parent, std::initializer_list<juce::Rectangle<int>> more)
{
    // Clip rectangles are in the parent's coordinates, so painting the parent afterwards leaves
    // every visible child's area and the extra rectangles untouched.
    for (auto* child : parent.getChildren())
        if (child->isVisible())
            g.excludeClipRegion (child->getBounds());
    for (const auto& r : more)
        g.excludeClipRegion (r);
}

void showMenuInLook (juce::PopupMenu menu, juce::Component& target, std::function<void (int)> done)
{
    // The menu takes the target's look-and-feel; done receives the chosen item's id later, or 0
    // when the menu is dismissed.
    menu.setLookAndFeel (&target.getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), std::move (done));
}
} // namespace bk
