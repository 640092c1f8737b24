#pragma once

#include <array>
#include <atomic>

namespace bk
{
namespace test
{
struct ProcessorInternals;
}

// One pad press or release on its way from the user interface to the render
// callback. velocity: 0..1 for a press, 0 for a release, below 0 for a fast
// stop.
struct PadEvent
{
    int bank = 0;
    int pad = 0;
    float velocity = 0.0f;
    bool noteOn = false;
};

// The ring that carries pad events from the message thread (the single
// producer) to the audio thread (the single consumer). The producer fills a
// slot and then moves padEventWrite; the consumer reads slots and moves
// padEventRead. Neither side locks, allocates or waits; a full ring drops the
// new event.
class PadEventRing
{
public:
    static constexpr int capacity = 128;

    // Message thread. False, dropping the event, when the ring is full.
    bool push (const PadEvent& event) noexcept
    {
        const int write = padEventWrite.load (std::memory_order_relaxed);
        const int next = (write + 1) % capacity;
        if (next == padEventRead.load (std::memory_order_acquire))
            return false;

        events[(size_t) write] = event;
        padEventWrite.store (next, std::memory_order_release);
        return true;
    }

    // Audio thread: hands every waiting event to handle, oldest first; each
    // slot is given back to the producer once handled.
    template <typename Handler>
    void drain (Handler&& handle) noexcept
    {
        int read = padEventRead.load (std::memory_order_relaxed);
        while (read != padEventWrite.load (std::memory_order_acquire))
        {
            const auto event = events[(size_t) read];
            handle (event);
            read = (read + 1) % capacity;
            padEventRead.store (read, std::memory_order_release);
        }
    }

private:
    friend struct test::ProcessorInternals;

    std::array<PadEvent, capacity> events {};
    std::atomic<int> padEventWrite { 0 };
    std::atomic<int> padEventRead { 0 };
};
} // namespace bk
