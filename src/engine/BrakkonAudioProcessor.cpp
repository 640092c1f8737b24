/*
 * Implements the instrument's host-facing processor: it declares the output buses, saves and
 * restores the state records as one value tree, and renders each block. Pad presses from the
 * interface arrive through a single-producer, single-consumer ring that processBlock drains first.
 * Host MIDI comes next, then tempo, then the pads are rendered in pieces no longer than the
 * prepared scratch buffers. Structural changes (a new idea, a restored patch, insert slots or a
 * sample edit) are swapped in under the callback lock, so the render never meets a half-replaced
 * record.
 */
#include "engine/BrakkonAudioProcessor.h"

#include "editor/BrakkonAudioProcessorEditor.h"
#include "engine/FactoryPatches.h"
#include "model/Documents.h"

#include <cmath>
#include <cstring>
#include <utility>

juce::AudioProcessor::BusesProperties BrakkonAudioProcessor::makeBuses()
{
    // "Main" is the only bus enabled by default; the four stems and the eight free outputs that
    // follow start disabled, thirteen stereo buses in all.
    auto props = BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (const char* name : { "Drums", "Synth", "Sub", "Sample" })
        props = props.withOutput (name, juce::AudioChannelSet::stereo(), false);
    for (int i = 1; i <= 8; ++i)
        props = props.withOutput ("Out " + juce::String (i), juce::AudioChannelSet::stereo(), false);
    return props;
}

BrakkonAudioProcessor::BrakkonAudioProcessor()
    : juce::AudioProcessor (makeBuses())
{
    // Pad paths are replaced under the render lock; the pad loaders copy
    // them under the same lock.
    engine.recordLock = &getCallbackLock();

    installFactoryPatches();
}

BrakkonAudioProcessor::~BrakkonAudioProcessor() = default;

// ---------------------------------------------------------------------------
// Host answers
// ---------------------------------------------------------------------------
const juce::String BrakkonAudioProcessor::getName() const { return "BRAKKON YOQ"; }
// One tenth of a second is reported as the tail after input stops.
double BrakkonAudioProcessor::getTailLengthSeconds() const { return 0.1; }
bool BrakkonAudioProcessor::acceptsMidi() const { return true; }
bool BrakkonAudioProcessor::producesMidi() const { return false; }
bool BrakkonAudioProcessor::isMidiEffect() const { return false; }
bool BrakkonAudioProcessor::hasEditor() const { return true; }
// A single program with no name; changing programs does nothing.
int BrakkonAudioProcessor::getNumPrograms() { return 1; }
int BrakkonAudioProcessor::getCurrentProgram() { return 0; }
void BrakkonAudioProcessor::setCurrentProgram (int) {}
const juce::String BrakkonAudioProcessor::getProgramName (int) { return {}; }
void BrakkonAudioProcessor::changeProgramName (int, const juce::String&) {}
void BrakkonAudioProcessor::releaseResources() {}

juce::AudioProcessorEditor* BrakkonAudioProcessor::createEditor()
{
    // The caller owns the returned editor.
    return new BrakkonAudioProcessorEditor (*this);
}

// ---------------------------------------------------------------------------
// Host state chunk
// ---------------------------------------------------------------------------
namespace
{
const juce::Identifier stateType ("BRAKKON_STATE");
const juce::Identifier ideaType ("BRAKKON_IDEA");
const juce::Identifier synthType ("ZEDAZIROV");
const juce::Identifier subType ("SUBVORN");
const juce::Identifier sampleEditType ("SAMPLEVORN");
const juce::Identifier insertsType ("INSERTS");
const juce::Identifier slotType ("SLOT");
const juce::Identifier slotIndex ("i");
const juce::Identifier slotBypass ("bypass");
const juce::Identifier slotDesc ("desc");
const juce::Identifier slotState ("state");

// The binary form of a value tree starts with its type and a zero byte, so
// foreign bytes are recognised before any of them is parsed.
bool startsWithType (const void* data, int size, const juce::Identifier& type)
{
    const auto& name = type.toString();
    const auto length = (size_t) name.getNumBytesAsUTF8() + 1;
    // Compares the name together with its terminating zero, and needs at least one byte beyond it:
    // "BRAKKON_STATE" is 13 bytes plus the zero, so a chunk must be longer than 14 bytes.
    return size > 0 && (size_t) size > length && std::memcmp (data, name.toRawUTF8(), length) == 0;
}
} // namespace

void BrakkonAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The saved idea reopens on the bank that is on screen now.
    idea.selectedBank = currentBank.load();

    // The saved tree holds the idea, the three patch records and one INSERTS child with a SLOT per
    // saved insert.
    juce::ValueTree root (stateType);
    root.appendChild (idea.toTree(), nullptr);
    root.appendChild (synthPatch.toTree(), nullptr);
    root.appendChild (subPatch.toTree(), nullptr);
    root.appendChild (sampleEdit.toTree(), nullptr);

    juce::ValueTree slots (insertsType);
    for (const auto& saved : inserts.saveSlots())
    {
        juce::ValueTree slot (slotType);
        bk::tree::setInt (slot, slotIndex, saved.index);
        bk::tree::setBool (slot, slotBypass, saved.bypass);
        bk::tree::setString (slot, slotDesc, saved.desc);
        bk::tree::setString (slot, slotState, saved.state);
        slots.appendChild (slot, nullptr);
    }
    root.appendChild (slots, nullptr);

    // The block is emptied first so the stream writes from its start instead of appending.
    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    root.writeToStream (out);
}

void BrakkonAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Empty or null data is ignored, leaving the present state untouched.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Two forms are accepted: a bare idea tree, or the full state tree. Anything else is turned
    // away before parsing.
    const bool bareIdea = startsWithType (data, sizeInBytes, ideaType);
    if (! bareIdea && ! startsWithType (data, sizeInBytes, stateType))
        return;

    const auto root = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    if (! root.isValid())
        return;

    if (root.hasType (ideaType))
    {
        applyIdea (bk::IdeaState::fromTree (root));
        return;
    }
    if (! root.hasType (stateType))
        return;

    // Children that are absent keep their present state; only those found are replaced.
    if (const auto t = root.getChildWithName (ideaType); t.isValid())
        applyIdea (bk::IdeaState::fromTree (t));

    // Each record is read outside the render lock and swapped in under it,
    // with the notes of its engine released; the old contents are freed
    // after the lock is released.
    if (const auto t = root.getChildWithName (synthType); t.isValid())
    {
        auto patch = bk::SynthPatchState::fromTree (t);
        // The lock is declared after the record, so it is released first and the old patch, now in
        // the local, is freed outside it.
        const juce::ScopedLock renderLock (getCallbackLock());
        synth.allOff();
        std::swap (synthPatch, patch);
    }
    // Runs even when the chunk had no synth record, reloading the samples of whatever patch is now
    // in place.
    synth.loadSamples();

    if (const auto t = root.getChildWithName (subType); t.isValid())
    {
        auto patch = bk::SubPatchState::fromTree (t);
        const juce::ScopedLock renderLock (getCallbackLock());
        // The sub engine's sounding note is released before its patch changes under it.
        sub.noteOff (sub.note);
        std::swap (subPatch, patch);
    }

    if (const auto t = root.getChildWithName (insertsType); t.isValid())
    {
        // Every slot is emptied first, so slots missing from the chunk end up empty rather than
        // keeping old inserts.
        for (int i = 0; i < bk::InsertRack::numSlots; ++i)
            inserts.clearSlot (i);

        for (const auto slot : t)
        {
            if (! slot.hasType (slotType))
                continue;
            const int index = bk::tree::getInt (slot, slotIndex, -1);
            // Slots with a missing index (read as -1) or one beyond the rack are skipped.
            if (! juce::isPositiveAndBelow (index, bk::InsertRack::numSlots))
                continue;
            juce::String problem;
            // A slot that cannot be restored leaves its message in the local problem string, which
            // is then dropped; the remaining slots are still restored.
            inserts.restoreSlot (index, bk::tree::getString (slot, slotDesc), bk::tree::getString (slot, slotState),
                                 bk::tree::getBool (slot, slotBypass, false), problem);
        }
    }

    if (const auto t = root.getChildWithName (sampleEditType); t.isValid())
    {
        // Sample voices are released before the edit changes; the new chops are published only
        // after the swap.
        samplePlayer.releaseAll();
        auto edit = bk::SampleEditState::fromTree (t);
        {
            const juce::ScopedLock renderLock (getCallbackLock());
            std::swap (sampleEdit, edit);
        }
        samplePlayer.publishChops();
    }
}

bool BrakkonAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto stereo = juce::AudioChannelSet::stereo();
    // The main bus must be stereo; every other bus may be either disabled or stereo, and nothing
    // else is accepted.
    if (layouts.getMainOutputChannelSet() != stereo)
        return false;

    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& set = layouts.outputBuses.getReference (i);
        if (! set.isDisabled() && set != stereo)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::resizeIfNeeded (juce::AudioBuffer<float>& buffer, int channels, int frames)
{
    // setSize is skipped when the shape already matches, so preparing again at the same size keeps
    // the buffers.
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != frames)
        buffer.setSize (channels, frames);
}

void BrakkonAudioProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    // A block size of 0 or less is treated as 1, so the engines always get a usable size.
    const int block = juce::jmax (1, maximumBlockSize);
    sampleRate = newSampleRate;
    engine.prepare (newSampleRate, block);
    synth.prepare (newSampleRate, block);
    synth.loadSamples();
    sub.prepare (newSampleRate, block);
    globalMix.prepare (newSampleRate, block);
    samplePlayer.prepare (newSampleRate, block);
    inserts.prepare (newSampleRate, block);

    for (auto* bus : { &synthBus, &drumBus, &subBus, &sampleBus })
        resizeIfNeeded (*bus, 2, block);

    // Room for captureSeconds of stereo at the new rate: 60 seconds at 48000 Hz is 2,880,000
    // frames.
    resizeIfNeeded (captureBuffer, 2, (int) (newSampleRate * (double) captureSeconds));
}

// ---------------------------------------------------------------------------
// Pad-event ring
// ---------------------------------------------------------------------------
bool BrakkonAudioProcessor::pushPadEvent (const PadEvent& event) noexcept
{
    // The render callback indexes the crate with these.
    if (! juce::isPositiveAndBelow (event.bank, bk::Crate::numBanks) || ! juce::isPositiveAndBelow (event.pad, bk::Bank::numPads))
        return false;

    // Only the message thread writes padEventWrite, so it can read its own index relaxed.
    const int write = padEventWrite.load (std::memory_order_relaxed);
    // One slot is always left empty so that full and empty can be told apart: of the 128 entries
    // at most 127 hold events. With write at 127, next wraps to 0.
    const int next = (write + 1) % padEventCapacity;
    if (next == padEventRead.load (std::memory_order_acquire))
        return false;

    // The release store publishes the event's contents before the new write index becomes visible
    // to the reader.
    padEvents[(size_t) write] = event;
    padEventWrite.store (next, std::memory_order_release);
    return true;
}

void BrakkonAudioProcessor::drainPadEvents() noexcept
{
    // Runs on the audio thread, the only reader; each acquire load of the write index makes the
    // events written before it visible.
    int read = padEventRead.load (std::memory_order_relaxed);
    while (read != padEventWrite.load (std::memory_order_acquire))
    {
        const auto event = padEvents[(size_t) read];
        // A press starts the pad; a release with negative velocity fades its voices quickly; any
        // other release ends the pad's held voices.
        if (event.noteOn)
            startPad (event.bank, event.pad, event.velocity);
        else if (event.velocity < 0.0f)
            fadePadVoices (event.bank, event.pad);
        else
            releasePad (event.bank, event.pad);
        read = (read + 1) % padEventCapacity;
        // The read index is stored after each event, so a slot is freed as soon as it is taken.
        padEventRead.store (read, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------
// Structural edits
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::applyIdea (const bk::IdeaState& newIdea)
{
    {
        // Voices of the old idea fade out rather than stopping abruptly, and the copy happens
        // while no render is running.
        const juce::ScopedLock renderLock (getCallbackLock());
        fadeAllPadVoices();
        idea = newIdea;
        // A saved bank outside the crate is clamped to the nearest bank.
        currentBank.store (juce::jlimit (0, bk::Crate::numBanks - 1, idea.selectedBank));
    }

    // Sample loading runs after the lock is released, so the render is not held up; pads without
    // sound are skipped.
    for (int b = 0; b < bk::Crate::numBanks; ++b)
        for (int p = 0; p < bk::Bank::numPads; ++p)
            if (idea.crate.banks[(size_t) b].pads[(size_t) p].hasSound())
                engine.loadPadSamples (b, p);
}

// ---------------------------------------------------------------------------
// Render callback
// ---------------------------------------------------------------------------
int BrakkonAudioProcessor::findPadForNote (int bank, int note) const noexcept
{
    // Bank outside the crate: no pad answers.
    if (bank < 0 || bank >= bk::Crate::numBanks)
        return -1;

    const auto& pads = idea.crate.banks[(size_t) bank].pads;
    for (int p = 0; p < bk::Bank::numPads; ++p)
    {
        const int own = pads[(size_t) p].noteOverride;
        // A negative override means the pad follows the controller map for its slot.
        const int padNote = own >= 0 ? own : idea.ctrlMap[(size_t) p];
        if (padNote == note)
            return p;
    }
    return -1;
}

void BrakkonAudioProcessor::startPad (int bank, int pad, float velocity) noexcept
{
    engine.noteOn (bank, pad, velocity);
    // The hit flag is raised only for the bank on screen, one bit per pad.
    if (bank == currentBank.load (std::memory_order_relaxed))
        padHitMask.fetch_or (1u << (unsigned) pad);
}

void BrakkonAudioProcessor::releasePad (int bank, int pad) noexcept
{
    // When the pad's gate flag is off, a release does nothing and its voices play on.
    if (! idea.crate.banks[(size_t) bank].pads[(size_t) pad].gate)
        return;
    for (auto& v : engine.voices)
        if (v.active && ! v.released && v.bank == bank && v.pad == pad)
            v.noteOff();
}

void BrakkonAudioProcessor::fadePadVoices (int bank, int pad) noexcept
{
    for (auto& v : engine.voices)
        if (v.active && v.bank == bank && v.pad == pad)
            v.fadeOut (bk::Engine::fastStopSeconds);
}

void BrakkonAudioProcessor::fadeAllPadVoices() noexcept
{
    for (auto& v : engine.voices)
        if (v.active)
            v.fadeOut (bk::Engine::fastStopSeconds);
}

void BrakkonAudioProcessor::handleMidi (const juce::MidiBuffer& midi) noexcept
{
    // Every event acts at the start of the block. Notes play the pads of the
    // bank on screen.
    for (const auto meta : midi)
    {
        // Messages shorter than two bytes carry no note or controller and are skipped.
        if (meta.numBytes < 2)
            continue;

        const auto* d = meta.data;
        const int status = d[0] & 0xf0;
        const int data1 = d[1] & 0x7f;
        const int data2 = meta.numBytes >= 3 ? (d[2] & 0x7f) : 0;
        // The bank is read per event, so a program change earlier in the same buffer applies to
        // the notes after it.
        const int bank = juce::jlimit (0, bk::Crate::numBanks - 1, currentBank.load (std::memory_order_relaxed));

        // A note-on with velocity above 0 starts the pad, scaled into 0..1: velocity 100 gives
        // about 0.79.
        if (status == 0x90 && data2 > 0)
        {
            const int pad = findPadForNote (bank, data1);
            if (pad >= 0)
                startPad (bank, pad, (float) data2 / 127.0f);
        }
        else if (status == 0x80 || status == 0x90)
        {
            const int pad = findPadForNote (bank, data1);
            if (pad >= 0)
                releasePad (bank, pad);
        }
        else if (status == 0xb0 && (data1 == 120 || data1 == 123))
        {
            fadeAllPadVoices();
        }
        else if (status == 0xc0 && data1 < bk::Crate::numBanks)
        {
            currentBank.store (data1);
            idea.selectedBank = data1;
        }
    }
}

void BrakkonAudioProcessor::takeTempo() noexcept
{
    // 120 BPM stands when there is no play head, no position, no host tempo, or one of 20 BPM or
    // less.
    double bpm = 120.0;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && *hostBpm > 20.0)
                bpm = *hostBpm;
    engine.bpm.store (bpm);
}

void BrakkonAudioProcessor::renderPads (juce::AudioBuffer<float>& main, int startSample, int numSamples,
                                        bool firstChunk) noexcept
{
    // Only the first numSamples of each scratch buffer are cleared and rendered, matching the
    // piece being played.
    for (auto& channel : engine.channelBuffers)
        channel.clear (0, numSamples);
    drumBus.clear (0, numSamples);

    engine.renderVoices (numSamples);
    // A pending preview starts only on the first piece of the host block, so it starts once per
    // block.
    if (firstChunk)
        engine.startPendingPreview();
    engine.previewVoice.render (drumBus, numSamples);

    // Until the mixer runs here, every pad channel and the preview go
    // straight to the main output at unity gain.
    const int outs = juce::jmin (2, main.getNumChannels());
    // Only the first two channels of the main bus receive the mix; a mono main bus gets the left
    // channel alone.
    for (int ch = 0; ch < outs; ++ch)
    {
        for (const auto& channel : engine.channelBuffers)
            main.addFrom (ch, startSample, channel, ch, 0, numSamples);
        main.addFrom (ch, startSample, drumBus, ch, 0, numSamples);
    }
}

void BrakkonAudioProcessor::scrubNonFinite (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = data[i];
            // NaN and infinity become 0, and so does any value below 1e-30 in magnitude, so
            // nothing tiny or broken reaches the host.
            if (! std::isfinite (v) || std::abs (v) < 1.0e-30f)
                data[i] = 0.0f;
        }
    }
}

void BrakkonAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    // Interface events are handled before host MIDI, so both act at the start of the block.
    drainPadEvents();
    handleMidi (midi);
    takeTempo();

    // The whole buffer is cleared first, so buses that nothing writes to stay silent.
    buffer.clear();
    if (numSamples > 0 && getBusCount (false) > 0)
    {
        auto main = getBusBuffer (buffer, false, 0);

        // The scratch buffers hold one prepared block: a longer block from
        // the host is rendered in pieces. Before preparation there is
        // nothing to render into, and the output stays silent.
        const int chunk = juce::jmin (engine.channelBuffers[0].getNumSamples(), drumBus.getNumSamples());
        if (chunk > 0)
            for (int start = 0; start < numSamples; start += chunk)
                renderPads (main, start, juce::jmin (chunk, numSamples - start), start == 0);

        scrubNonFinite (main, numSamples);
    }

    // No MIDI is passed on to the host.
    midi.clear();
}

// Entry point through which the plugin wrapper makes each instance; the wrapper owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrakkonAudioProcessor();
}
