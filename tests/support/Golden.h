#pragma once

// Fixture files that pin a file format, or a list users rely on, byte for
// byte: a test folder's golden/ (tests/model/golden for the records'
// documents) holds what the current code makes, and a test compares what
// the code makes now with it.
//
// A format changes only on purpose. To write the fixtures anew from the code
// as it stands, run the tests with BK_WRITE_GOLDEN=1 in the environment, e.g.
//
//     BK_WRITE_GOLDEN=1 build/test/tests/bk_model_tests --gtest_filter='*Golden*'
//     BK_WRITE_GOLDEN=1 build/test/tests/bk_editor_tests --gtest_filter='HeaderMenuRules.*'
//
// then look at the change with git diff and commit it. Every comparison made
// while the variable is set writes its file and fails, so a run with it set
// never passes by accident.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace bk::test
{
// The fixtures of the tests in tests/<testFolder>.
inline juce::File goldenFolder (const char* testFolder = "model")
{
    return juce::File (BK_SOURCE_DIR).getChildFile ("tests").getChildFile (testFolder).getChildFile ("golden");
}

inline bool writingGoldens()
{
    const char* v = std::getenv ("BK_WRITE_GOLDEN");
    return v != nullptr && *v != '\0' && std::strcmp (v, "0") != 0;
}

// Compares the bytes of a text with the fixture of that name, line by line
// in the failure message.
inline ::testing::AssertionResult matchesGolden (const juce::File& file, const juce::String& text)
{
    const auto name = file.getFileName();
    const juce::MemoryBlock made (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (writingGoldens())
    {
        file.getParentDirectory().createDirectory();
        if (! file.replaceWithData (made.getData(), made.getSize()))
            return ::testing::AssertionFailure() << "could not write " << file.getFullPathName();
        return ::testing::AssertionFailure() << "wrote " << file.getFullPathName()
                                             << " (BK_WRITE_GOLDEN is set): check it with git diff, then run again without it";
    }

    juce::MemoryBlock kept;
    if (! file.loadFileAsData (kept))
        return ::testing::AssertionFailure() << "no fixture " << file.getFullPathName()
                                             << "; BK_WRITE_GOLDEN=1 writes it from the code as it stands";
    if (kept == made)
        return ::testing::AssertionSuccess();

    // Name the first line that differs (lines split at "\n", so a changed
    // line end shows as a changed line).
    const auto keptText = juce::String::fromUTF8 ((const char*) kept.getData(), (int) kept.getSize());
    juce::StringArray a, b;
    a.addTokens (keptText, "\n", "");
    b.addTokens (text, "\n", "");
    int line = 0;
    while (line < a.size() && line < b.size() && a[line] == b[line])
        ++line;
    return ::testing::AssertionFailure() << name << " differs from the fixture (" << kept.getSize() << " bytes kept, "
                                         << made.getSize() << " made), first at line " << line + 1 << ":\n  kept: "
                                         << a[line].replace ("\r", "\\r").toStdString() << "\n  made: "
                                         << b[line].replace ("\r", "\\r").toStdString()
                                         << "\n(a deliberate change of the format: BK_WRITE_GOLDEN=1, see Golden.h)";
}

// The same for a fixture of the records' documents in tests/model/golden.
inline ::testing::AssertionResult matchesGolden (const juce::String& name, const juce::String& text)
{
    return matchesGolden (goldenFolder().getChildFile (name), text);
}
} // namespace bk::test
