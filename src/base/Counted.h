#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// A count and its noun, the noun agreeing with the number: "1 sound",
// "0 sounds", "12 sounds".
inline juce::String counted (int n, const char* one, const char* many)
{
    return juce::String (n) + " " + (n == 1 ? one : many);
}
} // namespace bk
