/*
 * Counts, per thread, what code run inside an AllocationScope asks of the heap and of mutexes:
 * operator new and delete, the malloc family through link-time wraps, lock calls, and the most
 * bytes held at once. Each wrapper checks the thread's `counting` flag, which only a scope's
 * constructor turns on and its destructor turns off, so work on other threads goes uncounted.
 * After a fork, the child's flag sends every allocation to a fixed arena and makes every free do
 * nothing, while the parent counts the forks it made.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

// The real functions behind the link-time wraps.
extern "C"
{
void* __real_malloc (std::size_t);
void* __real_calloc (std::size_t, std::size_t);
void* __real_realloc (void*, std::size_t);
void __real_free (void*);
int __real_posix_memalign (void**, std::size_t, std::size_t);
void* __real_aligned_alloc (std::size_t, std::size_t);
void* __real_memalign (std::size_t, std::size_t);
int __real_pthread_mutex_lock (pthread_mutex_t*);
int __real_pthread_mutex_trylock (pthread_mutex_t*);
pid_t __real_fork();
}

namespace
{
// A child of fork runs only the thread that forked: a lock another thread
// held inside the allocator at that moment stays held in the child for good
// (the address sanitizer's allocator then spins on it forever, and the
// child never ends). JUCE starts helper programs with fork and builds their
// arguments in the child before exec, so a forked child takes its memory
// from a buffer of its own until it execs or exits, and frees nothing.
bool inForkChild = false;
// Atomic, unlike the counts below, because any thread that forks adds to it.
std::atomic<std::size_t> forks { 0 };
// One mebibyte; a child that needs more ends with 127 in childAllocate.
constexpr std::size_t childArenaBytes = 1 << 20;
alignas (64) unsigned char childArena[childArenaBytes];
// Offset just past the last block; it only grows, since the child frees nothing.
std::size_t childArenaUsed = 0;

// Each block starts after a header holding its size.
constexpr std::size_t childHeader = 64;

// Example: with the arena aligned to 64, used 0, size 10 and alignment 16, `at` is base+64, the
// size goes in the 8 bytes before it and used becomes 74; the next 16-aligned block then starts at
// (74+64+15)/16*16 = base+144.
void* childAllocate (std::size_t size, std::size_t alignment = 16)
{
    alignment = alignment < 16 ? 16 : alignment;
    const auto base = reinterpret_cast<std::uintptr_t> (childArena);
    auto at = (base + childArenaUsed + childHeader + alignment - 1) / alignment * alignment;
    // Ends the child at once rather than returning null; _exit runs no atexit handlers or stream
    // flushes.
    if (at + size > base + childArenaBytes)
        _exit (127);
    std::memcpy (reinterpret_cast<void*> (at - sizeof (std::size_t)), &size, sizeof size);
    childArenaUsed = at + size - base;
    return reinterpret_cast<void*> (at);
}

// Tells a block made in the child from one inherited from the parent's heap.
bool inChildArena (const void* p)
{
    const auto* b = static_cast<const unsigned char*> (p);
    return b >= childArena && b < childArena + childArenaBytes;
}

std::size_t childBlockSize (const void* p)
{
    std::size_t size = 0;
    std::memcpy (&size, static_cast<const unsigned char*> (p) - sizeof size, sizeof size);
    return size;
}

// Always a new block, the old one left where it is; only the smaller of the two sizes is copied.
void* childReallocate (void* p, std::size_t size)
{
    auto* q = childAllocate (size);
    if (p != nullptr)
    {
        // A block from before the fork is read where it lies.
        const auto old = inChildArena (p) ? childBlockSize (p) : malloc_usable_size (p);
        std::memcpy (q, p, old < size ? old : size);
    }
    return q;
}

// Thread-local, so only the thread that opened a scope counts.
thread_local bool counting = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;
thread_local std::size_t mallocCount = 0;
thread_local std::size_t lockCount = 0;
thread_local std::size_t tryLockCount = 0;
thread_local long long bytesHeld = 0; // since the scope opened; frees of older blocks lower it
thread_local long long peakHeld = 0;

// malloc_usable_size measures the allocator's block, which may be larger than the size asked for.
void took (void* p)
{
    if (counting && p != nullptr)
    {
        bytesHeld += (long long) malloc_usable_size (p);
        if (bytesHeld > peakHeld)
            peakHeld = bytesHeld;
    }
}

void gave (void* p)
{
    if (counting && p != nullptr)
        bytesHeld -= (long long) malloc_usable_size (p);
}

// Calls __real_malloc directly, so a new counts in allocationCount and never in mallocCount. A
// size of 0 becomes 1 so that each new gets its own pointer, and a null result throws as operator
// new must.
void* allocate (std::size_t size)
{
    if (inForkChild)
        return childAllocate (size);
    if (counting)
        ++allocationCount;
    if (size == 0)
        size = 1;
    if (void* p = __real_malloc (size))
    {
        took (p);
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (inForkChild)
        return childAllocate (size, static_cast<std::size_t> (align));
    if (counting)
        ++allocationCount;
    auto alignment = static_cast<std::size_t> (align);
    if (alignment < sizeof (void*))
        alignment = sizeof (void*);
    // Rounded up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become 128, and
    // 0 becomes 64.
    size = (size + alignment - 1) / alignment * alignment;
    if (size == 0)
        size = alignment;
    if (void* p = __real_aligned_alloc (alignment, size))
    {
        took (p);
        return p;
    }
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // In the child nothing is freed, not even a block from before the fork, so that the real
    // allocator is never entered there.
    if (p == nullptr || inForkChild)
        return;
    if (counting)
        ++deallocationCount;
    gave (p);
    __real_free (p);
}
} // namespace

extern "C"
{
void* __wrap_malloc (std::size_t size)
{
    if (inForkChild)
        return childAllocate (size);
    if (counting)
        ++mallocCount;
    auto* p = __real_malloc (size);
    took (p);
    return p;
}

void* __wrap_calloc (std::size_t count, std::size_t size)
{
    if (inForkChild)
        return std::memset (childAllocate (count * size), 0, count * size);
    if (counting)
        ++mallocCount;
    auto* p = __real_calloc (count, size);
    took (p);
    return p;
}

void* __wrap_realloc (void* p, std::size_t size)
{
    if (inForkChild)
        return childReallocate (p, size);
    if (counting)
        ++mallocCount;
    // The old block is measured before realloc, since p may be gone afterwards. If realloc fails
    // with a nonzero size, p is still held and is added back; a null result for size 0 adds
    // nothing.
    gave (p);
    auto* q = __real_realloc (p, size);
    took (q != nullptr ? q : (size == 0 ? nullptr : p));
    return q;
}

void __wrap_free (void* p)
{
    // A block dropped in the child stays allocated until exec or exit.
    if (inForkChild)
        return;
    // free of nothing is no work (a moved-from block frees its null pointer).
    if (counting && p != nullptr)
        ++mallocCount;
    gave (p);
    __real_free (p);
}

int __wrap_posix_memalign (void** p, std::size_t alignment, std::size_t size)
{
    if (inForkChild)
    {
        *p = childAllocate (size, alignment);
        return 0;
    }
    if (counting)
        ++mallocCount;
    const int result = __real_posix_memalign (p, alignment, size);
    if (result == 0)
        took (*p);
    return result;
}

void* __wrap_aligned_alloc (std::size_t alignment, std::size_t size)
{
    if (inForkChild)
        return childAllocate (size, alignment);
    if (counting)
        ++mallocCount;
    auto* p = __real_aligned_alloc (alignment, size);
    took (p);
    return p;
}

void* __wrap_memalign (std::size_t alignment, std::size_t size)
{
    if (inForkChild)
        return childAllocate (size, alignment);
    if (counting)
        ++mallocCount;
    auto* p = __real_memalign (alignment, size);
    took (p);
    return p;
}

// Counts every call, whether or not the lock is then taken at once.
int __wrap_pthread_mutex_lock (pthread_mutex_t* m)
{
    if (counting)
        ++lockCount;
    return __real_pthread_mutex_lock (m);
}

int __wrap_pthread_mutex_trylock (pthread_mutex_t* m)
{
    if (counting)
        ++tryLockCount;
    return __real_pthread_mutex_trylock (m);
}

pid_t __wrap_fork()
{
    // A failed fork (pid below 0) changes nothing; a child stops counting, so its counts keep what
    // they held at the fork.
    const pid_t pid = __real_fork();
    if (pid == 0)
    {
        inForkChild = true;
        counting = false;
    }
    else if (pid > 0)
    {
        forks.fetch_add (1);
    }
    return pid;
}
}

namespace bk::test
{
// Each scope starts this thread's counts from zero; counting is turned on only after every reset.
AllocationScope::AllocationScope()
{
    allocationCount = 0;
    deallocationCount = 0;
    mallocCount = 0;
    lockCount = 0;
    tryLockCount = 0;
    bytesHeld = 0;
    peakHeld = 0;
    counting = true;
}

AllocationScope::~AllocationScope() { counting = false; }

std::size_t AllocationScope::allocations() const { return allocationCount; }
std::size_t AllocationScope::deallocations() const { return deallocationCount; }
std::size_t AllocationScope::mallocs() const { return mallocCount; }
// bytesHeld goes below zero when older blocks are freed, but the peak starts at 0, so it is never
// negative.
std::size_t AllocationScope::mostBytesHeld() const { return peakHeld > 0 ? (std::size_t) peakHeld : 0; }
std::size_t AllocationScope::locks() const { return lockCount; }
std::size_t AllocationScope::tryLocks() const { return tryLockCount; }
bool isCountingAllocations() { return counting; }
// Changes only in a forked child; in the parent it stays 0.
std::size_t forkChildBytes() { return childArenaUsed; }
std::size_t forksMade()
{
    return forks.load();
}
} // namespace bk::test

// Replacing the global operators sends every new and delete through allocate and release; the
// nothrow forms turn bad_alloc into null. The size and alignment given to delete go unused, since
// release only calls free.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
