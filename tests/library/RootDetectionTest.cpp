#include "engine/RootDetection.h"
#include "library/SoundForge.h"

#include "engine/SampleCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
double hzOf (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

// A stereo tone: partials as (multiple of the fundamental, amplitude); the
// right channel may be turned upside down against the left.
bk::LoadedSample::Ptr tone (double hz, double rate, int frames,
                            std::vector<std::pair<int, float>> partials = { { 1, 0.5f } },
                            float rightSign = 1.0f)
{
    auto s = juce::ReferenceCountedObjectPtr<bk::LoadedSample> (new bk::LoadedSample());
    s->sampleRate = rate;
    s->buffer.setSize (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        double v = 0.0;
        for (const auto& [multiple, amplitude] : partials)
            v += amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * multiple * i / rate);
        s->buffer.setSample (0, i, (float) v);
        s->buffer.setSample (1, i, (float) v * rightSign);
    }

    return s;
}
} // namespace

TEST (RootDetection, FindsTheNoteOfSinesAcrossTheRange)
{
    struct Case { double midi, rate; int frames; };
    const Case cases[] = {
        { 69.0, 44100.0, 44100 },   // 440 Hz
        { 34.5, 44100.0, 44100 },   // about 60 Hz, low in the band
        { 24.0, 48000.0, 30000 },   // C1, 32.7 Hz
        { 36.0, 44100.0, 20000 },
        { 48.3, 48000.0, 8192 },
        { 60.0, 44100.0, 2048 },    // shortest sound analysed: zero-padded window
        { 72.0, 96000.0, 96000 },
        { 81.0, 22050.0, 22050 },
        { 95.0, 44100.0, 44100 },   // 1975.5 Hz, top of the band
        { 52.25, 88200.0, 50000 },
    };

    for (const auto& c : cases)
    {
        const auto s = tone (hzOf (c.midi), c.rate, c.frames);
        const float found = bk::SoundForge::detectRootMidi (*s);
        // Low notes sit few bins apart: a looser bound there.
        const float tolerance = c.midi < 40.0 ? 0.3f : 0.1f;
        EXPECT_NEAR (found, c.midi, tolerance) << c.midi << " at " << c.rate << " Hz over " << c.frames << " frames";
    }
}

TEST (RootDetection, HarmonicTonesGiveTheirFundamental)
{
    struct Case { double midi; std::vector<std::pair<int, float>> partials; double expected; };
    const Case cases[] = {
        { 45.0, { { 1, 0.3f }, { 2, 0.2f }, { 3, 0.1f }, { 4, 0.05f } }, 45.0 },         // fundamental strongest
        { 57.0, { { 1, 0.2f }, { 2, 0.4f }, { 3, 0.15f } }, 57.0 },                      // louder second harmonic
        { 40.0, { { 1, 0.1f }, { 2, 0.15f }, { 3, 0.3f }, { 4, 0.1f } }, 40.0 + 12.0 * std::log2 (3.0) },
        { 50.0, { { 1, 0.05f }, { 2, 0.2f }, { 4, 0.4f } }, 62.0 },                      // halves once only
        { 64.0, { { 1, 0.1f }, { 2, 0.5f } }, 76.0 },                                     // the fundamental too weak to count
    };

    for (const auto& c : cases)
    {
        const auto s = tone (hzOf (c.midi), 44100.0, 22050, c.partials);
        EXPECT_NEAR (bk::SoundForge::detectRootMidi (*s), c.expected, 0.15) << "tone at " << c.midi;
    }
}

TEST (RootDetection, AnalysesTheMeanOfBothChannelsAfterTheAttack)
{
    // The left and right channels cancel: nothing to find.
    const auto cancelled = tone (220.0, 44100.0, 20000, { { 1, 0.5f } }, -1.0f);
    EXPECT_EQ (bk::SoundForge::detectRootMidi (*cancelled), -1.0f);

    // A loud low burst in the first 10 ms is skipped when there is room.
    auto s = tone (hzOf (64.0), 44100.0, 44100, { { 1, 0.2f } });
    for (int i = 0; i < 441; ++i)
        for (int ch = 0; ch < 2; ++ch)
            s->buffer.setSample (ch, i, 0.9f * (float) std::sin (juce::MathConstants<double>::twoPi * 40.0 * i / 44100.0));
    EXPECT_NEAR (bk::SoundForge::detectRootMidi (*s), 64.0f, 0.1f);

    // A mono buffer counts as both channels.
    juce::AudioBuffer<float> mono (1, 8192);
    for (int i = 0; i < 8192; ++i)
        mono.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 44100.0));
    EXPECT_NEAR (bk::detectRootMidi (mono, 44100.0), 69.0f, 0.1f);
}

TEST (RootDetection, NoPitchGivesMinusOne)
{
    struct Case { const char* what; bk::LoadedSample::Ptr sample; };
    auto silent = [] (int frames, double rate) { return tone (100.0, rate, frames, { { 1, 0.0f } }); };

    const Case cases[] = {
        { "2047 frames", tone (440.0, 44100.0, 2047) },
        { "no frames", tone (440.0, 44100.0, 0) },
        { "silence", silent (44100, 44100.0) },
        { "long silence", silent (200000, 48000.0) },
        { "short silence", silent (2048, 44100.0) },
        { "peak at the floor", tone (440.0, 44100.0, 8192, { { 1, 1.0e-9f } }) },
        { "below 25 Hz once refined", tone (23.4, 96000.0, 96000) },
        { "band empty at this rate", tone (5.0, 50.0, 4096) },
        { "no sample rate", tone (440.0, 0.0, 4096) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bk::SoundForge::detectRootMidi (*c.sample), -1.0f) << c.what;

    // The smallest sound that is analysed at all.
    EXPECT_GT (bk::SoundForge::detectRootMidi (*tone (440.0, 44100.0, 2048)), 0.0f);
}

TEST (RootDetection, LeavesTheSampleAsItWas)
{
    const auto s = tone (hzOf (57.0), 44100.0, 10000, { { 1, 0.3f }, { 2, 0.2f } });
    juce::AudioBuffer<float> before (s->buffer);
    const float first = bk::SoundForge::detectRootMidi (*s);
    EXPECT_EQ (bk::SoundForge::detectRootMidi (*s), first);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < before.getNumSamples(); ++i)
            ASSERT_EQ (s->buffer.getSample (ch, i), before.getSample (ch, i));
}
