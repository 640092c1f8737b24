/*
 * Tests a sample player engine that plays one loaded sound either as slices picked by key (keyMode
 * 0, from note 36, cut at chop markers) or transposed around a root key (keyMode 1, and 2 which
 * ignores note-off), then runs the mix through the rack. Player ties a SampleEditState to an
 * engine built on it: tests change settings by writing to state, hand sounds over with handOver,
 * and send new markers with publishChops. Its render drives engine.render in host blocks and
 * checks both channels agree. Tests inspect voices, peak, sliceHitMask and scratch, and cover
 * fades, stealing, choke, velocity, allocation-free rendering, freeing retired sounds with
 * releaseRetired, and hand-overs while another thread renders.
 */
#include "engine/SampleVornEngine.h"
#include "engine/SampleCache.h"
#include "model/SampleEditState.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// Output rate and host block size every Player prepares with.
constexpr double rate = 48000.0;
constexpr int block = 256;

using SamplePtr = bk::LoadedSample::Ptr;

// A sound whose frame i holds value (i) on both channels.
SamplePtr makeSound (int frames, double sampleRate, const std::function<float (int)>& value)
{
    // Frames are stored at the given sampleRate, which pitch mode uses to set playback speed.
    SamplePtr s = new bk::LoadedSample();
    s->sampleRate = sampleRate;
    s->buffer.setSize (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        s->buffer.setSample (0, i, value (i));
        s->buffer.setSample (1, i, value (i));
    }
    return s;
}

SamplePtr constantSound (int frames, float value, double sampleRate = rate)
{
    return makeSound (frames, sampleRate, [value] (int) { return value; });
}

// Amplitude 0.5, with phase taken at the sound's own rate, so a 24 kHz sound still holds hz cycles
// per second of its own time.
SamplePtr sineSound (int frames, double hz, double sampleRate = rate)
{
    return makeSound (frames, sampleRate, [=] (int i) {
        return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate);
    });
}

// A sample whose destruction is observed.
class TrackedSample : public bk::LoadedSample
{
public:
    // Holds a reference, so the counter must outlive the sample; in the steady-rendering test it
    // is declared before the Player.
    explicit TrackedSample (std::atomic<int>& counter) : destroyed (counter) {}
    ~TrackedSample() override { destroyed.fetch_add (1); }
    std::atomic<int>& destroyed;
};

struct Player
{
    Player()
    {
        engine.prepare (rate, block);
    }

    // Markers go into state before handOver, so the engine sees them with the new sound;
    // clearQuick keeps the array's storage.
    void load (SamplePtr sound, std::vector<int> markers = {})
    {
        state.chops.clearQuick();
        for (auto m : markers)
            state.chops.add (m);
        engine.handOver (std::move (sound));
    }

    // Renders the given number of frames in host blocks; returns the left
    // channel and checks that the right one matches it.
    std::vector<float> render (int frames, int blockSize = block)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> stem (2, blockSize);
        for (int done = 0; done < frames; done += blockSize)
        {
            const int n = std::min (blockSize, frames - done);
            // Each block starts from silence before the engine renders into it.
            stem.clear();
            engine.render (stem, n);
            for (int i = 0; i < n; ++i)
            {
                out.push_back (stem.getSample (0, i));
                // Every test sound is mono duplicated to both channels, so any difference points
                // at the engine.
                EXPECT_EQ (stem.getSample (0, i), stem.getSample (1, i));
            }
        }
        return out;
    }

    int activeVoices() const
    {
        int n = 0;
        for (const auto& v : engine.voices)
            n += v.active ? 1 : 0;
        return n;
    }

    bk::SampleEditState state;
    // Declared after state so state is built first; the engine is constructed on it.
    bk::SampleVornEngine engine { state };
};

// Index just past the last nonzero sample, e.g. {0.1, 0.2, 0, 0} gives 2; exact zeros only are
// trimmed.
int soundingLength (const std::vector<float>& out)
{
    int n = (int) out.size();
    while (n > 0 && out[(size_t) n - 1] == 0.0f)
        --n;
    return n;
}

std::vector<double> upCrossings (const std::vector<float>& x)
{
    std::vector<double> t;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            t.push_back ((double) i - 1.0 + x[i - 1] / (x[i - 1] - x[i]));
    return t;
}

double frequencyBetween (const std::vector<float>& x, int from, int to)
{
    std::vector<double> inside;
    for (auto t : upCrossings (x))
        if (t >= from && t <= to)
            inside.push_back (t);
    if (inside.size() < 2)
        return 0.0;
    // Crossings minus one periods over the span between the first and last, times the rate; fewer
    // than two crossings give 0.
    return (double) (inside.size() - 1) * rate / (inside.back() - inside.front());
}

// slices - 1 inner markers, rounded, e.g. 48000 frames in 24 slices give 2000, 4000 .. 46000.
std::vector<int> evenMarkers (int frames, int slices)
{
    std::vector<int> m;
    for (int k = 1; k < slices; ++k)
        m.push_back ((int) std::llround ((double) frames * k / slices));
    return m;
}
} // namespace

TEST (SampleVornEngine, WithoutASoundEveryNoteIsIgnored)
{
    Player p;
    p.engine.startNote (36, 1.0f);
    p.state.keyMode = 1;
    p.engine.startNote (60, 1.0f);
    const auto out = p.render (1024);
    // Neither a slice key nor a pitched key sounds, and peak and mask stay at zero.
    EXPECT_EQ (soundingLength (out), 0);
    EXPECT_EQ (p.engine.peak.load(), 0.0f);
    EXPECT_EQ (p.engine.sliceHitMask.load(), 0u);
    EXPECT_EQ (p.activeVoices(), 0);
}

TEST (SampleVornEngine, ASoundShorterThanSixteenFramesIsNotPlayed)
{
    Player p;
    // A 15-frame sound is refused: nothing sounds and no slice bit is set.
    p.load (constantSound (15, 0.5f));
    p.engine.startNote (36, 1.0f);
    EXPECT_EQ (soundingLength (p.render (256)), 0);
    EXPECT_EQ (p.engine.sliceHitMask.load(), 0u);
}

TEST (SampleVornEngine, EachKeyFromThirtySixPlaysItsSlice)
{
    // 24 even slices; every frame of slice k holds (k + 1) / 32.
    const int frames = 48000;
    const auto markers = evenMarkers (frames, 24);
    Player p;
    p.state.choke = false;
    // i / 2000 in integers is the slice index, so slice k holds (k + 1) / 32 throughout.
    p.load (makeSound (frames, rate, [&] (int i) { return (float) (i / 2000 + 1) / 32.0f; }), markers);

    for (int k = 0; k < 24; ++k)
    {
        SCOPED_TRACE (k);
        p.engine.sliceHitMask.store (0);
        p.engine.startNote (36 + k, 1.0f);
        const auto out = p.render (4096);
        // Plays from the slice start up to its last frame; the last 4 ms
        // (192 frames) fall in a straight line towards silence.
        const float value = (float) (k + 1) / 32.0f;
        // A 2000-frame slice sounds for 1999 frames; the 192-frame ramp is halfway at 96 frames
        // before the end and the last frame is 1/192 of the level.
        EXPECT_EQ (soundingLength (out), 2000 - 1);
        EXPECT_NEAR (out[1500], value, 1e-4f);
        EXPECT_NEAR (out[1999 - 192], value, 1e-4f);
        EXPECT_NEAR (out[1999 - 96], value / 2.0f, 1e-4f);
        EXPECT_NEAR (out[1998], value / 192.0f, 1e-5f);
        // Each note sets exactly bit k of the mask.
        EXPECT_EQ (p.engine.sliceHitMask.load(), 1u << k);
        EXPECT_EQ (p.activeVoices(), 0);
    }

    p.engine.sliceHitMask.store (0);
    p.engine.startNote (60, 1.0f);
    // 60 is past the 24 slices (36 + 24) and 35 is below the first key; both are ignored.
    p.engine.startNote (35, 1.0f);
    EXPECT_EQ (soundingLength (p.render (1024)), 0);
    EXPECT_EQ (p.engine.sliceHitMask.load(), 0u);
}

TEST (SampleVornEngine, SoundsCutInMidWaveFadeOutBeforeTheirEnd)
{
    // A 1 kHz sine (0.5) cut by markers in mid-wave. Each end comes without
    // a step: over the frames before the last one and from the last one to
    // silence, no step exceeds twice the steady step of the sine. The fade
    // takes the last 4 ms of output, or half of a shorter sound, and the
    // sound keeps its length.
    const double steady = 0.5 * juce::MathConstants<double>::twoPi * 1000.0 / rate;
    auto sound = sineSound (48000, 1000.0);

    struct Case
    {
        int keyMode, note;
        std::vector<int> markers;
        int length;    // output frames that sound
        int fade;      // output frames of the fade
    };
    // Slice 1 of {1011, 9013} is 8002 frames; a 100-frame slice fades over 49; at root 60 note 72
    // doubles speed (24000 frames) and 48 halves it.
    const Case cases[] = {
        { 0, 37, { 1011, 9013 }, 8002 - 1, 192 },  // slice 1, ends in mid-wave
        { 0, 38, { 1011, 9013, 9113 }, 100 - 1, 49 }, // a 100-frame slice: half of it
        { 1, 72, {}, 24000, 192 },                    // the whole sound at twice the speed
        { 1, 48, {}, 96000 - 2, 192 },                // and at half
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.keyMode << " " << c.note);
        Player p;
        p.state.keyMode = c.keyMode;
        p.state.root = 60;
        p.load (sound, c.markers);
        p.engine.startNote (c.note, 1.0f);
        const auto out = p.render (c.length + 2048);
        const int length = soundingLength (out);
        EXPECT_NEAR (length, c.length, 1);

        double worst = 0.0;
        // The window covers the whole fade plus 50 frames before it.
        for (int i = std::max (1, length - c.fade - 50); i <= length; ++i)
            worst = std::max (worst, (double) std::abs (out[(size_t) i] - out[(size_t) i - 1]));
        // A sound played faster has steeper steps, so the allowed step scales with the speed
        // ratio.
        const double speed = c.keyMode == 0 ? 1.0 : std::exp2 ((c.note - 60) / 12.0);
        EXPECT_LT (worst, 2.0 * steady * speed);
        // The last sounding frame must lie within one ramp step of silence, 1 / fade of full
        // scale.
        EXPECT_LT (std::abs (out[(size_t) length - 1]), 0.5f * 2.0f / (float) c.fade);

        // Before the fade the sound plays at its full level.
        float before = 0.0f, inside = 0.0f;
        for (int i = std::max (0, length - c.fade - 60); i < length - c.fade - 1; ++i)
            before = std::max (before, std::abs (out[(size_t) i]));
        for (int i = length - c.fade / 2; i < length; ++i)
            inside = std::max (inside, std::abs (out[(size_t) i]));
        if (c.fade > 100) // a short slice is still rising from its attack there
        {
            EXPECT_GT (before, 0.45f);
        }
        // The second half of the fade must stay near or below half the 0.5 amplitude.
        EXPECT_LT (inside, 0.26f);
    }
}

TEST (SampleVornEngine, WithoutMarkersOnlyTheFirstKeyPlaysTheWholeSound)
{
    Player p;
    p.load (constantSound (3000, 0.5f));
    p.engine.startNote (37, 1.0f);
    // Without markers the whole sound is one slice on note 36, so 37 stays silent.
    EXPECT_EQ (soundingLength (p.render (512)), 0);
    p.engine.startNote (36, 1.0f);
    EXPECT_EQ (soundingLength (p.render (4096)), 3000 - 1);
}

TEST (SampleVornEngine, ASliceBetweenEqualMarkersEndsAtOnce)
{
    Player p;
    p.load (constantSound (3000, 0.5f), { 1000, 1000, 2000 });
    p.engine.startNote (37, 1.0f);
    EXPECT_EQ (p.engine.voices[0].startFrame, 1000);
    // An empty slice at 1000 is widened to end one frame later; it sounds nothing, frees its voice
    // and still sets bit 1 (value 2).
    EXPECT_EQ (p.engine.voices[0].endFrame, 1001);
    EXPECT_EQ (soundingLength (p.render (512)), 0);
    EXPECT_EQ (p.activeVoices(), 0);
    EXPECT_EQ (p.engine.sliceHitMask.load(), 2u);
}

TEST (SampleVornEngine, MarkersBeyondTheSoundAreHeldToIt)
{
    Player p;
    p.load (constantSound (3000, 0.5f), { 1000, 5000, 9000 });
    p.engine.startNote (38, 1.0f); // 5000 .. 9000: past the end
    // Markers over 3000 frames are held to the sound: slice 2 becomes 2999 .. 3000 and slice 1
    // ends at 3000, sounding 1999 frames.
    EXPECT_EQ (p.engine.voices[0].startFrame, 2999);
    EXPECT_EQ (p.engine.voices[0].endFrame, 3000);
    EXPECT_EQ (soundingLength (p.render (512)), 0);
    p.engine.startNote (37, 1.0f); // 1000 .. 5000 -> 1000 .. 3000
    EXPECT_EQ (soundingLength (p.render (4096)), 2000 - 1);
}

TEST (SampleVornEngine, HighSlicesShareTheLastMaskBit)
{
    const int frames = 42 * 100;
    Player p;
    p.load (constantSound (frames, 0.5f), evenMarkers (frames, 42));
    p.engine.startNote (36 + 40, 1.0f);
    // With 42 slices, every slice from 31 upward sets bit 31.
    EXPECT_EQ (p.engine.sliceHitMask.exchange (0), 1u << 31);
    p.engine.startNote (36 + 31, 1.0f);
    EXPECT_EQ (p.engine.sliceHitMask.exchange (0), 1u << 31);
    p.engine.startNote (36 + 30, 1.0f);
    EXPECT_EQ (p.engine.sliceHitMask.exchange (0), 1u << 30);
}

TEST (SampleVornEngine, ChokeCutsSoundingSlicesAndNoteOffsChangeNothing)
{
    const int frames = 96000;
    // First half 0.25, second half 0.5, so each slice's level shows which voice is sounding.
    auto sound = makeSound (frames, rate, [] (int i) { return i < 48000 ? 0.25f : 0.5f; });

    for (const bool choke : { true, false })
    {
        SCOPED_TRACE (choke);
        Player p;
        p.state.choke = choke;
        p.load (sound, { 48000 });
        p.engine.startNote (36, 1.0f);
        p.render (4800);
        p.engine.stopNote (36); // ignored in slice mode
        p.engine.startNote (37, 1.0f);
        const auto out = p.render (4800);
        if (choke)
        {
            EXPECT_EQ (p.activeVoices(), 1);
            // 4 ms fade: gone well within 40 ms, the new slice alone is left.
            EXPECT_NEAR (out[(size_t) (0.04 * rate)], 0.5f, 1e-4f);
        }
        else
        {
            EXPECT_EQ (p.activeVoices(), 2);
            // Without choke both slices sound together: 0.25 from the first plus 0.5 from the
            // second.
            EXPECT_NEAR (out[(size_t) (0.04 * rate)], 0.75f, 1e-4f);
        }
    }
}

TEST (SampleVornEngine, VelocityScalesTheVoiceFromAFloor)
{
    struct Case
    {
        float velocity;
        float gain;
    };
    // Gain follows velocity with a floor of 0.05: 1/127 and 0 both give 0.05, while 64/127 and 1
    // pass unchanged.
    for (const auto c : { Case { 1.0f / 127.0f, 0.05f }, Case { 0.0f, 0.05f }, Case { 64.0f / 127.0f, 64.0f / 127.0f }, Case { 1.0f, 1.0f } })
    {
        Player p;
        p.load (constantSound (9600, 0.5f));
        p.engine.startNote (36, c.velocity);
        const auto out = p.render (4800);
        EXPECT_NEAR (out[4000], 0.5f * c.gain, 1e-5f) << c.velocity;
    }
}

TEST (SampleVornEngine, PitchModeTransposesAroundTheRoot)
{
    // One second of a 480 Hz sine at the output rate, root 60.
    const int frames = 48000;
    auto sound = sineSound (frames, 480.0);

    struct Case
    {
        int note;
        bool psync;
        double hz;
        int length;
    };
    // Without psync duration scales with pitch (one octave up halves it); with psync the length
    // stays one second while only the pitch moves.
    const Case cases[] = {
        { 60, false, 480.0, frames },
        { 72, false, 960.0, frames / 2 },
        { 48, false, 240.0, frames * 2 },
        { 72, true, 960.0, frames },
        { 48, true, 240.0, frames },
        { 67, true, 480.0 * std::pow (2.0, 7.0 / 12.0), frames },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.note << (c.psync ? " sync" : ""));
        Player p;
        p.state.keyMode = 1;
        p.state.psync = c.psync;
        p.load (sound);
        p.engine.startNote (c.note, 1.0f);
        const auto out = p.render (frames * 2 + 4800);
        EXPECT_NEAR (soundingLength (out), c.length, 3);
        // The crossfaded heads of the tempo-keeping mode shift the zero
        // crossings a little: there the pitch must be nearer to the target
        // than to either neighbouring semitone.
        const double tolerance = c.psync ? std::pow (2.0, 0.5 / 12.0) - 1.0 : 0.001;
        // Measured 2400 frames (50 ms) in from both ends, so attack and fade are skipped.
        EXPECT_NEAR (frequencyBetween (out, 2400, c.length - 2400), c.hz, c.hz * tolerance);
        // Pitch mode sets no slice bits.
        EXPECT_EQ (p.engine.sliceHitMask.load(), 0u);
    }
}

TEST (SampleVornEngine, PitchModeFollowsTheSoundsOwnRate)
{
    // Half a second recorded at 24 kHz lasts half a second at 48 kHz.
    Player p;
    p.state.keyMode = 1;
    p.load (sineSound (12000, 480.0, 24000.0));
    p.engine.startNote (60, 1.0f);
    const auto out = p.render (48000);
    // 12000 frames at 24 kHz at the root play for 24000 output frames at 480 Hz.
    EXPECT_NEAR (soundingLength (out), 24000, 3);
    EXPECT_NEAR (frequencyBetween (out, 2400, 21600), 480.0, 0.5);
}

TEST (SampleVornEngine, PitchSyncAtTheRootPlaysLikePlainPlayback)
{
    auto sound = sineSound (48000, 333.0);
    std::vector<float> plain, sync;
    for (const bool psync : { false, true })
    {
        Player p;
        p.state.keyMode = 1;
        p.state.psync = psync;
        p.load (sound);
        p.engine.startNote (60, 1.0f);
        (psync ? sync : plain) = p.render (24000);
    }
    // From frame 1024 onward the tempo-keeping path must match plain playback within 1e-6.
    for (size_t i = 1024; i < plain.size(); ++i)
        ASSERT_NEAR (sync[i], plain[i], 1e-6f) << i;
    EXPECT_GT (std::abs (sync[10] - plain[10]), 1e-4f); // head B starts ahead
}

TEST (SampleVornEngine, PitchModeReleasesOnNoteOffOnlyInModeOne)
{
    for (const int mode : { 1, 2 })
    {
        SCOPED_TRACE (mode);
        Player p;
        p.state.keyMode = mode;
        p.load (constantSound (96000, 0.5f));
        p.engine.startNote (64, 1.0f);
        p.engine.startNote (67, 1.0f);
        p.render (4800);
        p.engine.stopNote (64);
        const auto out = p.render (9600);
        if (mode == 1)
        {
            // One voice fades in about 12 ms; the other keeps sounding.
            EXPECT_EQ (p.activeVoices(), 1);
            // Two 0.5 voices sum to 1.0; 5 ms after the note-off the stopped one is still above
            // 0.1, so the fade is not instant.
            EXPECT_GT (out[(size_t) (0.005 * rate)], 0.6f);
            EXPECT_NEAR (out[(size_t) (0.15 * rate)], 0.5f, 1e-4f);
        }
        else
        {
            EXPECT_EQ (p.activeVoices(), 2);
            // In mode 2 the note-off is ignored and both voices keep sounding.
            EXPECT_NEAR (out[(size_t) (0.15 * rate)], 1.0f, 1e-4f);
        }
    }
}

TEST (SampleVornEngine, ANinthNoteStealsTheOldestVoiceAndRampsItOut)
{
    Player p;
    p.state.keyMode = 1;
    p.load (constantSound (480000, 0.1f));
    p.engine.startNote (48, 1.0f); // half speed, oldest
    p.render (2400);
    for (int k = 0; k < 7; ++k)
    {
        p.engine.startNote (84, 1.0f); // four times the speed
        p.render (256);
    }
    ASSERT_EQ (p.activeVoices(), 8);
    // Voices at four times the speed are further into the sound than the half-speed voice in slot
    // 0.
    EXPECT_GT (p.engine.voices[1].position, p.engine.voices[0].position);

    // The oldest goes, not the one furthest into the sound; its level ramps
    // out, so the output does not step down by a voice's level.
    const float before = p.render (1).back();
    p.engine.startNote (61, 1.0f);
    // The new note takes slot 0, the oldest voice, and starts from position 0.
    EXPECT_EQ (p.engine.voices[0].note, 61);
    EXPECT_EQ (p.engine.voices[1].note, 84);
    EXPECT_EQ (p.engine.voices[0].position, 0.0);
    const auto after = p.render (256);
    // Eight voices of 0.1 sum to 0.8; the first frame after stealing must stay within 0.01 of the
    // last one before, far under a voice's 0.1.
    EXPECT_LT (std::abs (after[0] - before), 0.01f);
}

TEST (SampleVornEngine, ANewSoundTakesOverAndOldVoicesFade)
{
    Player p;
    p.state.keyMode = 1;
    p.load (constantSound (96000, 0.5f));
    p.engine.startNote (60, 1.0f);
    p.render (4800);

    p.load (constantSound (96000, -0.25f));
    // A note started after handOver in the same block already plays the new sound, while the old
    // voice fades.
    p.engine.startNote (60, 1.0f); // same block as the hand-over: plays the new sound
    const auto out = p.render (4800);
    EXPECT_EQ (p.activeVoices(), 1);
    EXPECT_NEAR (out[(size_t) (0.04 * rate)], -0.25f, 1e-4f);

    // A null hand-over fades every voice; later notes start no voice.
    p.engine.handOver (nullptr);
    const auto after = p.render (4800);
    EXPECT_EQ (p.activeVoices(), 0);
    EXPECT_EQ (after[(size_t) (0.04 * rate)], 0.0f);
    p.engine.startNote (60, 1.0f);
    EXPECT_EQ (p.activeVoices(), 0);
}

TEST (SampleVornEngine, ChangedMarkersReachTheNextNote)
{
    Player p;
    p.load (constantSound (8000, 0.5f), { 4000 });
    p.engine.startNote (37, 1.0f);
    EXPECT_EQ (soundingLength (p.render (9000)), 4000 - 1);

    // With markers {2000, 6000} slice 1 spans 4000 frames and slice 2 spans 2000, up to the
    // 8000-frame end.
    p.state.chops = juce::Array<int> { 2000, 6000 };
    p.engine.publishChops();
    p.engine.startNote (37, 1.0f);
    EXPECT_EQ (soundingLength (p.render (9000)), 4000 - 1);
    p.engine.startNote (38, 1.0f);
    EXPECT_EQ (soundingLength (p.render (9000)), 2000 - 1);
}

TEST (SampleVornEngine, ReleaseAllFadesEveryVoice)
{
    Player p;
    // Mode 2 ignores note-off, yet releaseAll must still fade every voice and bring peak back to
    // zero.
    p.state.keyMode = 2;
    p.load (constantSound (96000, 0.2f));
    for (int n = 60; n < 64; ++n)
        p.engine.startNote (n, 1.0f);
    p.render (1024);
    p.engine.releaseAll();
    const auto out = p.render (4800);
    EXPECT_EQ (p.activeVoices(), 0);
    EXPECT_EQ (out[(size_t) (0.05 * rate)], 0.0f);
    EXPECT_EQ (p.engine.peak.load(), 0.0f);
}

TEST (SampleVornEngine, OutputRunsThroughTheRack)
{
    Player p;
    p.state.gain = 6.0f;
    p.load (constantSound (9600, 0.25f));
    p.engine.startNote (36, 1.0f);
    const auto out = p.render (4800);
    // +6 dB gives about 1.9953, and peak reports the level after the rack.
    EXPECT_NEAR (out[4000], 0.25f * 1.9953f, 1e-4f);
    EXPECT_NEAR (p.engine.peak.load(), 0.25f * 1.9953f, 1e-4f);
}

TEST (SampleVornEngine, BlocksLongerThanPreparedRenderTheSame)
{
    auto sound = sineSound (48000, 220.0);
    std::vector<float> small, large;
    // Both sizes divide 20000 exactly (80 and 20 blocks); 1000 frames exceed the prepared 256, yet
    // output must match sample for sample without allocating.
    for (const int size : { 250, 1000 })
    {
        Player p;
        p.state.keyMode = 1;
        p.state.psync = true;
        p.load (sound);
        p.engine.startNote (65, 1.0f);
        auto& out = size == 250 ? small : large;
        out.assign (20000, 0.0f);
        juce::AudioBuffer<float> stem (2, size);
        bk::test::AllocationScope scope;
        for (int done = 0; done < 20000; done += size)
        {
            stem.clear();
            p.engine.render (stem, size);
            std::copy (stem.getReadPointer (0), stem.getReadPointer (0) + size, out.begin() + done);
        }
        EXPECT_EQ (scope.allocations(), 0u);
    }
    ASSERT_EQ (small.size(), large.size());
    for (size_t i = 0; i < small.size(); ++i)
        ASSERT_EQ (small[i], large[i]) << i;
}

TEST (SampleVornEngine, SteadyRenderingWithEightVoicesAndAFullRackNeverAllocates)
{
    std::atomic<int> destroyed { 0 };
    Player p;
    p.state.keyMode = 1;
    p.state.psync = true;
    p.state.gate = -70.0f;
    p.state.eqLow = 3.0f;
    p.state.eqMid = -2.0f;
    p.state.eqHigh = 4.0f;
    p.state.cThresh = -20.0f;
    p.state.drive = 0.3f;
    p.state.ceil = -1.0f;
    p.state.gain = -3.0f;

    {
        // Held only inside this scope, so after load the test keeps no hold on the first sound.
        SamplePtr first = new TrackedSample (destroyed);
        first->buffer = sineSound (96000, 200.0)->buffer;
        p.load (first);
    }
    for (int n = 0; n < 8; ++n)
        p.engine.startNote (55 + n, 0.8f);
    p.render (4096);

    // A new sound arrives; the old one is now held only by the voices.
    p.load (sineSound (96000, 300.0));

    juce::AudioBuffer<float> stem (2, block);
    bk::test::AllocationScope scope;
    for (int b = 0; b < 400; ++b)
    {
        if (b % 50 == 0)
            for (int n = 0; n < 8; ++n)
                p.engine.startNote (55 + n, 0.8f); // reuses every voice
        if (b % 50 == 40)
            p.engine.stopNote (55);
        p.state.eqMidHz = 500.0f + (float) b; // moving settings redesign the filters
        stem.clear();
        p.engine.render (stem, block);
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
    EXPECT_EQ (p.activeVoices(), 8);

    // The old sound lost its last holder on the audio thread, but it is freed
    // only here, off the audio thread.
    EXPECT_EQ (destroyed.load(), 0);
    // releaseRetired is where the retired sound is finally destroyed.
    p.engine.releaseRetired();
    EXPECT_EQ (destroyed.load(), 1);
}

TEST (SampleVornEngine, SoundsAndMarkersChangeWhileAnotherThreadRenders)
{
    Player p;
    p.load (constantSound (8000, 0.5f), { 2000, 4000, 6000 });
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> stem (2, block);
        int note = 0;
        while (! done.load())
        {
            // The audio thread keeps starting slice notes and now and then stops one while
            // rendering, and flags any non-finite sample.
            p.engine.startNote (36 + note++ % 12, 0.9f);
            if (note % 5 == 0)
                p.engine.stopNote (36);
            stem.clear();
            p.engine.render (stem, block);
            for (int i = 0; i < block; ++i)
                if (! std::isfinite (stem.getSample (0, i)))
                    finite = false;
            blocks.fetch_add (1);
        }
    });

    for (int round = 0; round < 300; ++round)
    {
        // Sound lengths from 1000 to 5753 frames, with up to nine markers at eleventh-fractions of
        // the length.
        const int frames = 1000 + 97 * (round % 50);
        juce::Array<int> markers;
        for (int m = 1; m < round % 11; ++m)
            markers.add (frames * m / 11);
        p.state.chops = markers;
        // One round in three publishes only markers; the rest hand over a new sound, every 17th
        // round a null one.
        if (round % 3 == 0)
            p.engine.publishChops();
        else
            p.engine.handOver (round % 17 == 0 ? nullptr : constantSound (frames, 0.3f));
        if (round % 29 == 0)
            p.engine.releaseAll();
    }
    // Let the audio thread see the final state before stopping it.
    const int seen = blocks.load();
    EXPECT_TRUE (bk::test::waitUntil ([&] { return blocks.load() >= seen + 4; }));
    done = true;
    audio.join();
    // After the join, sounds retired on the audio thread are freed here.
    p.engine.releaseRetired();
    EXPECT_TRUE (finite.load());
}

TEST (SampleVornEngine, PrepareStopsEveryVoiceAndKeepsAWorkBufferOfTheSameShape)
{
    Player p;
    p.state.keyMode = 1;
    p.load (constantSound (96000, 0.3f));
    for (int n = 0; n < 5; ++n)
        p.engine.startNote (60 + n, 1.0f);
    p.render (512);
    ASSERT_EQ (p.activeVoices(), 5);

    const float* before = p.engine.scratch.getReadPointer (0);
    p.engine.prepare (rate, block);
    // Preparing again with the same rate and block keeps the same scratch storage, but stops every
    // voice and clears peak.
    EXPECT_EQ (p.engine.scratch.getReadPointer (0), before);
    EXPECT_EQ (p.activeVoices(), 0);
    EXPECT_EQ (soundingLength (p.render (512)), 0);
    EXPECT_EQ (p.engine.peak.load(), 0.0f);

    // A new rate and block size resize scratch to 1024 and pass the rate on to the rack.
    p.engine.prepare (44100.0, 1024);
    EXPECT_EQ (p.engine.scratch.getNumSamples(), 1024);
    EXPECT_EQ (p.engine.sampleRate, 44100.0);
    EXPECT_EQ (p.engine.rack.sampleRate, 44100.0);
}
