/*
 * Draws the mixer tab as one row of fader columns on a left card and the selected channel's strip
 * on a right card. Each channel fader has its own FieldAttachments, which read and edit that
 * channel through the mixedits adapter. The one strip set instead reads whatever selectedChannel
 * holds when it is called, so a new selection only needs refresh(). Column geometry (columnWidth,
 * selectCell, levelStrip, stateDot) is worked out from the current size and shared by resized,
 * paint, mouseDown and tick. tick compares a packed look of each bar with drawnBars to choose
 * which level strips to repaint.
 */
#include "pages/MixerPanel.h"

#include "pages/PageTick.h"

#include "look/Colours.h"
#include "look/Look.h"
#include "widgets/Knobs.h"
#include "processor/BrakkonAudioProcessor.h"
#include "pages/MixEdits.h"

#include <cmath>

namespace
{
// The master is the last column, index bk::IdeaState::numChannels, in paint, paintedTexts, resized
// and barLook.
constexpr int numColumns = 17; // sixteen channels and the master
// Top of the label row: select cells, state dots, the selection highlight and the faders are all
// placed from it.
constexpr int labelTop = 20;

// Returns the same slider, so the call can sit inside an attachment or addAndMakeVisible call, as
// the constructor does.
juce::Slider& makeFader (juce::Slider& s)
{
    s.setSliderStyle (juce::Slider::LinearVertical);
    s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    return s;
}
} // namespace

const char* const MixerPanel::knobCaptions[numKnobs] { "PAN", "LOW", "MID", "MID HZ", "HIGH",
                                                       "THRESH", "RATIO", "ATK", "REL", "MAKEUP" };

// The strip lambdas capture this and read selectedChannel at each call, so the strip follows the
// selection without being bound again; masterField ties masterFader to IdeaState::master.
MixerPanel::MixerPanel (BrakkonAudioProcessor& p)
    : processor (p),
      stripFields ([this] { return bk::mixedits::readMixer (processor, selectedChannel); },
                   [this] (const auto& change) { bk::mixedits::editMixer (processor, selectedChannel, change); }),
      masterField (masterFader, &bk::IdeaState::master, [this] { return bk::mixedits::readMaster (processor); },
                   [this] (const auto& change) { bk::mixedits::editIdea (processor, change); })
{
    using C = bk::MixerChannel;
    // Each channel gets its own attachment set whose lambdas capture i, so its fader always edits
    // channel i's gain.
    for (int i = 0; i < bk::IdeaState::numChannels; ++i)
    {
        auto* channel = faderFields.add (new bk::FieldAttachments<C> (
            [this, i] { return bk::mixedits::readMixer (processor, i); },
            [this, i] (const auto& change) { bk::mixedits::editMixer (processor, i, change); }));
        // Creates the fader (owned by channelFaders), styles it, binds it to gain and shows it, in
        // one nested expression.
        addAndMakeVisible (channel->slider (makeFader (*channelFaders.add (new juce::Slider())), &C::gain));
    }

    // The master fader is already bound by masterField in the initializer list; only its style and
    // visibility are set here.
    addAndMakeVisible (makeFader (masterFader));

    auto& f = stripFields;
    // All ten knobs bind through stripFields, so they show and edit the selected channel, not a
    // fixed one.
    for (auto* k : { &f.knob (panKnob, &C::pan), &f.knob (lowKnob, &C::eqLow), &f.knob (midKnob, &C::eqMid),
                     &f.knob (midHzKnob, &C::eqMidHz), &f.knob (highKnob, &C::eqHigh), &f.knob (threshKnob, &C::cThresh),
                     &f.knob (ratioKnob, &C::cRatio), &f.knob (attackKnob, &C::cAtk), &f.knob (releaseKnob, &C::cRel),
                     &f.knob (makeupKnob, &C::cMakeup) })
        addAndMakeVisible (*k);

    // M and S change the selected column's dot, which lies outside the
    // buttons: it is repainted at once.
    addAndMakeVisible (f.toggle (muteButton, &C::mute, {}, [this] { repaintStateDot (selectedChannel); }));
    addAndMakeVisible (f.toggle (soloButton, &C::solo, {}, [this] { repaintStateDot (selectedChannel); }));

    // Pushes the current records into every control before the first paint.
    refresh();
}

MixerPanel::~MixerPanel() = default;

// Index 0 to 9 follows the order of knobCaptions, which paintedTexts and resized rely on; any
// other index gives nullptr.
juce::Slider* MixerPanel::knob (int index) noexcept
{
    juce::Slider* const all[numKnobs] { &panKnob, &lowKnob, &midKnob, &midHzKnob, &highKnob,
                                        &threshKnob, &ratioKnob, &attackKnob, &releaseKnob, &makeupKnob };
    return juce::isPositiveAndBelow (index, numKnobs) ? all[index] : nullptr;
}

// Faders, master and strip are refreshed, then the whole panel is repainted so the highlight, dots
// and title follow a new selection.
void MixerPanel::refresh()
{
    for (const auto* channel : faderFields)
        channel->refresh();
    masterField.refresh();
    stripFields.refresh();
    repaint();
}

// 56% of the width shared by 17 columns, truncated twice: a width of 1000 gives (int) 560 / 17 =
// 32.
int MixerPanel::columnWidth() const noexcept { return (int) (0.56 * getWidth()) / numColumns; }

juce::Rectangle<int> MixerPanel::selectCell (int channel) const noexcept
{
    const int cw = columnWidth();
    // The channel's 14-pixel label cell; with cw 32, channel 3 starts at x 8 + 96 = 104.
    return { 8 + channel * cw, labelTop, cw, 14 };
}

// Only the sixteen channel label cells select. A click on the master's cell, or anywhere else,
// does nothing.
void MixerPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto at = e.getPosition();
    for (int i = 0; i < bk::IdeaState::numChannels; ++i)
    {
        if (selectCell (i).contains (at))
        {
            selectedChannel = i;
            refresh();
            return;
        }
    }
}

juce::Rectangle<float> MixerPanel::stateDot (int channel) const noexcept
{
    const int cw = columnWidth();
    // Label height, capped at 14 and smaller on short panels: a height of 30 gives 6. The dot sits
    // one pixel above the label's bottom.
    const int lh = juce::jmin (14, getHeight() - 24);
    return { (float) (8 + channel * cw + cw / 2 - 2), (float) (labelTop + lh - 1), 4.0f, 4.0f };
}

void MixerPanel::repaintStateDot (int channel)
{
    // With a pixel for the edge's smoothing.
    repaint (stateDot (channel).getSmallestIntegerContainer().expanded (1));
}

// The bar track at the bottom of the column: up to 12 pixels of what is left under the label. With
// H 200: lh 14, stripH 12, y = 20 + 176 - 12 = 184.
juce::Rectangle<int> MixerPanel::levelStrip (int column) const noexcept
{
    const int H = getHeight();
    const int lh = juce::jmin (14, H - 24);
    // Clamped to 0 so tiny heights give an empty strip, not a negative one.
    const int stripH = juce::jmax (0, juce::jmin (12, H - 24 - lh));
    return { 8 + column * columnWidth(), labelTop + (H - 24) - stripH, columnWidth(), stripH };
}

// Packs the bar as paint would draw it: quarter-pixel lit length above the low two bits, colour
// index in the low two bits. The +1 keeps a lit bar of length 0 different from 0, which means no
// bar. Example: v 0.25 on a 40-pixel strip: trackWidth 34, sqrt gives 0.5 × 34 = 17, × 4 = 68, + 1
// = 69; a channel's colour is 0, so the result is 276.
juce::uint32 MixerPanel::barLook (int column) const
{
    const bool master = column == bk::IdeaState::numChannels;
    const float v = master ? bk::mixedits::masterLevel (processor) : bk::mixedits::channelLevel (processor, column);
    // Written as a negation so a NaN level also counts as silent.
    if (! (v > 0.001f))
        return 0;
    const auto track = levelStrip (column).toFloat();
    // Minus 6 matches the cw - 6 track width paint uses.
    const float trackWidth = (float) juce::jmax (0, juce::roundToInt (track.getWidth()) - 6);
    // The lit length to a quarter pixel, and which of the three colours.
    const auto length = (juce::uint32) juce::roundToInt (4.0f * juce::jmin (trackWidth, std::sqrt (v) * trackWidth)) + 1;
    // The same choice as paint: 2 for red above 0.95, 1 for the master's amber, 0 for gold.
    const juce::uint32 colour = v > 0.95f ? 2 : master ? 1 : 0;
    return (length << 2) | colour;
}

// Rising bars and colour changes repaint on every tick. A bar that only got shorter waits for a
// fadeStep tick. drawnBars changes only when a repaint is queued, so a fall that was held back is
// still seen on the next fade tick.
void MixerPanel::tick (const bk::PageTick& t)
{
    if (! t.shown)
        return;
    for (int c = 0; c < (int) drawnBars.size(); ++c)
    {
        const auto look = barLook (c), drawn = drawnBars[(size_t) c];
        // A falling bar (shorter, its colour kept) moves on the fade ticks.
        if (look != drawn && (t.fadeStep || (look >> 2) > (drawn >> 2) || (look & 3u) != (drawn & 3u)))
        {
            drawnBars[(size_t) c] = look;
            repaint (levelStrip (c));
        }
    }
}

// Paints the two cards, then for each column the selection highlight, level track and bar, and
// mute/solo dot. Texts come last so they lie on top.
void MixerPanel::paint (juce::Graphics& g)
{
    namespace col = bk::colours;
    const float W = (float) getWidth();
    const int H = getHeight();

    for (const auto card : { juce::Rectangle<float> (2.0f, 2.0f, 0.56f * W + 10.0f, (float) H - 4.0f),
                             juce::Rectangle<float> (0.58f * W + 4.0f, 2.0f, 0.42f * W - 10.0f, (float) H - 4.0f) })
    {
        g.setColour (col::card);
        g.fillRoundedRectangle (card, 8.0f);
        g.setColour (col::panelEdge);
        g.drawRoundedRectangle (card.getX() + 0.5f, card.getY() + 0.5f, card.getWidth() - 1.0f, card.getHeight() - 1.0f, 8.0f, 1.0f);
    }

    const int cw = columnWidth();
    for (int c = 0; c < numColumns; ++c)
    {
        const bool master = c == bk::IdeaState::numChannels;
        // The master column is never highlighted.
        const bool selected = ! master && c == selectedChannel;
        const int x = 8 + c * cw;

        if (selected)
        {
            const juce::Rectangle<float> hi ((float) x + 1.0f, 21.0f, (float) juce::jmax (cw - 2, 0), (float) juce::jmax (H - 26, 0));
            g.setColour (col::cardHi);
            g.fillRoundedRectangle (hi, 6.0f);
            g.setColour (col::gold.withAlpha ((juce::uint8) 0x80));
            g.drawRoundedRectangle (hi, 6.0f, 1.0f);
        }

        const auto strip = levelStrip (c);
        const int stripH = strip.getHeight();
        const auto track = juce::Rectangle<float> ((float) strip.getX() + 3.0f, (float) strip.getY() + 2.0f,
                                                   (float) juce::jmax (0, cw - 6), (float) juce::jmax (0, stripH - 4));
        g.setColour (col::inset);
        g.fillRoundedRectangle (track, 2.0f);
        // The bar reads the live level here, not drawnBars.
        const float v = master ? bk::mixedits::masterLevel (processor) : bk::mixedits::channelLevel (processor, c);
        if (v > 0.001f)
        {
            g.setColour (v > 0.95f ? col::red : master ? col::amber : col::gold);
            // Lit length grows with the square root of the level, capped at the track: v 0.25
            // fills half.
            g.fillRoundedRectangle (track.withWidth (juce::jmin (track.getWidth(), std::sqrt (v) * track.getWidth())), 2.0f);
        }

        if (! master)
        {
            const auto ch = bk::mixedits::readMixer (processor, c);
            if (ch.mute || ch.solo)
            {
                // Solo wins: amber when soloed, red when only muted.
                g.setColour (ch.solo ? col::amber : col::red);
                g.fillEllipse (stateDot (c));
            }
        }
    }

    for (const auto& text : paintedTexts())
        bk::drawPaintedText (g, text);
}

// Title with the selected channel as a 1-based number, one label per column, and a caption at the
// bottom of each knob.
std::vector<bk::PaintedText> MixerPanel::paintedTexts()
{
    namespace col = bk::colours;
    std::vector<bk::PaintedText> list { { juce::String ("MIXER  ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa2")) + "  CH "
                                              + juce::String (selectedChannel + 1),
                                          { 14, 4, 260, 18 }, 14.0f, true, col::gold } };
    const int cw = columnWidth();
    const int lh = juce::jmin (14, getHeight() - 24);
    for (int c = 0; c < numColumns; ++c)
    {
        const bool master = c == bk::IdeaState::numChannels;
        const bool selected = ! master && c == selectedChannel;
        // MST for the master, else the 1-based channel number; gold when selected, text colour for
        // the master, dim otherwise.
        list.push_back ({ master ? juce::String ("MST") : juce::String (c + 1), { 8 + c * cw, labelTop, cw, lh }, 11.5f,
                          selected || master, selected ? col::gold : master ? col::text : col::textDim, juce::Justification::centred });
    }
    for (int k = 0; k < numKnobs; ++k)
    {
        // knob(k) is never null here because k stays below numKnobs.
        const auto b = knob (k)->getBounds();
        list.push_back ({ knobCaptions[k], { b.getX(), b.getBottom() - 3, b.getWidth(), 14 }, 11.0f, true, col::textDim,
                          juce::Justification::centred, knob (k) });
    }
    return list;
}

// Each fader is at most 28 pixels wide, centred in its column. It spans from under the label to 14
// pixels above the column bottom, leaving room for the level strip. With cw 32: d = 2, the fader
// is 28 wide and set 2 pixels in.
void MixerPanel::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int cw = columnWidth();
    const int lh = juce::jmin (14, H - 24);
    const int r = H - 24 - lh;

    for (int c = 0; c < numColumns; ++c)
    {
        auto* f = c < bk::IdeaState::numChannels ? channelFaders[c] : &masterFader;
        const int d = juce::jmax (0, cw / 2 - 14);
        f->setBounds (8 + c * cw + d, labelTop + lh, juce::jmax (0, cw - 2 * d), juce::jmax (0, r - juce::jmin (14, r)));
    }

    // The right card's area: after 58% of the width, a 24-pixel header, 26 pixels of buttons and a
    // 4-pixel gap at the bottom. The rest is split into two knob rows.
    auto area = getLocalBounds().reduced (8);
    area.removeFromLeft (juce::jmin ((int) (0.58 * W), W - 16));
    const int x0 = area.getX();
    const int rw = area.getWidth();
    area.removeFromTop (24);
    const auto buttons = area.removeFromBottom (26);
    area.removeFromBottom (4);
    const int m = juce::jmax (0, area.getHeight());
    const juce::Rectangle<int> rows[2] { { x0, area.getY(), rw, m / 2 }, { x0, area.getY() + m / 2, rw, m - m / 2 } };

    // Five cells per row, and the fifth takes the remainder: rw 403 gives cells of 80 and a last
    // cell of 83.
    const int cell = rw / 5;
    for (int k = 0; k < numKnobs; ++k)
    {
        // Knobs 0 to 4 fill the top row, 5 to 9 the bottom.
        const auto& row = rows[k / 5];
        const int i = k % 5;
        const int w = i == 4 ? rw - 4 * cell : cell;
        // 12 pixels are held back for the caption that paintedTexts draws from the knob's bottom.
        knob (k)->setBounds (x0 + i * cell, row.getY(), juce::jmax (0, w), juce::jmax (0, row.getHeight() - 12));
    }

    // Mute is up to 44 pixels wide. Solo follows 8 pixels to its right, limited by the width left
    // over.
    const int muteW = juce::jmax (0, juce::jmin (44, rw - 12));
    muteButton.setBounds (x0 + 6, buttons.getY(), muteW, 26);
    const int left = rw - 12 - muteW - 8;
    soloButton.setBounds (muteButton.getRight() + 8, buttons.getY(), juce::jmax (0, juce::jmin (44, left)), 26);
}
