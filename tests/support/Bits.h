#pragma once

#include <cstdint>
#include <cstring>

namespace bk::test
{
// The bits of a float, for comparisons that must be exact: a value that
// drifts in its last place (or a zero that changes sign) is caught.
inline std::uint32_t bitsOf (float f)
{
    std::uint32_t b;
    std::memcpy (&b, &f, sizeof b);
    return b;
}
} // namespace bk::test
