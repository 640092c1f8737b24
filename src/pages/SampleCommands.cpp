/*
 * Carries out the sample editor page's commands against the processor: destructive edits, stretch,
 * undo and redo, printing the effects rack, capture, and hand-offs that send the edited sound to a
 * pad, to banks of chops, to the synth or to a WAV file. Each command first asks whatStops, which
 * returns a refusal message or an empty string; edits and landings return an Outcome telling the
 * page what to refresh and what to show. Writing files and rendering effects run as background
 * jobs that post their result back through the asker's road; the matching land function then
 * rechecks that the pads, banks or editor sound it planned on still hold before changing them.
 * Edits never write the installed sound: they build a new buffer and hand it to setEditorAudio.
 */
#include "pages/SampleCommands.h"

#include "base/Counted.h"
#include "base/Numbers.h"
#include "base/Paths.h"
#include "engine/EditWav.h"

#include <cmath>

namespace bk::samplecmd
{
namespace
{
using Sound = BrakkonAudioProcessor::EditorSound;
// Sounds of this many frames or fewer are refused by whatStops, and install turns away results
// shorter than it.
constexpr int shortest = BrakkonAudioProcessor::shortestEditorSound;
// The source BPM range STRETCH accepts; the host tempo is clamped into the same range.
constexpr double lowestTempo = 40.0;
constexpr double highestTempo = 220.0;

juce::File customsFolder()
{
    return bk::appDataDir().getChildFile ("Customs");
}

juce::String oneDecimal (double v)
{
    return juce::String (v, 1);
}

// Installs result as the editor sound with one undo entry, unless it is the
// sound as it was or too short to be a sound. True when installed.
bool install (BrakkonAudioProcessor& p, const Sound& base, juce::AudioBuffer<float>&& result)
{
    // A result equal to the base adds no undo entry, so an edit that changed no sample leaves the
    // history as it was.
    if (result.getNumSamples() < shortest || SampleOps::sameAudio (result, base->buffer))
        return false;
    const auto edit = p.readSampleEditor();
    // The current name and source are carried over to the new audio, and the base's sample rate is
    // kept.
    p.setEditorAudio (std::move (result), base.sampleRate(), edit.name, edit.src, true);
    return true;
}

// The job's half of a Customs hand-off: the sound written as a new file in
// Customs, the library told about it when asked to, the file decoded into the
// cache so that the landing assigns it without decoding on the message
// thread.
void writeToCustoms (BrakkonAudioProcessor& p, std::shared_ptr<CustomsWrite> w, Sound sound,
                     const juce::String& request, const MessageThreadLifeline& asker, CustomsDone done)
{
    auto& cache = p.sampleCache();
    auto& library = p.sampleLibrary();
    // cache and library are captured by reference and w by shared pointer, so the job fills w in
    // place and the page receives that same object through done.
    p.backgroundJobs().launch ([w, sound, request, road = asker.road(), done = std::move (done), &cache, &library]
    {
        // w->file stays empty unless a file exists afterwards, which is what every land function
        // tests; on failure w->why may hold the cause that customsFailed shows.
        const auto file = bk::writeEditWav (sound->buffer, sound.sampleRate(), customsFolder(), w->name, &w->why);
        if (file != juce::File() && file.existsAsFile())
        {
            w->file = file;
            // An empty request, as the synth hand-off passes, skips addCustom: the file lands in
            // Customs with no library entry made here.
            if (request.isNotEmpty())
            {
                auto info = bk::Library::analyzeFile (file, cache.formatManager);
                info.cat = "Customs";
                info.custom = true;
                info.request = request;
                info.tags.add ("samplevorn");
                library.addCustom (info);
            }
            w->decoded = cache.get (file.getFullPathName());
        }
        // done is posted back even when the write failed, with w->file still empty, so the page
        // always gets an answer to report.
        road.post ([w, done] {
            if (done)
                done (w);
        });
    });
}

// What STRETCH would do to the sound now: the host tempo (within
// 40..220), the ratio and the ratio used (limited to 0.25..4) and the new
// length.
struct StretchPlan
{
    double host = 120.0;
    double ratio = 1.0;
    double r = 1.0;
    int length = 0;
};

StretchPlan planStretch (BrakkonAudioProcessor& p, float source, int frames)
{
    StretchPlan plan;
    // A non-finite tempo readout counts as 120, and a host tempo outside 40..220 is clamped, e.g.
    // 300 becomes 220.
    plan.host = juce::jlimit (lowestTempo, highestTempo, bk::finiteOr (p.readouts().tempo.load(), 120.0));
    // ratio is source over host, so a 90 BPM sound under a 120 BPM host gives 0.75; r is that
    // ratio clamped to 0.25..4, and the new length comes from stretchedLength at r.
    plan.ratio = (double) source / plan.host;
    plan.r = juce::jlimit (0.25, 4.0, plan.ratio);
    plan.length = SampleOps::stretchedLength (frames, plan.r);
    return plan;
}

juce::String stretchRefusal (BrakkonAudioProcessor& p, const bk::SampleEditState& edit, const Sound& sound)
{
    const float source = edit.bpm;
    // !(source > 0) also refuses NaN, since every comparison with NaN is false, and isfinite
    // refuses infinity.
    if (! (source > 0.0f) || ! std::isfinite (source))
        return "Type the source BPM first (box next to STRETCH)";
    if (! (source >= (float) lowestTempo && source <= (float) highestTempo))
        return "STRETCH takes a source BPM of 40 to 220 - " + oneDecimal (source) + " is out of range";
    const auto plan = planStretch (p, source, sound.length());
    // Differences under 0.05 BPM count as none: a source of 120.02 under a host at 120 is refused.
    if (std::abs (plan.host - (double) source) < 0.05)
        return "Already at " + oneDecimal (plan.host) + " BPM";
    // The check uses the planned length at the sound's own sample rate, so an overlong result is
    // refused before any audio is rendered.
    if ((double) plan.length / sound.sampleRate() > longestStretch)
        return "Stretch refused - the sound would run over 60 s (trim it first)";
    return {};
}

// A failed write into Customs, with the cause the write met when it is known.
juce::String customsFailed (const CustomsWrite& w)
{
    // Joins the shared failure text with the cause the write reported, when there is one.
    return w.why.isEmpty() ? juce::String (saveFailed) : juce::String (saveFailed) + ": " + w.why;
}
} // namespace

juce::String missingEditLine (const BrakkonAudioProcessor::MissingEdit& missing)
{
    // Short enough for the status line at the smallest window; the waveform
    // tells the rest (each file found, the folder, and what brings it back).
    const auto file = missing.file.getFileName();
    // A missing edit with no file name still gets a subject for the sentence.
    const auto sound = file.isEmpty() ? juce::String ("The edited sound") : file;
    // Only a damaged file gets the "put the right one" text; every other value of why is reported
    // as missing.
    if (missing.why == bk::KeptEdit::Unusable::damaged)
        return sound + " was not restored - put the right one into Edits";
    return sound + " is missing - copy it into Edits";
}

juce::String whatStops (BrakkonAudioProcessor& p, Action action, int selStart)
{
    if (action == Action::capture)
    {
        // Capture is decided before any sound check, since it needs no loaded sound; its only test
        // is whether rendering is prepared, and the message depends on the wrapper type.
        const bool standalone = p.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
        // Nothing renders the main output to record: the Standalone has no
        // audio output open, or the host has not started the instrument.
        if (p.isRenderPrepared())
            return {};
        return standalone ? "CAPTURE needs an audio output: choose one in Options -> Audio/MIDI Settings..."
                          : "CAPTURE needs audio running: the host has not started the instrument's audio";
    }

    const auto sound = p.readEditorSound();
    if (! sound)
    {
        // With no sound, a kept edit whose file could not be restored is reported in place of the
        // plain load-first message.
        if (const auto missing = p.missingEditorSound())
            return missingEditLine (*missing);
        return loadFirst;
    }
    const auto edit = p.readSampleEditor();
    // A sound of shortest frames or fewer stops every remaining action before any per-action test.
    if (sound.length() <= shortest)
        return edit.name + " is too short to edit (" + juce::String (sound.length())
               + " frames) - load a longer sound";

    switch (action)
    {
        case Action::trim:
        case Action::cut:
        case Action::silence:
            // Trim, cut and silence need a selection; a negative selStart means there is none.
            if (selStart < 0)
                return selectFirst;
            break;
        case Action::normalize:
            // Written as a negated comparison, so a NaN peak is also refused as silent.
            if (! (SampleOps::peakOf (sound->buffer) > SampleOps::silentPeak))
                return "Nothing to normalize - " + edit.name + " is silent";
            break;
        case Action::stretch:
            return stretchRefusal (p, edit, sound);
        case Action::printFx:
            if (rackClean (edit))
                return "Rack is clean - turn some knobs first";
            break;
        case Action::saveToPad:
            // The shown bank is clamped the same way launchSaveToPad clamps it, so this check and
            // the later write look at the same bank.
            if (firstEmptyPad (p.readBank (juce::jlimit (0, bk::Crate::numBanks - 1, p.shownBank()))) < 0)
                return "No empty pad in this bank";
            break;
        case Action::chopsToBank:
            if (edit.chops.isEmpty())
                return "Drop some chops first (shift-click or AUTO-CHOP)";
            // The same choice the chop landing repeats: the shown bank when empty, else the first
            // empty bank.
            if (chooseChopBank ([&p] (int b) { return p.readBank (b); }, p.shownBank()) < 0)
                return "Every bank has sounds - clear one first";
            break;
        // These need nothing beyond a long enough loaded sound; capture is listed even though it
        // returned above.
        case Action::fadeIn:
        case Action::fadeOut:
        case Action::reverse:
        case Action::autoChop:
        case Action::toSynth:
        case Action::exportWav:
        case Action::capture:
            break;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Destructive edits and history
// ---------------------------------------------------------------------------
Outcome applyEdit (BrakkonAudioProcessor& p, const juce::String& label, const EditFunction& edit)
{
    Outcome out;
    // The installed sound is never written: reading it while the player
    // holds it is safe, and the reference keeps it alive here.
    const auto base = p.readEditorSound();
    // With no sound or no edit function the Outcome is returned with no status and no change.
    if (! base || ! edit)
        return out;

    // The status names the edit even when install turned the result away; soundChanged then stays
    // false.
    out.soundChanged = install (p, base, edit (base->buffer));
    out.status = label + " - " + p.readSampleEditor().name;
    return out;
}

Action actionOf (Edit edit) noexcept
{
    // Maps each Edit to the Action whose refusal rules whatStops applies; the final return is
    // reached only for a value outside the listed enumerators.
    switch (edit)
    {
        case Edit::trim: return Action::trim;
        case Edit::cut: return Action::cut;
        case Edit::fadeIn: return Action::fadeIn;
        case Edit::fadeOut: return Action::fadeOut;
        case Edit::normalize: return Action::normalize;
        case Edit::reverse: return Action::reverse;
        case Edit::silence: return Action::silence;
    }
    return Action::reverse;
}

Outcome runEdit (BrakkonAudioProcessor& p, Edit edit, int s, int e)
{
    // s is passed as selStart, which decides whether trim, cut and silence are refused for lack of
    // a selection.
    if (auto refusal = whatStops (p, actionOf (edit), s); refusal.isNotEmpty())
        return { refusal };

    Outcome out;
    switch (edit)
    {
        case Edit::trim:
            out = applyEdit (p, "Trimmed", [s, e] (const auto& x) { return SampleOps::trimKeep (x, s, e); });
            // resetView is set only for trim and cut, the two edits here that change the sound's
            // length.
            out.resetView = true;
            break;
        case Edit::cut:
            out = applyEdit (p, "Cut", [s, e] (const auto& x) { return SampleOps::cut (x, s, e); });
            out.resetView = true;
            break;
        case Edit::fadeIn:
        case Edit::fadeOut:
        {
            // Without a selection the ramp runs over the whole sound.
            const bool range = s >= 0 && e > s;
            const int a = range ? s : 0;
            const int b = range ? e : std::numeric_limits<int>::max();
            if (edit == Edit::fadeIn)
                out = applyEdit (p, "Fade in", [a, b] (const auto& x) { return SampleOps::fadeIn (x, a, b); });
            else
                out = applyEdit (p, "Fade out", [a, b] (const auto& x) { return SampleOps::fadeOut (x, a, b); });
            break;
        }
        case Edit::normalize:
            out = applyEdit (p, "Normalized", [] (const auto& x) { return SampleOps::normalize (x); });
            break;
        case Edit::reverse:
            out = applyEdit (p, "Reversed", [] (const auto& x) { return SampleOps::reverse (x); });
            break;
        case Edit::silence:
            out = applyEdit (p, "Silenced", [s, e] (const auto& x) { return SampleOps::silence (x, s, e); });
            break;
    }
    return out;
}

Outcome stretch (BrakkonAudioProcessor& p)
{
    if (auto refusal = whatStops (p, Action::stretch); refusal.isNotEmpty())
        return { refusal };

    const auto edit = p.readSampleEditor();
    const float source = edit.bpm;
    const auto base = p.readEditorSound();
    const int n = base.length();
    const auto plan = planStretch (p, source, n);
    const double host = plan.host, ratio = plan.ratio, r = plan.r;
    const int length = plan.length;

    // The tempo the sound really has afterwards: the host's, unless the ratio
    // was limited or the length could not follow it exactly.
    const bool exact = r == ratio && (double) length == std::round ((double) n * r);
    const float tempo = exact ? (float) host : (float) ((double) source * n / length);

    // The stretched audio is rendered before the undo push, so the edit state is only touched once
    // the new audio exists.
    auto stretched = SampleOps::stretch (base->buffer, r);

    // The undo entry keeps the markers and tempo from before; the markers
    // move with the sound before the install drops those past its end.
    p.pushEditUndo();
    p.editSampleEditorNow ([r, tempo] (bk::SampleEditState& s)
    {
        // Markers scale by r and are truncated toward zero: a marker at 1000 with r = 0.75 moves
        // to 750.
        for (auto& c : s.chops)
            c = (int) ((double) c * r);
        s.bpm = tempo;
    });
    p.setEditorAudio (std::move (stretched), base.sampleRate(), edit.name, edit.src, false);

    Outcome out;
    out.soundChanged = true;
    out.refreshPage = true;
    out.status = "Stretched " + oneDecimal (source) + " -> " + oneDecimal (tempo) + " BPM (varispeed)";
    return out;
}

Outcome undo (BrakkonAudioProcessor& p)
{
    // undoEdit returns false when there is nothing to undo; on success both the sound and the page
    // are flagged for refresh.
    if (! p.undoEdit())
        return { "Nothing to undo" };
    Outcome out { "Undone" };
    out.soundChanged = out.refreshPage = true;
    return out;
}

Outcome redo (BrakkonAudioProcessor& p)
{
    if (! p.redoEdit())
        return { "Nothing to redo" };
    Outcome out { "Redone" };
    out.soundChanged = out.refreshPage = true;
    return out;
}

// ---------------------------------------------------------------------------
// Effects rack
// ---------------------------------------------------------------------------
bool rackClean (const bk::SampleEditState& s) noexcept
{
    // Each rack control counts as neutral within a small tolerance: EQ bands and gain under 0.01
    // in size, gate at or below -89, compressor threshold and ceiling above -0.01, drive under
    // 0.005. Mid frequency, ratio, attack and release are not tested.
    return std::abs (s.eqLow) < 0.01f && std::abs (s.eqMid) < 0.01f && std::abs (s.eqHigh) < 0.01f
        && s.gate <= -89.0f && s.cThresh > -0.01f && s.drive < 0.005f && s.ceil > -0.01f && std::abs (s.gain) < 0.01f;
}

void resetRack (bk::SampleEditState& s) noexcept
{
    // Values come from a default-constructed state, so neutral is defined in one place; only rack
    // fields are copied, leaving name, markers and tempo as they are.
    const bk::SampleEditState neutral;
    s.eqLow = neutral.eqLow;
    s.eqMid = neutral.eqMid;
    s.eqMidHz = neutral.eqMidHz;
    s.eqHigh = neutral.eqHigh;
    s.gate = neutral.gate;
    s.cThresh = neutral.cThresh;
    s.cRatio = neutral.cRatio;
    s.cAtk = neutral.cAtk;
    s.cRel = neutral.cRel;
    s.drive = neutral.drive;
    s.ceil = neutral.ceil;
    s.gain = neutral.gain;
}

juce::String launchPrintFx (BrakkonAudioProcessor& p, const MessageThreadLifeline& asker,
                           std::function<void (std::shared_ptr<PrintResult>)> done)
{
    if (auto refusal = whatStops (p, Action::printFx); refusal.isNotEmpty())
        return refusal;
    const auto edit = p.readSampleEditor();

    // Settings are taken before launch, so knob moves during the render do not change this print.
    const auto settings = bk::SampleRack::Settings::from (edit);
    const auto base = p.readEditorSound();
    // base is captured by reference count; the job copies its buffer and renders on the copy,
    // never on the installed sound.
    p.backgroundJobs().launch ([base, settings, road = asker.road(), done = std::move (done)]
    {
        auto result = std::make_shared<PrintResult>();
        result->base = base;
        result->printed.makeCopyOf (base->buffer);
        SampleOps::printFx (result->printed, base.sampleRate(), settings);
        road.post ([result, done] {
            if (done)
                done (result);
        });
    });
    return {};
}

Outcome landPrintFx (BrakkonAudioProcessor& p, const PrintResult& result)
{
    const auto now = p.readEditorSound();
    // The render is dropped if the editor sound was replaced meanwhile, compared by identity with
    // the base it was made from.
    if (! now || now != result.base)
        return { "The sound changed while printing - nothing printed, PRINT FX again" };

    // The printed effect must not be heard twice.
    p.editSampleEditor ([] (bk::SampleEditState& s) { resetRack (s); });
    juce::AudioBuffer<float> printed;
    // A copy is made because result is const and install takes its buffer by rvalue.
    printed.makeCopyOf (result.printed);

    Outcome out;
    out.soundChanged = install (p, result.base, std::move (printed));
    out.refreshPage = true;
    out.status = "FX printed into " + p.readSampleEditor().name;
    return out;
}

// ---------------------------------------------------------------------------
// Capture
// ---------------------------------------------------------------------------
juce::String startCapture (BrakkonAudioProcessor& p, bool* started)
{
    auto refusal = whatStops (p, Action::capture);
    // started, when given, tells the caller whether recording began, which is exactly when the
    // refusal is empty.
    if (started != nullptr)
        *started = refusal.isEmpty();
    if (refusal.isNotEmpty())
        return refusal;
    p.startCapture();
    return "CAPTURING the master out - play something, then hit STOP REC";
}

Outcome stopCapture (BrakkonAudioProcessor& p, bool byItself)
{
    Outcome out;
    // false means nothing landed in the editor; a stop the capture made by itself posts no message
    // in that case.
    if (! p.stopCaptureIntoEditor())
    {
        // The output that ran at the start may have stopped since.
        if (! byItself)
            out.status = p.isRenderPrepared() ? "Nothing captured - the output was silent"
                                              : "Nothing captured - the audio output stopped";
        return out;
    }

    // A landed capture replaces the sound, so the view resets and the page refreshes.
    out.soundChanged = out.resetView = out.refreshPage = true;
    if (byItself)
        out.status = "Capture landed in the editor";
    else
    {
        const auto sound = p.readEditorSound();
        // The length is shown in seconds to two decimals: 88200 frames at 44100 Hz reads "2.00s".
        out.status = "Capture landed in the editor - " + juce::String ((double) sound.length() / sound.sampleRate(), 2) + "s";
    }
    return out;
}

Outcome pollCapture (BrakkonAudioProcessor& p)
{
    // Returns an empty Outcome until the capture buffer is full, then stops as a stop made by
    // itself, with the shorter message.
    if (! p.captureFilled())
        return {};
    return stopCapture (p, true);
}

// ---------------------------------------------------------------------------
// Hand-offs
// ---------------------------------------------------------------------------
bool padIsEmpty (const bk::PadSettings& pad) noexcept
{
    // A pad counts as empty when no layer has a path; layer names and trims are not looked at.
    for (const auto& layer : pad.layers)
        if (layer.path.isNotEmpty())
            return false;
    return true;
}

bool bankIsEmpty (const bk::Bank& bank) noexcept
{
    for (const auto& pad : bank.pads)
        if (! padIsEmpty (pad))
            return false;
    return true;
}

int firstEmptyPad (const bk::Bank& bank) noexcept
{
    // Searches from pad 0 only and returns the lowest empty index, or -1 when every pad holds a
    // sound.
    for (int i = 0; i < bk::Bank::numPads; ++i)
        if (padIsEmpty (bank.pads[(size_t) i]))
            return i;
    return -1;
}

int chooseChopBank (const std::function<bk::Bank (int)>& readBank, int current)
{
    // The shown bank wins when it is in range and empty; otherwise the lowest-numbered empty bank,
    // or -1 when every bank holds a sound.
    if (juce::isPositiveAndBelow (current, bk::Crate::numBanks) && bankIsEmpty (readBank (current)))
        return current;
    for (int b = 0; b < bk::Crate::numBanks; ++b)
        if (bankIsEmpty (readBank (b)))
            return b;
    return -1;
}

Slice sliceBounds (int s, const juce::Array<int>& m, int n) noexcept
{
    const int r = m.size();
    // Slice s runs from marker s-1 (0 for the first) to marker s (n for the last): markers {100,
    // 300} with n = 500 give 0..100, 100..300 and 300..500.
    const int a = s <= 0 || r == 0 ? 0 : m[juce::jmin (s - 1, r - 1)];
    const int e = s < r ? m[s] : n;
    Slice slice;
    // For n > 0 the start is clamped into 0..n-1, and an empty or reversed slice gets one frame,
    // so end is always above start.
    slice.start = juce::jlimit (0, juce::jmax (0, n - 1), a);
    slice.end = e > slice.start ? juce::jmin (e, n) : slice.start + 1;
    return slice;
}

ChopPlan planChopBanks (const std::function<bk::Bank (int)>& readBank, int b0, const juce::Array<int>& markers,
                        int n, const juce::String& path, const juce::String& name)
{
    ChopPlan plan;
    if (! juce::isPositiveAndBelow (b0, bk::Crate::numBanks) || n <= 0)
        return plan;

    // There is one more slice than markers: before the first marker, between each pair, and after
    // the last.
    const int total = markers.size() + 1;
    for (int b = b0; b < bk::Crate::numBanks && plan.placed < total; ++b)
    {
        // Banks after the first must be empty to continue; filling stops at the first one with
        // sounds, so placed may end below total.
        if (b != b0 && ! bankIsEmpty (readBank (b)))
            break;

        bk::Bank bank;
        // Later banks get a counter, so the second bank's name ends in " 2".
        bank.name = "CHOP " + name + (b == b0 ? juce::String() : " " + juce::String (b - b0 + 1));
        // Each bank takes up to numPads chops and the last bank takes the rest.
        const int k = juce::jmin (total - plan.placed, bk::Bank::numPads);
        for (int i = 0; i < k; ++i)
        {
            const int s = plan.placed + i;
            const auto slice = sliceBounds (s, markers, n);
            auto& layer = bank.pads[(size_t) i].layers[0];
            layer.path = path;
            layer.name = name + " " + juce::String (s + 1);
            // Trims are fractions of n: with n = 500, the slice 100..300 gives 0.2..0.6.
            layer.trimStart = (float) slice.start / (float) n;
            layer.trimEnd = (float) slice.end / (float) n;
        }
        // Each planned bank is built fresh and replaces the whole bank when landChopsToBank
        // applies it.
        plan.banks.emplace_back (b, bank);
        plan.placed += k;
    }
    return plan;
}

juce::String chopsStatus (int placed, int b0)
{
    juce::String where;
    if (placed <= bk::Bank::numPads)
        where = "BANK " + juce::String (b0 + 1);
    else
        where = "BANKS " + juce::String (b0 + 1) + "-" + juce::String (b0 + (placed + 15) / 16);
    return bk::counted (placed, "chop", "chops") + " -> " + where + ". Whole loop on the pads";
}

juce::String launchSaveToPad (BrakkonAudioProcessor& p, const MessageThreadLifeline& asker, CustomsDone done)
{
    if (auto refusal = whatStops (p, Action::saveToPad); refusal.isNotEmpty())
        return refusal;

    // The bank and pad are those of the press.
    const int bank = juce::jlimit (0, bk::Crate::numBanks - 1, p.shownBank());
    // The pad found here is only the preferred landing; landSaveToPad checks it is still empty.
    const int pad = firstEmptyPad (p.readBank (bank));

    auto w = std::make_shared<CustomsWrite>();
    w->name = p.readSampleEditor().name;
    w->bank = bank;
    w->pad = pad;
    // A non-empty request files the sound in the library as well, unlike the synth hand-off.
    writeToCustoms (p, w, p.readEditorSound(), "SAMPLEVORN " + w->name, asker, std::move (done));
    return {};
}

Outcome landSaveToPad (BrakkonAudioProcessor& p, const CustomsWrite& w)
{
    Outcome out;
    out.padsChanged = true;
    // A failed write still sets padsChanged, and the message carries the cause when the write gave
    // one.
    if (w.file == juce::File())
    {
        out.status = customsFailed (w);
        return out;
    }

    // The pad may have been filled while the file was written: then the next
    // empty one of the same bank.
    const auto bank = p.readBank (w.bank);
    // isPositiveAndBelow also covers w.pad = -1, which goes straight to the first-empty search.
    int pad = juce::isPositiveAndBelow (w.pad, bk::Bank::numPads) && padIsEmpty (bank.pads[(size_t) w.pad])
                  ? w.pad
                  : firstEmptyPad (bank);
    if (pad < 0)
    {
        // With no empty pad the written file stays in Customs and in the library, and no pad
        // changes.
        out.status = "No empty pad in this bank - " + w.file.getFileName() + " is in Customs";
        return out;
    }
    // Layer 0 of the found pad gets the file's full path and its name without extension.
    p.assignSample (w.bank, pad, 0, w.file.getFullPathName(), w.file.getFileNameWithoutExtension());
    out.status = w.name + " -> PAD " + juce::String (pad + 1) + " + Customs";
    return out;
}

juce::String launchChopsToBank (BrakkonAudioProcessor& p, const MessageThreadLifeline& asker, CustomsDone done)
{
    if (auto refusal = whatStops (p, Action::chopsToBank); refusal.isNotEmpty())
        return refusal;
    const auto edit = p.readSampleEditor();
    const int b0 = chooseChopBank ([&p] (int b) { return p.readBank (b); }, p.shownBank());

    auto w = std::make_shared<CustomsWrite>();
    w->name = edit.name;
    w->bank = b0;
    // Markers and frame count are copied at the press, so the landing slices the sound the file
    // was written from even if the editor changes meanwhile.
    w->markers = edit.chops;
    const auto sound = p.readEditorSound();
    w->frames = sound.length();
    writeToCustoms (p, w, sound, "SAMPLEVORN chops " + w->name, asker, std::move (done));
    return {};
}

Outcome landChopsToBank (BrakkonAudioProcessor& p, const CustomsWrite& w)
{
    Outcome out;
    out.padsChanged = true;
    const auto read = [&p] (int b) { return p.readBank (b); };

    // The bank chosen at the press, unless it was filled meanwhile.
    int b0 = w.bank;
    // An invalid or meanwhile filled bank is chosen again by the same rule as at the press.
    if (! juce::isPositiveAndBelow (b0, bk::Crate::numBanks) || ! bankIsEmpty (read (b0)))
        b0 = chooseChopBank (read, p.shownBank());
    // Returning here skips showBank, so with every bank full the shown bank stays as it was.
    if (b0 < 0)
    {
        out.status = "Every bank has sounds - clear one first";
        return out;
    }

    // A failed write still falls through to the bank switch below, so the page moves to the bank
    // chosen for the chops.
    if (w.file == juce::File())
    {
        out.status = customsFailed (w);
    }
    else
    {
        const auto plan = planChopBanks (read, b0, w.markers, w.frames, w.file.getFullPathName(), w.name);
        for (const auto& [b, bank] : plan.banks)
            p.applyBank (b, bank);
        out.status = chopsStatus (plan.placed, b0);
    }

    // Both the shown bank and the idea's selected bank move to b0.
    p.showBank (b0);
    p.editIdea ([b0] (bk::IdeaState& idea) { idea.selectedBank = b0; });
    return out;
}

juce::String launchToSynth (BrakkonAudioProcessor& p, const MessageThreadLifeline& asker, CustomsDone done)
{
    if (auto refusal = whatStops (p, Action::toSynth); refusal.isNotEmpty())
        return refusal;
    auto w = std::make_shared<CustomsWrite>();
    w->name = p.readSampleEditor().name;
    // The request is empty, so the file goes to Customs without a library entry.
    writeToCustoms (p, w, p.readEditorSound(), {}, asker, std::move (done));
    return {};
}

Outcome landToSynth (BrakkonAudioProcessor& p, const CustomsWrite& w)
{
    if (w.file == juce::File())
        return { customsFailed (w) };
    // Index 0 is the first oscillator, named OSC 1 in the status.
    p.sendSampleToSynth (0, w.file.getFullPathName(), w.file.getFileNameWithoutExtension());
    return { w.name + " -> ZEDAZIROV OSC 1. Hit SYN and play it" };
}

ExportTarget exportTarget (const juce::File& chosen)
{
    ExportTarget t;
    if (chosen == juce::File())
        return t;
    // hasFileExtension tests "wav" with or without the point; any other extension is replaced, so
    // "loop.aif" becomes "loop.wav".
    t.file = chosen.hasFileExtension ("wav") ? chosen : chosen.withFileExtension (".wav");
    // The chooser asked about replacing the file the user picked, not about
    // the one the extension leads to.
    t.needsConfirm = t.file != chosen && t.file.exists();
    return t;
}

void launchExport (BrakkonAudioProcessor& p, const juce::File& target, const MessageThreadLifeline& asker,
                   std::function<void (juce::String)> done)
{
    const auto sound = p.readEditorSound();
    // Failures found before the job are reported through done as well, so the caller hears of them
    // the same way as a failed write.
    if (! sound || target == juce::File())
    {
        if (done)
            done (! sound ? "Export failed - no sound to export" : "Export failed - no file chosen");
        return;
    }

    p.backgroundJobs().launch ([sound, target, road = asker.road(), done = std::move (done)]
    {
        // The cause is the one the failing step met.
        juce::String why;
        const bool ok = bk::writeEditWavReplacing (sound->buffer, sound.sampleRate(), target, &why);
        // ok, why and target are copied into the posted lambda, since the job's locals end with
        // it.
        road.post ([ok, why, target, done] {
            if (done)
                done (ok ? "Exported: " + target.getFileName() : "Export failed - " + why);
        });
    });
}
} // namespace bk::samplecmd
