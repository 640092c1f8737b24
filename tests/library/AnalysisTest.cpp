// Per-sound analysis and classification: generated sounds written in each
// readable format, the category rule, tempo and tags, and files whose headers
// lie.
#include "LibraryTestSupport.h"

#include <cmath>
#include <random>

namespace bk::test
{
namespace
{
constexpr double rate = 44100.0;
constexpr double twoPi = 6.283185307179586;

juce::AudioBuffer<float> silence (double seconds, int channels = 1)
{
    juce::AudioBuffer<float> buffer (channels, (int) std::lround (seconds * rate));
    buffer.clear();
    return buffer;
}

juce::AudioBuffer<float> sine (double seconds, double hz, float level = 0.8f, double fadeInSeconds = 0.0, int channels = 1)
{
    auto buffer = silence (seconds, channels);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double fade = fadeInSeconds > 0.0 ? std::min (1.0, t / fadeInSeconds) : 1.0;
        const auto v = (float) (level * fade * std::sin (twoPi * hz * t));
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, v);
    }
    return buffer;
}

// A decaying sine that starts on its peak, like a sub-bass drum hit.
juce::AudioBuffer<float> subHit (double seconds, double hz)
{
    auto buffer = silence (seconds);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        buffer.setSample (0, i, (float) (0.9 * std::exp (-t / 0.25) * std::cos (twoPi * hz * t)));
    }
    return buffer;
}

// White noise with a fast exponential decay from its first sample.
juce::AudioBuffer<float> noiseBurst (double seconds, double decaySeconds, unsigned seed = 1)
{
    auto buffer = silence (seconds);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, (float) (0.9 * std::exp (-(i / rate) / decaySeconds)) * noise (random));
    buffer.setSample (0, 0, 0.95f);
    return buffer;
}

// One full-scale sample, then silence.
juce::AudioBuffer<float> click (double seconds)
{
    auto buffer = silence (seconds);
    buffer.setSample (0, 0, 0.9f);
    return buffer;
}

// Noise bursts every `beatSeconds`, like a drum loop.
juce::AudioBuffer<float> burstLoop (double seconds, double beatSeconds)
{
    auto buffer = silence (seconds, 2);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int beat = (int) std::lround (beatSeconds * rate);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double sinceBeat = (i % beat) / rate;
        const auto v = (float) (0.8 * std::exp (-sinceBeat / 0.03)) * noise (random);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v * 0.5f);
    }
    buffer.setSample (0, 0, 0.95f); // the loudest moment is the very first
    buffer.setSample (1, 0, 0.95f);
    return buffer;
}

struct SoundCase
{
    const char* folder;
    const char* name;
    std::function<juce::AudioBuffer<float>()> make;
    const char* category;
    float bpm;                     // expected tempo, within 0.5
    std::vector<const char*> tags; // exact tag list for lossless formats
    bool lossyToo;                 // also checked in Ogg Vorbis (category, tempo, first tags)
};

const std::vector<SoundCase>& soundCases()
{
    static const std::vector<SoundCase> cases = {
        // Features decide: a plain tone is pitched, without sub-bass.
        { "gen", "tone a4", [] { return sine (1.0, 440.0); }, "Synth", 0.0f, { "tone", "gen", "dark", "punchy" }, true },
        { "gen", "tone high", [] { return sine (0.5, 2000.0); }, "Synth", 0.0f, { "tone", "high", "gen", "mid", "punchy", "short" }, true },
        // Noise bursts are bright, unpitched and short: hats.
        { "gen", "burst", [] { return noiseBurst (0.3, 0.03); }, "Hat", 0.0f, { "burst", "gen", "bright", "punchy", "short" }, true },
        // A lone click: the spectrum window starts 5 ms in and sees silence.
        { "gen", "click", [] { return click (0.1); }, "Misc", 0.0f, { "click", "gen", "dark", "punchy", "short" }, false },
        // A sub-bass hit with its peak up front is a kick; the same named 808 is bass.
        { "gen", "hit", [] { return subHit (0.8, 50.0); }, "Kick", 0.0f, { "hit", "gen", "dark", "subby", "punchy" }, true },
        { "gen", "808 hit", [] { return subHit (0.8, 50.0); }, "808/Bass", 0.0f, { "hit", "gen", "dark", "subby", "punchy" }, true },
        // A sustained sub tone that fades in: pitched with sub-bass.
        { "gen", "deep", [] { return sine (1.8, 50.0, 0.8f, 0.2); }, "808/Bass", 0.0f, { "deep", "gen", "dark", "subby" }, true },
        // Loops: the tempo in the name wins.
        { "Drums", "funk_loop_95bpm", [] { return burstLoop (3.0, 0.5); }, "Loop/Sample", 95.0f,
          { "95bpm", "funk", "loop", "95bpm", "drums", "bright", "punchy", "long" }, true },
        // No tempo in the name: the onsets give 120 (0.5 s apart, up to the 256-sample grid).
        { "gen", "groove", [] { return burstLoop (4.0, 0.5); }, "Loop/Sample", 120.2f,
          { "120bpm", "groove", "gen", "bright", "punchy", "long" }, true },
        // No onsets: the length decides, 2 s is one bar of 120.
        { "gen", "pad loop", [] { return sine (2.0, 220.0, 0.5f, 0.05); }, "Loop/Sample", 120.0f,
          { "120bpm", "pad", "loop", "gen", "dark" }, true },
        // 10 s: 24 and 48 are out of range, 960 / 10 = 96; only 8 s are read but the duration is whole.
        { "gen", "ambient loop", [] { return sine (10.0, 220.0, 0.5f, 0.05); }, "Loop/Sample", 96.0f,
          { "96bpm", "ambient", "loop", "gen", "dark", "long" }, true },
        // Long, unnamed and never dying away: a sample, but with no beat to
        // keep it gets no tempo (its length alone says nothing).
        { "gen", "texture", [] { return sine (3.0, 220.0, 0.5f, 0.05); }, "FX", 0.0f, { "texture", "gen", "dark", "long" }, true },
        { "gen", "untitled", [] { return sine (3.0, 220.0, 0.5f, 0.05); }, "Loop/Sample", 0.0f,
          { "untitled", "gen", "dark", "long" }, true },
        // A short fill: too short for onsets and for the length rule.
        { "gen", "fill", [] { return noiseBurst (0.4, 0.05); }, "Fills", 0.0f, { "fill", "gen", "bright", "punchy", "short" }, true },
        // The folder name classifies; digit-only words and short words are no tags.
        { "Snares", "hit1 01", [] { return noiseBurst (0.3, 0.03); }, "Snare", 0.0f, { "hit1", "snares", "bright", "punchy", "short" }, true },
        // Silence: nothing measured, "Misc" unless a name decides.
        { "gen", "quiet", [] { return silence (0.3); }, "Misc", 0.0f, { "quiet", "gen", "dark", "short" }, false },
        // Shorter than the spectrum needs: no spectrum, transient share 1.
        { "gen", "tick", [] { return sine (200.0 / rate, 3000.0); }, "Misc", 0.0f, { "tick", "gen", "dark", "punchy", "short" }, false },
    };
    return cases;
}

class Analysis : public ::testing::Test
{
protected:
    Analysis() { formats.registerBasicFormats(); }
    juce::AudioFormatManager formats;
    juce::File root = scratchFolder ("analysis");
};

juce::StringArray toStringArray (const std::vector<const char*>& list)
{
    juce::StringArray out;
    for (const auto* s : list)
        out.add (s);
    return out;
}
} // namespace

TEST_F (Analysis, GeneratedSoundsGetTheirCategoryTempoAndTagsInEveryFormat)
{
    for (const auto format : { SoundFormat::wav, SoundFormat::aiff, SoundFormat::flac, SoundFormat::ogg })
    {
        const bool lossy = format == SoundFormat::ogg;
        for (const auto& c : soundCases())
        {
            if (lossy && ! c.lossyToo)
                continue;

            SCOPED_TRACE (juce::String (c.name) + extensionOf (format));
            auto folder = root.getChildFile (c.folder);
            folder.createDirectory();
            const auto buffer = c.make();
            const auto file = writeSound (folder, c.name, format, buffer);

            const auto info = Library::analyzeFile (file, formats);
            EXPECT_EQ (info.path, file.getFullPathName());
            EXPECT_EQ (info.name, juce::String (c.name));
            EXPECT_EQ (info.cat, juce::String (c.category));
            EXPECT_NEAR (info.bpm, c.bpm, 0.5f);
            EXPECT_NEAR (info.dur, buffer.getNumSamples() * 1000.0 / rate, lossy ? 30.0 : 0.01);
            EXPECT_FALSE (info.fav);
            EXPECT_FALSE (info.custom);
            EXPECT_EQ (info.rating, 0);

            const auto expected = toStringArray (c.tags);
            if (lossy)
            {
                ASSERT_GE (info.tags.size(), 1);
                EXPECT_EQ (info.tags[0], expected[0]);
            }
            else
            {
                EXPECT_EQ (info.tags, expected) << info.tags.joinIntoString (" ");
            }
        }
    }
}

TEST_F (Analysis, FeaturesOfKnownSignals)
{
    const auto tone = Library::analyzeFile (writeSound (root, "tone", SoundFormat::wav, sine (1.0, 1000.0)), formats);
    EXPECT_TRUE (tone.pitched);
    EXPECT_NEAR (tone.centroid, 1000.0f, 60.0f);
    EXPECT_NEAR (tone.sub, 0.0f, 0.01f);
    EXPECT_NEAR (tone.trans, 1.0f, 0.01f);

    const auto sub = Library::analyzeFile (writeSound (root, "low", SoundFormat::wav, sine (1.0, 50.0, 0.8f, 0.5)), formats);
    EXPECT_GT (sub.sub, 0.8f);
    EXPECT_LT (sub.trans, 0.1f); // the fade-in keeps the first 15 ms quiet

    const auto noise = Library::analyzeFile (writeSound (root, "noise", SoundFormat::wav, noiseBurst (0.5, 10.0)), formats);
    EXPECT_FALSE (noise.pitched);
    EXPECT_NEAR (noise.centroid, 11025.0f, 800.0f); // flat up to half the rate
}

TEST_F (Analysis, UnreadableFilesGiveAMiscRecordWithoutFeatures)
{
    const auto text = root.getChildFile ("snare 01.xyz");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    const auto fakeWav = root.getChildFile ("kick.wav");
    ASSERT_TRUE (fakeWav.replaceWithText ("RIFF but not really a wave file"));
    const auto empty = root.getChildFile ("empty.wav");
    ASSERT_TRUE (empty.create());
    const auto missing = root.getChildFile ("missing.wav");
    const auto folder = root.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& file : { text, fakeWav, empty, missing, folder })
    {
        SCOPED_TRACE (file.getFileName());
        const auto info = Library::analyzeFile (file, formats);
        EXPECT_EQ (info.path, file.getFullPathName());
        EXPECT_EQ (info.name, file.getFileNameWithoutExtension());
        EXPECT_EQ (info.cat, "Misc"); // the name's keyword is not applied
        EXPECT_EQ (info.dur, 0.0);
        EXPECT_TRUE (info.unreadable);
        EXPECT_TRUE (info.tags.isEmpty());
        EXPECT_EQ (info.centroid, 0.0f);
        EXPECT_EQ (info.bpm, 0.0f);
    }
}

// Random bytes and cut-off files behind every extension the scan picks up:
// each gives a record for its path, whatever the reader makes of it.
TEST_F (Analysis, GarbageAndCutOffFilesNeverBreakTheAnalysis)
{
    std::mt19937 random (5);
    juce::Array<juce::File> files;
    for (const auto* extension : { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg" })
    {
        for (int size : { 1, 16, 64, 4096, 65536 })
        {
            juce::MemoryBlock bytes ((size_t) size);
            for (size_t i = 0; i < bytes.getSize(); ++i)
                bytes[i] = (char) random();
            auto file = root.getChildFile ("noise " + juce::String (size) + extension);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            files.add (file);
        }
    }

    for (const auto format : { SoundFormat::wav, SoundFormat::aiff, SoundFormat::flac, SoundFormat::ogg })
    {
        const auto whole = writeSound (root, "whole", format, burstLoop (2.0, 0.5));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        for (const double part : { 0.05, 0.5, 0.9 })
        {
            auto cut = root.getChildFile ("cut " + juce::String (part) + extensionOf (format));
            ASSERT_TRUE (cut.replaceWithData (bytes.getData(), (size_t) (bytes.getSize() * part)));
            files.add (cut);
        }
    }

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto info = Library::analyzeFile (file, formats);
        EXPECT_EQ (info.path, file.getFullPathName());
        EXPECT_FALSE (info.cat.isEmpty());
        EXPECT_GE (info.dur, 0.0);
        EXPECT_TRUE (std::isfinite (info.centroid) && std::isfinite (info.sub) && std::isfinite (info.trans));
    }
}

namespace
{
// A 16-bit PCM WAV whose header says whatever the test wants; `payload`
// bytes of data follow, whatever length the header claims.
juce::File writeWavHeader (const juce::File& file, int channels, juce::uint32 sampleRate, juce::uint32 dataBytes,
                           int payload, int bits = 16)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + (juce::uint32) payload));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) (sampleRate * (juce::uint32) (channels * bits / 8)));
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < payload; ++i)
        out.writeByte ((char) (i * 37));
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}

// An AIFF header with the given 80-bit sample rate bytes and claimed length;
// 100 frames of data follow.
juce::File writeAiffWithRate (const juce::File& file, const unsigned char (&rate80)[10], int claimedFrames)
{
    juce::MemoryOutputStream out;
    const int frames = 100;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 26 + 16 + frames * 2);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (1);
    out.writeIntBigEndian (claimedFrames);
    out.writeShortBigEndian (16);
    out.write (rate80, 10);
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + frames * 2);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    for (int i = 0; i < frames; ++i)
        out.writeShortBigEndian ((short) (i * 100));
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}
} // namespace

// Headers that claim absurd channel counts or rates are refused as
// unreadable; absurd lengths are analysed with a bounded read. None of them
// may hang or allocate what the header asks for.
TEST_F (Analysis, LyingHeadersAreRefusedOrReadWithinABound)
{
    const auto manyChannels = writeWavHeader (root.getChildFile ("kick 5000ch.wav"), 5000, 44100, 5000 * 2 * 1000, 4000);
    const auto fastRate = writeWavHeader (root.getChildFile ("kick fast.wav"), 1, 0x7FFFFFF0u, 2000000000u, 4000);

    for (const auto& file : { manyChannels, fastRate })
    {
        SCOPED_TRACE (file.getFileName());
        const auto info = Library::analyzeFile (file, formats);
        EXPECT_EQ (info.cat, "Misc");
        EXPECT_EQ (info.dur, 0.0);
    }

    const unsigned char infiniteRate[10] = { 0x7f, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0 };
    const unsigned char hugeRate[10] = { 0x40, 0x1c, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0 }; // about 1.07e9 Hz
    for (const auto& file : { writeAiffWithRate (root.getChildFile ("inf.aiff"), infiniteRate, 100),
                              writeAiffWithRate (root.getChildFile ("huge.aiff"), hugeRate, 2000000000) })
    {
        SCOPED_TRACE (file.getFileName());
        const auto info = Library::analyzeFile (file, formats);
        EXPECT_EQ (info.cat, "Misc");
        EXPECT_EQ (info.dur, 0.0);
    }

    // A billion frames claimed, 2000 present: at most 8 s are decoded.
    const auto longClaim = writeWavHeader (root.getChildFile ("long claim.wav"), 1, 44100, 2000000000u, 4000);
    const auto info = Library::analyzeFile (longClaim, formats);
    EXPECT_GT (info.dur, 0.0);
    EXPECT_FALSE (info.cat.isEmpty());
}

TEST_F (Analysis, DecodingStopsWhenItsStopFlagIsSet)
{
    const auto file = writeSound (root, "long groove", SoundFormat::wav, burstLoop (8.0, 0.5));

    CancelFlag stop;
    const auto full = Library::analyzeFile (file, formats, &stop);
    EXPECT_EQ (full.cat, "Loop/Sample");

    stop.cancel();
    const auto stopped = Library::analyzeFile (file, formats, &stop);
    EXPECT_TRUE (stopped.cat.isEmpty()); // incomplete: the caller drops it
    EXPECT_TRUE (stopped.tags.isEmpty());
}

struct ClassifyCase
{
    const char* name;
    const char* folder;
    double dur;
    float centroid, sub, trans;
    bool pitched;
    const char* expected;
};

TEST (Classify, NamesThenFeaturesDecideTheCategory)
{
    const ClassifyCase cases[] = {
        // The earlier keyword group wins.
        { "kick 808", "", 300, 0, 0, 0, false, "808/Bass" },
        { "deep bass drum", "", 300, 0, 0, 0, false, "808/Bass" },
        { "bassdrum", "", 300, 0, 0, 0, false, "Kick" },
        { "Bass", "x", 300, 0, 0, 0, false, "808/Bass" }, // a word of its own, when nothing else names the sound
        { "my bass", "x", 300, 0, 0, 0, false, "808/Bass" },
        // The blank between name and folder counts.
        { "Tom", "Various", 300, 0, 0, 0, false, "Tom" },
        { "hit1", "Snares", 300, 0, 0, 0, false, "Snare" },
        { "Tom", "Kicks", 300, 0, 0, 0, false, "Kick" },
        // Keywords match inside words.
        { "override", "", 300, 0, 0, 0, false, "Hat" },
        { "what", "", 300, 0, 0, 0, false, "Hat" },
        { "Conga Hi", "", 300, 0, 0, 0, false, "Perc" },
        { "drum fill 2", "", 300, 0, 0, 0, false, "Fills" },
        { "Soul Break", "", 300, 0, 0, 0, false, "Loop/Sample" },
        { "adlib yeah", "", 300, 0, 0, 0, false, "Vocal" },
        { "Sax riff", "", 300, 0, 0, 0, false, "Horn" },
        { "cello long", "", 300, 0, 0, 0, false, "String" },
        { "Rhodes Chord", "", 300, 0, 0, 0, false, "Keys" },
        { "saw lead", "", 300, 0, 0, 0, false, "Synth" },
        { "riser 1", "", 300, 0, 0, 0, false, "FX" },
        { "transition roll", "", 300, 0, 0, 0, false, "Fills" },
        // Features, in order.
        { "x", "y", 2500.5, 0, 0, 0, false, "Loop/Sample" },
        { "x", "y", 2500, 0, 0, 0, false, "Misc" },
        { "x", "y", 1499, 0, 0.46f, 0.51f, false, "Kick" },
        { "x", "y", 1500, 0, 0.46f, 0.51f, false, "Misc" },
        { "x", "y", 1000, 5000, 0, 0, false, "Hat" },
        { "x", "y", 1000, 5000, 0, 0, true, "Synth" },
        { "x", "y", 1000, 1300, 0, 0.8f, false, "Snare" },
        { "x", "y", 1000, 1300, 0, 0.75f, false, "Misc" },
        { "x", "y", 2000, 300, 0.41f, 0, true, "808/Bass" },
        { "x", "y", 2000, 300, 0.4f, 0, true, "Synth" },
        { "x", "y", 2000, 300, 0.9f, 0.9f, false, "Misc" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " / " + c.folder);
        EXPECT_EQ (Library::classify (c.name, c.folder, c.dur, c.centroid, c.sub, c.trans, c.pitched), juce::String (c.expected));
    }

}

TEST_F (Analysis, NameWordsAreLowerCaseOnceEachAndSkipShortOrNumericPieces)
{
    auto folder = root.getChildFile ("kick");
    folder.createDirectory();
    const auto file = writeSound (folder, "Kick kick-KICK__a.b 123 2x 99bpmZ", SoundFormat::wav, subHit (0.3, 60.0));
    const auto info = Library::analyzeFile (file, formats);
    EXPECT_EQ (info.cat, "Kick");
    EXPECT_EQ (info.tags.joinIntoString (" "), "kick 99bpmz dark subby punchy short");
}
} // namespace bk::test

namespace bk::test
{
namespace
{
struct NamedCase
{
    const char* folder;
    const char* name;
    const char* expected;
};

// How sample packs and drum kits name their files: abbreviations, camel
// case, numbers glued to words, velocity and microphone suffixes. Each is
// filed as a person sorting the kit would file it.
const NamedCase kitNames[] = {
    // Kicks
    { "Kicks", "Kick_01", "Kick" }, { "Kit A", "BD_Hard_v3", "Kick" }, { "Kit A", "bd1", "Kick" },
    { "Kit A", "KickHard", "Kick" }, { "Kit A", "KICK-PUNCHY-C", "Kick" }, { "Kit A", "Kck_Dry_02", "Kick" },
    { "Kit A", "Kik 3", "Kick" }, { "Kit A", "BassDrum02", "Kick" }, { "Kit A", "KD_Sub", "Kick" },
    { "Kit A", "Kick_Sub_Layer", "Kick" }, { "Kit A", "BD09", "Kick" }, { "Kit A", "Kick In Hard", "Kick" },
    // Snares and rims
    { "Kit A", "SN_01", "Snare" }, { "Kit A", "SN4_01", "Snare" }, { "Kit A", "Snare_Rimshot", "Snare" },
    { "Kit A", "SD Tight 2", "Snare" }, { "Kit A", "sd03", "Snare" }, { "Kit A", "SnareRoll", "Snare" },
    { "Kit A", "Snr_Ghost", "Snare" }, { "Kit A", "Rim_01", "Snare" }, { "Kit A", "SideStick", "Snare" },
    { "Kit A", "Cross Stick 2", "Snare" }, { "Kit A", "Snare_Top_v2", "Snare" }, { "Kit A", "SNR-Brush-Soft", "Snare" },
    // Claps and snaps
    { "Kit A", "Clap_01", "Clap" }, { "Kit A", "HandClap", "Clap" }, { "Kit A", "Snap 3", "Clap" },
    { "Kit A", "FingerSnap", "Clap" }, { "Kit A", "CLP_Big", "Clap" }, { "Kit A", "Claps-Stack-4", "Clap" },
    // Hats and cymbals
    { "Kit A", "HH_Closed_01", "Hat" }, { "Kit A", "OpenHH", "Hat" }, { "Kit A", "HHOpen", "Hat" },
    { "Kit A", "CH_01", "Hat" }, { "Kit A", "OH 2", "Hat" }, { "Kit A", "Hihat-Pedal", "Hat" },
    { "Kit A", "ClosedHat3", "Hat" }, { "Kit A", "PH_Tight", "Hat" }, { "Kit A", "Crash_16in", "Hat" },
    { "Kit A", "Ride Bell", "Hat" }, { "Kit A", "RideEdge", "Hat" }, { "Kit A", "China-0", "Hat" },
    { "Kit A", "Splash 10", "Hat" }, { "Kit A", "Cym_Crash", "Hat" }, { "Kit A", "Shaker_01", "Hat" },
    { "Kit A", "HHC_tight", "Hat" }, { "Kit A", "Hats_Open_03", "Hat" },
    // Toms
    { "Kit A", "TomHigh", "Tom" }, { "Kit A", "tom-hi", "Tom" }, { "Kit A", "PearlTom1", "Tom" },
    { "Kit A", "tom1_", "Tom" }, { "Kit A", "Tom_Lo", "Tom" }, { "Kit A", "FloorTom", "Tom" },
    { "Kit A", "Floor Tom 2", "Tom" }, { "Kit A", "HiTom", "Tom" }, { "Kit A", "RackTom_12", "Tom" },
    { "Kit A", "MidTom", "Tom" }, { "Kit A", "LowTom", "Tom" }, { "Kit A", "Tom1_OH", "Tom" },
    { "Kit A", "Tom2_Close_Hard", "Tom" }, { "Kit A", "TOM3", "Tom" },
    // Percussion
    { "Perc", "Conga_Hi", "Perc" }, { "Kit A", "Cowbell", "Perc" }, { "Kit A", "Tambourine 2", "Perc" },
    { "Kit A", "Cajon_Bass", "Perc" }, { "Kit A", "Claves", "Perc" }, { "Kit A", "Bongo_Lo", "Perc" },
    { "Kit A", "Woodblock", "Perc" }, { "Kit A", "Triangle_Open", "Perc" }, { "Kit A", "Perc_12", "Perc" },
    { "Kit A", "Agogo", "Perc" }, { "Kit A", "Guiro", "Perc" }, { "Kit A", "Djembe Slap", "Perc" },
    { "Kit A", "CajonHit", "Perc" }, { "Kit A", "Timbales-Hi", "Perc" },
    // 808s and bass
    { "Bass", "808_C", "808/Bass" }, { "Kit A", "Sub_Bass_G", "808/Bass" }, { "Kit A", "SubBass", "808/Bass" },
    { "Kit A", "Reese_F", "808/Bass" }, { "Kit A", "Bass_01", "808/Bass" }, { "Kit A", "Bass01", "808/Bass" },
    { "Kit A", "808Long", "808/Bass" }, { "Kit A", "Sub 3", "808/Bass" },
    // Effects
    { "FX", "Riser_8bar", "FX" }, { "Kit A", "Impact_01", "FX" }, { "Kit A", "Whoosh", "FX" },
    { "Kit A", "Noise_Sweep", "FX" }, { "Kit A", "Zap 2", "FX" }, { "Kit A", "Laser", "FX" },
    { "Kit A", "Vinyl_Crackle", "FX" }, { "Kit A", "Uplifter 2", "FX" },
    // Loops and fills: the loop or fill wins over the drum it is made of
    { "Loops", "Drum_Loop_120bpm", "Loop/Sample" }, { "Kit A", "KickLoop_120bpm", "Loop/Sample" },
    { "Kit A", "HatLoop 140", "Loop/Sample" }, { "Kit A", "Break_Amen_170", "Loop/Sample" },
    { "Kit A", "Groove 95", "Loop/Sample" }, { "Kit A", "Top_Loop_128BPM", "Loop/Sample" },
    { "Kit A", "Perc Loop 03", "Loop/Sample" }, { "Kit A", "Fill_01", "Fills" }, { "Kit A", "Tom Fill 3", "Fills" },
    { "Kit A", "SnareFill", "Fills" },
    // Other instruments
    { "Kit A", "Vox_Hey", "Vocal" }, { "Kit A", "Vocal Chop 2", "Vocal" }, { "Kit A", "Shout_01", "Vocal" },
    { "Kit A", "Synth Stab", "Synth" }, { "Kit A", "Lead_C", "Synth" }, { "Kit A", "PluckArp", "Synth" },
    { "Kit A", "Rhodes_Chord", "Keys" }, { "Kit A", "Piano C3", "Keys" }, { "Kit A", "Brass Stab", "Horn" },
    { "Kit A", "Violin_Pizz", "String" }, { "Kit A", "Strings_Am", "String" },
    // Words that merely contain a short abbreviation name nothing
    { "Kit A", "Chunky", "Misc" }, { "Kit A", "Ohm", "Misc" }, { "Kit A", "Subtle", "Misc" },
    { "Kit A", "Tomato", "Misc" }, { "Kit A", "Snake", "Misc" }, { "Kit A", "Sdf", "Misc" },
};
} // namespace

TEST (Classify, KitAndPackNamesAreFiledAsAPersonWould)
{
    int right = 0;
    for (const auto& c : kitNames)
    {
        SCOPED_TRACE (juce::String (c.folder) + "/" + c.name);
        const auto got = Library::classify (c.name, c.folder, 300, 0, 0, 0, false);
        EXPECT_EQ (got, juce::String (c.expected));
        right += got == c.expected ? 1 : 0;
    }
    std::cout << "names filed right: " << right << " of " << std::size (kitNames) << "\n";
}
} // namespace bk::test

namespace bk::test
{
namespace
{
// A struck drum head: a tone that starts a little sharp and settles, rings
// out exponentially, with a short stick noise on top.
juce::AudioBuffer<float> tunedDrum (double seconds, double hz, double ringSeconds, unsigned seed,
                                    double stickLevel = 0.25, double stickSeconds = 0.004)
{
    auto buffer = silence (seconds);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    double phase = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        phase += twoPi * hz * (1.0 + 0.12 * std::exp (-t / 0.04)) / rate;
        const double body = 0.8 * std::exp (-t / ringSeconds) * std::sin (phase);
        const double stick = stickLevel * std::exp (-t / stickSeconds) * noise (random);
        buffer.setSample (0, i, (float) (body + stick));
    }
    return buffer;
}

// An electronic kick: a fast downward pitch sweep into a short sub tone.
juce::AudioBuffer<float> sweptKick (double seconds, double endHz)
{
    auto buffer = silence (seconds);
    double phase = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        phase += twoPi * (endHz + 150.0 * std::exp (-t / 0.025)) / rate;
        buffer.setSample (0, i, (float) (0.9 * std::exp (-t / 0.18) * std::sin (phase)));
    }
    return buffer;
}

// A snare: a short body tone under wire noise that lasts as long.
juce::AudioBuffer<float> snareHit (double seconds, double hz)
{
    auto buffer = silence (seconds);
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double body = 0.8 * std::exp (-t / 0.1) * std::sin (twoPi * hz * t);
        buffer.setSample (0, i, (float) (body + 0.35 * std::exp (-t / 0.12) * noise (random)));
    }
    return buffer;
}

// A plucked synth tone: a decaying wave with whole-number overtones
// (every one, or the odd ones only).
juce::AudioBuffer<float> pluck (double seconds, double hz, bool oddOnly)
{
    auto buffer = silence (seconds);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double v = 0.0;
        for (int h = 1; h < 20; h += oddOnly ? 2 : 1)
            v += std::sin (twoPi * hz * h * t) / h;
        buffer.setSample (0, i, (float) (0.4 * std::exp (-t / 0.2) * v));
    }
    return buffer;
}

// A crash or ride: bright noise struck once and dying away over seconds.
juce::AudioBuffer<float> cymbal (double seconds, double ringSeconds, unsigned seed)
{
    auto buffer = silence (seconds);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float previous = 0.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const float white = noise (random);
        const float bright = white - 0.6f * previous; // tilt towards the highs
        previous = white;
        const double envelope = std::min (1.0, t / 0.002) * std::exp (-t / ringSeconds);
        buffer.setSample (0, i, (float) (0.5 * envelope) * bright);
    }
    return buffer;
}

// A drum pattern in eighths at a tempo: low hits on the beats, accents
// and quieter hat-like ticks between, one bar repeated.
juce::AudioBuffer<float> drumPattern (double seconds, double bpm)
{
    auto buffer = silence (seconds, 2);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double eighth = 30.0 / bpm;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const auto step = (int) std::floor (t / eighth);
        const double since = t - step * eighth;
        double v = 0.0;
        if (step % 2 == 0)
            v = 0.9 * std::exp (-since / 0.08) * std::sin (twoPi * 60.0 * since);
        else
            v = 0.45 * std::exp (-since / 0.02) * noise (random);
        buffer.setSample (0, i, (float) v);
        buffer.setSample (1, i, (float) v);
    }
    return buffer;
}

struct ShapeCase
{
    const char* name;
    std::function<juce::AudioBuffer<float>()> make;
    const char* category;
    float bpm; // 0: no tempo and no tempo tag
};
} // namespace

TEST_F (Analysis, DrumsWithoutATellingNameAreFiledByHowTheySound)
{
    const ShapeCase cases[] = {
        // Toms over the range of a kit, from a floor tom up to a high rack tom.
        { "hit a", [] { return tunedDrum (1.2, 85.0, 0.35, 1); }, "Tom", 0 },
        { "hit b", [] { return tunedDrum (0.9, 120.0, 0.3, 2); }, "Tom", 0 },
        { "hit c", [] { return tunedDrum (0.8, 180.0, 0.25, 3); }, "Tom", 0 },
        { "hit d", [] { return tunedDrum (0.7, 260.0, 0.18, 4); }, "Tom", 0 },
        { "hit e", [] { return tunedDrum (2.0, 100.0, 0.5, 5); }, "Tom", 0 },
        { "hit f", [] { return tunedDrum (0.8, 110.0, 0.3, 6, 0.8, 0.02); }, "Tom", 0 }, // hit hard: loud stick
        // Snares and plucked tones in the same range are not toms.
        { "hit s", [] { return snareHit (0.4, 190.0); }, "Snare", 0 },
        { "note 1", [] { return pluck (0.8, 220.0, false); }, "Synth", 0 },
        { "note 2", [] { return pluck (0.8, 200.0, true); }, "Synth", 0 },
        // A kick below them stays a kick.
        { "hit k", [] { return sweptKick (0.6, 50.0); }, "Kick", 0 },
        { "hit l", [] { return subHit (0.8, 50.0); }, "Kick", 0 },
        // Long cymbals: struck once, dying away; one-shots with no tempo.
        { "one 1", [] { return cymbal (3.0, 0.6, 6); }, "Hat", 0 },
        { "one 2", [] { return cymbal (6.0, 1.2, 7); }, "Hat", 0 },
        { "one 3", [] { return cymbal (10.0, 1.5, 8); }, "Hat", 0 },
        // Real patterns at known tempos: loops, with the tempo of their beat.
        { "take 1", [] { return drumPattern (4.8, 100.0); }, "Loop/Sample", 100.0f },
        { "take 2", [] { return drumPattern (6.0, 90.0); }, "Loop/Sample", 90.0f },
        { "take 3", [] { return drumPattern (8.0, 128.0); }, "Loop/Sample", 128.0f },
    };

    auto folder = root.getChildFile ("One Shots");
    folder.createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto info = Library::analyzeFile (writeSound (folder, c.name, SoundFormat::wav, c.make()), formats);
        EXPECT_EQ (info.cat, juce::String (c.category));
        EXPECT_NEAR (info.bpm, c.bpm, 2.0f);
        const bool tempoTag = info.tags.size() > 0 && info.tags[0].endsWith ("bpm");
        EXPECT_EQ (tempoTag, c.bpm > 0.0f) << info.tags.joinIntoString (" ");
    }
}
} // namespace bk::test

namespace bk::test
{
// A loop whose name states its tempo keeps that tempo exactly, also when a
// blank, underscore or hyphen stands between the number and "bpm": the
// onsets of a 124 BPM beat on the analysis grid would say 124.5, shown as 125.
TEST_F (Analysis, ATempoNamedWithAGapIsTheTempoShown)
{
    const struct
    {
        const char* name;
        float bpm;
    } cases[] = {
        { "drum loop 124 bpm", 124.0f }, { "drum loop 124_bpm", 124.0f }, { "drum loop 124 - bpm", 124.0f },
        { "drum loop bpm 124", 124.0f }, { "drum loop 124bpm", 124.0f },
        // No usable number beside the gap: the beat decides (0 here).
        { "drum loop 1240 bpm", 0.0f }, { "drum loop 30 bpm", 0.0f }, { "drum loop 124 x bpm", 0.0f },
    };
    auto folder = root.getChildFile ("Loops");
    folder.createDirectory();
    const auto beat = drumPattern (8.0, 124.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto info = Library::analyzeFile (writeSound (folder, c.name, SoundFormat::wav, beat), formats);
        EXPECT_EQ (info.cat, "Loop/Sample");
        ASSERT_GE (info.tags.size(), 1);
        if (c.bpm > 0.0f)
        {
            EXPECT_EQ (info.bpm, c.bpm);
            EXPECT_EQ (info.tags[0], juce::String (juce::roundToInt (c.bpm)) + "bpm");
        }
        else
        {
            EXPECT_NEAR (info.bpm, 124.0f, 2.0f); // the beat's estimate, not the name's
            EXPECT_NE (info.bpm, 124.0f);
        }
    }
}

TEST_F (Analysis, AFileWhoseExtensionLiesIsAnalysedByWhatItHolds)
{
    // AIFF data named ".wav", FLAC data named ".aiff", WAV data named
    // ".mp3": read all the same.
    const auto sound = subHit (0.6, 50.0);
    for (const auto& [format, lie] : { std::pair { SoundFormat::aiff, ".wav" }, std::pair { SoundFormat::flac, ".aiff" },
                                       std::pair { SoundFormat::wav, ".mp3" } })
    {
        SCOPED_TRACE (lie);
        const auto written = writeSound (root, "thud", format, sound);
        const auto named = root.getChildFile (juce::String ("thud") + lie);
        named.deleteFile();
        ASSERT_TRUE (written.moveFileTo (named));

        const auto info = Library::analyzeFile (named, formats);
        EXPECT_NEAR (info.dur, 600.0, 0.01);
        EXPECT_EQ (info.cat, "Kick");
        EXPECT_GT (info.sub, 0.45f);
    }
}

TEST_F (Analysis, ACutOffFileIsAnalysedAtTheLengthItHolds)
{
    // 2 s of a tone, cut to its first half: 1 s, not 2 s of which half silence.
    const auto file = writeSound (root, "cut", SoundFormat::wav, sine (2.0, 440.0));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto frames = (size_t) std::lround (2.0 * rate);
    const auto dataStart = bytes.getSize() - frames * 3;
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), dataStart + frames / 2 * 3 + 1));

    const auto info = Library::analyzeFile (file, formats);
    EXPECT_NEAR (info.dur, 1000.0, 0.01);
    EXPECT_EQ (info.cat, "Synth");

    // Cut before its first whole frame: unreadable, like the sample cache says.
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), dataStart + 2));
    const auto none = Library::analyzeFile (file, formats);
    EXPECT_EQ (none.cat, "Misc");
    EXPECT_EQ (none.dur, 0.0);
}
} // namespace bk::test

namespace bk::test
{
TEST (Classify, HowASoundMovesDecidesLongSoundsAndPitchedDrums)
{
    SoundShape struck;
    struck.attackMs = 6.0f;
    struck.decayMs = 900.0f;
    auto beat = struck;
    beat.regularOnsets = true;
    auto tom = struck;
    tom.toneHz = 140.0f;
    tom.toneShare = 0.3f;
    tom.decayMs = 400.0f;
    auto pluckTone = tom;
    pluckTone.toneHarmonics = 0.6f;
    auto lowTone = tom;
    lowTone.toneHz = 55.0f;
    auto slowAttack = struck;
    slowAttack.attackMs = 400.0f;

    struct Case
    {
        double dur;
        float centroid, sub, trans;
        bool pitched;
        SoundShape shape;
        const char* expected;
    };
    const Case cases[] = {
        // Long: a beat makes a loop, a sound that never dies away a sample,
        // a struck one stays a one-shot.
        { 6000, 9000, 0, 1, false, beat, "Loop/Sample" },
        { 6000, 9000, 0, 1, false, SoundShape {}, "Loop/Sample" },
        { 6000, 9000, 0, 1, false, slowAttack, "Loop/Sample" },
        { 6000, 9000, 0, 1, false, struck, "Hat" },
        { 6000, 3500, 0, 1, false, struck, "Hat" },
        { 6000, 3500, 0, 1, true, struck, "Synth" },
        { 6000, 800, 0, 1, false, struck, "Misc" },
        // Pitched drums, not kicks, synths or bass.
        { 700, 600, 0.5f, 1, true, tom, "Tom" },
        { 700, 600, 0.0f, 1, true, pluckTone, "Synth" },
        { 700, 600, 0.5f, 1, true, lowTone, "Kick" },
        { 700, 600, 0.5f, 0.3f, true, tom, "808/Bass" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dur) + " " + c.expected);
        EXPECT_EQ (Library::classify ("x", "y", c.dur, c.centroid, c.sub, c.trans, c.pitched, c.shape),
                   juce::String (c.expected));
    }
}
} // namespace bk::test
