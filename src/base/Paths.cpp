#include "base/Paths.h"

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
juce::String storedPath (const juce::String& path)
{
    constexpr size_t maxBytes = 4096;
    const auto* s = path.toRawUTF8();
    const auto n = path.getNumBytesAsUTF8();

    // Counted first, so an ordinary path costs no copy.
    size_t kept = 0;
    bool runs = false;
    for (size_t i = 0; i < n; ++i)
    {
        if (s[i] == '/' && i > 0 && s[i - 1] == '/')
        {
            runs = true;
            continue;
        }
        if (++kept > maxBytes)
            return {};
    }
    if (! runs)
        return path;

    std::string out;
    out.reserve (kept);
    for (size_t i = 0; i < n; ++i)
        if (! (s[i] == '/' && i > 0 && s[i - 1] == '/'))
            out.push_back (s[i]);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::File existingUserFolder (juce::File::SpecialLocationType kind)
{
    const auto folder = juce::File::getSpecialLocation (kind);
    if (folder.isDirectory())
        return folder;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return home.isDirectory() ? home : juce::File ("/");
}

juce::String whyNotWritableFolder (const juce::File& folder)
{
    const auto name = folder.getFileName().isEmpty() ? folder.getFullPathName() : folder.getFileName();
    if (! folder.exists())
        return "the folder " + name + " doesn't exist";
    if (! folder.isDirectory())
        return name + " is not a folder";
    if (! folder.hasWriteAccess())
        return "no permission to write in " + name;
    return {};
}

juce::String whyNotWritten (const juce::File& target, juce::int64 bytes)
{
    if (target == juce::File())
        return "no file chosen";
    const auto folder = target.getParentDirectory();
    if (auto problem = whyNotWritableFolder (folder); problem.isNotEmpty())
        return problem;
    if (target.isDirectory())
        return target.getFileName() + " is a folder";
    if (target.exists() && ! target.hasWriteAccess())
        return target.getFileName() + " is read-only";
    // A little room is needed beside the file itself (a temporary copy).
    const auto free = folder.getBytesFreeOnVolume();
    if (free < juce::jmax<juce::int64> (bytes, 0) + 65536)
        return "the disk is full";
    return "couldn't write " + target.getFileName();
}
} // namespace bk
