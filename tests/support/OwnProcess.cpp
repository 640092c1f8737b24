/*
 * Spawns this same program as a child that runs one test by gtest filter, with an environment
 * merged from this process's own and the given variables, and its output in a log file.
 * runInOwnProcess then polls the child, kills it once past the limit, and counts a pass only on
 * exit status 0 together with gtest's one-test pass line.
 */
#include "OwnProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bk::test
{
pid_t startOwnProcess (const std::string& testName, const std::map<std::string, std::string>& environment,
                       const juce::File& log)
{
    // The link is resolved to its target so that the child runs the very binary that is running
    // now.
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
    const std::string filter = "--gtest_filter=" + testName;
    const std::string also = "--gtest_also_run_disabled_tests";
    char* argv[] = { const_cast<char*> (self.c_str()), const_cast<char*> (filter.c_str()),
                     const_cast<char*> (also.c_str()), nullptr };

    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // A variable of this process that is also named in `environment` is left out, so the given
        // value appended below is the only entry of that name; PATH in both gives only the given
        // one.
        if (environment.count (entry.substr (0, entry.find ('='))) == 0)
            variables.push_back (entry);
    }
    for (const auto& [name, value] : environment)
        variables.push_back (name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0600);
    // Fd 1 must be opened on the log before it is copied onto 2, so that errors land in the same
    // file.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t child = -1;
    const int spawned = posix_spawn (&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    // posix_spawn returns its error instead of setting errno, so it is copied into errno here to
    // keep the header's promise of -1 with errno set.
    errno = spawned;
    return spawned == 0 ? child : -1;
}

OwnProcessRun runInOwnProcess (const std::string& testName, const std::map<std::string, std::string>& environment,
                               std::chrono::seconds limit)
{
    OwnProcessRun run;
    const auto log = juce::File::createTempFile (".log");
    const pid_t child = startOwnProcess (testName, environment, log);
    if (child < 0)
    {
        run.output = "could not start this test program: " + juce::String (std::strerror (errno));
        log.deleteFile();
        return run;
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // WNOHANG lets the loop check the deadline every 20 ms, and `ended` records whether the child
    // was reaped.
    while (! (run.ended = waitpid (child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    if (! run.ended)
    {
        kill (child, SIGKILL);
        // Reaps the killed child so that it does not stay a zombie.
        waitpid (child, &status, 0);
    }
    run.output = log.loadFileAsString();
    log.deleteFile();
    run.passed =
        run.ended && WIFEXITED (status) && WEXITSTATUS (status) == 0 && run.output.contains ("[  PASSED  ] 1 test.");
    return run;
}

} // namespace bk::test
