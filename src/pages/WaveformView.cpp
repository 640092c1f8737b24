/*
 * Shows the sample editor's sound as a peak overview coloured by slice, with chop markers, a
 * selection, an info plate and an outline that can pulse. Mouse gestures add, drag and delete
 * markers, select a range, and zoom or scroll the view; dropped sounds are passed to onLoad. The
 * bk::wave functions keep markers in range, spread even slices and find onsets. sound() caches the
 * processor's editor sound against its edit version, and updatePeaks rebuilds the min/max columns
 * only when the sound, width or view has moved. Chops are always read fresh from the processor and
 * written back through setChops, which also marks the peaks dirty.
 */
#include "pages/WaveformView.h"

#include "look/Look.h"
#include "widgets/SampleDrop.h"
#include "processor/BrakkonAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace bk::wave
{
// Keeps a marker at least 64 frames from either end when the sound has 128 frames or more. For
// example, with 1000 frames, 10 becomes 64 and 990 becomes 936. With 100 frames the margin cannot
// fit, so the position is limited to 1..99.
int clampMarker (int pos, int numFrames)
{
    constexpr int margin = 64;
    if (numFrames - margin >= margin)
        return pos < margin ? margin : std::min (pos, numFrames - margin);
    // Too short for the margin: anywhere strictly inside the sound.
    return juce::jlimit (1, juce::jmax (1, numFrames - 1), pos);
}

// Expects chops sorted ascending and keeps them sorted. It removes the marker, clamps the target
// and reinserts it, then returns its new index, or -1 with chops untouched for a bad index.
// Example: {100,200,300} with index 0 moved to 250 gives {200,250,300} and returns 1.
int moveMarker (juce::Array<int>& chops, int index, int to, int numFrames)
{
    if (! juce::isPositiveAndBelow (index, chops.size()))
        return -1;
    const int value = clampMarker (to, numFrames);
    chops.remove (index);
    // The moved marker goes before any marker of equal value, so that it
    // keeps its place when it has not passed one.
    int at = 0;
    while (at < chops.size() && chops.getUnchecked (at) < value)
        ++at;
    chops.insert (at, value);
    return at;
}

// Returns k-1 markers at numFrames*j/k, rounded. A k of zero or less gives one slice and no
// markers, and k is capped at 128 slices, which is 127 markers, the same limit mouseDown enforces.
// Example: 1000 frames and k 3 give 333 and 667.
juce::Array<int> evenSlices (int numFrames, int k)
{
    juce::Array<int> chops;
    const int count = k <= 0 ? 1 : std::min (k, 128);
    for (int j = 1; j < count; ++j)
        chops.add ((int) std::llround ((double) numFrames * j / count));
    return chops;
}

// Finds onsets in the mid of the first two channels. It takes the RMS of each 256-frame block and
// marks a block that beats 18% of the loudest block and is 1.5 times the block before it. Onsets
// must be at least 50 ms apart: at 44100 Hz that is 44100*0.05/256 = 8.6, so 8 blocks.
juce::Array<int> autoChop (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::Array<int> kept;
    const int n = audio.getNumSamples();
    // Fewer than 2048 frames, or no channel, gives no markers.
    if (n < 2048 || audio.getNumChannels() < 1)
        return kept;
    const float* left = audio.getReadPointer (0);
    // A mono sound reads channel 0 twice, so the mid is that channel itself.
    const float* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);

    constexpr int frame = 256;
    // Frames past the last whole block are not measured.
    const int frames = n / frame;
    std::vector<float> energy ((size_t) frames);
    float peak = 0.0f;
    for (int f = 0; f < frames; ++f)
    {
        float sum = 0.0f;
        for (int i = f * frame; i < (f + 1) * frame; ++i)
        {
            const float m = (left[i] + right[i]) * 0.5f;
            sum += m * m;
        }
        energy[(size_t) f] = std::sqrt (sum / (float) frame);
        peak = std::max (peak, energy[(size_t) f]);
    }
    // A near-silent sound, or a single block with no predecessor to compare against, gives no
    // markers.
    if (peak <= 0.0001f || frames < 2)
        return kept;

    const int gap = std::max (1, (int) (sampleRate * 0.05 / frame));
    const float threshold = 0.18f * peak;
    // Starting at -gap lets the very first compared block qualify.
    int last = -gap;
    for (int f = 1; f < frames; ++f)
    {
        if (energy[(size_t) f] > threshold && energy[(size_t) f] > 1.5f * energy[(size_t) f - 1] && f - last >= gap)
        {
            // The gap restarts even when the onset is dropped below, so a rejected edge onset
            // still holds off the next one.
            last = f;
            const int pos = frame * f;
            // Keeps onsets more than 1024 frames from both ends.
            if (pos >= 1025 && pos < n - 1024)
                kept.add (pos);
        }
    }

    const int count = kept.size();
    // From 32 onsets up, keeps 31 of them picked evenly, always including the first and last. With
    // 61 onsets, index k*60/30 = 2k keeps every other one.
    if (count >= 32)
    {
        juce::Array<int> thinned;
        for (int k = 0; k <= 30; ++k)
            thinned.add (kept.getUnchecked ((int) std::llround (k * (count - 1) / 30.0)));
        return thinned;
    }
    return kept;
}
} // namespace bk::wave

namespace
{
// Steps the hue by the golden ratio's fraction so neighbouring slices get far-apart colours: k 0
// gives hue 0.02, and k 1 gives 0.638.
juce::Colour hueColour (int k, float saturation, float brightness, float alpha)
{
    const double h = 0.02 + 0.61803 * k;
    return juce::Colour::fromHSV ((float) (h - std::floor (h)), saturation, brightness, alpha);
}

// Maps a fraction to an alpha byte, clamped to 0..255.
juce::uint8 alphaByte (float fraction)
{
    if (fraction <= 0.0f)
        return 0;
    if (fraction >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (255.0f * fraction);
}
} // namespace

WaveformView::WaveformView (BrakkonAudioProcessor& proc) : processor (proc) {}

WaveformView::~WaveformView() = default;

bk::EditorSound WaveformView::sound() const
{
    // The version is read first: a sound installed after it moves it on
    // again, so the next call reads once more.
    const auto version = processor.editVersion();
    if (version != shownVersion)
    {
        const auto s = processor.readEditorSound();
        // A sound of length zero is treated as no sound.
        shownSound = s.length() > 0 ? s : bk::EditorSound();
        // The missing-edit description is only looked up when there is no sound to show.
        shownMissing = shownSound ? std::nullopt : processor.missingEditorSound();
        shownVersion = version;
    }
    return shownSound;
}

int WaveformView::soundLength() const
{
    return sound().length();
}

// A viewLen of zero means the whole sound is shown. Example: width 500, 1000 frames and no zoom
// put x 250 at frame 500. The result is truncated and limited to 0..n.
int WaveformView::sampleAtX (float x) const
{
    const int n = soundLength();
    if (n <= 0 || getWidth() <= 0)
        return 0;
    const double len = viewLen > 0.0 ? viewLen : (double) n;
    const double v = viewStart + (double) (x / (float) getWidth()) * len;
    if (v < 0.0)
        return 0;
    if (v > n)
        return n;
    return (int) v;
}

// The inverse of sampleAtX, left unclamped, so frames outside the view give x values off the
// component.
float WaveformView::xForSample (double s) const
{
    const int n = soundLength();
    if (n <= 0)
        return 0.0f;
    const double len = viewLen > 0.0 ? viewLen : (double) n;
    return (float) (getWidth() * ((s - viewStart) / len));
}

// Returns the first marker within 7 px, so the lower index wins where markers crowd together.
int WaveformView::markerNear (const juce::Array<int>& chops, float x) const
{
    for (int i = 0; i < chops.size(); ++i)
        if (std::abs (xForSample (chops.getUnchecked (i)) - x) < 7.0f)
            return i;
    return -1;
}

// Replaces the processor's chops. The peaks go dirty so the overview is rebuilt before the next
// paint.
void WaveformView::setChops (const juce::Array<int>& chops)
{
    processor.editSampleEditor ([&chops] (bk::SampleEditState& s) { s.chops = chops; });
    peaksDirty = true;
    repaint();
}

void WaveformView::soundChanged()
{
    peaksDirty = true;
    repaint();
}

// Clears the selection and returns to the whole-sound view.
void WaveformView::resetView()
{
    selStart = selEnd = -1;
    viewStart = viewLen = 0.0;
    peaksDirty = true;
    repaint();
}

// ---------------------------------------------------------------------------
// Gestures
// ---------------------------------------------------------------------------
void WaveformView::mouseDown (const juce::MouseEvent& e)
{
    // In order: shift-click adds a marker, a click near a marker grabs it, and any other click
    // starts a selection.
    const int n = soundLength();
    if (n <= 0)
        return;
    const float x = e.position.x;
    auto chops = processor.readSampleEditor().chops;

    if (e.mods.isShiftDown())
    {
        const int pos = sampleAtX (x);
        // Uses the same 64-frame margin from each end that clampMarker enforces.
        if (pos < 64 || pos > n - 64)
            return;
        // 127 markers make 128 slices, the same cap evenSlices applies.
        if (chops.size() >= 127)
        {
            if (onStatus)
                onStatus ("127 chops max");
            return;
        }
        chops.add (pos);
        // Chops must stay sorted, because moveMarker, the slice colouring and paint all rely on
        // it.
        std::sort (chops.begin(), chops.end());
        setChops (chops);
        // The slice count is always one more than the marker count.
        if (onSlicesChanged)
            onSlicesChanged (chops.size() + 1);
        if (onStatus)
            onStatus (juce::String (chops.size() + 1) + " slices - play them up the keys");
        return;
    }

    if (chops.size() > 0)
    {
        const int i = markerNear (chops, x);
        if (i >= 0)
        {
            dragMarker = i;
            return;
        }
    }

    dragMarker = -1;
    selecting = true;
    const int pos = sampleAtX (x);
    selAnchor = selStart = selEnd = pos;
    repaint();
}

void WaveformView::mouseDrag (const juce::MouseEvent& e)
{
    const int n = soundLength();
    if (n <= 0)
        return;
    if (dragMarker >= 0)
    {
        // Reads the chops fresh, and the bound check below covers chops that shrank since the
        // grab.
        auto chops = processor.readSampleEditor().chops;
        if (dragMarker < chops.size())
        {
            // The drag follows the marker it grabbed, wherever the sort puts it.
            dragMarker = bk::wave::moveMarker (chops, dragMarker, sampleAtX (e.position.x), n);
            setChops (chops);
        }
        repaint();
        return;
    }
    if (selecting)
    {
        const int pos = sampleAtX (e.position.x);
        // The selection spans the anchor and the pointer whichever side the pointer is on.
        selStart = std::min (pos, selAnchor);
        selEnd = std::max (pos, selAnchor);
        repaint();
    }
}

void WaveformView::mouseUp (const juce::MouseEvent&)
{
    // A selection under 32 frames counts as a plain click and is dropped.
    if (selecting && selEnd - selStart < 32)
        selStart = selEnd = -1;
    selecting = false;
    dragMarker = -1;
    repaint();
}

void WaveformView::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A double-click on a marker deletes it; anywhere else it clears the selection.
    auto chops = processor.readSampleEditor().chops;
    const int i = markerNear (chops, e.position.x);
    if (i >= 0)
    {
        chops.remove (i);
        setChops (chops);
        if (onSlicesChanged)
            onSlicesChanged (chops.size() + 1);
        return;
    }
    selStart = selEnd = -1;
    repaint();
}

// Vertical wheel zooms around the frame under the pointer, in by 0.82 or out by 1.22, with the
// view length kept between 256 and n. Horizontal wheel scrolls by half a view per unit of deltaX.
void WaveformView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int n = soundLength();
    if (n <= 0 || getWidth() <= 0)
        return;
    const double len = viewLen > 0.0 ? viewLen : (double) n;
    if (std::abs (wheel.deltaY) > std::abs (wheel.deltaX))
    {
        const double a = juce::jlimit (0.0, (double) n, viewStart + (double) (e.position.x / (float) getWidth()) * len);
        const double f = wheel.deltaY > 0.0f ? 0.82 : 1.22;
        double len2 = f * len;
        len2 = len2 < 256.0 ? 256.0 : std::min (len2, (double) n);
        // Keeps the anchor frame under the pointer. Example: 10000 frames, whole view, pointer at
        // mid: a 5000, len2 8200, s = 5000 - 5000*8200/10000 = 900, and (5000-900)/8200 = 0.5 of
        // the width.
        const double s = a - (a - viewStart) * len2 / len;
        viewStart = s < 0.0 ? 0.0 : std::min ((double) n - len2, s);
        // A view as long as the sound goes back to zero, the whole-sound state.
        viewLen = len2 >= n ? 0.0 : len2;
        if (viewLen <= 0.0)
            viewStart = 0.0;
    }
    else
    {
        viewStart = viewStart - 0.5 * wheel.deltaX * len;
        // Keeps the view inside the sound; at full view n - len is 0, so the start stays 0.
        viewStart = viewStart < 0.0 ? 0.0 : std::min (viewStart, (double) n - len);
    }
    peaksDirty = true;
    repaint();
}

// ---------------------------------------------------------------------------
// Peak overview
// ---------------------------------------------------------------------------
bool WaveformView::updatePeaks()
{
    // Returns true only when it rebuilt the columns. A rebuild happens when peaks are dirty, or
    // the sound, width, start or length changed by half a frame or more.
    const auto s = sound();
    if (! s)
        return false;
    const int n = s.length();
    const int columns = getWidth() >= 2 ? getWidth() : 1;
    const double len = viewLen > 0.0 ? viewLen : (double) n;
    const bool stale = peaksDirty || cachedSample != s.get() || cachedWidth != columns
                    || std::abs (cachedStart - viewStart) >= 0.5 || std::abs (cachedLen - len) >= 0.5;
    if (! stale)
        return false;

    peakMin.assign ((size_t) columns, 0.0f);
    peakMax.assign ((size_t) columns, 0.0f);
    const float* left = s->buffer.getReadPointer (0);
    const float* right = s->buffer.getReadPointer (s->buffer.getNumChannels() > 1 ? 1 : 0);
    for (int c = 0; c < columns; ++c)
    {
        // Column c covers the frames from c*len/columns past viewStart up to the next column's
        // start, with at least one frame.
        int a = (int) (c * len / columns + viewStart);
        a = std::min (a, n - 1);
        if (a < 0)
            a = 0;
        int b = (int) ((c + 1) * len / columns + viewStart);
        b = b <= a ? a + 1 : std::min (b, n);
        // Reads at most about 64 frames per column. Example: 441000 frames over 500 columns is 882
        // frames each, so the step is 13.
        const int step = std::max (1, (b - a) / 64);
        // Starting at zero keeps the centre line inside each column's bar.
        float lo = 0.0f, hi = 0.0f;
        for (int i = a; i < b; i += step)
        {
            const float v = (left[i] + right[i]) * 0.5f;
            lo = std::min (lo, v);
            hi = std::max (hi, v);
        }
        peakMin[(size_t) c] = lo;
        peakMax[(size_t) c] = hi;
    }
    cachedSample = s.get();
    cachedStart = viewStart;
    cachedLen = len;
    cachedWidth = columns;
    peaksDirty = false;
    // Counts rebuilds.
    ++peakBuilds;
    return true;
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------
void WaveformView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (bk::colours::inset);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    const auto s = sound(); // held while the buffer is read
    if (! s && shownMissing.has_value())
    {
        paintMissingEdit (g, *shownMissing);
    }
    else if (! s)
    {
        g.setColour (bk::colours::muted);
        g.setFont (bk::bkFont (15.0f, true));
        g.drawText ("DROP A SOUND HERE  -  or LOAD / CAPTURE", juce::Rectangle<float> (0.0f, 0.0f, w, h),
                    juce::Justification::centred, true);
    }
    else
    {
        const int n = s.length();
        const auto state = processor.readSampleEditor();
        const auto& chops = state.chops;
        const int C = chops.size();
        // Must run before peakMin is read below.
        updatePeaks();
        const double len = viewLen > 0.0 ? viewLen : (double) n;

        // Fills the C+1 slice backgrounds, each in its own hue. The alpha is 0.1, rising to 0.4
        // while the slice's flash is at 1.
        for (int k = 0; k <= C; ++k)
        {
            int start = k == 0 ? 0 : chops.getUnchecked (k - 1);
            int end = k < C ? chops.getUnchecked (k) : n;
            start = juce::jlimit (0, n - 1, start);
            end = end > start ? std::min (end, n) : start + 1;
            const float x1 = std::min (xForSample (end), w);
            float x0 = xForSample (start);
            if (x1 <= 0.0f)
                continue;
            x0 = std::max (x0, 0.0f);
            if (x0 >= w)
                continue;
            // Only the first 32 slices flash, matching the 32 bits takeSliceHits reads.
            const float fl = k < 32 ? flash[(size_t) k] : 0.0f;
            g.setColour (hueColour (k, 0.85f, 1.0f, 1.0f).withAlpha (alphaByte (0.1f + 0.3f * fl)));
            g.fillRect (x0, 1.0f, x1 - x0, h - 2.0f);
        }

        if (selStart >= 0 && selEnd > selStart)
        {
            const float xs = xForSample (selStart), xe = xForSample (selEnd);
            g.setColour (bk::colours::amber.withAlpha ((juce::uint8) 0x38));
            g.fillRect (xs, 1.0f, xe - xs, h - 2.0f);
            if (h - 1.0f > 1.0f)
            {
                g.setColour (bk::colours::amber.withAlpha ((juce::uint8) 0xe6));
                g.fillRect (std::trunc (xs), 1.0f, 1.0f, h - 2.0f);
                g.fillRect (std::trunc (xe), 1.0f, 1.0f, h - 2.0f);
            }
        }

        const float mid = 0.5f * h, amp = 0.46f * h;
        const int size = (int) peakMin.size();
        int j = 0;
        for (int c = 0; c < size; ++c)
        {
            // j walks forward through the sorted chops, so each column takes the hue of the slice
            // its first frame lies in.
            const int sample = (int) (c * len / size + viewStart);
            while (j < C && chops.getUnchecked (j) <= sample)
                ++j;
            g.setColour (hueColour (j, 0.65f, 1.0f, 1.0f).withAlpha ((juce::uint8) 0xf2));
            const float y1 = mid + amp * peakMin[(size_t) c], y2 = mid + amp * peakMax[(size_t) c];
            const float topY = std::min (y1, y2), bottom = std::max (y1, y2) + 1.0f;
            g.fillRect ((float) c, topY, 1.0f, bottom - topY);
        }

        if (w > 0.0f)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
            g.fillRect (0.0f, std::trunc (mid), w, 1.0f);
        }

        // Marker i starts slice i+1, so it takes that slice's hue and is labelled i+2, a slice
        // number counted from 1.
        for (int i = 0; i < C; ++i)
        {
            const float x = xForSample (chops.getUnchecked (i));
            if (x < -4.0f || x > w + 4.0f)
                continue;
            const auto colour = hueColour (i + 1, 0.8f, 1.0f, 1.0f);
            g.setColour (colour);
            // The grabbed marker is drawn thicker.
            g.drawLine (x, 2.0f, x, h - 2.0f, i == dragMarker ? 2.6f : 1.6f);
            g.fillEllipse (markerTag (x));
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xcc));
            g.setFont (bk::bkFont (8.0f, true));
            g.drawText (juce::String (i + 2), markerTag (std::trunc (x)), juce::Justification::centred, false);
        }

        const auto info = infoLine (state.name, n, s.sampleRate(), C, state.bpm);
        // On a dark plate of its own, over the markers' lines and below
        // their number tags.
        const auto infoFont = bk::bkFont (12.0f, true);
        const auto infoBox = infoLineBox (info, w);
        g.setColour (bk::colours::inset.withAlpha ((juce::uint8) 0xd9));
        g.fillRoundedRectangle (infoPlate (info, w), 4.0f);
        g.setColour (bk::colours::text.withAlpha ((juce::uint8) 0xe6));
        g.setFont (infoFont);
        g.drawText (info, infoBox, juce::Justification::centredRight, true);
    }

    // Must compute the same colour and width as outlineLook, or setOutline would misreport when
    // the outline changes.
    const float p = lightShow ? pulse : 0.0f;
    const auto outline = p > 0.02f ? pulseColour : bk::kSampleColour;
    g.setColour (outline.withAlpha (alphaByte (0.35f + 0.55f * p)));
    g.drawRoundedRectangle (0.6f, 0.6f, std::max (0.0f, w - 1.2f), std::max (0.0f, h - 1.2f), 8.0f, 1.2f + 1.6f * p);

    if (dragOver)
    {
        g.setColour (bk::colours::amber);
        g.drawRoundedRectangle (1.5f, 1.5f, std::max (0.0f, w - 3.0f), std::max (0.0f, h - 3.0f), 8.0f, 2.4f);
    }
}

// Builds the lines in this order: heading, file name, each place looked at with its fault, advice
// with its first letter raised, and the kept-slices line last. paintMissingEdit depends on that
// order.
juce::StringArray WaveformView::missingEditLines (const bk::SampleEditorSound::MissingEdit& missing, int slices,
                                                  bool standalone)
{
    const bool damaged = missing.why == bk::KeptEdit::Unusable::damaged;
    juce::StringArray lines { damaged ? "EDITED SOUND NOT RESTORED" : "EDITED SOUND MISSING",
                              missing.file.getFileName() };
    lines.addArray (bk::KeptEdit::placesWithFaults (missing.why, missing.lookedAt));
    const auto advice =
        bk::KeptEdit::whatBringsItBack (missing.why, standalone, bk::KeptEdit::folder().getFullPathName());
    lines.add (advice.substring (0, 1).toUpperCase() + advice.substring (1));
    lines.add ("Its name and " + juce::String (slices) + (slices == 1 ? " slice are kept" : " slices are kept"));
    return lines;
}

void WaveformView::paintMissingEdit (juce::Graphics& g, const bk::SampleEditorSound::MissingEdit& missing) const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto state = processor.readSampleEditor();
    const auto& chops = state.chops;
    const int C = chops.size();

    // The saved slices and markers where they lie on the sound the state
    // recorded (its length, else a slice's width past the last marker).
    const double length = missing.frames > 0 ? (double) missing.frames
                          : C > 0            ? (double) chops.getLast() * (C + 1.0) / C
                                             : 0.0;
    // Maps a frame to x across the estimated length; it is only called when that length is
    // positive.
    const auto xAt = [&] (double frame) { return (float) (w * frame / length); };
    // With no recorded length and no chops there is nothing to place. Estimate example: chops
    // {1000,2000,3000} give 3000*4/3 = 4000 frames.
    if (length > 0.0)
    {
        for (int k = 0; k <= C; ++k)
        {
            const float x0 = xAt (k == 0 ? 0.0 : chops.getUnchecked (k - 1));
            const float x1 = juce::jmin (w, xAt (k < C ? chops.getUnchecked (k) : length));
            if (x1 <= x0)
                continue;
            g.setColour (hueColour (k, 0.85f, 1.0f, 1.0f).withAlpha (alphaByte (0.06f)));
            g.fillRect (x0, 1.0f, x1 - x0, h - 2.0f);
        }
        for (int i = 0; i < C; ++i)
        {
            const float x = xAt (chops.getUnchecked (i));
            if (x > w + 4.0f)
                continue;
            g.setColour (hueColour (i + 1, 0.8f, 1.0f, 1.0f).withAlpha ((juce::uint8) 0x99));
            g.drawLine (x, 2.0f, x, h - 2.0f, 1.2f);
            g.fillEllipse (markerTag (x));
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xcc));
            g.setFont (bk::bkFont (8.0f, true));
            g.drawText (juce::String (i + 2), markerTag (std::trunc (x)), juce::Justification::centred, false);
        }
    }

    const auto lines =
        missingEditLines (missing, C + 1, processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    auto area = juce::Rectangle<float> (0.0f, 0.0f, w, h).reduced (16.0f, 0.0f);
    // Height is 22 for the heading, 18 for the name, and 16 for each remaining line; the block is
    // centred vertically.
    const float block = 22.0f + 18.0f + (float) (lines.size() - 2) * 16.0f;
    area = area.withSizeKeepingCentre (area.getWidth(), juce::jmin (area.getHeight(), block));
    g.setColour (bk::colours::amber);
    g.setFont (bk::bkFont (17.0f, true));
    g.drawText (lines[0], area.removeFromTop (22.0f), juce::Justification::centred, true);
    g.setColour (bk::colours::text);
    g.setFont (bk::bkFont (14.0f, true));
    g.drawText (lines[1], area.removeFromTop (18.0f), juce::Justification::centred, true);
    // Each place looked at and what brings the edit back, in paths that may
    // be long; then what stays.
    g.setColour (bk::colours::muted);
    g.setFont (bk::bkFont (12.0f, false));
    // The middle lines may shrink horizontally to 0.7 to fit one row.
    for (int i = 2; i < lines.size() - 1; ++i)
        g.drawFittedText (lines[i], area.removeFromTop (16.0f).toNearestInt(), juce::Justification::centred, 1, 0.7f);
    g.drawText (lines[lines.size() - 1], area.removeFromTop (16.0f), juce::Justification::centred, true);

    const auto info = infoText();
    g.setColour (bk::colours::inset.withAlpha ((juce::uint8) 0xd9));
    g.fillRoundedRectangle (infoPlate (info, w), 4.0f);
    g.setColour (bk::colours::text.withAlpha ((juce::uint8) 0xe6));
    g.setFont (bk::bkFont (12.0f, true));
    g.drawText (info, infoLineBox (info, w), juce::Justification::centredRight, true);
}

// The width is kept in sixteenths of a pixel as an integer so the comparison is exact. A pulse of
// 0 gives 19, and a full pulse gives 45.
WaveformView::OutlineLook WaveformView::outlineLook() const
{
    const float p = lightShow ? pulse : 0.0f;
    const auto outline = p > 0.02f ? pulseColour : bk::kSampleColour;
    return { outline.withAlpha (alphaByte (0.35f + 0.55f * p)).getARGB(), juce::roundToInt ((1.2f + 1.6f * p) * 16.0f) };
}

// Returns whether the drawn outline would change, so a caller can skip repainting.
bool WaveformView::setOutline (bool lightShowOn, float pulseLevel, juce::Colour colour)
{
    const auto before = outlineLook();
    lightShow = lightShowOn;
    pulse = pulseLevel;
    pulseColour = colour;
    return outlineLook() != before;
}

// A set bit k relights flash k to 1; an unset bit fades a lit flash by 0.1 per call, so a hit dies
// out after 10 calls. Returns whether any flash changed.
bool WaveformView::takeSliceHits (juce::uint32 hits)
{
    bool changed = false;
    for (int k = 0; k < (int) flash.size(); ++k)
    {
        auto& f = flash[(size_t) k];
        if ((hits >> k) & 1u)
        {
            f = 1.0f;
            changed = true;
        }
        else if (f > 0.0f)
        {
            f = juce::jmax (0.0f, f - 0.1f);
            changed = true;
        }
    }
    return changed;
}

void WaveformView::repaintOutline()
{
    // The outline's stroke is at most 2.8 px wide along the edges and the
    // rounded corners (radius 8) reach no further in than 10 px.
    const int band = 11;
    const auto all = getLocalBounds();
    // Four 11 px strips along the top, bottom, left and right edges.
    repaint (all.withHeight (band));
    repaint (all.withTrimmedTop (juce::jmax (0, all.getHeight() - band)));
    repaint (all.withWidth (band));
    repaint (all.withTrimmedLeft (juce::jmax (0, all.getWidth() - band)));
}

juce::String WaveformView::infoLine (const juce::String& name, int frames, double sampleRate, int markers, float bpm)
{
    // The sample rate is held to at least 1. Example: 22050 frames at 44100 Hz with 3 markers give
    // "0.50s   4 slices", and a BPM of zero or less is left off.
    const double seconds = frames / std::max (sampleRate, 1.0);
    auto info = name + "   " + juce::String (seconds, 2) + "s   " + juce::String (markers + 1) + (markers == 0 ? " slice" : " slices");
    if (bpm > 0.0f)
        info << "   " << juce::String (bpm, 1) << " BPM";
    return info;
}

// The same text paint and paintMissingEdit draw on the plate, or empty when there is neither a
// sound nor a missing edit.
juce::String WaveformView::infoText() const
{
    const auto s = sound();
    if (! s && shownMissing.has_value())
    {
        const auto state = processor.readSampleEditor();
        const int slices = state.chops.size() + 1;
        // The same word as the centre's heading.
        const bool damaged = shownMissing->why == bk::KeptEdit::Unusable::damaged;
        return state.name + "   " + juce::String (slices) + (slices == 1 ? " slice" : " slices")
               + (damaged ? "   sound not restored" : "   sound missing");
    }
    if (! s)
        return {};
    const auto state = processor.readSampleEditor();
    return infoLine (state.name, s.length(), s.sampleRate(), state.chops.size(), state.bpm);
}

// An 8 px circle centred on x, spanning y 3 to 11.
juce::Rectangle<float> WaveformView::markerTag (float x) { return { x - 4.0f, 3.0f, 8.0f, 8.0f }; }

// Right-aligned 10 px from the edge, with its width capped so 10 px stays free on the left as
// well.
juce::Rectangle<float> WaveformView::infoLineBox (const juce::String& info, float width)
{
    const float textWidth = std::ceil (bk::bkFont (12.0f, true).getStringWidthFloat (info));
    const float boxWidth = std::min (textWidth, std::max (0.0f, width - 20.0f));
    // The plate starts two pixels below the tags (which end at y 11).
    return { width - 10.0f - boxWidth, 14.0f, boxWidth, 15.0f };
}

juce::Rectangle<float> WaveformView::infoPlate (const juce::String& info, float width)
{
    // Five pixels wider on each side and one taller than the text box.
    return infoLineBox (info, width).expanded (5.0f, 1.0f);
}

void WaveformView::infoChanged()
{
    // The plate's rows across the whole width: the line may have grown or
    // shrunk to the left.
    const auto plate = infoPlate ({}, (float) getWidth()).getSmallestIntegerContainer().expanded (0, 1);
    repaint (0, plate.getY(), getWidth(), plate.getHeight());
}

// ---------------------------------------------------------------------------
// Drops
// ---------------------------------------------------------------------------
bool WaveformView::isInterestedInDragSource (const SourceDetails& details)
{
    return bk::isSampleDrag (details.description);
}

void WaveformView::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void WaveformView::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

// Loads only when the description parses as a sample drag.
void WaveformView::itemDropped (const SourceDetails& details)
{
    dragOver = false;
    bk::SampleDrag drag;
    if (bk::parseSampleDrag (details.description.toString(), drag))
        if (onLoad)
            onLoad (drag.path, drag.name);
}

bool WaveformView::isInterestedInFileDrag (const juce::StringArray& files)
{
    return bk::hasAudioFile (files);
}

// The drop point is ignored, since the whole view accepts the drop.
void WaveformView::filesDropped (const juce::StringArray& files, int, int)
{
    dragOver = false;
    // The first file with a playable ending, not merely the first file.
    for (const auto& path : files)
        if (bk::hasAudioFile (juce::StringArray (path)))
        {
            const juce::File file (path);
            if (onLoad)
                onLoad (file.getFullPathName(), file.getFileNameWithoutExtension());
            return;
        }
}
