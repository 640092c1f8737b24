#pragma once

#include <cstddef>

namespace bk::test
{
// Counts calls to the global allocation functions made by the calling thread
// while a scope is open. The test binaries replace operator new and delete
// to feed it.
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();

    std::size_t allocations() const;
    std::size_t deallocations() const;

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;
};

// True while the calling thread is inside an AllocationScope.
bool isCountingAllocations();
} // namespace bk::test
