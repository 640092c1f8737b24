// Uncompressed files read through the checked, buffered file stream give
// exactly what JUCE's own readers give, whatever the order and size of reads.
#include "base/AudioFileReading.h"
#include "support/AsAnyUser.h"
#include "support/Mp3Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace bk::test
{
namespace
{
// Writes the given number of frames of uniform noise in [-0.9, 0.9] at 44.1 kHz. It returns an
// empty File when the format refuses the channel count or bit depth.
juce::File writeNoise (const juce::File& file, juce::AudioFormat& format, int channels, int bits, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    // The seed depends only on channels and bits, so each case writes the same noise on every run.
    // For example, 2 channels at 24 bits seeds 224.
    std::mt19937 random ((unsigned) (channels * 100 + bits));
    std::uniform_real_distribution<float> noise (-0.9f, 0.9f);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, noise (random));

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), 44100.0, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return {};
    // The writer takes the stream only once it exists. The stream is released after that, so it is
    // not deleted twice, and on failure the unique_ptr frees it.
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

TEST (AudioFileReading, UncompressedReadsMatchJuceReadersInAnyOrder)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    struct Case
    {
        juce::AudioFormat* format;
        const char* name;
        int channels, bits;
    };
    const Case cases[] = { { &wav, "a.wav", 2, 24 }, { &wav, "b.wav", 1, 16 }, { &aiff, "c.aif", 2, 16 },
                           { &aiff, "d.aif", 3, 24 } };
    // Being odd, the frame count cannot split evenly into power-of-two buffers.
    constexpr int frames = 150001; // several of the stream's buffers, and an odd tail

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeNoise (folder.file (c.name), *c.format, c.channels, c.bits, frames);
        ASSERT_TRUE (file.existsAsFile());

        auto checked = AudioFileReader::open (formats, file);
        ASSERT_TRUE (checked.isOpen());
        ASSERT_FALSE (checked.isCompressed());
        std::unique_ptr<juce::AudioFormatReader> plain (formats.createReaderFor (file));
        ASSERT_NE (plain, nullptr);
        // Lengths must match before any reads are compared, because the reads below go up to this
        // length.
        ASSERT_EQ (checked->lengthInSamples, plain->lengthInSamples);

        // Small reads in order, a jump back, a read larger than any buffer,
        // single frames far apart, and reads that meet the end.
        const std::pair<juce::int64, int> reads[] = { { 0, 7 },         { 7, 1000 },     { 1007, 5000 },
                                                      { 300, 20 },      { 20000, 90000 }, { 149990, 11 },
                                                      { 5, 1 },         { 140000, 1 },    { 60000, 32768 },
                                                      { 149000, 1001 }, { 0, frames } };
        // {149990, 11} and {149000, 1001} both end exactly at frame 150001, the last frame. {0,
        // frames} reads the whole file in one call.
        for (const auto& [start, count] : reads)
        {
            // Both buffers start cleared, so a read that leaves samples unwritten cannot match by
            // leftover garbage.
            juce::AudioBuffer<float> a (c.channels, count), b (c.channels, count);
            a.clear();
            b.clear();
            ASSERT_TRUE (checked.read (a.getArrayOfWritePointers(), c.channels, start, count)) << start;
            ASSERT_TRUE (plain->read (b.getArrayOfWritePointers(), c.channels, start, count)) << start;
            int differing = 0;
            for (int ch = 0; ch < c.channels; ++ch)
                differing += std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) count) != 0;
            EXPECT_EQ (differing, 0) << "read of " << count << " frames at " << start;
        }
        EXPECT_FALSE (checked.dataWentMissing());
    }
}

TEST (AudioFileReading, AFileCutShortOpensAtTheLengthItHolds)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::WavAudioFormat wav;
    const auto file = writeNoise (folder.file ("cut.wav"), wav, 2, 16, 100000);
    ASSERT_TRUE (file.existsAsFile());
    // The header size is the file size minus 100000 frames × 2 channels × 2 bytes.
    const auto header = file.getSize() - 100000 * 4;
    // Cut in the middle of a frame: 70,000 whole frames and half of one.
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // The file keeps the header, 70000 whole frames of 4 bytes, and 2 more bytes that form
        // half a frame.
        bytes.setSize ((size_t) (header + 70000 * 4 + 2));
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    auto reader = AudioFileReader::open (formats, file);
    ASSERT_TRUE (reader.isOpen());
    // The trailing half frame is not counted as a sample.
    EXPECT_EQ (reader->lengthInSamples, 70000);
    juce::AudioBuffer<float> buffer (2, 70000);
    EXPECT_TRUE (reader.read (buffer.getArrayOfWritePointers(), 2, 0, 70000));
    // Reading exactly the length that is held must not report missing data.
    EXPECT_FALSE (reader.dataWentMissing());
}
// A file that did not decode is named with the cause the file itself shows,
// one cause for each kind of file.
TEST (AudioFileReading, AnUnreadableSoundIsNamedWithItsCause)
{
    TempFolder folder;
    juce::WavAudioFormat wav;
    const auto good = writeNoise (folder.file ("good.wav"), wav, 2, 16, 1000);
    ASSERT_NE (good, juce::File());
    juce::MemoryBlock whole;
    ASSERT_TRUE (good.loadFileAsData (whole));

    const auto text = folder.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("just some words, no sound"));
    const auto empty = folder.file ("empty.wav");
    ASSERT_TRUE (empty.create());
    const auto headerOnly = folder.file ("cut.wav");
    // Only the first 12 bytes of a valid WAV are kept, so the header starts but no audio follows.
    ASSERT_TRUE (headerOnly.replaceWithData (whole.getData(), 12)); // "RIFF", a size, "WAVE"
    const auto inFolder = folder.file ("a folder.wav");
    ASSERT_TRUE (inFolder.createDirectory());
    const auto fifo = folder.file ("pipe.wav");
    // Creates a named pipe that only the owner may read and write.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto locked = folder.file ("locked.wav");
    ASSERT_TRUE (locked.replaceWithData (whole.getData(), whole.getSize()));
    // Mode 0 removes every permission. Permissions are given back after the cases run.
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    const auto mp3 = folder.file ("low rate.mp3");
    // The MP3 is written at 22050 Hz. When it can't be written, its case is skipped rather than
    // failed.
    const bool haveMp3 = writeMp3Sine (mp3, 22050, 0.5, 440.0, 0.5f);

    struct Case
    {
        juce::File file;
        SoundReadProblem problem;
        const char* says;
        bool skip;
    };
    const Case cases[] {
        { folder.file ("gone.wav"), SoundReadProblem::missing, "the file is not there (moved or deleted?)", false },
        { juce::File(), SoundReadProblem::missing, "the file is not there (moved or deleted?)", false },
        { inFolder, SoundReadProblem::folder, "it is a folder, not a sound file", false },
        { fifo, SoundReadProblem::notAFile, "it is not a file (a device or a pipe)", false },
        { empty, SoundReadProblem::empty, "the file is empty", false },
        { text, SoundReadProblem::notAudio, "it is not an audio file", false },
        { headerOnly, SoundReadProblem::damaged, "it is damaged - its audio does not decode", false },
        { locked, SoundReadProblem::permissionDenied, "permission denied - this user may not read it", false },
        { mp3, SoundReadProblem::mpeg2,
          "MPEG-2 MP3s (24 kHz and lower) can't be played - convert it to WAV or a 44.1 kHz MP3", ! haveMp3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName().toStdString());
        if (c.skip)
            continue;
        // Read as any user would: the superuser reads every file.
        SoundReadProblem found {};
        juce::String message;
        // Both the problem and the message are taken inside the one call, so they are judged as
        // the same user.
        ASSERT_TRUE (runAsAnyUser ([&]
        {
            found = whyUnreadable (c.file).problem;
            message = unreadableSoundMessage (c.file);
        }));
        EXPECT_EQ (found, c.problem);
        // The message is "Couldn't read ", then the file name, ": ", and the cause. For example,
        // "Couldn't read empty.wav: the file is empty".
        EXPECT_EQ (message, "Couldn't read " + c.file.getFileName() + ": " + c.says);
    }
    ::chmod (locked.getFullPathName().toRawUTF8(), 0600);
}
} // namespace
} // namespace bk::test
