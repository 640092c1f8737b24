#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <mutex>

namespace bk
{
// The on-screen keyboards' notes on their way to the audio thread. The
// keyboards call it (as their listener) on whatever thread plays them; the
// render callback drains it into the block's MIDI. The audio thread neither
// locks nor allocates for it; producers serialise among themselves. A full
// queue drops the note.
class KeyboardQueue : public juce::MidiKeyboardState::Listener
{
public:
    static constexpr int capacity = 512;

    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;

    // Audio thread: appends every waiting note to midi at sample 0.
    void drainInto (juce::MidiBuffer& midi) noexcept;

private:
    void push (const juce::MidiMessage& message);

    struct Note
    {
        juce::uint8 bytes[3] {};
    };
    juce::AbstractFifo fifo { capacity };
    std::array<Note, capacity> notes {};
    std::mutex producerLock;
};
} // namespace bk
