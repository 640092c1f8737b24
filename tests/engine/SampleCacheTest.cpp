#include "engine/SampleCache.h"
#include "ScriptedFormat.h"
#include "base/Mp3Version.h"
#include "support/Mp3Files.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using bk::LoadedSample;
using bk::SampleCache;
using bk::test::ScriptedFormat;
using bk::test::TempFolder;

namespace
{
struct SampleCacheTest : ::testing::Test
{
    juce::String wav (const juce::String& name, double rate, int channels, int frames, int bits = 32)
    {
        auto f = tmp.file (name);
        EXPECT_TRUE (bk::test::writeWav (f, rate, channels, frames,
                                         [] (int c, int i) { return (float) (c + 1) * 0.1f + (float) (i % 100) * 0.001f; },
                                         bits));
        return f.getFullPathName();
    }

    juce::String fake (const juce::String& name, const juce::String& script)
    {
        auto f = tmp.file (name);
        f.replaceWithText (script);
        return f.getFullPathName();
    }

    ScriptedFormat* addScriptedFormat()
    {
        auto* format = new ScriptedFormat();
        cache.formatManager.registerFormat (format, false);
        return format;
    }

    TempFolder tmp;
    SampleCache cache;
};
} // namespace

TEST_F (SampleCacheTest, DecodesOnceAndSharesBetweenUsers)
{
    const auto path = wav ("a.wav", 44100, 2, 2000);

    auto first = cache.get (path);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->path, path);
    EXPECT_EQ (first->sampleRate, 44100.0);
    EXPECT_EQ (first->buffer.getNumChannels(), 2);
    EXPECT_EQ (first->buffer.getNumSamples(), 2000);
    EXPECT_EQ (first->getReferenceCount(), 2); // the cache's and ours

    auto second = cache.get (path);
    EXPECT_EQ (second.get(), first.get());
    EXPECT_EQ (first->getReferenceCount(), 3);

    // Letting go of every user's reference leaves the cache's own.
    LoadedSample* raw = first.get();
    first = nullptr;
    second = nullptr;
    EXPECT_EQ (raw->getReferenceCount(), 1);
    EXPECT_EQ (cache.get (path).get(), raw);
}

TEST_F (SampleCacheTest, KeepsFramesAndChannelsOfTheFile)
{
    auto stereo = cache.get (wav ("stereo.wav", 48000, 2, 500));
    ASSERT_NE (stereo, nullptr);
    EXPECT_FLOAT_EQ (stereo->buffer.getSample (0, 37), 0.1f + 0.037f);
    EXPECT_FLOAT_EQ (stereo->buffer.getSample (1, 37), 0.2f + 0.037f);
    EXPECT_EQ (stereo->sampleRate, 48000.0);

    auto mono = cache.get (wav ("mono.wav", 22050, 1, 300));
    ASSERT_NE (mono, nullptr);
    ASSERT_EQ (mono->buffer.getNumChannels(), 2);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (mono->buffer.getSample (0, i), mono->buffer.getSample (1, i)) << i;
    EXPECT_FLOAT_EQ (mono->buffer.getSample (1, 5), 0.1f + 0.005f);

    auto six = cache.get (wav ("six.wav", 44100, 6, 200));
    ASSERT_NE (six, nullptr);
    ASSERT_EQ (six->buffer.getNumChannels(), 2);
    EXPECT_FLOAT_EQ (six->buffer.getSample (0, 10), 0.1f + 0.010f);
    EXPECT_FLOAT_EQ (six->buffer.getSample (1, 10), 0.2f + 0.010f);
}

TEST_F (SampleCacheTest, KeepsAtMostTheFirstMinute)
{
    // 90 s of 16-bit mono at 48 kHz: only the first 60 s are read.
    const auto longPath = wav ("long.wav", 48000, 1, 90 * 48000, 16);
    auto longSample = cache.get (longPath);
    ASSERT_NE (longSample, nullptr);
    EXPECT_EQ (longSample->buffer.getNumSamples(), 60 * 48000);
    const int last = 60 * 48000 - 1;
    EXPECT_NEAR (longSample->buffer.getSample (0, last), 0.1f + (float) (last % 100) * 0.001f, 1.0e-4f);

    auto shortSample = cache.get (wav ("short.wav", 48000, 2, 2 * 48000, 16));
    ASSERT_NE (shortSample, nullptr);
    EXPECT_EQ (shortSample->buffer.getNumSamples(), 2 * 48000);

    // A reader that claims hours of audio is cut at one minute of its rate.
    addScriptedFormat();
    auto claimed = cache.get (fake ("hours.fake", "8000 1000000000 1"));
    ASSERT_NE (claimed, nullptr);
    EXPECT_EQ (claimed->buffer.getNumSamples(), 60 * 8000);
}

TEST_F (SampleCacheTest, RejectsPathsThatNameNoUsableFile)
{
    const auto missing = tmp.file ("later.wav").getFullPathName();
    const auto folder = tmp.file ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto text = tmp.file ("notes.wav");
    text.replaceWithText ("this is not audio at all, just some words in a file");
    const auto empty = wav ("empty.wav", 44100, 2, 0);

    for (const juce::String& path : { juce::String(), missing, folder.getFullPathName(), text.getFullPathName(),
                                      empty, juce::String ("relative/later.wav") })
    {
        EXPECT_EQ (cache.get (path), nullptr) << path;
        EXPECT_FALSE (cache.contains (path)) << path;
    }

    // A failure is not remembered: the file is picked up once it exists.
    ASSERT_TRUE (bk::test::writeConstantWav (juce::File (missing), 44100, 100, 0.5f));
    auto later = cache.get (missing);
    ASSERT_NE (later, nullptr);
    EXPECT_EQ (later->buffer.getNumSamples(), 100);
}

TEST_F (SampleCacheTest, NeverOpensPipesOrDevices)
{
    // Opening a pipe that nobody writes to would block the loader for good.
    const auto fifo = tmp.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (cache.get (fifo.getFullPathName()), nullptr);

    // A device behind a sound's name would feed the decoder forever.
    const auto device = tmp.file ("zero.wav");
    ASSERT_EQ (::symlink ("/dev/zero", device.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (cache.get (device.getFullPathName()), nullptr);

    EXPECT_TRUE (cache.samples.empty());
}

TEST_F (SampleCacheTest, RefusesReadersWithoutRateOrLength)
{
    addScriptedFormat();

    struct Case { const char* script; bool usable; };
    const Case cases[] = {
        { "44100 100 1", true },
        { "0 100 1", false },     // no rate: nothing sensible to play it at
        { "-48000 100 2", false },
        { "44100 0 2", false },
        { "44100 -5 2", false },
        { "44100 100 0", false },
        { "768000 100 2", true },
        { "2000000000 100000000000 2", false }, // would claim gigabytes
    };

    int n = 0;
    for (const auto& c : cases)
    {
        const auto path = fake ("case" + juce::String (n++) + ".fake", c.script);
        auto sample = cache.get (path);
        EXPECT_EQ (sample != nullptr, c.usable) << c.script;
        EXPECT_EQ (cache.contains (path), c.usable) << c.script;
        if (sample != nullptr)
        {
            EXPECT_EQ (sample->buffer.getNumSamples(), 100);
        }
    }
}

TEST_F (SampleCacheTest, AnotherPathTextIsAnotherEntry)
{
    const auto path = wav ("kick.wav", 44100, 1, 400);
    const auto alias = tmp.file ("alias.wav");
    ASSERT_EQ (::symlink (path.toRawUTF8(), alias.getFullPathName().toRawUTF8()), 0);

    auto a = cache.get (path);
    auto b = cache.get (alias.getFullPathName());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_NE (a.get(), b.get());
    EXPECT_EQ (b->path, alias.getFullPathName());
    EXPECT_EQ (cache.samples.size(), 2u);
}

TEST_F (SampleCacheTest, DecodesWithoutHoldingTheLock)
{
    auto* format = addScriptedFormat();
    const auto cachedPath = wav ("cached.wav", 44100, 2, 100);
    ASSERT_NE (cache.get (cachedPath), nullptr);
    const auto slowPath = fake ("slow.fake", "44100 1000 2");

    format->holdDecodes = true;
    LoadedSample::Ptr first, second;
    juce::WaitableEvent firstDone, secondDone;
    std::thread a ([&] { first = cache.get (slowPath); firstDone.signal(); });
    ASSERT_TRUE (format->entered.wait (20000));
    std::thread b ([&] { second = cache.get (slowPath); secondDone.signal(); });
    ASSERT_TRUE (format->entered.wait (20000));

    // Both decodes are held open; a stored sound is still served at once.
    juce::WaitableEvent lookedUp;
    LoadedSample::Ptr cached;
    std::thread c ([&] { cached = cache.get (cachedPath); lookedUp.signal(); });
    const bool served = lookedUp.wait (20000);
    format->release.signal();
    a.join();
    b.join();
    c.join();
    ASSERT_TRUE (served);
    ASSERT_NE (cached, nullptr);

    // Both decoders got a complete sample; the last one stored keeps the
    // entry and the other is parked, so dropping its users frees nothing.
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first.get(), second.get());
    EXPECT_EQ (first->buffer.getNumSamples(), 1000);
    EXPECT_EQ (second->buffer.getNumSamples(), 1000);
    auto kept = cache.get (slowPath);
    ASSERT_EQ (cache.retired.size(), 1u);
    auto* parked = cache.retired[0].get();
    EXPECT_TRUE ((kept == first && parked == second.get()) || (kept == second && parked == first.get()));
    first = nullptr;
    second = nullptr;
    EXPECT_EQ (parked->getReferenceCount(), 1);
}

TEST_F (SampleCacheTest, DamagedHeadersCannotClaimHugeAudio)
{
    // A 16-bit mono WAV header that claims 2 GHz and 4 GB of data, followed
    // by a few real bytes. Believing it would ask for gigabytes.
    auto header = [] (juce::uint32 rate, juce::uint32 dataBytes)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (36 + 8));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);               // PCM
        out.writeShort (1);               // mono
        out.writeInt ((int) rate);
        out.writeInt ((int) (rate * 2));  // bytes per second
        out.writeShort (2);               // bytes per frame
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        for (int i = 0; i < 8; ++i)
            out.writeShort ((short) (i * 1000));
        return out.getMemoryBlock();
    };

    const auto huge = tmp.file ("huge.wav");
    huge.replaceWithData (header (2000000000u, 0xfffffff0u).getData(), 16 + 44);
    EXPECT_EQ (cache.get (huge.getFullPathName()), nullptr);

    // The same damage at an ordinary rate gives the frames the file really
    // holds, never a minute of made-up silence after them.
    const auto longClaim = tmp.file ("claim.wav");
    longClaim.replaceWithData (header (8000u, 0xfffffff0u).getData(), 16 + 44);
    auto s = cache.get (longClaim.getFullPathName());
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->buffer.getNumSamples(), 8);
    EXPECT_NEAR (s->buffer.getSample (0, 1), 1000.0f / 32768.0f, 1e-6f);
    EXPECT_NEAR (s->buffer.getSample (1, 7), 7000.0f / 32768.0f, 1e-6f);
}

TEST_F (SampleCacheTest, AFileIsReadByWhatItHoldsWhenItsExtensionLies)
{
    // AIFF data under a ".wav" name, as some tools save it.
    const auto lying = tmp.file ("lying.wav");
    {
        auto out = std::make_unique<juce::FileOutputStream> (lying);
        ASSERT_TRUE (out->openedOk());
        juce::AiffAudioFormat aiff;
        std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (out.get(), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        out.release();
        juce::AudioBuffer<float> buffer (1, 3000);
        for (int i = 0; i < 3000; ++i)
            buffer.setSample (0, i, (float) (i % 100) * 0.005f);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 3000));
    }

    auto s = cache.get (lying.getFullPathName());
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->sampleRate, 48000.0);
    EXPECT_EQ (s->getLength(), 3000);
    EXPECT_NEAR (s->buffer.getSample (0, 57), 57 * 0.005f, 1e-5f);
    EXPECT_NEAR (s->buffer.getSample (1, 2999), 99 * 0.005f, 1e-5f);
}

TEST_F (SampleCacheTest, ACutOffFileLoadsOnlyTheAudioItHolds)
{
    // 2000 stereo 16-bit frames, then the file is cut after 700 and a half.
    const auto path = wav ("cut.wav", 44100, 2, 2000, 16);
    const juce::File file (path);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto dataStart = bytes.getSize() - 2000 * 4;
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), dataStart + 700 * 4 + 2));

    auto s = cache.get (path);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->getLength(), 700);
    EXPECT_NEAR (s->buffer.getSample (0, 699), 0.1f + 0.099f, 1e-3f);
    EXPECT_NEAR (s->buffer.getSample (1, 699), 0.2f + 0.099f, 1e-3f);

    // Nothing but the header: nothing to play.
    const auto emptyPath = wav ("header-only.wav", 44100, 2, 2000, 16);
    ASSERT_TRUE (juce::File (emptyPath).replaceWithData (bytes.getData(), dataStart + 3));
    EXPECT_EQ (cache.get (emptyPath), nullptr);
}

TEST_F (SampleCacheTest, AReaderThatFailsGivesNoSound)
{
    auto* format = addScriptedFormat();
    format->failReads = true;
    EXPECT_EQ (cache.get (fake ("broken.fake", "44100 500 2")), nullptr);
    EXPECT_FALSE (cache.contains (tmp.file ("broken.fake").getFullPathName()));

    format->failReads = false;
    EXPECT_NE (cache.get (fake ("fine.fake", "44100 500 2")), nullptr);
}


TEST_F (SampleCacheTest, LetsGoOfSoundsOnlyItHoldsSoAuditionsKeepMemoryBounded)
{
    // A sound a player holds (a pad, a sounding voice) stays; everything
    // else goes with the next decode.
    const auto kept = wav ("kept.wav", 44100, 2, 4410);
    auto held = cache.get (kept);
    ASSERT_NE (held, nullptr);

    // A few hundred auditions, each decoded, played and dropped.
    const int files = 300, frames = 8820; // 0.2 s of stereo each
    const std::int64_t oneFile = 2 * frames * (std::int64_t) sizeof (float);
    std::int64_t most = 0;
    for (int i = 0; i < files; ++i)
    {
        auto heard = cache.get (wav ("audition" + juce::String (i) + ".wav", 44100, 2, frames));
        ASSERT_NE (heard, nullptr) << i;
        heard = nullptr;
        most = juce::jmax (most, cache.heldBytes());
    }
    EXPECT_LE (most, 2 * oneFile + held->buffer.getNumSamples() * 2 * (std::int64_t) sizeof (float))
        << "without letting go it would hold " << files * oneFile << " bytes";
    EXPECT_TRUE (cache.contains (kept));
    EXPECT_EQ (cache.get (kept).get(), held.get()) << "a held sound is shared, not decoded again";

    // Once its last player lets go, the cache's reference is the only one
    // and the sound goes at the next decode (or an explicit release), on
    // that thread: the player's release never freed it.
    held = nullptr;
    EXPECT_TRUE (cache.contains (kept));
    EXPECT_EQ (cache.releaseUnused(), 2); // the kept sound and the last audition
    EXPECT_FALSE (cache.contains (kept));
    EXPECT_EQ (cache.heldBytes(), 0);

    // A sound that lost its entry to a newer decode of the same path waits
    // in the retired list until nobody plays it.
    const auto twice = wav ("twice.wav", 44100, 2, 100);
    auto older = cache.get (twice);
    {
        const juce::ScopedLock sl (cache.lock);
        cache.samples.erase (twice);
        cache.retired.push_back (older);
    }
    auto newer = cache.get (twice);
    EXPECT_NE (newer.get(), older.get());
    EXPECT_EQ (cache.retired.size(), 1u);
    older = nullptr;
    newer = nullptr;
    cache.releaseUnused();
    EXPECT_TRUE (cache.retired.empty());
    EXPECT_TRUE (cache.samples.empty());
}

// Compressed files are decoded a block at a time into a growing buffer: a
// real one comes out exactly as one whole read by its decoder gives it,
// trailing silence included, longer than the first guess at its size.
TEST_F (SampleCacheTest, CompressedFilesDecodeExactlyAsTheirDecoderGivesThem)
{
    struct Case
    {
        const char* name;
        juce::AudioFormat* format;
        int quality;
    };
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const Case cases[] = { { "long.flac", &flac, 0 }, { "long.ogg", &ogg, 4 } };

    constexpr double rate = 44100.0;
    constexpr int frames = 700001; // past the first buffer, not on a block boundary
    constexpr int silentTail = 5000;
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const bool sounding = i < frames - silentTail;
        audio.setSample (0, i, sounding ? 0.4f * std::sin ((float) i * 0.05f) : 0.0f);
        audio.setSample (1, i, sounding ? 0.3f * std::sin ((float) i * 0.031f) : 0.0f);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp.file (c.name);
        {
            auto out = std::make_unique<juce::FileOutputStream> (file);
            ASSERT_TRUE (out->openedOk());
            std::unique_ptr<juce::AudioFormatWriter> writer (c.format->createWriterFor (out.get(), rate, 2, 16, {}, c.quality));
            ASSERT_NE (writer, nullptr);
            out.release();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, frames));
        }

        std::unique_ptr<juce::AudioFormatReader> plain (cache.formatManager.createReaderFor (file));
        ASSERT_NE (plain, nullptr);
        const int length = (int) plain->lengthInSamples;
        ASSERT_GT (length, 1 << 19);
        juce::AudioBuffer<float> whole (2, length);
        ASSERT_TRUE (plain->read (&whole, 0, length, 0, true, true));

        auto s = cache.get (file.getFullPathName());
        ASSERT_NE (s, nullptr);
        ASSERT_EQ (s->getLength(), length);
        EXPECT_EQ (s->sampleRate, rate);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (s->buffer.getReadPointer (ch), whole.getReadPointer (ch), sizeof (float) * (size_t) length), 0);
        EXPECT_EQ (s->buffer.getSample (0, length - 1), 0.0f);
    }
}

// MPEG-1 MP3s (32 to 48 kHz) decode to the tone at the file's rate. The
// decoder does not read MPEG-2 MP3s (16, 22.05 and 24 kHz): the cache
// refuses them, never hands out silence, and the reason is known up front.
TEST_F (SampleCacheTest, Mpeg1Mp3sDecodeAndMpeg2OnesAreRefusedWithAReason)
{
    for (const int rate : { 44100, 22050, 24000, 16000 })
    {
        SCOPED_TRACE (rate);
        const auto file = tmp.file ("tone " + juce::String (rate) + ".mp3");
        if (! bk::test::writeMp3Sine (file, rate, 1.0, 440.0, 0.5f))
            GTEST_SKIP() << "libsndfile with its MP3 encoder is needed to write the test files";
        EXPECT_EQ (bk::test::mpegVersionOf (file), rate >= 32000 ? 1 : 2);
        EXPECT_EQ (bk::mp3VersionOf (file), rate >= 32000 ? 1 : 2);

        auto sample = cache.get (file.getFullPathName());
        if (rate < 32000)
        {
            EXPECT_EQ (sample, nullptr);
            EXPECT_TRUE (bk::unsupportedSoundReason (file).contains ("MPEG-2"));
            continue;
        }
        EXPECT_TRUE (bk::unsupportedSoundReason (file).isEmpty());
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->sampleRate, (double) rate);
        EXPECT_NEAR (sample->buffer.getNumSamples(), rate, rate / 10);
        const int n = sample->buffer.getNumSamples();
        ASSERT_GT (n, rate / 2);
        // A 0.5 sine has an RMS of 0.35; the middle keeps clear of the
        // encoder's start and end.
        EXPECT_NEAR (sample->buffer.getRMSLevel (0, n / 4, n / 2), 0.35f, 0.05f);
        EXPECT_NEAR (sample->buffer.getRMSLevel (1, n / 4, n / 2), 0.35f, 0.05f);
    }
}
