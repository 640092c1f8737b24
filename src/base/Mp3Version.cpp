#include "base/Mp3Version.h"

namespace bk
{
int mp3VersionOf (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return 0;

    unsigned char head[10] = {};
    if (in.read (head, 10) != 10)
        return 0;
    juce::int64 start = 0;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3')
    {
        // The tag's size is four 7-bit bytes; a footer adds 10 more.
        const juce::int64 size = ((juce::int64) (head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7)
                                 | (head[9] & 0x7f);
        start = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    if (! in.setPosition (start))
        return 0;
    unsigned char frame[2] = {};
    if (in.read (frame, 2) != 2 || frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0)
        return 0;
    switch ((frame[1] >> 3) & 3)
    {
        case 3: return 1;
        case 2:
        case 0: return 2;
        default: return 0; // reserved
    }
}

juce::String mpeg2Reason (int count)
{
    return juce::String ("MPEG-2 MP3s (24 kHz and lower) can't be played - ")
           + (count == 1 ? "convert it to WAV or a 44.1 kHz MP3" : "convert them to WAV or 44.1 kHz MP3s");
}

juce::String unsupportedSoundReason (const juce::File& file)
{
    if (mp3VersionOf (file) == 2)
        return mpeg2Reason (1);
    return {};
}
} // namespace bk
