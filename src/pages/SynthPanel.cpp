/*
 * Builds and runs the editor page for the ZEDAZIROV synth. Every control is bound through `fields`
 * or `waveFields` to the processor's synth patch, so it reads with readSynth and writes with
 * editSynth; refresh pushes one snapshot of the patch back into all of them. Patch files, the AI
 * PATCH request, resampling to a pad and samples dropped on an oscillator each do their slow work
 * as a background job: `pending` rises before the launch and falls in the callback posted back
 * through the page's lifeline. resized places the controls first; cards, painting and oscillatorAt
 * then work from those same positions and column formulas.
 */
#include "pages/SynthPanel.h"

#include "look/BKLookAndFeel.h"
#include "look/Colours.h"
#include "look/Look.h"
#include "widgets/Knobs.h"
#include "widgets/ReplaceQuestion.h"
#include "widgets/SampleDrop.h"
#include "engine/SampleOscillator.h"
#include "engine/ZedazIrovEngine.h"
#include "library/AIClient.h"
#include "library/VexaSettings.h"
#include "pages/PadPrint.h"
#include "pages/SynthAiPatch.h"
#include "processor/BrakkonAudioProcessor.h"
#include "base/AudioFileReading.h"

#include <cmath>

namespace
{
// Nine divisions, matching the count of 9 that addDivisions loops over.
const char* const divisionNames[] { "1/1", "1/2", "1/4", "1/8", "1/8.", "1/8T", "1/16", "1/16T", "1/32" };

// Gives the divisions the ids firstId to firstId + 8; the LFO sync box starts them at 2 because
// FREE holds id 1.
void addDivisions (juce::ComboBox& box, int firstId)
{
    for (int k = 0; k < 9; ++k)
        box.addItem (divisionNames[k], firstId + k);
}

// n equal parts of a row: the first n - 1 get the integer quotient, the last
// what remains.
std::vector<juce::Rectangle<int>> equalParts (juce::Rectangle<int> row, int n)
{
    // Example: a row 103 wide in 5 parts gives four parts of 20 and a last one of 23. n must be at
    // least 1, since it divides the width.
    std::vector<juce::Rectangle<int>> parts;
    const int w = row.getWidth() / n;
    for (int k = 0; k < n - 1; ++k)
        parts.push_back (row.removeFromLeft (w));
    parts.push_back (row);
    return parts;
}

// Takes amount pixels from the left of r and shrinks r by them; a negative amount, as a narrow
// panel can produce, takes nothing.
juce::Rectangle<int> take (juce::Rectangle<int>& r, int amount)
{
    return r.removeFromLeft (juce::jmax (0, amount));
}

juce::Rectangle<int> takeTop (juce::Rectangle<int>& r, int amount)
{
    // The same as take, but from the top.
    return r.removeFromTop (juce::jmax (0, amount));
}

juce::Rectangle<int> lessBottom (juce::Rectangle<int> r, int amount)
{
    // Returns a copy that is amount shorter, never below zero height: a height of 10 less 12 gives
    // 0.
    return r.withHeight (juce::jmax (0, r.getHeight() - amount));
}

// The synth's resample settings: 44100 Hz, blocks of 512, note 48 held for
// 172 blocks of 430, 120 BPM.
constexpr double resampleRate = 44100.0;
constexpr int resampleBlock = 512;
// 430 blocks of 512 come to 220160 samples, about 5 s at 44100 Hz, and the note-off at block 172
// falls at sample 88064, about 2 s in, so the rest of the render is the release.
constexpr int resampleBlocks = 430;
constexpr int resampleNoteOffBlock = 172;
constexpr int resampleNote = 48;
} // namespace

juce::AudioBuffer<float> bk::renderResample (const bk::SynthPatchState& patch, bk::SampleCache& cache)
{
    // The engine renders from its own copy, so the caller's patch is left untouched; the copy is
    // declared first and is therefore destroyed after the engine.
    auto copy = patch;
    auto engine = std::make_unique<bk::ZedazIrovEngine> (copy, cache);
    // The engine is prepared before its samples are loaded and before any note is played.
    engine->prepare (resampleRate, resampleBlock);
    engine->loadSamples();

    juce::AudioBuffer<float> out (2, resampleBlock * resampleBlocks);
    out.clear();
    juce::AudioBuffer<float> block (2, resampleBlock);
    // Full velocity, so the render starts from the loudest note.
    engine->noteOn (resampleNote, 1.0f);
    for (int b = 0; b < resampleBlocks; ++b)
    {
        if (b == resampleNoteOffBlock)
            engine->noteOff (resampleNote);
        // Each block starts from silence, whatever process writes into it.
        block.clear();
        engine->process (block, resampleBlock, 120.0);
        // Block b lands at offset b * 512 in both channels, so the blocks follow one another
        // without gaps.
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, b * resampleBlock, block, c, 0, resampleBlock);
    }
    return out;
}

//==============================================================================
bk::PatchKind SynthPanel::patchKind()
{
    // The texts and the file kind that the patch-file helper uses for this synth's patches.
    return { "bkpatch", "ZEDAZIROV", "Load ZEDAZIROV patch", "Save ZEDAZIROV patch",
             "Patch loaded: ", "Patch saved: ", "Patch ", "No patches in the Patches folder yet" };
}

// The wave boxes edit through editSynth with false, as loading a file or an AI answer does; all
// the other controls use editSynth's default.
SynthPanel::SynthPanel (BrakkonAudioProcessor& p)
    : processor (p),
      prevButton ("prev", 0.75f, bk::kSynthColour),
      nextButton ("next", 0.25f, bk::kSynthColour),
      keyboard (p.synthKeyboardState(), juce::MidiKeyboardComponent::horizontalKeyboard),
      patchFiles (patchKind()),
      fields ([this] { return processor.readSynth(); }, [this] (const auto& change) { processor.editSynth (change); }),
      waveFields ([this] { return processor.readSynth(); },
                  [this] (const auto& change) { processor.editSynth (change, false); })
{
    // The controls are built before wirePatchFiles and refresh, so the first refresh shows the
    // current patch in every one of them.
    buildPatchRow();
    buildOscillators();
    buildFilterEnvelopesAndVoice();
    buildLfos();
    buildEffects();
    buildKeyboard();
    wirePatchFiles();
    refresh();
}

SynthPanel::~SynthPanel() = default;

//==============================================================================
// The name, prev and next, SAVE, LOAD, RESAMPLE > PAD, the MIDI channel, the
// AI PATCH prompt and the arpeggiator.
void SynthPanel::buildPatchRow()
{
    using Patch = bk::SynthPatchState;

    nameBox.setFont (bk::bkFont (16.0f, true));
    // Binds the name box to the patch's name, like the other bound controls.
    addAndMakeVisible (fields.text (nameBox, &Patch::name));

    // prev and next step through the saved patches: -1 goes back, 1 forward.
    prevButton.onClick = [this] { stepPatch (-1); };
    nextButton.onClick = [this] { stepPatch (1); };
    saveButton.onClick = [this] { savePatch(); };
    loadButton.onClick = [this] { loadPatch(); };
    resampleButton.getProperties().set ("goldEdge", true);
    resampleButton.onClick = [this] { resampleToPad(); };
    for (auto* b : std::initializer_list<juce::Component*> { &prevButton, &nextButton, &saveButton, &loadButton, &resampleButton })
        addAndMakeVisible (*b);

    // Each channel's id is its own number, so getSelectedId returns the channel directly.
    for (int c = 1; c <= 16; ++c)
        chanBox.addItem ("CH " + juce::String (c), c);
    // Picking a channel also moves the on-screen keyboard to it.
    addAndMakeVisible (fields.box (chanBox, &Patch::chan, {}, [this] { setKeyboardChannel (chanBox.getSelectedId()); }));
    // Whenever the fields show a patch, from a refresh or a load, the keyboard follows that
    // patch's channel too.
    fields.alsoShow ([this] (const Patch& patch) { setKeyboardChannel (patch.chan); });

    promptBox.setFont (bk::bkFont (16.0f, false));
    promptBox.setTextToShowWhenEmpty ("describe a patch... (warm analog bass)", bk::colours::textDim);
    promptBox.setColour (juce::TextEditor::outlineColourId, bk::colours::amber.withAlpha ((juce::uint8) 0xD9));
    addAndMakeVisible (promptBox);

    aiButton.getProperties().set ("purple", true);
    aiButton.setColour (juce::TextButton::textColourOffId, bk::colours::text);
    aiButton.onClick = [this] { runAiPatch(); };
    addAndMakeVisible (aiButton);

    addAndMakeVisible (fields.toggle (arpButton, &Patch::arp));
    {
        // JUCE combo box ids cannot be 0, so every id here counts from 1.
        int id = 1;
        for (auto* text : { "UP", "DOWN", "UP-DN", "RANDOM" })
            arpModeBox.addItem (text, id++);
    }
    addDivisions (arpDivBox, 1);
    // The id is the octave count, 1 to 4.
    for (int k = 1; k <= 4; ++k)
        arpOctBox.addItem (juce::String (k) + " OCT", k);
    for (auto* b : { &fields.box (arpModeBox, &Patch::arpMode), &fields.box (arpDivBox, &Patch::arpDiv),
                     &fields.box (arpOctBox, &Patch::arpOct) })
    {
        // Small enough that every choice fits the header's narrow boxes.
        b->getProperties().set (bk::BKLookAndFeel::fontHeightProperty, 12.0f);
        addAndMakeVisible (*b);
    }
}

// A new wave warms its sound as a job instead of reloading the engine's
// samples at once.
void SynthPanel::buildOscillators()
{
    for (int i = 0; i < 4; ++i)
    {
        auto& oc = oscControls[(size_t) i];
        // Picks oscillator i out of a patch, so the same member pointer binds to each of the four
        // oscillators.
        const auto osc = [i] (auto& patch) -> auto& { return patch.osc[(size_t) i]; };
        int id = 1;
        for (auto* w : { "SAW", "SQUARE", "SINE", "TRI", "NOISE", "SAMPLE" })
            oc.wave.addItem (w, id++);
        // A new wave may need a sample, so the samples are loaded again; the repaint updates the
        // card, whose title and colour depend on the wave.
        addAndMakeVisible (waveFields.box (oc.wave, &bk::SynthOsc::wave, osc, [this] {
            loadSamplesAsync();
            repaint();
        }));
        // Octaves -3 to +3 take ids 1 to 7, since ids cannot be 0: -3 is id 1, "0 OCT" id 4, "+2
        // OCT" id 6.
        for (int o = -3; o <= 3; ++o)
            oc.octave.addItem ((o > 0 ? "+" : "") + juce::String (o) + " OCT", o + 4);
        addAndMakeVisible (fields.box (oc.octave, &bk::SynthOsc::oct, osc));
        addAndMakeVisible (fields.knob (oc.det, &bk::SynthOsc::det, osc));
        addAndMakeVisible (fields.knob (oc.lvl, &bk::SynthOsc::lvl, osc));
    }
}

void SynthPanel::buildFilterEnvelopesAndVoice()
{
    using Patch = bk::SynthPatchState;

    filterTypeBox.addItem ("LOWPASS", 1);
    filterTypeBox.addItem ("HIPASS", 2);
    filterTypeBox.addItem ("BANDPASS", 3);
    addAndMakeVisible (fields.box (filterTypeBox, &Patch::fType));
    for (auto* k : { &fields.knob (cutoffKnob, &Patch::cut), &fields.knob (resonanceKnob, &Patch::res),
                     &fields.knob (filterEnvKnob, &Patch::fEnv), &fields.knob (keyTrackKnob, &Patch::ktrk),
                     &fields.knob (driveKnob, &Patch::drive), &fields.knob (ampAttackKnob, &Patch::aA),
                     &fields.knob (ampDecayKnob, &Patch::aD), &fields.knob (ampSustainKnob, &Patch::aS),
                     &fields.knob (ampReleaseKnob, &Patch::aR), &fields.knob (filterAttackKnob, &Patch::fA),
                     &fields.knob (filterDecayKnob, &Patch::fD), &fields.knob (filterSustainKnob, &Patch::fS),
                     &fields.knob (filterReleaseKnob, &Patch::fR), &fields.knob (glideKnob, &Patch::glide),
                     &fields.knob (unisonKnob, &Patch::uni), &fields.knob (spreadKnob, &Patch::uniSpread),
                     &fields.knob (volumeKnob, &Patch::vol) })
        addAndMakeVisible (*k);
}

void SynthPanel::buildLfos()
{
    for (int j = 0; j < 2; ++j)
    {
        auto& lc = lfoControls[(size_t) j];
        // Picks LFO j out of a patch, as the oscillators do.
        const auto lfo = [j] (auto& patch) -> auto& { return patch.lfo[(size_t) j]; };
        int id = 1;
        for (auto* t : { "OFF", "PITCH", "FILTER", "AMP", "PAN" })
            lc.target.addItem (t, id++);
        id = 1;
        for (auto* sh : { "SINE", "TRI", "SQR", "S&H" })
            lc.shape.addItem (sh, id++);
        // FREE takes id 1 and the nine divisions take ids 2 to 10.
        lc.sync.addItem ("FREE", 1);
        addDivisions (lc.sync, 2);
        for (auto* c : std::initializer_list<juce::Component*> {
                 &fields.box (lc.target, &bk::SynthLfoState::target, lfo), &fields.box (lc.shape, &bk::SynthLfoState::shape, lfo),
                 &fields.box (lc.sync, &bk::SynthLfoState::sync, lfo), &fields.knob (lc.rate, &bk::SynthLfoState::rate, lfo),
                 &fields.knob (lc.depth, &bk::SynthLfoState::depth, lfo) })
            addAndMakeVisible (c);
    }
}

void SynthPanel::buildEffects()
{
    using Patch = bk::SynthPatchState;

    gritModeBox.addItem ("TAPE", 1);
    gritModeBox.addItem ("VINYL", 2);
    addDivisions (echoDivBox, 1);
    addDivisions (wobbleDivBox, 1);
    for (auto* c : std::initializer_list<juce::Component*> {
             &fields.knob (gritKnob, &Patch::grit), &fields.box (gritModeBox, &Patch::gritMode),
             &fields.knob (crushKnob, &Patch::crush), &fields.toggle (sp12Button, &Patch::sp12),
             &fields.knob (chorusKnob, &Patch::chorus), &fields.knob (velvetKnob, &Patch::velvet),
             &fields.knob (echoKnob, &Patch::echo), &fields.box (echoDivBox, &Patch::echoDiv),
             &fields.knob (echoFeedbackKnob, &Patch::echoFb), &fields.toggle (ppButton, &Patch::pp),
             &fields.knob (wobbleKnob, &Patch::wob), &fields.box (wobbleDivBox, &Patch::wobDiv),
             &fields.knob (vornKnob, &Patch::vorn) })
        addAndMakeVisible (c);
}

void SynthPanel::buildKeyboard()
{
    // MIDI notes 48 to 84 are both Cs, 37 keys in all, of which 22 are white.
    keyboard.setAvailableRange (48, 84);
    // Starts on the patch's channel, before any refresh.
    setKeyboardChannel (processor.readSynth().chan);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, bk::colours::text);
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, bk::colours::bgBottom);
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, bk::colours::panelEdge);
    keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, bk::colours::gold.withAlpha ((juce::uint8) 0x66));
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, bk::colours::gold.withAlpha ((juce::uint8) 0xCC));
    addAndMakeVisible (keyboard);
}

// SAVE, LOAD, prev and next read and write the processor's patch.
void SynthPanel::wirePatchFiles()
{
    using Patch = bk::SynthPatchState;

    // The helper reads the name from the processor's patch, not from the name box.
    patchFiles.currentName = [this] { return processor.readSynth().name; };
    // The name is written and the patch copied in one edit, so the saved tree is exactly the patch
    // that was stored.
    patchFiles.renameAndGetTree = [this] (const juce::String& newName) {
        bk::SynthPatchState copy;
        processor.editSynth ([&] (Patch& patch) {
            patch.name = newName;
            copy = patch;
        }, false);
        bk::showText (nameBox, newName);
        return copy.toTree();
    };
    // A loaded file goes through the same path as any loaded patch: notes off, replace, samples,
    // refresh.
    patchFiles.apply = [this] (const juce::ValueTree& tree) { applyLoadedPatch (bk::SynthPatchState::fromTree (tree)); };
    patchFiles.onStatus = [this] (const juce::String& text) { status (text); };
    // The replace question is shown over this page; its answer goes back to the helper.
    patchFiles.askToReplace = [this] (const juce::File& target, std::function<void (bool)> answer) {
        bk::askToReplace (this, target, std::move (answer));
    };
}

//==============================================================================
void SynthPanel::setKeyboardChannel (int channel)
{
    // The keyboard lets go of its keys itself when its channel changes.
    const int c = juce::jlimit (1, 16, channel);
    // Only a real change is passed on, so a refresh that repeats the channel does not release held
    // keys.
    if (keyboard.getMidiChannel() != c)
        keyboard.setMidiChannel (c);
}

void SynthPanel::status (const juce::String& text)
{
    // With no listener attached, status texts are dropped.
    if (onStatus)
        onStatus (text);
}

void SynthPanel::refresh()
{
    // Both field sets show the same snapshot, so they cannot show two different states.
    const auto p = processor.readSynth();
    fields.show (p);
    waveFields.show (p);
    repaint();
}

//==============================================================================
void SynthPanel::loadSamplesAsync()
{
    // The paths of the oscillators set to SAMPLE with a path, and their oscillator index in the
    // same position.
    juce::StringArray files;
    juce::Array<int> slots;
    const auto patch = processor.readSynth();
    for (int i = 0; i < (int) patch.osc.size(); ++i)
        if (const auto& o = patch.osc[(size_t) i]; o.wave == bk::synthdsp::waveSample && o.path.isNotEmpty())
        {
            files.add (o.path);
            slots.add (i);
        }

    // With no sample to decode, the engine reloads at once and no job is started.
    if (files.isEmpty())
    {
        processor.reloadSynthSamples();
        return;
    }

    // Matched by the decrement in the callback posted at the end of the job.
    ++pending;
    auto& proc = processor;
    processor.backgroundJobs().launch ([&proc, files, slots, road = lifeline.road(), page = this] {
        // The first sound that does not decode is named, with its cause.
        juce::String why;
        // Each cache.get decodes or fetches a sound; only the first failure is named. If
        // oscillators 2 and 4 both fail, the message names OSC 2.
        for (int i = 0; i < files.size(); ++i)
            if (proc.sampleCache().get (files[i]) == nullptr && why.isEmpty())
                why = bk::unreadableSoundMessage (juce::File (files[i])) + " - OSC " + juce::String (slots[i] + 1)
                      + " stays silent";
        // The engine gets its sounds even when the page has gone meanwhile;
        // the processor outlives its jobs.
        proc.reloadSynthSamples();
        road.post ([page, why] {
            --page->pending;
            // Reloaded again from the patch as it is now: a change made
            // while the job ran is not undone by an older job.
            page->processor.reloadSynthSamples();
            page->refresh();
            if (why.isNotEmpty())
                page->status (why);
        });
    });
}

// Notes stop first, then the patch is replaced whole, then its samples load and the controls show
// it.
void SynthPanel::applyLoadedPatch (const bk::SynthPatchState& loaded)
{
    // Every held note ends at the audio thread's next block, when it also
    // takes the new patch.
    processor.allSynthNotesOff();
    // Replaces every field, the wave fields included, with the loaded patch.
    processor.editSynth ([&loaded] (bk::SynthPatchState& patch) { patch = loaded; }, false);
    loadSamplesAsync();
    refresh();
}

void SynthPanel::stepPatch (int direction) { patchFiles.step (direction); }
void SynthPanel::savePatch() { patchFiles.openSaveChooser(); }
void SynthPanel::loadPatch() { patchFiles.openLoadChooser(); }

//==============================================================================
void SynthPanel::runAiPatch()
{
    // A prompt of only spaces counts as empty and sends nothing.
    const auto prompt = promptBox.getText().trim();
    if (prompt.isEmpty())
    {
        status ("Describe the patch first");
        return;
    }
    status ("The Vexa is designing your patch...");
    // The button stays off until an answer comes, so a second request cannot start while one is
    // out.
    aiButton.setEnabled (false);
    ++pending;
    // The callback only decrements pending and hands the answer on to applyAiAnswer.
    bk::AIClient::requestRawWithReason ("synthpatch", prompt, lifeline,
                                        [this, prompt] (juce::var answer, juce::String why) {
                                            --pending;
                                            applyAiAnswer (answer, prompt, why);
                                        });
}

void SynthPanel::applyAiAnswer (const juce::var& answer, const juce::String& prompt, const juce::String& why)
{
    // The button is enabled again first, so every answer, usable or not, frees it.
    aiButton.setEnabled (true);
    if (! bk::aipatch::isUsable (answer))
    {
        // No address is no matter of the connection: the user has to set one.
        status (why == "no_proxy" ? bk::noVexaAddressMessage ("AI PATCH")
                                  : juce::String ("AI PATCH needs the connection - try again"));
        return;
    }

    // Held notes stop before the patch changes under them, as when a file loads.
    processor.allSynthNotesOff();
    juce::String name;
    // The name is read in the same edit that applies the answer, so the status shows the name
    // apply chose: the one in the answer, or the prompt cut to maxNameLength.
    processor.editSynth ([&] (bk::SynthPatchState& patch) {
        bk::aipatch::apply (answer, prompt, patch);
        name = patch.name;
    }, false);
    refresh();
    status ("AI PATCH loaded: " + name + " - play it");
}

//==============================================================================
void SynthPanel::resampleToPad()
{
    // The pad is chosen now, at the click, in the bank shown now; a negative result means the bank
    // has no empty pad.
    const int bank = processor.shownBank();
    const int pad = bk::padprint::landingPad (processor, bank, 0);
    if (pad < 0)
    {
        status ("No empty pad in this bank");
        return;
    }
    status ("Resampling patch...");

    // The worker renders a copy of the patch as it is now.
    const auto copy = processor.readSynth();
    // The cache is captured by reference and the library by pointer; the existing comments rely on
    // the processor outliving its jobs.
    auto& cache = processor.sampleCache();
    auto* library = &processor.sampleLibrary();
    ++pending;
    processor.backgroundJobs().launch ([copy, &cache, library, bank, pad, instrument = processor.lifeline().road(), &proc = processor,
                            road = lifeline.road(), page = this] {
        // Renders, trims and normalises the copy, then writes it to Customs with the prefix "SV_"
        // and the patch name.
        auto audio = bk::renderResample (copy, cache);
        bk::padprint::trimAndNormalise (audio);
        const auto file = bk::padprint::writeToCustoms (audio, "SV_", copy.name);
        if (file.existsAsFile() && library != nullptr)
        {
            // The format manager is made in the job, for this one filing.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            bk::padprint::fileInLibrary (file, *library, formats, "ZEDAZIROV " + copy.name, "zedazirov");
        }
        // The first callback runs while the page is there; the second, per its comment, handles a
        // closed editor. Only the first decrements pending, since only a live page has the
        // counter.
        road.post (
            [page, bank, pad, file] {
                --page->pending;
                page->resampleLanded (bank, pad, file);
            },
            [instrument, &proc, bank, pad, file] {
                // The editor closed meanwhile: the pad still gets the sound
                // while the instrument is there.
                instrument.post ([&proc, bank, pad, file] {
                    if (file.existsAsFile())
                        bk::padprint::land (proc, bank, pad, file);
                });
            });
    });
}

void SynthPanel::resampleLanded (int bank, int chosenPad, const juce::File& file)
{
    // An empty or failed write leaves no file, and nothing lands on a pad.
    if (! file.existsAsFile())
    {
        status ("Resample failed - no file could be written");
        return;
    }

    // The pad chosen at the click may have been filled since.
    const int pad = bk::padprint::land (processor, bank, chosenPad, file);
    // A negative pad means no empty pad was left; the file stays in Customs.
    if (pad < 0)
    {
        status ("No empty pad in this bank - the sound is in Customs: " + file.getFileName());
        return;
    }
    if (onPadsChanged)
        onPadsChanged();
    // Pads are shown counted from 1.
    status ("ZEDAZIROV resampled -> PAD " + juce::String (pad + 1) + " + Customs");
}

//==============================================================================
int SynthPanel::oscillatorAt (int x, int y) const
{
    // The same columns as resized and cards: four columns and three gaps of 6 within margins of 8,
    // which is where 34 comes from. With a width of 834, colW is 200 and the columns start at 8,
    // 214, 420 and 626, so x = 300 falls in column 1.
    const int colW = (getWidth() - 34) / 4;
    // Outside the oscillator cards' band (y from 72 up to 204), in a gap, or on a panel too narrow
    // for columns, a drop goes to the first oscillator.
    if (y < 72 || y >= 204 || colW <= 0)
        return 0;
    for (int i = 0; i < 4; ++i)
    {
        const int x0 = 8 + i * (colW + 6);
        if (x >= x0 && x < x0 + colW)
            return i;
    }
    return 0;
}

bool SynthPanel::isInterestedInDragSource (const SourceDetails& details)
{
    return bk::isSampleDrag (details.description);
}

void SynthPanel::itemDropped (const SourceDetails& details)
{
    bk::SampleDrag drag;
    // A description that does not parse is ignored.
    if (! bk::parseSampleDrag (details.description.toString(), drag))
        return;
    assignSampleToOsc (oscillatorAt (details.localPosition.x, details.localPosition.y), drag.path, drag.name);
}

bool SynthPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    return bk::hasAudioFile (files);
}

void SynthPanel::filesDropped (const juce::StringArray& files, int x, int y)
{
    // Only the first audio file among those dropped is used; the others are ignored.
    for (const auto& f : files)
    {
        if (! bk::hasAudioFile (juce::StringArray (f)))
            continue;
        const juce::File file (f);
        assignSampleToOsc (oscillatorAt (x, y), file.getFullPathName(), file.getFileNameWithoutExtension());
        return;
    }
}

void SynthPanel::assignSampleToOsc (int osc, const juce::String& path, const juce::String& name)
{
    // The oscillator index is turned into the slot the patch and the messages use.
    const int slot = bk::sampleOscillatorSlot (osc);
    auto& cache = processor.sampleCache();
    ++pending;
    processor.backgroundJobs().launch ([&cache, slot, path, name, road = lifeline.road(), page = this] {
        auto sound = cache.get (path);
        // A sound that does not decode gets a root of 0, which is never used: sampleDecoded stops
        // on its message first.
        const float root = sound != nullptr ? bk::sampleRootNote (*sound) : 0.0f;
        // Why it did not decode, as every load says it; read here, off the
        // message thread.
        const auto why = sound != nullptr ? juce::String() : bk::unreadableSoundMessage (juce::File (path));
        // The sound rides along so the cache still holds it when it lands.
        road.post ([page, slot, path, name, sound, root, why] {
            --page->pending;
            page->sampleDecoded (slot, path, name, why, root);
        });
    });
}

void SynthPanel::sampleDecoded (int slot, const juce::String& path, const juce::String& name, const juce::String& why,
                                float root)
{
    // On failure the oscillator keeps its old sound and settings.
    if (why.isNotEmpty())
    {
        status (why + " - OSC " + juce::String (slot + 1) + " is unchanged");
        return;
    }

    // Goes through editSynth's default path, unlike the wave boxes, and then the controls show the
    // new sample.
    processor.editSynth ([&] (bk::SynthPatchState& patch)
                         { bk::loadSampleIntoOscillator (patch.osc[(size_t) slot], path, name, root); });
    refresh();
    status (name + " -> OSC " + juce::String (slot + 1) + " (root auto-detected)");
}

//==============================================================================
void SynthPanel::resized()
{
    const int W = getWidth();
    auto content = getLocalBounds().withTrimmedLeft (8).withTrimmedRight (8).withTrimmedTop (4).withTrimmedBottom (4);
    // The content width inside the margins of 8 on each side, never negative.
    const int CW = juce::jmax (W - 16, 0);

    auto header = takeTop (content, 30);
    // The title and a gap.
    take (header, juce::jmax (0, titleBox().getRight() + 4 - header.getX()));
    nameBox.setBounds (take (header, 126));
    take (header, 4);
    prevButton.setBounds (take (header, 20).reduced (2, 6));
    take (header, 2);
    nextButton.setBounds (take (header, 20).reduced (2, 6));
    take (header, 4);
    saveButton.setBounds (take (header, 56));
    take (header, 4);
    loadButton.setBounds (take (header, 56));
    take (header, 8);
    resampleButton.setBounds (take (header, 128));
    take (header, 8);
    chanBox.setBounds (take (header, 74));
    take (header, 8);
    arpButton.setBounds (take (header, 48));
    take (header, 4);
    arpModeBox.setBounds (take (header, 76));
    take (header, 4);
    arpDivBox.setBounds (take (header, 62));
    take (header, 4);
    arpOctBox.setBounds (take (header, 66));

    takeTop (content, 4);
    auto prompt = takeTop (content, 30);
    // The prompt box takes half the panel's width, with the AI button to its right.
    promptBox.setBounds (take (prompt, W / 2));
    take (prompt, 6);
    aiButton.setBounds (take (prompt, 96));
    takeTop (content, 4);

    // Reserves the oscillator band. Content starts at y 4, and after the header (30), a gap (4),
    // the prompt (30) and a gap (4) it is at y 72, the top that oscillatorAt and cards use; 138
    // covers the cards' 132 and a gap of 6.
    takeTop (content, 138);
    const int colW = (W - 34) / 4;
    // Inset by 8 on each side of the column; jmax keeps the width from going negative on a narrow
    // panel.
    const int cw = juce::jmax (colW, 16) - 16;
    for (int i = 0; i < 4; ++i)
    {
        const int x = 8 + i * (colW + 6) + 8;
        auto& oc = oscControls[(size_t) i];
        // Fixed y positions inside the band: the card starts at 72, so the wave box sits 26 below
        // it, leaving room for the card's title.
        oc.wave.setBounds (x, 98, cw, 26);
        oc.octave.setBounds (x, 128, cw, 26);
        oc.det.setBounds (x, 154, cw / 2, 30);
        // The level knob takes the odd pixel: cw = 185 gives 92 for DET and 93 for LVL.
        oc.lvl.setBounds (x + cw / 2, 154, cw - cw / 2, 30);
    }

    const auto placeRow = [] (juce::Rectangle<int> area, std::initializer_list<juce::Slider*> row) {
        const auto parts = equalParts (area, (int) row.size());
        size_t k = 0;
        for (auto* s : row)
            s->setBounds (parts[k++]);
    };

    auto band = takeTop (content, 118);
    {
        // 30% of the content width, since (30W - 480) / 100 = 0.30 (W - 16). Both envelopes then
        // get 24% each and VOICE the remaining 22%: with W = 1016 that is 300, 240, 240 and 220.
        auto filter = take (band, (30 * W - 480) / 100).reduced (6);
        takeTop (filter, 16);
        filterTypeBox.setBounds (takeTop (filter, 26));
        // The bottom 12 is left free for the knobs' captions.
        placeRow (lessBottom (filter, 12), { &cutoffKnob, &resonanceKnob, &filterEnvKnob, &keyTrackKnob, &driveKnob });

        const int envW = (24 * W - 384) / 100;
        auto amp = take (band, envW).reduced (6);
        takeTop (amp, 16);
        placeRow (lessBottom (amp, 12), { &ampAttackKnob, &ampDecayKnob, &ampSustainKnob, &ampReleaseKnob });
        auto fenv = take (band, envW).reduced (6);
        takeTop (fenv, 16);
        placeRow (lessBottom (fenv, 12), { &filterAttackKnob, &filterDecayKnob, &filterSustainKnob, &filterReleaseKnob });
        auto voice = band.reduced (6);
        takeTop (voice, 16);
        placeRow (lessBottom (voice, 12), { &glideKnob, &unisonKnob, &spreadKnob, &volumeKnob });
    }

    takeTop (content, 6);
    auto lfoBand = takeTop (content, 104);
    for (size_t j = 0; j < lfoControls.size(); ++j)
    {
        // Each LFO takes 40% of the content width, and VORN gets the 20% that is left after both.
        auto col = take (lfoBand, (40 * W - 640) / 100).reduced (6);
        takeTop (col, 14);
        auto& lc = lfoControls[j];
        const auto boxes = equalParts (takeTop (col, 26), 3);
        lc.target.setBounds (boxes[0]);
        lc.shape.setBounds (boxes[1]);
        lc.sync.setBounds (boxes[2]);
        auto knobs = lessBottom (col, 12);
        lc.rate.setBounds (take (knobs, knobs.getWidth() / 2));
        lc.depth.setBounds (knobs);
    }
    // VORN fills what remains of the band, with a margin of 4, and leaves 18 at the bottom.
    vornKnob.setBounds (lfoBand.getX() + 4, lfoBand.getY() + 4, juce::jmax (0, lfoBand.getWidth() - 8),
                        juce::jmax (0, lfoBand.getHeight() - 18));

    takeTop (content, 6);
    auto fx = takeTop (content, 104);
    {
        // Six cells and five gaps of 5 fill the width: with CW = 1000 each of the first five cells
        // is 162 and the last is 165.
        const int c = (CW - 25) / 6;
        std::array<juce::Rectangle<int>, 6> cells;
        for (int k = 0; k < 5; ++k)
        {
            cells[(size_t) k] = take (fx, c);
            take (fx, 5);
        }
        cells[5] = fx;
        for (auto& cell : cells)
        {
            cell = cell.reduced (4);
            // The top 16 of each cell is kept for its card title.
            takeTop (cell, 16);
        }
        // A knob over a row of boxes keeps room for its caption above the row.
        const auto withRow = [] (juce::Rectangle<int> cell, juce::Rectangle<int>& row) {
            // jmin keeps the row inside a cell that is shorter than 24.
            row = cell.removeFromBottom (juce::jmin (24, cell.getHeight()));
            return lessBottom (cell, 14);
        };
        juce::Rectangle<int> row;
        gritKnob.setBounds (withRow (cells[0], row));
        gritModeBox.setBounds (row);
        crushKnob.setBounds (withRow (cells[1], row));
        sp12Button.setBounds (row);
        // CHORUS and VELVET have no row of boxes, only a caption gap of 12.
        chorusKnob.setBounds (lessBottom (cells[2], 12));
        velvetKnob.setBounds (lessBottom (cells[3], 12));
        auto echoKnobs = withRow (cells[4], row);
        echoDivBox.setBounds (take (row, row.getWidth() / 2));
        ppButton.setBounds (row);
        echoKnob.setBounds (take (echoKnobs, echoKnobs.getWidth() / 2));
        echoFeedbackKnob.setBounds (echoKnobs);
        wobbleKnob.setBounds (withRow (cells[5], row));
        wobbleDivBox.setBounds (row);
    }

    takeTop (content, 4);
    // The keyboard takes all the height that is left, across the full content width.
    keyboard.setBounds (8, content.getY(), CW, content.getHeight());
    // 22 white keys between notes 48 and 84, so the white keys fill the width exactly.
    keyboard.setKeyWidth ((float) CW / 22.0f);
}

void SynthPanel::drawCard (juce::Graphics& g, juce::Rectangle<int> r, juce::Colour colour)
{
    const auto f = r.toFloat();
    g.setColour (bk::colours::card);
    // Filled, given a sheen, then outlined in the card's colour.
    g.fillRoundedRectangle (f, 8.0f);
    bk::glassSheen (g, f, 8.0f, 0.07f);
    g.setColour (colour.withAlpha ((juce::uint8) 0x80));
    // The half-pixel inset puts the 1-pixel outline on pixel centres, inside the filled shape.
    g.drawRoundedRectangle (f.getX() + 0.5f, f.getY() + 0.5f, juce::jmax (f.getWidth() - 1.0f, 0.0f),
                            juce::jmax (f.getHeight() - 1.0f, 0.0f), 8.0f, 1.0f);
}

namespace
{
const char* const synthTitle = "ZEDAZIROV";
constexpr float synthTitleHeight = 19.0f;
} // namespace

juce::Rectangle<int> SynthPanel::titleBox()
{
    // The width is measured once, on the first call, and rounded up so the title is not clipped.
    static const int width = (int) std::ceil (bk::bkFont (synthTitleHeight, true).getStringWidthFloat (synthTitle));
    return { 12, 6, width, 24 };
}

juce::Rectangle<int> SynthPanel::cardTitleBox (juce::Rectangle<int> card)
{
    // Inset 8 from each side and 2 from the top; the height is at most 16 and never negative.
    return { card.getX() + 8, card.getY() + 2, juce::jmax (card.getWidth() - 16, 0), juce::jlimit (0, 16, card.getHeight() - 4) };
}

std::vector<SynthPanel::Card> SynthPanel::cards (const bk::SynthPatchState& patch) const
{
    std::vector<Card> list;
    // The oscillator cards use the same column formula as resized and oscillatorAt.
    const int colW = (getWidth() - 34) / 4;
    for (int i = 0; i < 4; ++i)
    {
        const auto& o = patch.osc[(size_t) i];
        const bool sample = o.wave == bk::synthdsp::waveSample;
        auto title = "OSC " + juce::String (i + 1);
        if (sample)
            title << "  -  " << (o.sname.isEmpty() ? juce::String ("drop a sample") : o.sname);
        // A card 132 tall from y 72; a SAMPLE oscillator is drawn in amber and names its sample,
        // or asks for one.
        list.push_back ({ { 8 + i * (colW + 6), 72, juce::jmax (colW, 0), 132 }, title, sample ? bk::colours::amber : bk::colours::accent });
    }

    const auto card = [&list] (const juce::Component& left, const juce::Component& right, int topOffset, int leftPad, int rightPad,
                               int height, const juce::String& title, juce::Colour colour) {
        // A card reaches from the left control's x less leftPad to the right control's right edge
        // plus rightPad, and starts topOffset above the left control. It reads the controls'
        // bounds, so it depends on resized having run.
        const int x = left.getX() - leftPad;
        list.push_back ({ { x, left.getY() - topOffset, juce::jmax (0, right.getRight() + rightPad - x), height }, title, colour });
    };
    // With the filter band at y 210, reduced by 6 and less 16 for the title, the type box sits at
    // 232, so the FILTER card starts at 212.
    card (filterTypeBox, driveKnob, 20, 8, 6, 114, "FILTER", bk::colours::accent);
    card (ampAttackKnob, ampReleaseKnob, 18, 6, 6, 114, "AMP ENV", bk::colours::gold);
    card (filterAttackKnob, filterReleaseKnob, 18, 6, 6, 114, "FILTER ENV", bk::colours::gold);
    card (glideKnob, volumeKnob, 18, 6, 6, 114, "VOICE", bk::colours::accent);
    for (size_t j = 0; j < lfoControls.size(); ++j)
        card (lfoControls[j].target, lfoControls[j].sync, 18, 6, 6, 104, "LFO " + juce::String ((int) j + 1), bk::colours::accent);
    // The VORN card's height follows its knob, which resized sizes to whatever the band leaves.
    card (vornKnob, vornKnob, 16, 2, 2, vornKnob.getHeight() + 28, "VORN", bk::colours::gold);
    card (gritKnob, gritModeBox, 16, 6, 4, 102, "GRIT", bk::colours::gold);
    card (crushKnob, sp12Button, 16, 6, 4, 102, "CRUSH", bk::colours::gold);
    card (chorusKnob, chorusKnob, 16, 6, 6, 102, "CHORUS", bk::colours::gold);
    card (velvetKnob, velvetKnob, 16, 6, 6, 102, "VELVET", bk::colours::gold);
    card (echoKnob, ppButton, 16, 6, 4, 102, "ECHO", bk::colours::gold);
    card (wobbleKnob, wobbleDivBox, 16, 6, 4, 102, "WOBBLE", bk::colours::gold);
    return list;
}

std::vector<bk::PaintedText> SynthPanel::paintedTexts (const bk::SynthPatchState& patch) const
{
    // The synth's title comes first, followed by one title for each card in cards' order.
    std::vector<bk::PaintedText> list { { synthTitle, titleBox(), synthTitleHeight, true, bk::colours::gold } };
    for (const auto& c : cards (patch))
        // A touch lighter than the card's outline: the violet on the card's
        // sheen would read under 4.5:1.
        list.push_back ({ c.title, cardTitleBox (c.area), 12.5f, true, c.colour.brighter (0.12f), juce::Justification::topLeft });
    return list;
}

void SynthPanel::drawCaption (juce::Graphics& g, const juce::Component& c, const juce::String& text)
{
    // Captions use a dim, bold font of 11.5 so they sit back from the card titles.
    g.setColour (bk::colours::textDim);
    g.setFont (bk::bkFont (11.5f, true));
    g.drawText (text, captionBox (c), juce::Justification::centred, true);
}

void SynthPanel::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    g.setColour (bk::colours::panel.withAlpha ((juce::uint8) 0x99));
    // Background first, then cards, titles and captions, so each is drawn over the one before.
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    g.setColour (bk::colours::panelEdge);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) W - 1.0f, (float) H - 1.0f, 10.0f, 1.0f);

    const auto patch = processor.readSynth();
    for (const auto& c : cards (patch))
        drawCard (g, c.area, c.colour);
    for (const auto& text : paintedTexts (patch))
        bk::drawPaintedText (g, text);

    for (const auto& [knob, text] : knobCaptions())
        drawCaption (g, *knob, text);

    {
        // The clip that keeps the ghost off the controls applies only inside this scope; the saved
        // state restores the clip afterwards.
        const juce::Graphics::ScopedSaveState beneath (g);
        bk::clipAwayControls (g, *this);
        // The ghost covers the panel down to 6 above the keyboard.
        bk::drawQmmGhost (g, { 0, 0, W, juce::jmax (H - keyboard.getHeight() - 6, 0) }, 120.0f, 0.12f);
    }
}

juce::Rectangle<int> SynthPanel::captionBox (const juce::Component& c)
{
    // 14 tall and overlapping the control's bottom by 2; this is the space that the gaps of 12 and
    // 14 at the bottom of the knob areas leave free.
    return { c.getX(), c.getBottom() - 2, c.getWidth(), 14 };
}

std::vector<std::pair<const juce::Component*, juce::String>> SynthPanel::knobCaptions() const
{
    std::vector<std::pair<const juce::Component*, juce::String>> list;
    // Each oscillator's detune and level, in oscillator order.
    for (const auto& oc : oscControls)
    {
        list.emplace_back (&oc.det, "DET");
        list.emplace_back (&oc.lvl, "LVL");
    }
    const std::pair<const juce::Slider*, const char*> captions[] {
        { &cutoffKnob, "CUT" },      { &resonanceKnob, "RES" },   { &filterEnvKnob, "ENV" },   { &keyTrackKnob, "KEY" },
        { &driveKnob, "DRV" },       { &ampAttackKnob, "A" },     { &ampDecayKnob, "D" },      { &ampSustainKnob, "S" },
        { &ampReleaseKnob, "R" },    { &filterAttackKnob, "A" },  { &filterDecayKnob, "D" },   { &filterSustainKnob, "S" },
        { &filterReleaseKnob, "R" }, { &glideKnob, "GLIDE" },     { &unisonKnob, "UNI" },      { &spreadKnob, "SPRD" },
        { &volumeKnob, "VOL" },
    };
    for (const auto& [knob, text] : captions)
        list.emplace_back (knob, text);
    for (const auto& lc : lfoControls)
    {
        list.emplace_back (&lc.rate, "RATE");
        list.emplace_back (&lc.depth, "DEPTH");
    }
    // The first five effects' main knobs are all captioned AMT; ECHO also has FB, and VORN has
    // none, since its card title names it.
    for (auto* k : { &gritKnob, &crushKnob, &chorusKnob, &velvetKnob, &echoKnob })
        list.emplace_back (k, "AMT");
    list.emplace_back (&echoFeedbackKnob, "FB");
    list.emplace_back (&wobbleKnob, "AMT");
    return list;
}
