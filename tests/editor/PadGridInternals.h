#pragma once

#include "editor/PadGridComponent.h"

#include <memory>

namespace bk::test
{
// The pad grid's own state of a gesture in progress, for tests. Only tests
// use this; the grid names it as a friend.
struct PadGridInternals
{
    explicit PadGridInternals (PadGridComponent& g)
        : grid (g), heldPad (g.heldPad), heldBank (g.heldBank), dragOverPad (g.dragOverPad), padsTakenAhead (g.padsTakenAhead)
    {
    }

    PadGridComponent& grid;
    const int& heldPad;
    const int& heldBank;
    const int& dragOverPad;
    // Pads whose layer below the flash a paint took as drawn ahead.
    const int& padsTakenAhead;

    // Whether the workers are done with the pads drawn ahead (none is
    // waiting for one or being drawn), and what they share with them.
    bool padsAheadSettled() const { return grid.padsAheadSettled(); }
    std::weak_ptr<void> padsAhead() const { return grid.padsAhead; }
    // Lets go of every kept pad layer and of what was drawn ahead: the
    // next paint draws each pad in place.
    void forgetKeptPads()
    {
        for (auto& pad : grid.keptPads)
            for (auto& kept : pad)
                kept = {};
        grid.stopPadsAhead();
    }
    // Draws the pads ahead again, as a new size does.
    void drawPadsAhead() { grid.drawPadsAhead(); }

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
