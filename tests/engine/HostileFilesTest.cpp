#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"

#include "engine/SampleCache.h"
#include "library/Library.h"
#include "base/AudioFileReading.h"
#include "base/Paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using bk::test::live;

namespace
{
juce::String repeated (const juce::String& piece, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << piece;
    return out.toString();
}

juce::String deepXml (const juce::String& tag, int levels)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + repeated ("<" + tag + ">", levels) + repeated ("</" + tag + ">", levels);
}

juce::File configFile() { return bk::appDataDir().getChildFile ("config.json"); }
juce::File indexFile() { return bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml"); }
juce::File pluginListFile() { return bk::appDataDir().getChildFile ("PluginList.xml"); }
juce::File patchesFolder() { return bk::appDataDir().getChildFile ("Patches"); }

// A FLAC file of `frames` stereo frames (a tone ending on a sound), its
// stream header's length set to its largest value when `claimForever`.
juce::MemoryBlock flacBytes (double rate, int frames, bool claimForever)
{
    juce::MemoryBlock bytes;
    {
        auto out = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (out.get(), rate, 2, 16, {}, 0));
        if (writer == nullptr)
            return {};
        out.release();
        juce::AudioBuffer<float> audio (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            audio.setSample (0, i, 0.5f * std::sin ((float) i * 0.01f) + 0.1f);
            audio.setSample (1, i, -0.1f);
        }
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    if (claimForever && bytes.getSize() > 26)
    {
        auto* b = static_cast<unsigned char*> (bytes.getData());
        b[21] |= 0x0f;
        for (int i = 22; i < 26; ++i)
            b[i] = 0xff;
    }
    return bytes;
}

void removeSettings()
{
    configFile().deleteFile();
    indexFile().getParentDirectory().deleteRecursively(); // with the index kept aside
    pluginListFile().deleteFile();
    patchesFolder().deleteRecursively();
}
} // namespace

// The settings files are read when a host creates the instrument: one bad
// file must not take the host down each time it loads the plug-in. The
// instrument starts as if the file were missing, names it, and leaves it as
// it was.
TEST (HostileFiles, TheInstrumentStartsOverDeeplyNestedSettingsAndNamesThem)
{
    removeSettings();
    ASSERT_TRUE (indexFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (patchesFolder().createDirectory());

    const std::pair<juce::File, juce::String> hostile[] = {
        { configFile(), repeated ("{\"a\":", 60000) + "1" + repeated ("}", 60000) },
        { indexFile(), deepXml ("LIBRARY", 28000) },
        { pluginListFile(), deepXml ("KNOWNPLUGINS", 28000) },
        // A numbered patch file is read to tell whether a factory set wrote it.
        { patchesFolder().getChildFile ("07 Deep.bkpatch"), deepXml ("ZEDAZIROV", 28000) },
        { patchesFolder().getChildFile ("07 Deep.bksub"), deepXml ("SUBVORN", 28000) },
    };
    for (const auto& [file, text] : hostile)
        ASSERT_TRUE (file.replaceWithText (text));

    juce::File indexKept;
    {
        BrakkonAudioProcessor processor;
        // The index is read after the instrument is created, and kept aside;
        // the factory patches are installed after it too.
        ASSERT_TRUE (processor.sampleLibrary().waitUntilLoaded());
        live (processor).inserts.waitForKnownList();
        processor.waitForFactoryPatches();
        indexKept = processor.sampleLibrary().indexKeptAs;
        ASSERT_TRUE (indexKept.existsAsFile());
        EXPECT_FALSE (indexFile().exists());
        juce::StringArray expected;
        expected.add (configFile().getFullPathName());
        expected.add (indexKept.getFullPathName());
        expected.add (pluginListFile().getFullPathName());
        EXPECT_EQ (processor.damagedSettingsFiles().joinIntoString ("|"), expected.joinIntoString ("|"));
        EXPECT_TRUE (processor.sampleLibrary().samples.empty());
        EXPECT_EQ (live (processor).inserts.knownPlugins.getNumTypes(), 0);

        // It still plays.
        processor.prepareToPlay (44100.0, 256);
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        processor.processBlock (buffer, midi);
    }

    for (const auto& [file, text] : hostile)
        EXPECT_EQ ((file == indexFile() ? indexKept : file).loadFileAsString(), text) << file.getFileName();

    // With good files nothing is named.
    removeSettings();
    ASSERT_TRUE (configFile().replaceWithText ("{\"dirs\": []}"));
    {
        BrakkonAudioProcessor processor;
        ASSERT_TRUE (processor.sampleLibrary().waitUntilLoaded());
        EXPECT_TRUE (processor.damagedSettingsFiles().isEmpty());
    }
    removeSettings();
}

// The settings a host reads when it creates the instrument may be a link to
// a device that never ends, a named pipe that never gets a writer, or far
// larger than any the instrument writes: the instrument starts within a
// moment as if each were missing, names the ones it owns that it could not
// read (a device or a pipe by what it is), and leaves them as they were.
TEST (HostileFiles, SettingsThatAreDevicesPipesOrHugeFilesDoNotHoldUpTheHost)
{
    enum class Make
    {
        zeroDevice,
        pipe,
        huge
    };
    // What creating the instrument takes anyway on this machine, without
    // any settings: the bound is two seconds beyond it.
    removeSettings();
    const auto start = std::chrono::steady_clock::now();
    {
        BrakkonAudioProcessor plain;
    }
    const auto bound = std::chrono::steady_clock::now() - start + std::chrono::seconds (2);

    for (const auto make : { Make::zeroDevice, Make::pipe, Make::huge })
    {
        SCOPED_TRACE ((int) make);
        removeSettings();
        ASSERT_TRUE (indexFile().getParentDirectory().createDirectory());
        for (const auto& file : { configFile(), indexFile(), pluginListFile() })
        {
            const auto path = file.getFullPathName().toRawUTF8();
            if (make == Make::zeroDevice)
                ASSERT_EQ (::symlink ("/dev/zero", path), 0);
            else if (make == Make::pipe)
                ASSERT_EQ (::mkfifo (path, 0600), 0);
            else
            {
                ASSERT_TRUE (file.create());
                ASSERT_EQ (::truncate (path, (off_t) 1 << 30), 0); // 1 GB, sparse
            }
        }

        auto created = std::async (std::launch::async, []
        {
            BrakkonAudioProcessor processor;
            // The plug-in list is read on the background pool: within the
            // bound as well, whatever the file is.
            live (processor).inserts.waitForKnownList();
            return processor.damagedSettingsFiles();
        });
        ASSERT_EQ (created.wait_for (bound), std::future_status::ready) << "the host waits";
        const auto damaged = created.get();
        // A settings file that is a device or a pipe is not called damaged:
        // the log names what is there, and saves go into it.
        EXPECT_EQ (damaged.contains (configFile().getFullPathName()), make == Make::huge);
        EXPECT_TRUE (damaged.contains (pluginListFile().getFullPathName()));

        // The settings files stay where they are; the library's index is read
        // on its own thread and a damaged one is kept aside under another name.
        auto index = indexFile();
        if (! index.exists() && ! index.isSymbolicLink())
        {
            const auto kept = index.getParentDirectory().findChildFiles (juce::File::findFiles, false, "index (damaged *).xml");
            ASSERT_EQ (kept.size(), 1) << "the index is kept, in place or aside";
            index = kept[0];
        }
        for (const auto& file : { configFile(), index, pluginListFile() })
        {
            struct stat info {};
            ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0) << file.getFileName();
            if (make == Make::zeroDevice)
                EXPECT_TRUE (S_ISLNK (info.st_mode));
            else if (make == Make::pipe)
                EXPECT_TRUE (S_ISFIFO (info.st_mode));
            else
                EXPECT_EQ (info.st_size, (off_t) 1 << 30);
        }
    }
    removeSettings();
}

// A 1 KB WAV whose header claims 768 kHz and 4 GB of data: it costs what the
// file holds, for the pads and for the library, never a minute at the claimed
// rate, and the library does not take it for a long loop.
TEST (HostileFiles, ASampleHeaderClaimingGigabytesCostsOnlyWhatTheFileHolds)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("hostile-samples");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    juce::MemoryOutputStream out;
    const juce::uint32 rate = 768000;
    out.write ("RIFF", 4);
    out.writeInt (1024 - 8);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (2); // stereo
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 4));
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) 0xfffffff0u);
    while (out.getDataSize() < 1024)
        out.writeShort ((short) (out.getDataSize() * 7));
    const auto file = folder.getChildFile ("claims 4 GB.wav");
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    const int framesHeld = (1024 - 44) / 4;

    bk::SampleCache cache;
    const auto sample = cache.get (file.getFullPathName());
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->buffer.getNumSamples(), framesHeld);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto info = bk::Library::analyzeFile (file, formats);
    EXPECT_NEAR (info.dur, framesHeld * 1000.0 / rate, 1e-6);
    EXPECT_NE (info.cat, "Loop/Sample");
    folder.deleteRecursively();
}

// A compressed file's header can claim far more audio than its data holds,
// and the decoder pads the difference with silence. The sound costs what the
// data holds, not a minute at the claimed rate.
TEST (HostileFiles, ACompressedHeaderClaimingHoursCostsOnlyWhatTheDataHolds)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("hostile-flac");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    // 3000 real stereo frames at 384 kHz, ending on a sound.
    constexpr double rate = 384000.0;
    constexpr int framesHeld = 3000;
    juce::MemoryBlock bytes;
    {
        auto* out = new juce::MemoryOutputStream (bytes, false);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (out, rate, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> audio (2, framesHeld);
        for (int i = 0; i < framesHeld; ++i)
        {
            audio.setSample (0, i, 0.5f * std::sin ((float) i * 0.01f) + 0.1f);
            audio.setSample (1, i, -0.1f);
        }
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, framesHeld));
    }

    // The stream header's 36-bit length set to its largest value.
    ASSERT_GT (bytes.getSize(), 26u);
    auto* b = static_cast<unsigned char*> (bytes.getData());
    ASSERT_EQ (juce::String::fromUTF8 ((const char*) b, 4), "fLaC");
    b[21] |= 0x0f;
    for (int i = 22; i < 26; ++i)
        b[i] = 0xff;
    const auto file = folder.getChildFile ("claims hours.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    {
        std::unique_ptr<juce::AudioFormatReader> plain (formats.createReaderFor (file));
        ASSERT_NE (plain, nullptr);
        ASSERT_GT (plain->lengthInSamples, (juce::int64) (rate * 3600.0)); // the lie reaches the decoder
    }

    bk::SampleCache cache;
    const auto sample = cache.get (file.getFullPathName());
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->getLength(), framesHeld);
    EXPECT_EQ (cache.heldBytes(), (std::int64_t) 2 * framesHeld * (std::int64_t) sizeof (float));
    EXPECT_NEAR (sample->buffer.getSample (0, framesHeld - 1), 0.5f * std::sin ((float) (framesHeld - 1) * 0.01f) + 0.1f, 1e-3f);
    EXPECT_NEAR (sample->buffer.getSample (1, framesHeld - 1), -0.1f, 1e-3f);

    const auto info = bk::Library::analyzeFile (file, formats);
    EXPECT_NEAR (info.dur, framesHeld * 1000.0 / rate, 1e-6);
    EXPECT_NE (info.cat, "Loop/Sample");
    folder.deleteRecursively();
}

namespace
{
// A FLAC decoder that stops producing audio after its first `goodFrames`
// with data still ahead of it, as damaged stream headers leave libFLAC: from
// then on it hands back silence, either without reading anything or after
// trying to move its place in the file.
class StallingFlac final : public juce::FlacAudioFormat
{
public:
    StallingFlac (juce::int64 good, bool seek) : goodFrames (good), seeks (seek) {}

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteWhenFailed) override
    {
        auto* inner = juce::FlacAudioFormat::createReaderFor (in, deleteWhenFailed);
        return inner == nullptr ? nullptr : new Reader (inner, in, goodFrames, seeks);
    }

private:
    struct Reader final : juce::AudioFormatReader
    {
        Reader (juce::AudioFormatReader* r, juce::InputStream* in, juce::int64 good, bool seek)
            : juce::AudioFormatReader (nullptr, "stalling FLAC"), inner (r), source (in), goodFrames (good), seeks (seek)
        {
            sampleRate = r->sampleRate;
            bitsPerSample = r->bitsPerSample;
            lengthInSamples = r->lengthInSamples;
            numChannels = r->numChannels;
            usesFloatingPointData = r->usesFloatingPointData;
        }

        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
        {
            const int good = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, goodFrames - start);
            if (good > 0 && ! inner->readSamples (dest, numDest, offset, start, good))
                return false;
            if (good < count && seeks)
                source->setPosition (source->getPosition());
            for (int ch = 0; ch < numDest; ++ch)
                if (dest[ch] != nullptr)
                    std::fill (dest[ch] + offset + good, dest[ch] + offset + count, 0);
            return true;
        }

        std::unique_ptr<juce::AudioFormatReader> inner; // owns `source`
        juce::InputStream* source;
        juce::int64 goodFrames;
        bool seeks;
    };

    juce::int64 goodFrames;
    bool seeks;
};
} // namespace

// A FLAC decoder can stop producing audio before its data runs out (seen
// with damaged stream headers): it then hands back silence for every read,
// and the header's claimed length would be filled with it, up to a minute at
// the claimed rate. The stall is caught, the file fails to read like any
// damaged file, and a long stretch of real digital silence is not taken for
// one.
TEST (HostileFiles, AStalledFlacDecoderFailsTheReadInsteadOfPaddingToTheCap)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("stalling-flac");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    // Found by the sample header fuzzer: FLAC data in a broken AIFF
    // wrapper whose stream header claims 875 million frames at 275 kHz; the
    // decoder gives up without reading to the end of the data.
    {
        juce::MemoryOutputStream found;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (found,
            "Rk9STQAAAoZBS0ZGZkxhQwAAACIQABAAAGliRkxBQyAxLjQuMiAyMDIyMTAyMgAAAENPTU0AAAASAAIAAACWABRADqxEAAAAAAAAU1NORAAAAmAA"
            "AAAAAAAAAAD/+HkIAAAAAAADM4JjBmMBKwy2CaWQ"));
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (const char* name : { "found.flac", "found.wav", "found.aiff" })
        {
            SCOPED_TRACE (name);
            const auto file = folder.getChildFile (name);
            ASSERT_TRUE (file.replaceWithData (found.getData(), found.getDataSize()));
            bk::SampleCache cache;
            EXPECT_EQ (cache.get (file.getFullPathName()), nullptr);
            EXPECT_EQ (cache.heldBytes(), 0);
            const auto info = bk::Library::analyzeFile (file, formats);
            EXPECT_EQ (info.dur, 0.0);
            EXPECT_EQ (info.cat, "Misc");
        }
    }

    constexpr double rate = 384000.0;
    const auto bytes = flacBytes (rate, 40000, true);
    ASSERT_GT (bytes.getSize(), 0u);
    const auto file = folder.getChildFile ("stalls.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    constexpr int block = 1 << 15;
    const auto cap = (juce::int64) (rate * bk::SampleCache::maxSeconds);
    for (const bool seeks : { true, false })
    {
        SCOPED_TRACE (seeks ? "moves its place" : "reads nothing");
        juce::AudioFormatManager formats;
        formats.registerFormat (new StallingFlac (20000, seeks), true);

        // Read on block by block as the sample cache does.
        auto reader = bk::AudioFileReader::open (formats, file);
        ASSERT_TRUE (reader.isOpen());
        ASSERT_GE (reader->lengthInSamples, cap); // the claim would fill the cap
        juce::AudioBuffer<float> audio (2, block);
        juce::int64 pos = 0;
        while (pos < cap && reader.read (audio.getArrayOfWritePointers(), 2, pos, block))
            pos += block;
        EXPECT_TRUE (reader.decoderStalled());
        EXPECT_FALSE (reader.read (audio.getArrayOfWritePointers(), 2, pos, block)); // and stays failed
        const auto bound = seeks ? 2 * block : bk::AudioFileReader::maxSilentFramesWithoutInput + 2 * block;
        EXPECT_LE (pos, bound);

        // The library takes it for the damaged file it is.
        const auto info = bk::Library::analyzeFile (file, formats);
        EXPECT_EQ (info.dur, 0.0);
        EXPECT_EQ (info.cat, "Misc");
    }

    // Real digital silence longer than a stall is allowed to last: a FLAC
    // decoder gets over a minute of it from the few kilobytes it buffers.
    {
        constexpr double silentRate = 96000.0;
        const int frames = (int) (silentRate * bk::SampleCache::maxSeconds);
        ASSERT_GT (frames, bk::AudioFileReader::maxSilentFramesWithoutInput);
        juce::MemoryBlock silent;
        {
            auto* out = new juce::MemoryOutputStream (silent, false);
            juce::FlacAudioFormat flac;
            std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (out, silentRate, 1, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            juce::AudioBuffer<float> audio (1, frames);
            audio.clear();
            audio.setSample (0, 0, 0.5f);
            audio.setSample (0, frames - 1, 0.25f);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, frames));
        }
        const auto silentFile = folder.getChildFile ("a minute of silence.flac");
        ASSERT_TRUE (silentFile.replaceWithData (silent.getData(), silent.getSize()));
        bk::SampleCache cache;
        const auto sample = cache.get (silentFile.getFullPathName());
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->getLength(), frames);
        EXPECT_NEAR (sample->buffer.getSample (0, frames - 1), 0.25f, 1e-4f);
    }
    folder.deleteRecursively();
}

// Past the eight seconds the library analyses, a compressed file's duration
// is what its data holds (up to what a pad plays), not what its header says.
TEST (HostileFiles, ALongCompressedFileIsIndexedWithTheDurationItsDataHolds)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("lying-flac");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    constexpr double rate = 8000.0;
    constexpr int framesHeld = 80000; // 10 s
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto write = [&] (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto f = folder.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
        return f;
    };
    // Claiming about 6 days: the data runs out at 10 s.
    const auto claimsMore = write ("claims more.flac", flacBytes (rate, framesHeld, true));
    // The header's 36-bit length set to 9 s: the decoder stops there, and so
    // does the pad.
    auto shorter = flacBytes (rate, framesHeld, false);
    {
        auto* b = static_cast<unsigned char*> (shorter.getData());
        const juce::uint64 claimed = 72000;
        b[21] = (unsigned char) ((b[21] & 0xf0) | ((claimed >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            b[22 + i] = (unsigned char) (claimed >> (8 * (3 - i)));
    }
    const auto claimsLess = write ("claims less.flac", shorter);
    const auto honest = write ("honest.flac", flacBytes (rate, framesHeld, false));

    const std::pair<juce::File, int> cases[] = { { claimsMore, framesHeld }, { claimsLess, 72000 }, { honest, framesHeld } };
    for (const auto& [file, frames] : cases)
    {
        SCOPED_TRACE (file.getFileName());
        bk::SampleCache cache;
        const auto sample = cache.get (file.getFullPathName());
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->getLength(), frames);
        const auto info = bk::Library::analyzeFile (file, formats);
        EXPECT_NEAR (info.dur, frames * 1000.0 / rate, 1e-6);
    }
    folder.deleteRecursively();
}
