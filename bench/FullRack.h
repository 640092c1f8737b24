#pragma once

#include "model/SampleEditState.h"

namespace bk::bench
{
// Every stage of the sample editor's rack switched on: gate, three EQ bands,
// compressor, drive, ceiling and gain.
inline void fullRack (bk::SampleEditState& s)
{
    s.gate = -70.0f;
    s.eqLow = 3.0f;
    s.eqMid = -2.0f;
    s.eqMidHz = 2500.0f;
    s.eqHigh = 4.0f;
    s.cThresh = -18.0f;
    s.cRatio = 4.0f;
    s.drive = 0.3f;
    s.ceil = -1.0f;
    s.gain = -2.0f;
}
} // namespace bk::bench
