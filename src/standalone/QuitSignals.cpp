#include "standalone/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace bk
{
namespace
{
constexpr int quitSignals[] { SIGTERM, SIGHUP, SIGINT };

// The pipe's end the handler writes into; -1 while no object lives.
std::atomic<int> signalPipe { -1 };
static_assert (std::atomic<int>::is_always_lock_free, "the handler reads it");

void onQuitSignal (int signal)
{
    // Only what a handler may do: one write of one byte into a pipe that
    // never blocks (a full pipe already holds enough asks).
    const int saved = errno;
    const int fd = signalPipe.load (std::memory_order_relaxed);
    if (fd >= 0)
    {
        const auto byte = (unsigned char) signal;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }
    errno = saved;
}

void handle (void (*handler) (int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    // The other quit signals wait while the handler runs; calls the signal
    // cut into carry on.
    for (const int s : quitSignals)
        sigaddset (&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (const int s : quitSignals)
        ::sigaction (s, &action, nullptr);
}
} // namespace

QuitSignals::QuitSignals (std::function<void (int)> toAsk) : asked (std::move (toAsk))
{
    if (::pipe2 (pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    signalPipe.store (pipeFds[1], std::memory_order_relaxed);
#if JUCE_LINUX || JUCE_BSD
    juce::LinuxEventLoop::registerFdCallback (pipeFds[0], [this] (int) { takeSignals(); });
#else
    startTimer (100);
#endif
    // JUCE's own handler of SIGINT (it ends the message loop without the
    // close's save) is replaced.
    handle (onQuitSignal);
}

QuitSignals::~QuitSignals()
{
    if (pipeFds[0] < 0)
        return;
    handle (SIG_DFL);
    signalPipe.store (-1, std::memory_order_relaxed);
#if JUCE_LINUX || JUCE_BSD
    juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
#else
    stopTimer();
#endif
    ::close (pipeFds[0]);
    ::close (pipeFds[1]);
}

void QuitSignals::takeSignals()
{
    unsigned char got[16];
    for (;;)
    {
        const auto n = ::read (pipeFds[0], got, sizeof (got));
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            asked ((int) got[i]);
    }
}
} // namespace bk
