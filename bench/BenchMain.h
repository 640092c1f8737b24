#pragma once

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace bk::bench
{
// Handles the calling (message) thread's next pending message, or waits a
// millisecond when there is none. The product is built without modal loops,
// so this is the step a Linux plug-in client's message thread runs.
inline void dispatchPending()
{
    if (! juce::dispatchNextMessageOnSystemQueue (true))
        juce::Thread::sleep (1);
}

// CPU time the calling thread has used, in seconds: figures that should not
// count other work on a busy machine divide by this.
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// The machine's load over the last minute, as uptime prints it; -1 when
// the kernel does not say.
inline double loadAverage()
{
    double load = -1.0;
    if (auto* f = std::fopen ("/proc/loadavg", "r"))
    {
        if (std::fscanf (f, "%lf", &load) != 1)
            load = -1.0;
        std::fclose (f);
    }
    return load;
}

// A figure of this process's /proc/self/status in kilobytes ("VmRSS:",
// "VmHWM:"); 0 when it is not there.
inline long kilobytesOf (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::atol (line.c_str() + std::strlen (field));
    return 0;
}

// The smallest, the middle and the largest of a run's figures.
struct Spread
{
    double min = 0.0, median = 0.0, max = 0.0;
};

inline Spread spreadOf (std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort (values.begin(), values.end());
    return { values.front(), values[values.size() / 2], values.back() };
}

// The counters name_min, name_median and name_max.
inline void putSpread (benchmark::State& state, const std::string& name, const Spread& s)
{
    state.counters[name + "_min"] = s.min;
    state.counters[name + "_median"] = s.median;
    state.counters[name + "_max"] = s.max;
}

// Runs the registered benchmarks with HOME and XDG_CONFIG_HOME pointing into
// `home`, so benchmarks that build the processor or the library never touch
// the real user folder.
inline int runWithPrivateHome (int argc, char** argv, const juce::File& home)
{
    // JUCE finds the user's data folder under HOME.
    const auto config = home.getChildFile (".config");
    config.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace bk::bench
