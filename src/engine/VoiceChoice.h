#pragma once

#include <cstddef>

namespace bk
{
// The voice a new note takes, the same in every engine: a free voice when
// there is one; when every voice sounds, a released one (already on its way
// out) before a held one, the oldest first. Voices for which `mayTake` is
// false are never taken from what they play. Returns the voice's index, or
// -1 when none may be taken; `stolen` tells that it was still sounding, so
// the caller ramps out what it stopped. Voices have `active`, `released` and
// `startOrder`. Plain reads: safe on the audio thread.
template <typename Voices, typename MayTake>
int voiceForNewNote (const Voices& voices, bool& stolen, MayTake&& mayTake) noexcept
{
    stolen = false;
    for (size_t i = 0; i < voices.size(); ++i)
        if (! voices[i].active)
            return (int) i;

    int best = -1;
    for (size_t i = 0; i < voices.size(); ++i)
    {
        const auto& v = voices[i];
        if (! mayTake (v))
            continue;
        if (best < 0)
        {
            best = (int) i;
            continue;
        }
        const auto& b = voices[(size_t) best];
        if ((v.released && ! b.released) || (v.released == b.released && v.startOrder < b.startOrder))
            best = (int) i;
    }
    stolen = best >= 0;
    return best;
}

template <typename Voices>
int voiceForNewNote (const Voices& voices, bool& stolen) noexcept
{
    return voiceForNewNote (voices, stolen, [] (const auto&) { return true; });
}
} // namespace bk
