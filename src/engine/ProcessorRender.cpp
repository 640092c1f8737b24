/*
 * Runs the audio side of the processor. Pad events arrive through a ring with one write index and
 * one read index, and processBlock drains that ring first. Next, MIDI acts on the bank on screen
 * and the host tempo is taken. The block is then rendered in chunks no longer than the scratch
 * buffers, with pad channels and the preview summed into the main output. The pad helpers work on
 * the engine's voices and on idea directly, and they are reached from processBlock's path.
 */
#include "engine/BrakkonAudioProcessor.h"

#include <cmath>

// ---------------------------------------------------------------------------
// Pad-event ring
// ---------------------------------------------------------------------------
bool BrakkonAudioProcessor::pushPadEvent (const PadEvent& event) noexcept
{
    // The render callback indexes the crate with these.
    if (! juce::isPositiveAndBelow (event.bank, bk::Crate::numBanks) || ! juce::isPositiveAndBelow (event.pad, bk::Bank::numPads))
        return false;

    const int write = padEventWrite.load (std::memory_order_relaxed);
    // One slot always stays empty, so a full ring (next == read) can be told apart from an empty
    // one (write == read). A capacity of N holds N - 1 events.
    const int next = (write + 1) % padEventCapacity;
    if (next == padEventRead.load (std::memory_order_acquire))
        return false;

    // The event is written before the release store of the write index, so a reader that acquires
    // the new index sees the whole event.
    padEvents[(size_t) write] = event;
    padEventWrite.store (next, std::memory_order_release);
    return true;
}

void BrakkonAudioProcessor::drainPadEvents() noexcept
{
    int read = padEventRead.load (std::memory_order_relaxed);
    // Each read index is published right after its event is handled, so the pushing side can reuse
    // that slot.
    while (read != padEventWrite.load (std::memory_order_acquire))
    {
        const auto event = padEvents[(size_t) read];
        // A note-off event with negative velocity asks for a fast fade of the pad's voices instead
        // of a gated release.
        if (event.noteOn)
            startPad (event.bank, event.pad, event.velocity);
        else if (event.velocity < 0.0f)
            fadePadVoices (event.bank, event.pad);
        else
            releasePad (event.bank, event.pad);
        read = (read + 1) % padEventCapacity;
        padEventRead.store (read, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------
// Render callback
// ---------------------------------------------------------------------------
int BrakkonAudioProcessor::findPadForNote (int bank, int note) const noexcept
{
    if (bank < 0 || bank >= bk::Crate::numBanks)
        return -1;

    const auto& pads = idea.crate.banks[(size_t) bank].pads;
    for (int p = 0; p < bk::Bank::numPads; ++p)
    {
        // A non-negative noteOverride wins; otherwise the pad's entry in ctrlMap is used. The
        // first match is returned, so a note shared by two pads reaches only the lower-numbered
        // one.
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
    // Only hits on the bank on screen are recorded in the mask, with bit p standing for pad p.
    if (bank == currentBank.load (std::memory_order_relaxed))
        padHitMask.fetch_or (1u << (unsigned) pad);
}

void BrakkonAudioProcessor::releasePad (int bank, int pad) noexcept
{
    // A note-off leaves the voices of a pad without gate untouched.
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
        // A message shorter than two bytes has no note or controller number to act on.
        if (meta.numBytes < 2)
            continue;

        const auto* d = meta.data;
        const int status = d[0] & 0xf0;
        const int data1 = d[1] & 0x7f;
        const int data2 = meta.numBytes >= 3 ? (d[2] & 0x7f) : 0;
        // The bank is clamped so findPadForNote and startPad always get an index in range.
        const int bank = juce::jlimit (0, bk::Crate::numBanks - 1, currentBank.load (std::memory_order_relaxed));

        // A note-on with velocity zero falls through to the note-off branch below. Velocity 127
        // maps to 1.0 and 64 to about 0.504.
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
            // A program change below numBanks switches the bank and also records it in the idea;
            // higher program numbers are ignored.
            currentBank.store (data1);
            idea.selectedBank = data1;
        }
    }
}

void BrakkonAudioProcessor::takeTempo() noexcept
{
    double bpm = 120.0;
    // The tempo falls back to 120 BPM when there is no play head, no position or no tempo, or when
    // the tempo is 20 or below.
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && *hostBpm > 20.0)
                bpm = *hostBpm;
    engine.bpm.store (bpm);
}

void BrakkonAudioProcessor::renderPads (juce::AudioBuffer<float>& main, int startSample, int numSamples,
                                        bool firstChunk) noexcept
{
    // Only the first numSamples frames are cleared, which are the only frames added into the
    // output below.
    for (auto& channel : engine.channelBuffers)
        channel.clear (0, numSamples);
    drumBus.clear (0, numSamples);

    engine.renderVoices (numSamples);
    // The pending preview starts only in the first chunk, so it begins at the start of the host
    // block.
    if (firstChunk)
        engine.startPendingPreview();
    engine.previewVoice.render (drumBus, numSamples);

    // Until the mixer runs here, every pad channel and the preview go
    // straight to the main output at unity gain.
    const int outs = juce::jmin (2, main.getNumChannels());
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
            // Magnitudes below 1e-30 are zeroed as well as NaN and infinities, so near-denormal
            // leftovers leave as exact zero.
            if (! std::isfinite (v) || std::abs (v) < 1.0e-30f)
                data[i] = 0.0f;
        }
    }
}

void BrakkonAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    drainPadEvents();
    handleMidi (midi);
    takeTempo();

    // Every channel of the host buffer starts silent, including any channel outside the main
    // output bus.
    buffer.clear();
    if (numSamples > 0 && getBusCount (false) > 0)
    {
        auto main = getBusBuffer (buffer, false, 0);

        // The scratch buffers hold one prepared block: a longer block from
        // the host is rendered in pieces. Before preparation there is
        // nothing to render into, and the output stays silent.
        const int chunk = juce::jmin (engine.channelBuffers[0].getNumSamples(), drumBus.getNumSamples());
        // For example, with 512-frame scratch buffers, a 1024-frame host block renders as chunks
        // at 0 and 512, and a 700-frame block renders as 512 frames and then 188.
        if (chunk > 0)
            for (int start = 0; start < numSamples; start += chunk)
                renderPads (main, start, juce::jmin (chunk, numSamples - start), start == 0);

        scrubNonFinite (main, numSamples);
    }

    // Incoming MIDI is consumed, and nothing is passed on to the host.
    midi.clear();
}
