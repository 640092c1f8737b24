/*
 * Edits one pad (bank, pad). Its knobs, boxes and toggles are bound through fields. The waveform
 * strip shows layer 0 with trim handles and chop markers, and each layer has a slot. Sounds are
 * decoded by processor background jobs whose results come back through lifeline roads. Per-layer
 * serials discard results overtaken by a newer choice. Edits go through processor.editPad. status
 * and changed forward to the owner's optional callbacks. CHOP places slices of layer 0 on the
 * empty pads of the same bank, taken from markers or from detected onsets.
 */
#include "pages/PadEditPanel.h"

#include "base/AudioFileReading.h"
#include "base/Counted.h"
#include "base/Mp3Version.h"
#include "base/Paths.h"
#include "library/SoundForge.h"
#include "look/BKLookAndFeel.h"
#include "look/Colours.h"
#include "look/Icons.h"
#include "look/Look.h"
#include "pages/PadChop.h"
#include "processor/BrakkonAudioProcessor.h"
#include "widgets/Knobs.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numLayers = bk::PadSettings::numLayers;
constexpr int numPads = bk::Bank::numPads;
// Least fraction kept between trimStart and trimEnd while dragging.
constexpr float minTrimGap = 0.005f;

const juce::String bullet()
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa2"));
}

// Both bank and pad are clamped to 0 to 15 with this before the processor is read.
int clampIndex (int i) noexcept { return juce::jlimit (0, 15, i); }
} // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
PadEditPanel::PadEditPanel (BrakkonAudioProcessor& p)
    : processor (p)
{
    using P = bk::PadSettings;
    // All nine knobs bind to fields of the shown pad's PadSettings.
    for (auto* k : { &fields.knob (pitchKnob, &P::pitch), &fields.knob (attackKnob, &P::attack),
                     &fields.knob (decayKnob, &P::decay), &fields.knob (sustainKnob, &P::sustain),
                     &fields.knob (releaseKnob, &P::release), &fields.knob (cutoffKnob, &P::filterHz),
                     &fields.knob (gritKnob, &P::grit), &fields.knob (velKnob, &P::velToVol),
                     &fields.knob (punchKnob, &P::punch) })
        addAndMakeVisible (*k);

    // Item IDs start at 1 because a JUCE ComboBox treats ID 0 as no selection. The choke groups 1
    // to 8 get IDs 2 to 9.
    filterBox.addItem ("FILT OFF", 1);
    filterBox.addItem ("LOWPASS", 2);
    filterBox.addItem ("HIPASS", 3);
    addAndMakeVisible (fields.box (filterBox, &P::filterType));
    chokeBox.addItem ("CHOKE OFF", 1);
    for (int n = 1; n <= 8; ++n)
        chokeBox.addItem ("CHOKE " + juce::String (n), n + 1);
    addAndMakeVisible (fields.box (chokeBox, &P::choke));

    addAndMakeVisible (fields.toggle (revButton, &P::reverse));
    syncButton.setTooltip ("Stretch this pad to the host tempo");
    // After the toggle, syncReport says whether a source tempo is known.
    addAndMakeVisible (fields.toggle (syncButton, &P::bpmSync, {}, [this] { syncReport(); }));
    gateButton.setTooltip ("GATE: sound stops when you release the pad. Off = one-shot, the whole sound plays");
    addAndMakeVisible (fields.toggle (gateButton, &P::gate));

    playButton.setTooltip ("Play this pad's sound");
    playButton.onClick = [this] { playPad(); };
    stopButton.setTooltip ("Stop playback on this pad");
    stopButton.onClick = [this] { stopPad(); };
    for (auto* b : { &playButton, &stopButton, &learnButton, &chopButton, &bounceButton, &clearButton })
        addAndMakeVisible (b);

    for (int i = 0; i < numLayers; ++i)
    {
        auto* x = layerClearButtons.add (new juce::TextButton ("X"));
        x->onClick = [this, i] { clearLayer (i); };
        addAndMakeVisible (x);
    }

    learnButton.onClick = [this] { armLearn(); };
    chopButton.onClick = [this] { sprayChops(); };
    bounceButton.onClick = [this] { doBounce(); };
    clearButton.onClick = [this] { clearWholePad(); };

    // Held in a member, so the way the chooser is shown can be replaced; by default it is shown
    // asynchronously.
    launchChooser = [] (juce::FileChooser& fc, int chooserFlags, std::function<void (const juce::FileChooser&)> done) {
        fc.launchAsync (chooserFlags, std::move (done));
    };

    refresh();
}

PadEditPanel::~PadEditPanel()
{
    // The chooser (and a dialog it still shows) goes first, so its callback
    // never runs on a page being torn down.
    chooser.reset();
}

// ---------------------------------------------------------------------------
// The processor's records
// ---------------------------------------------------------------------------
bk::PadSettings PadEditPanel::padRecord (int forBank, int forPad) const
{
    // Clamps, so a read never fails; editPad instead ignores indices out of range.
    return processor.readPad (clampIndex (forBank), clampIndex (forPad));
}

bk::MixerChannel PadEditPanel::mixerRecord (int channel) const
{
    return processor.readMixer (clampIndex (channel));
}

void PadEditPanel::editPad (int forBank, int forPad, const std::function<void (bk::PadSettings&)>& change)
{
    if (! juce::isPositiveAndBelow (forBank, bk::Crate::numBanks) || ! juce::isPositiveAndBelow (forPad, numPads))
        return;
    processor.editPad (forBank, forPad, change);
}

// Resets the layer to a default PadLayer, then sets gain, pitch and origBpm to 0 and the trims to
// the whole sound.
void PadEditPanel::emptyLayer (int forBank, int forPad, int layer)
{
    if (! juce::isPositiveAndBelow (layer, numLayers))
        return;

    // An edit that changes a path reloads the pad's sounds.
    editPad (forBank, forPad, [layer] (bk::PadSettings& s) {
        auto& l = s.layers[(size_t) layer];
        l = bk::PadLayer {};
        l.gain = 0.0f;
        l.pitch = 0.0f;
        l.trimStart = 0.0f;
        l.trimEnd = 1.0f;
        l.origBpm = 0.0f;
    });
}

// ---------------------------------------------------------------------------
// refresh and the sound of layer 0
// ---------------------------------------------------------------------------
void PadEditPanel::refresh()
{
    // Shows the record in the controls. Keeps the waveform cache in step with layer 0's path.
    // Shows each layer's X only when that layer holds a path.
    const bk::PadSettings s = padRecord (bank, pad);

    fields.show (s);

    const auto& path = s.layers[0].path;
    if (path.isEmpty())
    {
        cachedSample = nullptr;
        cachedPath.clear();
        overview = {};
    }
    else if (path != cachedPath || cachedSample == nullptr)
    {
        // Also fetched again while the sound is missing: a relinked folder
        // brings the file back under the same path.
        fetchSample (path);
    }

    for (int i = 0; i < numLayers; ++i)
        layerClearButtons[i]->setVisible (s.layers[(size_t) i].path.isNotEmpty());

    repaint();
}

// Indices are clamped before refresh reads them.
void PadEditPanel::showPad (int newBank, int newPad)
{
    bank = clampIndex (newBank);
    pad = clampIndex (newPad);
    refresh();
}

// A new path drops the old sample and overview at once. A cache hit is used straight away, and its
// overview is built later in paint. Otherwise one background job per path decodes through the
// cache and builds the overview at the current width. fetchingPath stops a second job for the same
// path.
void PadEditPanel::fetchSample (const juce::String& path)
{
    if (path != cachedPath)
    {
        cachedSample = nullptr;
        overview = {};
        cachedPath = path;
    }

    auto& cache = processor.sampleCache();
    if (cache.contains (path))
    {
        cachedSample = cache.get (path);
        return;
    }

    if (fetchingPath == path)
        return;

    fetchingPath = path;
    ++pendingLoads;
    const int columns = waveformColumns (getWidth());
    // The page is captured as a raw pointer and reached only from the lambda given to road.post.
    processor.backgroundJobs().launch ([&cache, path, columns, road = lifeline.road(), page = this] {
        auto sample = cache.get (path);
        bk::PeakOverview built;
        if (sample != nullptr && sample->getLength() >= 2)
        {
            built = bk::PeakOverview::build (sample->buffer.getReadPointer (0), sample->getLength(), columns);
            built.source = sample.get();
        }
        auto peaks = std::make_shared<bk::PeakOverview> (std::move (built));
        // The sample and overview travel back to the message thread, where sampleFetched takes
        // them.
        road.post ([page, path, sample, peaks] { page->sampleFetched (path, sample, std::move (*peaks)); });
    });
}

// pendingLoads goes down for every result. A result for a path no longer shown leaves the cache
// untouched.
void PadEditPanel::sampleFetched (const juce::String& path, bk::LoadedSample::Ptr sample, bk::PeakOverview built)
{
    --pendingLoads;
    if (fetchingPath == path)
        fetchingPath.clear();

    if (path != cachedPath)
        return;

    cachedSample = std::move (sample);
    overview = std::move (built);
    repaint();
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------
juce::Rectangle<float> PadEditPanel::waveformArea (int w, int h) noexcept
{
    // 42% of the width from x 10, y 24. It stops 90 pixels above the bottom, which leaves room for
    // the slots at h - 60.
    return { 10.0f, 24.0f, 0.42f * (float) w, (float) (h - 90) };
}

int PadEditPanel::slotWidth (int w) noexcept
{
    // A quarter of the strip width less 12 pixels of gaps: w 1000 gives (420 - 12) / 4 = 102.
    return ((int) (0.42f * (float) w) - 12) / 4;
}

juce::Rectangle<int> PadEditPanel::slotArea (int w, int h, int layer) noexcept
{
    const int sw = slotWidth (w);
    // Slots are spaced 4 pixels apart: with sw 102, slot 1 starts at x 116.
    return { 10 + layer * (sw + 4), h - 60, sw, 54 };
}

int PadEditPanel::waveformColumns (int w) noexcept
{
    // One peak column per pixel, 4 pixels in from each side, and never fewer than one: w 1000
    // gives 412.
    return std::max (std::max ((int) (0.42f * (float) w), 9) - 8, 1);
}

float PadEditPanel::positionForX (float x, int w) noexcept
{
    // The inverse of x = 14 + t × (0.42w - 8), clamped to 0 to 1. A zero denominator gives 0. With
    // w 1000, x 220 gives 206 / 412 = 0.5.
    const float t = (x - 14.0f) / (0.42f * (float) w - 8.0f);
    return std::isfinite (t) ? juce::jlimit (0.0f, 1.0f, t) : 0.0f;
}

// ---------------------------------------------------------------------------
// Layout and painting
// ---------------------------------------------------------------------------
void PadEditPanel::resized()
{
    const int W = getWidth();
    const int H = getHeight();

    // The controls take what is right of the first 44% of the width. The bottom 24 pixels hold the
    // row of boxes and buttons.
    auto area = getLocalBounds().reduced (8);
    area.removeFromLeft ((int) (0.44f * (float) W));
    auto column = area;
    const int rw = column.getWidth();
    column.removeFromTop (16);
    auto row = column.removeFromBottom (24);
    column.removeFromBottom (6);

    // Each control as wide as its text (the filter and choke boxes show the
    // whole of their longest choice), the spare room shared in the drawn
    // proportions.
    const int u = (rw - 28) / 8;
    bk::layOutRowToFit (row, { { &filterBox, u + 14 }, { &chokeBox, u + 14 }, { &gateButton, u - 4 }, { &syncButton, u - 6 },
                              { &revButton, u - 10 }, { &learnButton, u - 2 }, { &chopButton, u - 6 }, { &bounceButton, u } },
                        5);

    const int kh = column.getHeight();
    auto topRow = column.removeFromTop (kh / 2);
    auto bottomRow = column;
    // Four knob cells per row share columns. The release knob takes what is left of the top row.
    const int kc = rw / 5;
    auto place = [] (juce::Slider& knob, juce::Rectangle<int> cell) {
        knob.setBounds (cell.withHeight (std::max (cell.getHeight() - 10, 0)));
    };
    juce::Slider* top[] = { &pitchKnob, &attackKnob, &decayKnob, &sustainKnob };
    juce::Slider* bottom[] = { &cutoffKnob, &gritKnob, &punchKnob, &velKnob };
    for (int i = 0; i < 4; ++i)
    {
        const auto cell = topRow.removeFromLeft (kc);
        place (*top[i], cell);
        // Bottom cells copy the top cells' x and width so the columns line up.
        place (*bottom[i], bottomRow.removeFromLeft (kc).withX (cell.getX()).withWidth (cell.getWidth()));
    }
    place (releaseKnob, topRow);

    // Right end of the waveform strip. Clear, stop and play sit there from right to left, 60
    // pixels apart.
    const int r = (int) (0.42f * (float) W + 10.0f);
    clearButton.setBounds (r - 58, 2, 56, 18);
    stopButton.setBounds (r - 118, 2, 56, 18);
    playButton.setBounds (r - 178, 2, 56, 18);

    const int sw = slotWidth (W);
    // The X button fills up to 16 pixels at the slot's top-right corner.
    const int xw = std::min (16, sw);
    for (int i = 0; i < numLayers; ++i)
    {
        const auto slot = slotArea (W, H, i);
        layerClearButtons[i]->setBounds (slot.getX() + sw - xw, H - 60, std::max (xw, 0), 14);
    }
}


juce::String PadEditPanel::headerText() const
{
    const auto s = padRecord (bank, pad);
    // The pad's own note override when it is 0 or more, else the pad's entry in the idea's
    // ctrlMap.
    const int note = s.noteOverride >= 0 ? s.noteOverride : processor.readIdea().ctrlMap[(size_t) clampIndex (pad)];
    return "PAD " + juce::String (pad + 1) + "  " + bullet() + "  BANK " + juce::String (bank + 1) + "  " + bullet()
           + "  NOTE " + juce::String (note);
}

std::vector<bk::PaintedText> PadEditPanel::paintedTexts() const
{
    namespace col = bk::colours;
    // The header line ends before PLAY.
    std::vector<bk::PaintedText> list { { headerText(), { 10, 4, juce::jmax (0, playButton.getX() - 14), 16 }, 12.0f, true, col::gold } };
    const std::pair<const juce::Component*, const char*> captions[] {
        { &pitchKnob, "PITCH" },   { &attackKnob, "ATTACK" }, { &decayKnob, "DECAY" }, { &sustainKnob, "SUSTAIN" },
        { &releaseKnob, "RELEASE" }, { &cutoffKnob, "CUTOFF" }, { &gritKnob, "GRIT" },   { &punchKnob, "PUNCH" },
        { &velKnob, "VEL" },
    };
    for (const auto& [control, text] : captions)
        list.push_back ({ text, { control->getX(), control->getBottom() - 4, control->getWidth(), 14 }, 11.5f, true, col::textDim,
                          juce::Justification::centred, control });

    // With no sound of at least two frames, the empty strip shows a drop prompt centred on it,
    // with a second line under it, each clipped to the strip's lower edge.
    if (cachedSample == nullptr || cachedSample->getLength() < 2)
    {
        const int W = getWidth(), H = getHeight();
        const float wf = 0.42f * (float) W;
        const float cy = 24.0f + (float) (H - 90) / 2.0f;
        const float b = (float) (H - 66);
        list.push_back ({ "DROP A SOUND ON THE PAD",
                          juce::Rectangle<float> (10.0f, cy, wf, std::min (std::max (b - cy, 0.0f), 18.0f)).toNearestInt(), 12.5f, true,
                          col::text.withAlpha (0.85f), juce::Justification::centred });
        list.push_back ({ "WAV, AIFF, FLAC, MP3  " + bullet() + "  or click to browse",
                          juce::Rectangle<float> (10.0f, cy + 20.0f, wf, std::min (std::max (b - cy - 20.0f, 0.0f), 16.0f)).toNearestInt(),
                          11.0f, false, col::textDim, juce::Justification::centred });
    }
    else
    {
        // Under the waveform, at the strip's bottom left.
        const float wf = 0.42f * (float) getWidth();
        list.push_back ({ "shift-click: chop markers", { 18, 28, (int) std::max (wf - 16.0f, 0.0f), std::max (getHeight() - 98, 0) }, 10.0f,
                          false, col::muted, juce::Justification::bottomLeft });
    }
    return list;
}

void PadEditPanel::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    const float wf = 0.42f * (float) W;
    const float iw = wf - 8.0f;
    const auto s = padRecord (bank, pad);

    // Control card.
    {
        // The control card runs from 44.5% of the width to 6 pixels from the right edge.
        const float outer = (float) std::max (W - 12, 0);
        const float L = std::min (outer, 0.445f * (float) W);
        const juce::Rectangle<float> card (6.0f + L, 6.0f, outer - L, (float) std::max (H - 12, 0));
        g.setColour (bk::colours::card);
        g.fillRoundedRectangle (card, 10.0f);
        g.setColour (bk::colours::panelEdge);
        g.drawRoundedRectangle (card.translated (0.5f, 0.5f)
                                    .withWidth (std::max (card.getWidth() - 1.0f, 0.0f))
                                    .withHeight (std::max (card.getHeight() - 1.0f, 0.0f)),
                                10.0f, 1.0f);
    }

    // Waveform strip.
    const auto strip = waveformArea (W, H);
    g.setColour (bk::colours::inset);
    g.fillRoundedRectangle (strip, 8.0f);
    g.setColour (bk::colours::panelEdge);
    g.drawRoundedRectangle (strip, 8.0f, 1.0f);

    const float stripH = (float) (H - 90);
    if (cachedSample != nullptr && cachedSample->getLength() >= 2)
    {
        const int columns = waveformColumns (W);
        // The overview is rebuilt here when its source or column count changed, for example after
        // a resize or a cache hit.
        if (! overview.matches (cachedSample.get(), columns))
        {
            overview = bk::PeakOverview::build (cachedSample->buffer.getReadPointer (0), cachedSample->getLength(), columns);
            overview.source = cachedSample.get();
        }

        // Centre line of the strip. Full scale reaches 44% of the strip height, so peaks stay
        // inside it.
        const float y0 = 24.0f + stripH / 2.0f;
        const float a = 0.44f * stripH;
        g.setColour (bk::colours::gold.withAlpha (0.8f));
        for (int k = 0; k < columns; ++k)
        {
            const auto& c = overview.peaks[(size_t) k];
            const float top = y0 - c.hi * a;
            // The extra pixel keeps a flat column visible.
            const float bottom = y0 - c.lo * a + 1.0f;
            g.fillRect (14.0f + (float) k, top, 1.0f, bottom - top);
        }

        const auto& l0 = s.layers[0];
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        // Shades the parts outside the trims; the right shade runs to the strip's inner right edge
        // at 6 + wf.
        g.fillRect (14.0f, 24.0f, l0.trimStart * iw, stripH);
        const float endX = 14.0f + l0.trimEnd * iw;
        g.fillRect (endX, 24.0f, (6.0f + wf) - endX, stripH);

        g.setColour (bk::colours::amber);
        g.fillRect (14.0f + l0.trimStart * iw - 1.5f, 24.0f, 3.0f, stripH);
        g.fillRect (14.0f + l0.trimEnd * iw - 1.5f, 24.0f, 3.0f, stripH);

        // Markers live in this panel's map, keyed bank × 16 + pad, not in the pad's record.
        if (const auto found = chopMarkers.find (bank * 16 + pad); found != chopMarkers.end())
        {
            g.setColour (bk::colours::accent);
            for (const float m : found->second)
            {
                const float x = 14.0f + m * iw;
                g.fillRect (x - 1.0f, 24.0f, 2.0f, stripH);
                juce::Path tri;
                tri.addTriangle (x - 5.0f, 24.0f, x + 5.0f, 24.0f, x, 32.0f);
                g.fillPath (tri);
            }
        }

    }
    else
    {
        // 0.21W is half of the strip's 0.42W, so the icon is centred over the strip.
        const float cx = 10.0f + 0.21f * (float) W;
        const float cy = 24.0f + stripH / 2.0f;

        juce::Path outline;
        outline.addRoundedRectangle (16.0f, 30.0f, std::max (wf - 12.0f, 0.0f), (float) std::max (H - 102, 0), 7.0f);
        juce::Path dashed;
        const float dashes[] = { 5.0f, 4.0f };
        juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (bk::colours::textDim.withAlpha (0.7f));
        g.fillPath (dashed);

        g.setColour (bk::colours::gold);
        bk::drawIcon (g, bk::Icon::upload, { cx - 17.0f, cy - 39.0f, 34.0f, 30.0f }, 2.0f);
    }

    for (const auto& text : paintedTexts())
        bk::drawPaintedText (g, text);

    // Layer slots.
    for (int i = 0; i < numLayers; ++i)
    {
        // Filled slots show the layer's name; empty ones show PAIR and their 1-based number.
        const auto slot = slotArea (W, H, i);
        const auto slotF = slot.toFloat();
        const auto& layer = s.layers[(size_t) i];
        const bool filled = layer.path.isNotEmpty();

        g.setColour (filled ? bk::colours::padFaceHi : bk::colours::padFaceLo);
        g.fillRoundedRectangle (slotF, 4.0f);
        g.setColour (filled ? bk::colours::gold.withAlpha (0.6f) : bk::colours::panelEdge);
        g.drawRoundedRectangle (slotF, 4.0f, 1.0f);
        g.setFont (bk::bkFont (9.0f, false));
        if (filled)
        {
            g.setColour (bk::colours::text);
            g.drawFittedText (layer.name, slot.getX() + 3, H - 60 + 15, std::max (slot.getWidth() - 6, 0), 36,
                              juce::Justification::centredTop, 2);
        }
        else
        {
            g.setColour (bk::colours::textDim);
            g.drawText ("PAIR " + juce::String (i + 1), slot, juce::Justification::centred, true);
        }
    }
}

// ---------------------------------------------------------------------------
// Mouse: trims, markers, the chooser
// ---------------------------------------------------------------------------
void PadEditPanel::mouseDown (const juce::MouseEvent& e)
{
    // Any click cancels a trim drag. Only clicks inside the strip (x 10 to 10 + 0.42W, y 24 to H -
    // 66) act.
    dragHandle = -1;
    const int W = getWidth();
    const int H = getHeight();
    const auto pos = e.position;
    if (! (pos.x >= 10.0f && pos.y >= 24.0f && pos.x < 10.0f + 0.42f * (float) W && pos.y < (float) (H - 66)))
        return;

    if (cachedSample == nullptr)
    {
        // The pad's sound is still being read: the strip is not empty.
        if (fetchingPath.isNotEmpty() && fetchingPath == cachedPath)
            return;

        // Bank and pad are taken now, so the chosen file goes to the pad that was clicked even if
        // another pad is shown by then.
        const int forBank = bank, forPad = pad;
        // The chooser is kept as a member while its dialog is open; the destructor resets it
        // first.
        chooser = std::make_unique<juce::FileChooser> ("Choose a sound",
                                                       bk::existingUserFolder (juce::File::userMusicDirectory),
                                                       "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg");
        if (launchChooser)
            launchChooser (*chooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                           [this, forBank, forPad] (const juce::FileChooser& fc) { soundChosen (forBank, forPad, fc.getResult()); });
        return;
    }

    const float t = positionForX (pos.x, W);
    // A shift-click toggles a marker; status is reported only when a marker was added.
    if (e.mods.isShiftDown())
    {
        auto& markers = chopMarkers[bank * 16 + pad];
        if (bk::padchop::toggleMarker (markers, t))
            status (juce::String ((int) markers.size()) + " chop markers - hit CHOP to spray");
        repaint();
        return;
    }

    const auto l0 = padRecord (bank, pad).layers[0];
    const float iw = 0.42f * (float) W - 8.0f;
    const float startX = 14.0f + iw * l0.trimStart;
    const float endX = 14.0f + iw * l0.trimEnd;
    // Picks the nearer trim handle, and ties go to the end handle. With the start at x 14 and the
    // end at x 426, a click at 300 picks the end.
    dragHandle = std::abs (pos.x - endX) <= std::abs (pos.x - startX) ? 1 : 0;
    // Applies the click at once, so a plain click moves the handle.
    mouseDrag (e);
}

void PadEditPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (dragHandle < 0 || cachedSample == nullptr)
        return;

    const float t = positionForX (e.position.x, getWidth());
    const int handle = dragHandle;
    editPad (bank, pad, [handle, t] (bk::PadSettings& s) {
        auto& l0 = s.layers[0];
        // Each handle stays minTrimGap from the other: with trimEnd 0.5, dragging the start to 0.7
        // sets it to 0.495.
        if (handle == 0)
            l0.trimStart = std::min (t, l0.trimEnd - minTrimGap);
        else
            l0.trimEnd = std::max (t, l0.trimStart + minTrimGap);
    });
    repaint();
}

// A chosen file always goes to layer 0 of the pad captured when the chooser opened.
void PadEditPanel::soundChosen (int forBank, int forPad, const juce::File& file)
{
    if (! file.existsAsFile())
        return;
    assignSound (forBank, forPad, 0, file.getFullPathName(), file.getFileNameWithoutExtension());
}

// ---------------------------------------------------------------------------
// Drops
// ---------------------------------------------------------------------------
bool PadEditPanel::isAcceptedSoundFile (const juce::String& path)
{
    // Extensions are matched without regard to case.
    for (const char* ext : { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg" })
        if (path.endsWithIgnoreCase (ext))
            return true;
    return false;
}

// The slot under the pointer; else the first empty layer; else -1, and the drop is ignored.
int PadEditPanel::dropLayerFor (int x, int y) const
{
    for (int i = 0; i < numLayers; ++i)
        if (slotArea (getWidth(), getHeight(), i).contains (x, y))
            return i;

    const auto s = padRecord (bank, pad);
    for (int i = 0; i < numLayers; ++i)
        if (s.layers[(size_t) i].path.isEmpty())
            return i;
    return -1;
}

bool PadEditPanel::isInterestedInDragSource (const SourceDetails& details)
{
    return details.description.toString().startsWith ("sample|");
}

void PadEditPanel::itemDropped (const SourceDetails& details)
{
    const int layer = dropLayerFor (details.localPosition.x, details.localPosition.y);
    if (layer < 0)
        return;

    // "sample|<path>|<name>": the path is everything up to the last bar, so
    // a path that holds a bar itself stays whole.
    const auto text = details.description.toString();
    if (! text.startsWith ("sample|"))
        return;
    // Skips the 7 characters of the prefix: "sample|a|b.wav|Kick" gives the path "a|b.wav" and the
    // name "Kick".
    const auto rest = text.substring (7);
    const int lastBar = rest.lastIndexOfChar ('|');
    if (lastBar < 0)
        return;
    assignSound (bank, pad, layer, rest.substring (0, lastBar), rest.substring (lastBar + 1));
}

bool PadEditPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& f : files)
        if (isAcceptedSoundFile (f))
            return true;
    return false;
}

void PadEditPanel::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (files.isEmpty())
        return;
    // Only the first accepted file of a multi-file drop is assigned.
    const int layer = dropLayerFor (x, y);
    if (layer < 0)
        return;

    for (const auto& f : files)
    {
        if (isAcceptedSoundFile (f))
        {
            const juce::File file (f);
            assignSound (bank, pad, layer, file.getFullPathName(), file.getFileNameWithoutExtension());
            return;
        }
    }
}

// Flat index of bank, pad and layer. No range check here, so callers pass valid indices.
juce::uint64& PadEditPanel::newestLoadOf (int forBank, int forPad, int layer)
{
    return newestLoads[(forBank * numPads + forPad) * bk::PadSettings::numLayers + layer];
}

void PadEditPanel::assignSound (int forBank, int forPad, int layer, const juce::String& path, const juce::String& name)
{
    // Each assignment gets a new serial, which becomes the newest for its layer. Only the result
    // carrying it may land.
    const auto serial = ++loadSerial;
    newestLoadOf (forBank, forPad, layer) = serial;

    auto& cache = processor.sampleCache();
    if (cache.contains (path))
    {
        // A sound already cached is handled at once, without a job.
        soundDecoded (forBank, forPad, layer, serial, path, name, true, {});
        return;
    }

    ++pendingLoads;
    processor.backgroundJobs().launch (
        [&cache, forBank, forPad, layer, serial, path, name, road = lifeline.road(), page = this]
        {
            // A non-null result from the cache counts as decoded.
            const bool ok = cache.get (path) != nullptr;
            // Why it did not decode, as every load says it; read here, off
            // the message thread.
            const auto why = ok ? juce::String() : bk::unreadableSoundMessage (juce::File (path));
            road.post (
                [page, forBank, forPad, layer, serial, path, name, ok, why]
                {
                    // Decremented before the serial check in soundDecoded, so the count balances
                    // even for results that are dropped.
                    --page->pendingLoads;
                    page->soundDecoded (forBank, forPad, layer, serial, path, name, ok, why);
                });
        });
}

void PadEditPanel::soundDecoded (int forBank, int forPad, int layer, juce::uint64 serial, const juce::String& path,
                                 const juce::String& name, bool ok, const juce::String& why)
{
    // A sound taken for this layer since: it is the one the user wants
    // there, and its own line tells how it went.
    if (newestLoadOf (forBank, forPad, layer) != serial)
        return;

    if (! ok)
    {
        status (why);
        return;
    }

    // Decoded already: the assignment below is served from the cache.
    if (! processor.assignSample (forBank, forPad, layer, path, name))
        return;
    refresh();
    changed();
    // Said as a drop on the pad grid says it; a layer past the first is named
    // as its slot is.
    status (name + "  ->  PAD " + juce::String (forPad + 1)
            + (layer > 0 ? ", PAIR " + juce::String (layer + 1) : juce::String()));
}

// ---------------------------------------------------------------------------
// CHOP
// ---------------------------------------------------------------------------
int PadEditPanel::spraySlices (const std::vector<float>& bounds)
{
    // Copies layer 0's path, name and choke group onto the bank's empty pads in order. Slice k
    // gets bounds k and k + 1. Stops when slices or empty pads run out, and returns how many were
    // placed. Bounds {0, 0.25, 0.5, 1} make three slices; with two empty pads, two are placed.
    const auto source = padRecord (bank, pad);
    const juce::String path = source.layers[0].path;
    const juce::String name = source.layers[0].name;
    const int choke = source.choke;

    const int slices = (int) bounds.size() - 1;
    int k = 0;
    for (int p = 0; p < numPads && k < slices; ++p)
    {
        if (padRecord (bank, p).hasSound())
            continue;

        processor.assignSample (bank, p, 0, path, name + " chop" + juce::String (k + 1));
        const float from = bounds[(size_t) k], to = bounds[(size_t) k + 1];
        editPad (bank, p, [from, to, choke] (bk::PadSettings& s) {
            s.layers[0].trimStart = from;
            s.layers[0].trimEnd = to;
            s.choke = choke;
        });
        ++k;
    }
    return k;
}

void PadEditPanel::sprayChops()
{
    const auto l0 = padRecord (bank, pad).layers[0];
    // Chopping needs a decoded sample that is layer 0's current sound.
    if (cachedSample == nullptr || l0.path.isEmpty() || cachedPath != l0.path)
    {
        status ("Nothing to chop - load a sound first");
        return;
    }

    // Markers on this pad take priority; otherwise onsets are detected.
    const int key = bank * 16 + pad;
    if (const auto found = chopMarkers.find (key); found != chopMarkers.end() && ! found->second.empty())
    {
        // Marker bounds lie within the trims, while onset bounds cover the whole sound from 0 to
        // 1.
        const auto bounds = bk::padchop::boundsFromMarkers (l0.trimStart, l0.trimEnd, found->second);
        const int filled = spraySlices (bounds);
        // The markers stay when nothing could be placed, so the user can make
        // room and press CHOP again.
        if (filled > 0)
        {
            chopMarkers.erase (key);
            status (juce::String (filled) + " marker chops sprayed across the bank");
        }
        else
        {
            status ("No empty pads in this bank");
        }
        changed();
        repaint();
        return;
    }

    const int frames = cachedSample->getLength();
    const auto starts = bk::padchop::findSliceStarts (cachedSample->buffer.getReadPointer (0), frames);
    if (starts.tooQuiet)
    {
        status ("Too quiet to chop");
        return;
    }
    // Fewer than two starts would make a single slice.
    if (starts.frames.size() < 2)
    {
        status ("Only found one hit - nothing to spray");
        return;
    }

    const int filled = spraySlices (bk::padchop::boundsFromStarts (starts.frames, frames));
    status (filled > 0 ? bk::counted (filled, "chop", "chops") + " sprayed across the bank"
                       : juce::String ("No empty pads in this bank"));
    changed();
}

// ---------------------------------------------------------------------------
// PLAY, STOP, CLEAR, X, LEARN, SYNC, BOUNCE
// ---------------------------------------------------------------------------
bool PadEditPanel::pushEvent (float velocity, bool noteOn)
{
    BrakkonAudioProcessor::PadEvent event;
    event.bank = bank;
    event.pad = pad;
    event.velocity = velocity;
    event.noteOn = noteOn;
    // Returns the processor's answer, which both callers ignore.
    return processor.pushPadEvent (event);
}

void PadEditPanel::playPad()
{
    pushEvent (1.0f, true);
}

void PadEditPanel::stopPad()
{
    // A note-off with velocity -1 for the shown pad.
    pushEvent (-1.0f, false);
    // The browser's audition stops too, through the engine's own request.
    processor.stopPreview();
}

void PadEditPanel::clearWholePad()
{
    processor.clearPad (bank, pad);
    refresh();
    changed();
}

void PadEditPanel::clearLayer (int layer)
{
    emptyLayer (bank, pad, layer);
    refresh();
    // The grid shows the pad's name and the bank strip whether a bank is
    // empty: both change with the layer.
    changed();
}

void PadEditPanel::armLearn()
{
    // Status is reported only when the processor armed learning.
    if (processor.armLearn (clampIndex (bank), clampIndex (pad)))
        status ("Hit a pad on your controller...");
}

void PadEditPanel::tick (const bk::PageTick&)
{
    // Polled on each tick; a negative note means nothing was learned.
    const int note = processor.takeLearnedNote();
    if (note < 0)
        return;

    // The pad that took the note, which is the one LEARN was armed for.
    const int learned = processor.learnedPadIndex();
    // The learned index taken modulo numPads gives the pad within its bank, shown 1-based; the
    // shown pad is used when no index is given.
    const int padNumber = (learned >= 0 ? learned % numPads : pad) + 1;
    status ("Pad " + juce::String (padNumber) + " mapped to note " + juce::String (note));
    repaint();
}

void PadEditPanel::syncReport()
{
    if (! padRecord (bank, pad).bpmSync)
        return;

    const float tempo = padRecord (bank, pad).layers[0].origBpm;
    // Written as a negation so a NaN tempo also counts as unknown.
    if (! (tempo >= 1.0f))
        status ("No tempo detected for this sound - SYNC will engage once one is known");
    else
        status ("SYNC on - source " + juce::String (tempo, 1) + " BPM follows host tempo");
}

void PadEditPanel::doBounce()
{
    const auto source = padRecord (bank, pad);
    if (! source.hasSound())
    {
        status ("Nothing on this pad to bounce");
        return;
    }

    bk::launchPadBounce (processor, clampIndex (bank), clampIndex (pad), lifeline,
                         [this] (const juce::File& file) { status (bk::bounceReport (file)); });
}

juce::String bk::bounceReport (const juce::File& file)
{
    return file.existsAsFile() ? "Bounced to Customs: " + file.getFileName() : juce::String ("Bounce failed");
}

// Clamps bank and pad. It copies only that pad and its mixer channel (the channel has the pad's
// index) into a fresh idea for the worker. The file it renders is posted back through the asker's
// road, and done may be empty.
void bk::launchPadBounce (BrakkonAudioProcessor& processor, int bank, int pad, const MessageThreadLifeline& asker,
                          std::function<void (const juce::File&)> done)
{
    // The worker renders copies taken now: the pad and its mixer channel, in
    // an idea of their own.
    auto copy = std::make_shared<bk::IdeaState>();
    const int b = juce::jlimit (0, bk::Crate::numBanks - 1, bank);
    const int p = juce::jlimit (0, bk::Bank::numPads - 1, pad);
    copy->crate.banks[(size_t) b].pads[(size_t) p] = processor.readPad (b, p);
    copy->mixer[(size_t) p] = processor.readMixer (p);

    auto& cache = processor.sampleCache();
    auto& library = processor.sampleLibrary();
    processor.backgroundJobs().launch ([copy, b, p, &cache, &library, road = asker.road(), done = std::move (done)] {
        const auto file = bk::SoundForge::bouncePad (*copy, b, p, cache, library);
        road.post ([done, file] {
            if (done)
                done (file);
        });
    });
}

void PadEditPanel::status (const juce::String& text)
{
    // Forwards only when the owner set a callback; the same holds for changed().
    if (onStatus)
        onStatus (text);
}

void PadEditPanel::changed()
{
    if (onChanged)
        onChanged();
}
