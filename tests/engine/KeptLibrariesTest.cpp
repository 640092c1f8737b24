// Libraries loaded while a KeepLoadedLibraries lives, or named to it, stay
// loaded when their handles are closed; the others unload as usual. Small
// libraries of the C library's own stand in for plug-ins, loaded nowhere
// else in the test program.
#include "engine/KeptLibraries.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <iterator>

namespace
{
bool isLoaded (const char* name)
{
    void* handle = dlopen (name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose (handle);
    return handle != nullptr;
}

enum class Opened
{
    beforeTheKeep, // and closed after it went
    beforeAndNamed, // before the keep, which is then told its path
    whileItLives,  // closed after it went
    afterItWent
};

struct Case
{
    const char* name;
    Opened opened;
    bool stays;
};

TEST (KeptLibraries, WhatLoadsWhileAKeepLivesStaysLoaded)
{
    const Case cases[] = {
        { "libanl.so.1", Opened::whileItLives, true },
        { "libBrokenLocale.so.1", Opened::beforeTheKeep, false },
        { "libnss_dns.so.2", Opened::beforeAndNamed, true },
        { "libutil.so.1", Opened::afterItWent, false },
    };
    for (const auto& c : cases)
        ASSERT_FALSE (isLoaded (c.name)) << c.name << " is loaded before the test";

    void* handles[std::size (cases)] = {};
    const auto open = [&] (Opened when)
    {
        for (size_t i = 0; i < std::size (cases); ++i)
            if (cases[i].opened == when)
            {
                handles[i] = dlopen (cases[i].name, RTLD_NOW | RTLD_LOCAL);
                ASSERT_NE (handles[i], nullptr) << cases[i].name << ": " << dlerror();
            }
    };

    open (Opened::beforeTheKeep);
    open (Opened::beforeAndNamed);
    {
        const bk::KeepLoadedLibraries keep;
        open (Opened::whileItLives);
    }
    for (const auto& object : bk::KeepLoadedLibraries::loadedNow())
        if (object.first.find ("/libnss_dns.so.2") != std::string::npos)
            bk::KeepLoadedLibraries::keep (object.first);
    open (Opened::afterItWent);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        ASSERT_TRUE (isLoaded (cases[i].name)) << cases[i].name;
        dlclose (handles[i]);
        EXPECT_EQ (isLoaded (cases[i].name), cases[i].stays) << cases[i].name;
    }
}
} // namespace
