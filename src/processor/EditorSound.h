#pragma once

#include "engine/SampleCache.h"

#include <utility>

namespace bk
{
// The sample editor's sound as the window and the page's jobs read it: a
// counted reference to the installed sound and its rate. An installed sound
// is never written again (a load, an edit, an undo or a capture installs a
// new one), so a copy may be read on any thread for as long as it is held;
// it gives read access only.
class EditorSound
{
public:
    EditorSound() = default;
    EditorSound (LoadedSample::Ptr s, double r) : sound (std::move (s)), rate (r) {}

    // Null when there is no sound.
    const LoadedSample* get() const noexcept { return sound.get(); }
    const LoadedSample* operator->() const noexcept { return sound.get(); }
    explicit operator bool() const noexcept { return sound != nullptr; }
    // Frames; 0 without a sound.
    int length() const noexcept { return sound != nullptr ? sound->getLength() : 0; }
    // The rate the sound plays at (44100 before any sound).
    double sampleRate() const noexcept { return rate; }
    // The same installed sound (two empty ones count as the same).
    bool operator== (const EditorSound& other) const noexcept { return sound == other.sound; }
    bool operator!= (const EditorSound& other) const noexcept { return sound != other.sound; }

private:
    LoadedSample::Ptr sound;
    double rate = 44100.0;
};
} // namespace bk
