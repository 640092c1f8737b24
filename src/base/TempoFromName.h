#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// The tempo written into a sound's name next to "bpm" (any letter case), as in
// "Loop_92bpm" or "BPM128_loop": a whole number from 40 to 220, or 0 when the
// name holds no usable tempo. Only digits touching the first "bpm" count; the
// digits before it win over the digits after it. Safe on any thread.
float detectBpmFromName (const juce::String& name);
} // namespace bk
