// A test program ends every process its tests left running: a child it
// started, and the child of a child that ended first (such a process comes
// to the test program, not to the system's first process).
#include "support/OwnProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// Run in a process of its own: starts a child that sleeps, and a shell that
// starts another and ends at once, and writes both sleepers' numbers to the
// file named by BK_LEFT_RUNNING.
TEST (LeftRunning, DISABLED_StartsTwoSleepersAndLeaves)
{
    const char* file = std::getenv ("BK_LEFT_RUNNING");
    ASSERT_NE (file, nullptr);
    pid_t child = -1;
    const char* sleeper[] = { "/bin/sleep", "300", nullptr };
    ASSERT_EQ (posix_spawn (&child, sleeper[0], nullptr, nullptr, const_cast<char**> (sleeper), environ), 0);

    const std::string script = "/bin/sleep 300 & echo $! > '" + std::string (file) + ".orphan'";
    const char* shell[] = { "/bin/sh", "-c", script.c_str(), nullptr };
    pid_t sh = -1;
    ASSERT_EQ (posix_spawn (&sh, shell[0], nullptr, nullptr, const_cast<char**> (shell), environ), 0);
    int status = 0;
    ASSERT_EQ (waitpid (sh, &status, 0), sh);
    ASSERT_TRUE (juce::File (juce::String (file)).replaceWithText (juce::String ((int) child)));
}

bool isRunning (pid_t pid)
{
    if (::kill (pid, 0) != 0)
        return false;
    // Collected by nobody yet: ended all the same.
    juce::StringArray stat;
    stat.addTokens (juce::File ("/proc/" + juce::String ((int) pid) + "/stat")
                        .loadFileAsString()
                        .fromLastOccurrenceOf (")", false, false),
                    " ", "");
    stat.removeEmptyStrings();
    return stat.size() > 0 && stat[0] != "Z";
}

TEST (LeftRunning, WhatATestProgramLeftRunningEndsWithIt)
{
    const auto file = juce::File::createTempFile (".pids");
    const auto run = bk::test::runInOwnProcess ("LeftRunning.DISABLED_StartsTwoSleepersAndLeaves",
                                                { { "BK_LEFT_RUNNING", file.getFullPathName().toStdString() } },
                                                std::chrono::seconds (120));
    ASSERT_TRUE (run.passed) << run.output;
    const auto child = (pid_t) file.loadFileAsString().getIntValue();
    const auto orphan = (pid_t) file.getSiblingFile (file.getFileName() + ".orphan").loadFileAsString().getIntValue();
    ASSERT_GT (child, 0);
    ASSERT_GT (orphan, 0);
    EXPECT_FALSE (isRunning (child));
    EXPECT_FALSE (isRunning (orphan));
    EXPECT_TRUE (run.output.contains ("A process the tests left running was ended")) << run.output;

    // Not this test's to keep, whatever happened above.
    for (const auto pid : { child, orphan })
        if (isRunning (pid))
            ::kill (pid, SIGKILL);
    file.deleteFile();
    file.getSiblingFile (file.getFileName() + ".orphan").deleteFile();
}
} // namespace
