/*
 * The SAMPLEVORN page as a component: it builds its controls, binds most of them through `fields`
 * to the processor's editor record, lays them out and paints the frame, the title light and the
 * capture dot. Button handlers go through mayRun, which refuses with samplecmd::whatStops' text,
 * and refresh pushes the processor's record and sound back into the controls. tick, driven by the
 * page timer, animates the waveform outline, follows sounds replaced elsewhere and lands captures
 * that ended by themselves. loadPath decodes on a background job and lands on the message thread,
 * where only the newest load (by loadToken) is installed.
 */
#include "pages/SamplePanel.h"

#include "look/BKLookAndFeel.h"
#include "look/Blit.h"
#include "look/Look.h"
#include "widgets/Knobs.h"
#include "base/AudioFileReading.h"
#include "base/Paths.h"
#include "pages/SampleCommands.h"
#include "processor/BrakkonAudioProcessor.h"

#include <cmath>

namespace
{
// The chooser's filter; it lists the same six extensions isSoundFile accepts, so folder stepping
// and the load dialog see the same files only while both lists match.
const juce::String soundPatterns ("*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg");

// Judges by the name's ending alone, case-insensitively: "kick.WAV" passes, "kick.wave" and a WAV
// file with no extension do not.
bool isSoundFile (const juce::File& f)
{
    const auto name = f.getFileName();
    for (const char* ext : { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg" })
        if (name.endsWithIgnoreCase (ext))
            return true;
    return false;
}

// A rectangle shrunk by dx at both sides and dy at top and bottom, never
// wider than it was nor placed outside it.
juce::Rectangle<int> inset (juce::Rectangle<int> r, int dx, int dy)
{
    // Example: a 40 x 30 rectangle inset by 1 and 6 keeps a 38 x 18 rectangle moved 1 right and 6
    // down. A rectangle narrower than 2 * dx gets width 0, centred inside it.
    const int w = juce::jmax (0, r.getWidth() - 2 * dx);
    const int h = juce::jmax (0, r.getHeight() - 2 * dy);
    return { r.getX() + (r.getWidth() - w) / 2, r.getY() + (r.getHeight() - h) / 2, w, h };
}

// One knob's binding: a pointer to the float member of SampleEditState it edits, and its fill
// colour as ARGB. Index i here must match knobs()[i] and knobCaptions[i].
struct KnobSpec
{
    float bk::SampleEditState::* field;
    juce::uint32 colour;
};

// In rack order; each field's description gives its knob's range, step and
// skew.
const KnobSpec knobSpecs[SamplePanel::numKnobs] {
    { &bk::SampleEditState::eqLow, 0xff33c2ff },
    { &bk::SampleEditState::eqMid, 0xfffdff33 },
    { &bk::SampleEditState::eqMidHz, 0xffc533ff },
    { &bk::SampleEditState::eqHigh, 0xff33ff8a },
    { &bk::SampleEditState::gate, 0xffff4e33 },
    { &bk::SampleEditState::drive, 0xff3353ff },
    { &bk::SampleEditState::cThresh, 0xff8fff33 },
    { &bk::SampleEditState::cRatio, 0xffff33cb },
    { &bk::SampleEditState::cAtk, 0xff33fff8 },
    { &bk::SampleEditState::cRel, 0xffffbc33 },
    { &bk::SampleEditState::ceil, 0xff8133ff },
    { &bk::SampleEditState::gain, 0xff33ff45 },
};
} // namespace

// Same order as knobs() and knobSpecs; paint draws caption i under knob i.
const char* const SamplePanel::knobCaptions[numKnobs] { "LOW",  "MID",    "MID HZ", "HIGH",    "GATE",  "DRIVE",
                                                        "COMP", "RATIO",  "ATTACK", "RELEASE", "LIMIT", "GAIN" };

// fields reads and writes the processor's editor record through these two lambdas; clock is the
// millisecond counter tick times the outline pulse with. buildControls runs before refresh so
// refresh has controls to fill.
SamplePanel::SamplePanel (BrakkonAudioProcessor& p)
    : processor (p),
      keyboard (p.sampleKeyboardState(), juce::MidiKeyboardComponent::horizontalKeyboard),
      fields ([this] { return processor.readSampleEditor(); },
              [this] (const auto& change) { processor.editSampleEditor (change); }),
      clock ([] { return juce::Time::getMillisecondCounter(); })
{
    buildControls();
    refresh();
}

SamplePanel::~SamplePanel() = default;

// The rack order every per-knob loop relies on; reordering it means reordering knobSpecs and
// knobCaptions too.
std::array<juce::Slider*, SamplePanel::numKnobs> SamplePanel::knobs() noexcept
{
    return { &lowKnob, &midKnob, &midHzKnob, &highKnob, &gateKnob, &driveKnob,
             &compKnob, &ratioKnob, &attackKnob, &releaseKnob, &limitKnob, &gainKnob };
}

// Without an onStatus handler the message is dropped.
void SamplePanel::post (const juce::String& message)
{
    if (onStatus)
        onStatus (message);
}

void SamplePanel::buildControls()
{
    addAndMakeVisible (waveform);
    waveform.onStatus = [this] (const juce::String& m) { post (m); };
    // dontSendNotification keeps slicesChanged from firing, which would replace the waveform's
    // markers with even slices.
    waveform.onSlicesChanged = [this] (int slices) { slicesSlider.setValue (slices, juce::dontSendNotification); };
    waveform.onLoad = [this] (const juce::String& path, const juce::String& name) { loadPath (path, name); };

    // The name and the tempo are on the waveform's info line too.
    nameBox.setFont (bk::bkFont (16.0f, true));
    // Binds the box to the record's name; the callback redraws the waveform's info line, which
    // shows the name too.
    addAndMakeVisible (fields.text (nameBox, &bk::SampleEditState::name, [this] { waveform.infoChanged(); }));

    bpmBox.setFont (bk::bkFont (14.0f, true));
    bpmBox.setTooltip ("Source tempo - feeds STRETCH. Auto-detected, type to correct");
    // At most six characters of digits and dots. getFloatValue gives 0 for an empty or unparsable
    // text, and refresh shows 0 as an empty box.
    bpmBox.setInputRestrictions (6, "0123456789.");
    bpmBox.onTextChange = [this]
    {
        // Every keystroke writes the record, so typing "120" stores 1, then 12, then 120.
        const float bpm = bpmBox.getText().getFloatValue();
        processor.editSampleEditor ([bpm] (bk::SampleEditState& s) { s.bpm = bpm; });
        waveform.infoChanged();
    };
    addAndMakeVisible (bpmBox);

    prevButton.setTooltip ("Previous sound in this folder");
    prevButton.onClick = [this] { stepSample (-1); };
    nextButton.setTooltip ("Next sound in this folder");
    nextButton.onClick = [this] { stepSample (+1); };
    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);

    captureButton.setTooltip ("Record the plugin's own output - play pads / 808 / synth, then hit it again");
    // The button flips itself on click; refresh and tick set it back from the processor's capture
    // state without notification.
    captureButton.setClickingTogglesState (true);
    for (auto* b : { &saveToPadButton, &chopsToBankButton, &printFxButton, &syncButton })
        b->getProperties().set ("goldEdge", true);
    autoChopButton.getProperties().set ("purple", true);

    loadButton.onClick = [this] { doLoadMenu(); };
    captureButton.onClick = [this] { captureClicked(); };
    undoButton.onClick = [this] { undoClicked(); };
    redoButton.onClick = [this] { redoClicked(); };
    saveToPadButton.onClick = [this] { saveToPadClicked(); };
    chopsToBankButton.onClick = [this] { doChopsToBank(); };
    exportButton.onClick = [this] { doExport(); };
    toSynthButton.onClick = [this] { toSynthClicked(); };
    stretchButton.onClick = [this] { doStretch(); };
    for (auto* b : { &loadButton, &captureButton, &undoButton, &redoButton, &saveToPadButton, &chopsToBankButton,
                     &exportButton, &toSynthButton, &stretchButton })
        addAndMakeVisible (*b);

    trimButton.setTooltip ("Keep only the selection");
    cutButton.setTooltip ("Remove the selection, splice the rest together");
    autoChopButton.setTooltip ("Transient detection drops the chop markers for you");
    printFxButton.setTooltip ("Commit the FX rack into the audio (undoable), then reset the rack");
    trimButton.onClick = [this] { trimClicked(); };
    cutButton.onClick = [this] { cutClicked(); };
    fadeInButton.onClick = [this] { fadeInClicked(); };
    fadeOutButton.onClick = [this] { fadeOutClicked(); };
    normButton.onClick = [this] { normClicked(); };
    reverseButton.onClick = [this] { reverseClicked(); };
    silenceButton.onClick = [this] { silenceClicked(); };
    autoChopButton.onClick = [this] { autoChop(); };
    clearChopsButton.onClick = [this] { clearChops(); };
    printFxButton.onClick = [this] { printFxClicked(); };
    for (auto* b : { &trimButton, &cutButton, &fadeInButton, &fadeOutButton, &normButton, &reverseButton,
                     &silenceButton, &autoChopButton, &clearChopsButton, &printFxButton })
        addAndMakeVisible (*b);

    // Each knob is bound to its field through the member pointer; a second pass colours the fills
    // from the same table.
    const auto all = knobs();
    for (int i = 0; i < numKnobs; ++i)
    {
        auto& k = *all[(size_t) i];
        addAndMakeVisible (fields.knob (k, knobSpecs[i].field));
    }
    for (int i = 0; i < numKnobs; ++i)
        all[(size_t) i]->setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (knobSpecs[i].colour));

    chopModeButton.setTooltip ("CHOP mode: each key up from C1 plays the next slice");
    pitchModeButton.setTooltip ("PITCH mode: the whole sample chromatic across the keys (root C3)");
    chokeButton.setTooltip ("New chop cuts the previous one, MPC style");
    syncButton.setTooltip ("PITCH mode: notes change pitch but keep the sample's original length - loops stay "
                           "locked while you play them chromatically");
    // CHOKE and SYNC map to single booleans; the two mode buttons share one keyMode value, so they
    // use click handlers and refresh sets both toggles.
    fields.toggle (chokeButton, &bk::SampleEditState::choke);
    fields.toggle (syncButton, &bk::SampleEditState::psync);
    chopModeButton.onClick = [this] { chopModeClicked(); };
    pitchModeButton.onClick = [this] { pitchModeClicked(); };
    for (auto* b : { &chopModeButton, &pitchModeButton, &chokeButton, &syncButton })
        addAndMakeVisible (*b);

    slicesSlider.setSliderStyle (juce::Slider::LinearBar);
    // Slices are markers + 1, so 1 slice means no chop markers and 128 means 127.
    slicesSlider.setRange (1.0, 128.0, 1.0);
    slicesSlider.setValue (1.0, juce::dontSendNotification);
    slicesSlider.setTooltip ("Slice the sample into this many even pieces (1-128)");
    slicesSlider.setColour (juce::Slider::trackColourId, bk::kSampleColour.withAlpha ((juce::uint8) 0x59));
    slicesSlider.textFromValueFunction = [] (double v) { return slicesText (v); };
    slicesSlider.onValueChange = [this] { slicesChanged(); };
    // Needed once so the bar shows "1 SLICE" from textFromValueFunction before any value change.
    slicesSlider.updateText();
    addAndMakeVisible (slicesSlider);

    // Item IDs equal MIDI channels 1..16, so the selected ID is the channel stored in chan and
    // handed to followChannel.
    for (int ch = 1; ch <= 16; ++ch)
        channelBox.addItem ("CH " + juce::String (ch), ch);
    addAndMakeVisible (fields.box (channelBox, &bk::SampleEditState::chan, {},
                                   [this] { followChannel (channelBox.getSelectedId()); }));

    // MIDI notes 36 to 84 are four octaves and one note, 29 white keys; resized divides the width
    // by 29 to fill the bar.
    keyboard.setAvailableRange (36, 84);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, bk::colours::text);
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, bk::colours::bgBottom);
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, bk::colours::panelEdge);
    keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
                        bk::kSampleColour.withAlpha ((juce::uint8) 0x66));
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId,
                        bk::kSampleColour.withAlpha ((juce::uint8) 0xcc));
    addAndMakeVisible (keyboard);
}

// ---------------------------------------------------------------------------
// Refresh and the sound guard
// ---------------------------------------------------------------------------
void SamplePanel::refresh()
{
    // Read before the record and the sound: a replacement after this shows
    // at the next tick.
    shownReplacements = processor.editorSoundReplacements();
    // Record and sound are read separately; shownState keeps both for followSound to compare
    // against.
    const auto s = processor.readSampleEditor();
    const auto sound = processor.readEditorSound();
    // The second member is true only when no sound is installed and the processor reports a
    // missing edited sound.
    shownState = { sound, ! sound && processor.missingEditorSound().has_value(), s.name, s.src, s.bpm, s.chops };
    fields.show (s);

    // One decimal, or empty for 0 and below; false keeps onTextChange silent so showing the tempo
    // does not write it back.
    bpmBox.setText (s.bpm > 0.0f ? juce::String (s.bpm, 1) : juce::String(), false);
    followChannel (s.chan);
    chopModeButton.setToggleState (s.keyMode == 0, juce::dontSendNotification);
    pitchModeButton.setToggleState (s.keyMode == 1, juce::dontSendNotification);

    showSliceCount (s);

    // captureActive is only set here, never cleared, so a capture seen running is still landed by
    // tick after it stops.
    const bool capturing = processor.isCapturing();
    if (capturing)
        captureActive = true;
    captureButton.setToggleState (capturing, juce::dontSendNotification);
    captureButton.setButtonText (capturing ? "STOP REC" : "CAPTURE");

    waveform.soundChanged();
    repaint();
}

// Returns true only when a replacement from elsewhere changed what the page shows: the counter
// tells that one happened, the shownState comparison whether it differed. A replacement with the
// same sound and record refreshes but returns false.
bool SamplePanel::followSound()
{
    if (processor.editorSoundReplacements() == shownReplacements)
        return false;
    // Every replacement this page makes refreshes it: this one came from
    // elsewhere (a restored state). The page may have shown its end already
    // (a tick while it was made); otherwise a new sound is seen whole.
    const auto before = shownState;
    refresh();
    // Only a different sound resets the view; a record-only change keeps the selection and zoom.
    if (shownState.sound != before.sound)
        waveform.resetView();
    return ! (shownState == before);
}

// Makes the first press after an unseen replacement only show the new sound and ask for a second
// press, so a command never acts on a sound the user has not seen.
bool SamplePanel::showsTheSound()
{
    if (! followSound())
        return true;
    post ("The sound changed to " + processor.readSampleEditor().name + " - press again to work on it");
    return false;
}

// CAPTURE records the output rather than editing the sound, so it skips the replacement guard;
// everything else is refused with whatStops' line, given the waveform's selection start.
bool SamplePanel::mayRun (bk::samplecmd::Action action)
{
    if (action != bk::samplecmd::Action::capture && ! showsTheSound())
        return false;
    const auto refusal = bk::samplecmd::whatStops (processor, action, waveform.selectionStart());
    if (refusal.isEmpty())
        return true;
    post (refusal);
    return false;
}

// ---------------------------------------------------------------------------
// Painting and layout
// ---------------------------------------------------------------------------
void SamplePanel::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (bk::colours::panel.withAlpha ((juce::uint8) 0x99));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);
    g.setColour (bk::kSampleColour.withAlpha ((juce::uint8) 0x73));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 10.0f, 1.2f);

    for (const auto& text : paintedTexts())
        bk::drawPaintedText (g, text);

    // The output light sits 4 px right of the title, matching the gap resized leaves before the
    // name box.
    if (const int light = outputLightAlpha(); light > 0)
    {
        g.setColour (bk::kSampleColour.withAlpha ((juce::uint8) light));
        g.fillEllipse ((float) titleBox().getRight() + 4.0f, 14.0f, 12.0f, 12.0f);
    }

    // A red dot just left of the capture button, drawn from the processor's state on each paint.
    if (processor.isCapturing())
    {
        g.setColour (bk::colours::red);
        g.fillEllipse ((float) captureButton.getX() - 2.0f, 12.0f, 8.0f, 8.0f);
    }

    g.setColour (bk::colours::textDim);
    g.setFont (bk::bkFont (11.5f, true));
    const auto all = knobs();
    for (int i = 0; i < numKnobs; ++i)
    {
        const auto b = all[(size_t) i]->getBounds();
        g.drawText (knobCaptions[i], captionBox (b), juce::Justification::centred, true);
    }

    // The mark is scaled to fit a 110 px box keeping its proportions, placed bottom right above
    // the keyboard, drawn at 12% opacity beneath the controls. Example: 220 x 110 gives scale 0.5,
    // so 110 x 55 centred vertically in the box.
    const auto mark = bk::qmmMark();
    if (mark.isValid() && mark.getWidth() > 0 && mark.getHeight() > 0)
    {
        const float box = 110.0f;
        const float scale = juce::jmin (box / (float) mark.getWidth(), box / (float) mark.getHeight());
        const float mw = (float) mark.getWidth() * scale, mh = (float) mark.getHeight() * scale;
        const float right = w - 10.0f;
        const float bottom = (float) juce::jmax (4, keyboard.getY()) - 12.0f;
        const float bx = right - box, by = bottom - box;
        const juce::Graphics::ScopedSaveState beneath (g);
        bk::clipAwayControls (g, *this);
        g.setOpacity (0.12f);
        bk::drawImagePlaced (g, mark, juce::Rectangle<float> (bx + (box - mw) * 0.5f, by + (box - mh) * 0.5f, mw, mh));
        g.setOpacity (1.0f);
    }
}

// A 15 px strip under the knob; resized trims up to 16 px from each knob cell so it fits.
juce::Rectangle<int> SamplePanel::captionBox (juce::Rectangle<int> knob)
{
    return { knob.getX(), knob.getBottom(), knob.getWidth(), 15 };
}

namespace
{
const char* const sampleTitle = "SAMPLEVORN";
constexpr float sampleTitleHeight = 16.5f;
} // namespace

juce::Rectangle<int> SamplePanel::titleBox()
{
    // Measured once from the title font and kept for the process; paint, resized, paintedTexts and
    // tick all place things from this box.
    static const int width = (int) std::ceil (bk::bkFont (sampleTitleHeight, true).getStringWidthFloat (sampleTitle));
    return { 12, 10, width, 22 };
}

std::vector<bk::PaintedText> SamplePanel::paintedTexts() const
{
    return { { sampleTitle, titleBox(), sampleTitleHeight, true, bk::kSampleColour } };
}

void SamplePanel::resized()
{
    auto r = getLocalBounds().withTrimmedLeft (10).withTrimmedRight (10).withTrimmedTop (6).withTrimmedBottom (6);
    r.setWidth (juce::jmax (0, r.getWidth()));

    auto top = r.removeFromTop (30);
    // The title, its output light and a gap.
    top.removeFromLeft (juce::jmax (0, titleBox().getRight() + 4 + 12 + 4 - top.getX()));
    nameBox.setBounds (top.removeFromLeft (108));
    top.removeFromLeft (4);
    // An 18 px slot on the 30 px row becomes a 16 x 18 button.
    prevButton.setBounds (inset (top.removeFromLeft (18), 1, 6));
    top.removeFromLeft (2);
    nextButton.setBounds (inset (top.removeFromLeft (18), 1, 6));
    top.removeFromLeft (4);
    // The buttons as wide as their texts, so the tempo box beside STRETCH
    // keeps its width at the smallest window.
    bk::layOutRowToFit (top,
                        {
                            { &loadButton, 54 },     { nullptr, 4 },        { &captureButton, 66 },     { nullptr, 4 },
                            { &undoButton, 50 },     { nullptr, 4 },        { &redoButton, 50 },        { nullptr, 8 },
                            { &saveToPadButton, 76 }, { nullptr, 4 },       { &chopsToBankButton, 90 }, { nullptr, 4 },
                            { &exportButton, 56 },   { nullptr, 4 },        { &toSynthButton, 66 },     { nullptr, 8 },
                            { &stretchButton, 62 },  { nullptr, 4 },        { &bpmBox, 44 },
                        },
                        0);

    r.removeFromTop (6);
    // 36% of what remains, at least 160 px, never more than is there: 600 gives 216, 300 gives
    // 160, 120 gives 120.
    const int waveHeight = juce::jmin (r.getHeight(), juce::jmax (160, r.getHeight() * 36 / 100));
    waveform.setBounds (r.removeFromTop (waveHeight));
    r.removeFromTop (6);

    // Ten buttons, each as wide as its text and the rest shared evenly.
    auto edits = r.removeFromTop (26);
    // Each button's nominal share is a tenth of the width, with 4 px between them.
    const int u = r.getWidth() / 10;
    bk::layOutRowToFit (edits.reduced (2, 0),
                        { { &trimButton, u }, { &cutButton, u }, { &fadeInButton, u }, { &fadeOutButton, u }, { &normButton, u },
                          { &reverseButton, u }, { &silenceButton, u }, { &autoChopButton, u }, { &clearChopsButton, u },
                          { &printFxButton, u } },
                        4);
    r.removeFromTop (4);

    // The keyboard area is a fifth of the rest but at least 86 px; its first 26 px are the mode
    // row.
    auto bottom = r.removeFromBottom (juce::jmax (86, r.getHeight() / 5));
    auto modes = bottom.removeFromTop (26);
    const std::pair<juce::Component*, int> modeRow[] {
        { &chopModeButton, 70 }, { nullptr, 4 },       { &pitchModeButton, 70 }, { nullptr, 4 },
        { &syncButton, 56 },     { nullptr, 10 },      { &chokeButton, 70 },     { nullptr, 10 },
        { &channelBox, 78 },     { nullptr, 10 },      { &slicesSlider, 110 },
    };
    // Fixed-width cells from the left; null entries are gaps. A narrow window squeezes the
    // rightmost cells to nothing rather than overlapping.
    for (const auto& [c, width] : modeRow)
    {
        const auto cell = modes.removeFromLeft (width);
        if (c != nullptr)
            c->setBounds (cell);
    }
    bottom.removeFromTop (3);
    keyboard.setBounds (bottom);
    // Set only on a change, so a layout that keeps the width does not re-lay the keys.
    const float keyWidth = (float) r.getWidth() / 29.0f;
    if (keyWidth > 0.0f && keyboard.getKeyWidth() != keyWidth)
        keyboard.setKeyWidth (keyWidth);

    auto rack = r;
    rack.removeFromBottom (6);
    auto firstRow = rack.removeFromTop (rack.getHeight() / 2);
    auto secondRow = rack;
    // Six knobs a row; the sixth of each row takes the remainder so rounding loss goes to it, and
    // the bottom 16 px stay free for the caption.
    const int c = r.getWidth() / 6;
    const auto all = knobs();
    for (int i = 0; i < numKnobs; ++i)
    {
        auto& rowArea = i < 6 ? firstRow : secondRow;
        auto cell = (i % 6 == 5) ? rowArea : rowArea.removeFromLeft (c);
        all[(size_t) i]->setBounds (cell.withTrimmedBottom (juce::jmin (16, cell.getHeight())));
    }
}

// ---------------------------------------------------------------------------
// The page timer
// ---------------------------------------------------------------------------
int SamplePanel::outputLightAlpha() const
{
    // The negated test also returns 0 for NaN. Alpha is min(1, 1.5 * peak) * 255: peak 0.4 gives
    // 153, any peak from about 0.67 up gives 255.
    const float peak = processor.readouts().samplePeak.load();
    if (! (peak > 0.01f))
        return 0;
    return juce::roundToInt (juce::jmin (1.0f, 1.5f * peak) * 255.0f);
}

void SamplePanel::tick (const bk::PageTick& t)
{
    float pulse = pulseLevel;
    if (t.lightShow)
    {
        const juce::uint32 now = clock();
        // Without sound the pulse ends its beat and rests.
        if (pulseLastMs != 0 && (t.beatRunning || pulse > 0.0f))
        {
            const double tempo = juce::jlimit (40.0, 220.0, processor.readouts().tempo.load());
            // Unsigned subtraction stays right across the counter's wrap.
            const juce::uint32 elapsed = now - pulseLastMs;
            // Phase is counted in beats: at 120 BPM a 50 ms tick adds 120 * 0.05 / 60 = 0.1.
            pulsePhase += tempo * ((double) elapsed / 1000.0) / 60.0;
            // Without a running beat the phase stops at 1, so the pulse becomes 0 and, with pulse
            // 0, stops being advanced.
            if (pulsePhase >= 1.0 && ! t.beatRunning)
            {
                pulsePhase = 1.0;
            }
            else if (pulsePhase >= 1.0)
            {
                // Keeps the fractional beat and moves the hue 0.11 round the colour wheel, wrapped
                // into 0..1.
                pulsePhase -= std::floor (pulsePhase);
                ++pulseBeat;
                const float hue = (float) pulseBeat * 0.11f + 0.62f;
                pulseColour = juce::Colour::fromHSV (hue - std::floor (hue), 0.75f, 1.0f, 1.0f);
            }
        }
        pulseLastMs = now;
        if (t.beatRunning || pulse > 0.0f)
            pulse = std::pow (1.0f - (float) pulsePhase, 1.6f);
    }
    else
    {
        pulseLastMs = 0;
        pulse = 0.0f;
    }
    pulseLevel = pulse;
    // Capped at 2^30 so adding tick times never wraps.
    outlineAgeMs = juce::jmin ((juce::uint32) 1u << 30, outlineAgeMs + t.sinceLastTickMs);
    // Quantised to multiples of 1 / outlineSteps, so small changes of level do not repaint.
    float drawn = std::round (juce::jlimit (0.0f, 1.0f, pulse) * outlineSteps) / outlineSteps;
    const float shown = waveform.outlinePulse();
    // A falling level keeps the one on screen while the colour is unchanged and either the last
    // outline repaint was less than outlineFadeMs ago or this on-time tick is not a fade step, so
    // the decay is drawn only at fade steps or after a late tick.
    if (t.lightShow && drawn < shown && shown > 0.0f && pulseColour == waveform.outlineColour()
        && (outlineAgeMs < outlineFadeMs || (! t.fadeStep && t.sinceLastTickMs < 2 * t.nominalTickMs)))
        drawn = shown;
    const bool repaintOutline = waveform.setOutline (t.lightShow, drawn, pulseColour);
    if (repaintOutline)
        outlineAgeMs = 0;
    // exchange takes the processor's hit count and zeroes it in one step, so each hit is shown
    // once.
    const bool repaintWave = waveform.takeSliceHits (processor.readouts().sliceHits.exchange (0));

    // A sound or record replaced elsewhere (a host restoring a state, on any
    // thread) shows now, whichever page is in front.
    followSound();

    // An edit whose own file could not be written: told once.
    if (const auto failures = processor.keptEditProblemCount(); failures != keptProblemsTold)
    {
        keptProblemsTold = failures;
        post (processor.keptEditProblem());
    }

    // A capture the processor ended on its own (its buffer is full) lands
    // here, whatever the button shows: a refresh meanwhile may have turned
    // the button off already.
    const bool capturing = processor.isCapturing();
    if (capturing)
    {
        captureActive = true;
    }
    else if (captureActive || processor.captureFilled() || captureButton.getToggleState())
    {
        // The processor knows a capture it started has ended even when no
        // page saw it running (it filled while the editor was closed).
        const bool ended = captureActive || processor.captureFilled();
        captureActive = false;
        captureButton.setToggleState (false, juce::dontSendNotification);
        captureButton.setButtonText ("CAPTURE");
        // Lands only a capture that really ran or filled; refresh and the message follow only when
        // the processor reports one installed.
        if (ended && processor.stopCaptureIntoEditor())
        {
            refresh();
            post ("Capture landed in the editor");
        }
    }

    // Repaints only on the page in front; a slice hit repaints the whole waveform, an outline
    // change only the outline, and the light only its 20 px square by the title.
    if (t.shown && isVisible())
    {
        if (repaintWave)
            waveform.repaint();
        else if (repaintOutline)
            waveform.repaintOutline();
        if (const int light = outputLightAlpha(); light != drawnLight)
        {
            drawnLight = light;
            repaint (titleBox().getRight(), 10, 20, 20);
        }
    }
}

// ---------------------------------------------------------------------------
// Chops and key modes
// ---------------------------------------------------------------------------
void SamplePanel::setChops (const juce::Array<int>& chops)
{
    // Writes the markers and re-reads the waveform; the slider is left to the caller.
    processor.editSampleEditor ([&chops] (bk::SampleEditState& s) { s.chops = chops; });
    waveform.soundChanged();
}

void SamplePanel::showSliceCount (const bk::SampleEditState& s)
{
    // A restored edit whose file is missing keeps its saved slices.
    const bool hasSound = processor.readEditorSound().length() >= 1 || processor.missingEditorSound().has_value();
    // Slices are markers + 1: 7 chops show 8; no sound and no missing edit show 1.
    slicesSlider.setValue (hasSound ? s.chops.size() + 1 : 1, juce::dontSendNotification);
}

void SamplePanel::followChannel (int channel)
{
    if (keyboard.getMidiChannel() != channel)
        keyboard.setMidiChannel (juce::jlimit (1, 16, channel)); // releases the held keys first
}

void SamplePanel::slicesChanged()
{
    const auto sound = processor.readEditorSound();
    if (! sound)
    {
        // Nothing to slice: the slider goes back to what the record holds.
        showSliceCount (processor.readSampleEditor());
        return;
    }
    const int k = (int) slicesSlider.getValue();
    setChops (bk::wave::evenSlices (sound.length(), k));
    post (juce::String (k) + (k == 1 ? " slice" : " even slices") + " - play them up the keys from C1");
}

juce::String SamplePanel::slicesText (double value)
{
    const int k = (int) value;
    // "1 SLICE", and for example "8 SLICES".
    return juce::String (k) + (k == 1 ? " SLICE" : " SLICES");
}

void SamplePanel::chopModeClicked()
{
    // keyMode 0 is CHOP, 1 is PITCH; refresh sets both toggles from it, so they act as a pair.
    processor.editSampleEditor ([] (bk::SampleEditState& s) { s.keyMode = 0; });
    refresh();
}

void SamplePanel::pitchModeClicked()
{
    processor.editSampleEditor ([] (bk::SampleEditState& s) { s.keyMode = 1; });
    refresh();
}


void SamplePanel::clearChops()
{
    // An empty marker list is one slice, so the slider goes back to 1 without notification.
    setChops ({});
    slicesSlider.setValue (1.0, juce::dontSendNotification);
    post ("Chops cleared - one slice again");
}

void SamplePanel::autoChop()
{
    // mayRun has already checked there is a sound to chop; the found markers are stored as they
    // come, e.g. 5 transients give 6 slices.
    if (! mayRun (bk::samplecmd::Action::autoChop))
        return;
    const auto sound = processor.readEditorSound();
    const auto found = bk::wave::autoChop (sound->buffer, sound.sampleRate());
    if (found.isEmpty())
    {
        post ("No clear transients found - shift-click to chop by hand");
        return;
    }
    setChops (found);
    slicesSlider.setValue (found.size() + 1, juce::dontSendNotification);
    post (juce::String (found.size() + 1) + " slices from " + juce::String (found.size())
          + " transients - play them up the keys");
}

// ---------------------------------------------------------------------------
// Loading and stepping
// ---------------------------------------------------------------------------
void SamplePanel::loadPath (const juce::String& path, const juce::String& name)
{
    // Each load takes a new token; a landing whose token is no longer current is dropped, so with
    // two quick loads only the later one installs.
    const int token = ++loadToken;
    post ("Loading " + name + "...");

    auto& proc = processor;
    // proc is captured by reference and self as a pointer; the result returns to the message
    // thread through the page's lifeline road.
    processor.backgroundJobs().launch ([&proc, road = lifeline.road(), self = this, path, name, token]
    {
        // Decoding fills the shared cache; the sound is held until the
        // result is on the message thread, so the cache still has it there.
        bk::LoadedSample::Ptr decoded = proc.sampleCache().get (path);
        // Why it cannot be the editor's sound, read off the message thread:
        // for a file that did not decode, the same line every load says.
        const juce::File file (path);
        juce::String why;
        if (decoded == nullptr)
            why = bk::unreadableSoundMessage (file);
        else if (decoded->getLength() < BrakkonAudioProcessor::shortestEditorSound)
            why = file.getFileName() + " is too short to load: " + juce::String (decoded->getLength())
                  + " frames (SAMPLEVORN takes " + juce::String (BrakkonAudioProcessor::shortestEditorSound)
                  + " or more)";
        road.post ([self, path, name, token, decoded, why]() mutable
        {
            if (self->loadToken != token)
                return; // a newer load superseded this one
            const bool usable = why.isEmpty();
            // Read before the hold on the decoded sound is released on the next line.
            const bool firstMinute = usable && decoded->firstMinuteOnly;
            decoded = nullptr;
            if (! usable || ! self->processor.loadSampleIntoEditor (path, name))
            {
                // The cache lets go of a sound only nobody holds, so the
                // load finds the one decoded above: it fails only with it.
                self->post (usable ? bk::unreadableSoundMessage (juce::File (path)) : why);
                return;
            }
            // The view resets before refresh so the new sound is shown whole.
            self->waveform.resetView();
            self->refresh();
            self->post (firstMinute
                            ? name + " -> SAMPLEVORN, cut to its first 60 s (the editor holds one minute). Chop it up"
                            : name + " -> SAMPLEVORN. Chop it up");
        });
    });
}

// Only the folder's own files, filtered by extension, sorted by full path ignoring case; the
// stable sort keeps the found order for paths that differ only in case.
juce::Array<juce::File> SamplePanel::folderSounds (const juce::File& folder)
{
    juce::Array<juce::File> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isSoundFile (f))
            files.add (f);
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
    return files;
}

void SamplePanel::stepSample (int direction)
{
    const auto src = processor.readSampleEditor().src;
    juce::File folder;
    // With no source path, stepping browses Customs in the app data folder, created so a first use
    // finds a folder.
    if (src.isNotEmpty())
    {
        folder = juce::File (src).getParentDirectory();
    }
    else
    {
        folder = bk::appDataDir().getChildFile ("Customs");
        folder.createDirectory();
    }
    if (! folder.isDirectory())
    {
        post ("No folder to scan");
        return;
    }
    const auto files = folderSounds (folder);
    const int n = files.size();
    if (n == 0)
    {
        post ("No sounds in " + folder.getFileName());
        return;
    }
    int index = -1;
    for (int i = 0; i < n; ++i)
        if (files.getReference (i).getFullPathName() == src)
        {
            index = i;
            break;
        }
    // Wraps both ways: index 0 stepping back in 5 files gives ((-1 % 5) + 5) % 5 = 4. A source not
    // in the list starts at the first file going forward, the last going back.
    const int next = index >= 0 ? ((index + direction) % n + n) % n : (direction > 0 ? 0 : n - 1);
    const auto& file = files.getReference (next);
    loadPath (file.getFullPathName(), file.getFileNameWithoutExtension());
    // Posted right after the load starts, so it replaces the "Loading" line until the load lands.
    post ("Sound " + juce::String (next + 1) + "/" + juce::String (n) + ": " + file.getFileNameWithoutExtension()
          + "  (" + folder.getFileName() + ")");
}

void SamplePanel::doLoadMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "From Selected Pad");
    menu.addItem (2, "From File...");
    // The menu answers later; the safe pointer turns an answer that comes after the page is gone
    // into nothing.
    juce::Component::SafePointer<SamplePanel> page (this);
    bk::showMenuInLook (std::move (menu), loadButton, [page] (int id)
    {
        if (auto* self = page.getComponent())
            self->loadMenuChosen (id);
    });
}

void SamplePanel::loadMenuChosen (int id)
{
    if (id == 1)
    {
        // Bank and pad are clamped to 0..15; without a getSelectedPad handler pad 0 is used. Only
        // the pad's first layer is loaded.
        const int bank = juce::jlimit (0, 15, processor.shownBank());
        const int pad = juce::jlimit (0, 15, getSelectedPad ? getSelectedPad() : 0);
        const auto layer = processor.readPad (bank, pad).layers[0];
        if (layer.path.isEmpty())
        {
            post ("That pad is empty");
            return;
        }
        loadPath (layer.path, layer.name);
    }
    else if (id == 2)
    {
        // Kept as a member so the chooser lives while its dialog is open.
        chooser = std::make_unique<juce::FileChooser> ("Load a sound",
                                                       bk::existingUserFolder (juce::File::userMusicDirectory),
                                                       soundPatterns, true);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& fc)
        {
            const auto file = fc.getResult();
            // A cancelled dialog gives a file that does not exist, so nothing loads.
            if (file.existsAsFile())
                loadPath (file.getFullPathName(), file.getFileNameWithoutExtension());
        });
    }
}
