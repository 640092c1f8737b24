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
};

inline PadGridInternals internals (PadGridComponent& g) { return PadGridInternals (g); }
} // namespace bk::test
