#include "processor/AudioRender.h"

#include "processor/KeyboardQueue.h"
#include "processor/PadEventRing.h"
#include "processor/SampleEditorSound.h"
#include "processor/StagedRecords.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace bk
{
namespace
{
// rollPhase holds this while note repeat is off: the first block with ROLL on
// then starts as if a step fell exactly at its start.
constexpr double rollPhaseDue = -1.0;

// The host's MIDI is merged with the keyboards' notes only while it leaves
// this much of the reserved room for them; a larger burst is routed on its
// own, ahead of the keyboards.
constexpr int keyboardHeadroomBytes = 8192;

constexpr int numFocusTargets = 4;
} // namespace

// ---------------------------------------------------------------------------
// Pad presses
// ---------------------------------------------------------------------------
void AudioRender::drainPadEvents() noexcept
{
    live.padEvents.drain ([this] (const PadEvent& event)
    {
        if (event.noteOn)
        {
            startPad (event.bank, event.pad, event.velocity);
        }
        else
        {
            if (event.velocity < 0.0f)
                fadePadVoices (event.bank, event.pad);
            else
                releasePad (event.bank, event.pad);
            removeHeld (event.bank, event.pad);
        }
    });
}

// ---------------------------------------------------------------------------
// Pads
// ---------------------------------------------------------------------------
int AudioRender::findPadForNote (int bank, int note) const noexcept
{
    if (bank < 0 || bank >= bk::Crate::numBanks)
        return -1;

    const auto& pads = live.idea.crate.banks[(size_t) bank].pads;
    for (int p = 0; p < bk::Bank::numPads; ++p)
    {
        const int own = pads[(size_t) p].noteOverride;
        const int padNote = own >= 0 ? own : live.idea.ctrlMap[(size_t) p];
        if (padNote == note)
            return p;
    }
    return -1;
}

void AudioRender::startPad (int bank, int pad, float velocity) noexcept
{
    live.engine.noteOn (bank, pad, velocity);
    addHeld (bank, pad, velocity);
    if (bank == live.currentBank.load (std::memory_order_relaxed))
        live.padHitMask.fetch_or (1u << (unsigned) pad);
}

void AudioRender::releasePad (int bank, int pad) noexcept
{
    if (! live.idea.crate.banks[(size_t) bank].pads[(size_t) pad].gate)
        return;
    for (auto& v : live.engine.voices)
        if (v.active && ! v.released && v.bank == bank && v.pad == pad)
            v.noteOff();
}

void AudioRender::fadePadVoices (int bank, int pad) noexcept
{
    for (auto& v : live.engine.voices)
        if (v.active && v.bank == bank && v.pad == pad)
            v.fadeOut (bk::Engine::fastStopSeconds);
}

void AudioRender::fadeAllPadVoices() noexcept
{
    for (auto& v : live.engine.voices)
        if (v.active)
            v.fadeOut (bk::Engine::fastStopSeconds);
}

// ---------------------------------------------------------------------------
// Note repeat
// ---------------------------------------------------------------------------
void AudioRender::addHeld (int bank, int pad, float velocity) noexcept
{
    for (auto& h : heldPads)
    {
        if (h.bank == bank && h.pad == pad)
        {
            h.velocity = velocity;
            return;
        }
    }

    for (auto& h : heldPads)
    {
        if (h.bank < 0)
        {
            h = { bank, pad, velocity };
            return;
        }
    }
}

void AudioRender::removeHeld (int bank, int pad) noexcept
{
    for (auto& h : heldPads)
        if (h.bank == bank && h.pad == pad)
            h.bank = -1;
}

void AudioRender::beginNoteRepeat() noexcept
{
    repeating = live.rollOn.load (std::memory_order_relaxed);
    if (! repeating)
    {
        rollPhase = rollPhaseDue;
        return;
    }

    const int rate = bk::fields::limit<&bk::IdeaState::rollRate> (live.idea.rollRate);
    // At least one sample per step, so a block never retriggers more often
    // than it has samples.
    repeatStep = juce::jmax (1.0, 60.0 / live.engine.bpm.load (std::memory_order_relaxed)
                                      * beatFractions[(size_t) rate] * live.sampleRate.load (std::memory_order_relaxed));

    if (rollPhase < 0.0)
        rollPhase = repeatStep;
}

int AudioRender::nextRepeatOffset() const noexcept
{
    if (! repeating)
        return std::numeric_limits<int>::max();

    // rollPhase counts the samples from the last step to the block's start;
    // the step falls where the count reaches a whole step, on the sample at
    // or before that point.
    const double due = repeatStep - rollPhase;
    if (due <= 0.0)
        return 0;
    return due >= (double) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : (int) due;
}

void AudioRender::fireNoteRepeat() noexcept
{
    rollPhase -= repeatStep;
    for (const auto& h : heldPads)
        if (h.bank >= 0)
            live.engine.noteOn (h.bank, h.pad, h.velocity);
}

void AudioRender::endNoteRepeat (int numSamples) noexcept
{
    if (repeating)
        rollPhase += (double) numSamples;
}

void AudioRender::advanceNoteRepeat (int numSamples) noexcept
{
    beginNoteRepeat();
    while (nextRepeatOffset() < numSamples)
        fireNoteRepeat();
    endNoteRepeat (numSamples);
}

// ---------------------------------------------------------------------------
// MIDI routing
// ---------------------------------------------------------------------------
void AudioRender::routeMidi (const juce::uint8* data, int numBytes, RouteState& route) noexcept
{
    if (data == nullptr || numBytes < 2)
        return;

    const int status = data[0] & 0xf0;
    const int channel = (data[0] & 0x0f) + 1;
    const int data1 = data[1] & 0x7f;
    const int data2 = numBytes >= 3 ? (data[2] & 0x7f) : 0;

    if (status == 0xb0)
    {
        if (data1 == 120 || data1 == 123)
        {
            fadeAllPadVoices();
            for (auto& h : heldPads)
                h.bank = -1;
        }
        return;
    }

    if (status == 0xc0)
    {
        // The bank on screen; the idea's selected bank is read from it by
        // saving and by readIdea, so no record is written here.
        if (data1 < bk::Crate::numBanks)
        {
            live.currentBank.store (data1);
            live.staged.noteEdit();
        }
        return;
    }

    const bool noteOn = status == 0x90 && data2 > 0;
    const bool noteOff = status == 0x80 || (status == 0x90 && data2 == 0);
    if (! noteOn && ! noteOff)
        return;

    const float velocity = noteOn ? (float) data2 / 127.0f : 0.0f;
    const int shownBank = juce::jlimit (0, bk::Crate::numBanks - 1, live.currentBank.load (std::memory_order_relaxed));

    // The first note-on of a pending learn becomes the pad's own note and
    // does not sound.
    if (noteOn && route.learnPad >= 0)
    {
        // The pad the learn was armed for, whichever bank is shown now.
        if (route.learnPad < bk::Crate::numBanks * bk::Bank::numPads)
        {
            // Written under the edit lock when a try gets it, else at the
            // start of a later block.
            live.staged.learnNote (route.learnPad / bk::Bank::numPads, route.learnPad % bk::Bank::numPads, data1);
            live.learnedPad.store (route.learnPad);
            live.learnedNote.store (data1);
        }
        int expected = route.learnPad;
        live.learnPad.compare_exchange_strong (expected, -1);
        route.learnPad = -1;
        return;
    }

    enum class Target { pads, synthModule, subModule, sampler };
    Target target = Target::pads;
    int bank = shownBank;

    if (route.midiMode != bk::IdeaState::midiModeFocus)
    {
        if (channel == live.subPatch.chan)
            target = Target::subModule;
        else if (channel == live.synthPatch.chan)
            target = Target::synthModule;
        else if (channel == live.sampleEdit.chan)
            target = Target::sampler;
        else if (live.idea.bankMode == 0)
            bank = channel - 1;
    }
    else
    {
        switch (route.focus)
        {
            case bk::IdeaState::focusSynth:        target = Target::synthModule; break;
            case bk::IdeaState::focusSub:          target = Target::subModule; break;
            case bk::IdeaState::focusSampleEditor: target = Target::sampler; break;
            default:                               target = Target::pads; break;
        }
    }

    switch (target)
    {
        case Target::subModule:
            if (noteOn)
                live.sub.noteOn (data1, velocity);
            else
                live.sub.noteOff (data1);
            return;

        case Target::synthModule:
            if (noteOn)
                live.synth.noteOn (data1, velocity);
            else
                live.synth.noteOff (data1);
            return;

        case Target::sampler:
            if (noteOn)
                live.samplePlayer.startNote (data1, velocity);
            else
                live.samplePlayer.stopNote (data1);
            return;

        case Target::pads:
            break;
    }

    const int pad = findPadForNote (bank, data1);
    if (pad < 0)
        return;

    if (noteOn)
    {
        startPad (bank, pad, velocity);
    }
    else
    {
        releasePad (bank, pad);
        removeHeld (bank, pad);
    }
}

void AudioRender::gatherBlockMidi (juce::MidiBuffer& hostMidi, int numSamples, RouteState& route) noexcept
{
    // The keyboards' notes join the host's in a buffer whose room was
    // reserved in preparation; a host burst too large for it is routed on its
    // own first, so nothing here ever grows a buffer.
    blockMidi.clear();
    const bool merge = hostMidi.data.size() <= blockMidiBytes - keyboardHeadroomBytes;

    if (merge)
        blockMidi.addEvents (hostMidi, 0, -1, 0);

    if (numSamples > 0)
        live.keyboardQueue.drainInto (blockMidi);

    route.learnPad = live.learnPad.load();
    route.midiMode = live.idea.midiMode;
    route.focus = juce::jlimit (0, numFocusTargets - 1, live.idea.midiFocus);

    if (! merge)
        for (const auto meta : hostMidi)
            routeMidi (meta.data, meta.numBytes, route);
}

void AudioRender::takeTempo() noexcept
{
    double bpm = 120.0;
    if (auto* head = live.processor.getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && std::isfinite (*hostBpm) && *hostBpm > 20.0)
                bpm = *hostBpm;
    live.engine.bpm.store (bpm);
}

// ---------------------------------------------------------------------------
// Mixing
// ---------------------------------------------------------------------------
void AudioRender::prepare (int block)
{
    for (auto* bus : { &synthBus, &drumBus, &subBus, &sampleBus })
        if (bus->getNumChannels() != 2 || bus->getNumSamples() != block)
            bus->setSize (2, block);
    blockMidi.ensureSize ((size_t) blockMidiBytes);
}

void AudioRender::takeChunkViews (int startSample, int numSamples) noexcept
{
    const auto& whole = hostViews.buses();
    for (size_t i = 0; i < whole.size(); ++i)
    {
        chunkBuses[i] = nullptr;
        if (auto* bus = whole[i])
        {
            chunkViews[i].setDataToReferTo (bus->getArrayOfWritePointers(), bus->getNumChannels(), startSample, numSamples);
            chunkBuses[i] = &chunkViews[i];
        }
    }
}

namespace
{
// The bits of a float without its sign: at or above `infinityBits` it is
// infinite or not a number; below `tinyBits` it is under 1e-30 (denormals
// included), which the mix treats as silence.
constexpr std::uint32_t infinityBits = 0x7f800000u;
const std::uint32_t tinyBits = []
{
    const float tiny = 1.0e-30f;
    std::uint32_t bits;
    std::memcpy (&bits, &tiny, sizeof (bits));
    return bits;
}();

inline std::uint32_t magnitudeBits (float v) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits & 0x7fffffffu;
}

// Tested on the bits, without branches, so that the passes compile to
// vector code.
bool scrubChannel (float* data, int numSamples, std::uint32_t tiny) noexcept
{
    std::uint32_t bad = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto m = magnitudeBits (data[i]);
        const std::uint32_t nonFinite = m >= infinityBits ? 1u : 0u;
        const bool zero = nonFinite != 0 || m < tiny;
        data[i] = zero ? 0.0f : data[i];
        bad |= nonFinite;
    }
    return bad != 0;
}

bool allFinite (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.hasBeenCleared())
        return true;
    std::uint32_t bad = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            bad |= magnitudeBits (data[i]) >= infinityBits ? 1u : 0u;
    }
    return bad == 0;
}
} // namespace

bool AudioRender::scrubNonFinite (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    // A cleared buffer holds zeros only, and stays marked as cleared, which
    // lets the mix pass it over as silence.
    if (buffer.hasBeenCleared())
        return false;

    bool found = false;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        found = scrubChannel (buffer.getWritePointer (ch, startSample), numSamples, tinyBits) || found;
    return found;
}

void AudioRender::takeBlockMixer() noexcept
{
    // One value that is no number would poison the filters for good.
    for (size_t i = 0; i < blockMixer.size(); ++i)
        blockMixer[i] = bk::ChannelStrip::playable (live.idea.mixer[i]);
}

void AudioRender::recoverFromNonFinite (int numSamples, bool sectionInputsWereDirty) noexcept
{
    // Something that is not a number has gone through the mix (an engine or
    // an extreme setting): the mix's filters, reverbs and limiter are
    // cleared so that they do not keep it for good (the output is scrubbed
    // meanwhile).
    bool finite = ! sectionInputsWereDirty;
    for (auto* bus : chunkBuses)
        finite = finite && (bus == nullptr || allFinite (*bus, numSamples));
    for (const auto* bus : { &drumBus, &synthBus, &subBus, &sampleBus })
        finite = finite && allFinite (*bus, numSamples);
    if (finite)
        return;

    for (auto& strip : live.engine.strips)
    {
        strip.lowShelf.reset();
        strip.midPeak.reset();
        strip.highShelf.reset();
        strip.comp.reset();
    }
    for (auto& f : live.globalMix.sections)
    {
        f.lowShelf.reset();
        f.highShelf.reset();
        f.reverb.reset();
    }
    live.globalMix.limiter.reset();
}

void AudioRender::renderChunk (int startSample, int numSamples, bool firstChunk) noexcept
{
    takeChunkViews (startSample, numSamples);

    for (auto& channel : live.engine.channelBuffers)
        channel.clear (0, numSamples);
    for (auto* bus : { &drumBus, &synthBus, &subBus, &sampleBus })
        bus->clear (0, numSamples);

    live.engine.renderVoices (numSamples);
    if (firstChunk)
        live.engine.startPendingPreview();
    // Nothing that is not a number reaches the strips and sections.
    for (auto& channel : live.engine.channelBuffers)
        scrubNonFinite (channel, 0, numSamples);

    bk::mixPadChannels (live.engine.strips, blockMixer, live.engine.channelBuffers, numSamples, live.engine.sampleRate,
                        drumBus, chunkBuses, chunkChannelPeaks.data());
    live.engine.previewVoice.render (drumBus, numSamples);

    live.synth.process (synthBus, numSamples, live.engine.bpm.load (std::memory_order_relaxed));
    live.sub.process (subBus, numSamples);
    live.samplePlayer.render (sampleBus, numSamples);
    // The instruments' buses are cleaned before the sections; a drum bus
    // that needed it means a channel strip's state went bad.
    bool dirty = false;
    for (auto* bus : { &drumBus, &synthBus, &subBus, &sampleBus })
        dirty = scrubNonFinite (*bus, 0, numSamples) || dirty;

    live.globalMix.process ({ &drumBus, &synthBus, &subBus, &sampleBus }, chunkBuses, numSamples);
    recoverFromNonFinite (numSamples, dirty);

    auto* main = chunkBuses[(size_t) bk::outputBus::main];
    if (bk::isUsableBus (main))
        live.inserts.process (*main);

    // Hosted inserts are outside code: nothing that is not a finite, normal
    // number leaves the instrument.
    for (auto* bus : chunkBuses)
        if (bus != nullptr)
            scrubNonFinite (*bus, 0, numSamples);

    if (main != nullptr)
        live.sampleEditorSound.captureBlock (*main, numSamples);

    for (size_t i = 0; i < blockChannelPeaks.size(); ++i)
        blockChannelPeaks[i] = juce::jmax (blockChannelPeaks[i], bk::finiteOr (chunkChannelPeaks[i].load (std::memory_order_relaxed), 0.0f));
    for (size_t s = 0; s < blockSectionPeaks.size(); ++s)
        blockSectionPeaks[s] = juce::jmax (blockSectionPeaks[s], bk::finiteOr (live.globalMix.sectionPeaks[s].load (std::memory_order_relaxed), 0.0f));
    blockMasterPeak = juce::jmax (blockMasterPeak, bk::finiteOr (live.globalMix.masterPeak.load (std::memory_order_relaxed), 0.0f));
}

// ---------------------------------------------------------------------------
// Render callback
// ---------------------------------------------------------------------------
void AudioRender::renderSpan (int from, int to, int chunk) noexcept
{
    for (int start = from; start < to; start += chunk)
        renderChunk (start, juce::jmin (chunk, to - start), start == 0);
}

void AudioRender::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    // Stamped first: an editing thread that sees a block this recent leaves
    // its edit to the block (see StagedRecords::landIfIdle).
    live.staged.stampBlock();

    // Hand-offs from the other threads, each taken without waiting: staged
    // record edits and the pads' newly loaded sounds.
    live.staged.takeStagedEdits();
    live.engine.takeLoadedPads();

    // The user interface's presses have no place in the block: they act at
    // its start. Notes and note-repeat steps act on their own samples: the
    // block is rendered in spans that end where the next of them falls.
    drainPadEvents();
    takeTempo();
    RouteState route;
    gatherBlockMidi (midi, numSamples, route);
    beginNoteRepeat();

    buffer.clear();
    hostViews.take (live.processor, buffer);

    // The scratch buffers hold one prepared block: a longer block from the
    // host is rendered in pieces. Before preparation there is nothing to
    // render into, and the output stays silent.
    int chunk = drumBus.getNumSamples();
    for (const auto* bus : { &synthBus, &subBus, &sampleBus })
        chunk = juce::jmin (chunk, bus->getNumSamples());
    for (const auto& channel : live.engine.channelBuffers)
        chunk = juce::jmin (chunk, channel.getNumSamples());

    if (numSamples > 0 && chunk > 0)
    {
        takeBlockMixer();
        blockChannelPeaks.fill (0.0f);
        blockSectionPeaks.fill (0.0f);
        blockMasterPeak = 0.0f;

        int position = 0;
        auto event = blockMidi.begin();
        const auto end = blockMidi.end();
        for (;;)
        {
            const int midiAt = event != end ? juce::jlimit (0, numSamples - 1, (*event).samplePosition) : numSamples;
            const int stepAt = juce::jmin (nextRepeatOffset(), numSamples);
            const int at = juce::jmax (position, juce::jmin (midiAt, stepAt));
            if (at >= numSamples)
                break;

            renderSpan (position, at, chunk);
            position = at;

            // Every note of this sample first, then a repeat step due here.
            while (event != end && juce::jlimit (0, numSamples - 1, (*event).samplePosition) <= position)
            {
                const auto meta = *event;
                routeMidi (meta.data, meta.numBytes, route);
                ++event;
            }
            while (nextRepeatOffset() <= position)
                fireNoteRepeat();
        }
        renderSpan (position, numSamples, chunk);

        for (size_t i = 0; i < blockChannelPeaks.size(); ++i)
            live.engine.channelPeaks[i].store (blockChannelPeaks[i], std::memory_order_relaxed);
        live.engine.channelPeaks[bk::Engine::numChannels].store (blockMasterPeak, std::memory_order_relaxed);
        for (size_t s = 0; s < blockSectionPeaks.size(); ++s)
            live.globalMix.sectionPeaks[s].store (blockSectionPeaks[s], std::memory_order_relaxed);
        live.globalMix.masterPeak.store (blockMasterPeak, std::memory_order_relaxed);
    }
    else
    {
        // Nothing to render into: the events still act, at the block's start.
        for (const auto meta : blockMidi)
            routeMidi (meta.data, meta.numBytes, route);
        while (nextRepeatOffset() < juce::jmax (1, numSamples))
            fireNoteRepeat();
    }

    endNoteRepeat (numSamples);
    midi.clear();
}
} // namespace bk
