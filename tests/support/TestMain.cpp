// Test entry point: every test process runs with its own temporary HOME and
// XDG_CONFIG_HOME (and temporary folder), so nothing a test writes can reach
// the real user folder or another test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
std::string makePrivateHome()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/bk-test-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();

    const auto config = pattern + "/config";
    const auto temp = pattern + "/tmp";
    std::filesystem::create_directories (config);
    std::filesystem::create_directories (temp);
    setenv ("HOME", pattern.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv ("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    // Temporary files too: test processes run in parallel and must never
    // pick the same scratch names.
    setenv ("TMPDIR", temp.c_str(), 1);
    return pattern;
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = makePrivateHome();
    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all (home, ec);
    return result;
}
