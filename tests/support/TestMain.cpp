// Test entry point: every test process runs with its own temporary HOME and
// XDG_CONFIG_HOME (and temporary folder), so nothing a test writes can reach
// the real user folder or another test process; it handles X errors as a
// host does; and no process it started outlives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string makePrivateHome()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/bk-test-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();

    const auto config = pattern + "/config";
    const auto temp = pattern + "/tmp";
    std::filesystem::create_directories (config);
    std::filesystem::create_directories (temp);
    setenv ("HOME", pattern.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv ("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    // Temporary files too: test processes run in parallel and must never
    // pick the same scratch names.
    setenv ("TMPDIR", temp.c_str(), 1);
    return pattern;
}

// A test program plays the host of the windows its tests open, and hosts
// and JUCE's own applications pass X errors over; Xlib's own handler ends
// the process on the first one. The test processes share one display, where
// a window's focus check asks about the window that has the focus, which
// can be another process's and gone by the time it is asked about: a
// BadWindow that must not end the test. Xlib is loaded here as JUCE loads
// it (the same library, whose handler is one for the process).
int passOverXError (void*, void*)
{
    return 0;
}

void handleXErrorsAsAHostDoes()
{
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using Handler = int (*) (void*, void*);
    if (const auto set = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
        set (passOverXError);
}

// A process's parent, whether it has ended (a zombie) and its name, read
// from /proc; false when it is gone.
bool readProcess (pid_t pid, pid_t& parent, bool& ended, std::string& name)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (in, line))
        return false;
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const auto open = line.find ('('), close = line.rfind (')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = line.substr (open + 1, close - open - 1);
    std::istringstream rest (line.substr (close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    parent = (pid_t) ppid;
    ended = state == 'Z' || state == 'X';
    return true;
}

// The processes whose parent this process is: its own children, and the
// children of those that ended before their own (they come to this
// process, see main).
std::vector<pid_t> childrenOfThisProcess()
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc", ec))
    {
        const auto text = entry.path().filename().string();
        if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        const auto pid = (pid_t) std::stol (text);
        pid_t parent = 0;
        bool ended = false;
        std::string name;
        if (readProcess (pid, parent, ended, name) && parent == getpid())
            found.push_back (pid);
    }
    return found;
}

// Ends what the tests left running: a helper program that hangs (a child
// that JUCE forks can hang before it runs its program in a sanitizer
// build), or a process a failed test did not stop. Each is named on the
// error output; children that ended are only collected.
void endWhatTheTestsLeft()
{
    for (int round = 0; round < 20; ++round)
    {
        const auto left = childrenOfThisProcess();
        if (left.empty())
            return;
        for (const auto pid : left)
        {
            pid_t parent = 0;
            bool ended = false;
            std::string name;
            if (readProcess (pid, parent, ended, name) && ! ended)
            {
                std::fprintf (stderr, "A process the tests left running was ended: %d (%s)\n", (int) pid, name.c_str());
                ::kill (pid, SIGKILL);
            }
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The processes that the tests' processes leave when they end come to
    // this one rather than to the system's first process, so it can end them.
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);
    const auto home = makePrivateHome();
    handleXErrorsAsAHostDoes();
    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    endWhatTheTestsLeft();
    std::error_code ec;
    std::filesystem::remove_all (home, ec);
    return result;
}
