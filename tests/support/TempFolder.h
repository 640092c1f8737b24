#pragma once

#include <juce_core/juce_core.h>

namespace bk::test
{
// A fresh folder under the process's private temporary folder, removed with
// everything in it when the scope ends.
struct TempFolder
{
    explicit TempFolder (const char* prefix = "bk-test")
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, ""))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    juce::File dir;
};
} // namespace bk::test
