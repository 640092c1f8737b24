#pragma once

#include <juce_core/juce_core.h>

namespace bk::test
{
// Where a test writes a picture for a person to look at: the build folder,
// or its "few-fonts" folder in a run with the fonts JUCE sees limited
// (JUCE_FONT_PATH), so the two runs of a test, which may run at once, write
// files of their own.
inline juce::File pictureFile (const juce::String& name)
{
    auto folder = juce::File (BK_BINARY_DIR);
    if (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}).isNotEmpty())
        folder = folder.getChildFile ("few-fonts");
    const auto file = folder.getChildFile (name);
    file.getParentDirectory().createDirectory();
    return file;
}
} // namespace bk::test
