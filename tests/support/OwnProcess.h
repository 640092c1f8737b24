#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <string>

#include <sys/types.h>

namespace bk::test
{
// How a test run in a process of its own ended.
struct OwnProcessRun
{
    bool ended = false;  // by itself, within the time allowed
    bool passed = false; // exited with 0 and gtest reported the test passed
    juce::String output; // its output and errors
};

// Starts one test of this program (named by its full name, DISABLED_ ones
// too) in a process of its own, with the given variables set in its
// environment (over this process's own) and its output and errors in `log`.
// The child's pid, or -1 with errno set.
pid_t startOwnProcess (const std::string& testName, const std::map<std::string, std::string>& environment,
                       const juce::File& log);

// Runs one test of this program (a DISABLED_ one, named by its full name) in
// a process of its own, with the given variables set in its environment
// (over this process's own), and waits for it up to `limit`, then kills it:
// rounds that must start from a fresh process, or whose process may hang.
OwnProcessRun runInOwnProcess (const std::string& testName, const std::map<std::string, std::string>& environment,
                               std::chrono::seconds limit);
} // namespace bk::test
