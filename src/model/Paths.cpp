#include "model/Paths.h"

namespace bk
{
juce::File appDataDir()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_MAC
    dir = dir.getChildFile ("Application Support");
#endif
    dir = dir.getChildFile ("Quorvel").getChildFile ("BRAKKON");
    (void) dir.createDirectory();
    return dir;
}

juce::File presetDir (const juce::String& childName)
{
    auto dir = appDataDir().getChildFile (childName);
    (void) dir.createDirectory();
    return dir;
}
} // namespace bk
