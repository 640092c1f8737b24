// Shared by the fuzz targets: a private home for the run, removed when the
// run ends, and the --write-seeds=DIR option.
#pragma once

#include "base/BoundedParse.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

// libFuzzer's entry points, defined by each target.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace bkfuzz
{
inline std::string& homeFolder()
{
    static std::string folder;
    return folder;
}

inline void removeHome()
{
    if (! homeFolder().empty())
        juce::File (homeFolder()).deleteRecursively();
}

// Points HOME and the XDG folders at a fresh temporary folder, so the real
// user folder is never touched; the folder goes when the run ends normally.
inline void usePrivateHome()
{
    char folder[] = "/tmp/bk-fuzz-home-XXXXXX";
    if (mkdtemp (folder) == nullptr)
        std::abort();
    homeFolder() = folder;
    setenv ("HOME", folder, 1);
    setenv ("XDG_CONFIG_HOME", (std::string (folder) + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (std::string (folder) + "/.local/share").c_str(), 1);
    std::atexit (removeHome);
}

// Handles --write-seeds=DIR: calls write with the folder (created) and ends
// the process. Returns when the option is not given.
template <typename Write>
void writeSeedsIfAsked (int* argc, char*** argv, Write&& write)
{
    if (argc == nullptr || argv == nullptr)
        return;
    for (int i = 1; i < *argc; ++i)
        if (const juce::String arg ((*argv)[i]); arg.startsWith ("--write-seeds="))
        {
            const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (arg.fromFirstOccurrenceOf ("=", false, false));
            folder.createDirectory();
            write (folder);
            std::exit (0);
        }
}

inline juce::String textOf (const std::uint8_t* data, size_t size)
{
    return bk::textFromUtf8 (data, size);
}

inline void writeSeed (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    folder.getChildFile (name).replaceWithText (text);
}
} // namespace bkfuzz
