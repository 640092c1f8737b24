#include "engine/PadEngine.h"
#include "ScriptedFormat.h"
#include "support/WavFiles.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using bk::Engine;
using bk::test::TempFolder;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

struct PadEngineTest : ::testing::Test
{
    PadEngineTest() { engine.prepare (rate, block); }

    bk::PadSettings& pad (int b, int p) { return idea.crate.banks[(size_t) b].pads[(size_t) p]; }
    bk::PadLayer& layer (int b, int p, int l) { return pad (b, p).layers[(size_t) l]; }

    // The loaders read the paths (with the pad's generation) under lock.
    void readPathsUnder (juce::CriticalSection& lock)
    {
        engine.readPadPaths = [this, &lock] (int b, int p, juce::String (&paths)[bk::Engine::numLayers])
        {
            const juce::ScopedLock sl (lock);
            for (int l = 0; l < bk::Engine::numLayers; ++l)
                paths[l] = layer (b, p, l).path;
            return engine.padGeneration (b, p);
        };
    }

    // A pad whose level stays put: no attack, no decay, full sustain.
    bk::PadSettings& flatPad (int b, int p)
    {
        auto& s = pad (b, p);
        s.attack = 0.0f;
        s.decay = 0.0f;
        s.sustain = 1.0f;
        return s;
    }

    juce::String file (const juce::String& name, int frames, const bk::test::SampleFunction& fn,
                       double fileRate = rate, int channels = 1)
    {
        auto f = tmp.file (name);
        if (! f.existsAsFile())
        {
            EXPECT_TRUE (bk::test::writeWav (f, fileRate, channels, frames, fn));
        }
        return f.getFullPathName();
    }

    juce::String constant (float level = 0.5f, int frames = 44100)
    {
        return file ("const" + juce::String (level) + "_" + juce::String (frames) + ".wav", frames,
                     [level] (int, int) { return level; });
    }

    // Frame k holds k / 1000, so the output shows the read position.
    juce::String ramp (int frames = 1000)
    {
        return file ("ramp" + juce::String (frames) + ".wav", frames, [] (int, int i) { return (float) i / 1000.0f; });
    }

    juce::String sine (double hz, double fileRate = rate, int frames = 2 * 44100)
    {
        return file ("sine" + juce::String (hz) + "_" + juce::String ((int) fileRate) + ".wav", frames,
                     [=] (int, int i) { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fileRate); },
                     fileRate);
    }

    void assign (int b, int p, int l, const juce::String& path)
    {
        layer (b, p, l).path = path;
        engine.loadPadSamples (b, p);
    }

    // Renders n samples block by block, as the render callback does, and
    // returns the left side of one channel.
    std::vector<float> render (int n, int channel = 0)
    {
        std::vector<float> out;
        out.reserve ((size_t) n);
        for (int done = 0; done < n;)
        {
            const int m = juce::jmin ((int) engine.blockSize, n - done);
            for (auto& b : engine.channelBuffers)
                b.clear();
            engine.renderVoices (m);
            const float* left = engine.channelBuffers[(size_t) channel].getReadPointer (0);
            out.insert (out.end(), left, left + m);
            done += m;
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

    TempFolder tmp;
    bk::IdeaState idea;
    Engine engine { idea };
};

double frequencyOf (const std::vector<float>& x, double sampleRate)
{
    int crossings = 0;
    int first = -1, last = -1;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = (int) i;
            last = (int) i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}
} // namespace

//==============================================================================
TEST_F (PadEngineTest, PitchMovesTheRateOfPlayback)
{
    struct Case { float padPitch, layerPitch; double fileRate, expectedHz; };
    const Case cases[] = {
        { 0.0f, 0.0f, rate, 441.0 },
        { 12.0f, 0.0f, rate, 882.0 },
        { 12.0f, -12.0f, rate, 441.0 },  // pad and layer pitch add up
        { 0.0f, -12.0f, rate, 220.5 },
        { 7.0f, 0.0f, rate, 441.0 * std::pow (2.0, 7.0 / 12.0) },
        { 0.0f, 0.0f, 48000.0, 441.0 * 48000.0 / 44100.0 }, // the file's own rate is kept
    };

    for (const auto& c : cases)
    {
        flatPad (0, 0).pitch = c.padPitch;
        layer (0, 0, 0).pitch = c.layerPitch;
        assign (0, 0, 0, sine (441.0 * c.fileRate / rate, c.fileRate));

        engine.noteOn (0, 0, 1.0f);
        const auto& v = engine.voices[0];
        EXPECT_NEAR (v.increment, std::pow (2.0, (c.padPitch + c.layerPitch) / 12.0) * c.fileRate / rate, 1e-12);
        EXPECT_NEAR (frequencyOf (render (22050), rate), c.expectedHz, c.expectedHz * 0.003)
            << c.padPitch << " " << c.layerPitch << " " << c.fileRate;

        engine.voices[0].active = false;
    }
}

TEST_F (PadEngineTest, TrimsBoundPlaybackBothWays)
{
    assign (0, 0, 0, ramp (1000));
    layer (0, 0, 0).trimStart = 0.25f;
    layer (0, 0, 0).trimEnd = 0.75f;

    flatPad (0, 0).reverse = false;
    engine.noteOn (0, 0, 1.0f);
    EXPECT_EQ (engine.voices[0].startFrame, 250);
    EXPECT_EQ (engine.voices[0].endFrame, 750);
    // Positions 250..748, ending on reaching 749; the last 4 ms (176
    // frames) fall in a straight line towards silence.
    auto fade = [] (int i) { return std::min (1.0f, (float) (499 - i) / 176.0f); };
    auto forward = render (1000);
    for (int i = 0; i < 499; ++i)
        ASSERT_NEAR (forward[(size_t) i], (0.250f + (float) i / 1000.0f) * fade (i), 1e-6f) << i;
    EXPECT_FLOAT_EQ (forward[498], 0.748f / 176.0f);
    EXPECT_EQ (forward[499], 0.0f);
    EXPECT_FALSE (engine.voices[0].active);

    // Backwards from 749, ending on reaching 250.
    pad (0, 0).reverse = true;
    engine.noteOn (0, 0, 1.0f);
    auto backward = render (1000);
    for (int i = 0; i < 499; ++i)
        ASSERT_NEAR (backward[(size_t) i], (0.749f - (float) i / 1000.0f) * fade (i), 1e-6f) << i;
    EXPECT_FLOAT_EQ (backward[498], 0.251f / 176.0f);
    EXPECT_EQ (backward[499], 0.0f);
    EXPECT_FALSE (engine.voices[0].active);
}

TEST_F (PadEngineTest, TrimEndsInMidWaveFadeInsteadOfStepping)
{
    // A 1 kHz sine (0.5) trimmed so that its end falls in mid-wave. However
    // it plays, the steps over the frames before the end and from the last
    // one to silence stay under twice the steady step of the sine; the fade
    // takes the last 4 ms of output (or half of a shorter stretch) and the
    // stretch keeps its length.
    assign (0, 0, 0, sine (1000.0));
    const double steady = 0.5 * juce::MathConstants<double>::twoPi * 1000.0 / rate;

    struct Case { float start, end; bool reverse; float pitch; };
    const Case cases[] = {
        { 0.1f, 0.3012f, false, 0.0f },
        { 0.1003f, 0.3f, true, 0.0f },
        { 0.1f, 0.3012f, false, 12.0f },
        { 0.1f, 0.1006f, false, 0.0f }, // 52 frames: the fade takes half
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << ".." << c.end << (c.reverse ? " reversed" : "") << " pitch " << c.pitch);
        layer (0, 0, 0).trimStart = c.start;
        layer (0, 0, 0).trimEnd = c.end;
        flatPad (0, 0).reverse = c.reverse;
        pad (0, 0).pitch = c.pitch;
        engine.noteOn (0, 0, 1.0f);
        const auto& v = engine.voices[0];
        const double stretch = (double) (v.endFrame - 1 - v.startFrame) / v.increment;
        const int expectedLength = (int) std::ceil (stretch);
        const int fade = (int) std::min (176.0, stretch / 2.0);
        const double edge = c.reverse ? v.startFrame : v.endFrame - 1;
        ASSERT_GT (std::abs (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * edge / rate)), 0.5) << "not mid-wave";

        const auto out = render (expectedLength + 1024);
        int length = (int) out.size();
        while (length > 0 && out[(size_t) length - 1] == 0.0f)
            --length;
        EXPECT_NEAR (length, expectedLength, 1);

        const double speed = std::exp2 (c.pitch / 12.0);
        double worst = 0.0;
        for (int i = std::max (1, length - fade - 50); i <= length; ++i)
            worst = std::max (worst, (double) std::abs (out[(size_t) i] - out[(size_t) i - 1]));
        EXPECT_LT (worst, 2.0 * steady * speed);
        EXPECT_LT (std::abs (out[(size_t) length - 1]), 0.5f * 2.0f / (float) fade);
        EXPECT_FALSE (engine.voices[0].active);
    }
}

TEST_F (PadEngineTest, TrimEdgeCases)
{
    struct Case { float start, end; int startFrame, endFrame; int sounding; };
    const Case cases[] = {
        { 0.0f, 1.0f, 0, 999, 998 },      // the whole sound less its last two frames
        { 0.5f, 0.5f, 500, 501, 0 },      // trimmed to nothing
        { 0.8f, 0.2f, 800, 801, 0 },      // end before start
        { -0.5f, 0.1f, 0, 100, 99 },      // a start before the sound clamps to 0
        { 1.5f, 3.0f, 998, 999, 0 },      // beyond the end: nothing left to play
        { 0.1f, 20.0f, 100, 999, 898 },
    };

    assign (0, 0, 0, ramp (1000));
    flatPad (0, 0);
    for (const auto& c : cases)
    {
        layer (0, 0, 0).trimStart = c.start;
        layer (0, 0, 0).trimEnd = c.end;
        engine.noteOn (0, 0, 1.0f);
        EXPECT_EQ (engine.voices[0].startFrame, c.startFrame) << c.start << ".." << c.end;
        EXPECT_EQ (engine.voices[0].endFrame, c.endFrame) << c.start << ".." << c.end;

        const auto out = render (1100);
        int sounding = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != 0.0f || (i == 0 && c.startFrame == 0 && c.sounding > 0))
                ++sounding;
        EXPECT_EQ (sounding, c.sounding) << c.start << ".." << c.end;
        EXPECT_EQ (activeVoices(), 0);
    }
}

//==============================================================================
TEST_F (PadEngineTest, ChokeGroupFadesOtherPadsIn8ms)
{
    const auto level = constant (0.5f);
    assign (0, 0, 0, level);
    assign (0, 1, 0, level);
    assign (0, 2, 0, level);
    flatPad (0, 0).choke = 3;
    flatPad (0, 1).choke = 3;
    flatPad (0, 2).choke = 0;

    engine.noteOn (0, 0, 1.0f);
    render (1000);
    engine.noteOn (0, 2, 1.0f); // group 0 chokes nothing
    EXPECT_FALSE (engine.voices[0].released);

    engine.noteOn (0, 1, 1.0f);
    EXPECT_TRUE (engine.voices[0].released);
    const auto fade = render (1000, 0);

    // A linear fall from 0.5 to 0 over 8 ms (352.8 samples).
    const double perSample = 0.5 / (0.008 * rate);
    for (int i : { 0, 100, 200, 300, 350 })
        EXPECT_NEAR (fade[(size_t) i], 0.5 - perSample * (i + 1), 1e-3) << i;
    EXPECT_EQ (fade[353], 0.0f);
    EXPECT_FALSE (engine.voices[0].active);

    // The choking pad and the ungrouped pad play on at full level.
    auto other = render (10, 1);
    EXPECT_FLOAT_EQ (other[5], 0.5f);
    auto ungrouped = render (10, 2);
    EXPECT_FLOAT_EQ (ungrouped[5], 0.5f);
}

TEST_F (PadEngineTest, ChokeReachesReleasedVoicesAndPadsThatCannotPlay)
{
    const auto level = constant (0.5f);
    assign (0, 0, 0, level);
    flatPad (0, 0).choke = 2;
    pad (0, 0).release = 500.0f;

    // A gate release of 500 ms is cut short by the choke.
    engine.noteOn (0, 0, 1.0f);
    render (100);
    engine.voices[0].noteOff();

    // Pad 1 has a path whose file is missing: it plays nothing, but chokes.
    flatPad (0, 1).choke = 2;
    assign (0, 1, 0, tmp.file ("missing.wav").getFullPathName());
    engine.noteOn (0, 1, 1.0f);
    EXPECT_EQ (activeVoices(), 1);
    render ((int) (0.008 * rate) + 2);
    EXPECT_EQ (activeVoices(), 0);

    // A pad without any layer path does nothing at all, not even choke.
    engine.noteOn (0, 0, 1.0f);
    flatPad (0, 3).choke = 2;
    engine.noteOn (0, 3, 1.0f);
    EXPECT_FALSE (engine.voices[0].released);
    EXPECT_FLOAT_EQ (render (400)[399], 0.5f);
}

TEST_F (PadEngineTest, RetriggerFadesTheEarlierHitIn4ms)
{
    assign (0, 0, 0, constant (0.5f));
    flatPad (0, 0);

    engine.noteOn (0, 0, 1.0f);
    render (300);
    engine.noteOn (0, 0, 1.0f);
    ASSERT_TRUE (engine.voices[0].released);
    ASSERT_TRUE (engine.voices[1].active);
    EXPECT_FALSE (engine.voices[1].released);

    // Old voice falls over 176.4 samples while the new one plays at 0.5.
    const auto out = render (400);
    EXPECT_NEAR (out[87], 0.5f + 0.5f * (1.0f - 88.0f / 176.4f), 2e-3);
    EXPECT_FLOAT_EQ (out[180], 0.5f);
    EXPECT_FALSE (engine.voices[0].active);
    EXPECT_TRUE (engine.voices[1].active);
}

TEST_F (PadEngineTest, GateReleasedVoicesKeepTheirOwnRelease)
{
    assign (0, 0, 0, constant (0.5f));
    flatPad (0, 0).release = 100.0f;

    engine.noteOn (0, 0, 1.0f);
    render (100);
    engine.voices[0].noteOff();
    engine.noteOn (0, 0, 1.0f);

    // 20 ms later the released voice is still on its 100 ms way down.
    render ((int) (0.02 * rate));
    EXPECT_TRUE (engine.voices[0].active);
    EXPECT_NEAR (engine.voices[0].envelope.getNextSample(), 0.8f, 0.01f);
    render ((int) (0.09 * rate));
    EXPECT_FALSE (engine.voices[0].active);
}

TEST_F (PadEngineTest, StealsTheOldestVoiceAReleasedOneFirst)
{
    const auto path = constant (0.5f, 10000);
    for (int p = 0; p < 16; ++p)
    {
        flatPad (0, p);
        for (int l = 0; l < 4; ++l)
            layer (0, p, l).path = path;
        engine.loadPadSamples (0, p);
    }
    // Pads 15 down to 0: pad 15's layers (voices 0..3) are the oldest.
    for (int p = 15; p >= 0; --p)
        engine.noteOn (0, p, 1.0f);
    ASSERT_EQ (activeVoices(), 64);

    assign (1, 0, 0, path);
    assign (1, 0, 1, path);
    flatPad (1, 0);
    engine.noteOn (1, 0, 1.0f);
    EXPECT_EQ (engine.voices[0].bank, 1);
    EXPECT_EQ (engine.voices[1].bank, 1);
    EXPECT_EQ (engine.voices[0].position, 0.0);
    EXPECT_FALSE (engine.voices[0].released);
    EXPECT_EQ (activeVoices(), 64);

    // A voice on its way out goes before any that still sounds.
    engine.voices[40].noteOff();
    assign (2, 5, 0, path);
    engine.noteOn (2, 5, 1.0f);
    EXPECT_EQ (engine.voices[40].bank, 2);
    EXPECT_EQ (engine.voices[40].pad, 5);
    EXPECT_EQ (engine.voices[40].channel, 5);
}

TEST_F (PadEngineTest, AReversePadKeepsAllItsLayersWhenEveryVoiceIsBusy)
{
    // Reverse voices start at their end, the furthest read position there
    // is; none of a note's own layers may be taken for another of them.
    const auto path = constant (0.5f, 10000);
    for (int p = 0; p < 16; ++p)
    {
        flatPad (0, p);
        for (int l = 0; l < 4; ++l)
            layer (0, p, l).path = path;
        engine.loadPadSamples (0, p);
        engine.noteOn (0, p, 1.0f);
    }
    ASSERT_EQ (activeVoices(), 64);

    auto& rev = flatPad (1, 3);
    rev.reverse = true;
    assign (1, 3, 0, path);
    assign (1, 3, 1, path);
    engine.noteOn (1, 3, 1.0f);
    int layers = 0;
    for (const auto& v : engine.voices)
        layers += v.active && v.bank == 1 && v.pad == 3 ? 1 : 0;
    EXPECT_EQ (layers, 2);

    // A four-layer pad on a full engine: all four layers sound.
    auto& four = flatPad (1, 4);
    four.reverse = true;
    for (int l = 0; l < 4; ++l)
        layer (1, 4, l).path = path;
    engine.loadPadSamples (1, 4);
    engine.noteOn (1, 4, 1.0f);
    layers = 0;
    for (const auto& v : engine.voices)
        layers += v.active && v.bank == 1 && v.pad == 4 ? 1 : 0;
    EXPECT_EQ (layers, 4);
}

TEST_F (PadEngineTest, AStolenVoiceRampsOutInsteadOfStepping)
{
    // Every voice plays a sine on channel 0; a steal in mid-wave then leaves
    // no step larger than twice the sine's own.
    const auto path = sine (441.0);
    for (int p = 0; p < 16; ++p)
    {
        flatPad (0, p);
        for (int l = 0; l < 4; ++l)
            layer (0, p, l).path = path;
        engine.loadPadSamples (0, p);
        engine.noteOn (0, p, 0.25f);
    }
    auto steady = render (125, 0); // a quarter past a whole cycle: the sine at its crest
    float steadyStep = 0.0f;
    for (size_t k = 1; k < steady.size(); ++k)
        steadyStep = juce::jmax (steadyStep, std::abs (steady[k] - steady[k - 1]));
    ASSERT_GT (steadyStep, 0.0f);

    // The new note is silent (its sound starts with zeros), so the step is
    // the cut alone.
    const auto silence = file ("silence.wav", 10000, [] (int, int) { return 0.0f; });
    flatPad (2, 0);
    layer (2, 0, 0).path = silence;
    engine.loadPadSamples (2, 0);
    const float before = steady.back();
    engine.noteOn (2, 0, 1.0f);
    const auto after = render (400, 0);
    float step = std::abs (after[0] - before);
    for (size_t k = 1; k < after.size(); ++k)
        step = juce::jmax (step, std::abs (after[k] - after[k - 1]));
    EXPECT_LT (step, 2.0f * steadyStep);
}

TEST_F (PadEngineTest, TempoSyncResamplesToTheHostTempo)
{
    assign (0, 0, 0, sine (441.0));
    struct Case { bool master, padSync; float origBpm; double hostBpm, ratio; };
    const Case cases[] = {
        { true, true, 100.0f, 120.0, 1.2 },
        { true, true, 140.0f, 70.0, 0.5 },
        { false, true, 100.0f, 120.0, 1.0 }, // the idea's master switch is off
        { true, false, 100.0f, 120.0, 1.0 },
        { true, true, 0.0f, 120.0, 1.0 },    // no known tempo
        { true, true, 1.0f, 120.0, 1.0 },
        { true, true, 100.0f, 20.0, 1.0 },   // no usable host tempo
    };
    for (const auto& c : cases)
    {
        idea.masterSync = c.master;
        flatPad (0, 0).bpmSync = c.padSync;
        layer (0, 0, 0).origBpm = c.origBpm;
        engine.bpm = c.hostBpm;
        engine.noteOn (0, 0, 1.0f);
        EXPECT_NEAR (engine.voices[0].increment, c.ratio, 1e-9) << c.origBpm << " " << c.hostBpm;
        engine.voices[0].active = false;
    }

    // And the sound really plays faster: 441 Hz becomes 529.2 Hz.
    idea.masterSync = true;
    layer (0, 0, 0).origBpm = 100.0f;
    engine.bpm = 120.0;
    engine.noteOn (0, 0, 1.0f);
    EXPECT_NEAR (frequencyOf (render (22050), rate), 529.2, 1.5);
}

TEST_F (PadEngineTest, VelocityAndLayerGainSetTheLevel)
{
    assign (0, 0, 0, constant (0.5f));
    struct Case { float velToVol, velocity, layerDb, expected; };
    const Case cases[] = {
        { 1.0f, 1.0f, 0.0f, 0.5f },
        { 1.0f, 0.5f, 0.0f, 0.125f },  // a quarter of the gain
        { 0.0f, 0.5f, 0.0f, 0.5f },    // velocity ignored
        { 0.5f, 0.0f, 0.0f, 0.25f },
        { 1.0f, 1.0f, -6.0f, 0.5f * 0.501187f },
        { 1.0f, 1.0f, -100.0f, 0.0f },
        { 1.0f, 1.0f, 6.0f, 0.5f * 1.995262f },
    };
    for (const auto& c : cases)
    {
        flatPad (0, 0).velToVol = c.velToVol;
        layer (0, 0, 0).gain = c.layerDb;
        engine.noteOn (0, 0, c.velocity);
        EXPECT_NEAR (render (64)[32], c.expected, 1e-5) << c.velToVol << " " << c.velocity << " " << c.layerDb;
        engine.voices[0].active = false;
    }
}

TEST_F (PadEngineTest, EnvelopeShapesEveryLayer)
{
    const auto level = constant (0.5f);
    assign (0, 0, 0, level);
    assign (0, 0, 2, level); // two layers share the pad's envelope
    auto& p = pad (0, 0);
    p.attack = 10.0f;   // 441 samples
    p.decay = 100.0f;   // 4410 samples
    p.sustain = 0.5f;
    p.release = 40.0f;  // 1764 samples
    p.gate = true;

    engine.noteOn (0, 0, 1.0f);
    EXPECT_EQ (activeVoices(), 2);
    auto rise = render (441 + 4410 + 1000);
    EXPECT_NEAR (rise[219], 2 * 0.5f * 220.0f / 441.0f, 1e-3);   // halfway up
    EXPECT_NEAR (rise[440], 1.0f, 1e-3);                         // top of the attack
    EXPECT_NEAR (rise[441 + 2205], 2 * 0.5f * 0.75f, 2e-3);      // halfway down the decay
    EXPECT_NEAR (rise[441 + 4410 + 500], 0.5f, 1e-4);             // sustain 0.5

    for (auto& v : engine.voices)
        if (v.active)
            v.noteOff();
    auto fall = render (2000);
    EXPECT_NEAR (fall[881], 0.25f, 2e-3); // halfway through the release
    EXPECT_EQ (fall[1770], 0.0f);
    EXPECT_EQ (activeVoices(), 0);
}

TEST_F (PadEngineTest, EnvelopeStartsWithoutAttackOrDecay)
{
    assign (0, 0, 0, constant (0.5f));
    struct Case { float attack, decay, sustain, first; };
    const Case cases[] = {
        { 0.0f, 100.0f, 0.25f, 0.5f },  // starts at the top and decays
        { 0.0f, 0.0f, 0.25f, 0.125f },  // starts at the sustain level
    };
    for (const auto& c : cases)
    {
        auto& p = pad (0, 0);
        p.attack = c.attack;
        p.decay = c.decay;
        p.sustain = c.sustain;
        engine.noteOn (0, 0, 1.0f);
        EXPECT_NEAR (render (4)[0], c.first, 2e-4);
        engine.voices[0].active = false;
    }
}

TEST_F (PadEngineTest, FilterDriveAndPunchShapeTheSound)
{
    assign (0, 0, 0, sine (441.0));

    // Cutoffs are kept to the range the cutoff knob offers.
    const auto cutoff = bk::fields::of<&bk::PadSettings::filterHz>();
    const auto lowest = (float) cutoff.lowest, highest = (float) cutoff.highest;
    for (auto [asked, used] : std::initializer_list<std::pair<float, float>> {
             { lowest / 2.0f, lowest }, { highest * 2.0f, highest }, { 0.0f, lowest }, { 500.0f, 500.0f }, { lowest, lowest }, { highest, highest } })
    {
        flatPad (0, 0).filterType = 1;
        pad (0, 0).filterHz = asked;
        engine.noteOn (0, 0, 1.0f);
        EXPECT_FLOAT_EQ (engine.voices[0].filter.getCutoffFrequency(), used);
        EXPECT_EQ (engine.voices[0].filter.getType(), juce::dsp::StateVariableTPTFilterType::lowpass);
        engine.voices[0].active = false;
    }

    auto peakOf = [] (const std::vector<float>& x, size_t from)
    {
        float m = 0.0f;
        for (size_t i = from; i < x.size(); ++i)
            m = juce::jmax (m, std::abs (x[i]));
        return m;
    };

    // A low-pass at the lowest cutoff takes most of a 441 Hz tone away; a
    // high-pass there leaves it.
    ASSERT_LT (lowest, 441.0f / 8.0f);
    pad (0, 0).filterHz = lowest;
    engine.noteOn (0, 0, 1.0f);
    EXPECT_LT (peakOf (render (8820), 4410), 0.05f);
    engine.voices[0].active = false;
    pad (0, 0).filterType = 2;
    engine.noteOn (0, 0, 1.0f);
    EXPECT_EQ (engine.voices[0].filter.getType(), juce::dsp::StateVariableTPTFilterType::highpass);
    EXPECT_NEAR (peakOf (render (8820), 4410), 0.5f, 0.01f);
    engine.voices[0].active = false;

    // Drive bends every sample by tanh, normalised so full scale stays put;
    // full drive pushes a 0.5 sine almost to full scale.
    pad (0, 0).filterType = 0;
    for (float grit : { 1.0f, 0.3f, 0.0005f })
    {
        pad (0, 0).grit = grit;
        engine.noteOn (0, 0, 1.0f);
        const auto driven = render (4410);
        const auto& src = *engine.padSamples[0][0][0];
        const float x = grit > 0.001f ? 1.0f + 9.0f * grit : 0.0f;
        for (int i = 0; i < 4410; ++i)
        {
            const float in = src.buffer.getSample (0, i);
            const float expected = x > 0.0f ? std::tanh (x * in) / std::tanh (x) : in;
            ASSERT_NEAR (driven[(size_t) i], expected, 2e-6) << "grit " << grit << " at " << i;
        }
        if (grit == 1.0f)
        {
            EXPECT_NEAR (peakOf (driven, 0), std::tanh (5.0f) / std::tanh (10.0f), 1e-3);
        }
        engine.voices[0].active = false;
    }
    pad (0, 0).grit = 0.0f;

    // Punch lifts the start of a sound and settles back to unity.
    assign (0, 1, 0, constant (0.5f));
    flatPad (0, 1).punch = 1.0f;
    engine.noteOn (0, 1, 1.0f);
    const auto punched = render (44100, 1);
    EXPECT_GT (punched[20], 0.6f);
    EXPECT_NEAR (punched[43000], 0.5f, 0.01f); // settled, before the fade at the sound's end
    engine.voices[0].active = false;
    pad (0, 1).punch = -1.0f;
    engine.noteOn (0, 1, 1.0f);
    EXPECT_LT (render (100, 1)[20], 0.4f);
}

// The voice runs its chain stage by stage over short stretches, with the
// filter written out inline and a table saturation: the result must be the
// plain sample-by-sample chain of JUCE's filter and tanh, to float accuracy,
// through attack, release and the end of the sound, forwards and backwards.
TEST_F (PadEngineTest, VoiceChainMatchesTheSampleBySampleChain)
{
    // Two channels that differ, so each side's filter state is checked.
    const auto path = file ("chain.wav", 30000, [] (int ch, int i)
                            { return 0.6f * (float) std::sin (0.031 * i + ch) + 0.3f * (float) std::sin (0.0041 * i * (ch + 1)); },
                            rate, 2);
    struct Case { int filterType; float grit, punch; bool reverse; };
    const Case cases[] = {
        { 1, 0.4f, 0.6f, false }, { 2, 0.0f, -0.5f, false }, { 0, 0.9f, 0.0f, true }, { 1, 0.0f, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        for (auto& v : engine.voices)
            v.active = false;
        auto& p = pad (0, 0);
        p.attack = 3.0f;
        p.decay = 50.0f;
        p.sustain = 0.5f;
        p.release = 40.0f;
        p.pitch = 0.37f;
        p.filterType = c.filterType;
        p.filterHz = 1800.0f;
        p.grit = c.grit;
        p.punch = c.punch;
        p.reverse = c.reverse;
        assign (0, 0, 0, path);
        engine.noteOn (0, 0, 0.8f);

        // The reference: a copy of the voice as it started, run sample by
        // sample through JUCE's own filter and the library's tanh.
        bk::Voice ref = engine.voices[0];
        ref.filter.reset();
        const auto& src = ref.sample->buffer;
        const double lower = ref.startFrame, upper = ref.endFrame - 1.0;
        const float drive = 1.0f + 9.0f * ref.grit;
        // The last 4 ms before the end of the stretch fade out.
        const double fadeFrames = std::min ((double) bk::Declick::lengthFor (rate),
                                            std::max (1.0, 0.5 * (upper - lower) / ref.increment));
        std::vector<float> expectL, expectR;
        for (int i = 0; i < 40000; ++i)
        {
            if (i == 20000)
                ref.noteOff();
            if ((ref.reverse ? ! (ref.position > lower) : ! (ref.position < upper)) || ! ref.envelope.isActive())
                break;
            const int k = (int) ref.position;
            const int k1 = juce::jmin (k + 1, src.getNumSamples() - 1);
            const float f = (float) (ref.position - k);
            float l = src.getSample (0, k) + f * (src.getSample (0, k1) - src.getSample (0, k));
            float r = src.getSample (1, k) + f * (src.getSample (1, k1) - src.getSample (1, k));
            if (ref.filterType != 0)
            {
                l = ref.filter.processSample (0, l);
                r = ref.filter.processSample (1, r);
            }
            if (ref.grit > 0.001f)
            {
                l = std::tanh (drive * l) / std::tanh (drive);
                r = std::tanh (drive * r) / std::tanh (drive);
            }
            if (std::abs (ref.punch) > 0.001f)
            {
                const float e = std::abs (l) + std::abs (r);
                ref.punchFast += (e - ref.punchFast) * ref.punchFastCoeff;
                ref.punchSlow += (e - ref.punchSlow) * ref.punchSlowCoeff;
                const float g = juce::jlimit (0.1f, 4.0f, 1.0f + 2.5f * ref.punch * (ref.punchFast - ref.punchSlow)
                                                                     / (ref.punchFast + ref.punchSlow + 0.0001f));
                l *= g;
                r *= g;
            }
            const double toEnd = ref.reverse ? ref.position - lower : upper - ref.position;
            const float endGain = (float) std::min (1.0, toEnd / (ref.increment * fadeFrames));
            const float level = ref.envelope.getNextSample() * ref.gain * endGain;
            expectL.push_back (l * level);
            expectR.push_back (r * level);
            ref.position += ref.reverse ? -ref.increment : ref.increment;
        }
        ASSERT_GT (expectL.size(), 1000u);

        std::vector<float> gotL, gotR;
        for (int done = 0; done < 40000; done += block)
        {
            if (done == 20000 - 20000 % block)
            {
                // The release lands inside this block in the reference: render
                // up to it, release, render the rest.
                const int before = 20000 - done;
                juce::AudioBuffer<float> a (2, before), b (2, block - before);
                a.clear();
                b.clear();
                engine.voices[0].render (a, before);
                engine.voices[0].noteOff();
                engine.voices[0].render (b, block - before);
                for (int i = 0; i < before; ++i)
                    gotL.push_back (a.getSample (0, i)), gotR.push_back (a.getSample (1, i));
                for (int i = 0; i < block - before; ++i)
                    gotL.push_back (b.getSample (0, i)), gotR.push_back (b.getSample (1, i));
                continue;
            }
            juce::AudioBuffer<float> out (2, block);
            out.clear();
            engine.voices[0].render (out, block);
            for (int i = 0; i < block; ++i)
                gotL.push_back (out.getSample (0, i)), gotR.push_back (out.getSample (1, i));
        }

        float worst = 0.0f;
        for (size_t i = 0; i < gotL.size(); ++i)
        {
            const float wantL = i < expectL.size() ? expectL[i] : 0.0f;
            const float wantR = i < expectR.size() ? expectR[i] : 0.0f;
            worst = juce::jmax (worst, std::abs (gotL[i] - wantL), std::abs (gotR[i] - wantR));
        }
        EXPECT_LT (worst, 1.0e-6f) << "filter " << c.filterType << " grit " << c.grit << " punch " << c.punch;
        EXPECT_FALSE (engine.voices[0].active) << "the voice ended with its sound or its release";
    }
}

// The voice's envelope is JUCE's to the bit: sample by sample, and run over
// stretches of any length, through every stage, a release in each stage, a
// forced fade that changes the settings mid-stage, and zero times.
TEST (PadEnvelopeTest, MatchesJuceAdsrToTheBit)
{
    struct Case { juce::ADSR::Parameters start; int offAt; bool fade; };
    const Case cases[] = {
        { { 0.003f, 0.05f, 0.5f, 0.04f }, 100, false },   // release in the attack
        { { 0.003f, 0.05f, 0.5f, 0.04f }, 1000, false },  // in the decay
        { { 0.003f, 0.05f, 0.5f, 0.04f }, 5000, false },  // in the sustain
        { { 0.0f, 0.0f, 1.0f, 0.0f }, 300, false },       // no stages at all
        { { 0.0f, 0.01f, 0.3f, 0.0f }, 200, false },      // decay, no release
        { { 0.002f, 0.0f, 0.7f, 0.01f }, 50, true },      // a fade in the attack
        { { 0.01f, 0.01f, 0.0f, 0.005f }, 700, true },    // a fade in the decay
        { { 0.001f, 0.001f, 0.8f, 0.02f }, 3000, true },  // a fade in the sustain
    };
    const double rate = 48000.0;
    juce::Random random (3);

    for (const auto& c : cases)
    {
        juce::ADSR juceEnv;
        bk::PadEnvelope stepped, run;
        juceEnv.setSampleRate (rate);
        stepped.setSampleRate (rate);
        run.setSampleRate (rate);
        for (auto* e : { &stepped, &run })
        {
            e->setParameters (c.start);
            e->reset();
            e->noteOn();
        }
        juceEnv.setParameters (c.start);
        juceEnv.reset();
        juceEnv.noteOn();

        const auto release = [&c] (auto& e)
        {
            if (c.fade)
                e.setParameters ({ 0.0f, 0.0f, 1.0f, 0.008f });
            if (e.isActive())
                e.noteOff();
        };

        int frame = 0, ended = -1;
        while (frame < 12000 && ended < 0)
        {
            const int stretch = juce::jmin (1 + random.nextInt (67), c.offAt > frame ? c.offAt - frame : 12000);
            if (frame == c.offAt)
            {
                release (juceEnv);
                release (stepped);
                release (run);
            }
            float level[67], want[67];
            const float gain = 0.25f + random.nextFloat();
            for (int i = 0; i < stretch; ++i)
                level[i] = random.nextFloat();

            int wanted = 0;
            for (; wanted < stretch && juceEnv.isActive(); ++wanted)
            {
                const float v = juceEnv.getNextSample();
                ASSERT_EQ (stepped.getNextSample(), v) << "frame " << frame + wanted;
                want[wanted] = v * gain * level[wanted];
            }
            const int done = run.apply (level, stretch, gain);
            ASSERT_EQ (done, wanted) << "frame " << frame;
            for (int i = 0; i < done; ++i)
                ASSERT_EQ (level[i], want[i]) << "frame " << frame + i;
            ASSERT_EQ (run.isActive(), juceEnv.isActive()) << "frame " << frame;
            if (done < stretch)
                ended = frame + done;
            frame += stretch;
        }
        EXPECT_GE (ended, c.offAt) << "the envelope ends with its release";
        EXPECT_LT (ended, c.offAt + 2000) << "the envelope ends with its release";
    }
}

// The voice's filter runs both channels packed in one register where the
// machine has one: the same arithmetic as one channel after the other, to
// the bit, for both outputs, odd and even stretch lengths, across stretches.
TEST (InlineSvfTest, PackedChannelsMatchOneChannelAfterTheOther)
{
    juce::Random random (11);
    for (const float cutoff : { 40.0f, 1800.0f, 18000.0f })
    {
        for (const bool lowPass : { true, false })
        {
            bk::InlineSvf packed, plain;
            packed.setup (44100.0, cutoff, 0.70710677f);
            plain.setup (44100.0, cutoff, 0.70710677f);
            float l1[64], r1[64], l2[64], r2[64];
            for (const int n : { 64, 63, 1, 2, 17, 64 })
            {
                for (int i = 0; i < n; ++i)
                {
                    l1[i] = l2[i] = random.nextFloat() * 2.0f - 1.0f;
                    r1[i] = r2[i] = random.nextFloat() * 2.0f - 1.0f;
                }
                if (lowPass)
                {
                    packed.run<true> (l1, r1, n);
                    plain.runScalar<true> (l2, r2, n);
                }
                else
                {
                    packed.run<false> (l1, r1, n);
                    plain.runScalar<false> (l2, r2, n);
                }
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (l1[i], l2[i]) << "cutoff " << cutoff << " low-pass " << lowPass << " frame " << i;
                    ASSERT_EQ (r1[i], r2[i]) << "cutoff " << cutoff << " low-pass " << lowPass << " frame " << i;
                }
            }
        }
    }
}

// Restoring a project decodes its files side by side into the cache: the
// sounds are the ones a one-by-one decode gives, repeats are decoded once,
// paths that name no file are passed over, and a sound nobody holds any more
// is let go of once the batch is done.
TEST_F (PadEngineTest, ParallelDecodeGivesTheSameSounds)
{
    juce::StringArray paths;
    for (int i = 0; i < 12; ++i)
        paths.add (file ("many" + juce::String (i) + ".wav", 2000 + 300 * i,
                         [i] (int ch, int k) { return (float) std::sin (0.01 * (i + 1) * k + ch); }, rate, 1 + i % 2));
    paths.add (paths[3]);
    paths.add ({});
    paths.add (tmp.file ("missing.wav").getFullPathName());
    const auto earlier = file ("earlier.wav", 500, [] (int, int) { return 0.5f; });
    ASSERT_NE (engine.cache.get (earlier), nullptr);
    ASSERT_TRUE (engine.cache.contains (earlier));

    engine.decodeThreads = 4;
    const auto held = engine.decodeIntoCache (paths);
    EXPECT_EQ (std::count_if (held.begin(), held.end(), [] (const auto& s) { return s != nullptr; }), 12);

    bk::SampleCache serial;
    for (int i = 0; i < 12; ++i)
    {
        ASSERT_TRUE (engine.cache.contains (paths[i]));
        const auto a = engine.cache.get (paths[i]);
        const auto b = serial.get (paths[i]);
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);
        ASSERT_EQ (a->getLength(), b->getLength());
        EXPECT_EQ (a->sampleRate, b->sampleRate);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (a->buffer.getReadPointer (ch), b->buffer.getReadPointer (ch),
                                    sizeof (float) * (size_t) a->getLength()), 0);
    }
    EXPECT_EQ (engine.cache.samples.size(), 12u) << "the earlier, unused sound was let go of";
    EXPECT_FALSE (engine.cache.contains (earlier));
    EXPECT_TRUE (engine.cache.retired.empty()) << "every file decoded once";
}

TEST_F (PadEngineTest, LayersThatCannotPlayAreSkipped)
{
    assign (0, 0, 0, constant (0.5f));
    assign (0, 0, 1, tmp.file ("nothing-here.wav").getFullPathName());
    assign (0, 0, 2, file ("one.wav", 1, [] (int, int) { return 1.0f; })); // fewer than 2 frames
    assign (0, 0, 3, constant (0.25f));
    flatPad (0, 0);

    engine.noteOn (0, 0, 1.0f);
    EXPECT_EQ (activeVoices(), 2);
    EXPECT_FLOAT_EQ (render (10)[5], 0.75f);
    EXPECT_EQ (engine.padSamples[0][0][1], nullptr);
}

TEST_F (PadEngineTest, VoicesKeepTheirSoundWhenThePadChanges)
{
    const auto first = constant (0.5f);
    assign (0, 0, 0, first);
    flatPad (0, 0);
    engine.noteOn (0, 0, 1.0f);
    render (100);

    assign (0, 0, 0, constant (0.25f));
    EXPECT_FLOAT_EQ (render (10)[5], 0.5f);
    engine.noteOn (0, 0, 1.0f);
    EXPECT_FLOAT_EQ (render (400)[300], 0.25f);

    // Clearing a layer empties its table entry.
    layer (0, 0, 0).path = {};
    engine.loadPadSamples (0, 0);
    EXPECT_EQ (engine.padSamples[0][0][0], nullptr);
}

TEST_F (PadEngineTest, LoadAllPadsVisitsPadsWithSoundAndStopsWhenAsked)
{
    const auto path = constant (0.5f);
    layer (0, 3, 0).path = path;
    layer (7, 15, 2).path = path;
    layer (15, 0, 3).path = path;

    bk::CancelFlag stopped;
    stopped.cancel();
    engine.loadAllPads (&stopped);
    EXPECT_EQ (engine.padSamples[0][3][0], nullptr);
    EXPECT_TRUE (engine.cache.samples.empty());

    bk::CancelFlag running;
    engine.loadAllPads (&running);
    EXPECT_NE (engine.padSamples[0][3][0], nullptr);
    EXPECT_NE (engine.padSamples[7][15][2], nullptr);
    EXPECT_NE (engine.padSamples[15][0][3], nullptr);
    EXPECT_EQ (engine.padSamples[0][3][0], engine.padSamples[15][0][3]); // decoded once

    // With a path reader set the loaders read through it.
    juce::CriticalSection recordLock;
    readPathsUnder (recordLock);
    layer (0, 3, 0).path = {};
    engine.loadAllPads (nullptr);
    EXPECT_NE (engine.padSamples[7][15][2], nullptr);
    EXPECT_NE (engine.padSamples[0][3][0], nullptr); // pads without sound are skipped, not cleared
}

TEST_F (PadEngineTest, SettingsThatAreNoNumbersNeverReachTheOutput)
{
    // Documents can carry "nan" and "inf"; none of it may leave the voice.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    using Edit = std::function<void (bk::PadSettings&)>;
    const std::pair<const char*, Edit> edits[] = {
        { "attack", [=] (auto& p) { p.attack = nan; } },
        { "decay", [=] (auto& p) { p.decay = inf; } },
        { "sustain nan", [=] (auto& p) { p.sustain = nan; } },
        { "sustain inf", [=] (auto& p) { p.sustain = inf; } },
        { "release", [=] (auto& p) { p.release = nan; } },
        { "pitch", [=] (auto& p) { p.pitch = nan; } },
        { "huge pitch", [=] (auto& p) { p.pitch = 1.0e6f; } },
        { "filter", [=] (auto& p) { p.filterType = 1; p.filterHz = nan; } },
        { "grit", [=] (auto& p) { p.grit = nan; } },
        { "punch", [=] (auto& p) { p.punch = inf; } },
        { "velocity", [=] (auto& p) { p.velToVol = nan; } },
        { "layer gain nan", [=] (auto& p) { p.layers[0].gain = nan; } },
        { "layer gain inf", [=] (auto& p) { p.layers[0].gain = inf; } },
        { "layer gain huge", [=] (auto& p) { p.layers[0].gain = 1.0e4f; } },
        { "layer pitch", [=] (auto& p) { p.layers[0].pitch = -inf; } },
        { "trims", [=] (auto& p) { p.layers[0].trimStart = nan; p.layers[0].trimEnd = -inf; } },
        { "tempo", [=] (auto& p) { p.bpmSync = true; p.layers[0].origBpm = nan; } },
    };

    assign (0, 0, 0, sine (441.0));
    for (const auto& [what, edit] : edits)
    {
        const auto saved = pad (0, 0);
        edit (pad (0, 0));
        engine.noteOn (0, 0, 1.0f);
        const auto out = render (2048);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE (std::isfinite (out[i])) << what << " at " << i;
        for (auto& v : engine.voices)
            v.active = false;
        pad (0, 0) = saved;
    }
}

//==============================================================================
TEST_F (PadEngineTest, PreviewPlaysTheLastRequestedFile)
{
    auto& pv = engine.previewVoice;
    engine.previewFile (constant (0.5f));
    engine.previewFile (constant (0.25f, 48000));
    engine.startPendingPreview();
    ASSERT_TRUE (pv.active);
    EXPECT_EQ (pv.sample->getLength(), 48000);
    EXPECT_EQ (pv.endFrame, 47999);
    EXPECT_DOUBLE_EQ (pv.increment, 1.0);
    EXPECT_EQ (engine.previewPending, nullptr);

    juce::AudioBuffer<float> out (2, 200);
    out.clear();
    pv.render (out, 200);
    EXPECT_NEAR (out.getSample (0, 43), 0.25f * 0.9f * 44.0f / 88.2f, 1e-3); // 2 ms rise
    EXPECT_NEAR (out.getSample (1, 150), 0.25f * 0.9f, 1e-5);

    // An unreadable file cancels a waiting preview but not the playing one.
    engine.previewFile (constant (0.5f));
    engine.previewFile (tmp.file ("gone.wav").getFullPathName());
    engine.startPendingPreview();
    EXPECT_EQ (pv.sample->getLength(), 48000);
    EXPECT_TRUE (pv.active);

    // The pads never touch the preview voice.
    for (auto& v : engine.voices)
        v.fadeOut (0.01f);
    EXPECT_FALSE (pv.released);
}

TEST_F (PadEngineTest, StopPreviewReleasesWithinOneBlock)
{
    auto& pv = engine.previewVoice;
    engine.previewFile (constant (0.5f));
    engine.startPendingPreview();
    juce::AudioBuffer<float> out (2, block);
    pv.render (out, block);

    engine.previewFile (constant (0.25f));
    engine.stopPreview();
    EXPECT_EQ (engine.previewPending, nullptr);
    EXPECT_FALSE (pv.released); // the voice is the render thread's

    engine.startPendingPreview();
    EXPECT_TRUE (pv.released);
    EXPECT_FLOAT_EQ (pv.sample->buffer.getSample (0, 0), 0.5f); // nothing new started

    // 50 ms from full level: 2205 samples.
    out.setSize (2, 2300);
    out.clear();
    pv.render (out, 2300);
    EXPECT_NEAR (out.getSample (0, 1102), 0.5f * 0.9f * 0.5f, 2e-3);
    EXPECT_FALSE (pv.active);

    // A busy preview lock only delays the start to a later block.
    engine.previewFile (constant (0.5f));
    {
        const juce::SpinLock::ScopedLockType held (engine.previewLock);
        engine.startPendingPreview();
        EXPECT_FALSE (pv.active);
    }
    engine.startPendingPreview();
    EXPECT_TRUE (pv.active);
}

//==============================================================================
TEST_F (PadEngineTest, RenderingAllocatesAndFreesNothing)
{
    const auto a = constant (0.5f, 3000);
    const auto b = sine (441.0);
    for (int p = 0; p < 16; ++p)
    {
        auto& s = pad (0, p);
        s.filterType = 1 + p % 2;
        s.grit = 0.3f;
        s.punch = 0.5f;
        s.choke = p % 3;
        s.reverse = p % 4 == 0;
        s.bpmSync = true;
        layer (0, p, 0).path = a;
        layer (0, p, 1).path = b;
        layer (0, p, 2).path = b;
        layer (0, p, 3).origBpm = 90.0f;
        layer (0, p, 3).path = a;
        engine.loadPadSamples (0, p);
    }
    engine.previewFile (b);
    render (block);

    // The short sound ends inside the counted blocks, and its table entry is
    // gone by then: the voice drops the last player's reference on the render
    // thread, and the cache's own keeps the audio alive.
    for (int p = 0; p < 16; ++p)
        engine.noteOn (0, p, 0.8f);
    for (int p = 0; p < 16; ++p)
    {
        layer (0, p, 0).path = {};
        engine.loadPadSamples (0, p);
    }

    bk::test::AllocationScope scope;
    for (int i = 0; i < 200; ++i)
    {
        if (i % 10 == 0)
            engine.noteOn (0, i % 16, 1.0f); // fills, chokes, retriggers and steals
        if (i == 50)
            engine.stopPreview();
        for (auto& buf : engine.channelBuffers)
            buf.clear();
        engine.renderVoices (block);
        engine.startPendingPreview();
        engine.previewVoice.render (engine.channelBuffers[0], block);
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}

TEST_F (PadEngineTest, ChannelBuffersFeedTheStripsWithoutAllocating)
{
    // Pad 2 at 0.5 through channel strip 2 at 0 dB, centre pan: 0.5 x 0.7071
    // per side on the drum bus, and the strip's meter in the engine's peaks.
    assign (0, 2, 0, constant (0.5f));
    flatPad (0, 2);
    idea.mixer[2].eqLow = 3.0f; // the EQ is recomputed on the first block
    juce::AudioBuffer<float> drumBus (2, block);
    bk::OutputBuses outputs {};
    engine.noteOn (0, 2, 1.0f);

    bk::test::AllocationScope scope;
    for (int i = 0; i < 20; ++i)
    {
        for (auto& b : engine.channelBuffers)
            b.clear();
        drumBus.clear();
        engine.renderVoices (block);
        bk::mixPadChannels (engine.strips, idea.mixer, engine.channelBuffers, block, engine.sampleRate,
                            drumBus, outputs, engine.channelPeaks.data());
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_TRUE (engine.strips[2].primed);
    EXPECT_GT (engine.channelPeaks[2].load(), 0.5f); // the low shelf lifts a constant
    EXPECT_EQ (engine.channelPeaks[3].load(), 0.0f);
    EXPECT_NEAR (drumBus.getSample (1, 100), engine.channelBuffers[2].getSample (1, 100) * 0.70710678f, 1e-5f);
}

//==============================================================================
// The threads of a running instance: the render callback, the message
// thread replacing paths under the path lock (bumping the pad's generation)
// and reloading after it, the pad-load thread loading everything, the
// browser previewing. No loader takes the render lock.
TEST_F (PadEngineTest, LoadersPreviewsAndRenderingRunTogether)
{
    const juce::String paths[] = { constant (0.5f, 2000), constant (0.25f, 3000), sine (441.0) };
    juce::CriticalSection renderLock, pathLock;
    readPathsUnder (pathLock);
    for (int p = 0; p < 16; ++p)
    {
        flatPad (0, p).choke = p % 2;
        layer (0, p, 0).path = paths[p % 3];
    }

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            const juce::ScopedLock sl (renderLock);
            engine.noteOn (0, i % 16, 1.0f);
            for (auto& b : engine.channelBuffers)
                b.clear();
            engine.renderVoices (64);
            engine.startPendingPreview();
            engine.previewVoice.render (engine.channelBuffers[0], 64);
        }
    });

    // The pad-load job and its stop request.
    bk::CancelFlag padLoadStop;
    std::thread loader ([&]
    {
        while (! padLoadStop.isCancelled())
            engine.loadAllPads (&padLoadStop);
    });

    std::thread browser ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            engine.previewFile (paths[i % 3]);
            if (i % 7 == 0)
                engine.stopPreview();
        }
    });

    // Message thread: assign a new sound to a pad, then reload that pad.
    for (int i = 0; i < 300; ++i)
    {
        const int p = i % 16;
        {
            // As the processor changes paths: under the loaders' lock and the
            // render lock (the render reads the live paths).
            const juce::ScopedLock sl (pathLock);
            const juce::ScopedLock rl (renderLock);
            layer (0, p, i % 4).path = paths[(i / 16) % 3];
            engine.bumpPadGeneration (0, p);
        }
        engine.loadPadSamples (0, p);
    }

    browser.join();
    padLoadStop.cancel();
    loader.join();
    done = true;
    audio.join();

    // The table mirrors the final paths: no load of an older path landed
    // after the last reload of its pad.
    for (int p = 0; p < 16; ++p)
    {
        for (int l = 0; l < 4; ++l)
        {
            const auto& s = engine.padSamples[0][p][l];
            const auto& path = layer (0, p, l).path;
            EXPECT_EQ (s == nullptr ? juce::String() : s->path, path) << p << "/" << l;
        }
    }
}

TEST_F (PadEngineTest, ALoadOvertakenByANewerAssignmentIsDropped)
{
    auto* slow = new bk::test::ScriptedFormat();
    engine.cache.formatManager.registerFormat (slow, false);
    const auto oldPath = tmp.file ("old.fake");
    oldPath.replaceWithText ("44100 500 1");
    const auto newPath = constant (0.5f);

    juce::CriticalSection pathLock;
    readPathsUnder (pathLock);
    layer (0, 4, 0).path = oldPath.getFullPathName();

    // The pad-load thread starts decoding the old sound and is held there.
    slow->holdDecodes = true;
    std::thread loader ([&] { engine.loadPadSamples (0, 4); });
    ASSERT_TRUE (slow->entered.wait (20000));

    // Meanwhile the user assigns a new sound, which is loaded at once.
    {
        const juce::ScopedLock sl (pathLock);
        layer (0, 4, 0).path = newPath;
        engine.bumpPadGeneration (0, 4);
    }
    engine.loadPadSamples (0, 4);
    ASSERT_NE (engine.padSamples[0][4][0], nullptr);

    slow->release.signal();
    loader.join();
    ASSERT_NE (engine.padSamples[0][4][0], nullptr);
    EXPECT_EQ (engine.padSamples[0][4][0]->path, newPath);

    // The same path assigned again while an older load of it runs still
    // counts as newer: only the generation decides.
    const auto before = engine.padGeneration (0, 4);
    engine.bumpPadGeneration (0, 4);
    EXPECT_EQ (engine.padGeneration (0, 4), before + 1);

    // What the voices play is what the last load handed over.
    engine.noteOn (0, 4, 1.0f);
    ASSERT_TRUE (engine.voices[0].active);
    EXPECT_EQ (engine.voices[0].sample->path, newPath);
}

TEST_F (PadEngineTest, PrepareSetsRatesAndSizesBuffersOnlyWhenTheyChange)
{
    engine.strips[2].primed = true;
    engine.prepare (48000.0, 256);
    EXPECT_EQ (engine.sampleRate, 48000.0);
    EXPECT_EQ (engine.blockSize, 256);
    EXPECT_FALSE (engine.strips[2].primed);
    for (const auto& b : engine.channelBuffers)
    {
        EXPECT_EQ (b.getNumChannels(), 2);
        EXPECT_EQ (b.getNumSamples(), 256);
    }

    const float* before = engine.channelBuffers[9].getReadPointer (0);
    engine.prepare (48000.0, 256);
    EXPECT_EQ (engine.channelBuffers[9].getReadPointer (0), before);

    // Fades and pitch follow the new rate: an 8 ms choke is 384 samples and
    // a 44.1 kHz sound advances 44100 / 48000 frames per sample.
    assign (0, 0, 0, constant (0.5f));
    flatPad (0, 0).choke = 1;
    flatPad (0, 1).choke = 1;
    engine.noteOn (0, 0, 1.0f);
    EXPECT_DOUBLE_EQ (engine.voices[0].increment, 44100.0 / 48000.0);
    layer (0, 1, 0).path = "/nowhere.wav";
    engine.noteOn (0, 1, 1.0f);
    const auto fade = render (400);
    EXPECT_GT (fade[380], 0.0f);
    EXPECT_EQ (fade[384], 0.0f);
}
