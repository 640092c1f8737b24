#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace bk
{
// The status line's lines that tell a state (no audio output, a save
// waiting for another instance, a plug-in window open...): each stands
// while its condition holds, looked at on the window's timer.
//
// - A condition that starts to hold is told once the message shown has had
//   its time to be read (see BrowserPanel::statusRead); the resting line
//   always has. One told over before it could be read is told again.
// - When it stops holding, its line is taken back: the line of another
//   condition that holds takes its place, else the resting line.
// - While it holds, it comes back after a passing line (a page's banner,
//   an action's result) once that has been read.
// - A message that says what a holding condition says (a page telling the
//   state itself) is taken as that condition's line.
// Conditions weigh in the order they were added: the first of those owed
// (not yet read) is told first, then the first of those that hold.
//
// Message thread only; the conditions' looks run on every tick, so each is
// cheap.
class StatusConditions
{
public:
    // What the conditions use of the status line.
    struct Line
    {
        std::function<juce::uint64()> serial;                // moves with every message written
        std::function<juce::String()> text;                  // the message shown
        std::function<bool (juce::uint32 nowMs)> read;       // it has had its time to be read
        std::function<void (const juce::String&)> stand;     // shows a condition's line
        std::function<void()> rest;                          // shows the resting line
        std::function<void (const juce::String&)> takenBack; // a condition's line shown no longer holds
    };

    explicit StatusConditions (Line line);

    // A condition: `holds` gives its line while it holds, an empty text
    // while it does not.
    void add (std::function<juce::String()> holds);

    // One look at every condition, at nowMs (a millisecond counter).
    void tick (juce::uint32 nowMs);

    // The line of the condition shown on the status line, or empty.
    juce::String shownLine() const;

private:
    struct Condition
    {
        std::function<juce::String()> holds;
        juce::String text;        // its line while it holds, else empty
        bool owed = false;        // holds, and its line has not stood to be read yet
        juce::uint64 shownAt = 0; // the line's serial when it put its line there (0: never)
    };

    void show (Condition& c);
    Condition* firstOwed (const Condition* besides);
    Condition* firstHolding();
    // The condition whose line the status line shows now, or -1.
    int shownIndex() const;
    // The first owed, else the first that holds; null when none holds.
    Condition* nextToTell();

    Line line;
    std::vector<Condition> conditions;
};
} // namespace bk
