#pragma once

#include "pages/WaveformView.h"

namespace bk::test
{
// The waveform view's window, overview and gesture state, for tests. Only
// tests use this; the view names it as a friend.
struct WaveformViewInternals
{
    explicit WaveformViewInternals (WaveformView& v)
        : viewStart (v.viewStart), viewLen (v.viewLen), peakMin (v.peakMin), peakMax (v.peakMax), peakBuilds (v.peakBuilds),
          dragOver (v.dragOver), dragMarker (v.dragMarker)
    {
    }

    double& viewStart;
    double& viewLen;
    const std::vector<float>& peakMin;
    const std::vector<float>& peakMax;
    const int& peakBuilds;
    const bool& dragOver;
    const int& dragMarker;
};

inline WaveformViewInternals internals (WaveformView& v) { return WaveformViewInternals (v); }
} // namespace bk::test
