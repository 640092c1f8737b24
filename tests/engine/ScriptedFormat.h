/*
 * Builds a test-only audio format whose readers report the sample rate, length and channel count
 * written as text in the stream, so tests can get readers with values no real file would carry.
 * createReaderFor parses that text, signals entered, and then, while holdDecodes is set, blocks on
 * release, which lets a test pause a decode partway. Each reader keeps a reference to the format's
 * failReads flag, so setting it makes later sample reads fail even on readers already handed out.
 * Writing is not supported.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace bk::test
{
// A decoder for ".fake" files whose text says what the reader reports:
// "rate length channels". Lets tests produce readers no real file gives,
// and can hold a decode open until the test lets it go.
struct ScriptedFormat : juce::AudioFormat
{
    ScriptedFormat() : juce::AudioFormat ("Scripted", ".fake") {}

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    struct Reader : juce::AudioFormatReader
    {
        Reader (juce::InputStream* in, double rate, juce::int64 length, int channels, const std::atomic<bool>& failing)
            : juce::AudioFormatReader (in, "Scripted"), fail (failing)
        {
            sampleRate = rate;
            lengthInSamples = length;
            numChannels = (unsigned int) channels;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        // Fills each non-null channel with a sawtooth of period 1000 taken from the absolute
        // sample position, so position 1500 reads 0.5. Floats are written through the int pointers
        // because the reader reports floating-point data.
        bool readSamples (int* const* dest, int numDest, int destOffset, juce::int64 start, int num) override
        {
            if (fail)
                return false;
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    for (int i = 0; i < num; ++i)
                        reinterpret_cast<float*> (dest[c])[destOffset + i] = (float) ((start + i) % 1000) / 1000.0f;
            return true;
        }

        // Refers to the creating format's failReads, so that format must outlive every reader it
        // returns.
        const std::atomic<bool>& fail;
    };

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteOnFailure) override
    {
        // The whole stream is read before any waiting, so its position is at the end when the
        // Reader is built on it.
        const auto text = in->readEntireStreamAsString();
        // "44100 1000 2" gives rate 44100, length 1000 and 2 channels, and any words after the
        // third are ignored.
        const auto words = juce::StringArray::fromTokens (text, " ", "");

        // Signalled on every call, even when the text will fail to parse, so a test can wait until
        // a decode has begun.
        entered.signal();
        // release is manual-reset, so a single signal frees this and every later held decode until
        // it is reset. Each wait gives up after 20 s.
        if (holdDecodes)
            release.wait (20000);

        // With fewer than three words no reader is made, and the stream is deleted only when the
        // caller passed ownership.
        if (words.size() < 3)
        {
            if (deleteOnFailure)
                delete in;
            return nullptr;
        }
        return new Reader (in, words[0].getDoubleValue(), words[1].getLargeIntValue(), words[2].getIntValue(), failReads);
    }

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    std::atomic<bool> holdDecodes { false };
    std::atomic<bool> failReads { false }; // every read of a sample block reports failure
    juce::WaitableEvent entered { false };
    juce::WaitableEvent release { true };
};
} // namespace bk::test
