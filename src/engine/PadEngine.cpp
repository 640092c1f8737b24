#include "engine/PadEngine.h"

#include "engine/PadSteps.h"
#include "engine/SynthDsp.h"
#include "engine/VoiceChoice.h"
#include "base/Numbers.h"
#include "model/RecordFields.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace bk
{
namespace
{
// Truncates towards zero like a plain cast, but saturates instead of
// overflowing for trims far outside 0..1 (and reads NaN as 0).
std::int32_t frameFromFraction (double fraction, int length) noexcept
{
    const double frames = fraction * (double) length;
    if (! (frames == frames))
        return 0;
    return (std::int32_t) juce::jlimit (-1.0e9, 1.0e9, frames);
}

// Settings come from documents, which can hold "nan" or "inf". Such a value
// would put non-numbers into the mix, where they stay in every filter they
// pass; it plays as the record's default instead.
const PadSettings defaultPad;
const PadLayer defaultLayer;

} // namespace

//==============================================================================
Voice::Voice()
{
    prepare ({ 44100.0, 512, 2 });
}

void Voice::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    envelope.setSampleRate (spec.sampleRate);
    filter.prepare (spec);
    filterState.reset();
}

namespace
{
constexpr int voiceChunk = padsteps::maxStretch;
} // namespace

void Voice::render (juce::AudioBuffer<float>& out, int numSamples)
{
    if (out.getNumChannels() < 2)
        return;
    render (out.getWritePointer (0), out.getWritePointer (1), juce::jmin (numSamples, out.getNumSamples()));
}

void Voice::render (float* outL, float* outR, int numSamples)
{
    if (! active || sample == nullptr || numSamples < 1)
        return;

    const bool lowPass = filter.getType() == juce::dsp::StateVariableTPTFilterType::lowpass;
    const padsteps::Chain chain (filterType == 0 ? 0 : (lowPass ? 1 : 2), grit, punch, punchFastCoeff, punchSlowCoeff);

    if (chain.useFilter)
    {
        // Coefficients once per cutoff, as the filter computes them.
        const float cutoff = filter.getCutoffFrequency();
        if (cutoff != filterCutoff || sampleRate != filterRate)
        {
            filterState.setup (sampleRate, cutoff, filter.getResonance());
            filterCutoff = cutoff;
            filterRate = sampleRate;
        }
    }

    const auto& src = sample->buffer;
    const int lastFrame = src.getNumSamples() - 1;
    const float* srcL = src.getReadPointer (0);
    const float* srcR = src.getReadPointer (src.getNumChannels() > 1 ? 1 : 0);

    const double lower = (double) startFrame;
    const double upper = (double) endFrame - 1.0;
    const double step = reverse ? -increment : increment;

    // The last few milliseconds before the trim end (the start, reversed)
    // fade to silence, so a sound cut in mid-wave ends without a step; at
    // most half of a short stretch fades. The gain falls with the distance
    // left to the end.
    const double playFrames = juce::jmax (1.0, (upper - lower) / increment);
    const double fadeFrames = juce::jmin ((double) Declick::lengthFor (sampleRate), juce::jmax (1.0, 0.5 * playFrames));
    const double fadeSpan = increment * fadeFrames; // source frames
    const double fadePerFrame = 1.0 / fadeSpan;
    const double fadeFrom = reverse ? lower + fadeSpan : upper - fadeSpan;

    // The voice's chain runs stage by stage over short stretches: reading
    // and envelope, filter, drive, punch, then the sum into the output.
    float left[voiceChunk], right[voiceChunk], level[voiceChunk];
    // The last frame written, for the ramp-out when the voice is cut.
    float lastL = lastLeft, lastR = lastRight;

    // Position and envelope are worked on in local copies, which the
    // compiler keeps in registers.
    double pos = position;
    PadEnvelope env = envelope;
    const bool backwards = reverse;
    const float level0 = gain;

    bool ended = false;
    for (int done = 0; done < numSamples && ! ended;)
    {
        const int todo = juce::jmin (voiceChunk, numSamples - done);

        // Reading, with the fade before the trim end in `level`, up to where
        // the position leaves the trim.
        int read = 0;

        // Frames that lie inside the trim and before the fade for sure (one
        // frame short of where the fade begins, far more than the rounding
        // of the position's sums) need neither check; the position moves by
        // the same sums as below.
        const double room = (backwards ? pos - fadeFrom : fadeFrom - pos) / increment - 1.0;
        const int sure = room > 0.0 ? (int) juce::jmin (room, (double) todo) : 0;
#if defined(__SSE2__)
        // Four frames a step: the positions by the same sums one after the
        // other, everything else side by side with the same operations, so
        // the frames are the same to the bit. Inside the trim the frame after
        // k is never past the last frame.
        const __m128 unity = _mm_set1_ps (1.0f);
        for (; read + 4 <= sure; read += 4)
        {
            const double p0 = pos, p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
            pos = p3 + step;
            const __m128d low = _mm_set_pd (p1, p0), high = _mm_set_pd (p3, p2);
            const __m128i kLow = _mm_cvttpd_epi32 (low), kHigh = _mm_cvttpd_epi32 (high);
            const __m128 f = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (low, _mm_cvtepi32_pd (kLow))),
                                            _mm_cvtpd_ps (_mm_sub_pd (high, _mm_cvtepi32_pd (kHigh))));
            const int k0 = _mm_cvtsi128_si32 (kLow), k1 = _mm_cvtsi128_si32 (_mm_srli_si128 (kLow, 4));
            const int k2 = _mm_cvtsi128_si32 (kHigh), k3 = _mm_cvtsi128_si32 (_mm_srli_si128 (kHigh, 4));
            jassert (k0 >= 0 && k3 >= 0 && juce::jmax (k0, k3) + 1 <= lastFrame);
            const auto frames = [&] (const float* x) noexcept
            {
                const __m128 a = _mm_setr_ps (x[k0], x[k1], x[k2], x[k3]);
                const __m128 b = _mm_setr_ps (x[k0 + 1], x[k1 + 1], x[k2 + 1], x[k3 + 1]);
                return _mm_add_ps (a, _mm_mul_ps (f, _mm_sub_ps (b, a)));
            };
            _mm_storeu_ps (left + read, frames (srcL));
            _mm_storeu_ps (right + read, frames (srcR));
            _mm_storeu_ps (level + read, unity);
        }
#endif
        for (; read < sure; ++read)
        {
            const int k = (int) pos;
            const int k1 = juce::jmin (k + 1, lastFrame);
            const float f = (float) (pos - (double) k);
            left[read] = srcL[k] + f * (srcL[k1] - srcL[k]);
            right[read] = srcR[k] + f * (srcR[k1] - srcR[k]);
            level[read] = 1.0f;
            pos += step;
        }

        for (; read < todo; ++read)
        {
            // Written as "not inside" so that a position that is no number
            // ends the voice too.
            if (backwards ? ! (pos > lower) : ! (pos < upper))
                break;

            const int k = (int) pos;
            const int k1 = juce::jmin (k + 1, lastFrame);
            const float f = (float) (pos - (double) k);
            left[read] = srcL[k] + f * (srcL[k1] - srcL[k]);
            right[read] = srcR[k] + f * (srcR[k1] - srcR[k]);
            float endGain = 1.0f;
            if (backwards ? pos < fadeFrom : pos > fadeFrom)
                endGain = (float) ((backwards ? pos - lower : upper - pos) * fadePerFrame);
            level[read] = endGain;
            pos += step;
        }

        // Then the envelope over what was read, up to where it has ended.
        const int n = env.apply (level, read, level0);

        // Either end stops the voice; the position past it no longer matters.
        ended = n < todo;

        chain.run (filterState, punchFast, punchSlow, left, right, n);

        for (int i = 0; i < n; ++i)
        {
            outL[done + i] += left[i] * level[i];
            outR[done + i] += right[i] * level[i];
        }
        if (n > 0)
        {
            lastL = left[n - 1] * level[n - 1];
            lastR = right[n - 1] * level[n - 1];
        }

        done += n;
    }
    lastLeft = lastL;
    lastRight = lastR;

    position = pos;
    envelope = env;

    if (ended)
    {
        active = false;
        // The engine's cache holds every sample a voice plays, so this never
        // frees audio on the render thread.
        sample = nullptr;
    }
}

PadNote PadNote::of (const PadSettings& p, float velocity, bool tempoSync) noexcept
{
    PadNote note;
    // A sustain above 1 or a negative time would run the envelope away.
    note.attack = juce::jmax (0.0f, finiteOr (p.attack, defaultPad.attack));
    note.decay = juce::jmax (0.0f, finiteOr (p.decay, defaultPad.decay));
    note.sustain = fields::limit<&PadSettings::sustain> (finiteOr (p.sustain, defaultPad.sustain));
    note.release = juce::jmax (0.0f, finiteOr (p.release, defaultPad.release));
    note.pitch = finiteOr (p.pitch, defaultPad.pitch);
    note.filterHz = finiteOr (p.filterHz, defaultPad.filterHz);
    note.grit = finiteOr (p.grit, defaultPad.grit);
    note.punch = finiteOr (p.punch, defaultPad.punch);
    note.filterType = p.filterType;
    note.choke = p.choke;
    note.reverse = p.reverse;
    note.tempoSync = tempoSync;
    note.velocityGain = 1.0f + finiteOr (p.velToVol, defaultPad.velToVol) * (velocity * velocity - 1.0f);
    return note;
}

void Voice::start (const PadNote& note, const PadLayer& layer, LoadedSample& s, double tempo)
{
    const int len = s.getLength();

    sample = &s;
    lastLeft = lastRight = 0.0f;
    chokeGroup = note.choke;
    reverse = note.reverse;
    grit = note.grit;
    punch = note.punch;
    released = false;

    const std::int32_t s0 = frameFromFraction (finiteOr (layer.trimStart, defaultLayer.trimStart), len);
    startFrame = s0 < 0 ? 0 : juce::jmin (s0, len - 2);
    const std::int32_t e0 = frameFromFraction (finiteOr (layer.trimEnd, defaultLayer.trimEnd), len);
    endFrame = startFrame < e0 ? juce::jmin (e0, len - 1) : startFrame + 1;

    position = reverse ? (double) endFrame - 1.0 : (double) startFrame;

    // Far out of range, the read step would round to nothing and a one-shot
    // voice would never end.
    const float layerPitch = finiteOr (layer.pitch, defaultLayer.pitch);
    const double semitones = juce::jlimit (-72.0, 72.0, (double) note.pitch + (double) layerPitch);
    increment = std::pow (2.0, semitones / 12.0) * s.sampleRate / sampleRate;
    const float origBpm = finiteOr (layer.origBpm, defaultLayer.origBpm);
    if (note.tempoSync && origBpm > 1.0f && tempo > 20.0)
        increment *= tempo / (double) origBpm;

    gain = gainFromDb (finiteOr (layer.gain, defaultLayer.gain)) * note.velocityGain;
    if (! std::isfinite (gain)) // a level beyond what a float holds
        gain = 0.0f;

    punchFast = 0.0f;
    punchSlow = 0.0f;
    punchFastCoeff = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.0012)));
    punchSlowCoeff = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.04)));

    filterType = note.filterType;
    if (filterType != 0)
    {
        filter.reset();
        filterState.reset();
        filter.setType (filterType == 1 ? juce::dsp::StateVariableTPTFilterType::lowpass
                                        : juce::dsp::StateVariableTPTFilterType::highpass);
        filter.setCutoffFrequency (padsteps::filterCutoff (note.filterHz, sampleRate));
    }

    envelope.setParameters ({ note.attack / 1000.0f, note.decay / 1000.0f, note.sustain, note.release / 1000.0f });
    envelope.reset();
    envelope.noteOn();

    active = true;
}

void Voice::fadeOut (float seconds)
{
    // Attack and decay of zero move a rising or decaying envelope straight
    // to sustain without touching its level; the release then falls from
    // where it stands.
    envelope.setParameters ({ 0.0f, 0.0f, 1.0f, juce::jmax (0.0f, seconds) });
    if (envelope.isActive())
        envelope.noteOff();
    released = true;
}

void Voice::noteOff()
{
    envelope.noteOff();
    released = true;
}

//==============================================================================
Engine::Engine (IdeaState& liveIdea) : idea (&liveIdea)
{
}

Engine::~Engine()
{
    for (auto& v : voices)
        v.sample = nullptr;
    for (auto& slot : incomingPads)
        delete slot.exchange (nullptr);
    releaseRetiredPads();
}

void Engine::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (1, newBlockSize), 2 };
    for (auto& v : voices)
        v.prepare (spec);
    previewVoice.prepare (spec);

    for (int i = 0; i < numChannels; ++i)
    {
        auto& b = channelBuffers[(size_t) i];
        if (b.getNumChannels() != 2 || b.getNumSamples() != newBlockSize)
            b.setSize (2, newBlockSize);
        strips[(size_t) i].prepare (spec);
    }
}

std::uint32_t Engine::padGeneration (int bank, int pad) const noexcept
{
    return generations[(size_t) (bank * numPads + pad)].load (std::memory_order_acquire);
}

std::uint32_t Engine::bumpPadGeneration (int bank, int pad) noexcept
{
    return generations[(size_t) (bank * numPads + pad)].fetch_add (1, std::memory_order_acq_rel) + 1;
}

std::uint32_t Engine::readPaths (int bank, int pad, juce::String (&paths)[numLayers]) const
{
    if (readPadPaths)
        return readPadPaths (bank, pad, paths);

    const auto& p = idea->crate.banks[(size_t) bank].pads[(size_t) pad];
    for (int l = 0; l < numLayers; ++l)
        paths[l] = p.layers[(size_t) l].path;
    return padGeneration (bank, pad);
}

Voice* Engine::chooseVoice (std::uint64_t noteOn) noexcept
{
    // Never a layer of the note being started.
    bool stolen = false;
    const int chosen = voiceForNewNote (voices, stolen, [noteOn] (const Voice& v) { return v.noteOnId != noteOn; });
    if (chosen < 0)
        return nullptr;
    auto& v = voices[(size_t) chosen];
    if (stolen)
        cutVoice (v);
    return &v;
}

void Engine::cutVoice (Voice& v) noexcept
{
    if (v.active)
        channelDeclicks[(size_t) juce::jlimit (0, numChannels - 1, (int) v.channel)]
            .start (v.lastLeft, v.lastRight, Declick::lengthFor (sampleRate));
    v.active = false;
}

void Engine::noteOn (int bank, int pad, float velocity)
{
    takeLoadedPads();

    if (! juce::isPositiveAndBelow (bank, numBanks) || ! juce::isPositiveAndBelow (pad, numPads))
        return;

    const auto& p = idea->crate.banks[(size_t) bank].pads[(size_t) pad];

    if (! p.hasSound())
        return;

    const auto note = PadNote::of (p, velocity, p.bpmSync && idea->masterSync);

    if (note.choke > 0)
        for (auto& v : voices)
            if (v.active && v.chokeGroup == note.choke)
                v.fadeOut (chokeFadeSeconds);

    for (auto& v : voices)
        if (v.active && v.bank == bank && v.pad == pad && ! v.released)
            v.fadeOut (retriggerFadeSeconds);

    const auto noteOnId = ++noteOnCounter;
    for (int l = 0; l < numLayers; ++l)
    {
        const auto& layer = p.layers[(size_t) l];
        auto* s = playing[bank][pad][l].get();
        if (s == nullptr || layer.path.isEmpty() || s->getLength() < 2)
            continue;

        if (auto* v = chooseVoice (noteOnId))
        {
            v->noteOnId = noteOnId;
            startVoice (*v, note, layer, *s, bank, pad);
        }
    }
}

void Engine::startVoice (Voice& v, const PadNote& note, const PadLayer& layer, LoadedSample& s,
                         int bankIndex, int padIndex)
{
    v.startOrder = ++voiceCounter;
    v.bank = bankIndex;
    v.pad = padIndex;
    v.channel = padIndex;
    v.start (note, layer, s, bpm.load (std::memory_order_relaxed));
}

void Engine::renderVoices (int numSamples)
{
    takeLoadedPads();

    // Voices cut before this block (stolen) ramp out from its start.
    for (size_t c = 0; c < channelDeclicks.size(); ++c)
    {
        auto& d = channelDeclicks[c];
        auto& out = channelBuffers[c];
        if (d.isActive() && out.getNumChannels() >= 2)
            d.addTo (out.getWritePointer (0), out.getWritePointer (1), 0, juce::jmin (numSamples, out.getNumSamples()));
    }

    for (auto& v : voices)
        if (v.active)
            v.render (channelBuffers[(size_t) juce::jlimit (0, numChannels - 1, (int) v.channel)], numSamples);
}

//==============================================================================
void Engine::loadPadSamples (int bank, int pad)
{
    if (! juce::isPositiveAndBelow (bank, numBanks) || ! juce::isPositiveAndBelow (pad, numPads))
        return;

    juce::String paths[numLayers];
    const auto generation = readPaths (bank, pad, paths);

    auto fresh = std::make_unique<PadSounds>();
    for (int l = 0; l < numLayers; ++l)
        if (paths[l].isNotEmpty())
            fresh->layers[l] = cache.get (paths[l]);

    LoadedSample::Ptr replaced[numLayers];
    std::unique_ptr<PadSounds> stale;
    {
        const juce::ScopedLock sl (loadLock);
        // The paths changed while this loader decoded: whoever changed them
        // loads the newer sounds, which these must not overwrite.
        if (padGeneration (bank, pad) != generation)
            return;

        {
            const juce::SpinLock::ScopedLockType tableLock (padLock);
            for (int l = 0; l < numLayers; ++l)
            {
                replaced[l] = fresh->layers[l];
                std::swap (padSamples[bank][pad][l], replaced[l]);
            }
        }

        // A set still waiting was never seen by the audio thread.
        stale.reset (incomingPads[(size_t) (bank * numPads + pad)].exchange (fresh.release(), std::memory_order_acq_rel));
        anyIncomingPad.store (true, std::memory_order_release);
    }
    // The replaced entries and a stale set are let go here, outside the locks.
    stale.reset();
    releaseRetiredPads();
}

void Engine::takeLoadedPads() noexcept
{
    if (! anyIncomingPad.exchange (false, std::memory_order_acq_rel))
        return;

    bool waiting = false;
    for (int i = 0; i < numPadSlots; ++i)
    {
        if (incomingPads[(size_t) i].load (std::memory_order_relaxed) == nullptr)
            continue;
        // The set this pad gave back has not been collected yet: next time.
        if (outgoingPads[(size_t) i].load (std::memory_order_acquire) != nullptr)
        {
            waiting = true;
            continue;
        }
        auto* set = incomingPads[(size_t) i].exchange (nullptr, std::memory_order_acq_rel);
        if (set == nullptr)
            continue;

        // Pointer exchanges only: no reference count changes, nothing freed.
        auto& table = playing[i / numPads][i % numPads];
        for (int l = 0; l < numLayers; ++l)
            std::swap (table[l], set->layers[l]);
        outgoingPads[(size_t) i].store (set, std::memory_order_release);
    }

    if (waiting)
        anyIncomingPad.store (true, std::memory_order_release);
}

void Engine::releaseRetiredPads()
{
    for (auto& slot : outgoingPads)
        if (slot.load (std::memory_order_relaxed) != nullptr)
            delete slot.exchange (nullptr, std::memory_order_acq_rel);
}

void Engine::loadAllPads (const CancelFlag* stop)
{
    for (int b = 0; b < numBanks; ++b)
    {
        for (int p = 0; p < numPads; ++p)
        {
            if (stop != nullptr && stop->isCancelled())
                return;

            juce::String paths[numLayers];
            readPaths (b, p, paths);
            if (std::any_of (std::begin (paths), std::end (paths), [] (const juce::String& s) { return s.isNotEmpty(); }))
                loadPadSamples (b, p);
        }
    }
}

std::vector<LoadedSample::Ptr> Engine::decodeIntoCache (const juce::StringArray& paths)
{
    juce::StringArray sorted (paths);
    sorted.sort (false);
    juce::StringArray wanted;
    for (int i = 0; i < sorted.size(); ++i)
        if (sorted[i].isNotEmpty() && (i == 0 || sorted[i] != sorted[i - 1]) && ! cache.contains (sorted[i]))
            wanted.add (sorted[i]);

    std::vector<LoadedSample::Ptr> decoded ((size_t) wanted.size());
    std::atomic<int> next { 0 };
    const auto work = [this, &wanted, &next, &decoded]
    {
        for (int i = next++; i < wanted.size(); i = next++)
            decoded[(size_t) i] = cache.decode (wanted[i]);
    };

    // Helpers come from the background pool; the calling thread decodes too,
    // so the files are done even when no helper gets a thread in time.
    const int helpers = juce::jmin (decodeThreads, wanted.size()) - 1;
    const std::function<void()> shared = work;
    WorkerPool::background().runWithHelpers (juce::jmax (0, helpers), shared);
    // Filed in one go; the sweep after it keeps the sounds just decoded,
    // which `decoded` holds.
    cache.store (wanted, decoded);
    return decoded;
}

//==============================================================================
void Engine::previewFile (const juce::String& path)
{
    auto s = cache.get (path);
    {
        const juce::SpinLock::ScopedLockType sl (previewLock);
        std::swap (previewPending, s);
    }
}

void Engine::startPendingPreview()
{
    const juce::SpinLock::ScopedTryLockType tl (previewLock);
    if (! tl.isLocked())
        return;

    if (previewStopRequested)
    {
        previewStopRequested = false;
        previewVoice.noteOff();
    }

    if (previewPending == nullptr)
        return;

    auto& v = previewVoice;
    v.sample = std::move (previewPending);
    previewPending = nullptr;

    const int len = v.sample->getLength();
    v.startFrame = 0;
    v.endFrame = len - 1;
    v.position = 0.0;
    v.increment = v.sample->sampleRate / sampleRate;
    v.gain = 0.9f;
    v.reverse = false;
    v.grit = 0.0f;
    v.filterType = 0;
    v.punch = 0.0f;
    v.envelope.setParameters ({ 0.002f, 0.0f, 1.0f, 0.05f });
    v.envelope.reset();
    v.envelope.noteOn();
    v.active = true;
    v.released = false;
}

void Engine::stopPreview()
{
    const juce::SpinLock::ScopedLockType sl (previewLock);
    previewPending = nullptr;
    // The preview voice belongs to the render thread: it applies the release
    // in its next startPendingPreview, at most one block from now.
    previewStopRequested = true;
}
} // namespace bk
