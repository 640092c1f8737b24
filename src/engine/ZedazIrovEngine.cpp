/*
 * A polyphonic synth engine: note events and the arpeggiator start and release voices chosen by
 * voiceForNewNote. process renders each call in chunks no longer than the prepared block into a
 * stereo scratch buffer, runs that through SynthEffects and adds it into the output. Within a
 * chunk the order is fixed: arpeggiator, LFOs (kept as a start value and per-sample slope for each
 * target), oscillator slot setup, then every active voice through oscillators, drive, filter,
 * amplitude and pan, then the declick. loadSamples swaps the sample pointers under a spin lock,
 * and process pins them with a try-lock for the whole call; allOff only raises an atomic flag,
 * which note events and process service.
 */
#include "engine/ZedazIrovEngine.h"

#include "engine/VoiceChoice.h"

#include <cmath>

namespace bk
{
//==============================================================================
bool HeldNotes::add (int note) noexcept
{
    // Keeps the notes in ascending order: adding 62 to {60, 64} finds pos 1, and 64 moves up to
    // index 2.
    int pos = 0;
    while (pos < count && notes[(size_t) pos] < note)
        ++pos;
    // A note that is already held, or a full list, is refused with false.
    if ((pos < count && notes[(size_t) pos] == note) || count >= capacity)
        return false;
    for (int i = count; i > pos; --i)
        notes[(size_t) i] = notes[(size_t) i - 1];
    notes[(size_t) pos] = note;
    ++count;
    return true;
}

void HeldNotes::remove (int note) noexcept
{
    // Removes the first match and closes the gap; a note that is not held leaves the list
    // unchanged.
    for (int i = 0; i < count; ++i)
    {
        if (notes[(size_t) i] == note)
        {
            for (int j = i + 1; j < count; ++j)
                notes[(size_t) j - 1] = notes[(size_t) j];
            --count;
            return;
        }
    }
}

bool HeldNotes::contains (int note) const noexcept
{
    for (int i = 0; i < count; ++i)
        if (notes[(size_t) i] == note)
            return true;
    return false;
}

//==============================================================================
namespace
{
constexpr float kMaxCutoff = (float) fields::of<&SynthPatchState::cut>().highest;
constexpr float kMinCutoff = (float) fields::of<&SynthPatchState::cut>().lowest;
// An oscillator whose level is at or below this is switched off for the whole chunk by setUpSlots.
constexpr float kSilentLevel = 0.001f;

juce::dsp::StateVariableTPTFilterType filterTypeFor (int fType) noexcept
{
    switch (fType)
    {
        case 1:  return juce::dsp::StateVariableTPTFilterType::highpass;
        case 2:  return juce::dsp::StateVariableTPTFilterType::bandpass;
        default: return juce::dsp::StateVariableTPTFilterType::lowpass;
    }
}

// The unison voices of one slot for one sample: each phase advances by
// base x its ratio, then the waveform is read at the new phase. The wave is
// chosen once outside the unison loop so the loop body stays branch-light.
template <int Wave>
float unisonSumOf (double* phases, const double* ratios, double base, int unison, juce::Random& random) noexcept
{
    float sum = 0.0f;
    for (int u = 0; u < unison; ++u)
    {
        const double dt = base * ratios[u];
        sum += synthdsp::bandLimitedWaveValue (Wave, synthdsp::advancePhase (phases[u], dt), dt, random);
    }
    return sum;
}

// Any wave other than saw, square, sine or triangle plays noise here; its phases still advance
// even though the noise value ignores them.
float unisonSum (int wave, double* phases, const double* ratios, double base, int unison, juce::Random& random) noexcept
{
    switch (wave)
    {
        case synthdsp::waveSaw:      return unisonSumOf<synthdsp::waveSaw> (phases, ratios, base, unison, random);
        case synthdsp::waveSquare:   return unisonSumOf<synthdsp::waveSquare> (phases, ratios, base, unison, random);
        case synthdsp::waveSine:     return unisonSumOf<synthdsp::waveSine> (phases, ratios, base, unison, random);
        case synthdsp::waveTriangle: return unisonSumOf<synthdsp::waveTriangle> (phases, ratios, base, unison, random);
        default:                     return unisonSumOf<synthdsp::waveNoise> (phases, ratios, base, unison, random);
    }
}

// juce::ADSR takes seconds, while the patch holds milliseconds.
juce::ADSR::Parameters envelopeFor (float attackMs, float decayMs, float sustain, float releaseMs) noexcept
{
    return { attackMs / 1000.0f, decayMs / 1000.0f, sustain, releaseMs / 1000.0f };
}
} // namespace

ZedazIrovEngine::ZedazIrovEngine (SynthPatchState& p, SampleCache& c)
    : patch (p), cache (c)
{
}

ZedazIrovEngine::~ZedazIrovEngine() = default;

void ZedazIrovEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    // A rate of 0 or less falls back to 44100 Hz, so every later division by sampleRate stays
    // finite.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    maxBlockSize = juce::jmax (1, maximumBlockSize);

    // scratch holds one chunk, which is why process never renders more than maxBlockSize samples
    // at a time.
    scratch.setSize (2, maxBlockSize);

    const juce::dsp::ProcessSpec mono { sampleRate, (juce::uint32) maxBlockSize, 1 };
    for (auto& v : voices)
    {
        v.ampEnv.setSampleRate (sampleRate);
        v.filterEnv.setSampleRate (sampleRate);
        v.filter.prepare (mono);
    }

    effects.prepare (sampleRate, maxBlockSize);
}

void ZedazIrovEngine::loadSamples()
{
    loadSamples (patch);
}

void ZedazIrovEngine::loadSamples (const SynthPatchState& from)
{
    // Decode (or fetch from the cache) outside the lock.
    std::array<LoadedSample::Ptr, numOscs> fresh;
    for (int k = 0; k < numOscs; ++k)
    {
        const auto& osc = from.osc[(size_t) k];
        if (osc.wave == synthdsp::waveSample && osc.path.isNotEmpty())
            fresh[(size_t) k] = cache.get (osc.path);
    }

    {
        // All slots are swapped under one lock, so process pins either the whole old set or the
        // whole new set.
        const juce::SpinLock::ScopedLockType lock (sampleLock);
        for (int k = 0; k < numOscs; ++k)
            std::swap (oscSamples[(size_t) k], fresh[(size_t) k]);
    }
    // The previous sounds are let go here, on this thread.
}

//==============================================================================
void ZedazIrovEngine::allOff()
{
    // Voices are changed later by serviceAllOff, on the thread that runs note events and process.
    allOffPending.store (true, std::memory_order_release);
}

void ZedazIrovEngine::serviceAllOff() noexcept
{
    // exchange clears the flag as it reads it, so each request is serviced once even if several
    // arrive between calls.
    if (! allOffPending.exchange (false, std::memory_order_acq_rel))
        return;

    // Every held key is forgotten, and every active voice, arpeggiated ones included, goes into
    // its release.
    held.clear();
    for (auto& v : voices)
    {
        if (v.active)
        {
            v.ampEnv.noteOff();
            v.filterEnv.noteOff();
            v.released = true;
        }
    }
}

void ZedazIrovEngine::noteOn (int note, float velocity)
{
    serviceAllOff();
    held.add (note);

    if (patch.arp)
    {
        // The next block starts with an arpeggiator step.
        arpCounter = 1.0e9;
        arpRestart = true;
        return;
    }

    startVoice (note, velocity, false);
}

void ZedazIrovEngine::noteOff (int note)
{
    serviceAllOff();
    held.remove (note);

    // Arpeggiator notes are ended by the arpeggiator; every other voice on
    // this note is released, also while the arpeggiator runs (a note played
    // before it was switched on would otherwise hang).
    for (auto& v : voices)
        if (v.active && ! v.released && v.note == note && ! v.fromArpeggiator)
            releaseVoice (v);
}

void ZedazIrovEngine::releaseVoice (Voice& v) noexcept
{
    v.ampEnv.noteOff();
    v.filterEnv.noteOff();
    v.released = true;
}

void ZedazIrovEngine::releaseArpeggiatorVoices() noexcept
{
    for (auto& v : voices)
        if (v.active && ! v.released && v.fromArpeggiator)
            releaseVoice (v);
}

void ZedazIrovEngine::startVoice (int note, float velocity, bool fromArpeggiator) noexcept
{
    bool stolen = false;
    const int chosen = voiceForNewNote (voices, stolen);
    // The stolen voice's last output sample goes to the declick, which ramps it out over a length
    // set for the rate.
    if (stolen)
        declick.start (voices[(size_t) chosen].lastLeft, voices[(size_t) chosen].lastRight, Declick::lengthFor (sampleRate));

    const float target = (float) synthdsp::noteHz (note);
    float start = target;
    // With glide above 1 ms, the new note starts from the pitch of the first active voice in pool
    // order, which may be the voice being stolen, and renderVoice slides it to the target.
    if (patch.glide > 1.0f)
    {
        for (const auto& v : voices)
        {
            if (v.active)
            {
                start = v.freq;
                break;
            }
        }
    }

    auto& v = voices[(size_t) chosen];
    v.note = note;
    v.velocity = velocity;
    v.freq = start;
    v.targetFreq = target;
    v.released = false;
    v.fromArpeggiator = fromArpeggiator;
    // Lower startOrder means older; voiceForNewNote uses this to steal the oldest first.
    v.startOrder = ++voiceCounter;
    v.lastLeft = v.lastRight = 0.0f;

    // Each unison phase starts at a random point so that stacked voices do not begin in step.
    for (auto& slot : v.phase)
        for (auto& ph : slot)
            ph = random.nextDouble();
    for (auto& pos : v.samplePos)
        pos = -1.0;

    v.ampEnv.setParameters (envelopeFor (patch.aA, patch.aD, patch.aS, patch.aR));
    v.filterEnv.setParameters (envelopeFor (patch.fA, patch.fD, patch.fS, patch.fR));
    // Resetting before noteOn makes the attack start from zero even on a stolen voice.
    v.ampEnv.reset();
    v.ampEnv.noteOn();
    v.filterEnv.reset();
    v.filterEnv.noteOn();

    // Clears the previous note's filter state.
    v.filter.reset();
    v.active = true;
}

//==============================================================================
float ZedazIrovEngine::oscSample (int osc, Voice& v, int unison, double baseFreq, float pitchOffset)
{
    if (! juce::isPositiveAndBelow (osc, numOscs) || ! juce::isPositiveAndBelow (unison, maxUnison))
        return 0.0f;

    const auto& o = patch.osc[(size_t) osc];
    const int uni = fields::limit<&SynthPatchState::uni> (patch.uni);
    const double spread = synthdsp::unisonSpreadCents (unison, uni, patch.uniSpread);
    // The frequency combines the pitch offset in semitones, the octave, and detune plus unison
    // spread in cents; a result that is not finite plays as 0 Hz.
    double f = baseFreq * std::pow (2.0, pitchOffset / 12.0 + o.oct + (o.det + spread) / 1200.0);
    if (! std::isfinite (f))
        f = 0.0;

    if (o.wave != synthdsp::waveSample)
    {
        const double p = synthdsp::advancePhase (v.phase[osc][unison], f / sampleRate);
        return synthdsp::bandLimitedWaveValue (o.wave, p, f / sampleRate, random);
    }

    const auto& source = blockSources[(size_t) osc];
    if (unison != 0 || ! source.playable())
        return 0.0f;

    const auto loop = synthdsp::sampleLoop (source.length, o.loopS, o.loopE, source.sampleRate);
    const double rootHz = synthdsp::noteHz (o.root);
    // Frames of the sound per output sample: at the root note, with equal rates, the step is 1.
    const double step = (f / rootHz) * (source.sampleRate / sampleRate);
    return synthdsp::sampleOscValue (source, v.samplePos[osc], step, loop);
}

//==============================================================================
void ZedazIrovEngine::process (juce::AudioBuffer<float>& buffer, int numSamples, double tempoBpm)
{
    if (numSamples <= 0 || maxBlockSize <= 0 || buffer.getNumChannels() < 2)
        return;
    numSamples = juce::jmin (numSamples, buffer.getNumSamples());

    serviceAllOff();

    // Hold the sample pointers for the whole block; while loadSamples is
    // swapping them, sample oscillators sit this block out.
    const juce::SpinLock::ScopedTryLockType samplesLock (sampleLock);
    // If the try-lock fails, every source is emptied, so sample oscillators are silent for the
    // whole call.
    pinSamples (samplesLock.isLocked());

    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (maxBlockSize, numSamples - done);
        renderBlock (buffer, done, n, tempoBpm);
        done += n;
    }

    // The pinned pointers are dropped while the lock is still held, so no source outlives the
    // lock.
    pinSamples (false);
}

void ZedazIrovEngine::pinSamples (bool locked) noexcept
{
    for (int k = 0; k < numOscs; ++k)
    {
        auto& src = blockSources[(size_t) k];
        const auto* s = locked ? oscSamples[(size_t) k].get() : nullptr;
        if (s != nullptr && s->buffer.getNumChannels() > 0)
        {
            src.left = s->buffer.getReadPointer (0);
            src.length = s->buffer.getNumSamples();
            // A sound whose rate is 0 or less is treated as 44100 Hz.
            src.sampleRate = s->sampleRate > 0.0 ? s->sampleRate : 44100.0;
        }
        else
        {
            src = {};
        }
    }
}

void ZedazIrovEngine::renderBlock (juce::AudioBuffer<float>& out, int offset, int n, double tempoBpm) noexcept
{
    scratch.clear (0, n);
    const double tempo = synthdsp::effectiveTempo (tempoBpm);

    // The arpeggiator runs first, so a voice it starts or releases already sounds in this chunk.
    runArpeggiator (n, tempo);
    runLfos (n, tempo);
    setUpSlots();

    // One-pole glide with a time constant of glide ms: 100 ms at 48 kHz gives about 0.000208 per
    // sample. At 1 ms or less the coefficient is 1 and the pitch jumps straight to the target.
    const double glideCoeff = patch.glide > 1.0f
                                  ? 1.0 - std::exp (-1.0 / ((double) patch.glide * sampleRate / 1000.0))
                                  : 1.0;

    for (auto& v : voices)
        if (v.active)
            renderVoice (v, n, glideCoeff);

    if (declick.isActive())
        declick.addTo (scratch.getWritePointer (0), scratch.getWritePointer (1), 0, n);

    effects.process (scratch, n, tempo, effectSettings(), random);

    // The chunk is added into the output at offset rather than written over it.
    out.addFrom (0, offset, scratch, 0, 0, n);
    out.addFrom (1, offset, scratch, 1, 0, n);
}

void ZedazIrovEngine::runArpeggiator (int n, double tempo) noexcept
{
    if (! patch.arp || held.isEmpty())
    {
        // The arpeggio stopped (switched off, or every key let go): its
        // last note ends now rather than hanging on.
        releaseArpeggiatorVoices();
        arpLastNote = -1;
        return;
    }

    // Step length in samples: 0.25 beats at 120 BPM and 48 kHz gives 6000.
    const double stepLength = bk::divisionBeats (patch.arpDiv) * 60.0 / tempo * sampleRate;
    // Steps fall only on chunk boundaries. With 12000-sample steps and 512-sample chunks, the
    // counter first reaches 12288 at the 24th chunk; the step is taken there and 288 carries over.
    arpCounter += n;
    if (arpCounter < stepLength)
        return;
    // After a key press the step falls at this block's start, so the time
    // to the next one counts from here; otherwise the remainder carries on.
    arpCounter = std::fmod (arpRestart ? (double) n : arpCounter, juce::jmax (1.0, stepLength));
    arpRestart = false;

    // The previous step's note is released before the next one starts, so steps do not overlap.
    for (auto& v : voices)
        if (v.active && ! v.released && v.fromArpeggiator && v.note == arpLastNote)
            releaseVoice (v);

    const int note = synthdsp::arpNote (held.data(), held.size(), patch.arpOct, patch.arpMode, arpStep, random);
    ++arpStep;
    // Arpeggiated notes start at full velocity and are marked so that noteOff leaves them to the
    // arpeggiator.
    startVoice (note, 1.0f, true);
    arpLastNote = note;
}

void ZedazIrovEngine::runLfos (int n, double tempo) noexcept
{
    // Targets 1..4 are read by renderVoice as pitch, cutoff, amplitude and pan; all five entries
    // start each chunk at zero.
    for (int t = 0; t < 5; ++t)
    {
        lfoStart[t] = 0.0f;
        lfoSlope[t] = 0.0f;
        lfoUsed[t] = false;
    }

    for (int j = 0; j < 2; ++j)
    {
        const auto& lfo = patch.lfo[(size_t) j];
        // A negative sync means a free rate in Hz; otherwise the LFO makes one cycle per division
        // at the tempo.
        const double rate = lfo.sync < 0 ? (double) lfo.rate
                                         : (tempo / 60.0) / bk::divisionBeats (lfo.sync);

        const float s = synthdsp::lfoShapeValue (lfo.shape, lfoPhase[j], lfoHold[j]) * lfo.depth;

        const double before = lfoPhase[j];
        double phase = before + rate * n / sampleRate;
        // A phase that is not finite restarts at 0.
        if (! std::isfinite (phase))
            phase = 0.0;
        // The held random shape draws a new value each time the phase crosses a whole cycle.
        if (lfo.shape == 3 && std::floor (phase) != std::floor (before))
            lfoHold[j] = 2.0f * random.nextFloat() - 1.0f;
        lfoPhase[j] = phase - std::floor (phase);

        const float e = synthdsp::lfoShapeValue (lfo.shape, lfoPhase[j], lfoHold[j]) * lfo.depth;

        // Both LFOs may share a target, in which case their starts and slopes add. The slope joins
        // the chunk's start and end values with a straight line.
        if (lfo.target >= 1 && lfo.target <= 4)
        {
            lfoStart[lfo.target] += s;
            lfoSlope[lfo.target] += (e - s) / (float) n;
            lfoUsed[lfo.target] = true;
        }
    }
}

void ZedazIrovEngine::setUpSlots() noexcept
{
    // The unison count is read once per chunk, so slot ratios and unisonSum agree on it.
    blockUnison = fields::limit<&SynthPatchState::uni> (patch.uni);

    for (int k = 0; k < numOscs; ++k)
    {
        const auto& o = patch.osc[(size_t) k];
        auto& slot = slots[(size_t) k];
        slot.on = o.lvl > kSilentLevel;
        if (! slot.on)
            continue;

        slot.wave = o.wave;
        // The level is split among unison voices: 0.8 with 4 voices gives 0.2 each.
        slot.level = o.lvl / (float) blockUnison;

        for (int u = 0; u < blockUnison; ++u)
        {
            const double spread = synthdsp::unisonSpreadCents (u, blockUnison, patch.uniSpread);
            const double ratio = std::pow (2.0, o.oct + (o.det + spread) / 1200.0);
            // Stored per output sample, so Hz times ratio is the phase step: one octave up at 48
            // kHz gives 2 / 48000, and 440 Hz then steps 0.01833 per sample.
            slot.ratio[u] = std::isfinite (ratio) ? ratio / sampleRate : 0.0;
        }

        if (o.wave == synthdsp::waveSample)
        {
            slot.source = blockSources[(size_t) k];
            if (slot.source.playable())
            {
                slot.loop = synthdsp::sampleLoop (slot.source.length, o.loopS, o.loopE, slot.source.sampleRate);
                // frames per output sample = f / rootHz * (file rate / output rate)
                slot.stepPerHz = (slot.source.sampleRate / synthdsp::noteHz (o.root));
            }
            else
            {
                slot.on = false; // a sample oscillator without a sound is silent
            }
        }
    }
}

void ZedazIrovEngine::renderVoice (Voice& v, int n, double glideCoeff) noexcept
{
    // A resonance that is not a number plays as the patch default.
    const float res = std::isfinite (patch.res) ? patch.res : SynthPatchState().res;
    // Resonance 0..1 maps to 0.3..0.9, then is held within 0.1..0.95.
    v.filter.setResonance (juce::jlimit (0.1f, 0.95f, 0.6f * res + 0.3f));
    v.filter.setType (filterTypeFor (patch.fType));

    const bool driveOn = patch.drive > 0.01f;
    const float drive = 1.0f + 6.0f * patch.drive;
    // driveNorm keeps a full-scale input near full scale after saturation.
    const float driveNorm = driveOn ? 1.0f / std::tanh (drive) : 1.0f;

    const float cut = patch.cut;
    const float envAmount = patch.fEnv;
    // Key tracking in octaves from note 60: note 72 with ktrk 1 raises the cutoff one octave.
    const float keyOctaves = (float) (v.note - 60) * patch.ktrk / 12.0f;
    const float maxCutoff = (float) juce::jmin ((double) kMaxCutoff, 0.49 * sampleRate);
    const float velocity = v.velocity;

    float* left = scratch.getWritePointer (0);
    float* right = scratch.getWritePointer (1);
    const int unison = blockUnison;

    for (int i = 0; i < n; ++i)
    {
        // Once the amplitude envelope has ended, the voice is freed and skips the rest of the
        // chunk.
        if (! v.ampEnv.isActive())
        {
            v.active = false;
            return;
        }

        v.freq += (float) ((v.targetFreq - v.freq) * glideCoeff);

        double base = v.freq;
        // An LFO value of 1 shifts the pitch by 2 semitones.
        if (lfoUsed[1])
            base *= std::exp2 ((double) (2.0f * (lfoStart[1] + lfoSlope[1] * (float) i)) / 12.0);

        float mix = 0.0f;
        for (int k = 0; k < numOscs; ++k)
        {
            const auto& slot = slots[(size_t) k];
            if (! slot.on)
                continue;

            float sum = 0.0f;
            if (slot.wave == synthdsp::waveSample)
            {
                // Only the first unison voice plays the sound.
                const double step = base * slot.ratio[0] * slot.stepPerHz;
                sum = synthdsp::sampleOscValue (slot.source, v.samplePos[k], step, slot.loop);
            }
            else
            {
                sum = unisonSum (slot.wave, v.phase[k], slot.ratio, base, unison, random);
            }
            mix += sum * slot.level;
        }

        if (driveOn)
            mix = synthdsp::saturate (mix * drive) * driveNorm;

        const float e = v.filterEnv.getNextSample();
        // The filter envelope advances every sample, but the cutoff is set only every 16.
        if (i % 16 == 0)
        {
            const float lfoOctaves = lfoUsed[2] ? 3.0f * (lfoStart[2] + lfoSlope[2] * (float) i) : 0.0f;
            float fc = cut * std::exp2 (lfoOctaves + 4.0f * envAmount * e + keyOctaves);
            // The negated test also catches a cutoff that is not a number.
            if (! (fc >= kMinCutoff))
                fc = kMinCutoff;
            if (fc > maxCutoff)
                fc = maxCutoff;
            v.filter.setCutoffFrequency (fc);
        }

        float y = v.filter.processSample (0, mix);
        if (! std::isfinite (y))
        {
            // Whatever got in (a setting that is not a number), the filter
            // would keep it for good: it starts afresh.
            v.filter.reset();
            y = 0.0f;
        }

        const float a = v.ampEnv.getNextSample();
        const float ampLfo = lfoUsed[3] ? lfoStart[3] + lfoSlope[3] * (float) i : 0.0f;
        // 0.35 is fixed headroom for the summed voices; the amplitude LFO scales by up to 90%
        // either way, and a negative gain is held at 0.
        const float gain = 0.35f * juce::jmax (0.0f, a * velocity * (1.0f + 0.9f * ampLfo));

        const float pan = lfoUsed[4] ? juce::jlimit (-1.0f, 1.0f, lfoStart[4] + lfoSlope[4] * (float) i) : 0.0f;
        // Pan only lowers the far side: pan 0.5 halves the left and leaves the right at full
        // level. lastLeft and lastRight feed the declick if the voice is stolen.
        v.lastLeft = y * gain * (1.0f - juce::jmax (pan, 0.0f));
        v.lastRight = y * gain * (1.0f - juce::jmax (-pan, 0.0f));
        left[i] += v.lastLeft;
        right[i] += v.lastRight;
    }
}

SynthEffectSettings ZedazIrovEngine::effectSettings() const noexcept
{
    // The patch's pp and vol become pingPong and volumeDb.
    SynthEffectSettings s;
    s.grit = patch.grit;
    s.gritMode = patch.gritMode;
    s.crush = patch.crush;
    s.sp12 = patch.sp12;
    s.chorus = patch.chorus;
    s.velvet = patch.velvet;
    s.echo = patch.echo;
    s.echoDiv = patch.echoDiv;
    s.echoFb = patch.echoFb;
    s.pingPong = patch.pp;
    s.wob = patch.wob;
    s.wobDiv = patch.wobDiv;
    s.vorn = patch.vorn;
    s.volumeDb = patch.vol;
    return s;
}
} // namespace bk
