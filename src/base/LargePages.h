#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace bk
{
// Asks the system to back the bytes [data, data + size) with large pages
// where it can (a hint, nothing more): the whole 2 MB pages inside the
// range only. For a large block of one's own that is about to be filled
// (the allocator maps such blocks by themselves), so that filling it takes
// a few page faults per 2 MB instead of one per 4 KB, which on some
// machines costs more than the writing itself.
inline void preferLargePages (const void* data, size_t size) noexcept
{
   #ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t largePage = 2 << 20;
    const auto from = reinterpret_cast<std::uintptr_t> (data);
    const auto first = (from + largePage - 1) & ~(largePage - 1);
    const auto last = (from + size) & ~(largePage - 1);
    if (last > first)
        ::madvise (reinterpret_cast<void*> (first), last - first, MADV_HUGEPAGE);
   #else
    (void) data;
    (void) size;
   #endif
}

// The same for the room a vector has reserved beyond its elements.
template <typename T>
void preferLargePagesForRoom (const std::vector<T>& v) noexcept
{
    if (v.capacity() > v.size())
        preferLargePages (v.data() + v.size(), (v.capacity() - v.size()) * sizeof (T));
}
} // namespace bk
