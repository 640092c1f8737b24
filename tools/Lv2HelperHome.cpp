// Linked into JUCE's LV2 manifest helper, which loads the plug-in during the
// build. Creating the instrument writes its factory patches into the user's
// data folder; at build time that folder lies in a private home in the build
// tree, never in the real one.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
const bool privateHome = [] {
    const std::string home = BK_LV2_HELPER_HOME;
    std::error_code ec;
    std::filesystem::create_directories (home, ec);
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    return true;
}();
} // namespace

// Built with the leak checker (as the sanitized test build is), the helper
// would report what the system's libraries keep until exit: it takes the
// tests' suppressions (tests/support/lsan.supp, passed in by the build), as
// a program run by the build cannot be given them at its start.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return BK_LSAN_SUPPRESSIONS;
}
