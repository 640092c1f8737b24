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
// reports what the system's libraries keep until exit: the same suppressions
// as the tests' (tests/support/lsan.supp), for a program run by the build.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libX11\nleak:libdbus\nleak:libglib\nleak:libgobject\nleak:libcrypto\n";
}
