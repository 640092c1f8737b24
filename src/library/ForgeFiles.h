#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>

// File output shared by the pad bounce and MAKE IT; not part of the forge's
// public face.
namespace bk::forgefiles
{
// A file-name part made from a user's or a remote text: path separators and
// control characters become "_", every ".." is broken up, and the result is
// cut to at most maxBytes bytes of UTF-8 (never inside a character), so the
// part can neither leave its folder nor make the name too long to create.
juce::String safeNamePart (const juce::String& text, int maxBytes = 150);

// A whole file name (without extension) made the same way, that also shows
// as what it is: direction overrides and other invisible format characters
// become "_" (in name parts too), blanks around it go, leading "." and "~"
// (a hidden file, a home folder) are taken off, and a name with nothing left
// becomes `fallback`.
juce::String safeFileName (const juce::String& text, const juce::String& fallback, int maxBytes = 150);

// The sound as the bytes of a 44100 Hz, stereo, 24-bit WAV file: channels 0
// and 1, or channel 0 on both sides for a mono buffer. False when no writer
// could be made.
bool encodeWav (const juce::AudioBuffer<float>& buffer, juce::MemoryBlock& out);

// A finished file beside its future name. It is written completely (and
// synced) at construction; whatever has not been moved to a real name by the
// time the object goes is deleted.
class StagedFile
{
public:
    StagedFile (const juce::File& folder, const juce::MemoryBlock& data);

    bool ok() const noexcept { return written; }

    // Gives the data the first free name among stem + extension,
    // stem + " (2)" + extension, " (3)" ... in `folder`, without ever
    // replacing a file that exists, even one that appears while this runs.
    // `numberOpen` is what goes before the number (" (" by default, "("
    // for names such as "SV_Bass(2)"). Returns the file, or an empty File on
    // failure.
    juce::File publishUnique (const juce::File& folder, const juce::String& stem, const juce::String& extension,
                              const juce::String& numberOpen = " (");

    // The same with names of the caller's making: the first free one of
    // nameFor (1), nameFor (2) ... (plain file names inside `folder`).
    juce::File publishNumbered (const juce::File& folder, const std::function<juce::String (int)>& nameFor);

private:
    juce::File folder;
    juce::TemporaryFile temp;
    bool written = false;
};

// The WAV bytes of the buffer under the first free name below `folder`, as
// StagedFile::publishUnique names it. Empty File on failure (nothing left).
juce::File writeWavUnique (const juce::AudioBuffer<float>& buffer, const juce::File& folder, const juce::String& stem);

// The same for a preview that lives only until the user picks or drops it
// (MAKE IT's candidates): written straight under its free name and not
// flushed to disk, since nothing is lost if it is. A write that fails
// leaves nothing behind.
juce::File writePreviewWav (const juce::AudioBuffer<float>& buffer, const juce::File& folder, const juce::String& stem);

// A number for names of files made together in one call: the time in ms
// since 1970, but always above every number handed out before in this
// process, so two calls in the same millisecond still differ.
juce::int64 uniqueStamp();
} // namespace bk::forgefiles
