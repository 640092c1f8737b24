#pragma once

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace bk::test
{
// Whether `f` itself is a symbolic link (not what it leads to).
inline bool isLink (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// What the link at `f` says, as written; empty when `f` is no link.
inline juce::String linkText (const juce::File& f)
{
    char text[4096];
    const auto n = ::readlink (f.getFullPathName().toRawUTF8(), text, sizeof (text));
    return n > 0 ? juce::String::fromUTF8 (text, (int) n) : juce::String();
}

// A link at `at` (its folder made first) that says `to`.
inline void makeLink (const juce::String& to, const juce::File& at)
{
    at.getParentDirectory().createDirectory();
    ASSERT_EQ (::symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
}
} // namespace bk::test
