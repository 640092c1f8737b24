#pragma once

#include <cstddef>

namespace bk::test
{
// Counts what the calling thread does while a scope is open: calls of the
// global operator new and delete (replaced in the test binaries), calls of
// the C allocation functions (malloc, calloc, realloc, free of a real block,
// posix_memalign, aligned_alloc, memalign) and mutex locks (blocking and
// tried). The C functions and the mutex calls are wrapped at link time
// (-Wl,--wrap), so the count covers every call from code linked statically
// into the test program: the instrument's own code and JUCE's modules.
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();

    std::size_t allocations() const;   // operator new
    std::size_t deallocations() const; // operator delete
    std::size_t mallocs() const;       // malloc family, free included
    std::size_t locks() const;         // pthread_mutex_lock
    std::size_t tryLocks() const;      // pthread_mutex_trylock
    // The most bytes the thread's allocations held at once since the scope
    // opened (as the allocator sized the blocks), less what it freed of
    // blocks older than the scope.
    std::size_t mostBytesHeld() const;

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;
};

// True while the calling thread is inside an AllocationScope.
bool isCountingAllocations();

// In a child of fork (which runs only the thread that forked, while a lock
// another thread held in the allocator may stay held), the allocation
// functions serve memory from a buffer of the child's own: the bytes taken
// from it so far; 0 outside a forked child.
std::size_t forkChildBytes();

// The children the process has forked so far (a helper program that JUCE or
// a test starts is one), from any thread.
std::size_t forksMade();
} // namespace bk::test
