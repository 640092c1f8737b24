/*
 * Keyboard notes become three-byte MIDI messages copied into fixed slots reserved through the
 * fifo, with producers serialised by a mutex; the audio thread copies every ready slot, in up to
 * two wrapped runs, into the block's MIDI at sample 0.
 */
#include "processor/KeyboardQueue.h"

#include <cstring>

namespace bk
{
void KeyboardQueue::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    // The clamp and mask keep the note message valid: note 130 becomes 2.
    push (juce::MidiMessage::noteOn (juce::jlimit (1, 16, channel), note & 0x7f, velocity));
}

void KeyboardQueue::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (juce::MidiMessage::noteOff (juce::jlimit (1, 16, channel), note & 0x7f, velocity));
}

void KeyboardQueue::push (const juce::MidiMessage& message)
{
    if (message.getRawDataSize() != 3)
        return;
    const std::lock_guard<std::mutex> producers (producerLock);
    const auto scope = fifo.write (1);
    // blockSize1 is 0 when the queue is full, so the note is dropped.
    if (scope.blockSize1 > 0)
        std::memcpy (notes[(size_t) scope.startIndex1].bytes, message.getRawData(), 3);
}

void KeyboardQueue::drainInto (juce::MidiBuffer& midi) noexcept
{
    const auto scope = fifo.read (fifo.getNumReady());
    for (int i = 0; i < scope.blockSize1; ++i)
        midi.addEvent (notes[(size_t) (scope.startIndex1 + i)].bytes, 3, 0);
    // The second run covers notes that wrapped past the array's end.
    for (int i = 0; i < scope.blockSize2; ++i)
        midi.addEvent (notes[(size_t) (scope.startIndex2 + i)].bytes, 3, 0);
}
} // namespace bk
