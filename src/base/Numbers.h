#pragma once

#include <cmath>

namespace bk
{
// The value, or `fallback` when it is not a finite number.
inline float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

inline double finiteOr (double value, double fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// A level in dB as a linear gain; -100 dB or below (or no number) is silence.
inline float gainFromDb (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}
} // namespace bk
