#include "base/ProgramGuards.h"

#include "base/PathOutput.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace bk
{
namespace
{
constexpr int stopSignals[] = { SIGINT, SIGTERM, SIGHUP };

int stopPipe[2] = { -1, -1 };
std::atomic<int> stopSignal { 0 }; // the first that came

std::mutex stopLock;
std::condition_variable stopCame;
bool stopped = false; // guarded by stopLock

void onStopSignal (int signal)
{
    // Only what a signal handler may do: the thread below does the rest.
    const int saved = errno;
    int none = 0;
    stopSignal.compare_exchange_strong (none, signal);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (stopPipe[1], &byte, 1);
    errno = saved;
}

[[noreturn]] void endByStop()
{
    char byte = 0;
    while (::read (stopPipe[0], &byte, 1) != 1)
    {
    }
    const int signal = stopSignal.load();
    // Those who wait for a stop are told once no write can begin its final
    // step: a write told of it then ends whole or not at all.
    settleWritesForStop ([]
    {
        {
            const std::lock_guard<std::mutex> sl (stopLock);
            stopped = true;
        }
        stopCame.notify_all();
    });

    // Ends as the signal would have ended it, so its caller (a shell) sees
    // which one did.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction (signal, &plain, nullptr);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signal);
    ::pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
    ::raise (signal);
    ::_exit (128 + signal);
}
} // namespace

void guardStandardStreams()
{
    for (int stream = 0; stream <= 2; ++stream)
    {
        if (::fcntl (stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int fd = ::open ("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
        if (fd >= 0 && fd != stream)
        {
            ::dup2 (fd, stream);
            ::close (fd);
        }
        if (stream == STDOUT_FILENO)
            treatStandardOutputAsClosed();
    }
}

void endWritesWholeOnStop()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        if (::pipe2 (stopPipe, O_CLOEXEC) != 0)
            return;
        ::fcntl (stopPipe[1], F_SETFL, O_NONBLOCK);
        std::thread (endByStop).detach();

        struct sigaction action {};
        action.sa_handler = onStopSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);
        for (const int signal : stopSignals)
            sigaddset (&action.sa_mask, signal);
        // A signal the program was started to ignore (nohup) stays ignored.
        for (const int signal : stopSignals)
        {
            struct sigaction was {};
            if (::sigaction (signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
                ::sigaction (signal, &action, nullptr);
        }
    });
}

bool waitForStop (std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> sl (stopLock);
    return stopCame.wait_for (sl, limit, [] { return stopped; });
}
} // namespace bk
