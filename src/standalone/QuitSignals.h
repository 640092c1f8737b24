#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace bk
{
// The signals that ask a desktop program to end: SIGTERM (a logout, a
// shutdown, `kill`), SIGHUP (its terminal closed) and SIGINT (Ctrl-C). Each
// one is handed to the message thread, where the program ends as its close
// button ends it. The handler itself only writes the signal's number into a
// pipe that the message loop watches: it may have cut into anything, so it
// takes no lock, makes nothing and calls nothing that could.
//
// One object at a time in a process (a signal's handler is the process's).
// A signal that comes while none lives ends the process, as the system
// does by default.
class QuitSignals : private juce::Timer
{
public:
    // Catches the signals from now on; `asked` runs on the message thread
    // for each one caught, with its number.
    explicit QuitSignals (std::function<void (int signal)> asked);
    // Gives the signals back to the system.
    ~QuitSignals() override;

private:
    void takeSignals();
    void timerCallback() override { takeSignals(); }

    std::function<void (int)> asked;
    int pipeFds[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};
} // namespace bk
