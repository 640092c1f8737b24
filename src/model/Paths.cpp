/*
 * Locates and creates the per-user data folders, and normalises stored sample paths by collapsing
 * repeated '/' separators and rejecting over-long ones.
 */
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
juce::String storedPath (const juce::String& path)
{
    constexpr size_t maxBytes = 4096;
    const auto* s = path.toRawUTF8();
    const auto n = path.getNumBytesAsUTF8();

    // Counted first, so an ordinary path costs no copy.
    size_t kept = 0;
    bool runs = false;
    // Counts the bytes that remain once runs of '/' are collapsed. For example, "a//b" keeps 3 of
    // its 4 bytes. Going past 4096 kept bytes returns an empty string.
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

    // Copies every byte except a repeated '/'. UTF-8 continuation bytes never equal '/', so
    // multibyte characters survive intact.
    std::string out;
    out.reserve (kept);
    for (size_t i = 0; i < n; ++i)
        if (! (s[i] == '/' && i > 0 && s[i - 1] == '/'))
            out.push_back (s[i]);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace bk
