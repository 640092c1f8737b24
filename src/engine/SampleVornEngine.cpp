/*
 * Plays the sample editor's sound from MIDI on the audio thread while the message thread swaps in
 * new sounds and chop markers. handOver and publishChops build their objects outside swapLock,
 * swap them into the pending slots under it and raise flags. render and startNote apply any
 * release request first, then take over what is pending with a try-lock, so the audio thread never
 * waits. Objects the audio thread drops go into a one-reader FIFO, and releaseRetired deletes them
 * on the message thread. render runs the voices and the rack in scratch-sized chunks and adds the
 * result to the stem.
 */
#include "engine/SampleVornEngine.h"

#include "engine/SampleCache.h"
#include "engine/VoiceChoice.h"
#include "model/SampleEditState.h"

#include <cmath>
#include <thread>

namespace bk
{
namespace
{
// Holds a spin lock for a few pointer moves. The same spinning as the
// framework's own enter(), kept inline so that thread checkers see both
// sides of the hand-over.
class SwapGuard
{
public:
    // After about twenty failed tries, each further attempt yields first, so a message thread that
    // meets the audio thread inside the lock does not burn a core while it waits.
    explicit SwapGuard (const juce::SpinLock& l) noexcept : lock (l)
    {
        for (int tries = 0; ! lock.tryEnter(); ++tries)
            if (tries > 20)
                std::this_thread::yield();
    }
    ~SwapGuard() { lock.exit(); }

private:
    const juce::SpinLock& lock;
    JUCE_DECLARE_NON_COPYABLE (SwapGuard)
};
} // namespace

// The record is only pointed to: startNote, stopNote and render read it on every call, so it has
// to outlive the engine.
SampleVornEngine::SampleVornEngine (SampleEditState& stateToPlay) : state (&stateToPlay)
{
    // Sized up front so that a player rendered before its first prepare is
    // still allocation-free; prepare sizes it for the host's blocks.
    scratch.setSize (2, 512);
}

SampleVornEngine::~SampleVornEngine()
{
    // These resets drop references on the destroying thread, so an object whose count reaches zero
    // is freed right here; releaseRetired then frees whatever the audio thread had queued earlier.
    for (auto& v : voices)
        v.sample = nullptr;
    current = nullptr;
    pending = nullptr;
    chops = nullptr;
    pendingChops = nullptr;
    releaseRetired();
}

void SampleVornEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    // A rate of zero or below keeps the previous one (44100 at first), so the ratio in startNote
    // and the envelope factors in renderVoices never divide by zero.
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
    rack.prepare (sampleRate, maximumBlockSize);

    // A block size of zero or below still leaves one frame of scratch, and render then works
    // through blocks one frame at a time.
    const int frames = juce::jmax (1, maximumBlockSize);
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != frames)
        scratch.setSize (2, frames);

    // Voices stop at once without a ramp and any ramp in progress is dropped, but each voice keeps
    // its sample reference until it is reassigned.
    for (auto& v : voices)
        v.active = false;
    declick.reset();
}

//==============================================================================
// Letting go of shared objects on the audio thread.

template <typename Object>
void SampleVornEngine::letGo (Object* object) noexcept
{
    // The count is lowered without deleting, and the object is queued only when that was the last
    // reference, for example a sound that just left both current and the last voice playing it.
    if (object == nullptr || ! object->decReferenceCountWithoutDeleting())
        return;

    // That was the last reference: queue the object for the message thread.
    const auto scope = retiredFifo.write (1);
    // Each entry stores a type-erased deleter, so the one queue can hold both sounds and marker
    // sets.
    if (scope.blockSize1 > 0)
        retired[(size_t) scope.startIndex1] = { object, [] (void* p) { delete static_cast<Object*> (p); } };
    else
        delete object; // the queue is sized so that this cannot happen between two hand-overs
}

template <typename Object>
void SampleVornEngine::clearSlot (juce::ReferenceCountedObjectPtr<Object>& slot) noexcept
{
    // The extra reference makes the net change one, as with a plain reset of the slot, but the
    // final decrement goes through letGo and so through the queue.
    if (auto* object = slot.get())
    {
        object->incReferenceCount(); // keeps the slot's release from freeing it here
        slot = nullptr;
        letGo (object);
    }
}

void SampleVornEngine::releaseRetired()
{
    // AbstractFifo allows a single reader at a time, and handOver, publishChops, the destructor
    // and the page's timer can all read, so the readers are serialised here.
    const juce::ScopedLock sl (retiredReaderLock);
    for (;;)
    {
        const auto scope = retiredFifo.read (1);
        if (scope.blockSize1 <= 0)
            break;
        // The read scope ends only after destroy has run, so the audio thread cannot reuse the
        // entry while it is still being read.
        const auto item = retired[(size_t) scope.startIndex1];
        item.destroy (item.object);
    }
}

//==============================================================================
// Hand-over from the message thread.

SampleVornEngine::ChopSet::Ptr SampleVornEngine::makeChopSet (const juce::Array<int>& frames)
{
    // The marker set is allocated here, before the lock is taken, so swapLock is only ever held
    // for pointer moves.
    ChopSet::Ptr set = new ChopSet();
    set->frames.assign (frames.begin(), frames.end());
    return set;
}

void SampleVornEngine::handOver (SamplePtr sound, const juce::Array<int>& frames)
{
    auto markers = makeChopSet (frames);
    {
        const SwapGuard sl (swapLock);
        // After the swap, the local holds what the slot held before, and that is released below,
        // outside the lock.
        std::swap (pending, sound);
        std::swap (pendingChops, markers);
        // The release stores pair with the acquire loads in takeOverSound and takeOverChops, so
        // the audio thread sees the new slots before it sees the flags.
        hasPending.store (true, std::memory_order_release);
        hasPendingChops.store (true, std::memory_order_release);
    }
    // What the slots held before is let go of here, outside the lock.
    sound = nullptr;
    markers = nullptr;
    releaseRetired();
}

void SampleVornEngine::handOver (SamplePtr sound)
{
    // The record's markers are read here on the message thread at the moment of the call.
    handOver (std::move (sound), state->chops);
}

void SampleVornEngine::publishChops()
{
    publishChops (state->chops);
}

void SampleVornEngine::publishChops (const juce::Array<int>& frames)
{
    auto markers = makeChopSet (frames);
    {
        const SwapGuard sl (swapLock);
        std::swap (pendingChops, markers);
        hasPendingChops.store (true, std::memory_order_release);
    }
    markers = nullptr;
    releaseRetired();
}

void SampleVornEngine::releaseAll() noexcept
{
    // Only a flag is set here; applyReleaseRequest acts on it at the next note, note-off or block,
    // so no thread but the audio thread touches the voices.
    releaseRequested.store (true, std::memory_order_release);
}

//==============================================================================
// Audio thread.

void SampleVornEngine::takeOverChops() noexcept
{
    // This lock-free check keeps the usual case, nothing pending, free of the lock.
    if (! hasPendingChops.load (std::memory_order_acquire))
        return;

    // While a hand-over holds the lock, the flag stays raised and the new markers are taken over
    // on the next call.
    const juce::SpinLock::ScopedTryLockType sl (swapLock);
    if (! sl.isLocked())
        return;
    // The old set's last release goes through the retire queue, so it is never freed on the audio
    // thread.
    clearSlot (chops);
    chops = std::move (pendingChops); // leaves the slot empty
    hasPendingChops.store (false, std::memory_order_relaxed);
}

void SampleVornEngine::takeOverSound() noexcept
{
    if (! hasPending.load (std::memory_order_acquire))
        return;

    const juce::SpinLock::ScopedTryLockType sl (swapLock);
    if (! sl.isLocked())
        return;
    // pending keeps its reference next to current, so the message thread's next swap drops it
    // there. Handing over the sound already in use changes nothing.
    if (pending != current)
    {
        auto* next = pending.get();
        clearSlot (current);
        current = next;
    }
    hasPending.store (false, std::memory_order_relaxed);

    // Voices still on an older sound keep their own reference and fade out with the fast release
    // rather than stopping with a step.
    for (auto& v : voices)
        if (v.active && v.sample != current)
            v.released = v.fastRelease = true;
}

void SampleVornEngine::applyReleaseRequest() noexcept
{
    // The exchange clears the flag as it reads it, so each request is applied once, and a request
    // made during the loop below waits for the next call.
    if (! releaseRequested.exchange (false, std::memory_order_acq_rel))
        return;
    for (auto& v : voices)
        if (v.active)
            v.released = v.fastRelease = true;
}

int SampleVornEngine::chooseVoice() noexcept
{
    bool stolen = false;
    // When an active voice is stolen, rampOut with at equal to n writes nothing into scratch, so
    // its whole ramp is handed to the shared declick and plays from the next rendered frame.
    const int best = voiceForNewNote (voices, stolen);
    if (stolen)
        rampOut (voices[(size_t) best], 0, 0);

    auto& v = voices[(size_t) best];
    // startOrder grows with each note, so the oldest voice has the smallest value. The last-output
    // levels are cleared so that a later steal ramps from this note's own output.
    v.startOrder = ++voiceCounter;
    v.lastLeft = v.lastRight = 0.0f;
    return best;
}

void SampleVornEngine::rampOut (const Voice& v, int at, int n) noexcept
{
    Declick cut;
    // The part of the ramp that fits before n goes straight into scratch. The part that is left
    // restarts the shared declick at the fraction still to go, so a cut at frame 0 of 0 hands over
    // the full levels, with a factor of 1.
    cut.start (v.lastLeft, v.lastRight, Declick::lengthFor (sampleRate));
    if (at < n && scratch.getNumChannels() >= 2)
        cut.addTo (scratch.getWritePointer (0), scratch.getWritePointer (1), at, n - at);
    // What is left goes on from the next frames rendered.
    if (cut.isActive())
        declick.start (cut.levelL * (float) cut.remaining / (float) cut.length,
                       cut.levelR * (float) cut.remaining / (float) cut.length, cut.remaining);
}

void SampleVornEngine::assignSample (Voice& voice, LoadedSample* sound) noexcept
{
    // Keeping the same sound avoids touching the reference count; otherwise the old reference
    // leaves through the retire queue, and the raw-pointer assignment takes a new one.
    if (voice.sample.get() == sound)
        return;
    clearSlot (voice.sample);
    voice.sample = sound;
}

void SampleVornEngine::startNote (int midiNote, float velocity)
{
    applyReleaseRequest();
    takeOverChops();

    // A sound handed over since the last block plays at once; while a
    // hand-over holds the slot, the sound in use plays.
    LoadedSample* sound = nullptr;
    {
        // The reference is taken inside the lock, so the message thread cannot drop pending
        // between the read and the increment. A note right after a hand-over therefore plays the
        // new sound even before render has taken it over.
        const juce::SpinLock::ScopedTryLockType sl (swapLock);
        sound = sl.isLocked() && hasPending.load (std::memory_order_relaxed) ? pending.get() : current.get();
        if (sound != nullptr)
            sound->incReferenceCount();
    }
    if (sound == nullptr)
        return;

    // ratio is source frames per output frame: a 48000 Hz sound played at 44100 advances about
    // 1.088 frames per frame.
    const int length = sound->buffer.getNumSamples();
    const double ratio = sound->sampleRate / sampleRate;
    const float gain = juce::jlimit (0.05f, 1.0f, velocity);

    auto start = [&] (Voice& v)
    {
        assignSample (v, sound);
        v.gain = gain;
        v.note = midiNote;
        v.level = 0.0f;
        v.fastRelease = false;
        v.released = false;
        v.active = true;
    };

    // A sound shorter than 16 frames, or one whose rate gives a zero, negative or non-finite
    // ratio, starts no voice, but the reference taken above is still released below.
    if (length >= shortestSound && ratio > 0.0 && std::isfinite (ratio))
    {
        if (state->keyMode == 0)
        {
            // n markers split the sound into n + 1 slices from note 36 up. With markers {1000,
            // 5000} and 8000 frames, note 36 plays 0 to 1000, note 37 plays 1000 to 5000 and note
            // 38 plays 5000 to 8000; note 39 is ignored.
            const int markerCount = chops != nullptr ? (int) chops->frames.size() : 0;
            const int slice = midiNote - lowestSliceNote;
            if (slice >= 0 && slice <= markerCount)
            {
                // Choke releases every sounding voice before chooseVoice runs, so a released voice
                // can be picked for the new note.
                if (state->choke)
                    for (auto& v : voices)
                        if (v.active)
                            v.released = v.fastRelease = true;

                auto& v = voices[(size_t) chooseVoice()];
                int begin = 0, end = length;
                if (markerCount > 0)
                {
                    const auto& m = chops->frames;
                    begin = slice == 0 ? 0 : m[(size_t) slice - 1];
                    end = slice < markerCount ? m[(size_t) slice] : length;
                }
                // A marker at or before the one before it would give an empty range; it is widened
                // to a single frame so that every slice plays.
                begin = juce::jlimit (0, length - 1, begin);
                end = juce::jmin (end, length);
                if (end <= begin)
                    end = begin + 1;

                v.startFrame = begin;
                v.endFrame = end;
                v.position = begin;
                v.pitchSync = false;
                v.increment = ratio;
                v.pitch = 1.0;
                start (v);
                // Each slice sets its own bit, and slices from 31 up all share bit 31.
                sliceHitMask.fetch_or (1u << juce::jmin (slice, 31), std::memory_order_relaxed);
            }
        }
        else
        {
            // A note an octave above the root gives p = 2, and one an octave below gives 0.5.
            const double p = std::exp2 (((double) midiNote - (double) state->root) / 12.0);
            if (p > 0.0 && std::isfinite (p * ratio))
            {
                auto& v = voices[(size_t) chooseVoice()];
                v.startFrame = 0;
                v.endFrame = length;
                v.position = 0.0;
                // With pitch sync, the position moves at the source speed, which keeps the length,
                // while each head reads ahead of its base at p times that speed. The heads start
                // half a window apart, so their triangle weights always sum to one.
                v.pitchSync = state->psync;
                if (v.pitchSync)
                {
                    v.increment = ratio;
                    v.pitch = p * ratio;
                    v.headBase[0] = v.headBase[1] = 0.0;
                    v.headPhase[0] = 0.0;
                    v.headPhase[1] = headWindow / 2.0;
                }
                else
                {
                    v.increment = p * ratio;
                    v.pitch = 1.0;
                }
                start (v);
            }
        }
    }

    // If every other holder has let go in the meantime, this drop is the last one and goes to the
    // retire queue.
    letGo (sound); // the reference taken above; a voice holds its own
}

void SampleVornEngine::stopNote (int midiNote)
{
    applyReleaseRequest();
    // Only key mode 1 releases on note-off; in every other mode a voice plays to its end frame
    // unless choke, a new sound or releaseAll releases it, or a new note steals it.
    if (state->keyMode != 1)
        return;
    for (auto& v : voices)
        if (v.active && v.note == midiNote)
            v.released = true;
}

void SampleVornEngine::renderVoices (int n) noexcept
{
    const double r = sampleRate;
    // These are one-pole factors for 3 ms, 12 ms and 4 ms. At 44100 Hz the attack time constant is
    // 132.3 samples, so each sample closes about 0.75% of the gap to full level.
    const float attack = (float) (1.0 - std::exp (-1.0 / (0.003 * r)));
    const float releaseFactor = (float) std::exp (-1.0 / (0.012 * r));
    const float fastFactor = (float) std::exp (-1.0 / (0.004 * r));

    float* outL = scratch.getWritePointer (0);
    float* outR = scratch.getWritePointer (1);

    // The ramp of a stolen voice is added first, across the whole chunk.
    if (declick.isActive())
        declick.addTo (outL, outR, 0, n);

    for (auto& v : voices)
    {
        if (! v.active || v.sample == nullptr)
            continue;

        const auto& source = v.sample->buffer;
        const int channels = source.getNumChannels();
        if (channels < 1)
        {
            v.active = false;
            continue;
        }
        const float* inL = source.getReadPointer (0);
        const float* inR = source.getReadPointer (channels > 1 ? 1 : 0);
        // last is the final readable frame, and the voice ends once position reaches it, so read
        // never indexes past it.
        const int last = juce::jmin (v.endFrame, source.getNumSamples()) - 1;

        // The last few milliseconds before the end fade to silence, so a
        // slice cut in mid-wave ends without a step; at most half of a short
        // slice fades. The gain falls with the distance left to the end.
        const double playFrames = juce::jmax (1.0, (double) (last - v.startFrame) / v.increment);
        // The fade lasts the declick length, but at most half of the output frames the voice
        // plays. A 200-frame slice at increment 2 plays 99.5 frames, so it fades over 49.75 output
        // frames, or 99.5 source frames.
        const double fadeFrames = juce::jmin ((double) Declick::lengthFor (r), juce::jmax (1.0, 0.5 * playFrames));
        const double fadeSpan = v.increment * fadeFrames; // source frames
        const double fadePerFrame = 1.0 / fadeSpan;
        // From fadeFrom on, the gain falls linearly to zero at last: with last at 1000 and a span
        // of 100, position 950 plays at half gain.
        const double fadeFrom = (double) last - fadeSpan;

        auto read = [&] (double at, float& l, float& rr)
        {
            // Positions are never negative, so the truncation acts as floor, and the neighbour is
            // clamped to last.
            const int i0 = (int) at;
            const int i1 = juce::jmin (i0 + 1, last);
            const float t = (float) (at - i0);
            l = inL[i0] + (inL[i1] - inL[i0]) * t;
            rr = inR[i0] + (inR[i1] - inR[i0]) * t;
        };

        for (int i = 0; i < n; ++i)
        {
            if (v.position >= last)
            {
                v.active = false;
                break;
            }

            if (v.released)
            {
                v.level *= v.fastRelease ? fastFactor : releaseFactor;
                // Released voices end once their level falls below 0.0005, about -66 dB, which
                // frees them for new notes.
                if (v.level < endLevel)
                {
                    v.active = false;
                    break;
                }
            }
            else
            {
                v.level += (1.0f - v.level) * attack;
            }

            float g = v.level * v.gain;
            if (v.position > fadeFrom)
                g *= (float) (((double) last - v.position) * fadePerFrame);

            if (! v.pitchSync)
            {
                float l, rr;
                read (v.position, l, rr);
                v.lastLeft = l * g;
                v.lastRight = rr * g;
                outL[i] += v.lastLeft;
                outR[i] += v.lastRight;
            }
            else
            {
                float sumL = 0.0f, sumR = 0.0f;
                for (int h = 0; h < 2; ++h)
                {
                    // A head that finishes its window restarts at the current play position, so
                    // neither head drifts away from where playback is.
                    if (v.headPhase[h] >= headWindow)
                    {
                        v.headBase[h] = v.position;
                        v.headPhase[h] = 0.0;
                    }
                    const double at = juce::jlimit (0.0, (double) last, v.headBase[h] + v.headPhase[h] * v.pitch);
                    // The triangle weight is 0 at both ends of a window and 1 at its middle, which
                    // hides the jump each head makes when it restarts.
                    const float w = (float) (1.0 - std::abs (2.0 * v.headPhase[h] / headWindow - 1.0));
                    float l, rr;
                    read (at, l, rr);
                    sumL += l * w;
                    sumR += rr * w;
                    v.headPhase[h] += 1.0;
                }
                v.lastLeft = sumL * g;
                v.lastRight = sumR * g;
                outL[i] += v.lastLeft;
                outR[i] += v.lastRight;
            }

            // Pitch-sync voices advance at the source ratio, so their playing time does not depend
            // on the note.
            v.position += v.increment;
        }
    }
}

void SampleVornEngine::render (juce::AudioBuffer<float>& stem, int numFrames)
{
    applyReleaseRequest();
    takeOverSound();
    takeOverChops();

    bool anyActive = declick.isActive();
    for (const auto& v : voices)
        anyActive = anyActive || v.active;

    const int capacity = scratch.getNumSamples();
    // An idle engine skips the rack and its work, and reports a peak of zero.
    if (! anyActive || numFrames <= 0 || capacity <= 0 || stem.getNumChannels() < 1)
    {
        peak.store (0.0f);
        return;
    }

    numFrames = juce::jmin (numFrames, stem.getNumSamples());
    // The rack settings are read from the record once per block, not once per chunk.
    const auto settings = SampleRack::Settings::from (*state);
    float blockPeak = 0.0f;

    // With a capacity of 512 frames, a block of 1200 is rendered as chunks of 512, 512 and 176.
    for (int offset = 0; offset < numFrames; offset += capacity)
    {
        const int n = juce::jmin (capacity, numFrames - offset);
        scratch.clear (0, n);
        renderVoices (n);
        rack.process (scratch, n, settings);

        // A mono stem receives only the left channel.
        for (int ch = 0; ch < juce::jmin (2, stem.getNumChannels()); ++ch)
            stem.addFrom (ch, offset, scratch, ch, 0, n);
        // The peak is taken after the rack, over all the chunks of the block.
        blockPeak = juce::jmax (blockPeak, scratch.getMagnitude (0, n));
    }

    peak.store (blockPeak);
}
} // namespace bk
