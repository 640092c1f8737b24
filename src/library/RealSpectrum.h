#pragma once

#include <vector>

namespace bk
{
// A forward FFT of real input for sizes that are powers of four, made to give
// exactly the bits juce::dsp::FFT's built-in engine gives (the one it uses
// where no platform library is linked, as on Linux): the same twiddle table,
// the same radix-4 steps with the same operations in the same order. Only the order in which
// independent butterflies are taken differs: four at a time, on split real
// and imaginary arrays, with no recursion.
//
// The bits agree for finite input whose transform cannot overflow; perform()
// refuses anything else (a sample that is not a number, or beyond ±1e30), so
// the caller can hand such input to JUCE's engine instead.
class RealSpectrum
{
public:
    // `order` is even and at least 4 (sizes 16, 64, 256, ...).
    explicit RealSpectrum (int order);

    int size() const noexcept { return n; }

    // Transforms size() samples of `input`; `re` and `im` receive every bin
    // (size() each). False (nothing written) when the input is refused.
    bool perform (const float* input, float* re, float* im) const;

private:
    struct Level
    {
        int length = 0;                    // butterflies per block (a quarter of the block)
        std::vector<float> twiddles;       // per butterfly: w1, w2, w3 as re, im pairs, in blocks of 4 butterflies
    };

    int n = 0;
    std::vector<int> order;     // output slot p takes input sample order[p]
    std::vector<Level> levels;  // smallest blocks first
};
} // namespace bk
