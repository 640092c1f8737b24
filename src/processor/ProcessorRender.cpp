#include "processor/BrakkonAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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
// Pad-event ring
// ---------------------------------------------------------------------------
bool BrakkonAudioProcessor::pushPadEvent (const PadEvent& event) noexcept
{
    // The render callback indexes the crate with these.
    if (! juce::isPositiveAndBelow (event.bank, bk::Crate::numBanks) || ! juce::isPositiveAndBelow (event.pad, bk::Bank::numPads))
        return false;
    return padEvents.push (event);
}

void BrakkonAudioProcessor::drainPadEvents() noexcept
{
    padEvents.drain ([this] (const PadEvent& event)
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
// On-screen keyboards
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::KeyboardQueue::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (juce::MidiMessage::noteOn (juce::jlimit (1, 16, channel), note & 0x7f, velocity));
}

void BrakkonAudioProcessor::KeyboardQueue::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (juce::MidiMessage::noteOff (juce::jlimit (1, 16, channel), note & 0x7f, velocity));
}

void BrakkonAudioProcessor::KeyboardQueue::push (const juce::MidiMessage& message)
{
    if (message.getRawDataSize() != 3)
        return;
    const std::lock_guard<std::mutex> producers (producerLock);
    const auto scope = fifo.write (1);
    if (scope.blockSize1 > 0)
        std::memcpy (notes[(size_t) scope.startIndex1].bytes, message.getRawData(), 3);
}

void BrakkonAudioProcessor::KeyboardQueue::drainInto (juce::MidiBuffer& midi) noexcept
{
    const auto scope = fifo.read (fifo.getNumReady());
    for (int i = 0; i < scope.blockSize1; ++i)
        midi.addEvent (notes[(size_t) (scope.startIndex1 + i)].bytes, 3, 0);
    for (int i = 0; i < scope.blockSize2; ++i)
        midi.addEvent (notes[(size_t) (scope.startIndex2 + i)].bytes, 3, 0);
}

// ---------------------------------------------------------------------------
// Pads
// ---------------------------------------------------------------------------
int BrakkonAudioProcessor::findPadForNote (int bank, int note) const noexcept
{
    if (bank < 0 || bank >= bk::Crate::numBanks)
        return -1;

    const auto& pads = idea.crate.banks[(size_t) bank].pads;
    for (int p = 0; p < bk::Bank::numPads; ++p)
    {
        const int own = pads[(size_t) p].noteOverride;
        const int padNote = own >= 0 ? own : idea.ctrlMap[(size_t) p];
        if (padNote == note)
            return p;
    }
    return -1;
}

void BrakkonAudioProcessor::startPad (int bank, int pad, float velocity) noexcept
{
    engine.noteOn (bank, pad, velocity);
    addHeld (bank, pad, velocity);
    if (bank == currentBank.load (std::memory_order_relaxed))
        padHitMask.fetch_or (1u << (unsigned) pad);
}

void BrakkonAudioProcessor::releasePad (int bank, int pad) noexcept
{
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

// ---------------------------------------------------------------------------
// Note repeat
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::addHeld (int bank, int pad, float velocity) noexcept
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

void BrakkonAudioProcessor::removeHeld (int bank, int pad) noexcept
{
    for (auto& h : heldPads)
        if (h.bank == bank && h.pad == pad)
            h.bank = -1;
}

void BrakkonAudioProcessor::beginNoteRepeat() noexcept
{
    repeating = rollOn.load (std::memory_order_relaxed);
    if (! repeating)
    {
        rollPhase = rollPhaseDue;
        return;
    }

    const int rate = bk::fields::limit<&bk::IdeaState::rollRate> (idea.rollRate);
    // At least one sample per step, so a block never retriggers more often
    // than it has samples.
    repeatStep = juce::jmax (1.0, 60.0 / engine.bpm.load (std::memory_order_relaxed)
                                      * beatFractions[(size_t) rate] * sampleRate.load (std::memory_order_relaxed));

    if (rollPhase < 0.0)
        rollPhase = repeatStep;
}

int BrakkonAudioProcessor::nextRepeatOffset() const noexcept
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

void BrakkonAudioProcessor::fireNoteRepeat() noexcept
{
    rollPhase -= repeatStep;
    for (const auto& h : heldPads)
        if (h.bank >= 0)
            engine.noteOn (h.bank, h.pad, h.velocity);
}

void BrakkonAudioProcessor::endNoteRepeat (int numSamples) noexcept
{
    if (repeating)
        rollPhase += (double) numSamples;
}

void BrakkonAudioProcessor::advanceNoteRepeat (int numSamples) noexcept
{
    beginNoteRepeat();
    while (nextRepeatOffset() < numSamples)
        fireNoteRepeat();
    endNoteRepeat (numSamples);
}

// ---------------------------------------------------------------------------
// MIDI routing
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::routeMidi (const juce::uint8* data, int numBytes, RouteState& route) noexcept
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
            currentBank.store (data1);
            staged.noteEdit();
        }
        return;
    }

    const bool noteOn = status == 0x90 && data2 > 0;
    const bool noteOff = status == 0x80 || (status == 0x90 && data2 == 0);
    if (! noteOn && ! noteOff)
        return;

    const float velocity = noteOn ? (float) data2 / 127.0f : 0.0f;
    const int shownBank = juce::jlimit (0, bk::Crate::numBanks - 1, currentBank.load (std::memory_order_relaxed));

    // The first note-on of a pending learn becomes the pad's own note and
    // does not sound.
    if (noteOn && route.learnPad >= 0)
    {
        // The pad the learn was armed for, whichever bank is shown now.
        if (route.learnPad < bk::Crate::numBanks * bk::Bank::numPads)
        {
            // Written under the edit lock when a try gets it, else at the
            // start of a later block.
            staged.learnNote (route.learnPad / bk::Bank::numPads, route.learnPad % bk::Bank::numPads, data1);
            learnedPad.store (route.learnPad);
            learnedNote.store (data1);
        }
        int expected = route.learnPad;
        learnPad.compare_exchange_strong (expected, -1);
        route.learnPad = -1;
        return;
    }

    enum class Target { pads, synthModule, subModule, sampler };
    Target target = Target::pads;
    int bank = shownBank;

    if (route.midiMode != bk::IdeaState::midiModeFocus)
    {
        if (channel == subPatch.chan)
            target = Target::subModule;
        else if (channel == synthPatch.chan)
            target = Target::synthModule;
        else if (channel == sampleEdit.chan)
            target = Target::sampler;
        else if (idea.bankMode == 0)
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
                sub.noteOn (data1, velocity);
            else
                sub.noteOff (data1);
            return;

        case Target::synthModule:
            if (noteOn)
                synth.noteOn (data1, velocity);
            else
                synth.noteOff (data1);
            return;

        case Target::sampler:
            if (noteOn)
                samplePlayer.startNote (data1, velocity);
            else
                samplePlayer.stopNote (data1);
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

void BrakkonAudioProcessor::gatherBlockMidi (juce::MidiBuffer& hostMidi, int numSamples, RouteState& route) noexcept
{
    // The keyboards' notes join the host's in a buffer whose room was
    // reserved in preparation; a host burst too large for it is routed on its
    // own first, so nothing here ever grows a buffer.
    blockMidi.clear();
    const bool merge = hostMidi.data.size() <= blockMidiBytes - keyboardHeadroomBytes;

    if (merge)
        blockMidi.addEvents (hostMidi, 0, -1, 0);

    if (numSamples > 0)
        keyboardQueue.drainInto (blockMidi);

    route.learnPad = learnPad.load();
    route.midiMode = idea.midiMode;
    route.focus = juce::jlimit (0, numFocusTargets - 1, idea.midiFocus);

    if (! merge)
        for (const auto meta : hostMidi)
            routeMidi (meta.data, meta.numBytes, route);
}

void BrakkonAudioProcessor::takeTempo() noexcept
{
    double bpm = 120.0;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && std::isfinite (*hostBpm) && *hostBpm > 20.0)
                bpm = *hostBpm;
    engine.bpm.store (bpm);
}

// ---------------------------------------------------------------------------
// Mixing
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::prepareRender (int maximumBlockSize)
{
    juce::ignoreUnused (maximumBlockSize);
    blockMidi.ensureSize ((size_t) blockMidiBytes);
}

void BrakkonAudioProcessor::takeChunkViews (int startSample, int numSamples) noexcept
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

bool BrakkonAudioProcessor::scrubNonFinite (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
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

void BrakkonAudioProcessor::takeBlockMixer() noexcept
{
    // One value that is no number would poison the filters for good.
    for (size_t i = 0; i < blockMixer.size(); ++i)
        blockMixer[i] = bk::ChannelStrip::playable (idea.mixer[i]);
}

void BrakkonAudioProcessor::recoverFromNonFinite (int numSamples, bool sectionInputsWereDirty) noexcept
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

    for (auto& strip : engine.strips)
    {
        strip.lowShelf.reset();
        strip.midPeak.reset();
        strip.highShelf.reset();
        strip.comp.reset();
    }
    for (auto& f : globalMix.sections)
    {
        f.lowShelf.reset();
        f.highShelf.reset();
        f.reverb.reset();
    }
    globalMix.limiter.reset();
}

void BrakkonAudioProcessor::renderChunk (int startSample, int numSamples, bool firstChunk) noexcept
{
    takeChunkViews (startSample, numSamples);

    for (auto& channel : engine.channelBuffers)
        channel.clear (0, numSamples);
    for (auto* bus : { &drumBus, &synthBus, &subBus, &sampleBus })
        bus->clear (0, numSamples);

    engine.renderVoices (numSamples);
    if (firstChunk)
        engine.startPendingPreview();
    // Nothing that is not a number reaches the strips and sections.
    for (auto& channel : engine.channelBuffers)
        scrubNonFinite (channel, 0, numSamples);

    bk::mixPadChannels (engine.strips, blockMixer, engine.channelBuffers, numSamples, engine.sampleRate,
                        drumBus, chunkBuses, chunkChannelPeaks.data());
    engine.previewVoice.render (drumBus, numSamples);

    synth.process (synthBus, numSamples, engine.bpm.load (std::memory_order_relaxed));
    sub.process (subBus, numSamples);
    samplePlayer.render (sampleBus, numSamples);
    // The instruments' buses are cleaned before the sections; a drum bus
    // that needed it means a channel strip's state went bad.
    bool dirty = false;
    for (auto* bus : { &drumBus, &synthBus, &subBus, &sampleBus })
        dirty = scrubNonFinite (*bus, 0, numSamples) || dirty;

    globalMix.process ({ &drumBus, &synthBus, &subBus, &sampleBus }, chunkBuses, numSamples);
    recoverFromNonFinite (numSamples, dirty);

    auto* main = chunkBuses[(size_t) bk::outputBus::main];
    if (bk::isUsableBus (main))
        inserts.process (*main);

    // Hosted inserts are outside code: nothing that is not a finite, normal
    // number leaves the instrument.
    for (auto* bus : chunkBuses)
        if (bus != nullptr)
            scrubNonFinite (*bus, 0, numSamples);

    if (main != nullptr)
        sampleEditorSound.captureBlock (*main, numSamples);

    for (size_t i = 0; i < blockChannelPeaks.size(); ++i)
        blockChannelPeaks[i] = juce::jmax (blockChannelPeaks[i], bk::finiteOr (chunkChannelPeaks[i].load (std::memory_order_relaxed), 0.0f));
    for (size_t s = 0; s < blockSectionPeaks.size(); ++s)
        blockSectionPeaks[s] = juce::jmax (blockSectionPeaks[s], bk::finiteOr (globalMix.sectionPeaks[s].load (std::memory_order_relaxed), 0.0f));
    blockMasterPeak = juce::jmax (blockMasterPeak, bk::finiteOr (globalMix.masterPeak.load (std::memory_order_relaxed), 0.0f));
}

// ---------------------------------------------------------------------------
// Render callback
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::renderSpan (int from, int to, int chunk) noexcept
{
    for (int start = from; start < to; start += chunk)
        renderChunk (start, juce::jmin (chunk, to - start), start == 0);
}

void BrakkonAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    // Stamped first: an editing thread that sees a block this recent leaves
    // its edit to the block (see StagedRecords::landIfIdle).
    staged.stampBlock();

    // Hand-offs from the other threads, each taken without waiting: staged
    // record edits and the pads' newly loaded sounds.
    staged.takeStagedEdits();
    engine.takeLoadedPads();

    // The user interface's presses have no place in the block: they act at
    // its start. Notes and note-repeat steps act on their own samples: the
    // block is rendered in spans that end where the next of them falls.
    drainPadEvents();
    takeTempo();
    RouteState route;
    gatherBlockMidi (midi, numSamples, route);
    beginNoteRepeat();

    buffer.clear();
    hostViews.take (*this, buffer);

    // The scratch buffers hold one prepared block: a longer block from the
    // host is rendered in pieces. Before preparation there is nothing to
    // render into, and the output stays silent.
    int chunk = drumBus.getNumSamples();
    for (const auto* bus : { &synthBus, &subBus, &sampleBus })
        chunk = juce::jmin (chunk, bus->getNumSamples());
    for (const auto& channel : engine.channelBuffers)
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
            engine.channelPeaks[i].store (blockChannelPeaks[i], std::memory_order_relaxed);
        engine.channelPeaks[bk::Engine::numChannels].store (blockMasterPeak, std::memory_order_relaxed);
        for (size_t s = 0; s < blockSectionPeaks.size(); ++s)
            globalMix.sectionPeaks[s].store (blockSectionPeaks[s], std::memory_order_relaxed);
        globalMix.masterPeak.store (blockMasterPeak, std::memory_order_relaxed);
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
