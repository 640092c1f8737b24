#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace bk
{
// One writer of a file that a program keeps for its user (the Standalone's
// settings): the first process of the program to claim the file is its
// writer; a process started later asks that one, through a socket beside
// the file, to show itself, and ends. The claim is the operating system's
// advisory lock (flock) of a lock file beside the file, held while the
// claiming object lives and let go by a process that dies with its open
// files; neither the lock nor the socket is inherited by child processes.
// POSIX only.
class FirstInstance
{
public:
    // What a later process is answered when it asks the first to show itself.
    enum class Answer
    {
        shown,   // the first process showed itself
        closing, // it is closing: it lets go of the file once it has saved
        busy,    // it does not answer: it did not come round in time, or takes no asks (stopped, hung)
        none     // nobody answered: no process holds the file, or its socket is not open
    };

    // Runs on the socket's own thread for each ask: shown, closing or busy
    // (within a moment: it should not wait long).
    using ShowRequest = std::function<Answer()>;

    // Claims `file` for this process without waiting: the claim, with its
    // socket open and answering every ask through `show`, or null when
    // another process holds it. A folder where no lock file can be made
    // gives a claim that holds nothing (there is nothing to share then).
    static std::unique_ptr<FirstInstance> claim (const juce::File& file, ShowRequest show);

    // Asks the process that holds `file` to show itself and returns within
    // timeoutMs whatever that process does: trying again while its socket is
    // not open yet, and taking a process that does not take the ask (its
    // queue of asks full) or does not reply in time as busy. Never blocks
    // beyond the time.
    static Answer askToShow (const juce::File& file, int timeoutMs);

    // The lock file and the socket beside `file`.
    static juce::File lockFileFor (const juce::File& file);
    static juce::File socketFileFor (const juce::File& file);

    // Closes the socket (an ask on its way is answered first), then lets go
    // of the file.
    ~FirstInstance();

    bool holdsLock() const noexcept { return lockFd >= 0; }
    bool isAnswering() const noexcept { return listenFd >= 0; }

private:
    FirstInstance (int lockFd, const juce::File& file, ShowRequest show);
    void answerAsks();

    int lockFd = -1;
    int listenFd = -1;
    int wakeFds[2] { -1, -1 };
    juce::File socketFile;
    ShowRequest show;
    std::thread answering;

    JUCE_DECLARE_NON_COPYABLE (FirstInstance)
};
} // namespace bk
