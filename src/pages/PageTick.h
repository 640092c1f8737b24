#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// What the editor's one 33 ms timer hands the pages on each tick. The pages
// keep no timers of their own: the editor reads the audio side's news once
// and passes down what the pages need, so a page repaints only what the news
// changed.
struct PageTick
{
    // The idea's light show, the newest edit included.
    bool lightShow = false;
    // The light show's beat moves: sound was heard lately. While it is still
    // the beat pulses finish their beat and rest.
    bool beatRunning = false;
    // The page is the one shown: only that page repaints.
    bool shown = false;
    // The time since the previous tick by the ticks' clock, in ms, and the
    // timer's period (a tick twice as late came late: a fall drawn then
    // waits for no fade tick).
    juce::uint32 sinceLastTickMs = 33;
    juce::uint32 nominalTickMs = 33;
    // Falling readings (meters, flashes) move on this tick: every third
    // tick, the same tick for all, so their fades share their repaints (a
    // fall looks as smooth at ten steps a second as at thirty); a rise is
    // drawn at the tick it comes.
    bool fadeStep = true;
};
} // namespace bk
