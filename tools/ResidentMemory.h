#pragma once

#include <cstdio>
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
