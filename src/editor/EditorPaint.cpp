// The editor's own drawing (background, glow, light show, mark, dot grid and
// header) and its 33 ms timer.
#include "editor/BrakkonAudioProcessorEditor.h"

#include "editor/look/Look.h"
#include "processor/BrakkonAudioProcessor.h"

#include <cmath>

namespace
{
// Width of a run of text as its glyphs cover it.
float glyphWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

juce::Colour withAlphaClamped (juce::Colour c, float alpha)
{
    return c.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

void drawFitted (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> box)
{
    if (! image.isValid() || box.isEmpty())
        return;
    g.drawImage (image, box, juce::RectanglePlacement::centred);
}
} // namespace

juce::Rectangle<int> BrakkonAudioProcessorEditor::glowArea() const
{
    return page == 0 ? padGrid.getBounds() : pageArea;
}

void BrakkonAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto& idea = shownIdea();

    g.setGradientFill (juce::ColourGradient (bk::colours::bgTop, 0.0f, 0.0f, bk::colours::bgBottom, 0.0f, (float) h, false));
    g.fillAll();

    const auto R = glowArea().toFloat();
    auto glowBox = R.expanded (60.0f);
    glowBox.setSize (juce::jmax (0.0f, glowBox.getWidth()), juce::jmax (0.0f, glowBox.getHeight()));

    const auto glow = idea.lightShow
                          ? withAlphaClamped (juce::Colour::fromHSV (hue, 0.65f, 1.0f, 1.0f), 0.1f + 0.24f * pulse)
                          : bk::colours::accent.withAlpha (0.09f);
    g.setGradientFill (juce::ColourGradient (glow, R.getCentre(), glow.withAlpha (0.0f),
                                             R.getCentre().translated (0.85f * R.getHeight(), 0.0f), true));
    g.fillRect (glowBox);

    if (idea.lightShow && pulse > 0.02f)
    {
        const auto flareHue = hue + 0.45f - std::floor (hue + 0.45f);
        const auto flare = withAlphaClamped (juce::Colour::fromHSV (flareHue, 0.6f, 1.0f, 1.0f), 0.14f * pulse);
        const auto corner = R.getTopRight();
        const float reach = corner.getDistanceFrom (R.getCentre());
        g.setGradientFill (juce::ColourGradient (flare, corner, flare.withAlpha (0.0f), corner.translated (reach, 0.0f), true));
        g.fillRect (glowBox);
    }

    if (page == 0)
    {
        const auto mark = bk::qmmMark();
        if (mark.isValid())
        {
            g.setOpacity (0.1f);
            drawFitted (g, mark, { R.getRight() - 6.0f - 170.0f, R.getBottom() - 6.0f - 170.0f, 170.0f, 170.0f });
            g.setOpacity (1.0f);
        }
    }

    g.setColour (bk::colours::accent.withAlpha ((juce::uint8) 0x1a));
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 7; ++k)
            g.fillEllipse (R.getX() + 6.0f + 13.0f * (float) k, R.getBottom() - 84.0f + 13.0f * (float) j, 2.2f, 2.2f);

    paintHeader (g, w, h);
}

void BrakkonAudioProcessorEditor::paintHeader (juce::Graphics& g, int w, int h)
{
    const float H = (float) juce::jmin (h, headerHeight);

    g.setGradientFill (juce::ColourGradient (bk::colours::goldLo, 0.0f, 0.0f, bk::colours::goldHi, (float) w / 2.0f, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (0.0f, H - 2.0f, (float) w, 2.0f));

    const float s = juce::jmin ((float) w - 20.0f, H - 20.0f);
    const juce::Rectangle<float> badge (10.0f, 10.0f, juce::jmax (0.0f, s), juce::jmax (0.0f, H - 20.0f));
    juce::Path badgePath;
    badgePath.addRoundedRectangle (badge, 0.22f * (H - 20.0f));
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x80), 8, { 0, 2 }).drawForPath (g, badgePath);
    g.setColour (juce::Colours::white);
    g.fillPath (badgePath);
    g.setColour (bk::colours::goldLo);
    g.strokePath (badgePath, juce::PathStrokeType (1.2f));
    drawFitted (g, mascot, badge.reduced (2.0f));

    // The title in three runs that read as one: "BRAK" in white, "KON" in
    // gold, " YOQ" in white.
    const auto titleFont = bk::bkFont (30.0f, true);
    g.setFont (titleFont);
    const juce::String run1 ("BRAK"), run2 ("KON"), run3 (" YOQ");
    const float w1 = glyphWidth (titleFont, run1), w2 = glyphWidth (titleFont, run2);
    const auto titleJust = juce::Justification::centredLeft;
    g.setColour (bk::colours::text);
    g.drawText (run1, juce::Rectangle<int> ((int) (s + 10.0f) + 10, 4, 240, 36), titleJust, true);
    g.setGradientFill (juce::ColourGradient (bk::colours::goldHi, 0.0f, 8.0f, bk::colours::goldLo, 0.0f, H, false));
    g.drawText (run2, juce::Rectangle<int> ((int) (s + 20.0f + w1), 4, 240, 36), titleJust, true);
    g.setColour (bk::colours::text);
    g.drawText (run3, juce::Rectangle<int> ((int) (s + 20.0f + w1 + w2), 4, 240, 36), titleJust, true);

    g.setColour (bk::colours::textDim);
    g.setFont (bk::bkFont (10.0f, false));
    g.drawText (juce::String::fromUTF8 ("THE CRATE  \xe2\x80\xa2  16 x 16  \xe2\x80\xa2  QUORVEL"),
                juce::Rectangle<int> ((int) (s + 10.0f) + 12, 40, 320, 14), titleJust, true);

    if (w >= 1286)
        paintInfoBox (g, w);
}

void BrakkonAudioProcessorEditor::paintInfoBox (juce::Graphics& g, int w)
{
    const float B = (float) (w - 1156);
    g.setColour (bk::colours::inset);
    g.fillRoundedRectangle (430.0f, 9.0f, B, 46.0f, 8.0f);
    g.setColour (bk::colours::panelEdge);
    g.drawRoundedRectangle (430.5f, 9.5f, juce::jmax (B - 1.0f, 0.0f), 45.0f, 8.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
    g.fillRoundedRectangle (431.5f, 10.5f, juce::jmax (B - 3.0f, 0.0f), 17.7f, 6.0f);

    const auto just = juce::Justification::centredLeft;
    g.setColour (bk::colours::muted);
    g.setFont (bk::bkFont (9.0f, true));
    g.drawText ("SET", juce::Rectangle<int> (440, 14, 34, 18), just, true);
    g.drawText ("TEMPO", juce::Rectangle<int> (440, 32, 34, 18), just, true);

    const auto& name = shownIdea().name;
    g.setFont (bk::bkFont (14.0f, true));
    g.setColour (bk::colours::gold);
    g.drawText (name.isEmpty() ? juce::String ("Untitled") : name, juce::Rectangle<int> (474, 14, w - 1210, 18), just, true);
    g.setColour (bk::colours::green);
    g.drawText (juce::String (audioProcessor.readouts().tempo.load(), 1) + " BPM", juce::Rectangle<int> (474, 32, w - 1210, 18),
                just, true);
}

void BrakkonAudioProcessorEditor::tick()
{
    const auto& idea = shownIdea();
    const int w = getWidth(), h = getHeight();

    // Light show: the glow pulses on the beat, its hue steps every beat.
    if (idea.lightShow)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (lastTickMs != 0)
        {
            const double dt = (double) (now - lastTickMs) / 1000.0;
            const double tempo = juce::jlimit (40.0, 220.0, audioProcessor.readouts().tempo.load());
            lightPhase += tempo * dt / 60.0;
            if (lightPhase >= 1.0)
            {
                lightPhase -= std::floor (lightPhase);
                ++beatCount;
                const double hh = 0.62 + 0.11 * beatCount;
                hue = (float) (hh - std::floor (hh));
            }
            pulse = (float) std::pow (1.0 - lightPhase, 1.6);
        }
        lastTickMs = now;
        const auto glowBox = glowArea().expanded (60);
        if (! glowBox.isEmpty())
            repaint (glowBox);
    }
    else
    {
        lastTickMs = 0;
    }

    // The newest setting, edits the audio side has not taken yet included.
    if (const bool lightShow = idea.lightShow; lightButton.getToggleState() != lightShow)
        lightButton.setToggleState (lightShow, juce::dontSendNotification);

    const double bpm = audioProcessor.readouts().tempo.load();
    if (std::abs (bpm - lastBpm) > 0.05 || idea.name != lastIdeaName)
    {
        lastBpm = bpm;
        lastIdeaName = idea.name;
        const auto box = juce::Rectangle<int>::leftTopRightBottom (426, 5, juce::jmin (w, juce::jmax (w, 1156) - 722),
                                                                   juce::jmin (h, 59));
        if (! box.isEmpty())
            repaint (box);
    }

    const auto mask = audioProcessor.readouts().padHits.exchange (0);
    bool gridChanged = mask != 0;
    for (int i = 0; i < 16; ++i)
    {
        if ((mask >> i) & 1u)
            padGrid.flash[i] = 1.0f;
        else if (padGrid.flash[i] > 0.0f)
        {
            padGrid.flash[i] = juce::jmax (0.0f, padGrid.flash[i] - 0.12f);
            gridChanged = true;
        }
    }

    const int b = audioProcessor.currentBank.load();
    if (b != lastBank)
    {
        lastBank = b;
        bankStrip.repaint();
        padEditPanel->showPad (b, selectedPad);
        melButton.setToggleState (shownIdea().crate.banks[(size_t) juce::jlimit (0, 15, b)].name.startsWith ("MEL"),
                                  juce::dontSendNotification);
        padGrid.repaint();
    }
    else if (gridChanged)
    {
        padGrid.repaint();
    }
}
