// Offline pad renders (length, trims, direction, pitch, envelope, filter,
// channel), normalisation, WAV output and its failures, and the pad bounce
// into "Customs" with hostile names and concurrent bounces.
#include "ForgeTestSupport.h"

#include "engine/PadEngine.h"
#include "library/ForgeFiles.h"

#include <atomic>
#include <set>
#include <thread>

namespace bk::test
{
namespace
{
// Each test gets a fresh "forge-render" scratch folder from SetUp and its own SampleCache, which
// every render in that test shares.
class PadRenderTest : public ::testing::Test
{
protected:
    void SetUp() override { folder = scratchFolder ("forge-render"); }

    // Writes `audio` as a WAV at `rate` into the fixture's folder and returns the full path, ready
    // to put in a layer's path.
    juce::String sound (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate = 44100.0)
    {
        return writeSound (folder, name, SoundFormat::wav, audio, rate).getFullPathName();
    }

    // A pad playing `path` on layer 0 with a flat envelope.
    static PadSettings padWith (const juce::String& path)
    {
        PadSettings pad;
        pad.layers[0].path = path;
        pad.layers[0].name = "Test";
        // With no attack the first frame already sounds at full level. Every other setting keeps
        // its PadSettings default, and the expected frame counts below rest on those defaults.
        pad.attack = 0.0f;
        return pad;
    }

    SampleCache cache;
    juce::File folder;
};

// Rising positive zero crossings per second over the first `frames` frames.
double frequencyOf (const juce::AudioBuffer<float>& audio, int frames)
{
    int crossings = 0;
    for (int i = 1; i < frames; ++i)
        if (audio.getSample (0, i - 1) < 0.0f && audio.getSample (0, i) >= 0.0f)
            ++crossings;
    return crossings * 44100.0 / frames;
}

// The expected lengths fit the sounding time plus the release plus a further 50 ms. One second
// with a 100 ms release gives 1.15 * 44100 = 50715. The octave up plays 0.5 s, giving 0.65 * 44100
// = 28665. Half trimmed with no release gives 0.55 * 44100 = 24255. The 30 s release gives exactly
// 30 * 44100 = 1323000 frames for the whole buffer.
TEST_F (PadRenderTest, LengthFollowsSampleTrimsPitchAndRelease)
{
    struct Case
    {
        const char* what;
        double seconds;
        double rate;
        float pitch;
        float release;
        float trimStart, trimEnd;
        int frames;   // whole buffer
        int sounding; // frames that carry the sound
    };
    const Case cases[] = {
        { "one second", 1.0, 44100.0, 0.0f, 100.0f, 0.0f, 1.0f, 50715, 44098 },
        { "an octave up", 1.0, 44100.0, 12.0f, 100.0f, 0.0f, 1.0f, 28665, 22049 },
        { "an octave down", 0.5, 44100.0, -12.0f, 100.0f, 0.0f, 1.0f, 50715, 44096 },
        { "48 kHz keeps its duration", 1.0, 48000.0, 0.0f, 100.0f, 0.0f, 1.0f, 50715, 44099 },
        { "trim start past trim end", 1.0, 44100.0, 0.0f, 100.0f, 0.6f, 0.4f, 6615, 0 },
        { "half trimmed", 1.0, 44100.0, 0.0f, 0.0f, 0.25f, 0.75f, 24255, 22049 },
        { "release capped at 30 s", 1.0, 44100.0, 0.0f, 30000.0f, 0.0f, 1.0f, 1323000, 44098 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One file per case: the cache keeps what it decoded under a path.
        auto pad = padWith (sound (c.what, steady ((int) (c.seconds * c.rate)), c.rate));
        pad.pitch = c.pitch;
        pad.release = c.release;
        pad.layers[0].trimStart = c.trimStart;
        pad.layers[0].trimEnd = c.trimEnd;

        // A null channel renders the pad's voice alone, with no channel strip.
        const auto out = SoundForge::renderPad (pad, nullptr, cache);
        EXPECT_EQ (out.getNumChannels(), 2);
        EXPECT_EQ (out.getNumSamples(), c.frames);
        EXPECT_EQ (soundingFrames (out), c.sounding);
        // With trimStart past trimEnd nothing sounds, so there is no last sounding frame to check
        // and no peak to normalise. Only the 6615 frames of the 100 ms release and the 50 ms tail
        // remain.
        if (c.sounding > 0)
        {
            // The sounding frames come first and are normalised.
            EXPECT_NE (out.getSample (0, c.sounding - 1), 0.0f);
            EXPECT_FLOAT_EQ (peakOf (out), SoundForge::normalPeak);
        }
    }
}

// The three layers are a missing file, a text file named .wav and a folder. None of them decodes,
// so the length comes from the release alone. 100 ms gives (0.1 + 0.05) * 44100 = 6615, no release
// gives the 50 ms tail of 2205, and a negative release drops to a floor of 64 frames.
TEST_F (PadRenderTest, PadWithoutReadableLayerIsSilenceOfReleaseLength)
{
    struct Case
    {
        const char* what;
        float release;
        int frames;
    };
    const Case cases[] = {
        { "100 ms release", 100.0f, 6615 },
        { "no release", 0.0f, 2205 },
        { "negative release", -1000.0f, 64 },
    };

    // A text file with a .wav name, so the layer's path exists but holds no audio.
    const auto notAudio = folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not a sound");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PadSettings pad;
        pad.release = c.release;
        pad.layers[0].path = folder.getChildFile ("missing.wav").getFullPathName();
        pad.layers[1].path = notAudio.getFullPathName();
        pad.layers[2].path = folder.getFullPathName();

        const auto out = SoundForge::renderPad (pad, nullptr, cache);
        EXPECT_EQ (out.getNumSamples(), c.frames);
        EXPECT_EQ (peakOf (out), 0.0f);
    }
}

TEST_F (PadRenderTest, ReadsTrimmedRegionForwardOrBackward)
{
    // Sample k holds (k + 1) / 1000 * 0.8, so each output frame tells which
    // sample it came from.
    const auto path = sound ("ramp", makeSound (1000, [] (int k) { return (float) (k + 1) / 1000.0f * 0.8f; }));

    struct Case
    {
        bool reverse;
        int firstIndex, lastIndex;
    };
    // Trimming 0.25 to 0.75 of the 1000 samples leaves 499 frames: indexes 250 to 748 forward, or
    // 749 down to 251 reversed.
    for (const auto& c : { Case { false, 250, 748 }, Case { true, 749, 251 } })
    {
        SCOPED_TRACE (c.reverse ? "reversed" : "forward");
        auto pad = padWith (path);
        pad.reverse = c.reverse;
        pad.layers[0].trimStart = 0.25f;
        pad.layers[0].trimEnd = 0.75f;

        const auto out = SoundForge::renderPad (pad, nullptr, cache);
        ASSERT_EQ (soundingFrames (out), 499);
        // Frame i reads index first + i (first - i reversed); the last few
        // milliseconds fade out, as the live pad's do, so frames before the
        // fade tell the indexes.
        const int step = c.reverse ? -1 : 1;
        // Normalisation scales every frame by the same factor, so this ratio is still the ratio of
        // the source values. Forward it is (250 + 1) / (450 + 1); reversed it is (749 + 1) / (549
        // + 1).
        const double ratio = out.getSample (0, 0) / out.getSample (0, 200);
        EXPECT_NEAR (ratio, (c.firstIndex + 1.0) / (c.firstIndex + 200 * step + 1.0), 1.0e-3);
        EXPECT_EQ (c.firstIndex + 498 * step, c.lastIndex);
        EXPECT_GT (out.getSample (0, 497), out.getSample (0, 498)) << "the last frame is faded furthest";
        EXPECT_GT (out.getSample (0, 498), 0.0f);
    }
}

// A 441 Hz sine, so an octave up should measure 882 Hz and an octave down 220.5 Hz. The 7 + 5 case
// checks that pad and layer semitones add into one octave. The 3 Hz tolerance is about one
// crossing of frequencyOf.
TEST_F (PadRenderTest, PadAndLayerPitchAdd)
{
    const auto path = sound ("sine", sineWave (44100, 441.0));

    struct Case
    {
        float padPitch, layerPitch;
        double hz;
    };
    for (const auto& c : { Case { 0.0f, 0.0f, 441.0 }, Case { 12.0f, 0.0f, 882.0 }, Case { 7.0f, 5.0f, 882.0 },
                           Case { -12.0f, 0.0f, 220.5 } })
    {
        SCOPED_TRACE (juce::String (c.padPitch) + " + " + juce::String (c.layerPitch));
        auto pad = padWith (path);
        pad.pitch = c.padPitch;
        pad.layers[0].pitch = c.layerPitch;
        const auto out = SoundForge::renderPad (pad, nullptr, cache);
        EXPECT_NEAR (frequencyOf (out, 20000), c.hz, 3.0);
    }
}

TEST_F (PadRenderTest, EnvelopeShapesTheHit)
{
    const auto path = sound ("dc", steady (44100));

    {
        // A 10 ms attack at 44.1 kHz lasts 441 frames, and frame k is expected at (k + 1) / 441 of
        // full level. That gives frame 0 at 1/441, frame 220 at 221/441 and frame 440 at full.
        // Frame 2000, well past the attack, is the full-level reference.
        SCOPED_TRACE ("10 ms attack starts one step up");
        auto pad = padWith (path);
        pad.attack = 10.0f;
        const auto out = SoundForge::renderPad (pad, nullptr, cache);
        const float full = out.getSample (0, 2000);
        EXPECT_NEAR (out.getSample (0, 0) / full, 1.0 / 441.0, 1.0e-4);
        EXPECT_NEAR (out.getSample (0, 220) / full, 221.0 / 441.0, 1.0e-3);
        EXPECT_NEAR (out.getSample (0, 440) / full, 1.0, 1.0e-3);
    }
    {
        // With no attack and no decay the envelope holds at sustain from frame 0. Normalisation
        // then lifts that level to normalPeak on both channels, checked at frames 0 and 30000.
        SCOPED_TRACE ("no attack, no decay: sustain from the first frame");
        auto pad = padWith (path);
        pad.decay = 0.0f;
        pad.sustain = 0.5f;
        const auto out = SoundForge::renderPad (pad, nullptr, cache);
        EXPECT_FLOAT_EQ (out.getSample (0, 0), SoundForge::normalPeak);
        EXPECT_FLOAT_EQ (out.getSample (1, 30000), SoundForge::normalPeak);
    }
    {
        // A 100 ms decay down to zero sustain leaves sound for about 0.1 * 44100 = 4410 frames;
        // the test allows 2 frames either side of 4409.
        SCOPED_TRACE ("100 ms decay to silence");
        auto pad = padWith (path);
        pad.decay = 100.0f;
        pad.sustain = 0.0f;
        const auto out = SoundForge::renderPad (pad, nullptr, cache);
        EXPECT_NEAR (soundingFrames (out), 4409, 2);
        EXPECT_GT (out.getSample (0, 0), out.getSample (0, 2000));
    }
}

// The bounce plays the pad through the same voice and channel strip the
// live pads use: a pad struck at full velocity through the engine and the
// mixer's strips and rendered offline agree to float accuracy (after the
// render's normalisation, applied to both), through envelope, filter, grit,
// punch, pitch, trims, reverse, several layers, a file at another rate, and
// the channel's EQ and compressor.
TEST_F (PadRenderTest, BounceSoundsLikeThePadPlayedLive)
{
    // Channels that differ, so each side's filter and followers are checked.
    const auto wave = [] (int i, int ch)
    {
        // Channel 0 and channel 1 get different phases and different slow rates, so the two sides
        // of the signal are never the same.
        return 0.5f * (float) std::sin (0.023 * i + ch) + 0.3f * (float) std::sin (0.0037 * i * (ch + 1))
               + 0.1f * (float) std::sin (0.31 * i);
    };
    juce::AudioBuffer<float> twoSides (2, 30000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < twoSides.getNumSamples(); ++i)
            twoSides.setSample (ch, i, wave (i, ch));
    const auto first = sound ("two-sides", twoSides);
    const auto second = sound ("two-sides-48k", twoSides, 48000.0);

    enum class Strip
    {
        none,       // the voice alone, no channel given
        eq,         // EQ on, the compressor off at its -0.5 dB threshold
        compressed, // EQ and compressor with makeup
    };
    struct Case
    {
        const char* name;
        int filterType;
        float filterHz, grit, punch, attack, decay, sustain, pitch;
        bool reverse, twoLayers;
        Strip strip;
    };
    // Each case mixes filter type, envelope, grit, punch, pitch, reverse and layer count, so no
    // single setting is compared alone. The last case repeats the first case's voice settings
    // through the full strip.
    const Case cases[] = {
        { "low-pass, grit, punch", 1, 1200.0f, 0.5f, 0.7f, 3.0f, 80.0f, 0.4f, 0.37f, false, false, Strip::none },
        { "high-pass, negative punch, reversed, two layers", 2, 300.0f, 0.0f, -0.5f, 0.0f, 40.0f, 0.6f, -3.0f, true, true, Strip::none },
        { "grit alone, no envelope", 0, 1000.0f, 0.9f, 0.0f, 0.0f, 0.0f, 1.0f, 5.0f, false, true, Strip::none },
        { "plain", 0, 1000.0f, 0.0f, 0.0f, 10.0f, 500.0f, 0.8f, 0.0f, false, false, Strip::none },
        { "two layers through the channel's EQ", 0, 1000.0f, 0.0f, 0.0f, 0.0f, 300.0f, 0.5f, 0.0f, false, true, Strip::eq },
        { "low-pass, grit, punch through EQ and compressor", 1, 1200.0f, 0.5f, 0.7f, 3.0f, 80.0f, 0.4f, 0.37f, false, false, Strip::compressed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        IdeaState idea;
        Engine engine (idea);
        // The engine runs at the offline render's rate in blocks of 512, the same size the block
        // loop below uses.
        engine.prepare (SoundForge::renderRate, 512);

        // The engine reads this pad from `idea`, so changing it in place sets up both the live
        // side and the bounce. The second layer goes in slot 2, leaving slot 1 empty, and plays
        // the 48 kHz file 6 dB down and 5 semitones lower.
        auto& pad = idea.crate.banks[0].pads[0];
        pad.layers[0].path = first;
        pad.layers[0].trimStart = 0.05f;
        pad.layers[0].trimEnd = 0.9f;
        if (c.twoLayers)
        {
            pad.layers[2].path = second;
            pad.layers[2].gain = -6.0f;
            pad.layers[2].pitch = -5.0f;
            pad.layers[2].trimStart = 0.2f;
            pad.layers[2].trimEnd = 0.7f;
        }
        pad.filterType = c.filterType;
        pad.filterHz = c.filterHz;
        pad.grit = c.grit;
        pad.punch = c.punch;
        pad.attack = c.attack;
        pad.decay = c.decay;
        pad.sustain = c.sustain;
        pad.pitch = c.pitch;
        pad.reverse = c.reverse;
        pad.release = 100.0f;
        // Full velocity-to-volume with the noteOn velocity of 1.0 means the live hit is not scaled
        // by velocity.
        pad.velToVol = 1.0f;

        auto& channel = idea.mixer[0];
        if (c.strip != Strip::none)
        {
            channel.eqLow = 4.0f;
            channel.eqMid = -5.0f;
            channel.eqMidHz = 2500.0f;
            channel.eqHigh = 3.0f;
            // Only the compressed case sets a -20 dB threshold. The EQ case keeps -0.5 dB, which
            // ChannelCompressesOnlyBelowHalfDecibel shows leaves the compressor off.
            channel.cThresh = c.strip == Strip::compressed ? -20.0f : -0.5f;
            channel.cRatio = 4.0f;
            channel.cAtk = 2.0f;
            channel.cRel = 80.0f;
            channel.cMakeup = 4.0f;
        }

        // The bounce gets the channel only when a strip is on. Without one the live side reads
        // channel buffer 0 straight from the engine.
        const auto bounced = SoundForge::renderPad (pad, c.strip != Strip::none ? &channel : nullptr, engine.cache);

        // The pad's samples are loaded before the note starts, so the live voice plays the same
        // files the bounce decoded through engine.cache.
        engine.loadPadSamples (0, 0);
        engine.noteOn (0, 0, 1.0f);
        // The live take gets the bounce's length so the two can be compared frame by frame. It
        // starts cleared because every block copies into it.
        juce::AudioBuffer<float> live (2, bounced.getNumSamples());
        live.clear();
        // The strips get the settings as the render callback hands them on.
        std::array<MixerChannel, IdeaState::numChannels> mixer;
        // The strips get settings passed through ChannelStrip::playable, not the raw settings of
        // idea.mixer.
        for (size_t i = 0; i < mixer.size(); ++i)
            mixer[i] = ChannelStrip::playable (idea.mixer[i]);
        juce::AudioBuffer<float> drumBus (2, 512);
        // Renders in blocks of at most 512 frames; the last block takes what is left. For a
        // 30100-frame bounce that is 58 full blocks and one of 404. Each block's channel buffers
        // and drum bus are cleared first, so each block holds only that block's output.
        for (int done = 0; done < live.getNumSamples(); done += 512)
        {
            const int n = juce::jmin (512, live.getNumSamples() - done);
            for (auto& b : engine.channelBuffers)
                b.clear();
            engine.renderVoices (n);
            const auto* played = &engine.channelBuffers[0];
            if (c.strip != Strip::none)
            {
                drumBus.clear();
                mixPadChannels (engine.strips, mixer, engine.channelBuffers, n, SoundForge::renderRate, drumBus, {}, nullptr);
                played = &drumBus;
            }
            for (int ch = 0; ch < 2; ++ch)
                live.copyFrom (ch, done, *played, ch, 0, n);
        }
        // The render normalises its output, so the live take is normalised too before the
        // comparison.
        SoundForge::normalize (live);

        // Two silent takes would match trivially, so the bounce must carry more than 10000
        // sounding frames before the comparison counts.
        ASSERT_GT (soundingFrames (bounced), 10000);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < live.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (live.getSample (ch, i) - bounced.getSample (ch, i)));
        EXPECT_LT (worst, 1.0e-6f);
    }
}

TEST_F (PadRenderTest, FilterTypesAndLayerGain)
{
    // Equal parts of an 80 Hz and a 6000 Hz sine, split by a 1000 Hz filter.
    const auto path = sound ("mix", makeSound (44100, [] (int i) {
                                 return (float) (0.4 * std::sin (6.283185307179586 * 80.0 * i / 44100.0)
                                                 + 0.4 * std::sin (6.283185307179586 * 6000.0 * i / 44100.0));
                             }));

    const auto render = [&] (int type) {
        auto pad = padWith (path);
        pad.filterType = type;
        pad.filterHz = 1000.0f;
        return SoundForge::renderPad (pad, nullptr, cache);
    };

    // Type 1 should leave the 80 Hz tone. Type 2 should leave mostly the 6000 Hz tone, so
    // frequencyOf reads above 3000. Type 3 is expected to match type 2 frame for frame, checked at
    // every 97th frame.
    const auto low = render (1), high = render (2), other = render (3);
    EXPECT_NEAR (frequencyOf (low, 30000), 80.0, 5.0);
    EXPECT_GT (frequencyOf (high, 30000), 3000.0);
    for (int i = 0; i < other.getNumSamples(); i += 97)
        ASSERT_EQ (other.getSample (0, i), high.getSample (0, i)) << "frame " << i;

    // A layer at -100 dB adds nothing: the pad is silent.
    auto pad = padWith (path);
    // The layer at -100 dB is expected to come out as exact silence. Normalisation does not raise
    // it back.
    pad.layers[0].gain = -100.0f;
    EXPECT_EQ (peakOf (SoundForge::renderPad (pad, nullptr, cache)), 0.0f);
}

TEST_F (PadRenderTest, ChannelCompressesOnlyBelowHalfDecibel)
{
    // A loud first half just under full scale, a quiet second half:
    // compression narrows the gap between them.
    const auto path = sound ("steps", makeSound (44100, [] (int i) { return i < 22050 ? 0.99f : 0.1f; }));
    // The loud half sits at 0.99 and the quiet half at 0.1, so dry the magnitudes differ by 0.99 /
    // 0.1 = 9.9.
    const auto pad = padWith (path);

    const auto gap = [] (const juce::AudioBuffer<float>& out) {
        // Compares the peak magnitude of frames 5000 to 15000, inside the loud half, with frames
        // 30000 to 40000, inside the quiet half.
        return out.getMagnitude (0, 5000, 10000) / out.getMagnitude (0, 30000, 10000);
    };

    const auto dry = SoundForge::renderPad (pad, nullptr, cache);
    const float dryGap = gap (dry);
    EXPECT_NEAR (dryGap, 9.9f, 0.1f);

    struct Case
    {
        float threshold;
        bool compresses;
    };
    // Thresholds of 0 and -0.5 dB must leave the gap within 0.2 %. Thresholds of -0.6 dB and below
    // must narrow it by at least 3 %.
    for (const auto& c : { Case { 0.0f, false }, Case { -0.5f, false }, Case { -0.6f, true }, Case { -20.0f, true } })
    {
        SCOPED_TRACE (c.threshold);
        MixerChannel channel;
        channel.cThresh = c.threshold;
        channel.cRatio = 12.0f;
        channel.cMakeup = 6.0f;
        const auto out = SoundForge::renderPad (pad, &channel, cache);
        // Whatever the compressor and the 6 dB makeup do, the output is normalised to the same
        // peak.
        EXPECT_FLOAT_EQ (peakOf (out), SoundForge::normalPeak);
        if (c.compresses)
            EXPECT_LT (gap (out), dryGap * 0.97f);
        else
            EXPECT_NEAR (gap (out), dryGap, dryGap * 0.002f);
    }
}

TEST_F (PadRenderTest, BandsTurnedFullyDownStayFinite)
{
    const auto pad = padWith (sound ("sine", sineWave (4410, 1000.0)));

    // Each band turned down by 120 dB must still give finite output. It must also give some sound,
    // which normalisation brings back up.
    MixerChannel channel;
    channel.eqLow = -120.0f;
    channel.eqMid = -120.0f;
    channel.eqHigh = -120.0f;
    const auto out = SoundForge::renderPad (pad, &channel, cache);
    EXPECT_TRUE (allFinite (out));
    EXPECT_GT (peakOf (out), 0.0f);
}

TEST_F (PadRenderTest, SettingsThatAreNoNumbersNeitherCrashNorPoison)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto path = sound ("dc", steady (4410));

    // Each spoiler breaks one or two settings with NaN, infinity or extreme values; it is applied
    // to a fresh pad.
    const std::function<void (PadSettings&)> spoilers[] = {
        [&] (PadSettings& p) { p.pitch = nan; },
        [&] (PadSettings& p) { p.layers[0].pitch = inf; },
        [&] (PadSettings& p) { p.layers[0].pitch = -inf; },
        [&] (PadSettings& p) { p.layers[0].trimStart = nan; },
        [&] (PadSettings& p) { p.layers[0].trimEnd = 1.0e30f; },
        [&] (PadSettings& p) { p.layers[0].trimStart = -1.0e30f; },
        [&] (PadSettings& p) { p.release = inf; },
        [&] (PadSettings& p) { p.attack = nan; },
        [&] (PadSettings& p) { p.filterType = 1; p.filterHz = nan; },
        [&] (PadSettings& p) { p.grit = nan; p.punch = nan; },
        [&] (PadSettings& p) { p.pitch = 1000.0f; },
        [&] (PadSettings& p) { p.pitch = -1000.0f; },
    };

    for (size_t i = 0; i < std::size (spoilers); ++i)
    {
        SCOPED_TRACE (i);
        auto pad = padWith (path);
        spoilers[i] (pad);
        const auto out = SoundForge::renderPad (pad, nullptr, cache);
        // Whatever the settings, the length stays between the 64-frame floor and 30 s at 44.1 kHz
        // (1323000 frames). Every sample stays finite.
        EXPECT_GE (out.getNumSamples(), 64);
        EXPECT_LE (out.getNumSamples(), 1323000);
        EXPECT_TRUE (allFinite (out));
    }
}

TEST (Normalize, BringsPeakToMinusOneDecibel)
{
    struct Case
    {
        const char* what;
        float peak;   // on the right channel, negative
        float expect; // peak afterwards
    };
    // A peak at or below 0.0001 is left as it is; louder ones are scaled to normalPeak, whether
    // that raises or lowers them.
    const Case cases[] = {
        { "too quiet to touch", 0.00005f, 0.00005f },
        { "at the threshold", 0.0001f, 0.0001f },
        { "quiet is raised", 0.3f, SoundForge::normalPeak },
        { "loud is lowered", 2.0f, SoundForge::normalPeak },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioBuffer<float> buffer (2, 100);
        buffer.clear();
        // The left channel holds half the peak. It must keep that half after scaling, which shows
        // one gain is applied to both channels. The negative sample on the right shows the peak is
        // taken from absolute values.
        buffer.setSample (0, 10, c.peak * 0.5f);
        buffer.setSample (1, 20, -c.peak);
        SoundForge::normalize (buffer);
        // Exact comparison: the right-channel sample, being the peak, must land exactly on
        // normalPeak.
        EXPECT_EQ (buffer.getSample (1, 20), -c.expect);
        EXPECT_FLOAT_EQ (buffer.getSample (0, 10), c.expect * 0.5f);
    }

    // An all-zero buffer must keep its cleared flag, and a buffer with no channels must pass
    // through without change.
    juce::AudioBuffer<float> cleared (2, 64);
    cleared.clear();
    SoundForge::normalize (cleared);
    EXPECT_TRUE (cleared.hasBeenCleared());

    juce::AudioBuffer<float> none;
    SoundForge::normalize (none);
    EXPECT_EQ (none.getNumChannels(), 0);
}

// Each test writes into a fresh "forge-wav" scratch folder.
class WavOutputTest : public ::testing::Test
{
protected:
    void SetUp() override { folder = scratchFolder ("forge-wav"); }
    juce::File folder;
};

// Whatever comes in, the file is expected to be 44.1 kHz, 24-bit stereo. A mono source is copied
// to both sides. The 1e-6 tolerance is about eight steps of a 24-bit sample.
TEST_F (WavOutputTest, WritesStereo24BitAt44100)
{
    const auto stereo = makeSound (3000, [] (int i) { return 0.7f * (float) std::sin (i * 0.01); }, true);
    auto mono = juce::AudioBuffer<float> (1, 500);
    for (int i = 0; i < 500; ++i)
        mono.setSample (0, i, (float) i / 1000.0f);

    struct Case
    {
        const char* what;
        const juce::AudioBuffer<float>* audio;
    };
    for (const auto& c : { Case { "stereo", &stereo }, Case { "mono to both sides", &mono } })
    {
        SCOPED_TRACE (c.what);
        const auto file = folder.getChildFile (juce::String (c.what) + ".wav");
        ASSERT_TRUE (SoundForge::writeWav (*c.audio, file));

        WavContents back;
        ASSERT_TRUE (readWav (file, back));
        EXPECT_EQ (back.sampleRate, 44100.0);
        EXPECT_EQ (back.bits, 24u);
        EXPECT_EQ (back.channels, 2u);
        ASSERT_EQ (back.audio.getNumSamples(), c.audio->getNumSamples());
        // A mono source has only channel 0, so its right side is compared against channel 0.
        const int right = c.audio->getNumChannels() > 1 ? 1 : 0;
        for (int i = 0; i < back.audio.getNumSamples(); ++i)
        {
            ASSERT_NEAR (back.audio.getSample (0, i), c.audio->getSample (0, i), 1.0e-6) << i;
            ASSERT_NEAR (back.audio.getSample (1, i), c.audio->getSample (right, i), 1.0e-6) << i;
        }
    }

    // Only the finished files are left: nothing half-written beside them.
    EXPECT_EQ (filesBelow (folder).size(), 2);
}

// The second, shorter write replaces the file completely: 10 frames at 0.25, with nothing of the
// first write's 5000 frames left and no second file beside it.
TEST_F (WavOutputTest, ReplacesAnExistingFile)
{
    const auto file = folder.getChildFile ("take.wav");
    ASSERT_TRUE (SoundForge::writeWav (steady (5000), file));
    ASSERT_TRUE (SoundForge::writeWav (steady (10, 0.25f), file));

    WavContents back;
    ASSERT_TRUE (readWav (file, back));
    EXPECT_EQ (back.audio.getNumSamples(), 10);
    EXPECT_NEAR (back.audio.getSample (1, 9), 0.25f, 1.0e-6);
    EXPECT_EQ (filesBelow (folder).size(), 1);
}

TEST_F (WavOutputTest, FailedWriteReportsFalseAndLeavesNoFile)
{
    const auto audio = steady (1000);

    // A folder already named "taken.wav" stands where the file should go.
    const auto inTheWay = folder.getChildFile ("taken.wav");
    inTheWay.createDirectory();
    const auto plainFile = folder.getChildFile ("plain");
    plainFile.replaceWithText ("x");

    struct Case
    {
        const char* what;
        juce::File target;
    };
    const Case cases[] = {
        { "a folder in the way", inTheWay },
        { "missing folder", folder.getChildFile ("nowhere").getChildFile ("a.wav") },
        { "a file where the folder should be", plainFile.getChildFile ("a.wav") },
    };

    // After each failing write the folder in the way must still be a folder and "plain" must keep
    // its text. No file may be added.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (SoundForge::writeWav (audio, c.target));
        EXPECT_EQ (filesBelow (folder).size(), 1); // just "plain"
        EXPECT_TRUE (inTheWay.isDirectory());
        EXPECT_EQ (plainFile.loadFileAsString(), "x");
    }
}

// Once the folder is read-only a second write to the same name must fail. The earlier 100-frame
// file must stay unchanged, with no other file beside it.
TEST_F (WavOutputTest, UnwritableFolderKeepsTheEarlierFile)
{
    const auto locked = folder.getChildFile ("locked");
    locked.createDirectory();
    const auto file = locked.getChildFile ("keep.wav");
    ASSERT_TRUE (SoundForge::writeWav (steady (100), file));
    ASSERT_TRUE (locked.setReadOnly (true));

    // The superuser can write into read-only folders, so the failing write could not be tested;
    // the folder is made writable again before skipping.
    if (runningAsRoot())
    {
        locked.setReadOnly (false);
        GTEST_SKIP() << "folder permissions do not bind the superuser";
    }

    EXPECT_FALSE (SoundForge::writeWav (steady (50), file));
    locked.setReadOnly (false);

    WavContents back;
    ASSERT_TRUE (readWav (file, back));
    EXPECT_EQ (back.audio.getNumSamples(), 100);
    EXPECT_EQ (filesBelow (locked).size(), 1);
}

// A preview is the same file a staged write makes, under the first free name,
// and a failed one leaves nothing.
TEST_F (WavOutputTest, PreviewIsTheSameFileUnderAFreeName)
{
    const auto audio = makeSound (70000, [] (int i) { return 0.6f * (float) std::sin (i * 0.003); }, true);
    folder.getChildFile ("take.wav").replaceWithText ("already here");

    // "take.wav" is taken, so the preview must go to "take (2).wav" and leave the existing file's
    // text alone.
    const auto preview = forgefiles::writePreviewWav (audio, folder, "take");
    EXPECT_EQ (preview, folder.getChildFile ("take (2).wav"));
    EXPECT_EQ (folder.getChildFile ("take.wav").loadFileAsString(), "already here");

    juce::MemoryBlock expected, written;
    ASSERT_TRUE (forgefiles::encodeWav (audio, expected));
    ASSERT_TRUE (preview.loadFileAsData (written));
    EXPECT_EQ (written, expected) << "byte for byte what a staged write holds";

    // A missing folder, or a plain file given as the folder, gives an empty File. The folder then
    // still holds only take.wav, take (2).wav and plain.
    EXPECT_EQ (forgefiles::writePreviewWav (audio, folder.getChildFile ("nowhere"), "take"), juce::File());
    const auto plainFile = folder.getChildFile ("plain");
    plainFile.replaceWithText ("x");
    EXPECT_EQ (forgefiles::writePreviewWav (audio, plainFile, "take"), juce::File());
    EXPECT_EQ (filesBelow (folder).size(), 3);
}

TEST (SafeNamePart, CannotLeaveItsFolderOrGrowTooLong)
{
    const auto e = juce::String::charToString (0x00e9);
    struct Case
    {
        juce::String text;
        int maxBytes;
        juce::String expect;
    };
    // Slashes and backslashes become underscores, and so does the second dot of each "..", so
    // "../../evil" becomes ".__.__evil". Control characters, including U+0085, also become
    // underscores. maxBytes counts UTF-8 bytes and never splits a character: ten two-byte é in 5
    // bytes keep just two.
    const Case cases[] = {
        { "Kick 1", 150, "Kick 1" },
        { "../../evil", 150, ".__.__evil" },
        { "a/b\\c", 150, "a_b_c" },
        { "....", 150, "._._" },
        { "tab\tbell" + juce::String::charToString (7) + juce::String::charToString (0x85), 150, "tab_bell__" },
        { "abcdef", 4, "abcd" },
        { juce::String::repeatedString (e, 10), 5, juce::String::repeatedString (e, 2) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.quoted());
        const auto safe = forgefiles::safeNamePart (c.text, c.maxBytes);
        EXPECT_EQ (safe, c.expect);
        EXPECT_LE ((int) safe.getNumBytesAsUTF8(), c.maxBytes);
    }
}

TEST (SafeFileName, ShowsAsWhatItIsAndIsNeverHiddenOrEmpty)
{
    const auto rlo = juce::String::charToString (0x202e);
    struct Case
    {
        juce::String text;
        juce::String expect;
    };
    // Empty, blank or "~"-only names fall back to the given default. Leading dots and spaces are
    // dropped, so ". ~ .x" becomes "x". Direction-changing marks such as U+202E and zero-width
    // marks become underscores, so "kick" + U+202E + "vaw.exe" shows as the ".exe" it is.
    const Case cases[] = {
        { "Kick 1", "Kick 1" },
        { "", "Sound" },
        { "   ", "Sound" },
        { "~", "Sound" },
        { "~/kick", "_kick" },
        { ".hidden", "hidden" },
        { "...", "_." },
        { ". ~ .x", "x" },
        { "kick" + rlo + "vaw.exe", "kick_vaw.exe" },
        { juce::String::charToString (0x2066) + "a" + juce::String::charToString (0x200f) + "b" + juce::String::charToString (0xfeff), "_a_b_" },
        { "bell" + juce::String::charToString (7), "bell_" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.quoted());
        EXPECT_EQ (forgefiles::safeFileName (c.text, "Sound"), c.expect);
    }
}

class BounceTest : public ::testing::Test
{
protected:
    // Customs is removed both as a folder and as a file, since one test leaves a plain file under
    // that name. The kick is an 8820-frame 60 Hz sine, 0.2 s at 44.1 kHz. Each test gets a fresh
    // Library.
    void SetUp() override
    {
        clearLibraryDocuments();
        customs().deleteRecursively();
        customs().deleteFile();
        folder = scratchFolder ("forge-bounce");
        kick = writeSound (folder, "kick", SoundFormat::wav, sineWave (8820, 60.0)).getFullPathName();
        library = std::make_unique<Library>();
    }

    void TearDown() override
    {
        // One test makes Customs read-only, so write access is restored before the delete.
        customs().setReadOnly (false);
        customs().deleteRecursively();
        customs().deleteFile();
    }

    static juce::File customs() { return appDataDir().getChildFile ("Customs"); }

    static void fill (IdeaState& idea, int bank, int pad, int layer, const juce::String& path, const juce::String& name)
    {
        // Bank, pad and layer index the crate's arrays directly, so callers must pass indexes in
        // range.
        auto& l = idea.crate.banks[(size_t) bank].pads[(size_t) pad].layers[(size_t) layer];
        l.path = path;
        l.name = name;
    }

    // Reads the library's records under its lock, because bounces add records to it.
    size_t librarySize() const
    {
        const juce::ScopedLock sl (library->lock);
        return library->samples.size();
    }

    // Gives an empty SampleInfo when the path has no record, so tests can compare its fields
    // without a separate check.
    SampleInfo libraryRecord (const juce::File& file) const
    {
        const juce::ScopedLock sl (library->lock);
        const auto found = library->byPath.find (file.getFullPathName());
        return found == library->byPath.end() ? SampleInfo {} : library->samples[found->second];
    }

    SampleCache cache;
    std::unique_ptr<Library> library;
    juce::File folder;
    juce::String kick;
};

TEST_F (BounceTest, BounceLandsInCustomsAsLibrarySound)
{
    IdeaState idea;
    fill (idea, 2, 5, 0, kick, "Kick 1");

    // Bouncing the same pad twice must not overwrite the first file: the second gets the " (2)"
    // form of the name. Each bounce adds its own library record.
    const auto first = SoundForge::bouncePad (idea, 2, 5, cache, *library);
    const auto second = SoundForge::bouncePad (idea, 2, 5, cache, *library);

    EXPECT_EQ (first, customs().getChildFile ("BK_Kick 1_bounce.wav"));
    EXPECT_EQ (second, customs().getChildFile ("BK_Kick 1_bounce (2).wav"));
    EXPECT_EQ (librarySize(), 2u);

    for (const auto& file : { first, second })
    {
        SCOPED_TRACE (file.getFileName());
        WavContents back;
        ASSERT_TRUE (readWav (file, back));
        EXPECT_EQ (back.bits, 24u);
        EXPECT_EQ (back.channels, 2u);
        EXPECT_NEAR (peakOf (back.audio), SoundForge::normalPeak, 1.0e-5);

        const auto info = libraryRecord (file);
        EXPECT_EQ (info.path, file.getFullPathName());
        EXPECT_TRUE (info.custom);
        EXPECT_EQ (info.cat, "Customs");
        EXPECT_TRUE (info.request.isEmpty());
        // The record must end with the "bounce" tag and carry it twice in all, along with
        // "customs".
        EXPECT_EQ (info.tags[info.tags.size() - 1], "bounce");
        int bounces = 0;
        for (const auto& tag : info.tags)
            bounces += tag == "bounce" ? 1 : 0;
        EXPECT_EQ (bounces, 2);
        EXPECT_TRUE (info.tags.contains ("customs"));
        // The 8820-frame kick lasts 200 ms at 44.1 kHz; the recorded duration must exceed 190.
        EXPECT_GT (info.dur, 190.0);
    }

    // The index on disk knows both sounds.
    library->flushSaves();
    // After the saves are flushed the index on disk must hold the second bounce's name.
    EXPECT_TRUE (indexFile().loadFileAsString().contains ("BK_Kick 1_bounce (2).wav"));
}

TEST_F (BounceTest, RendersThePadThroughItsOwnChannel)
{
    IdeaState idea;
    fill (idea, 0, 3, 0, kick, "Kick");
    idea.crate.banks[0].pads[3].reverse = true;
    idea.mixer[3].eqHigh = -12.0f;
    idea.mixer[3].cThresh = -20.0f;

    // Pad 3 must be rendered through mixer channel 3. The bounce must match a render with that
    // channel and differ by more than 0.01 from one through channel 0.
    const auto file = SoundForge::bouncePad (idea, 0, 3, cache, *library);
    WavContents back;
    ASSERT_TRUE (readWav (file, back));

    const auto expected = SoundForge::renderPad (idea.crate.banks[0].pads[3], &idea.mixer[3], cache);
    const auto unmixed = SoundForge::renderPad (idea.crate.banks[0].pads[3], &idea.mixer[0], cache);
    ASSERT_EQ (back.audio.getNumSamples(), expected.getNumSamples());
    float worst = 0.0f, apart = 0.0f;
    for (int i = 0; i < expected.getNumSamples(); ++i)
    {
        worst = juce::jmax (worst, std::abs (back.audio.getSample (0, i) - expected.getSample (0, i)));
        apart = juce::jmax (apart, std::abs (back.audio.getSample (0, i) - unmixed.getSample (0, i)));
    }
    EXPECT_LT (worst, 1.0e-6f);
    EXPECT_GT (apart, 0.01f);
}

TEST_F (BounceTest, NamesAndNothingToBounce)
{
    IdeaState idea;
    fill (idea, 1, 0, 2, kick, "Third");
    // Only layer 2 has a path and a name, yet the expected file name uses "Pad", not "Third".
    EXPECT_EQ (SoundForge::bouncePad (idea, 1, 0, cache, *library), customs().getChildFile ("BK_Pad_bounce.wav"));

    // A layer whose file is gone still bounces, as silence.
    fill (idea, 1, 1, 0, folder.getChildFile ("gone.wav").getFullPathName(), "Gone");
    const auto silent = SoundForge::bouncePad (idea, 1, 1, cache, *library);
    WavContents back;
    ASSERT_TRUE (readWav (silent, back));
    // A layer whose file is gone still makes a file and a library record. The file is silence of
    // 0.09 * 44100 = 3969 frames.
    EXPECT_EQ (back.audio.getNumSamples(), 3969); // 40 ms release + 50 ms
    EXPECT_EQ (peakOf (back.audio), 0.0f);
    EXPECT_EQ (librarySize(), 2u);

    struct Case
    {
        int bank, pad;
    };
    // Pad 1/2 has no layer. Bank or pad 16 and negative indexes are outside the crate. Each must
    // give an empty File and add no file and no record.
    for (const auto& c : { Case { 1, 2 }, Case { -1, 0 }, Case { 16, 0 }, Case { 1, 16 }, Case { 0, -5 } })
    {
        SCOPED_TRACE (juce::String (c.bank) + "/" + juce::String (c.pad));
        EXPECT_EQ (SoundForge::bouncePad (idea, c.bank, c.pad, cache, *library), juce::File());
    }
    EXPECT_EQ (filesBelow (customs()).size(), 2);
    EXPECT_EQ (librarySize(), 2u);
}

TEST_F (BounceTest, HostileLayerNamesStayInsideCustoms)
{
    const juce::String names[] = {
        "../../evil", "a/b", juce::String::charToString (1), "..", "/abs/evil", "a\\b", "..\\..\\evil",
        "tab\there", "new\nline", "del" + juce::String::charToString (0x7f), juce::String::repeatedString ("long", 300),
        juce::String::repeatedString (juce::String::charToString (0x00e9), 400),
    };

    // Every file below the data folder's parent is listed before the bounces, so any file a bounce
    // writes outside Customs would show up as new.
    const auto outside = appDataDir().getParentDirectory();
    std::set<juce::String> before;
    for (const auto& file : filesBelow (outside))
        before.insert (file.getFullPathName());

    IdeaState idea;
    int made = 0;
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.quoted());
        fill (idea, 0, 0, 0, kick, name);
        const auto file = SoundForge::bouncePad (idea, 0, 0, cache, *library);
        ASSERT_TRUE (file.existsAsFile());
        ++made;

        EXPECT_EQ (file.getParentDirectory(), customs());
        const auto fileName = file.getFileName();
        EXPECT_TRUE (fileName.startsWith ("BK_"));
        // A bounce whose name is taken gets a numbered form ending in ").wav", so either ending is
        // accepted.
        EXPECT_TRUE (fileName.endsWith ("_bounce.wav") || fileName.endsWith (").wav"));
        EXPECT_FALSE (fileName.containsAnyOf ("/\\"));
        EXPECT_FALSE (fileName.contains (".."));
        for (auto p = fileName.getCharPointer(); ! p.isEmpty(); ++p)
            EXPECT_FALSE (*p < 0x20 || *p == 0x7f);
        // The file name must stay within 200 UTF-8 bytes, even for a layer name of 400 two-byte
        // characters.
        EXPECT_LE (std::strlen (fileName.toRawUTF8()), (size_t) 200);
    }

    // Everything new below the data folder's parent is a bounce directly in
    // Customs or the library's index.
    library->flushSaves();
    for (const auto& file : filesBelow (outside))
    {
        if (before.count (file.getFullPathName()) == 0)
        {
            EXPECT_TRUE (file.getParentDirectory() == customs() || file == indexFile()) << file.getFullPathName();
        }
    }
    EXPECT_EQ (filesBelow (customs()).size(), made);
}

TEST_F (BounceTest, ConcurrentBouncesNeverShareAFile)
{
    IdeaState idea;
    fill (idea, 4, 4, 0, kick, "Same");

    constexpr int threads = 6;
    std::vector<juce::File> results (threads);
    std::vector<std::thread> workers;
    std::atomic<int> ready { 0 };
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t, copy = idea] {
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            results[(size_t) t] = SoundForge::bouncePad (copy, 4, 4, cache, *library);
        });
    for (auto& w : workers)
        w.join();

    std::set<juce::String> paths;
    for (const auto& file : results)
    {
        WavContents back;
        EXPECT_TRUE (readWav (file, back)) << file.getFullPathName();
        EXPECT_NEAR (peakOf (back.audio), SoundForge::normalPeak, 1.0e-5);
        paths.insert (file.getFullPathName());
    }
    // Six bounces of one pad must give six different files and six library records.
    EXPECT_EQ (paths.size(), (size_t) threads);
    EXPECT_EQ (filesBelow (customs()).size(), threads);
    EXPECT_EQ (librarySize(), (size_t) threads);
}

TEST_F (BounceTest, FailedBounceReportsEmptyAndAddsNothing)
{
    IdeaState idea;
    fill (idea, 0, 0, 0, kick, "Kick");

    // A plain file where the folder should be.
    customs().replaceWithText ("in the way");
    // With a plain file named Customs the bounce must return an empty File. It must leave that
    // file's text alone, add no record and write no index.
    EXPECT_EQ (SoundForge::bouncePad (idea, 0, 0, cache, *library), juce::File());
    EXPECT_EQ (customs().loadFileAsString(), "in the way");
    EXPECT_EQ (librarySize(), 0u);
    EXPECT_FALSE (indexFile().exists());

    // A folder where the file should be: the next free name is used.
    customs().deleteFile();
    // A folder holding the first free name makes the bounce use the next one, " (2)", and leave
    // the folder in place.
    customs().getChildFile ("BK_Kick_bounce.wav").createDirectory();
    EXPECT_EQ (SoundForge::bouncePad (idea, 0, 0, cache, *library), customs().getChildFile ("BK_Kick_bounce (2).wav"));
    EXPECT_TRUE (customs().getChildFile ("BK_Kick_bounce.wav").isDirectory());
    EXPECT_EQ (librarySize(), 1u);

    if (runningAsRoot())
        return; // folder permissions do not bind the superuser

    const auto before = filesBelow (customs()).size();
    // Once Customs is read-only a bounce must fail with an empty File. It must add no file and no
    // record.
    ASSERT_TRUE (customs().setReadOnly (true));
    EXPECT_EQ (SoundForge::bouncePad (idea, 0, 0, cache, *library), juce::File());
    customs().setReadOnly (false);
    EXPECT_EQ (filesBelow (customs()).size(), before);
    EXPECT_EQ (librarySize(), 1u);
}
} // namespace
} // namespace bk::test
