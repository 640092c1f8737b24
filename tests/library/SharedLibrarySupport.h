#pragma once

// What the tests of a library shared by several processes look at: the
// records and folders on disk and in memory, and another home for peers,
// copies of the test program that run one test as another instance of the
// instrument (bk::test::startOwnProcess).
#include "LibraryTestSupport.h"

#include "library/LibraryIndexReader.h"
#include "support/OwnProcess.h"

#include <map>
#include <set>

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

// While it lives, HOME (and with it the data folder) is `home`.
struct OtherHome
{
    juce::String own = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    explicit OtherHome (const juce::String& home) { setenv ("HOME", home.toRawUTF8(), 1); }
    ~OtherHome() { setenv ("HOME", own.toRawUTF8(), 1); }
};
} // namespace bk::test
