#pragma once

#include <functional>
#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bk::test
{
// Runs `work` on a thread of its own without the superuser's powers named
// by `powers` (a mask of 1 << CAP_...), dropped for that thread only (a
// thread's powers are its own on Linux, and the threads it starts inherit
// them). A process that is not the superuser's has none to drop. False when
// the powers could not be dropped; `work` then does not run.
inline bool runWithoutPowers (unsigned powers, const std::function<void()>& work)
{
    bool dropped = false;
    std::thread ([&]
    {
        if (::geteuid() == 0)
        {
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            __user_cap_data_struct data[2] {};
            if (::syscall (SYS_capget, &header, data) != 0)
                return;
            data[0].effective &= ~powers;
            if (::syscall (SYS_capset, &header, data) != 0)
                return;
        }
        dropped = true;
        work();
    }).join();
    return dropped;
}

// Runs `work` on a thread of its own for which a file's permissions hold as
// they hold for any user: the superuser's powers to read, write and search
// any file are dropped for that thread only, so a test run as the superuser
// still meets "permission denied". False when the powers could not be
// dropped; `work` then does not run.
inline bool runAsAnyUser (const std::function<void()>& work)
{
    return runWithoutPowers ((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH), work);
}
} // namespace bk::test
