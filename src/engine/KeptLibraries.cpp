#include "engine/KeptLibraries.h"

#include <algorithm>

#if defined(__linux__) || defined(__FreeBSD__)
 #include <dlfcn.h>
 #include <link.h>
#endif

namespace bk
{
KeepLoadedLibraries::KeepLoadedLibraries() : before (loadedNow()) {}

KeepLoadedLibraries::~KeepLoadedLibraries()
{
#if defined(__linux__) || defined(__FreeBSD__)
    for (const auto& object : loadedNow())
    {
        if (std::binary_search (before.begin(), before.end(), object))
            continue;
        keep (object.first);
    }
#endif
}

void KeepLoadedLibraries::keep (const std::string& path)
{
#if defined(__linux__) || defined(__FreeBSD__)
    // Asking for an object already loaded with RTLD_NODELETE marks it as
    // never unloaded; the handle this gives is closed again at once.
    if (void* handle = dlopen (path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
        dlclose (handle);
#else
    (void) path;
#endif
}

KeepLoadedLibraries::Loaded KeepLoadedLibraries::loadedNow()
{
    Loaded loaded;
#if defined(__linux__) || defined(__FreeBSD__)
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data)
        {
            // The program itself and the kernel's object have no path.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                static_cast<Loaded*> (data)->emplace_back (info->dlpi_name, (std::uintptr_t) info->dlpi_addr);
            return 0;
        },
        &loaded);
    std::sort (loaded.begin(), loaded.end());
#endif
    return loaded;
}
} // namespace bk
