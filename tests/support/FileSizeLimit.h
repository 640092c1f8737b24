#pragma once

#include <csignal>
#include <sys/resource.h>

namespace bk::test
{
// Limits the size of the files this process may write, as a full disk would,
// for as long as it lives.
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);
    }
    rlimit old {};
    void (*oldHandler) (int) = nullptr;
};
} // namespace bk::test
