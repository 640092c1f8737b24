#pragma once

#include "editor/PadGridComponent.h"

namespace bk::test
{
// The pad grid's own state of a gesture in progress, for tests. Only tests
// use this; the grid names it as a friend.
struct PadGridInternals
{
    explicit PadGridInternals (PadGridComponent& g) : heldPad (g.heldPad), heldBank (g.heldBank), dragOverPad (g.dragOverPad) {}

    const int& heldPad;
    const int& heldBank;
    const int& dragOverPad;

    // Draws pad i of a bank as the grid draws it, part by part, without the
    // kept layers.
    static void paintPadDirectly (PadGridComponent& g, juce::Graphics& graphics, int i, int bank)
    {
        for (const auto part : { PadGridComponent::PadPart::under, PadGridComponent::PadPart::flash, PadGridComponent::PadPart::over })
            g.paintPadPart (graphics, i, bank, part);
    }
};

inline PadGridInternals internals (PadGridComponent& g) { return PadGridInternals (g); }
} // namespace bk::test
