#pragma once

#include "library/ChunkedVector.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <type_traits>

namespace bk
{
// One analysed sound of the library. A plain value: the library hands out
// copies, never references into its own storage.
struct SampleInfo
{
    juce::String path;      // full path of the audio file; the record's key
    juce::String name;      // display name (the file name without extension)
    juce::String cat;       // category, normally one of Library::kCategories
    juce::StringArray tags; // analysis tags, plus an origin tag for made sounds
    double dur = 0.0;       // duration in ms
    float centroid = 0.0f;  // spectral centroid in Hz
    float sub = 0.0f;       // share of spectral magnitude below 120 Hz, 0..1
    float trans = 0.0f;     // transient ratio, 0..1
    float bpm = 0.0f;       // tempo; 0 = none
    bool pitched = false;   // one clear pitch
    bool fav = false;       // favourite
    int rating = 0;         // user rating, part of the search score
    bool custom = false;    // made by the instrument itself
    bool unreadable = false; // the file could not be decoded: kept so scans skip it, never listed
    juce::String request;    // for a made sound: what made it
    // When a user last set or cleared `fav`, in milliseconds since 1970; 0
    // when not known (never, or by an instrument that kept no times). Where
    // instances that share the library changed the mark, the later wins.
    std::int64_t changed = 0;

    // A record an older index holds for a file that could not be decoded then
    // ("Misc", no duration, not marked): the next scan tries the file again.
    bool isUncheckedFailure() const { return ! unreadable && ! custom && dur == 0.0 && cat == "Misc"; }
    // Whether listings and searches show the record: a sound whose file was read.
    bool isListed() const { return ! unreadable && ! isUncheckedFailure(); }
};

// The library's records, in the order they were read or added; an append
// never moves the records there (see ChunkedVector).
using SampleList = ChunkedVector<SampleInfo>;

// Paths (the records' keys) in the order of their code points, compared as
// the bytes of their UTF-8 text: the same order as comparing the strings,
// at the speed of a byte comparison rather than a character's decoding.
static_assert (std::is_same_v<juce::String::CharPointerType, juce::CharPointer_UTF8>);
struct PathOrder
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        return std::strcmp (a.getCharPointer().getAddress(), b.getCharPointer().getAddress()) < 0;
    }
};
} // namespace bk
