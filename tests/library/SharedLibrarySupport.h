#pragma once

// What the tests of a library shared by several processes look at: the
// records and folders on disk and in memory, and peers, copies of the test
// program that run one test as another instance of the instrument.
#include "LibraryTestSupport.h"

#include "library/LibraryIndexReader.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace bk::test
{
// Each path of an index with its favourite mark; empty when the index cannot
// be read. `twice`, when given, counts the paths it holds more than once.
inline std::map<juce::String, bool> favouriteMarks (const juce::File& index, size_t* twice = nullptr)
{
    const auto read = readLibraryIndex (index);
    std::map<juce::String, bool> records;
    for (const auto& r : read.records)
        records[r.path] = r.fav;
    if (twice != nullptr)
        *twice = read.records.size() - records.size();
    return records;
}

// The same of a library's records in memory.
inline std::map<juce::String, bool> favouriteMarks (Library& library)
{
    const juce::ScopedLock sl (library.lock);
    std::map<juce::String, bool> records;
    for (const auto& r : library.samples)
        records[r.path] = r.fav;
    return records;
}

inline std::set<juce::String> favouritesOf (const std::map<juce::String, bool>& records)
{
    std::set<juce::String> favs;
    for (const auto& [path, fav] : records)
        if (fav)
            favs.insert (path);
    return favs;
}

// The scan folders a settings file holds.
inline juce::StringArray dirsIn (const juce::File& config)
{
    juce::StringArray dirs;
    const auto parsed = juce::JSON::parse (config.loadFileAsString());
    if (const auto* list = parsed.getProperty ("dirs", {}).getArray())
        for (const auto& d : *list)
            dirs.add (d.toString());
    return dirs;
}

// Starts a copy of this test program that runs only `test` ("Suite.Name"),
// with `setting` ("NAME=value") added to its environment and its output in
// `log`. The pid, or -1.
inline pid_t startPeer (const std::string& test, const std::string& setting, const juce::File& log)
{
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
    const auto filter = "--gtest_filter=" + test;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back (*e);
    env.push_back (setting);
    std::vector<char*> envp, argv { const_cast<char*> (self.c_str()), const_cast<char*> (filter.c_str()), nullptr };
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t pid = -1;
    const int error = posix_spawn (&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return error == 0 ? pid : -1;
}

// While it lives, HOME (and with it the data folder) is `home`.
struct OtherHome
{
    juce::String own = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    explicit OtherHome (const juce::String& home) { setenv ("HOME", home.toRawUTF8(), 1); }
    ~OtherHome() { setenv ("HOME", own.toRawUTF8(), 1); }
};
} // namespace bk::test
