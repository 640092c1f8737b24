#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

// The process's resident memory, in KB (0 when /proc cannot tell).
inline long residentKb()
{
    long size = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

// How many threads the process has (0 when /proc cannot tell).
inline int threadCount()
{
    int threads = 0;
    if (FILE* f = std::fopen ("/proc/self/status", "r"))
    {
        char line[256];
        while (std::fgets (line, sizeof line, f) != nullptr)
            if (std::sscanf (line, "Threads: %d", &threads) == 1)
                break;
        std::fclose (f);
    }
    return threads;
}

// What the process has mapped, from /proc/self/smaps: the resident memory of
// its anonymous mappings (those of no file: the heap, thread stacks, memory a
// program maps for itself), how many of them there are, the bytes mapped from
// one file (0 when it is not mapped; nothing asked when no file given), and
// the resident memory of every mapping but those inside [skipFrom, skipTo)
// (a sanitizer's shadow of the address space, say).
struct MappedMemory
{
    long anonymousResidentKb = 0;
    int anonymousMappings = 0;
    long fileMappedKb = 0;
    long residentKb = 0;
};

inline MappedMemory mappedMemory (const std::string& file = {}, unsigned long skipFrom = 0, unsigned long skipTo = 0)
{
    MappedMemory m;
    FILE* f = std::fopen ("/proc/self/smaps", "r");
    if (f == nullptr)
        return m;
    char line[4096];
    bool anonymous = false, skipped = false;
    while (std::fgets (line, sizeof line, f) != nullptr)
    {
        unsigned long from = 0, to = 0, offset = 0, inode = 0;
        char perms[8] = {}, device[16] = {};
        int pathAt = 0;
        // A mapping's first line: "from-to perms offset device inode [path]".
        if (std::sscanf (line, "%lx-%lx %7s %lx %15s %lu %n", &from, &to, perms, &offset, device, &inode, &pathAt) >= 6
            && pathAt > 0)
        {
            std::string path (line + pathAt);
            while (! path.empty() && (path.back() == '\n' || path.back() == ' '))
                path.pop_back();
            anonymous = inode == 0 && (path.empty() || path == "[heap]" || path.rfind ("[anon", 0) == 0);
            skipped = from >= skipFrom && to <= skipTo;
            if (anonymous)
                ++m.anonymousMappings;
            if (! file.empty() && path == file)
                m.fileMappedKb += (long) ((to - from) / 1024);
            continue;
        }
        long kb = 0;
        if (std::sscanf (line, "Rss: %ld kB", &kb) == 1)
        {
            if (anonymous)
                m.anonymousResidentKb += kb;
            if (! skipped)
                m.residentKb += kb;
        }
    }
    std::fclose (f);
    return m;
}
