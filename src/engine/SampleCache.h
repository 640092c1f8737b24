#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace bk
{
// One decoded sound: always two channels (left, right), at most one minute
// long. Shared by reference count and never changed once a cache has handed
// it out; code that edits audio works on its own copy of the buffer.
class LoadedSample : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LoadedSample>;

    ~LoadedSample() override = default;

    juce::String path;              // exactly as the caller asked for it
    juce::AudioBuffer<float> buffer; // 2 channels x length in frames
    double sampleRate = 44100.0;
    // The file holds more than the minute a sound keeps: this is its first
    // minute.
    bool firstMinuteOnly = false;
    // The file holds less audio than its header says (it was cut short):
    // this is what is there.
    bool cutShort = false;

    int getLength() const noexcept { return buffer.getNumSamples(); }
};

// Decodes each sound file once and shares the result while anyone uses it.
// A sound that only the cache still holds is let go of by the next decode
// (or releaseUnused), on that thread: auditioning many files keeps memory
// bounded. Since the cache lets go only of sounds nobody else holds, the
// last reference to a sound is never one a player drops on the audio thread:
// while a voice plays a sound, the cache keeps it.
class SampleCache
{
public:
    SampleCache();
    ~SampleCache();

    // The decoded sound at path, or null when the path does not name a
    // readable regular audio file. A file whose content is another registered
    // format than its extension says is read all the same; a file cut short
    // loads at the length it really holds. May take as long as decoding takes: never
    // call it from the audio thread. Thread-safe; the lock is held only for
    // the look-up and the store, never while a file is opened or decoded.
    LoadedSample::Ptr get (const juce::String& path);

    // For many files at once, side by side: `decode` reads one file the way
    // get does, without looking in or storing into the cache (it takes no
    // lock); `store` then files the sounds under their paths as get would,
    // all under one lock, and lets go of what nobody uses, once for the
    // batch. Decoders that each took the lock would queue for it.
    // `mostFrames` above 0 reads up to that many frames in place of the
    // first minute: for a file the instrument wrote itself, whose length it
    // knows (an edit may run longer than a minute).
    LoadedSample::Ptr decode (const juce::String& path, int mostFrames = 0);
    void store (const juce::StringArray& paths, const std::vector<LoadedSample::Ptr>& sounds);

    // True when a decoded sound is stored under exactly this path text.
    bool contains (const juce::String& path) const;

    // Lets go of every sound that only the cache holds (never call it from
    // the audio thread: the sounds are freed here). Returns how many went.
    int releaseUnused();

    // The bytes of decoded audio the cache holds.
    std::int64_t heldBytes() const;

    // The longest stretch of a file that is kept, in seconds.
    static constexpr double maxSeconds = 60.0;
    // Files that claim a higher rate are not audio anyone can play.
    static constexpr double maxSampleRate = 768000.0;

    juce::AudioFormatManager formatManager;
    std::unordered_map<juce::String, LoadedSample::Ptr> samples;
    // Samples that lost their entry to a newer decode of the same path while
    // someone may still play them; kept so their last release never lands
    // on a real-time thread, and let go of by releaseUnused.
    std::vector<LoadedSample::Ptr> retired;
    juce::CriticalSection lock;

private:
    void storeLocked (const juce::String& path, const LoadedSample::Ptr& sample);

    JUCE_DECLARE_NON_COPYABLE (SampleCache)
};
} // namespace bk
