/*
 * Turns each Icon value into a stroked outline, and draws the favourite star. Icon shapes are
 * given as fractions of a drawing box inset from the given area. Small helpers map those fractions
 * to pixels, start and close sub-paths, add ellipses and cast rays from the box's centre. drawIcon
 * and drawStar then stroke the resulting paths with curved joints and rounded caps; the star is
 * filled first when it is on.
 */
#include "look/Icons.h"

#include <cmath>

namespace bk
{
// Example: a 100 x 50 area gives an inset of 8 on every side, so the box is (8, 8, 84, 34). The
// inset follows the width only, so a flat 100 x 10 area would get a negative height (10 - 16);
// jmax clamps that to 0.
juce::Rectangle<float> iconDrawingBox (juce::Rectangle<float> area)
{
    const float w = area.getWidth(), h = area.getHeight();
    const float inset = 0.08f * w;
    return { area.getX() + inset, area.getY() + inset, juce::jmax (0.0f, w - 2.0f * inset),
             juce::jmax (0.0f, h - 2.0f * inset) };
}

juce::Path iconPath (Icon icon, juce::Rectangle<float> area)
{
    juce::Path p;
    const int value = (int) icon;
    // none and any value past the last enumerator return an empty path, which drawIcon treats as
    // nothing to draw.
    if (value <= 0 || value > (int) Icon::scissors)
        return p;

    const auto b = iconDrawingBox (area);
    const float X = b.getX(), Y = b.getY(), W = b.getWidth(), H = b.getHeight();
    // u and v run from 0 to 1 across and down the box, so px (0.5f) is the box's horizontal
    // centre.
    auto px = [&] (float u) { return X + u * W; };
    auto py = [&] (float v) { return Y + v * H; };
    // Each call opens a new sub-path at its first point and draws straight lines through the rest;
    // closed joins the last point back to the first.
    auto line = [&] (std::initializer_list<std::pair<float, float>> points, bool closed = false)
    {
        bool first = true;
        for (const auto& [u, v] : points)
        {
            if (first)
                p.startNewSubPath (px (u), py (v));
            else
                p.lineTo (px (u), py (v));
            first = false;
        }
        if (closed)
            p.closeSubPath();
    };
    auto lineAbs = [&] (float x0, float y0, float x1, float y1)
    {
        p.startNewSubPath (x0, y0);
        p.lineTo (x1, y1);
    };
    auto ellipse = [&] (float u, float v, float sw, float sh) { p.addEllipse (px (u), py (v), sw * W, sh * H); };
    const float cx = px (0.5f), cy = py (0.5f);
    // Unit vectors at k x 45 degrees, clockwise on screen from +x.
    auto ray = [&] (int k, float from, float to)
    {
        // from and to are pixel distances from the box centre. Because screen y grows downward, k
        // = 2 gives a = pi/2, cos 0 and sin 1, which is a ray pointing straight down.
        const float a = (float) k * juce::MathConstants<float>::pi / 4.0f;
        const float c = std::cos (a), s = std::sin (a);
        lineAbs (cx + from * c, cy + from * s, cx + to * c, cy + to * s);
    };

    switch (icon)
    {
        case Icon::bulb:
            ellipse (0.22f, 0.0f, 0.56f, 0.56f);
            line ({ { 0.38f, 0.62f }, { 0.62f, 0.62f } });
            line ({ { 0.40f, 0.78f }, { 0.60f, 0.78f } });
            line ({ { 0.44f, 0.94f }, { 0.56f, 0.94f } });
            break;
        case Icon::pads:
            for (const auto& [u, v] : { std::pair { 0.0f, 0.0f }, { 0.55f, 0.0f }, { 0.0f, 0.55f }, { 0.55f, 0.55f } })
                p.addRoundedRectangle (px (u), py (v), 0.42f * W, 0.42f * H, 0.08f * W);
            break;
        case Icon::folder:
            line ({ { 0.0f, 0.85f }, { 0.0f, 0.2f }, { 0.38f, 0.2f }, { 0.5f, 0.35f }, { 1.0f, 0.35f }, { 1.0f, 0.85f } }, true);
            break;
        case Icon::bars:
        {
            // Each bar is 0.16 wide with a pitch of 0.27, and each height is centred on v = 0.5;
            // the 0.95 bar spans 0.025 to 0.975.
            const float us[] { 0.0f, 0.27f, 0.54f, 0.81f };
            const float hs[] { 0.45f, 0.85f, 0.6f, 0.95f };
            for (int i = 0; i < 4; ++i)
                p.addRoundedRectangle (px (us[i]), py (0.5f - hs[i] / 2.0f), 0.16f * W, hs[i] * H, 0.064f * W);
            break;
        }
        case Icon::gear:
        {
            // Radii come from the width alone, so the hub stays round in a non-square box. With W
            // = 100 the hub radius is 28 and the teeth run from 32.2 to 46, leaving a gap around
            // the hub.
            const float r = 0.28f * W;
            p.addEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
            for (int k = 0; k < 8; ++k)
                ray (k, 1.15f * r, 0.46f * W);
            break;
        }
        case Icon::wave:
        {
            const float us[] { 0.0f, 0.18f, 0.36f, 0.54f, 0.72f, 0.9f };
            const float ls[] { 0.3f, 0.6f, 1.0f, 0.5f, 0.8f, 0.35f };
            for (int i = 0; i < 6; ++i)
                line ({ { us[i], 0.5f - ls[i] / 2.0f }, { us[i], 0.5f + ls[i] / 2.0f } });
            break;
        }
        case Icon::shovel:
            line ({ { 0.75f, 0.1f }, { 0.35f, 0.5f } });
            ellipse (0.08f, 0.52f, 0.4f, 0.4f);
            line ({ { 0.62f, 0.0f }, { 0.88f, 0.24f } });
            break;
        case Icon::share:
            line ({ { 0.5f, 0.75f }, { 0.5f, 0.05f } });
            line ({ { 0.3f, 0.25f }, { 0.5f, 0.05f }, { 0.7f, 0.25f } });
            line ({ { 0.15f, 0.5f }, { 0.15f, 1.0f }, { 0.85f, 1.0f }, { 0.85f, 0.5f } });
            break;
        case Icon::connector:
            ellipse (0.3f, 0.35f, 0.4f, 0.4f);
            line ({ { 0.4f, 0.35f }, { 0.4f, 0.1f } });
            line ({ { 0.6f, 0.35f }, { 0.6f, 0.1f } });
            line ({ { 0.5f, 0.75f }, { 0.5f, 0.95f } });
            break;
        case Icon::search:
            ellipse (0.0f, 0.0f, 0.65f, 0.65f);
            line ({ { 0.6f, 0.6f }, { 0.95f, 0.95f } });
            break;
        case Icon::document:
            line ({ { 0.15f, 0.0f }, { 0.65f, 0.0f }, { 0.85f, 0.22f }, { 0.85f, 1.0f }, { 0.15f, 1.0f } }, true);
            line ({ { 0.3f, 0.45f }, { 0.7f, 0.45f } });
            line ({ { 0.3f, 0.65f }, { 0.7f, 0.65f } });
            break;
        case Icon::info:
            ellipse (0.0f, 0.0f, 1.0f, 1.0f);
            line ({ { 0.5f, 0.42f }, { 0.5f, 0.75f } });
            // This stroke is only 0.04 of the height long, so drawIcon's rounded caps turn it into
            // a dot above the stem.
            line ({ { 0.5f, 0.24f }, { 0.5f, 0.28f } });
            break;
        case Icon::upload:
            // JUCE measures arc angles clockwise from 12 o'clock, so -2.4 to 2.4 radians sweeps
            // over the top and leaves about 1.48 radians (2 pi - 4.8) open at the bottom. The
            // final true starts the arc as its own sub-path.
            p.addCentredArc (px (0.5f), py (0.48f), 0.34f * W, 0.3f * H, 0.0f, -2.4f, 2.4f, true);
            line ({ { 0.2f, 0.62f }, { 0.8f, 0.62f } });
            line ({ { 0.5f, 0.95f }, { 0.5f, 0.55f } });
            line ({ { 0.36f, 0.72f }, { 0.5f, 0.55f }, { 0.64f, 0.72f } });
            break;
        case Icon::keys:
            p.addRoundedRectangle (px (0.0f), py (0.1f), W, 0.8f * H, 0.08f * W);
            line ({ { 0.33f, 0.45f }, { 0.33f, 0.9f } });
            line ({ { 0.66f, 0.45f }, { 0.66f, 0.9f } });
            line ({ { 0.22f, 0.1f }, { 0.22f, 0.45f } });
            line ({ { 0.5f, 0.1f }, { 0.5f, 0.45f } });
            line ({ { 0.78f, 0.1f }, { 0.78f, 0.45f } });
            break;
        case Icon::sun:
        {
            // With W = 100: r = 18, the disc is 21.6 across, and the rays run from 25.2 to 48 from
            // the centre.
            const float r = 0.18f * W;
            p.addEllipse (cx - 0.6f * r, cy - 0.6f * r, 1.2f * r, 1.2f * r);
            for (int k = 0; k < 8; ++k)
                ray (k, 1.4f * r, 0.48f * W);
            break;
        }
        case Icon::scissors:
        {
            // The rings sit in the bottom corners. Each blade starts at the top of one ring, 0.16
            // W in from its side (the ring's centre column), and crosses to the opposite top.
            const float d = 0.32f * W;
            p.addEllipse (X, Y + H - d, d, d);
            p.addEllipse (X + W - d, Y + H - d, d, d);
            lineAbs (X + 0.16f * W, Y + H - d, px (0.78f), py (0.05f));
            lineAbs (X + W - 0.16f * W, Y + H - d, px (0.22f), py (0.05f));
            break;
        }
        case Icon::none:
            break;
    }
    return p;
}

void drawIcon (juce::Graphics& g, Icon icon, juce::Rectangle<float> area, float thickness)
{
    const auto path = iconPath (icon, area);
    if (path.isEmpty())
        return;
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Path starPath (juce::Rectangle<float> area)
{
    // The outer points touch a circle; a regular star's inner radius is
    // about 0.38 of it. The star is a little wider than high, so the circle
    // is sized to fit both ways.
    const float outer = juce::jmin (area.getWidth() / 1.902f, area.getHeight() / 1.809f);
    // A point-up star reaches R above its centre but only about 0.809 R below it, so the middle of
    // its box lies about 0.095 R above the centre. Moving the centre down by that much centres the
    // shape in the area. Example: a 100 x 100 area gives R = min (52.6, 55.3) = 52.6 and a shift
    // of about 5.
    const auto c = area.getCentre().translated (0.0f, outer * 0.095f);
    juce::Path p;
    p.addStar (c, 5, outer * 0.382f, outer);
    return p;
}

void drawStar (juce::Graphics& g, juce::Rectangle<float> area, bool filled, float thickness)
{
    // A stroke is centred on its path, so shrinking the area by half the thickness keeps the
    // stroke's outer half inside the area.
    const auto path = starPath (area.reduced (thickness * 0.5f));
    if (filled)
        g.fillPath (path);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace bk
