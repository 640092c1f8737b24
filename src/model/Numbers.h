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
} // namespace bk
